/*
 * Takes a binary mesh block, checks it once, then serves its arrays in place to the drawing code.
 * Attach has to come first: the readers that follow rely on its bounds checks instead of repeating
 * them. LoadFromXml adds the skins with their materials and the connections. InitSoftwareVertices
 * prepares the processor-side copy and the bone table, FillBuffers writes the shared vertex and
 * index data, and RenderSkinned and RenderCloth draw. These steps share state through the block
 * itself, since software format, default material and bone group ranges are written back into it.
 */
#include "engine/scene/servers/Model/Mesh.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/Kernel.h"
#include "core/ref_ptr.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/BlockFields.h"
#include "engine/core/Log.h"
#include "engine/core/RendererReach.h"
#include "engine/core/StaticInit.h"
#include "engine/file/XmlFile.h"
#include "engine/scene/FixedFunction.h"
#include "engine/scene/servers/Model/MaterialManager.h"
#include "engine/script/FuncArg.h"
#include "file/Xml.h"
#include "physics/IPhysicCloth.h"
#include "platform/d3dx/d3dxmath.h"
#include "render/IRenderer.h"

namespace tln {
namespace {

constexpr const char* kSource = "scene/servers/Model/Mesh";
// The name of a skin that does not exist.
const CStr g_noSkinName;
TLN_STATIC_ROW(23, "models", "null text of the mesh unit", [] { return g_noSkinName.IsEmpty(); });
// A weight record is a count, four bone numbers at byte 4 and four float weights at byte 20: 4 +
// 16 + 16 = 36. The bone numbers are the mesh's own and go through a remap or palette table before
// they name a matrix.
constexpr size_t kWeightsSize = 36;
// GetBoneGroup reads seven consecutive words from the start of a record: vertex base, vertex
// count, first triangle, triangle count, first bone, bone count and palette row. The first three
// are rewritten when the buffers are built.
constexpr size_t kGroupSize = 32;
// The words of a view used here are its first vertex at byte 64 and the two box corners at bytes
// 68 and 80, and 80 + 12 gives the 92.
constexpr size_t kViewSize = 92;
// The largest vertex number a 16-bit index reaches, plus one.
constexpr int64_t kIndexRange = 65536;
// The buffer flag of an index buffer rewritten for every draw (the cloth's).
constexpr unsigned kDynamicBuffer = 1;
// The dynamic vertex formats of the draws: {position, normal, set 0} and the same with the
// tangent.
constexpr int kFormatSkinned = tln::IRenderer::kVertexLit;
constexpr int kFormatTangent = 15;

using block::GetF32;
using block::GetI32;
using block::GetU32;
using block::GetVec;
using block::PutI32;
// Vertex data for the renderer's buffers, in the host's order (not a record field).
uint8_t* PutF32(uint8_t* p, float v) {
  // Copying the bytes puts no alignment demand on the output pointer, which may be at any place
  // within a packed vertex. The returned pointer lets calls be chained.
  std::memcpy(p, &v, 4);
  return p + 4;
}
// The innermost call runs first, so the nesting writes x, then y, then z.
uint8_t* PutVec(uint8_t* p, const CVector& v) { return PutF32(PutF32(PutF32(p, v.x), v.y), v.z); }

void Say(const char* line) { KernelLog(kSource, 0, line, kLogInfo); }

// The vector is a row multiplied from the left, so the translation sits in the fourth row (_41,
// _42, _43). There is no division by a fourth component, which makes this fit for affine matrices
// such as bone transforms.
CVector TransformPoint(const Matrix44& m, const CVector& v) {
  return CVector(v.x * m._11 + v.y * m._21 + v.z * m._31 + m._41, v.x * m._12 + v.y * m._22 + v.z * m._32 + m._42,
                 v.x * m._13 + v.y * m._23 + v.z * m._33 + m._43);
}
// The fourth row is left out, so moving a bone does not change a normal or tangent, only turning
// or scaling it does. The result is not normalised: a matrix that scales by 2 doubles the length.
CVector TransformDirection(const Matrix44& m, const CVector& v) {
  return CVector(v.x * m._11 + v.y * m._21 + v.z * m._31, v.x * m._12 + v.y * m._22 + v.z * m._32,
                 v.x * m._13 + v.y * m._23 + v.z * m._33);
}

// Four lanes of 32-bit values: the checks of the large arrays take four at a time.
typedef uint32_t U4 __attribute__((vector_size(16)));
// Comparing two U4 values yields signed lanes, -1 for true and 0 for false. The checks below OR
// such lanes together and look at the result once at the end.
typedef int32_t I4 __attribute__((vector_size(16)));
U4 LoadU4(const uint8_t* p) {
  U4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Each of the four channels of two packed colours a + t (b - a), truncated.
uint32_t LerpPackedColor(uint32_t a, uint32_t b, float t) {
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const float ca = static_cast<float>((a >> shift) & 0xffu);
    const float cb = static_cast<float>((b >> shift) & 0xffu);
    const float c = ca + t * (cb - ca);
    // The clamp comes before the conversion because turning a float outside the target's range
    // into an unsigned integer is undefined, and t may lie outside 0 .. 1. Blending 0 and 255 at t
    // = 0.5 gives 127.5, stored as 127.
    const uint32_t channel = c <= 0.0f ? 0u : (c >= 255.0f ? 255u : static_cast<uint32_t>(c));
    out |= channel << shift;
  }
  return out;
}

// The attributes of flags F of one vertex record, neither blended nor skinned: copies of its
// fields in the flags' order, with no test of a flag left for the vertex loop.
template <unsigned F>
inline uint8_t* CopyAttributes(uint8_t* out, const uint8_t* a) {
  // Position and normal lie side by side in the record: one copy of both.
  if constexpr ((F & kVertexPosition) != 0 && (F & kVertexNormal) != 0) {
    // The record's fields are position at byte 0, normal at 12, colour at 24, tangent with its
    // fourth value at 28, the number of texture sets at 44, set 0 at 48 and set 1 at 56. The fixed
    // offsets in this file follow from that order.
    out = static_cast<uint8_t*>(std::memcpy(out, a, 24)) + 24;
  } else if constexpr ((F & kVertexPosition) != 0) {
    out = static_cast<uint8_t*>(std::memcpy(out, a, 12)) + 12;
  } else if constexpr ((F & kVertexNormal) != 0) {
    out = static_cast<uint8_t*>(std::memcpy(out, a + 12, 12)) + 12;
  }
  if constexpr ((F & kVertexColour) != 0) out = static_cast<uint8_t*>(std::memcpy(out, a + 24, 4)) + 4;
  if constexpr ((F & kVertexTexCoord0) != 0) out = static_cast<uint8_t*>(std::memcpy(out, a + 48, 8)) + 8;
  if constexpr ((F & kVertexTexCoord1) != 0) {
    // Set 1 when the vertex has two sets, else set 0 again (zeros when set 0 is not written).
    if constexpr ((F & kVertexTexCoord0) != 0) {
      std::memcpy(out, a + (GetI32(a, 44) >= 2 ? 56 : 48), 8);
    } else if (GetI32(a, 44) >= 2) {
      std::memcpy(out, a + 56, 8);
    } else {
      std::memset(out, 0, 8);
    }
    out += 8;
  }
  // The tangent comes last in the output although it precedes the texture sets in the record. The
  // output order must match SoftwareLayout and WriteAttributes, which place it last as well.
  if constexpr ((F & kVertexTangent) != 0) out = static_cast<uint8_t*>(std::memcpy(out, a + 28, 16)) + 16;
  return out;
}

// The six attribute flags a written vertex may hold; every set of them has its own copy loop.
constexpr unsigned kAttributeFlags[6] = {kVertexPosition,  kVertexNormal,    kVertexColour,
                                         kVertexTexCoord0, kVertexTexCoord1, kVertexTangent};
// Maps a dense number 0 .. 63 to real flag values, bit b standing for kAttributeFlags[b]; set 3 is
// therefore position plus normal. Being constexpr, it can supply the template argument of the copy
// loops.
constexpr unsigned FlagsOfSet(size_t set) {
  unsigned flags = 0;
  for (size_t b = 0; b < 6; ++b) flags |= ((set >> b) & 1u) != 0 ? kAttributeFlags[b] : 0u;
  return flags;
}
// The inverse of FlagsOfSet, used to index the copy tables. Flags outside the six are dropped, so
// the result stays within 0 .. 63 whatever the caller passes.
size_t SetOfFlags(unsigned flags) {
  size_t set = 0;
  for (size_t b = 0; b < 6; ++b) set |= (flags & kAttributeFlags[b]) != 0 ? size_t{1} << b : 0;
  return set;
}

// count consecutive vertex records into vertices `step` bytes apart.
using CopyRun = void (*)(uint8_t* out, size_t step, const uint8_t* records, size_t count);
template <unsigned F>
void CopyRecords(uint8_t* out, size_t step, const uint8_t* records, size_t count) {
  // The output moves by step, not by the pointer CopyAttributes returns. Bytes between the last
  // attribute and the next vertex stay as they were, and the caller clears or fills them where
  // that matters.
  for (size_t i = 0; i < count; ++i, out += step, records += Mesh::kVertexStride) CopyAttributes<F>(out, records);
}

// The skin tail of a skinned shared-buffer vertex: the vertex's weights, then its bones' palette
// slots of the group's row, zeros past its count (0 .. 4, as the block was checked). The slots
// are bytes in order, so one little-endian word holds all four; the slots past the count read
// the row's first entry and are masked off, so no branch depends on the count.
struct TailMasks {
  uint32_t lane[4];
  uint32_t slots;
};
constexpr TailMasks kTailMasks[5] = {{{0, 0, 0, 0}, 0},
                                     {{~0u, 0, 0, 0}, 0xffu},
                                     {{~0u, ~0u, 0, 0}, 0xffffu},
                                     {{~0u, ~0u, ~0u, 0}, 0xffffffu},
                                     {{~0u, ~0u, ~0u, ~0u}, ~0u}};
[[gnu::always_inline]] inline void WriteSkinTail(uint8_t* tail, const uint8_t* w, const uint8_t* row) {
  // The count indexes the mask table directly, so it must have passed CheckBlock. With count 2 and
  // row entries 7 and 9 for its bones, lanes 0 and 1 keep their weights, the packed slots become
  // 0x0907, and lanes 2 and 3 read row[0] but are masked to zero.
  const TailMasks& masks = kTailMasks[GetU32(w, 0)];
  const U4 words = LoadU4(w + 20) & LoadU4(reinterpret_cast<const uint8_t*>(masks.lane));
  auto slot = [&](uint32_t q) {
    // A palette entry is cut to one byte before the shift, so a larger value cannot spill into its
    // neighbour's slot. The row is indexed by mesh bone number, which is why it needs one entry
    // per bone of the mesh.
    return (GetU32(row, 4 * static_cast<size_t>(GetU32(w, 4 + 4 * q) & masks.lane[q])) & 0xffu) << (8 * q);
  };
  const uint32_t slots = (slot(0) | slot(1) | slot(2) | slot(3)) & masks.slots;
  std::memcpy(tail, &words, sizeof words);
  std::memcpy(tail + 16, &slots, 4);
}

// One bone group's vertices of the skinned layout: the vertices in `order`, their records and
// weight records, and the group's palette row.
struct SkinnedRun {
  const uint8_t* records;
  const uint8_t* weights;
  const uint8_t* row;
  const int32_t* order;
};
using CopySkinned = void (*)(uint8_t* out, size_t step, const SkinnedRun& run, size_t count);
template <unsigned F>
void CopySkinnedRecords(uint8_t* out, size_t step, const SkinnedRun& run, size_t count) {
  // Held apart from the run, which the written bytes might otherwise overlap.
  const SkinnedRun r = run;
  for (size_t i = 0; i < count; ++i, out += step) {
    const auto v = static_cast<size_t>(r.order[i]);
    CopyAttributes<F>(out, r.records + Mesh::kVertexStride * v);
    // The tail is placed from the end of the vertex, not after the last attribute, so its position
    // depends on the stride alone. The stride must hold the attributes and the tail without
    // overlap.
    WriteSkinTail(out + step - Mesh::kSkinTailSize, r.weights + kWeightsSize * v, r.row);
  }
}
template <size_t... I>
constexpr std::array<CopyRun, sizeof...(I)> MakeCopyRuns(std::index_sequence<I...>) {
  // Expands the numbers 0 .. 63 into one function pointer per flag set, at the position SetOfFlags
  // gives for that set. The choice of loop is thus made once per run of vertices.
  return {&CopyRecords<FlagsOfSet(I)>...};
}
template <size_t... I>
constexpr std::array<CopySkinned, sizeof...(I)> MakeCopySkinned(std::index_sequence<I...>) {
  return {&CopySkinnedRecords<FlagsOfSet(I)>...};
}
// Six flags have 64 combinations, so both tables are complete and a lookup through SetOfFlags
// needs no bounds test.
constexpr auto kCopyRuns = MakeCopyRuns(std::make_index_sequence<64>{});
constexpr auto kCopySkinned = MakeCopySkinned(std::make_index_sequence<64>{});

// The bytes CopyAttributes writes for flags.
size_t AttributeBytes(unsigned flags) {
  // The sizes stand in the order of kAttributeFlags and must agree with what CopyAttributes
  // writes. InitSoftwareVertices relies on the sum to know where the unwritten rest of a vertex
  // begins.
  static constexpr size_t kSizes[6] = {12, 12, 4, 8, 8, 16};
  size_t bytes = 0;
  for (size_t b = 0; b < 6; ++b) bytes += (flags & kAttributeFlags[b]) != 0 ? kSizes[b] : 0;
  return bytes;
}

// Where the software format's position, normal and tangent lie (-1 absent), in the attribute
// order of the vertex format flags.
struct SoftwareLayout {
  int position = -1, normal = -1, tangent = -1;
  // Adds up the sizes of the attributes that come before. With position, normal, set 0 and tangent
  // the offsets are 0, 12 and 32 for the tangent; nothing follows it, so the running offset is not
  // advanced past it.
  explicit SoftwareLayout(unsigned flags) {
    int at = 0;
    if (flags & kVertexPosition) position = at, at += 12;
    if (flags & kVertexNormal) normal = at, at += 12;
    if (flags & kVertexColour) at += 4;
    if (flags & kVertexTexCoord0) at += 8;
    if (flags & kVertexTexCoord1) at += 8;
    if (flags & kVertexTangent) tangent = at;
  }
};

// An array of count records of `stride` bytes at the offset in field `at` lies inside the block
// and is 4-aligned.
bool Fits(const uint8_t* p, size_t size, size_t at, int64_t count, size_t stride) {
  // The sum is made in 64 bits, so a large offset or count cannot wrap round to a small value. The
  // count must not be negative, because it is converted to unsigned. An empty array still needs an
  // aligned offset no greater than the block size.
  const uint64_t offset = GetU32(p, at);
  return offset % 4 == 0 && offset + static_cast<uint64_t>(count) * stride <= size;
}

// Every value of the array below the limit (as unsigned: no negative one either), in one
// straight pass with no early exit: sixteen values a step while they last, then one by one.
bool AllBelow(const uint8_t* values, int64_t count, int32_t limit) {
  // Adding a scalar to a zero vector spreads it over the four lanes. With a limit of 100, 99
  // passes and 100 fails, and -1 fails too because it reads as 4294967295. The limit itself must
  // not be negative.
  const U4 top = U4{} + static_cast<uint32_t>(limit);
  I4 lanes{};
  int64_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const uint8_t* at = values + 4 * static_cast<size_t>(i);
    lanes |= (LoadU4(at) >= top) | (LoadU4(at + 16) >= top) | (LoadU4(at + 32) >= top) | (LoadU4(at + 48) >= top);
  }
  uint32_t bad = 0;
  for (int k = 0; k < 4; ++k) bad |= static_cast<uint32_t>(lanes[k]);
  for (; i < count; ++i) bad |= GetU32(values, 4 * static_cast<size_t>(i)) >= static_cast<uint32_t>(limit);
  return bad == 0;
}

// count 32-bit vertex numbers plus `add`, each cut to its low 16 bits as a 16-bit index: eight
// a step while they last, then one by one.
void NarrowIndices(uint16_t* out, const uint8_t* in, int64_t count, int32_t add) {
  int64_t i = 0;
#if defined(__SSE2__)
  const __m128i plus = _mm_set1_epi32(add);
  for (; i + 8 <= count; i += 8) {
    const uint8_t* at = in + 4 * static_cast<size_t>(i);
    // Index 40000 shows why the shifts below matter: its low half is 0x9C40, which becomes -25536
    // and is packed back to the bits 0x9C40. Packed directly as 40000 it would saturate to 32767
    // and point at another vertex.
    __m128i lo = _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), plus);
    __m128i hi = _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16)), plus);
    // The low halves sign-extended, so that the saturating pack keeps them as they are.
    lo = _mm_srai_epi32(_mm_slli_epi32(lo, 16), 16);
    hi = _mm_srai_epi32(_mm_slli_epi32(hi, 16), 16);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(lo, hi));
  }
#endif
  // Handles the last seven or fewer values, or the whole array where SSE2 is not available. The
  // sum is unsigned so that it wraps by definition, as the vector addition does.
  for (; i < count; ++i) {
    out[i] = static_cast<uint16_t>(static_cast<uint32_t>(GetI32(in, 4 * static_cast<size_t>(i))) + static_cast<uint32_t>(add));
  }
}

// Every skin weight record's count within 0 .. 4 and each of its counted bones below the mesh's
// bone count, without a branch per record; the bone slots past a record's count are not looked
// at.
bool WeightsFit(const uint8_t* weights, int32_t vertices, int32_t bones) {
  const I4 slot = {0, 1, 2, 3};
  const U4 top = U4{} + static_cast<uint32_t>(bones);
  const U4 counts = U4{} + 4u;
  I4 lanes{};
  for (int32_t i = 0; i < vertices; ++i, weights += kWeightsSize) {
    const int32_t count = GetI32(weights, 0);
    // A negative count fails the first test because it is compared as unsigned. For count 2 the
    // comparison with {0, 1, 2, 3} selects lanes 0 and 1, so a stray bone number in slots 2 or 3
    // does not refuse the block.
    lanes |= ((U4{} + static_cast<uint32_t>(count)) > counts) | ((slot < (I4{} + count)) & (LoadU4(weights + 4) >= top));
  }
  uint32_t bad = 0;
  for (int k = 0; k < 4; ++k) bad |= static_cast<uint32_t>(lanes[k]);
  return bad == 0;
}
// The reason a block cannot be attached, or null.
const char* CheckBlock(const uint8_t* p, size_t size) {
  // The caller must already have made sure that the block holds the whole header. GetName later
  // reads the 64 bytes at offset 4 as a C string, so a zero has to lie among them.
  if (std::memchr(p + 4, 0, 64) == nullptr) return "name not terminated";
  const int32_t vertices = GetI32(p, 72);
  const int32_t triangles = GetI32(p, 76);
  const int32_t bones = GetI32(p, 80);
  const int32_t firstGroup = GetI32(p, 188);
  const int32_t groups = GetI32(p, 200);
  if (vertices < 0 || triangles < 0 || bones < 0 || firstGroup < 0 || groups < 0) return "negative count";
  // The view must be known to fit before its first-vertex word is read further down. Other views
  // are not checked here; ViewFirstVertex tests them when they are asked for.
  if (!Fits(p, size, 208, 1, kViewSize)) return "view 0 outside the block";
  // The mesh writes words of its header in place (the software format, the default material):
  // an area lying over them would change under it after these checks.
  if (GetU32(p, 208) < Mesh::kHeaderSize) return "view 0 inside the header";
  // An area is tested only when its count makes it non-empty, so an empty one may have an offset
  // of 0. Each field named here holds an offset from the start of the block.
  const struct {
    size_t field;
    bool used;
  } areas[] = {{128, vertices > 0}, {132, vertices > 0}, {136, triangles > 0}, {140, bones > 0},
               {152, groups > 0},   {164, groups > 0},   {176, groups > 0},    {204, groups > 0}};
  for (const auto& area : areas) {
    if (area.used && GetU32(p, area.field) < Mesh::kHeaderSize) return "area inside the header";
  }
  const int32_t firstVertex = GetI32(p, GetU32(p, 208) + 64);
  if (firstVertex < 0) return "view 0 before the vertices";
  if (!Fits(p, size, 128, static_cast<int64_t>(firstVertex) + vertices, Mesh::kVertexStride) ||
      !Fits(p, size, 128, vertices, Mesh::kVertexStride)) {
    return "vertices outside the block";
  }
  if (!Fits(p, size, 132, vertices, kWeightsSize)) return "skin weights outside the block";
  if (!Fits(p, size, 136, triangles, Mesh::kTriangleStride)) return "triangles outside the block";
  if (!Fits(p, size, 140, bones, 4)) return "bone remap outside the block";
  const uint32_t tri = GetU32(p, 136);
  // The range test reads the array itself, so it has to follow the Fits test for triangles.
  // Passing it lets the later loops index vertex records by corner without a test of their own.
  if (!AllBelow(p + tri, 3 * static_cast<int64_t>(triangles), vertices)) return "triangle index out of range";
  const uint32_t remap = GetU32(p, 140);
  for (int32_t i = 0; i < bones; ++i) {
    // These numbers index the matrix array that callers hand to the skinning methods. The sign is
    // what is checked here, so that array must reach the largest number in the table.
    if (GetI32(p, remap + 4 * static_cast<size_t>(i)) < 0) return "negative skeleton bone";
  }
  const uint32_t weights = GetU32(p, 132);
  // Only a refused record needs the walk that names what is wrong with the first one.
  const bool weightsFit = WeightsFit(p + weights, vertices, bones);
  for (int32_t i = 0; !weightsFit && i < vertices; ++i) {
    const size_t w = weights + kWeightsSize * static_cast<size_t>(i);
    const int32_t count = GetI32(p, w);
    if (count < 0 || count > 4) return "weight count out of range";
    for (int32_t k = 0; k < count; ++k) {
      const int32_t bone = GetI32(p, w + 4 + 4 * static_cast<size_t>(k));
      if (bone < 0 || bone >= bones) return "weight bone out of range";
    }
  }
  if (!Fits(p, size, 204, static_cast<int64_t>(firstGroup) + groups, kGroupSize)) return "bone groups outside the block";
  // The buffer builder reserves three indices per triangle of the mesh for all groups together.
  int64_t groupTriangles = 0;
  uint64_t listEnd = 0, groupBonesEnd = 0, paletteEnd = 0;
  // The record area was bounded just before, so the fields of each group can be read. Within the
  // loop, every list is bounded with Fits before its contents are looked at.
  for (int32_t g = firstGroup; g < firstGroup + groups; ++g) {
    const size_t at = GetU32(p, 204) + kGroupSize * static_cast<size_t>(g);
    const int32_t firstTriangle = GetI32(p, at + 8);
    const int32_t triangleCount = GetI32(p, at + 12);
    const int32_t firstBone = GetI32(p, at + 16);
    const int32_t boneCount = GetI32(p, at + 20);
    const int32_t paletteRow = GetI32(p, at + 24);
    if (firstTriangle < 0 || triangleCount < 0 || firstBone < 0 || boneCount < 0 || paletteRow < 0) {
      return "negative bone group field";
    }
    // This limit is also the size of the pointer table RenderSkinned fills for each group, so a
    // larger group would write past its end.
    if (boneCount > Mesh::kMaxGroupBones) return "bone group of more than 64 bones";
    // The sum runs over the groups so far. With 100 triangles in the mesh, groups of 60 and 41 are
    // refused at the second one, although each alone would fit.
    groupTriangles += triangleCount;
    if (groupTriangles > triangles) return "bone groups hold more triangles than the mesh";
    if (!Fits(p, size, 152, static_cast<int64_t>(firstTriangle) + triangleCount, 4)) {
      return "bone group triangles outside the block";
    }
    if (!AllBelow(p + GetU32(p, 152) + 4 * static_cast<size_t>(firstTriangle), triangleCount, triangles)) {
      return "bone group triangle out of range";
    }
    if (!Fits(p, size, 164, static_cast<int64_t>(firstBone) + boneCount, 4)) return "bone group bones outside the block";
    for (int32_t j = 0; j < boneCount; ++j) {
      if (GetI32(p, GetU32(p, 164) + 4 * static_cast<size_t>(firstBone + j)) < 0) return "negative skeleton bone";
    }
    // A palette row holds one slot for each bone of the mesh, not just for the group's own bones,
    // so the length tested is the mesh's bone count.
    if (!Fits(p, size, 176, static_cast<int64_t>(paletteRow) + bones, 4)) return "palette row outside the block";
    // The three maxima record how far any group's lists reach. The overlap test below needs them
    // because the lists have no total length of their own in the header.
    listEnd = std::max(listEnd, GetU32(p, 152) + 4 * (static_cast<uint64_t>(firstTriangle) + triangleCount));
    groupBonesEnd = std::max(groupBonesEnd, GetU32(p, 164) + 4 * (static_cast<uint64_t>(firstBone) + boneCount));
    paletteEnd = std::max(paletteEnd, GetU32(p, 176) + 4 * (static_cast<uint64_t>(paletteRow) + bones));
  }
  // The bone groups' records are rewritten in place when the buffers are built: they must not
  // lie over anything the checks above read.
  if (groups > 0) {
    const uint64_t start = GetU32(p, 204) + kGroupSize * static_cast<uint64_t>(firstGroup);
    const uint64_t end = start + kGroupSize * static_cast<uint64_t>(groups);
    const uint64_t view = GetU32(p, 208);
    const struct {
      uint64_t from, to;
    } checked[] = {{GetU32(p, 132), GetU32(p, 132) + kWeightsSize * static_cast<uint64_t>(vertices)},
                   {GetU32(p, 136), GetU32(p, 136) + Mesh::kTriangleStride * static_cast<uint64_t>(triangles)},
                   {GetU32(p, 140), GetU32(p, 140) + 4 * static_cast<uint64_t>(bones)},
                   {GetU32(p, 152), listEnd},
                   {GetU32(p, 164), groupBonesEnd},
                   {GetU32(p, 176), paletteEnd},
                   {view, view + kViewSize}};
    for (const auto& c : checked) {
      // The ranges are half-open, so areas that merely touch are accepted: group records in 1000
      // .. 1064 and a list starting at 1064 do not overlap. The first comparison skips empty
      // areas.
      if (c.from < c.to && start < c.to && c.from < end) return "bone groups over another area";
    }
  }
  return nullptr;
}

}  // namespace

Mesh::Mesh() = default;

Mesh::~Mesh() {
  Drop();
  // One reference is given back per skin entry, matching the one LoadFromXml obtained for it. Both
  // the manager and the renderer are tested because either may be gone when a mesh is destroyed.
  if (MaterialManager* materials = MaterialManager::Get()) {
    for (const MeshSkin& skin : m_skins) materials->ReleaseMaterial(skin.material);
  }
  m_skins.clear();
  m_connections.clear();
  if (IRenderer* renderer = CurrentRenderer()) {
    if (m_clothIndexBuffer >= 0) renderer->ReleaseIndexBuffer(m_clothIndexBuffer);
    if (m_indexBuffer >= 0) renderer->ReleaseIndexBuffer(m_indexBuffer);
  }
}

// Clears the block and what was derived from it, so that nothing computed for an old block is used
// with a new one. Skins, connections and the two index buffers are kept; the destructor releases
// those.
void Mesh::Drop() {
  m_block = nullptr;
  m_blockSize = 0;
  m_ownedBlock.clear();
  m_softwareVertices.clear();
  m_softwarePositions.clear();
  m_boneMatrixTable.clear();
  m_groupListStarts.clear();
  m_groupRangesFound = false;
  m_groupOrder.reset();
  m_groupCorners.reset();
  for (TexCoordBounds& b : m_texCoordBounds) b.valid = false;
}

bool Mesh::Attach(void* block, size_t size) {
  // Dropping first means that a refused block leaves the mesh empty instead of leaving the
  // previous block in use.
  Drop();
  char line[256];
  if (!block || size < kHeaderSize) {
    Say("[Mesh error] Mesh block refused: block shorter than its header");
    return false;
  }
  auto* p = static_cast<uint8_t*>(block);
  const int32_t version = GetI32(p, 0);
  if (version != 1) {
    std::snprintf(line, sizeof line, "[Mesh error] Mesh block refused: version %d", static_cast<int>(version));
    Say(line);
    return false;
  }
  if (const char* reason = CheckBlock(p, size)) {
    // The name may be the very thing that was refused for having no end. Copying its 64 bytes into
    // a zeroed buffer of 65 supplies a terminator for the message.
    char name[65] = {};
    std::memcpy(name, p + 4, 64);
    std::snprintf(line, sizeof line, "[Mesh error] Mesh block '%s' refused: %s", name, reason);
    Say(line);
    return false;
  }
  if (reinterpret_cast<uintptr_t>(p) % alignof(int32_t) != 0) {
    // The block's arrays are handed out in place, so a misaligned block is used from a copy.
    m_ownedBlock.resize((size + 3) / 4);
    std::memcpy(m_ownedBlock.data(), p, size);
    p = reinterpret_cast<uint8_t*>(m_ownedBlock.data());
  }
  m_block = p;
  m_blockSize = size;
  // Buffer filling rewrites each group's first triangle; the walks keep the list's own start.
  const int groups = GetDrawnGroupCount();
  m_groupListStarts.resize(static_cast<size_t>(groups));
  for (int g = 0; g < groups; ++g) m_groupListStarts[static_cast<size_t>(g)] = GetBoneGroup(g).firstTriangle;
  return true;
}

// Returns true on each path, also for a null file or element, which leaves the mesh as it was. The
// block should be attached beforehand, since the default material is stored in its header and is
// not stored when there is no block.
bool Mesh::LoadFromXml(cmn::XmlFile* file, cmn::XmlNode* element) {
  CStr name;
  GetName(name);
  char line[256];
  if (!file || !element) return true;
  const char* visible = element->GetAttribute("visible");
  // A missing attribute means visible. Text that is not a number gives 0 from atoi and hides the
  // mesh.
  m_visible = visible ? std::atoi(visible) : 1;
  m_noContent = false;
  ReadXmlBool(&m_noContent, element, "NoContent");
  MaterialManager* materials = MaterialManager::Get();
  // The nodes are cursors that the loops reuse: NextSibling is called on the child with the child
  // itself as the destination, so the loops create no node per sibling.
  ref_ptr<cmn::XmlNode> group(file->CreateNode(0, nullptr));
  ref_ptr<cmn::XmlNode> child(file->CreateNode(0, nullptr));
  ref_ptr<cmn::XmlNode> inner(file->CreateNode(0, nullptr));
  if (element->FirstChild(group.get(), "Skins")) {
    for (bool more = group->FirstChild(child.get(), "Skin"); more; more = child->NextSibling(child.get(), "Skin")) {
      CStr skinName, materialName;
      if (!ReadXmlString(&skinName, child.get(), "name") || skinName.IsEmpty()) {
        std::snprintf(line, sizeof line, "[Mesh error] Can't get skin name for mesh %s", name.c_str());
        Say(line);
        continue;
      }
      if (!ReadXmlString(&materialName, child.get(), "materialName") || materialName.IsEmpty()) {
        std::snprintf(line, sizeof line, "[Mesh error] Can't get material name for mesh %s", name.c_str());
        Say(line);
        continue;
      }
      // A skin whose material cannot be obtained is skipped, not added with a bad index. If that
      // happens to all of them, the dummy skin at the end takes over.
      const int material = materials ? materials->FindMaterial(materialName) : -1;
      if (material < 0) continue;
      m_skins.push_back(MeshSkin{skinName, material});
      int isDefault = 0;
      // When several skins are marked as default, the last one wins, because each overwrites the
      // same header word.
      if (ReadXmlInt(&isDefault, child.get(), "default") && isDefault != 0 && m_block) PutI32(m_block, 108, material);
    }
  }
  if (element->FirstChild(group.get(), "Connections")) {
    for (bool more = group->FirstChild(child.get(), "Output"); more; more = child->NextSibling(child.get(), "Output")) {
      CStr output;
      ReadXmlString(&output, child.get(), "name");
      std::vector<MeshConnection> list;
      if (child->FirstChild(inner.get(), "Meshes")) {
        ref_ptr<cmn::XmlNode> mesh(file->CreateNode(0, nullptr));
        for (bool m = inner->FirstChild(mesh.get(), "Mesh"); m; m = mesh->NextSibling(mesh.get(), "Mesh")) {
          MeshConnection c;
          ReadXmlString(&c.inputName, mesh.get(), "input");
          ReadXmlInt(&c.meshIndex, mesh.get(), "meshIndex");
          list.push_back(c);
        }
      }
      // An output without a list of meshes is still entered, with an empty list, so it is known by
      // name but yields no entries.
      m_connections.emplace(output, std::move(list));
    }
  }
  if (m_skins.empty()) {
    Say("[Mesh error] Can't find no one skin. Dummy material assigned!");
    // The dummy uses material index 0 and takes a reference for it, because the destructor
    // releases one for every skin without telling them apart. After this, a mesh loaded from an
    // element has at least one skin.
    m_skins.push_back(MeshSkin{CStr("DummySkin"), 0});
    if (materials) materials->AddDefaultReference();
    if (m_block) PutI32(m_block, 108, 0);
  }
  return true;
}

int Mesh::GetSkinMaterial(int index) const {
  return index >= 0 && index < GetSkinCount() ? m_skins[static_cast<size_t>(index)].material : -1;
}

const CStr& Mesh::GetSkinName(int index) const {
  // Returning a reference needs an object that outlives the call, hence the shared empty name for
  // a bad index. A reference to a real name is good only until the skin list changes.
  return index >= 0 && index < GetSkinCount() ? m_skins[static_cast<size_t>(index)].name : g_noSkinName;
}

int Mesh::FindSkinMaterial(const CStr& name) const {
  // The search is linear and stops at the first match, so with duplicate names the earlier skin in
  // the file is the one found.
  for (const MeshSkin& skin : m_skins) {
    if (skin.name == name) return skin.material;
  }
  return -1;
}

void Mesh::GetConnections(const CStr& output, Table& out) const {
  const auto it = m_connections.find(output);
  if (it == m_connections.end()) return;
  // Entries are numbered from 1 in the result and the mesh index is passed as text. An unknown
  // output returns before this loop and leaves the caller's table untouched.
  for (size_t i = 0; i < it->second.size(); ++i) {
    Table entry;
    entry.SetByName(CStr("inputName"), FuncArg(it->second[i].inputName));
    char text[16];
    std::snprintf(text, sizeof text, "%d", it->second[i].meshIndex);
    entry.SetByName(CStr("meshIndex"), FuncArg(CStr(text)));
    out.SetByIndex(static_cast<float>(i + 1), FuncArg(entry));
  }
}

void Mesh::GetName(CStr& out) const { out = m_block ? CStr(reinterpret_cast<const char*>(m_block + 4)) : CStr(); }

int Mesh::ReadInt(size_t at) const { return m_block ? GetI32(m_block, at) : 0; }

// The header field holds an offset, not a pointer, so the block stays usable wherever it is
// placed. For an empty area the result may not be read, as its offset can be anything the checks
// let through.
const void* Mesh::Area(size_t field) const { return m_block ? m_block + GetU32(m_block, field) : nullptr; }

Aabb Mesh::GetBoundingBox() const {
  if (!m_block) return Aabb();
  // The box comes from view 0 alone: its two corners are at bytes 68 and 80 of the view. Blending
  // or skinning does not change it.
  const size_t at = GetU32(m_block, 208) + 68;
  return Aabb(GetVec(m_block, at), GetVec(m_block, at + 12));
}

int Mesh::ViewFirstVertex(int view) const {
  // Attach verified view 0 alone, so a higher view is tested on each call, both its record and the
  // full run of vertices it names. The block must exist; callers test that. The arithmetic is
  // 64-bit so that a large view number cannot wrap.
  const uint64_t at = static_cast<uint64_t>(GetU32(m_block, 208)) + kViewSize * static_cast<uint64_t>(view);
  if (view > 0 && at + kViewSize <= m_blockSize) {
    const int64_t first = GetI32(m_block, static_cast<size_t>(at) + 64);
    const uint64_t end = GetU32(m_block, 128) + static_cast<uint64_t>(first + GetVertexCount()) * kVertexStride;
    if (first >= 0 && end <= m_blockSize) return static_cast<int>(first);
  }
  // View 0, and any view the block does not hold.
  return GetI32(m_block, GetU32(m_block, 208) + 64);
}

const uint8_t* Mesh::VertexRecord(int vertex, int view) const {
  // The caller guarantees a vertex number within the mesh's count. ViewFirstVertex has already
  // made sure that such a number stays inside the block for the view it chose.
  return m_block + GetU32(m_block, 128) + kVertexStride * static_cast<size_t>(ViewFirstVertex(view) + vertex);
}

Mesh::BoneGroup Mesh::GetBoneGroup(int i) const {
  BoneGroup g{};
  // A group number out of range gives a record of zeros, so a caller that draws or copies it
  // handles no vertices and no triangles.
  if (!m_block || i < 0 || i >= GetDrawnGroupCount()) return g;
  const size_t at = GetU32(m_block, 204) + kGroupSize * static_cast<size_t>(ReadInt(188) + i);
  int* fields[7] = {&g.vertexBase, &g.vertexCount, &g.firstTriangle, &g.triangleCount,
                    &g.firstBone,  &g.boneCount,   &g.paletteRow};
  for (size_t k = 0; k < 7; ++k) *fields[k] = GetI32(m_block, at + 4 * k);
  return g;
}

uint8_t* Mesh::GetVertexAttributes(uint8_t* out, unsigned flags, int vertex, int viewA, int viewB, float t,
                                   bool skinned, const Matrix44* bones) const {
  // A bad vertex number writes nothing and returns the pointer unmoved, so a caller that packs
  // vertices back to back must allow for the missing one.
  if (!m_block || vertex < 0 || vertex >= GetVertexCount()) return out;
  const uint8_t* a = VertexRecord(vertex, viewA);
  // A null second record tells WriteAttributes not to blend, so asking for the same view twice
  // costs no interpolation.
  const uint8_t* b = viewA != viewB ? VertexRecord(vertex, viewB) : nullptr;
  const bool skin = skinned && bones;
  const uint8_t* weights = skin ? m_block + GetU32(m_block, 132) + kWeightsSize * static_cast<size_t>(vertex) : nullptr;
  return WriteAttributes(out, flags, a, b, t, weights, skin ? bones : nullptr);
}

uint8_t* Mesh::WriteAttributes(uint8_t* out, unsigned flags, const uint8_t* a, const uint8_t* b, float t,
                               const uint8_t* weights, const Matrix44* bones) const {
  const bool lerp = b != nullptr;
  if (!lerp) b = a;
  const bool skin = weights && bones;
  const auto* remap = skin ? static_cast<const uint8_t*>(Area(140)) : nullptr;
  // Blending between the two views happens first and skinning is applied to the blended value, so
  // the matrices are used once per attribute and not once per view.
  auto vec = [&](size_t at) { return lerp ? LerpVectors(GetVec(a, at), GetVec(b, at), t) : GetVec(a, at); };
  auto flt = [&](size_t at) {
    const float x = GetF32(a, at);
    return lerp ? x + t * (GetF32(b, at) - x) : x;
  };
  auto skinVec = [&](const CVector& v, bool point) {
    if (!skin) return v;
    CVector sum;
    const int32_t count = GetI32(weights, 0);
    for (int32_t k = 0; k < count; ++k) {
      // A bone is found in two steps: the weight record gives a mesh bone, and the remap table
      // turns that into a skeleton bone. If the record says 2 and remap[2] is 17, bones[17] is
      // used.
      const Matrix44& m = bones[GetI32(remap, 4 * static_cast<size_t>(GetI32(weights, 4 + 4 * static_cast<size_t>(k))))];
      const float w = GetF32(weights, 20 + 4 * static_cast<size_t>(k));
      // The weighted results are added up without dividing by the sum of the weights, so weights
      // of a vertex are expected to total 1. Blended normals and tangents are not brought back to
      // unit length.
      sum += (point ? TransformPoint(m, v) : TransformDirection(m, v)) * w;
    }
    return sum;
  };
  if (flags & kVertexPosition) out = PutVec(out, skinVec(vec(0), true));
  if (flags & kVertexNormal) out = PutVec(out, skinVec(vec(12), false));
  if (flags & kVertexColour) {
    const uint32_t ca = GetU32(a, 24);
    const uint32_t colour = lerp ? LerpPackedColor(ca, GetU32(b, 24), t) : ca;
    std::memcpy(out, &colour, 4);
    out += 4;
  }
  float set0[2] = {0.0f, 0.0f};
  if (flags & kVertexTexCoord0) {
    set0[0] = flt(48);
    set0[1] = flt(52);
    out = PutF32(PutF32(out, set0[0]), set0[1]);
  }
  if (flags & kVertexTexCoord1) {
    // The number of texture sets is taken from the first record even when blending. With one set,
    // set 1 repeats the values just written for set 0, or zeros if set 0 was not asked for.
    if (GetI32(a, 44) >= 2) {
      out = PutF32(PutF32(out, flt(56)), flt(60));
    } else {
      out = PutF32(PutF32(out, set0[0]), set0[1]);
    }
  }
  if (flags & kVertexTangent) {
    out = PutVec(out, skinVec(vec(28), false));
    // The tangent's fourth value is copied from the first record, neither blended nor skinned, as
    // it is not part of the direction.
    out = PutF32(out, GetF32(a, 40));
  }
  return out;
}

void Mesh::GetVertexPosition(CVector& out, int vertex, int viewA, int viewB, float t, bool skinned,
                             const Matrix44* bones) const {
  // The zeroed buffer is what makes a bad vertex number or a missing block give a zero vector,
  // since GetVertexAttributes then writes nothing.
  uint8_t bytes[12] = {};
  GetVertexAttributes(bytes, kVertexPosition, vertex, viewA, viewB, t, skinned, bones);
  out = GetVec(bytes, 0);
}

void Mesh::GetVertexNormal(CVector& out, int vertex, int viewA, int viewB, float t, bool skinned,
                           const Matrix44* bones) const {
  uint8_t bytes[12] = {};
  GetVertexAttributes(bytes, kVertexNormal, vertex, viewA, viewB, t, skinned, bones);
  out = GetVec(bytes, 0);
}

void Mesh::GetAllVertexAttributes(uint8_t* out, unsigned flags, int viewA, int viewB, float t, bool skinned,
                                  const Matrix44* bones) const {
  // The vertices are packed without padding: the next one starts where the last ended. The output
  // needs AttributeBytes(flags) bytes for each vertex.
  for (int i = 0; i < GetVertexCount(); ++i) out = GetVertexAttributes(out, flags, i, viewA, viewB, t, skinned, bones);
}

void Mesh::GetAllVertexPositions(uint8_t* out, int viewA, int viewB, float t, bool skinned,
                                 const Matrix44* bones) const {
  GetAllVertexAttributes(out, kVertexPosition, viewA, viewB, t, skinned, bones);
}

bool Mesh::InitSoftwareVertices() {
  if (!m_block) return false;
  IRenderer* renderer = CurrentRenderer();
  unsigned flags = 0;
  int stride = 0;
  // Position and normal have to be present because they fill the first 24 bytes. The position copy
  // further down reads from offset 0 of each vertex and depends on this.
  if (!renderer || !renderer->GetVertexFormatInfo(kSoftwareFormat, &flags, &stride) || stride < 24 ||
      (flags & (kVertexPosition | kVertexNormal)) != (kVertexPosition | kVertexNormal)) {
    Say("[Mesh error] the renderer gives no software vertex format");
    return false;
  }
  if (GetType() == 4 && m_clothIndexBuffer < 0 && GetTriangleCount() > 0) {
    // A cloth is drawn from both sides, so each triangle needs 3 + 3 indices; 100 triangles make a
    // buffer of 600. The buffer is created once and kept.
    m_clothIndexBuffer = renderer->CreateIndexBuffer(6 * GetTriangleCount(), kDynamicBuffer);
  }
  PutI32(m_block, 96, kSoftwareFormat);
  PutI32(m_block, 100, static_cast<int32_t>(flags));
  PutI32(m_block, 104, stride);
  const int count = GetVertexCount();
  // The copy writes each vertex's attributes; only bytes past them are cleared.
  m_softwareVertices.resize(static_cast<size_t>(count) * static_cast<size_t>(stride));
  if (count > 0) {
    kCopyRuns[SetOfFlags(flags)](m_softwareVertices.data(), static_cast<size_t>(stride), VertexRecord(0, 0),
                                 static_cast<size_t>(count));
  }
  // For a format of position, normal and colour with a stride of 32, 28 bytes are written and the
  // remaining 4 are cleared, so no leftover memory reaches the renderer.
  const size_t written = AttributeBytes(flags);
  if (written < static_cast<size_t>(stride)) {
    for (int i = 0; i < count; ++i) {
      std::memset(m_softwareVertices.data() + static_cast<size_t>(i) * static_cast<size_t>(stride) + written, 0,
                  static_cast<size_t>(stride) - written);
    }
  }
  // A second, tightly packed copy of the positions spares its readers from stepping through the
  // full vertices. SkinSoftware has to update both copies together.
  m_softwarePositions.resize(static_cast<size_t>(count));
  CVector* positions = m_softwarePositions.data();
  const uint8_t* software = m_softwareVertices.data();
  for (int i = 0; i < count; ++i) {
    std::memcpy(&positions[i], software + static_cast<size_t>(i) * static_cast<size_t>(stride), sizeof(CVector));
  }
  if (GetType() == 1) {
    ComputeGroupRanges();
    // RenderSkinned refuses its hardware path until this table has its full size, so a mesh of
    // type 1 must come through here before it can be drawn that way.
    m_boneMatrixTable.assign(kMaxGroupBones, nullptr);
  }
  return true;
}

void Mesh::ComputeGroupRanges() {
  // The ranges follow from the block's group lists and triangles alone, which no call changes.
  if (m_groupRangesFound) return;
  m_groupRangesFound = true;
  const int vertices = GetVertexCount();
  // A place of -1 means that no group has used the vertex yet. It lies below the first base of 0,
  // so unseen vertices and those of earlier groups are caught by one comparison.
  std::vector<int32_t> places(static_cast<size_t>(vertices), -1);
  const auto* list = static_cast<const uint8_t*>(Area(152));
  const auto* tri = static_cast<const uint8_t*>(Area(136));
  int32_t* marks = places.data();
  // The walk also keeps each group's vertices in the order they are met and each corner's
  // number within its group, so that filling the buffers is a straight copy.
  int64_t corners = 0;
  for (int g = 0; g < GetDrawnGroupCount(); ++g) corners += 3LL * GetBoneGroup(g).triangleCount;
  // A group holds at most one number per corner, so the corner count bounds both lists.
  // Every slot that is read is written below, so the lists are not cleared first.
  m_groupOrder = std::make_unique_for_overwrite<int32_t[]>(static_cast<size_t>(corners));
  m_groupCorners = std::make_unique_for_overwrite<uint16_t[]>(static_cast<size_t>(corners));
  int32_t* order = m_groupOrder.get();
  uint16_t* numbered = m_groupCorners.get();
  // Suppose group 0 uses 4 vertices, so group 1 starts at base 4. A shared vertex still marked 1
  // is below 4 and gets the new place 4, which is number 0 in group 1. Meeting it again there
  // finds 4 and reuses the number.
  int base = 0;
  for (int g = 0; g < GetDrawnGroupCount(); ++g) {
    const BoneGroup group = GetBoneGroup(g);
    const uint8_t* groupList = list + 4 * static_cast<size_t>(m_groupListStarts[static_cast<size_t>(g)]);
    int numbers = 0;
    // The mark holds the vertex's place over all groups; places of earlier groups lie below
    // this group's base, so nothing is cleared between groups. Numbers past 16 bits never reach
    // a buffer: the fill refuses such a mesh.
    auto number = [&](int32_t v) {
      int32_t mark = marks[v];
      if (mark < base) {
        mark = base + numbers++;
        marks[v] = mark;
        *order++ = v;
      }
      return static_cast<uint16_t>(mark - base);
    };
    for (int j = 0; j < group.triangleCount; ++j, numbered += 3) {
      const uint8_t* corner = tri + 12 * static_cast<size_t>(GetI32(groupList, 4 * static_cast<size_t>(j)));
      const int32_t a = GetI32(corner, 0), b = GetI32(corner, 4), c = GetI32(corner, 8);
      // Separate statements fix the order in which the corners are numbered. That order is also
      // the order of m_groupOrder, which becomes the order of the vertices in the buffer.
      numbered[0] = number(a);
      numbered[1] = number(b);
      numbered[2] = number(c);
    }
    // The ranges go back into the block's own group records, where GetBoneGroup reads them for
    // both filling and drawing.
    const size_t at = GetU32(m_block, 204) + kGroupSize * static_cast<size_t>(ReadInt(188) + g);
    PutI32(m_block, at, base);
    PutI32(m_block, at + 4, numbers);
    base += numbers;
  }
}

int Mesh::CountSkinnedVertices() {
  if (!m_block) return 0;
  // The vertex counts in the group records are valid only after this call. A vertex used by two
  // groups is counted twice, as it is stored twice, so the sum can exceed the mesh's vertex count.
  ComputeGroupRanges();
  int sum = 0;
  for (int g = 0; g < GetDrawnGroupCount(); ++g) sum += GetBoneGroup(g).vertexCount;
  return sum;
}

void Mesh::SkinSoftware(const Matrix44* bones) {
  // An empty software array means that InitSoftwareVertices has not run or that there are no
  // vertices. In both cases there is nothing to write into.
  if (!m_block || GetType() != 1 || !bones || m_softwareVertices.empty()) return;
  const SoftwareLayout layout(GetSoftwareFlags());
  const size_t stride = static_cast<size_t>(GetSoftwareStride());
  // One pass per vertex over its weights, from the stored vertex of view 0.
  const uint8_t* records = VertexRecord(0, 0);
  const auto* weights = static_cast<const uint8_t*>(Area(132));
  const auto* remap = static_cast<const uint8_t*>(Area(140));
  uint8_t* out = m_softwareVertices.data();
  CVector* positions = m_softwarePositions.data();
  const int count = GetVertexCount();
  for (int i = 0; i < count; ++i, out += stride, records += kVertexStride, weights += kWeightsSize) {
    float v[10];
    std::memcpy(v, records, 24);
    // The ten floats are position 0 .. 2, normal 3 .. 5, tangent 6 .. 8 and the tangent's fourth
    // value at 9. The colour at byte 24 is skipped.
    std::memcpy(v + 6, records + 28, 16);
    // Word 0 is the count, words 1 .. 4 are the bones, and words 5 .. 8 hold the bits of the float
    // weights, which is why a weight is copied out below and not converted.
    int32_t w[9];
    std::memcpy(w, weights, sizeof w);
    CVector p, n, t;
    for (int32_t k = 0; k < w[0]; ++k) {
      const Matrix44& m = bones[GetI32(remap, 4 * static_cast<size_t>(w[1 + k]))];
      float weight;
      std::memcpy(&weight, &w[5 + k], 4);
      p += TransformPoint(m, CVector(v[0], v[1], v[2])) * weight;
      n += TransformDirection(m, CVector(v[3], v[4], v[5])) * weight;
      t += TransformDirection(m, CVector(v[6], v[7], v[8])) * weight;
    }
    positions[i] = p;
    if (layout.position >= 0) PutVec(out + layout.position, p);
    if (layout.normal >= 0) PutVec(out + layout.normal, n);
    if (layout.tangent >= 0) PutF32(PutVec(out + layout.tangent, t), v[9]);
  }
}

// Types 2 and 3 are written as rigid vertices, type 4 gets just its index buffer, and the rest use
// the skinned layout. The result is -1 when the vertices do not fit, the triangle count for the
// tangent-frame layout, and 0 otherwise. The caller provides buffers large enough for the layout.
int Mesh::FillBuffers(uint8_t* vertexOut, uint16_t* indexOut, unsigned flags, int stride, int baseIndex) {
  if (!m_block) return 0;
  const int type = GetType();
  const int vertices = GetVertexCount();
  const int triangles = GetTriangleCount();
  const auto* tri = static_cast<const uint8_t*>(Area(136));
  const bool rigid = type == 2 || type == 3;
  if (type == 4) {
    IRenderer* renderer = CurrentRenderer();
    if (renderer && m_clothIndexBuffer < 0 && triangles > 0) {
      m_clothIndexBuffer = renderer->CreateIndexBuffer(6 * triangles, kDynamicBuffer);
    }
    return 0;
  }
  // The tangent-frame layout shares no vertices, so it needs three per triangle: 21845 triangles
  // take 65535 vertices and fit from base 0, while 21846 take 65538 and are refused. The test
  // comes before any output is written.
  const int64_t need = !rigid ? CountSkinnedVertices() : ((flags & kVertexTangentFrame) ? 3LL * triangles : vertices);
  if (baseIndex < 0 || baseIndex + need > kIndexRange) {
    char line[160];
    std::snprintf(line, sizeof line, "[Mesh error] %lld vertices from %d do not fit 16-bit indices",
                  static_cast<long long>(need), baseIndex);
    Say(line);
    return -1;
  }
  const size_t step = static_cast<size_t>(stride);
  if (rigid && !(flags & kVertexTangentFrame)) {
    // View 0's records one after another, found once.
    if (vertices > 0) kCopyRuns[SetOfFlags(flags)](vertexOut, step, VertexRecord(0, 0), static_cast<size_t>(vertices));
    // Several meshes can share one vertex buffer, so the base is added here and the draw needs no
    // offset for this layout.
    NarrowIndices(indexOut, tri, 3LL * triangles, baseIndex);
    return 0;
  }
  if (rigid) {
    // Tangent and binormal belong to a triangle as a whole, so a vertex used by two triangles
    // would need two values. Giving each corner its own vertex avoids that conflict.
    const uint8_t* records = VertexRecord(0, 0);
    for (int k = 0; k < triangles; ++k) {
      CVector p[3];
      float uv[3][2];
      CVector normals[3];
      for (int j = 0; j < 3; ++j) {
        const int v = GetI32(tri, 12 * static_cast<size_t>(k) + 4 * static_cast<size_t>(j));
        const uint8_t* record = records + kVertexStride * static_cast<size_t>(v);
        p[j] = GetVec(record, 0);
        normals[j] = GetVec(record, 12);
        uv[j][0] = GetF32(record, 48);
        uv[j][1] = GetF32(record, 52);
      }
      const CVector dP1 = p[1] - p[0];
      const CVector dP2 = p[2] - p[0];
      const float du1 = uv[1][0] - uv[0][0], dv1 = uv[1][1] - uv[0][1];
      const float du2 = uv[2][0] - uv[0][0], dv2 = uv[2][1] - uv[0][1];
      // Solves the two edges for the directions in which u and v grow. For edges (1,0,0) and
      // (0,1,0) with texture steps (1,0) and (0,1) the determinant is 1, the tangent (1,0,0) and
      // the binormal (0,1,0).
      const float det = du1 * dv2 - du2 * dv1;
      CVector tangent, binormal;
      // The determinant is zero when the triangle has no area in texture space. Skipping the
      // division keeps infinities and NaNs out of the buffer.
      if (det != 0.0f) {
        tangent = (dP1 * dv2 - dP2 * dv1) / det;
        binormal = (dP2 * du1 - dP1 * du2) / det;
      }
      for (int j = 0; j < 3; ++j) {
        // Position, normal, set 0, tangent and binormal take 12 + 12 + 8 + 12 + 12 = 56 bytes, so
        // the stride must be at least that.
        uint8_t* out = vertexOut + step * static_cast<size_t>(3 * k + j);
        out = PutVec(PutVec(out, p[j]), normals[j]);
        out = PutF32(PutF32(out, uv[j][0]), uv[j][1]);
        PutVec(PutVec(out, tangent), binormal);
        indexOut[3 * k + j] = static_cast<uint16_t>(baseIndex + 3 * k + j);
      }
    }
    return triangles;
  }
  // The skinned layout: each bone group gets its own copy of every vertex it uses.
  IRenderer* renderer = CurrentRenderer();
  // This separate buffer holds the triangles in the mesh's own vertex numbers, without the
  // per-group copies. The fixed-function path of RenderSkinned draws from it, as it writes each
  // vertex once.
  if (renderer && m_indexBuffer < 0 && triangles > 0) m_indexBuffer = renderer->CreateIndexBuffer(3 * triangles, 0);
  if (renderer && m_indexBuffer >= 0) {
    if (auto* own = static_cast<uint16_t*>(renderer->LockIndexBuffer(m_indexBuffer, 0, 3 * triangles, 0))) {
      NarrowIndices(own, tri, 3LL * triangles, 0);
      renderer->UnlockIndexBuffer(m_indexBuffer);
    }
  }
  ComputeGroupRanges();
  const auto* weights = static_cast<const uint8_t*>(Area(132));
  const auto* palette = static_cast<const uint8_t*>(Area(176));
  const uint8_t* records = VertexRecord(0, 0);
  const CopySkinned copy = kCopySkinned[SetOfFlags(flags)];
  const int32_t* order = m_groupOrder.get();
  const uint16_t* corners = m_groupCorners.get();
  int written = 0;
  // A mesh of no bones has no counted slot and a row of no entries, so its slots read a zero in
  // the row's place.
  static constexpr uint8_t kNoRow[4] = {};
  const bool boneless = GetBoneCount() == 0;
  for (int g = 0; g < GetDrawnGroupCount(); ++g) {
    const BoneGroup group = GetBoneGroup(g);
    const uint8_t* row = boneless ? kNoRow : palette + 4 * static_cast<size_t>(group.paletteRow);
    const int32_t base = group.vertexBase;
    if (group.vertexCount > 0) {
      // The order list runs on over all groups, just as the vertices do in the buffer, so the
      // group's vertex base serves as the start in both.
      copy(vertexOut + step * static_cast<size_t>(base), step, SkinnedRun{records, weights, row, order + base},
           static_cast<size_t>(group.vertexCount));
    }
    const size_t groupCorners = 3 * static_cast<size_t>(group.triangleCount);
    // The indices count from the group's first vertex, and no base is added. RenderSkinned
    // supplies the offset as the base vertex of the draw.
    std::memcpy(indexOut + 3 * static_cast<size_t>(written), corners, groupCorners * sizeof(uint16_t));
    corners += groupCorners;
    const size_t at = GetU32(m_block, 204) + kGroupSize * static_cast<size_t>(ReadInt(188) + g);
    // The first triangle now means a place in the built index data, no longer in the group list.
    // Groups of 60 and 40 triangles get 0 and 60, and RenderSkinned multiplies by 3 to reach the
    // index.
    PutI32(m_block, at + 8, written);
    written += group.triangleCount;
  }
  return 0;
}

void Mesh::RenderSkinned(const MeshDrawContext& context) {
  if (!m_block || GetType() != 1) return;
  IRenderer* renderer = CurrentRenderer();
  if (!renderer) return;
  if (IsFixedFunctionFrame()) {
    // Without shaders the vertices are skinned here on the processor and written to a dynamic
    // buffer. The output is packed at 12 + 12 + 8 = 32 bytes per vertex, which the format's stride
    // has to match.
    const int buffer = renderer->GetDynamicVertexBuffer(kFormatSkinned);
    if (buffer < 0 || m_indexBuffer < 0) return;
    const int vertices = GetVertexCount();
    int first = 0;
    auto* out = static_cast<uint8_t*>(renderer->LockDynamicVertices(buffer, vertices, 0, &first));
    if (!out) return;
    for (int i = 0; i < vertices; ++i) {
      out = GetVertexAttributes(out, kVertexPosition | kVertexNormal | kVertexTexCoord0, i, 0, 0, 0.0f, true,
                                context.bones);
    }
    renderer->UnlockDynamicVertices(buffer);
    renderer->SetStreamSource(buffer);
    renderer->SetIndices(m_indexBuffer, 0);
    // The lock reports where in the dynamic buffer its vertices start. Passing that as the base
    // vertex lets the stored indices, which count from 0, be used unchanged.
    renderer->DrawIndexed(IRenderer::kTriangleList, first, 0, vertices, 0, GetTriangleCount());
    return;
  }
  if (!g_Kernel->m_engineCfg || !g_Kernel->m_engineCfg->g_hardwareSkinning.GetBool()) {
    // The flag is static, so the message appears once for the whole run and not once per mesh or
    // frame.
    static bool said = false;
    if (!said) {
      said = true;
      Say("[Mesh error] g_hardwareSkinning is off: skinned meshes are not drawn");
    }
    return;
  }
  if (!context.bones || m_boneMatrixTable.size() < kMaxGroupBones) return;
  const auto* boneList = static_cast<const uint8_t*>(Area(164));
  const bool setBones = context.effect && context.effect->HasParameter(kBoneMatricesParameter);
  for (int g = 0; g < GetDrawnGroupCount(); ++g) {
    const BoneGroup group = GetBoneGroup(g);
    for (int i = 0; i < group.boneCount; ++i) {
      // Entry i is the matrix for palette slot i, the number stored in the vertices of this group.
      // The table is refilled for the next group, so parameter and draw call have to stay together
      // in this loop.
      m_boneMatrixTable[static_cast<size_t>(i)] =
          &context.bones[GetI32(boneList, 4 * static_cast<size_t>(group.firstBone + i))];
    }
    if (setBones) context.effect->SetMatrixPointerArray(kBoneMatricesParameter, m_boneMatrixTable.data(), group.boneCount);
    // The vertex offset combines the mesh's place in the shared buffer with the group's place in
    // the mesh. The start index does the same for the triangles.
    renderer->DrawIndexed(IRenderer::kTriangleList, context.baseVertex + group.vertexBase, 0, group.vertexCount,
                          context.startIndex + 3 * group.firstTriangle, group.triangleCount);
  }
}

void Mesh::RenderCloth(const Matrix44* bones, IPhysicCloth* cloth) {
  if (!m_block || GetType() != 4) return;
  IRenderer* renderer = CurrentRenderer();
  if (!renderer || m_clothIndexBuffer < 0) return;
  const bool tangents = (GetSoftwareFlags() & kVertexTangent) != 0;
  const int format = tangents ? kFormatTangent : kFormatSkinned;
  // The strides are 12 + 12 + 8 = 32, and 48 with the tangent's 16 bytes. The part after position
  // and normal is the tail, 8 or 24 bytes, which a simulated cloth takes from the mesh.
  const size_t stride = tangents ? 48 : 32;
  const unsigned tailFlags = tangents ? (kVertexTexCoord0 | kVertexTangent) : kVertexTexCoord0;
  const size_t tailSize = stride - 24;
  Matrix44 base, inverse;
  renderer->GetBaseTransform(&base);
  D3DXMatrixInverse(&inverse, nullptr, &base);
  const int buffer = renderer->GetDynamicVertexBuffer(format);
  if (buffer < 0) return;
  const int vertices = GetVertexCount();
  // Without a created cloth the mesh's own vertices are skinned by the bones and drawn, so the
  // cloth mesh stays visible when there is no simulation.
  const bool active = cloth && cloth->IsCreated();
  const int64_t n = active ? static_cast<int64_t>(cloth->GetVertexCount()) : vertices;
  const int64_t triangles = active ? static_cast<int64_t>(cloth->GetTriangleCount()) : GetTriangleCount();
  const uint16_t* clothIndices = active ? cloth->GetIndices() : nullptr;
  // The cloth's index buffer holds both sides of the mesh's triangles; the back side's vertices
  // follow the front's, so both must stay within 16-bit indices.
  if (triangles > GetTriangleCount() || 2 * n > kIndexRange || (active && triangles > 0 && !clothIndices)) return;
  if (active) {
    // The indices are checked before anything is locked, so a bad one ends the call with no buffer
    // left locked and nothing drawn. Valid ones stay below n, which keeps the back side's corner +
    // n below 2n.
    for (int64_t i = 0; i < 3 * triangles; ++i) {
      if (clothIndices[i] >= n) return;
    }
  }
  int first = 0;
  auto* out = static_cast<uint8_t*>(renderer->LockDynamicVertices(buffer, static_cast<int>(2 * n), 0, &first));
  if (!out) return;
  for (int64_t i = 0; i < n; ++i) {
    uint8_t* v = out + stride * static_cast<size_t>(i);
    if (active) {
      CVector position, normal;
      cloth->GetVertexPosition(position, static_cast<int32_t>(i), 0, inverse);
      cloth->GetVertexNormal(normal, static_cast<int32_t>(i), 0, inverse);
      PutVec(PutVec(v, position), normal);
      // The cast makes values of 0x8000 and above negative, so 65535 becomes -1 and means no
      // parent. A parent below the mesh's vertex count names a mesh vertex; a larger one is
      // accepted if it is below i, because that vertex's tail has already been written.
      const int p = static_cast<int16_t>(cloth->GetParentIndex(static_cast<int32_t>(i)));
      if (p >= 0 && p < vertices) {
        GetVertexAttributes(v + 24, tailFlags, p, 0, 0, 0.0f, false, nullptr);
      } else if (p >= 0 && p < i) {
        // A vertex the cloth split off: the tail of the written vertex it names.
        std::memcpy(v + 24, out + stride * static_cast<size_t>(p) + 24, tailSize);
      } else {
        std::memset(v + 24, 0, tailSize);
      }
    } else {
      GetVertexAttributes(v, kVertexPosition | kVertexNormal | tailFlags, static_cast<int>(i), 0, 0, 0.0f, true, bones);
    }
    // The back side: the same vertex facing the other way.
    uint8_t* back = out + stride * static_cast<size_t>(n + i);
    std::memcpy(back, v, stride);
    // Only the normal is turned round; texture coordinates and tangent stay equal to the front's.
    PutVec(back + 12, -GetVec(v, 12));
  }
  renderer->UnlockDynamicVertices(buffer);
  int firstIndex = 0;
  uint16_t* indices = renderer->LockDynamicIndices(m_clothIndexBuffer, static_cast<int>(6 * triangles), &firstIndex);
  if (!indices) return;
  const auto* tri = static_cast<const uint8_t*>(Area(136));
  for (int64_t k = 0; k < triangles; ++k) {
    uint16_t corner[3];
    for (size_t j = 0; j < 3; ++j) {
      corner[j] = active ? clothIndices[3 * k + static_cast<int64_t>(j)]
                         : static_cast<uint16_t>(GetI32(tri, 12 * static_cast<size_t>(k) + 4 * j));
      indices[3 * k + static_cast<int64_t>(j)] = corner[j];
    }
    // The back triangles follow the front ones with their corners in reverse, so they face the
    // other way. With n = 100, front corners 0, 1, 2 become 102, 101, 100.
    uint16_t* reversed = indices + 3 * (triangles + k);
    reversed[0] = static_cast<uint16_t>(corner[2] + n);
    reversed[1] = static_cast<uint16_t>(corner[1] + n);
    reversed[2] = static_cast<uint16_t>(corner[0] + n);
  }
  renderer->UnlockIndexBuffer(m_clothIndexBuffer);
  renderer->SetStreamSource(buffer);
  renderer->SetIndices(m_clothIndexBuffer, 0);
  // Both sides go out in one draw: 2n vertices from the place the vertex lock gave, and twice the
  // triangles from the place the index lock gave.
  renderer->DrawIndexed(IRenderer::kTriangleList, first, 0, static_cast<int>(2 * n), firstIndex, static_cast<int>(2 * triangles));
}

}  // namespace tln
