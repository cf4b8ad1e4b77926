#pragma once
// Pixel-shader 1.1 assembly as an HLSL pixel function, so that the shader compiler builds it as
// it builds the project's other pixel shaders.
#include <string>

namespace tln::render {

// A pixel-shader 1.1 listing as an HLSL pixel function "PS_Assembled": its version line, then
// def, tex, mov, mul, add, dp3 and lrp with the result modifiers _sat, _x2, _x4, _d2, the source
// modifiers -, 1-, _bias, _bx2 and a replicated component, write masks, and "+" co-issue marks.
// Constant registers not defined in the listing read element n of the array global
// "psRegisters"; texture register n samples sampler n at TEXCOORDn. Empty on success;
// otherwise why the listing is refused (the first instruction or operand outside the above).
std::string TranslatePs11(const std::string& text, std::string& hlsl);

}  // namespace tln::render
