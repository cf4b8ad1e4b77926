// The shadow-map picture's quad: its corners come in clip space (-1..1, the whole target) with
// their texture coordinates (0, 0 at the top-left), and pass through as they are.
struct QuadOut
{
  float4 position : POSITION;
  float2 uv : TEXCOORD0;
};

QuadOut VS_Quad(float4 position : POSITION, float2 uv : TEXCOORD0)
{
  QuadOut o;
  o.position = float4(position.xy, 0.5, 1.0);
  o.uv = uv;
  return o;
}
