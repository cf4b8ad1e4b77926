// The samplers of the generated model techniques, over the textures lib.fx declares. The
// material sets the textures by number (diffuse 11 and 17, bump 12 and 18, specular 15 and 21,
// environment 14); the models server the shadow map (24) and the light maps (28, 29).

#ifdef TILING
// A tiled surface is seen at grazing angles far along its repeats.
#define TILING_FILTER MinFilter = Anisotropic; MaxAnisotropy = 4;
#else
#define TILING_FILTER MinFilter = Linear;
#endif

sampler2D DiffuseSampler = sampler_state
{
  Texture = <g_DiffuseMap>;
  TILING_FILTER
  MagFilter = Linear; MipFilter = Linear;
  AddressU = Wrap; AddressV = Wrap;
};
sampler2D DiffuseSampler2 = sampler_state
{
  Texture = <g_DiffuseMap2>;
  TILING_FILTER
  MagFilter = Linear; MipFilter = Linear;
  AddressU = Wrap; AddressV = Wrap;
};
#undef TILING_FILTER

sampler2D BumpSampler = sampler_state
{
  Texture = <g_BumpMap>;
  MinFilter = Linear; MagFilter = Linear; MipFilter = Linear;
  AddressU = Wrap; AddressV = Wrap;
};
sampler2D BumpSampler2 = sampler_state
{
  Texture = <g_BumpMap2>;
  MinFilter = Linear; MagFilter = Linear; MipFilter = Linear;
  AddressU = Wrap; AddressV = Wrap;
};
sampler2D SpecularSampler = sampler_state
{
  Texture = <g_SpecularMap>;
  MinFilter = Linear; MagFilter = Linear; MipFilter = Linear;
  AddressU = Wrap; AddressV = Wrap;
};
sampler2D SpecularSampler2 = sampler_state
{
  Texture = <g_SpecularMap2>;
  MinFilter = Linear; MagFilter = Linear; MipFilter = Linear;
  AddressU = Wrap; AddressV = Wrap;
};
samplerCUBE EnvironmentSampler = sampler_state
{
  Texture = <g_EnvironmentMap>;
  MinFilter = Linear; MagFilter = Linear; MipFilter = Linear;
  AddressU = Clamp; AddressV = Clamp; AddressW = Clamp;
};
sampler2D ShadowSampler = sampler_state
{
  Texture = <g_ShadowMap>;
  MinFilter = Point; MagFilter = Point; MipFilter = None;
  AddressU = Clamp; AddressV = Clamp;
};
sampler2D LightMapSamplerA = sampler_state
{
  Texture = <g_LightMapA>;
  MinFilter = Linear; MagFilter = Linear; MipFilter = Linear;
  AddressU = Clamp; AddressV = Clamp;
};
sampler2D LightMapSamplerB = sampler_state
{
  Texture = <g_LightMapB>;
  MinFilter = Linear; MagFilter = Linear; MipFilter = Linear;
  AddressU = Clamp; AddressV = Clamp;
};
