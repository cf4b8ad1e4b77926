#pragma once
// The level's light-mapping input for an outside tool, "<level>.imp" in the level's folder: the
// terrain's patches, the model nodes with their meshes, the static lights and the sun, every
// field written one by one, little-endian.
#include <cstdint>
#include <vector>

#include "core/maths.h"
#include "core/stringtln.h"

class RectPacker;

namespace tln {

class SceneGraph;
struct LightBakeOptions;

struct ImpMesh {
  bool present = true;  // a mesh the model cannot give ends the writing
  CStr name;
  CStr texture;
  int32_t format = 0;
  int32_t stride = 0;
  int32_t vertexCount = 0;
  Matrix44 world;
  std::vector<uint8_t> vertices;    // stride x vertexCount bytes
  std::vector<uint16_t> triangles;  // 3 a triangle
};

struct ImpEntry {
  enum Kind : uint8_t { kPatch = 0, kModel = 1, kLight = 2 };
  Kind kind = kPatch;
  CStr name;
  uint8_t flags = 0;
  // A patch.
  int32_t patch = 0;
  int32_t size = 512;
  // A model.
  uint8_t shadow = 0;
  float rect[4] = {0.0f, 0.0f, 1.0f, 1.0f};
  Aabb box;
  std::vector<ImpMesh> meshes;
  // A light.
  CVector position;
  CVector colour;
  CVector itemColour;
};

struct ImpSun {
  CVector direction;
  CVector colour;  // 0..1
};

// The patches of a level of size cells a side: N = size / 8 a side, index t + k N with k inner.
void AppendTerrainPatches(int levelSize, uint8_t flags, std::vector<ImpEntry>& entries);
// The file's bytes; false (and no bytes) when a mesh is missing or a count does not fit.
bool EncodeGeometryImport(int atlasWidth, int atlasHeight, float value, const std::vector<ImpEntry>& entries,
                          const ImpSun& sun, std::vector<uint8_t>& bytes);
// Writes the file whole ("<path>.tmp", renamed when complete): a failure leaves the old file.
bool WriteGeometryImport(const CStr& path, int atlasWidth, int atlasHeight, float value,
                         const std::vector<ImpEntry>& entries, const ImpSun& sun);

// The terrain's patches, then the scene's model nodes and static lights that have records.
void CollectGeometryImportEntries(SceneGraph& sg, const LightBakeOptions& options, std::vector<ImpEntry>& entries);
// The level's file "data/maps/<level>/<level>.imp" from the scene: false when there is no
// entry, the atlas cannot be packed, a mesh is missing or the file cannot be written.
bool WriteLevelGeometryImport(SceneGraph& sg, const LightBakeOptions& options);

// The page size the import file records: 1024 x 1024, the height and then the width doubled
// after each failed packing, up to 2048; false when even that fails.
bool PackImportAtlas(RectPacker& packer, int& width, int& height);

}  // namespace tln
