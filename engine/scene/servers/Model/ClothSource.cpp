/*
 * Gives the physics layer a table of callbacks through which a cloth reads its render mesh and the
 * settings of its cloth geometry. The mesh or geometry is passed in on each call and the callbacks
 * capture nothing, so the table holds no state. Bone matrices travel as an untyped pointer and get
 * their type back just before a vertex is skinned.
 */
#include "engine/scene/servers/Model/ClothSource.h"

#include "engine/scene/servers/Model/Geometry.h"
#include "engine/scene/servers/Model/Mesh.h"
#include "physics/primitives/ClothNovodex.h"

namespace tln {

namespace {

// The cast checks nothing: the skinning data must really point to Matrix44 elements.
const Matrix44* Bones(void* skinning) { return static_cast<const Matrix44*>(skinning); }

void Settings(const Geometry* g, ClothSettings& out) {
  out.masses = g->GetClothVertexMasses();
  // These values have no names on the other side, only positions: thickness is values[0], density
  // values[1] and the tear factor values[7].
  const float values[8] = {g->GetClothThickness(),          g->GetClothDensity(),  g->GetClothBendingStiffness(),
                           g->GetClothStretchingStiffness(), g->GetClothDampingCoefficient(),
                           g->GetClothFriction(),           g->GetClothPressure(), g->GetClothTearFactor()};
  for (int i = 0; i < 8; ++i) out.values[i] = values[i];
  out.tearable = g->IsClothTearable();
  out.gravity = g->IsClothGravityEnabled();
  out.welding = g->IsClothWeldingEnabled();
  out.collisionGroup = g->GetCollisionGroupName().c_str();
  out.hasWind = g->HasInternalWind();
  out.windLocal = g->IsInternalWindLocal();
  g->GetWindDirection(out.windDirection);
  out.windForceMin = g->GetWindForceMin();
  out.windForceMax = g->GetWindForceMax();
  out.windVertexForceMin = g->GetWindVertexForceMin();
  out.windVertexForceMax = g->GetWindVertexForceMax();
  out.windFrequency = g->GetWindFrequency();
}

}  // namespace

void InstallClothSourceReader() {
  // Entries are matched to the reader's members by position, so their order must follow its
  // declaration.
  SetClothSourceReader({
      [](const Mesh* m) { return m->GetVertexCount(); },
      [](const Mesh* m, void* s, int v, CVector& out) { m->GetVertexPosition(out, v, 0, 0, 0.0f, true, Bones(s)); },
      [](const Mesh* m, void* s, int v, CVector& out) { m->GetVertexNormal(out, v, 0, 0, 0.0f, true, Bones(s)); },
      [](const Mesh* m) { return m->GetTriangleCount(); },
      [](const Mesh* m) { return m->GetTriangles(); },
      &Settings,
      [](const Geometry* g, int v) { return g->GetVertexAttachment(v); },
  });
}

}  // namespace tln
