#pragma once
// A grid object of the tests' own, for the object grid's tests and benchmarks: an
// axis-aligned box of half extents `half` around its position that counts its sphere tests.
#include <cstdint>
#include <vector>

#include "ai/ObjectGrid.h"
#include "engine/script/Profiler.h"

namespace tln_test {

struct Thing {
  CVector position;
  CVector half{1.0f, 1.0f, 1.0f};
  float radius = 0.0f;
  int id = 0;
  const tln::Class* cls = nullptr;
  const ai::AIScriptClass* scriptClass = nullptr;
  bool hasNode = false;
  tln::Obb box;
  // Milliseconds GetRadius takes, so that a profiler section shows whether it was closed.
  int slowMs = 0;
  mutable int sphereTests = 0;
  std::vector<BasicObjectGrid<Thing>::Registration> cells;

  bool IntersectsSphere(const CVector& c, float r) const {
    ++sphereTests;
    float sum = 0.0f;
    const float p[3] = {c.x - position.x, c.y - position.y, c.z - position.z};
    const float h[3] = {half.x, half.y, half.z};
    for (int a = 0; a < 3; ++a) {
      if (p[a] < -h[a]) sum += (p[a] + h[a]) * (p[a] + h[a]);
      if (p[a] > h[a]) sum += (p[a] - h[a]) * (p[a] - h[a]);
    }
    return r * r >= sum;
  }
  const CVector& GetPosition() const { return position; }
  float GetRadius() const {
    const int64_t until = tln::GetCpuTimeMs() + slowMs;
    while (slowMs > 0 && tln::GetCpuTimeMs() < until) {
    }
    return radius;
  }
  int GetId() const { return id; }
  bool GetNodeObb(tln::Obb& out) const {
    if (hasNode) out = box;
    return hasNode;
  }
  const tln::Class* GetClass() const { return cls; }
  bool IsOfScriptClass(const ai::AIScriptClass* c) const { return c && c == scriptClass; }
};

}  // namespace tln_test
