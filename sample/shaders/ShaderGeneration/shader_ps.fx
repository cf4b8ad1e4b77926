float4 PsMain(VS_OUTPUT i) : COLOR { return float4(LIT, 1, 1, 1); }
