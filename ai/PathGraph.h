#pragma once
// The level's navigation graph: a dense, indexed list of AI points joined by directed links,
// one set of links per creature type. Every point is registered in the object grid's point
// lists for radius queries. The graph reads and writes "pathGraph.xml" (and a compact binary
// form) and the creature types' file. Removing a point moves the last point into its index;
// no other point changes index. Main thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "ai/AIPoint.h"
#include "ai/CreatureType.h"
#include "core/maths.h"
#include "core/stringtln.h"
#include "engine/script/Scriptable.h"

namespace tln::cmn {
class XmlFile;
}

namespace ai {

// Script class "CPathGraph": scripts reach the graph through n_GetPathGraph; they cannot make one.
class CPathGraph : public tln::IScriptable {
 public:
  TLN_DECLARE_CLASS()
  // Where the creature types live, read before and written after the graph's own file.
  static constexpr const char* kCreaturesFile = "Data//Creatures.xml";

  CPathGraph() = default;
  // Points leave the grid's cells unless those cells are gone already.
  ~CPathGraph() override;
  CPathGraph(const CPathGraph&) = delete;
  CPathGraph& operator=(const CPathGraph&) = delete;

  // Null when the position lies outside the object grid (nothing changes).
  CAIPoint* AddPoint(const CVector& position, const Quaternion& rotation, int type, bool locked, float radius);
  // The last point takes the index; links to the removed one go. An invalid index is ignored.
  void RemovePoint(unsigned index);
  // The same as RemovePoint for each index in turn (each read against the graph as the earlier
  // removals left it), with every link list visited once rather than once per point.
  void RemovePoints(const std::vector<unsigned>& indices);
  // Nothing changes when the position lies outside the grid or the point is not the graph's.
  void MovePoint(unsigned index, const CVector& position);
  void MovePoint(const CAIPoint* point, const CVector& position);
  CAIPoint* GetPoint(unsigned index) const { return index < m_points.size() ? m_points[index] : nullptr; }
  // -1 when the point is not the graph's.
  int GetPointIndex(const CAIPoint* point) const;
  unsigned GetPointCount() const { return static_cast<unsigned>(m_points.size()); }

  CCreatureType* GetCreature(unsigned index) const { return index < m_creatures.size() ? m_creatures[index] : nullptr; }
  unsigned GetCreatureCount() const { return static_cast<unsigned>(m_creatures.size()); }
  // The first type with the ID; the count when none.
  unsigned FindCreatureIndex(int id) const;
  // A type "New Creature" of size 0 and limits 0, with an empty link list in every point.
  int AddCreature(int requestedId);
  // Appends a type the caller made; no link lists are added to existing points.
  void AppendCreature(CCreatureType* type);
  void RemoveCreature(unsigned index);
  // The requested ID when it is free, else the largest present + 1 (the largest counts from 0).
  int NewCreatureId(int requestedId) const;
  bool AreTypesPrepared() const { return m_typesPrepared; }
  void SetTypesPrepared(bool prepared) { m_typesPrepared = prepared; }

  // -1 when either index is invalid.
  float GetDistance(unsigned i, unsigned j) const;
  // The indices of the points strictly within radius, nearest first (ties: found later first).
  void CollectPointsInRadius(const CVector& position, float radius, std::vector<unsigned>& out) const;
  // The same around a point, without the point itself.
  void CollectNeighbours(unsigned pointIndex, float radius, std::vector<unsigned>& out) const;
  // The shortest link-path length from start to every point for the creature (1e8 when
  // unreachable); empty for an invalid start or creature.
  std::vector<float> ComputeDistancesFrom(unsigned start, unsigned creature) const;
  // Links the point to its neighbours within radius (and back when bothWays) where the move
  // test allows and no link path at most twice as long exists.
  void LinkToNearPoints(unsigned pointIndex, float radius, unsigned creature, bool bothWays);
  // Re-tests the point's links (and, when bothWays, every link to it): blocked links go.
  void Relink(unsigned pointIndex, unsigned creature, bool bothWays);
  // The nearest unlocked point within two units that the move test reaches from the
  // position; the point count when none.
  unsigned FindNearestReachablePoint(const CVector& position, unsigned creature) const;
  size_t GetMemoryUsage() const;

  // Unique among the graphs of the process: tells a graph made where a deleted one stood
  // from that one.
  uint64_t GetSerial() const { return m_serial; }

  void SetPathFindCount(int count) { m_pathFindCount = count; }
  int GetPathFindCount() const { return m_pathFindCount; }

  // The creature types, then the file, then the two work points (also when reading failed).
  bool Load(const CStr& fileName);
  // The file (without work points), then the creature types; both through "<name>.tmp".
  bool Save(const CStr& fileName);
  bool ReadXml(tln::cmn::XmlFile* xml);
  void WriteXml(tln::cmn::XmlFile* xml) const;
  bool LoadCreatures(const CStr& fileName);
  // The types of a parsed creatures document, appended.
  bool ReadCreaturesXml(tln::cmn::XmlFile* xml);
  bool SaveCreatures(const CStr& fileName) const;
  bool SaveBinary(const CStr& fileName) const;
  bool LoadBinary(const CStr& fileName);
  // The binary form in memory; `file` names the source in log lines. False, with the graph
  // unchanged, when the bytes do not hold a whole graph.
  std::string ToBinary() const;
  bool ReadBinary(const std::string& bytes, const CStr& file);

 private:
  void AddWorkPoints();
  void Unregister(CAIPoint* point) const;
  bool Register(CAIPoint* point, unsigned index) const;

  std::vector<CAIPoint*> m_points;
  std::vector<CCreatureType*> m_creatures;
  bool m_typesPrepared = false;
  int m_pathFindCount = 0;
  uint64_t m_serial = NewSerial();
  static uint64_t NewSerial();
};

}  // namespace ai

inline ai::CPathGraph* g_PathGraph = nullptr;
