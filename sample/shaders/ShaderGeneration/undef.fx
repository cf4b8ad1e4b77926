// The names one technique's header and defines.fx defined; the builder takes away the
// modifications' own names before this.
#undef VsMain
#undef PsMain
#undef VS_INPUT
#undef VS_OUTPUT
#undef TechniqueName
#undef NUM_LIGHTS
#undef USE_DYNAMIC_LIGHT_PS_3_0
#undef DYNAMIC_LIT
#undef PIXEL_LIGHTS
#undef VERTEX_LIGHTS
#undef LIGHT_COUNT
#undef TANGENT_FRAME
