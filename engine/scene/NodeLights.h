#pragma once
// What the light collection and the sampled lights read of a light node beyond its fields.
#include "core/maths.h"
#include "engine/scene/SgNode.h"

namespace tln {

// The light's falloff at the point: 1 at its world origin and up to the inner radius, falling
// linearly to 0 at the outer radius, 0 beyond it. Weighted, it is further scaled by the shadow
// factor, the brightness and the brightest of the base colour's components, so that a dim or
// faint light counts for less. (Placeholder: least form on the thin light node.)
float GetLightIntensityAt(const SgLightNode& light, const CVector& point, bool weighted);
// The light's base colour.
inline const CVector& GetLightColour(const SgLightNode& light) { return light.colour; }

}  // namespace tln
