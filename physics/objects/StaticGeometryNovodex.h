#pragma once
// The level's immovable collision. Editable objects of boxes, spheres, convex and triangle-mesh
// shapes cook into one static actor each; the saved block reads back as loaded shapes gathered
// in boxes (regions), each box building one static actor from the shapes it is first to claim:
// all at loading (mode 1), or while its activator is active (mode 2).
//
// Every actor made here carries the static geometry as its user data; its shapes' user data
// tells which object or loaded shape they came from (ShapeUserData).
#include <cstdint>
#include <memory>
#include <vector>

#include "core/maths.h"
#include "physics/IPhysicActivator.h"
#include "physics/IPhysicStaticGeometry.h"
#include "platform/physx/NxPhysics.h"

namespace tln {

class cEngineNovodex;

class cStaticGeometryNovodex final : public IPhysicStaticGeometry {
 public:
  // The size the bounding boxes of cooked shapes must reach on each axis, or a line is logged.
  static constexpr float kBoundingBoxLimit = 0.05f;
  // Shape flags of cooked and loaded shapes (visualisation, feature indices, point contact
  // force), and the mesh flag of their triangle meshes (smooth sphere collisions).
  static constexpr NxU32 kShapeFlags = 0xA8u;
  static constexpr NxU32 kTriangleMeshFlags = 2u;

  cStaticGeometryNovodex(cEngineNovodex* engine, NxScene* scene);
  cStaticGeometryNovodex(const cStaticGeometryNovodex&) = delete;
  cStaticGeometryNovodex& operator=(const cStaticGeometryNovodex&) = delete;
  ~cStaticGeometryNovodex();

  int32_t GetType() override { return PHYSIC_STATIC_GEOMETRY; }
  uint32_t CreateObject() override;
  uint32_t AddBox(uint32_t object, CVector position, Quaternion rotation, float halfX, float halfY, float halfZ,
                  IPhysicMaterial* material, IPhysicCollisionGroup* group) override;
  uint32_t AddSphere(uint32_t object, CVector position, Quaternion rotation, float radius, IPhysicMaterial* material,
                     IPhysicCollisionGroup* group) override;
  uint32_t AddTriangleMesh(uint32_t object, CVector position, Quaternion rotation, int32_t vertexCount,
                           int32_t vertexStride, const void* vertices, int32_t triangleCount, int32_t triangleStride,
                           const void* triangles, IPhysicMaterial* material, IPhysicCollisionGroup* group) override;
  uint32_t AddConvex(uint32_t object, CVector position, Quaternion rotation, int32_t vertexCount, int32_t vertexStride,
                     const void* vertices, IPhysicMaterial* material, IPhysicCollisionGroup* group) override;
  void SetObjectPosition(uint32_t object, float x, float y, float z) override;
  void SetObjectScale(uint32_t object, float x, float y, float z) override;
  void SetObjectRotation(uint32_t object, float x, float y, float z, float w) override;
  void SetObjectId(uint32_t object, int32_t id) override;
  void SetShapeSubId(uint32_t object, uint32_t shape, int32_t subId) override;
  void CookObject(uint32_t object) override;
  void RemoveObject(uint32_t object) override;
  void UpdateRegionContents() override;
  int32_t GetSaveSize() override;
  void Save(void* buffer) override;
  void Load(const void* block, int32_t size) override;
  int32_t AddRegion(float minX, float maxX, float minY, float maxY, float minZ, float maxZ) override;
  void RemoveRegion(int32_t region) override;
  void AddRegularRegions(float minX, float maxX, float minY, float maxY, float minZ, float maxZ, int32_t columns,
                         int32_t rows) override;
  void Reserved() override {}
  void Clear() override;

  // Which object a shape of one of these actors came from (its id and its shape's sub id); -1
  // for a shape that is none of them.
  int32_t GetObjectIdByShape(const NxShape* shape) const;
  int32_t GetSubIdByShape(const NxShape* shape) const;
  // The same for a shape whose actor's user data is owner: -1 unless that is a static geometry.
  static int32_t ObjectIdOfShape(IPhysicPrimitive* owner, const NxShape* shape);
  static int32_t SubIdOfShape(IPhysicPrimitive* owner, const NxShape* shape);

  // A shape's user data: a cooked object's shape carries its id negated (any 32-bit id, so that
  // ids 0 and -1 are told apart from loaded shapes); a loaded shape its index above this mark.
  static constexpr intptr_t kLoadedShapeMark = intptr_t{1} << 40;
  static void* CookedShapeUserData(int32_t id) { return reinterpret_cast<void*>(-intptr_t{id}); }
  static void* LoadedShapeUserData(uint32_t index) { return reinterpret_cast<void*>(kLoadedShapeMark + intptr_t{index}); }

  // 1: every box builds its actor at loading; 2: each box builds it while its activator is
  // active. Set before Load.
  void SetMode(int32_t mode) { m_mode = mode; }
  int32_t GetMode() const { return m_mode; }
  void SetLog(bool on) { m_log = on; }

  // What the tables hold, for the engine's dump and for tests.
  NxActor* GetObjectActor(uint32_t object) const;
  size_t GetObjectCount() const { return m_objects.size(); }
  size_t GetLoadedShapeCount() const { return m_loadedShapes.size(); }
  size_t GetBoxCount() const { return m_boxes.size(); }
  NxActor* GetBoxActor(uint32_t box) const;
  IPhysicActivator* GetBoxActivator(uint32_t box) const;
  // The shape running indices a region lists; empty for an index outside the table.
  std::vector<uint32_t> GetRegionShapes(uint32_t region) const;
  // The owner box of a loaded shape, -1 when none (or outside the table).
  int32_t GetLoadedShapeOwner(uint32_t shape) const;

 private:
  struct StaticShape {
    int32_t kind = 0;
    CVector position;
    Quaternion rotation;
    int32_t subId = -1;
    std::vector<CVector> vertices;
    std::vector<uint32_t> triangles;
    std::vector<uint8_t> cooked;
    CVector extents;
    int32_t materialIndex = 0;
    NxTriangleMesh* triangleMesh = nullptr;
    NxConvexMesh* convexMesh = nullptr;
    IPhysicMaterial* material = nullptr;
    IPhysicCollisionGroup* group = nullptr;
    Aabb bounds;
  };
  struct StaticObject {
    bool used = false;
    NxActor* actor = nullptr;
    std::vector<StaticShape> shapes;
    CVector position;
    CVector scale{1.0f, 1.0f, 1.0f};
    Quaternion rotation;
    int32_t id = -1;
  };
  struct StaticRegion {
    bool used = false;
    Aabb bounds;
    std::vector<uint32_t> shapes;
  };
  struct LoadedShape {
    NxTriangleMesh* triangleMesh = nullptr;
    NxConvexMesh* convexMesh = nullptr;
    std::unique_ptr<NxShapeDesc> desc;
    std::vector<uint32_t> boxes;
    int32_t materialIndex = 0;
    int32_t owner = -1;
    int32_t objectId = -1;
    int32_t subId = -1;
    CVector objectPosition;
    Quaternion objectRotation;
  };
  class Box_loaded final : public IPhysicActivatorUser {
   public:
    int32_t GetUserType() override { return 2; }
    void OnActivate() override;
    void OnDeactivate() override;

    int32_t index = -1;
    float bounds[6] = {};
    bool loaded = false;
    IPhysicActivator* activator = nullptr;
    cStaticGeometryNovodex* owner = nullptr;
    std::vector<uint32_t> shapes;
    NxActor* actor = nullptr;
  };
  // One shape block of a saved block, read and checked.
  struct SavedShape;

  // A table's entry taken from the top of its free stack or appended; and given back: the last
  // entry shrinks the table, any other goes on the stack.
  template <class T>
  static uint32_t TakeEntry(std::vector<T>& table, std::vector<uint32_t>& free) {
    if (free.empty()) {
      table.emplace_back();
      return static_cast<uint32_t>(table.size() - 1);
    }
    const uint32_t index = free.back();
    free.pop_back();
    return index;
  }
  template <class T>
  static void GiveBackEntry(std::vector<T>& table, std::vector<uint32_t>& free, uint32_t index) {
    if (size_t(index) + 1 == table.size()) {
      table.pop_back();
    } else {
      free.push_back(index);
    }
  }

  StaticObject* Object(uint32_t object);
  StaticShape* AppendShape(uint32_t object, int32_t kind, CVector position, Quaternion rotation,
                           IPhysicMaterial* material, IPhysicCollisionGroup* group);
  void ResetObject(StaticObject& object);
  void ReleaseObjectPhysics(StaticObject& object);
  void BuildObjectActor(StaticObject& object);
  void Log(const char* text) const;
  int32_t GroupNumber(IPhysicCollisionGroup* group) const;
  const LoadedShape* LoadedShapeOf(const NxShape* shape) const;

  void CollectRegionShapes(StaticRegion& region);
  bool ReadBlock(const uint8_t* at, size_t size, std::vector<SavedShape>& shapes,
                 std::vector<StaticRegion>& regions);
  void StartBoxes();
  void BuildBoxActor(Box_loaded& box);
  void ReleaseBoxActor(Box_loaded& box);
  // A box's actor made anew from every loaded shape it owns (none: no actor).
  void RebuildBoxActor(Box_loaded& box);
  NxActor* CreateStaticActor(const std::vector<NxShapeDesc*>& shapes);

  cEngineNovodex* m_engine;
  NxScene* m_scene;
  std::vector<LoadedShape> m_loadedShapes;
  std::vector<std::unique_ptr<Box_loaded>> m_boxes;
  int32_t m_mode = 1;
  std::vector<StaticObject> m_objects;
  std::vector<uint32_t> m_freeObjects;
  std::vector<StaticRegion> m_regions;
  std::vector<uint32_t> m_freeRegions;
  bool m_log = true;
};

}  // namespace tln
