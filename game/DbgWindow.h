#pragma once
// The in-game script debugger's window.
// Placeholder: least form until the script debugger lands: Show keeps a flag, and the document
// it opens keeps its file name and the lines whose breakpoints were toggled.
#include <memory>
#include <set>

#include "core/stringtln.h"

namespace game {

class DbgScriptDocument {
 public:
  explicit DbgScriptDocument(const CStr& name) : m_name(name) {}
  const CStr& GetName() const { return m_name; }
  void ToggleBreakpoint(int line) {
    if (!m_breakpoints.erase(line)) m_breakpoints.insert(line);
  }
  bool HasBreakpoint(int line) const { return m_breakpoints.count(line) != 0; }

 private:
  CStr m_name;
  std::set<int> m_breakpoints;
};

class DbgWindow {
 public:
  void Show(bool show) { m_shown = show; }
  bool IsShown() const { return m_shown; }
  // The document of the file, opened once.
  DbgScriptDocument* OpenDocument(const CStr& name) {
    if (!m_document || !(m_document->GetName() == name)) m_document = std::make_unique<DbgScriptDocument>(name);
    return m_document.get();
  }
  DbgScriptDocument* GetDocument() const { return m_document.get(); }

 private:
  bool m_shown = false;
  std::unique_ptr<DbgScriptDocument> m_document;
};

}  // namespace game
