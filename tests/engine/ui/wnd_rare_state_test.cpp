// The window state few windows use (tooltip, background image, scroll pane, own cursor,
// blinker, tooltip window) is kept apart from the window until it is first set: it must still
// be written, read back and copied, and a clone must start without it rather than share it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "core/Kernel.h"
#include "core/ref_ptr.h"
#include "file/Xml.h"
#include "tests/engine/ui/ui_fixture.h"

namespace tln_test {
namespace {

class WndRareStateTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    file = g_Kernel->CreateXmlFile();
  }
  void TearDown() override {
    file = nullptr;
    UiTest::TearDown();
  }
  ref_ptr<tln::cmn::XmlNode> Saved(Wnd& w) {
    ref_ptr<tln::cmn::XmlNode> node(file->CreateNode(2, "Node"));
    EXPECT_TRUE(w.SaveToXml(file.get(), node.get()));
    return node;
  }
  ref_ptr<tln::cmn::XmlFile> file;
};

// A text the record holds, as the window sets and reads it and as the layout names it.
struct RareText {
  const char* attribute;
  const char* fallback;  // the value of a window that never set it
  const char* value;
  bool missingResets;  // an element without the attribute gives the default, else leaves it
  std::function<void(Wnd&, const CStr&)> set;
  std::function<std::string(const Wnd&)> get;
};

const RareText kRareTexts[] = {
    {"tip", "", "a tip", true, [](Wnd& w, const CStr& t) { w.SetTooltip(t); },
     [](const Wnd& w) { return std::string(w.GetTooltip().c_str()); }},
    {"backimage", "", "textures/frame0.tga", false, [](Wnd& w, const CStr& t) { w.SetBackgroundImage(t); },
     [](const Wnd& w) { return std::string(w.GetBackImage().c_str()); }},
    {"scrollPaneName", "redScroll", "blue", false, [](Wnd& w, const CStr& t) { w.SetScrollPane(t); },
     [](const Wnd& w) { return std::string(w.GetScrollPaneName().c_str()); }},
};

TEST_F(WndRareStateTest, TextsSetOnAWindowAreWrittenReadBackAndCopiedButNotCloned) {
  for (const RareText& c : kRareTexts) {
    SCOPED_TRACE(c.attribute);
    auto source = std::make_unique<Wnd>();
    source->Create(CStr(), kPlain, UIRect{0, 0, 50, 50}, 0);
    EXPECT_EQ(c.get(*source), c.fallback);
    c.set(*source, CStr(c.value));
    ASSERT_EQ(c.get(*source), c.value);

    auto node = Saved(*source);
    EXPECT_STREQ(node->GetAttribute(c.attribute), c.value);
    Wnd read;
    ASSERT_TRUE(read.LoadFromXml(file.get(), node.get()));
    EXPECT_EQ(c.get(read), c.value);
    Wnd copy;
    ASSERT_TRUE(copy.CopyFrom(source.get()));
    EXPECT_EQ(c.get(copy), c.value);

    // A clone's window members take their defaults, and what it is given is its own.
    std::unique_ptr<Wnd> clone(static_cast<Wnd*>(source->Clone()));
    EXPECT_EQ(c.get(*clone), c.fallback);
    c.set(*clone, CStr("other"));
    EXPECT_EQ(c.get(*source), c.value);
    source.reset();
    EXPECT_EQ(c.get(*clone), "other");

    // A window that has the text reads an element without it.
    auto bare = Saved(*clone);
    bare->RemoveAttribute(c.attribute);
    ASSERT_TRUE(clone->LoadFromXml(file.get(), bare.get()));
    EXPECT_EQ(c.get(*clone), c.missingResets ? c.fallback : "other");
  }
}

TEST_F(WndRareStateTest, AClonedWindowHoldsNoneOfTheStateOfItsSource) {
  ASSERT_TRUE(station->LoadCursors(CStr("cursors/animated.cursor")));
  const int frame = station->FindCursor(CStr("Spin"))->frames[0];
  const int cursorRefs = control->TextureRefs(frame);
  int blinker = -1;
  ASSERT_TRUE(Renderer()->LoadTexture(&blinker, CStr("textures/frame1.tga"), 4));

  Wnd* source = Add<Wnd>(nullptr, 0, 0, 50, 50);
  ASSERT_TRUE(source->SetCursor(CStr("Spin")));
  source->SetCursorColor(0x11223344u);
  source->SetCursorVisible(false);
  source->AttachTextureBlinker(blinker, 4);
  source->SetTooltip(CStr("tip"));
  source->SetTooltipCountdown(1);
  source->Update(0, 1);
  ASSERT_NE(source->GetTooltipWnd(), nullptr);
  EXPECT_EQ(control->TextureRefs(frame), cursorRefs + 1);

  std::unique_ptr<Wnd> clone(static_cast<Wnd*>(source->Clone()));
  EXPECT_NE(clone->GetCursor(), &source->GetOwnCursor());
  EXPECT_TRUE(clone->GetOwnCursor().frames.empty());
  EXPECT_EQ(clone->GetCursorColor(), 0xFFFFFFFFu);
  EXPECT_TRUE(clone->IsCursorVisible());
  EXPECT_EQ(clone->GetBlinkerMode(), 0);
  EXPECT_EQ(clone->GetTooltipWnd(), nullptr);
  EXPECT_EQ(clone->GetTooltipCountdown(), -1);
  EXPECT_EQ(control->TextureRefs(frame), cursorRefs + 1) << "the clone took no cursor of its own";

  // Each window gives back only what it holds: the source its cursor, blinker and tooltip
  // window, the clone nothing (the fixture checks that no texture stays held).
  station->RemoveAllChildren();
  EXPECT_EQ(control->TextureRefs(frame), cursorRefs);
  clone.reset();
  EXPECT_EQ(control->TextureRefs(frame), cursorRefs);
}

}  // namespace
}  // namespace tln_test
