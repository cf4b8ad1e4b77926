// One textured, tinted pass and one additive pass, over vertices given in clip space.
float4x4 g_WorldViewProjection : WORLDVIEWPROJECTION;
float4 g_Tint : OBJECTCOLOR;
// Without a semantic: reached by its name, whatever the case of its letters.
float4 Powers;
float4 g_Sun : SUNDIRECTION;
// Never set: its initializer holds.
float4 g_Floor = {0.0, 0.0, 0.0, 0.0};

texture DiffuseTexture : DIFFUSEMAP;
sampler2D DiffuseSampler = sampler_state {
  Texture = <DiffuseTexture>;
  MinFilter = Point;
  MagFilter = Point;
  MipFilter = None;
};

struct VsOut {
  float4 position : POSITION;
  float2 uv : TEXCOORD0;
};

VsOut QuadVS(float4 position : POSITION, float2 uv : TEXCOORD0) {
  VsOut o;
  o.position = mul(position, g_WorldViewProjection);
  o.uv = uv;
  return o;
}

float4 TintPS(float2 uv : TEXCOORD0) : COLOR {
  return tex2D(DiffuseSampler, uv) * g_Tint + Powers + g_Floor;
}

float4 AddPS(float2 uv : TEXCOORD0) : COLOR {
  return g_Tint;
}

float4 SunPS(float2 uv : TEXCOORD0) : COLOR {
  return float4(max(g_Sun.xyz, 0.0), 1.0);
}

technique Tinted {
  pass P0 {
    ZEnable = false;
    CullMode = None;
    AlphaBlendEnable = false;
    VertexShader = compile vs_3_0 QuadVS();
    PixelShader = compile ps_3_0 TintPS();
  }
}

technique Added {
  pass P0 {
    ZEnable = false;
    CullMode = None;
    AlphaBlendEnable = true;
    SrcBlend = One;
    DestBlend = One;
    VertexShader = compile vs_3_0 QuadVS();
    PixelShader = compile ps_3_0 AddPS();
  }
}

technique Sun {
  pass P0 {
    ZEnable = false;
    CullMode = None;
    VertexShader = compile vs_3_0 QuadVS();
    PixelShader = compile ps_3_0 SunPS();
  }
}
