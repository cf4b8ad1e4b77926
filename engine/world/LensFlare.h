#pragma once
// The sun's lens flare: a glow at the sun's screen position in the sky pass, and after the scene
// five halos along the line from the sun through the screen centre, faded over half a second
// when scene geometry hides or shows the sun. Also the world's id-to-slot pool.
#include <cstdint>
#include <map>
#include <vector>

#include "core/maths.h"
#include "core/stringtln.h"

namespace tln {

class SceneGraph;
class World;

class LensFlare {
 public:
  // Results of Draw.
  enum { kNothing = 0, kSun = 2, kHalos = 10, kBrightened = 12 };
  // Millisecond clock in place of the system's (null restores it).
  using Clock = uint32_t (*)();
  static void SetClock(Clock clock);
  // The hit test of the halo pass: true when the segment hits scene geometry. Null: the
  // world's scene graph against the terrain and the models.
  using Occluder = bool (*)(const CVector& from, const CVector& to, void* context);
  void SetOccluder(Occluder occluder, void* context) {
    m_occluder = occluder;
    m_occluderContext = context;
  }
  void SetSceneGraph(SceneGraph* graph) { m_graph = graph; }

  // The seven textures of the folder ("flare0.tga" .. "flare5.tga", "flare_reflex.tga"),
  // shared by every flare; missing files leave -1.
  static void LoadTextures(const CStr& folder);
  static void ReleaseTextures();
  static int GetTexture(int index);

  int Draw(int pass, const CVector* sunVector, float intensity, float scale);

  float GetSunX() const { return m_sunX; }
  float GetSunY() const { return m_sunY; }
  bool IsSunVisible() const { return m_sunVisible; }
  float GetVisibility() const { return m_visibility; }
  int GetGlowVisible() const { return m_glowVisible; }
  // The brightness of the last halo pass.
  float GetBrightness() const { return m_brightness; }
  // The halo pass's occlusion test: true when the segment from the eye along the sun hits
  // scene geometry.
  bool IsHidden(const CVector& sun) const;

 private:

  float m_sunX = 0.0f;
  float m_sunY = 0.0f;
  bool m_sunVisible = false;
  float m_visibility = 0.0f;
  uint32_t m_fadeStart = 0;
  int m_glowVisible = 0;
  float m_brightness = 0.0f;
  Occluder m_occluder = nullptr;
  void* m_occluderContext = nullptr;
  SceneGraph* m_graph = nullptr;
};

// Slots addressed by id; the world and the terrain carry it, nothing fills it.
class IdSlotPool {
 public:
  struct Slot {
    uint8_t inUse = 0;
    int releaseTime = 0;
  };
  void SetWorld(World* world) { m_world = world; }
  World* GetWorld() const { return m_world; }
  void Update() {}
  void Clear() {}
  // Frees the id's slot, stamped with the timer's time; 1.
  int Remove(int id);
  bool Contains(int id) const { return m_ids.count(id) != 0; }

 private:
  World* m_world = nullptr;
  std::map<int, int> m_ids;
  std::vector<Slot> m_slots;
  int m_nextFree = -1;
};

}  // namespace tln
