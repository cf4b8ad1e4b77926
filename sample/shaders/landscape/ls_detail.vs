// The main pass's terrain vertex: clip position, the block textures' and the detail textures'
// coordinates, the clouds' coordinates and the distance to the eye for the fog.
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
float4 ViewPos;
// The block's first cell (x, z), the cell size and the terrain's side in world units.
float4 LandFac;
float4x4 TextureTransform;

struct DetailOut {
  float4 position : POSITION;
  float2 uvBlock : TEXCOORD0;
  float2 uvDetail : TEXCOORD1;
  float2 uvClouds : TEXCOORD2;
  float distance : TEXCOORD3;
};

DetailOut LsCompressedVS(TerrainVertex v) {
  DetailOut o;
  float3 world = float3((LandFac.x + v.block.x) * LandFac.z, v.height, (LandFac.y + v.block.y) * LandFac.z);
  o.position = mul(float4(world, 1.0), mViewProj);
  o.uvBlock = float2(v.block.x, 128.0 - v.block.y) / 128.0;
  o.uvDetail = (LandFac.xy + v.block.xy) / 8.0;
  o.uvClouds = mul(float4(world, 1.0), TextureTransform).xy;
  o.distance = length(world - ViewPos.xyz);
  return o;
}
