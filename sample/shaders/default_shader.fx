// The effect of shaders without a compiled effect of their own: the sun over the diffuse map
// and the fog, with no dynamic lights and no other feature (the "diffuse" shader's plain
// technique, built from the same include files).
#include "lib.fx"
#include "ShaderGeneration/constants.fx"

#define DIFFUSE
#define VsMain VS_NAME( Default )
#define PsMain PS_NAME( Default )
#define VS_INPUT VS_INPUT_NAME( Default )
#define VS_OUTPUT VS_OUTPUT_NAME( Default )
#define TechniqueName default
#define NUM_LIGHTS 0
#include "ShaderGeneration/defines.fx"
#include "ShaderGeneration/vs_input.fx"
#include "ShaderGeneration/vs_output.fx"
#include "ShaderGeneration/shader_vs.fx"
#include "ShaderGeneration/shader_ps.fx"

#include "ShaderGeneration/technique.fx"
{
  pass P1
  {
    VertexShader = compile vs_2_0 VsMain();
    PixelShader = compile ps_2_0 PsMain();
  }
}
#include "ShaderGeneration/undef.fx"
#undef DIFFUSE
