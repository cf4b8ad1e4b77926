// A vertex and a pixel function for the shader-bound draws.
float4 g_Offset;
float4 g_Color;

float4 PassVS(float4 position : POSITION) : POSITION {
  return position + g_Offset;
}

float4 ColorPS() : COLOR {
  return g_Color;
}

// The texture of stage 5: shaders sample every stage their samplers name, beyond the
// fixed-function four.
sampler2D g_Stage5 : register(s5);

float4 Stage5PS() : COLOR {
  return tex2D(g_Stage5, float2(0.5, 0.5));
}
