struct VS_OUTPUT {
  float4 position : POSITION;
  float2 uv : TEXCOORD0;
};
