/*
 * Reduces a point set to a convex hull that fits a vertex and a face limit, using Qhull. Init
 * comes first, since with the default limits of 0 Build can only end in a box. Build drops
 * near-duplicates, pulls the points inwards by the skin width and asks Hull for hulls with a
 * shrinking vertex budget until one fits, falling back to the bounding box. The object owns the
 * vertex array, and a pointer from GetVertices lasts until the next Init, Build, BuildBox or
 * Release.
 */
#include "geometry/HullBuilder.h"

extern "C" {
#include <libqhull_r/libqhull_r.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr float kSameEpsilon = 0.00001f;
constexpr double kPush = 0.00001;

}  // namespace

int HullBuilder::Init(int vertexLimit, int faceLimit) {
  Release();
  m_vertexLimit = vertexLimit;
  m_faceLimit = faceLimit;
  m_vertexCount = 0;
  m_faceCount = 0;
  return 1;
}

void HullBuilder::Release() {
  delete[] m_vertices;
  m_vertices = nullptr;
  m_vertexCount = 0;
}

bool HullBuilder::BuildBox(const float* points, int count) {
  Release();
  float lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
  // Without points lo and hi stay zero, and the box becomes eight equal corners at the origin.
  for (int i = 0; points && i < count; ++i) {
    for (int a = 0; a < 3; ++a) {
      const float v = points[3 * i + a];
      lo[a] = i == 0 ? v : std::min(lo[a], v);
      hi[a] = i == 0 ? v : std::max(hi[a], v);
    }
  }
  m_vertices = new (std::nothrow) float[24];
  if (!m_vertices) return false;
  // The low-y side comes first, then the high-y side in the same order, so corner i + 4 faces
  // corner i along y.
  const float corners[8][3] = {{lo[0], lo[1], lo[2]}, {hi[0], lo[1], lo[2]}, {hi[0], lo[1], hi[2]},
                               {lo[0], lo[1], hi[2]}, {lo[0], hi[1], lo[2]}, {hi[0], hi[1], lo[2]},
                               {hi[0], hi[1], hi[2]}, {lo[0], hi[1], hi[2]}};
  for (int i = 0; i < 8; ++i) std::copy(corners[i], corners[i] + 3, m_vertices + 3 * i);
  // The box is the last resort, so its 8 vertices and 6 faces are not checked against the limits.
  m_vertexCount = 8;
  m_faceCount = 6;
  return true;
}

bool HullBuilder::Hull(const double* points, int count, int budget, float*& vertices, int& vertexCount,
                       int& faceCount) const {
  // The initial simplex takes four vertices; a smaller budget has no hull.
  if (budget < 4 || count < 4) return false;
  qhT qh_qh;
  // The name matters: Qhull's FORALL macros expand to code that uses qh, and likewise vertex and
  // facet below.
  qhT* qh = &qh_qh;
  QHULL_LIB_CHECK
  qh_zero(qh, nullptr);
  // Qhull reports its errors on a stream; the caller only needs to know that it failed.
  FILE* quiet = std::fopen("/dev/null", "w");
  // Qt triangulates the output, so faceCount counts triangles. TA limits the vertices added after
  // the first four: a budget of 10 gives TA6.
  std::string options = "qhull Qt TA" + std::to_string(budget - 4);
  // False tells Qhull that the point array is not its to free. Flat input is one case that ends in
  // a nonzero code, and so in the caller's box.
  const int code = qh_new_qhull(qh, 3, count, const_cast<double*>(points), False, options.data(), nullptr,
                                quiet ? quiet : stderr);
  bool ok = code == 0;
  std::vector<double> out;
  double mean[3] = {0, 0, 0};
  if (ok) {
    vertexT* vertex;
    FORALLvertices {
      for (int a = 0; a < 3; ++a) {
        // Copied out here because the vertex list is gone after qh_freeqhull.
        out.push_back(vertex->point[a]);
        mean[a] += vertex->point[a];
      }
    }
    facetT* facet;
    faceCount = 0;
    FORALLfacets { ++faceCount; }
  }
  qh_freeqhull(qh, !qh_ALL);
  int curlong = 0, totlong = 0;
  qh_memfreeshort(qh, &curlong, &totlong);
  if (quiet) std::fclose(quiet);
  if (!ok || out.empty()) return false;
  vertexCount = static_cast<int>(out.size() / 3);
  for (double& m : mean) m /= vertexCount;
  vertices = new (std::nothrow) float[out.size()];
  if (!vertices) return false;
  // The faces pushed outward a little: each vertex moves away from the hull's middle.
  for (int i = 0; i < vertexCount; ++i) {
    double d[3] = {out[3 * i] - mean[0], out[3 * i + 1] - mean[1], out[3 * i + 2] - mean[2]};
    const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (int a = 0; a < 3; ++a) {
      vertices[3 * i + a] = static_cast<float>(out[3 * i + a] + (len > 0 ? d[a] / len * kPush : 0.0));
    }
  }
  return true;
}

bool HullBuilder::Build(const float* points, int count, float skinWidth) {
  Release();
  if (!points || count <= 0) return false;
  std::vector<float> kept;
  for (int i = 0; i < count; ++i) {
    const float* p = points + 3 * i;
    bool same = false;
    // Points are compared with the kept ones only, so the first of a cluster wins. With x at 0,
    // 0.000008 and 0.000016 the second is dropped, but the third stays because it is 0.000016 from
    // the first.
    for (size_t k = 0; k < kept.size() && !same; k += 3) {
      same = std::fabs(kept[k] - p[0]) < kSameEpsilon && std::fabs(kept[k + 1] - p[1]) < kSameEpsilon &&
             std::fabs(kept[k + 2] - p[2]) < kSameEpsilon;
    }
    if (!same) kept.insert(kept.end(), p, p + 3);
  }
  const int n = static_cast<int>(kept.size() / 3);
  double mean[3] = {0, 0, 0};
  for (int i = 0; i < n; ++i) {
    for (int a = 0; a < 3; ++a) mean[a] += kept[3 * i + a];
  }
  for (double& m : mean) m /= n;
  for (int i = 0; i < n; ++i) {
    double d[3] = {kept[3 * i] - mean[0], kept[3 * i + 1] - mean[1], kept[3 * i + 2] - mean[2]};
    const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // Points no farther from the mean than the skin width stay put, as the pull would carry them
    // onto or past it. With a skin of 0.1 a point at distance 2 moves to 1.9, and one at 0.05 does
    // not move.
    if (len > skinWidth && len > 0) {
      for (int a = 0; a < 3; ++a) kept[3 * i + a] = static_cast<float>(kept[3 * i + a] - d[a] / len * skinWidth);
    }
  }
  std::vector<double> input(kept.begin(), kept.end());
  int budget = std::min(n, m_vertexLimit);
  // A closed triangle hull of V vertices has 2V - 4 faces, so the face limit often decides. With a
  // limit of 20, a 16-vertex hull (28 faces) is freed and retried until 12 vertices give 20. Below
  // a budget of 4 Hull fails, which ends the loop with the box.
  for (;;) {
    float* vertices = nullptr;
    int vertexCount = 0, faceCount = 0;
    if (!Hull(input.data(), n, budget, vertices, vertexCount, faceCount)) return BuildBox(kept.data(), n);
    if (faceCount <= m_faceLimit && vertexCount <= m_vertexLimit) {
      m_vertices = vertices;
      m_vertexCount = vertexCount;
      m_faceCount = faceCount;
      return true;
    }
    delete[] vertices;
    if (budget <= 1) return BuildBox(kept.data(), n);
    --budget;
  }
}

void HullBuilder::CenterVertices() {
  if (!m_vertices || m_vertexCount <= 0) return;
  double sum[3] = {0, 0, 0};
  for (int i = 0; i < m_vertexCount; ++i) {
    for (int a = 0; a < 3; ++a) sum[a] += m_vertices[3 * i + a];
  }
  // The centre is the mean of the vertices, not of the volume. A second call on the same hull
  // would replace it with a value near zero, so call this once per build.
  for (int a = 0; a < 3; ++a) m_centre[a] = static_cast<float>(sum[a] / m_vertexCount);
  for (int i = 0; i < m_vertexCount; ++i) {
    for (int a = 0; a < 3; ++a) m_vertices[3 * i + a] -= m_centre[a];
  }
}

void HullBuilder::GetCentre(float* x, float* y, float* z) const {
  if (x) *x = m_centre[0];
  if (y) *y = m_centre[1];
  if (z) *z = m_centre[2];
}
