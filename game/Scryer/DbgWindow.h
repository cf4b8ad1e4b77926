#pragma once
// The in-game script debugger: while shown it is the script machine's debug hook and error
// handler, and a stop runs a nested loop inside the hook call, so the frame and every script
// are frozen until the developer resumes.
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "game/Scryer/DbgScriptDocument.h"
#include "game/Scryer/ScintillaWrapper.h"
#include "game/Scryer/TreeListView.h"
#include "core/stringtln.h"
#include "engine/script/lua/lua.h"
#include "platform/dbgui/DbgUi.h"

enum class DbgState : int { Running = 0, Stopped = 1, BreakNext = 2, StepOver = 3, StepInto = 4, StepOut = 5 };

// Toolbar commands.
enum : int {
  kCmdOpenScript = 40011,
  kCmdReloadAll = 40012,
  kCmdSeparator = 40013,
  kCmdRun = 40014,
  kCmdStepOver = 40015,
  kCmdStepInto = 40016,
  kCmdStepOut = 40017,
  kCmdBreak = 40018,
  kCmdCompileAndSave = 40019,
  kCmdCloseDocument = 40020,
  kCmdSkipErrors = 40021,
};

// One evaluated value: its text, its type and whether it opens to members.
struct DbgValue {
  CStr name;
  CStr value;
  CStr type;
  bool expandable = false;
};

class DbgWindow {
 public:
  DbgWindow();
  DbgWindow(const DbgWindow&) = delete;
  DbgWindow& operator=(const DbgWindow&) = delete;
  ~DbgWindow();

  static DbgWindow* Instance();

  int Show(bool show);
  bool IsVisible() const { return m_visible; }
  bool IsShown() const { return m_visible; }
  // The position where a script line (1-based) of the document starts; the document becomes
  // the editor's.
  int LineStart(DbgScriptDocument* document, int line);
  DbgScriptDocument* OpenDocument(const CStr& name);

  // The hook and the error path.
  void Hook(lua_State* L, lua_Debug* ar);
  int StopAt(DbgScriptDocument* document, lua_Debug* ar, bool error);
  void OnAlert(const char* message);
  void AddOutput(const char* text);

  // Commands.
  void Run();
  void StepOver();
  void StepInto();
  void StepOut();
  void Break();
  void CompileAndSave();
  void CloseCurrentDocument();
  int ReloadAllDocuments();
  int OnKey(int key, bool shift);
  void SelectFrame(int level);
  void SelectBottomTab(int page);
  void FillCallStack();

  // Values of the selected level.
  void FillLocals();
  // Types text over the local (at path below it). On success, after holds the value read back
  // and reread says so; when the read-back fails the locals are filled anew instead.
  bool SetLocal(const CStr& path, int localIndex, const CStr& text, DbgValue* after = nullptr, bool* reread = nullptr);
  // The members of local localIndex (1-based) at path (".b[3]", "" for the local itself).
  bool ExpandLocal(const CStr& path, int localIndex, std::vector<DbgValue>& members);
  bool EvaluateExpression(const CStr& text);
  // The watch's value in the stopped state, false when it fails (or the script runs).
  bool EvaluateWatch(const CStr& text, DbgValue& out);
  // The members of the watch expression's value (path: "t", "t.x", "t[3]").
  bool ExpandWatch(const CStr& path, std::vector<DbgValue>& members);
  // text, typed into watch row row (a new row past the last): the rows keep one empty row
  // at their end. False when the evaluation refuses it.
  bool SetWatch(int row, const CStr& text);
  void InvalidateWatches();
  void ReevaluateWatches();

  // State the tests and the game read.
  DbgState State() const { return m_state; }
  bool SkipErrors() const { return m_skipErrors; }
  void SetSkipErrors(bool skip) { m_skipErrors = skip; }
  bool Evaluating() const { return m_evaluating; }
  void SetEvaluating(bool evaluating) { m_evaluating = evaluating; }
  int Depth() const { return m_depth; }
  int SelectedFrame() const { return m_selectedFrame; }
  DbgScriptDocument* ActiveDocument() const { return m_activeDocument; }
  DbgScriptDocument* StopDocument() const { return m_stopDocument; }
  const std::map<CStr, DbgScriptDocument*>& Documents() const { return m_documents; }
  // The top-level rows of the locals and the watch views.
  std::vector<DbgValue> Locals() const;
  std::vector<DbgValue> Watches() const;
  DbgLocalVarView* LocalsView() const { return m_localsView.get(); }
  DbgWatchView* WatchView() const { return m_watchView.get(); }
  // The function list (40011): the global functions and the script files, as a tree.
  void OpenScript();
  // Functions of the table on the stack top (popped): name, normalised source, line.
  struct FunctionEntry {
    CStr name;
    CStr source;
    int lineDefined = -1;
  };
  static void CollectFunctions(const CStr& prefix, lua_State* L, std::vector<FunctionEntry>& functions);
  dbgui::Window* GetWindow() const { return m_window.get(); }
  ScintillaWrapper* Editor() const { return m_editor.get(); }
  // The stops the hook has made since construction.
  int StopCount() const { return m_stopCount; }
  // Runs at each stop just before the nested loop (what the tests queue their input from).
  void SetStopObserver(std::function<void(DbgWindow&)> observer) { m_stopObserver = std::move(observer); }

 private:
  void Create();
  void Fetch();
  bool SameFunction() const;
  bool LuaFile() const;
  bool BreakpointScan();
  void CommonTail();
  void Resume();
  void SetRunButtons(bool stopped);
  void RenumberDocumentTabs();
  void ActivateDocument(DbgScriptDocument* document);
  void OnDocumentTab(int index);
  void OnNotify(const dbgui::Notification& n);
  DbgScriptDocument* DocumentAtTab(int index) const;
  void DescribeValue(DbgValue& out);
  bool RunChunk(const CStr& text, const char* name);
  void AddMembers(std::vector<DbgValue>& members);

  std::unique_ptr<ScintillaWrapper> m_editor;
  std::unique_ptr<dbgui::Window> m_window;
  bool m_visible = false;
  DbgScriptDocument* m_activeDocument = nullptr;
  DbgScriptDocument* m_stopDocument = nullptr;
  lua_Debug* m_ar = nullptr;
  lua_State* m_L = nullptr;
  int m_stepFunctionLine = 0;
  int m_depth = 0;
  int m_selectedFrame = 0;
  bool m_infoFetched = false;
  bool m_evaluating = false;
  bool m_skipErrors = false;
  DbgState m_state = DbgState::Running;
  int m_bottomPage = 0;
  std::map<CStr, DbgScriptDocument*> m_documents;
  std::vector<DbgScriptDocument*> m_tabs;  // in tab order
  lua_Debug m_ownRecord{};
  lua_Debug m_stackRecord{};
  std::unique_ptr<DbgLocalVarView> m_localsView;
  std::unique_ptr<DbgWatchView> m_watchView;
  int m_stopCount = 0;
  // Editor lines that hold a breakpoint in any document, rebuilt when a breakpoint changes:
  // the hook's test of a line event that meets none is one look-up.
  std::vector<bool> m_breakLines;
  unsigned m_breakRevision = ~0u;
  std::function<void(DbgWindow&)> m_stopObserver;
};
