rendrix effect
// Model utility effect "outline": plain and hardware-skinned.
technique outline 0 0 11
technique outlineSkinned 0x1 0 11
