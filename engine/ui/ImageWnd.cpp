/*
 * Shows one texture in a window, with an optional pane drawn after it. The window holds one
 * renderer reference for its texture, taken by loading an image or by AddRefTexture on a given
 * handle, and DropTexture gives it back before a replacement and on destruction. The image name is
 * kept for saving and is cleared when a bare handle is set.
 */
#include "engine/ui/ImageWnd.h"

#include <new>

#include "engine/core/RendererReach.h"
#include "engine/script/ScriptTexHandle.h"
#include "engine/script/lua/lua.h"
#include "engine/ui/GfxServer.h"
#include "file/Xml.h"
#include "render/IRenderer.h"

namespace tln::ui {

namespace {

constexpr unsigned kImageStyle = 0x240;
constexpr int kImageId = 4;
constexpr unsigned kImageLoadFlags = 4;

}  // namespace

// The copy shares the handle and adds its own reference, because both destructors release one.
ImageWnd::ImageWnd(const ImageWnd& other) : Wnd(other), m_imageName(other.m_imageName), m_texture(other.m_texture) {
  if (m_texture >= 0) {
    if (IRenderer* r = CurrentRenderer()) r->AddRefTexture(&m_texture);
  }
}

ImageWnd::~ImageWnd() { DropTexture(); }

Object* ImageWnd::Clone() const { return new (std::nothrow) ImageWnd(*this); }

void ImageWnd::DropTexture() {
  if (m_texture >= 0) {
    if (IRenderer* r = CurrentRenderer()) r->ReleaseTexture(&m_texture);
  }
  // Cleared even without a renderer, so the field never keeps a dropped handle.
  m_texture = -1;
}

bool ImageWnd::LoadFromXml(cmn::XmlFile* file, cmn::XmlNode* node) {
  if (!Wnd::LoadFromXml(file, node)) return false;
  const char* image = node ? node->GetAttribute("image") : nullptr;
  // Without an image attribute the present texture and name stay as they are.
  if (image && *image) {
    DropTexture();
    m_imageName = CStr(image);
    if (IRenderer* r = CurrentRenderer()) {
      r->LoadTexture(&m_texture, m_imageName, kImageLoadFlags);
      if (m_texture < 0) m_texture = -1;
      r->SetTextureAddress(&m_texture, IRenderer::kAxisU, IRenderer::kAddressClamp);
      r->SetTextureAddress(&m_texture, IRenderer::kAxisV, IRenderer::kAddressClamp);
    }
  }
  return true;
}

bool ImageWnd::SaveToXml(cmn::XmlFile* file, cmn::XmlNode* node) {
  if (!Wnd::SaveToXml(file, node)) return false;
  if (node) node->SetAttribute("image", m_imageName.c_str());
  return true;
}

bool ImageWnd::Paint(DrawContext& context) {
  // Looks the server up without creating it; with none, painting draws nothing and still reports
  // success.
  GfxServer* gfx = FindGfxServer();
  if (!gfx) return true;
  UIRect client;
  GetClientRect(&client);
  gfx->DrawImage(context, client, m_colour, m_texture);
  if (m_paneFlags != 0) {
    // A disabled window uses colour table entry 3, kClrWndDisable, for its pane; the image itself
    // keeps m_colour.
    const unsigned colour = HasStyle(kStyleDisabled) || HasStyle(kStyleLooksDisabled) ? 3u : m_colour;
    gfx->DrawPane(context, m_rect.Local(), colour, m_paneFlags, m_paneName, 0);
  }
  return true;
}

bool ImageWnd::CreateWithTexture(const UIRect& rect, int texture) {
  // A failed Create returns before the texture is touched.
  if (!Create(CStr(), kImageStyle, rect, kImageId)) return false;
  SetTexture(texture);
  return true;
}

bool ImageWnd::CreateWithImage(const UIRect& rect, const CStr& imageName) {
  if (!Create(CStr(), kImageStyle, rect, kImageId)) return false;
  DropTexture();
  m_imageName = imageName;
  if (IRenderer* r = CurrentRenderer()) r->LoadTexture(&m_texture, imageName, kImageLoadFlags);
  if (m_texture < 0) m_texture = -1;
  return true;
}

bool ImageWnd::SetImage(const CStr& name) {
  DropTexture();
  // The name is kept even if the load fails, so SaveToXml still writes it.
  m_imageName = name;
  // The load's own reference is the one the window holds.
  if (IRenderer* r = CurrentRenderer()) r->LoadTexture(&m_texture, name, kImageLoadFlags);
  if (m_texture < 0) m_texture = -1;
  return m_texture >= 0;
}

bool ImageWnd::SetTexture(int texture) {
  DropTexture();
  m_imageName = CStr();
  m_texture = texture < 0 ? -1 : texture;
  if (m_texture >= 0) {
    if (IRenderer* r = CurrentRenderer()) r->AddRefTexture(&m_texture);
  }
  return m_texture >= 0;
}

int ScriptImageSetImage(lua_State* L) {
  ImageWnd* self = GetScriptSelf<ImageWnd>(L);
  if (!self) return 0;
  const int* handle = ToTexHandle(L, 2);
  // A missing handle becomes -1, which clears the image and pushes false to the script.
  lua_pushboolean(L, self->SetTexture(handle ? *handle : -1));
  return 1;
}

}  // namespace tln::ui
