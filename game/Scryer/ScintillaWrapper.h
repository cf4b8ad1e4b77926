#pragma once
// The debugger's one source editor. It drives the editor through its message numbers; the
// window that holds it is the debugger window's (the external debugger plug-in that could
// share it does not exist here).
#include <cstdint>

#include "platform/dbgui/DbgUi.h"

// Editor messages the debugger sends.
enum : unsigned {
  SCI_GOTOPOS = 2025,
  SCI_MARKERLINEFROMHANDLE = 2017,
  SCI_MARKERDELETEHANDLE = 2018,
  SCI_SETTABWIDTH = 2036,
  SCI_MARKERDEFINE = 2040,
  SCI_MARKERSETFORE = 2041,
  SCI_MARKERSETBACK = 2042,
  SCI_MARKERADD = 2043,
  SCI_MARKERDELETE = 2044,
  SCI_MARKERDELETEALL = 2045,
  SCI_MARKERGET = 2046,
  SCI_SETMARGINTYPEN = 2240,
  SCI_SETMARGINWIDTHN = 2242,
  SCI_SETMARGINSENSITIVEN = 2246,
  SCI_STYLESETFORE = 2051,
  SCI_STYLESETBACK = 2052,
  SCI_STYLESETBOLD = 2053,
  SCI_STYLESETSIZE = 2055,
  SCI_STYLESETFONT = 2056,
  SCI_STYLESETEOLFILLED = 2057,
  SCI_SETEOLMODE = 2031,
  SCI_SETINDENT = 2122,
  SCI_SETUSETABS = 2124,
  SCI_SETLINEINDENTATION = 2126,
  SCI_GETLINEINDENTATION = 2127,
  SCI_GETLINEINDENTPOSITION = 2128,
  SCI_SETINDENTATIONGUIDES = 2132,
  SCI_GETFIRSTVISIBLELINE = 2152,
  SCI_GETCURRENTPOS = 2008,
  SCI_LINEFROMPOSITION = 2166,
  SCI_POSITIONFROMLINE = 2167,
  SCI_SETTEXT = 2181,
  SCI_GETTEXT = 2182,
  SCI_GETTEXTLENGTH = 2183,
  SCI_GOTOLINE = 2024,
  SCI_TEXTWIDTH = 2276,
  SCI_SETDOCPOINTER = 2358,
  SCI_CREATEDOCUMENT = 2375,
  SCI_RELEASEDOCUMENT = 2377,
  SCI_SETLEXERLANGUAGE = 4006,
  SCI_SETKEYWORDS = 4005,
  SCI_INSERTTEXT = 2003,
  SCI_ADDTEXT = 2001,
  SCI_CLEARALL = 2004,
};

class ScintillaWrapper {
 public:
  explicit ScintillaWrapper(dbgui::Editor* editor = nullptr) : m_editor(editor) {}
  virtual ~ScintillaWrapper() = default;
  ScintillaWrapper(const ScintillaWrapper&) = default;
  ScintillaWrapper& operator=(const ScintillaWrapper&) = default;

  // Lexer, margins and the three markers.
  void Create();
  void InitLuaLexer();
  // The Lua lexer and its keywords for the current document (each document keeps its own).
  void SetLuaLexer();
  intptr_t CreateDocument() { return SendMessageA(SCI_CREATEDOCUMENT, 0, 0); }
  void ReleaseDocument(intptr_t document) { SendMessageA(SCI_RELEASEDOCUMENT, 0, document); }
  void SelectDocument(intptr_t document) { SendMessageA(SCI_SETDOCPOINTER, 0, document); }
  // Removes the marker when the line has it (-1), else adds it and gives its handle.
  int SetMark(int line, int marker);
  long SendMessageA(unsigned message, uintptr_t wParam, intptr_t lParam) {
    return m_editor ? m_editor->Send(message, wParam, lParam) : 0;
  }
  void ShowWindow(bool show) {
    if (m_editor) m_editor->Show(show);
  }
  void Focus() {
    if (m_editor) m_editor->Focus();
  }
  virtual int OnWmNotify(unsigned, intptr_t) { return 0; }

 private:
  dbgui::Editor* m_editor;
};

// Editor markers.
enum : int { kMarkerBreakpoint = 0, kMarkerCurrentLine = 1, kMarkerError = 2 };
