rendrix effect
// Model utility effect "lightMapper": plain and hardware-skinned.
technique lightMapper 0 0 11
technique lightMapperSkinned 0x1 0 11
