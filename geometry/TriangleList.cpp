/*
 * Measures triangles, folds their corners into bounding boxes and cubes, and moves lists of them
 * to and from a binary stream or in from a 3DS model. Bounds start from the raw componentwise
 * extremes and are padded or rounded once at the end, for a single list and for a list of lists
 * alike. Saving and loading go through paired write and read helpers that share one record layout,
 * so a change on one side needs the same change on the other. The centre and radius measures use
 * the edge lengths kept by Set, while area, centroid and barycentric weights use the corner
 * positions.
 */
#include "geometry/TriangleList.h"

#include <libbinio/binio.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <iostream>
#include <utility>

#include "core/random.h"
#include "geometry/Reader3ds.h"

namespace {

// Start value of the extremes. A list without triangles therefore reports 1e20 as its minimum and
// -1e20 as its maximum, an inverted box.
constexpr float kBig = 1e20f;
constexpr float kPad = 1e-6f;

void Lower(CVector& m, const CVector& p) {
  if (p.x < m.x) m.x = p.x;
  if (p.y < m.y) m.y = p.y;
  if (p.z < m.z) m.z = p.z;
}

void Raise(CVector& m, const CVector& p) {
  if (p.x > m.x) m.x = p.x;
  if (p.y > m.y) m.y = p.y;
  if (p.z > m.z) m.z = p.z;
}

// An integer stays; anything else goes to the integer below its floor, so the rounded box
// always holds the padded one.
float RoundMinOut(float v) {
  const float f = std::floor(v);
  return f == v ? v : f - 1.0f;
}

void PadAndRound(CVector& min, CVector& max, bool pad, bool roundOut) {
  // The pad must come before the rounding, since it moves integers off their value. With both
  // flags a maximum of 2 becomes about 2.000001 and then 3, and a minimum of 2 becomes about
  // 1.999999 and then 0; with roundOut alone both stay 2.
  if (pad) {
    max = CVector(max.x + kPad, max.y + kPad, max.z + kPad);
    min = CVector(min.x - kPad, min.y - kPad, min.z - kPad);
  }
  if (roundOut) {
    max = CVector(std::ceil(max.x), std::ceil(max.y), std::ceil(max.z));
    min = CVector(RoundMinOut(min.x), RoundMinOut(min.y), RoundMinOut(min.z));
  }
}

void CubeFrom(CVector& min, CVector& max) {
  // The sum of magnitudes is at least the extent of the axis and equals it when the box straddles
  // zero. An axis from 2 to 5 gives 7 rather than 3; if that is the largest sum, the cube runs
  // there from 1.99 to 9.01.
  const float mx = std::fabs(max.x) + std::fabs(min.x);
  const float my = std::fabs(max.y) + std::fabs(min.y);
  const float mz = std::fabs(max.z) + std::fabs(min.z);
  float m = mx;
  if (my > m) m = my;
  if (mz > m) m = mz;
  // max is computed first because it needs min as it was before the margin is taken off.
  max = CVector(min.x + m + 0.01f, min.y + m + 0.01f, min.z + m + 0.01f);
  min = CVector(min.x - 0.01f, min.y - 0.01f, min.z - 0.01f);
}

// A triangle record: its 21 floats in field order, each written as its bit pattern.
void WriteFloat(binostream& out, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  // The stream's BigEndian flag decides the byte order here, so it has to be cleared before the
  // first float is written.
  out.writeInt(bits, 4);
}

bool ReadFloat(binistream& in, float& f) {
  const uint32_t bits = static_cast<uint32_t>(in.readInt(4));
  // Asking also clears the stream's error, so a failure must travel up through the return values.
  // f keeps its old value then.
  if (in.error()) return false;
  std::memcpy(&f, &bits, sizeof f);
  return true;
}

void WriteVector(binostream& out, const CVector& v) {
  WriteFloat(out, v.x);
  WriteFloat(out, v.y);
  WriteFloat(out, v.z);
}

bool ReadVector(binistream& in, CVector& v) { return ReadFloat(in, v.x) && ReadFloat(in, v.y) && ReadFloat(in, v.z); }

void WriteTriangle(binostream& out, const aTriangle& t) {
  out.setFlag(binio::BigEndian, false);
  // ReadTriangle has to walk the fields in this same order, or files already saved would load with
  // shuffled values.
  for (const Vertex& c : t.corners) {
    WriteVector(out, c.position);
    WriteVector(out, c.normal);
  }
  WriteFloat(out, t.edgeA);
  WriteFloat(out, t.edgeB);
  WriteFloat(out, t.edgeC);
}

bool ReadTriangle(binistream& in, aTriangle& t) {
  in.setFlag(binio::BigEndian, false);
  for (Vertex& c : t.corners) {
    if (!ReadVector(in, c.position) || !ReadVector(in, c.normal)) return false;
  }
  // The edge lengths are taken as stored, not recomputed from the corners just read.
  return ReadFloat(in, t.edgeA) && ReadFloat(in, t.edgeB) && ReadFloat(in, t.edgeC);
}

bool ReadCount(binistream& in, uint32_t& count) {
  in.setFlag(binio::BigEndian, false);
  count = static_cast<uint32_t>(in.readInt(4));
  return !in.error();
}

}  // namespace

float TriangleArea(const CVector& p0, const CVector& p1, const CVector& p2) {
  return CrossProduct(p1 - p0, p2 - p0).Length() * 0.5f;
}

void aTriangle::Set(const Vertex& c0, const Vertex& c1, const Vertex& c2) {
  corners[0] = c0;
  corners[1] = c1;
  corners[2] = c2;
  edgeA = (c2.position - c1.position).Length();
  edgeB = (c2.position - c0.position).Length();
  edgeC = (c1.position - c0.position).Length();
}

CVector aTriangle::GetCentroid() const {
  return (corners[0].position + corners[1].position + corners[2].position) / 3.0f;
}

float aTriangle::GetArea() const { return TriangleArea(corners[0].position, corners[1].position, corners[2].position); }

CVector aTriangle::GetBarycentric(const CVector& q) const {
  const CVector& p0 = corners[0].position;
  const CVector& p1 = corners[1].position;
  const CVector& p2 = corners[2].position;
  const float a = TriangleArea(p0, p1, p2);
  // A triangle without area has nothing to divide by, so a default vector is returned instead of
  // infinities.
  if (a == 0.0f) return CVector();
  // Each smaller triangle has q in place of one corner, and its share of the whole area is that
  // corner's weight: b belongs to corner 1 and c to corner 0. For q at corner 0, c equals a and b
  // is 0, giving (1, 0, 0).
  const float b = TriangleArea(p0, q, p2);
  const float c = TriangleArea(q, p1, p2);
  return CVector(c / a, b / a, 1.0f - c / a - b / a);
}

CVector aTriangle::FromBarycentric(float a, float b, float c) const {
  return corners[0].position * a + corners[1].position * b + corners[2].position * c;
}

CVector aTriangle::GetCircumcenter() const {
  // The weights come from the squared sides. For sides 3, 4 and 5 they are 288, 288 and 0 with sum
  // 576, so the centre is half corner 0 and half corner 1, the middle of the longest side.
  // Collinear corners bring the sum to 0.
  const float a2 = edgeA * edgeA;
  const float b2 = edgeB * edgeB;
  const float c2 = edgeC * edgeC;
  const float wa = a2 * (b2 + c2 - a2);
  const float wb = b2 * (c2 + a2 - b2);
  const float wc = c2 * (a2 + b2 - c2);
  const float s = wa + wb + wc;
  if (s == 0.0f) return CVector();
  return FromBarycentric(wa / s, wb / s, wc / s);
}

CVector aTriangle::GetIncenter() const {
  // Each corner weighs as much as the side opposite it: sides 3, 4 and 5 give 3/12, 4/12 and 5/12.
  const float p = edgeA + edgeB + edgeC;
  if (p == 0.0f) return CVector();
  return FromBarycentric(edgeA / p, edgeB / p, edgeC / p);
}

float aTriangle::GetCircumradius() const {
  // Heron's formula gives the area from half the perimeter. Sides 3, 4 and 5 have s = 6, area 6
  // and k4 = 24, so the radius is 60 / 24 = 2.5.
  const float s = (edgeA + edgeB + edgeC) / 2.0f;
  const float k4 = 4.0f * std::sqrt(s * (s - edgeA) * (s - edgeB) * (s - edgeC));
  if (k4 == 0.0f) return 0.0f;
  return edgeA * edgeB * edgeC / k4;
}

float aTriangle::GetInradius() const {
  // The radius is the area divided by s, with one s cancelled under the root: sides 3, 4 and 5
  // give sqrt(3 * 2 * 1 / 6) = 1.
  const float s = (edgeA + edgeB + edgeC) / 2.0f;
  if (s == 0.0f) return 0.0f;
  return std::sqrt((s - edgeA) * (s - edgeB) * (s - edgeC) / s);
}

void aTriangleList::Draw() {
  for (aTriangle& t : triangles) t.Draw();
}

CVector aTriangleList::GetMin() const {
  CVector m(kBig, kBig, kBig);
  for (const aTriangle& t : triangles) {
    for (const Vertex& c : t.corners) Lower(m, c.position);
  }
  return m;
}

CVector aTriangleList::GetMax() const {
  CVector m(-kBig, -kBig, -kBig);
  for (const aTriangle& t : triangles) {
    for (const Vertex& c : t.corners) Raise(m, c.position);
  }
  return m;
}

void aTriangleList::GetBounds(CVector& min, CVector& max, bool pad, bool roundOut) const {
  min = GetMin();
  max = GetMax();
  PadAndRound(min, max, pad, roundOut);
}

void aTriangleList::GetCubeBounds(CVector& min, CVector& max) const {
  GetBounds(min, max, false, false);
  CubeFrom(min, max);
}

void aTriangleListList::Draw() {
  for (aTriangleList& l : lists) l.Draw();
}

void aTriangleListList::GetBounds(CVector& min, CVector& max, bool pad, bool roundOut) const {
  min = CVector(kBig, kBig, kBig);
  max = CVector(-kBig, -kBig, -kBig);
  // The lists contribute their raw extremes, so padding and rounding apply once to the union. An
  // empty list contributes 1e20 and -1e20, which change nothing.
  for (const aTriangleList& l : lists) {
    Lower(min, l.GetMin());
    Raise(max, l.GetMax());
  }
  PadAndRound(min, max, pad, roundOut);
}

void aTriangleListList::GetCubeBounds(CVector& min, CVector& max) const {
  GetBounds(min, max, false, false);
  CubeFrom(min, max);
}

bool aTriangleListList::Save(binostream& out) const {
  if (lists.size() > UINT32_MAX) return false;
  out.setFlag(binio::BigEndian, false);
  out.writeInt(static_cast<uint32_t>(lists.size()), 4);
  if (out.error()) return false;
  for (const aTriangleList& l : lists) {
    // A false result from here on leaves the counts and records already written in the stream.
    if (l.triangles.size() > UINT32_MAX) return false;
    out.setFlag(binio::BigEndian, false);
    out.writeInt(static_cast<uint32_t>(l.triangles.size()), 4);
    for (const aTriangle& t : l.triangles) WriteTriangle(out, t);
    // The stream keeps its error until asked, so one look per list finds any failed write.
    if (out.error()) return false;
  }
  return true;
}

bool aTriangleListList::Load(binistream& in) {
  uint32_t listCount = 0;
  if (!ReadCount(in, listCount)) return false;
  // Counts come from the file: nothing is reserved from them, so a count that the stream does
  // not back ends at its first failed read. The lists are read in place, each built once, and
  // a failed read takes back those it appended: the lists already held stay as they were.
  const size_t held = lists.size();
  // Cuts the vector back to its length at entry, which also drops a list that was only partly
  // read.
  auto fail = [&] {
    lists.erase(lists.begin() + static_cast<std::ptrdiff_t>(held), lists.end());
    return false;
  };
  for (uint32_t i = 0; i < listCount; ++i) {
    uint32_t count = 0;
    if (!ReadCount(in, count)) return fail();
    // This reference holds only until the next emplace_back may move the lists, so it is taken
    // anew for each list.
    std::vector<aTriangle>& triangles = lists.emplace_back().triangles;
    for (uint32_t j = 0; j < count; ++j) {
      aTriangle t;
      if (!ReadTriangle(in, t)) return fail();
      triangles.push_back(t);
    }
  }
  return true;
}

bool aTriangleListList::Import3ds(const char* path) {
  L3DS file;
  if (!file.LoadFile(path)) {
    std::cout << "Error opening 3d model file!" << std::endl;
    return false;
  }
  // Seeding happens only after the file has loaded; together with the fixed draws per mesh it
  // makes the generator's later position depend on the mesh count.
  tln::SRand(99999);
  const uint32_t meshCount = file.GetMeshCount();
  const uint32_t materialCount = file.GetMaterialCount();
  std::cout << "**3DS: Anzahl Meshes: " << meshCount << std::endl;
  std::cout << "**3DS: Anzahl Materialien: " << materialCount << std::endl;
  const bool hasMaterials = materialCount > 0;
  for (uint32_t i = 0; i < meshCount; ++i) {
    const LMesh& mesh = file.GetMesh(i);
    // Five draws a mesh: they only advance the generator.
    for (int k = 0; k < 5; ++k) static_cast<void>(tln::Rand());
    const uint32_t n = mesh.GetFaceCount();
    // The material of the first face stands for the whole mesh and is only printed; nothing of it
    // enters the list.
    if (hasMaterials && n > 0) {
      const uint32_t m = mesh.GetFirstFaceMaterial();
      if (m < materialCount) {
        const LMaterial& material = file.GetMaterial(m);
        const float r = material.diffuse[0];
        const float g = material.diffuse[1];
        const float b = material.diffuse[2];
        const float a = 1.0f;
        const float k = material.shininess * 0.5f;
        std::cout << "Mesh: " << i << " Matnum = " << m << " kr= " << k << std::endl;
        std::cout << "r=" << r << ", g=" << g << ", b=" << b << ", a=" << a << std::endl;
      }
    }
    aTriangleList list;
    for (uint32_t j = 0; j < mesh.GetFaceCount(); ++j) {
      const LFace& f = mesh.GetFace(j);
      aTriangle t;
      t.corners[0].position = mesh.GetVertex(f.a);
      t.corners[1].position = mesh.GetVertex(f.b);
      t.corners[2].position = mesh.GetVertex(f.c);
      list.triangles.push_back(t);
    }
    // Meshes without faces are dropped, so a list's index can be lower than the index of its mesh.
    if (n > 0) lists.push_back(std::move(list));
  }
  return true;
}
