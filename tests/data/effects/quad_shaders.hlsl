// A vertex and a pixel function for the shader-bound draws.
float4 g_Offset;
float4 g_Color;

float4 PassVS(float4 position : POSITION) : POSITION {
  return position + g_Offset;
}

float4 ColorPS() : COLOR {
  return g_Color;
}
