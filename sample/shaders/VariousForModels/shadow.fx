// The shadow receivers: each model drawn over itself, darkened to the shadow colour where the
// shadow map holds a caster nearer the light, and where the terrain's cloud shadow falls.
// Drawn multiplied onto what is there (white leaves it as it is).
#include "lib.fx"
#include "VariousForModels/model_vertex.fx"

float3 g_ShadowColor : SHADOWCOLOR;
float4x4 g_CloudMatrix : LANDSCAPESHADOWMATRIX;
texture g_CloudShadowMap : CLOUDSHADOWMAP;

sampler2D ShadowSampler = sampler_state
{
  Texture = <g_ShadowMap>;
  MinFilter = Point; MagFilter = Point; MipFilter = None;
  AddressU = Clamp; AddressV = Clamp;
};
sampler2D CloudSampler = sampler_state
{
  Texture = <g_CloudShadowMap>;
  MinFilter = Linear; MagFilter = Linear; MipFilter = Linear;
  AddressU = Wrap; AddressV = Wrap;
};

struct ReceiverOut
{
  float4 position : POSITION;
  float4 shadow : TEXCOORD0;
  float2 cloud : TEXCOORD1;
};

ReceiverOut Receiver(ModelPoint p)
{
  ReceiverOut o;
  o.position = mul(p.position, g_WorldViewProjection);
  o.shadow = mul(p.position, g_ShadowWorldViewProjection);
  o.cloud = mul(mul(p.position, g_World), g_CloudMatrix).xy;
  return o;
}

ReceiverOut VsReceiver(ModelVertex v) { return Receiver(Place(v)); }
ReceiverOut VsReceiverSkinned(SkinnedVertex v) { return Receiver(Place(v)); }

float4 PsReceiver(ReceiverOut i) : COLOR
{
  const float lit = ShadowVisibility(ShadowSampler, i.shadow) * tex2D(CloudSampler, i.cloud).r;
  return float4(lerp(g_ShadowColor, 1.0, lit), 1.0);
}

technique shadow
{
  pass P0
  {
    AlphaBlendEnable = true; SrcBlend = Zero; DestBlend = SrcColor;
    ZWriteEnable = false; ZFunc = LessEqual;
    VertexShader = compile vs_2_0 VsReceiver();
    PixelShader = compile ps_2_0 PsReceiver();
  }
}

#define HARDWARE_SKINNING
technique shadowSkinned
{
  pass P0
  {
    AlphaBlendEnable = true; SrcBlend = Zero; DestBlend = SrcColor;
    ZWriteEnable = false; ZFunc = LessEqual;
    VertexShader = compile vs_2_0 VsReceiverSkinned();
    PixelShader = compile ps_2_0 PsReceiver();
  }
}
#undef HARDWARE_SKINNING
