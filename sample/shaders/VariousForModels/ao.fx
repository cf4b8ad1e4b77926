// The ambient-occlusion capture: each model drawn as an occluder, black where it covers, with
// its diffuse alpha so that cut-out leaves occlude only where they are solid.
#include "lib.fx"
#include "VariousForModels/model_vertex.fx"

sampler2D DiffuseSampler = sampler_state
{
  Texture = <g_DiffuseMap>;
  MinFilter = Linear; MagFilter = Linear; MipFilter = Linear;
  AddressU = Wrap; AddressV = Wrap;
};

struct OccluderOut
{
  float4 position : POSITION;
  float2 uv : TEXCOORD0;
};

OccluderOut Occluder(ModelPoint p)
{
  OccluderOut o;
  o.position = mul(p.position, g_WorldViewProjection);
  o.uv = p.uv;
  return o;
}

OccluderOut VsOccluder(ModelVertex v) { return Occluder(Place(v)); }
OccluderOut VsOccluderSkinned(SkinnedVertex v) { return Occluder(Place(v)); }

float4 PsOccluder(OccluderOut i) : COLOR { return float4(0.0, 0.0, 0.0, tex2D(DiffuseSampler, i.uv).a); }

technique ao
{
  pass P0
  {
    VertexShader = compile vs_2_0 VsOccluder();
    PixelShader = compile ps_2_0 PsOccluder();
  }
}

#define HARDWARE_SKINNING
technique aoSkinned
{
  pass P0
  {
    VertexShader = compile vs_2_0 VsOccluderSkinned();
    PixelShader = compile ps_2_0 PsOccluder();
  }
}
#undef HARDWARE_SKINNING

// The occlusion bake's page capture: each mesh at its light-map coordinates (stream 1), which
// already point into the page; the first target gets the world point, the second the world
// normal with 1 in w where a mesh covers the texel (the targets are cleared to 0).
float4 g_BakeVector : BAKEVECTOR;

struct CaptureOut
{
  float4 position : POSITION;
  float3 world : TEXCOORD0;
  float3 normal : TEXCOORD1;
};

struct CaptureTargets
{
  float4 position : COLOR0;
  float4 normal : COLOR1;
};

CaptureOut VsCapture(BakeVertex v)
{
  CaptureOut o;
  o.position = LightMapPlace(v.lightUv * g_BakeVector.xy + g_BakeVector.zw);
  o.world = mul(float4(v.position.xyz, 1.0), g_World).xyz;
  o.normal = normalize(mul(v.normal, (float3x3)g_World));
  return o;
}

CaptureTargets PsCapture(CaptureOut i)
{
  CaptureTargets o;
  o.position = float4(i.world, 1.0);
  o.normal = float4(normalize(i.normal), 1.0);
  return o;
}

#define TECHNIQUE_FLAGS 0x1000
technique aoCapture
{
  pass P0
  {
    CullMode = None; ZEnable = false; ZWriteEnable = false; AlphaBlendEnable = false;
    VertexShader = compile vs_3_0 VsCapture();
    PixelShader = compile ps_3_0 PsCapture();
  }
}
#undef TECHNIQUE_FLAGS
