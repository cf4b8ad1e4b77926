#pragma once
// How an effect's parameters are reached. The engine sets parameters by number; an effect
// declares a global with the semantic of that number (`texture DiffuseMap : DIFFUSEMAP;`,
// `float4 g_Powers : POWERS;`), and the number reaches the global of that semantic, or else the
// global named as the semantic. The renderer's own values (matrices, camera, sun, fog) are not
// numbered: it writes them at each draw into the globals of their semantics.
#include <cstring>
#include <string>
#include <string_view>

namespace tln::render {

struct EffectParameterName {
  int number;
  const char* semantic;  // upper case, as the shader compiler reports semantics
};

// One row per number the engine sets.
inline constexpr EffectParameterName kEffectParameterNames[] = {
    {6, "SHADOWWORLDVIEWPROJECTION"},  // world x the light's view-projection (shadow casters)
    {7, "BONEMATRICES"},               // the skinned draw's bone palette
    {8, "LANDSCAPESHADOWMATRIX"},      // the terrain's shadow-texture matrix
    {11, "DIFFUSEMAP"},                // diffuse of the stage's "from" key; fur colour
    {12, "BUMPMAP"},
    {14, "ENVIRONMENTMAP"},
    {15, "SPECULARMAP"},
    {16, "GLOWMAP"},
    {17, "DIFFUSEMAP2"},  // the "to" keys of a cross-fade
    {18, "BUMPMAP2"},
    {21, "SPECULARMAP2"},
    {22, "GLOWMAP2"},
    {23, "FURDENSITYMAP"},
    {24, "SHADOWMAP"},       // the receivers' shadow target
    {26, "CLOUDSHADOWMAP"},  // the terrain's shadow / clouds texture
    {28, "LIGHTMAPA"},
    {29, "LIGHTMAPB"},
    {30, "LIGHTSHADOW0"},  // shadow textures of dynamic lights 0..2
    {31, "LIGHTSHADOW1"},
    {32, "LIGHTSHADOW2"},
    {35, "TIME"},  // the frame's start in seconds
    {36, "AMBIENTCOLOR"},
    {37, "SUNDIFFUSE"},
    {39, "GLOWINTENSITY"},
    {40, "OBJECTCOLOR"},
    {41, "SHADOWCOLOR"},  // the receivers' shadow colour
    {42, "LIGHTPOSITIONS"},  // position, inverse radius
    {43, "LIGHTCOLORS"},     // colour, cone ratio
    {44, "LIGHTSPOTS"},      // spot direction, cone value
    {45, "LIGHTSUSED"},      // 16 ints, 1 for each light in use
    {47, "FOGTERM"},
    {48, "POWERS"},  // specular power, reflection power, parallax depth, parallax angle
    {49, "BLENDS"},  // diffuse, specular and bump cross-fade fractions
    {50, "FURGRAVITY"},
    {51, "FURLAYER"},
    {52, "FURALPHA"},
    {53, "BOXCENTRE"},
    {54, "OBJECTVECTOR"},
    {57, "INVERSEFAR"},  // 1 / the far distance of a shadow map's cube faces
    {58, "JITTER"},  // light-map jitter; the shadow depth bias
    {59, "BAKEVECTOR"},
    {60, "PARTICLESPARAMS"},  // the particles' tile size and coordinate unit
    {61, "DISTORTION"},       // the hot air's distortion
    {62, "G_BRIGHTNESS"},     // the effects' brightness less 1
    {63, "FLUIDWINDOW"},      // a fluid surface's screen window
};

// The semantic of a parameter number; null for a number the engine does not set.
inline const char* EffectParameterSemantic(int number) {
  for (const EffectParameterName& row : kEffectParameterNames) {
    if (row.number == number) return row.semantic;
  }
  return nullptr;
}

// Whether a global answers to the semantic: it carries it, or carries none and is named as it,
// letters in either case ("particlesParams" answers "PARTICLESPARAMS").
inline bool AnswersSemantic(const std::string& semantic, const std::string& name, const char* wanted) {
  const std::string& text = semantic.empty() ? name : semantic;
  const size_t n = std::strlen(wanted);
  if (text.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char x = text[i], y = wanted[i];
    if (x >= 'a' && x <= 'z') x = char(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = char(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// The renderer's own values, written at each draw into the globals of these semantics.
inline constexpr const char* kRendererSemantics[] = {
    "WORLD",           "VIEW",           "PROJECTION",  "WORLDVIEW", "VIEWPROJECTION", "WORLDVIEWPROJECTION",
    "WORLDINVERSE",    "VIEWINVERSE",    "CAMERAPOSITION",            // the eye in world space (x, y, z, 1)
    "SUNDIRECTION",                                                   // towards the sun, unit length
    "FOGCOLOR",                                                       // red, green, blue, 1
    "FOGRANGE",                                                       // start, end, 1 / (end - start), enabled 0/1
};

}  // namespace tln::render
