// The model's physics templates, filled from the "Physics" element and the model's geometries
// through the physics engine's template interfaces: always a car template, then a decoration
// (rigid bodies, triggers, one convex body per mesh or one triangle-mesh body) or a ragdoll
// (bone shapes, joints, cloth). The model's mesh, geometry, part and bone cross-references are
// set on the way. A template the engine does not make is simply not built; nothing here
// changes whether the model loads.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/ref_ptr.h"
#include "engine/file/XmlFile.h"
#include "engine/scene/SceneHost.h"
#include "engine/scene/servers/Model/ClothSource.h"
#include "engine/scene/servers/Model/GameModel.h"
#include "engine/scene/servers/Model/XmlRead.h"
#include "file/Xml.h"
#include "physics/IPhysicEngine.h"
#include "physics/IPhysicObjectTemplate.h"
#include "physics/templates/ObjectTemplates.h"
#include "platform/d3dx/d3dxmath.h"

namespace tln {
namespace {

// The hinge's frame turns a quarter about y before the joint's own rotation.
constexpr float kHingeTurn = 1.5707964f;
// Part kinds of AddBody: fundament parts and the triangle-mesh body are 1, the others 2.
constexpr int32_t kFundamentKind = 1;
constexpr int32_t kMovingKind = 2;

CStr Attribute(cmn::XmlNode* node, const char* name) {
  CStr text;
  ReadXmlString(&text, node, name);
  return text;
}

// A case-sensitive search anywhere in the text, so "old_fundament_2" counts as "fundament".
bool Contains(const CStr& text, const char* part) { return std::strstr(text.c_str(), part) != nullptr; }

// The names, origin and shape data a geometry gives every shape made of it.
struct ShapeSource {
  CStr name;
  CStr material;
  CStr group;
  CVector origin;
  const Geometry* geometry = nullptr;

  // Copies the names and the origin but only points at the geometry, so it must not outlive the
  // geometry or a resize of the array that holds it. Empty material and collision group names
  // become "Default", so the engine is not handed an empty one here.
  explicit ShapeSource(const Geometry& g) : geometry(&g) {
    g.GetName(name);
    material = g.GetMaterialName().IsEmpty() ? CStr("Default") : g.GetMaterialName();
    group = g.GetCollisionGroupName().IsEmpty() ? CStr("Default") : g.GetCollisionGroupName();
    g.GetOrigin(origin);
  }
  int32_t VertexCount() const { return geometry->GetVertexCount(); }
  // The vertex data is read as consecutive CVector values, so its layout has to match CVector
  // exactly.
  const CVector* Vertices() const { return reinterpret_cast<const CVector*>(geometry->GetVertices()); }
};

// Every child named child of the element named list under parent, in document order.
template <class Visit>
void ForEachListed(cmn::XmlFile* file, cmn::XmlNode* parent, const char* list, const char* child, Visit visit) {
  // Each call makes its own two nodes, which lets a visit start a nested ForEachListed on its
  // item. The item node is reused for the next child, so a visit must copy what it wants to keep.
  // A return inside a visit skips that child only.
  ref_ptr<cmn::XmlNode> holder(file->CreateNode(0, nullptr));
  ref_ptr<cmn::XmlNode> item(file->CreateNode(0, nullptr));
  if (!holder || !item || !model_xml::FirstElement(parent, holder.get(), list)) return;
  for (bool more = model_xml::FirstElement(holder.get(), item.get(), child); more;
       more = model_xml::NextElement(item.get(), child)) {
    visit(item.get());
  }
}

}  // namespace

// The type attribute picks one branch, and an unknown or empty type leaves just the car template.
// Failures return quietly and keep what was built before them, for ReleasePhysicsTemplates to give
// back.
void cGameModel::LoadPhysicsFromXml(cmn::XmlFile* file, cmn::XmlNode* physics) {
  IPhysicEngine* engine = GetScenePhysics();
  // Without geometries there is no physics at all, not even the car.
  if (!file || !physics || !engine || m_geometryCount <= 0) return;
  // Stored before the first template is made, because ReleasePhysicsTemplates hands templates back
  // only when this pointer is set.
  m_templateEngine = engine;
  const CStr type = Attribute(physics, "type");
  BuildCarTemplate(engine);
  if (type == "decoration" || type == "convexization" || type == "trianglemeshing") {
    m_decorationTemplate = engine->CreateDecorationTemplate();
    if (!m_decorationTemplate) return;
    // Triggers go in before the bodies: AddRigidBody finds them by name in the template and could
    // link none if they came later.
    AddTriggers(file, physics, m_decorationTemplate);
    if (type == "trianglemeshing") {
      // This type takes the whole model as one body, so the RigidBodies list is not read.
      AddTriangleMeshBody();
      return;
    }
    ForEachListed(file, physics, "RigidBodies", "RigidBody", [&](cmn::XmlNode* body) { AddRigidBody(file, body); });
    if (type == "convexization") {
      for (int32_t i = 0; i < m_meshCount; ++i) {
        // A part of -1 marks a mesh that no RigidBody element claimed. The listed bodies are
        // therefore added first, and only the meshes left over get a convex body of their own.
        if (m_meshPart[static_cast<size_t>(i)] == -1) AddMeshConvexBody(i);
      }
    }
  } else if (type == "ragdoll") {
    // Both cloth readers are in place before BuildRagdoll, whose last step passes geometries to
    // the template as cloth attachments. The lambdas capture nothing, so they do not depend on
    // this model's lifetime.
    SetClothAttachmentReader({[](const Geometry* g) { return g->GetAttachmentCount(); },
                              [](const Geometry* g, int i) { return g->GetAttachmentVertex(i); },
                              [](const Geometry* g, int i) { return g->GetAttachmentBone(i); }});
    InstallClothSourceReader();
    m_ragdollTemplate = engine->CreateRagdollTemplate(GetBoneCount(), m_geometryCount);
    if (!m_ragdollTemplate) return;
    AddTriggers(file, physics, m_ragdollTemplate);
    BuildRagdoll(file, physics);
  }
}

// Places four wheels at the x and z corners of the box around all meshes. A car template that
// cannot be made is no obstacle to the other templates.
void cGameModel::BuildCarTemplate(IPhysicEngine* engine) {
  m_carTemplate = engine->CreateCarTemplate();
  if (!m_carTemplate) return;
  // The box starts inside out so that the first mesh replaces both ends. Meshes spanning x -1 to 2
  // and 0 to 3 give min(10000, -1, 0) = -1 and max(-10000, 2, 3) = 3.
  Aabb box(CVector(10000.0f, 10000.0f, 10000.0f), CVector(-10000.0f, -10000.0f, -10000.0f));
  for (int32_t i = 0; i < m_meshCount; ++i) {
    const Aabb b = m_meshes[static_cast<size_t>(i)].GetBoundingBox();
    box.min = CVector(std::min(box.min.x, b.min.x), std::min(box.min.y, b.min.y), std::min(box.min.z, b.min.z));
    box.max = CVector(std::max(box.max.x, b.max.x), std::max(box.max.y, b.max.y), std::max(box.max.z, b.max.z));
  }
  // Without meshes the box is still inside out (max -10000, min 10000) and falls back to the
  // default one, which keeps the starting values out of the wheel positions.
  if (box.max.x < box.min.x || box.max.y < box.min.y || box.max.z < box.min.z) box = Aabb();
  m_carTemplate->AddWheel(box.min.x, 1.0f, box.min.z, 1.0f);
  m_carTemplate->AddWheel(box.min.x, 1.0f, box.max.z, 1.0f);
  m_carTemplate->AddWheel(box.max.x, 1.0f, box.min.z, 1.0f);
  m_carTemplate->AddWheel(box.max.x, 1.0f, box.max.z, 1.0f);
}

// Adds each trigger with its basic shape, then attaches the listed geometries as convex shapes.
// The target may be the decoration or the ragdoll template, since only their common interface is
// used.
void cGameModel::AddTriggers(cmn::XmlFile* file, cmn::XmlNode* physics, IPhysicObjectTemplate* target) {
  ForEachListed(file, physics, "Triggers", "Trigger", [&](cmn::XmlNode* trigger) {
    const CStr name = Attribute(trigger, "name");
    const CStr type = Attribute(trigger, "type");
    CVector o;
    Quaternion r;
    // A sphere uses the first size, a capsule the first two and a box all three. A size that is
    // not read stays 0.
    float size[3] = {0.0f, 0.0f, 0.0f};
    ReadXmlVector(&o, trigger, "origin");
    ReadXmlQuaternion(&r, trigger, "rotation");
    ReadXmlFloat(&size[0], trigger, "size1");
    ReadXmlFloat(&size[1], trigger, "size2");
    ReadXmlFloat(&size[2], trigger, "size3");
    // The template names an unnamed trigger after its index.
    const char* label = name.IsEmpty() ? nullptr : name.c_str();
    int32_t index = -1;
    if (type == "sphere") {
      index = target->AddSphereTrigger(label, o.x, o.y, o.z, r.x, r.y, r.z, r.w, size[0]);
    } else if (type == "box") {
      index = target->AddBoxTrigger(label, o.x, o.y, o.z, r.x, r.y, r.z, r.w, size[0], size[1], size[2]);
    } else if (type == "capsule") {
      index = target->AddCapsuleTrigger(label, o.x, o.y, o.z, r.x, r.y, r.z, r.w, size[0], size[1]);
    } else {
      // A trigger of any other type is dropped together with its geometries.
      return;
    }
    if (index == -1) return;
    ForEachListed(file, trigger, "Geometries", "Geometry", [&](cmn::XmlNode* element) {
      const int g = FindGeometryByName(Attribute(element, "name"));
      if (g < 0) return;
      const ShapeSource s(m_geometries[static_cast<size_t>(g)]);
      // The geometry's own origin is passed with the identity rotation (0, 0, 0, 1). Names that
      // match no geometry were skipped above.
      target->AddTriggerCookedConvex(index, s.origin.x, s.origin.y, s.origin.z, 0.0f, 0.0f, 0.0f, 1.0f,
                                     s.VertexCount(), s.Vertices(), s.geometry->GetCookedDataSize(),
                                     s.geometry->GetCookedData());
    });
  });
}

// Makes one moving body, then adds its shapes, links its triggers and claims its meshes. The part
// number from AddBody ties these together, and it is stored in m_geometryPart and m_meshPart so
// that both can be traced back to the body.
void cGameModel::AddRigidBody(cmn::XmlFile* file, cmn::XmlNode* body) {
  IPhysicDecorationTemplate* t = m_decorationTemplate;
  CVector o;
  Quaternion r;
  ReadXmlVector(&o, body, "origin");
  ReadXmlQuaternion(&r, body, "rotation");
  const int32_t part = t->AddBody(Attribute(body, "name").c_str(), o.x, o.y, o.z, r.x, r.y, r.z, r.w, 1.0f, kMovingKind);
  // Without a body there is nothing to attach to, and the meshes stay unclaimed. In a
  // "convexization" model they can then still get a body from AddMeshConvexBody.
  if (part == -1) return;

  ForEachListed(file, body, "Geometries", "Geometry", [&](cmn::XmlNode* element) {
    const int g = FindGeometryByName(Attribute(element, "name"));
    if (g < 0) return;
    const ShapeSource s(m_geometries[static_cast<size_t>(g)]);
    const Geometry& geometry = *s.geometry;
    // Shape type 1 goes in as a cooked convex and type 2 as a cooked triangle mesh, which also
    // needs the triangle list. The geometry index g travels with the shape.
    if (geometry.GetShapeType() == 1) {
      t->AddBodyCookedConvex(part, g, s.name.c_str(), s.material.c_str(), s.group.c_str(), s.origin.x, s.origin.y,
                             s.origin.z, 0.0f, 0.0f, 0.0f, 1.0f, s.VertexCount(), s.Vertices(),
                             geometry.GetCookedDataSize(), geometry.GetCookedData());
    } else if (geometry.GetShapeType() == 2) {
      t->AddBodyCookedMesh(part, g, s.name.c_str(), s.material.c_str(), s.group.c_str(), s.origin.x, s.origin.y,
                           s.origin.z, 0.0f, 0.0f, 0.0f, 1.0f, s.VertexCount(), s.Vertices(),
                           geometry.GetTriangleCount(), geometry.GetTriangles(), geometry.GetCookedDataSize(),
                           geometry.GetCookedData());
    }
    // Set for each geometry found, whatever its shape type. A geometry listed under two bodies
    // ends with the later part.
    m_geometryPart[static_cast<size_t>(g)] = part;
  });

  ForEachListed(file, body, "Triggers", "Trigger", [&](cmn::XmlNode* element) {
    const CStr name = Attribute(element, "name");
    if (name.IsEmpty()) return;
    // The name must belong to a trigger that AddTriggers has already put in this template; unknown
    // names are skipped.
    const int32_t trigger = t->FindTrigger(name.c_str());
    if (trigger != -1) t->LinkBodyTrigger(part, trigger);
  });

  // Counts the list entries that match a mesh, so the same mesh listed twice counts as two. The
  // count decides below whether one mesh can speak for the whole body.
  int meshes = 0;
  int lastMesh = -1;
  ForEachListed(file, body, "Meshes", "Mesh", [&](cmn::XmlNode* element) {
    const CStr name = Attribute(element, "name");
    const int mesh = FindMeshByName(name);
    if (mesh >= 0) {
      m_meshPart[static_cast<size_t>(mesh)] = part;
      ++meshes;
      lastMesh = mesh;
    }
    // A fundament part stands on the ground: the body kind of the engine's templates.
    if (Contains(name, "fundament")) t->SetBodyKind(part, kFundamentKind);
  });

  // A body of one mesh gives its geometries that mesh's material.
  if (meshes != 1) return;
  // With no mesh or several there is no single material to take, and the geometries keep their own
  // names. With exactly one, lastMesh is that mesh, and each geometry of this part records its
  // material name and index.
  CStr material;
  GetMeshPhysicsMaterial(material, lastMesh);
  for (int32_t g = 0; g < m_geometryCount; ++g) {
    if (m_geometryPart[static_cast<size_t>(g)] != part) continue;
    m_geometries[static_cast<size_t>(g)].SetMaterialName(material);
    m_geometries[static_cast<size_t>(g)].SetMaterialMeshIndex(lastMesh);
  }
}

// Builds a body from the geometry that has the same name as the mesh and returns its part number.
// It returns -1, leaving the mesh unclaimed, when the name contains "hide", no geometry matches or
// the body is refused.
int cGameModel::AddMeshConvexBody(int mesh) {
  CStr name;
  m_meshes[static_cast<size_t>(mesh)].GetName(name);
  if (Contains(name, "hide")) return -1;
  const int g = FindGeometryByName(name);
  if (g < 0) return -1;
  char label[32];
  // A label for a mesh without a name: mesh 7 gives "rb7". The longest int takes 11 characters, so
  // 32 bytes are ample.
  std::snprintf(label, sizeof label, "rb%i", mesh);
  const ShapeSource s(m_geometries[static_cast<size_t>(g)]);
  IPhysicDecorationTemplate* t = m_decorationTemplate;
  const int32_t part = t->AddBody(name.IsEmpty() ? label : name.c_str(), s.origin.x, s.origin.y, s.origin.z, 0.0f,
                                  0.0f, 0.0f, 1.0f, 1.0f, Contains(name, "fundament") ? kFundamentKind : kMovingKind);
  if (part == -1) return -1;
  // The body has a single shape, hence the fixed shape name; the geometry is identified by its
  // index g.
  t->AddBodyCookedConvex(part, g, "geo0", s.material.c_str(), s.group.c_str(), s.origin.x, s.origin.y, s.origin.z,
                         0.0f, 0.0f, 0.0f, 1.0f, s.VertexCount(), s.Vertices(), s.geometry->GetCookedDataSize(),
                         s.geometry->GetCookedData());
  m_meshPart[static_cast<size_t>(mesh)] = part;
  m_geometryPart[static_cast<size_t>(g)] = part;
  return part;
}

// Uses the first geometry alone, and only when it is a triangle mesh; otherwise the decoration
// template keeps just its triggers. Reading element 0 relies on LoadPhysicsFromXml having refused
// a model without geometries.
void cGameModel::AddTriangleMeshBody() {
  const Geometry& geometry = m_geometries[0];
  if (geometry.GetShapeType() != 2) return;
  IPhysicDecorationTemplate* t = m_decorationTemplate;
  const int32_t part =
      t->AddBody("trianglemeshing_rigidBody", 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, kFundamentKind);
  if (part == -1) return;
  const ShapeSource s(geometry);
  t->AddBodyCookedMesh(part, 0, s.name.c_str(), s.material.c_str(), s.group.c_str(), s.origin.x, s.origin.y,
                       s.origin.z, 0.0f, 0.0f, 0.0f, 1.0f, s.VertexCount(), s.Vertices(), geometry.GetTriangleCount(),
                       geometry.GetTriangles(), geometry.GetCookedDataSize(), geometry.GetCookedData());
  m_geometryPart[0] = part;
}

// Works in three steps: shapes for the geometries that have a bone, then the joints, then the
// cloth. Shapes come first because the joints refer to geometries by name.
void cGameModel::BuildRagdoll(cmn::XmlFile* file, cmn::XmlNode* physics) {
  IPhysicRagdollTemplate* t = m_ragdollTemplate;
  for (int32_t w = 0; w < m_geometryCount; ++w) {
    const Geometry& geometry = m_geometries[static_cast<size_t>(w)];
    // A geometry without a bone gets no ragdoll part. Its index is not reused, so part numbers
    // remain geometry indices.
    if (geometry.GetBoneIndex() == -1) continue;
    const ShapeSource s(geometry);
    const bool fundament = Contains(s.name, "fundament");
    if (geometry.GetShapeType() == 1) {
      t->AddPartCookedConvex(w, s.name.c_str(), s.material.c_str(), s.group.c_str(), geometry.GetCookedDataSize(),
                             geometry.GetCookedData(), s.VertexCount(), s.Vertices(), s.origin.x, s.origin.y,
                             s.origin.z, fundament);
    } else if (geometry.GetShapeType() == 2) {
      t->AddPartCookedMesh(w, s.name.c_str(), s.material.c_str(), s.group.c_str(), geometry.GetCookedDataSize(),
                           geometry.GetCookedData(), s.VertexCount(), s.Vertices(), geometry.GetTriangleCount(),
                           geometry.GetTriangles(), s.origin.x, s.origin.y, s.origin.z, fundament);
    }
  }

  // One node holds the Limits element of each joint in turn. If it cannot be made, both the joints
  // and the cloth are left out.
  ref_ptr<cmn::XmlNode> limits(file->CreateNode(0, nullptr));
  if (!limits) return;
  ForEachListed(file, physics, "Joints", "Joint", [&](cmn::XmlNode* joint) {
    const CStr name = Attribute(joint, "name");
    const CStr ageo = Attribute(joint, "ageo");
    const CStr type = Attribute(joint, "type");
    const CStr geo1 = Attribute(joint, "geo1");
    const CStr geo2 = Attribute(joint, "geo2");
    // The hip is the root of the skeleton: it needs a bone name and a geometry but no limits or
    // partner geometries, so it is handled before those are required.
    if (type == "hip") {
      if (name.IsEmpty() || ageo.IsEmpty()) return;
      const int bone = m_skeleton.FindBone(name);
      if (bone < 0) return;
      // The engine's templates call the bone's root link SetRootPart.
      t->SetRootPart(bone, ageo.c_str());
      BindGeometryToBone(ageo, bone);
      return;
    }
    // Each other joint needs a Limits element. Without one it is skipped entirely, and its
    // geometry is not bound to the bone here.
    if (!model_xml::FirstElement(joint, limits.get(), "Limits")) return;
    float limit1 = 0.0f, limit2 = 0.0f;
    Quaternion rotation;
    ReadXmlFloat(&limit1, limits.get(), "limit1");
    ReadXmlFloat(&limit2, limits.get(), "limit2");
    ReadXmlQuaternion(&rotation, limits.get(), "rotation");
    if (name.IsEmpty() || ageo.IsEmpty() || type.IsEmpty() || geo1.IsEmpty() || geo2.IsEmpty()) return;
    // Kind 0 covers any other type: no joint is added for it, but the geometry is still bound to
    // the bone at the end.
    const int kind = type == "hinge" ? 1 : type == "universal" ? 2 : 0;
    const int bone = m_skeleton.FindBone(name);
    if (bone < 0) return;
    if (kind == 1) {
      Matrix44 turn, own, both;
      D3DXMatrixRotationY(&turn, kHingeTurn);
      D3DXMatrixRotationQuaternion(&own, &rotation);
      // The order matters: with the row-vector convention of D3DX, the left matrix applies first,
      // so the quarter turn comes before the joint's rotation. Swapping them gives a different
      // axis whenever the two do not commute.
      D3DXMatrixMultiply(&both, &turn, &own);
      Quaternion q;
      D3DXQuaternionRotationMatrix(&q, &both);
      // Subtracting from 90 reverses the order of the limits, so they are also swapped to keep the
      // smaller one first. Limits 30 and 120 become 90 - 120 = -30 and 90 - 30 = 60.
      t->AddHingeJoint(bone, ageo.c_str(), geo1.c_str(), geo2.c_str(), 90.0f - limit2, 90.0f - limit1, q.x, q.y, q.z,
                       q.w);
    } else if (kind == 2) {
      // Here the limits and the rotation pass through as read, without the hinge's turn or its
      // 90-degree shift.
      t->AddUniversalJoint(bone, ageo.c_str(), geo1.c_str(), geo2.c_str(), limit1, limit2, rotation.x, rotation.y,
                           rotation.z, rotation.w);
    }
    BindGeometryToBone(ageo, bone);
  });

  for (int32_t i = 0; i < m_meshCount; ++i) {
    Mesh& mesh = m_meshes[static_cast<size_t>(i)];
    // Type 4 marks a cloth mesh. Its attachments come from the geometry of the same name, and a
    // cloth mesh without such a geometry is passed over.
    if (mesh.GetType() != 4) continue;
    CStr name;
    mesh.GetName(name);
    const int g = FindGeometryByName(name);
    // The cloth's mesh travels as its index: the model holds the mesh.
    if (g >= 0) t->AddClothAttachments(i, i, &m_geometries[static_cast<size_t>(g)]);
  }
}

// An unknown geometry name is ignored. When several joints name the same geometry, the last one
// decides its bone.
void cGameModel::BindGeometryToBone(const CStr& geometry, int bone) {
  const int g = FindGeometryByName(geometry);
  if (g >= 0) m_geometryBone[static_cast<size_t>(g)] = bone;
}

void cGameModel::ReleasePhysicsTemplates() {
  // Templates go back to the engine that made them, not to whichever one the scene has now. That
  // engine must therefore still exist at this point.
  if (IPhysicEngine* engine = m_templateEngine) {
    if (m_decorationTemplate) engine->ReleaseDecorationTemplate(m_decorationTemplate);
    if (m_ragdollTemplate) engine->ReleaseRagdollTemplate(m_ragdollTemplate);
    if (m_carTemplate) engine->ReleaseCarTemplate(m_carTemplate);
  }
  // Clearing the pointers makes a second call harmless, as nothing is left to release twice.
  m_decorationTemplate = nullptr;
  m_ragdollTemplate = nullptr;
  m_carTemplate = nullptr;
  m_templateEngine = nullptr;
}

}  // namespace tln
