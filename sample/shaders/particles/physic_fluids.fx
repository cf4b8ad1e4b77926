// A fluid's surface: positions and normals of the physics' mesh, lit by the sun; fluidWindow
// carries the surface's screen window for the passes that read behind it.
float4x4 g_WorldViewProjection : WORLDVIEWPROJECTION;
float3 g_SunDirection : SUNDIRECTION;
float4 fluidWindow;

struct FluidVertex
{
  float3 position : POSITION;
  float3 normal : NORMAL;
};

struct FluidPoint
{
  float4 position : POSITION;
  float3 normal : TEXCOORD0;
};

FluidPoint VsFluid(FluidVertex v)
{
  FluidPoint p;
  p.position = mul(float4(v.position, 1.0), g_WorldViewProjection);
  p.normal = v.normal;
  return p;
}

float4 PsFluid(FluidPoint p) : COLOR
{
  const float lit = 0.4 + 0.6 * max(dot(normalize(p.normal), g_SunDirection), 0.0);
  return float4(0.2 * lit, 0.4 * lit, 0.8 * lit, 0.7);
}

technique fluid { pass P0 { VertexShader = compile vs_2_0 VsFluid(); PixelShader = compile ps_2_0 PsFluid(); } }
