// The light-map baker. Every draw places the model's triangles at their light-map coordinates
// (stream 1) in the target, so that each texel of the map receives its point of the surface.
// - lightMapper (the bake, chosen for every flag word it has no technique of its own for): one
//   static light (slot 0 of the light arrays, its colour already a twentieth) and the sun
//   (SUNDIFFUSE, through the shadow map at SHADOWWORLDVIEWPROJECTION), at the point moved by
//   the jitter; the twenty jittered draws per light add up in the target.
// - lightMapperCombine (USE_LIGHT_MAP): the two bake targets (DIFFUSEMAP and DIFFUSEMAP2)
//   summed into the finished map.
#include "lib.fx"
#include "VariousForModels/model_vertex.fx"

// The jitter of this draw, in world units, in x and y.
float4 g_Jitter : JITTER;

sampler2D ShadowSampler = sampler_state
{
  Texture = <g_ShadowMap>;
  MinFilter = Point; MagFilter = Point; MipFilter = None;
  AddressU = Clamp; AddressV = Clamp;
};
sampler2D FirstTarget = sampler_state
{
  Texture = <g_DiffuseMap>;
  MinFilter = Point; MagFilter = Point; MipFilter = None;
  AddressU = Clamp; AddressV = Clamp;
};
sampler2D SecondTarget = sampler_state
{
  Texture = <g_DiffuseMap2>;
  MinFilter = Point; MagFilter = Point; MipFilter = None;
  AddressU = Clamp; AddressV = Clamp;
};

struct BakeOut
{
  float4 position : POSITION;
  float3 world : TEXCOORD0;
  float3 normal : TEXCOORD1;
  float4 shadow : TEXCOORD2;
  float2 lightUv : TEXCOORD3;
};

BakeOut Bake(ModelPoint p, float2 lightUv)
{
  BakeOut o;
  o.position = LightMapPlace(lightUv);
  const float4 jittered = p.position + float4(g_Jitter.xy, 0.0, 0.0);
  o.world = mul(jittered, g_World).xyz;
  o.normal = WorldNormal(p);
  o.shadow = mul(jittered, g_ShadowWorldViewProjection);
  o.lightUv = lightUv;
  return o;
}

BakeOut VsBake(BakeVertex v)
{
  ModelPoint p;
  p.position = float4(v.position.xyz, 1.0);
  p.normal = v.normal;
  p.uv = v.uv;
  return Bake(p, v.lightUv);
}

BakeOut VsBakeSkinned(SkinnedBakeVertex v)
{
  ModelPoint p;
  p.position = SkinPosition(float4(v.position.xyz, 1.0), v.weights, v.indices);
  p.normal = SkinVector(v.normal, v.weights, v.indices);
  p.uv = v.uv;
  return Bake(p, v.lightUv);
}

float4 PsBake(BakeOut i) : COLOR
{
  const float3 normal = normalize(i.normal);
  const float sun = ShadowVisibility(ShadowSampler, i.shadow) * max(dot(normal, g_SunDirection), 0.0);
  return float4(DynamicLight(0, i.world, normal) + g_SunDiffuse * (sun / 20.0), 1.0);
}

float4 PsCombine(BakeOut i) : COLOR
{
  return float4(saturate(tex2D(FirstTarget, i.lightUv).rgb + tex2D(SecondTarget, i.lightUv).rgb), 1.0);
}

technique lightMapper
{
  pass P0
  {
    CullMode = None; ZEnable = false; ZWriteEnable = false;
    AlphaBlendEnable = true; SrcBlend = One; DestBlend = One;
    VertexShader = compile vs_3_0 VsBake();
    PixelShader = compile ps_3_0 PsBake();
  }
}

#define USE_LIGHT_MAP
technique lightMapperCombine
{
  pass P0
  {
    CullMode = None; ZEnable = false; ZWriteEnable = false; AlphaBlendEnable = false;
    VertexShader = compile vs_3_0 VsBake();
    PixelShader = compile ps_3_0 PsCombine();
  }
}
#undef USE_LIGHT_MAP

#define HARDWARE_SKINNING
technique lightMapperSkinned
{
  pass P0
  {
    CullMode = None; ZEnable = false; ZWriteEnable = false;
    AlphaBlendEnable = true; SrcBlend = One; DestBlend = One;
    VertexShader = compile vs_3_0 VsBakeSkinned();
    PixelShader = compile ps_3_0 PsBake();
  }
}
#undef HARDWARE_SKINNING
