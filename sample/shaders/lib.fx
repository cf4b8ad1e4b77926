// The names every technique's header instantiates the include files under.
#define VS_NAME(suffix) Vs_##suffix
#define PS_NAME(suffix) Ps_##suffix
#define VS_INPUT_NAME(suffix) VsInput_##suffix
#define VS_OUTPUT_NAME(suffix) VsOutput_##suffix
