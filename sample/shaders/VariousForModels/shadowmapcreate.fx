// The shadow casters: each model drawn from the light, its depth (0 at the light's near plane,
// 1 at its far one) written to red. Alpha-tested surfaces cast through their diffuse alpha.
// The cube-face techniques (flag word 0xC00, the faces of a light's cube or the world's depth
// map drawn from the current camera) write the distance from the eye times INVERSEFAR instead,
// 1 at the far distance.
#include "lib.fx"
#include "VariousForModels/model_vertex.fx"

float g_InverseFar : INVERSEFAR;

sampler2D DiffuseSampler = sampler_state
{
  Texture = <g_DiffuseMap>;
  MinFilter = Linear; MagFilter = Linear; MipFilter = Linear;
  AddressU = Wrap; AddressV = Wrap;
};

struct CasterOut
{
  float4 position : POSITION;
  float2 uv : TEXCOORD0;
  float2 depth : TEXCOORD1;
};

CasterOut Caster(ModelPoint p)
{
  CasterOut o;
  o.position = mul(p.position, g_ShadowWorldViewProjection);
  o.uv = p.uv;
  o.depth = o.position.zw;
  return o;
}

CasterOut VsCaster(ModelVertex v) { return Caster(Place(v)); }
CasterOut VsCasterSkinned(SkinnedVertex v) { return Caster(Place(v)); }

struct FaceOut
{
  float4 position : POSITION;
  float2 uv : TEXCOORD0;
  float3 world : TEXCOORD1;
};

FaceOut Face(ModelPoint p)
{
  FaceOut o;
  o.position = mul(p.position, g_WorldViewProjection);
  o.uv = p.uv;
  o.world = mul(p.position, g_World).xyz;
  return o;
}

FaceOut VsFace(ModelVertex v) { return Face(Place(v)); }
FaceOut VsFaceSkinned(SkinnedVertex v) { return Face(Place(v)); }

float4 PsFace(FaceOut i) : COLOR
{
  const float alpha = tex2D(DiffuseSampler, i.uv).a;
  return float4(length(i.world - g_CameraPosition.xyz) * g_InverseFar, 0.0, 0.0, alpha);
}

float4 PsCaster(CasterOut i) : COLOR
{
  const float alpha = tex2D(DiffuseSampler, i.uv).a;
  return float4(i.depth.x / i.depth.y, 0.0, 0.0, alpha);
}

technique shadowmapcreate
{
  pass P0
  {
    VertexShader = compile vs_2_0 VsCaster();
    PixelShader = compile ps_2_0 PsCaster();
  }
}

#define HARDWARE_SKINNING
technique shadowmapcreateSkinned
{
  pass P0
  {
    VertexShader = compile vs_2_0 VsCasterSkinned();
    PixelShader = compile ps_2_0 PsCaster();
  }
}
#undef HARDWARE_SKINNING

#define TECHNIQUE_FLAGS 0xC00
technique shadowmapcreateFace
{
  pass P0
  {
    VertexShader = compile vs_2_0 VsFace();
    PixelShader = compile ps_2_0 PsFace();
  }
}

#define HARDWARE_SKINNING
technique shadowmapcreateFaceSkinned
{
  pass P0
  {
    VertexShader = compile vs_2_0 VsFaceSkinned();
    PixelShader = compile ps_2_0 PsFace();
  }
}
#undef HARDWARE_SKINNING
#undef TECHNIQUE_FLAGS
