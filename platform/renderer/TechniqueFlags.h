#pragma once
// The flag word of a generated technique, from the macros defined where its text begins (the
// shader builder's defines): a bit per technique flag name, bit 0 first, then lit (dynamic
// lights), high quality and all lights in one technique.
#include <cstdint>

namespace tln::render {

inline constexpr const char* kTechniqueFlagNames[] = {
    "HARDWARE_SKINNING", "DYNAMIC_SHADOW", "USE_LIGHT_MAP", "VERTEX_ANIMATION", "TEXTURE_ANIMATION",
    "STATIC_COLOR_TRANSFORM", "LINEAR_SPACE", "FALLOFF_EFFECT", "DYNAMIC_LIGHTS", "HI_DYNAMIC_LIGHT_QUALITY"};
inline constexpr uint32_t kTechniqueLit = 0x100;
inline constexpr uint32_t kTechniqueHighQuality = 0x200;
inline constexpr uint32_t kTechniqueAllLights = 0x1000;
// A macro whose number is added to the flag word: the utility effects' bits that have no name
// (0x400, 0x800: the shadow-map variants and the light-map bake's passes).
inline constexpr const char kTechniqueFlagWordMacro[] = "TECHNIQUE_FLAGS";

// macros: any map from a macro's name (count(name)); lights: the technique's NUM_LIGHTS.
template <class Macros>
uint32_t TechniqueFlagsOf(const Macros& macros, long lights) {
  uint32_t flags = 0;
  for (uint32_t bit = 0; bit < sizeof kTechniqueFlagNames / sizeof kTechniqueFlagNames[0]; ++bit) {
    if (macros.count(kTechniqueFlagNames[bit])) flags |= 1u << bit;
  }
  if (lights > 0) flags |= kTechniqueLit;
  if (macros.count("USE_DYNAMIC_LIGHT_PS_3_0")) flags |= kTechniqueLit | kTechniqueAllLights;
  if (macros.count("DYNAMIC_LIGHT_HI_QUALITY")) flags |= kTechniqueHighQuality;
  return flags;
}

}  // namespace tln::render
