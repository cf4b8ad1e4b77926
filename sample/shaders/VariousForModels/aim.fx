rendrix effect
// Model utility effect "aim": plain and hardware-skinned.
technique aim 0 0 11
technique aimSkinned 0x1 0 11
