// What a technique derives from its header's defines; undef.fx takes these away again.

// The technique lights with dynamic lights: a count of them, or all in one shader-model-3 pass.
#if NUM_LIGHTS > 0 || defined(USE_DYNAMIC_LIGHT_PS_3_0)
#define DYNAMIC_LIT
#endif

// Where the lights are summed: per pixel for all-lights and high-quality techniques (LIGHT_COUNT
// of them), per vertex for the others.
#if defined(USE_DYNAMIC_LIGHT_PS_3_0)
#define PIXEL_LIGHTS
#define LIGHT_COUNT MAX_LIGHTS
#elif defined(DYNAMIC_LIGHT_HI_QUALITY) && NUM_LIGHTS > 0
#define PIXEL_LIGHTS
#define LIGHT_COUNT NUM_LIGHTS
#elif NUM_LIGHTS > 0
#define VERTEX_LIGHTS
#define LIGHT_COUNT NUM_LIGHTS
#endif

// Bump mapping needs the vertex's tangent; so does nothing else.
#ifdef BUMP
#define TANGENT_FRAME
#endif
