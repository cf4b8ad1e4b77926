/*
 * Turns a compiled effect into one byte string and back. Writing builds the body first and then
 * puts magic, version, source hash and body length in front of it; reading checks those in the
 * same order before it touches the body. Writer and Reader are mirror images, and the body has no
 * tags or offsets, so a field is known only by its position. A change to the order or width of a
 * field therefore has to be made on both sides, together with the version and the least sizes
 * given to Count.
 */
#include "platform/renderer/EffectContainer.h"

#include <cstring>

namespace tln::render {
namespace {

// Magic 8, version 4, source hash 8, body length 8: 28 bytes before the body.
constexpr size_t kHeaderSize = sizeof kEffectContainerMagic + 4 + 8 + 8;

class Writer {
 public:
  void U8(uint8_t v) { m_out.push_back(char(v)); }
  void U32(uint32_t v) {
    // Shifting, rather than copying the integer's memory, fixes the byte order on any machine:
    // 0x01020304 goes out as 04 03 02 01.
    for (int i = 0; i < 4; ++i) U8(uint8_t(v >> (8 * i)));
  }
  void U64(uint64_t v) {
    for (int i = 0; i < 8; ++i) U8(uint8_t(v >> (8 * i)));
  }
  void I32(int32_t v) { U32(uint32_t(v)); }
  void F32(float v) {
    uint32_t bits = 0;
    // The bit pattern is copied, not the value converted, so a float comes back exactly as it was
    // written.
    std::memcpy(&bits, &v, 4);
    U32(bits);
  }
  void Str(const std::string& s) {
    U32(uint32_t(s.size()));
    m_out += s;
  }
  void Bytes(const std::string& s) {
    U64(s.size());
    m_out += s;
  }
  void Annotations(const std::vector<FxAnnotation>& list) {
    U32(uint32_t(list.size()));
    for (const FxAnnotation& a : list) {
      Str(a.type);
      Str(a.name);
      Str(a.value);
    }
  }
  void States(const std::vector<FxState>& list) {
    U32(uint32_t(list.size()));
    for (const FxState& s : list) {
      Str(s.name);
      Str(s.value);
      I32(s.index);
      I32(int32_t(s.id));
      U8(uint8_t(s.kind));
      I32(s.number);
      F32(s.real);
    }
  }
  void Call(const FxCompileCall& c) {
    Str(c.profile);
    Str(c.entry);
    Str(c.arguments);
  }
  // Mutable on purpose: raw bytes without a length prefix are appended through it, and the
  // finished string is moved out of it.
  std::string& Out() { return m_out; }

 private:
  std::string m_out;
};

// Reads the body; every length and count is checked against the bytes left.
class Reader {
 public:
  Reader(const unsigned char* data, size_t size) : m_p(data), m_left(size) {}

  const char* why = nullptr;
  size_t Left() const { return m_left; }

  bool Fail(const char* what) {
    // The first reason stays, so the message names the field where reading broke off.
    if (!why) why = what;
    return false;
  }
  // On failure nothing is consumed and out is left untouched.
  bool Raw(void* out, size_t n, const char* what) {
    if (n > m_left) return Fail(what);
    std::memcpy(out, m_p, n);
    m_p += n;
    m_left -= n;
    return true;
  }
  bool U8(uint8_t& v, const char* what) { return Raw(&v, 1, what); }
  bool U32(uint32_t& v, const char* what) {
    unsigned char b[4];
    if (!Raw(b, 4, what)) return false;
    v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return true;
  }
  bool U64(uint64_t& v, const char* what) {
    uint32_t lo = 0;
    uint32_t hi = 0;
    if (!U32(lo, what) || !U32(hi, what)) return false;
    // The low word comes first, matching the byte order of Writer::U64.
    v = uint64_t(hi) << 32 | lo;
    return true;
  }
  bool I32(int32_t& v, const char* what) {
    uint32_t u = 0;
    if (!U32(u, what)) return false;
    // Undoes the cast in Writer::I32: -1 travels as 0xFFFFFFFF and comes back as -1.
    v = int32_t(u);
    return true;
  }
  bool F32(float& v, const char* what) {
    uint32_t u = 0;
    if (!U32(u, what)) return false;
    std::memcpy(&v, &u, 4);
    return true;
  }
  bool Str(std::string& s, const char* what) {
    uint32_t n = 0;
    if (!U32(n, what)) return false;
    if (n > m_left) return Fail(what);
    s.assign(reinterpret_cast<const char*>(m_p), n);
    m_p += n;
    m_left -= n;
    return true;
  }
  bool Bytes(std::string& s, const char* what) {
    uint64_t n = 0;
    if (!U64(n, what)) return false;
    // Compared while still 64 bits wide; only a length known to fit in the bytes left is narrowed
    // to size_t below.
    if (n > m_left) return Fail(what);
    s.assign(reinterpret_cast<const char*>(m_p), size_t(n));
    m_p += n;
    m_left -= size_t(n);
    return true;
  }
  // A count of entries each at least `least` bytes long.
  bool Count(uint32_t& n, size_t least, const char* what) {
    if (!U32(n, what)) return false;
    // Dividing avoids the overflow that n * least could have. With 100 bytes left and entries of
    // at least 12, a count of 8 passes and 9 fails, so the resize that follows a count is bounded
    // by the input's size.
    if (n > m_left / least) return Fail(what);
    return true;
  }
  bool Annotations(std::vector<FxAnnotation>& list) {
    uint32_t n = 0;
    // Three empty strings are three 4-byte lengths, 12 bytes.
    if (!Count(n, 12, "annotation count")) return false;
    list.resize(n);
    for (FxAnnotation& a : list) {
      if (!Str(a.type, "annotation type") || !Str(a.name, "annotation name") || !Str(a.value, "annotation value")) {
        return false;
      }
    }
    return true;
  }
  bool States(std::vector<FxState>& list) {
    uint32_t n = 0;
    // The least state: two string lengths (8), index, id, number and real (16) and the kind byte
    // (1), 25 in all.
    if (!Count(n, 25, "state count")) return false;
    list.resize(n);
    for (FxState& s : list) {
      int32_t id = 0;
      uint8_t kind = 0;
      if (!Str(s.name, "state name") || !Str(s.value, "state value") || !I32(s.index, "state index") ||
          !I32(id, "state id") || !U8(kind, "state kind") || !I32(s.number, "state number") ||
          !F32(s.real, "state value")) {
        return false;
      }
      // Both numbers are checked before they become enum values. BorderColor and Enum are the
      // highest accepted, so an enumerator added after either is refused until its bound here
      // moves.
      if (id < 0 || id > int32_t(FxStateId::BorderColor)) return Fail("state id");
      if (kind > uint8_t(FxValueKind::Enum)) return Fail("state kind");
      s.id = FxStateId(id);
      s.kind = FxValueKind(kind);
    }
    return true;
  }
  bool Call(FxCompileCall& c) {
    return Str(c.profile, "shader profile") && Str(c.entry, "shader entry") && Str(c.arguments, "shader arguments");
  }

 private:
  // Points into the caller's buffer, which must outlive the Reader; strings are copied out of it.
  const unsigned char* m_p;
  size_t m_left;
};

// Fills d in the order WriteEffectContainer wrote it. On false, d may be partly filled, and the
// caller discards it.
bool ReadBody(Reader& r, FxDescription& d) {
  uint32_t n = 0;
  // Seven 4-byte fields: four string lengths, the array count, the annotation count and the value
  // count.
  if (!r.Count(n, 28, "parameter count")) return false;
  d.parameters.resize(n);
  for (FxParameter& p : d.parameters) {
    uint32_t values = 0;
    if (!r.Str(p.type, "parameter type") || !r.Str(p.name, "parameter name") ||
        !r.I32(p.arrayCount, "parameter array count") || !r.Str(p.semantic, "parameter semantic") ||
        !r.Annotations(p.annotations) || !r.Str(p.initializer, "parameter initializer") ||
        !r.Count(values, 4, "parameter value count")) {
      return false;
    }
    p.values.resize(values);
    for (float& v : p.values) {
      if (!r.F32(v, "parameter value")) return false;
    }
  }
  if (!r.Count(n, 12, "sampler count")) return false;
  d.samplers.resize(n);
  for (FxSampler& s : d.samplers) {
    if (!r.Str(s.type, "sampler type") || !r.Str(s.name, "sampler name") || !r.States(s.states)) return false;
  }
  // Name, annotation count, flags, lights and pass count take 20 bytes, the used-bytes 64.
  if (!r.Count(n, 84, "technique count")) return false;
  d.techniques.resize(n);
  for (FxTechnique& t : d.techniques) {
    uint32_t passes = 0;
    if (!r.Str(t.name, "technique name") || !r.Annotations(t.annotations) || !r.U32(t.flags, "technique flags") ||
        !r.I32(t.lights, "technique light count") || !r.Raw(t.used, sizeof t.used, "technique used-bytes") ||
        !r.Count(passes, 52, "pass count")) {
      return false;
    }
    if (t.lights < 0 || t.lights > kMaxTechniqueLights) return r.Fail("technique light count");
    t.passes.resize(passes);
    for (FxPass& p : t.passes) {
      if (!r.Str(p.name, "pass name") || !r.Annotations(p.annotations) || !r.States(p.states) ||
          !r.Call(p.vertexShader) || !r.Call(p.pixelShader) || !r.Bytes(p.vertexCode, "vertex shader record") ||
          !r.Bytes(p.pixelCode, "pixel shader record")) {
        return false;
      }
    }
  }
  // The body must be used up exactly; leftover bytes mean that its counts and its length disagree.
  if (r.Left() != 0) return r.Fail("bytes after the techniques");
  return true;
}

}  // namespace

uint64_t EffectHash(const void* data, size_t size) {
  // With no bytes the result is this starting value, and data is not read.
  uint64_t h = 14695981039346656037ull;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) {
    h ^= p[i];
    h *= 1099511628211ull;
  }
  return h;
}

std::string WriteEffectContainer(const CompiledEffect& effect) {
  // Built apart from the header because its length has to be written ahead of it.
  Writer body;
  const FxDescription& d = effect.description;
  body.U32(uint32_t(d.parameters.size()));
  for (const FxParameter& p : d.parameters) {
    body.Str(p.type);
    body.Str(p.name);
    body.I32(p.arrayCount);
    body.Str(p.semantic);
    body.Annotations(p.annotations);
    body.Str(p.initializer);
    body.U32(uint32_t(p.values.size()));
    for (float v : p.values) body.F32(v);
  }
  body.U32(uint32_t(d.samplers.size()));
  for (const FxSampler& s : d.samplers) {
    body.Str(s.type);
    body.Str(s.name);
    body.States(s.states);
  }
  body.U32(uint32_t(d.techniques.size()));
  for (const FxTechnique& t : d.techniques) {
    body.Str(t.name);
    body.Annotations(t.annotations);
    body.U32(t.flags);
    body.I32(t.lights);
    body.Out().append(reinterpret_cast<const char*>(t.used), sizeof t.used);
    body.U32(uint32_t(t.passes.size()));
    for (const FxPass& p : t.passes) {
      body.Str(p.name);
      body.Annotations(p.annotations);
      body.States(p.states);
      body.Call(p.vertexShader);
      body.Call(p.pixelShader);
      body.Bytes(p.vertexCode);
      body.Bytes(p.pixelCode);
    }
  }
  Writer out;
  out.Out().append(kEffectContainerMagic, sizeof kEffectContainerMagic);
  out.U32(kEffectContainerVersion);
  out.U64(effect.sourceHash);
  out.U64(body.Out().size());
  out.Out() += body.Out();
  // Out() returns a reference, so without the move the whole container would be copied.
  return std::move(out.Out());
}

bool LooksLikeEffectContainer(const void* data, size_t size) {
  return data && size >= sizeof kEffectContainerMagic &&
         std::memcmp(data, kEffectContainerMagic, sizeof kEffectContainerMagic) == 0;
}

bool ReadEffectContainer(const void* data, size_t size, const std::string& file, CompiledEffect& out,
                         std::string& line) {
  // Cleared first, and again on each later failure, so a caller never sees a half-read effect.
  out = CompiledEffect();
  const std::string other = file + " is not a compiled effect of this renderer (version " +
                            std::to_string(kEffectContainerVersion) + "); delete it to compile anew";
  if (!LooksLikeEffectContainer(data, size) || size < kHeaderSize) {
    line = other;
    return false;
  }
  Reader header(static_cast<const unsigned char*>(data) + sizeof kEffectContainerMagic,
                size - sizeof kEffectContainerMagic);
  uint32_t version = 0;
  uint64_t length = 0;
  // The results can be ignored: at least 28 bytes are present, so these three reads cannot run
  // short.
  header.U32(version, "version");
  header.U64(out.sourceHash, "source hash");
  header.U64(length, "body length");
  // Checked before the length and body, whose form is only known for this version; another version
  // is thus reported as such and not as damaged.
  if (version != kEffectContainerVersion) {
    line = other;
    out = CompiledEffect();
    return false;
  }
  const auto damaged = [&](const char* what) {
    line = file + " is a damaged compiled effect (" + what + "); delete it to compile anew";
    out = CompiledEffect();
    return false;
  };
  // Must match exactly, so both a truncated file and one with extra bytes are refused. The
  // subtraction cannot wrap, as size was checked above.
  if (length != size - kHeaderSize) return damaged("body length");
  Reader body(static_cast<const unsigned char*>(data) + kHeaderSize, size - kHeaderSize);
  if (!ReadBody(body, out.description)) return damaged(body.why ? body.why : "body");
  return true;
}

}  // namespace tln::render
