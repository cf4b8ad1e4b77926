rendrix effect
// Model utility effect "shadowmapcreate": plain and hardware-skinned.
technique shadowmapcreate 0 0 11 49
technique shadowmapcreateSkinned 0x1 0 11 49
