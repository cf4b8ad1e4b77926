/*
 * Turns a model's binary geometry block into something the engine can query: mesh data, ray and
 * closest-point tests, and bounding boxes. LoadBlock drops the previous state, lifts formats 1 to
 * 4 one step at a time to the current layout, checks each offset, count and index that later code
 * relies on, and only then stores the block. The accessors read header fields by byte offset
 * straight from that block, while the triangle queries combine its index array with a separate
 * copy of its vertices. Queries do no range checks on stored indices of their own, so the checks
 * made at load time are what keeps them inside the arrays. A geometry without a block answers with
 * empty defaults and reports no hits.
 */
#include "engine/scene/servers/Model/Geometry.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/Kernel.h"
#include "core/ref_ptr.h"
#include "engine/core/BlockFields.h"
#include "engine/core/Log.h"
#include "engine/file/XmlFile.h"
#include "engine/scene/ClipVolume.h"
#include "engine/scene/Obb.h"
#include "engine/scene/servers/Model/MeshQueries.h"
#include "file/Xml.h"
#include "geometry/Ray.h"

namespace tln {
namespace {

constexpr const char* kSource = "scene/servers/Model/Geometry";

// Header bytes of formats 1 to 5.
constexpr size_t kHeaderBytes[6] = {0, 112, 136, 188, 192, 212};

// The line is built on the stack: a refusal for want of memory must log without the heap.
void Refuse(const CStr& model, const char* reason) {
  char line[512];
  // A long model name is cut to what the buffer holds, terminator included.
  std::snprintf(line, sizeof line, "[Model error] the model '%s' has a bad Geometry: %s", model.c_str(), reason);
  KernelLog(kSource, 0, line, kLogInfo);
}

using block::GetF32;
using block::GetI32;
using block::GetU32;
using block::GetVec;
using block::PutF32;
using block::PutI32;
using block::PutU32;
using block::PutVec;
void Copy(uint8_t* to, size_t toAt, const uint8_t* from, size_t fromAt, size_t n) {
  if (n) std::memcpy(to + toAt, from + fromAt, n);
}
// An offset field moved by `growth`; optional ones (0 = absent) stay 0.
void MoveOffset(uint8_t* to, size_t toAt, const uint8_t* from, size_t fromAt, size_t growth, bool optional) {
  const uint32_t v = GetU32(from, fromAt);
  PutU32(to, toAt, optional && v == 0 ? 0u : static_cast<uint32_t>(v + growth));
}

// Null on failure is passed on to the callers, each of which tests for it. Memory obtained here
// must go back through Free, since both use the kernel's allocator.
uint8_t* Allocate(size_t size) {
  return static_cast<uint8_t*>(g_Kernel->m_fnAlloc(size, kSource, __LINE__));
}
void Free(uint8_t* p) {
  if (p) g_Kernel->m_fnFree(p, kSource, __LINE__);
}

// An array of count records of `stride` bytes at the offset in field `at`: inside the block,
// and 4-aligned when `aligned` (it is read as floats or integers in place).
bool AreaFits(const uint8_t* p, size_t size, size_t at, int64_t count, size_t stride, bool optional, bool aligned,
              const char* misaligned, const char* outside, const char*& reason) {
  const uint64_t offset = GetU32(p, at);
  if (optional && offset == 0) return true;
  if (aligned && offset % 4 != 0) {
    reason = misaligned;
    return false;
  }
  // Summed in 64 bits, so a large 32-bit offset or count cannot wrap round to a small value. An
  // array may end exactly at the end of the block: offset 212 with 10 records of 12 bytes needs a
  // size of at least 332.
  if (offset + static_cast<uint64_t>(count) * stride > size) {
    reason = outside;
    return false;
  }
  return true;
}

// The header of the format fits, its name ends within its 64 bytes and its vertex and triangle
// counts are not negative.
// Every attachment (the table at word 120, 8 bytes each) names a vertex of the geometry.
bool AttachmentsInRange(const uint8_t* p, int32_t attachments, int32_t vertices, const char*& reason) {
  const uint32_t at = GetU32(p, 120);
  for (int32_t i = 0; i < attachments; ++i) {
    const int32_t v = GetI32(p, at + 8 * static_cast<size_t>(i));
    if (v < 0 || v >= vertices) {
      reason = "attachment vertex out of range";
      return false;
    }
  }
  return true;
}

// Runs before anything else is read from a block of the given format; the later checks and the
// conversion steps depend on the header being complete.
bool CheckHeader(const uint8_t* p, size_t size, int format, const char*& reason) {
  if (size < kHeaderBytes[format]) {
    reason = "block shorter than its header";
    return false;
  }
  // The name occupies bytes 4 to 67. GetName builds a string from it without a length, so a zero
  // has to occur within those 64 bytes.
  if (std::memchr(p + 4, 0, 64) == nullptr) {
    reason = "name not terminated";
    return false;
  }
  if (GetI32(p, 72) < 0 || GetI32(p, 76) < 0) {
    reason = "negative count";
    return false;
  }
  return true;
}

// What a conversion step reads of the block in `format` (1 to 4) must lie inside it.
bool CheckOldBlock(const uint8_t* p, size_t size, int format, const char*& reason) {
  if (!CheckHeader(p, size, format, reason)) return false;
  const int32_t vertices = GetI32(p, 72);
  if (format == 1 && !AreaFits(p, size, 100, vertices, 12, false, false, "vertices misaligned", "vertices outside the block", reason)) return false;
  if (format == 3) {
    const int32_t attachments = GetI32(p, 80);
    if (attachments < 0) {
      reason = "negative count";
      return false;
    }
    if (GetI32(p, 100) == 3) {
      // The conversion adds a table of one word per vertex: the count must be the block's own.
      if (!AreaFits(p, size, 104, vertices, 12, false, false, "vertices misaligned", "vertices outside the block", reason)) return false;
      // AreaFits lets an optional offset of 0 pass, so a table that is absent although attachments
      // are counted has to be caught separately.
      if (attachments > 0 && GetU32(p, 120) == 0) {
        reason = "attachments missing";
        return false;
      }
      if (!AreaFits(p, size, 120, attachments, 8, true, false, "attachments misaligned", "attachments outside the block", reason)) return false;
      if (!AttachmentsInRange(p, attachments, vertices, reason)) return false;
    }
  }
  return true;
}

// The final gate for every block, converted or not. Counts come first, then the areas, then the
// values inside them, since each stage reads through what the one before has proved.
bool CheckBlock(const uint8_t* p, size_t size, const char*& reason) {
  if (!CheckHeader(p, size, Geometry::kCurrentFormat, reason)) return false;
  const int32_t vertices = GetI32(p, 72);
  const int32_t triangles = GetI32(p, 76);
  const int32_t attachments = GetI32(p, 80);
  const int32_t cooked = GetI32(p, 84);
  if (vertices < 0 || triangles < 0 || attachments < 0 || cooked < 0) {
    reason = "negative count";
    return false;
  }
  if (attachments > 0 && GetU32(p, 120) == 0) {
    reason = "attachments missing";
    return false;
  }
  // The optional flags match the range 112 to 124 in Area, which returns null for an offset of 0
  // there. The second vertex array is tested with a count of 0, so only its start is held to the
  // block.
  if (!AreaFits(p, size, 104, vertices, 12, false, true, "vertices misaligned", "vertices outside the block", reason) ||
      !AreaFits(p, size, 108, triangles, 12, false, true, "triangles misaligned", "triangles outside the block", reason) ||
      !AreaFits(p, size, 112, vertices, 4, true, true, "vertex masses misaligned", "vertex masses outside the block", reason) ||
      !AreaFits(p, size, 116, 0, 0, true, false, "second vertex array misaligned", "second vertex array outside the block", reason) ||
      !AreaFits(p, size, 120, attachments, 8, true, false, "attachments misaligned", "attachments outside the block", reason) ||
      !AreaFits(p, size, 124, vertices, 4, true, false, "vertex attachment table misaligned", "vertex attachment table outside the block", reason) ||
      !AreaFits(p, size, 164, cooked, 1, false, false, "cooked data misaligned", "cooked data outside the block", reason)) {
    return false;
  }
  const uint32_t tri = GetU32(p, 108);
  // The loop counter is 64-bit because three times a 32-bit triangle count may not fit in an int.
  for (int64_t i = 0; i < 3 * static_cast<int64_t>(triangles); ++i) {
    const int32_t v = GetI32(p, tri + 4 * static_cast<size_t>(i));
    if (v < 0 || v >= vertices) {
      reason = "triangle index out of range";
      return false;
    }
  }
  if (!AttachmentsInRange(p, attachments, vertices, reason)) return false;
  // An entry of -1 marks a vertex without an attachment; any other value must be a valid
  // attachment index.
  if (const uint32_t table = GetU32(p, 124)) {
    for (int32_t i = 0; i < vertices; ++i) {
      const int32_t a = GetI32(p, table + 4 * static_cast<size_t>(i));
      if (a < -1 || a >= attachments) {
        reason = "vertex attachment out of range";
        return false;
      }
    }
  }
  return true;
}

// The block of the next format, `newSize` bytes: its header cleared, then the format number, the
// name and the header fields 68 to 68 + common - 1 copied; null when memory runs out.
uint8_t* NextBlock(const uint8_t* p, int format, size_t newSize, size_t common) {
  uint8_t* q = Allocate(newSize);
  if (!q) return nullptr;
  std::memset(q, 0, kHeaderBytes[format]);
  PutI32(q, 0, format);
  // At most 63 characters are copied into the cleared header, so byte 67 stays zero and the name
  // remains terminated.
  std::strncpy(reinterpret_cast<char*>(q + 4), reinterpret_cast<const char*>(p + 4), 63);
  Copy(q, 68, p, 68, common);
  return q;
}

// One conversion step: the new block from the current one (format `from`), or null when
// memory runs out.
uint8_t* ConvertStep(const uint8_t* p, size_t size, int from, size_t& newSize) {
  uint8_t* q = nullptr;
  switch (from) {
    case 1: {
      // Format 2 adds a bounding box in bytes 112 to 135, computed here from the vertices.
      const size_t g = 24;
      newSize = size + g;
      if (!(q = NextBlock(p, 2, newSize, 32))) return nullptr;
      MoveOffset(q, 100, p, 100, g, false);
      MoveOffset(q, 104, p, 104, g, false);
      MoveOffset(q, 108, p, 108, g, false);
      // The payload has to be in place before the box is computed, because the loop below reads
      // the vertices from the new block through the moved offset.
      Copy(q, 136, p, 112, size - 112);
      Aabb box;
      ResetAabb(box);
      const uint32_t at = GetU32(q, 100);
      for (int32_t i = 0; i < GetI32(q, 72); ++i) AddPointToAabb(box, GetVec(q, at + 12 * static_cast<size_t>(i)));
      // With no vertices the box is still in its reset state, which must not be stored as bounds.
      ClearAabbIfInverted(box);
      PutVec(q, 112, box.min);
      PutVec(q, 124, box.max);
      return q;
    }
    case 2: {
      // Format 3 inserts an attachment count at 80, which pushes the following fields up by 4.
      // Bytes 112 to 123 are not written, so the cleared header leaves those optional offsets at
      // 0, meaning absent.
      const size_t g = 52;
      newSize = size + g;
      if (!(q = NextBlock(p, 3, newSize, 12))) return nullptr;
      PutI32(q, 80, 0);
      Copy(q, 84, p, 80, 4);
      Copy(q, 88, p, 84, 12);
      Copy(q, 100, p, 96, 4);
      MoveOffset(q, 104, p, 100, g, false);
      MoveOffset(q, 108, p, 104, g, false);
      // Format 2 has no source for these eight floats, so each converted block gets the same
      // values, at bytes 124 to 155.
      const float cloth[8] = {0.2f, 100.0f, 0.5f, 1.0f, 0.2f, 0.6f, 1.0f, 1.0f};
      for (int i = 0; i < 8; ++i) PutF32(q, 124 + 4 * static_cast<size_t>(i), cloth[i]);
      MoveOffset(q, 160, p, 108, g, false);
      Copy(q, 164, p, 112, 24);
      Copy(q, 188, p, 136, size - 136);
      return q;
    }
    case 3: {
      // Only a block with the value 3 at byte 100 gets a vertex attachment table, and
      // CheckOldBlock tests vertices and attachments under the same condition. Changing one
      // condition without the other would let this step read unchecked data.
      const bool cloth = GetI32(p, 100) == 3;
      const int32_t vertices = GetI32(p, 72);
      const size_t extra = cloth ? 4 * static_cast<size_t>(vertices) : 0;
      const size_t g = 4;
      newSize = size + g + extra;
      if (!(q = NextBlock(p, 4, newSize, 36))) return nullptr;
      MoveOffset(q, 104, p, 104, g, false);
      MoveOffset(q, 108, p, 108, g, false);
      MoveOffset(q, 112, p, 112, g, true);
      MoveOffset(q, 116, p, 116, g, true);
      MoveOffset(q, 120, p, 120, g, true);
      Copy(q, 128, p, 124, 32);
      Copy(q, 160, p, 156, 4);
      MoveOffset(q, 164, p, 160, g, false);
      Copy(q, 168, p, 164, 24);
      Copy(q, 192, p, 188, size - 188);
      if (extra) {
        // The table goes behind the moved payload. For a block of 1000 bytes with 50 vertices it
        // starts at 1004, and the new block is 1204 bytes long.
        const size_t table = size + g;
        // Every vertex starts without an attachment, then the loop below inverts the attachment
        // list into a lookup by vertex. If two attachments name the same vertex, the later one
        // wins.
        for (int32_t i = 0; i < vertices; ++i) PutI32(q, table + 4 * static_cast<size_t>(i), -1);
        const uint32_t att = GetU32(p, 120);
        for (int32_t i = 0; i < GetI32(p, 80); ++i) {
          const int32_t v = GetI32(p, att + 8 * static_cast<size_t>(i));
          PutI32(q, table + 4 * static_cast<size_t>(v), i);
        }
        PutU32(q, 124, static_cast<uint32_t>(table));
      } else {
        PutU32(q, 124, 0);
      }
      return q;
    }
    // Reached for format 4. Format 5 adds the bounding sphere of the stored box: centre, radius
    // and squared radius, at bytes 192 to 211.
    default: {
      const size_t g = 20;
      newSize = size + g;
      if (!(q = NextBlock(p, 5, newSize, 36))) return nullptr;
      MoveOffset(q, 104, p, 104, g, false);
      MoveOffset(q, 108, p, 108, g, false);
      for (size_t at = 112; at <= 124; at += 4) MoveOffset(q, at, p, at, g, true);
      Copy(q, 128, p, 128, 36);
      MoveOffset(q, 164, p, 164, g, false);
      Copy(q, 168, p, 168, 24);
      Copy(q, 212, p, 192, size - 192);
      const CVector lo = GetVec(q, 168);
      const CVector hi = GetVec(q, 180);
      PutVec(q, 192, (lo + hi) * 0.5f);
      // A quarter of the squared diagonal is the square of half the diagonal. For a box from (0,
      // 0, 0) to (2, 2, 2) that is 12 * 0.25 = 3, giving a radius of about 1.73.
      const float radiusSq = (hi - lo).LengthSq() * 0.25f;
      PutF32(q, 204, std::sqrt(radiusSq));
      PutF32(q, 208, radiusSq);
      return q;
    }
  }
}

}  // namespace

Geometry::Geometry() : m_collisionGroup("Defaulf"), m_windDirection(0.0f, 0.0f, 1.0f) {}

Geometry::~Geometry() { Drop(); }

// Frees the block only when it was allocated here; a caller's block is merely forgotten. All
// fields are reset, so a second call does nothing.
void Geometry::Drop() {
  Free(reinterpret_cast<uint8_t*>(m_vertexCopy));
  m_vertexCopy = nullptr;
  if (m_ownsBlock) Free(m_block);
  m_ownsBlock = false;
  m_block = nullptr;
  m_blockSize = 0;
}

// The caller keeps ownership of `block`. A current-format, aligned block is used in place, so it
// must then outlive this geometry or its next load; in the other cases a private block is used.
// After a refusal the geometry is empty, because the old state is dropped first and members are
// set only at the very end.
bool Geometry::LoadBlock(const CStr& modelName, void* block, size_t size) {
  Drop();
  if (!block || size < 4) {
    Refuse(modelName, "block shorter than its header");
    return false;
  }
  auto* p = static_cast<uint8_t*>(block);
  const int32_t format = GetI32(p, 0);
  if (format < 1 || format > kCurrentFormat) {
    char text[48];
    std::snprintf(text, sizeof text, "unknown format %d", static_cast<int>(format));
    Refuse(modelName, text);
    return false;
  }
  const char* reason = nullptr;
  uint8_t* current = p;
  size_t currentSize = size;
  bool owned = false;
  if (format < kCurrentFormat) {
    char line[512];
    std::snprintf(line, sizeof line,
                  "[Model warning] the model '%s' has old format of Geometry (you can reexport it, to avoid "
                  "convertion at load time)",
                  modelName.c_str());
    KernelLog(kSource, 0, line, kLogInfo);
    // Each pass raises the format by one, so a format 2 block goes through 3 and 4 to 5. An
    // intermediate block is freed as soon as its successor exists, but the caller's block never
    // is, which is what `owned` tracks.
    for (int from = format; from < kCurrentFormat; ++from) {
      if (!CheckOldBlock(current, currentSize, from, reason)) break;
      size_t nextSize = 0;
      uint8_t* next = ConvertStep(current, currentSize, from, nextSize);
      if (!next) {
        reason = "out of memory";
        break;
      }
      if (owned) Free(current);
      current = next;
      currentSize = nextSize;
      owned = true;
    }
    // Both ways out of the loop by break have set `reason`; after a complete conversion it is
    // still null.
    if (reason) {
      if (owned) Free(current);
      Refuse(modelName, reason);
      return false;
    }
  } else if (reinterpret_cast<uintptr_t>(p) % alignof(float) != 0) {
    // The block's arrays are handed out in place, so a misaligned block is used from a copy.
    if (!(current = Allocate(size))) {
      Refuse(modelName, "out of memory");
      return false;
    }
    std::memcpy(current, p, size);
    owned = true;
  }
  if (!CheckBlock(current, currentSize, reason)) {
    if (owned) Free(current);
    Refuse(modelName, reason);
    return false;
  }
  const size_t vertices = static_cast<size_t>(GetI32(current, 72));
  CVector* copy = nullptr;
  // Without vertices the copy stays null, which TriangleArray treats as having no triangles.
  if (vertices > 0) {
    if (!(copy = reinterpret_cast<CVector*>(Allocate(vertices * sizeof(CVector))))) {
      if (owned) Free(current);
      Refuse(modelName, "out of memory");
      return false;
    }
    std::memcpy(copy, current + GetU32(current, 104), vertices * sizeof(CVector));
  }
  m_vertexCopy = copy;
  m_block = current;
  m_blockSize = currentSize;
  m_ownsBlock = owned;
  return true;
}

// Returns true in every case, since all of these settings are optional. What the element does not
// mention keeps its present value.
bool Geometry::ReadXml(cmn::XmlFile* file, cmn::XmlNode* element) {
  if (!file || !element) return true;
  ref_ptr<cmn::XmlNode> windNode(file->CreateNode(0, nullptr));
  if (windNode && element->FirstChild(windNode.get(), "InternalWind")) {
    cmn::XmlNode* wind = windNode.get();
    m_hasInternalWind = true;
    ReadXmlBool(&m_windIsLocal, wind, "isLocal");
    ReadXmlVector(&m_windDirection, wind, "direction");
    const struct {
      const char* name;
      float* value;
    } floats[] = {{"forceMin", &m_windForceMin},
                  {"forceMax", &m_windForceMax},
                  {"vertexForceMin", &m_windVertexForceMin},
                  {"vertexForceMax", &m_windVertexForceMax},
                  {"hz", &m_windFrequency}};
    for (const auto& f : floats) {
      // Text that is not a number sets the value to 0, because that is what atof returns; only a
      // missing attribute leaves it alone.
      if (const char* text = wind->GetAttribute(f.name)) *f.value = static_cast<float>(std::atof(text));
    }
  }
  CStr group;
  // Read into a local first, so the present group is replaced only when the read succeeds.
  if (ReadXmlString(&group, element, "collisionGroup")) m_collisionGroup = group;
  return true;
}

void Geometry::GetName(CStr& out) const {
  out = m_block ? CStr(reinterpret_cast<const char*>(m_block + 4)) : CStr();
}

// The table is tested first because ReadAreaInt answers 0 when it is absent, and 0 is also a valid
// attachment index. `v` is not checked and must lie between 0 and the vertex count - 1.
int Geometry::GetVertexAttachment(int v) const {
  if (!Area(124)) return -1;
  return ReadAreaInt(124, 4 * static_cast<size_t>(v));
}

int Geometry::ReadInt(size_t at) const { return m_block ? GetI32(m_block, at) : 0; }
float Geometry::ReadFloat(size_t at) const { return m_block ? GetF32(m_block, at) : 0.0f; }
uint8_t Geometry::ReadByte(size_t at) const { return m_block ? m_block[at] : 0; }
CVector Geometry::ReadVector(size_t at) const { return m_block ? GetVec(m_block, at) : CVector(); }

// Turns the offset stored in header field `field` into a pointer into the block, valid until the
// block is dropped. Only the fields 112 to 124 can be absent; for the others a pointer is returned
// even if the array has no elements.
const void* Geometry::Area(size_t field) const {
  if (!m_block) return nullptr;
  const uint32_t offset = GetU32(m_block, field);
  const bool optional = field >= 112 && field <= 124;
  if (optional && offset == 0) return nullptr;
  return m_block + offset;
}

int Geometry::ReadAreaInt(size_t field, size_t at) const {
  const auto* p = static_cast<const uint8_t*>(Area(field));
  return p ? GetI32(p, at) : 0;
}

// Offset between the caller's space and that of the stored vertices. The closest-point queries
// subtract it from their inputs and add it to the points they return, so both directions must use
// the same value.
CVector Geometry::QueryShift() const {
  CVector origin;
  if (GetShapeType() == 2) GetOrigin(origin);
  return origin;
}

namespace {

// The order of the corners decides which way the normal points: swapping two of them reverses it.
CVector FaceNormal(const CVector& a, const CVector& b, const CVector& c) {
  CVector n = CrossProduct(b - a, c - a);
  return n.Normalize();
}

// The block's triangles over the copy of its vertices (so that corners go to the triangle tests
// in place), looked up once per query rather than once per triangle; a geometry without a block
// has no triangles.
class TriangleArray {
 public:
  TriangleArray(const CVector* vertices, const int32_t* triangles, int count)
      : m_vertices(vertices), m_triangles(triangles), m_count(vertices && triangles ? count : 0) {}
  int Count() const { return m_count; }
  // Three consecutive indices make up a triangle, so corner 1 of triangle 2 is found through index
  // 7. Neither `i` nor the vertex index is checked here; CheckBlock has validated the indices.
  const CVector& Corner(int i, int k) const { return m_vertices[m_triangles[3 * static_cast<size_t>(i) + k]]; }
  CVector Point(int i, float s, float t) const { return SurfacePoint(Corner(i, 0), Corner(i, 1), Corner(i, 2), s, t); }
  CVector Normal(int i) const { return FaceNormal(Corner(i, 0), Corner(i, 1), Corner(i, 2)); }

 private:
  const CVector* m_vertices;
  const int32_t* m_triangles;
  int m_count;
};

}  // namespace

// Tests every triangle and keeps the nearest hit. The ray is taken in the space of the stored
// vertices, without QueryShift. The outputs are written only when something is hit.
bool Geometry::IntersectRay(const CVector& origin, const CVector& direction, CVector& point, CVector& normal,
                            float& distance) const {
  const TriangleArray triangles(m_vertexCopy, GetTriangles(), GetTriangleCount());
  int found = -1;
  float best = 0.0f;
  for (int i = 0; i < triangles.Count(); ++i) {
    float t = 0.0f, u = 0.0f, v = 0.0f;
    // Hits behind the origin are rejected, and of several at the same distance the first triangle
    // in the array is kept.
    if (IntersectRayTriangle(origin, direction, triangles.Corner(i, 0), triangles.Corner(i, 1), triangles.Corner(i, 2),
                             &t, &u, &v) &&
        t >= 0.0f && (found < 0 || t < best)) {
      found = i;
      best = t;
    }
  }
  if (found < 0) return false;
  point = origin + direction * best;
  normal = triangles.Normal(found);
  // The distance is in multiples of the length of `direction`: with a direction of length 2, a hit
  // 6 units away gives 3. Pass a unit vector to get real units.
  distance = best;
  return true;
}

bool Geometry::GetClosestPoint(const CVector& point, CVector& closest, CVector& normal, float& distance) const {
  const TriangleArray triangles(m_vertexCopy, GetTriangles(), GetTriangleCount());
  const CVector shift = QueryShift();
  // Moving the one query point is cheaper than moving each triangle, and a pure translation leaves
  // the distance and the normal unchanged.
  const CVector p = point - shift;
  const NearestTriangle nearest =
      FindNearestTriangle(triangles.Count(), [&](int i, float& s, float& t, float&, float& d) {
        ClosestPointOnTriangle(p, triangles.Corner(i, 0), triangles.Corner(i, 1), triangles.Corner(i, 2), s, t, d);
      });
  // A negative index means that no triangle was chosen, as with an empty mesh; the outputs are
  // then left as they were.
  if (nearest.index < 0) return false;
  closest = triangles.Point(nearest.index, nearest.s, nearest.t) + shift;
  normal = triangles.Normal(nearest.index);
  distance = nearest.distance;
  return true;
}

bool Geometry::GetClosestPointToSegment(const CVector& start, const CVector& end, CVector& point, CVector& normal,
                                        CVector& segmentPoint, float& distance) const {
  const TriangleArray triangles(m_vertexCopy, GetTriangles(), GetTriangleCount());
  const CVector shift = QueryShift();
  const CVector p0 = start - shift;
  const CVector p1 = end - shift;
  const NearestTriangle nearest =
      FindNearestTriangle(triangles.Count(), [&](int i, float& s, float& t, float& f, float& d) {
        SegmentTriangleDistance(p0, p1, triangles.Corner(i, 0), triangles.Corner(i, 1), triangles.Corner(i, 2), s, t,
                                f, d);
      });
  if (nearest.index < 0) return false;
  point = triangles.Point(nearest.index, nearest.s, nearest.t) + shift;
  normal = triangles.Normal(nearest.index);
  // `nearest.f` is the fraction of the way from start to end: 0 gives the start, 0.25 a point a
  // quarter of the way along. The shift is added back because p0 and p1 had it removed.
  segmentPoint = p0 + (p1 - p0) * nearest.f + shift;
  distance = nearest.distance;
  return true;
}

bool Geometry::CollectSegmentHits(const CVector& start, const CVector& end, std::vector<CVector>& points,
                                  std::vector<CVector>& normals, std::vector<CVector>& segmentPoints, float& distance,
                                  float tolerance) const {
  const TriangleArray triangles(m_vertexCopy, GetTriangles(), GetTriangleCount());
  // Start and end are handed over unshifted here, with the shift passed alongside, unlike in the
  // two queries above.
  return CollectTriangleSegmentHits(triangles, ShiftedBy{QueryShift()}, start, end, points, normals, segmentPoints,
                                    distance, tolerance);
}

void Geometry::GetObb(Obb& box, const Matrix44* xform) const {
  Aabb bounds;
  GetBounds(bounds);
  const Matrix44 identity;
  if (xform) {
    box.SetFromAabb(bounds, xform, true);
  } else {
    box.SetFromAabb(bounds, &identity, false);
  }
  // Applied last on both paths, since setting the box would overwrite an earlier adjustment.
  ThickenObb(box);
}

}  // namespace tln
