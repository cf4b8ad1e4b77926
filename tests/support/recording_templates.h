/*
 * Gives a test one ordered log across an engine, its templates, its model objects and its static
 * geometry, as each of them writes to the log inside the engine object. A factory notes its call,
 * looks at its switch and then either answers null or makes a recorder. Templates are deleted on
 * release, while model objects stay readable until the engine goes. Saving fills the buffer with
 * one marker byte and the factories that read a state note its first byte, which ties a restored
 * object to its source. A scope object makes such an engine the scene's current one and later puts
 * the former one back.
 */
#pragma once
// A physics engine whose template factories make recording templates: every call a model makes
// on a decoration, ragdoll or car template becomes one line of a shared call log, in order, so
// that a test reads the sequence. Lines are "Name(arg, ...)": ints in decimal, floats with %g,
// texts in double quotes (null as null), vertex and triangle arrays by their count only, cooked
// data by its size. Parts, triggers and bones resolve by name the way the engine's templates
// do, enough for the model's look-ups; nothing is simulated.
//
// A factory can be told to make nothing (as the SDK-less engine does), and the engine counts
// what it made and what came back, so that a test sees each template released once. The
// engine's decoration, ragdoll and car objects and its static geometry record the same way;
// objects keep the owner and binding they were given and write a state of a set size.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/scene/SceneHost.h"
#include "physics/IPhysicObject.h"
#include "physics/IPhysicObjectTemplate.h"
#include "physics/IPhysicStaticGeometry.h"
#include "physics/engine/EngineNovodex.h"
#include "tests/support/physics_fakes.h"

namespace tln::test {

// Plain storage for lines with no link to who wrote them; writers put their own prefix in the
// format, and With relies on that prefix to pick out one kind of call.
class TemplateCallLog {
 public:
  // The hidden this pointer is argument 1 for the attribute, hence format 2 and values from 3.
  void Add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    // Longer lines are cut at 1023 characters, which can matter for calls that carry several long
    // names.
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    lines.emplace_back(line);
  }
  // The lines that start with prefix, in order.
  std::vector<std::string> With(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& line : lines) {
      // A line shorter than the prefix simply compares unequal. An empty prefix matches each line
      // and returns a copy of the whole log.
      if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
    }
    return out;
  }
  std::vector<std::string> lines;
};

// Passing null to %s is undefined, so texts go through here first. Inside the quotes of a format a
// null name appears as "(null)", and looks the same as a name that really has that spelling.
inline const char* TextOr(const char* text) { return text ? text : "(null)"; }

// The common face: triggers by name, bounds empty.
template <class Interface>
class RecordingObjectTemplate : public Interface {
 public:
  // Both arguments are kept by reference or pointer, not copied: the log must outlive the
  // template, and the kind should be a string literal.
  RecordingObjectTemplate(TemplateCallLog& log, const char* kind) : m_log(log), m_kind(kind) {}
  virtual ~RecordingObjectTemplate() = default;

  void SetUserValue(int32_t value) override { m_userValue = value; }
  int32_t GetUserValue() override { return m_userValue; }
  int32_t AddSphereTrigger(const char* name, float x, float y, float z, float qx, float qy, float qz, float qw,
                           float radius) override {
    m_log.Add("%s.AddSphereTrigger(\"%s\", %g, %g, %g, %g, %g, %g, %g, %g)", m_kind, TextOr(name), x, y, z, qx, qy,
              qz, qw, radius);
    // The handle is the trigger's place in the list of names, shared by the sphere, box and
    // capsule forms, so mixed kinds are numbered in one run from 0.
    return NewTrigger(name);
  }
  int32_t AddBoxTrigger(const char* name, float x, float y, float z, float qx, float qy, float qz, float qw,
                        float halfX, float halfY, float halfZ) override {
    m_log.Add("%s.AddBoxTrigger(\"%s\", %g, %g, %g, %g, %g, %g, %g, %g, %g, %g)", m_kind, TextOr(name), x, y, z, qx,
              qy, qz, qw, halfX, halfY, halfZ);
    return NewTrigger(name);
  }
  int32_t AddCapsuleTrigger(const char* name, float x, float y, float z, float qx, float qy, float qz, float qw,
                            float radius, float height) override {
    m_log.Add("%s.AddCapsuleTrigger(\"%s\", %g, %g, %g, %g, %g, %g, %g, %g, %g)", m_kind, TextOr(name), x, y, z, qx,
              qy, qz, qw, radius, height);
    return NewTrigger(name);
  }
  void AddTriggerConvex(int32_t volume, float x, float y, float z, float qx, float qy, float qz, float qw,
                        int32_t vertexCount, const CVector*) override {
    // The volume handle is not checked against the triggers made, so a wrong one shows up only in
    // the line.
    m_log.Add("%s.AddTriggerConvex(%d, %g, %g, %g, %g, %g, %g, %g, %d)", m_kind, volume, x, y, z, qx, qy, qz, qw,
              vertexCount);
  }
  void AddTriggerCookedConvex(int32_t volume, float x, float y, float z, float qx, float qy, float qz, float qw,
                              int32_t vertexCount, const CVector*, int32_t dataSize, const void*) override {
    m_log.Add("%s.AddTriggerCookedConvex(%d, %g, %g, %g, %g, %g, %g, %g, %d, %d)", m_kind, volume, x, y, z, qx, qy,
              qz, qw, vertexCount, dataSize);
  }
  // Bounds and part count do not follow what was added; code that sizes something from them sees
  // an empty template.
  Aabb GetPartBounds(int32_t) override { return Aabb(); }
  Aabb GetBounds() override { return Aabb(); }
  int32_t GetPartCount() override { return 0; }

  // Leaves no line, so that the templates decide whether a look-up is noted. A null name gives -1,
  // and of two triggers with the same name the first one wins.
  int32_t FindTriggerName(const char* name) const {
    for (size_t i = 0; name && i < m_triggers.size(); ++i) {
      if (m_triggers[i] == name) return int32_t(i);
    }
    return -1;
  }

 protected:
  int32_t NewTrigger(const char* name) {
    // An unnamed trigger is "trigger<index>", as the engine's templates name it.
    m_triggers.push_back(name ? std::string(name) : "trigger" + std::to_string(m_triggers.size()));
    // With two triggers present, an unnamed one is stored as "trigger2" and the answer is 2, so
    // name and handle agree. The size in the name is read before the entry is added.
    return int32_t(m_triggers.size() - 1);
  }

  TemplateCallLog& m_log;
  const char* m_kind;
  // Neither the setter nor the getter writes a line; a test reads the value through GetUserValue.
  int32_t m_userValue = 0;
  std::vector<std::string> m_triggers;
};

// Bodies and triggers live in separate lists, so body 0 and trigger 0 can both exist and a handle
// means nothing without its kind.
class RecordingDecorationTemplate final : public RecordingObjectTemplate<IPhysicDecorationTemplate> {
 public:
  explicit RecordingDecorationTemplate(TemplateCallLog& log) : RecordingObjectTemplate(log, "decoration") {}

  // AddBody answers -1 once this many bodies exist.
  int bodyLimit = 1 << 20;

  int32_t AddBody(const char* name, float x, float y, float z, float qx, float qy, float qz, float qw, float mass,
                  int32_t kind) override {
    m_log.Add("decoration.AddBody(\"%s\", %g, %g, %g, %g, %g, %g, %g, %g, %d)", TextOr(name), x, y, z, qx, qy, qz,
              qw, mass, kind);
    // The call is already in the log when the limit refuses it. With bodyLimit at 2 the third call
    // adds a line, answers -1 and stores nothing, so FindBody does not know that name.
    if (int(m_bodies.size()) >= bodyLimit) return -1;
    // An unnamed body is kept as an empty text to hold its number. Unlike an unnamed trigger it
    // gets no made-up name, so FindBody("") finds the first such body.
    m_bodies.emplace_back(name ? name : "");
    return int32_t(m_bodies.size() - 1);
  }
  // The setters only write a line: the body number is not checked, and no position, rotation, mass
  // or kind is kept to read back.
  void SetBodyPosition(int32_t body, float x, float y, float z) override {
    m_log.Add("decoration.SetBodyPosition(%d, %g, %g, %g)", body, x, y, z);
  }
  void SetBodyRotation(int32_t body, float x, float y, float z, float w) override {
    m_log.Add("decoration.SetBodyRotation(%d, %g, %g, %g, %g)", body, x, y, z, w);
  }
  void SetBodyMass(int32_t body, float mass) override { m_log.Add("decoration.SetBodyMass(%d, %g)", body, mass); }
  void SetBodyKind(int32_t body, int32_t kind) override { m_log.Add("decoration.SetBodyKind(%d, %d)", body, kind); }
  void LinkBodyTrigger(int32_t body, int32_t trigger) override {
    m_log.Add("decoration.LinkBodyTrigger(%d, %d)", body, trigger);
  }
  // The uncooked shapes note only the body, user value and name, plus counts where there are
  // arrays. A wrong placement or a mistake in the other two texts does not show in these lines.
  void AddBodyBox(int32_t body, int32_t userValue, const char* name, const char*, const char*, float, float, float,
                  float, float, float, float, float, float, float) override {
    m_log.Add("decoration.AddBodyBox(%d, %d, \"%s\")", body, userValue, TextOr(name));
  }
  void AddBodySphere(int32_t body, int32_t userValue, const char* name, const char*, const char*, float, float,
                     float, float, float, float, float, float) override {
    m_log.Add("decoration.AddBodySphere(%d, %d, \"%s\")", body, userValue, TextOr(name));
  }
  void AddBodyCapsule(int32_t body, int32_t userValue, const char* name, const char*, const char*, float, float,
                      float, float, float, float, float, float, float) override {
    m_log.Add("decoration.AddBodyCapsule(%d, %d, \"%s\")", body, userValue, TextOr(name));
  }
  void AddBodyConvex(int32_t body, int32_t userValue, const char* name, const char*, const char*, float, float, float,
                     float, float, float, float, int32_t vertexCount, const CVector*) override {
    m_log.Add("decoration.AddBodyConvex(%d, %d, \"%s\", %d)", body, userValue, TextOr(name), vertexCount);
  }
  void AddBodyMesh(int32_t body, int32_t userValue, const char* name, const char*, const char*, float, float, float,
                   float, float, float, float, int32_t vertexCount, const CVector*, int32_t triangleCount,
                   const int32_t*) override {
    m_log.Add("decoration.AddBodyMesh(%d, %d, \"%s\", %d, %d)", body, userValue, TextOr(name), vertexCount,
              triangleCount);
  }
  // The cooked shapes note their placement, material and group as well, so tests on those details
  // need the cooked path. Array contents are still reduced to their counts and the data to its
  // size.
  void AddBodyCookedConvex(int32_t body, int32_t userValue, const char* name, const char* material, const char* group,
                           float x, float y, float z, float qx, float qy, float qz, float qw, int32_t vertexCount,
                           const CVector*, int32_t dataSize, const void*) override {
    m_log.Add("decoration.AddBodyCookedConvex(%d, %d, \"%s\", \"%s\", \"%s\", %g, %g, %g, %g, %g, %g, %g, %d, %d)",
              body, userValue, TextOr(name), TextOr(material), TextOr(group), x, y, z, qx, qy, qz, qw, vertexCount,
              dataSize);
  }
  void AddBodyCookedMesh(int32_t body, int32_t userValue, const char* name, const char* material, const char* group,
                         float x, float y, float z, float qx, float qy, float qz, float qw, int32_t vertexCount,
                         const CVector*, int32_t triangleCount, const int32_t*, int32_t dataSize,
                         const void*) override {
    m_log.Add(
        "decoration.AddBodyCookedMesh(%d, %d, \"%s\", \"%s\", \"%s\", %g, %g, %g, %g, %g, %g, %g, %d, %d, %d)", body,
        userValue, TextOr(name), TextOr(material), TextOr(group), x, y, z, qx, qy, qz, qw, vertexCount,
        triangleCount, dataSize);
  }
  // Only the three names reach the line; limits, flags and placement are dropped. The bodies named
  // are not looked up, so a joint to an unknown body is accepted.
  void AddJoint(const char* name, const char* body1, const char* body2, float, float, float, float, float, float,
                float, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, float, float, float, float, float, bool,
                float, float) override {
    m_log.Add("decoration.AddJoint(\"%s\", \"%s\", \"%s\")", TextOr(name), TextOr(body1), TextOr(body2));
  }
  // Look-ups of triggers are noted and look-ups of bodies are not, so an expected sequence has
  // lines for the former only.
  int32_t FindTrigger(const char* name) override {
    m_log.Add("decoration.FindTrigger(\"%s\")", TextOr(name));
    return FindTriggerName(name);
  }
  int32_t FindBody(const char* name) override {
    for (size_t i = 0; name && i < m_bodies.size(); ++i) {
      if (m_bodies[i] == name) return int32_t(i);
    }
    return -1;
  }
  void AssignPointsToTriggers(const CVector*, int32_t count) override {
    m_log.Add("decoration.AssignPointsToTriggers(%d)", count);
  }
  // Stays 0 even after AssignPointsToTriggers, so a loop over a trigger's points does not run.
  int32_t GetTriggerPointCount(int32_t) override { return 0; }
  int32_t GetTriggerPoint(int32_t, int32_t) override { return -1; }

 private:
  std::vector<std::string> m_bodies;
};

class RecordingRagdollTemplate final : public RecordingObjectTemplate<IPhysicRagdollTemplate> {
 public:
  // The two capacities are kept for a test to compare and are not enforced: adding more parts than
  // geometries still succeeds.
  RecordingRagdollTemplate(TemplateCallLog& log, int bones, int geometries)
      : RecordingObjectTemplate(log, "ragdoll"), jointCapacity(bones), partCapacity(geometries) {}

  const int jointCapacity;
  const int partCapacity;

  void AddPartMesh(int32_t geometry, const char* name, const char*, const char*, int32_t vertexCount,
                   const CVector*, int32_t triangleCount, const int32_t*, bool foundation) override {
    m_log.Add("ragdoll.AddPartMesh(%d, \"%s\", %d, %d, %d)", geometry, TextOr(name), vertexCount, triangleCount,
              int(foundation));
    // Parts are numbered in the order added, not by the geometry argument. If the first call is
    // for geometry 5 and part "hip", SetRootPart with "hip" answers 0. An unnamed part is stored
    // empty so that later numbers do not shift.
    m_parts.emplace_back(name ? name : "");
  }
  void AddPartConvex(int32_t geometry, const char* name, const char*, const char*, int32_t vertexCount,
                     const CVector*, bool foundation) override {
    m_log.Add("ragdoll.AddPartConvex(%d, \"%s\", %d, %d)", geometry, TextOr(name), vertexCount, int(foundation));
    m_parts.emplace_back(name ? name : "");
  }
  void AddPartCookedMesh(int32_t geometry, const char* name, const char* material, const char* group,
                         int32_t dataSize, const void*, int32_t vertexCount, const CVector*, int32_t triangleCount,
                         const int32_t*, float x, float y, float z, bool foundation) override {
    m_log.Add("ragdoll.AddPartCookedMesh(%d, \"%s\", \"%s\", \"%s\", %d, %d, %d, %g, %g, %g, %d)", geometry,
              TextOr(name), TextOr(material), TextOr(group), dataSize, vertexCount, triangleCount, x, y, z,
              int(foundation));
    m_parts.emplace_back(name ? name : "");
  }
  void AddPartCookedConvex(int32_t geometry, const char* name, const char* material, const char* group,
                           int32_t dataSize, const void*, int32_t vertexCount, const CVector*, float x, float y,
                           float z, bool foundation) override {
    m_log.Add("ragdoll.AddPartCookedConvex(%d, \"%s\", \"%s\", \"%s\", %d, %d, %g, %g, %g, %d)", geometry,
              TextOr(name), TextOr(material), TextOr(group), dataSize, vertexCount, x, y, z, int(foundation));
    m_parts.emplace_back(name ? name : "");
  }
  // Part names are written as given and not searched for among the parts added, so joints may come
  // before their parts here.
  void AddHingeJoint(int32_t bone, const char* part, const char* part1, const char* part2, float limit1, float limit2,
                     float qx, float qy, float qz, float qw) override {
    m_log.Add("ragdoll.AddHingeJoint(%d, \"%s\", \"%s\", \"%s\", %g, %g, %g, %g, %g, %g)", bone, TextOr(part),
              TextOr(part1), TextOr(part2), limit1, limit2, qx, qy, qz, qw);
  }
  void AddUniversalJoint(int32_t bone, const char* part, const char* part1, const char* part2, float limit1,
                         float limit2, float qx, float qy, float qz, float qw) override {
    m_log.Add("ragdoll.AddUniversalJoint(%d, \"%s\", \"%s\", \"%s\", %g, %g, %g, %g, %g, %g)", bone, TextOr(part),
              TextOr(part1), TextOr(part2), limit1, limit2, qx, qy, qz, qw);
  }
  // The answer is the first part with that name, or -1 for null or an unknown one. The choice
  // itself is not remembered; it can be seen only in the line.
  int32_t SetRootPart(int32_t bone, const char* part) override {
    m_log.Add("ragdoll.SetRootPart(%d, \"%s\")", bone, TextOr(part));
    for (size_t i = 0; part && i < m_parts.size(); ++i) {
      if (m_parts[i] == part) return int32_t(i);
    }
    return -1;
  }
  void AddClothAttachments(int32_t mesh, int32_t handle, Geometry* geometry) override {
    // Writes a word instead of the address, which would differ from run to run and make the line
    // useless for comparison.
    m_log.Add("ragdoll.AddClothAttachments(%d, %d, %s)", mesh, handle, geometry ? "geometry" : "null");
  }

 private:
  std::vector<std::string> m_parts;
};

// Adds only wheels to the common face; trigger calls on a car come from the base and start with
// "car." through the kind given here.
class RecordingCarTemplate final : public RecordingObjectTemplate<IPhysicCarTemplate> {
 public:
  explicit RecordingCarTemplate(TemplateCallLog& log) : RecordingObjectTemplate(log, "car") {}
  void AddWheel(float x, float y, float z, float w) override { m_log.Add("car.AddWheel(%g, %g, %g, %g)", x, y, z, w); }
};

// The model-facing calls of a decoration, ragdoll or car object.
template <class Interface>
class RecordingModelObject : public tln_test::PhysicObjectZeros<Interface> {
 public:
  // The size is copied in, so each object keeps the state size that applied when it was made.
  RecordingModelObject(TemplateCallLog& log, const char* kind, int32_t stateSize)
      : stateSize(stateSize), m_log(log), m_kind(kind) {}
  virtual ~RecordingModelObject() = default;

  const char* SetName(const char* text) override {
    m_log.Add("%s.SetName(\"%s\")", m_kind, TextOr(text));
    name = text ? text : "";
    // Answers the position just after the text's closing zero, which lets a caller step through
    // texts packed one after another: "hip" moves it on by 4. The stored name is set first because
    // its length is used here. Null empties the name and gives null back.
    return text ? text + name.size() + 1 : nullptr;
  }
  const char* GetName() override { return name.c_str(); }
  void SetOwner(ModelInstance* instance, intptr_t userValue, PhysicObjectCallback sleep,
                PhysicObjectCallback wake) override {
    // Pointers are shown as words, so the line does not depend on addresses. The callbacks are not
    // kept, so neither sleep nor wake is ever called from this object.
    m_log.Add("%s.SetOwner(%s, %ld, %s, %s)", m_kind, instance ? "instance" : "null", static_cast<long>(userValue),
              sleep ? "sleep" : "null", wake ? "wake" : "null");
    owner = instance;
  }
  int32_t LockMesh(int32_t mesh) override {
    m_log.Add("%s.LockMesh(%d)", m_kind, mesh);
    // No mesh is handed out, so the caller's path that writes into a locked mesh is not exercised.
    return -1;
  }
  void SetRopeEnabled(const char* rope, int32_t enabled) override {
    m_log.Add("%s.SetRopeEnabled(\"%s\", %d)", m_kind, TextOr(rope), enabled);
  }
  void SetRopeMotion(const char* rope, const float* from, const float* to, float duration, int32_t release) override {
    // Both records must hold six floats and must not be null, as Six reads them directly. The
    // temporary strings live until the whole call has ended, so their c_str() pointers are good
    // while the line is formatted.
    m_log.Add("%s.SetRopeMotion(\"%s\", %s, %s, %g, %d)", m_kind, TextOr(rope), Six(from).c_str(), Six(to).c_str(),
              duration, release);
  }
  void SetRopeDistancesAndPosition(const char* rope, const float* values) override {
    m_log.Add("%s.SetRopeDistancesAndPosition(\"%s\", %s)", m_kind, TextOr(rope), Six(values).c_str());
  }
  // The state: stateSize bytes of the object's mark.
  void WriteState(void* buffer) {
    // Shared by the SaveState methods of the three object types, hence the fixed name in the line.
    // The buffer must have room for stateSize bytes, and a size of 0 writes nothing.
    m_log.Add("%s.SaveState(%d)", m_kind, stateSize);
    // memset uses the low byte of the mark, so with the default the state is a run of 0x5a bytes,
    // which a from-state factory then notes as "5a".
    std::memset(buffer, mark, static_cast<size_t>(stateSize));
  }

  // A rope record as "{a b c d e f}".
  static std::string Six(const float* v) {
    char text[160];
    // A float needs at most 12 characters with %g, as in -1.17549e-38. Six of them with five
    // spaces and two braces make 79, well within the buffer.
    std::snprintf(text, sizeof text, "{%g %g %g %g %g %g}", v[0], v[1], v[2], v[3], v[4], v[5]);
    return text;
  }

  std::string name;
  ModelInstance* owner = nullptr;
  int32_t stateSize;
  // A test can give two objects different marks before saving, and then tell from the factory's
  // line whose state was read.
  int mark = 0x5a;

 protected:
  TemplateCallLog& m_log;
  const char* m_kind;
};

class RecordingDecoration final : public RecordingModelObject<IPhysicDecoration> {
 public:
  RecordingDecoration(TemplateCallLog& log, int32_t stateSize) : RecordingModelObject(log, "decoration", stateSize) {}
  void SetModelBinding(const DecorationBinding& b) override {
    m_log.Add("decoration.SetModelBinding(%d, %d)", b.meshCount, b.geometryCount);
    // Stores the binding itself so that a test can look past the two counts in the line; whatever
    // its pointers refer to still belongs to the caller.
    binding = b;
  }
  // Must agree with what WriteState fills, because a caller sizes its buffer by this answer. Both
  // use the same member.
  int32_t GetSavedSize() override { return stateSize; }
  void SaveState(void* buffer) override { WriteState(buffer); }
  DecorationBinding binding;

  // The empty braces mean false. From here on the calls leave no line, and output parameters stay
  // as the caller set them, so it has to initialise them.
  bool HasSingleDynamicPart() override { return {}; }
  void GetSingleDynamicPartPosition(CVector& /*out*/) override {}
  void GetSingleDynamicPartOrientation(Quaternion& /*out*/) override {}
  void BreakTrigger(int32_t /*trigger*/) override {}
  void ReservedSignal() override {}
  void BreakTriggerAt(int32_t /*trigger*/, float /*x*/, float /*y*/, float /*z*/, float /*value*/) override {}
  void BreakTriggerAtObject(int32_t /*trigger*/, float /*value*/) override {}
  void SetPendingImpulse(float /*x*/, float /*y*/, float /*z*/, float /*value*/) override {}
  void SetPendingImpulseAtObject(float /*value*/) override {}
  void Step(const DecorationStepRecord& /*record*/, bool /*writeMatrices*/, float /*seconds*/) override {}
  void UpdateStaticObject() override {}
  int32_t RaycastTriggers(float /*a*/, float /*b*/, float /*c*/, float /*d*/, float /*e*/, float /*f*/,
                          CVector& /*out*/) override {
    return -1;
  }
  void GetTriggerPosition(CVector& /*out*/, int32_t /*trigger*/) override {}
  int32_t FindTrigger(const CStr& /*name*/) override { return -1; }
};

class RecordingRagdoll final : public RecordingModelObject<IPhysicRagdoll> {
 public:
  RecordingRagdoll(TemplateCallLog& log, int32_t stateSize) : RecordingModelObject(log, "ragdoll", stateSize) {}
  void AttachSkeleton(const RagdollSkeletonBinding& b) override {
    // Shows only whether each pointer was given. The full binding is kept in the member for closer
    // checks.
    m_log.Add("ragdoll.AttachSkeleton(%s, %s, %s)", b.skeleton ? "skeleton" : "null",
              b.boneMatrices ? "bones" : "null", b.clothSlots ? "cloth" : "null");
    binding = b;
  }
  int32_t GetSavedStateSize() override { return stateSize; }
  void SaveState(void* buffer) override { WriteState(buffer); }
  RagdollSkeletonBinding binding;

  // With a root that is never dynamic, a caller that asks first takes its path for a body the
  // physics does not move.
  bool IsRootDynamic() override { return {}; }
  void GetRootPosition(CVector& /*out*/) override {}
  void GetRootOrientation(Quaternion& /*out*/) override {}
  void GetRootMatrix(Matrix44& /*out*/) override {}
  void SetDynamic() override {}
  void SetRootPush(float /*dx*/, float /*dy*/, float /*dz*/, float /*strength*/, float /*sx*/, float /*sy*/,
                   float /*sz*/) override {}
  void ReservedA(int32_t /*a*/, int32_t /*b*/) override {}
  void ReservedB(int32_t /*a*/, int32_t /*b*/, int32_t /*c*/) override {}
};

// Differs from the other two objects in having no binding to keep; name, owner, ropes and state
// all come from the base.
class RecordingCar final : public RecordingModelObject<IPhysicCar> {
 public:
  RecordingCar(TemplateCallLog& log, int32_t stateSize) : RecordingModelObject(log, "car", stateSize) {}
  int32_t GetSavedStateSize() override { return stateSize; }
  void SaveState(void* buffer) override { WriteState(buffer); }

  void GetGroundPosition(CVector& /*out*/) override {}
  void GetGroundOrientation(Quaternion& /*out*/) override {}
  void GetGroundMatrix(Matrix44& /*out*/) override {}
  void UpdateGround(int32_t /*a*/, int32_t /*b*/) override {}
};

// Objects numbered from 7; shapes by their counts.
class RecordingStaticGeometry final : public IPhysicStaticGeometry {
 public:
  explicit RecordingStaticGeometry(TemplateCallLog& log) : m_log(log) {}
  int32_t GetType() override { return 15; }
  uint32_t CreateObject() override {
    // Noted before the increment, so the first line and the first answer are both 7. As numbering
    // starts above zero, a handle left at 0 by the caller stands out in later lines.
    m_log.Add("statics.CreateObject() = %u", m_next);
    return m_next++;
  }
  uint32_t AddTriangleMesh(uint32_t object, CVector p, Quaternion q, int32_t vertexCount, int32_t vertexStride,
                           const void* vertices, int32_t triangleCount, int32_t triangleStride, const void* triangles,
                           IPhysicMaterial* material, IPhysicCollisionGroup* /*group*/) override {
    // Counts and strides are shown as passed, while the arrays and material appear only as given
    // or null. The collision group is not in the line at all.
    m_log.Add("statics.AddTriangleMesh(%u, %g %g %g, %g %g %g %g, %d, %d, %s, %d, %d, %s, %s)", object, p.x, p.y, p.z,
              q.x, q.y, q.z, q.w, vertexCount, vertexStride, vertices ? "vertices" : "null", triangleCount,
              triangleStride, triangles ? "triangles" : "null", material ? "material" : "null");
    return 0;
  }
  void SetObjectPosition(uint32_t object, float x, float y, float z) override {
    m_log.Add("statics.SetObjectPosition(%u, %g, %g, %g)", object, x, y, z);
  }
  void SetObjectScale(uint32_t object, float x, float y, float z) override {
    m_log.Add("statics.SetObjectScale(%u, %g, %g, %g)", object, x, y, z);
  }
  void SetObjectRotation(uint32_t object, float x, float y, float z, float w) override {
    m_log.Add("statics.SetObjectRotation(%u, %g, %g, %g, %g)", object, x, y, z, w);
  }
  void RemoveObject(uint32_t object) override { m_log.Add("statics.RemoveObject(%u)", object); }

  // Boxes, spheres and convex shapes leave no trace, so an empty log does not prove that none were
  // added.
  uint32_t AddBox(uint32_t, CVector, Quaternion, float, float, float, IPhysicMaterial*, IPhysicCollisionGroup*) override {
    return 0;
  }
  uint32_t AddSphere(uint32_t, CVector, Quaternion, float, IPhysicMaterial*, IPhysicCollisionGroup*) override {
    return 0;
  }
  uint32_t AddConvex(uint32_t, CVector, Quaternion, int32_t, int32_t, const void*, IPhysicMaterial*,
                     IPhysicCollisionGroup*) override {
    return 0;
  }
  void SetObjectId(uint32_t, int32_t) override {}
  void SetShapeSubId(uint32_t, uint32_t, int32_t) override {}
  void CookObject(uint32_t) override {}
  void UpdateRegionContents() override {}
  // A size of 0 agrees with Save, which writes nothing.
  int32_t GetSaveSize() override { return 0; }
  void Save(void*) override {}
  void Load(const void*, int32_t) override {}
  int32_t AddRegion(float, float, float, float, float, float) override { return -1; }
  void RemoveRegion(int32_t) override {}
  void AddRegularRegions(float, float, float, float, float, float, int32_t, int32_t) override {}
  void Reserved() override {}
  void Clear() override {}

 private:
  TemplateCallLog& m_log;
  // Removing an object does not give its number back, so each handle in a log stands for a single
  // object.
  uint32_t m_next = 7;
};

// The engine: factories and releases of the three templates, everything else the engine's own.
class RecordingTemplateEngine final : public cEngineNovodex {
 public:
  // The templates, objects and static geometry refer to this member, so they must not be used once
  // the engine is gone.
  TemplateCallLog log;
  // Factories told to make nothing answer null, as the SDK-less engine does.
  bool makeDecorations = true;
  // The switch is read after the call is noted: a refused request still has its line, but does not
  // raise made.
  bool makeRagdolls = true;
  bool makeCars = true;
  // Counts templates of all three kinds together. When made equals released and strayReleases is
  // 0, each template has come back exactly once.
  int made = 0;
  int released = 0;
  // Releases of a template this engine did not make, or made and already took back.
  int strayReleases = 0;

  // Objects the factories make, and the size of the state each writes.
  bool makeObjects = true;
  // Set this before creating an object. The object copies the value, while the from-state
  // factories report the current one through read.
  int32_t objectStateSize = 0;
  RecordingStaticGeometry statics{log};
  // Each of these points to the latest object of its kind, or is null when the last request was
  // refused. Release does not clear it, because the object is still there to be read.
  RecordingDecoration* decoration = nullptr;
  RecordingRagdoll* ragdoll = nullptr;
  RecordingCar* car = nullptr;
  int objectsMade = 0;
  int objectsReleased = 0;

  ~RecordingTemplateEngine() override {
    // Deleting through Held reaches the right type by its virtual destructor.
    for (auto* o : m_objects) delete o;
    // Only templates that were not released are still listed, as Take removes the others. Deleting
    // them here does not raise released, so a test reads its counters before the engine goes.
    for (auto* t : m_decorations) delete t;
    for (auto* t : m_ragdolls) delete t;
    for (auto* t : m_cars) delete t;
  }

  IPhysicDecorationTemplate* CreateDecorationTemplate() override {
    log.Add("engine.CreateDecorationTemplate()");
    if (!makeDecorations) return nullptr;
    ++made;
    m_decorations.push_back(new RecordingDecorationTemplate(log));
    // The caller gets the pointer, but the list keeps ownership until the template is handed back
    // for release.
    return m_decorations.back();
  }
  IPhysicRagdollTemplate* CreateRagdollTemplate(int bones, int geometries) override {
    log.Add("engine.CreateRagdollTemplate(%d, %d)", bones, geometries);
    if (!makeRagdolls) return nullptr;
    ++made;
    m_ragdolls.push_back(new RecordingRagdollTemplate(log, bones, geometries));
    return m_ragdolls.back();
  }
  IPhysicCarTemplate* CreateCarTemplate() override {
    log.Add("engine.CreateCarTemplate()");
    if (!makeCars) return nullptr;
    ++made;
    m_cars.push_back(new RecordingCarTemplate(log));
    return m_cars.back();
  }
  IPhysicDecoration* CreateDecoration(IPhysicDecorationTemplate* t) override {
    log.Add("engine.CreateDecoration(%s)", t ? "template" : "null");
    // The same pointer goes to the test's member and to the caller, so both look at one object.
    // The template is noted but not kept by the object.
    return decoration = Make<RecordingDecoration>();
  }
  IPhysicDecoration* CreateDecorationFromState(IPhysicDecorationTemplate* t, const void* record, int* read) override {
    log.Add("engine.CreateDecorationFromState(%s, %s)", t ? "template" : "null", StateMark(record).c_str());
    // Filled in before Make looks at its switch, so the size is reported even when the answer is
    // null.
    if (read) *read = objectStateSize;
    return decoration = Make<RecordingDecoration>();
  }
  IPhysicRagdoll* CreateRagdoll(IPhysicRagdollTemplate* t) override {
    log.Add("engine.CreateRagdoll(%s)", t ? "template" : "null");
    return ragdoll = Make<RecordingRagdoll>();
  }
  IPhysicRagdoll* CreateRagdollFromState(IPhysicRagdollTemplate* t, const RagdollSavedState* record,
                                         int* read) override {
    // StateMark reads one byte of the record, so a record that is not null needs at least that
    // much, even when objectStateSize is 0.
    log.Add("engine.CreateRagdollFromState(%s, %s)", t ? "template" : "null", StateMark(record).c_str());
    if (read) *read = objectStateSize;
    return ragdoll = Make<RecordingRagdoll>();
  }
  IPhysicCar* CreateCar(IPhysicCarTemplate* t) override {
    log.Add("engine.CreateCar(%s)", t ? "template" : "null");
    return car = Make<RecordingCar>();
  }
  IPhysicCar* CreateCarFromState(IPhysicCarTemplate* t, const CarSavedState* record, int* read) override {
    log.Add("engine.CreateCarFromState(%s, %s)", t ? "template" : "null", StateMark(record).c_str());
    if (read) *read = objectStateSize;
    return car = Make<RecordingCar>();
  }
  // The readers of a known length record as the others do.
  IPhysicDecoration* CreateDecorationFromRecord(IPhysicDecorationTemplate* t, const void* record, size_t,
                                                int* read) override {
    // The length is dropped and the line reads "engine.CreateDecorationFromState(...)", so the log
    // does not show which of the two readers was called.
    return CreateDecorationFromState(t, record, read);
  }
  IPhysicRagdoll* CreateRagdollFromRecord(IPhysicRagdollTemplate* t, const void* record, size_t, int* read) override {
    return CreateRagdollFromState(t, static_cast<const RagdollSavedState*>(record), read);
  }
  IPhysicCar* CreateCarFromRecord(IPhysicCarTemplate* t, const void* record, size_t, int* read) override {
    return CreateCarFromState(t, static_cast<const CarSavedState*>(record), read);
  }
  void ReleaseDecoration(IPhysicDecoration* o) override { Drop(o, "Decoration"); }
  void ReleaseRagdoll(IPhysicRagdoll* o) override { Drop(o, "Ragdoll"); }
  void ReleaseCar(IPhysicCar* o) override { Drop(o, "Car"); }
  // Answers the same member each time and leaves no line, so its handles go on counting across
  // requests.
  IPhysicStaticGeometry* GetStaticGeometry() override { return &statics; }
  IPhysicMaterial* FindMaterial(const char* name) override {
    log.Add("engine.FindMaterial(\"%s\")", TextOr(name));
    // The qualified name calls the base version directly; without it this method would call itself
    // without end.
    return cEngineNovodex::FindMaterial(name);
  }

  void ReleaseDecorationTemplate(IPhysicDecorationTemplate* t) override { Take(m_decorations, t, "Decoration"); }
  void ReleaseRagdollTemplate(IPhysicRagdollTemplate* t) override { Take(m_ragdolls, t, "Ragdoll"); }
  void ReleaseCarTemplate(IPhysicCarTemplate* t) override { Take(m_cars, t, "Car"); }

 private:
  // Objects live until the engine goes, so that a test reads one after its release.
  struct Held {
    // Needed because the list deletes objects through this base, and the three kinds of object
    // come from different template bases.
    virtual ~Held() = default;
  };
  template <class T>
  struct Kept final : Held {
    explicit Kept(T* o) : object(o) {}
    // The wrapper owns its object, so nothing else may delete it; the public pointers and the
    // caller's are only views.
    ~Kept() override { delete object; }
    T* object;
  };
  template <class T>
  T* Make() {
    // A refused request leaves objectsMade alone and adds nothing to the list.
    if (!makeObjects) return nullptr;
    ++objectsMade;
    T* o = new T(log, objectStateSize);
    m_objects.push_back(new Kept<T>(o));
    return o;
  }
  template <class I>
  void Drop(I* o, const char* kind) {
    // Only the words in the line depend on the object, and nothing is freed.
    log.Add("engine.Release%s(%s)", kind, o ? "object" : "null");
    // Counts each call with an object, without checking whose it is. Releasing one object twice
    // gives 2, so a double release shows as more released than made.
    if (o) ++objectsReleased;
  }
  // The first byte of a saved state, in hex: shows which bytes the state was read from.
  static std::string StateMark(const void* record) {
    if (!record) return "null";
    char text[8];
    // Two hex digits and the closing zero fit the buffer. Going through unsigned char keeps a byte
    // such as 0xff as "ff" instead of a sign-extended value.
    std::snprintf(text, sizeof(text), "%02x", *static_cast<const unsigned char*>(record));
    return text;
  }

  template <class T, class I>
  void Take(std::vector<T*>& list, I* t, const char* kind) {
    // The line is written before the null test, so a null release is visible in the log but
    // changes no counter.
    log.Add("engine.Release%sTemplate(%s)", kind, t ? "template" : "null");
    if (!t) return;
    for (size_t i = 0; i < list.size(); ++i) {
      // Compares addresses only, so a pointer this engine does not know is counted as stray
      // without being read.
      if (list[i] == t) {
        delete list[i];
        // The entry has to go along with the template, or the destructor would delete it a second
        // time and a repeated release would not count as stray.
        list.erase(list.begin() + long(i));
        ++released;
        return;
      }
    }
    ++strayReleases;
  }

  std::vector<RecordingDecorationTemplate*> m_decorations;
  std::vector<RecordingRagdollTemplate*> m_ragdolls;
  std::vector<RecordingCarTemplate*> m_cars;
  // Grows with each object made and is emptied only by the destructor.
  std::vector<Held*> m_objects;
};

// Makes the engine the scene's physics engine (through a scene host of its own) while it lives,
// and puts the host and engine that were installed before back.
class TemplateEngineScope {
 public:
  // The initialisers save the old host and engine before the body overwrites them; reading them
  // later would save the new ones.
  explicit TemplateEngineScope(IPhysicEngine* engine) : m_previous(GetSceneHost()), m_previousEngine(Current()) {
    Current() = engine;
    // Looks up the engine at each request instead of capturing the one passed in, so every scope's
    // host follows the shared pointer.
    m_host.physics = [] { return Current(); };
    SetSceneHost(&m_host);
  }
  ~TemplateEngineScope() {
    // Both have to be put back. After an inner scope for engine B inside one for A, the outer host
    // would still answer B if only the host were restored. Scopes must therefore end in the
    // reverse order of their start.
    SetSceneHost(m_previous);
    Current() = m_previousEngine;
  }
  // The installed host is a member whose address the scene was given, and a copy would also
  // restore the former state a second time.
  TemplateEngineScope(const TemplateEngineScope&) = delete;
  TemplateEngineScope& operator=(const TemplateEngineScope&) = delete;

 private:
  static IPhysicEngine*& Current() {
    // One pointer for the whole program, returned by reference so that the same function serves to
    // read and to set it. It is null until a scope first sets it.
    static IPhysicEngine* engine = nullptr;
    return engine;
  }
  // Installed by address, so the scope object must live for as long as the scene may ask for its
  // physics engine.
  SceneHost m_host;
  const SceneHost* m_previous;
  IPhysicEngine* m_previousEngine;
};

}  // namespace tln::test
