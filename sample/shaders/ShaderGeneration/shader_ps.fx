// The pixel stage of a model technique: the sun (or the light maps), the dynamic lights, the
// specular highlight and the reflection, over the diffuse map, then the fog.
float4 PsMain(VS_OUTPUT i) : COLOR
{
  const float2 uv = i.uv.xy;
  float3 normal = normalize(i.normal);
#ifdef BUMP
  const float3 bump = lerp(tex2D(BumpSampler, uv).xyz, tex2D(BumpSampler2, uv).xyz, g_Blends.z) * 2.0 - 1.0;
  normal = normalize(bump.x * i.tangent + bump.y * i.binormal + bump.z * normal);
#endif

#ifdef DIFFUSE
  float4 albedo = lerp(tex2D(DiffuseSampler, uv), tex2D(DiffuseSampler2, uv), g_Blends.x);
#else
  float4 albedo = 1.0;
#endif

#ifdef DYNAMIC_SHADOW
  const float sun = ShadowVisibility(ShadowSampler, i.shadow);
#else
  const float sun = 1.0;
#endif

#ifdef USE_LIGHT_MAP
  // The baked light (the sun's and the static lights') in place of the sun; the dynamic shadow
  // still darkens it.
  float3 baked = BakedLight(LightMapSamplerA, LightMapSamplerB, i.uv.zw);
#ifdef BUMP
  baked *= BakedShare(LightMapSamplerB, i.uv.zw, normal, normalize(i.normal));
#endif
  float3 light = saturate(g_AmbientColor + baked * sun);
#elif defined(TREE)
  float3 light = lerp(g_AmbientColor, LeafLight(normal), sun);
#else
  float3 light = lerp(saturate(g_AmbientColor), SunLight(normal), sun);
#endif

#if defined(PIXEL_LIGHTS)
  light += DynamicLights(LIGHT_COUNT, i.world.xyz, normal);
#elif defined(VERTEX_LIGHTS)
  light += i.lights.rgb;
#endif

  float3 color = light * albedo.rgb;

#ifdef SPECULAR
  const float3 gloss = lerp(tex2D(SpecularSampler, uv).rgb, tex2D(SpecularSampler2, uv).rgb, g_Blends.y);
  color += gloss * g_SunDiffuse * (SunSpecular(normal, i.world.xyz) * sun);
#endif

#ifdef ENVIRONMENT
  const float3 toEye = normalize(g_CameraPosition.xyz - i.world.xyz);
  const float3 reflected = reflect(-toEye, normal);
  color = lerp(color, texCUBE(EnvironmentSampler, reflected).rgb, saturate(g_Powers.y));
#endif

  return float4(ApplyFog(color, i.world.w), albedo.a);
}
