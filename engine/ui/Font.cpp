/*
 * Loads bitmap font descriptors, hands out font instances by name, size and style, and lays out
 * and draws text as textured quads. LoadFromFile parses a descriptor into a face, and FindFont
 * makes fonts that borrow a face and scale it. MapText splits text into measured lines for
 * DrawMappedText2D to align and clip, while DrawText2D draws straight from the string. Layout and
 * drawing read control codes through the same TextWalker, so they agree on positions.
 * CreateBuffers has to run before text can appear, and ReleaseAll ends the life of all fonts,
 * faces and indices.
 */
#include "engine/ui/Font.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "core/Kernel.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/Log.h"
#include "engine/core/RendererReach.h"
#include "engine/core/StaticInit.h"
#include "engine/file/FileServer.h"
#include "engine/script/Profiler.h"
#include "engine/ui/StationHost.h"
#include "engine/ui/WndStation.h"
#include "file/IFileServer.h"
#include "render/IRenderer.h"

namespace tln::ui {

namespace {

constexpr const char* kFontSource = ".\\ui\\font";

// The registry: instances (a font index is a position here) and faces, both owned.
std::vector<std::unique_ptr<Font>> g_fonts;
// Fonts keep raw pointers to faces. Holding the faces by unique_ptr keeps those pointers valid
// while the vector grows; registered faces go away in ReleaseAll, together with the fonts.
std::vector<std::unique_ptr<FontFace>> g_faces;
int g_vertexBuffer = -1;
int g_indexBuffer = -1;
TLN_STATIC_ROW(14, "user interface", "font registry", [] { return g_fonts.empty() && g_faces.empty(); });

void LogFont(const CStr& text) {
  KernelLog(kFontSource, 0, text.c_str(), kLogInfo);
}

// Bit 1 is bold and bit 2 italic, so 3 gives "Bold Italic" and 0 an empty text.
CStr StyleText(int style) {
  CStr s;
  if (style & 1) s = "Bold ";
  if (style & 2) s += CStr("Italic");
  return s;
}

// ---- descriptor lines: a bounded scanf-like matcher ----
// Whitespace in a pattern matches any run of whitespace (also none); "%i" an int, "%f" a
// float, "%s" a token of non-blanks no longer than its bound. Conversions are written only
// when the whole pattern's conversions were read.
struct LineMatch {
  // Conversions of one kind fill their own array in pattern order: ints[2] is the third "%i",
  // whatever "%f" or "%s" stands between. Values read before a mismatch stay here, so use them
  // only when Match returned true.
  int ints[12] = {};
  float floats[12] = {};
  std::string tokens[2];
  int count = 0;
  bool tooLong = false;
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The number of conversions the pattern has.
int Conversions(const char* pattern) {
  // Counts percent signs, so a pattern can't contain a literal one.
  int n = 0;
  for (const char* p = pattern; *p; ++p) {
    if (*p == '%') ++n;
  }
  return n;
}

// True when every conversion of the pattern was read from line.
bool Match(const char* line, const char* pattern, const size_t* tokenLimits, LineMatch& m) {
  // Only the conversions decide the result. Literal text after the last one may differ: an info
  // line whose smoothing or padding settings are not those of the pattern still matches once its
  // unicode value has been read.
  const char* s = line;
  int ni = 0, nf = 0, ns = 0;
  for (const char* p = pattern; *p; ++p) {
    if (IsSpace(*p)) {
      while (IsSpace(*s)) ++s;
      continue;
    }
    if (*p != '%') {
      if (*s != *p) break;
      ++s;
      continue;
    }
    ++p;
    while (IsSpace(*s)) ++s;  // every conversion skips leading blanks
    const char* end = s;
    while (*end && !IsSpace(*end)) ++end;
    if (*p == 'i') {
      if (ni >= 12) break;
      long long v = 0;
      const char* b = s;
      // from_chars doesn't accept a leading plus sign, so it is stepped over here.
      if (*b == '+') ++b;
      auto r = std::from_chars(b, end, v);
      if (r.ec == std::errc::result_out_of_range) {
        // A number too large even for long long is clamped like one beyond int: 3000000000 becomes
        // 2147483647 and the line still matches.
        v = (*b == '-') ? INT32_MIN : INT32_MAX;
        while (r.ptr < end && (*r.ptr == '-' || (*r.ptr >= '0' && *r.ptr <= '9'))) ++r.ptr;
      } else if (r.ec != std::errc() || r.ptr == b) {
        break;
      }
      if (v > INT32_MAX) v = INT32_MAX;
      if (v < INT32_MIN) v = INT32_MIN;
      m.ints[ni++] = static_cast<int>(v);
      s = r.ptr;
    } else if (*p == 'f') {
      if (nf >= 12) break;
      float v = 0;
      const char* b = s;
      if (*b == '+') ++b;
      auto r = std::from_chars(b, end, v);
      // from_chars also reads "inf" and "nan"; the finite test keeps them out of glyph metrics,
      // where they would spread into every width computed from them.
      if (r.ec != std::errc() || r.ptr == b || !std::isfinite(v)) break;
      m.floats[nf++] = v;
      s = r.ptr;
    } else if (*p == 's') {
      if (ns >= 2 || end == s) break;
      const size_t len = static_cast<size_t>(end - s);
      // An overlong token ends the match instead of being cut, and tooLong lets the caller log
      // that reason. A token runs to the next blank, so it takes a closing quote with it and can't
      // contain a space.
      if (len > tokenLimits[ns]) {
        m.tooLong = true;
        break;
      }
      m.tokens[ns++] = std::string(s, len);
      s = end;
    } else {
      break;
    }
    ++m.count;
  }
  return m.count == Conversions(pattern);
}

// Yields ints size, bold, italic, unicode, and tokens face and charset. The opening quote of the
// face is in the pattern, the closing one ends up in the token.
constexpr const char kInfoPattern[] =
    "info face=\"%s size=%i bold=%i italic=%i charset=%s unicode=%i stretchH=100 smooth=1 aa=1 padding=0,0,0,0 "
    "spacing=1,1 outline=0";
constexpr const char kCommonPattern[] = "common lineHeight=%i base=%i scaleW=%f scaleH=%f pages=%i";
constexpr const char kPagePattern[] = "page id=%i file=\"%s";
constexpr const char kCharsPattern[] = "chars count=%i";
// Yields ints id, page, chnl and floats x, y, width, height, xoffset, yoffset, xadvance. ParseFace
// picks them by these positions, so a change of order here must be made there too.
constexpr const char kCharPattern[] =
    "char id=%i   x=%f    y=%f    width=%f     height=%f     xoffset=%f    yoffset=%f    xadvance=%f     page=%i  "
    "chnl=%i";
constexpr const char kKerningsPattern[] = "kernings count=%i";
constexpr const char kKerningPattern[] = "kerning first=%i  second=%i  amount=%f";

// Reads the descriptor's non-blank lines.
class LineReader {
 public:
  explicit LineReader(fs::IFileStream* s) : m_stream(s) {}
  // False at the end of the file.
  bool Next(CStr& line) {
    for (;;) {
      if (m_stream->Tell() >= m_stream->GetSize()) return false;
      const unsigned before = m_stream->Tell();
      line = CStr();
      m_stream->ReadLine(line);
      if (!line.IsEmpty()) {
        ++m_number;
        return true;
      }
      if (m_stream->Tell() == before) return false;  // nothing consumed: stop rather than spin
    }
  }
  int Number() const { return m_number; }

 private:
  fs::IFileStream* m_stream;
  int m_number = 0;
};

void RefuseLine(const CStr& path, int line, const char* why) {
  CStr text;
  text.Format("Font::LoadFromFile -- %s line %d: %s", path.c_str(), line, why);
  LogFont(text);
}

// Lines are expected in a fixed order. A bad info or page line is logged and loading goes on; a
// bad glyph or kerning line is skipped. A page count other than 1, a bad glyph count, no readable
// glyph, or a file ending before the glyph count fails the face. The caller then releases any
// texture already loaded into f.
bool ParseFace(const CStr& path, LineReader& lines, FontFace& f) {
  static constexpr size_t kInfoLimits[2] = {Font::kMaxFaceToken, Font::kMaxCharsetToken};
  static constexpr size_t kPageLimits[2] = {Font::kMaxPageToken, 0};
  static constexpr size_t kNoTokens[2] = {0, 0};
  CStr line;
  // Line 1: info.
  if (!lines.Next(line)) return false;
  {
    LineMatch m;
    if (Match(line.c_str(), kInfoPattern, kInfoLimits, m)) {
      std::string face = m.tokens[0];
      if (!face.empty()) face.pop_back();  // the closing quote
      f.face = CStr(face.c_str());
      f.size = m.ints[0];
      // The same style bits as FindFont takes: bold 1, italic 2.
      f.style = (m.ints[2] != 0 ? 2 : 0) | (m.ints[1] != 0 ? 1 : 0);
      f.unicode = m.ints[3];
    } else {
      RefuseLine(path, lines.Number(), m.tooLong ? "token too long" : "no info line");
    }
  }
  // Line 2: common.
  if (!lines.Next(line)) return false;
  {
    LineMatch m;
    if (Match(line.c_str(), kCommonPattern, kNoTokens, m)) {
      f.lineHeight = m.ints[0];
      f.base = m.ints[1];
      f.scaleW = m.floats[0];
      f.scaleH = m.floats[1];
      f.numPages = m.ints[2];
    } else {
      RefuseLine(path, lines.Number(), "no common line");
    }
  }
  if (f.numPages != 1) {
    RefuseLine(path, lines.Number(), "the page count must be 1");
    return false;
  }
  // The page.
  if (!lines.Next(line)) return false;
  {
    LineMatch m;
    FontPage page;
    if (Match(line.c_str(), kPagePattern, kPageLimits, m)) {
      std::string file = m.tokens[0];
      if (!file.empty()) file.pop_back();
      // Page files are looked up beside the descriptor: "ui/fonts/a.fnt" with page "a_0.tga" loads
      // "ui/fonts/a_0.tga". Only "/" separates folders; a path without one leaves the file name
      // alone.
      const int slash = [&] {
        int at = -1;
        for (int i = 0; i < path.Length(); ++i) {
          if (path.c_str()[i] == '/') at = i;
        }
        return at;
      }();
      page.file = (slash >= 0 ? path.Substr(0, slash + 1) : CStr()) + CStr(file.c_str());
      page.id = m.ints[0];
      if (IRenderer* r = CurrentRenderer()) r->LoadTexture(&page.texture, page.file, 0);
      if (page.texture < 0) page.texture = -1;
    } else {
      RefuseLine(path, lines.Number(), m.tooLong ? "token too long" : "no page line");
    }
    // Added even when the line didn't match, so a loaded face has a page entry for BeginText to
    // take its texture from.
    f.pages.push_back(page);
  }
  // Glyphs.
  if (!lines.Next(line)) return false;
  int count = 0;
  {
    LineMatch m;
    if (Match(line.c_str(), kCharsPattern, kNoTokens, m)) count = m.ints[0];
  }
  // An unreadable count line leaves 0 and is refused here. The upper bound keeps glyph positions
  // within the int16_t entries of glyphIndex.
  if (count < 1 || count > Font::kMaxGlyphs) {
    RefuseLine(path, lines.Number(), "the glyph count must be 1 to 32767");
    return false;
  }
  bool more = true;
  for (int i = 0; i < count; ++i) {
    if (!lines.Next(line)) {
      more = false;
      break;  // counts beyond the file stop at its end
    }
    LineMatch m;
    if (!Match(line.c_str(), kCharPattern, kNoTokens, m)) {
      RefuseLine(path, lines.Number(), "not a glyph");
      continue;
    }
    FontGlyph g;
    g.id = m.ints[0];
    // Texture coordinates are fractions of the sheet: x 64 on a sheet 256 wide gives u 0.25. A
    // sheet size of 0 divides by 1 instead.
    const float sw = f.scaleW != 0.0f ? f.scaleW : 1.0f;
    const float sh = f.scaleH != 0.0f ? f.scaleH : 1.0f;
    g.u = m.floats[0] / sw;
    g.v = m.floats[1] / sh;
    g.du = m.floats[2] / sw;
    g.dv = m.floats[3] / sh;
    g.width = m.floats[2];
    g.height = m.floats[3];
    g.xoffset = m.floats[4];
    g.yoffset = m.floats[5];
    g.xadvance = m.floats[6];
    g.page = m.ints[1];
    g.chnl = m.ints[2];
    // The slot is the low 16 bits of the id, so 65537 shares slot 1. When two glyphs fall on one
    // slot, the later line is the one found.
    f.glyphIndex[static_cast<uint32_t>(g.id) & 0xFFFFu] = static_cast<int16_t>(f.glyphs.size());
    f.glyphs.push_back(g);
  }
  // The number really read, which is lower than the declared count when lines were skipped or the
  // file ended early.
  f.glyphCount = static_cast<int>(f.glyphs.size());
  if (f.glyphs.empty()) {
    RefuseLine(path, lines.Number(), "no glyph");
    return false;
  }
  // Kerning pairs, when there are any.
  if (more && lines.Next(line)) {
    LineMatch m;
    const int pairs = Match(line.c_str(), kKerningsPattern, kNoTokens, m) ? m.ints[0] : 0;
    for (int i = 0; i < pairs; ++i) {
      if (!lines.Next(line)) break;
      LineMatch k;
      if (!Match(line.c_str(), kKerningPattern, kNoTokens, k)) {
        RefuseLine(path, lines.Number(), "not a kerning pair");
        continue;
      }
      // The first character goes in the upper 16 bits and the second in the lower: 65 and 86 give
      // 4259926. GetKerning builds the same key, so both must change together. A repeated pair
      // keeps its last amount.
      f.kerning[static_cast<int32_t>((static_cast<uint32_t>(k.ints[0]) << 16) |
                                     (static_cast<uint32_t>(k.ints[1]) & 0xFFFFu))] = k.floats[0];
    }
  }
  return true;
}

// The face FindFont chooses for name, size and style; null without faces.
FontFace* ChooseFace(const CStr& name, float size, int style) {
  FontFace* chosen = nullptr;
  for (const std::unique_ptr<FontFace>& f : g_faces) {
    if (f->face != name) continue;
    const float d = std::fabs(static_cast<float>(f->size) - size);
    // The nearest size among faces of that name wins, and on a tie the one loaded earlier stays:
    // with 12 loaded before 16, a request for 14 gets 12. Size differences are absolute, so a
    // larger face can be chosen for a smaller request.
    if (!chosen || d < std::fabs(static_cast<float>(chosen->size) - size)) chosen = f.get();
    if (d <= 1.1920929e-7f && f->style == style) break;
  }
  // An unknown name falls back to the first face loaded, so text still shows.
  if (!chosen && !g_faces.empty()) chosen = g_faces.front().get();
  if (chosen) {
    CStr a;
    a.Format("Font %s %f %s not found", name.c_str(), static_cast<double>(size), StyleText(style).c_str());
    LogFont(a);
    CStr b;
    b.Format("Trying to use %s %i %s", chosen->face.c_str(), chosen->size, StyleText(chosen->style).c_str());
    LogFont(b);
  }
  return chosen;
}

float ScaleFor(float size, const FontFace* face) {
  if (!face || face->size == 0) return 1.0f;
  // Size 24 on a face of size 16 gives 1.5. The absolute value gives a size of -16 the same scale,
  // and a NaN or infinite result falls back to 1.
  const float s = std::fabs(size / static_cast<float>(face->size));
  return std::isfinite(s) ? s : 1.0f;
}

// ---- control codes ----
enum TextCode : int { kCodeChar = 0, kCodeBreak = 1, kCodeColour = 2, kCodeSkip = 3, kCodeEnd = 4, kCodeTab = 5 };

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

struct Token {
  int code = kCodeEnd;
  int pos = 0;           // where the token starts
  unsigned char ch = 0;  // the character of kCodeChar
  unsigned colour = 0;   // of kCodeColour
};

// Walks a text's control codes from a position.
class TextWalker {
 public:
  TextWalker(const char* text, int length, unsigned flags, int pos = 0)
      : m_text(text), m_len(length), m_flags(flags), m_pos(pos) {}
  int Pos() const { return m_pos; }
  // Returns the token at the current position and moves past it; the end token doesn't move, so
  // further calls repeat it. Outside raw mode a zero byte ends the text early.
  Token Next() {
    Token t;
    t.pos = m_pos;
    if (m_pos >= m_len) return t;
    const char c = m_text[m_pos];
    // Raw needs all bits of kTextRaw and makes every byte a character, line feeds included. Plain
    // needs any bit of kTextPlain and turns off only "#", "@" and "|", while tab, line feed and
    // carriage return keep their effect.
    const bool raw = (m_flags & kTextRaw) == kTextRaw;
    const bool plain = (m_flags & kTextPlain) != 0;
    const char next = m_pos + 1 < m_len ? m_text[m_pos + 1] : 0;
    if (raw || m_literal) {
      m_literal = false;
      return Char(t, c, 1);
    }
    switch (c) {
      case 0:
        return t;
      case 9:
        t.code = kCodeTab;
        ++m_pos;
        return t;
      case 10:
        t.code = kCodeBreak;
        ++m_pos;
        return t;
      case 13:
        // A carriage return before a line feed is skipped, so the pair makes one break; on its own
        // it breaks the line itself.
        t.code = next == 10 ? kCodeSkip : kCodeBreak;
        ++m_pos;
        return t;
      default:
        break;
    }
    // A code character at the very end of the text has nothing after it to act on and is drawn as
    // itself.
    if (plain || next == 0 || (c != '#' && c != '@' && c != '|')) return Char(t, c, 1);
    if (next == c) {
      // A doubled code character stands for one literal. The position is that of the second, so
      // NextByte finds the character after the pair for kerning.
      t.pos = m_pos + 1;
      return Char(t, c, 2);
    }
    if (c == '#') {
      t.code = kCodeTab;
      ++m_pos;
      // The character after "#" is taken literally, even if it is a code: "#|x" gives a tab, a "|"
      // and an "x", with no line break.
      m_literal = true;
      return t;
    }
    if (c == '|') {
      t.code = kCodeBreak;
      ++m_pos;
      return t;
    }
    // "@" and eight characters: the colour from the leading hexadecimal digits.
    t.code = kCodeColour;
    // "@FF00FF00" gives 0xFF00FF00. After the first non-hexadecimal character the rest of the
    // eight are consumed without counting, so "@12xy5678" gives 0x12 and the text goes on after
    // the 8.
    unsigned colour = 0;
    int i = m_pos + 1;
    const int end = std::min(m_len, m_pos + 9);
    bool digits = true;
    for (; i < end; ++i) {
      if (m_text[i] == 0) break;
      if (digits && IsHex(m_text[i])) {
        const char h = m_text[i];
        colour = colour << 4 | static_cast<unsigned>(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
      } else {
        digits = false;
      }
    }
    t.colour = colour;
    m_pos = i;
    return t;
  }

 private:
  Token Char(Token& t, char c, int step) {
    t.code = kCodeChar;
    t.ch = static_cast<unsigned char>(c);
    m_pos += step;
    return t;
  }
  const char* m_text;
  int m_len;
  unsigned m_flags;
  int m_pos;
  bool m_literal = false;
};

// The character after a token, for kerning.
unsigned char NextByte(const char* text, int length, int pos) {
  // The raw next byte, even when it begins a control code. At the end of the text it is 0, which
  // GetKerning takes as no neighbour.
  return pos + 1 < length ? static_cast<unsigned char>(text[pos + 1]) : 0;
}

// The batch of quads of one text draw: locked vertices, written corner by corner.
class QuadBatch {
 public:
  // Vertices are locked at once, but drawing happens when a batch fills up or at Finish. There is
  // no flush on destruction, so the user must call Finish, and do so while the text render state
  // is still set.
  QuadBatch(IRenderer* r, int total) : m_r(r), m_remaining(total) { Lock(); }
  // Writes one quad (corners top-left, top-right, bottom-right, bottom-left).
  void Quad(float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1, unsigned colour) {
    // Without locked memory, quads are dropped silently; a failed lock costs the text, not a
    // crash.
    if (!m_data || m_quads >= m_capacity) return;
    uint8_t* p = m_data + static_cast<size_t>(m_quads) * 4 * Font::kTextVertexBytes;
    Vertex(p, x0, y0, colour, u0, v0);
    Vertex(p + Font::kTextVertexBytes, x1, y0, colour, u1, v0);
    Vertex(p + 2 * Font::kTextVertexBytes, x1, y1, colour, u1, v1);
    Vertex(p + 3 * Font::kTextVertexBytes, x0, y1, colour, u0, v1);
    ++m_quads;
    // A full batch is drawn and the next one locked at once, sized by the remaining count. Callers
    // therefore call SetRemaining before Quad.
    if (m_quads == Font::kBatchQuads) {
      Flush();
      Lock();
    }
  }
  // Characters left to draw after the current one, for the size of the next lock.
  void SetRemaining(int chars) { m_remaining = chars; }
  void Finish() { Flush(); }

 private:
  static void Vertex(uint8_t* p, float x, float y, unsigned colour, float u, float v) {
    WriteScreenVertex(p, x, y, 0.9f, 1.0f, colour, u, v);
  }
  void Lock() {
    m_quads = 0;
    m_data = nullptr;
    // One quad for each remaining byte is enough, as no character takes less than a byte. Nothing
    // left, or no vertex buffer, locks nothing.
    m_capacity = std::min(std::max(m_remaining, 0), Font::kBatchQuads);
    if (m_capacity <= 0 || Font::VertexBuffer() < 0) {
      m_capacity = 0;
      return;
    }
    m_data = static_cast<uint8_t*>(m_r->LockDynamicVertices(Font::VertexBuffer(), m_capacity * 4, 0, &m_first));
    if (!m_data) m_capacity = 0;
    m_locked = m_data != nullptr;
  }
  void Flush() {
    if (!m_locked) return;
    m_r->UnlockVertexBuffer(Font::VertexBuffer());
    m_locked = false;
    if (m_quads <= 0) return;
    m_r->SetStreamSource(Font::VertexBuffer());
    // The lock reported where in the dynamic buffer its vertices begin. Passing that as the base
    // lets the fixed index pattern, which starts at 0, serve every batch.
    m_r->SetIndices(Font::IndexBuffer(), m_first);
    // Four vertices and two triangles per quad: 5 quads draw 20 vertices and 10 triangles.
    m_r->DrawIndexedPrimitive(IRenderer::kTriangleList, 0, m_quads * 4, 0, m_quads * 2);
    m_quads = 0;
  }
  IRenderer* m_r;
  int m_remaining;
  uint8_t* m_data = nullptr;
  int m_capacity = 0;
  int m_quads = 0;
  int m_first = 0;
  bool m_locked = false;
};

// The profilers of the font calls, added to the application's profiler stack on first use
// (30 frames, value 10); a new stack gets them anew.
enum FontProfile : int { kProfileDraw, kProfileDrawMapped, kProfileMap, kProfileCount };
Profiler* FontProfiler(int which) {
  static ProfilerStack* s_stack = nullptr;
  static unsigned s_index[kProfileCount] = {ProfilerStack::kAddFailed, ProfilerStack::kAddFailed,
                                            ProfilerStack::kAddFailed};
  static constexpr const char* kNames[kProfileCount] = {"tln::Font::DrawText2D", "tln::Font::DrawMappedText2D",
                                                        "tln::Font::MapTextInternal"};
  const StationHost* host = GetStationHost();
  ProfilerStack* stack = host && host->profilers ? host->profilers() : nullptr;
  if (!stack) return nullptr;
  if (stack != s_stack) {
    s_stack = stack;
    for (unsigned& i : s_index) i = ProfilerStack::kAddFailed;
  }
  // A stack made anew at the same address no longer holds the entry: it is added again.
  const Profiler* known = stack->GetProfiler(s_index[which]);
  if (!known || std::strcmp(known->GetName(), kNames[which]) != 0) {
    s_index[which] = stack->AddProfiler(kNames[which], 30, 10.0, 0);
  }
  return stack->GetProfiler(s_index[which]);
}

// 8 stands in until the kernel has a configuration.
int AlphaTestInterface() {
  const EngineConfig* cfg = g_Kernel ? g_Kernel->m_engineCfg : nullptr;
  return cfg ? cfg->alphaTestInterface.GetInt() : 8;
}

// Sets up texture, blending and alpha test for text. The view matrix and states changed here are
// restored in EndText, so the two must be called in pairs.
void BeginText(IRenderer* r, const FontFace* face) {
  const int texture = face->pages.empty() ? -1 : face->pages.front().texture;
  r->SetTexture(0, &texture, -1.0);
  r->PushViewMatrix();
  r->BeginTextDraw();
  r->SetStateA(0);
  r->SetBlendMode(tln::IRenderer::kBlendAlpha);
  r->SetAlphaRef(AlphaTestInterface());
  r->SetTextureStageOp(0, 1, 4);
  r->SetTextureStageOp(0, 2, 4);
}

// Stage operations go to 2, not to whatever they were before BeginText; blend mode, state and view
// matrix are restored.
void EndText(IRenderer* r) {
  r->SetTextureStageOp(0, 1, 2);
  r->SetTextureStageOp(0, 2, 2);
  r->SetInterfaceFlag(0);
  r->RestoreBlendMode();
  r->RestoreStateA();
  r->PopViewMatrix(0);
}

}  // namespace

// ---- registry ----------------------------------------------------------------------------

Font::Font(const CStr& name, float size, int style, FontFace* face)
    : m_name(name), m_size(size), m_style(style), m_scale(ScaleFor(size, face)), m_face(face) {}

bool Font::LoadFromFile(const CStr& path) {
  fs::IFileServer* files = g_Kernel ? g_Kernel->GetFileServer() : nullptr;
  fs::IFileStream* stream = files ? files->CreateStream() : nullptr;
  if (!stream) return false;
  if (!stream->Open(path, fs::IFileStream::kModeRead)) {
    delete stream;
    LogFont(CStr("Font::LoadFromFile -- cannot open ") + path);
    return false;
  }
  std::unique_ptr<FontFace> face(new (std::nothrow) FontFace());
  bool ok = false;
  if (face) {
    LineReader lines(stream);
    ok = ParseFace(path, lines, *face);
  }
  stream->Close();
  delete stream;
  if (!ok) {
    if (face) {
      IRenderer* r = CurrentRenderer();
      // The page texture is loaded before the glyphs are read, so a face refused later may already
      // hold one. It is given back here, before the face is destroyed.
      for (FontPage& p : face->pages) {
        if (r && p.texture >= 0) r->ReleaseTexture(&p.texture);
      }
    }
    CStr text = CStr("Font::LoadFromFile -- cannot use ") + path;
    LogFont(text);
    return false;
  }
  g_faces.push_back(std::move(face));
  return true;
}

// Finds the instance with exactly this name, size and style or adds one, so the same request keeps
// giving the same index until ReleaseAll. It returns -1 only when memory runs out.
int Font::FindFont(const CStr& name, float size, int style) {
  for (size_t i = 0; i < g_fonts.size(); ++i) {
    const Font& f = *g_fonts[i];
    // A NaN size finds its earlier instance instead of adding one per call.
    if (f.m_name == name && f.m_style == style &&
        (f.m_size == size || (std::isnan(size) && std::isnan(f.m_size)))) {
      return static_cast<int>(i);
    }
  }
  // The face may be null when none is loaded yet. The font is registered all the same, and Face()
  // looks again once there are faces.
  FontFace* face = ChooseFace(name, size, style);
  std::unique_ptr<Font> font(new (std::nothrow) Font(name, size, style, face));
  if (!font) return -1;
  g_fonts.push_back(std::move(font));
  return static_cast<int>(g_fonts.size() - 1);
}

Font* Font::GetFont(const CStr& name, float size, int style) {
  const int index = FindFont(name, size, style);
  return index < 0 ? nullptr : g_fonts[static_cast<size_t>(index)].get();
}

Font* Font::GetFontByIndex(int index) {
  if (g_fonts.empty()) return nullptr;
  // An index out of range, such as the -1 of a failed FindFont, gives the first font, so callers
  // get null only while no font exists.
  if (index < 0 || static_cast<size_t>(index) >= g_fonts.size()) return g_fonts.front().get();
  return g_fonts[static_cast<size_t>(index)].get();
}

int Font::IndexOf(const Font* font) {
  if (!font) return -1;
  for (size_t i = 0; i < g_fonts.size(); ++i) {
    if (g_fonts[i].get() == font) return static_cast<int>(i);
  }
  return -1;
}

int Font::FontCount() { return static_cast<int>(g_fonts.size()); }
int Font::FaceCount() { return static_cast<int>(g_faces.size()); }
FontFace* Font::GetFace(int index) {
  return index >= 0 && static_cast<size_t>(index) < g_faces.size() ? g_faces[static_cast<size_t>(index)].get()
                                                                     : nullptr;
}
int Font::VertexBuffer() { return g_vertexBuffer; }
int Font::IndexBuffer() { return g_indexBuffer; }

void Font::CreateBuffers() {
  IRenderer* r = CurrentRenderer();
  if (!r) return;
  g_vertexBuffer = r->GetDynamicVertexBuffer(kTextVertexFormat);
  g_indexBuffer = r->CreateIndexBuffer(kBatchQuads * 6, 0);
  if (g_indexBuffer < 0) return;
  auto* idx = static_cast<uint16_t*>(r->LockIndexBuffer(g_indexBuffer, 0, kBatchQuads * 6, 0));
  if (idx) {
    // Each quad is two triangles over its four corners: quad 2 gets 8, 9, 10 and 8, 10, 11. The
    // contents never change afterwards. Indices are 16 bits wide, so kBatchQuads can't exceed
    // 16384.
    for (int q = 0; q < kBatchQuads; ++q) {
      const auto b = static_cast<uint16_t>(4 * q);
      uint16_t* p = idx + 6 * q;
      p[0] = b;
      p[1] = static_cast<uint16_t>(b + 1);
      p[2] = static_cast<uint16_t>(b + 2);
      p[3] = b;
      p[4] = static_cast<uint16_t>(b + 2);
      p[5] = static_cast<uint16_t>(b + 3);
    }
  }
  r->UnlockIndexBuffer(g_indexBuffer);
}

// Pointers and indices handed out earlier are invalid after this call. Without a renderer the GPU
// resources aren't released, but the handles are reset and the registry is emptied all the same.
void Font::ReleaseAll() {
  IRenderer* r = CurrentRenderer();
  if (r) {
    if (g_indexBuffer >= 0) r->ReleaseIndexBuffer(g_indexBuffer);
    if (g_vertexBuffer >= 0) r->ReleaseVertexBuffer(g_vertexBuffer);
    for (std::unique_ptr<FontFace>& f : g_faces) {
      for (FontPage& p : f->pages) {
        if (p.texture >= 0) r->ReleaseTexture(&p.texture);
      }
    }
  }
  g_indexBuffer = -1;
  g_vertexBuffer = -1;
  // The station's current font is one of the instances.
  if (WndStation* station = GetWndStation()) station->SetCurrentFont(nullptr);
  // Fonts go before the faces they point to.
  g_fonts.clear();
  g_faces.clear();
}

Font* FindOrCreateFont(const CStr& face, float size, int flags) { return Font::GetFont(face, size, flags); }
int GetRegisteredFontCount() { return Font::FontCount(); }

FontFace* Font::Face() const {
  // A font made before any face was loaded picks one on first use, with its scale. Once it has a
  // face it keeps it, even if a closer match is loaded later.
  if (!m_face && !g_faces.empty()) {
    m_face = ChooseFace(m_name, m_size, m_style);
    m_scale = ScaleFor(m_size, m_face);
  }
  return m_face;
}

int Font::GetHeight() const {
  // Taken from the requested size, not the face's line height: 12.2 gives 13. The limits come
  // before the cast because converting NaN or a value beyond int is undefined.
  if (!std::isfinite(m_size) || m_size <= 0.0f) return 0;
  if (m_size >= 65536.0f) return 65536;
  return static_cast<int>(std::ceil(m_size));
}

void Font::Record(FontDrawCall&& call) {
  // At the limit the oldest call makes room and is counted as dropped, so the record keeps the
  // latest calls.
  if (m_calls.size() >= kMaxRecordedCalls) {
    m_calls.pop_front();
    ++m_droppedCalls;
  }
  m_calls.push_back(std::move(call));
}

// ---- metrics -------------------------------------------------------------------------------

float Font::GetKerning(unsigned char first, unsigned char second) const {
  const FontFace* f = Face();
  if (!f || second == 0) return 0.0f;
  // In the face's own units, not yet scaled; GetAdvance applies the scale. The key is built as in
  // ParseFace.
  auto it = f->kerning.find(static_cast<int32_t>(static_cast<uint32_t>(first) << 16 | second));
  return it == f->kerning.end() ? 0.0f : it->second;
}

float Font::GetAdvance(unsigned char first, unsigned char second) const {
  const FontFace* f = Face();
  if (!f) return 0.0f;
  // With scale 1.5, an advance of 10 and kerning of -1 the result is 13.5. It isn't converted to
  // screen units; callers multiply by their own factor.
  return m_scale * (f->Glyph(first).xadvance + GetKerning(first, second));
}

float Font::GetTabWidth() const { return 3.0f * GetAdvance(' ', 0); }

float Font::GetLineHeight() const {
  const FontFace* f = Face();
  return f ? static_cast<float>(f->lineHeight) * m_scale : 0.0f;
}

// ---- layout --------------------------------------------------------------------------------

void Font::MapText(const CStr& text, MappedText& out, int wrapMode, unsigned flags) const {
  MapTextInternal(text, out, false, 0.0f, wrapMode, flags);
}

void Font::MapText(const CStr& text, float widthLimit, MappedText& out, int wrapMode, unsigned flags) const {
  MapTextInternal(text, out, true, widthLimit, wrapMode, flags);
}

namespace {

// A stretch of text from start up to, not including, end. The first character is kept so that the
// blank joining two words can be kerned against it.
struct Word {
  int start = 0;
  int end = 0;
  float width = 0;
  unsigned char first = 0;
};

// The tokens of the text being laid out with their advances, and the first token of each
// measured line: read again by the wrapping, and kept between calls so that layout allocates
// nothing per glyph.
struct LaidToken {
  // pos is a byte offset into the text. Breaks, colours, skipped bytes and the end have an advance
  // of 0, which lets character wrapping step over them.
  int pos;
  int code;
  unsigned char ch;
  float advance;
};
thread_local std::vector<LaidToken> t_tokens;
thread_local std::vector<size_t> t_lineTokens;
thread_local std::vector<Word> t_words;
thread_local std::vector<MappedLine> t_result;

}  // namespace

// Works in two passes: it measures one line per break, then splits those wider than the limit. An
// empty text still gives one empty line. The token buffers are shared by all calls on a thread, so
// a layout can't be started inside another.
void Font::MapTextInternal(const CStr& text, MappedText& out, bool wrap, float limit, int mode,
                           unsigned flags) const {
  ProfilerScope profile(FontProfiler(kProfileMap));
  out.text = text;
  out.lines.clear();
  out.glyphCount = 0;
  out.width = 0;
  out.height = 0;
  float cx = 1.0f, cy = 1.0f;
  IRenderer* r = CurrentRenderer();
  // The limit and the advances have to be in the same unit before they are compared. Converting 1
  // by 1 gives the factors cx and cy, so the resulting widths and height are in screen pixels.
  // DrawMappedText2D relies on that and converts its rectangles alone.
  if (!(flags & kTextPixels) && r) {
    float ly = 0.0f;
    r->UIToScreen(&limit, &ly);
    r->UIToScreen(&cx, &cy);
  }
  const char* s = out.text.c_str();
  const int len = out.text.Length();
  const float tab = GetTabWidth() * cx;
  std::vector<LaidToken>& tokens = t_tokens;
  std::vector<size_t>& lineTokens = t_lineTokens;
  tokens.clear();
  lineTokens.clear();
  // Measure: one line per break.
  float widest = 0.0f;
  {
    TextWalker walk(s, len, flags);
    MappedLine line;
    // Gets one entry more than there are lines, so the tokens of line li run from entry li up to
    // entry li + 1, the last being the break or end that closed it.
    lineTokens.push_back(0);
    for (;;) {
      const Token t = walk.Next();
      float a = 0.0f;
      if (t.code == kCodeChar) {
        a = GetAdvance(t.ch, NextByte(s, len, t.pos)) * cx;
        line.width += a;
        ++out.glyphCount;
      } else if (t.code == kCodeTab) {
        a = tab;
        line.width += a;
      }
      tokens.push_back(LaidToken{t.pos, t.code, t.ch, a});
      if (t.code == kCodeBreak || t.code == kCodeEnd) {
        // The end leaves out the break and the next line starts after it: "ab|c" gives 0 to 2 and
        // 3 to 4.
        line.end = t.pos;
        widest = std::max(widest, line.width);
        out.lines.push_back(line);
        lineTokens.push_back(tokens.size());
        if (t.code == kCodeEnd) break;
        line = MappedLine();
        line.start = walk.Pos();
      }
    }
  }
  out.width = widest;
  if (wrap && limit < widest) {
    // Once the limit is exceeded, the width reported is the limit itself, even if the wrapped
    // lines turn out narrower.
    out.width = limit;
    std::vector<MappedLine>& result = t_result;
    result.clear();
    if (mode == kWrapWords) {
      std::vector<Word>& words = t_words;
      for (size_t li = 0; li < out.lines.size(); ++li) {
        const MappedLine& line = out.lines[li];
        if (line.width <= limit) {
          result.push_back(line);
          continue;
        }
        words.clear();
        bool inWord = true;  // the first word starts at the line start, leading blanks included
        Word w;
        w.start = line.start;
        bool hasFirst = false;
        // The line's tokens, without the break or end that closed it.
        for (size_t k = lineTokens[li]; k + 1 < lineTokens[li + 1]; ++k) {
          const LaidToken& t = tokens[k];
          const bool isBlank = t.code == kCodeChar && t.ch == ' ';
          // A tab closes the current word and, without a continue, goes on to open the next:
          // "ab#cd" becomes "ab" and "#cd", and the tab's advance counts with "cd".
          if (inWord && t.code == kCodeTab && hasFirst) {
            w.end = t.pos;
            words.push_back(w);
            inWord = false;
          }
          if (isBlank && inWord && hasFirst) {
            w.end = t.pos;
            words.push_back(w);
            inWord = false;
            continue;
          }
          if (!inWord) {
            // Blanks between words belong to neither, so a wrapped line doesn't begin with them.
            if (isBlank) continue;
            w = Word();
            w.start = t.pos;
            inWord = true;
            hasFirst = false;
          }
          // Colour codes don't set hasFirst, so a code in front of a word stays part of it and
          // moves to the next line with it.
          if (t.code == kCodeChar) {
            if (!hasFirst && !isBlank) w.first = t.ch;
            if (!isBlank) hasFirst = true;
          } else if (t.code == kCodeTab) {
            if (!hasFirst) w.first = '\t';
            hasFirst = true;
          }
          w.width += t.advance;
        }
        // False after trailing blanks; these are then left out, as the last word was closed before
        // them.
        if (inWord) {
          w.end = line.end;
          words.push_back(w);
        }
        if (words.empty()) {
          result.push_back(line);
          continue;
        }
        MappedLine cur{words[0].start, words[0].end, 1, words[0].width};
        for (size_t i = 1; i < words.size(); ++i) {
          const Word& next = words[i];
          // With a limit of 100, a line of 60 and a blank of 5, a word of 30 joins at 95, while
          // one of 40 would make 105 and starts a new line. A word wider than the limit gets a
          // line of its own and sticks out.
          const float joined = cur.width + GetAdvance(' ', next.first) * cx + next.width;
          if (joined <= limit) {
            cur.width = joined;
            cur.end = next.end;
            ++cur.words;
          } else {
            result.push_back(cur);
            cur = MappedLine{next.start, next.end, 1, next.width};
          }
        }
        if (cur.words == 1 || cur.width > 0.0f) result.push_back(cur);
      }
    } else if (mode == kWrapChars) {
      // The advance of a position: a blank's own, a glyph's, a tab's; 0 for codes.
      const auto advanceAt = [&](size_t li, int pos) {
        for (size_t k = lineTokens[li]; k < lineTokens[li + 1]; ++k) {
          if (tokens[k].pos == pos) return tokens[k].advance;
        }
        return 0.0f;
      };
      for (size_t li = 0; li < out.lines.size(); ++li) {
        MappedLine line = out.lines[li];
        size_t k = lineTokens[li];
        const size_t kEnd = lineTokens[li + 1] - 1;  // the closing break or end
        // Cuts off one piece per turn until the rest fits. With advances 4, 4, 4 and a limit of
        // 10, two glyphs are taken (8), the cut is at the third, and the rest measures 12 - 8 = 4.
        while (line.width > limit) {
          float acc = 0.0f;
          int cut = line.end;
          bool any = false;
          size_t restToken = kEnd;
          for (size_t j = k; j < kEnd; ++j) {
            const LaidToken& t = tokens[j];
            // Blanks trimmed from the front of the rest still have tokens; they are passed over so
            // that they don't count again.
            if (t.pos < line.start) continue;
            const float a = t.advance;
            if (a == 0.0f) continue;
            if (acc + a <= limit) {
              acc += a;
              any = true;
              continue;
            }
            // Taking at least one glyph guarantees progress; with a limit below a glyph's width
            // the loop would otherwise cut at the same place for ever.
            if (!any) {  // wider than the limit on its own: taken, and the line ends after it
              acc += a;
              restToken = j + 1;
              cut = restToken < kEnd ? tokens[restToken].pos : line.end;
            } else {
              restToken = j;
              cut = t.pos;
            }
            break;
          }
          // Nothing would be left after the cut, so the line stays whole even though it is too
          // wide.
          if (cut >= line.end) break;
          MappedLine first{line.start, cut, 0, acc};
          // Blanks at the cut are dropped from both sides and their advances subtracted, so
          // centring and right alignment go by visible text.
          while (first.end > first.start && s[first.end - 1] == ' ') {
            --first.end;
            first.width -= advanceAt(li, first.end);
          }
          result.push_back(first);
          MappedLine rest{cut, line.end, 0, line.width - acc};
          while (rest.start < rest.end && s[rest.start] == ' ') {
            rest.width -= advanceAt(li, rest.start);
            ++rest.start;
          }
          line = rest;
          k = restToken;
        }
        result.push_back(line);
      }
    } else {
      result = out.lines;
    }
    // Swapping hands the old lines' storage to the scratch buffer, where the next layout reuses
    // it.
    out.lines.swap(result);
  }
  const FontFace* f = Face();
  // Three lines of a face with line height 20 at scale 1.5 give 90, times cy.
  out.height = static_cast<float>(out.lines.size()) * (f ? static_cast<float>(f->lineHeight) : 0.0f) * m_scale * cy;
}

// ---- drawing -------------------------------------------------------------------------------

int Font::DrawText2D(const CStr& text, float x, float y, unsigned colour, int flags, float cellWidth,
                     float cellHeight) {
  // Recorded first, so calls are kept even without a renderer or face, and with the arguments as
  // given, before conversion to screen units.
  if (s_recordCalls) Record(FontDrawCall{text, x, y, colour, flags, cellWidth, cellHeight});
  ProfilerScope profile(FontProfiler(kProfileDraw));
  IRenderer* r = CurrentRenderer();
  const FontFace* f = Face();
  if (!r || !f) return 1;
  const char* s = text.c_str();
  const int len = text.Length();
  const unsigned uflags = static_cast<unsigned>(flags);
  QuadBatch batch(r, len);
  BeginText(r, f);
  float cx = 1.0f, cy = 1.0f;
  if (!(uflags & kTextPixels)) {
    r->UIToScreen(&cx, &cy);
    r->UIToScreen(&x, &y);
    r->UIToScreen(&cellWidth, &cellHeight);
  }
  const float sx = cx * m_scale, sy = cy * m_scale;
  const bool cells = (uflags & kTextFixedCells) != 0;
  const float lineStart = x;
  // Centres the line in its cell: height 30 and a line of 20 give an offset of 5. A cell height of
  // 0 means the normal line height.
  const float vOffset = cells && cellHeight != 0.0f ? (cellHeight - static_cast<float>(f->lineHeight) * sy) / 2 : 0.0f;
  TextWalker walk(s, len, uflags);
  for (;;) {
    const Token t = walk.Next();
    if (t.code == kCodeEnd) break;
    batch.SetRemaining(len - walk.Pos());
    if (t.code == kCodeColour) {
      // Replaces the whole colour, alpha included, and holds until the next code, across line
      // breaks.
      colour = t.colour;
    } else if (t.code == kCodeBreak) {
      x = lineStart;
      y += cells && cellHeight != 0.0f ? cellHeight : static_cast<float>(f->lineHeight) * sy;
    } else if (t.code == kCodeTab) {
      x += GetTabWidth() * cx;  // as layout measures it
    } else if (t.code == kCodeChar) {
      const FontGlyph& g = f->Glyph(t.ch);
      // In a cell of 20, a glyph with offset 2 and width 8 at factor 1 gets (20 - 10) / 2 = 5 in
      // front. Cells then advance by their own width, without kerning.
      const float h = cells && cellWidth != 0.0f ? (cellWidth - (g.xoffset + g.width) * sx) / 2 : 0.0f;
      const float x0 = x + h + g.xoffset * sx + 0.5f;
      const float y0 = y + vOffset + g.yoffset * sy + 0.5f;
      batch.Quad(x0, y0, x0 + g.width * sx, y0 + g.height * sy, g.u, g.v, g.u + g.du, g.v + g.dv, colour);
      x += cells && cellWidth != 0.0f ? cellWidth : GetAdvance(t.ch, NextByte(s, len, t.pos)) * cx;
    }
  }
  // The last quads are drawn here, so this must come before EndText takes the text state away.
  batch.Finish();
  EndText(r);
  return 1;
}

// The mapped lines must come from this font with the same text flags: their widths are used for
// alignment, and their byte positions fit the walker only if codes are read the same way. A colour
// code applies to the lines after it too.
int Font::DrawMappedText2D(const MappedText& mapped, unsigned colour, const UIRect& textRectIn,
                           const UIRect& clipRectIn, unsigned format, unsigned flags) {
  ProfilerScope profile(FontProfiler(kProfileDrawMapped));
  if (mapped.lines.empty()) return 1;
  UIRect clip = UIRect::Intersect(clipRectIn, textRectIn);
  if (clip.width == 0.0f && clip.height == 0.0f) return 1;
  IRenderer* r = CurrentRenderer();
  const FontFace* f = Face();
  if (!r || !f) return 1;
  UIRect textRect = textRectIn;
  float cx = 1.0f, cy = 1.0f;
  if (!(flags & kTextPixels)) {
    r->UIToScreen(&cx, &cy);
    const auto convert = [r](UIRect& rc) {
      // Both corners are converted and the size is taken between them plus one: corners at 10 and
      // 50 give a width of 41.
      float x0 = rc.x, y0 = rc.y, x1 = rc.x + rc.width, y1 = rc.y + rc.height;
      r->UIToScreen(&x0, &y0);
      r->UIToScreen(&x1, &y1);
      rc = UIRect{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
    };
    convert(clip);
    convert(textRect);
  }
  const float sx = cx * m_scale, sy = cy * m_scale;
  const float lineH = static_cast<float>(f->lineHeight) * sy;
  float step = lineH;
  float y = std::trunc(textRect.y);
  const unsigned v = format & 0xF0u;
  const size_t lines = mapped.lines.size();
  // A single line can't be spread, since the step would divide by lines - 1 = 0; it is centred
  // instead.
  if (v == kAlignVCentre || (v == kAlignSpread && lines == 1)) {
    y = std::trunc(textRect.y + (textRect.height - mapped.height) / 2);
  } else if (v == kAlignBottom) {
    y = std::trunc(textRect.y + textRect.height - mapped.height);
  } else if (v == kAlignSpread) {
    // The first line touches the top and the last the bottom: height 100 with three lines of 20
    // gives a step of 40, so lines start at 0, 40 and 80.
    step = (textRect.height - lineH) / static_cast<float>(lines - 1);
  }
  const char* s = mapped.text.c_str();
  const int len = mapped.text.Length();
  QuadBatch batch(r, len);
  BeginText(r, f);
  const unsigned h = format & 0xFu;
  const float clipRight = clip.x + clip.width, clipBottom = clip.y + clip.height;
  for (const MappedLine& line : mapped.lines) {
    if (!(y < clipBottom)) break;
    float x = textRect.x;
    if (h == kAlignCentre) x += (textRect.width - line.width) / 2;
    if (h == kAlignRight) x = textRect.x + textRect.width - line.width;
    float extra = 0.0f;
    // Spare width is shared among the gaps between words: a line of 180 in 200 with three words
    // gets 10 per gap. The last line of a paragraph or of the text keeps its natural spacing.
    if (h == kAlignJustify && line.words > 1 && line.end >= 0 && line.end < len) {
      const char e = s[line.end];
      const bool paragraphEnd = e == 0 || e == 10 || e == 13 || ((flags & kTextPlain) == 0 && e == '|');
      if (!paragraphEnd) extra = (textRect.width - line.width) / static_cast<float>(line.words - 1);
    }
    // A line above the clip area is still walked, not skipped, because a colour code in it affects
    // the visible lines below.
    const bool drawn = y + lineH >= clip.y;
    TextWalker walk(s, len, flags, std::max(0, line.start));
    while (walk.Pos() < line.end) {
      const Token t = walk.Next();
      if (t.code == kCodeEnd) break;
      if (t.code == kCodeColour) {
        colour = t.colour;
        continue;
      }
      if (t.code == kCodeTab) {
        x += GetTabWidth() * cx;
        continue;
      }
      if (t.code != kCodeChar) continue;
      const unsigned char nb = NextByte(s, len, t.pos);
      if (t.ch == ' ') {
        x += GetAdvance(' ', nb) * cx + extra;
        continue;
      }
      const FontGlyph& g = f->Glyph(t.ch);
      // Glyphs are drawn at whole pixels while x keeps its fraction, so rounding doesn't add up:
      // with advances of 5.6 they stand at 0, 5 and 11, not 0, 5 and 10.
      const float xi = std::trunc(x);
      x += GetAdvance(t.ch, nb) * cx;
      if (!drawn) continue;
      float x0 = xi + g.xoffset * sx, y0 = y + g.yoffset * sy;
      float x1 = xi + (g.xoffset + g.width) * sx, y1 = y + (g.yoffset + g.height) * sy;
      if (x1 < clip.x || x0 > clipRight) continue;
      float u0 = g.u, v0 = g.v, u1 = g.u + g.du, v1 = g.v + g.dv;
      const float w = x1 - x0, gh = y1 - y0;
      // The texture is cut in the same proportion as the quad, or the glyph would be squeezed: one
      // 10 wide starting 5 left of the clip edge loses half of du.
      if (x0 < clip.x && w > 0) {
        u0 += (clip.x - x0) * g.du / w;
        x0 = clip.x;
      }
      if (x1 > clipRight && w > 0) {
        u1 -= g.du * (x1 - clipRight) / w;
        x1 = clipRight;
      }
      if (y0 < clip.y && gh > 0) {
        v0 += (clip.y - y0) * g.dv / gh;
        y0 = clip.y;
      }
      if (y1 > clipBottom && gh > 0) {
        v1 -= g.dv * (y1 - clipBottom) / gh;
        y1 = clipBottom;
      }
      // A glyph entirely above or below the clip area has had its edges crossed by the cuts and is
      // dropped here.
      if (y1 < y0 || x1 < x0) continue;
      batch.SetRemaining(len - walk.Pos());
      batch.Quad(x0 + 0.5f, y0 + 0.5f, x1 + 0.5f, y1 + 0.5f, u0, v0, u1, v1, colour);
    }
    // The fraction is discarded at each line, so a step of 18.7 from 0 puts lines at 18, 36 and
    // 54.
    y = std::trunc(y + step);
  }
  batch.Finish();
  EndText(r);
  return 1;
}

}  // namespace tln::ui
