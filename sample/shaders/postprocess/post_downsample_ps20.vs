// The bright parts of the frame into a quarter-size target: vsRegisters[0].x the scale,
// vsRegisters[1] the screen size.
float4 vsRegisters[8];

struct QuadOut
{
  float4 position : POSITION;
  float2 uv : TEXCOORD0;
};

QuadOut VS_Downsample(float4 position : POSITION, float2 uv : TEXCOORD0)
{
  QuadOut o;
  o.position = float4(position.xy, 0.5, 1.0);
  o.uv = uv;
  return o;
}
