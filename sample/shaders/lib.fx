// What every model effect shares: the names the shader builder instantiates its include files
// under, the values the renderer and the engine set (each global carries the semantic its value
// is reached by), and the lighting and fog arithmetic.
//
// A lit face's colour. With n the face's unit normal in world space, s = SUNDIRECTION (towards
// the sun, unit length), d = SUNDIFFUSE, a = AMBIENTCOLOR and t the diffuse map's texel:
//
//     lit   = saturate(max(dot(n, s), 0) * d + a)          per channel
//     color = lit * t.rgb,  alpha = t.a
//
// then fog: with FOGRANGE = (start, end, 1 / (end - start), on) and e the distance from
// CAMERAPOSITION, f = on ? saturate((end - e) / (end - start)) : 1 and the colour becomes
// lerp(FOGCOLOR.rgb, color, f). A white box face away from the fog is thus
// saturate(max(dot(n, s), 0) * d + a), and a face turned from the sun shows a alone.
// A light-mapped face takes saturate(a + baked) for lit (BakedLight below: the sun and the
// static lights as the bake left them).

#define VS_NAME(suffix) Vs_##suffix
#define PS_NAME(suffix) Ps_##suffix
#define VS_INPUT_NAME(suffix) VsInput_##suffix
#define VS_OUTPUT_NAME(suffix) VsOutput_##suffix

// ---- The renderer's own values, written at each draw ----
float4x4 g_World : WORLD;
float4x4 g_ViewProjection : VIEWPROJECTION;
float4x4 g_WorldViewProjection : WORLDVIEWPROJECTION;
float4 g_CameraPosition : CAMERAPOSITION;
float3 g_SunDirection : SUNDIRECTION;
float4 g_FogColor : FOGCOLOR;
float4 g_FogRange : FOGRANGE;

// ---- Values the engine sets by number ----
float3 g_AmbientColor : AMBIENTCOLOR;
float3 g_SunDiffuse : SUNDIFFUSE;
float4 g_FogTerm : FOGTERM;
// Specular power, reflection power, parallax depth, parallax angle.
float4 g_Powers : POWERS;
// Cross-fade fractions of the diffuse, specular and bump maps towards their second keys.
float4 g_Blends : BLENDS;
float4x4 g_ShadowWorldViewProjection : SHADOWWORLDVIEWPROJECTION;

// A skinned draw's palette: a bone group uses at most 64 bones. Each matrix takes a vertex of
// the mesh to the space the mesh's WORLD matrix then places.
#define MAX_BONES 64
float4x4 g_Bones[MAX_BONES] : BONEMATRICES;

// Dynamic lights: position with the inverse of the radius, colour with the cone ratio, spot
// direction with the cosine of the cone; a slot is in use when its entry of g_LightsUsed is 1.
#define MAX_LIGHTS 3
float4 g_LightPositions[MAX_LIGHTS] : LIGHTPOSITIONS;
float4 g_LightColors[MAX_LIGHTS] : LIGHTCOLORS;
float4 g_LightSpots[MAX_LIGHTS] : LIGHTSPOTS;
int g_LightsUsed[16] : LIGHTSUSED;

// ---- Textures by their numbers' semantics ----
texture g_DiffuseMap : DIFFUSEMAP;
texture g_DiffuseMap2 : DIFFUSEMAP2;
texture g_BumpMap : BUMPMAP;
texture g_BumpMap2 : BUMPMAP2;
texture g_SpecularMap : SPECULARMAP;
texture g_SpecularMap2 : SPECULARMAP2;
texture g_EnvironmentMap : ENVIRONMENTMAP;
texture g_ShadowMap : SHADOWMAP;
texture g_LightMapA : LIGHTMAPA;
texture g_LightMapB : LIGHTMAPB;

// ---- Arithmetic ----

// The sun's share of a surface: saturate(max(N.L, 0) * diffuse + ambient).
float3 SunLight(float3 normal)
{
  return saturate(max(dot(normal, g_SunDirection), 0.0) * g_SunDiffuse + g_AmbientColor);
}

// A tree's leaves let light through: the far side gets half of what the lit side gets.
float3 LeafLight(float3 normal)
{
  const float facing = dot(normal, g_SunDirection);
  return saturate((facing > 0.0 ? facing : -0.5 * facing) * g_SunDiffuse + g_AmbientColor);
}

// One dynamic light at a point: colour x N.L x (1 - distance / radius), narrowed by the spot
// cone when the light has a cone ratio (the fade from the cone's edge inwards).
float3 DynamicLight(int slot, float3 position, float3 normal)
{
  const float3 toLight = g_LightPositions[slot].xyz - position;
  const float distance = length(toLight);
  const float3 direction = toLight / max(distance, 1e-4);
  const float falloff = saturate(1.0 - distance * g_LightPositions[slot].w);
  float cone = 1.0;
  if (g_LightColors[slot].w > 0.0)
    cone = saturate((dot(-direction, g_LightSpots[slot].xyz) - g_LightSpots[slot].w) * g_LightColors[slot].w);
  return g_LightColors[slot].rgb * (max(dot(normal, direction), 0.0) * falloff * cone);
}

// The first `count` lights (count at most MAX_LIGHTS), each only while its slot is in use.
float3 DynamicLights(int count, float3 position, float3 normal)
{
  float3 sum = 0;
  for (int slot = 0; slot < count; ++slot) {
    if (g_LightsUsed[slot] != 0) sum += DynamicLight(slot, position, normal);
  }
  return sum;
}

// How much of a colour is left after the fog at a distance from the eye: 1 without fog.
float FogFactor(float3 worldPosition)
{
  if (g_FogRange.w == 0.0) return 1.0;
  const float distance = length(worldPosition - g_CameraPosition.xyz);
  return saturate((g_FogRange.y - distance) * g_FogRange.z);
}

float3 ApplyFog(float3 color, float factor) { return lerp(g_FogColor.rgb, color, factor); }

// A specular highlight of the sun: the half vector's power, none for a power of 0 or less.
float SunSpecular(float3 normal, float3 worldPosition)
{
  if (g_Powers.x <= 0.0) return 0.0;
  const float3 toEye = normalize(g_CameraPosition.xyz - worldPosition);
  const float3 halfway = normalize(toEye + g_SunDirection);
  return pow(max(dot(normal, halfway), 0.0), g_Powers.x);
}

// The sun's visibility from the shadow map: the map holds the nearest caster's depth in red;
// a point deeper than it by more than the bias is in shadow. A point outside the map, or behind
// the light (as every point is while no shadow matrix is set), is lit.
float ShadowVisibility(sampler2D map, float4 shadowPosition)
{
  if (shadowPosition.w <= 0.0) return 1.0;
  const float3 p = shadowPosition.xyz / shadowPosition.w;
  if (p.x < 0.0 || p.x > 1.0 || p.y < 0.0 || p.y > 1.0) return 1.0;
  const float stored = tex2D(map, p.xy).r;
  return p.z - 0.002 > stored ? 0.0 : 1.0;
}

// The light a texel of the light maps baked. The first map holds its colour, divided by its
// largest channel m when m is over 1; the second the direction the light mainly came from,
// packed as v * 127 + 128 per channel, with max(m, 1) / 8 in alpha (0 where nothing was baked).
// So the light is first.rgb * second.a * 8.
float3 BakedLight(sampler2D colorMap, sampler2D directionMap, float2 uv)
{
  return tex2D(colorMap, uv).rgb * (tex2D(directionMap, uv).a * 8.0);
}

// The share of the baked light a bumped normal takes: its turn towards the baked direction
// against the surface's own normal's (1 without a direction).
float BakedShare(sampler2D directionMap, float2 uv, float3 normal, float3 surfaceNormal)
{
  const float3 from = (tex2D(directionMap, uv).rgb * 255.0 - 128.0) / 127.0;
  if (dot(from, from) < 1e-4) return 1.0;
  const float3 unit = normalize(from);
  return saturate(dot(normal, unit)) / max(dot(surfaceNormal, unit), 0.25);
}

// A vertex through its palette: the weighted sum of its bones' transforms.
float4 SkinPosition(float4 position, float4 weights, float4 indices)
{
  float4 out_position = mul(position, g_Bones[(int)indices.x]) * weights.x;
  out_position += mul(position, g_Bones[(int)indices.y]) * weights.y;
  out_position += mul(position, g_Bones[(int)indices.z]) * weights.z;
  out_position += mul(position, g_Bones[(int)indices.w]) * weights.w;
  return out_position;
}

float3 SkinVector(float3 v, float4 weights, float4 indices)
{
  float3 out_vector = mul(v, (float3x3)g_Bones[(int)indices.x]) * weights.x;
  out_vector += mul(v, (float3x3)g_Bones[(int)indices.y]) * weights.y;
  out_vector += mul(v, (float3x3)g_Bones[(int)indices.z]) * weights.z;
  out_vector += mul(v, (float3x3)g_Bones[(int)indices.w]) * weights.w;
  return out_vector;
}
