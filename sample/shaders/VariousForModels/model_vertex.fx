// The vertices the model utility effects read: a plain model vertex and a skinned one, and
// where each puts its point and normal before the world matrix. An effect's plain technique
// takes ModelVertex, its skinned one (defined under HARDWARE_SKINNING, so that its flag word
// has the skinning bit) SkinnedVertex.
struct ModelVertex
{
  float4 position : POSITION;
  float3 normal : NORMAL;
  float2 uv : TEXCOORD0;
};

struct SkinnedVertex
{
  float4 position : POSITION;
  float3 normal : NORMAL;
  float2 uv : TEXCOORD0;
  float4 weights : BLENDWEIGHT;
  float4 indices : BLENDINDICES;
};

// The light-map baker's vertices also carry the light-map set of stream 1.
struct BakeVertex
{
  float4 position : POSITION;
  float3 normal : NORMAL;
  float2 uv : TEXCOORD0;
  float2 lightUv : TEXCOORD1;
};

struct SkinnedBakeVertex
{
  float4 position : POSITION;
  float3 normal : NORMAL;
  float2 uv : TEXCOORD0;
  float4 weights : BLENDWEIGHT;
  float4 indices : BLENDINDICES;
  float2 lightUv : TEXCOORD1;
};

struct ModelPoint
{
  float4 position;
  float3 normal;
  float2 uv;
};

ModelPoint Place(ModelVertex v)
{
  ModelPoint p;
  p.position = float4(v.position.xyz, 1.0);
  p.normal = v.normal;
  p.uv = v.uv;
  return p;
}

ModelPoint Place(SkinnedVertex v)
{
  ModelPoint p;
  p.position = SkinPosition(float4(v.position.xyz, 1.0), v.weights, v.indices);
  p.normal = SkinVector(v.normal, v.weights, v.indices);
  p.uv = v.uv;
  return p;
}

// The world-space normal of a placed point.
float3 WorldNormal(ModelPoint p) { return normalize(mul(p.normal, (float3x3)g_World)); }

// A light-map set as a point of the light-map target: (0, 0) its top-left corner.
float4 LightMapPlace(float2 lightUv) { return float4(lightUv.x * 2.0 - 1.0, 1.0 - lightUv.y * 2.0, 0.5, 1.0); }
