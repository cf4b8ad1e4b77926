// The shadowed grass pass's vertex: the plain pass's copy of a grass model (its instance in
// c40 + 2k and c41 + 2k), with its position in each split of the sun's shadow map, its distance
// to the camera and the shadow's fade.
struct GrassVertex {
  float4 position : POSITION;
  float3 normal : NORMAL;
  float2 uv : TEXCOORD0;
};
float4x4 mViewProj;
float4 ViewPos;
float4x4 g_ShadowMapMatrix[4];
float4 shadowParams;
// Draw distance, shadow distance, sway amplitude.
float4 drawDist;
float4 g_FogTerm;
float timeVal;
float4 vsRegisters[90];

struct GrassOut {
  float4 position : POSITION;
  float2 uv : TEXCOORD0;
  // Light of the ground, fade, fog.
  float3 light : TEXCOORD1;
  float3 normal : TEXCOORD2;
  float4 split0 : TEXCOORD3;
  float4 split1 : TEXCOORD4;
  float4 split2 : TEXCOORD5;
  float4 split3 : TEXCOORD6;
  // Distance to the camera, shadow fade.
  float2 range : TEXCOORD7;
};

GrassOut GrassVS(GrassVertex v) {
  GrassOut o;
  int k = (int)(v.position.w + 0.5);
  float4 place = vsRegisters[40 + k];
  float4 turn = vsRegisters[41 + k];
  float4 bounds = vsRegisters[9];
  float3 local = v.position.xyz - float3(bounds.x, bounds.y, bounds.z);
  float top = saturate(local.y * bounds.w);
  float3 world = float3(local.x * turn.y + local.z * turn.x, local.y, local.z * turn.y - local.x * turn.x) + place.xyz;
  world.x += sin(timeVal + place.x * 0.37) * 0.08 * drawDist.z * top * top;
  world.z += cos(timeVal * 0.8 + place.z * 0.29) * 0.05 * drawDist.z * top * top;
  float4 p = float4(world, 1.0);
  o.position = mul(p, mViewProj);
  o.uv = v.uv;
  float distance = length(world - ViewPos.xyz);
  o.light = float3(place.w, saturate((drawDist.x - distance) / (0.2 * drawDist.x)),
                   saturate(distance * g_FogTerm.x - g_FogTerm.y));
  o.normal = float3(v.normal.x * turn.y + v.normal.z * turn.x, v.normal.y, v.normal.z * turn.y - v.normal.x * turn.x);
  o.split0 = mul(p, g_ShadowMapMatrix[0]);
  o.split1 = mul(p, g_ShadowMapMatrix[1]);
  o.split2 = mul(p, g_ShadowMapMatrix[2]);
  o.split3 = mul(p, g_ShadowMapMatrix[3]);
  o.range = float2(distance, saturate(distance * shadowParams.x - shadowParams.y));
  return o;
}
