#pragma once
// Triangle lists: a triangle with a position and a normal per corner, a list of such triangles
// and a list of lists, their bounds, a few triangle measures, the triangle-list file and the
// import of a 3DS model file into a list of lists.
//
// Triangle-list file (little-endian): the number of lists (4 bytes, unsigned), then per list
// its number of triangles (4 bytes, unsigned) and one 84-byte record per triangle: the 21
// floats of the triangle in field order (corner 0 position and normal, corner 1, corner 2,
// then edgeA, edgeB, edgeC), each as its 4 IEEE-754 bytes. A list's tag is not stored.
#include <cstdint>
#include <vector>

#include "core/maths.h"
#include "geometry/Drawable.h"
#include "geometry/MemRegistry.h"

class aRay;
class binistream;
class binostream;

// A corner: position and normal.
struct Vertex {
  CVector position;
  CVector normal;
};

// Half the length of (p1 - p0) x (p2 - p0).
float TriangleArea(const CVector& p0, const CVector& p1, const CVector& p2);

class aTriangle final : public aDrawable {
 public:
  aTriangle() = default;
  aTriangle(const aTriangle&) = default;
  aTriangle& operator=(const aTriangle&) = default;
  ~aTriangle() = default;

  void Draw() override {}

  // Copies the corners and computes the edge lengths.
  void Set(const Vertex& c0, const Vertex& c1, const Vertex& c2);
  // The two-sided ray test: records a hit nearer than the ray's t in the ray.
  bool Intersect(aRay& ray) const;

  CVector GetCentroid() const;
  float GetArea() const;
  // Unsigned areas: for a point outside the triangle this is not a signed barycentric triple.
  CVector GetBarycentric(const CVector& q) const;
  CVector FromBarycentric(float a, float b, float c) const;
  // These four read the stored edge lengths, which only Set computes.
  CVector GetCircumcenter() const;
  CVector GetIncenter() const;
  float GetCircumradius() const;
  float GetInradius() const;

  Vertex corners[3];
  // Lengths of the sides opposite corners 0, 1 and 2.
  float edgeA = 0.0f;
  float edgeB = 0.0f;
  float edgeC = 0.0f;
};

class aTriangleList : public aDrawable, public xDefaultMem {
 public:
  aTriangleList() = default;
  aTriangleList(const aTriangleList&) = default;
  // A moved list registers itself as a copy does; the source keeps its registration.
  aTriangleList(aTriangleList&& other) noexcept
      : aDrawable(other), xDefaultMem(other), tag(other.tag), triangles(std::move(other.triangles)) {}
  aTriangleList& operator=(const aTriangleList&) = default;
  aTriangleList& operator=(aTriangleList&& other) noexcept {
    tag = other.tag;
    triangles = std::move(other.triangles);
    return *this;
  }
  ~aTriangleList() override = default;

  void Draw() override;
  void MemOperation1() override {}
  void MemOperation2() override {}

  unsigned GetCount() const { return static_cast<unsigned>(triangles.size()); }
  // Componentwise over all corners, starting at 1e20 (the maximum at -1e20).
  CVector GetMin() const;
  CVector GetMax() const;
  // pad: 1e-6 out on every side; roundOut: max up to its ceiling, min to itself when it is an
  // integer and else to floor - 1 (2.5 gives 1).
  void GetBounds(CVector& min, CVector& max, bool pad, bool roundOut) const;
  // A cube from min with side m + 0.02, m the largest |max| + |min| over the axes.
  void GetCubeBounds(CVector& min, CVector& max) const;

  int32_t tag = 0;
  std::vector<aTriangle> triangles;
};

class aTriangleListList final : public aDrawable {
 public:
  aTriangleListList() = default;
  aTriangleListList(const aTriangleListList&) = default;
  aTriangleListList& operator=(const aTriangleListList&) = default;
  ~aTriangleListList() = default;

  void Draw() override;

  unsigned GetCount() const { return static_cast<unsigned>(lists.size()); }
  void GetBounds(CVector& min, CVector& max, bool pad, bool roundOut) const;
  void GetCubeBounds(CVector& min, CVector& max) const;

  // Writes every list; false when the stream reports an error.
  bool Save(binostream& out) const;
  // Reads a file and appends its lists. At the first error of the stream nothing is appended
  // and the result is false.
  bool Load(binistream& in);
  // Appends one list per mesh with faces of a 3DS file. An unreadable or invalid file prints
  // "Error opening 3d model file!", returns false and appends nothing.
  bool Import3ds(const char* path);

  std::vector<aTriangleList> lists;
};
