// The shadow-receiving pass's terrain vertex: clip position, the block textures' coordinates,
// the position in each split of the sun's shadow map, the distance to the camera and the
// shadow's fade.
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
// Per split: world position to its strip of the shadow texture (x, y) and its depth (z).
float4x4 g_ShadowMapMatrix[4];
float4 ViewPos;
// The fade: distance x shadowParams.x - shadowParams.y runs from 0 to 1 where shadows fade out.
float4 shadowParams;
// The block's first cell (x, z), the cell size and the terrain's side in world units.
float4 LandFac;

struct ReceiveOut {
  float4 position : POSITION;
  float2 uvBlock : TEXCOORD0;
  float4 split0 : TEXCOORD1;
  float4 split1 : TEXCOORD2;
  float4 split2 : TEXCOORD3;
  float4 split3 : TEXCOORD4;
  // Distance to the camera, fade.
  float2 range : TEXCOORD5;
};

ReceiveOut LsCompressedVS(TerrainVertex v) {
  ReceiveOut o;
  float3 world = float3((LandFac.x + v.block.x) * LandFac.z, v.height, (LandFac.y + v.block.y) * LandFac.z);
  float4 p = float4(world, 1.0);
  o.position = mul(p, mViewProj);
  o.uvBlock = float2(v.block.x, 128.0 - v.block.y) / 128.0;
  o.split0 = mul(p, g_ShadowMapMatrix[0]);
  o.split1 = mul(p, g_ShadowMapMatrix[1]);
  o.split2 = mul(p, g_ShadowMapMatrix[2]);
  o.split3 = mul(p, g_ShadowMapMatrix[3]);
  float distance = length(world - ViewPos.xyz);
  o.range = float2(distance, saturate(distance * shadowParams.x - shadowParams.y));
  return o;
}
