// The outline of a selected model: its back faces pushed out along their normals in one flat
// colour, so that a rim shows around the model drawn before.
#include "lib.fx"
#include "VariousForModels/model_vertex.fx"

float4 g_ObjectColor : OBJECTCOLOR;

// How far the rim reaches out, in world units.
static const float kOutlineWidth = 0.02;

float4 Outline(ModelPoint p)
{
  const float4 world = mul(p.position, g_World);
  return mul(float4(world.xyz + WorldNormal(p) * kOutlineWidth, 1.0), g_ViewProjection);
}

float4 VsOutline(ModelVertex v) : POSITION { return Outline(Place(v)); }
float4 VsOutlineSkinned(SkinnedVertex v) : POSITION { return Outline(Place(v)); }

float4 PsOutline() : COLOR { return float4(g_ObjectColor.rgb, 1.0); }

technique outline
{
  pass P0
  {
    CullMode = CW;
    ZWriteEnable = false;
    VertexShader = compile vs_2_0 VsOutline();
    PixelShader = compile ps_2_0 PsOutline();
  }
}

#define HARDWARE_SKINNING
technique outlineSkinned
{
  pass P0
  {
    CullMode = CW;
    ZWriteEnable = false;
    VertexShader = compile vs_2_0 VsOutlineSkinned();
    PixelShader = compile ps_2_0 PsOutline();
  }
}
#undef HARDWARE_SKINNING
