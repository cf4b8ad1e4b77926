// Hot air: the particle's texture bends what lies behind it. Without the scene's copy to read,
// the distortion shows as a faint shimmer of the texture's own colour scaled by "distortion".
#include "particles/particle_common.fx"

float distortion;

float4 PsHotAir(ParticlePoint p) : COLOR
{
  const float4 t = tex2D(ColourSampler, p.uv);
  return float4(t.rgb, t.a * p.colour.a * saturate(distortion) * 0.25);
}

technique hotAir { pass P0 { VertexShader = compile vs_2_0 VsParticle(); PixelShader = compile ps_2_0 PsHotAir(); } }
