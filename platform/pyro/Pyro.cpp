// The Pyro stand-in: effect files of its own text form (see Pyro.h) read through the host's
// reader, and emitters that draw their quads through the host's device.
#include "platform/pyro/Pyro.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace PyroParticles {
namespace {

constexpr unsigned kMaxFileBytes = 1u << 20;
constexpr int kMaxTextures = 16;
constexpr int kMaxEmitters = 64;
constexpr int kMaxTextureSide = 256;
constexpr long kMaxQuads = 16384;
// Seven four-byte values make one vertex, so a quad takes 4 * 28 = 112 bytes; Render's array and
// its byte offsets depend on this figure.
constexpr int kVertexStride = 28;

struct TextureRecord {
  int width = 0;
  int height = 0;
  uint32_t argb = 0;
};

struct EmitterRecord {
  std::string name;
  int quads = 0;
  int source = 0;
  int destination = 0;
  int texture = -1;
};

// Whole-text numbers: false unless the word is a number in range.
bool Long(const std::string& word, long low, long high, long& out, int base = 10) {
  // strtol reports no error for an empty word, and its end pointer would stand on the terminator,
  // so the word would pass as 0 without this check.
  if (word.empty()) return false;
  // strtol sets errno on overflow but does not clear it on success, so an old value would fail a
  // good number.
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(word.c_str(), &end, base);
  if (errno != 0 || *end != 0 || v < low || v > high) return false;
  out = v;
  return true;
}

// Splits at spaces, tabs and '\r', so a file with CRLF line ends reads the same as one with LF.
// Runs of separators give no empty words, which lets Parse look at the first character of the
// first word without a length check.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

class File;

// The emitter owns its vertex buffer and a copy of its record, but only borrows the file and the
// device. The file pointer is there for the texture lookup and for signing off at destruction;
// once Orphan has cleared it, the emitter still answers its name and draws with a null texture.
class Emitter final : public IPyroParticleEmitter {
 public:
  Emitter(File* file, PyroGraphics::IDevice* device, EmitterRecord record);
  ~Emitter() override;
  const char* GetName() const override { return m_record.name.c_str(); }
  void SetOffset(float x, float y) override {
    m_x = x;
    m_y = y;
  }
  // Nothing is simulated: a move keeps the position only, and there is nothing to prepare.
  void Move(float /*elapsed*/, float /*frame*/, float x, float y, float /*z*/, bool /*emitting*/) override {
    m_px = x;
    m_py = y;
  }
  void Prepare(float /*elapsed*/, float /*frame*/) override {}
  void SetTransform(const float rows[3][4]) override {
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 4; ++c) m_transform[r][c] = rows[r][c];
    }
  }
  void Render() override;
  void Orphan() { m_file = nullptr; }

 private:
  File* m_file;
  PyroGraphics::IDevice* m_device;
  EmitterRecord m_record;
  PyroGraphics::IVertexBuffer* m_buffer = nullptr;
  // Set before the one attempt to create the buffer, so a failed creation is not repeated at each
  // Render.
  bool m_bufferTried = false;
  float m_x = 0.0f;
  float m_y = 0.0f;
  float m_px = 0.0f;
  float m_py = 0.0f;
  // Starts as the identity with no translation, so quads are drawn where the offset and position
  // put them until SetTransform is called.
  float m_transform[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
};

class File final : public IPyroFile {
 public:
  File(PyroGraphics::IDevice* device, std::vector<TextureRecord> textures, std::vector<EmitterRecord> emitters)
      : m_device(device), m_records(std::move(textures)), m_emitters(std::move(emitters)) {}
  // Emitters may outlive their file, so each live one is told to drop its pointer. Orphan leaves
  // m_live alone, which keeps this loop valid; calling Forget here would erase from the set being
  // walked.
  ~File() override {
    DestroyTextures();
    for (Emitter* e : m_live) e->Orphan();
  }
  int CreateTextures() override {
    // Textures that exist already are kept, so a second call neither leaks nor replaces them.
    // DestroyTextures must come first to build them anew.
    if (!m_textures.empty() || !m_device) return 0;
    for (const TextureRecord& t : m_records) {
      std::vector<uint32_t> pixels(static_cast<size_t>(t.width) * static_cast<size_t>(t.height), t.argb);
      PyroGraphics::CBitmap* bitmap = nullptr;
      PyroGraphics::ITexture* texture = nullptr;
      // CBitmap keeps only the pointer to the pixels, so the bitmap is used and deleted within
      // this round, while the vector still holds them.
      m_device->CreateBitmap(&bitmap, pixels.data(), t.width, t.height, 0);
      if (bitmap) m_device->CreateTexture(&texture, bitmap, 0);
      delete bitmap;
      // A null is pushed too when creation failed. Leaving it out would shift the later textures
      // away from the indices that the emitter records name.
      m_textures.push_back(texture);
    }
    return 0;
  }
  int DestroyTextures() override {
    for (PyroGraphics::ITexture* t : m_textures) delete t;
    m_textures.clear();
    return 0;
  }
  int GetNumEmitters() const override { return static_cast<int>(m_emitters.size()); }
  const char* GetEmitterName(int index) const override {
    return index >= 0 && index < GetNumEmitters() ? m_emitters[static_cast<size_t>(index)].name.c_str() : nullptr;
  }
  IPyroParticleEmitter* CreateEmitter(const char* name) override {
    if (!name) return nullptr;
    // With duplicate names the first record in the file wins.
    for (const EmitterRecord& r : m_emitters) {
      if (r.name != name) continue;
      auto* e = new Emitter(this, m_device, r);
      // The set does not own the emitter, as the caller deletes it; it only lets the file and the
      // emitter tell each other when one of them goes.
      m_live.insert(e);
      return e;
    }
    return nullptr;
  }
  // Null for -1, for an index past the file's textures and for any index while the textures are
  // not created.
  PyroGraphics::ITexture* Texture(int index) const {
    return index >= 0 && static_cast<size_t>(index) < m_textures.size() ? m_textures[static_cast<size_t>(index)] : nullptr;
  }
  void Forget(Emitter* e) { m_live.erase(e); }

 private:
  PyroGraphics::IDevice* m_device;
  std::vector<TextureRecord> m_records;
  std::vector<EmitterRecord> m_emitters;
  std::vector<PyroGraphics::ITexture*> m_textures;
  std::set<Emitter*> m_live;
};

Emitter::Emitter(File* file, PyroGraphics::IDevice* device, EmitterRecord record)
    : m_file(file), m_device(device), m_record(std::move(record)) {}

Emitter::~Emitter() {
  if (m_file) m_file->Forget(this);
  delete m_buffer;
}

// Sets the blend and texture state, refills the whole buffer and draws it. The vertices are worked
// out afresh each time, so changes to offset, position or transform show at the next call.
void Emitter::Render() {
  if (!m_device) return;
  m_device->SetBlendFunc(m_record.source, m_record.destination);
  m_device->SetTexture(0, m_file ? m_file->Texture(m_record.texture) : nullptr);
  if (!m_bufferTried) {
    m_bufferTried = true;
    m_device->CreateVertexBuffer(&m_buffer, m_record.quads, kVertexStride, 0, 4);
  }
  if (!m_buffer || m_buffer->Lock() != 0) return;
  if (auto* p = static_cast<uint8_t*>(m_buffer->GetData())) {
    for (int q = 0; q < m_record.quads; ++q) {
      for (int corner = 0; corner < 4; ++corner) {
        // The corners run (0,0), (1,0), (1,1), (0,1), and each quad stands one unit further along
        // x. With offset and position 0, quad 2 covers x from 2 to 3.
        const float x = m_x + m_px + static_cast<float>(q) + ((corner == 1 || corner == 2) ? 1.0f : 0.0f);
        const float y = m_y + m_py + (corner >= 2 ? 1.0f : 0.0f);
        const float (*t)[4] = m_transform;
        // Position, a 1, a slot for the colour, then the texture coordinates. The input z counts
        // as 0, so the third column of the transform is left out.
        const float v[7] = {t[0][0] * x + t[0][1] * y + t[0][3], t[1][0] * x + t[1][1] * y + t[1][3],
                            t[2][0] * x + t[2][1] * y + t[2][3], 1.0f, 0.0f,
                            (corner == 1 || corner == 2) ? 1.0f : 0.0f, corner >= 2 ? 1.0f : 0.0f};
        // Quad 2, corner 1 is vertex 9 and starts at byte 252.
        uint8_t* at = p + (static_cast<size_t>(q) * 4 + static_cast<size_t>(corner)) * kVertexStride;
        std::memcpy(at, v, sizeof v);
        const uint32_t white = 0xFFFFFFFFu;
        // Byte 16 is the fifth value, written as 0.0f above; the colour must be copied after the
        // array or it would be overwritten.
        std::memcpy(at + 16, &white, 4);
      }
    }
  }
  m_buffer->Unlock();
  m_device->RenderQuads(m_buffer, 0, m_record.quads);
}

// The text of an effect file, or false when it is empty, too large or no effect file.
bool Parse(const std::string& text, std::vector<TextureRecord>& textures, std::vector<EmitterRecord>& emitters) {
  size_t at = 0;
  bool header = false;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::vector<std::string> w = Words(text.substr(at, end - at));
    // Without a final newline this goes one past the text, which ends the loop.
    at = end + 1;
    if (w.empty() || w[0][0] == '#') continue;
    if (!header) {
      // The first line that is neither blank nor a comment must be the header, whatever records
      // follow.
      if (w.size() != 2 || w[0] != "PYRO" || w[1] != "1") return false;
      header = true;
      continue;
    }
    if (w[0] == "texture") {
      long width = 0, height = 0, argb = 0;
      if (w.size() != 4 || textures.size() >= kMaxTextures || !Long(w[1], 1, kMaxTextureSide, width) ||
          !Long(w[2], 1, kMaxTextureSide, height) || !Long(w[3], 0, 0xFFFFFFFFL, argb, 16))
        return false;
      textures.push_back({static_cast<int>(width), static_cast<int>(height), static_cast<uint32_t>(argb)});
    } else if (w[0] == "emitter") {
      long quads = 0, source = 0, destination = 0, texture = 0;
      // The texture index is checked against the limit and not against the textures read so far,
      // so an emitter line may stand before its texture line.
      if (w.size() != 6 || emitters.size() >= kMaxEmitters || w[1].size() > 63 || !Long(w[2], 1, kMaxQuads, quads) ||
          !Long(w[3], 0, 8, source) || !Long(w[4], 0, 8, destination) || !Long(w[5], -1, kMaxTextures - 1, texture))
        return false;
      emitters.push_back({w[1], static_cast<int>(quads), static_cast<int>(source), static_cast<int>(destination),
                          static_cast<int>(texture)});
    } else {
      return false;
    }
  }
  // Text with only blank lines and comments gets here without a header and is refused.
  return header;
}

class Library final : public IPyroParticleLibrary {
 public:
  // Call this before LoadPyroFile: each file takes the device pointer held at its loading. Neither
  // a later Init nor Done changes files already loaded.
  int Init(PyroGraphics::IDevice* device) override {
    m_device = device;
    return 0;
  }
  IPyroFile* LoadPyroFile(IPyroFileIO* reader) override {
    if (!reader) return nullptr;
    std::string text;
    char chunk[4096];
    for (unsigned got; (got = reader->Read(chunk, sizeof chunk)) > 0;) {
      // A count larger than the chunk would make append read past it, so it ends the load. A file
      // of exactly 1048576 bytes still passes.
      if (got > sizeof chunk || text.size() + got > kMaxFileBytes) return nullptr;
      text.append(chunk, got);
    }
    std::vector<TextureRecord> textures;
    std::vector<EmitterRecord> emitters;
    if (!Parse(text, textures, emitters)) return nullptr;
    return new File(m_device, std::move(textures), std::move(emitters));
  }
  int Done() override {
    m_device = nullptr;
    return 0;
  }

 private:
  PyroGraphics::IDevice* m_device = nullptr;
};

}  // namespace
}  // namespace PyroParticles

PyroParticles::IPyroParticleLibrary* CreateParticleLibrary(unsigned version) {
  return version == PyroParticles::kPyroVersion ? new PyroParticles::Library() : nullptr;
}

void DestroyParticleLibrary(PyroParticles::IPyroParticleLibrary* library) { delete library; }
