#pragma once
// The engine's one in-game console: the registry of commands and variables, the command-line
// grammar, the scroll-back ring of fixed-width lines, the input history and the line editor.
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/console/IConsole.h"

struct lua_State;

namespace tln {

class ConsoleImp : public IConsole, public IConHandler {
 public:
  static constexpr int kRingSize = 65536;
  static constexpr int kHistorySlots = 32;
  static constexpr int kLineSize = 256;  // a slot: 255 characters and the terminator
  static constexpr int kMaxLineLength = kLineSize - 1;
  static constexpr int kCellWidth = 12;
  static constexpr int kCellHeight = 14;
  static constexpr int kNarrowWidth = 38;  // W of a screen too narrow for three columns
  static constexpr int kOverlayLines = 5;
  // conExec files running inside each other; a file that runs itself stops here.
  static constexpr int kMaxExecDepth = 8;
  enum State : int { kStateNone = 0, kStateClosed = 3, kStateOpen = 4 };

  ConsoleImp();
  ~ConsoleImp() override;
  ConsoleImp(const ConsoleImp&) = delete;
  ConsoleImp& operator=(const ConsoleImp&) = delete;
  TLN_DECLARE_CLASS()

  // IConsole
  void RegisterCommand(const char* name, int id, IConHandler* handler) override;
  void RegisterVariable(CVar* var, IConHandler* handler) override;
  void UnregisterVariable(CVar* var) override;
  int Init(int width, int height) override;
  void ClearText() override;
  int Resize(int width, int height) override;
  void Print(const CStr& text) override;
  int Render() override;
  void Draw() override;
  void SetOverlay(bool on) override;
  void SetOverlayLines(int count) override;
  bool DumpText(const char* fileName) override;
  void ScrollUp(int lines) override;
  void ScrollDown(int lines) override;
  void ScrollToStart() override;
  void ScrollToEnd() override;
  bool IsOpen() override;
  bool Show(bool open) override;
  bool Toggle() override;
  void SetScreenSize(float fraction) override;
  int InputLine(const CStr& line) override;
  void ExecuteCommand(const CStr& line) override;
  int LoadVariables(const CStr& fileName) override;
  int SaveVariables(const CStr& fileName) override;
  void UnregisterCommands(IConHandler* handler) override;

  // IEventHandler
  int OnEvent(const AppEvent& event) override;

  // IConHandler: the built-in commands.
  int OnConsoleCommand(int id, ConsoleArgs* args) override;
  bool OnConsoleVariable(CVar* var, ConsoleArgs* args) override;

  void RegisterBuiltinCommands();
  // Sets the named variable (unless it is read-only) and tells the variable listener (the game
  // logic) of the change; the listener's answer, or null when no variable has the name, nothing
  // was set or no listener is installed.
  const char* SetVar(const char* name, const char* value);
  // Installed by the kernel's composition, which knows the game logic above the console.
  using VariableListener = const char* (*)(const char* name, const char* value);
  // Gives back the listener it replaces.
  static VariableListener SetVariableListener(VariableListener listener);
  // The line editor: one 16-bit key code. Codes outside 16 bits are ignored.
  void ProcessKey(int code);
  // "conExec": types every line of the file into the input line and submits it.
  void RunFile(const CStr& fileName);
  // Keeps a value read from the variable file for a variable registered later; the first
  // value of a name stays.
  void AddLoadedValue(const CStr& name, const CStr& value);

  // The first variable or command of exactly that name, or null / -1.
  CVar* FindVariable(const char* name) const;
  int FindCommand(const char* name) const;
  const std::vector<CVar*>& GetVariables() const { return m_vars; }
  std::vector<CStr> GetCommandNames() const;

  // "(" call " @ " line "): " result text "\n" message, from the script server's last error.
  static CStr ScriptErrorText(int code);

  // State for the window side and for inspection.
  int GetState() const;
  int GetLineWidth() const;     // W, -1 before Init
  int GetLineCapacity() const;  // C
  int64_t GetLastLine() const;  // L
  int64_t GetViewLine() const;  // V
  int GetColumn() const;
  // The W characters of line n (blanks included); "" when n is not in the ring.
  CStr GetLine(int64_t n) const;
  CStr GetInputText() const;
  int GetCursor() const;
  float GetScreenSizeFraction() const;
  bool GetOverlay() const;
  int GetOverlayLines() const;
  void SetDrawnHeight(int pixels);

  // Script methods; bound when the script machine exists.
  static int LuaClear(lua_State* L);
  static int LuaPrintF(lua_State* L);
  static int LuaInputLine(lua_State* L);
  static int LuaExecuteCommand(lua_State* L);
  static int LuaToggle(lua_State* L);
  static int LuaSetScreenSize(lua_State* L);
  static int LuaGetVar(lua_State* L);
  static int LuaSetVar(lua_State* L);

 private:
  struct Command {
    int id;
    char* name;  // through the kernel allocator
    IConHandler* handler;
  };

  // Callers hold m_mutex.
  void PrintLocked(const char* text, int length);
  // scratch: a ring-sized buffer to keep the old lines in, or null.
  int ResizeLocked(int width, int height, char* scratch);
  char* LineAt(int64_t n) {
    int64_t pos = n % m_capacity;
    if (pos < 0) pos += m_capacity;
    return m_ring + pos * m_width;
  }
  bool InRing(int64_t n) const;
  char* CurrentSlot() { return m_history[m_current]; }
  void SetLineLocked(const char* text, int length, int cursor);

  void HistoryBack();
  void HistoryForward();
  void Paste();
  void Submit();
  void CompleteName();
  void CompleteScriptName();
  void RunScriptLine(const char* line);
  void DrawOverlay();

  mutable std::mutex m_mutex;  // the ring, the view, the input history and the editor

  int m_state = kStateNone;
  std::vector<Command> m_commands;  // sorted by name, equal names in registration order
  std::vector<CVar*> m_vars;        // the same
  std::vector<std::pair<CStr, CStr>> m_loaded;
  // Name -> position in m_loaded of its first value: a variable file of many names must
  // not make loading quadratic.
  std::unordered_map<std::string, size_t> m_loadedIndex;
  int m_execDepth = 0;

  char m_ring[kRingSize];
  int m_width = -1;     // W
  int m_capacity = 0;   // C
  int64_t m_last = 0;   // L
  int64_t m_view = 0;   // V
  int m_column = 0;
  bool m_carriageReturn = false;

  char m_history[kHistorySlots][kLineSize];
  int m_current = 0;
  int m_browse = 0;
  int m_cursor = 0;
  int m_length = 0;

  int m_screenWidth = 0;
  int m_screenHeight = 0;
  int m_cellWidth = kCellWidth;
  int m_cellHeight = kCellHeight;
  float m_sizeFraction = 0.5f;
  bool m_overlay = false;
  int m_overlayLines = kOverlayLines;
  int m_drawnHeight = 0;
};

}  // namespace tln
