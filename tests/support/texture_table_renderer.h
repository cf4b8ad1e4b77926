/*
 * Stands in for a renderer where the code under test asks about textures or the view. A test
 * registers textures under integer handles and sets one view size, and the query overrides read
 * those same members, so a later change shows in the next query. Whatever is not overridden here
 * falls to NullRenderer.
 */
#pragma once
#include <map>

#include "core/stringtln.h"
#include "render/IRenderer.h"
#include "tests/support/null_renderer.h"

namespace tln_test {

// Test double: answers texture queries from a table that the test fills, and view queries from
// values the test sets. It lives on the test's stack: references are counted, never deleted.
class TextureTableRenderer : public NullRenderer {
 public:
  struct Texture {
    CStr name;
    int width = 0;
    int height = 0;
  };

  TextureTableRenderer() = default;
  ~TextureTableRenderer() override = default;

  int Release() override { return --m_refs; }
  int AddRef() override { return ++m_refs; }
  void* QueryInterface(int) override { return nullptr; }

  void AddTexture(int handle, const CStr& name, int width, int height) {
    // Adding a handle again overwrites its entry.
    Texture& t = m_textures[handle];
    t.name = name;
    t.width = width;
    t.height = height;
  }

  // The aspect is stored as given, not derived from the size, so a test that changes one must pass
  // a matching other.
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
  tln::RendererViewport* GetViewport(tln::RendererViewport* viewport) override {
    if (!viewport) return viewport;
    *viewport = tln::RendererViewport();
    // The other fields keep the values of a default-constructed viewport.
    viewport->width = m_viewWidth;
    viewport->height = m_viewHeight;
    return viewport;
  }

  void GetTextureName(const int* handle, CStr& name) override {
    // A null or unregistered handle leaves the caller's string as it was.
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
  int m_refs = 1;
  int m_viewWidth = 800;
  int m_viewHeight = 600;
  double m_autoAspect = 4.0 / 3.0;
};

}  // namespace tln_test
