// The renderer's vertex formats: every format id the engine passes, with the attributes each
// vertex holds (what, of which type, how many, at which byte), its stride, its attribute
// flags as GetVertexFormatInfo reports them, and the stream it is read from. The recording
// renderer sizes and checks buffers by it; a drawing device lays out its vertex arrays by it.
// An id missing here is refused where a buffer of it would be made.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tln {

enum class VertexSemantic : uint8_t {
  Position,        // x, y, z
  ScreenPosition,  // x, y in back-buffer pixels, z, rhw: already transformed
  Normal,
  Colour,          // 0xAARRGGBB in one little-endian word
  TexCoord0,
  TexCoord1,       // the light map's set
  Tangent,         // x, y, z and the handedness
  Binormal,
  BlendWeights,
  BlendIndices,    // four palette slots
  Height,          // the terrain's height; x and z come from the block bytes
  BlockBytes,      // the terrain's block-local x, z, x or water, z
  TexCoord2,       // the particles' packed frame rectangles
};

enum class VertexComponent : uint8_t {
  Float,      // 32-bit float
  UByte,      // unsigned byte, read as its integer value
  UByteNorm,  // unsigned byte, read as 0..1
  Short,      // signed 16-bit, read as its integer value
};

struct VertexAttribute {
  VertexSemantic semantic;
  VertexComponent type;
  uint8_t components;
  uint8_t offset;
};

inline constexpr size_t kMaxVertexAttributes = 6;

struct VertexFormatDesc {
  int id;
  // Position 0x1, normal 0x4, colour 0x10, texture coordinates 0x40 and 0x80, tangent 0x100,
  // skin tail 0x400, per-triangle tangent frame 0x800.
  unsigned flags;
  int stride;
  // The vertex stream the format's buffer is bound to: 1 joins the vertices of stream 0.
  int stream;
  size_t attributeCount;
  VertexAttribute attributes[kMaxVertexAttributes];
};

namespace vertex_layout {
constexpr VertexAttribute F(VertexSemantic s, uint8_t n, uint8_t at) { return {s, VertexComponent::Float, n, at}; }
constexpr VertexAttribute B(VertexSemantic s, VertexComponent t, uint8_t at) { return {s, t, 4, at}; }
using S = VertexSemantic;
using C = VertexComponent;

// clang-format off
inline constexpr VertexFormatDesc kVertexFormats[] = {
    // The world's full-screen quad: five floats.
    {1, 0x1 | 0x40, 20, 0, 2, {F(S::Position, 3, 0), F(S::TexCoord0, 2, 12)}},
    // Lines and debug shapes.
    {2, 0x1 | 0x10, 16, 0, 2,
     {F(S::Position, 3, 0), B(S::Colour, C::UByteNorm, 12)}},
    // The interface's pre-transformed vertex.
    {4, 0x1 | 0x10 | 0x40, 28, 0, 3,
     {F(S::ScreenPosition, 4, 0), B(S::Colour, C::UByteNorm, 16),
      F(S::TexCoord0, 2, 20)}},
    // The meshes' software vertex.
    {6, 0x1 | 0x4 | 0x40 | 0x80 | 0x100, 56, 0, 5,
     {F(S::Position, 3, 0), F(S::Normal, 3, 12), F(S::TexCoord0, 2, 24),
      F(S::TexCoord1, 2, 32), F(S::Tangent, 4, 40)}},
    // Textured, coloured quads and strips.
    {7, 0x1 | 0x10 | 0x40, 24, 0, 3,
     {F(S::Position, 3, 0), B(S::Colour, C::UByteNorm, 12),
      F(S::TexCoord0, 2, 16)}},
    {8, 0x1 | 0x4 | 0x40, 32, 0, 3,
     {F(S::Position, 3, 0), F(S::Normal, 3, 12), F(S::TexCoord0, 2, 24)}},
    // The sky's cloud dome: alpha in the colour, the scrolled and the still coordinates.
    {14, 0x1 | 0x10 | 0x40 | 0x80, 32, 0, 4,
     {F(S::Position, 3, 0), B(S::Colour, C::UByteNorm, 12), F(S::TexCoord0, 2, 16),
      F(S::TexCoord1, 2, 24)}},
    {15, 0x1 | 0x4 | 0x40 | 0x100, 48, 0, 4,
     {F(S::Position, 3, 0), F(S::Normal, 3, 12), F(S::TexCoord0, 2, 24),
      F(S::Tangent, 4, 32)}},
    {19, 0x1 | 0x4 | 0x40 | 0x80, 40, 0, 4,
     {F(S::Position, 3, 0), F(S::Normal, 3, 12), F(S::TexCoord0, 2, 24),
      F(S::TexCoord1, 2, 32)}},
    {20, 0x1 | 0x4 | 0x10 | 0x40, 36, 0, 4,
     {F(S::Position, 3, 0), F(S::Normal, 3, 12),
      B(S::Colour, C::UByteNorm, 24), F(S::TexCoord0, 2, 28)}},
    // The light-map stream beside a model's vertices.
    {22, 0x40, 8, 1, 1, {F(S::TexCoord1, 2, 0)}},
    // Three unshared corners per triangle, each with its triangle's tangent and binormal.
    {24, 0x1 | 0x4 | 0x40 | 0x800, 56, 0, 5,
     {F(S::Position, 3, 0), F(S::Normal, 3, 12), F(S::TexCoord0, 2, 24),
      F(S::Tangent, 3, 32), F(S::Binormal, 3, 44)}},
    // Skinned: the skin tail (four weights, four palette bytes) ends the vertex.
    {25, 0x1 | 0x4 | 0x40 | 0x400, 52, 0, 5,
     {F(S::Position, 3, 0), F(S::Normal, 3, 12), F(S::TexCoord0, 2, 24),
      F(S::BlendWeights, 4, 32), B(S::BlendIndices, C::UByte, 48)}},
    {26, 0x1 | 0x4 | 0x40 | 0x100 | 0x400, 68, 0, 6,
     {F(S::Position, 3, 0), F(S::Normal, 3, 12), F(S::TexCoord0, 2, 24),
      F(S::Tangent, 4, 32), F(S::BlendWeights, 4, 48),
      B(S::BlendIndices, C::UByte, 64)}},
    // The grass's copies: the position's w is the copy's constant-register offset.
    {28, 0x1 | 0x4 | 0x40, 36, 0, 3,
     {F(S::Position, 4, 0), F(S::Normal, 3, 16), F(S::TexCoord0, 2, 28)}},
    // The terrain's: height, block bytes, packed normal, packed tangent.
    {31, 0x1 | 0x4 | 0x100, 16, 0, 4,
     {F(S::Height, 1, 0), B(S::BlockBytes, C::UByte, 4),
      B(S::Normal, C::UByteNorm, 8), B(S::Tangent, C::UByteNorm, 12)}},
    // Particles: colour, packed normal, packed frame rectangles (bytes), corner coordinates and
    // texture offset in 16-bit units of 1/1024.
    {23, 0x1 | 0x4 | 0x10 | 0x40 | 0x80, 32, 0, 6,
     {F(S::Position, 3, 0), B(S::Colour, C::UByteNorm, 12), B(S::Normal, C::UByteNorm, 16),
      B(S::TexCoord2, C::UByte, 20), {S::TexCoord0, C::Short, 2, 24}, {S::TexCoord1, C::Short, 2, 28}}},
    // Particles without shaders: position, normal, colour, coordinates and texture offset.
    {10, 0x1 | 0x4 | 0x10 | 0x40 | 0x80, 44, 0, 5,
     {F(S::Position, 3, 0), F(S::Normal, 3, 12), B(S::Colour, C::UByteNorm, 24), F(S::TexCoord0, 2, 28),
      F(S::TexCoord1, 2, 36)}},
    // The water's template quads: corner x, corner z, quad slot, 0.
    {27, 0x1, 16, 0, 1, {F(S::Position, 4, 0)}},
    // The water's fixed-function cells: projected texture coordinates.
    {12, 0x1 | 0x10 | 0x40, 28, 0, 3,
     {F(S::Position, 3, 0), B(S::Colour, C::UByteNorm, 12), F(S::TexCoord0, 3, 16)}},
    // The road pieces: position, normal, the terrain's light as colour, texture coordinates.
    {9, 0x1 | 0x4 | 0x10 | 0x40, 36, 0, 4,
     {F(S::Position, 3, 0), F(S::Normal, 3, 12),
      B(S::Colour, C::UByteNorm, 24), F(S::TexCoord0, 2, 28)}},
};
// clang-format on
}  // namespace vertex_layout
using vertex_layout::kVertexFormats;

constexpr const VertexFormatDesc* FindVertexFormat(int id) {
  for (const VertexFormatDesc& f : kVertexFormats) {
    if (f.id == id) return &f;
  }
  return nullptr;
}

// The format's attribute of a semantic, null when it has none.
constexpr const VertexAttribute* FindAttribute(const VertexFormatDesc& format, VertexSemantic semantic) {
  for (size_t i = 0; i < format.attributeCount; ++i) {
    if (format.attributes[i].semantic == semantic) return &format.attributes[i];
  }
  return nullptr;
}

constexpr int ComponentBytes(VertexComponent type) {
  return type == VertexComponent::Float ? 4 : type == VertexComponent::Short ? 2 : 1;
}

}  // namespace tln
