// Lit particles of an atlas.
#include "particles/particle_common.fx"

float4 PsPlain(ParticlePoint p) : COLOR { return ShadeParticle(p, true, false, ParticleLight(p)); }
float4 PsBlob(ParticlePoint p) : COLOR { return ShadeParticle(p, true, true, ParticleLight(p)); }

// Blended, blended with the blob, additive, additive with the blob: the engine pushes the blend
// and picks the technique by number.
technique alpha { pass P0 { VertexShader = compile vs_2_0 VsParticleTiled(); PixelShader = compile ps_2_0 PsPlain(); } }
technique alphaBlob { pass P0 { VertexShader = compile vs_2_0 VsParticleTiled(); PixelShader = compile ps_2_0 PsBlob(); } }
technique additive { pass P0 { VertexShader = compile vs_2_0 VsParticleTiled(); PixelShader = compile ps_2_0 PsPlain(); } }
technique additiveBlob { pass P0 { VertexShader = compile vs_2_0 VsParticleTiled(); PixelShader = compile ps_2_0 PsBlob(); } }
