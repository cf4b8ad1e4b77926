// The lighting composite's full-screen quad: its corners carry texture coordinates 0..1 from
// the target's top-left corner, and the clip position is made from them, whatever size the
// target has.
struct QuadOut {
  float4 position : POSITION;
  float2 uv : TEXCOORD0;
};

QuadOut LandVS(float2 uv : TEXCOORD0) {
  QuadOut o;
  o.position = float4(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, 0.0, 1.0);
  o.uv = uv;
  return o;
}
