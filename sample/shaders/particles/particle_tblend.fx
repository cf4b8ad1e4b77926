// Unlit particles of an atlas: two tiles blended by the colour's blue byte, faded by its alpha.
#include "particles/particle_common.fx"

float4 PsPlain(ParticlePoint p) : COLOR { return ShadeParticle(p, true, false, float3(1.0, 1.0, 1.0)); }
float4 PsBlob(ParticlePoint p) : COLOR { return ShadeParticle(p, true, true, float3(1.0, 1.0, 1.0)); }

// Blended, blended with the blob, additive, additive with the blob: the engine pushes the blend
// and picks the technique by number.
technique alpha { pass P0 { VertexShader = compile vs_2_0 VsParticleTiled(); PixelShader = compile ps_2_0 PsPlain(); } }
technique alphaBlob { pass P0 { VertexShader = compile vs_2_0 VsParticleTiled(); PixelShader = compile ps_2_0 PsBlob(); } }
technique additive { pass P0 { VertexShader = compile vs_2_0 VsParticleTiled(); PixelShader = compile ps_2_0 PsPlain(); } }
technique additiveBlob { pass P0 { VertexShader = compile vs_2_0 VsParticleTiled(); PixelShader = compile ps_2_0 PsBlob(); } }
