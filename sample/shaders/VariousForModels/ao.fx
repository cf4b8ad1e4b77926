rendrix effect
// Model utility effect "ao": plain and hardware-skinned.
technique ao 0 0 11
technique aoSkinned 0x1 0 11
