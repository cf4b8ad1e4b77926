// A road piece's vertex for the shadowed pass: as the plain pass, with the position in the
// sun's first shadow split.
struct RoadVertex {
  float4 position : POSITION;
  float3 normal : NORMAL;
  float4 colour : COLOR0;
  float2 uv : TEXCOORD0;
};
float4x4 mViewProj;
float4x4 g_ShadowMapMatrix[4];

struct RoadOut {
  float4 position : POSITION;
  float4 colour : COLOR0;
  float2 uv : TEXCOORD0;
  float4 shadow : TEXCOORD1;
};

RoadOut roadVS(RoadVertex v) {
  RoadOut o;
  float4 p = float4(v.position.xyz, 1.0);
  o.position = mul(p, mViewProj);
  o.colour = v.colour;
  o.uv = v.uv;
  o.shadow = mul(p, g_ShadowMapMatrix[0]);
  return o;
}
