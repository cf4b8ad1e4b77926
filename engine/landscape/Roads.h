#pragma once
// The world's roads: road sets (named families of road models sorted by piece kind, read from
// "Roads.xml"), road nodes (script objects placed by the level designer and linked into chains
// and crossings, read from and written to the level's road file), the pieces bent from the
// models along the splines through the nodes over the terrain, their drawing per visible tile
// and their hand-off to the physics static geometry. Main thread only.
#include <cstdint>
#include <vector>

#include "core/maths.h"
#include "core/stringtln.h"
#include "engine/script/Scriptable.h"
#include "render/IRenderer.h"

namespace tln {

class IRendererShader;
class Landscape;
class Mesh;
class RoadManager;
class World;
class cGameModel;

// Piece kinds of a road set's models.
enum RoadPieceKind : int { kRoadThrough = 0, kRoadSide = 1, kRoadCrossing = 2, kRoadEnd = 3, kRoadKinds = 4 };
// Border lists of a road model: the forward end (z = maxZ), the backward end (z = minZ), the
// side at minX and the side at maxX.
enum RoadBorder : int { kBorderForward = 0, kBorderBackward = 1, kBorderMinX = 2, kBorderMaxX = 3 };

struct RoadModel {
  cGameModel* model = nullptr;
  std::vector<int> borders[4];
  float maxX = -10000.0f, minX = 10000.0f, maxZ = -10000.0f, minZ = 10000.0f;
  float width = 0.0f;
  float length = 0.0f;
  const Mesh* GetMesh() const;
};

struct RoadSet {
  CStr name;
  bool isRenderable = true;
  bool isCookable = false;
  bool isZBufferable = false;
  std::vector<RoadModel> models[kRoadKinds];
};

// The extent and border lists of mesh 0 of a model, with the borders of the kind sorted; false
// (nothing usable) when the model has no mesh 0 with vertices.
bool AnalyseRoadModel(cGameModel* model, int kind, RoadModel* out);

class RoadNode : public Object {
 public:
  // Links: forward and backward along the road, forward and backward side of a crossing.
  enum : int { kFwdZ = 0, kBackZ = 1, kFwdX = 2, kBackX = 3, kLinks = 4 };
  // The link names' attributes, in link order.
  static const char* const kLinkAttributes[kLinks];
  // Side links of crossings are followed at most this deep, so a ring of crossings ends.
  static constexpr int kMaxLinkDepth = 8;

  RoadNode();
  RoadNode(const RoadNode&) = delete;
  RoadNode& operator=(const RoadNode&) = delete;
  // Frees the deformed positions and gives the blocks back to the renderer.
  ~RoadNode() override;

  TLN_DECLARE_CLASS()

  Object* Clone() const override;
  bool LoadFromXml(cmn::XmlFile* file, cmn::XmlNode* node) override;
  bool PostLoadFromXml(cmn::XmlFile* file, cmn::XmlNode* node) override;
  bool SaveToXml(cmn::XmlFile* file, cmn::XmlNode* node) override;

  // The centre line of the piece that starts here at t (0 here, 1 at the forward node), moved
  // sideways by x.
  CVector GetLinkPoint(float t, float x) const;

  // "" for an index outside 0..3.
  CStr GetLinkedName(int link) const;
  // Ignored for an index outside 0..3.
  void SetLinkedName(int link, const CStr& name);
  RoadNode* GetLink(int link) const { return link >= 0 && link < kLinks ? m_links[link] : nullptr; }
  // The forward link, else the forward side link (backward likewise); null when neither.
  RoadNode* GetForwardNode() const { return m_links[kFwdZ] ? m_links[kFwdZ] : m_links[kFwdX]; }
  RoadNode* GetBackwardNode() const { return m_links[kBackZ] ? m_links[kBackZ] : m_links[kBackX]; }
  // |minZ - maxZ| of the node's model; 0 without one.
  float GetModelLength() const;

  CVector org{0.0f, 0.0f, 0.0f};
  float yShift = 0.0f;
  int roadset = 0;
  CStr roadsetName;
  int pieceKind = 0;
  int modelNum = 0;
  int skinNumber = 0;
  bool asCliff = false;
  float modelMinX = 0.0f;
  float modelMaxX = 0.0f;
  CStr linkNames[kLinks];
  RoadNode* m_links[kLinks] = {nullptr, nullptr, nullptr, nullptr};
  RoadManager* manager = nullptr;
  // One per vertex of the model's mesh 0; empty without a piece.
  std::vector<CVector> deformed;
  RendererVertexBufferDesc vertexBlock;
  RendererIndexBufferDesc indexBlock;
  bool drawn = false;
  bool reversed = false;
  int objId = -1;

  // The model the last rebuild chose; null when the node has none.
  const RoadModel* GetModel() const;
  void FreeGeometry();

 private:
  CVector LinkPoint(float t, float x, int depth) const;
};

class RoadManager : public IScriptable {
 public:
  // The vertex block's format: position, normal, colour (4 bytes), u, v.
  static constexpr int kVertexFormat = 9;
  struct Vertex {
    float x, y, z;
    float nx, ny, nz;
    uint32_t colour;
    float u, v;
  };
  static_assert(sizeof(Vertex) == 36, "the road vertex is 36 bytes");
  // 16-bit indices address a piece: a bigger mesh is refused at analysis.
  static constexpr int kMaxPieceVertices = 65535;
  enum : int { kShaderOverlayVS, kShaderOverlayPS, kShaderRoadVS, kShaderRoadPS, kShaderShadowVS, kShaderShadowPS, kShaders };

  RoadManager();
  RoadManager(const RoadManager&) = delete;
  RoadManager& operator=(const RoadManager&) = delete;
  // Removes the physics object and frees the sets and nodes.
  ~RoadManager() override;

  TLN_DECLARE_CLASS()

  void SetWorld(World* world) { m_world = world; }
  Landscape* GetLandscape() const;

  // ---- media and sets ----
  void InitMedia();
  void ReleaseMedia();
  // The former name of ReleaseMedia, kept for the world's clear.
  void Clear() { ReleaseMedia(); }
  bool LoadRoadSets(const char* path);
  int GetRoadSetHandleByName(const CStr& name) const;
  CStr GetRoadSetName(int handle) const;
  int GetRoadSetCount() const { return static_cast<int>(m_sets.size()); }
  const RoadSet* GetRoadSet(int handle) const {
    return handle >= 0 && handle < GetRoadSetCount() ? m_sets[static_cast<size_t>(handle)] : nullptr;
  }
  int GetModelCount(int set, int kind) const;
  // Nothing is written for a set, kind or model outside the lists.
  void GetModelExtentX(int set, int kind, int model, float* minX, float* maxX) const;
  void GetModelExtentZ(int set, int kind, int model, float* minZ, float* maxZ) const;
  const RoadModel* GetRoadModel(int set, int kind, int model) const;
  IRendererShader* GetShader(int which) const { return which >= 0 && which < kShaders ? m_shaders[which] : nullptr; }

  // ---- nodes ----
  bool LoadRoads(const char* path);
  // False (with a line) when the file could not be written; the old file then stays.
  bool SaveRoads(const char* path);
  RoadNode* AddNewNode();
  void RemoveNode(RoadNode* node);
  RoadNode* GetRootNode() const { return m_root; }
  RoadNode* GetNode(const CStr& name) const;

  // ---- geometry, drawing, physics ----
  void RebuildStructures();
  bool Render();
  void BuildPhysicGeometry();
  void RecookStatic();
  void ReleasePhysic();
  int GetStaticGeometryId() const { return m_staticId; }
  // The tile list of column x, row z; null outside the level or before the first build.
  const std::vector<RoadNode*>* GetTileList(int column, int row) const;
  int GetTileSide() const { return m_tileSide; }
  int GetTriangleCount() const { return m_triangles; }

 private:
  int ReadItems(RoadSet* set, cmn::XmlFile* xml, cmn::XmlNode* setNode);
  void DeleteSets();
  void ReleaseShaders();
  void FreeDetachedNodes();
  void Weld(RoadNode* a, int side);
  void BuildPiece(RoadNode* node, IRenderer* renderer);

  World* m_world = nullptr;
  IRendererShader* m_shaders[kShaders] = {};
  int m_staticId = -1;
  std::vector<std::vector<RoadNode*>> m_tiles;
  int m_tileSide = 0;
  RoadNode* m_root = nullptr;
  std::vector<RoadSet*> m_sets;
  // Nodes a script removed from the road: kept so that they are freed with the roads unless a
  // script put them back.
  std::vector<RoadNode*> m_detached;
  std::vector<RoadNode*> m_drawnList;
  int m_triangles = 0;
};

// The script functions of the two classes.
extern const ScriptEntry g_roadManagerScriptEntries[];
extern const ScriptEntry g_roadNodeScriptEntries[];

// Registers the record of "RoadNode" (and "RoadManager") with the kernel's class manager once.
void RegisterRoadClasses();

}  // namespace tln
