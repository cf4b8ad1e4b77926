// The fur pass: one shell of the fur per draw, the model pushed out along its normals by the
// layer's offset and bent by the gravity, coloured by the fur colour (cross-faded between its
// two keys), lit by the sun, fogged as the models it covers are, and as dense as the density
// map says at that height.
#include "lib.fx"
#include "VariousForModels/model_vertex.fx"

texture g_FurDensityMap : FURDENSITYMAP;
// Gravity times the object's size; the fur's tiling in w.
float4 g_FurGravity : FURGRAVITY;
// The layer's offset along the normal, and its fraction of the fur's length (0 at the skin).
float4 g_FurLayer : FURLAYER;
float g_FurAlpha : FURALPHA;

sampler2D ColorSampler = sampler_state
{
  Texture = <g_DiffuseMap>;
  MinFilter = Linear; MagFilter = Linear; MipFilter = Linear;
  AddressU = Wrap; AddressV = Wrap;
};
sampler2D ColorSampler2 = sampler_state
{
  Texture = <g_DiffuseMap2>;
  MinFilter = Linear; MagFilter = Linear; MipFilter = Linear;
  AddressU = Wrap; AddressV = Wrap;
};
sampler2D DensitySampler = sampler_state
{
  Texture = <g_FurDensityMap>;
  MinFilter = Point; MagFilter = Point; MipFilter = None;
  AddressU = Wrap; AddressV = Wrap;
};

struct FurOut
{
  float4 position : POSITION;
  float2 uv : TEXCOORD0;
  float2 densityUv : TEXCOORD1;
  float4 light : COLOR0;
};

FurOut Fur(ModelPoint p)
{
  FurOut o;
  const float4 world = mul(p.position, g_World);
  const float3 normal = WorldNormal(p);
  const float layer = g_FurLayer.y;
  const float3 shell = world.xyz + normal * g_FurLayer.x + g_FurGravity.xyz * (layer * layer);
  o.position = mul(float4(shell, 1.0), g_ViewProjection);
  o.uv = p.uv;
  o.densityUv = p.uv * max(g_FurGravity.w, 1e-3);
  o.light = float4(SunLight(normal), FogFactor(shell));
  return o;
}

FurOut VsFur(ModelVertex v) { return Fur(Place(v)); }
FurOut VsFurSkinned(SkinnedVertex v) { return Fur(Place(v)); }

float4 PsFur(FurOut i) : COLOR
{
  const float3 color = lerp(tex2D(ColorSampler, i.uv).rgb, tex2D(ColorSampler2, i.uv).rgb, g_Blends.x);
  // A strand reaches this layer where the map's density is above the layer's fraction.
  const float strand = tex2D(DensitySampler, i.densityUv).r > g_FurLayer.y ? 1.0 : 0.0;
  return float4(ApplyFog(color * i.light.rgb, i.light.a), strand * g_FurAlpha * (1.0 - g_FurLayer.y));
}

technique fur
{
  pass P0
  {
    AlphaBlendEnable = true; SrcBlend = SrcAlpha; DestBlend = InvSrcAlpha;
    ZWriteEnable = false; ZFunc = LessEqual;
    VertexShader = compile vs_2_0 VsFur();
    PixelShader = compile ps_2_0 PsFur();
  }
}

#define HARDWARE_SKINNING
technique furSkinned
{
  pass P0
  {
    AlphaBlendEnable = true; SrcBlend = SrcAlpha; DestBlend = InvSrcAlpha;
    ZWriteEnable = false; ZFunc = LessEqual;
    VertexShader = compile vs_2_0 VsFurSkinned();
    PixelShader = compile ps_2_0 PsFur();
  }
}
#undef HARDWARE_SKINNING
