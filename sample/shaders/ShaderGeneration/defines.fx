// What a technique derives from its header's defines.
#if NUM_LIGHTS > 0
#define LIT 1
#else
#define LIT 0
#endif
