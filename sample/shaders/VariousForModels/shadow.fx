rendrix effect
// Model utility effect "shadow": plain and hardware-skinned.
technique shadow 0 0 11 49
technique shadowSkinned 0x1 0 11 49
