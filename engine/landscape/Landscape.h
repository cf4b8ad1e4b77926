#pragma once
// The level's terrain: a square heightfield (n = 16 x "LevelSize" cells a side, n + 1 samples)
// with its normals and tangent frames, a water grid of 4 x 4-cell water cells, a light map of
// quarter-cell texels, one height record per 16 x 16-cell tile, and the colour-map blocks of
// 128 x 128 cells through which it is painted and drawn. x runs along the columns of every grid
// and z along its rows; every grid is stored row by row.
//
// The queries answer as outside the terrain while nothing is loaded, and take a non-finite or
// huge coordinate as outside, so callers may ask at any time. Main thread only.
#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

#include "core/maths.h"
#include "core/stringtln.h"
#include "engine/console/CVar.h"
#include "engine/console/IConsole.h"
#include "engine/landscape/LandscapeUnits.h"
#include "engine/landscape/Shores.h"
#include "engine/scene/ClipVolume.h"
#include "engine/scene/SceneWorld.h"
#include "engine/scene/SgNode.h"
#include "engine/world/World.h"

namespace tln {

class IRendererShader;
class Profiler;
class IPhysicHeightField;
class IPhysicWater;
class IPhysicTriggerMap;
class IPhysicEngine;

// One tile's heights: the lowest sample, one unit above the highest, and the range of its wet
// water cells.
struct TileRecord {
  float minHeight = 0.0f;
  float maxHeight = 0.0f;
  uint8_t hasWater = 0;
  float lowWater = 0.0f;
  float highWater = 0.0f;
};

// A detail texture of the terrain's list; blocks point into the list through their slots.
struct DetailTexture {
  int texture = -1;
  int normalTexture = -1;
  CStr materialName = CStr("terrain_material");
  CStr name;
};

// One colour-map block of 128 x 128 cells and its 512 x 512 textures.
struct ColorMapBlock {
  static constexpr int kCells = 128;
  static constexpr int kTexels = 512;
  static constexpr int kSlots = 6;
  int vertexBuffer = -1;
  int colorMap = -1;
  int blendMaps[2] = {-1, -1};
  int lightMaps[2] = {-1, -1};
  // Per cell (column + row x 128), the m_details index of triangle 0 then triangle 1.
  uint8_t dominantDetail[kCells * kCells * 2] = {};
  int detailSlots[kSlots] = {-1, -1, -1, -1, -1, -1};
};

// An area where the terrain overlays draw nothing: its box (min x, y, z, max x, y, z); owns its
// two buffers.
struct ExcludedArea {
  float box[6] = {};
  std::vector<uint8_t> buffers[2];
};


class Landscape final : public SgNode, public IConHandler, public SceneGround {
 public:
  static constexpr int kMaxBlocks = 64;
  static constexpr int kShaderCount = 30;
  static constexpr int kTexelsPerBlock = ColorMapBlock::kTexels * ColorMapBlock::kTexels;
  static constexpr int kBlockVertices = 64 * 17 * 17;
  static constexpr int kChunkIndices = 64 * 16 * 48;
  static constexpr int kDynamicIndices = 400000;
  static constexpr int kVertexFormat = 31;
  static constexpr int kVertexBytes = 16;
  // Indices into the shader table, in its loading order.
  enum TerrainShader : int {
    kShDetailVs = 0, kShDetailPs, kShSplatBumpVs, kShSplatBumpOnePassPs, kShSplatBumpTwoPassPs,
    kShShadowMapVs, kShShadowMapPs, kShDetailSsVs, kShDetailSsPs, kShDetailSmVs, kShDetailSmPs,
    kShLightMapShadowCreateVs, kShLightMapShadowCreatePs, kShLightMapCreateVs, kShLightMapCreatePs,
    kShLightMapModificationPs, kShLightMapVs, kShLightMapPs, kShDynamicLightVs, kShDynamicLightPs,
    kShDynamicLightShadowPs, kShOverlayVs, kShOverlayPs, kShSpecularVs, kShSpecularPs, kShBumpVs, kShBumpPs,
    kShCompositeVs, kShCompositePs, kShCompositeNoDlPs,
  };
  // One entry of the shader table: the file under "%data_engine%/shaders/landscape/", its
  // function and its profile (1 vertex shader, 6 pixel shader).
  struct ShaderEntry {
    const char* file;
    const char* entry;
    int profile;
  };
  // Null outside 0 .. kShaderCount - 1.
  static const ShaderEntry* GetShaderEntry(int index);
  // Tiles are 16 x 16 cells; a block holds 8 x 8 of them.
  static constexpr int kTilesPerSide = 64;
  static constexpr int kTileVertices = 17 * 17;

  Landscape();
  // A new, empty node: nothing of the source is taken, no shader loaded, no variable registered.
  Landscape(const Landscape& other);
  Landscape& operator=(const Landscape&) = delete;
  ~Landscape() override;

  TLN_DECLARE_CLASS()

  Object* Clone() const override;
  int DebugDraw() override;

  // ---- console-handler face ----
  int OnConsoleCommand(int id, ConsoleArgs* args) override;
  bool OnConsoleVariable(CVar* var, ConsoleArgs* args) override;

  // ---- sizes ----
  // 0.64 x lsScaleMultiplier (1 when that is 0 or below), fixed at start-up.
  static float CellSize();
  float GetCellSize() const override { return CellSize(); }
  float GetTileSize() const { return 16.0f * CellSize(); }
  float GetWaterUnit() const { return CellSize() * 0.015f; }
  int GetCellsPerSide() const { return m_cellsPerSide; }
  int GetLevelSize() const { return m_cellsPerSide / 16; }
  int GetBlockCount() const { return m_blockCount; }
  World* GetWorld() const { return m_world; }
  void SetWorld(World* world) { m_world = world; }

  // ---- grid access (column c, row r) ----
  int GetGridSize() const { return m_cellsPerSide + 1; }
  float GetGridHeight(int c, int r) const;
  void SetGridHeight(int c, int r, float h);
  int GetWaterGridSize() const { return 4 * GetLevelSize(); }
  float GetWaterHeight(int c, int r) const;
  void SetWaterHeight(int c, int r, float h);
  // The caller keeps c and r inside the water grid; false outside it all the same.
  bool HasWater(int c, int r) const;
  const CVector* GetVertexNormal(int c, int r) const;

  // ---- tiles (tx, tz in 0..L - 1; outside, the outputs stay as they are) ----
  void GetTileHeightRange(float& min, float& max, int tx, int tz) const override;
  void GetTileWaterRange(float& low, float& high, int tx, int tz) const;
  bool TileHasWater(int tx, int tz) const;
  int GetColorMapIndex(const CVector& position) const;

  // ---- world-space queries ----
  float GetHeight(float x, float z) const;
  void SetHeight(float x, float z, float h);
  float GetGroundHeight(float x, float z, int ignored, bool deep) const override;
  CVector GetNormal(float x, float z) const;
  CVector GetAverageNormal(float x, float z, float radius) const;
  CVector GetInterpolatedNormal(float x, float z) const override;
  // box = {min x, min y, min z, max x, max y, max z}: y from the tile records under the box.
  void GetBoxHeightRange(float box[6], float margin) const override;
  bool IntersectTile(float& t, int tx, int tz, const CVector& origin, const CVector& direction) const override;
  // The light map's value under a point, bilinear between its texels (four a cell); 0 off the
  // map or without one.
  struct LightSampler {
    const uint8_t* map = nullptr;  // null: no light map
    int width = 0;
    float texel = 1.0f;
    // 1 / texel when texel is a power of two, where the product equals the quotient; else 0.
    float exactScale = 0.0f;
    uint8_t At(float x, float z) const {
      if (!map) return 0;
      const float qu = exactScale != 0.0f ? x * exactScale : x / texel;
      const float qv = exactScale != 0.0f ? z * exactScale : z / texel;
      if (!(qu >= 0.0f) || !(qv >= 0.0f) || qu >= float(width - 1) || qv >= float(width - 1)) return 0;
      const int u = int(qu);
      const int v = int(qv);
      const float fx = qu - float(u);
      const float fz = qv - float(v);
      const uint8_t* m = map + size_t(u) + size_t(v) * size_t(width);
      const auto lerp = [](int a, int b, float f) { return static_cast<uint8_t>(float(a) + float(b - a) * f); };
      return lerp(lerp(m[0], m[1], fx), lerp(m[width], m[width + 1], fx), fz);
    }
  };
  // Valid until the light map is next loaded or cleared; for loops over many points.
  LightSampler GetLightSampler() const;
  uint8_t GetLightValue(const CVector& position) const { return GetLightSampler().At(position.x, position.z); }
  // The physics material of one triangle of a cell; "terrain_material" when no detail applies.
  const CStr* GetCellMaterial(int c, int r, int triangle) const;

  // ---- accessors ----
  bool HasLightMaps() const override { return m_hasLightMaps; }
  bool IsLoaded() const { return m_loaded; }
  bool IsGroundLoaded() const override { return m_loaded; }
  int16_t* GetWaterGrid() { return m_waterGrid.empty() ? nullptr : m_waterGrid.data(); }
  const float* GetHeights() const { return m_heights.empty() ? nullptr : m_heights.data(); }
  const uint8_t* GetLightMap() const { return m_lightMap.empty() ? nullptr : m_lightMap.data(); }
  const CVector* GetNormals() const { return m_normals.empty() ? nullptr : m_normals.data(); }
  const float* GetTangents() const { return m_tangents.empty() ? nullptr : m_tangents.data(); }
  const ColorMapBlock& GetBlock(int i) const { return m_blocks[i]; }
  ColorMapBlock& GetBlock(int i) { return m_blocks[i]; }
  const std::vector<DetailTexture>& GetDetails() const { return m_details; }
  std::vector<DetailTexture>& GetDetails() { return m_details; }
  int GetStaticCollisionSize() const { return m_staticCollisionSize; }
  const uint8_t* GetStaticCollisionData() const { return m_staticCollisionData.empty() ? nullptr : m_staticCollisionData.data(); }
  void GetCloudsTexture(int* out) const { *out = m_cloudsTexture; }
  void GetWaterTarget1(int* out) const { *out = m_waterTargets[0]; }
  void GetWaterTarget2(int* out) const { *out = m_waterTargets[1]; }
  int GetCausticTexture() const { return m_causticTexture; }
  Matrix44* GetTextureMatrix() { return &m_textureMatrix; }
  static void SetShoreSwitch();
  static void ClearShoreSwitch();
  static bool GetShoreSwitch();

  // ---- derived grids ----
  int RecalcNormals(int c0, int r0, int columns, int rows);
  void CalculateTangents();
  void BuildTileRecords();

  // ---- loading and saving ----
  // False when the heightfield cannot be read, or holds a sample that is not a number or lies
  // beyond 100000 either way (with a line naming the file); the heights are then all 0.
  bool Load();
  bool CreateFlat(float height);
  void Unload();
  bool SaveHeightfield(const CStr& path, int border);
  bool SaveWater(const CStr& path, int border);
  bool SaveLightMap();
  bool SaveStaticCollisions(const CStr& path);
  // The static lights' light maps of every block (LandscapeBake.cpp): the static light nodes
  // among nodes drawn into targets[0] and [1] (half-float targets of size x size, the second
  // beside the first), made final in targets[4], copied into the lockable targets[2] and [3],
  // encoded and written as the block's "_lm0" (direction) and "_lm1" (colour) textures in the
  // map folder. Both files are written for every block, lit or not.
  void BakeBlockLightMaps(const std::vector<SgNode*>& nodes, const int targets[5], int size);

  // ---- colour maps, blend maps and detail textures ----
  bool LoadColorMaps(const CStr& folder);
  void SaveColorMaps(const CStr& folder);
  void ApplyLightMap();
  void BakeWaterDepth();
  void ComputeDominantDetails(int block);
  uint32_t GetLandscapeColor(const CVector& position);
  int GetMaxDetail(const CVector& position, int* intensity);
  int GetDetailMap(int block, int slot) const;
  void ChangeDetailInColorMap(int block, int slot, int texture);
  void SetDetailMaterial(int block, int slot, const char* material);

  // ---- block buffers ----
  void BuildBlockBuffers(bool recreate);
  void RefreshBlockBuffers(const CVector& centre, float radius);
  int GetBlocksInCircle(const CVector& centre, float radius, int out[4]) const;
  const uint16_t* GetPatchStrip() const { return m_patchStrip; }
  int GetChunkIndexBuffer() const { return m_chunkIndexBuffer; }
  int GetChunkIndexCount() const { return m_chunkIndexCount; }
  int GetDynamicIndexBuffer() const { return m_dynamicIndexBuffer; }
  int GetCellGroupIndexBuffer() const { return m_cellGroupIndexBuffer; }
  int GetCellGroupIndexCount() const { return m_cellGroupIndexCount; }
  // Fills the cell-group index buffer (64 groups of 6) and sets its count.
  void FillCellGroupIndices();

  // ---- node, script and frame ----
  int CreateCollision();
  void ToggleWireframe();
  void RecalculateLighting();
  // The shore-wave step of the frame.
  void UpdateLandscape(float dt);
  IRendererShader* GetShader(int i) const { return m_shaders[i]; }
  CVar& GetLockVisVar() { return m_lockVis; }
  bool GetLockVis() const override { return m_lockVis.GetBool(); }
  void SetLockVis(bool on) { m_lockVis.SetFromText(on ? "1" : "0", true); }

  // ---- brushes ----
  int DrawTerrRadius(int type, const CVector& centre, float radius, float blendPortion, int texture, uint32_t colour,
                     float power, const char* material);
  void PaintBlockTexture(int target, float cx, float cz, float blendPortion, float x0, float z0, float radius,
                         uint32_t value, int source, int partner, int mode);

  // ---- collision ----
  int BuildCollision();
  void ReleaseCollision();
  int CreateTriggerMap();
  void ReleaseTriggerMap();
  IPhysicHeightField* GetHeightField() const { return m_heightField; }
  IPhysicWater* GetWaterVolume() const { return m_waterVolume; }
  IPhysicTriggerMap* GetTriggerMap() const { return m_triggerMap; }

  // ---- units ----
  Shores& GetShores() { return m_shores; }
  Grass& GetGrass() { return m_grass; }
  // Null until the water is made (a loaded or a flat terrain).
  Water* GetWater() { return m_water.IsInitialised() ? &m_water : nullptr; }

  // ---- the scene's view of the terrain ----
  SgNode* GetGroundNode() override { return this; }

  // ---- render passes (LandscapeRender.cpp) ----
  // Draws the visible tiles for one pass: 0 main image, 3 normals, 4 shadow receiving, 5 the
  // tiles pass 4 did not draw, 6 the sun shadow map of the light-map bake, 7 baked light maps.
  // The second argument is the overview flag, which the passes do not read.
  void Render(int pass, int overview);
  // The scene node's own drawing stays reachable beside the passes.
  using SgNode::Render;
  // The frame's start: both tile lists empty, no tile drawn by pass 4.
  void ClearTileLists();
  // Binds the composite pair and its textures (each a handle; t0 < 0: the white stock texture;
  // t2 < 0: no light target) and draws the composite over the current target.
  void BindLightingShaders(const int* t0, const int* t1, const int* t2, const int* t4);
  // The water reflection's visibility for the frame (visibility set 2).
  void UpdateVisibleTiles(ClipVolume* volume);
  // Per block: the textures of a detail layer (false: the layer is not drawn), the bump maps of
  // the normal pass (false: no second layer), and the strip draws of the block's visible runs.
  bool BindBlockLayer(int layer, int block);
  bool BindBlockBumpTextures(int block);
  void DrawBlockStrips(int rows, int firstRow, const uint8_t* rowTable);
  const std::vector<int>& GetMainTiles() const { return m_mainTiles; }
  const std::vector<int>& GetShadowTiles() const { return m_shadowTiles; }
  // The tiles of the last pass other than 0 and 4.
  const std::vector<int>& GetPassTiles() const { return m_passTiles; }
  int GetOverlayKind() const { return m_overlayKind; }
  // One byte per terrain tile: set by the shadow-receiving passes of the frame.
  uint8_t* GetTileFlags() { return m_tileFlags; }
  // The "ls grass" entry of the profilers, or null.
  Profiler* GetGrassProfiler() const;
  // The clip volume of the water reflection's visibility.
  const ClipVolume& GetReflectionVolume() const { return m_clipVolumes[0]; }

  // ---- overlays drawn by the resource servers ----
  // Binds the pair of an overlay kind (0..5) and remembers the kind.
  void SetShaderPass(int kind) override;
  // A textured, coloured quad turned by angle on the ground: scale is the texture's units per
  // world unit along x and z, and the centre lands on the texture's middle.
  void DrawTerrainSprite(const float colour[4], const CVector& centre, const float scale[2], float angle) override;
  // place: position and inverse outer radius; colour: r, g, b, radius ratio; spot: direction
  // and cone cosine. The patches within radius of the light are drawn.
  void DrawTerrainLight(const float place[4], const float colour[4], const float spot[4], float radius,
                        bool shadow) override;
  // The patches under the rectangle x +- hx by z +- hz; nothing when it touches an excluded area,
  // unless forced.
  void DrawTerrainRect(float x, float z, float hx, float hz, bool force);
  // Every patch of the inclusive rectangle {first x, first z, last x, last z}, one draw per block.
  void DrawPatchRect(const int patches[4], IRendererShader* vertexShader);
  // The overlays' texture transform of the last sprite.
  const Matrix44& GetOverlayTransform() const { return m_overlayTransform; }
  std::vector<ExcludedArea*>& GetExcludedAreas() { return m_excludedAreas; }

 private:
  friend class Water;
  // The sprite's texture transform set on the current overlay kind's vertex shader.
  void SetOverlayConstants(float scale, float angle, const CVector& centre);
  // The patch rectangle {x0, z0, x1, z1} of a world rectangle, clamped to the terrain; false when
  // a bound is not a number or nothing is loaded.
  bool PatchRect(float x0, float z0, float x1, float z1, int out[4]) const;
  // The level the loaders read, or null.
  Level* CurrentLevel() const;
  // The vertex index of a world coordinate, truncated toward zero; false when non-finite or huge.
  bool CellOf(float v, int& cell) const {
    const float q = v / m_cell;
    if (!(q < 1.0e8f && q > -1.0e8f)) return false;
    cell = static_cast<int>(q);
    return true;
  }
  // The record of a tile, or null outside the tiles or before a load.
  const TileRecord* TileAt(int tx, int tz) const;
  // Releases every renderer handle of the blocks and the shared block index buffers.
  void ReleaseBlocks();
  void FillBlockBuffer(int block, bool waterByte);
  // The first step of Load and CreateFlat: the current level when its size makes a terrain (a
  // multiple of 8 from 8 to 64), with its world (level null, with a line, otherwise), the cells
  // a side of the height grid and of the water grid; the cell size of the grids is taken now.
  struct BuildStart {
    World* world = nullptr;
    Level* level = nullptr;
    int cells = 0;
    int waterCells = 0;
  };
  BuildStart StartBuild();

  // Grids and records.
  World* m_world = nullptr;
  // The cell size the grids were made with (CellSize at the time).
  float m_cell = CellSize();
  int m_cellsPerSide = 0;
  std::vector<float> m_heights;
  std::vector<int16_t> m_waterGrid;
  std::vector<uint8_t> m_lightMap;
  std::vector<CVector> m_normals;
  std::vector<float> m_tangents;
  std::vector<TileRecord> m_tileRecords;
  ColorMapBlock m_blocks[kMaxBlocks];
  int m_blockCount = 0;
  std::vector<DetailTexture> m_details;
  bool m_hasLightMaps = false;
  bool m_loaded = false;
  int m_staticCollisionSize = 0;
  std::vector<uint8_t> m_staticCollisionData;
  int m_causticTexture = -1;
  int m_cloudsTexture = -1;
  int m_waterTargets[2] = {-1, -1};
  Matrix44 m_textureMatrix;
  float m_shoreTime = 0.0f;
  std::vector<ExcludedArea*> m_excludedAreas;
  std::vector<uint8_t> m_scratch;

  // Buffers.
  uint16_t m_patchStrip[48] = {};
  int m_chunkIndexBuffer = -1;
  int m_chunkIndexCount = 768;
  int m_dynamicIndexBuffer = -1;
  int m_cellGroupIndexBuffer = -1;
  int m_cellGroupIndexCount = 0;
  int m_waterVertexBuffer = -1;

  // Node.
  IRendererShader* m_shaders[kShaderCount] = {};
  CVar m_lockVis;
  bool m_lockVisRegistered = false;
  unsigned m_profilers[4] = {};
  int m_physicObjsInCells = -1;
  std::vector<void*> m_visibleItemLists[2];
  ClipVolume m_clipVolumes[3];
  // The three renderer objects the rendering units keep in the node.
  void* m_renderObjects[3] = {};

  // Collision.
  IPhysicHeightField* m_heightField = nullptr;
  IPhysicWater* m_waterVolume = nullptr;
  IPhysicTriggerMap* m_triggerMap = nullptr;

  // Render passes: the tile ids (x + z x 65536) of the frame's main and shadow passes and of the
  // last other pass, the tiles pass 4 drew, the blocks with visible tiles, and per block and tile
  // row the first and last visible column (from 1; 0 none).
  std::vector<int> m_mainTiles;
  std::vector<int> m_shadowTiles;
  std::vector<int> m_passTiles;
  uint8_t m_tileFlags[kTilesPerSide * kTilesPerSide] = {};
  uint8_t m_blockFlags[kMaxBlocks] = {};
  uint8_t m_rowTable[kMaxBlocks * 8 * 2] = {};
  int m_overlayKind = -1;
  Matrix44 m_overlayTransform;
  ClipVolume m_visBackup;

  // Units.
  Shores m_shores;
  // After the water targets: its release reaches them.
  Water m_water{this};
  Grass m_grass;
};

// The record of class "Landscape"; its script rows are the script class's.
extern Class g_classLandscape;
extern const ScriptEntry g_landscapeScriptEntries[];

// The tangent T and binormal B of a triangle from its corners, their texture coordinates and a
// unit normal; false when any pointer is null.
bool ComputeTangentFrame(const CVector* positions, const CVector2* uvs, const double* normal, double* tangent,
                         double* binormal);

// destination[i] = source[i] + offset for count 16-bit indices.
void CopyIndicesWithOffset(uint16_t* destination, const uint16_t* source, int count, int offset);

}  // namespace tln
