#pragma once
// The application object, as far as the engine reaches it so far: the renderer plug-in's
// interface it holds for the lifetime of the display, its text code page, and the script
// method "CreateFileStream". (Placeholder until the application framework is built;
// start-up, plug-in loading and the frame loop come with it.)
#include "engine/file/XmlFile.h"
#include "engine/script/Scriptable.h"

namespace tln {

class IRenderer;

// "CreateFileStream"(application): a new script file stream, or nil when none can be made
// (engine/script/LuaFileStream.cpp).
int ScriptCreateFileStream(lua_State* L);

class Application : public IScriptable {
 public:
  Application() = default;
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;
  ~Application() override = default;
  TLN_DECLARE_CLASS()

  // Null while no renderer is loaded.
  IRenderer* GetRenderer() const { return m_renderer; }
  void SetRenderer(IRenderer* renderer) { m_renderer = renderer; }
  // The code page narrow text converts from when it becomes wide text.
  unsigned GetCodePage() const { return g_AppCodePage; }

 protected:
  IRenderer* m_renderer = nullptr;
};

inline constexpr ScriptEntry kApplicationScriptEntries[] = {
    {"CreateFileStream", 0, &ScriptCreateFileStream, nullptr, "", "", ""},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};

inline const Class* ApplicationParentClass() { return &IScriptable::StaticClass(); }

// The application is made by the program, never by class name: no create function.
inline constinit Class g_classApplication =
    MakeClass("Application", sizeof(Application), nullptr, &ApplicationParentClass, kApplicationScriptEntries);

inline Class& Application::StaticClass() { return g_classApplication; }

// The one application object; null before it is created.
inline Application* g_App = nullptr;

}  // namespace tln
