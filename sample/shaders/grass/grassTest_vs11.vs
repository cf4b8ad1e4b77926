// The plain grass pass's vertex: one of the 25 copies of a grass model, placed, turned and
// lit by its instance's two registers (c20 + 2k: position and light, c21 + 2k: sin and cos of
// the yaw), swaying with the time towards its top, fading out before the draw distance.
// The copy's register offset 2k rides in the position's w.
struct GrassVertex {
  float4 position : POSITION;
  float3 normal : NORMAL;
  float2 uv : TEXCOORD0;
};
float4x4 mViewProj;
float4 ViewPos;
// Draw distance, shadow distance (0 here), sway amplitude.
float4 drawDist;
float4 g_FogTerm;
float timeVal;
// c9: the model's bounds (x centre, lowest y, z centre, 1 / height); c20.. the instances.
float4 vsRegisters[90];

struct GrassOut {
  float4 position : POSITION;
  float2 uv : TEXCOORD0;
  // Light of the ground under the instance, fade, fog.
  float3 light : TEXCOORD1;
  float3 normal : TEXCOORD2;
};

GrassOut GrassVS(GrassVertex v) {
  GrassOut o;
  int k = (int)(v.position.w + 0.5);
  float4 place = vsRegisters[20 + k];
  float4 turn = vsRegisters[21 + k];
  float4 bounds = vsRegisters[9];
  float3 local = v.position.xyz - float3(bounds.x, bounds.y, bounds.z);
  float top = saturate(local.y * bounds.w);
  float3 world = float3(local.x * turn.y + local.z * turn.x, local.y, local.z * turn.y - local.x * turn.x) + place.xyz;
  world.x += sin(timeVal + place.x * 0.37) * 0.08 * drawDist.z * top * top;
  world.z += cos(timeVal * 0.8 + place.z * 0.29) * 0.05 * drawDist.z * top * top;
  o.position = mul(float4(world, 1.0), mViewProj);
  o.uv = v.uv;
  float distance = length(world - ViewPos.xyz);
  o.light = float3(place.w, saturate((drawDist.x - distance) / (0.2 * drawDist.x)),
                   saturate(distance * g_FogTerm.x - g_FogTerm.y));
  o.normal = float3(v.normal.x * turn.y + v.normal.z * turn.x, v.normal.y, v.normal.z * turn.y - v.normal.x * turn.x);
  return o;
}
