#pragma once
// What the application sees of the physics engine. (Placeholder: least form until the physics engine
// lands: the engine made here simulates nothing and creates nothing; tests use a recording subclass.)

namespace tln {

class Kernel;

class IPhysicEngine {
 public:
  IPhysicEngine() = default;
  IPhysicEngine(const IPhysicEngine&) = delete;
  IPhysicEngine& operator=(const IPhysicEngine&) = delete;
  virtual ~IPhysicEngine() = default;

  // The render callback the step calls around its simulation: stage 0 before, 1 after
  // starting, 2 after fetching the results; fromEngine is true for those calls.
  using EventCallback = void (*)(int stage, bool fromEngine);
  virtual void SetEventCallback(EventCallback callback) { m_callback = callback; }
  // One step; debug asks for debug drawing.
  virtual void Simulate(float /*timeStep*/, bool /*debug*/) {}
  virtual void SetCameraProjection(float /*fov*/, float /*aspect*/, float /*nearZ*/, float /*farZ*/) {}
  virtual void SetDebugCamera(float /*ox*/, float /*oy*/, float /*oz*/, float /*fx*/, float /*fy*/, float /*fz*/,
                              float /*ux*/, float /*uy*/, float /*uz*/) {}
  virtual void SetVisualizationScale(float /*scale*/) {}
  // The statistics overlay's queries: a figure by name ("engineActors", "joints", ...; 0 when
  // unknown), the testing flag and its four test integers.
  virtual int GetStatistic(const char* /*name*/) { return 0; }
  virtual bool IsTesting() { return false; }
  virtual int GetTestInt(int /*index*/) { return 0; }

 protected:
  EventCallback m_callback = nullptr;
};

// Placeholder: an engine that does nothing; false (and no engine) only without an out pointer.
inline bool CreatePhysicEngine(int /*flag*/, IPhysicEngine** out, Kernel* /*kernel*/) {
  if (!out) return false;
  *out = new IPhysicEngine();
  return true;
}
// A null engine is ignored.
inline void DestroyPhysicEngine(IPhysicEngine* engine) { delete engine; }

}  // namespace tln
