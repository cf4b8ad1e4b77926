// Cursors: the cursor file, frame animation, the frame textures' loading and references, the
// station's default cursor and the windows' own copies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ui/Cursor.h"
#include "engine/ui/GfxServer.h"
#include "tests/engine/ui/ui_fixture.h"
#include "tests/support/log_read.h"

namespace tln_test {
namespace {

using tln::ui::Cursor;

class CursorTest : public UiTest {
 protected:
  // The station's cursor names, in map order.
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& [name, cursor] : station->GetCursors()) out.emplace_back(name.c_str());
    return out;
  }
  // The frames' texture names.
  std::vector<std::string> FrameFiles(const Cursor& c) {
    std::vector<std::string> out;
    for (int h : c.frames) {
      CStr name("none");
      Renderer()->GetTextureName(&h, name);
      out.emplace_back(name.c_str());
    }
    return out;
  }
};

TEST_F(CursorTest, FramesFollowTheRateUntilTheFirstMissingNumber) {
  std::vector<std::string> calls;
  calls = CallsDuring([&] { ASSERT_TRUE(station->LoadCursors(CStr("cursors/animated.cursor"))); });
  // Unnamed and empty-named cursors are skipped.
  EXPECT_EQ(Names(), (std::vector<std::string>{"Missing", "Spin", "Still"}));

  const Cursor* spin = station->FindCursor(CStr("Spin"));
  ASSERT_NE(spin, nullptr);
  EXPECT_EQ(FrameFiles(*spin), (std::vector<std::string>{"textures/frame0.tga", "textures/frame1.tga",
                                                         "textures/frame2.tga", "textures/frame3.tga"}));
  EXPECT_EQ(spin->framePeriod, 250);
  EXPECT_EQ(spin->width, 16);
  EXPECT_EQ(spin->height, 16);
  EXPECT_EQ(spin->hotSpotX, 3);
  EXPECT_EQ(spin->hotSpotY, 4.5f);
  // frame2 is twice as wide as the cursor.
  EXPECT_EQ(spin->scaleRatio, 2);
  const struct {
    int time;
    int frame;
  } times[] = {{0, 0}, {249, 0}, {250, 1}, {600, 2}, {999, 3}, {1000, 0}, {1250, 1}, {-250, 3}};
  for (const auto& t : times) {
    SCOPED_TRACE(t.time);
    EXPECT_EQ(spin->GetFrame(t.time), spin->frames[static_cast<size_t>(t.frame)]);
  }

  // Rate 0: the first frame only, at any time.
  const Cursor* still = station->FindCursor(CStr("Still"));
  ASSERT_NE(still, nullptr);
  EXPECT_EQ(FrameFiles(*still), (std::vector<std::string>{"textures/frame0.tga"}));
  EXPECT_EQ(still->framePeriod, 0);
  EXPECT_EQ(still->scaleRatio, 1);
  EXPECT_EQ(still->GetFrame(123456), still->frames[0]);

  // A frame that does not load stays, as -1.
  const Cursor* missing = station->FindCursor(CStr("Missing"));
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(missing->frames, std::vector<int>{-1});
  EXPECT_EQ(missing->GetFrame(0), -1);
  EXPECT_EQ(Cursor().GetFrame(0), -1);

  // Each frame loads with flags 14 and is clamped in U and V.
  const int first = spin->frames[0];
  const std::vector<std::string> frameCalls = {
      "LoadTexture(\"textures/frame0.tga\", 0x0000000E)",
      "SetTextureAddress(" + std::to_string(first) + ", 3, 3)",
      "SetTextureAddress(" + std::to_string(first) + ", 4, 3)",
  };
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 3), frameCalls);
}

// The root is the first element: a comment or a character section before it is passed over.
TEST_F(CursorTest, TheRootIsTheFirstElement) {
  ASSERT_TRUE(station->LoadCursors(CStr("cursors/text_first.cursor")));
  EXPECT_EQ(Names(), std::vector<std::string>{"Late"});
}

TEST_F(CursorTest, ReloadingReplacesCursorsOfTheSameNameInPlace) {
  ASSERT_TRUE(station->LoadCursors(CStr("cursors/animated.cursor")));
  const Cursor* spin = station->FindCursor(CStr("Spin"));
  const int live = control->LiveTextures();
  ASSERT_TRUE(station->LoadCursors(CStr("cursors/animated.cursor")));
  EXPECT_EQ(station->FindCursor(CStr("Spin")), spin);
  EXPECT_EQ(control->LiveTextures(), live);
  EXPECT_EQ(spin->frames.size(), 4u);
}

TEST_F(CursorTest, CopiesHoldTheirOwnReferencesAndAssigningTwiceKeepsThemBalanced) {
  ASSERT_TRUE(station->LoadCursors(CStr("cursors/animated.cursor")));
  const Cursor* spin = station->FindCursor(CStr("Spin"));
  const int handle = spin->frames[1];
  const int refs = control->TextureRefs(handle);
  {
    Cursor copy(*spin);
    EXPECT_EQ(control->TextureRefs(handle), refs + 1);
    copy = *spin;
    copy = *spin;
    const Cursor& same = copy;
    copy = same;
    EXPECT_EQ(control->TextureRefs(handle), refs + 1);
    EXPECT_EQ(copy.framePeriod, 250);
    EXPECT_EQ(copy.scaleRatio, 2);
    copy.Clear();
    EXPECT_EQ(control->TextureRefs(handle), refs);
    // Sizes and hot spot stay through a clear.
    EXPECT_EQ(copy.hotSpotY, 4.5f);
    EXPECT_EQ(copy.framePeriod, 0);
  }
  EXPECT_EQ(control->TextureRefs(handle), refs);

  // A window's cursor is such a copy: given twice, then taken away, nothing stays held.
  Wnd* w = Add<Wnd>(nullptr, 0, 0, 10, 10);
  EXPECT_TRUE(w->SetCursor(CStr("Spin")));
  EXPECT_TRUE(w->SetCursor(CStr("Spin")));
  EXPECT_EQ(control->TextureRefs(handle), refs + 1);
  EXPECT_EQ(w->GetCursor(), &w->GetOwnCursor());
  EXPECT_FALSE(w->SetCursor(CStr("Nope")));
  EXPECT_EQ(w->GetOwnCursor().frames.size(), 4u);
  EXPECT_TRUE(w->SetCursor(CStr()));
  EXPECT_EQ(control->TextureRefs(handle), refs);
  // Without a cursor of its own the window has the station's default (none here).
  EXPECT_EQ(w->GetCursor(), nullptr);

  // A frame whose texture failed holds no reference: copying and clearing it asks the
  // renderer nothing.
  const Cursor* missing = station->FindCursor(CStr("Missing"));
  ASSERT_NE(missing, nullptr);
  ASSERT_EQ(missing->frames, std::vector<int>{-1});
  const auto calls = CallsDuring([&] {
    Cursor copy(*missing);
    EXPECT_EQ(copy.frames, std::vector<int>{-1});
    copy.Clear();
    EXPECT_TRUE(w->SetCursor(CStr("Missing")));
    EXPECT_TRUE(w->SetCursor(CStr()));
  });
  EXPECT_EQ(calls, std::vector<std::string>{});
}

TEST_F(CursorTest, TheDefaultIsDefaultElseTheSmallestName) {
  station->Init(CStr("schema.xml"));
  EXPECT_EQ(Names(), (std::vector<std::string>{"Aim", "Default", "Wait"}));
  ASSERT_NE(station->GetDefaultCursor(), nullptr);
  EXPECT_EQ(station->GetDefaultCursor(), station->FindCursor(CStr("Default")));
  Wnd* w = Add<Wnd>(nullptr, 0, 0, 10, 10);
  EXPECT_EQ(w->GetCursor(), station->GetDefaultCursor());
  EXPECT_EQ(tln::ui::FindGfxServer()->GetSchema(), "schema.xml");
  EXPECT_TRUE(tln::ui::FindGfxServer()->IsInitialized());
  station->Shutdown();
  EXPECT_EQ(station->GetDefaultCursor(), nullptr);
  EXPECT_TRUE(station->GetCursors().empty());
  EXPECT_EQ(tln::ui::FindGfxServer(), nullptr);
  EXPECT_EQ(control->LiveTextures(), 0);

  g_Kernel->GetFileServer()->LoadConfig(CStr((":" + DataPath("ui/FileServer.cfg")).c_str()),
                                        CStr(DataPath("ui/nodefault").c_str()));
  TestStation other;
  other.Init(CStr("schema.xml"));
  EXPECT_EQ(other.GetDefaultCursor(), other.FindCursor(CStr("alpha")));
  other.Shutdown();
}

TEST_F(CursorTest, BadFilesAreLoggedAndLoadNoCursor) {
  const struct Case {
    const char* file;
    std::string line;
  } cases[] = {
      {"cursors/broken.cursor", "Cannot load cursor file cursors/broken.cursor ("},
      {"cursors/none.cursor", "Cannot load cursor file cursors/none.cursor ("},
      {"cursors/no_root.cursor", "Cannot found root Cursors in cursors/no_root.cursor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    LogTail log;
    EXPECT_FALSE(station->LoadCursors(CStr(c.file)));
    EXPECT_TRUE(log.Has(c.line)) << log.Text();
    // The reader's reason stands in the brackets.
    if (c.line.back() == '(') {
      EXPECT_FALSE(log.Has(c.line + ")")) << log.Text();
    }
    EXPECT_TRUE(station->GetCursors().empty());
  }
  // Without the start-up file the station goes on with no cursor.
  g_Kernel->GetFileServer()->LoadConfig(CStr((":" + DataPath("ui/FileServer.cfg")).c_str()),
                                        CStr(DataPath("ui/cursors").c_str()));
  LogTail log;
  station->Init(CStr("schema.xml"));
  EXPECT_TRUE(log.Has("Cannot load cursor file data/cursors/default.cursor (")) << log.Text();
  EXPECT_EQ(station->GetDefaultCursor(), nullptr);
}

}  // namespace
}  // namespace tln_test
