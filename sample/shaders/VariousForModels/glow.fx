rendrix effect
// Model utility effect "glow": plain and hardware-skinned.
technique glow 0 0 16 22 39 49
technique glowSkinned 0x1 0 16 22 39 49
