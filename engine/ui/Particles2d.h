#pragma once
// What windows use of the 2D-particle server and of the 3D-sound server: an effect instance
// attached to a window, and the sound index of a named sound model. Both servers live above
// the interface; the station's host reaches them.
#include "core/stringtln.h"

namespace tln::ui {

// One running instance of a 2D particle effect.
class ParticleEffect2D {
 public:
  virtual ~ParticleEffect2D() = default;
  // 1 frees the instance.
  virtual void Release(int how) = 0;
  virtual void SetTransform(const float rows[3][4]) = 0;
  virtual void Render() = 0;
  virtual void UpdateMovement(float elapsed, float frame, float x, float y, float z, bool emitting) = 0;
  virtual void UpdateTime(float elapsed, float frame) = 0;
  virtual void SetOffset(float x, float y, float z) = 0;
};

struct Particles2dServer {
  // A new instance of the named effect when it is loaded, else null (also without a host).
  static ParticleEffect2D* CreateEffect(const CStr& effect);
};

// The sound plug-in's index of the named sound model of the 3D-sound server; -1 when none.
int FindSoundModelIndex(const CStr& model);

}  // namespace tln::ui
