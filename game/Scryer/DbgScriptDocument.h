#pragma once
// One script file shown in the debugger: its editor document, saved view, breakpoints (by
// editor line, 0-based) and the current-line marker of a stop.
#include <cstdint>
#include <map>

#include "game/Scryer/ScintillaWrapper.h"
#include "core/stringtln.h"

class DbgScriptDocument {
 public:
  DbgScriptDocument() = default;
  DbgScriptDocument(const DbgScriptDocument&) = delete;
  DbgScriptDocument& operator=(const DbgScriptDocument&) = delete;
  ~DbgScriptDocument();

  void Open(const CStr& name, ScintillaWrapper* editor);
  void Activate();
  void SaveViewState();
  // Writes the editor's text in place ("<name>.tmp", then replace); false when it cannot.
  bool Save();
  int Reload();
  void Close();
  void SetCurrentLine(int line, bool error);
  void ClearCurrentLine();
  void GoToLine(int line);
  // position -1: the caret's.
  void ToggleBreakpoint(int position);
  void RefreshBreakpointLines();
  bool HasBreakpoint(int line) const { return m_breakpoints.count(line) != 0; }
  bool NameEquals(const char* name) const;
  // Character added and margin click; keys go to the window.
  void OnNotify(const dbgui::Notification& n);

  const CStr& FileName() const { return m_fileName; }
  int TabIndex() const { return m_tabIndex; }
  void SetTabIndex(int index) { m_tabIndex = index; }
  const std::map<int, int>& Breakpoints() const { return m_breakpoints; }
  // Changes whenever any document's breakpoint lines change (or a document goes), so the
  // window's table of lines stays current.
  static unsigned BreakpointRevision() { return s_revision; }
  static void BreakpointsChanged() { ++s_revision; }

 private:
  // Puts the file's bytes into the editor; false when it cannot be read.
  bool ReadFile(const CStr& name);

  int m_tabIndex = -1;
  CStr m_fileName;
  intptr_t m_editorDocument = 0;
  int m_firstVisibleLine = 0;
  int m_caretLine = 0;
  int m_currentLineMarker = -1;
  std::map<int, int> m_breakpoints;
  ScintillaWrapper* m_editor = nullptr;
  static inline unsigned s_revision = 0;
};
