#pragma once
// The widgets over the skin and font fixtures, with a 1024 x 768 back buffer so that
// interface units are pixels: the station of the tests, every widget class registered, the
// script state with the station as "UI", and helpers that count a parent's notifications.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/ClassManager.h"
#include "core/Kernel.h"
#include "engine/console/EngineConfig.h"
#include "engine/script/ScriptServer.h"
#include "engine/ui/Font.h"
#include "engine/ui/GfxServer.h"
#include "tests/engine/ui/ui_fixture.h"
#include "tests/support/script_eval.h"

namespace tln_test {

class WidgetTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    ASSERT_TRUE(Renderer()->ResetDevice(nullptr, 1024, 768, false));
    cfg().ui_pathToFrames.SetFromText("skin/frames.xml", true);
    tln::ui::GfxServer* gfx = tln::ui::GetGfxServer();
    gfx->SetInitialized();
    ASSERT_TRUE(gfx->SetSchema(CStr("skin/schema.xml")));
    tln::ui::Font::ReleaseAll();
    tln::ui::Font::CreateBuffers();
    ASSERT_TRUE(tln::ui::Font::LoadFromFile(CStr("fonts/test16.fnt")));
    ASSERT_EQ(tln::ui::Font::FindFont(CStr("Test"), 16, 0), 0);
    for (tln::Class* cls : Classes()) g_Kernel->m_classManager->RegisterClass(cls);
    SetGlobalObject(State(), "UI", station.get());
  }
  void TearDown() override {
    Eval("UI = nil w = nil");
    station->RemoveAllChildren();
    if (tln::ui::GfxServer* gfx = tln::ui::FindGfxServer()) gfx->Shutdown();
    tln::ui::DeleteGfxServer();
    tln::ui::Font::ReleaseAll();
    cfg().ui_pathToFrames.SetFromText(cfg().ui_pathToFrames.GetDefault(), true);
    UiTest::TearDown();
  }
  // The widget classes a test registers; each test file adds its own.
  virtual std::vector<tln::Class*> Classes() const { return {}; }

  static tln::EngineConfig& cfg() { return *g_Kernel->m_engineCfg; }
  static lua_State* State() { return tln::ScriptServer::GetState(); }
  static std::string Eval(const std::string& code) { return EvalOn(State(), code); }
  static void SetGlobal(const char* name, tln::IScriptable* object) { SetGlobalObject(State(), name, object); }

  // The queued notifications of the parent's children delivered, then their codes.
  static std::vector<int> Codes(ProbeWnd* parent) {
    std::vector<int> out;
    for (const ProbeWnd::Notification& n : parent->notifications) out.push_back(n.code);
    return out;
  }
  std::vector<tln::RendererQuadRecord> Quads(const std::function<void()>& f) {
    CallsDuring(f);
    std::vector<tln::RendererQuadRecord> out;
    for (int i = 0; i < control->QuadCount(); ++i) out.push_back(*control->Quad(i));
    return out;
  }
  int LoadTexture(const char* file) {
    int h = -1;
    Renderer()->LoadTexture(&h, CStr(file), 4);
    return h;
  }
  void ReleaseTexture(int h) { Renderer()->ReleaseTexture(&h); }
  // A parent that records notifications, a child of the station at the origin.
  ProbeWnd* Parent() { return Add<ProbeWnd>(nullptr, 0, 0, 1024, 768); }
};

}  // namespace tln_test
