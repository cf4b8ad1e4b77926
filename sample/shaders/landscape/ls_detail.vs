rendrix shader
// Terrain vertex shader: entry point LsCompressedVS, profile 1. The stand-in renderer only
// needs the file to exist; it draws no 3D scene.
