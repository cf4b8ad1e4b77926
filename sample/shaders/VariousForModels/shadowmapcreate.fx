// The shadow casters: each model drawn from the light, its depth (0 at the light's near plane,
// 1 at its far one) written to red. Alpha-tested surfaces cast through their diffuse alpha,
// cross-faded as the material's diffuse is.
#include "lib.fx"
#include "VariousForModels/model_vertex.fx"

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
