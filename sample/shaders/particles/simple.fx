// The plainest particle: its colour alone.
#include "particles/particle_common.fx"

float4 PsSimple(ParticlePoint p) : COLOR { return p.colour; }

technique simple { pass P0 { VertexShader = compile vs_2_0 VsParticle(); PixelShader = compile ps_2_0 PsSimple(); } }
