// The model node's geometric questions: rays and segments against its physics geometries and
// meshes, the nearest geometry point, the distance to a mesh, bones near an arrow and the pose
// of a bone over the last animation step. The triangle work is the Geometry and Mesh routines';
// this file only chooses among their answers.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <deque>
#include <set>
#include <vector>

#include "engine/scene/nodes/sgNodeModel.h"
#include "engine/scene/servers/Model/GameModel.h"
#include "engine/scene/servers/Model/Geometry.h"
#include "engine/scene/servers/Model/Mesh.h"
#include "engine/scene/servers/Model/MeshQueries.h"
#include "engine/scene/servers/Model/Skeleton.h"
#include "engine/core/RendererReach.h"
#include "platform/d3dx/d3dxmath.h"
#include "physics/IPhysicObject.h"
#include "render/IRenderer.h"

namespace tln {
namespace {

// Serves two purposes: the starting distance that means nothing has been found yet, and the length
// multiplier of the ray in RayIntersectNode. A distance at or beyond it therefore counts as no
// hit.
constexpr float kFar = 1000000.0f;
// Separates a thin ray from a thick one in RayIntersectNode, and is also the tie tolerance that
// method hands to the segment queries.
constexpr float kTolerance = 1.1920929e-7f;
// A sample rate that asks for more than this many samples of one step gets this many.
constexpr int kMaxBoneSamples = 1000;

// D3DX matrices act on row vectors, so the product applies a first and b second. Composing own
// matrix then world, as the queries do, depends on this order.
Matrix44 Times(const Matrix44& a, const Matrix44& b) {
  Matrix44 out;
  D3DXMatrixMultiply(&out, &a, &b);
  return out;
}
// The matrix has to be invertible: the result of D3DXMatrixInverse is not examined, and a matrix
// with a zero scale on one axis has no inverse.
Matrix44 Inverse(const Matrix44& m) {
  Matrix44 out;
  D3DXMatrixInverse(&out, nullptr, &m);
  return out;
}
// Applies the translation row and divides by w, so this is for positions. Directions and normals
// go through Direction instead.
CVector Point(const CVector& v, const Matrix44& m) {
  CVector out;
  D3DXVec3TransformCoord(&out, &v, &m);
  return out;
}
// Ignores the translation row. The result is not renormalised, so a matrix with scale changes its
// length: (0,0,1) under a uniform scale of 2 comes out as (0,0,2).
CVector Direction(const CVector& v, const Matrix44& m) {
  CVector out;
  D3DXVec3TransformNormal(&out, &v, &m);
  return out;
}
float SquaredDistance(const CVector& a, const CVector& b) {
  const CVector d = a - b;
  return DotProduct(d, d);
}
// Scale, then rotation, then translation: a node's matrix.
Matrix44 NodeMatrix(const CVector& origin, const CVector& scale, const Quaternion& rotation) {
  Matrix44 s, r;
  D3DXMatrixScaling(&s, scale.x, scale.y, scale.z);
  D3DXMatrixRotationQuaternion(&r, &rotation);
  Matrix44 m = Times(s, r);
  // Scale times rotation leaves the fourth row's translation at zero, so writing it here equals
  // multiplying by a translation matrix last. The origin is thus neither scaled nor rotated.
  m._41 = origin.x;
  m._42 = origin.y;
  m._43 = origin.z;
  return m;
}
// The result is rotation a followed by rotation b, the same reading order as Times.
Quaternion Then(const Quaternion& a, const Quaternion& b) {
  Quaternion out;
  D3DXQuaternionMultiply(&out, &a, &b);
  return out;
}
Quaternion RotationOfMatrix(const Matrix44& m) {
  Quaternion q;
  D3DXQuaternionRotationMatrix(&q, &m);
  return q;
}

// Hits of one geometry, gathered before they reach the caller's lists.
struct GatheredHit {
  int part;
  // The part pair stays in the geometry's own space, while worldPoint, worldNormal and
  // segmentPoint have been through the matrix given to Take.
  CVector worldPoint, worldNormal, partPoint, partNormal, segmentPoint;
};

// The nearest-within-tolerance rule of the segment queries: a geometry whose distance ties the
// best joins the gathered hits, a nearer one replaces them.
struct Gathering {
  float best = kFar;
  std::vector<GatheredHit> hits;
  // Scratch lists for one geometry, in that geometry's space. The query must empty them before
  // each CollectSegmentHits, because Take converts everything in them with the current geometry's
  // matrix.
  std::vector<CVector> points, normals, segmentPoints;

  void Offer(const cGameModel& model, int g, const Matrix44& m, float d, float tolerance) {
    // A tie adds hits but leaves best alone, so a run of ties cannot drift. With best 2.0 and
    // tolerance 0.01, a distance of 1.995 joins and best stays 2.0, while 1.9 clears the list and
    // becomes best. With a tolerance of 0 nothing ties, and the first of two equal distances is
    // kept.
    if (std::fabs(best - d) < tolerance) {
      Take(model, g, m);
    } else if (d < best) {
      hits.clear();
      Take(model, g, m);
      best = d;
    }
  }
  void Take(const cGameModel& model, int g, const Matrix44& m) {
    const int part = model.MakePartId(1, g);
    // Stops at the shortest of the three lists, so a point without its normal or segment point is
    // dropped rather than read out of range.
    for (size_t i = 0; i < points.size() && i < normals.size() && i < segmentPoints.size(); ++i)
      hits.push_back({part, Point(points[i], m), Direction(normals[i], m), points[i], normals[i],
                      Point(segmentPoints[i], m)});
  }
  // Appends to the caller's lists without clearing them, so hits from an earlier query stay in
  // front. When nothing came nearer than kFar it returns false and leaves both outputs untouched.
  // The distance is the one the geometry measured in its own space, with no conversion to world
  // units.
  bool Finish(SgModelNode::SegmentHits& out, float* distance) const {
    if (!(best < kFar)) return false;
    for (const GatheredHit& h : hits) {
      out.parts.push_back(h.part);
      out.worldPoints.push_back(h.worldPoint);
      out.worldNormals.push_back(h.worldNormal);
      out.partPoints.push_back(h.partPoint);
      out.partNormals.push_back(h.partNormal);
      out.segmentPoints.push_back(h.segmentPoint);
    }
    if (distance) *distance = best;
    return true;
  }
};

// Bounds-checked lookup that gives null for a negative or too large index, so -1 can be passed
// freely. The sign is tested before the cast, which would turn -1 into a huge index. The pointer
// refers into the list and lasts only until the list is resized.
template <class T>
const T* At(const std::vector<T>& list, int i) {
  return i >= 0 && static_cast<size_t>(i) < list.size() ? &list[static_cast<size_t>(i)] : nullptr;
}

}  // namespace

// Decides whether a geometry takes part in a query. The test bites only in the ragdoll state, for
// a geometry tied to a bone that has meshes: one such mesh with view 1 is enough. For a bone with
// meshes 4 and 7, views 0 and 1 give true, and views 0 and 0 give false. A missing model,
// geometry, bone or mesh set leaves the part enabled.
bool SgModelNode::IsPartEnabled(int geometry) {
  const cGameModel* model = GetModel();
  if (!model) return true;
  const ModelInstance& state = m_d->m_modelState;
  const Geometry* g = model->GetGeometry(geometry);
  if (state.ragdoll && g && g->GetBoneIndex() != -1) {
    const std::set<int>* meshes = model->GetBoneMeshes(g->GetBoneIndex());
    if (meshes && !meshes->empty()) {
      for (int mesh : *meshes) {
        // A mesh index beyond the view list gives null here and counts as not shown.
        const int32_t* view = At(state.meshViews, mesh);
        if (view && *view == 1) return true;
      }
      return false;
    }
  }
  // Placeholder: the decoration's own per-part switch is asked once the physics objects answer it.
  return true;
}

// Takes the world point into model space once, then into each geometry's space, and asks the
// geometry there. Output pointers may be null and are written only on success. Setting all skips
// the IsPartEnabled test, but a geometry without a matrix is still passed over.
bool SgModelNode::FindNearestGeometryPoint(const CVector& point, int* part, CVector* worldPoint, CVector* worldNormal,
                                           CVector* partPoint, CVector* partNormal, float* distance, bool all) {
  const cGameModel* model = GetModel();
  if (!model) return false;
  const ModelInstance& state = m_d->m_modelState;
  const CVector p = Point(point, state.inverseWorld);
  int found = -1;
  CVector foundPoint, foundNormal;
  float foundDistance = 0.0f;
  for (int g = 0; g < model->GetGeometryCount(); ++g) {
    const Matrix44* own = At(state.geometryMatrices, g);
    if (!own || (!all && !IsPartEnabled(g))) continue;
    CVector closest, normal;
    float d = 0.0f;
    if (model->GetGeometry(g)->GetClosestPoint(Point(p, Inverse(*own)), closest, normal, d) && d < kFar) {
      found = g;
      foundPoint = closest;
      foundNormal = normal;
      foundDistance = d;
    }
  }
  if (found == -1) return false;
  // Own matrix first, then world: the exact reverse of the two inverse steps that brought the
  // point in. The index needs no check, since At already accepted it in the loop.
  const Matrix44 m = Times(state.geometryMatrices[static_cast<size_t>(found)], state.world);
  // This is the plain geometry index, not a MakePartId value as in the segment hits.
  if (part) *part = found;
  if (partPoint) *partPoint = foundPoint;
  if (partNormal) *partNormal = foundNormal;
  if (worldPoint) *worldPoint = Point(foundPoint, m);
  if (worldNormal) *worldNormal = Direction(foundNormal, m);
  // Measured in the geometry's own space and handed on without rescaling to world units.
  if (distance) *distance = foundDistance;
  return true;
}

// Smallest distance from a world point to the geometries that belong to the mesh, or -1 when there
// is no model, no such geometry or none that answers. IsPartEnabled is not asked, so switched-off
// parts count too.
float SgModelNode::GetDistToMesh(const CVector& point, int mesh) {
  const cGameModel* model = GetModel();
  const std::vector<int>* geometries = model ? model->GetMeshGeometries(mesh) : nullptr;
  if (!geometries || geometries->empty()) return -1.0f;
  const ModelInstance& state = m_d->m_modelState;
  const CVector p = Point(point, state.inverseWorld);
  float best = -1.0f;
  for (int g : *geometries) {
    const Matrix44* own = At(state.geometryMatrices, g);
    const Geometry* geometry = model->GetGeometry(g);
    if (!own || !geometry) continue;
    CVector closest, normal;
    float d = 0.0f;
    // A negative best means no answer yet, so the first distance is taken whatever its size.
    // Distances 3.0, 1.5 and 2.0 leave best at 3.0, 1.5 and 1.5.
    if (geometry->GetClosestPoint(Point(p, Inverse(*own)), closest, normal, d) && (best < 0.0f || d < best)) best = d;
  }
  return best;
}

bool SgModelNode::GetNearestPointOnModelToSegment(const CVector& a, const CVector& b, SegmentHits& hits,
                                                  float* distance, float tolerance) {
  const cGameModel* model = GetModel();
  if (!model || model->GetGeometryCount() <= 0) return false;
  return GetNearestPointOnGeometryToSegment(a, b, hits, distance, tolerance);
}

bool SgModelNode::GetNearestPointOnModelToSegmentWithinRadius(const CVector& a, const CVector& b, SegmentHits& hits,
                                                              float* distance, float tolerance, float radius) {
  const cGameModel* model = GetModel();
  if (!model || model->GetGeometryCount() <= 0) return false;
  // The empty list asks for every geometry of the model.
  return GetNearestPointOnGeometryToSegmentWithinRadius(a, b, hits, distance, tolerance, radius, {});
}

// Brings the segment into each enabled geometry's space, collects that geometry's closest points
// and lets Gathering keep the nearest set with its ties. There is no sphere rejection here, so
// every enabled geometry with a matrix pays for the full test; the WithinRadius variant rejects
// early.
bool SgModelNode::GetNearestPointOnGeometryToSegment(const CVector& a, const CVector& b, SegmentHits& hits,
                                                     float* distance, float tolerance) {
  const cGameModel* model = GetModel();
  if (!model) return false;
  const ModelInstance& state = m_d->m_modelState;
  Gathering gathering;
  for (int g = 0; g < model->GetGeometryCount(); ++g) {
    const Matrix44* own = At(state.geometryMatrices, g);
    if (!own || !IsPartEnabled(g)) continue;
    const Matrix44 m = Times(*own, state.world);
    // The inverse takes the segment in and m takes the hits back out, so both must come from the
    // same product.
    const Matrix44 inverse = Inverse(m);
    gathering.points.clear();
    gathering.normals.clear();
    gathering.segmentPoints.clear();
    // Starting at kFar lets a geometry that adds no points and leaves d alone pass through Offer
    // without effect.
    float d = kFar;
    model->GetGeometry(g)->CollectSegmentHits(Point(a, inverse), Point(b, inverse), gathering.points, gathering.normals,
                                              gathering.segmentPoints, d, tolerance);
    gathering.Offer(*model, g, m, d, tolerance);
  }
  return gathering.Finish(hits, distance);
}

// Same gathering as the query without a radius, but limited to hits nearer than radius and
// preceded by two sphere tests: the whole model in world space, then each geometry in its own
// space. An empty geometries list means all of them; otherwise only the listed ones are examined.
bool SgModelNode::GetNearestPointOnGeometryToSegmentWithinRadius(const CVector& a, const CVector& b,
                                                                 SegmentHits& hits, float* distance, float tolerance,
                                                                 float radius, const std::vector<int>& geometries) {
  const cGameModel* model = GetModel();
  if (!model) return false;
  int count = 0;
  // Only the yes or no of the sphere tests matters; count, t and at are outputs the call demands,
  // and the loop below reuses them.
  float t[2];
  CVector at[2];
  // The sphere is grown by the search radius, because a segment can miss the bare sphere and still
  // pass within radius of the surface.
  if (!SegmentSphereIntersect(GetBoundSphereCentre(), GetBoundSphereRadius() + radius, a, b, count, t, at)) return false;
  const ModelInstance& state = m_d->m_modelState;
  const CVector ma = Point(a, state.inverseWorld);
  const CVector mb = Point(b, state.inverseWorld);
  std::vector<int> examined;
  if (geometries.empty()) {
    for (int g = 0; g < model->GetGeometryCount(); ++g) examined.push_back(g);
  } else {
    // Entries of -1 are skipped, so a list holding nothing else examines no geometry and the query
    // returns false. An index listed twice is examined twice, and its tie with itself can repeat
    // the hits.
    for (int g : geometries)
      if (g != -1) examined.push_back(g);
  }
  Gathering gathering;
  for (int g : examined) {
    const Matrix44* own = At(state.geometryMatrices, g);
    const Geometry* geometry = model->GetGeometry(g);
    if (!own || !geometry || !IsPartEnabled(g)) continue;
    const Matrix44 inverse = Inverse(*own);
    const CVector ga = Point(ma, inverse);
    const CVector gb = Point(mb, inverse);
    CVector centre;
    geometry->GetBoundingSphereCenter(centre);
    if (!SegmentSphereIntersect(centre, geometry->GetBoundingSphereRadius() + radius, ga, gb, count, t, at)) continue;
    gathering.points.clear();
    gathering.normals.clear();
    gathering.segmentPoints.clear();
    float d = kFar;
    geometry->CollectSegmentHits(ga, gb, gathering.points, gathering.normals, gathering.segmentPoints, d, tolerance);
    // The limit is strict: a hit at exactly radius is dropped, and a radius of 0 accepts no
    // ordinary distance.
    if (d < radius) gathering.Offer(*model, g, Times(*own, state.world), d, tolerance);
  }
  return gathering.Finish(hits, distance);
}

// Picks the first thing a ray meets and fills hit only on success. A radius above kTolerance turns
// the ray into a long segment and uses the segment queries. Otherwise the ray is tested directly
// against geometries, or against meshes when the caller asks for them or the model has no
// geometries. The facing value reaches only the mesh pick.
bool SgModelNode::RayIntersectNode(const CVector& origin, const CVector& direction, float radius, float facing,
                                   bool meshes, ModelHit* hit) {
  const cGameModel* model = GetModel();
  if (!model || !hit) return false;
  ModelInstance& state = m_d->m_modelState;
  const bool geometries = model->GetGeometryCount() > 0 && !meshes;
  if (radius > kTolerance) {
    SegmentHits hits;
    float distance = 0.0f;
    // The reach scales with the direction's length: a unit direction covers 1,000,000 units, one
    // of length 0.5 half of that.
    const CVector far = origin + direction * kFar;
    const bool found =
        geometries ? GetNearestPointOnGeometryToSegmentWithinRadius(origin, far, hits, &distance, kTolerance, radius, {})
                   : GetNearestPointOnModelToSegmentWithinRadius(origin, far, hits, &distance, kTolerance, radius);
    if (!found || hits.parts.empty()) return false;
    // Tied hits are all equally close to the segment, so the one whose segment point lies nearest
    // the ray's origin wins. Index 0 exists because the empty case returned above and Finish grows
    // the lists together.
    size_t best = 0;
    for (size_t i = 1; i < hits.segmentPoints.size(); ++i)
      if (SquaredDistance(hits.segmentPoints[i], origin) < SquaredDistance(hits.segmentPoints[best], origin)) best = i;
    // Hits carry part ids, while the matrix list is indexed by geometry, so the id has to be
    // turned back first.
    const int g = model->GetGeometryIndexFromPartId(hits.parts[best]);
    const Matrix44* own = At(state.geometryMatrices, g);
    if (!own) return false;
    const Matrix44 m = Times(*own, state.world);
    hit->partPoint = hits.partPoints[best];
    hit->partNormal = hits.partNormals[best];
    hit->worldPoint = Point(hit->partPoint, m);
    hit->worldNormal = Direction(hit->partNormal, m);
    hit->part = model->MakePartId(1, g);
    return true;
  }
  const CVector o = Point(origin, state.inverseWorld);
  const CVector d = Direction(direction, state.inverseWorld);
  int best = -1;
  float bestMeasure = 0.0f;
  CVector bestPoint, bestNormal;
  // The first candidate is taken whatever its measure; later ones must be strictly smaller, so on
  // a tie the lower index stays. Geometries offer a squared ray parameter and meshes a squared
  // distance, which is sound because one call offers only one of the two kinds.
  const auto offer = [&](int i, float measure, const CVector& p, const CVector& n) {
    if (best != -1 && !(measure < bestMeasure)) return;
    best = i;
    bestMeasure = measure;
    bestPoint = p;
    bestNormal = n;
  };
  const int parts = geometries ? model->GetGeometryCount() : model->GetMeshCount();
  // Chosen by the same flag as parts, so i addresses the same kind of thing in both.
  const std::vector<Matrix44>& matrices = geometries ? state.geometryMatrices : state.meshMatrices;
  // Skinning receives a bare pointer without a length, so the bone matrices are used only when
  // they cover every bone. The max keeps a negative bone count from becoming a huge unsigned
  // number in the comparison.
  const bool bones = !state.boneMatrices.empty() &&
                     state.boneMatrices.size() >= static_cast<size_t>(std::max(model->GetBoneCount(), 0));
  for (int i = 0; i < parts; ++i) {
    const Matrix44* own = At(matrices, i);
    if (!own) continue;
    const Matrix44 inverse = Inverse(*own);
    const CVector po = Point(o, inverse);
    const CVector pd = Direction(d, inverse);
    CVector p, n;
    if (geometries) {
      if (!IsPartEnabled(i)) continue;
      const Geometry* geometry = model->GetGeometry(i);
      CVector centre;
      geometry->GetBoundingSphereCenter(centre);
      int count = 0;
      float t[2];
      CVector at[2];
      // A cheap rejection in the geometry's space before the costlier triangle test; its outputs
      // are not used.
      if (!RaySphereIntersect(centre, geometry->GetBoundingSphereRadius(), po, pd, count, t, at)) continue;
      float t2 = 0.0f;
      if (geometry->IntersectRay(po, pd, p, n, t2)) offer(i, t2 * t2, p, n);
    } else {
      const int32_t* view = At(state.meshViews, i);
      if (!view || *view != 1) continue;
      Mesh* mesh = model->GetMesh(i);
      Aabb box;
      mesh->GetSkinnedBounds(box, bones ? state.boneMatrices.data() : nullptr, &model->GetSkeleton());
      Obb obb;
      obb.Set(box.min, box.max, nullptr, true);
      // The box is tested before skinning so that meshes the ray misses are not skinned at all.
      // The segment is 10000 times pd long, so a mesh whose box lies beyond that is not picked.
      if (!ObbIntersectsSegment(obb, po, po + pd * 10000.0f)) continue;
      // Has to come before RayPick, so that the pick follows the pose in the bone matrices.
      if (bones) mesh->SkinSoftware(state.boneMatrices.data());
      if (mesh->RayPick(po, pd, facing, p, n)) offer(i, SquaredDistance(po, p), p, n);
    }
  }
  if (best == -1) return false;
  const Matrix44 m = Times(matrices[static_cast<size_t>(best)], state.world);
  hit->partPoint = bestPoint;
  hit->partNormal = bestNormal;
  hit->worldPoint = Point(bestPoint, m);
  hit->worldNormal = Direction(bestNormal, m);
  // The meaning of part depends on the path: a MakePartId value for a geometry, the plain mesh
  // index for a mesh.
  hit->part = geometries ? model->MakePartId(1, best) : best;
  return true;
}

// Treats the arrow as a segment from p back along its local Z axis and each bone as a segment from
// its parent's origin to its own. Every pair closer than maxDistance is reported, in bone index
// order and not sorted by distance. The output is reset first, so it is empty after a failure.
bool SgModelNode::GetNearestBoneToArrow(const CVector& p, const Quaternion& q, float length, float maxDistance,
                                        BoneArrowHits& out) {
  out = BoneArrowHits();
  const cGameModel* model = GetModel();
  if (!model) return false;
  const cSkeleton& skeleton = model->GetSkeleton();
  CVector back;
  // With no rotation, length 2 and p at (0,0,5), back is (0,0,-2) and the tail lies at (0,0,3).
  q.RotateVector(back, CVector(0.0f, 0.0f, -length));
  const CVector tail = p + back;
  for (int i = 0; i < skeleton.GetBoneCount(); ++i) {
    const int h = skeleton.GetBoneParent(i);
    // A root has no parent and so forms no segment.
    if (h == -1) continue;
    const CVector from = CalcCurBoneOriginAbs(h);
    float s = 0.0f, t = 0.0f, d = 0.0f;
    SegmentSegmentDistance(p, tail, from, CalcCurBoneOriginAbs(i), s, t, d);
    if (!(d < maxDistance)) continue;
    Quaternion inv;
    CalcCurBoneRotationAbs(h).GetInverse(inv);
    CVector offset;
    inv.RotateVector(offset, p - from);
    // The parent end is reported, not bone i, so a parent with several children near the arrow
    // appears once for each of them.
    out.bones.push_back(h);
    out.offsets.push_back(offset);
    // The arrow's rotation followed by the inverse of the bone's, which expresses it in the bone's
    // frame just as offset does for p. Together they let the arrow be placed again once the bone
    // has moved.
    out.rotations.push_back(Then(q, inv));
  }
  return !out.bones.empty();
}

// Performs the same arrow test as GetNearestBoneToArrow, but walks the skeleton breadth first from
// bone 0 and does not descend below bones in stop. Results come in walking order.
bool SgModelNode::GetNearestBoneToArrowInList(const std::set<int>& stop, const CVector& p, const Quaternion& q,
                                              float length, float maxDistance, BoneArrowHits& out) {
  out = BoneArrowHits();
  const cGameModel* model = GetModel();
  if (!model) return false;
  const cSkeleton& skeleton = model->GetSkeleton();
  // Must precede the walk, which starts by marking and queueing bone 0.
  if (skeleton.GetBoneCount() <= 0) return false;
  CVector back;
  q.RotateVector(back, CVector(0.0f, 0.0f, -length));
  const CVector tail = p + back;
  std::vector<char> seen(static_cast<size_t>(skeleton.GetBoneCount()), 0);
  std::deque<int> queue{0};
  seen[0] = 1;
  std::vector<int> children;
  while (!queue.empty()) {
    const int i = queue.front();
    queue.pop_front();
    const int h = skeleton.GetBoneParent(i);
    if (h != -1) {
      const CVector from = CalcCurBoneOriginAbs(h);
      float s = 0.0f, t = 0.0f, d = 0.0f;
      SegmentSegmentDistance(p, tail, from, CalcCurBoneOriginAbs(i), s, t, d);
      if (d < maxDistance) {
        Quaternion inv;
        Then(CalcCurBoneRotationRel(h), GetRotation()).GetInverse(inv);
        CVector offset;
        inv.RotateVector(offset, p - from);
        out.bones.push_back(h);
        out.offsets.push_back(offset);
        out.rotations.push_back(Then(q, inv));
      }
    }
    // Checked after the distance test, so a stop bone is itself tested and only its children are
    // left out. With bone 5 in stop, the segment from its parent to 5 still counts, but those from
    // 5 to its children are not reached through it.
    if (stop.count(i)) continue;
    children.clear();
    skeleton.GetChildBones(i, children);
    for (int c : children) {
      // Each bone once, whatever the skeleton's parent table says.
      if (c < 0 || c >= skeleton.GetBoneCount() || seen[static_cast<size_t>(c)]) continue;
      // Marked when queued rather than when visited, so a bone cannot enter the queue twice.
      seen[static_cast<size_t>(c)] = 1;
      queue.push_back(c);
    }
  }
  return !out.bones.empty();
}

// Gives full extents, not half sizes: a box from (-1,0,-2) to (3,1,2) yields (4,1,4). Without a
// model or mesh the result is the zero vector.
CVector SgModelNode::GetMeshBoundBox(int mesh) {
  const cGameModel* model = GetModel();
  if (!model || !model->GetMesh(mesh)) return CVector(0.0f, 0.0f, 0.0f);
  Aabb box;
  GetMeshObb(mesh).GetAabb(box);
  return box.max - box.min;
}

// Answers only whether the ray hits the mesh; the point and normal found are discarded. The mesh's
// view is not consulted, unlike in RayIntersectNode, so a mesh that is not shown can be hit as
// well.
bool SgModelNode::CheckRayIntersectionWithMesh(int mesh, const CVector& origin, const CVector& direction) {
  const cGameModel* model = GetModel();
  Mesh* m = model ? model->GetMesh(mesh) : nullptr;
  ModelInstance& state = m_d->m_modelState;
  const Matrix44* own = At(state.meshMatrices, mesh);
  if (!m || !own) return false;
  const Matrix44 placed = Times(*own, state.world);
  const bool bones = !state.boneMatrices.empty() &&
                     state.boneMatrices.size() >= static_cast<size_t>(std::max(model->GetBoneCount(), 0));
  Obb obb;
  m->GetObb(obb, bones ? state.boneMatrices.data() : nullptr, &model->GetSkeleton(), &placed);
  // This box was built with the placed matrix, so the ray is tested as given, before any
  // conversion. It also spares the skinning when the ray misses.
  if (!ObbIntersectsSegment(obb, origin, origin + direction * 10000.0f)) return false;
  Matrix44 base;
  if (IRenderer* renderer = CurrentRenderer()) renderer->GetBaseTransform(&base);
  const Matrix44 inverse = Inverse(Times(placed, base));
  const CVector o = Point(origin, inverse);
  CVector d = Direction(direction, inverse);
  // The inverse can carry scale, which would change the direction's length, so it is brought back
  // to unit length for the pick.
  d.Normalize();
  if (bones) m->SkinSoftware(state.boneMatrices.data());
  CVector p, n;
  return m->RayPick(o, d, 0.0f, p, n);
}

// Blends the node's previous and current transforms at t, asks the skeleton for the bone's pose at
// offset, and combines the two. The model is used without a null test, so callers must have
// checked it and its bone count. The time field is not set here.
SgModelNode::BoneOSR SgModelNode::BonePoseAt(int bone, float t, float offset, bool normalisedSlerp) {
  const cGameModel* model = GetModel();
  const CVector origin = LerpVectors(GetPreviousOrigin(), GetOrigin(), t);
  const CVector scale = LerpVectors(GetPreviousScale(), GetScale(), t);
  Quaternion rotation;
  SlerpQuaternions(rotation, GetPreviousRotation(), GetRotation(), t);
  // Removes any drift from unit length after the blend, so that NodeMatrix builds its rotation
  // from a unit quaternion.
  if (normalisedSlerp) rotation.Normalize();
  const Matrix44 w = NodeMatrix(origin, scale, rotation);
  CVector bo, bs(1.0f, 1.0f, 1.0f);
  Quaternion br;
  model->GetSkeleton().GetBoneOSRWithTimeOffset(bone, false, false, &bo, &bs, &br, m_d->m_modelState.evalList, offset);
  // The bone's matrix comes first and the node's second, which carries the pose from the node's
  // space into the world.
  const Matrix44 f = Times(NodeMatrix(bo, bs, br), w);
  BoneOSR out;
  out.origin = CVector(f._41, f._42, f._43);
  out.rotation = RotationOfMatrix(f);
  return out;
}

// Returns one pose, or an empty list when the offset lies outside the last step.
std::vector<SgModelNode::BoneOSR> SgModelNode::GetBoneOSRGlobalWithTimeOffset(int bone, float offset) {
  const cGameModel* model = GetModel();
  const int ms = GetLastAnimationStepMs();
  // The offset is in seconds, the step in milliseconds: both are compared in milliseconds.
  const float back = -offset * 1000.0f;
  // Accepts offsets from 0 back to, but not including, the step's length: with a 50 ms step, -0.02
  // gives 20 and passes, while -0.06 gives 60 and fails. As back is not negative here, a step of 0
  // ms is refused too, which protects the division below. The negated comparisons also turn away a
  // NaN offset.
  if (!model || model->GetBoneCount() <= 0 || !(offset <= 0.0f) || !(back < static_cast<float>(ms))) return {};
  return {BonePoseAt(bone, back / static_cast<float>(ms), offset, false)};
}

// Spreads samples evenly over the last step, both ends of the blend included. A 50 ms step at rate
// 50 gives 2.5, so f is 2, n is 3, and four samples blend at 0, 1/3, 2/3 and 1.
std::vector<SgModelNode::BoneOSR> SgModelNode::GetBoneOSRSamplesWhileSampleRateIs(int bone, float rate) {
  const cGameModel* model = GetModel();
  if (!model || model->GetBoneCount() <= 0 || !(rate > 0.0f)) return {};
  const float step = static_cast<float>(GetLastAnimationStepMs()) / 1000.0f;
  const double whole = std::floor(static_cast<double>(step) * rate);
  if (!(whole + 2.0 > 0.0)) return {};
  // n + 1 samples at most kMaxBoneSamples.
  const int f = static_cast<int>(std::min(whole, static_cast<double>(kMaxBoneSamples - 2)));
  const int n = f + 1;
  const float each = step / static_cast<float>(n);
  std::vector<BoneOSR> samples;
  for (int i = 0; i <= n; ++i) {
    BoneOSR s = BonePoseAt(bone, static_cast<float>(i) / static_cast<float>(n), static_cast<float>(i - f) * each, true);
    // Equals step plus the offset just given to BonePoseAt, so the two expressions must be changed
    // together.
    s.time = step - static_cast<float>(f - i) * each;
    samples.push_back(s);
  }
  return samples;
}

}  // namespace tln
