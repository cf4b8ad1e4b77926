// The names one technique's header defined.
#undef VsMain
#undef PsMain
#undef VS_INPUT
#undef VS_OUTPUT
#undef TechniqueName
#undef NUM_LIGHTS
#undef USE_DYNAMIC_LIGHT_PS_3_0
#undef LIT
