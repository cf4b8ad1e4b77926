#pragma once
// The scene graph: owns the level's scene nodes under one root and runs their per-frame life
// through node sets that the update works through in a fixed order (latency blends,
// transforms, regrid, think, time to live, removal). The world makes exactly one; the rest of
// the engine reaches it through GetSceneGraph. Main thread only.
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/stringtln.h"
#include "engine/scene/LightUvSet.h"
#include "engine/scene/NodeSet.h"
#include "engine/scene/SgNode.h"

class RectPacker;

namespace tln {

class Class;
class ClipVolume;
class TraceVisited;
struct TraceHit;
struct TraceObjectHit;
template <class T>
class ObjectSet;
class Profiler;
class VisArea;
class VisCell;
class VisibilityObject;
class SceneWorld;
struct LightBakeOptions;
struct CellRecord;
struct NamedRecord;
struct RenderQueue;

// The grid geometry: tile = 0.64 x lsScaleMultiplier (1.0 when that is 0 or below), cell
// 16 tiles, fine cell 4 tiles, each with its reciprocal. The application sets it once at
// start-up, from its configuration; until then the multiplier counts as 1.0.
struct SceneGridScale {
  float tile;
  float cellSize;
  float cellsPerUnit;
  float fineSize;
  float finePerUnit;
};
const SceneGridScale& GetSceneGridScale();
void SetSceneGridScale(float lsScaleMultiplier);
inline constexpr int kSceneCellsPerSide = 64;

class SceneGraph {
 public:
  static constexpr int kRenderQueueCount = 6;

  SceneGraph();
  ~SceneGraph();
  SceneGraph(const SceneGraph&) = delete;
  SceneGraph& operator=(const SceneGraph&) = delete;

  // The per-frame update: latency, transforms, regrid, think, TTL rebase, deletions (expired
  // and removable nodes), visibility-object deletions.
  void Update();
  // Empties the scene: deletes the root's subtree and every set.
  void Clear();

  // ---- Set membership (null nodes and nodes being destroyed are ignored) ----
  void AddToXFormList(SgNode* node);
  // The node and three levels below it.
  void RemoveFromXFormList(SgNode* node);
  // The node and three levels below it.
  void AddToLatencyList(SgNode* node);
  void RemoveFromLatencyList(SgNode* node);
  // Only a node in the grid (with a grid record).
  void AddToRegridList(SgNode* node);
  void RemoveFromRegridList(SgNode* node);
  // Only while the node's expiry is above 0 and the TTL handling is on.
  void AddToTtlList(SgNode* node);
  // Clears the node's alive flag; it is deleted once it and its descendants allow it.
  void AddToRemoveList(SgNode* node);
  void AddToDeleteFromThinkList(SgNode* node);
  void AddToThinkList(SgNode* node);
  // Erases the node from the think set and clears its flag.
  void RemoveFromThinkList(SgNode* node);
  // Erases the node from the TTL set and clears its flag.
  void EraseFromTtlSet(SgNode* node);

  // ---- Lookup and deletion ----
  // The root for the saved root id, else the node the id map holds, else null.
  SgNode* FindNodeById(int id);
  // Not immediate: the node's Kill. Immediate: the node leaves its parent and the sets and is
  // deleted; the caller's pointer becomes null. Null does nothing.
  void DeleteNode(SgNode*& node, bool immediate);
  // Deletes every node of the TTL set at once.
  void DeleteTtlNodes();
  // Empties the latency set; its nodes stay where their blends left them.
  void ClearLatencyList() { m_latency.Clear(); }
  bool IsClearing() const { return m_clearing; }
  void SetClearing(bool clearing) { m_clearing = clearing; }
  bool IsTtlEnabled() const { return m_ttlEnabled; }

  // The restore's identities: the saved root id and the map of re-created nodes.
  int GetSavedRootId() const { return m_savedRootId; }
  void SetSavedRootId(int id) { m_savedRootId = id; }
  void MapNodeId(int id, SgNode* node);
  // Empties the id map. The nodes a restore could not link (their parent matched nothing)
  // and that still hang nowhere are deleted first: nothing else owns them.
  void ClearIdMap();
  // ---- Saved node states (SceneStates.cpp) ----
  // Writes the plain, model and particle nodes of the three levels below the root; false,
  // with a line naming the file, when nothing was written (an old file then stays as it was).
  bool SaveNodeStates(const char* fileName);
  // Adds the file's nodes to the scene, linked by their saved identities. With or without a
  // file, the id map is emptied first and the times to live rebase at the next update. A
  // damaged file gives its nodes up to the first bad record, with a line naming the file.
  void RestoreNodeStates(const char* fileName);
  void SetTtlRebase(bool rebase) { m_ttlRebase = rebase; }
  bool GetTtlRebase() const { return m_ttlRebase; }

  // ---- Grid ----
  // Places the node (and the lights three levels below it that are not yet placed) in the
  // cells its box overlaps and registers it with the visibility containers it meets. A node
  // already in the grid is left as it is.
  void InsertNode(SgNode* node);
  // Takes the node (and the lights below it) out of its cells and containers.
  void RemoveNodeFromGrid(SgNode* node);
  bool IsNodeInGrid(SgNode* node) const;
  // Sets the lights-dirty flag of the model nodes listed in the inclusive cell rectangle and
  // of the model nodes three levels below them.
  void MarkCellNodesLightsDirty(int x0, int z0, int x1, int z1);
  // The level's size in cells: its "LevelSize" clamped to 1..64; 64 without a level.
  int GetLevelSize() const;
  // Cell index of a world coordinate, clamped to 0..LevelSize - 1 before conversion (NaN: 0).
  int CellIndex(float coordinate) const;
  // The nodes of one kind listed in cell (x, z); x and z within 0..63.
  const std::vector<SgNode*>& GetCellNodes(int x, int z, int kind) const;
  VisCell& GetVisCell(int x, int z);
  VisArea& GetGlobalArea() { return *m_globalArea; }

  // ---- Level visibility objects ----
  // The terrain's visibility cells over the level, a kind-1 portal between every two
  // neighbours, and the global area's box. Nothing without a world.
  void BuildTerrainVisCells();
  // Reads the level's file of 45-byte object records (full path).
  void LoadVisibilityObjects(const CStr& path);
  // The new object's index in the list; -1 for an unknown kind, a missing or non-finite value.
  int CreateVisibilityObject(int kind, const CVector* position, const Quaternion* rotation, const CVector* size);
  // False for an index not below the count or a missing or non-finite value.
  bool TransformVisibilityObject(unsigned index, const CVector* position, const Quaternion* rotation,
                                 const CVector* size);
  // Links the object into every grid cell whose box it meets.
  void RegisterVisibilityObject(VisibilityObject* object);
  // Sets bit in the visibility byte of every level cell the volume sees, clears it elsewhere.
  void UpdateVisibleCells(ClipVolume* volume, int bit);
  uint8_t GetCellBits(int x, int z) const { return m_cellBits[x + kSceneCellsPerSide * z]; }

  // ---- Visibility ----
  // False for an index not below the count; otherwise the object is detached, the render
  // queues are marked dirty and the next update deletes it.
  bool RemoveVisibilityObject(unsigned index);
  std::vector<VisibilityObject*>& GetVisibilityObjects() { return m_visObjects; }
  int GetCurrentQueue() const { return m_currentQueue; }
  void SetCurrentQueue(int queue) {
    if (queue >= 0 && queue < kRenderQueueCount) m_currentQueue = queue;
  }
  bool IsQueueDirty(int queue) const;
  void SetQueueDirty(int queue, bool dirty);
  RenderQueue& GetQueue(int queue);
  // Collects what the volume sees into the current queue: a fresh test of the containers
  // when viewChanged or the queue is dirty (and the terrain's "lockVis" is off), then the
  // nodes of the drawn kinds, sorted near to far (the blended ones far to near).
  void VisibilityPass(ClipVolume* volume, bool viewChanged, bool useVisObjects);
  // Draws the current queue for one pass, 0..11; a larger number draws nothing.
  void RenderPass(unsigned pass);
  // The current queue's node counts to 0; its containers stay.
  void ClearQueueNodes();
  // Appends the node to the current queue's blended array or the array of its kind (sort key
  // unset); false, taking nothing, when that array is full or the node has no scene kind.
  bool QueueNode(SgNode* node, bool blended);
  // The debug drawing of the queue's visibility objects, picked by sg_showVisObjects' bits.
  void ShowVisObjects(int queue);
  int GetVisFrame() const { return m_visFrame; }

  // ---- Light-map layout ----
  // The whole light-map bake of the scene's light-mapped model nodes (the bake's own file);
  // false, nothing written, when the atlas cannot be built.
  bool BakeLightMaps(const LightBakeOptions& options);
  // Gives every mesh of the objects a rectangle in the packer's pages and fills its entry
  // (page, page size, rectangle in page coordinates); false when the packing fails.
  bool AddToLightMapAtlas(std::vector<LightMapObject>& objects, RectPacker& packer);
  // The object's light-map coordinates; an empty set (no meshes), never null, when it has none.
  const LightUvSet* GetLightUvSet(int id) const;
  void SetLightUvSet(int id, LightUvSet set);
  const std::map<int, LightUvSet>& GetLightUvSets() const { return m_lightUvSets; }
  // Writes the whole map, in key order; false (the old file kept) when it cannot.
  bool SaveLightUvSets(const CStr& path);
  // Reads the file's records into the map: each replaces the entry of its key, the other
  // entries stay. A damaged record ends the reading with a line naming the file.
  void LoadLightUvSets(const CStr& path);

  // ---- Segment queries (SceneTrace.cpp) ----
  // The first node (or the terrain) the segment hits among the classes, walking the cells
  // from where it enters the level; hitPoint gets the hit. Modes 4 and 5 see through
  // "PathBlocker" objects. examined (optional) gets each node tested once, and the terrain
  // once when it is hit. Null for no hit.
  SgNode* TraceLine(CVector* hitPoint, const CVector* from, const CVector* to, const ObjectSet<const Class>& classes,
                    int mode, std::vector<SgNode*>* examined, float scale);
  // The nodes of the classes the segment touches, nearest first, through the visibility
  // containers; the number of hits. No class: 0 and hits untouched.
  int TraceNodes(const CVector* from, const CVector* to, float radius, int flags, const ObjectSet<const Class>& classes,
                 std::vector<TraceHit>* hits, uint8_t option, bool (*callback)(int id, bool* accept, void* context),
                 void* context, uint8_t boxOnly, uint8_t manipulatorMode);
  // Appends the collected nodes of the classes whose origin projects into the screen
  // rectangle (corners in any order), each once; 1.
  int SelectNodesInRect(std::vector<SgNode*>* out, const CVector2& corner0, const CVector2& corner1,
                        const ObjectSet<const Class>& classes);
  // The visibility objects the ray from -> to enters, nearest first; 1.
  int TraceVisibilityObjects(const CVector* from, const CVector* to, std::vector<TraceObjectHit>* out);
  // The nearest node of one class in one cell that the ray hits, with its distance; nodes
  // already in visited are passed over, the others join it. Null for none.
  SgNode* TraceCell(float* distance, int cellX, int cellZ, const CVector* from, const CVector* direction,
                    const Class* cls, TraceVisited* visited, int mode, float scale);

  // ---- Node lights (NodeLights.cpp) ----
  // 1, the lists kept, while the node's lights-dirty flag is clear. Otherwise the flag is
  // cleared and the node's two lists are rebuilt from the lights listed in its cells whose
  // spheres overlap its bound sphere: the nearest maxCount of them (at most 200), ascending;
  // the number kept.
  int CollectNodeLights(SgNode* node, int maxCount);
  // Fixed-function light 0 from the world's sun and colours, enabled, and the material of
  // model drawing without shaders. Nothing without a world or a renderer.
  void ApplySunLight();

  // ---- Upkeep (SceneUpkeep.cpp) ----
  // Every node listed in the cell rectangle (clipped to the level) gets dirty bits 7 and a
  // forced transform update.
  void RefreshNodesInCells(int x0, int z0, int x1, int z1);
  // Appends the nodes of the class's kind listed in the point's cell (clamped to the level)
  // whose bound sphere holds the point strictly inside.
  void CollectLightsAtPoint(const CVector& point, const Class& cls, std::vector<SgNode*>& out) const;
  // Writes the visibility objects other than cells and kind-1 portals as 45-byte records.
  void SaveVisibilityObjects(const CStr& path);

  // One line per node of the tree, the root first, depth first: "<name> pos(<origin>)
  // rot(<rotation>) ". Nothing when the file cannot be opened.
  void DumpNodes(const CStr& fileName);

  SgNode& GetRoot() { return m_root; }
  SceneWorld* GetWorld() const { return m_world; }
  void SetWorld(SceneWorld* world) { m_world = world; }

  const NodeSet& GetThinkSet() const { return m_think; }
  const NodeSet& GetDropFromThinkSet() const { return m_dropFromThink; }
  const NodeSet& GetTtlSet() const { return m_ttl; }
  const NodeSet& GetRemoveSet() const { return m_remove; }
  const NodeSet& GetXFormSet() const { return m_xform; }
  const NodeSet& GetLatencySet() const { return m_latency; }
  const NodeSet& GetRegridSet() const { return m_regrid; }
  const NodeSet& GetDeleteSet() const { return m_delete; }
  size_t GetPendingVisibilityDeletions() const { return m_pendingVisDeletions.Size(); }
  Profiler* GetVisTestProfiler() const { return m_visTestProfiler; }

 private:
  friend class SgNode;

  // A node under destruction leaves every set, the id map and the grid.
  void ForgetNode(SgNode* node);
  // The node leaves its parent's grid record contents (first entry), when the parent has one.
  void ForgetNodeInParentRecord(SgNode* node);
  // Every cell list and visibility cell emptied; the number of entries the cell lists held.
  size_t ResetGrid();
  // The visibility cell's box over the cell, from bottom to top.
  void PlaceVisCell(int x, int z, float bottom, float top);
  // UpdateVisibleCells' step over one box {min x, min y, min z, max x, max y, max z}.
  void MarkVisibleCells(ClipVolume* volume, const float box[6], uint8_t bit);
  void SetCellBits(const float box[6], uint8_t bit, bool set);
  // The walk from the container the camera stands in; false when none was found.
  bool StartFromCamera(ClipVolume* volume, RenderQueue& queue);
  void TopDownCapture(RenderQueue& queue, float dt, double now);
  void DebugDrawPass();
  void WriteCounter(NamedRecord* record, int value);

  bool m_ttlRebase = false;
  int m_savedRootId = 0;
  std::unordered_map<int, SgNode*> m_idMap;
  NodeSet m_think{0};
  NodeSet m_dropFromThink{1};
  NodeSet m_ttl{2};
  bool m_ttlEnabled = true;
  NodeSet m_remove{3};
  NodeSet m_xform{4};
  NodeSet m_latency{5};
  NodeSet m_regrid{6};
  // The update's deletion candidates: a member, so that a node deleted with its parent
  // leaves it too.
  NodeSet m_delete{7};
  PointerSet<VisibilityObject> m_pendingVisDeletions;
  NamedRecord* m_xformCount = nullptr;
  NamedRecord* m_latencyCount = nullptr;
  NamedRecord* m_thinkCount = nullptr;
  NamedRecord* m_ttlCount = nullptr;
  NamedRecord* m_removeCount = nullptr;
  std::unique_ptr<CellRecord[]> m_cells;
  std::unique_ptr<VisCell[]> m_visCells;
  std::unique_ptr<VisArea> m_globalArea;
  // The global area takes nodes once the level has given it its box.
  bool m_globalAreaPlaced = false;
  uint8_t m_cellBits[kSceneCellsPerSide * kSceneCellsPerSide] = {};
  SgNode m_root;
  SceneWorld* m_world = nullptr;
  bool m_clearing = false;
  // The node the update is calling; null once that node is destroyed.
  SgNode* m_visiting = nullptr;
  std::vector<VisibilityObject*> m_visObjects;
  Profiler* m_visTestProfiler = nullptr;
  int m_visFrame = 0;
  std::unique_ptr<RenderQueue[]> m_queues;
  int m_currentQueue = 0;
  std::map<int, LightUvSet> m_lightUvSets;
  // CellIndex with the grid's scale and the level's last cell known.
  static int PointCell(float coordinate, float cellsPerUnit, int lastCell) {
    const float cells = coordinate * cellsPerUnit;
    // Clamped as a float: a far or NaN coordinate never reaches the int conversion.
    if (!(cells >= 1.0f)) return 0;
    if (cells >= static_cast<float>(lastCell)) return lastCell;
    return static_cast<int>(cells);
  }
  // Whether the node's bounding sphere strictly holds the point (a NaN sphere or point: no).
  static bool SphereHolds(const SgNode& node, const CVector& point) {
    const float r = node.GetBoundSphereRadius();
    return r * r > (node.GetBoundSphereCentre() - point).LengthSq();
  }
  // CollectLightsAtPoint with the kind and the level's last cell known.
  void CollectAtPoint(const CVector& point, int kind, int lastCell, std::vector<SgNode*>& out) const;
  // The light collection's working storage, kept between calls.
  std::vector<SgNode*> m_lightCandidates;
  std::vector<std::pair<float, SgLightNode*>> m_lightSlots;
};

}  // namespace tln
