#pragma once
// The decals laid on the terrain, owned by the world: placements of "LAND_DECAL" particle
// systems. Each frame every placement emits through its system's instance, the new marks are
// lifted along the terrain normal so that their flat quads clear the ground, and placements past
// their system's lifetime go. The list is drawn in the terrain's main pass and scripts save it
// to a binary file and load it back (see DecalList.cpp for the layout). Main thread only.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/maths.h"
#include "core/stringtln.h"

namespace tln {

class ParticleSystemInterface;
struct ParticleInstance;

// One emitter place; 76 bytes in the file, written field by field.
struct DecalPlacement {
  Matrix44 transform;
  float age = 0.0f;
  uint32_t reserved = 0;
  // Handed to the system with the placement and taken back after emission.
  float state = 1.0f;
};
inline constexpr size_t kDecalPlacementBytes = 76;
inline constexpr int32_t kDecalHeaderBytes = 16;

// One particle system in use; the entry owns its instance.
struct DecalEntry {
  int particleHandle = -1;
  ParticleSystemInterface* system = nullptr;
  ParticleInstance* instance = nullptr;
  std::vector<DecalPlacement> placements;

  DecalEntry() = default;
  DecalEntry(const DecalEntry&) = delete;
  DecalEntry& operator=(const DecalEntry&) = delete;
  DecalEntry(DecalEntry&& other) noexcept;
  DecalEntry& operator=(DecalEntry&& other) noexcept;
  ~DecalEntry();

  // The block's size, and the block written into out (GetSaveSize() bytes).
  int64_t GetSaveSize() const;
  void SaveTo(uint8_t* out) const;
  // From a block of size bytes; false, the entry left empty, for a header other than 16 or a
  // count, length or name that does not fit the block.
  bool LoadFrom(const uint8_t* block, size_t size);
};

// The terrain the marks are fitted to (the world's landscape, or a test's).
class DecalTerrain {
 public:
  virtual float GetCellSize() const = 0;
  virtual float GetHeight(float x, float z) const = 0;
  virtual float GetGridHeight(int column, int row) const = 0;
  virtual CVector GetNormal(float x, float z) const = 0;

 protected:
  ~DecalTerrain() = default;
};

class DecalList {
 public:
  // The most particles an entry's instance holds.
  static constexpr int kMaxParticles = 10000;

  DecalList() = default;
  DecalList(const DecalList&) = delete;
  DecalList& operator=(const DecalList&) = delete;
  ~DecalList() { Clear(); }

  // A placement of the particles server's item at the transform: it joins the first entry of
  // that item, or a new one. Null arguments add nothing.
  void Add(const int* particleHandle, const Matrix44* transform);
  // One frame of the kernel timer's last frame time; Step with dt in seconds (cut to 0 .. 0.2).
  void Update();
  void Step(float dt);
  // Draws when g_drawDecals is on.
  void Draw();
  // Every entry and its instance go.
  void Clear() { m_entries.clear(); }
  // Through the file server: written through "<path>.tmp" and a rename; a failure logs a line
  // and writes nothing. Load appends what the file holds after the list's own entries.
  bool Save(const CStr& path) const;
  bool Load(const CStr& path);
  // The file's bytes, and their reading (the reading stops at the end of the data).
  std::vector<uint8_t> SaveToMemory() const;
  void LoadFromMemory(const uint8_t* data, size_t size);
  // Lifts the first count particles of the instance's list over the terrain.
  void FitParticlesToTerrain(ParticleInstance* instance, unsigned count, float halfSize);

  void SetTerrain(const DecalTerrain* terrain) { m_terrain = terrain; }
  const std::vector<DecalEntry>& GetEntries() const { return m_entries; }
  std::vector<DecalEntry>& GetEntries() { return m_entries; }

 private:
  std::vector<DecalEntry> m_entries;
  const DecalTerrain* m_terrain = nullptr;
};

}  // namespace tln
