rendrix effect
// Model utility effect "fur": plain and hardware-skinned.
technique fur 0 0 11 17 23 49
technique furSkinned 0x1 0 11 17 23 49
