#pragma once
// What the light collection and the sampled lights read of a light node beyond its fields.
#include "core/maths.h"
#include "engine/scene/SgNode.h"

namespace tln {

// The light's falloff at the point, unweighted: 1 at its world origin and up to the inner
// radius, falling linearly to 0 at the outer radius, 0 beyond it. (Placeholder: least form on
// the thin light node; the weighted form comes with the light node's shadow factor and
// brightness.)
float GetLightIntensityAt(const SgLightNode& light, const CVector& point);
// The light's base colour.
inline const CVector& GetLightColour(const SgLightNode& light) { return light.colour; }

}  // namespace tln
