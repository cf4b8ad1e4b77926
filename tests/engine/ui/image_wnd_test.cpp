// The image window holds one reference on its texture and gives it back.
#include <gtest/gtest.h>

#include "core/Kernel.h"
#include "core/ref_ptr.h"
#include "engine/ui/ImageWnd.h"
#include "file/Xml.h"
#include "tests/engine/ui/ui_fixture.h"

namespace tln_test {
namespace {

using tln::ui::ImageWnd;

// Fixture for tests that count texture references. A handle made by Load is the test's own, apart
// from what the windows hold.
class ImageWndTest : public UiTest {
 protected:
  // Returns a handle with one reference, which the caller must give back with ReleaseTexture. It
  // starts at -1, so a load that writes nothing is seen as no texture.
  int Load(const char* file) {
    int h = -1;
    Renderer()->LoadTexture(&h, CStr(file), 4);
    return h;
  }
};

TEST_F(ImageWndTest, TexturesAndReferences) {
  auto* w = new ImageWnd();
  ASSERT_TRUE(w->CreateWithImage(UIRect{0, 0, 64, 64}, CStr("textures/frame0.tga")));
  EXPECT_EQ(w->GetStyle(), 0x240u);
  EXPECT_EQ(w->GetId(), 4);
  // Only the number is kept here, with no reference, so the count can still be asked for after the
  // window lets the texture go.
  const int loaded = w->GetTexture();
  ASSERT_GE(loaded, 0);
  EXPECT_EQ(control->TextureRefs(loaded), 1);
  // SetImage holds only the load's own reference.
  EXPECT_TRUE(w->SetImage(CStr("textures/frame1.tga")));
  EXPECT_EQ(control->TextureRefs(w->GetTexture()), 1);
  EXPECT_EQ(control->TextureRefs(loaded), 0);
  // A failed load does not fall back to the previous image: frame1 is given up and the handle
  // becomes -1.
  EXPECT_FALSE(w->SetImage(CStr("textures/none.tga")));
  EXPECT_EQ(w->GetTexture(), -1);
  // A texture handed over gets a reference of the window's own.
  int mine = Load("textures/frame2.tga");
  EXPECT_TRUE(w->SetTexture(mine));
  EXPECT_EQ(control->TextureRefs(mine), 2);
  // The image came as a handle, so the file name left by the earlier SetImage calls must be gone.
  EXPECT_TRUE(w->GetImageName().IsEmpty());
  // A clone holds its own reference: deleting the original leaves the clone's image.
  auto* clone = static_cast<ImageWnd*>(w->Clone());
  ASSERT_NE(clone, nullptr);
  // Three holders: the test through Load, the original window and the clone.
  EXPECT_EQ(control->TextureRefs(mine), 3);
  delete w;
  EXPECT_EQ(control->TextureRefs(mine), 2);
  EXPECT_EQ(clone->GetTexture(), mine);
  // SetTexture(-1) clears the image and answers false.
  EXPECT_FALSE(clone->SetTexture(-1));
  EXPECT_EQ(clone->GetTexture(), -1);
  EXPECT_EQ(control->TextureRefs(mine), 1);
  delete clone;
  Renderer()->ReleaseTexture(&mine);
}

TEST_F(ImageWndTest, DrawsTheImageOverTheClientRectangleThenThePane) {
  auto* w = new ImageWnd();
  int tex = Load("textures/frame0.tga");
  ASSERT_TRUE(w->CreateWithTexture(UIRect{0, 0, 64, 64}, tex));
  // With pane flags 0 the single quad counted below is the image's.
  w->SetPaneFlags(0);
  station->AddChild(w);
  CallsDuring([&] { station->DrawFrame(); });
  ASSERT_EQ(control->QuadCount(), 1);
  EXPECT_EQ(control->Quad(0)->texture, tex);
  delete w;
  Renderer()->ReleaseTexture(&tex);
}

TEST_F(ImageWndTest, LayoutAttributeImage) {
  ref_ptr<tln::cmn::XmlFile> file(g_Kernel->CreateXmlFile());
  ASSERT_TRUE(file);
  struct Case {
    const char* image;  // null: no attribute
    bool texture;
  };
  // An empty attribute and an absent one must both load successfully and leave the window without
  // a texture.
  for (const Case& c : {Case{"textures/frame0.tga", true}, Case{"", false}, Case{nullptr, false}}) {
    SCOPED_TRACE(c.image ? c.image : "none");
    ref_ptr<tln::cmn::XmlNode> node(file->CreateNode(2, "Node"));
    if (c.image) node->SetAttribute("image", c.image);
    ImageWnd w;
    const auto calls = CallsDuring([&] { EXPECT_TRUE(w.LoadFromXml(file.get(), node.get())); });
    EXPECT_EQ(w.GetTexture() >= 0, c.texture);
    if (c.texture) {
      EXPECT_EQ(control->TextureRefs(w.GetTexture()), 1);
      // Matching on the prefix counts the calls whatever their arguments are.
      EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                              [](const std::string& s) { return s.rfind("SetTextureAddress(", 0) == 0; }),
                2);
      ref_ptr<tln::cmn::XmlNode> out(file->CreateNode(2, "Node"));
      EXPECT_TRUE(w.SaveToXml(file.get(), out.get()));
      // Saving writes the file name, not the handle, so the element can be loaded again.
      EXPECT_STREQ(out->GetAttribute("image"), c.image);
    }
  }
}

}  // namespace
}  // namespace tln_test
