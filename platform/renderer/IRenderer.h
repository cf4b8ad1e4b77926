#pragma once
// What the engine sees of the renderer plug-in. The plug-in is loaded at run time; callers
// reach its interface through the application object. Only the operations the engine calls
// so far are declared; each comment names the plug-in's slot.
#include <map>

#include "core/stringtln.h"

namespace tln {

class IRenderer {
 public:
  IRenderer() = default;
  IRenderer(const IRenderer&) = delete;
  IRenderer& operator=(const IRenderer&) = delete;
  virtual ~IRenderer() = default;

  // Slot 232: fills rect with the current view rectangle and returns it; the third int is the
  // width, the fourth the height.
  virtual int* GetViewRect(int* rect) = 0;
  // Slot 236: the aspect ratio the camera takes when r_autoAspect is on.
  virtual double GetAutoAspect() = 0;

  // Slot 264: the name of the texture behind a texture handle block; name is left as it is
  // for a handle the renderer does not know.
  virtual void GetTextureName(const int* handle, CStr& name) = 0;
  // Slot 271: the size of that texture; width and height are left as they are for a handle
  // the renderer does not know.
  virtual void GetTextureSize(const int* handle, int* width, int* height) = 0;
};

// Test double: answers texture queries from a table that the test fills, and view queries from
// values the test sets.
class TextureTableRenderer : public IRenderer {
 public:
  struct Texture {
    CStr name;
    int width = 0;
    int height = 0;
  };

  void AddTexture(int handle, const CStr& name, int width, int height) {
    Texture& t = m_textures[handle];
    t.name = name;
    t.width = width;
    t.height = height;
  }

  void SetView(int width, int height, double autoAspect) {
    m_viewWidth = width;
    m_viewHeight = height;
    m_autoAspect = autoAspect;
  }

  int* GetViewRect(int* rect) override {
    rect[0] = 0;
    rect[1] = 0;
    rect[2] = m_viewWidth;
    rect[3] = m_viewHeight;
    return rect;
  }
  double GetAutoAspect() override { return m_autoAspect; }

  void GetTextureName(const int* handle, CStr& name) override {
    if (const Texture* t = Find(handle)) name = t->name;
  }
  void GetTextureSize(const int* handle, int* width, int* height) override {
    const Texture* t = Find(handle);
    if (!t) return;
    if (width) *width = t->width;
    if (height) *height = t->height;
  }

 private:
  const Texture* Find(const int* handle) const {
    if (!handle) return nullptr;
    auto it = m_textures.find(*handle);
    return it == m_textures.end() ? nullptr : &it->second;
  }

  std::map<int, Texture> m_textures;
  int m_viewWidth = 800;
  int m_viewHeight = 600;
  double m_autoAspect = 4.0 / 3.0;
};

}  // namespace tln
