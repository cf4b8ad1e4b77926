/*
 * Keeps one script in a document of the debugger's editor and ties it to the file on disk, the
 * saved view, the breakpoints and the line markers. The documents share one editor widget that
 * shows one of them at a time, and the messages sent here act on the one shown, so Activate has to
 * come before work on the text or markers. Open creates, selects and fills the document;
 * SaveViewState is meant for the moment before another one is selected. Close must run before
 * destruction, since the destructor only logs a document left open. Changes to the breakpoint
 * lines raise a shared revision count that the window compares with its own.
 */
#include "game/Scryer/DbgScriptDocument.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "engine/file/DiskFs.h"
#include "engine/file/FileServer.h"
#include "engine/file/FileStream.h"

namespace {
// Where a write stream that keeps to the disk puts the name, existing parts in their real case.
std::string DiskPath(tln::fs::FileServer& server, const CStr& name) {
  tln::fs::FileServer::ResolvedName r;
  server.ResolveName(r, name);
  std::string posix, real;
  // An empty result means that no disk path could be made. When Locate fails, the converted path
  // is used as it stands.
  if (!tln::fs::disk::ToPosix(r.diskPath.c_str(), posix) || posix.empty()) return std::string();
  return tln::fs::disk::Locate(posix, real) ? real : posix;
}

// Scintilla ends the copied text with a zero byte, so the buffer is one longer than the text and
// is trimmed afterwards: 5 characters need 6 bytes, then the string goes back to 5.
std::string EditorText(ScintillaWrapper& editor) {
  const long length = editor.SendMessageA(SCI_GETTEXTLENGTH, 0, 0);
  std::string text(static_cast<size_t>(length) + 1, '\0');
  editor.SendMessageA(SCI_GETTEXT, static_cast<uintptr_t>(length) + 1, reinterpret_cast<intptr_t>(text.data()));
  text.resize(static_cast<size_t>(length));
  return text;
}
}  // namespace

// Raising the revision makes the window rebuild its table of breakpoint lines without this
// document's.
DbgScriptDocument::~DbgScriptDocument() {
  if (m_editorDocument) g_Kernel->LogPrintf("Error: not closed scintilla-document in destructor");
  m_breakpoints.clear();
  BreakpointsChanged();
}

// The file is opened and read before the editor is cleared, so a name that cannot be opened leaves
// the present text alone. The document must already be the selected one.
bool DbgScriptDocument::ReadFile(const CStr& name) {
  tln::fs::FileServer* server = g_Kernel->GetFileServer();
  if (!server || name.Length() == 0) return false;
  tln::fs::FileStream stream(server);
  if (!stream.Open(name, tln::fs::IFileStream::kModeRead)) return false;
  const unsigned size = stream.GetSize();
  std::string bytes(size, '\0');
  const unsigned got = size ? stream.Read(bytes.data(), size) : 0;
  // A short read is cut to what came, otherwise the rest would enter the editor as zero bytes.
  bytes.resize(got);
  stream.Close();
  // By length, so the bytes stay as the file has them (a zero byte included).
  m_editor->SendMessageA(SCI_CLEARALL, 0, 0);
  m_editor->SendMessageA(SCI_ADDTEXT, bytes.size(), reinterpret_cast<intptr_t>(bytes.data()));
  return true;
}

void DbgScriptDocument::Open(const CStr& name, ScintillaWrapper* editor) {
  if (m_editorDocument) g_Kernel->LogPrintf("Error: not closed scintilla-document in open");
  m_editor = editor;
  m_firstVisibleLine = 0;
  m_caretLine = 0;
  m_currentLineMarker = -1;
  m_editorDocument = m_editor->CreateDocument();
  // The new document has to be selected before the lexer, the text and the tab settings are sent,
  // or they would go to the one shown before.
  Activate();
  // The editor keeps its lexer with each document: a new one gets the Lua lexer of its own.
  m_editor->SetLuaLexer();
  // An empty file name marks a document without a readable file: Save and Reload turn it away and
  // NameEquals matches nothing.
  if (ReadFile(name)) m_fileName = name;
  else m_fileName = CStr("");
  m_editor->SendMessageA(SCI_SETTABWIDTH, 4, 0);
  m_editor->SendMessageA(SCI_SETUSETABS, 1, 0);
  m_editor->SendMessageA(SCI_SETINDENT, 4, 0);
}

// Both jumps move the caret, so the caret's line goes last; the first one only brings the old top
// line into view.
void DbgScriptDocument::Activate() {
  if (!m_editor) return;
  m_editor->SelectDocument(m_editorDocument);
  m_editor->Focus();
  m_editor->SendMessageA(SCI_GOTOLINE, static_cast<uintptr_t>(m_firstVisibleLine), 0);
  m_editor->SendMessageA(SCI_GOTOLINE, static_cast<uintptr_t>(m_caretLine), 0);
}

// Reads the view from the editor, so it has to run while this document is still the selected one.
void DbgScriptDocument::SaveViewState() {
  if (!m_editor) return;
  m_firstVisibleLine = static_cast<int>(m_editor->SendMessageA(SCI_GETFIRSTVISIBLELINE, 0, 0));
  const long caret = m_editor->SendMessageA(SCI_GETCURRENTPOS, 0, 0);
  m_caretLine = static_cast<int>(m_editor->SendMessageA(SCI_LINEFROMPOSITION, static_cast<uintptr_t>(caret), 0));
}

bool DbgScriptDocument::Save() {
  tln::fs::FileServer* server = g_Kernel->GetFileServer();
  if (!server || !m_editor || m_fileName.Length() == 0) return false;
  const std::string text = EditorText(*m_editor);
  // The whole text goes to a file beside the script first, so a failed write never leaves
  // the script cut short.
  const CStr temp = m_fileName + CStr(".tmp");
  tln::fs::FileStream stream(server);
  if (!stream.Open(temp, tln::fs::IFileStream::kModeWrite | tln::fs::IFileStream::kModeDiskOnly)) return false;
  size_t written = 0;
  while (written < text.size()) {
    // Write takes an unsigned count, so long text goes in pieces of at most 1 GiB: 2.5 GiB takes
    // pieces of 1, 1 and 0.5.
    const size_t chunk = std::min<size_t>(text.size() - written, 1u << 30);
    const unsigned n = stream.Write(text.data() + written, static_cast<unsigned>(chunk));
    if (n == 0) break;
    written += n;
  }
  const bool closed = stream.Close();
  const std::string tempPath = DiskPath(*server, temp);
  const std::string targetPath = DiskPath(*server, m_fileName);
  // The rename comes last and only after a full write and a good close, as it replaces the script
  // in one step. On failure the temporary file is erased and the script keeps its old contents.
  if (written != text.size() || !closed || tempPath.empty() || targetPath.empty() ||
      std::rename(tempPath.c_str(), targetPath.c_str()) != 0) {
    server->EraseFile(temp);
    return false;
  }
  return true;
}

int DbgScriptDocument::Reload() {
  Activate();
  if (m_fileName.Length() == 0) return 0;
  // A marker number of -1 removes markers of every kind. The old handles are dead after this, so
  // the loop below sets new markers on the stored lines; the lines themselves do not change, so
  // the revision stays.
  m_editor->SendMessageA(SCI_MARKERDELETEALL, static_cast<uintptr_t>(-1), 0);
  m_currentLineMarker = -1;
  ReadFile(m_fileName);
  for (auto& [line, handle] : m_breakpoints)
    handle = static_cast<int>(m_editor->SendMessageA(SCI_MARKERADD, static_cast<uintptr_t>(line), kMarkerBreakpoint));
  return 1;
}

void DbgScriptDocument::Close() {
  if (m_editor && m_editorDocument) m_editor->ReleaseDocument(m_editorDocument);
  // With the handle at zero a second Close does nothing and the destructor stays quiet.
  m_editorDocument = 0;
}

void DbgScriptDocument::SetCurrentLine(int line, bool error) {
  if (!m_editor) return;
  // Removing by handle takes away just this marker; a breakpoint marker on the same line stays.
  if (m_currentLineMarker != -1) m_editor->SendMessageA(SCI_MARKERDELETEHANDLE, static_cast<uintptr_t>(m_currentLineMarker), 0);
  GoToLine(line);
  m_currentLineMarker = m_editor->SetMark(line, error ? kMarkerError : kMarkerCurrentLine);
}

void DbgScriptDocument::ClearCurrentLine() {
  if (m_editor && m_currentLineMarker != -1)
    m_editor->SendMessageA(SCI_MARKERDELETEHANDLE, static_cast<uintptr_t>(m_currentLineMarker), 0);
  m_currentLineMarker = -1;
}

void DbgScriptDocument::GoToLine(int line) {
  if (m_editor) m_editor->SendMessageA(SCI_GOTOLINE, static_cast<uintptr_t>(line), 0);
}

void DbgScriptDocument::ToggleBreakpoint(int position) {
  if (!m_editor) return;
  if (position == -1) position = static_cast<int>(m_editor->SendMessageA(SCI_GETCURRENTPOS, 0, 0));
  const int line = static_cast<int>(m_editor->SendMessageA(SCI_LINEFROMPOSITION, static_cast<uintptr_t>(position), 0));
  // SetMark's result decides the direction: -1 is taken as a mark removed, anything else is the
  // handle of a new one.
  const int handle = m_editor->SetMark(line, kMarkerBreakpoint);
  if (handle == -1) m_breakpoints.erase(line);
  else m_breakpoints[line] = handle;
  BreakpointsChanged();
}

void DbgScriptDocument::RefreshBreakpointLines() {
  std::map<int, int> moved;
  for (const auto& [line, handle] : m_breakpoints) {
    const int now = static_cast<int>(m_editor->SendMessageA(SCI_MARKERLINEFROMHANDLE, static_cast<uintptr_t>(handle), 0));
    moved[now < 0 ? line : now] = handle;
  }
  m_breakpoints.swap(moved);
  BreakpointsChanged();
}

bool DbgScriptDocument::NameEquals(const char* name) const {
  if (!name || m_fileName.Length() == 0) return false;
  if (strcasecmp(m_fileName.c_str(), name) == 0) return true;
  // A name through a folder alias ("%data_engine%/scripts/server.lua", as the game-logic
  // server runs its script) names the file its plain name names.
  tln::fs::FileServer* server = g_Kernel ? g_Kernel->m_fileServer : nullptr;
  // Disk paths are compared only when one of the names holds a '%', so plain names cost no path
  // lookup.
  if (!server || (!std::strchr(name, '%') && !std::strchr(m_fileName.c_str(), '%'))) return false;
  const std::string mine = DiskPath(*server, m_fileName), theirs = DiskPath(*server, CStr(name));
  return !mine.empty() && strcasecmp(mine.c_str(), theirs.c_str()) == 0;
}

void DbgScriptDocument::OnNotify(const dbgui::Notification& n) {
  if (!m_editor) return;
  if (n.code == dbgui::kCharAdded && n.ch == '\n') {
    const long caret = m_editor->SendMessageA(SCI_GETCURRENTPOS, 0, 0);
    const long line = m_editor->SendMessageA(SCI_LINEFROMPOSITION, static_cast<uintptr_t>(caret), 0);
    // The first line has none above it to copy the indentation from.
    if (line < 1) return;
    const long indent = m_editor->SendMessageA(SCI_GETLINEINDENTATION, static_cast<uintptr_t>(line - 1), 0);
    m_editor->SendMessageA(SCI_SETLINEINDENTATION, static_cast<uintptr_t>(line), indent);
    const long end = m_editor->SendMessageA(SCI_GETLINEINDENTPOSITION, static_cast<uintptr_t>(line), 0);
    m_editor->SendMessageA(SCI_GOTOPOS, static_cast<uintptr_t>(end), 0);
  } else if (n.code == dbgui::kMarginClick) {
    // The keys are brought up to date first, because toggling erases by the line as it is now: a
    // breakpoint still stored under 10 would not be found at 12.
    RefreshBreakpointLines();
    ToggleBreakpoint(n.position);
  }
}
