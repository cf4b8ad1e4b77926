/*
 * Replaces the renderer with one that writes load, lock, state and draw calls as text into calls
 * and backs locks with ordinary memory, so tests can compare both the order of calls and the bytes
 * written. ServerSceneTest puts this renderer in reach, sets a terrain on the client's world and
 * lets the host look up servers and sound in static holders. A test fills those holders after
 * SetUp, runs a server and reads the record; TearDown empties them for the next test. Texture and
 * index buffer handles come from one counter, so their numbers depend on creation order.
 */
#pragma once
// What the server tests share: a renderer that records the calls the servers make ("Name(args)"
// with %g numbers) and keeps each push/pop group's depth, answers texture loads from the names
// it is given (and names what it loaded) and holds created textures at a pitch the test may widen; and a scene with a
// terrain, whose host hands out the test's servers and sound interface.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/scene/DataServer.h"
#include "engine/landscape/Landscape.h"
#include "engine/world/World.h"
#include "render/IRenderer.h"
#include "tests/engine/scene/scene_fixture.h"
#include "tests/support/recording_sound.h"
#include "tests/support/renderer_reach.h"
#include "tests/support/null_renderer.h"

namespace tln_test {

class ServerRenderer : public tln_test::NullRenderer {
 public:
  // Constant counts: the renderer is a member of the test fixture and is never destroyed through
  // Release.
  int Release() override { return 1; }
  int AddRef() override { return 1; }
  void* QueryInterface(int) override { return nullptr; }

  // Only names listed in files load, matched exactly and with case. The call is recorded before
  // the outcome is known, so failed loads show up too; they give -1. Loading one name twice gives
  // two handles.
  int LoadTexture(int* handle, const CStr& file, unsigned flags) override {
    Note("LoadTexture(" + std::string(file.c_str()) + ", " + std::to_string(flags) + ")");
    const int h = files.count(file.c_str()) ? next++ : -1;
    if (h >= 0) names[h] = file.c_str();
    if (handle) *handle = h;
    return h;
  }
  // A null or unknown handle gives an empty name. This query is not recorded.
  void GetTextureName(const int* handle, CStr& name) override {
    const auto it = handle ? names.find(*handle) : names.end();
    name = CStr(it == names.end() ? "" : it->second.c_str());
  }
  // Records the release but keeps the texture's bytes and name, so a test can still inspect them.
  // A null handle is written as -99, which keeps it apart from the -1 of a failed load.
  int ReleaseTexture(const int* handle) override {
    Note("ReleaseTexture(" + std::to_string(handle ? *handle : -99) + ")");
    return 0;
  }
  // The recorded name is not always the method's: this one is written as SetTextureState, and
  // SetAlphaBlend, SetStreamSource and the dynamic vertex calls differ too. Expected strings in
  // tests must use the recorded form.
  void SetTextureAddress(const int* handle, int axis, int mode) override {
    Note("SetTextureState(" + std::to_string(*handle) + ", " + std::to_string(axis) + ", " + std::to_string(mode) + ")");
  }
  void SetTexture(int stage, const int* handle, double value) override {
    Note("SetTexture(" + std::to_string(stage) + ", " + (handle ? std::to_string(*handle) : "null") + ", " +
         Num(value) + ")");
  }
  bool CreateTexture(int* handle, const CStr& name, int width, int height, int format, unsigned flags) override {
    Note("CreateTexture(" + std::to_string(width) + ", " + std::to_string(height) + ", " + std::to_string(format) + ", " +
         std::to_string(flags) + ")");
    (void)name;
    // Format 32 takes 2 bytes a texel and the others 4. At width 3 with a padding of 8, a row is
    // 14 or 20 bytes.
    const int texel = format == 32 ? 2 : 4;
    const int h = next++;
    Texture& t = textures[h];
    t.pitch = width * texel + pitchPadding;
    // The fill byte 0xAB marks what was never written, row padding included.
    t.bytes.assign(static_cast<size_t>(t.pitch) * static_cast<size_t>(height), 0xAB);
    if (handle) *handle = h;
    return true;
  }
  // Recorded even when it fails. On failure, from an unknown handle or failLocks, pitch is left as
  // the caller had it.
  void* LockTexture(const int* handle, int mode, int* pitch) override {
    Note("LockTexture(" + std::to_string(*handle) + ", " + std::to_string(mode) + ")");
    auto it = textures.find(*handle);
    if (it == textures.end() || failLocks) return nullptr;
    if (pitch) *pitch = it->second.pitch;
    return it->second.bytes.data();
  }
  void UnlockTexture(const int* handle) override { Note("UnlockTexture(" + std::to_string(*handle) + ")"); }

  // Both ways of pushing a blend mode raise the same "blend" depth, and PopBlendMode closes
  // either. The depth modes work alike, while blend ops are counted apart.
  void PushBlendMode(int code) override { Push("PushBlendMode", "blend", code); }
  void PushCurrentBlendMode() override { Push("PushCurrentBlendMode", "blend"); }
  void PopBlendMode() override { Pop("PopBlendMode", "blend"); }
  void PushBlendOp(int op) override { Push("PushBlendOp", "blendOp", op); }
  void PopBlendOp() override { Pop("PopBlendOp", "blendOp"); }
  void PushDepthMode(int mode) override { Push("PushDepthMode", "depth", mode); }
  void PushCurrentDepthMode() override { Push("PushCurrentDepthMode", "depth"); }
  void PopDepthMode() override { Pop("PopDepthMode", "depth"); }
  void PushCullMode(int mode) override { Push("PushCullMode", "cull", mode); }
  void PopCullMode() override { Pop("PopCullMode", "cull"); }
  void PushOverlayMode(int mode) override { Push("PushOverlayMode", "overlay", mode); }
  void PopOverlayMode() override { Pop("PopOverlayMode", "overlay"); }
  void PushParticleMode(int mode) override { Push("PushParticleMode", "particle", mode); }
  void PopParticleMode() override { Pop("PopParticleMode", "particle"); }
  void PushLightingMode(int mode) override { Push("PushLightingMode", "lighting", mode); }
  void PopLightingMode() override { Pop("PopLightingMode", "lighting"); }
  void SetAlphaTest(int reference) override { Note("SetAlphaTest(" + std::to_string(reference) + ")"); }
  void SetAlphaBlend(int mode, int flags) override {
    Note("SetBlendMode(" + std::to_string(mode) + ", " + std::to_string(flags) + ")");
  }
  void SetWorldTransform(const CMatrix& m) override {
    // A default-built CMatrix is the reference and the comparison is by bytes, so a matrix with a
    // negative zero in it is recorded as "other".
    const CMatrix identity;
    Note(std::string("SetWorldTransform(") + (std::memcmp(&m, &identity, sizeof m) == 0 ? "identity" : "other") + ")");
  }
  void ClearStageOption(int stage) override { Note("ClearStageOption(" + std::to_string(stage) + ")"); }
  void ResetTextureStage(int stage) override { Note("ResetTextureStage(" + std::to_string(stage) + ")"); }
  int CreateIndexBuffer(int count, unsigned flags) override {
    Note("CreateIndexBuffer(" + std::to_string(count) + ", " + std::to_string(flags) + ")");
    const int h = next++;
    // Filled with 0xEEEE so that an index the server failed to write stands out.
    indexBuffers[h].assign(static_cast<size_t>(count), 0xEEEE);
    return h;
  }
  void* LockIndexBuffer(int buffer, int first, int count, unsigned flags) override {
    Note("LockIndexBuffer(" + std::to_string(buffer) + ", " + std::to_string(first) + ", " + std::to_string(count) +
         ", " + std::to_string(flags) + ")");
    // The pointer is to the start of the buffer whatever first says; first and count are only
    // recorded.
    auto it = indexBuffers.find(buffer);
    return it == indexBuffers.end() ? nullptr : it->second.data();
  }
  void UnlockIndexBuffer(int buffer) override { Note("UnlockIndexBuffer(" + std::to_string(buffer) + ")"); }
  int GetDynamicVertexBuffer(int format) override {
    Note("CreateDynamicVertexBuffer(" + std::to_string(format) + ")");
    return 77;
  }
  // All dynamic buffers share one block of memory, and each lock resizes and zeroes it, so a
  // pointer from an earlier lock must not be used. The first vertex is 40 and not 0, so a server
  // that drops the offset is caught by the base in SetIndices.
  void* LockDynamicVertices(int buffer, int count, unsigned flags, int* firstVertex) override {
    Note("LockDynamicVertices(" + std::to_string(buffer) + ", " + std::to_string(count) + ", " + std::to_string(flags) + ")");
    if (firstVertex) *firstVertex = 40;
    // Room for the widest vertex a server writes (the particles' 32 and 44 bytes).
    vertices.assign(static_cast<size_t>(count) * 64, 0);
    return vertices.data();
  }
  void UnlockDynamicVertices(int buffer) override { Note("UnlockVertexBuffer(" + std::to_string(buffer) + ")"); }
  int ReleaseVertexBuffer(int buffer) override {
    Note("ReleaseVertexBuffer(" + std::to_string(buffer) + ")");
    return 0;
  }
  int ReleaseIndexBuffer(int buffer) override {
    Note("ReleaseIndexBuffer(" + std::to_string(buffer) + ")");
    return 0;
  }
  void SetStreamSource(int buffer) override { Note("SetVertexStream(" + std::to_string(buffer) + ")"); }
  void SetIndices(int buffer, int base) override {
    Note("SetIndices(" + std::to_string(buffer) + ", " + std::to_string(base) + ")");
  }
  void DrawIndexedPrimitive(int kind, int minVertex, int count, int start, int primitives) override {
    Note("DrawIndexed(" + std::to_string(kind) + ", " + std::to_string(minVertex) + ", " + std::to_string(count) + ", " +
         std::to_string(start) + ", " + std::to_string(primitives) + ")");
  }
  CVector GetCameraPosition() override { return camera; }
  // The three pointers are written without a check, so none may be null. A test sets the
  // directions in axes beforehand.
  void GetCameraFrame(CVector* right, CVector* up, CVector* forward) override {
    *right = axes[0];
    *up = axes[1];
    *forward = axes[2];
  }

  // Every group back at depth 0.
  bool Balanced() const {
    // A group never pushed has no entry and counts as balanced. One pop too many leaves -1 and
    // fails, but only the final depth is seen: a pop followed by a push also ends at 0.
    for (const auto& [group, depth] : depths) {
      if (depth != 0) return false;
    }
    return true;
  }
  // %g keeps the expected strings short: 1.0 becomes "1" and 0.5 stays "0.5", where std::to_string
  // would add six decimals.
  static std::string Num(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
  }

  struct Texture {
    int pitch = 0;
    std::vector<uint8_t> bytes;
  };
  std::vector<std::string> calls;
  // The names LoadTexture accepts; empty at first, so loads fail until the test adds some.
  std::set<std::string> files;
  // The file each loaded handle came from.
  std::map<int, std::string> names;
  std::map<int, Texture> textures;
  std::map<int, std::vector<uint16_t>> indexBuffers;
  std::vector<uint8_t> vertices;
  std::map<std::string, int> depths;
  // Extra bytes per row, read in CreateTexture, so a change affects only textures created
  // afterwards.
  int pitchPadding = 0;
  bool failLocks = false;
  int next = 10;
  CVector camera;
  CVector axes[3];

 private:
  void Note(const std::string& call) { calls.push_back(call); }
  // -1000 means that no value was passed and leaves the brackets empty, as in
  // "PushCurrentBlendMode()". A real mode of -1000 would be recorded the same way.
  void Push(const char* name, const char* group, int value = -1000) {
    Note(std::string(name) + "(" + (value == -1000 ? "" : std::to_string(value)) + ")");
    ++depths[group];
  }
  void Pop(const char* name, const char* group) {
    Note(std::string(name) + "()");
    --depths[group];
  }
};

// A scene with a terrain and a host that hands out servers by position and the sound.
class ServerSceneTest : public SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    // Indexing the map adds a null entry for a position that was not filled, so the host answers
    // null there. The lookup happens at each call, so servers added after SetUp are found.
    host.dataServer = [](int position) -> tln::DataServer* { return Servers()[position]; };
    host.sound = []() -> snd::ISound* { return Sound(); };
    client->GetWorld()->SetLandscape(&land);
    // The calls the world and its terrain made while the scene was set up are not the test's.
    renderer.calls.clear();
  }
  void TearDown() override {
    // Detaches the terrain while the world still exists, since land is destroyed with the fixture.
    // The holders below are static and would otherwise carry pointers to this test's objects into
    // the next.
    client->GetWorld()->SetLandscape(nullptr);
    Servers().clear();
    Sound() = nullptr;
    SceneTest::TearDown();
  }
  // Static, because the host's lambdas capture nothing and have no other way to the test's
  // servers.
  static std::map<int, tln::DataServer*>& Servers() {
    static std::map<int, tln::DataServer*> servers;
    return servers;
  }
  static snd::ISound*& Sound() {
    static snd::ISound* sound = nullptr;
    return sound;
  }

  tln::Landscape land;
  ServerRenderer renderer;
  // Declared after renderer so that it is built later and destroyed first; the renderer thus
  // exists for as long as the scope holds its address.
  RendererScope reach{&renderer};
};

}  // namespace tln_test
