// The full-screen quad of the post passes: corners in clip space with their texture coordinates.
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
