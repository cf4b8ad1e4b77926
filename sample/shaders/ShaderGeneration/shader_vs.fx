// The vertex stage of a model technique.
VS_OUTPUT VsMain(VS_INPUT i)
{
  VS_OUTPUT o;
  float4 position = float4(i.position.xyz, 1.0);
  float3 normal = i.normal;
#ifdef TANGENT_FRAME
  float3 tangent = i.tangent.xyz;
#endif
#ifdef HARDWARE_SKINNING
  position = SkinPosition(position, i.weights, i.indices);
  normal = SkinVector(normal, i.weights, i.indices);
#ifdef TANGENT_FRAME
  tangent = SkinVector(tangent, i.weights, i.indices);
#endif
#endif
  const float4 world = mul(position, g_World);
  o.position = mul(world, g_ViewProjection);
  o.uv = float4(i.uv, 0.0, 0.0);
#ifdef USE_LIGHT_MAP
  o.uv.zw = i.lightUv;
#endif
  o.world = float4(world.xyz, FogFactor(world.xyz));
  o.normal = normalize(mul(normal, (float3x3)g_World));
#ifdef TANGENT_FRAME
  o.tangent = normalize(mul(tangent, (float3x3)g_World));
  // The binormal completes the frame on the side the tangent's handedness gives.
  o.binormal = cross(o.normal, o.tangent) * (i.tangent.w < 0.0 ? -1.0 : 1.0);
#endif
#ifdef DYNAMIC_SHADOW
  o.shadow = mul(position, g_ShadowWorldViewProjection);
#endif
#ifdef VERTEX_LIGHTS
  o.lights = float4(DynamicLights(LIGHT_COUNT, world.xyz, o.normal), 1.0);
#endif
  return o;
}
