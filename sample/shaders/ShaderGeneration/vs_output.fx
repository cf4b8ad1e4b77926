// What a model technique's vertex stage hands its pixel stage.
struct VS_OUTPUT {
  float4 position : POSITION;
  // The diffuse set in xy; the light-map set in zw.
  float4 uv : TEXCOORD0;
  // The point in world space, and what the fog leaves of its colour.
  float4 world : TEXCOORD1;
  float3 normal : TEXCOORD2;
#ifdef TANGENT_FRAME
  float3 tangent : TEXCOORD3;
  float3 binormal : TEXCOORD4;
#endif
#ifdef DYNAMIC_SHADOW
  float4 shadow : TEXCOORD5;
#endif
#ifdef VERTEX_LIGHTS
  // The dynamic lights summed at the vertex.
  float4 lights : COLOR0;
#endif
};
