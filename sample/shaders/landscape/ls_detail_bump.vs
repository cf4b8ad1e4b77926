// A bumped sprite on the ground: the terrain under it drawn again with its tangent frame, the
// directions to the sun and to the eye in tangent space, and the sprite's coordinates.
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
float4 ViewPos;
float4 g_SunDir;
// The block's first cell (x, z), the cell size and the terrain's side in world units.
float4 LandFac;

struct BumpOut {
  float4 position : POSITION;
  float2 uv : TEXCOORD0;
  float3 toSun : TEXCOORD1;
  float3 toEye : TEXCOORD2;
};

BumpOut BumpVS(TerrainVertex v) {
  BumpOut o;
  float3 world = float3((LandFac.x + v.block.x) * LandFac.z, v.height, (LandFac.y + v.block.y) * LandFac.z);
  float3 normal = v.normal.zyx * (255.0 / 127.0) - 128.0 / 127.0;
  float3 tangent = v.tangent.zyx * (255.0 / 127.0) - 128.0 / 127.0;
  float3 binormal = cross(normal, tangent) * (v.tangent.w > 0.5 ? 1.0 : -1.0);
  float3x3 toTangent = float3x3(tangent, binormal, normal);
  o.position = mul(float4(world, 1.0), mViewProj);
  o.uv = mul(float4(world, 1.0), TextureTransform).xy;
  o.toSun = mul(toTangent, g_SunDir.xyz);
  o.toEye = mul(toTangent, ViewPos.xyz - world);
  return o;
}
