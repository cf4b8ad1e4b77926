/*
 * Turns the calls that terrain code makes on a physics engine into text lines, so that a test can
 * compare the whole sequence. The engine object and the objects it hands out append to one shared
 * vector, which keeps the order across objects. The creators also copy the arrays they are given,
 * because a text line would not hold them. Objects belong to the engine object: activating and
 * releasing them only adds a line, and they stay readable until a later creation replaces them or
 * the engine object is destroyed.
 */
#pragma once
// A physics engine object whose terrain creators make recording objects: the height field,
// water volume, trigger map, static geometry and one named material ("rock", index 3) write
// what is done to them into calls as "Name(arg, ...)" with %g numbers (the static geometry's
// objects, boxes and spheres too). Everything else is the engine object's own, which creates
// nothing.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "physics/IPhysicHeightField.h"
#include "physics/IPhysicMaterial.h"
#include "physics/IPhysicStaticGeometry.h"
#include "physics/IPhysicTriggerMap.h"
#include "physics/IPhysicWater.h"
#include "physics/engine/EngineNovodex.h"

namespace tln_test {

// The height field, water, trigger maps and static geometry keep the address of this object and
// write through it, so it has to stay in place for as long as any of them is used.
class RecordingPhysics : public tln::cEngineNovodex {
 public:
  // Lines pile up over the object's life and nothing here empties the list. A test that wants only
  // the later calls clears it or remembers its size first.
  std::vector<std::string> calls;
  // What the creators were handed.
  std::vector<uint16_t> materials;
  // One height per grid point, from the latest CreateHeightField; an earlier field's values are
  // overwritten.
  std::vector<float> heights;
  std::vector<float> waterLevels;
  std::vector<uint8_t> loadedBlock;
  // When false, GetStaticGeometry answers null, which takes the caller down its path for an engine
  // without static geometry. Handles already given out keep working.
  bool withStaticGeometry = true;
  // The static geometry's triangle meshes as handed over (not in calls).
  struct TriangleMesh {
    uint32_t object;
    // Both strides are in bytes and are kept as passed, since the copied arrays below are packed
    // and no longer show them.
    int32_t vertexStride, triangleStride;
    std::vector<CVector> vertices;
    // Three indices per triangle in one flat list, so triangle n starts at element 3 * n.
    std::vector<int32_t> triangles;
  };
  std::vector<TriangleMesh> triangleMeshes;

  // The attribute counts the hidden this pointer as argument 1, so the format is argument 2 and
  // the checked values start at 3.
  __attribute__((format(printf, 2, 3))) void Note(const char* format, ...) {
    // vsnprintf cuts the text to fit, so a line holds at most 255 characters and a longer call
    // loses its end.
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    calls.emplace_back(line);
  }

  tln::IPhysicHeightField* CreateHeightField(const char* name, const float* h, const uint16_t* m, int columns, int rows,
                                             float sizeX, float sizeZ) override {
    Note("CreateHeightField(%s, %d, %d, %g, %g)", name ? name : "null", columns, rows, double(sizeX), double(sizeZ));
    heights.assign(h, h + size_t(columns) * size_t(rows));
    // The grid has one cell fewer than points each way, and each cell carries two entries, one per
    // triangle. A grid of 3 by 3 points gives 9 heights but 2 * 2 * 2 = 8 materials. Both counts
    // must be at least 1, or the subtraction goes below zero before the conversion to size_t.
    materials.assign(m, m + size_t(columns - 1) * size_t(rows - 1) * 2);
    // Replacing the pointer destroys the field made before, so a pointer from an earlier call is
    // dead after this line.
    m_field = std::make_unique<Field>(this);
    return m_field.get();
  }
  tln::IPhysicWater* CreateWater(const char* name, const float* levels, int columns, int rows, float sizeX,
                                 float sizeZ) override {
    Note("CreateWater(%s, %d, %d, %g, %g)", name ? name : "null", columns, rows, double(sizeX), double(sizeZ));
    // Levels belong to grid points, not cells, so there is no subtraction here: 3 by 3 gives 9
    // levels.
    waterLevels.assign(levels, levels + size_t(columns) * size_t(rows));
    m_water = std::make_unique<WaterVolume>(this);
    return m_water.get();
  }
  tln::IPhysicTriggerMap* CreateTriggerMap(const char* name, int columns, int rows) override {
    Note("CreateTriggerMap(%s, %d, %d)", name ? name : "null", columns, rows);
    // Several maps can exist at once. When the vector grows it moves the owning pointers, not the
    // maps, so addresses handed out earlier stay valid.
    m_maps.push_back(std::make_unique<TriggerMap>(this));
    return m_maps.back().get();
  }
  tln::IPhysicStaticGeometry* GetStaticGeometry() override { return withStaticGeometry ? &m_geometry : nullptr; }
  tln::IPhysicMaterial* FindMaterial(const char* name) override {
    // The name is used without a null test, here and in the comparison, so callers must pass a
    // real string. Unknown names are noted too and then answered with null.
    Note("FindMaterial(%s)", name);
    return std::string(name) == "rock" ? &m_rock : nullptr;
  }
  void ActivateHeightField(tln::IPhysicHeightField*) override { Note("ActivateHeightField()"); }
  void ReleaseHeightField(tln::IPhysicHeightField*) override { Note("ReleaseHeightField()"); }
  void ActivateWater(tln::IPhysicWater*) override { Note("ActivateWater()"); }
  void ReleaseWater(tln::IPhysicWater*) override { Note("ReleaseWater()"); }
  void ActivateTriggerMap(tln::IPhysicTriggerMap*) override { Note("ActivateTriggerMap()"); }
  void ReleaseTriggerMap(tln::IPhysicTriggerMap*) override { Note("ReleaseTriggerMap()"); }

  void NoteXyz(const char* what, float x, float y, float z) {
    Note("%s(%g, %g, %g)", what, double(x), double(y), double(z));
  }

  // The calls without the material look-ups, which come once per cell triangle.
  std::vector<std::string> Steps() const {
    std::vector<std::string> out;
    for (const std::string& c : calls) {
      // Searching backwards from position 0 can match only at the start of the line, which makes
      // this a prefix test.
      if (c.rfind("FindMaterial(", 0) != 0) out.push_back(c);
    }
    return out;
  }

 private:
  // The getters answer zeros whatever the field was created with, so code under test cannot read
  // its input back from here; a test looks at the copied arrays instead.
  struct Field final : tln::IPhysicHeightField {
    explicit Field(RecordingPhysics* p) : owner(p) {}
    int32_t GetType() override { return tln::PHYSIC_HEIGHT_FIELD; }
    const char* SetCollisionGroupName(const char* text) override {
      // The line says SetName although the method has a longer name, so an expected sequence must
      // use "HeightField.SetName(".
      owner->Note("HeightField.SetName(%s)", text);
      return text;
    }
    void SetPosition(float x, float y, float z) override { owner->NoteXyz("HeightField.SetPosition", x, y, z); }
    void GetPosition(CVector& out) override { out = CVector(); }
    int32_t GetColumnCount() override { return 0; }
    int32_t GetRowCount() override { return 0; }
    float GetSizeX() override { return 0.0f; }
    float GetSizeZ() override { return 0.0f; }
    float GetHeight(float, float) override { return 0.0f; }
    void GetNormal(CVector& out, float, float) override { out = CVector(); }
    RecordingPhysics* owner;
  };
  struct WaterVolume final : tln::IPhysicWater {
    explicit WaterVolume(RecordingPhysics* p) : owner(p) {}
    int32_t GetType() override { return tln::PHYSIC_WATER; }
    void SetPosition(float x, float y, float z) override { owner->NoteXyz("Water.SetPosition", x, y, z); }
    void GetPosition(CVector& out) override { out = CVector(); }
    void SetUserData(int32_t) override {}
    RecordingPhysics* owner;
  };
  struct TriggerMap final : tln::IPhysicTriggerMap {
    explicit TriggerMap(RecordingPhysics* p) : owner(p) {}
    int32_t GetType() override { return tln::PHYSIC_TRIGGER_MAP; }
    void SetOrigin(float x, float y, float z) override { owner->NoteXyz("TriggerMap.SetOrigin", x, y, z); }
    void SetSize(float x, float y, float z) override { owner->NoteXyz("TriggerMap.SetSize", x, y, z); }
    // Fixed at 16 by 16, independent of the counts given to CreateTriggerMap, which appear only in
    // that call's line.
    int32_t GetColumns() override { return 16; }
    int32_t GetRows() override { return 16; }
    RecordingPhysics* owner;
  };
  struct Material final : tln::IPhysicMaterial {
    int32_t GetType() override { return tln::PHYSIC_MATERIAL; }
    void SetStaticFriction(float) override {}
    void SetDynamicFriction(float) override {}
    void SetRestitution(float) override {}
    void SetDensity(float) override {}
    void SetProperties(float, float, float) override {}
    float GetStaticFriction() override { return 0.0f; }
    float GetDynamicFriction() override { return 0.0f; }
    float GetRestitution() override { return 0.0f; }
    float GetDensity() override { return 0.0f; }
    uint32_t GetMaterialIndex() override { return 3; }
  };
  struct Geometry final : tln::IPhysicStaticGeometry {
    explicit Geometry(RecordingPhysics* p) : owner(p) {}
    int32_t GetType() override { return tln::PHYSIC_STATIC_GEOMETRY; }
    // Objects are numbered from 0 in the order made.
    uint32_t CreateObject() override {
      // The number is noted before it is raised, so the line shows the same handle the caller
      // receives.
      owner->Note("Static.CreateObject() = %u", nextObject);
      return nextObject++;
    }
    // The material and collision group are left out of the line, and the answer is 0 for each
    // shape, so shapes of one object cannot be told apart by it.
    uint32_t AddBox(uint32_t object, CVector p, Quaternion q, float hx, float hy, float hz, tln::IPhysicMaterial*,
                    tln::IPhysicCollisionGroup*) override {
      owner->Note("Static.AddBox(%u, %g %g %g, %g %g %g %g, %g %g %g)", object, double(p.x), double(p.y), double(p.z),
                  double(q.x), double(q.y), double(q.z), double(q.w), double(hx), double(hy), double(hz));
      return 0;
    }
    uint32_t AddSphere(uint32_t object, CVector p, Quaternion q, float radius, tln::IPhysicMaterial*,
                       tln::IPhysicCollisionGroup*) override {
      owner->Note("Static.AddSphere(%u, %g %g %g, %g %g %g %g, %g)", object, double(p.x), double(p.y), double(p.z),
                  double(q.x), double(q.y), double(q.z), double(q.w), double(radius));
      return 0;
    }
    uint32_t AddTriangleMesh(uint32_t object, CVector, Quaternion, int32_t vertexCount, int32_t vertexStride,
                             const void* vertices, int32_t triangleCount, int32_t triangleStride, const void* triangles,
                             tln::IPhysicMaterial*, tln::IPhysicCollisionGroup*) override {
      TriangleMesh m{object, vertexStride, triangleStride, {}, {}};
      const auto* v = static_cast<const uint8_t*>(vertices);
      // A null array or a count of zero leaves the list empty instead of being read.
      for (int32_t i = 0; v && i < vertexCount; ++i) {
        CVector p;
        // Copying bytes honours the stride and needs no alignment. With a stride of 32, vertex 2
        // is read from byte 64, and whatever follows the position in each record is skipped.
        std::memcpy(&p, v + size_t(i) * size_t(vertexStride), sizeof p);
        m.vertices.push_back(p);
      }
      const auto* t = static_cast<const uint8_t*>(triangles);
      for (int32_t i = 0; t && i < triangleCount; ++i) {
        int32_t k[3];
        // Indices are read as three 32-bit integers, so each triangle record needs 12 readable
        // bytes even at the last stride.
        std::memcpy(k, t + size_t(i) * size_t(triangleStride), sizeof k);
        m.triangles.insert(m.triangles.end(), k, k + 3);
      }
      owner->triangleMeshes.push_back(std::move(m));
      return 0;
    }
    uint32_t AddConvex(uint32_t, CVector, Quaternion, int32_t, int32_t, const void*, tln::IPhysicMaterial*,
                       tln::IPhysicCollisionGroup*) override {
      return 0;
    }
    void SetObjectPosition(uint32_t object, float x, float y, float z) override {
      owner->Note("Static.SetObjectPosition(%u, %g, %g, %g)", object, double(x), double(y), double(z));
    }
    void SetObjectScale(uint32_t object, float x, float y, float z) override {
      owner->Note("Static.SetObjectScale(%u, %g, %g, %g)", object, double(x), double(y), double(z));
    }
    void SetObjectRotation(uint32_t object, float x, float y, float z, float w) override {
      owner->Note("Static.SetObjectRotation(%u, %g, %g, %g, %g)", object, double(x), double(y), double(z), double(w));
    }
    void SetObjectId(uint32_t, int32_t) override {}
    void SetShapeSubId(uint32_t, uint32_t, int32_t) override {}
    void CookObject(uint32_t object) override { owner->Note("Static.CookObject(%u)", object); }
    void RemoveObject(uint32_t object) override { owner->Note("Static.RemoveObject(%u)", object); }
    void UpdateRegionContents() override { owner->Note("Static.UpdateRegionContents()"); }
    int32_t GetSaveSize() override { return 5; }
    // Writes five letters without a closing zero, matching GetSaveSize; the buffer needs room for
    // exactly those.
    void Save(void* buffer) override { std::memcpy(buffer, "saved", 5); }
    void Load(const void* block, int32_t size) override {
      owner->Note("Static.Load(%d)", size);
      const auto* b = static_cast<const uint8_t*>(block);
      // Keeps a copy, so a test can compare the bytes after the caller has freed its block. The
      // size must not be negative.
      owner->loadedBlock.assign(b, b + size);
    }
    int32_t AddRegion(float, float, float, float, float, float) override { return 0; }
    void RemoveRegion(int32_t) override {}
    void AddRegularRegions(float minX, float maxX, float minY, float maxY, float minZ, float maxZ, int32_t columns,
                           int32_t rows) override {
      owner->Note("Static.AddRegularRegions(%g, %g, %g, %g, %g, %g, %d, %d)", double(minX), double(maxX), double(minY),
                  double(maxY), double(minZ), double(maxZ), columns, rows);
    }
    void Reserved() override {}
    void Clear() override { owner->Note("Static.Clear()"); }
    RecordingPhysics* owner;
    // Neither Clear nor RemoveObject resets this, so a handle is not handed out twice.
    uint32_t nextObject = 0;
  };

  std::unique_ptr<Field> m_field;
  std::unique_ptr<WaterVolume> m_water;
  std::vector<std::unique_ptr<TriggerMap>> m_maps;
  Material m_rock;
  // The constructor only stores the pointer, so passing this before the engine object is fully
  // built does no harm.
  Geometry m_geometry{this};
};

}  // namespace tln_test
