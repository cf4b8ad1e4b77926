// The light-map baker. Every draw places the model's triangles at their light-map coordinates
// (stream 1) in the target, so that each texel of the map receives its point of the surface, and
// writes two targets: the first (the bake's direction target) the directions the light came
// from, weighted by its brightness, with the count of draws in alpha; the second (its colour
// target) the light's colour. Draws add up in both.
// - lightMapper: one static light (slot 0 of the light arrays, its colour already a twentieth)
//   at the point moved by this draw's jitter; twenty jittered draws per light.
// - lightMapperSun (flag word 0x802): the sun (SUNDIFFUSE) through the shadow map at
//   SHADOWWORLDVIEWPROJECTION, drawn once.
// - lightMapperCombine (USE_LIGHT_MAP): the finished colour from the colour target (DIFFUSEMAP),
//   black where the direction target (DIFFUSEMAP2) holds nothing.
// The maps a model draws with then hold that colour (divided by its largest channel when that
// is over 1) and the direction packed as v * 127 + 128 with the largest channel / 8 in alpha:
// see the light-mapped lighting of ShaderGeneration/shader_ps.fx.
#include "lib.fx"
#include "VariousForModels/model_vertex.fx"

// The jitter of this draw, in world units, in x and y.
float4 g_Jitter : JITTER;
// Where the mesh's rectangle lies in the target: the light-map set times xy plus zw, so that
// the rectangle fills the whole target.
float4 g_BakeVector : BAKEVECTOR;

sampler2D ShadowSampler = sampler_state
{
  Texture = <g_ShadowMap>;
  MinFilter = Point; MagFilter = Point; MipFilter = None;
  AddressU = Clamp; AddressV = Clamp;
};
sampler2D ColorTarget = sampler_state
{
  Texture = <g_DiffuseMap>;
  MinFilter = Point; MagFilter = Point; MipFilter = None;
  AddressU = Clamp; AddressV = Clamp;
};
sampler2D DirectionTarget = sampler_state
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

struct BakeTargets
{
  float4 direction : COLOR0;
  float4 color : COLOR1;
};

BakeOut Bake(ModelPoint p, float2 lightUv)
{
  BakeOut o;
  lightUv = lightUv * g_BakeVector.xy + g_BakeVector.zw;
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

BakeTargets Targets(float3 light, float3 from)
{
  BakeTargets o;
  const float brightness = dot(light, float3(0.299, 0.587, 0.114));
  // Alpha counts the draws, so that a texel in full shadow still shows it was drawn.
  o.direction = float4(from * brightness, 1.0);
  o.color = float4(light, 1.0);
  return o;
}

BakeTargets PsBake(BakeOut i)
{
  const float3 normal = normalize(i.normal);
  const float3 from = normalize(g_LightPositions[0].xyz - i.world);
  return Targets(DynamicLight(0, i.world, normal), from);
}

// The bake's shadow map is fitted to one mesh and holds exact depths in a float target, so its
// test takes a finer bias than the frame's: a tenth of a unit over the fit's depth range.
float BakeShadowVisibility(float4 shadowPosition)
{
  if (shadowPosition.w <= 0.0) return 1.0;
  const float3 p = shadowPosition.xyz / shadowPosition.w;
  if (p.x < 0.0 || p.x > 1.0 || p.y < 0.0 || p.y > 1.0) return 1.0;
  return p.z - 0.0002 > tex2D(ShadowSampler, p.xy).r ? 0.0 : 1.0;
}

BakeTargets PsBakeSun(BakeOut i)
{
  const float3 normal = normalize(i.normal);
  const float sun = BakeShadowVisibility(i.shadow) * max(dot(normal, g_SunDirection), 0.0);
  return Targets(g_SunDiffuse * sun, g_SunDirection);
}

float4 PsCombine(BakeOut i) : COLOR
{
  const float4 direction = tex2D(DirectionTarget, i.lightUv);
  const float3 color = dot(direction, direction) > 0.0 ? tex2D(ColorTarget, i.lightUv).rgb : 0.0;
  return float4(color, 1.0);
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

#define DYNAMIC_SHADOW
#define TECHNIQUE_FLAGS 0x800
technique lightMapperSun
{
  pass P0
  {
    CullMode = None; ZEnable = false; ZWriteEnable = false;
    AlphaBlendEnable = true; SrcBlend = One; DestBlend = One;
    VertexShader = compile vs_3_0 VsBake();
    PixelShader = compile ps_3_0 PsBakeSun();
  }
}
#undef TECHNIQUE_FLAGS
#undef DYNAMIC_SHADOW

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
