struct VS_INPUT {
  float4 position : POSITION;
  float2 uv : TEXCOORD0;
};
