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
