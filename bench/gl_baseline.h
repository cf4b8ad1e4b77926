#pragma once
// The yardstick of the renderer benchmarks: the same frames drawn in raw OpenGL, with nothing
// of the plug-in between. It has a GL 3.3 core context of its own (a hidden window of SDL's
// "offscreen" driver, on Mesa's llvmpipe without a display) and draws into a framebuffer of
// colour and depth of the frame's size, as the plug-in's back buffer is. Every frame ends with
// glFinish, so that a frame's time is the drawing's, not the queueing's.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/maths.h"

namespace tln_bench {

// Waits until the GL context current on this thread has finished its work; false when none is
// current. Called after the plug-in's Present, whose context that then is: the plug-in draws on
// the thread that calls it and leaves its own context current.
bool FinishCurrentGl();

// A directional light and the material of the lit boxes, as fixed-function lighting takes them.
struct BoxLighting {
  float toLight[3] = {0.0f, 0.0f, -1.0f};  // unit vector towards the light
  float lightDiffuse[3] = {1.0f, 1.0f, 1.0f};
  float lightAmbient[3] = {0.0f, 0.0f, 0.0f};
  float materialDiffuse[3] = {1.0f, 1.0f, 1.0f};
  float materialAmbient[3] = {1.0f, 1.0f, 1.0f};
};

class GlBaseline {
 public:
  GlBaseline(int width, int height);
  ~GlBaseline();
  GlBaseline(const GlBaseline&) = delete;
  GlBaseline& operator=(const GlBaseline&) = delete;

  // False, with the reason in Error(), when no context or framebuffer could be made.
  bool IsReady() const { return m_ready; }
  const std::string& Error() const { return m_error; }

  // The interface's quads: count quads of four pre-transformed vertices each (28 bytes: x, y in
  // pixels, z, rhw, 0xAARRGGBB, u, v), corners top-left, top-right, bottom-right, bottom-left,
  // alpha-blended with a side x side texture of 0xAARRGGBB texels sampled texel for pixel;
  // fragments under an alpha of alphaReference / 255 are dropped. False when it cannot be set up.
  bool PrepareQuads(int count, int side, const uint32_t* texels, int alphaReference);
  // One frame: the colour cleared, the vertices into the one buffer, one draw, glFinish.
  void DrawQuads(const uint8_t* vertices, uint32_t clearArgb);

  // Lit, textured boxes: one box of 24 vertices (position, normal, texture coordinates: 8
  // floats each) and 36 16-bit indices, a side x side texture filtered through its mips.
  bool PrepareBoxes(const float* vertices, const uint16_t* indices, int side, const uint32_t* texels,
                    const BoxLighting& lighting);
  // One frame: colour and depth cleared, then per box its world matrix as one uniform and one
  // glDrawElementsBaseVertex, then glFinish. Matrices are the engine's row-vector ones.
  void DrawBoxes(const CMatrix* worlds, int count, const CMatrix& view,
                 const CMatrix& projection, uint32_t clearArgb);
  // The same for a mesh of vertexCount such vertices and indexCount indices.
  bool PrepareMesh(const float* vertices, int vertexCount, const uint16_t* indices, int indexCount, int side,
                   const uint32_t* texels, const BoxLighting& lighting);

  // The terrain's main pass: blocks of 64 tiles of 17 x 17 16-byte vertices (height, then the
  // bytes x, z, x or water, z in cells, the packed normal and tangent), drawn as strips from
  // one shared index buffer, the colour map tinting three detail textures weighted by a blend
  // map, times the clouds, mixed with the water fog; a second layer adds onto the first.
  // Textures are made by AddTexture: width x height 0xAARRGGBB texels, rows top to bottom,
  // filtered through generated mips, repeated or clamped at the edges; -1 when none is made.
  // A texture of -1 leaves its stage unbound (the clouds' stage: white).
  int AddTexture(int width, int height, const uint32_t* texels, bool repeat);
  struct TerrainLayer {
    int blend = -1;
    int details[3] = {-1, -1, -1};
    float waterFog[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  };
  struct TerrainBlock {
    std::vector<uint8_t> vertices;  // 64 x 289 vertices of 16 bytes
    float landFac[4] = {};          // first cell x, z, the cell size, the terrain's side
    int colourMap = -1;
    std::vector<TerrainLayer> layers;  // the second adds onto the first
    std::vector<std::pair<int, int>> runs;  // first tile, tile count: one strip draw each
  };
  struct Terrain {
    std::vector<uint16_t> indices;  // 768 strip indices a tile
    std::vector<TerrainBlock> blocks;
    int clouds = -1;
    CMatrix textureTransform;  // world position to the clouds' coordinates
    float viewPos[4] = {};
    float fogTerm[4] = {-1.0f, 0.0f, 0.0f, 0.0f};
  };
  bool PrepareTerrain(const Terrain& terrain);
  // One frame of the world: colour and depth cleared, the terrain's draws, then the prepared
  // mesh once per world matrix (PrepareMesh or PrepareBoxes, when one was made), glFinish.
  void DrawWorld(const CMatrix* worlds, int count, const CMatrix& view, const CMatrix& projection,
                 uint32_t clearArgb);
  // The draws a DrawWorld frame makes.
  int WorldDraws(int count) const;

  // The terrain lighting of the engine's frame around the main pass: the normals pass into a
  // feature target (per block its first blend map and the normal maps of its three details),
  // the shadow mask (per block its colour map and first blend map, the empty shadow map and the
  // lit stock texture; only blue and alpha written) with the meshes drawn into it, and after the
  // main pass the composite, a full-screen quad multiplying the frame by the light made of the
  // normals, the mask and the light target (writing half of it, which the blend doubles). The
  // empty shadow map and the composite's scene stage (the frame has no scene target) read white. Before them the frame's other targets are cleared, colour and depth.
  struct TerrainLighting {
    struct Block {
      int blend = -1;
      int normals[3] = {-1, -1, -1};
    };
    std::vector<Block> blocks;  // as Terrain's blocks
    int lit = -1;               // the lit stock texture
    float ambient[4] = {};
    float diffuse[4] = {};
    float shadow[4] = {};
    float sunDir[4] = {};
    float fog[4] = {};
    std::pair<int, int> featureSize;                // width, height of the normals' target
    std::pair<int, int> maskSize;                   // and of the shadow mask's
    struct Cleared {
      int width = 0;
      int height = 0;
      uint32_t argb = 0;
    };
    std::vector<Cleared> otherTargets;
    int lightTarget = -1;  // the one of them the composite adds
  };
  // After PrepareTerrain (and PrepareMesh, for the frames that draw meshes).
  bool PrepareLighting(const TerrainLighting& lighting);
  // One frame of the lit world: the other targets cleared, the normals, the shadow mask with
  // the meshes, colour and depth cleared, the main pass, the composite, the meshes, glFinish.
  void DrawLitWorld(const CMatrix* worlds, int count, const CMatrix& view, const CMatrix& projection,
                    uint32_t clearArgb);
  int LitWorldDraws(int count) const;
  // The terrain's shadow mask and main pass alone, after PrepareTerrain and PrepareLighting (no
  // mesh needed): the mask cleared and drawn as DrawLitWorld draws it, without meshes, then the
  // frame's colour and depth cleared and the main pass; glFinish.
  void DrawTerrainPasses(const CMatrix& view, const CMatrix& projection, uint32_t clearArgb);
  int TerrainPassesDraws() const;

  // The sky's cloud dome: kCloudVertices vertices of 32 bytes (position, 0xAARRGGBB of which
  // the alpha is read, the scrolled and the still coordinates) over indexCount indices, and two
  // side x side textures (the clouds, the stars), repeated. One frame: the colour cleared, the
  // vertices into their buffer, then three draws alpha-blended without depth or culling: the
  // clouds tinted by factors[0] and factors[1], the stars as they are under factors[2]; each
  // alpha is the texel's times the vertex's times the factor's. Then glFinish.
  bool PrepareClouds(const uint16_t* indices, int indexCount, int side, const uint32_t* clouds,
                     const uint32_t* stars);
  void DrawClouds(const uint8_t* vertices, const CMatrix& worldViewProjection, const uint32_t factors[3],
                  uint32_t clearArgb);

  // The last frame's pixels, 0xAARRGGBB rows top to bottom (as the plug-in's read-back gives
  // them), for comparing the two sides' frames.
  std::vector<uint32_t> ReadPixels();


  // Particle sprites: count quads of four 32-byte vertices (position, 0xAARRGGBB, packed normal,
  // packed frames, 16-bit corner and offset in 1/1024 units), drawn by one list of 32-bit
  // indices, added onto the frame (one and one): a white texel at the corner plus offset times the colour,
  // faded by a side x side blob of one byte a texel sampled at the corner. MapParticles gives the vertex buffer (orphaned) for a frame's
  // vertices, null when it cannot be mapped; DrawParticles unmaps it, clears the colour, draws
  // with the row-vector matrix and the corner units (params.w), then glFinish.
  bool PrepareParticles(int count, int blobSide, const uint8_t* blob);
  uint8_t* MapParticles();
  void DrawParticles(const CMatrix& worldViewProjection, const float params[4], uint32_t clearArgb);

  // The glow pass over a frame cleared to clearArgb: the frame copied into a texture of its size,
  // the glow target (the frame's size, on its depth) cleared to opaque black, a horizontal and
  // a vertical seven-tap blur through two blurSide x blurSide targets, and the second added
  // onto the frame (one and one) by a full-screen quad; then glFinish.
  bool PrepareGlow(int blurSide);
  void DrawGlow(uint32_t clearArgb);

  // The GL objects (the set-up's helpers reach them).
  struct Gl;

 private:
  void MakeCurrent();
  void Clear(uint32_t argb, bool depth);
  void DrawMeshes(const CMatrix* worlds, int count, const CMatrix& view, const CMatrix& projection);
  void DrawTerrain(const CMatrix& view, const CMatrix& projection);
  void DrawBoxMeshes(const CMatrix* worlds, int count, const CMatrix& view, const CMatrix& projection);
  // The shadow mask's clear and terrain draws (colour writes left at blue and alpha).
  void DrawMask(const CMatrix& viewProj);
  bool Fail(const std::string& why);

  bool m_ready = false;
  std::string m_error;
  int m_width;
  int m_height;
  std::unique_ptr<Gl> m_gl;
};

}  // namespace tln_bench
