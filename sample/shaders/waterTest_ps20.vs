// The water surface's vertex: template quad slot k (position.z) placed by vsRegisters[20 + k]
// (its corner's x, water level, z), scaled to a water cell by distBetweenVerts.
struct WaterVertex {
  float4 position : POSITION;
};
float4x4 mViewProj;
float4x4 mTexture;
float4 ViewPos;
float4 g_FogTerm;
float timeVal;
float distBetweenVerts;
float4 vsRegisters[90];

struct WaterOut {
  float4 position : POSITION;
  // Where the point falls in the frame (projective), for the reflection and the refraction.
  float4 screen : TEXCOORD0;
  // Two scrolling samples of the bump texture.
  float4 bumpUv : TEXCOORD1;
  // Towards the eye, and the fog.
  float4 toEye : TEXCOORD2;
};

WaterOut WaterVS(WaterVertex v) {
  WaterOut o;
  int k = (int)(v.position.z + 0.5);
  float4 place = vsRegisters[20 + k];
  float3 world = float3(place.x + v.position.x * distBetweenVerts, place.y, place.z + v.position.y * distBetweenVerts);
  float4 p = float4(world, 1.0);
  o.position = mul(p, mViewProj);
  o.screen = mul(p, mTexture);
  float2 uv = world.xz * 0.05;
  o.bumpUv = float4(uv + float2(timeVal * 0.013, timeVal * 0.007), uv * 1.7 - float2(timeVal * 0.011, -timeVal * 0.017));
  float3 eye = ViewPos.xyz - world;
  float distance = length(eye);
  o.toEye = float4(eye / max(distance, 1e-4), saturate(distance * g_FogTerm.x - g_FogTerm.y));
  return o;
}
