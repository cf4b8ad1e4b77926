// A sprite on the ground: the terrain under it drawn again, its texture laid over the ground
// by TextureTransform (world position to the sprite's texture coordinates).
// The terrain's 16-byte vertex: the height, then the block-local x and z in cells (0..128) as
// byte values (x, z, x or the water byte, z), then the normal and the tangent packed as
// 0xAARRGGBB words, which arrive as their bytes b, g, r, a (0..1): x sits in .z.
struct TerrainVertex {
  float height : POSITION1;
  float4 block : POSITION2;
  float4 normal : NORMAL;
  float4 tangent : TANGENT;
};
float4x4 mViewProj;
float4x4 TextureTransform;
// The block's first cell (x, z), the cell size and the terrain's side in world units.
float4 LandFac;

struct OverlayOut {
  float4 position : POSITION;
  float2 uv : TEXCOORD0;
};

OverlayOut overlayVS(TerrainVertex v) {
  OverlayOut o;
  float3 world = float3((LandFac.x + v.block.x) * LandFac.z, v.height, (LandFac.y + v.block.y) * LandFac.z);
  o.position = mul(float4(world, 1.0), mViewProj);
  o.uv = mul(float4(world, 1.0), TextureTransform).xy;
  return o;
}
