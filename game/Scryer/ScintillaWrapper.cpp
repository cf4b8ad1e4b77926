/*
 * Sets up a Scintilla editor for Lua source and toggles markers on its lines. Create runs
 * InitLuaLexer for the lexer, indentation and text styles, then lays out the margins and defines
 * the markers that SetMark can place. Everything goes through SendMessageA, and SetMark asks the
 * control for a line's markers instead of keeping its own record.
 */
#include "game/Scryer/ScintillaWrapper.h"

namespace {
constexpr const char* kLuaKeywords =
    "and break do else elseif end false for function global if in local nil not or repeat return then true until "
    "while";

intptr_t Text(const char* text) { return reinterpret_cast<intptr_t>(text); }
}  // namespace

void ScintillaWrapper::SetLuaLexer() {
  SendMessageA(SCI_SETLEXERLANGUAGE, 0, Text("lua"));
  SendMessageA(SCI_SETKEYWORDS, 0, Text(kLuaKeywords));
}

void ScintillaWrapper::InitLuaLexer() {
  SetLuaLexer();
  SendMessageA(SCI_SETINDENTATIONGUIDES, 1, 0);
  SendMessageA(SCI_SETTABWIDTH, 3, 0);
  SendMessageA(SCI_SETUSETABS, 0, 0);
  SendMessageA(SCI_SETEOLMODE, 0, 0);
  struct Style {
    int style;
    const char* font;
    int fore;  // -1: unchanged
    bool bold;
    int back;  // -1: unchanged
  };
  // Scintilla colours are 0xBBGGRR, so 0xFF0000 is blue. Black is 0, hence -1 for unchanged.
  const Style styles[] = {
      {32, "Verdana", -1, false, -1},    {0, nullptr, 0x808080, false, -1}, {2, "Courier", 0x00AA00, false, -1},
      {3, nullptr, 0x7F7F7F, false, -1}, {4, nullptr, 0xFF0000, false, -1}, {5, "Verdana", 0, true, -1},
      {6, nullptr, 0x7F007F, false, -1}, {7, nullptr, 0x7F007F, false, -1}, {10, "Verdana", 0, true, -1},
      {12, nullptr, 0, false, 0xE0C0E0},
  };
  for (const Style& s : styles) {
    // Without a font name the style keeps both its font and its size.
    if (s.font) {
      SendMessageA(SCI_STYLESETFONT, static_cast<uintptr_t>(s.style), Text(s.font));
      SendMessageA(SCI_STYLESETSIZE, static_cast<uintptr_t>(s.style), 9);
    }
    if (s.fore >= 0) SendMessageA(SCI_STYLESETFORE, static_cast<uintptr_t>(s.style), s.fore);
    if (s.bold) SendMessageA(SCI_STYLESETBOLD, static_cast<uintptr_t>(s.style), 1);
    if (s.back >= 0) {
      SendMessageA(SCI_STYLESETBACK, static_cast<uintptr_t>(s.style), s.back);
      // Carries the background on past the end of the text to the window's edge.
      SendMessageA(SCI_STYLESETEOLFILLED, static_cast<uintptr_t>(s.style), 1);
    }
  }
}

void ScintillaWrapper::Create() {
  InitLuaLexer();
  SendMessageA(SCI_SETMARGINTYPEN, 0, 1);
  // Room for six digits in the line number style (33): if a "9" is 8 pixels wide, the margin gets
  // 48.
  SendMessageA(SCI_SETMARGINWIDTHN, 0, 6 * SendMessageA(SCI_TEXTWIDTH, 33, Text("9")));
  SendMessageA(SCI_SETMARGINTYPEN, 1, 0);
  SendMessageA(SCI_SETMARGINWIDTHN, 1, 20);
  // Makes clicks in the marker margin raise a notification.
  SendMessageA(SCI_SETMARGINSENSITIVEN, 1, 1);
  struct Marker {
    int shape;
    int fore;
    int back;
  };
  // The row's position is the marker number.
  const Marker markers[] = {{0, 153, 153}, {2, 0, 0xFFFF}, {4, 0, 1118719}};
  for (uintptr_t i = 0; i < 3; ++i) {
    SendMessageA(SCI_MARKERDEFINE, i, markers[i].shape);
    SendMessageA(SCI_MARKERSETFORE, i, markers[i].fore);
    SendMessageA(SCI_MARKERSETBACK, i, markers[i].back);
  }
}

// Toggles the marker: returns -1 after removing it, otherwise the result of adding it.
int ScintillaWrapper::SetMark(int line, int marker) {
  // The reply is a bit mask with one bit per marker, so marker 2 is tested with 4.
  const long set = SendMessageA(SCI_MARKERGET, static_cast<uintptr_t>(line), 0);
  if (set & (1L << marker)) {
    SendMessageA(SCI_MARKERDELETE, static_cast<uintptr_t>(line), marker);
    return -1;
  }
  return static_cast<int>(SendMessageA(SCI_MARKERADD, static_cast<uintptr_t>(line), marker));
}
