#pragma once
// What the game's select and action handlers ask of the scene and the renderer: the pick
// under the cursor, a segment trace, the nodes inside a screen rectangle and the direction
// through a screen point. A test puts a recorder in its place.
#include <vector>

#include "core/maths.h"

namespace tln {
class SgNode;
}

namespace game {

class CTalon3d;

class ControlParts {
 public:
  explicit ControlParts(CTalon3d& game) : m_game(game) {}
  virtual ~ControlParts() = default;
  ControlParts(const ControlParts&) = delete;
  ControlParts& operator=(const ControlParts&) = delete;

  // The application's pick record: the picked node (null for none) and its hit point.
  virtual tln::SgNode* Pick(CVector* hitPoint);
  // The first model node the segment hits in the client world, bounding boxes scaled by coeff.
  virtual tln::SgNode* TraceModels(const CVector& from, const CVector& to, float coeff);
  // Appends the model nodes whose position projects inside the rectangle (corners in any
  // order).
  virtual void ModelsInRect(std::vector<tln::SgNode*>* out, const CVector2& a, const CVector2& b);
  // The world direction of the ray through the screen point.
  virtual CVector RayDirection(float x, float y);

 protected:
  CTalon3d& m_game;
};

}  // namespace game
