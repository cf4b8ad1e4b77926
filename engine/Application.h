#pragma once
// The application object, as far as the engine reaches it so far: the renderer plug-in's
// interface it holds for the lifetime of the display, and its text code page. (Placeholder
// until the application framework is built; start-up, plug-in loading and the frame loop
// come with it.)
#include "engine/file/XmlFile.h"

namespace tln {

class IRenderer;

class Application {
 public:
  Application() = default;
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;
  virtual ~Application() = default;

  // Null while no renderer is loaded.
  IRenderer* GetRenderer() const { return m_renderer; }
  void SetRenderer(IRenderer* renderer) { m_renderer = renderer; }
  // The code page narrow text converts from when it becomes wide text.
  unsigned GetCodePage() const { return g_AppCodePage; }

 protected:
  IRenderer* m_renderer = nullptr;
};

// The one application object; null before it is created.
inline Application* g_App = nullptr;

}  // namespace tln
