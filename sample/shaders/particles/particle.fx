// Unlit particles: the texture times the particle's colour.
#include "particles/particle_common.fx"

float4 PsPlain(ParticlePoint p) : COLOR { return ShadeParticle(p, false, false, float3(1.0, 1.0, 1.0)); }
float4 PsBlob(ParticlePoint p) : COLOR { return ShadeParticle(p, false, true, float3(1.0, 1.0, 1.0)); }

// Blended, blended with the blob, additive, additive with the blob: the engine pushes the blend
// and picks the technique by number.
technique alpha { pass P0 { VertexShader = compile vs_2_0 VsParticle(); PixelShader = compile ps_2_0 PsPlain(); } }
technique alphaBlob { pass P0 { VertexShader = compile vs_2_0 VsParticle(); PixelShader = compile ps_2_0 PsBlob(); } }
technique additive { pass P0 { VertexShader = compile vs_2_0 VsParticle(); PixelShader = compile ps_2_0 PsPlain(); } }
technique additiveBlob { pass P0 { VertexShader = compile vs_2_0 VsParticle(); PixelShader = compile ps_2_0 PsBlob(); } }
