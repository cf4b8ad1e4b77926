// The terrain overlay's vertex under a road: the terrain's position, the overlay's texture
// coordinates from its "TextureTransform".
struct OverlayVertex {
  float4 position : POSITION;
};
float4x4 mViewProj;
float4x4 TextureTransform;

struct OverlayOut {
  float4 position : POSITION;
  float2 uv : TEXCOORD0;
};

OverlayOut overlayVS(OverlayVertex v) {
  OverlayOut o;
  float4 p = float4(v.position.xyz, 1.0);
  o.position = mul(p, mViewProj);
  o.uv = mul(p, TextureTransform).xy;
  return o;
}
