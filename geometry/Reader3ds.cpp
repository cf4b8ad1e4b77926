/*
 * Reads a 3DS file, a tree of chunks that each carry an id and a length, into meshes and
 * materials. LoadFile checks the file, reads its main chunk into memory and passes it to
 * LoadBuffer, which descends through ReadScene and then lets Finish resolve what depends on the
 * whole file. The readers loop over NextChunk, which narrows the parent's range as it goes and
 * returns false both at the end and on an error, so they test m_error after the loop. A failed
 * load leaves both lists empty and m_error set.
 */
#include "geometry/Reader3ds.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <utility>

namespace {

// Chunk ids the reader understands.
constexpr uint16_t kMain = 0x4D4D;
constexpr uint16_t kEditor = 0x3D3D;
constexpr uint16_t kNamedObject = 0x4000;
constexpr uint16_t kTriMesh = 0x4100;
constexpr uint16_t kPointArray = 0x4110;
constexpr uint16_t kFaceArray = 0x4120;
constexpr uint16_t kMaterialGroup = 0x4130;
constexpr uint16_t kMaterial = 0xAFFF;
constexpr uint16_t kMaterialName = 0xA000;
constexpr uint16_t kDiffuse = 0xA020;
constexpr uint16_t kShininess = 0xA040;
constexpr uint16_t kColourFloat = 0x0010;
constexpr uint16_t kColourBytes = 0x0011;
constexpr uint16_t kLinearColourBytes = 0x0012;
constexpr uint16_t kLinearColourFloat = 0x0013;
constexpr uint16_t kPercentInt = 0x0030;
constexpr uint16_t kPercentFloat = 0x0031;

constexpr size_t kHeader = 6;  // id (2 bytes) and length (4 bytes), the length counting both

// Built byte by byte, low byte first, so neither the host's byte order nor the alignment matters:
// 34 12 reads as 0x1234.
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

uint32_t Get32(const uint8_t* p) {
  // Each byte is widened before its shift; a top byte of 0x80 or more would not fit a signed int.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

float GetFloat(const uint8_t* p) {
  const uint32_t bits = Get32(p);
  float f;
  // The bits are copied because a pointer cast would break the aliasing and alignment rules.
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

}  // namespace

// A byte range of the file: [begin, end).
struct L3DS::Span {
  size_t begin;
  size_t end;
  // Relies on begin not passing end, since the unsigned difference would wrap; each reader checks
  // a size before it moves begin.
  size_t Size() const { return end - begin; }
};

bool L3DS::Fail(const char* reason, size_t offset) {
  // The first reason is kept, so the innermost failure survives while the callers unwind. The
  // result is false in every case, which lets callers return it directly.
  if (m_error.empty()) m_error = std::string(reason) + " (at byte " + std::to_string(offset) + ")";
  return false;
}

// The next chunk of the parent: false at the parent's end (error empty) or on a broken header.
bool L3DS::NextChunk(Span& parent, uint16_t& id, Span& body) {
  if (parent.begin == parent.end) return false;
  const size_t at = parent.begin;
  if (parent.Size() < kHeader) return Fail("chunk header cut off by its parent", at);
  id = Get16(m_data + at);
  const uint32_t length = Get32(m_data + at + 2);
  // A length of 0 would leave the parent where it is and repeat the same chunk forever.
  if (length < kHeader) return Fail("chunk length below 6", at);
  // Compared with the bytes left rather than by adding to the offset, so a huge length cannot
  // wrap.
  if (length > parent.Size()) return Fail("chunk runs past its parent", at);
  // With the parent at byte 6 and a length of 10, the body is [12, 16) and the next chunk starts
  // at 16.
  body = Span{at + kHeader, at + length};
  parent.begin = at + length;
  return true;
}

bool L3DS::ReadName(Span& body, std::string& name) {
  // The search stops at the end of the body, so an unterminated name cannot run into the next
  // chunk.
  const void* zero = std::memchr(m_data + body.begin, 0, body.Size());
  if (!zero) return Fail("name without its terminating zero", body.begin);
  const size_t length = static_cast<size_t>(static_cast<const uint8_t*>(zero) - (m_data + body.begin));
  name.assign(reinterpret_cast<const char*>(m_data + body.begin), length);
  // Steps over the name and its zero, leaving the caller at the data that follows: "Box" moves
  // begin by 4.
  body.begin += length + 1;
  return true;
}

bool L3DS::ReadScene(Span body, int depth) {
  // The file controls the nesting, so this limit bounds the recursion; the main chunk's body
  // counts as depth 1.
  if (depth > kMaxDepth) return Fail("scene chunks nested too deep", body.begin);
  uint16_t id;
  Span child;
  while (NextChunk(body, id, child)) {
    bool ok = true;
    switch (id) {
      case kMain:
      case kEditor:
        ok = ReadScene(child, depth + 1);
        break;
      case kMaterial:
        ok = ReadMaterial(child);
        break;
      case kNamedObject:
        ok = ReadObject(child);
        break;
      default:
        // Unknown chunks need no work, as NextChunk has already moved past them.
        break;
    }
    if (!ok) return false;
  }
  return m_error.empty();
}

bool L3DS::ReadObject(Span body) {
  std::string name;
  if (!ReadName(body, name)) return false;
  uint16_t id;
  Span child;
  while (NextChunk(body, id, child)) {
    // Other kinds of object are passed over, and an object with two triangle meshes gives two
    // meshes of the same name.
    if (id == kTriMesh && !ReadTriMesh(child, name)) return false;
  }
  return m_error.empty();
}

bool L3DS::ReadTriMesh(Span body, const std::string& name) {
  LMesh mesh;
  mesh.m_name = name;
  uint16_t id;
  Span child;
  while (NextChunk(body, id, child)) {
    if (id == kPointArray) {
      if (child.Size() < 2) return Fail("vertex chunk without its count", child.begin);
      const size_t count = Get16(m_data + child.begin);
      // The count is at most 65535, so the sum cannot overflow; 3 vertices need 38 bytes.
      if (2 + count * 12 > child.Size()) return Fail("vertex count past its chunk", child.begin);
      mesh.m_vertices.clear();
      const uint8_t* p = m_data + child.begin + 2;
      for (size_t i = 0; i < count; ++i, p += 12) {
        mesh.m_vertices.emplace_back(GetFloat(p), GetFloat(p + 4), GetFloat(p + 8));
      }
    } else if (id == kFaceArray) {
      if (!ReadFaces(child, mesh)) return false;
    }
  }
  if (!m_error.empty()) return false;
  // Added only once the whole chunk has been read. Face indices are not checked yet, because the
  // faces may come before the vertices.
  m_meshes.push_back(std::move(mesh));
  return true;
}

bool L3DS::ReadFaces(Span body, LMesh& mesh) {
  if (body.Size() < 2) return Fail("face chunk without its count", body.begin);
  const size_t count = Get16(m_data + body.begin);
  if (2 + count * 8 > body.Size()) return Fail("face count past its chunk", body.begin);
  mesh.m_faces.clear();
  // A repeated face chunk replaces the earlier one, so its material must not carry over.
  mesh.m_firstFaceHasMaterial = false;
  const uint8_t* p = m_data + body.begin + 2;
  for (size_t i = 0; i < count; ++i, p += 8) {
    LFace f;
    f.a = Get16(p);
    f.b = Get16(p + 2);
    f.c = Get16(p + 4);  // the fourth word holds edge flags
    mesh.m_faces.push_back(f);
  }
  // The sub-chunks start right after the face records: 12 faces take 98 bytes with the count.
  body.begin += 2 + count * 8;
  uint16_t id;
  Span child;
  while (NextChunk(body, id, child)) {
    if (id != kMaterialGroup) continue;
    std::string material;
    if (!ReadName(child, material)) return false;
    if (child.Size() < 2) return Fail("material group without its count", child.begin);
    const size_t n = Get16(m_data + child.begin);
    if (2 + n * 2 > child.Size()) return Fail("material group count past its chunk", child.begin);
    for (size_t i = 0; i < n; ++i) {
      const uint16_t face = Get16(m_data + child.begin + 2 + i * 2);
      if (face >= count) return Fail("material group names a face past the face count", child.begin);
      // Only the material of face 0 is kept; if several groups name that face, the last one wins.
      if (face == 0) {
        mesh.m_firstFaceMaterialName = material;
        mesh.m_firstFaceHasMaterial = true;
      }
    }
  }
  return m_error.empty();
}

bool L3DS::ReadMaterial(Span body) {
  LMaterial material;
  uint16_t id;
  Span child;
  while (NextChunk(body, id, child)) {
    bool ok = true;
    if (id == kMaterialName) {
      ok = ReadName(child, material.name);
    } else if (id == kDiffuse) {
      ok = ReadColour(child, material.diffuse);
    } else if (id == kShininess) {
      ok = ReadPercentage(child, material.shininess);
    }
    if (!ok) return false;
  }
  if (!m_error.empty()) return false;
  // Position in this list is what Finish stores as a mesh's material index, so the file's order
  // must be kept.
  m_materials.push_back(std::move(material));
  return true;
}

// A colour chunk may hold a gamma-corrected and a linear value; the linear one wins.
bool L3DS::ReadColour(Span body, float out[3]) {
  bool haveLinear = false;
  uint16_t id;
  Span child;
  while (NextChunk(body, id, child)) {
    const bool linear = id == kLinearColourFloat || id == kLinearColourBytes;
    const bool floats = id == kColourFloat || id == kLinearColourFloat;
    const bool bytes = id == kColourBytes || id == kLinearColourBytes;
    if (!floats && !bytes) continue;
    if (child.Size() < (floats ? 12u : 3u)) return Fail("colour chunk shorter than its values", child.begin);
    // Tested after the size, so a short gamma-corrected chunk fails the load even when its value
    // would be passed over. Between two values of the same kind the later one wins.
    if (haveLinear && !linear) continue;
    const uint8_t* p = m_data + child.begin;
    // Bytes are scaled to 0..1, so 51 becomes 0.2; floats are taken as they stand.
    for (int i = 0; i < 3; ++i) out[i] = floats ? GetFloat(p + 4 * i) : static_cast<float>(p[i]) / 255.0f;
    haveLinear = haveLinear || linear;
  }
  return m_error.empty();
}

bool L3DS::ReadPercentage(Span body, float& out) {
  uint16_t id;
  Span child;
  while (NextChunk(body, id, child)) {
    if (id == kPercentInt) {
      if (child.Size() < 2) return Fail("percentage chunk shorter than its value", child.begin);
      // Read as signed, then scaled like the float form: 50 gives 0.5 and 0xFFFF gives -0.01.
      // Without either chunk the caller's value stays.
      out = static_cast<float>(static_cast<int16_t>(Get16(m_data + child.begin))) / 100.0f;
    } else if (id == kPercentFloat) {
      if (child.Size() < 4) return Fail("percentage chunk shorter than its value", child.begin);
      out = GetFloat(m_data + child.begin) / 100.0f;
    }
  }
  return m_error.empty();
}

// Checks that need the whole file: face indices against the vertex count, and the first
// face's material name against the materials (which may come after the meshes).
bool L3DS::Finish() {
  for (LMesh& mesh : m_meshes) {
    const size_t vertices = mesh.m_vertices.size();
    for (const LFace& f : mesh.m_faces) {
      // This also refuses a mesh that has faces but no vertices.
      if (f.a >= vertices || f.b >= vertices || f.c >= vertices) {
        m_error = "mesh \"" + mesh.m_name + "\": a face names a vertex past the vertex count";
        return false;
      }
    }
    // Stays at this value when no group names face 0 or when no material has the group's name.
    mesh.m_firstFaceMaterial = LMesh::kNoMaterial;
    if (!mesh.m_firstFaceHasMaterial) continue;
    for (size_t i = 0; i < m_materials.size(); ++i) {
      if (m_materials[i].name == mesh.m_firstFaceMaterialName) {
        mesh.m_firstFaceMaterial = static_cast<uint32_t>(i);
        // Among materials of the same name the first is taken.
        break;
      }
    }
  }
  return true;
}

bool L3DS::LoadBuffer(const uint8_t* data, size_t size) {
  m_meshes.clear();
  m_materials.clear();
  m_error.clear();
  m_data = data;
  bool ok;
  // The order matters: the size is checked before the id is read.
  if (!data || size < kHeader || Get16(data) != kMain) {
    ok = Fail("not a 3DS file", 0);
  } else {
    Span file{0, size};
    uint16_t id;
    Span body;
    // Takes one chunk only, so bytes after the main chunk are ignored. Finish runs only when the
    // tree was read without an error.
    ok = NextChunk(file, id, body) && ReadScene(body, 1) && Finish();
  }
  // The buffer belongs to the caller and may go away after the return, so no pointer to it is
  // kept.
  m_data = nullptr;
  if (!ok) {
    m_meshes.clear();
    m_materials.clear();
  }
  return ok;
}

bool L3DS::LoadFile(const char* path) {
  // Cleared here too, because several failures below return without reaching LoadBuffer and must
  // not leave an earlier load's results.
  m_meshes.clear();
  m_materials.clear();
  m_error.clear();
  if (!path) return Fail("no file name", 0);
  // Opened without waiting and checked before any read, so that a FIFO or a device in the
  // file's place is refused instead of holding the call.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Fail("cannot open the file", 0);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Fail("not a regular file", 0);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // On success the stream owns the descriptor and fclose closes it; on failure it still has to be
  // closed by hand.
  FILE* f = ::fdopen(fd, "rb");
  if (!f) {
    ::close(fd);
    return Fail("cannot open the file", 0);
  }
  // Only the main chunk is read, and only once its length is known to fit the file.
  uint8_t header[kHeader];
  std::vector<uint8_t> bytes;
  bool ok = std::fread(header, 1, kHeader, f) == kHeader;
  if (ok) {
    const uint32_t length = Get32(header + 2);
    const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    if (Get16(header) != kMain || length < kHeader || length > fileSize) {
      // Fails for each of the three conditions: a wrong id is not a 3DS file, a length below 6 is
      // reported as such, and a longer one runs past the 6 bytes given.
      ok = LoadBuffer(header, kHeader);  // gives the reason
    } else {
      bytes.resize(length);
      std::memcpy(bytes.data(), header, kHeader);
      // For a length of exactly 6 nothing is left to read, and the load succeeds with empty lists.
      ok = std::fread(bytes.data() + kHeader, 1, length - kHeader, f) == length - kHeader;
      ok = ok ? LoadBuffer(bytes.data(), bytes.size()) : Fail("cannot read the file", kHeader);
    }
  } else {
    Fail("cannot read the file", 0);
  }
  std::fclose(f);
  return ok;
}
