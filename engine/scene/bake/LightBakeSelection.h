#pragma once
// What the light-map bake takes part in: its options, the nodes it gathers from the scene, the
// checks and rectangle sizes of each model's meshes, the names of the atlas entries and the
// composition of the page textures from the occlusion, colour and direction pages.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "core/maths.h"
#include "core/stringtln.h"
#include "engine/scene/LightUvSet.h"

class RectPacker;

namespace tln {

class SceneGraph;
class SgNode;

struct LightBakeOptions {
  std::set<SgNode*> selection;
  float value = 20.0f;  // stored by the geometry import file, not read by the bake
  int flags = 0;        // bit 0: occlusion; bit 1: light maps
  uint8_t onlySelected = 0;
  uint8_t processModels = 1;
  uint8_t processBonedModels = 1;
  uint8_t bakeLandscape = 1;
};

// The script's argument: 1 occlusion only, 2 both, anything else light maps only.
int LightBakeFlagsFromScript(int k);
LightBakeOptions ScriptLightBakeOptions(int k);

// The root's children, theirs and theirs (three levels, first child then next sibling), hidden
// nodes left out unless skipHidden is false: exact model nodes and exact light nodes, in the
// order visited.
void CollectBakeNodes(SgNode& root, std::vector<SgNode*>& models, std::vector<SgNode*>& lights,
                      bool skipHidden = true);

// One mesh of a model as the checks see it.
struct BakeMeshView {
  int index = 0;
  bool present = true;     // a null mesh is passed over
  bool hasSecondSet = true;
  CVector2 min, max;       // bounds of the second texture-coordinate set
  float area = 0.0f;       // world-space surface area
  CStr name;
};
// One model node that passed the node checks.
struct BakeModelView {
  CStr objectName;  // "Obj" + the AI object's id
  CStr modelName;
  SgNode* node = nullptr;
  int resolution = 0;  // texels per world unit
  uint8_t flags = 0;
  std::vector<BakeMeshView> meshes;
};

// The node's view when it takes part (the node checks, in order); false when it does not.
bool MakeBakeModelView(SgNode* node, const LightBakeOptions& options, BakeModelView& view);
// The objects of the model nodes, in order.
std::vector<LightMapObject> BuildLightMapObjects(const std::vector<SgNode*>& models, const LightBakeOptions& options);

// A rectangle side: ceil(s x span) truncated, at least 2; sides that do not fit an int are
// made too big for any page.
int LightMapRectSide(float s, float span);
// Appends the model's object with its mesh entries; false (and the object left out, with its
// lines) when a mesh has no second layout or one outside the unit square.
bool AddLightMapObject(const BakeModelView& model, std::vector<LightMapObject>& objects);

// Places the meshes in the atlas; on a packing failure writes the bake's own line after the
// atlas's and frees the objects.
bool PlaceLightMapAtlas(SceneGraph& sg, std::vector<LightMapObject>& objects, RectPacker& packer);

// Atlas entry names: stem + "_" + mesh index + "_rnm_0.tga" (atlas 0) or "_rnm_1.tga".
struct LightAtlasEntry {
  CStr name;
  int page = -1;
};
void NameLightAtlasEntries(const std::vector<LightMapObject>& objects, const std::vector<CStr>& stems,
                           std::vector<LightAtlasEntry>& atlas0, std::vector<LightAtlasEntry>& atlas1);

// Texture 0 and texture 1 of a page of count texels: colour and direction when both lists are
// there (else 0), texture 0's alpha the occlusion byte (else 0). Pages shorter than count read
// as 0.
void ComposeLightMapPage(size_t count, const std::vector<uint32_t>* colour, const std::vector<uint32_t>* direction,
                         const std::vector<uint8_t>* occlusion, std::vector<uint32_t>& texture0,
                         std::vector<uint32_t>& texture1);

}  // namespace tln
