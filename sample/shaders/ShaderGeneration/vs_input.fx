// The vertex a model technique reads: positions, normals and the first texture set of every
// model format (8); the tangent of the bump formats (15, 24, 26: its handedness in w, 1 where
// the format gives three components); the skin tail of the skinned formats (25, 26: weights,
// and palette slots read as their integer values); the light-map set from stream 1 (22).
struct VS_INPUT {
  float4 position : POSITION;
  float3 normal : NORMAL;
  float2 uv : TEXCOORD0;
#ifdef TANGENT_FRAME
  float4 tangent : TANGENT;
#endif
#ifdef HARDWARE_SKINNING
  float4 weights : BLENDWEIGHT;
  float4 indices : BLENDINDICES;
#endif
#ifdef USE_LIGHT_MAP
  float2 lightUv : TEXCOORD1;
#endif
};
