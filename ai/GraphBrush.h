#pragma once
// The path graph's editing brush over a circle: it lays AI points on a triangular lattice,
// fits them to the ground and to obstacles for one creature type, links points sparsely
// where that type can move, or selects points and links for deletion. Each operation's work is
// held as temporaries that Commit keeps (or, for a selection, deletes) and a rollback undoes.
// Scripts get a brush from the graph's CreateGraphBrush and end it with its Release. Main
// thread only.
#include <cstdint>
#include <vector>

#include "core/maths.h"
#include "engine/script/Scriptable.h"

namespace tln {
class IPhysicActivator;
}

namespace ai {

class CPathGraph;

class GraphBrush : public tln::IScriptable {
 public:
  TLN_DECLARE_CLASS()
  struct TempLink {
    int from;
    int to;
    int moving;
  };
  // Lattice positions one operation visits at most: a circle far wider than its step would
  // otherwise lay points without end.
  static constexpr unsigned kMaxLatticePositions = 1u << 20;

  // Works on the graph while it is the current one (the current one when null).
  explicit GraphBrush(CPathGraph* graph = nullptr);
  // Rolls back and lets the activator go.
  ~GraphBrush() override;
  GraphBrush(const GraphBrush&) = delete;
  GraphBrush& operator=(const GraphBrush&) = delete;

  // Rolls back, takes the current graph and the values; the validation code.
  int SetParameters(const CVector& centre, float radius, float step, int creature, int mode);
  // 0 when the parameters hold; else 1 creature, 2 radius, 3 step, 4 mode (in that order).
  int Validate() const;
  // The number of temporary points after laying, lifting, clearing, dropping and thinning.
  int CreatePoints();
  // 0, or the validation code.
  int CreateLinks();
  int CreatePointsAndLinks();
  // Selects the points within the circle, nearest first; their number.
  int RemovePoints();
  // Selects every link of the points within the circle; 0, or the validation code.
  int RemoveLinks();
  // Keeps what was made, or deletes what was selected; the number of temporary points before.
  int Commit();
  void Rollback();
  // The bounded shortest link-path length from -> to for the brush's creature, -1 when it is
  // not below limit or either index is invalid.
  float TestPathFind(unsigned from, unsigned to, float limit) const;
  void SetActivatorParameters(const CVector& position, float size);
  // Stored only when above 1.
  void SetLinkRedundancyCoeff(float value) {
    if (value > 1.0f) m_redundancyCoeff = value;
  }
  float GetLinkRedundancyCoeff() const { return m_redundancyCoeff; }

  const std::vector<unsigned>& GetTempPoints() const { return m_tempPoints; }
  const std::vector<TempLink>& GetTempLinks() const { return m_tempLinks; }
  bool IsApplied() const { return m_applied; }

 private:
  // The brush's graph while it still exists and is the current one, else null.
  CPathGraph* Graph() const;
  void LayPoints();
  void GeneratePoints(CPathGraph& graph);
  void LiftToGround(CPathGraph& graph);
  void RemoveBlockedPoints(CPathGraph& graph);
  void DropPoints(CPathGraph& graph);
  void ThinOutPoints(CPathGraph& graph);
  // Removes the temporaries drop(point, removed so far) names, in list order, as removing each
  // at once would: the last point takes the freed index and the same list position is examined
  // again. The graph changes once, at the end.
  template <class Drop>
  void DropTempPoints(CPathGraph& graph, Drop drop);
  void LinkSparsely(CPathGraph& graph);
  void RemoveTempLinks(CPathGraph& graph);

  CPathGraph* m_graph = nullptr;
  uint64_t m_graphSerial = 0;
  CVector m_centre{0.0f, 0.0f, 0.0f};
  float m_radius = 0.0f;
  float m_step = 0.0f;
  int m_creature = 0;
  int m_mode = 0;
  float m_spacingFactor = 0.6f;
  float m_redundancyCoeff = 1.4f;
  bool m_applied = false;
  tln::IPhysicActivator* m_activator = nullptr;
  std::vector<unsigned> m_tempPoints;
  std::vector<TempLink> m_tempLinks;
};

}  // namespace ai
