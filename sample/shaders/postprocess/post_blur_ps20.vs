// Seven taps along one axis of a 256 x 256 target: vsRegisters[0].xy the axis.
float4 vsRegisters[8];

struct BlurOut
{
  float4 position : POSITION;
  float2 uv0 : TEXCOORD0;
  float2 uv1 : TEXCOORD1;
  float2 uv2 : TEXCOORD2;
  float2 uv3 : TEXCOORD3;
  float2 uv4 : TEXCOORD4;
  float2 uv5 : TEXCOORD5;
  float2 uv6 : TEXCOORD6;
};

BlurOut VS_Blur(float4 position : POSITION, float2 uv : TEXCOORD0)
{
  BlurOut o;
  const float2 step = vsRegisters[0].xy / 256.0;
  o.position = float4(position.xy, 0.5, 1.0);
  o.uv0 = uv - 3.0 * step;
  o.uv1 = uv - 2.0 * step;
  o.uv2 = uv - step;
  o.uv3 = uv;
  o.uv4 = uv + step;
  o.uv5 = uv + 2.0 * step;
  o.uv6 = uv + 3.0 * step;
  return o;
}
