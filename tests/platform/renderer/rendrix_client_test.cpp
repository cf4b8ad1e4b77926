// What the scene's client side asks of the renderer plug-in: texture atlases (saved as a ".tai"
// file and page images, loaded back as one handle whose entry names lead to their pages,
// damaged atlas files refused with a line) and device notifications that reach every hook
// registered, the application's and the client's.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "engine/file/FileServer.h"
#include "platform/base/Library.h"
#include "render/IRenderer.h"
#include "platform/renderer/RendererControl.h"
#include "tests/support/file_read.h"
#include "tests/support/renderer_plugin.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tga_image.h"

namespace {

using tln::IRenderer;
using tln::TextureAtlasDesc;
using tln::TextureAtlasEntry;

// Lines the plug-in reports, in order of arrival. The callback handed to Init is a plain function
// pointer, so they gather in a global that every test of the fixture shares; a test clears it just
// before the call whose lines it checks.
std::vector<std::string> g_messages;
void CollectMessage(const CStr& text) { g_messages.emplace_back(text.c_str()); }

class RendrixClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The kernel and its file server outlive a single test, so the server is reset before the
    // plug-in is loaded.
    g_Kernel->GetFileServer()->Reset();
    renderer = tln_test::LoadRendererPlugin(library);
    ASSERT_NE(renderer, nullptr);
    control = static_cast<tln::IRendererControl*>(renderer->QueryInterface(tln::kRendererControlId));
    ASSERT_NE(control, nullptr);
    ASSERT_TRUE(renderer->Init(&CollectMessage, g_Kernel));
    ASSERT_TRUE(renderer->CreateDevice());
    // Lines from Init and CreateDevice are dropped here, so a test starts with an empty list.
    g_messages.clear();
  }
  void TearDown() override {
    if (renderer) {
      // A result of 0 means no reference to the renderer is left. This runs before the fixture's
      // members are destroyed, so the library object still exists during the call.
      EXPECT_EQ(renderer->Release(), 0);
    }
  }
  // The call's own result is dropped: callers judge by the sign of the handle, and one left
  // unwritten stays negative and counts as a failure too.
  int Load(const std::string& path) {
    int handle = -7;
    renderer->LoadTexture(&handle, CStr(path.c_str()), 0);
    return handle;
  }
  // The first texel of the texture.
  uint32_t Texel(int handle) {
    const auto* p = static_cast<const uint32_t*>(renderer->LockTexture(&handle, IRenderer::kLockRead, nullptr));
    // A failed lock gives 0, which matches none of the opaque colours the tests expect.
    const uint32_t texel = p ? *p : 0;
    renderer->UnlockTexture(&handle);
    return texel;
  }
  int Width(int handle) {
    int w = 0, h = 0;
    renderer->GetTextureSize(&handle, &w, &h);
    return w;
  }
  // Two pages, 8 and 4 texels wide, and three entries on them; the pages are released.
  void SaveTwoPages(const std::string& stem) {
    folder.Put("red.tga", tln_test::SolidTga(8, 8, 0xFFFF0000u));
    folder.Put("blue.tga", tln_test::SolidTga(4, 4, 0xFF0000FFu));
    TextureAtlasDesc atlas;
    // The order here sets the page numbers the entries use: red is page 0, 8 wide, and blue is
    // page 1, 4 wide.
    atlas.pages = {Load(folder / "red.tga"), Load(folder / "blue.tga")};
    // The last field is the page number, so the first and third entries share blue and the second
    // lies on red. The capitals in the first name let a test look it up in another case.
    atlas.entries = {{CStr("Maps/Obj3_0_rnm_0.tga"), 0, 0, 1, 1, 1},
                     {CStr("maps/obj3_1_rnm_0.tga"), 0, 0, 0.5f, 0.5f, 0},
                     {CStr("maps/obj9_0_rnm_0.tga"), 0, 0, 1, 1, 1}};
    // The slash binds before the plus, so the colon ends up in front of the whole path. The stem
    // has no extension; the save adds ".tai" itself.
    ASSERT_TRUE(renderer->SaveTextureAtlas(CStr((":" + folder / stem).c_str()), atlas));
    for (int page : atlas.pages) renderer->ReleaseTexture(&page);
    // With nothing live after the save, later counts cover only what a test loads itself.
    ASSERT_EQ(0, control->LiveTextures());
  }

  tln_test::TempFolder folder{"rendrix_atlas_"};
  tln::Library library;
  IRenderer* renderer = nullptr;
  tln::IRendererControl* control = nullptr;
};

TEST_F(RendrixClientTest, ASavedAtlasLoadsBackWithEachEntryOnItsPage) {
  SaveTwoPages("lightmap0");
  EXPECT_TRUE(tln_test::Exists(folder / "lightmap0.tai"));
  const int atlas = Load(folder / "lightmap0.tai");
  ASSERT_GE(atlas, 0) << (g_messages.empty() ? "" : g_messages.back());
  const int a = Load("maps/obj3_0_rnm_0.tga");
  // Backslash and capitals differ from the saved name, yet the lookup must find the same entry.
  const int b = Load("Maps\\Obj3_1_rnm_0.tga");
  const int c = Load("maps/obj9_0_rnm_0.tga");
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  // Both entries are on page 1, so they give one handle, now held twice.
  EXPECT_EQ(a, c);
  EXPECT_NE(a, b);
  EXPECT_EQ(4, Width(a));
  EXPECT_EQ(0xFF0000FFu, Texel(a));
  EXPECT_EQ(8, Width(b));
  EXPECT_EQ(0xFFFF0000u, Texel(b));
  // Loading the atlas again shares it.
  EXPECT_EQ(atlas, Load(folder / "lightmap0.tai"));
  // Gives back only the hold of the second load; the first still keeps the atlas.
  renderer->ReleaseTexture(&atlas);

  // The pages live while a holder has them; with the atlas gone the names lead nowhere.
  for (int h : {a, b, c}) renderer->ReleaseTexture(&h);
  // The three are the atlas and its two pages, which the atlas still holds after the entries'
  // holds are gone.
  EXPECT_EQ(3, control->LiveTextures());
  renderer->ReleaseTexture(&atlas);
  EXPECT_EQ(0, control->LiveTextures());
  g_messages.clear();
  EXPECT_LT(Load("maps/obj3_0_rnm_0.tga"), 0);
  EXPECT_EQ(0, control->LiveTextures());
}

TEST_F(RendrixClientTest, DamagedAtlasFilesAreRefusedWithALine) {
  SaveTwoPages("good");
  const std::string good = tln_test::ReadFile(folder / "good.tai");
  // Swaps the first match in a copy of the good file. A text that is not found fails the test, so
  // a case cannot pass by loading an undamaged file.
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    const size_t at = s.find(from);
    EXPECT_NE(std::string::npos, at) << from;
    return at == std::string::npos ? s : s.replace(at, from.size(), to);
  };
  // Pages and entries count from 0. With two pages, page 2 does not exist, and "entry 2" is the
  // third line. "pages 3" puts the "entries" line where a third page name belongs, "entries 2"
  // leaves one line over, and the twenty-digit count is beyond 64 bits.
  const struct Case {
    const char* name;
    std::string text;
    const char* reason;
  } cases[] = {
      {"empty", "", "not an atlas of this renderer"},
      {"other magic", replaced("rendrix atlas 1", "rendrix atlas 2"), "not an atlas of this renderer"},
      {"page count too high", replaced("pages 2", "pages 3"), "not an atlas of this renderer"},
      {"page count huge", replaced("pages 2", "pages 99999999999999999999"), "not an atlas of this renderer"},
      {"entry count too low", replaced("entries 3", "entries 2"), "not an atlas of this renderer"},
      {"entry on no page", replaced("1 0 0 1 1 maps/obj9", "2 0 0 1 1 maps/obj9"), "entry 2 is damaged"},
      {"entry without name", replaced(" maps/obj9_0_rnm_0.tga", ""), "entry 2 is damaged"},
      {"missing page", replaced("good_1.tga", "gone_1.tga"), "page 1 (gone_1.tga) does not load"},
      {"page in another folder", replaced("good_1.tga", "../good_1.tga"), "page 1 (../good_1.tga) does not load"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    folder.Put("bad.tai", k.text);
    g_messages.clear();
    EXPECT_LT(Load(folder / "bad.tai"), 0);
    ASSERT_FALSE(g_messages.empty());
    // Only the last line is compared, so other lines may come before it.
    EXPECT_EQ("ERROR! rendrix::LoadTexture -- cannot load " + folder / "bad.tai" + ": " + k.reason, g_messages.back());
    // Where only page 1 is bad, page 0 is a good image, and no hold on it may remain.
    EXPECT_EQ(0, control->LiveTextures());
  }
}

TEST_F(RendrixClientTest, AnAtlasThatCannotBeWrittenKeepsTheOldFile) {
  folder.Put("old.tai", "old");
  TextureAtlasDesc atlas;
  atlas.pages = {-1};
  atlas.entries = {{CStr("a.tga"), 0, 0, 1, 1, 0}};
  // No such page texture.
  EXPECT_FALSE(renderer->SaveTextureAtlas(CStr((":" + folder / "old").c_str()), atlas));
  folder.Put("red.tga", tln_test::SolidTga(2, 2, 0xFFFF0000u));
  atlas.pages = {Load(folder / "red.tga")};
  // An entry on a page the atlas does not have, a name that would break its line.
  for (const TextureAtlasEntry& bad : {TextureAtlasEntry{CStr("a.tga"), 0, 0, 1, 1, 1},
                                       TextureAtlasEntry{CStr("a\nb.tga"), 0, 0, 1, 1, 0}}) {
    atlas.entries = {bad};
    g_messages.clear();
    EXPECT_FALSE(renderer->SaveTextureAtlas(CStr((":" + folder / "old").c_str()), atlas));
    EXPECT_EQ("ERROR! rendrix::SaveTextureAtlas -- cannot write :" + folder / "old" + ".tai", g_messages.back());
  }
  // None of the three refused saves may touch the old file or leave a temporary one beside it.
  EXPECT_EQ("old", tln_test::ReadFile(folder / "old.tai"));
  EXPECT_FALSE(tln_test::Exists(folder / "old.tai.tmp"));
  renderer->ReleaseTexture(&atlas.pages[0]);
}

std::vector<std::string> g_heard;
void HookOne() { g_heard.push_back("one"); }
void HookTwo() { g_heard.push_back("two"); }
void HookAfter() { g_heard.push_back("after"); }

// The A hooks run in the order of registration and the B hook after a reset that succeeds.
// Registering HookOne again neither repeats nor moves it, and a null hook leaves the others
// registered.
TEST_F(RendrixClientTest, EveryRegisteredHookHearsTheDeviceReset) {
  g_heard.clear();
  renderer->SetNotifyHookA(&HookOne);
  renderer->SetNotifyHookA(&HookTwo);
  renderer->SetNotifyHookA(&HookOne);  // once is enough
  renderer->SetNotifyHookA(nullptr);
  renderer->SetNotifyHookB(&HookAfter);
  EXPECT_TRUE(renderer->ResetDevice(nullptr, 800, 600, false));
  EXPECT_EQ((std::vector<std::string>{"one", "two", "after"}), g_heard);
  // A reset that fails tells only the hooks before it.
  g_heard.clear();
  // A width of 0 makes the reset fail after the A hooks were told.
  EXPECT_FALSE(renderer->ResetDevice(nullptr, 0, 600, false));
  EXPECT_EQ((std::vector<std::string>{"one", "two"}), g_heard);
}

}  // namespace

TEST_F(RendrixClientTest, AtlasesWhosePagesLeadBackToThemAreRefused) {
  SaveTwoPages("good");
  // Writes an atlas by hand with the given pages and a single entry, maps/cycle.tga, on page 0.
  const auto atlas = [](const std::vector<std::string>& pages) {
    std::string text = "rendrix atlas 1\npages " + std::to_string(pages.size()) + "\n";
    for (const std::string& page : pages) text += page + "\n";
    return text + "entries 1\n0 0 0 1 1 maps/cycle.tga\n";
  };
  folder.Put("self.tai", atlas({"self.tai"}));
  folder.Put("a.tai", atlas({"good_0.tga", "b.tai"}));
  folder.Put("b.tai", atlas({"a.tai"}));
  folder.Put("outer.tai", atlas({"good.tai", "good.tai"}));
  const std::string line = "ERROR! rendrix::LoadTexture -- cannot load ";
  // The lines come innermost first. Loading a.tai reaches b.tai as page 1, whose page 0 is a.tai
  // again: that inner load reports the cycle, then b.tai fails, then a.tai.
  const struct Case {
    const char* file;
    std::vector<std::string> lines;
  } cases[] = {
      {"self.tai",
       {line + folder / "self.tai" + ": its pages lead back to it",
        line + folder / "self.tai" + ": page 0 (self.tai) does not load"}},
      {"a.tai",
       {line + folder / "a.tai" + ": its pages lead back to it",
        line + folder / "b.tai" + ": page 0 (a.tai) does not load",
        line + folder / "a.tai" + ": page 1 (b.tai) does not load"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.file);
    g_messages.clear();
    EXPECT_LT(Load(folder / k.file), 0);
    EXPECT_EQ(k.lines, g_messages);
    // In a.tai the first page is a good image, which must be let go when the second fails.
    EXPECT_EQ(0, control->LiveTextures());
    // A refused atlas must not leave its entry name behind.
    EXPECT_LT(Load("maps/cycle.tga"), 0);
  }
  // An atlas named twice as a page, once the cycles failed, is no cycle.
  int outer = Load(folder / "outer.tai");
  ASSERT_GE(outer, 0) << (g_messages.empty() ? "" : g_messages.back());
  int entry = Load("maps/cycle.tga");
  int inner = Load(folder / "good.tai");
  EXPECT_GE(inner, 0);
  // The entry lies on page 0 of the outer atlas, which is good.tai itself, so the name and a
  // direct load share one handle.
  EXPECT_EQ(inner, entry);
  for (int h : {entry, inner}) renderer->ReleaseTexture(&h);
  renderer->ReleaseTexture(&outer);
  EXPECT_EQ(0, control->LiveTextures());
}
