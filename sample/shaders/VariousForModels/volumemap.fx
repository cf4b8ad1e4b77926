rendrix effect
// Model utility effect "volumemap": plain and hardware-skinned.
technique volumemap 0 0 11
technique volumemapSkinned 0x1 0 11
