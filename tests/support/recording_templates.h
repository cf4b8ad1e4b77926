#pragma once
// A physics engine whose template factories make recording templates: every call a model makes
// on a decoration, ragdoll or car template becomes one line of a shared call log, in order, so
// that a test reads the sequence. Lines are "Name(arg, ...)": ints in decimal, floats with %g,
// texts in double quotes (null as null), vertex and triangle arrays by their count only, cooked
// data by its size. Parts, triggers and bones resolve by name the way the engine's templates
// do, enough for the model's look-ups; nothing is simulated.
//
// A factory can be told to make nothing (as the SDK-less engine does), and the engine counts
// what it made and what came back, so that a test sees each template released once.
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/scene/SceneHost.h"
#include "physics/IPhysicObjectTemplate.h"
#include "physics/engine/EngineNovodex.h"

namespace tln::test {

class TemplateCallLog {
 public:
  void Add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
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
      if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
    }
    return out;
  }
  std::vector<std::string> lines;
};

inline const char* TextOr(const char* text) { return text ? text : "(null)"; }

// The common face: triggers by name, bounds empty.
template <class Interface>
class RecordingObjectTemplate : public Interface {
 public:
  RecordingObjectTemplate(TemplateCallLog& log, const char* kind) : m_log(log), m_kind(kind) {}
  virtual ~RecordingObjectTemplate() = default;

  void SetUserValue(int32_t value) override { m_userValue = value; }
  int32_t GetUserValue() override { return m_userValue; }
  int32_t AddSphereTrigger(const char* name, float x, float y, float z, float qx, float qy, float qz, float qw,
                           float radius) override {
    m_log.Add("%s.AddSphereTrigger(\"%s\", %g, %g, %g, %g, %g, %g, %g, %g)", m_kind, TextOr(name), x, y, z, qx, qy,
              qz, qw, radius);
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
    m_log.Add("%s.AddTriggerConvex(%d, %g, %g, %g, %g, %g, %g, %g, %d)", m_kind, volume, x, y, z, qx, qy, qz, qw,
              vertexCount);
  }
  void AddTriggerCookedConvex(int32_t volume, float x, float y, float z, float qx, float qy, float qz, float qw,
                              int32_t vertexCount, const CVector*, int32_t dataSize, const void*) override {
    m_log.Add("%s.AddTriggerCookedConvex(%d, %g, %g, %g, %g, %g, %g, %g, %d, %d)", m_kind, volume, x, y, z, qx, qy,
              qz, qw, vertexCount, dataSize);
  }
  Aabb GetPartBounds(int32_t) override { return Aabb(); }
  Aabb GetBounds() override { return Aabb(); }
  int32_t GetPartCount() override { return 0; }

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
    return int32_t(m_triggers.size() - 1);
  }

  TemplateCallLog& m_log;
  const char* m_kind;
  int32_t m_userValue = 0;
  std::vector<std::string> m_triggers;
};

class RecordingDecorationTemplate final : public RecordingObjectTemplate<IPhysicDecorationTemplate> {
 public:
  explicit RecordingDecorationTemplate(TemplateCallLog& log) : RecordingObjectTemplate(log, "decoration") {}

  // AddBody answers -1 once this many bodies exist.
  int bodyLimit = 1 << 20;

  int32_t AddBody(const char* name, float x, float y, float z, float qx, float qy, float qz, float qw, float mass,
                  int32_t kind) override {
    m_log.Add("decoration.AddBody(\"%s\", %g, %g, %g, %g, %g, %g, %g, %g, %d)", TextOr(name), x, y, z, qx, qy, qz,
              qw, mass, kind);
    if (int(m_bodies.size()) >= bodyLimit) return -1;
    m_bodies.emplace_back(name ? name : "");
    return int32_t(m_bodies.size() - 1);
  }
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
  void AddJoint(const char* name, const char* body1, const char* body2, float, float, float, float, float, float,
                float, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, float, float, float, float, float, bool,
                float, float) override {
    m_log.Add("decoration.AddJoint(\"%s\", \"%s\", \"%s\")", TextOr(name), TextOr(body1), TextOr(body2));
  }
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
  int32_t GetTriggerPointCount(int32_t) override { return 0; }
  int32_t GetTriggerPoint(int32_t, int32_t) override { return -1; }

 private:
  std::vector<std::string> m_bodies;
};

class RecordingRagdollTemplate final : public RecordingObjectTemplate<IPhysicRagdollTemplate> {
 public:
  RecordingRagdollTemplate(TemplateCallLog& log, int bones, int geometries)
      : RecordingObjectTemplate(log, "ragdoll"), jointCapacity(bones), partCapacity(geometries) {}

  const int jointCapacity;
  const int partCapacity;

  void AddPartMesh(int32_t geometry, const char* name, const char*, const char*, int32_t vertexCount,
                   const CVector*, int32_t triangleCount, const int32_t*, bool foundation) override {
    m_log.Add("ragdoll.AddPartMesh(%d, \"%s\", %d, %d, %d)", geometry, TextOr(name), vertexCount, triangleCount,
              int(foundation));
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
  int32_t SetRootPart(int32_t bone, const char* part) override {
    m_log.Add("ragdoll.SetRootPart(%d, \"%s\")", bone, TextOr(part));
    for (size_t i = 0; part && i < m_parts.size(); ++i) {
      if (m_parts[i] == part) return int32_t(i);
    }
    return -1;
  }
  void AddClothAttachments(int32_t mesh, int32_t handle, Geometry* geometry) override {
    m_log.Add("ragdoll.AddClothAttachments(%d, %d, %s)", mesh, handle, geometry ? "geometry" : "null");
  }

 private:
  std::vector<std::string> m_parts;
};

class RecordingCarTemplate final : public RecordingObjectTemplate<IPhysicCarTemplate> {
 public:
  explicit RecordingCarTemplate(TemplateCallLog& log) : RecordingObjectTemplate(log, "car") {}
  void AddWheel(float x, float y, float z, float w) override { m_log.Add("car.AddWheel(%g, %g, %g, %g)", x, y, z, w); }
};

// The engine: factories and releases of the three templates, everything else the engine's own.
class RecordingTemplateEngine final : public cEngineNovodex {
 public:
  TemplateCallLog log;
  // Factories told to make nothing answer null, as the SDK-less engine does.
  bool makeDecorations = true;
  bool makeRagdolls = true;
  bool makeCars = true;
  int made = 0;
  int released = 0;
  // Releases of a template this engine did not make, or made and already took back.
  int strayReleases = 0;

  ~RecordingTemplateEngine() override {
    for (auto* t : m_decorations) delete t;
    for (auto* t : m_ragdolls) delete t;
    for (auto* t : m_cars) delete t;
  }

  IPhysicDecorationTemplate* CreateDecorationTemplate() override {
    log.Add("engine.CreateDecorationTemplate()");
    if (!makeDecorations) return nullptr;
    ++made;
    m_decorations.push_back(new RecordingDecorationTemplate(log));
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
  void ReleaseDecorationTemplate(IPhysicDecorationTemplate* t) override { Take(m_decorations, t, "Decoration"); }
  void ReleaseRagdollTemplate(IPhysicRagdollTemplate* t) override { Take(m_ragdolls, t, "Ragdoll"); }
  void ReleaseCarTemplate(IPhysicCarTemplate* t) override { Take(m_cars, t, "Car"); }

 private:
  template <class T, class I>
  void Take(std::vector<T*>& list, I* t, const char* kind) {
    log.Add("engine.Release%sTemplate(%s)", kind, t ? "template" : "null");
    if (!t) return;
    for (size_t i = 0; i < list.size(); ++i) {
      if (list[i] == t) {
        delete list[i];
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
};

// Makes the engine the scene's physics engine (through a scene host of its own) while it lives,
// and puts the host and engine that were installed before back.
class TemplateEngineScope {
 public:
  explicit TemplateEngineScope(IPhysicEngine* engine) : m_previous(GetSceneHost()), m_previousEngine(Current()) {
    Current() = engine;
    m_host.physics = [] { return Current(); };
    SetSceneHost(&m_host);
  }
  ~TemplateEngineScope() {
    SetSceneHost(m_previous);
    Current() = m_previousEngine;
  }
  TemplateEngineScope(const TemplateEngineScope&) = delete;
  TemplateEngineScope& operator=(const TemplateEngineScope&) = delete;

 private:
  static IPhysicEngine*& Current() {
    static IPhysicEngine* engine = nullptr;
    return engine;
  }
  SceneHost m_host;
  const SceneHost* m_previous;
  IPhysicEngine* m_previousEngine;
};

}  // namespace tln::test
