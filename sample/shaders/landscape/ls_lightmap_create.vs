// The light-map bake's light pass: the terrain drawn into its light-map texture (block-local x
// and z span the target), carrying its world position, its normal and the target texel it
// lands on.
// The terrain's 16-byte vertex: the height, then the block-local x and z in cells (0..128) as
// byte values (x, z, x or the water byte, z), then the normal and the tangent packed as
// 0xAARRGGBB words, which arrive as their bytes b, g, r, a (0..1): x sits in .z.
struct TerrainVertex {
  float height : POSITION1;
  float4 block : POSITION2;
  float4 normal : NORMAL;
  float4 tangent : TANGENT;
};
// The block's first cell (x, z), the cell size and the terrain's side in world units.
float4 LandFac;

struct BakeOut {
  float4 position : POSITION;
  float3 world : TEXCOORD0;
  float3 normal : TEXCOORD1;
  float2 uv : TEXCOORD2;
};

BakeOut LsCompressedVS(TerrainVertex v) {
  BakeOut o;
  float3 world = float3((LandFac.x + v.block.x) * LandFac.z, v.height, (LandFac.y + v.block.y) * LandFac.z);
  o.position = float4(v.block.x / 64.0 - 1.0, 1.0 - v.block.y / 64.0, 0.5, 1.0);
  o.world = world;
  o.normal = v.normal.zyx * (255.0 / 127.0) - 128.0 / 127.0;
  o.uv = v.block.xy / 128.0;
  return o;
}
