#pragma once
// A window showing one texture stretched over its client rectangle, optionally framed by its
// pane skin. It holds one renderer reference on its texture and gives it back when it drops
// the texture and when it is destroyed.
#include "engine/ui/Wnd.h"

namespace tln::ui {

class ImageWnd : public Wnd {
 public:
  ImageWnd() = default;
  // The same image, with a reference of its own.
  ImageWnd(const ImageWnd& other);
  ~ImageWnd() override;
  TLN_DECLARE_CLASS()

  Object* Clone() const override;
  // The window's attributes, then "image" (loaded and clamped when not empty).
  bool LoadFromXml(cmn::XmlFile* file, cmn::XmlNode* node) override;
  bool SaveToXml(cmn::XmlFile* file, cmn::XmlNode* node) override;
  // The image over the client rectangle, then the pane when the window has pane flags.
  bool Paint(DrawContext& context) override;

  // Created (style 0x240, id 4) on a texture, taking a reference on it.
  virtual bool CreateWithTexture(const UIRect& rect, int texture);
  // Created (style 0x240, id 4) on an image file.
  virtual bool CreateWithImage(const UIRect& rect, const CStr& imageName);
  // Replaces the image by the file's; true when it loaded.
  bool SetImage(const CStr& name);
  // Replaces the image by a texture, taking a reference on it; true for a valid handle.
  bool SetTexture(int texture);
  int GetTexture() const { return m_texture; }
  const CStr& GetImageName() const { return m_imageName; }

 private:
  void DropTexture();

  CStr m_imageName;
  int m_texture = -1;
};

int ScriptImageSetImage(lua_State* L);

inline constexpr ScriptEntry kImageWndScriptEntries[] = {
    {"SetImage", 0, &ScriptImageSetImage, nullptr, "", "", ""},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};

inline const Class* ImageWndParentClass() { return &Wnd::StaticClass(); }
inline constinit Class g_classImageWnd =
    MakeClass("ImageWnd", sizeof(ImageWnd), &CreateInstance<ImageWnd>, &ImageWndParentClass, kImageWndScriptEntries);
inline Class& ImageWnd::StaticClass() { return g_classImageWnd; }

}  // namespace tln::ui
