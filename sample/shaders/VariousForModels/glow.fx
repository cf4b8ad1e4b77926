// The glow pass: each glowing model's glow map, cross-faded between its two keys and scaled by
// the glow intensity, added over the frame.
#include "lib.fx"
#include "VariousForModels/model_vertex.fx"

texture g_GlowMap : GLOWMAP;
texture g_GlowMap2 : GLOWMAP2;
float g_GlowIntensity : GLOWINTENSITY;

sampler2D GlowSampler = sampler_state
{
  Texture = <g_GlowMap>;
  MinFilter = Linear; MagFilter = Linear; MipFilter = Linear;
  AddressU = Wrap; AddressV = Wrap;
};
sampler2D GlowSampler2 = sampler_state
{
  Texture = <g_GlowMap2>;
  MinFilter = Linear; MagFilter = Linear; MipFilter = Linear;
  AddressU = Wrap; AddressV = Wrap;
};

struct GlowOut
{
  float4 position : POSITION;
  float2 uv : TEXCOORD0;
};

GlowOut Glow(ModelPoint p)
{
  GlowOut o;
  o.position = mul(p.position, g_WorldViewProjection);
  o.uv = p.uv;
  return o;
}

GlowOut VsGlow(ModelVertex v) { return Glow(Place(v)); }
GlowOut VsGlowSkinned(SkinnedVertex v) { return Glow(Place(v)); }

float4 PsGlow(GlowOut i) : COLOR
{
  const float4 glow = lerp(tex2D(GlowSampler, i.uv), tex2D(GlowSampler2, i.uv), g_Blends.x);
  return float4(glow.rgb * g_GlowIntensity, glow.a);
}

technique glow
{
  pass P0
  {
    AlphaBlendEnable = true; SrcBlend = One; DestBlend = One;
    ZWriteEnable = false; ZFunc = LessEqual;
    VertexShader = compile vs_2_0 VsGlow();
    PixelShader = compile ps_2_0 PsGlow();
  }
}

#define HARDWARE_SKINNING
technique glowSkinned
{
  pass P0
  {
    AlphaBlendEnable = true; SrcBlend = One; DestBlend = One;
    ZWriteEnable = false; ZFunc = LessEqual;
    VertexShader = compile vs_2_0 VsGlowSkinned();
    PixelShader = compile ps_2_0 PsGlow();
  }
}
#undef HARDWARE_SKINNING
