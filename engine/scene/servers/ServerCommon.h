#pragma once
// What the resource servers share: their log lines, their profilers, the renderer and the
// terrain they draw onto, the terrain-overlay bracket and the sphere test of the light lists.
#include "core/maths.h"
#include "core/stringtln.h"

namespace tln {

class IRenderer;
class Profiler;
class SceneGround;
class SgNode;

// A log line of kind 18 under the server's source file.
void ServerLog(const char* source, unsigned line, const CStr& text);
// A profiler added to the application's stack, or null (no stack, or the stack is full).
Profiler* AddServerProfiler(const char* name, int frames, double value);
// Application::AddProfiler's form: 30 frames, 10.0.
inline Profiler* AddApplicationProfiler(const char* name) { return AddServerProfiler(name, 30, 10.0); }
// Null while there is none.
IRenderer* ServerRenderer();
SceneGround* ServerTerrain();
// The render-state bracket of drawing onto the terrain.
void BeginTerrainOverlay(IRenderer* renderer);
void EndTerrainOverlay(IRenderer* renderer);
// True when ra + rb is strictly greater than the distance of the centres (each difference and
// the sum of squares in single precision).
bool SpheresOverlap(const CVector* a, float ra, const CVector* b, float rb);
// A scene node made by class name through the kernel; null (and nothing kept) when the class
// is unknown, abstract or no scene node.
SgNode* NewSceneNode(const char* className);
// The text after the last '.'; empty without a '.'.
CStr NameExtension(const CStr& name);

}  // namespace tln
