#pragma once
// Bitmap fonts: faces loaded from BMFont text descriptors (one page texture each), sized font
// instances made on request, text layout into lines with wrapping, and drawing as textured
// screen quads in batches of at most 512 through one dynamic vertex buffer and one static
// quad index buffer. A font index is a position in the instance list, which only grows until
// ReleaseAll. While a test turns recording on, every instance also keeps the texts it was
// asked to draw at a point (the newest kMaxRecordedCalls).
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "core/stringtln.h"
#include "engine/ui/UIRect.h"

namespace tln::ui {

// Text flags of every layout and draw call.
enum TextDrawFlags : unsigned {
  kTextPlain = 1,         // "#", "@" and "|" are ordinary characters
  kTextRaw = 3,           // no control codes at all
  kTextFixedCells = 4,    // DrawText2D: every glyph centred in a cell
  kTextPixels = 8,        // positions and sizes are back-buffer pixels
};
// Layout wrap modes.
enum TextWrapMode : int { kWrapNone = 0, kWrapChars = 1, kWrapWords = 2 };
// Format of DrawMappedText2D: low four bits horizontal, bits 4..7 vertical.
enum TextFormat : unsigned {
  kAlignLeft = 0,
  kAlignCentre = 1,
  kAlignRight = 2,
  kAlignJustify = 3,
  kAlignVCentre = 0x20,
  kAlignBottom = 0x30,
  kAlignSpread = 0x40,
};

struct FontGlyph {
  int id = 0;
  float u = 0, v = 0, du = 0, dv = 0;
  float width = 0, height = 0, xoffset = 0, yoffset = 0, xadvance = 0;
  int page = 0;
  int chnl = 0;
};

struct FontPage {
  CStr file;
  int id = 0;
  int texture = -1;
};

struct FontFace {
  // Glyph id -> position in glyphs; 0 for an id the file does not list.
  std::vector<int16_t> glyphIndex = std::vector<int16_t>(65536, 0);
  CStr face;
  int size = 0;
  int style = 0;
  int unicode = 0;
  int lineHeight = 0;
  float scaleW = 0, scaleH = 0;
  int base = 0;
  int numPages = 0;
  int glyphCount = 0;
  std::map<int32_t, float> kerning;
  std::vector<FontPage> pages;
  std::vector<FontGlyph> glyphs;

  // Never out of range: a loaded face has at least one glyph.
  const FontGlyph& Glyph(unsigned char c) const { return glyphs[static_cast<size_t>(glyphIndex[c])]; }
};

struct MappedLine {
  int start = 0;
  int end = 0;  // exclusive: the break's position or the end of text
  int words = 0;
  float width = 0;
};

struct MappedText {
  CStr text;
  std::vector<MappedLine> lines;
  float width = 0;
  float height = 0;
  int glyphCount = 0;
};

// One text draw kept while recording is on.
struct FontDrawCall {
  CStr text;
  float x = 0.0f;
  float y = 0.0f;
  unsigned colour = 0;
  int flags = 0;
  float a = 0.0f;
  float b = 0.0f;
};

class Font {
 public:
  // Quads one draw call takes at most.
  static constexpr int kBatchQuads = 512;
  // Vertex format of the text vertices: x, y, z, rhw, colour, u, v (28 bytes).
  static constexpr int kTextVertexFormat = 4;
  static constexpr int kTextVertexBytes = 28;
  // Descriptor tokens longer than these are refused.
  static constexpr size_t kMaxFaceToken = 35;
  static constexpr size_t kMaxCharsetToken = 19;
  static constexpr size_t kMaxPageToken = 63;
  static constexpr int kMaxGlyphs = 32767;

  // A font of no face (draws and measures nothing) of that name.
  explicit Font(const CStr& name) : m_name(name) {}
  Font(const CStr& name, float size, int style, FontFace* face);

  // ---- registry ----
  // Loads a descriptor and its page texture; false when the file cannot be opened or does
  // not describe a usable face (with a log line saying why).
  static bool LoadFromFile(const CStr& path);
  // The index of the instance of that name, size and style, made when new. Without any face
  // loaded the instance has no face yet: it takes one on first use.
  static int FindFont(const CStr& name, float size, int style);
  static Font* GetFont(const CStr& name, float size, int style);
  // An index outside the list gives the first instance, or null when there is none.
  static Font* GetFontByIndex(int index);
  static int IndexOf(const Font* font);
  static int FontCount();
  static int FaceCount();
  static FontFace* GetFace(int index);
  // The text vertex buffer and the quad index buffer of the current renderer.
  static void CreateBuffers();
  // Releases the buffers, deletes every instance and face.
  static void ReleaseAll();
  static int VertexBuffer();
  static int IndexBuffer();

  // ---- metrics ----
  float GetKerning(unsigned char first, unsigned char second) const;
  float GetAdvance(unsigned char first, unsigned char second) const;
  float GetTabWidth() const;
  float GetLineHeight() const;  // lineHeight x scale, texture pixels

  // ---- layout ----
  void MapText(const CStr& text, MappedText& out, int wrapMode, unsigned flags) const;
  void MapText(const CStr& text, float widthLimit, MappedText& out, int wrapMode, unsigned flags) const;
  void MapTextInternal(const CStr& text, MappedText& out, bool wrap, float limit, int mode, unsigned flags) const;

  // ---- drawing ----
  int DrawText2D(const CStr& text, float x, float y, unsigned colour, int flags, float cellWidth, float cellHeight);
  int DrawMappedText2D(const MappedText& mapped, unsigned colour, const UIRect& textRect, const UIRect& clipRect,
                       unsigned format, unsigned flags);

  const CStr& GetName() const { return m_name; }
  float GetSize() const { return m_size; }
  int GetFlags() const { return m_style; }
  int GetStyle() const { return m_style; }
  float GetScale() const { return m_scale; }
  // The requested size rounded up.
  int GetHeight() const;
  // The face, taken on first use when the instance was made before any face loaded.
  FontFace* Face() const;

  // ---- recording of point draws, for tests ----
  static constexpr size_t kMaxRecordedCalls = 1024;
  static void RecordCalls(bool on) { s_recordCalls = on; }
  const std::deque<FontDrawCall>& Calls() const { return m_calls; }
  int64_t DroppedCalls() const { return m_droppedCalls; }
  void ClearCalls() {
    m_calls.clear();
    m_droppedCalls = 0;
  }

 private:
  void Record(FontDrawCall&& call);
  static inline bool s_recordCalls = false;

  CStr m_name;
  float m_size = 0.0f;
  int m_style = 0;
  mutable float m_scale = 1.0f;
  mutable FontFace* m_face = nullptr;
  std::deque<FontDrawCall> m_calls;
  int64_t m_droppedCalls = 0;
};

// The instance of that face name, size and style (made when new); null only when it cannot
// be made.
Font* FindOrCreateFont(const CStr& face, float size, int flags);
int GetRegisteredFontCount();

// The application's font list: a view of the registry.
class FontList {
 public:
  Font* GetDefaultFont() const { return Font::FontCount() > 0 ? Font::GetFontByIndex(0) : nullptr; }
  // Null outside the list.
  Font* GetFontByIndex(int index) const {
    return index >= 0 && index < Font::FontCount() ? Font::GetFontByIndex(index) : nullptr;
  }
  int Count() const { return Font::FontCount(); }
  // 1 when the descriptor loaded, else 0.
  int LoadFontInfo(const CStr& file) { return Font::LoadFromFile(file) ? 1 : 0; }
};

}  // namespace tln::ui
