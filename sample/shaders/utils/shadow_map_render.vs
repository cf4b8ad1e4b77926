rendrix shader
// Screenshot helper vertex shader: entry point VS_Quad, profile 0, the screen quad that the
// shadow-map dump draws. The stand-in renderer only needs the file to exist.
