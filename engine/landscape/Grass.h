#pragma once
// The level's grass: a table of up to 50 grass models (each mesh copied 25 times into one vertex
// and index buffer, so that one draw puts up to 25 instances) and a 256 x 256 grid of grass
// tiles of 4 x 4 cells, each holding per model the positions and yaws of the instances standing
// on it. Read from and written to the level's chunk file "grass.xml". Main thread only.
#include <cstdint>
#include <vector>

#include "core/maths.h"
#include "core/stringtln.h"

namespace tln {

class IRendererShader;
class Landscape;

// One grass instance; 20 bytes in the file, written field by field.
struct GrassInstance {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  float sinYaw = 0.0f;
  float cosYaw = 1.0f;
};

// The instances of one model on one tile; null entries are free slots.
struct GrassGroup {
  int modelIndex = 0;
  int instanceCount = 0;
  std::vector<GrassInstance*> instances;
};

struct GrassTile {
  int groupCount = 0;
  // 0 for a tile made at run time, else the file's value, written back unchanged.
  int reserved = 0;
  std::vector<GrassGroup*> groups;
};

struct GrassModel {
  int vertexBuffer = -1;
  int indexBuffer = -1;
  int texture = -1;
  uint16_t vertexCount = 0;
  uint16_t triangleCount = 0;
  uint16_t indexCount = 0;
  CStr name;
  CVector boundsMin;
  CVector boundsMax;
  float lighting[2] = {0.3f, 0.9f};
};

class Grass {
 public:
  static constexpr int kGridSide = 256;
  static constexpr int kTileCount = kGridSide * kGridSide;
  static constexpr int kMaxModels = 50;
  static constexpr int kCopies = 25;
  // 25 copies of a larger mesh overflow the 16-bit indices.
  static constexpr int kMaxModelVertices = 65536 / kCopies;
  static constexpr int kInstanceBytes = 20;
  // The vertex format of the copies: position, copy register offset, normal, texture coordinates.
  static constexpr int kVertexFormat = 28;
  static constexpr int kVertexBytes = 36;
  enum Shader : int { kPlainVs, kPlainPs, kShadowPs, kShadowedVs, kShadowedPs, kShaderCount };

  Grass() = default;
  Grass(const Grass&) = delete;
  Grass& operator=(const Grass&) = delete;
  ~Grass();
  // The terrain the heights and light come from; null answers height 0.
  void SetOwner(Landscape* owner) { m_owner = owner; }

  // A zeroed grid (an existing one is cleared first) and the five shaders; false at the first
  // shader that does not load.
  bool Init();
  // Frees the grid, the models' renderer resources and the shaders.
  void Clear();
  // Adds what the file holds to the grass; false when it cannot be read at all.
  bool Load(const CStr& path);
  bool Save(const CStr& path) const;
  void LoadTest() { Load(CStr("data/testGrass.xml")); }

  bool AddModel(const CStr& name, float lighting0, float lighting1);
  bool RemoveModel(const CStr& name);
  int FindModel(const CStr& name) const;
  int GetModelCount() const { return m_modelCount; }
  // The caller keeps index below 50.
  CStr GetModelName(int index) const;
  CVector GetModelLighting(int index) const;
  void SetModelLighting(int index, float a, float b);
  const GrassModel& GetModel(int index) const { return m_models[index]; }

  // The instance id ((tile << 16) + (group << 8) + slot, negative for the grid's upper half); -1
  // when refused (no grid, a position outside the grid or a model not in the table), with a line.
  int AddInstance(int model, const CVector& position, float yaw, bool placeOnTerrain);
  // Only x and z count; points on the edge stay.
  void RemoveRectangle(const CVector& min, const CVector& max) { RemoveRectangle(min.x, min.z, max.x, max.z); }
  void RemoveRectangle(float minX, float minZ, float maxX, float maxZ);
  void RemoveInstance(int id);
  void RemoveTile(int column, int row);
  int FindNearestInstance(const CVector& position) const;
  void PlaceOnTerrain(float minX, float minZ, float maxX, float maxZ);
  // Moves every tile and instance by the offset; a tile that would leave the grid is dropped
  // with a line.
  void Shift(const CVector& offset);

  bool HasGrid() const { return !m_tiles.empty(); }
  // Null without a grid, outside it or for an empty tile.
  const GrassTile* GetTile(int index) const;
  // The side of a grass tile: 4 cells.
  float GetTileSide() const;
  // The tile of a position, -1 outside the grid (or for a coordinate that is not a number).
  int TileIndexOf(float x, float z) const;
  IRendererShader* GetShader(int i) const { return m_shaders[i]; }

  // The plain pass over the visible terrain tiles the shadowed pass left, and the shadowed pass
  // over the frame's shadow tiles (first, in the same frame).
  void Render();
  void RenderShadowed();
  // Sorts (key << 32 | index) pairs ascending on the key, keeping the order of equal keys: the
  // passes' draw order, farthest first, from keys that are the distances' bits inverted.
  static void SortByKey(std::vector<uint64_t>& order, std::vector<uint64_t>& scratch);

 private:
  // One instance a pass draws, copied out of the grid with its light value so that the sorted
  // batches read one compact array and not instances spread over the heap.
  struct Drawn {
    float place[4];  // x, y, z, light
    float sinYaw;
    float cosYaw;
    int model;
  };
  void RenderPass(bool shadowed);
  bool BuildModel(const CStr& name, GrassModel& entry);
  void ReleaseModel(GrassModel& entry);
  static void FreeTile(GrassTile* tile);
  float HeightAt(float x, float z) const;

  Landscape* m_owner = nullptr;
  // Empty: no grid.
  std::vector<GrassTile*> m_tiles;
  GrassModel m_models[kMaxModels];
  int m_modelCount = 0;
  IRendererShader* m_shaders[kShaderCount] = {};
  // The passes' buffers, kept between frames so that a frame allocates nothing.
  std::vector<Drawn> m_drawn;
  std::vector<uint64_t> m_order;
  std::vector<uint64_t> m_orderScratch;
};

}  // namespace tln
