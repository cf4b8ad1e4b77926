// Bitmap fonts over the fixture face tests/data/ui/fonts/test16.fnt: every printable glyph is
// 8 x 12 at offset (1, 2) advancing 10, the blank advances 5, the pair (k, l) kerns by -2.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/ui/Font.h"
#include "tests/engine/ui/ui_fixture.h"
#include "tests/support/log_read.h"

namespace tln_test {
namespace {

using tln::ui::Font;
using tln::ui::FontFace;
using tln::ui::MappedText;

// Every layout and draw call below passes this flag, so the expected widths and positions hold for
// it. The cases combine it with low bits that change how line breaks are treated.
constexpr unsigned kPx = tln::ui::kTextPixels;

// Faces and fonts are kept in static lists that outlive a single test, so the fixture empties them
// on both sides. Tests can then rely on the first loaded face having index 0.
class FontTest : public UiTest {
 protected:
  // The order matters: the base sets up the environment, leftovers of an earlier test go next, and
  // only then are the buffers for drawing created.
  void SetUp() override {
    UiTest::SetUp();
    Font::ReleaseAll();
    Font::CreateBuffers();
  }
  // The reverse of the setup: the fonts are released while the environment they were created in
  // still exists.
  void TearDown() override {
    Font::ReleaseAll();
    UiTest::TearDown();
  }
  // Asks for exactly the face's own size of 16, so the font has scale 1 and the tests can use the
  // descriptor's numbers unchanged.
  Font* Load() {
    EXPECT_TRUE(Font::LoadFromFile(CStr("fonts/test16.fnt")));
    return Font::GetFontByIndex(Font::FindFont(CStr("Test"), 16.0f, 0));
  }
  std::vector<TextBatch> Batches(const std::vector<std::string>& calls) { return TextBatches(calls); }
  using Vertex = TextVertex;
  Vertex ReadVertex(int index) { return ReadTextVertex(index); }
  // start and end are offsets into the stored text, with end just past the last character, so
  // their difference is the length.
  static std::string Line(const MappedText& m, size_t i) {
    const auto& l = m.lines[i];
    return std::string(m.text.c_str() + l.start, static_cast<size_t>(l.end - l.start));
  }
};

TEST_F(FontTest, DescriptorLoadsFieldsKerningAndPage) {
  ASSERT_TRUE(Font::LoadFromFile(CStr("fonts/test16.fnt")));
  FontFace* f = Font::GetFace(0);
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(f->face.c_str(), "Test");
  EXPECT_EQ(f->size, 16);
  EXPECT_EQ(f->lineHeight, 16);
  EXPECT_EQ(f->glyphCount, 96);
  ASSERT_EQ(f->pages.size(), 1u);
  EXPECT_STREQ(f->pages[0].file.c_str(), "fonts/test16.tga");
  EXPECT_GE(f->pages[0].texture, 0);
  const tln::ui::FontGlyph& a = f->Glyph('a');
  EXPECT_EQ(a.id, 'a');
  // Texture sizes are fractions of the page, which is 128 pixels wide, so a glyph of 8 pixels
  // covers 8 / 128.
  EXPECT_FLOAT_EQ(a.du, 8.0f / 128.0f);
  EXPECT_EQ(a.xadvance, 10.0f);
  EXPECT_EQ(f->Glyph(200).id, 10);  // an id the file does not list: the first glyph
  Font* font = Font::GetFontByIndex(Font::FindFont(CStr("Test"), 16.0f, 0));
  EXPECT_EQ(font->GetKerning('k', 'l'), -2.0f);
  // The advance includes the kerning of the pair: 10 - 2 = 8. The tab width checked next is three
  // blanks of 5.
  EXPECT_EQ(font->GetAdvance('k', 'l'), 8.0f);
  EXPECT_EQ(font->GetTabWidth(), 15.0f);
  EXPECT_FALSE(Font::LoadFromFile(CStr("fonts/missing.fnt")));
  // The missing file must not leave a half-made face behind, so the count is still that of the one
  // good load.
  EXPECT_EQ(Font::FaceCount(), 1);
}

TEST_F(FontTest, NearestFaceIsScaledAndLoggedOnce) {
  ASSERT_TRUE(Font::LoadFromFile(CStr("fonts/test16.fnt")));
  LogTail log;
  const int index = Font::FindFont(CStr("Test"), 20.0f, 0);
  ASSERT_GE(index, 0);
  // The scale is the wanted size over the size of the face used: 20 / 16 = 1.25.
  EXPECT_FLOAT_EQ(Font::GetFontByIndex(index)->GetScale(), 1.25f);
  EXPECT_TRUE(log.Has("Font Test 20.000000  not found")) << log.Text();
  EXPECT_TRUE(log.Has("Trying to use Test 16 ")) << log.Text();
  // A second tail, so that only lines written from here on count. Asking again for the same name,
  // size and style finds the font made before, with the same index and no new message.
  LogTail again;
  EXPECT_EQ(Font::FindFont(CStr("Test"), 20.0f, 0), index);
  EXPECT_EQ(again.Count(), 0);
  EXPECT_EQ(Font::FindFont(CStr("Other"), 16.0f, 3), index + 1);  // another name: the first face
  EXPECT_TRUE(again.Has("Font Other 16.000000 Bold Italic not found"));
}

TEST_F(FontTest, LayoutOfControlCodes) {
  Font* f = Load();
  struct Case {
    const char* text;
    unsigned flags;
    size_t lines;
    int glyphs;
    float width;
  };
  // A doubled control character stands for one literal glyph. A colour code takes @ and the eight
  // characters after it, hex or not, so "@12ghijkl" leaves nothing to draw. With flags 1 the | is
  // an ordinary glyph, and with 3 the line feed is one too, giving three glyphs and a width of 30.
  // "#a" is a tab of 15 plus 10, and "kl" is 10 + 10 - 2 = 18.
  const Case cases[] = {
      {"##", 0, 1, 1, 10},          {"@@", 0, 1, 1, 10},          {"||", 0, 1, 1, 10},
      {"a|b", 0, 2, 2, 10},         {"a|b", kPx | 1, 1, 3, 30},   {"a\nb", 3, 1, 3, 30},
      {"@FF00FF00a", 0, 1, 1, 10},  {"@12ghijkl", 0, 1, 0, 0},    {"#a", 0, 1, 1, 25},
      {"a\r\nb", 0, 2, 2, 10},      {"a\rb", 0, 2, 2, 10},        {"kl", 0, 1, 2, 18},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    MappedText m;
    f->MapText(CStr(c.text), m, 0, c.flags | kPx);
    EXPECT_EQ(m.lines.size(), c.lines);
    EXPECT_EQ(m.glyphCount, c.glyphs);
    EXPECT_EQ(m.width, c.width);
    EXPECT_EQ(m.height, 16.0f * static_cast<float>(c.lines));
  }
  // A text that begins with a colour code starts its first line at 0.
  MappedText m;
  f->MapText(CStr("@FF00FF00ab"), m, 0, kPx);
  EXPECT_EQ(m.lines[0].start, 0);
  // Offsets count the characters of the source and not the glyphs: one @, eight digits and two
  // letters make 11, though only two glyphs are drawn.
  EXPECT_EQ(m.lines[0].end, 11);
}

TEST_F(FontTest, WordAndCharacterWrap) {
  Font* f = Load();
  // One object is reused for every call below, so each layout has to replace the lines of the one
  // before.
  MappedText m;
  // Three 30-wide words with 5-wide blanks; two words are 65.
  f->MapText(CStr("abc def ghi"), 70.0f, m, 2, kPx);
  // The third word would need 65 + 5 + 30 = 100, which exceeds 70, so it moves down. The width of
  // the whole text is the given limit of 70 and not the 65 of its widest line.
  ASSERT_EQ(m.lines.size(), 2u);
  EXPECT_EQ(Line(m, 0), "abc def");
  EXPECT_EQ(m.lines[0].words, 2);
  EXPECT_EQ(m.lines[0].width, 65.0f);
  EXPECT_EQ(Line(m, 1), "ghi");
  EXPECT_EQ(m.lines[1].words, 1);
  EXPECT_EQ(m.width, 70.0f);
  // A word longer than the limit stays alone and wider.
  f->MapText(CStr("abcdefgh ab"), 50.0f, m, 2, kPx);
  ASSERT_EQ(m.lines.size(), 2u);
  EXPECT_EQ(Line(m, 0), "abcdefgh");
  EXPECT_EQ(m.lines[0].width, 80.0f);
  // Character wrap: pieces within the limit, one character at least.
  f->MapText(CStr("abcdefghij"), 35.0f, m, 1, kPx);
  // Three glyphs take 30 and a fourth would make 40, so ten letters split into 3 + 3 + 3 + 1.
  ASSERT_EQ(m.lines.size(), 4u);
  for (size_t i = 0; i < m.lines.size(); ++i) {
    EXPECT_LE(m.lines[i].width, 35.0f);
    EXPECT_GE(m.lines[i].end - m.lines[i].start, 1);
  }
  EXPECT_EQ(Line(m, 0), "abc");
  EXPECT_EQ(Line(m, 3), "j");
  f->MapText(CStr("abc"), 5.0f, m, 1, kPx);
  // Each line takes one character even though 10 is over the limit of 5. Without that minimum the
  // layout could never move forward.
  ASSERT_EQ(m.lines.size(), 3u);
  EXPECT_EQ(m.lines[0].width, 10.0f);
  // Blanks where a line is cut belong to neither line: the first loses them with their width.
  f->MapText(CStr("ab  cdef"), 32.0f, m, 1, kPx);
  // "ab" and two blanks measure 30 and c would make 40, so the cut falls before c. The next line
  // takes "cde" at 30, and f is left for the third.
  ASSERT_EQ(m.lines.size(), 3u);
  EXPECT_EQ(Line(m, 0), "ab");
  EXPECT_EQ(m.lines[0].width, 20.0f);
  EXPECT_EQ(Line(m, 1), "cde");
  // No wrap mode: one line, the limit as width.
  f->MapText(CStr("abc def ghi"), 70.0f, m, 0, kPx);
  EXPECT_EQ(m.lines.size(), 1u);
  EXPECT_EQ(m.width, 70.0f);
}

TEST_F(FontTest, PointDrawsBatchesOf512WithTheCornerFormulas) {
  Font* f = Load();
  const std::string text(600, 'a');
  const auto calls = CallsDuring([&] { f->DrawText2D(CStr(text.c_str()), 10.0f, 20.0f, 0xFF112233u, kPx, 0, 0); });
  const auto batches = Batches(calls);
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0].quads, 512);
  // A batch holds at most 512 quads, so 600 glyphs leave 88 for the second one.
  EXPECT_EQ(batches[1].quads, 88);
  // Glyph 'a' is at index 66 of the page: x = (66 % 16) * 8, y = (66 / 16) * 12.
  const float u0 = 16.0f / 128.0f, v0 = 48.0f / 128.0f, du = 8.0f / 128.0f, dv = 12.0f / 128.0f;
  // Samples the first two quads, the last of the full batch and the last of all, which shows that
  // the pen position carries on across the batch border.
  for (int q : {0, 1, 511, 599}) {
    SCOPED_TRACE(q);
    const int b = q < 512 ? 0 : 1;
    // Each quad has four vertices, counted from the start of its own batch: quad 599 is number 87
    // of the second batch, so it begins 348 vertices in.
    const int base = batches[static_cast<size_t>(b)].first + 4 * (q - 512 * b);
    // The pen position plus the glyph's offset of (1, 2) plus half a pixel. For quad 511 x is 10 +
    // 5110 + 1.5 = 5121.5, and y is 22.5 throughout.
    const float x0 = 10.0f + 10.0f * static_cast<float>(q) + 1.0f + 0.5f, y0 = 20.0f + 2.0f + 0.5f;
    const Vertex want[4] = {{x0, y0, 0.9f, 1.0f, 0xFF112233u, u0, v0},
                            {x0 + 8, y0, 0.9f, 1.0f, 0xFF112233u, u0 + du, v0},
                            {x0 + 8, y0 + 12, 0.9f, 1.0f, 0xFF112233u, u0 + du, v0 + dv},
                            {x0, y0 + 12, 0.9f, 1.0f, 0xFF112233u, u0, v0 + dv}};
    for (int c = 0; c < 4; ++c) {
      const Vertex got = ReadVertex(base + c);
      EXPECT_FLOAT_EQ(got.x, want[c].x);
      EXPECT_FLOAT_EQ(got.y, want[c].y);
      EXPECT_FLOAT_EQ(got.z, 0.9f);
      EXPECT_FLOAT_EQ(got.rhw, 1.0f);
      EXPECT_EQ(got.colour, want[c].colour);
      EXPECT_FLOAT_EQ(got.u, want[c].u);
      EXPECT_FLOAT_EQ(got.v, want[c].v);
    }
  }
  // Drawing must pop whatever it pushes on the renderer's stacks, or its states would leak into
  // the next thing drawn.
  EXPECT_EQ(control->StackDepth(tln::RendererStack::Blend), 0);
  EXPECT_EQ(control->StackDepth(tln::RendererStack::StateA), 0);
  EXPECT_EQ(control->StackDepth(tln::RendererStack::View), 0);
}

TEST_F(FontTest, ColourCodesTabsAndRawLineFeeds) {
  Font* f = Load();
  struct Case {
    const char* text;
    unsigned flags;
    int quads;
    unsigned lastColour;
    float lastX;  // left of the last glyph's quad
  };
  // A glyph's left edge is the pen plus 1.5, so after two advances of 10 the b of "a\nb" is at
  // 21.5, and after a line break it is back at 1.5. In "@12ghijkla" the value stops at the first
  // character that is not a hex digit, giving 0x12, yet all eight characters are skipped.
  const Case cases[] = {
      {"@FF00FF00a", kPx, 1, 0xFF00FF00u, 1.5f},
      {"@12ghijkla", kPx, 1, 0x00000012u, 1.5f},
      {"#a", kPx, 1, 0xFFFFFFFFu, 16.5f},  // a tab of three blanks, as layout measures it
      {"a\nb", kPx | 3, 3, 0xFFFFFFFFu, 21.5f},
      {"a|b", kPx, 2, 0xFFFFFFFFu, 1.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto batches = Batches(CallsDuring([&] { f->DrawText2D(CStr(c.text), 0, 0, 0xFFFFFFFFu, int(c.flags), 0, 0); }));
    ASSERT_EQ(batches.size(), 1u);
    ASSERT_EQ(batches[0].quads, c.quads);
    const Vertex v = ReadVertex(batches[0].first + 4 * (c.quads - 1));
    EXPECT_EQ(v.colour, c.lastColour);
    EXPECT_FLOAT_EQ(v.x, c.lastX);
  }
}

TEST_F(FontTest, MappedTextJustifiesWrappedLinesOnlyAndClips) {
  Font* f = Load();
  MappedText m;
  f->MapText(CStr("ab cd ef|gh ij"), 60.0f, m, 2, kPx);
  // "ab cd" measures 45 and a further " ef" would make 70, over the limit of 60, so the first
  // break comes from wrapping and the second from the | in the text.
  ASSERT_EQ(m.lines.size(), 3u);  // "ab cd", "ef", "gh ij"
  const tln::ui::UIRect rect{0, 0, 100, 100};
  const auto batches =
      Batches(CallsDuring([&] { f->DrawMappedText2D(m, 0xFFFFFFFFu, rect, rect, tln::ui::kAlignJustify, kPx); }));
  ASSERT_EQ(batches.size(), 1u);
  // Blanks only move the pen and make no quad, so the ten letters are numbered 0 to 9: c is quad 2
  // and i is quad 8.
  ASSERT_EQ(batches[0].quads, 10);
  // Line 1 was wrapped: "cd" is pushed to the right edge (100 - 20 = 80).
  EXPECT_FLOAT_EQ(ReadVertex(batches[0].first + 4 * 2).x, 81.5f);
  // The last line of the paragraph stays left-aligned: "ij" at 25 + 1.
  EXPECT_FLOAT_EQ(ReadVertex(batches[0].first + 4 * 8).x, 26.5f);
  // Clipping cuts texture coordinates in proportion: half of "a" is left of the clip.
  MappedText one;
  f->MapText(CStr("a"), one, 0, kPx);
  const tln::ui::UIRect clip{5, 0, 100, 100};
  const auto b2 = Batches(CallsDuring([&] { f->DrawMappedText2D(one, 0xFFFFFFFFu, rect, clip, 0, kPx); }));
  ASSERT_EQ(b2.size(), 1u);
  const Vertex v = ReadVertex(b2[0].first);
  // The quad spans 1 to 9 before the half pixel is added, so a clip at 5 removes 4 of its 8
  // pixels. The left edge moves to 5.5 and u moves on by the same 4 pixels of the page.
  EXPECT_FLOAT_EQ(v.x, 5.5f);
  EXPECT_FLOAT_EQ(v.u, 16.0f / 128.0f + 4.0f / 128.0f);
}

TEST_F(FontTest, CallsAreTimedInTheApplicationsProfilers) {
  Font* f = Load();
  tln::ProfilerStack stack;
  host->profilers = &stack;
  MappedText m;
  f->MapText(CStr("ab"), m, 0, kPx);
  f->DrawMappedText2D(m, 0xFFFFFFFFu, {0, 0, 100, 100}, {0, 0, 100, 100}, 0, kPx);
  f->DrawText2D(CStr("ab"), 0, 0, 0xFFFFFFFFu, int(kPx), 0, 0);
  f->DrawText2D(CStr("ab"), 0, 0, 0xFFFFFFFFu, int(kPx), 0, 0);
  // The order of the names below is the order of first use, and the repeated DrawText2D adds no
  // fourth entry.
  ASSERT_EQ(stack.GetCount(), 3u);  // each registered once, on first use
  const char* names[3] = {"tln::Font::MapTextInternal", "tln::Font::DrawMappedText2D", "tln::Font::DrawText2D"};
  for (unsigned i = 0; i < 3; ++i) {
    EXPECT_STREQ(stack.GetProfiler(i)->GetName(), names[i]);
    EXPECT_EQ(stack.GetProfiler(i)->GetAverageFrames(), 30);
    EXPECT_EQ(stack.GetProfiler(i)->GetLimit(), 10.0);
  }
  // The stack is local to this test, so the host must let go of the pointer before it is
  // destroyed.
  host->profilers = nullptr;
}

TEST_F(FontTest, BadDescriptorsAreRefusedWithALine) {
  struct Case {
    const char* file;
    bool loads;
    const char* line;
  };
  // A bad glyph or page count, or a broken glyph line, refuses the file. An overlong face name
  // only logs a line, and a file with fewer glyphs than announced loads without an expected
  // message.
  const Case cases[] = {
      {"fonts/bad_noglyph.fnt", false, "the glyph count must be 1 to 32767"},
      {"fonts/bad_manyglyphs.fnt", false, "the glyph count must be 1 to 32767"},
      {"fonts/bad_pages.fnt", false, "the page count must be 1"},
      {"fonts/bad_glyphlines.fnt", false, "not a glyph"},
      {"fonts/long_face.fnt", true, "token too long"},
      {"fonts/short_count.fnt", true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Taken anew for each case, because faces that load stay in the list: a refused file must
    // leave the count alone and an accepted one must add exactly one.
    const int faces = Font::FaceCount();
    LogTail log;
    EXPECT_EQ(Font::LoadFromFile(CStr(c.file)), c.loads);
    EXPECT_EQ(Font::FaceCount(), faces + (c.loads ? 1 : 0));
    if (c.line) {
      EXPECT_TRUE(log.Has(c.line)) << log.Text();
    }
    if (!c.loads) {
      EXPECT_TRUE(log.Has(std::string("cannot use ") + c.file)) << log.Text();
    }
  }
  // The short count kept the one glyph it had; every id maps inside the list.
  FontFace* f = Font::GetFace(Font::FaceCount() - 1);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->glyphCount, 1);
  // An id outside the file falls back to the first glyph, and here that is the only one, with id
  // 97.
  EXPECT_EQ(f->Glyph(255).id, 97);
}

}  // namespace
}  // namespace tln_test
