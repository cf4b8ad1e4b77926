// Any bytes as a bitmap-font descriptor: loading gives true or false (with a log line), never
// a crash, a hang or a read outside the text, whatever the tokens, counts and ids; a loaded
// face lays out and draws any text with every glyph look-up inside its list and never more
// quads than the vertices it locked; after ReleaseAll every texture and buffer is given back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/stringtln.h"
#include "engine/core/RendererReach.h"
#include "engine/ui/Font.h"
#include "fuzz/support/temp_input.h"
#include "render/IRenderer.h"

#include "tests/support/null_renderer.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// Stands in for the renderer and tallies what it hands out: textures in m_live, buffers in
// m_buffers. The overrides trap on arguments that break the rules the font code must keep.
class TextRenderer : public tln_test::NullRenderer {
 public:
  // The object lives on the fuzz function's stack, so the counts are constants and no call
  // destroys it.
  int Release() override { return 1; }
  int AddRef() override { return 1; }
  void* QueryInterface(int) override { return nullptr; }
  int LoadTexture(int* handle, const CStr& file, unsigned) override {
    // An empty name fails with -1 and is not counted; other names get handles from 0 up, so 0 is a
    // valid handle.
    const int h = file.IsEmpty() ? -1 : m_next++;
    if (h >= 0) ++m_live;
    if (handle) *handle = h;
    return h;
  }
  int ReleaseTexture(const int* handle) override {
    Check(handle && *handle >= 0 && m_live > 0);
    return --m_live;
  }
  int GetDynamicVertexBuffer(int format) override {
    Check(format == 4);
    ++m_buffers;
    return 1;
  }
  int CreateIndexBuffer(int count, unsigned) override {
    m_indices.assign(static_cast<size_t>(count), 0);
    ++m_buffers;
    return 2;
  }
  void* LockIndexBuffer(int buffer, int first, int count, unsigned) override {
    // A lock must cover the whole index buffer, from index 0 to the count it was created with.
    Check(buffer == 2 && first == 0 && static_cast<size_t>(count) == m_indices.size());
    return m_indices.data();
  }
  void* LockDynamicVertices(int buffer, int count, unsigned, int* firstVertex) override {
    Check(buffer == 1 && count > 0 && count <= 2048 && !m_locked);
    // Sized to exactly the locked count at 28 bytes a vertex, so a write past the lock leaves the
    // vector's elements: 4 vertices give 112 bytes.
    m_vertices.assign(static_cast<size_t>(count) * 28, 0);
    m_locked = true;
    if (firstVertex) *firstVertex = 0;
    return m_vertices.data();
  }
  void UnlockVertexBuffer(int) override { m_locked = false; }
  void DrawIndexedPrimitive(int kind, int, int vertices, int start, int primitives) override {
    Check(kind == 3 && start == 0 && vertices > 0 && static_cast<size_t>(vertices) * 28 <= m_vertices.size());
    // Four vertices go with two primitives, as in quads made of two triangles: 3 quads are 12
    // vertices and 6 primitives.
    Check(primitives * 2 == vertices);
  }
  int ReleaseVertexBuffer(int) override { return --m_buffers; }
  int ReleaseIndexBuffer(int) override { return --m_buffers; }
  int Live() const { return m_live + m_buffers; }

 private:
  std::vector<uint16_t> m_indices;
  std::vector<uint8_t> m_vertices;
  bool m_locked = false;
  int m_next = 0;
  int m_live = 0;
  int m_buffers = 0;
};

// The renderer query is a plain function without state, so it finds the current run's renderer
// here.
TextRenderer* g_renderer = nullptr;
tln::IRenderer* Renderer() { return g_renderer; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  static const std::string name = fuzz_support::TempInputName("fuzz_bmfont");
  if (!fuzz_support::WriteTempInput(name, data, size)) return 0;
  TextRenderer renderer;
  g_renderer = &renderer;
  tln::SetRendererQuery(&Renderer);
  using tln::ui::Font;
  Font::CreateBuffers();
  if (Font::LoadFromFile(CStr(name.c_str()))) {
    const tln::ui::FontFace* face = Font::GetFace(0);
    Check(face && !face->glyphs.empty() && face->glyphs.size() <= 32767 && face->pages.size() == 1);
    for (int c = 0; c < 256; ++c) {
      // Every byte value needs a valid glyph index, also those the descriptor never mentions,
      // because the texts drawn below can hold any byte.
      Check(face->glyphIndex[static_cast<size_t>(c)] >= 0 &&
            static_cast<size_t>(face->glyphIndex[static_cast<size_t>(c)]) < face->glyphs.size());
    }
    Font* font = Font::GetFontByIndex(Font::FindFont(face->face, 20.0f, 1));
    Check(font != nullptr);
    // The descriptor's own first bytes as a text, and one with every control code.
    const std::string own(reinterpret_cast<const char*>(data), std::min<size_t>(size, 700));
    const CStr texts[2] = {CStr(std::string(own.c_str()).c_str()), CStr("a#b##c@@d@FF00ff00e|f||g\th\r\ni @12")};
    for (const CStr& text : texts) {
      for (int mode : {0, 1, 2}) {
        tln::ui::MappedText m;
        font->MapText(text, 37.0f, m, mode, 0);
        // An empty line (start equal to end) is allowed, and end may equal the text's length.
        for (const tln::ui::MappedLine& l : m.lines) Check(l.start >= 0 && l.start <= l.end && l.end <= text.Length());
        font->DrawMappedText2D(m, 0xFFFFFFFFu, tln::ui::UIRect{0, 0, 300, 200}, tln::ui::UIRect{10, 10, 100, 100},
                               static_cast<unsigned>(mode) | 0x40u, 0);
      }
      font->DrawText2D(text, 5.0f, 5.0f, 0xFF00FF00u, 0, 0.0f, 0.0f);
      font->DrawText2D(text, 5.0f, 5.0f, 0xFF00FF00u, 4 | 3, 12.0f, 14.0f);
    }
  }
  // Runs after a failed load too, since CreateBuffers came before it.
  Font::ReleaseAll();
  Check(renderer.Live() == 0);
  // The query and pointer are cleared before the local renderer goes out of scope, otherwise they
  // would dangle into the next run.
  tln::SetRendererQuery(nullptr);
  g_renderer = nullptr;
  // Skips the name's first character, which is not part of the path on disk.
  std::remove(name.c_str() + 1);
  return 0;
}
