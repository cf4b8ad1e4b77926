// A road piece's vertex: placed over the terrain when the road was built, lit by the terrain's
// light baked into its colour.
struct RoadVertex {
  float4 position : POSITION;
  float3 normal : NORMAL;
  float4 colour : COLOR0;
  float2 uv : TEXCOORD0;
};
float4x4 mViewProj;

struct RoadOut {
  float4 position : POSITION;
  float4 colour : COLOR0;
  float2 uv : TEXCOORD0;
};

RoadOut roadVS(RoadVertex v) {
  RoadOut o;
  o.position = mul(float4(v.position.xyz, 1.0), mViewProj);
  o.colour = v.colour;
  o.uv = v.uv;
  return o;
}
