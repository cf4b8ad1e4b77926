// What the particle effects share: the particle vertex as the engine writes it, the constants it
// sets, and the corner, tile and blob arithmetic.
//
// The vertex: position, colour (0xAARRGGBB), a packed normal, the frame rectangles as four bytes
// (from the low byte up: c, b, a, d of the rectangle (a, b, c, d), each 256ths of the atlas), the
// corner coordinates and the texture offset in 1/1024 units.
//
// particlesParams = (tile width, tile height, 0.25, 1 / 1024): a corner is at
// coordinates x particlesParams.w within its texture (0..1), or within its tile scaled by the
// tile size from the tile's origin (a, b) for the first tile and (c, d) for the second; the colour's
// blue byte then blends the two tiles.

float4x4 g_WorldViewProjection : WORLDVIEWPROJECTION;
float4 particlesParams;
float g_Brightness;
float3 g_AmbientColor : AMBIENTCOLOR;
float3 g_SunDiffuse : SUNDIFFUSE;
float3 g_SunDirection : SUNDIRECTION;

sampler2D ColourSampler : register(s0);
sampler2D BlobSampler : register(s1);

struct ParticleVertex
{
  float3 position : POSITION;
  float4 colour : COLOR0;
  float4 normal : NORMAL;
  float4 frames : TEXCOORD2;
  float2 corner : TEXCOORD0;
  float2 offset : TEXCOORD1;
};

struct ParticlePoint
{
  float4 position : POSITION;
  float4 colour : COLOR0;
  float2 uv : TEXCOORD0;
  float2 uv2 : TEXCOORD1;
  float2 blob : TEXCOORD2;
  float3 normal : TEXCOORD3;
};

ParticlePoint PlaceParticle(ParticleVertex v, bool tiled)
{
  ParticlePoint p;
  p.position = mul(float4(v.position, 1.0), g_WorldViewProjection);
  p.colour = v.colour;
  const float2 corner = v.corner * particlesParams.w;
  if (tiled)
  {
    p.uv = v.frames.zy / 256.0 + corner * particlesParams.xy;
    p.uv2 = float2(v.frames.x, v.frames.w) / 256.0 + corner * particlesParams.xy;
  }
  else
  {
    p.uv = corner + v.offset * particlesParams.w;
    p.uv2 = p.uv;
  }
  p.blob = corner;
  p.normal = v.normal.xyz * 2.0 - 1.0;
  return p;
}

ParticlePoint VsParticle(ParticleVertex v) { return PlaceParticle(v, false); }
ParticlePoint VsParticleTiled(ParticleVertex v) { return PlaceParticle(v, true); }

// The texel of one tile, or the blend of the two tiles by the colour's blue byte.
float4 ParticleTexel(ParticlePoint p, bool tiled)
{
  if (tiled) return lerp(tex2D(ColourSampler, p.uv), tex2D(ColourSampler, p.uv2), p.colour.b);
  return tex2D(ColourSampler, p.uv);
}

// The colour of a particle: its texel times its colour (a tiled particle's colour is the alpha),
// brightened by g_Brightness, faded by the blob when asked.
float4 ShadeParticle(ParticlePoint p, bool tiled, bool blob, float3 light)
{
  float4 c = ParticleTexel(p, tiled);
  if (tiled) c.a *= p.colour.a;
  else c *= p.colour;
  c.rgb *= light * (1.0 + g_Brightness);
  if (blob) c *= tex2D(BlobSampler, p.blob).r;
  return c;
}

float3 ParticleLight(ParticlePoint p)
{
  return saturate(g_AmbientColor + g_SunDiffuse * max(dot(normalize(p.normal), g_SunDirection), 0.0));
}
