#pragma once
// The debugger over the kernel's script server, on Qt's offscreen platform with the real
// widgets. A stop runs the nested loop; the cases queue their input (keys to the window or
// the editor, clicks, calls) as each stop comes, and the loop handles it as the user's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "game/Scryer/DbgWindow.h"
#include "platform/dbgui/DbgUi.h"
#include "tests/support/script_fixture.h"
#include "tests/support/temp_folder.h"

namespace scryer_test {

// Qt goes before the kernel does.
class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { setenv("QT_QPA_PLATFORM", "offscreen", 1); }
  void TearDown() override { dbgui::Stop(); }
};

// What the user does at a stop.
using Action = std::function<void(DbgWindow&)>;

inline Action Key(int key, bool shift = false) {
  return [key, shift](DbgWindow& w) { dbgui::PostKey(*w.GetWindow(), false, key, shift); };
}
inline Action EditorKey(int key, bool shift = false) {
  return [key, shift](DbgWindow& w) { dbgui::PostKey(*w.GetWindow(), true, key, shift); };
}
inline Action Click(int id) {
  return [id](DbgWindow& w) { dbgui::PostClick(*w.GetWindow(), id); };
}

class ScryerTest : public tln_test::ScriptServerTest {
 protected:
  void SetUp() override {
    ScriptServerTest::SetUp();
    m_window = std::make_unique<DbgWindow>();
    m_window->Show(true);
    m_window->SetStopObserver([this](DbgWindow& w) { OnStop(w); });
  }
  void TearDown() override {
    m_window->Show(false);
    m_window.reset();
    dbgui::ProcessEvents();
    ScriptServerTest::TearDown();
  }

  // Writes a script file and runs it (with the debugger shown) so its functions exist.
  std::string Load(const std::string& name, const std::string& text) {
    m_folder.Put(name, text);
    const std::string path = m_folder / name;
    EXPECT_EQ(Server()->ExecuteString(text.c_str(), path.c_str()), 0);
    return path;
  }
  // A breakpoint on a script line (1-based), as the game's break call sets it.
  void Breakpoint(DbgScriptDocument* document, int line) {
    ActivateDocument(document);
    const long position = m_window->Editor()->SendMessageA(SCI_POSITIONFROMLINE, static_cast<uintptr_t>(line - 1), 0);
    document->ToggleBreakpoint(static_cast<int>(position));
  }
  void ActivateDocument(DbgScriptDocument* document) {
    // Selecting its tab is how the user makes a document the editor's.
    m_window->GetWindow()->SelectDocumentTab(document->TabIndex());
    document->Activate();
  }

  // Runs the chunk; at each stop the stop's first call-stack entry is recorded and the next
  // action queued (Run once they are used up).
  std::vector<std::string> Run(const char* chunk, std::vector<Action> actions, int* code = nullptr) {
    m_stops.clear();
    m_actions.assign(actions.begin(), actions.end());
    const int result = Server()->ExecuteString(chunk, "=case");
    if (code) *code = result;
    dbgui::ProcessEvents();
    return m_stops;
  }

  void OnStop(DbgWindow& w) {
    dbgui::ListBox& stack = w.GetWindow()->CallStack();
    m_stops.push_back(stack.Count() > 0 ? Strip(stack.Text(0)) : std::string("?"));
    m_selected = stack.Selected() >= 0 ? Strip(stack.Text(stack.Selected())) : std::string("?");
    if (m_onStop) m_onStop(w);
    if (m_actions.empty() || m_stops.size() > 50) {
      Key(dbgui::kKeyF5)(w);
      return;
    }
    Action next = m_actions.front();
    m_actions.pop_front();
    next(w);
  }
  // The entry without the folder: "t.lua: outer: 7".
  std::string Strip(const std::string& entry) const {
    std::string folder = m_folder.path() + "/";
    for (char& c : folder) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string lower = entry;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.rfind(folder, 0) == 0 ? entry.substr(folder.size()) : entry;
  }

  tln_test::TempFolder m_folder{"TlnScryer_"};
  std::unique_ptr<DbgWindow> m_window;
  std::vector<std::string> m_stops;
  std::string m_selected;  // the call-stack entry selected at the last stop
  std::deque<Action> m_actions;
  std::function<void(DbgWindow&)> m_onStop;
};

}  // namespace scryer_test
