// Actors and their shapes over Bullet rigid bodies and collision shapes.
#include <cmath>

#include "platform/physx/bullet/BulletLayer.h"

namespace nxbt {

namespace {

constexpr btScalar kPi = SIMD_PI;
// The SDK's sleep velocities, for descriptions that leave them at -1.
constexpr btScalar kSleepLinear = btScalar(0.15);
constexpr btScalar kSleepAngular = btScalar(0.14);

// The triangles of a height field: holes left out, each triangle's material kept.
std::unique_ptr<MeshData> FieldTriangles(const NxHeightFieldShapeDesc& desc) {
  // Rows run along z and columns along x. With 3 columns and 2 rows there are 6 vertices and 2
  // cells; the cell at r = 0, c = 1 has v00 = 1, v10 = 2, v01 = 4 and v11 = 5.
  const auto* field = static_cast<const HeightField*>(desc.heightField);
  auto mesh = std::make_unique<MeshData>();
  const NxU32 columns = field->columns;
  const NxU32 rows = field->rows;
  mesh->vertices.reserve(size_t(columns) * rows);
  for (NxU32 r = 0; r < rows; ++r) {
    for (NxU32 c = 0; c < columns; ++c) {
      const NxHeightFieldSample& s = field->samples[size_t(r) * columns + c];
      mesh->vertices.emplace_back(btScalar(c) * desc.columnScale, btScalar(s.height) * desc.heightScale,
                                  btScalar(r) * desc.rowScale);
    }
  }
  // Indices and materials grow together, one material per three indices, and a hole adds to
  // neither. MaterialAt relies on this to look up a triangle by its number.
  auto add = [&](NxU32 a, NxU32 b, NxU32 c, NxMaterialIndex material) {
    if (material == desc.holeMaterial) return;
    mesh->indices.insert(mesh->indices.end(), {int(a), int(b), int(c)});
    mesh->materials.push_back(material);
  };
  // Writing the bound as r + 1 < rows keeps an empty field from wrapping the unsigned count, as
  // rows - 1 would.
  for (NxU32 r = 0; r + 1 < rows; ++r) {
    for (NxU32 c = 0; c + 1 < columns; ++c) {
      const NxHeightFieldSample& s = field->samples[size_t(r) * columns + c];
      const NxU32 v00 = r * columns + c, v10 = v00 + 1, v01 = v00 + columns, v11 = v01 + 1;
      // tessFlag picks the diagonal that splits the cell: v00 to v11 when set, v01 to v10
      // otherwise. All four windings give a normal towards +y when the scales are positive, so
      // keep the vertex order if this is edited.
      if (s.tessFlag) {
        add(v00, v11, v10, s.materialIndex0);
        add(v00, v01, v11, s.materialIndex1);
      } else {
        add(v00, v01, v10, s.materialIndex0);
        add(v10, v01, v11, s.materialIndex1);
      }
    }
  }
  return mesh;
}

// Bullet's index array keeps pointers into the vectors of the mesh instead of copying them. The
// MeshData must therefore outlive the returned shape, and its vectors must not grow or be
// reassigned meanwhile. A mesh without triangles, such as a field made of holes, gives null.
std::unique_ptr<btCollisionShape> MeshShape(MeshData& mesh) {
  if (mesh.indices.empty()) return nullptr;
  mesh.array = std::make_unique<btTriangleIndexVertexArray>(
      static_cast<int>(mesh.indices.size() / 3), mesh.indices.data(), 3 * int(sizeof(int)),
      static_cast<int>(mesh.vertices.size()), &mesh.vertices[0][0], int(sizeof(btVector3)));
  return std::make_unique<btBvhTriangleMeshShape>(mesh.array.get(), true);
}

// NaN, infinity, zero and negative sizes all become 0, so a bad dimension yields a shape without
// volume instead of spreading NaN into Bullet.
btScalar Positive(NxReal value) { return std::isfinite(value) && value > 0.0f ? value : 0.0f; }

}  // namespace

// Runs while the actor is still being constructed, before its body exists, so nothing here may go
// through m_actor.Body(). A description without usable mesh data leaves m_shape null, which the
// other methods test for.
Shape::Shape(Actor& actor, const NxShapeDesc& desc)
    : m_actor(actor),
      m_type(desc.type),
      m_local(ToBt(desc.localPose)),
      m_flags(desc.shapeFlags),
      m_group(desc.group),
      m_material(desc.materialIndex),
      m_density(desc.density),
      m_mass(desc.mass),
      m_skin(desc.skinWidth >= 0.0f ? desc.skinWidth : 0.025f) {
  userData = desc.userData;
  switch (desc.type) {
    case NX_SHAPE_BOX: {
      const auto& box = static_cast<const NxBoxShapeDesc&>(desc);
      const btVector3 half(Positive(box.dimensions.x), Positive(box.dimensions.y), Positive(box.dimensions.z));
      m_shape = std::make_unique<btBoxShape>(half);
      // The dimensions are half extents: (1, 2, 3) is a box of 2 by 4 by 6, and 8 * 1 * 2 * 3 =
      // 48.
      m_volume = 8 * half.x() * half.y() * half.z();
      break;
    }
    case NX_SHAPE_SPHERE: {
      const btScalar r = Positive(static_cast<const NxSphereShapeDesc&>(desc).radius);
      m_shape = std::make_unique<btSphereShape>(r);
      m_volume = 4 * kPi * r * r * r / 3;
      break;
    }
    case NX_SHAPE_CAPSULE: {
      const auto& capsule = static_cast<const NxCapsuleShapeDesc&>(desc);
      const btScalar r = Positive(capsule.radius), h = Positive(capsule.height);
      m_shape = std::make_unique<btCapsuleShape>(r, h);
      // The height is that of the cylinder between the two cap centres, so the capsule is h + 2r
      // long. The volume is the cylinder plus one full sphere.
      m_volume = kPi * r * r * h + 4 * kPi * r * r * r / 3;
      break;
    }
    case NX_SHAPE_CONVEX: {
      const auto* mesh = static_cast<const ConvexMesh*>(static_cast<const NxConvexShapeDesc&>(desc).meshData);
      if (!mesh) break;
      // Bullet copies the hull points, so the cooked mesh is not referenced afterwards. Taking the
      // address of points[0] needs at least one point.
      auto hull = std::make_unique<btConvexHullShape>(&mesh->points[0][0], static_cast<int>(mesh->points.size()),
                                                      int(sizeof(btVector3)));
      btVector3 low, high;
      hull->getAabb(btTransform::getIdentity(), low, high);
      // The hull's box stands for its volume.
      const btVector3 extent = high - low;
      m_volume = extent.x() * extent.y() * extent.z();
      m_shape = std::move(hull);
      break;
    }
    case NX_SHAPE_MESH: {
      const auto* source = static_cast<const TriangleMesh*>(static_cast<const NxTriangleMeshShapeDesc&>(desc).meshData);
      if (!source) break;
      m_mesh = std::make_unique<MeshData>();
      // The arrays are copied because the Bullet shape points into m_mesh for as long as it lives.
      // The materials stay empty, so MaterialAt falls back to the shape's own material.
      m_mesh->vertices = source->vertices;
      m_mesh->indices = source->indices;
      m_shape = MeshShape(*m_mesh);
      break;
    }
    case NX_SHAPE_HEIGHTFIELD: {
      const auto& field = static_cast<const NxHeightFieldShapeDesc&>(desc);
      if (!field.heightField) break;
      m_mesh = FieldTriangles(field);
      m_shape = MeshShape(*m_mesh);
      break;
    }
    default:
      break;
  }
  // Lets code that holds only the Bullet shape find its way back to this Shape.
  if (m_shape) m_shape->setUserPointer(this);
}

Shape::~Shape() = default;

NxActor& Shape::getActor() const { return m_actor; }

void Shape::setGroup(NxCollisionGroup group) {
  m_group = group;
  m_actor.RefreshGroups();
}

btTransform Shape::WorldTransform() const { return m_actor.Body()->getWorldTransform() * m_local; }

void Shape::getWorldBounds(NxBounds3& out) const {
  // Without a Bullet shape the bounds shrink to the single point of the shape's origin, with no
  // skin added.
  if (!m_shape) {
    out.min = out.max = ToNx(WorldTransform().getOrigin());
    return;
  }
  btVector3 low, high;
  const btTransform world = WorldTransform();
  if (m_type == NX_SHAPE_CONVEX) {
    // The hull's points, without Bullet's collision margin.
    const auto* hull = static_cast<const btConvexHullShape*>(m_shape.get());
    low = high = world * hull->getUnscaledPoints()[0];
    for (int i = 1; i < hull->getNumPoints(); ++i) {
      const btVector3 p = world * hull->getUnscaledPoints()[i];
      low.setMin(p);
      high.setMax(p);
    }
  } else {
    m_shape->getAabb(world, low, high);
  }
  // The skin widens the box on all six sides: with a skin of 0.025, a span from 0 to 1 becomes
  // -0.025 to 1.025.
  const btVector3 skin(m_skin, m_skin, m_skin);
  out.min = ToNx(low - skin);
  out.max = ToNx(high + skin);
}

void Shape::setGlobalPose(const NxMat34& pose) {
  // The local pose is the world pose seen from the body. For an unrotated body at x = 10, a shape
  // asked to be at x = 12 gets the local x = 2.
  if (IsFinite(pose)) setLocalPose(ToNx(m_actor.Body()->getWorldTransform().inverse() * ToBt(pose)));
}

void Shape::setLocalPose(const NxMat34& pose) {
  if (!IsFinite(pose)) return;
  m_local = ToBt(pose);
  btCollisionShape* root = m_actor.Body()->getCollisionShape();
  if (childIndex >= 0 && root->isCompound()) static_cast<btCompoundShape*>(root)->updateChildTransform(childIndex, m_local);
}

// Takes ownership of the new shape. The body or the compound is pointed at it before the reset
// frees the old one; the other order would leave Bullet holding a freed pointer.
void Shape::Replace(btCollisionShape* shape) {
  btCollisionShape* old = m_shape.get();
  shape->setUserPointer(this);
  btCollisionShape* root = m_actor.Body()->getCollisionShape();
  if (root == old) {
    m_actor.Body()->setCollisionShape(shape);
  } else if (childIndex >= 0 && root->isCompound()) {
    auto* compound = static_cast<btCompoundShape*>(root);
    compound->getChildList()[childIndex].m_childShape = shape;
    compound->recalculateLocalAabb();
  }
  m_shape.reset(shape);
}

void Shape::setRadius(NxReal radius) {
  if (m_type == NX_SHAPE_SPHERE && m_shape) static_cast<btSphereShape*>(m_shape.get())->setUnscaledRadius(Positive(radius));
}

void Shape::setDimensions(const NxVec3& d) {
  if (m_type == NX_SHAPE_BOX && m_shape) Replace(new btBoxShape(btVector3(Positive(d.x), Positive(d.y), Positive(d.z))));
}

// Tests this shape alone, through a temporary collision object, so the actor need not be in the
// world. The unnamed parameters are ignored and the closest hit is reported.
bool Shape::raycast(const NxRay& ray, NxReal maxDist, NxU32, NxRaycastHit& hit, bool) const {
  const btVector3 direction = ToBt(ray.dir);
  // Writing !(maxDist > 0.0f) also turns away NaN, and the length test keeps normalized() from
  // dividing by zero.
  if (!m_shape || !IsFinite(ray.orig) || !IsFinite(ray.dir) || direction.length2() <= 0 || !(maxDist > 0.0f)) {
    return false;
  }
  const btVector3 from = ToBt(ray.orig);
  const btVector3 to = from + direction.normalized() * maxDist;
  btCollisionWorld::ClosestRayResultCallback result(from, to);
  btCollisionObject probe;
  probe.setCollisionShape(m_shape.get());
  probe.setWorldTransform(WorldTransform());
  btCollisionWorld::rayTestSingle(btTransform(btMatrix3x3::getIdentity(), from), btTransform(btMatrix3x3::getIdentity(), to),
                                  &probe, m_shape.get(), probe.getWorldTransform(), result);
  if (!result.hasHit()) return false;
  hit.shape = const_cast<Shape*>(this);
  hit.worldImpact = ToNx(result.m_hitPointWorld);
  hit.worldNormal = ToNx(result.m_hitNormalWorld.normalized());
  // The ray is exactly maxDist long because the direction was normalised, so the fraction scales
  // straight to a distance: 0.2 of a 50 unit ray is 10.
  hit.distance = result.m_closestHitFraction * maxDist;
  hit.flags = NX_RAYCAST_IMPACT | NX_RAYCAST_NORMAL | NX_RAYCAST_DISTANCE;
  return true;
}

// Only height fields carry a material for each triangle. For them an index out of range, including
// a negative one, gets the first triangle's material; other shapes answer with their own.
NxMaterialIndex Shape::MaterialAt(int triangle) const {
  if (m_mesh && !m_mesh->materials.empty()) {
    return triangle >= 0 && size_t(triangle) < m_mesh->materials.size() ? m_mesh->materials[size_t(triangle)]
                                                                       : m_mesh->materials[0];
  }
  return m_material;
}

btScalar Shape::Mass() const {
  // An explicit mass wins over density. A box with half extents of 0.5 has volume 1, so density 2
  // gives mass 2.
  if (std::isfinite(m_mass) && m_mass > 0.0f) return m_mass;
  return std::isfinite(m_density) && m_density > 0.0f ? m_density * m_volume : 0;
}

// ---- actors -----------------------------------------------------------------------------------

Actor::Actor(Scene& scene, const NxActorDesc& desc) : m_scene(scene) {
  // Both error returns leave the constructor before the body is made and before m_valid is set, so
  // an actor must be found valid before its other methods, which use m_body directly, are called.
  if (!IsFinite(desc.globalPose)) {
    ReportError(NXE_INVALID_PARAMETER, "actor pose is not finite");
    return;
  }
  userData = desc.userData;
  m_actorFlags = desc.flags;
  m_group = desc.group;
  m_dynamic = desc.body != nullptr;
  if (desc.body) {
    m_bodyDesc = *desc.body;
    m_bodyFlags = desc.body->flags;
  }
  for (NxShapeDesc* shapeDesc : desc.shapes) {
    // Null entries are skipped, so positions in m_shapes can differ from those in the description.
    if (!shapeDesc) continue;
    m_shapes.push_back(std::make_unique<Shape>(*this, *shapeDesc));
    m_shapeList.push_back(m_shapes.back().get());
  }
  // The body's shape: its one collidable shape, or a compound of all of them.
  std::vector<Shape*> colliding;
  for (const auto& shape : m_shapes) {
    if (shape->Collides() || (shape->IsTrigger() && shape->Collision())) colliding.push_back(shape.get());
  }
  // The actor is a trigger only if it has colliding shapes and all of them are triggers. One solid
  // shape among them keeps the contact response for the whole body.
  m_trigger = !colliding.empty();
  for (Shape* shape : colliding) m_trigger = m_trigger && shape->IsTrigger();
  btCollisionShape* root = nullptr;
  // Bullet places a body's root shape at the body's origin, so a lone shape can be the root only
  // when its local pose is exactly the identity. Any offset or rotation needs a compound to hold
  // it.
  if (colliding.size() == 1 && colliding[0]->Local() == btTransform::getIdentity()) {
    root = colliding[0]->Collision();
    colliding[0]->childIndex = 0;
  } else if (!colliding.empty()) {
    m_compound = std::make_unique<btCompoundShape>(true, static_cast<int>(colliding.size()));
    for (Shape* shape : colliding) {
      // Read before the child is added, the count is the index that child will get. ShapeOfChild
      // uses it to map a contact back to its shape.
      shape->childIndex = m_compound->getNumChildShapes();
      m_compound->addChildShape(shape->Local(), shape->Collision());
    }
    root = m_compound.get();
  } else {
    // A Bullet body needs some collision shape, so an actor with nothing to collide gets an empty
    // one.
    m_empty = std::make_unique<btEmptyShape>();
    root = m_empty.get();
  }
  btScalar mass = 0;
  for (const auto& shape : m_shapes) {
    if (shape->Collides()) mass += shape->Mass();
  }
  // A valid mass in the body description replaces the sum from the shapes: shapes of 2 and 3 add
  // up to 5, but a body mass of 10 makes it 10.
  if (m_dynamic && desc.body->mass > 0.0f && std::isfinite(desc.body->mass)) mass = desc.body->mass;
  // A kinematic actor is moved, never pushed: one of trigger shapes alone needs no mass.
  if (m_dynamic && !(mass > 0) && (m_bodyFlags & NX_BF_KINEMATIC) != 0) mass = 1;
  if (m_dynamic && !(mass > 0)) {
    ReportError(NXE_INVALID_PARAMETER, "dynamic actor without mass: no shape with volume or density");
    return;
  }
  m_mass = m_dynamic ? mass : 0.0f;
  // The body starts with zero mass and gets its real mass in Rebuild. There is no motion state, so
  // the body's own world transform is the pose that moves write and queries read.
  btRigidBody::btRigidBodyConstructionInfo info(0, nullptr, root);
  info.m_startWorldTransform = ToBt(desc.globalPose);
  m_body = std::make_unique<btRigidBody>(info);
  m_body->setUserPointer(this);
  // Asks Bullet to call the contact-added callback for this body's contacts.
  m_body->setCollisionFlags(m_body->getCollisionFlags() | btCollisionObject::CF_CUSTOM_MATERIAL_CALLBACK);
  // Contacts are still detected but push nothing.
  if (m_trigger) m_body->setCollisionFlags(m_body->getCollisionFlags() | btCollisionObject::CF_NO_CONTACT_RESPONSE);
  if (m_dynamic) {
    m_body->setDamping(m_bodyDesc.linearDamping, m_bodyDesc.angularDamping);
    m_body->setSleepingThresholds(m_bodyDesc.sleepLinearVelocity >= 0 ? m_bodyDesc.sleepLinearVelocity : kSleepLinear,
                                  m_bodyDesc.sleepAngularVelocity >= 0 ? m_bodyDesc.sleepAngularVelocity : kSleepAngular);
    m_body->setLinearVelocity(ToBt(m_bodyDesc.linearVelocity));
    m_body->setAngularVelocity(ToBt(m_bodyDesc.angularVelocity));
  }
  // The group bits are computed first so that they are ready when Rebuild puts the body into the
  // world.
  RefreshGroups();
  Rebuild();
  m_valid = true;
}

// Takes things apart from the outside in: the world points to the body, the body to its root
// shape, and the compound to the child shapes. Each holder goes before what it points to.
Actor::~Actor() {
  RemoveFromWorld();
  m_body.reset();
  m_compound.reset();
  m_shapes.clear();
}

NxScene& Actor::getScene() const { return m_scene; }

Shape* Actor::ShapeOfChild(int index) const {
  for (const auto& shape : m_shapes) {
    // The index >= 0 test keeps a negative index from matching a shape that has no place in the
    // body. An index without a match falls back to the first shape.
    if (shape->childIndex == index && index >= 0) return shape.get();
  }
  return m_shapes.empty() ? nullptr : m_shapes.front().get();
}

// Gathers the groups of the colliding shapes into one mask: groups 1 and 3 give 2 | 8 = 10. Groups
// of 32 and up add no bit, since the shift would be undefined.
void Actor::RefreshGroups() {
  const NxU32 before = m_groupBits;
  m_groupBits = 0;
  for (const auto& shape : m_shapes) {
    if (shape->Collides() && shape->getGroup() < 32) m_groupBits |= 1u << shape->getGroup();
  }
  // New pairs follow the table from the next step.
  if (m_inWorld && m_groupBits != before) {
    // Leaving and re-entering the world drops the pairs Bullet has cached, so they are filtered
    // again with the new bits.
    RemoveFromWorld();
    AddToWorld();
  }
}

void Actor::AddToWorld() {
  if (m_inWorld || (m_actorFlags & NX_AF_DISABLE_COLLISION)) return;
  m_scene.World().addRigidBody(m_body.get());
  m_inWorld = true;
}

void Actor::RemoveFromWorld() {
  if (!m_inWorld) return;
  m_scene.World().removeRigidBody(m_body.get());
  m_inWorld = false;
}

void Actor::UpdateMassProps() {
  if (Moving()) {
    btVector3 inertia(0, 0, 0);
    m_body->getCollisionShape()->calculateLocalInertia(m_mass, inertia);
    m_body->setMassProps(m_mass, inertia);
  } else {
    // Zero mass means infinite mass to Bullet: forces and contacts cannot move the body. m_mass
    // keeps the actor's own value, so it returns when the body becomes dynamic again.
    m_body->setMassProps(0, btVector3(0, 0, 0));
  }
  // Refreshes the inverse inertia in world axes, which the angular momentum methods read and which
  // would otherwise stay stale until a later step.
  m_body->updateInertiaTensor();
}

// The body's kind from the flags: static, kinematic (moved, not pushed) or dynamic.
void Actor::Rebuild() {
  const bool wasIn = m_inWorld;
  // Bullet sorts a body into its lists and default filter groups by its flags when it is added, so
  // the kind must change while the body is outside the world.
  RemoveFromWorld();
  int flags = m_body->getCollisionFlags() & ~(btCollisionObject::CF_STATIC_OBJECT | btCollisionObject::CF_KINEMATIC_OBJECT);
  if (!m_dynamic) flags |= btCollisionObject::CF_STATIC_OBJECT;
  if (m_dynamic && Kinematic()) flags |= btCollisionObject::CF_KINEMATIC_OBJECT;
  m_body->setCollisionFlags(flags);
  UpdateMassProps();
  if (m_dynamic && Kinematic()) {
    m_body->setActivationState(DISABLE_DEACTIVATION);
  } else if (m_dynamic) {
    // Plain setActivationState does not leave DISABLE_DEACTIVATION, so a body that was kinematic
    // needs the forced call to be able to sleep again.
    m_body->forceActivationState(ACTIVE_TAG);
    m_body->setDeactivationTime(0);
  }
  if (m_dynamic && !Kinematic() && (m_bodyFlags & NX_BF_DISABLE_GRAVITY)) {
    // Set before AddToWorld, because adding a body gives it the world's gravity unless this flag
    // is up.
    m_body->setFlags(m_body->getFlags() | BT_DISABLE_WORLD_GRAVITY);
    m_body->setGravity(btVector3(0, 0, 0));
  } else {
    m_body->setFlags(m_body->getFlags() & ~BT_DISABLE_WORLD_GRAVITY);
  }
  (void)wasIn;
  AddToWorld();
  // Bullet stores gravity as a force scaled by mass, so this has to come after UpdateMassProps. It
  // also covers a body that AddToWorld kept out, which adding would not have given any gravity.
  if (m_dynamic && !Kinematic() && !(m_bodyFlags & NX_BF_DISABLE_GRAVITY)) m_body->setGravity(m_scene.World().getGravity());
}

// A static actor counts as asleep and a kinematic one as awake. A body that Bullet merely wants to
// deactivate still counts as awake.
bool Actor::isSleeping() const {
  if (!m_dynamic) return true;
  if (Kinematic()) return false;
  return m_body->getActivationState() == ISLAND_SLEEPING;
}

void Actor::setGlobalPose(const NxMat34& pose) {
  if (!IsFinite(pose)) return;
  m_body->setWorldTransform(ToBt(pose));
  // Bullet derives a kinematic body's velocity from the gap between this transform and the world
  // transform. Setting both makes the change a teleport with no velocity.
  m_body->setInterpolationWorldTransform(ToBt(pose));
  // Refreshes the broadphase box at once, so queries made before the next step find the body at
  // its new place.
  if (m_inWorld) m_scene.World().updateSingleAabb(m_body.get());
}

void Actor::setGlobalPosition(const NxVec3& position) {
  btTransform pose = m_body->getWorldTransform();
  pose.setOrigin(ToBt(position));
  setGlobalPose(ToNx(pose));
}

// Only records the target; ApplyMove carries it out. A later call before then replaces the earlier
// target.
void Actor::moveGlobalPose(const NxMat34& pose) {
  if (!Kinematic() || !IsFinite(pose)) return;
  m_moveTarget = ToBt(pose);
  m_movePending = true;
}

void Actor::moveGlobalPosition(const NxVec3& position) {
  // Builds on a pending target if there is one, so a position and an orientation given one after
  // the other combine instead of the second undoing the first.
  btTransform pose = m_movePending ? m_moveTarget : m_body->getWorldTransform();
  pose.setOrigin(ToBt(position));
  moveGlobalPose(ToNx(pose));
}

void Actor::moveGlobalOrientation(const NxMat33& orientation) {
  btTransform pose = m_movePending ? m_moveTarget : m_body->getWorldTransform();
  pose.setBasis(ToBt(orientation));
  moveGlobalPose(ToNx(pose));
}

void Actor::ApplyMove() {
  if (!m_movePending) return;
  m_movePending = false;
  // Unlike setGlobalPose, this leaves the interpolation transform at the old pose, so Bullet sees
  // the move as motion: 0.5 units over a 0.02 s step is a velocity of 25.
  m_body->setWorldTransform(m_moveTarget);
}

void Actor::setMass(NxReal mass) {
  if (!m_dynamic || !std::isfinite(mass) || !(mass > 0.0f)) return;
  m_mass = mass;
  UpdateMassProps();
}

void Actor::setLinearDamping(NxReal damping) {
  if (!std::isfinite(damping)) return;
  m_bodyDesc.linearDamping = damping;
  // Bullet takes both dampings in one call, so m_bodyDesc keeps the other one. Bullet clamps its
  // values to 0 to 1, while the description keeps what was given.
  m_body->setDamping(m_bodyDesc.linearDamping, m_bodyDesc.angularDamping);
}

void Actor::setAngularDamping(NxReal damping) {
  if (!std::isfinite(damping)) return;
  m_bodyDesc.angularDamping = damping;
  m_body->setDamping(m_bodyDesc.linearDamping, m_bodyDesc.angularDamping);
}

void Actor::setLinearVelocity(const NxVec3& v) {
  if (!Moving() || !IsFinite(v)) return;
  m_body->setLinearVelocity(ToBt(v));
  // A sleeping body is not integrated, so without waking it the new velocity would have no effect.
  m_body->activate(true);
}

void Actor::setAngularVelocity(const NxVec3& v) {
  if (!Moving() || !IsFinite(v)) return;
  m_body->setAngularVelocity(ToBt(v));
  m_body->activate(true);
}

void Actor::setLinearMomentum(const NxVec3& p) {
  if (m_mass > 0) setLinearVelocity(ToNx(ToBt(p) / m_mass));
}

void Actor::setAngularMomentum(const NxVec3& l) {
  if (!Moving()) return;
  const btMatrix3x3& invInertia = m_body->getInvInertiaTensorWorld();
  // Angular velocity is the inverse inertia times the momentum, both in world axes.
  setAngularVelocity(ToNx(invInertia * ToBt(l)));
}

NxVec3 Actor::getAngularMomentum() const {
  if (!Moving()) return NxVec3{};
  const btMatrix3x3& invInertia = m_body->getInvInertiaTensorWorld();
  // A nearly singular matrix cannot be inverted reliably, so the momentum is reported as zero.
  if (btFabs(invInertia.determinant()) < btScalar(1e-20)) return NxVec3{};
  return ToNx(invInertia.inverse() * m_body->getAngularVelocity());
}

// Bullet expects the point of attack as an offset from the centre of mass, in world axes.
btVector3 Actor::ToCentre(const NxVec3& worldPoint) const {
  return ToBt(worldPoint) - m_body->getCenterOfMassPosition();
}

void Actor::addForceAtPos(const NxVec3& force, const NxVec3& pos, NxForceMode mode, bool wakeup) {
  if (!Moving() || !IsFinite(force) || !IsFinite(pos)) return;
  const btVector3 f = ToBt(force);
  const btVector3 at = ToCentre(pos);
  switch (mode) {
    case NX_FORCE:
      m_body->applyForce(f, at);
      break;
    case NX_IMPULSE:
      m_body->applyImpulse(f, at);
      break;
    case NX_VELOCITY_CHANGE:
      // Multiplying by the mass cancels Bullet's division by it: for mass 4, a change of 3 through
      // the centre becomes an impulse of 12, and 12 / 4 = 3.
      m_body->applyImpulse(f * m_mass, at);
      break;
    case NX_SMOOTH_IMPULSE:
      // A force of f / kStep acting for a time of kStep adds up to the impulse f.
      m_body->applyForce(f / kStep, at);
      break;
    case NX_ACCELERATION:
      m_body->applyForce(f * m_mass, at);
      break;
  }
  if (wakeup) m_body->activate(true);
}

void Actor::addForceAtLocalPos(const NxVec3& force, const NxVec3& pos, NxForceMode mode, bool wakeup) {
  if (!IsFinite(pos)) return;
  // Only the point is in the actor's space; the force stays in world axes.
  addForceAtPos(force, ToNx(m_body->getWorldTransform() * ToBt(pos)), mode, wakeup);
}

void Actor::putToSleep() {
  if (!Moving()) return;
  // The velocities are cleared first so that the body does not resume its old motion when it
  // wakes.
  m_body->setLinearVelocity(btVector3(0, 0, 0));
  m_body->setAngularVelocity(btVector3(0, 0, 0));
  m_body->setActivationState(ISLAND_SLEEPING);
}

void Actor::wakeUp(NxReal) {
  if (!Moving()) return;
  m_body->activate(true);
  m_body->setDeactivationTime(0);
}

void Actor::raiseBodyFlag(NxBodyFlag flag) {
  // A flag that is already set returns early, which spares the body a needless trip out of and
  // back into the world.
  if (!m_dynamic || (m_bodyFlags & flag)) return;
  m_bodyFlags |= flag;
  Rebuild();
}

void Actor::clearBodyFlag(NxBodyFlag flag) {
  if (!m_dynamic || !(m_bodyFlags & flag)) return;
  m_bodyFlags &= ~NxU32(flag);
  Rebuild();
}

bool Actor::saveToDesc(NxActorDesc& desc) const {
  desc.globalPose = getGlobalPose();
  // The body is not described here; saveBodyToDesc fills in that part separately.
  desc.body = nullptr;
  desc.density = 1.0f;
  desc.flags = m_actorFlags;
  desc.group = m_group;
  desc.userData = userData;
  desc.shapes.clear();
  return true;
}

bool Actor::saveBodyToDesc(NxBodyDesc& desc) const {
  if (!m_dynamic) return false;
  // The stored description supplies the dampings, which the setters keep current, and the sleep
  // thresholds. The values that change while the actor lives are then written over it.
  desc = m_bodyDesc;
  desc.mass = m_mass;
  desc.flags = m_bodyFlags;
  desc.linearVelocity = getLinearVelocity();
  desc.angularVelocity = getAngularVelocity();
  desc.massSpaceInertia = ToNx(m_body->getLocalInertia());
  return true;
}

}  // namespace nxbt
