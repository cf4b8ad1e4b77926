// The volume capture: each model drawn from the capture camera, its depth there (0 near, 1 far)
// written to red and its world-space normal, mapped to 0..1, to green, blue and alpha.
#include "lib.fx"
#include "VariousForModels/model_vertex.fx"

struct VolumeOut
{
  float4 position : POSITION;
  float3 normal : TEXCOORD0;
  float2 depth : TEXCOORD1;
};

VolumeOut Volume(ModelPoint p)
{
  VolumeOut o;
  o.position = mul(p.position, g_WorldViewProjection);
  o.normal = WorldNormal(p);
  o.depth = o.position.zw;
  return o;
}

VolumeOut VsVolume(ModelVertex v) { return Volume(Place(v)); }
VolumeOut VsVolumeSkinned(SkinnedVertex v) { return Volume(Place(v)); }

float4 PsVolume(VolumeOut i) : COLOR
{
  const float3 n = normalize(i.normal) * 0.5 + 0.5;
  return float4(i.depth.x / i.depth.y, n);
}

technique volumemap
{
  pass P0
  {
    VertexShader = compile vs_2_0 VsVolume();
    PixelShader = compile ps_2_0 PsVolume();
  }
}

#define HARDWARE_SKINNING
technique volumemapSkinned
{
  pass P0
  {
    VertexShader = compile vs_2_0 VsVolumeSkinned();
    PixelShader = compile ps_2_0 PsVolume();
  }
}
#undef HARDWARE_SKINNING
