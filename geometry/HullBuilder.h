#pragma once
// A convex hull of a point set within a vertex and a face limit, or the set's bounding box when
// no hull meets them.
#include <cstdint>

class HullBuilder {
 public:
  HullBuilder() = default;
  HullBuilder(const HullBuilder&) = delete;
  HullBuilder& operator=(const HullBuilder&) = delete;
  ~HullBuilder() { Release(); }

  int Init(int vertexLimit, int faceLimit);
  // points: count float triples. Near-duplicates (every coordinate within 0.00001) are dropped
  // and the rest pulled towards their mean by skinWidth; false only without points.
  bool Build(const float* points, int count, float skinWidth);
  // The eight corners of the points' box, 6 faces.
  bool BuildBox(const float* points, int count);
  void CenterVertices();
  int GetVertexCount() const { return m_vertexCount; }
  int GetFaceCount() const { return m_faceCount; }
  const float* GetVertices() const { return m_vertices; }
  void GetCentre(float* x, float* y, float* z) const;
  void Release();

 private:
  // The hull of the points with at most budget vertices: its vertices and triangle count.
  bool Hull(const double* points, int count, int budget, float*& vertices, int& vertexCount, int& faceCount) const;

  int32_t m_vertexCount = 0;
  int32_t m_faceCount = 0;
  float* m_vertices = nullptr;
  float m_centre[3] = {0, 0, 0};
  int32_t m_vertexLimit = 0;
  int32_t m_faceLimit = 0;
};
