rendrix effect
// The effect of shaders without a compiled one: no dynamic lights, no features.
technique default 0 0 11 48 49
