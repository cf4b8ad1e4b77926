/*
 * Turns the scene into one import file. WriteLevelGeometryImport drives it:
 * CollectGeometryImportEntries flattens the scene into ImpEntry records, PackImportAtlas settles
 * the page size, and EncodeGeometryImport builds the bytes in memory before WriteGeometryImport
 * hands the finished buffer to the scene-file writer. The records own copies of the mesh data, so
 * encoding does not go back to the scene. A mesh marked as not present during collection later
 * makes the encoder refuse the whole file.
 */
#include "engine/scene/bake/GeometryImportFile.h"

#include <cstring>
#include <limits>

#include "engine/core/BlockFields.h"
#include "engine/core/Log.h"
#include "engine/scene/Obb.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/SceneHost.h"
#include "engine/scene/SceneWorld.h"
#include "engine/scene/bake/LightBakeSelection.h"
#include "engine/scene/nodes/sgNodeLight.h"
#include "engine/scene/nodes/sgNodeModel.h"
#include "engine/scene/servers/Model/GameModel.h"
#include "engine/scene/servers/Model/Mesh.h"
#include "platform/d3dx/d3dxmath.h"
#include "engine/scene/SceneFile.h"
#include "geometry/RectPacker.h"

namespace tln {
namespace {

using block::AppendF32;
using block::AppendU32;

void AppendI32(std::vector<uint8_t>& out, int32_t v) { AppendU32(out, static_cast<uint32_t>(v)); }

// Writes a 32-bit length and then the characters, without a terminating zero: "Obj7" takes 4 + 4
// bytes. A null c_str() counts as length 0 and leaves only the length.
void AppendString(std::vector<uint8_t>& out, const CStr& s) {
  const size_t n = s.c_str() ? std::strlen(s.c_str()) : 0;
  AppendI32(out, static_cast<int32_t>(n));
  out.insert(out.end(), s.c_str(), s.c_str() + n);
}

void AppendVector(std::vector<uint8_t>& out, const CVector& v) {
  AppendF32(out, v.x);
  AppendF32(out, v.y);
  AppendF32(out, v.z);
}

// Checks the record before its first byte goes out, since the counts written ahead of the vertex
// and index data must match what follows. With stride 32 and 100 vertices the buffer must hold
// exactly 3200 bytes, and the indices must form whole triangles.
bool AppendMesh(std::vector<uint8_t>& out, const ImpMesh& mesh) {
  const size_t vertexBytes = static_cast<size_t>(mesh.stride) * static_cast<size_t>(mesh.vertexCount);
  if (!mesh.present || mesh.stride < 0 || mesh.vertexCount < 0 || mesh.vertices.size() != vertexBytes ||
      mesh.triangles.size() % 3 != 0 ||
      mesh.triangles.size() / 3 > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    return false;
  }
  AppendString(out, mesh.name);
  AppendString(out, mesh.texture);
  AppendI32(out, mesh.format);
  AppendI32(out, mesh.stride);
  AppendI32(out, mesh.vertexCount);
  AppendI32(out, static_cast<int32_t>(mesh.triangles.size() / 3));
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) AppendF32(out, mesh.world.m[i][j]);
  }
  out.insert(out.end(), mesh.vertices.begin(), mesh.vertices.end());
  for (uint16_t index : mesh.triangles) {
    out.push_back(static_cast<uint8_t>(index & 0xFF));
    out.push_back(static_cast<uint8_t>(index >> 8));
  }
  return true;
}

constexpr const char* kSource = ".\\scene\\sceneGraph";
constexpr unsigned kParamStaticLight = 8452;
constexpr int32_t kImportVertexFormat = 8;

void LogLine(unsigned line, const CStr& text) { KernelLog(kSource, line, text.c_str(), kLogInfo); }

// A model node's record with its meshes as the model holds them.
ImpEntry ModelEntry(SgModelNode* node, const cGameModel* model, const LightBakeOptions& options) {
  ImpEntry e;
  e.kind = ImpEntry::kModel;
  e.name = CStr("Obj") + CStr(GetAiObjId(node->GetAiObject()));
  Obb obb;
  node->GetObb(obb, false).GetAabb(e.box);
  e.shadow = node->GetRenderParam(SgModelNode::kParamCastStaticShadow) != 0;
  const ModelInstance& state = node->GetModelState();
  const bool boned = !state.boneMatrices.empty();
  const bool admitted = boned ? options.processBonedModels : options.processModels;
  // A node that is not taken still gets a full record with its meshes, only with flags 0; the
  // encoder then leaves out its size field.
  const bool taking = node->GetRenderParam(SgModelNode::kParamUseLightMap) && admitted &&
                      (!options.onlySelected || options.selection.count(node));
  e.flags = taking ? static_cast<uint8_t>(options.flags & 0xFF) : 0;
  for (int i = 0; i < model->GetMeshCount(); ++i) {
    ImpMesh m;
    const Mesh* mesh = model->GetMesh(i);
    // At most 65536 vertices keeps the highest index at 65535, which the 16-bit triangle list can
    // hold. A larger or absent mesh is stored as a not-present marker and ends the loop, so the
    // model's later meshes are not read.
    m.present = mesh && mesh->GetVertexCount() <= 65536;
    if (!m.present) {
      e.meshes.push_back(std::move(m));
      break;
    }
    mesh->GetName(m.name);
    // Placeholder: the texture path of the material's first stage comes with the material
    // manager's texture names; until then it is empty, as for a material without a file.
    m.format = kImportVertexFormat;
    m.stride = mesh->GetVertexStride();
    m.vertexCount = std::max(mesh->GetVertexCount(), 0);
    const auto* bytes = static_cast<const uint8_t*>(mesh->GetVertices());
    // With a null vertex pointer the list stays empty, and AppendMesh then refuses the mesh if
    // stride x count is above 0.
    if (bytes) m.vertices.assign(bytes, bytes + static_cast<size_t>(m.stride) * static_cast<size_t>(m.vertexCount));
    const int32_t* tri = mesh->GetTriangles();
    for (int t = 0; tri && t < mesh->GetTriangleCount() * 3; ++t) m.triangles.push_back(static_cast<uint16_t>(tri[t]));
    const Matrix44 identity;
    // A mesh without a matrix of its own uses the identity. The part transform comes first in the
    // product, so it acts before the instance's world matrix.
    const Matrix44& part = static_cast<size_t>(i) < state.meshMatrices.size() ? state.meshMatrices[static_cast<size_t>(i)]
                                                                                : identity;
    D3DXMatrixMultiply(&m.world, &part, &state.world);
    e.meshes.push_back(std::move(m));
  }
  return e;
}

}  // namespace

// The outer t and inner k make the numbers jump by n: a level size of 32 gives n = 4 and the order
// 0, 4, 8, 12, 1, 5 and so on. The division truncates, so a size below 8 adds no patch.
void AppendTerrainPatches(int levelSize, uint8_t flags, std::vector<ImpEntry>& entries) {
  const int n = levelSize / 8;
  for (int t = 0; t < n; ++t) {
    for (int k = 0; k < n; ++k) {
      ImpEntry e;
      e.kind = ImpEntry::kPatch;
      e.patch = t + k * n;
      e.name = CStr("ls_") + CStr(e.patch);
      e.flags = flags;
      e.size = 512;
      entries.push_back(std::move(e));
    }
  }
}

bool EncodeGeometryImport(int atlasWidth, int atlasHeight, float value, const std::vector<ImpEntry>& entries,
                          const ImpSun& sun, std::vector<uint8_t>& bytes) {
  bytes.clear();
  // The count written below is one more than entries.size(), for the sun, so the int32 maximum
  // itself is already too many.
  if (entries.size() >= static_cast<size_t>(std::numeric_limits<int32_t>::max())) return false;
  AppendI32(bytes, atlasWidth);
  AppendI32(bytes, atlasHeight);
  AppendF32(bytes, value);
  AppendI32(bytes, static_cast<int32_t>(entries.size() + 1));
  for (const ImpEntry& e : entries) {
    AppendString(bytes, e.name);
    bytes.push_back(e.flags);
    bytes.push_back(e.kind);
    switch (e.kind) {
      case ImpEntry::kPatch:
        AppendI32(bytes, e.patch);
        AppendI32(bytes, e.size);
        AppendString(bytes, CStr());
        break;
      case ImpEntry::kModel:
        bytes.push_back(e.shadow);
        for (float f : e.rect) AppendF32(bytes, f);
        // Two words no reader needs: zeros rather than whatever the memory held.
        AppendU32(bytes, 0);
        AppendU32(bytes, 0);
        AppendVector(bytes, e.box.min);
        AppendVector(bytes, e.box.max);
        AppendI32(bytes, static_cast<int32_t>(e.meshes.size()));
        for (const ImpMesh& mesh : e.meshes) {
          if (!AppendMesh(bytes, mesh)) {
            bytes.clear();
            return false;
          }
        }
        // The size is present only for non-zero flags, so a model record's length depends on the
        // flags byte near its start.
        if (e.flags) AppendI32(bytes, e.size);
        break;
      case ImpEntry::kLight:
        AppendVector(bytes, e.position);
        AppendVector(bytes, e.colour);
        AppendVector(bytes, e.itemColour);
        break;
    }
  }
  // The sun closes the file as a light-shaped record of a name, two bytes and three vectors, but
  // with kind 3, which ImpEntry::Kind does not list. The third vector stands where a light has its
  // itemColour.
  AppendString(bytes, CStr("SunLight"));
  bytes.push_back(1);
  bytes.push_back(3);
  AppendVector(bytes, sun.direction);
  AppendVector(bytes, sun.colour);
  AppendVector(bytes, CVector());
  return true;
}

bool WriteGeometryImport(const CStr& path, int atlasWidth, int atlasHeight, float value,
                         const std::vector<ImpEntry>& entries, const ImpSun& sun) {
  std::vector<uint8_t> bytes;
  // A missing mesh writes nothing: the old file stays whole instead of being cut short.
  if (!EncodeGeometryImport(atlasWidth, atlasHeight, value, entries, sun, bytes)) return false;
  return WriteSceneFile(path, bytes) == SceneFileWrite::kWritten;
}

void CollectGeometryImportEntries(SceneGraph& sg, const LightBakeOptions& options, std::vector<ImpEntry>& entries) {
  SceneWorld* world = sg.GetWorld();
  if (world) {
    // Without landscape baking the patches are still listed, with flags 0.
    AppendTerrainPatches(world->GetLevelSize(), options.bakeLandscape ? static_cast<uint8_t>(options.flags & 0xFF) : 0,
                         entries);
  }
  std::vector<SgNode*> models, lights;
  // The false keeps hidden nodes in the lists.
  CollectBakeNodes(sg.GetRoot(), models, lights, false);
  // Models and lights in the order the walk met them.
  std::vector<SgNode*> nodes = models;
  nodes.insert(nodes.end(), lights.begin(), lights.end());
  for (SgNode* node : nodes) {
    // This holds for lights as well as models: the record's name is built from the AI object's id,
    // so a node without that object gets no record.
    if (node->GetModelHandle() == -1 || !node->GetAiObject()) continue;
    if (node->IsKindOf(&SgModelNode::StaticClass())) {
      auto* model = static_cast<SgModelNode*>(node);
      if (const cGameModel* game = model->GetModel()) entries.push_back(ModelEntry(model, game, options));
    } else if (node->IsKindOf(&SgLightNode::StaticClass())) {
      int32_t isStatic = 0;
      if (!node->GetParam(kParamStaticLight, &isStatic) || !isStatic) continue;
      ImpEntry e;
      e.kind = ImpEntry::kLight;
      e.name = CStr("Obj") + CStr(GetAiObjId(node->GetAiObject()));
      const Matrix44& m = node->GetWorldMatrix();
      e.position = CVector(m._41, m._42, m._43);
      float colour[3] = {0, 0, 0};
      node->GetParam(SgLightNode::kParamColour, colour);
      e.colour = CVector(colour[0], colour[1], colour[2]);
      entries.push_back(std::move(e));
    }
  }
}

bool WriteLevelGeometryImport(SceneGraph& sg, const LightBakeOptions& options) {
  SceneWorld* world = sg.GetWorld();
  // Without a level there is no folder to write into.
  if (!world || world->GetLevelName().IsEmpty()) return false;
  std::vector<ImpEntry> entries;
  CollectGeometryImportEntries(sg, options, entries);
  if (entries.empty()) return false;
  RectPacker packer(2048, 2048);
  packer.SetBorder(2);
  int width = 0, height = 0;
  if (!PackImportAtlas(packer, width, height)) {
    LogLine(__LINE__, CStr("[ ERROR ]Can't create atlas for this map !!!"));
    return false;
  }
  ImpSun sun;
  sun.direction = world->GetSunVector();
  // Red sits in bits 16 to 23, green in 8 to 15 and blue in 0 to 7: 0xFF8000 becomes 1, about
  // 0.502 and 0.
  const uint32_t c = world->GetDiffuseColor();
  sun.colour = CVector(static_cast<float>((c >> 16) & 0xFF) / 255.0f, static_cast<float>((c >> 8) & 0xFF) / 255.0f,
                       static_cast<float>(c & 0xFF) / 255.0f);
  const CStr level = world->GetLevelName();
  const CStr folder = CStr("data/maps/") + level;
  if (!WriteGeometryImport(folder + CStr("/") + level + CStr(".imp"), width, height, options.value, entries, sun)) {
    LogLine(__LINE__, CStr("Error: could't open ") + folder + CStr(".imp file"));
    return false;
  }
  return true;
}

// Tries three sizes at most: 1024 x 1024, 1024 x 2048 and 2048 x 2048. The third failure finds the
// height already at 2048 and ends the loop. The caller's width and height hold the last size
// tried, even when the answer is false.
bool PackImportAtlas(RectPacker& packer, int& width, int& height) {
  width = 1024;
  height = 1024;
  bool doubleHeight = true;
  for (;;) {
    packer.SetPageSize(width, height);
    if (packer.Pack()) return true;
    int& side = doubleHeight ? height : width;
    if (side >= 2048) return false;
    side *= 2;
    doubleHeight = !doubleHeight;
  }
}

}  // namespace tln
