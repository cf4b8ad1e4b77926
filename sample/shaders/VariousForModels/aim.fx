// The model under the aim: its diffuse map tinted by the object colour and added over the
// model drawn before.
#include "lib.fx"
#include "VariousForModels/model_vertex.fx"

float4 g_ObjectColor : OBJECTCOLOR;

sampler2D DiffuseSampler = sampler_state
{
  Texture = <g_DiffuseMap>;
  MinFilter = Linear; MagFilter = Linear; MipFilter = Linear;
  AddressU = Wrap; AddressV = Wrap;
};

struct AimOut
{
  float4 position : POSITION;
  float2 uv : TEXCOORD0;
};

AimOut Aim(ModelPoint p)
{
  AimOut o;
  o.position = mul(p.position, g_WorldViewProjection);
  o.uv = p.uv;
  return o;
}

AimOut VsAim(ModelVertex v) { return Aim(Place(v)); }
AimOut VsAimSkinned(SkinnedVertex v) { return Aim(Place(v)); }

float4 PsAim(AimOut i) : COLOR
{
  const float4 texel = tex2D(DiffuseSampler, i.uv);
  return float4(texel.rgb * g_ObjectColor.rgb, texel.a * g_ObjectColor.a);
}

technique aim
{
  pass P0
  {
    AlphaBlendEnable = true; SrcBlend = SrcAlpha; DestBlend = One;
    ZWriteEnable = false; ZFunc = LessEqual;
    VertexShader = compile vs_2_0 VsAim();
    PixelShader = compile ps_2_0 PsAim();
  }
}

#define HARDWARE_SKINNING
technique aimSkinned
{
  pass P0
  {
    AlphaBlendEnable = true; SrcBlend = SrcAlpha; DestBlend = One;
    ZWriteEnable = false; ZFunc = LessEqual;
    VertexShader = compile vs_2_0 VsAimSkinned();
    PixelShader = compile ps_2_0 PsAim();
  }
}
#undef HARDWARE_SKINNING
