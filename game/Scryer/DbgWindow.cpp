/*
 * Runs the Lua script debugger: Hook receives the script's call, return and line events and
 * decides from m_state whether to stop. StopAt shows the place and then waits in a nested message
 * loop inside the hook, so the script stands still until a command changes m_state. Run and the
 * step commands first call Resume, which clears the display, and then set the new state; script
 * errors reach the same stop through OnAlert. The documents own the breakpoints, and the window
 * keeps a merged table of their lines to dismiss most line events quickly. The selected frame is
 * what the locals and watches are read from.
 */
#include "game/Scryer/DbgWindow.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "core/Kernel.h"
#include "core/stringW.h"
#include "engine/app/Application.h"
#include "engine/console/EngineConfig.h"
#include "engine/console/IConsole.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/lua/lauxlib.h"
#include "platform/win/Window.h"

namespace {

// The functions handed to Lua carry no object of their own, so they find the window through this
// pointer and do nothing while it is null.
DbgWindow* g_instance = nullptr;

// The window's size at its first show (the dialog's 617 x 471 units at 8 pt).
constexpr int kWidth = 925;
constexpr int kHeight = 765;

struct Command {
  int id;
  const char* tooltip;  // null: none
};
// Create passes an entry's index to AddButton along with its id, so moving an entry changes that
// number too.
const Command kCommands[] = {
    {kCmdOpenScript, "Открыть скрипт"},
    {kCmdReloadAll, "Перечитать все файлы"},
    {kCmdSeparator, nullptr},
    {kCmdRun, "Запуск"},
    {kCmdStepOver, "Шаг"},
    {kCmdStepInto, "Шаг внутрь"},
    {kCmdStepOut, "Шаг до выхода наружу"},
    {kCmdBreak, "Остановка в первом же возможном месте"},
    {kCmdCompileAndSave, "Компиляем и сохраняем"},
    {kCmdCloseDocument, "Закрыть текущее окно"},
    {kCmdSkipErrors, "Останавливать/пропускать при ошибках"},
};

// The order is relied on by number: locals are created on page 0, watches on 2, and errors bring
// up 3.
const char* const kPages[] = {"Locals", "Call stack", "Watches", "Output"};

void HookFunction(lua_State* L, lua_Debug* ar) {
  if (g_instance) g_instance->Hook(L, ar);
}

int AlertHandler(lua_State* L) {
  const char* message = luaL_checkstring(L, 1);
  if (g_instance) g_instance->OnAlert(message);
  // Hands the message, still on the stack, back as the handler's result.
  return 1;
}

lua_State* ServerState() { return tln::ScriptServer::GetState(); }

// The game window's messages while a script is stopped; a quit goes back on the queue for
// the frame loop and ends the nested loop.
bool PumpGameWindow() {
  tln::win::Message message;
  while (tln::win::PeekMessage(message, true)) {
    if (message.type == tln::win::kMsgQuit) {
      tln::win::PostQuitMessage(static_cast<int>(message.wParam));
      return false;
    }
    tln::win::DispatchMessage(message);
  }
  return true;
}

void PrintOnConsole(const char* text) {
  tln::EngineConfig* cfg = g_Kernel ? g_Kernel->m_engineCfg : nullptr;
  tln::IConsole* console = cfg ? cfg->GetConsole() : nullptr;
  if (console) console->Print(CStr(text) + CStr("\n"));
  else g_Kernel->LogPrintf("%s", text);
}

}  // namespace

DbgWindow* DbgWindow::Instance() { return g_instance; }

DbgWindow::DbgWindow() { g_instance = this; }

// The hook and alert handler go first so that no script event finds a half-emptied window.
// Documents are closed while the editor is alive, because Close releases them through it.
DbgWindow::~DbgWindow() {
  if (m_visible) {
    tln::SetScriptDebugHook(nullptr);
    if (tln::ScriptServer* server = tln::ScriptServer::Get()) server->SetAlertHandler(nullptr);
  }
  for (auto& [name, document] : m_documents) {
    document->Close();
    delete document;
  }
  m_documents.clear();
  m_tabs.clear();
  m_localsView.reset();
  m_watchView.reset();
  m_window.reset();
  m_editor.reset();
  if (g_instance == this) g_instance = nullptr;
}

// Runs once, on the first Show or the first document opened, whichever comes earlier.
void DbgWindow::Create() {
  dbgui::Callbacks callbacks;
  callbacks.command = [this](int id) {
    switch (id) {
      case kCmdOpenScript: OpenScript(); break;
      case kCmdReloadAll: ReloadAllDocuments(); break;
      case kCmdRun: Run(); break;
      case kCmdStepOver: StepOver(); break;
      case kCmdStepInto: StepInto(); break;
      case kCmdStepOut: StepOut(); break;
      case kCmdBreak: Break(); break;
      case kCmdCompileAndSave: CompileAndSave(); break;
      case kCmdCloseDocument: CloseCurrentDocument(); break;
      case kCmdSkipErrors: m_skipErrors = !m_skipErrors; break;
      default: break;
    }
  };
  callbacks.key = [this](int key, bool shift) { return OnKey(key, shift); };
  callbacks.editorNotify = [this](const dbgui::Notification& n) { OnNotify(n); };
  callbacks.documentTabSelected = [this](int index) { OnDocumentTab(index); };
  callbacks.bottomTabSelected = [this](int index) { SelectBottomTab(index); };
  callbacks.callStackSelected = [this](int index) { SelectFrame(index); };
  dbgui::SetForeignPump(PumpGameWindow);
  m_window = dbgui::CreateWindow("Script debugger", kWidth, kHeight, std::move(callbacks));
  // Characters typed above 255 reach the editor in the game's 8-bit code page.
  char codePage[32];
  dbgui::SetEditorCodePage(StrW::CodePageName(tln::g_App ? tln::g_App->GetCodePage() : 1252u, codePage, sizeof codePage));
  for (size_t i = 0; i < std::size(kCommands); ++i)
    m_window->AddButton(kCommands[i].id, kCommands[i].tooltip, static_cast<int>(i));
  m_editor = std::make_unique<ScintillaWrapper>(&m_window->GetEditor());
  m_editor->Create();
  // The editor stays hidden until OpenDocument has something to show in it.
  m_editor->ShowWindow(false);
  for (const char* page : kPages) m_window->AddBottomPage(page);
  m_localsView = std::make_unique<DbgLocalVarView>(this);
  m_localsView->Create(*m_window, 0);
  m_watchView = std::make_unique<DbgWatchView>(this);
  m_watchView->Create(*m_window, 2);
  for (TreeListView* view : {static_cast<TreeListView*>(m_localsView.get()), static_cast<TreeListView*>(m_watchView.get())})
    view->SetImages(dbgui::kImagePlus, dbgui::kImageMinus, dbgui::kImageBranch, dbgui::kImageLastChild);
  SelectBottomTab(0);
  SetRunButtons(false);
}

// The hook is installed only by showing the window, so scripts run without it before that and
// after hiding. Documents and their breakpoints are kept while hidden.
int DbgWindow::Show(bool show) {
  if (!m_window) Create();
  if (show) {
    m_evaluating = false;
    tln::SetScriptDebugHook(HookFunction);
    if (tln::ScriptServer* server = tln::ScriptServer::Get()) server->SetAlertHandler(AlertHandler);
    m_state = DbgState::Running;
    m_window->Show(true);
  } else {
    m_window->Show(false);
    tln::SetScriptDebugHook(nullptr);
    if (tln::ScriptServer* server = tln::ScriptServer::Get()) server->SetAlertHandler(nullptr);
  }
  m_visible = show;
  return 1;
}

void DbgWindow::SetRunButtons(bool stopped) {
  // Counts through the ids, so run, step over, step into and step out must keep consecutive
  // values, with kCmdRun first and kCmdStepOut last.
  for (int id = kCmdRun; id <= kCmdStepOut; ++id) m_window->EnableButton(id, stopped);
  m_window->EnableButton(kCmdBreak, !stopped);
  m_window->PressButton(kCmdBreak, false);
}

// Asks Lua for the function details at most once per record, since most line events are settled
// without them. Code that points m_ar elsewhere has to clear m_infoFetched, or the old answer
// would count for the new record.
void DbgWindow::Fetch() {
  if (m_infoFetched) return;
  lua_getinfo(m_L, "Sln", m_ar);
  m_infoFetched = true;
}

// A function is known by its source and the line where it is defined, so a recursive call counts
// as the same one. Needs Fetch beforehand; without a stop document nothing matches.
bool DbgWindow::SameFunction() const {
  return m_ar->linedefined == m_stepFunctionLine && m_stopDocument && m_stopDocument->NameEquals(m_ar->source);
}

// Lua reports "main" for the body of a chunk and "C" for native functions, so only functions
// written in Lua pass.
bool DbgWindow::LuaFile() const {
  return m_ar->source && m_ar->source[0] != '=' && m_ar->what && std::strcmp(m_ar->what, "Lua") == 0;
}

bool DbgWindow::BreakpointScan() {
  if (m_breakRevision != DbgScriptDocument::BreakpointRevision()) {
    m_breakRevision = DbgScriptDocument::BreakpointRevision();
    m_breakLines.assign(m_breakLines.size(), false);
    for (auto& [name, document] : m_documents)
      for (const auto& [line, handle] : document->Breakpoints()) {
        if (line < 0) continue;
        if (static_cast<size_t>(line) >= m_breakLines.size()) m_breakLines.resize(static_cast<size_t>(line) + 1, false);
        m_breakLines[static_cast<size_t>(line)] = true;
      }
  }
  const int line = m_ar->currentline - 1;
  if (line < 0 || static_cast<size_t>(line) >= m_breakLines.size() || !m_breakLines[static_cast<size_t>(line)]) return false;
  for (auto& [name, document] : m_documents) {
    if (!document->HasBreakpoint(m_ar->currentline - 1)) continue;
    Fetch();
    if (document->NameEquals(m_ar->source)) {
      StopAt(document, m_ar, false);
      // Returns at once, because commands given during the stop may have closed documents and
      // changed the map being walked.
      return true;
    }
  }
  return false;
}

// Step into also stops outside the function it began in: at the call event or line of whichever
// Lua function comes next.
void DbgWindow::CommonTail() {
  if (m_state != DbgState::StepInto) return;
  Fetch();
  if (LuaFile()) StopAt(OpenDocument(CStr(m_ar->source)), m_ar, false);
}

void DbgWindow::Hook(lua_State* L, lua_Debug* ar) {
  // The common case first: a running script's line that holds no breakpoint anywhere.
  if (ar->event == LUA_HOOKLINE && m_state == DbgState::Running &&
      m_breakRevision == DbgScriptDocument::BreakpointRevision()) {
    const size_t line = static_cast<size_t>(ar->currentline - 1);
    if (ar->currentline < 1 || line >= m_breakLines.size() || !m_breakLines[line]) return;
  }
  // While stopped on an error the debugger's own calls (tostring, chunks) still raise
  // events; they must not take the stopped level's record away.
  if (m_state == DbgState::Stopped) {
    // The depth is kept up even here, so that a call and its return cancel out.
    if (ar->event == LUA_HOOKCALL) ++m_depth;
    else if (ar->event == LUA_HOOKRET) --m_depth;
    return;
  }
  // Lua's record belongs to this event, so details fetched for an earlier one no longer apply.
  m_infoFetched = false;
  m_L = L;
  m_ar = ar;
  switch (ar->event) {
    case LUA_HOOKCALL:
      // Step out counts the calls it has to see return before its own function's return.
      ++m_depth;
      CommonTail();
      return;
    case LUA_HOOKRET:
      --m_depth;
      if (m_state == DbgState::StepOver) {
        Fetch();
        // The function being stepped has returned, so the next line in a Lua function, normally
        // its caller's, is where to stop.
        if (SameFunction()) m_state = DbgState::BreakNext;
      } else if (m_state == DbgState::StepOut) {
        // The depth starts at 0 when stepping out. With two calls made on the way it goes 1, 0, 1,
        // 0, and the function's own return makes it -1, which is the sign to stop at the next
        // line.
        if (m_depth < 0) m_state = DbgState::BreakNext;
      }
      return;
    case LUA_HOOKLINE:
      break;
    default:
      return;
  }
  switch (m_state) {
    case DbgState::Running:
      if (BreakpointScan()) return;
      break;
    case DbgState::BreakNext:
      Fetch();
      // Lines outside Lua functions do not use up the request: the state stays BreakNext until one
      // fits.
      if (LuaFile()) StopAt(OpenDocument(CStr(m_ar->source)), m_ar, false);
      break;
    case DbgState::StepOver:
    case DbgState::StepInto:
      Fetch();
      if (SameFunction()) {
        StopAt(m_stopDocument, m_ar, false);
        return;
      }
      // Inside a called function, step over halts only at a breakpoint; step into goes on to
      // CommonTail.
      if (BreakpointScan()) return;
      break;
    case DbgState::Stopped:
    case DbgState::StepOut:
      break;
  }
  CommonTail();
}

// Documents are found by their tab number, which shifts when a tab is removed, so the numbers are
// dealt out again from the order in m_tabs.
void DbgWindow::RenumberDocumentTabs() {
  for (size_t i = 0; i < m_tabs.size(); ++i) m_tabs[i]->SetTabIndex(static_cast<int>(i));
}

DbgScriptDocument* DbgWindow::DocumentAtTab(int index) const {
  for (const auto& [name, document] : m_documents)
    if (document->TabIndex() == index) return document;
  return nullptr;
}

void DbgWindow::ActivateDocument(DbgScriptDocument* document) {
  // Must come before the switch, as the view is read from the editor and that still shows the
  // outgoing document.
  if (m_activeDocument && m_activeDocument != document) m_activeDocument->SaveViewState();
  m_activeDocument = document;
  if (!document) return;
  document->Activate();
  m_window->SelectDocumentTab(document->TabIndex());
}

void DbgWindow::OnDocumentTab(int index) {
  if (DbgScriptDocument* document = DocumentAtTab(index)) ActivateDocument(document);
}

// Does not return until the stop is over: 1 when a command changed the state, 0 when the nested
// loop ended otherwise. The document may be null, when an error has no Lua function to show.
int DbgWindow::StopAt(DbgScriptDocument* document, lua_Debug* ar, bool error) {
  ++m_stopCount;
  SetRunButtons(true);
  m_evaluating = false;
  // Set before tostring or a chunk runs below, because Hook then leaves m_L and m_ar alone.
  m_state = DbgState::Stopped;
  m_depth = 0;
  RenumberDocumentTabs();
  m_stopDocument = document;
  m_window->Show(true);
  m_window->Activate();
  m_editor->Focus();
  ActivateDocument(document);
  m_ar = ar;
  Fetch();
  const int line = ar->currentline >= 0 ? ar->currentline - 1 : ar->linedefined - 1;
  if (document) document->SetCurrentLine(line, error);
  FillCallStack();
  if (error) {
    // FillCallStack has just selected level 0, so the level chosen by OnAlert is put back.
    m_window->CallStack().Select(m_selectedFrame);
    SelectFrame(m_selectedFrame);
    SelectBottomTab(3);
    // Selecting the level moved the arrow there; the failing line keeps the error marker.
    if (document) document->SetCurrentLine(line, true);
  } else {
    SelectFrame(0);
  }
  // Comes after the frame is selected, since watches read the locals of m_selectedFrame.
  ReevaluateWatches();
  if (m_stopObserver) m_stopObserver(*this);
  const bool quit = !dbgui::RunNestedLoop([this]() { return m_state == DbgState::Stopped; });
  return quit ? 0 : 1;
}

void DbgWindow::Resume() {
  if (m_stopDocument) m_stopDocument->ClearCurrentLine();
  if (m_localsView) {
    m_localsView->Clear();
    m_localsView->Refresh();
  }
  InvalidateWatches();
  m_window->CallStack().Clear();
  // Goes back to level 0 whichever level was being looked at, so that a step command takes its
  // function line from there.
  m_L = ServerState();
  m_ar = &m_stackRecord;
  if (m_L && lua_getstack(m_L, 0, m_ar)) {
    lua_getinfo(m_L, "Sln", m_ar);
    m_infoFetched = true;
  }
  SetRunButtons(false);
}

void DbgWindow::Run() {
  if (m_state != DbgState::Stopped) return;
  Resume();
  m_stopDocument = nullptr;
  // The nested loop in StopAt waits on this state, so it changes only after Resume has finished.
  m_state = DbgState::Running;
}

void DbgWindow::StepOver() {
  if (m_state != DbgState::Stopped) return;
  Resume();
  // Together with m_stopDocument this identifies the function for SameFunction.
  m_stepFunctionLine = m_ar->linedefined;
  m_state = DbgState::StepOver;
}

void DbgWindow::StepInto() {
  if (m_state != DbgState::Stopped) return;
  Resume();
  m_stepFunctionLine = m_ar->linedefined;
  m_state = DbgState::StepInto;
}

void DbgWindow::StepOut() {
  if (m_state != DbgState::Stopped) return;
  Resume();
  m_stepFunctionLine = m_ar->linedefined;
  m_depth = 0;
  m_state = DbgState::StepOut;
}

// Unlike the step commands it also works while a script runs. Resume has just reset the buttons,
// so this one is pressed and disabled afterwards and stays so until the next change of the
// buttons.
void DbgWindow::Break() {
  Resume();
  m_window->EnableButton(kCmdBreak, false);
  m_window->PressButton(kCmdBreak, true);
  m_state = DbgState::BreakNext;
}

void DbgWindow::OnAlert(const char* message) {
  // Listed before the test, so errors that do not stop the script still appear in the output.
  AddOutput(message);
  if (m_evaluating || m_skipErrors) return;
  m_L = ServerState();
  m_ar = &m_ownRecord;
  m_infoFetched = false;
  if (m_L && lua_getstack(m_L, 1, m_ar)) {
    // Level 0 is this handler; the failing function is the level shown.
    m_selectedFrame = 1;
    Fetch();
    DbgScriptDocument* document = LuaFile() ? OpenDocument(CStr(m_ar->source)) : nullptr;
    StopAt(document, m_ar, true);
  } else {
    PrintOnConsole(message);
  }
}

// Splits at either line-end character and drops empty pieces, so "a\r\nb" adds "a" and "b" with no
// blank row between.
void DbgWindow::AddOutput(const char* text) {
  if (!m_window || !text) return;
  const char* start = text;
  for (const char* p = text;; ++p) {
    if (*p == '\r' || *p == '\n' || *p == '\0') {
      if (p > start) m_window->Output().Add(std::string(start, static_cast<size_t>(p - start)), 0);
      if (*p == '\0') break;
      start = p + 1;
    }
  }
  if (!m_evaluating && !m_skipErrors && m_window->Output().Count() > 0)
    m_window->Output().Select(m_window->Output().Count() - 1);
}

void DbgWindow::FillCallStack() {
  dbgui::ListBox& list = m_window->CallStack();
  list.Clear();
  lua_State* L = m_L ? m_L : ServerState();
  if (!L) return;
  lua_Debug ar{};
  for (int level = 0; lua_getstack(L, level, &ar); ++level) {
    lua_getinfo(L, "Sln", &ar);
    const std::string source = ar.source ? ar.source : "";
    const std::string name = ar.name ? ar.name : "";
    // Rows of Lua functions carry their stack level; the others get -1, a level that SelectFrame
    // turns away.
    if (ar.what && std::strcmp(ar.what, "Lua") == 0)
      list.Add(source + ": " + name + ": " + std::to_string(ar.currentline), level);
    else
      list.Add("Source " + source + ": " + name, -1);
  }
  if (list.Count() > 0) list.Select(0);
}

void DbgWindow::SelectFrame(int level) {
  if (level < 0 || !m_L) return;
  // Expanding or setting locals and evaluating watches look up this level again, so it decides
  // which variables they see.
  m_selectedFrame = level;
  m_ar = &m_stackRecord;
  m_infoFetched = false;
  if (!lua_getstack(m_L, level, m_ar)) return;
  Fetch();
  FillLocals();
  if (LuaFile()) {
    DbgScriptDocument* document = OpenDocument(CStr(m_ar->source));
    ActivateDocument(document);
    document->SetCurrentLine(m_ar->currentline >= 1 ? m_ar->currentline - 1 : m_ar->linedefined - 1, false);
  }
}

void DbgWindow::SelectBottomTab(int page) {
  m_bottomPage = page;
  m_window->SelectBottomPage(page);
}

// Never gives null: a file that cannot be read still gets an empty document. One already open is
// returned without being shown, so callers activate it themselves.
DbgScriptDocument* DbgWindow::OpenDocument(const CStr& name) {
  if (!m_window) Create();
  CStr key(name);
  NormalizePath(key);
  auto it = m_documents.find(key);
  if (it != m_documents.end()) return it->second;
  // The same file under another name (through a folder alias) keeps its one document.
  for (const auto& [known, document] : m_documents)
    if (document->NameEquals(name.c_str())) return document;
  // Open selects the new document in the editor, so the old one's view has to be saved before
  // that.
  if (m_activeDocument) m_activeDocument->SaveViewState();
  auto* document = new DbgScriptDocument();
  document->Open(name, m_editor.get());
  const int tab = m_window->AddDocumentTab(name.c_str());
  m_tabs.push_back(document);
  m_documents[key] = document;
  document->SetTabIndex(tab);
  m_activeDocument = document;
  m_window->SelectDocumentTab(tab);
  m_editor->ShowWindow(true);
  RenumberDocumentTabs();
  return document;
}

void DbgWindow::CloseCurrentDocument() {
  const int tab = m_window->DocumentTab();
  DbgScriptDocument* document = DocumentAtTab(tab);
  if (tab < 0 || !document) return;
  // The document leaves the map, the tabs and both pointers before it is deleted, so that neither
  // a tab lookup nor Resume can reach it afterwards.
  for (auto it = m_documents.begin(); it != m_documents.end(); ++it)
    if (it->second == document) {
      m_documents.erase(it);
      break;
    }
  m_window->RemoveDocumentTab(tab);
  m_tabs.erase(std::find(m_tabs.begin(), m_tabs.end(), document));
  document->Close();
  if (m_activeDocument == document) m_activeDocument = nullptr;
  if (m_stopDocument == document) m_stopDocument = nullptr;
  delete document;
  RenumberDocumentTabs();
  const int count = m_window->DocumentTabCount();
  if (count == 0) {
    m_activeDocument = nullptr;
    m_editor->ShowWindow(false);
    return;
  }
  m_activeDocument = nullptr;
  // The neighbour that moved into the place is shown, or the new last one: closing tab 2 of three
  // leaves two, and min(2, 1) picks tab 1.
  ActivateDocument(DocumentAtTab(std::min(tab, count - 1)));
}

// Takes a line counted from 1, with 0 and below meaning the first, and gives -1 for a line past
// the end. It brings the document to the front as a side effect.
int DbgWindow::LineStart(DbgScriptDocument* document, int line) {
  ActivateDocument(document);
  const long start = m_editor->SendMessageA(SCI_POSITIONFROMLINE, static_cast<uintptr_t>(std::max(line - 1, 0)), 0);
  return start < 0 ? -1 : static_cast<int>(start);
}

int DbgWindow::ReloadAllDocuments() {
  if (m_activeDocument) m_activeDocument->SaveViewState();
  // Each Reload selects its own document in the editor, hence the saved view before the loop and
  // the return to the active one after it.
  for (auto& [name, document] : m_documents) document->Reload();
  if (m_activeDocument) m_activeDocument->Activate();
  return 1;
}

void DbgWindow::CompileAndSave() {
  if (!m_activeDocument) return;
  const CStr name = m_activeDocument->FileName();
  // Saving comes first because the server is given only the file's name and not the editor's text.
  if (!m_activeDocument->Save()) {
    AddOutput((CStr("Error saving ") + name).c_str());
    SelectBottomTab(3);
    return;
  }
  AddOutput((CStr("Saving ") + name + CStr(". All ok.")).c_str());
  tln::ScriptServer* server = tln::ScriptServer::Get();
  const int code = server ? server->ExecuteFile(name.c_str()) : tln::kScriptNotInitialised;
  if (code != 0) {
    AddOutput((CStr("Error while compiling ") + name).c_str());
    AddOutput(tln::ScriptServer::GetResultText(code));
    if (server) AddOutput(server->FormatError(code).c_str());
    SelectBottomTab(3);
  } else {
    AddOutput((CStr("Compile ") + name + CStr(". All ok.")).c_str());
  }
}

// Gives 0 for a key it has used and 1 for one left to others.
int DbgWindow::OnKey(int key, bool shift) {
  switch (key) {
    case dbgui::kKeyF5: Run(); return 0;
    case dbgui::kKeyF10:
      m_editor->Focus();
      StepOver();
      return 0;
    case dbgui::kKeyF11:
      if (shift) StepOut();
      else StepInto();
      return 0;
    case dbgui::kKeyF2: Break(); return 0;
    case dbgui::kKeyF9:
      if (m_activeDocument) m_activeDocument->ToggleBreakpoint(-1);
      return 0;
    default: return 1;
  }
}

void DbgWindow::OnNotify(const dbgui::Notification& n) {
  if (!m_activeDocument) return;
  // Keys typed in the editor arrive as notifications, and the debugger's own are passed on to
  // OnKey with the lowest modifier bit as shift. Other notifications belong to the active
  // document.
  if (n.code == dbgui::kKey) {
    switch (n.key) {
      case dbgui::kKeyF2:
      case dbgui::kKeyF5:
      case dbgui::kKeyF9:
      case dbgui::kKeyF10:
      case dbgui::kKeyF11: OnKey(n.key, (n.modifiers & 1) != 0); break;
      default: break;
    }
    return;
  }
  m_activeDocument->OnNotify(n);
}
