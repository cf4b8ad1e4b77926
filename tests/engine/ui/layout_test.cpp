// Layout files: the window element read and written, children and "extern" inclusions, the
// dialog loaders and the value texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Kernel.h"
#include "core/ref_ptr.h"
#include "engine/console/EngineConfig.h"
#include "engine/file/XmlFile.h"
#include "engine/ui/GfxServer.h"
#include "engine/ui/ImageWnd.h"
#include "engine/ui/UISerialization.h"
#include "file/Xml.h"
#include "tests/engine/ui/ui_fixture.h"
#include "tests/support/log_read.h"

namespace tln_test {
namespace {

using tln::ui::GfxServer;
using tln::ui::ImageWnd;

// Fixture for reading and writing layout elements. It adds to UiTest the ImageWnd class, a
// graphics server for fonts and colours, and an XML file in which the tests make their nodes.
class LayoutTest : public UiTest {
 protected:
  // The frames path is set before the server is made, so the server finds the test's skin whenever
  // it reads the setting. ImageWnd is registered because layouts name their classes as text.
  void SetUp() override {
    UiTest::SetUp();
    g_Kernel->m_classManager->RegisterClass(&ImageWnd::StaticClass());
    g_Kernel->m_engineCfg->ui_pathToFrames.SetFromText("skin/frames.xml", true);
    gfx = std::make_unique<GfxServer>();
    gfx->SetInitialized();
    file = g_Kernel->CreateXmlFile();
  }
  // Undoes SetUp while the kernel is still up: the file goes first, then the server is shut down
  // before it is destroyed, then the fonts are released. The frames path lives in the shared
  // configuration, so it is put back to its default for later tests.
  void TearDown() override {
    file = nullptr;
    if (gfx) gfx->Shutdown();
    gfx.reset();
    tln::ui::Font::ReleaseAll();
    g_Kernel->m_engineCfg->ui_pathToFrames.SetFromText(g_Kernel->m_engineCfg->ui_pathToFrames.GetDefault(), true);
    UiTest::TearDown();
  }
  // Makes a "Node" element inside the fixture's file, so it works only between SetUp and TearDown.
  // An empty list gives a bare element, which the save tests use as their target.
  ref_ptr<tln::cmn::XmlNode> Element(std::initializer_list<std::pair<const char*, const char*>> attributes) {
    ref_ptr<tln::cmn::XmlNode> node(file->CreateNode(2, "Node"));
    for (const auto& [name, value] : attributes) node->SetAttribute(name, value);
    return node;
  }
  std::unique_ptr<GfxServer> gfx;
  ref_ptr<tln::cmn::XmlFile> file;
};

TEST_F(LayoutTest, AnElementWithOnlyAClassTakesTheDefaults) {
  Wnd w;
  auto node = Element({{"class", "Wnd"}});
  ASSERT_TRUE(w.LoadFromXml(file.get(), node.get()));
  EXPECT_TRUE(w.IsCreated());
  EXPECT_EQ(w.Rect().x, 0.0f);
  EXPECT_EQ(w.Rect().width, 0.0f);
  EXPECT_EQ(w.GetStyle(), 524u);
  EXPECT_STREQ(w.GetPaneName().c_str(), "defaultWnd");
  EXPECT_STREQ(w.GetScrollPaneName().c_str(), "redScroll");
  EXPECT_EQ(w.GetPaneFlags(), 0);
  EXPECT_EQ(w.GetFontId(), 0);
  // A missing text colour is taken from palette entry 0, so the result depends on the skin and not
  // on a fixed value.
  EXPECT_EQ(w.GetTextColor(), gfx->ResolveColor(0));
  EXPECT_NE(w.GetTextColor(), 0xFFFFFFFFu) << "the fixture's palette entry 0 is not the constructor's colour";
  EXPECT_STREQ(w.GetName().c_str(), "");
}

// A refused attribute must leave what the window had before. Both tables therefore give the window
// a recognisable value first and then load over it.
TEST_F(LayoutTest, ClientEdgesNeedFourNumbersAndColoursNeedText) {
  struct Case {
    const char* edges;
    float expected;  // every edge
  };
  for (const Case& c : {Case{"5 5 5", 1.0f}, Case{"5 5 5 5 5", 1.0f}, Case{"5 5 5 5", 5.0f}, Case{"", 1.0f}}) {
    SCOPED_TRACE(c.edges);
    Wnd w;
    // Edges of 1 differ from both 0 and 5, so a refused text, a reset and an accepted text can be
    // told apart.
    w.SetClientEdges(1, 1, 1, 1);
    auto node = Element({{"class", "Wnd"}, {"clientEdges", c.edges}, {"org", "0 0 100 100"}});
    ASSERT_TRUE(w.LoadFromXml(file.get(), node.get()));
    UIRect client;
    w.GetClientRect(&client);
    EXPECT_EQ(client.x, c.expected);
    // Left and right edges both come off the width of 100: edges of 5 leave 90, edges of 1 leave
    // 98.
    EXPECT_EQ(client.width, 100.0f - 2 * c.expected);
  }
  struct Colour {
    const char* text;
    unsigned expected;
  };
  // The text is hexadecimal. Ten digits do not fit in 32 bits, and the value saturates to
  // 0xFFFFFFFF; simply cutting it to the low 32 bits would give 0xFFFFFFF0.
  for (const Colour& c : {Colour{"ff00ff00", 0xFF00FF00u}, Colour{"", 0x12345678u}, Colour{"fffffffff0", 0xFFFFFFFFu}}) {
    SCOPED_TRACE(c.text);
    Wnd w;
    w.SetColor(0x12345678u);
    auto node = Element({{"class", "Wnd"}, {"wndColor", c.text}});
    ASSERT_TRUE(w.LoadFromXml(file.get(), node.get()));
    EXPECT_EQ(w.GetColor(), c.expected);
  }
}

// Numbers come from layout text, so out-of-range and unreadable values must still give a defined
// result and a successful load. Each attribute here takes a different way out: saturation at the
// top or bottom, wrapping to the same bits, or zero.
TEST_F(LayoutTest, HugeAndBadNumbersSaturateOrReadAsZero) {
  Wnd w;
  auto node = Element({{"class", "Wnd"},
                       {"org", "1e300 -1e300 x 7"},
                       {"style", "99999999999999999999"},
                       {"id", "4294967295"},
                       {"order", "nonsense"},
                       {"font", "-99999999999999"}});
  ASSERT_TRUE(w.LoadFromXml(file.get(), node.get()));
  // 3e38 lies just under the largest float, about 3.4e38, so the check asks for the end of the
  // range without fixing the exact value.
  EXPECT_GT(w.Rect().x, 3e38f);
  EXPECT_LT(w.Rect().y, -3e38f);
  EXPECT_EQ(w.Rect().width, 0.0f);
  EXPECT_EQ(w.Rect().height, 0.0f) << "the read stops at the first text that is no number";
  EXPECT_EQ(w.GetStyle(), 0xFFFFFFFFu);
  EXPECT_EQ(w.GetId(), -1) << "an unsigned id written comes back as the same 32 bits";
  EXPECT_EQ(w.GetTabOrder(), 0);
  EXPECT_EQ(w.GetFontId(), INT_MIN);
}

// Style, pane, pane flags and font are set to values other than the defaults of a bare element, so
// an attribute lost in writing or reading shows up as a difference.
TEST_F(LayoutTest, ATreeWrittenAndReadBackKeepsEveryAttribute) {
  Wnd source;
  // The position uses 1.5 and 2.25 because both are exact in binary and within the three decimals
  // that are written. The comparisons after the round trip can therefore be exact.
  source.Create(CStr("caption"), 0x1234, UIRect{1.5f, 2.25f, 300, 200}, -7);
  source.SetName(CStr("root"));
  source.SetTooltip(CStr("tip"));
  source.SetTabOrder(4);
  source.SetPane(CStr("pane2"));
  source.SetPaneFlags(5);
  source.SetWrapMode(1);
  source.SetFormatMode(3);
  source.SetFontById(2);
  // Four different edges reveal two that are swapped between writing and reading.
  source.SetClientEdges(1, 2, 3, 4);
  source.SetColor(0x80FF00FFu);
  source.SetTextColor(0xFF102030u);
  auto* image = new ImageWnd();
  image->SetName(CStr("image"));
  image->CreateWithImage(UIRect{0, 0, 10, 10}, CStr("textures/frame0.tga"));
  source.AddChild(image);
  auto* skipped = new Wnd();
  skipped->SetName(CStr("skipped"));
  // A child cleared for saving is left out with no error: SaveToXml still succeeds and the copy
  // ends up with one child.
  skipped->SetSaveFlag(false);
  source.AddChild(skipped);

  auto out = Element({});
  ASSERT_TRUE(source.SaveToXml(file.get(), out.get()));
  EXPECT_STREQ(out->GetAttribute("class"), "Wnd");
  EXPECT_STREQ(out->GetAttribute("org"), "1.500 2.250 300.000 200.000");
  EXPECT_STREQ(out->GetAttribute("clientEdges"), "1.000 2.000 3.000 4.000");
  EXPECT_STREQ(out->GetAttribute("wndColor"), "80ff00ff");

  Wnd copy;
  ASSERT_TRUE(copy.LoadFromXml(file.get(), out.get()));
  EXPECT_STREQ(copy.GetName().c_str(), "root");
  EXPECT_EQ(copy.Rect().x, 1.5f);
  EXPECT_EQ(copy.Rect().y, 2.25f);
  EXPECT_EQ(copy.Rect().width, 300.0f);
  EXPECT_EQ(copy.GetStyle(), 0x1234u);
  EXPECT_EQ(copy.GetTabOrder(), 4);
  EXPECT_EQ(copy.GetId(), -7);
  EXPECT_STREQ(copy.GetText().c_str(), "caption");
  EXPECT_STREQ(copy.GetTooltip().c_str(), "tip");
  EXPECT_STREQ(copy.GetPaneName().c_str(), "pane2");
  EXPECT_EQ(copy.GetPaneFlags(), 5);
  EXPECT_EQ(copy.GetWrapMode(), 1);
  EXPECT_EQ(copy.GetFormatMode(), 3);
  EXPECT_EQ(copy.GetFontId(), 2);
  // The edges are compared through the client rectangles, which depend on all four of them
  // together with the window's size.
  UIRect a, b;
  source.GetClientRect(&a);
  copy.GetClientRect(&b);
  EXPECT_EQ(a.x, b.x);
  EXPECT_EQ(a.y, b.y);
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  EXPECT_EQ(copy.GetColor(), 0x80FF00FFu);
  EXPECT_EQ(copy.GetTextColor(), 0xFF102030u);
  ASSERT_EQ(copy.GetNumChildren(), 1) << "a child without the save flag is not written";
  // The cast shows that the child was made from its class name and not as a plain Wnd. Its texture
  // was loaded anew from the saved file name.
  auto* child = dynamic_cast<ImageWnd*>(copy.GetFirstChild());
  ASSERT_NE(child, nullptr);
  EXPECT_STREQ(child->GetName().c_str(), "image");
  EXPECT_GE(child->GetTexture(), 0);
}

// Saving changes the live objects: a nameless child is given a name of its own, which is why the
// names are read from the windows afterwards and not from the element.
TEST_F(LayoutTest, UnnamedObjectsGetDistinctDefaultNamesWhenWritten) {
  LogTail log;
  Wnd root;
  root.SetName(CStr("root"));
  for (int i = 0; i < 2; ++i) {
    auto* w = new Wnd();
    w->SetName(CStr());
    root.AddChild(w);
  }
  auto out = Element({});
  ASSERT_TRUE(root.SaveToXml(file.get(), out.get()));
  const std::string first = root.GetFirstChild()->GetName().c_str();
  const std::string second = root.GetLastChild()->GetName().c_str();
  EXPECT_EQ(first.rfind("Node", 0), 0u) << first;
  EXPECT_NE(first, second);
  const std::string text = log.Text();
  size_t count = 0;
  // The search resumes one character after the last hit and so counts separate warnings. Two are
  // expected, one for each nameless child; the root has a name.
  for (size_t at = text.find("Warning: node have no name, added default"); at != std::string::npos;
       at = text.find("Warning: node have no name, added default", at + 1))
    ++count;
  EXPECT_EQ(count, 2u);
}

// The panel is built in two passes, first from the prefab and then from the local element. Text
// shows an attribute that the second pass replaces, id one that it leaves alone, and the child
// "inner" comes along with the prefab.
TEST_F(LayoutTest, ExternChildrenComeFromThePrefabsFileWithLocalAttributesOver) {
  Wnd* dialog = tln::ui::LoadDialog(CStr("layout/dialog.xml"));
  ASSERT_NE(dialog, nullptr);
  // A loaded dialog has no parent, so the caller owns it and deletes it below.
  EXPECT_EQ(dialog->GetParent(), nullptr);
  EXPECT_STREQ(dialog->GetName().c_str(), "dialog");
  ASSERT_EQ(dialog->GetNumChildren(), 2);
  Wnd* panel = Wnd::FromObject(dialog->GetFirstChild());
  ASSERT_NE(panel, nullptr);
  EXPECT_STREQ(panel->GetName().c_str(), "panel");
  EXPECT_STREQ(panel->GetText().c_str(), "local") << "the local element is read over the prefab";
  EXPECT_EQ(panel->GetId(), 9) << "what the local element does not name keeps the prefab's value";
  ASSERT_EQ(panel->GetNumChildren(), 1);
  EXPECT_STREQ(panel->GetFirstChild()->GetName().c_str(), "inner");
  EXPECT_NE(dynamic_cast<ImageWnd*>(dialog->GetLastChild()), nullptr);
  delete dialog;
}

// Each row names an element of externs.xml whose child cannot be loaded, with the message that
// must reach the log. Failure of one child fails the whole load, and a nesting limit of 32 ends
// inclusions that go too deep.
TEST_F(LayoutTest, ChildrenThatCannotLoadFailTheParentWithTheirMessage) {
  struct Case {
    const char* node;
    const char* message;
  };
  const Case cases[] = {
      {"broken", "ChildNodeFromXmlNode: Cannot load node: name = bad"},
      {"loop", "ChildNodeFromXmlFile: inclusions nested deeper than 32 at loop in layout/prefabs.xml"},
      {"nocolon", "ChildNodeFromXmlFile: invalid 'extern' format :layout/prefabs.xml"},
      {"wrongroot", "ChildNodeFromXmlFile: Prefabs node should be root node in layout/wrong_root.xml:panel"},
      {"missing", "ChildNodeFromXmlFile: cannot find nowhere in layout/prefabs.xml"},
      {"nofile", "ChildNodeFromXmlFile: "},
      {"objectchild", "ChildNodeFromXmlNode: Cannot load node: name = g"},
  };
  CStr error;
  ref_ptr<tln::cmn::XmlFile> xml(ReadXmlFile(CStr("layout/externs.xml"), &error, true));
  ASSERT_TRUE(xml) << error.c_str();
  // Blank nodes that serve as cursors: FirstChild and NextSibling point them at the element found.
  ref_ptr<tln::cmn::XmlNode> prefabs(xml->CreateNode(0, nullptr));
  ref_ptr<tln::cmn::XmlNode> node(xml->CreateNode(0, nullptr));
  ASSERT_TRUE(xml->FirstChild(prefabs.get(), "Prefabs"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.node);
    bool found = false;
    // NextSibling moves the node on from itself. The break leaves it on the wanted element, which
    // is then loaded below.
    for (bool more = prefabs->FirstChild(node.get(), "Node"); more; more = node->NextSibling(node.get(), "Node")) {
      if (std::string(node->GetAttribute("name")) == c.node) {
        found = true;
        break;
      }
    }
    // Without this stop, a row whose name is not in the file would go on to load whatever the
    // cursor was left on.
    ASSERT_TRUE(found);
    LogTail log;
    Wnd w;
    EXPECT_FALSE(w.LoadFromXml(xml.get(), node.get()));
    EXPECT_TRUE(w.IsCreated()) << "the window's own part is read before its children";
    EXPECT_TRUE(log.Has(c.message)) << log.Text();
  }
}

// Covers both loaders: LoadDialog makes the window itself and returns null on failure, while
// LoadExistingDialog fills a window the caller already has and answers true or false.
TEST_F(LayoutTest, DialogLoadersRefuseWhatTheyCannotLoad) {
  // "Object" makes an object, just not a window: the refusal below is the loader's.
  tln::IScriptable* object = g_Kernel->New("Object");
  ASSERT_NE(object, nullptr);
  delete object;
  {
    LogTail log;
    EXPECT_EQ(tln::ui::LoadDialog(CStr("layout/absent.xml")), nullptr);
    EXPECT_TRUE(log.Has("LoadDialog: ")) << log.Text();
    EXPECT_FALSE(log.Has("LoadDialog: layout/absent.xml\n")) << "the reader's error, not the path";
  }
  for (const char* path : {"layout/broken_child.xml", "layout/not_a_window.xml", "layout/no_class.xml"}) {
    SCOPED_TRACE(path);
    LogTail log;
    // The counter is a running total, so the number of windows destroyed by this load is the
    // difference.
    const uint64_t destroyed = Wnd::DestroyedCount();
    EXPECT_EQ(tln::ui::LoadDialog(CStr(path)), nullptr);
    EXPECT_TRUE(log.Has(std::string("LoadDialog: ") + path)) << log.Text();
    if (std::string(path) == "layout/broken_child.xml") {
      EXPECT_EQ(Wnd::DestroyedCount() - destroyed, 2u) << "the dialog and its loaded first child are deleted";
    }
  }
  // One window serves all four blocks below, so whatever a load leaves in it is there for the
  // next. The count of 2 after dialog.xml also shows that the two failed loads added no children.
  ModalWnd modal;
  {
    LogTail log;
    EXPECT_FALSE(tln::ui::LoadExistingDialog(&modal, CStr("layout/absent.xml")));
    EXPECT_TRUE(log.Has("LoadDialog: ")) << log.Text();
  }
  {
    LogTail log;
    EXPECT_FALSE(tln::ui::LoadExistingDialog(&modal, CStr("layout/no_class.xml")));
    EXPECT_TRUE(log.Has("LoadDialog: layout/no_class.xml")) << log.Text();
  }
  {
    LogTail log;
    EXPECT_TRUE(tln::ui::LoadExistingDialog(&modal, CStr("layout/dialog.xml")));
    EXPECT_FALSE(log.Has("classes mismatches")) << "Wnd is in ModalWnd's class chain";
    EXPECT_EQ(modal.GetNumChildren(), 2);
  }
  {
    LogTail log;
    // Clears the two children read from dialog.xml before another layout is read into the same
    // window.
    modal.RemoveAllChildren();
    // A class outside the window's own chain is only worth a warning: the load goes on and still
    // answers true.
    EXPECT_TRUE(tln::ui::LoadExistingDialog(&modal, CStr("layout/image_dialog.xml")));
    EXPECT_TRUE(log.Has("LoadExistingDialog (layout/image_dialog.xml): warning! classes mismatches, existing: "
                        "ImageWnd being loaded ModalWnd"))
        << log.Text();
    EXPECT_STREQ(modal.GetText().c_str(), "pic") << "the element is read anyway";
  }
}

// The value texts need no window or server, so this runs without the fixture.
TEST(LayoutValues, ListsAndPointsReadAndWrite) {
  struct FloatCase {
    const char* text;
    std::vector<float> values;
  };
  // Minus signs and dots can start a number, so "a-b.c" gives two zeros. An exponent counts
  // towards the value and is then read again as a number of its own: "1e3" gives 1000 and 3. Too
  // large a value becomes the largest float, too small a one zero.
  for (const FloatCase& c : {FloatCase{"1,-2.5;3", {1.0f, -2.5f, 3.0f}}, FloatCase{"", {}},
                             FloatCase{"  7  ", {7.0f}}, FloatCase{"a-b.c", {0.0f, 0.0f}},
                             FloatCase{"1e3", {1000.0f, 3.0f}}, FloatCase{"1e999", {3.402823466e38f, 999.0f}},
                             FloatCase{"-1e-999", {0.0f, -999.0f}}}) {
    SCOPED_TRACE(c.text);
    // The old 42 must be gone afterwards, even for an empty text: the list is replaced, not
    // appended to.
    std::vector<float> out = {42.0f};
    tln::ui::ParseFloatList(CStr(c.text), &out);
    EXPECT_EQ(out, c.values);
  }
  struct IntCase {
    const char* text;
    std::vector<int> values;
  };
  // Unlike the float list, a minus sign is a mere separator here, so -2 reads as 2. Letters give
  // no entry at all, and too large a number stops at INT_MAX.
  for (const IntCase& c : {IntCase{"1,-2;3", {1, 2, 3}}, IntCase{"99999999999999", {INT_MAX}}, IntCase{"x", {}}}) {
    SCOPED_TRACE(c.text);
    std::vector<int> out;
    tln::ui::ParseIntList(CStr(c.text), &out);
    EXPECT_EQ(out, c.values);
  }
  CStr text;
  tln::ui::FormatFloatList(&text, {1.0f, 2.5f});
  EXPECT_STREQ(text.c_str(), "1.000 2.500");
  // The text still holds the previous result, so this also shows that an empty list overwrites it.
  tln::ui::FormatFloatList(&text, {});
  EXPECT_STREQ(text.c_str(), "");
  // Starting from 9 shows that a coordinate absent from the text is set to 0 and does not keep its
  // old value.
  float point[2] = {9, 9};
  tln::ui::ParsePoint2(point, "3.5");
  EXPECT_EQ(point[0], 3.5f);
  EXPECT_EQ(point[1], 0.0f);
  tln::ui::FormatPoint2(&text, point);
  EXPECT_STREQ(text.c_str(), "3.500 0.000");
  UIRect rect{1, 1, 1, 1};
  tln::ui::ParseRect4(&rect, CStr());
  EXPECT_EQ(rect.x + rect.y + rect.width + rect.height, 0.0f);
}

}  // namespace
}  // namespace tln_test
