#pragma once
// The camera classes as scripts see them: CAffineXForm (a position and yaw/pitch/roll angles in
// radians) and CCamera (field of view, clip distances and an extra rotation). Both are abstract
// for scripts: they are never created by name. Both read and write themselves as attributes
// of an XML element (the application's state keeps its camera in "Camera").
#include "core/maths.h"
#include "engine/script/Scriptable.h"

namespace tln {

namespace cmn {
class XmlFile;
class XmlNode;
}  // namespace cmn

class CAffineXForm : public IScriptable {
 public:
  CAffineXForm() = default;
  ~CAffineXForm() override = default;
  TLN_DECLARE_CLASS()

  // WorldOrigin, then RotYaw, RotPitch and RotRoll, each only when present; a number that
  // is not finite keeps its field.
  virtual void LoadFromXml(cmn::XmlFile* file, cmn::XmlNode* node);
  // WorldOrigin "%.3f %.3f %.3f", RotYaw, RotPitch, RotRoll "%.3f", in that order.
  virtual void SaveToXml(cmn::XmlFile* file, cmn::XmlNode* node);

  // Brings each angle into -pi .. pi on its own, in float arithmetic.
  void NormaliseAngles();

  // CMatrix::SetRotationYXZ (yaw, pitch, roll).
  void GetRotationMatrix(Matrix44& out) const;
  // Sets the angles from the left-handed look-at matrix of the position, target and up.
  void LookAt(const CVector& target, const CVector& up);
  // LookAt with up (0, 1, 0).
  void LookAtUp(const CVector& target);

  const CVector& GetWorldOrigin() const { return m_worldOrigin; }
  void SetWorldOrigin(const CVector& origin) { m_worldOrigin = origin; }
  float GetRotYaw() const { return m_rotYaw; }
  float GetRotPitch() const { return m_rotPitch; }
  float GetRotRoll() const { return m_rotRoll; }
  void SetRotation(float yaw, float pitch, float roll) {
    m_rotYaw = yaw;
    m_rotPitch = pitch;
    m_rotRoll = roll;
  }

 protected:
  CVector m_worldOrigin;
  float m_rotYaw = 0.0f;
  float m_rotPitch = 0.0f;
  float m_rotRoll = 0.0f;

  friend struct CameraBindings;
};

class CCamera : public CAffineXForm {
 public:
  CCamera() = default;
  ~CCamera() override = default;
  TLN_DECLARE_CLASS()

  // The base attributes, then FovX and FovY as stored (nothing is recomputed).
  void LoadFromXml(cmn::XmlFile* file, cmn::XmlNode* node) override;
  void SaveToXml(cmn::XmlFile* file, cmn::XmlNode* node) override;

  // The aspect is the renderer's when r_autoAspect is on, else width / height; fov (degrees) is
  // clamped to [1, 179.9] and fovY follows from both. A width / height that is no positive
  // finite ratio keeps the current aspect.
  void SetFov(float fov, float width, float height);
  // Moves the position by v turned by the transpose of the angles' row-vector rotation.
  void MoveAlong(const CVector& v);
  // The same with the extra rotation applied after the angles.
  void MoveAlongWithMultQuat(const CVector& v);
  void SetMultQuat(const Quaternion& q) { m_multQuat = q; }
  // Stored unchanged (near may exceed far).
  void SetNearFarDistances(float nearDist, float farDist) {
    m_near = nearDist;
    m_far = farDist;
  }

  float GetFov() const { return m_fov; }
  float GetFovY() const { return m_fovY; }
  float GetAspect() const { return m_aspect; }
  float GetNear() const { return m_near; }
  float GetFar() const { return m_far; }
  void SetFar(float farDist) { m_far = farDist; }
  const Quaternion& GetMultQuat() const { return m_multQuat; }

 protected:
  float m_fov = 90.0f;
  float m_fovY = 67.500015f;
  float m_aspect = 1.333333f;
  float m_near = 0.1f;
  float m_far = 200.0f;
  Quaternion m_multQuat{0.0f, 0.0f, 0.0f, 1.0f};

  friend struct CameraBindings;
};

}  // namespace tln
