#pragma once
// The landscape's height field: a grid of columns x rows heights over size x by size z.
#include "core/maths.h"
#include "physics/IPhysicPrimitive.h"

namespace tln {

class IPhysicHeightField : public IPhysicPrimitive {
 public:
  // 7.
  int32_t GetType() override = 0;
  // Copies the name with its terminator; returns the position behind the terminator in text.
  virtual const char* SetCollisionGroupName(const char* text) = 0;
  virtual void SetPosition(float x, float y, float z) = 0;
  virtual void GetPosition(CVector& out) = 0;
  virtual int32_t GetColumnCount() = 0;
  virtual int32_t GetRowCount() = 0;
  virtual float GetSizeX() = 0;
  virtual float GetSizeZ() = 0;
  virtual float GetHeight(float x, float z) = 0;
  virtual void GetNormal(CVector& out, float x, float z) = 0;

 protected:
  ~IPhysicHeightField() = default;
};

}  // namespace tln
