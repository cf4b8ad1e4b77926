#pragma once
// The shore lines of the terrain's water: beach sets (named lists of wave types read from XML),
// the shores (polylines along the water's edge, read from the level's shore chunk file or
// traced from the water grid), the strip mesh the waves run on, and the waves themselves.
// Main thread only.
#include <cstdint>
#include <set>
#include <vector>

#include "core/maths.h"
#include "core/stringtln.h"

namespace tln {

class Landscape;

// One wave type of a beach set. A component (t: the texture offset along v, s: its scale) is
// constant when its comp value is not negative, else a sine of the wave's age.
struct BeachWave {
  float tcomp = -1.0f;
  float tlevel = 0.1f;
  float tamplitude = 0.25f;
  float tphase = 0.0f;
  float tfreq = 0.2f;
  float scomp = -1.0f;
  float slevel = 2.0f;
  float samplitude = 0.9f;
  float sphase = 0.15f;
  float sfreq = 0.2f;
  float rate = 0.0f;
  float randomRate = 0.0f;
  float randomAngle = 0.0f;  // radians
  // A wave type without a lifetime lives no frame: it is removed in the update after its spawn.
  float ttl = 0.0f;
  float fadeTime = 0.0f;
  int texture = -1;
};

struct BeachSet {
  CStr name;
  std::vector<BeachWave> waves;
};

// A wave in flight on a shore.
struct ShoreWave {
  float age = 0.0f;
  float angle = 0.0f;
  int type = 0;
};

struct Shore {
  CStr name;
  int beachSet = -1;
  // Seconds until the next wave of each type; empty when the shore has no set or the set no waves.
  std::vector<float> spawnTimers;
  std::vector<CVector> points;
  CVector centre;
  std::vector<ShoreWave> waves;
};

class Shores {
 public:
  // The strip mesh's vertex: position relative to the shore's centre, ARGB colour, u, v.
  struct StripVertex {
    float x, y, z;
    uint32_t colour;
    float u, v;
  };
  static constexpr int kStripFormat = 7;
  // 16-bit indices address the strip: a longer one is refused.
  static constexpr int kMaxStripVertices = 65535;
  // Longest trace, in points.
  static constexpr int kMaxTracePoints = 2500;
  // Frequencies outside (0, kMaxFrequency] are taken at the nearer bound.
  static constexpr float kMinFrequency = 0.001f;
  static constexpr float kMaxFrequency = 1000.0f;

  Shores() = default;
  Shores(const Shores&) = delete;
  Shores& operator=(const Shores&) = delete;
  ~Shores();

  void SetLandscape(const Landscape* land) { m_land = land; }

  // ---- files ----
  // Appends the beach sets of an XML file (the path, else "data\Beachsets.xml"); false for an
  // empty path or when neither reads.
  bool LoadBeachsets(const CStr& path);
  // Releases the wave textures and empties the beach sets.
  void ClearBeachsets();
  // After the beach sets were read again: every shore takes the set of its name afresh (none when
  // no set has that name), so no shore keeps an index or timers of the old list.
  void ReassignBeachSets();
  // Appends the shores of a shore file and rebuilds the strip; false (with a line) when the file
  // cannot be read, is not a shore file, or holds a bad record (the shores read so far are dropped).
  bool Load(const CStr& path);
  // Writes all shores; false (with a line naming the path) when the file cannot be written.
  bool Save(const CStr& path);
  // Replaces the shores by the ones traced from the water grid and rebuilds the strip.
  void Generate();
  // Frees the timers, releases the wave textures and the strip, empties both lists.
  void Clear();

  // ---- shores ----
  bool AssignBeachSet(int shore, int index);
  void BuildMesh();
  void UpdateCentre(int shore);

  // ---- editing ----
  void SetEditState(bool flag, int shore, int point);
  bool GetEditFlag() const { return m_editFlag; }
  int FindNearestPoint(const CVector& position, int* point) const;
  // The moved point, or (0, 0, 0) for an index outside the lists.
  CVector MovePoint(int shore, int point, const CVector& offset);
  bool InsertPoint(int shore, const CVector& position);
  bool Split(int shore, int first, int last);
  void DeletePoint(int shore, int point);

  // ---- waves ----
  // dt in seconds.
  void UpdateWaves(float dt);
  void DrawWaves();
  void DrawDebug();
  // The phase of a periodic function of time t (seconds) of frequency f, in whole milliseconds:
  // 0 .. 2 pi for t >= 0; f is clamped into (0, 1000] and a negative t counts as 0.
  static float WavePhase(float f, float t);

  // ---- state ----
  const std::vector<BeachSet>& GetBeachSets() const { return m_beachSets; }
  std::vector<BeachSet>& GetBeachSets() { return m_beachSets; }
  const std::vector<Shore>& GetShores() const { return m_shores; }
  std::vector<Shore>& GetShores() { return m_shores; }
  int GetVertexBuffer() const { return m_vertexBuffer; }
  int GetIndexBuffer() const { return m_indexBuffer; }
  float GetShoreTime() const { return m_shoreTime; }
  // The number of beach sets (the console's reload reads it).
  int GetBeachsetCount() const { return static_cast<int>(m_beachSets.size()); }

 private:
  // The shore of a new set index: zeroed timers, one per wave, when the set has waves.
  void GiveSet(Shore& shore, int index);
  void ReleaseStrip();
  // One trace from cell (i, j); the points it found.
  std::vector<CVector> Trace(int i, int j);

  const Landscape* m_land = nullptr;
  std::vector<BeachSet> m_beachSets;
  std::vector<Shore> m_shores;
  int m_vertexBuffer = -1;
  int m_indexBuffer = -1;
  bool m_editFlag = false;
  int m_editShore = -1;
  int m_editPoint = -1;
  std::set<int> m_visitedCells;
  // The tracer's entry-edge state, kept across the traces of one run.
  int m_traceState = -1;
  float m_shoreTime = 0.0f;
};

}  // namespace tln
