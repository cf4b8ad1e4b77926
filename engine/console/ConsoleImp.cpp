/*
 * Keeps the registered commands and variables in lists sorted by name, the printed text in a fixed
 * ring of equally wide lines, and the typed line in the current slot of a history ring. Key events
 * run from OnEvent through ProcessKey into that slot; Enter echoes the line through Print and
 * hands it to ExecuteCommand when it starts with a slash or backslash, otherwise to the script
 * server. One non-recursive mutex guards the ring, layout and editor state: methods ending in
 * Locked expect it held, while handlers, scripts and Print are called with it released. The
 * command and variable lists are used without it, so callers must order registration and lookup
 * themselves. Print drops text while the state is kStateNone, which Init ends.
 */
#include "engine/console/ConsoleImp.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "core/Kernel.h"
#include "engine/script/FuncArg.h"
#include "engine/script/ScriptServer.h"

namespace tln {
namespace {

// Shared by all consoles of the process; atomic so that SetVar can read it while another thread
// exchanges it.
std::atomic<ConsoleImp::VariableListener> g_variableListener{nullptr};

// Used both for the cursor's word jumps and to cut out the word CompleteScriptName completes:
// "a.b" is two words, "a_b" is one.
const char kWordDelimiters[] = " ,.()\t|+-=/*";
// strchr also finds the string's own terminator, so zero is excluded first; otherwise the end of a
// line would count as a delimiter.
bool IsWordDelimiter(char c) { return c != 0 && std::strchr(kWordDelimiters, c) != nullptr; }

// Characters that belong to a word for wrapping: printable and not blank.
bool IsWrapChar(unsigned char c) { return c >= 33 && c <= 127; }

bool IsCommandLead(char c) { return c == '/' || c == '\\'; }

struct BuiltinCommand {
  const char* name;
  int id;
};
// The ids are handed back to OnConsoleCommand of the console itself, so a number changed here must
// change in that handler too.
constexpr BuiltinCommand kBuiltinCommands[] = {
    {"conClear", 0}, {"conDump", 1},  {"conCVarList", 2}, {"conCmdList", 3},
    {"conDebug", 4}, {"conExec", 5},  {"conScript", 6},
};

// The caller owns the copy and gives it back through m_fnFree; null when the allocation fails.
char* CopyName(const char* name) {
  const size_t n = std::strlen(name);
  char* copy = static_cast<char*>(g_Kernel->m_fnAlloc(n + 1, nullptr, 0));
  if (copy) std::memcpy(copy, name, n + 1);
  return copy;
}

// Tabs become four blanks: runs of tabs separate like one, trailing tabs vanish, a leading
// tab gives four blanks in front.
std::string ExpandTabs(const char* text, size_t length) {
  std::string out;
  out.reserve(length + 16);
  // Only the leading run needs this, as the loop puts blanks in front of every piece but the
  // first: "\ta\t\tb\t" becomes "    a    b". Text of tabs alone becomes four blanks.
  if (length && text[0] == '\t') out.append(4, ' ');
  bool first = true;
  size_t i = 0;
  while (i < length) {
    while (i < length && text[i] == '\t') ++i;
    if (i >= length) break;
    size_t j = i;
    while (j < length && text[j] != '\t') ++j;
    if (!first) out.append(4, ' ');
    out.append(text + i, j - i);
    first = false;
    i = j;
  }
  return out;
}

}  // namespace

ConsoleImp::ConsoleImp() {
  std::memset(m_ring, ' ', sizeof m_ring);
  // An empty first byte marks an unused slot, which the history walk skips.
  std::memset(m_history, 0, sizeof m_history);
}

ConsoleImp::~ConsoleImp() {
  // Only the command names belong to the console. Variables are borrowed pointers and are not
  // deleted.
  for (Command& c : m_commands) {
    if (c.name) g_Kernel->m_fnFree(c.name, nullptr, 0);
  }
  m_commands.clear();
  m_vars.clear();
  m_loaded.clear();
  m_loadedIndex.clear();
}

// ---- registration -------------------------------------------------------------------------

void ConsoleImp::RegisterCommand(const char* name, int id, IConHandler* handler) {
  Command cmd{id, CopyName(name ? name : ""), handler};
  // Without memory for the name the command is left out; the sorted searches and strcmp scans rely
  // on names that are not null.
  if (!cmd.name) return;
  // In front of the first entry that sorts after it: equal names keep their order.
  auto at = std::upper_bound(m_commands.begin(), m_commands.end(), cmd.name,
                             [](const char* n, const Command& c) { return std::strcmp(n, c.name) < 0; });
  // With duplicate names, the front-to-back scans of FindCommand and ExecuteCommand therefore
  // reach the one registered first.
  m_commands.insert(at, cmd);
}

void ConsoleImp::RegisterVariable(CVar* var, IConHandler* handler) {
  if (!var) return;
  // A null handler leaves the one the variable already has.
  if (handler) var->SetHandler(handler);
  auto found = m_loadedIndex.find(std::string(var->GetName().c_str()));
  // A value loaded before the variable existed is applied now, without the read-only test or the
  // listener call of SetVar. The loaded entry stays, so registering the same name again applies it
  // again.
  if (found != m_loadedIndex.end()) var->SetFromText(m_loaded[found->second].second.c_str(), true);
  auto at = std::upper_bound(m_vars.begin(), m_vars.end(), var, [](const CVar* a, const CVar* b) {
    return std::strcmp(a->GetName().c_str(), b->GetName().c_str()) < 0;
  });
  // The list keeps the bare pointer: the variable must be unregistered before it is destroyed, and
  // its name must not change meanwhile or the binary search breaks.
  m_vars.insert(at, var);
}

void ConsoleImp::UnregisterCommands(IConHandler* handler) {
  // A null handler would match every command registered without one, so it removes nothing.
  if (!handler) return;
  auto keep = std::remove_if(m_commands.begin(), m_commands.end(), [handler](Command& c) {
    if (c.handler != handler) return false;
    // Freed inside the predicate, because after remove_if the leftover tail may still hold the
    // name pointers of entries that were kept.
    if (c.name) g_Kernel->m_fnFree(c.name, nullptr, 0);
    c.name = nullptr;
    return true;
  });
  m_commands.erase(keep, m_commands.end());
}

void ConsoleImp::UnregisterVariable(CVar* var) {
  // Searched by address, not by name, since names may repeat; an unknown pointer changes nothing.
  auto it = std::find(m_vars.begin(), m_vars.end(), var);
  if (it != m_vars.end()) m_vars.erase(it);
}

void ConsoleImp::AddLoadedValue(const CStr& name, const CStr& value) {
  // The first value for a name wins. The index stored is the position the next line fills, so
  // m_loaded may only grow at its end while the index is in use.
  if (!m_loadedIndex.emplace(std::string(name.c_str()), m_loaded.size()).second) return;
  m_loaded.emplace_back(name, value);
}

CVar* ConsoleImp::FindVariable(const char* name) const {
  if (!name) return nullptr;
  // The list is sorted by name: the first of equal names is the first registered.
  auto at = std::lower_bound(m_vars.begin(), m_vars.end(), name, [](const CVar* v, const char* n) {
    return std::strcmp(v->GetName().c_str(), n) < 0;
  });
  // lower_bound stops at the first name that is not smaller, which may be another one: a search
  // for "fov" can land on "fovMax". Hence the test for equality.
  return at != m_vars.end() && std::strcmp((*at)->GetName().c_str(), name) == 0 ? *at : nullptr;
}

int ConsoleImp::FindCommand(const char* name) const {
  if (!name) return -1;
  for (size_t i = 0; i < m_commands.size(); ++i) {
    // The index returned holds only until the next registration or removal, which shifts the
    // entries.
    if (std::strcmp(m_commands[i].name, name) == 0) return static_cast<int>(i);
  }
  return -1;
}

std::vector<CStr> ConsoleImp::GetCommandNames() const {
  std::vector<CStr> names;
  names.reserve(m_commands.size());
  for (const Command& c : m_commands) names.emplace_back(c.name);
  return names;
}

void ConsoleImp::RegisterBuiltinCommands() {
  for (const BuiltinCommand& c : kBuiltinCommands) RegisterCommand(c.name, c.id, this);
}

// ---- layout and state ---------------------------------------------------------------------

int ConsoleImp::Init(int width, int height) {
  RegisterBuiltinCommands();
  std::lock_guard<std::mutex> lock(m_mutex);
  m_sizeFraction = 0.5f;
  m_ring[0] = 0;
  m_last = 0;
  m_column = 0;
  m_view = 0;
  m_capacity = 0;
  m_drawnHeight = 0;
  m_screenWidth = width;
  m_screenHeight = height;
  // No computed width is -1, so ResizeLocked cannot take its early return, and the zero capacity
  // above tells it that there are no old lines to keep.
  m_width = -1;
  m_cellWidth = kCellWidth;
  m_cellHeight = kCellHeight;
  const int result = ResizeLocked(width, height, nullptr);
  m_state = kStateClosed;
  return result;
}

int ConsoleImp::Resize(int width, int height) {
  // Taken before the lock: nothing that could report or log runs under it.
  std::unique_ptr<char[]> scratch(new (std::nothrow) char[kRingSize]);
  std::lock_guard<std::mutex> lock(m_mutex);
  return ResizeLocked(width, height, scratch.get());
}

int ConsoleImp::ResizeLocked(int width, int height, char* scratch) {
  // The caller holds m_mutex. The result is the column count when the line width stays the same,
  // else the number of the last line. With cells 8 pixels wide, a width of 640 gives 80 columns
  // and lines of 78 characters.
  m_screenWidth = width;
  m_screenHeight = height;
  const int columns = width / (m_cellWidth > 0 ? m_cellWidth : kCellWidth);
  // A line is at most the whole ring, so the ring always holds at least one line.
  const int newWidth = columns >= 3 ? std::min(columns - 2, kRingSize) : kNarrowWidth;
  // With the same line width the text, view and column stay untouched; only the stored screen size
  // has changed.
  if (newWidth == m_width) return columns;

  const int oldWidth = m_width;
  const int oldCapacity = m_capacity;
  const int64_t oldLast = m_last;
  // Without a scratch ring (none at Init, or no memory) the old lines cannot be kept.
  const char* old = nullptr;
  // A window under three columns gets kNarrowWidth lines and starts blank, even with a scratch
  // ring.
  if (scratch && columns >= 3 && oldCapacity > 0 && oldWidth > 0) {
    std::memcpy(scratch, m_ring, kRingSize);
    old = scratch;
  }
  m_width = newWidth;
  m_capacity = kRingSize / newWidth;
  std::memset(m_ring, ' ', kRingSize);
  if (old) {
    // The newest lines stay, the last one at the end of the new ring.
    const int keep = std::min(m_capacity, oldCapacity);
    // Lines are not wrapped anew: longer ones are cut at the new width, shorter ones keep the
    // blanks of the memset behind them.
    const int copy = std::min(newWidth, oldWidth);
    for (int i = 0; i < keep; ++i) {
      int64_t from = (oldLast - i) % oldCapacity;
      if (from < 0) from += oldCapacity;
      std::memcpy(m_ring + static_cast<int64_t>(m_capacity - 1 - i) * newWidth, old + from * oldWidth,
                  static_cast<size_t>(copy));
    }
  }
  // Line numbers start over so that the newest line matches the last slot it was copied to. The
  // view jumps to the end, wherever it was scrolled to before.
  m_last = m_capacity - 1;
  m_view = m_capacity - 1;
  // The column is kept; past a narrower line's end the next character starts a new line.
  if (m_column >= m_width) m_column = 0;
  return m_capacity - 1;
}

void ConsoleImp::SetOverlay(bool on) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_overlay = on;
}

void ConsoleImp::SetOverlayLines(int count) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_overlayLines = count;
}

bool ConsoleImp::IsOpen() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_state == kStateOpen;
}

bool ConsoleImp::Show(bool open) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Until Init has run there is no window state to change, and the caller gets false.
  if (m_state == kStateNone) return false;
  m_state = open ? kStateOpen : kStateClosed;
  return true;
}

bool ConsoleImp::Toggle() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_state == kStateNone) return false;
  m_state = m_state == kStateClosed ? kStateOpen : kStateClosed;
  return true;
}

void ConsoleImp::SetScreenSize(float fraction) {
  // Written so that NaN ends at the lower limit.
  if (!(fraction >= 0.2f)) fraction = 0.2f;
  if (fraction > 1.0f) fraction = 1.0f;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_sizeFraction = fraction;
}

// ---- the text ring ------------------------------------------------------------------------

bool ConsoleImp::InRing(int64_t n) const {
  return m_capacity > 0 && m_width > 0 && n >= 0 && n <= m_last && m_last - n < m_capacity;
}

void ConsoleImp::Print(const CStr& text) {
  // Takes the lock itself, so it must not be called with m_mutex held. Lengths are clamped because
  // PrintLocked counts in int.
  const char* s = text.c_str();
  const size_t length = std::strlen(s);
  if (std::memchr(s, '\t', length)) {
    // Expanded before the lock is taken: allocation stays outside the console's lock.
    const std::string expanded = ExpandTabs(s, length);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_state != kStateNone) PrintLocked(expanded.data(), static_cast<int>(std::min<size_t>(expanded.size(), INT32_MAX)));
    return;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_state != kStateNone) PrintLocked(s, static_cast<int>(std::min<size_t>(length, INT32_MAX)));
}

void ConsoleImp::PrintLocked(const char* text, int length) {
  // Everything below divides by the capacity or advances by the width; a zero width would never
  // finish.
  if (m_capacity <= 0 || m_width <= 0) return;
  // Character by character the rule is: (1) a word character whose word, counted from it
  // and at most W, is shorter than W and does not fit the rest of the line moves to column
  // 0; (2) a pending carriage return takes the line number back by one; (3) at column 0 a
  // new blank line starts (the view follows when it showed the last line); (4) a line feed
  // or carriage return sets column 0, anything else is stored and the column wraps at W.
  // Below, runs of characters are handled at once with the same result: the word count is
  // taken once per word, and within a word only its first character and the first one
  // with fewer than W left can wrap.
  //
  // The state lives in locals: stores into the ring could alias the members.
  const int width = m_width;
  const int64_t capacity = m_capacity;
  char* const ring = m_ring;
  int64_t last = m_last;
  int64_t view = m_view;
  int column = m_column;
  bool carriageReturn = m_carriageReturn;
  char* line = nullptr;
  auto lineAt = [&](int64_t n) {
    int64_t pos = n % capacity;
    if (pos < 0) pos += capacity;
    return ring + pos * width;
  };
  if (column != 0) line = lineAt(last);
  // Steps 2 and 3 before a character.
  auto startCharacter = [&] {
    if (carriageReturn) {
      // After a carriage return the column is 0, so the step below adds the one back and the same
      // line is blanked and written again: "10%\r20%" leaves just "20%".
      --last;
      carriageReturn = false;
    }
    if (column == 0) {
      if (view == last) view = last + 1;
      ++last;
      line = lineAt(last);
      // The slot may still hold the line from one capacity earlier, whose tail would show behind a
      // shorter text.
      std::memset(line, ' ', static_cast<size_t>(width));
    }
  };
  // Stores n characters that cannot wrap as words, line by line.
  auto store = [&](const char* p, int n) {
    while (n > 0) {
      startCharacter();
      const int k = std::min(n, width - column);
      std::memcpy(line + column, p, static_cast<size_t>(k));
      column += k;
      // A full line only resets the column; the next character begins the new line. With a width
      // of 80, 80 characters and a line feed therefore take two lines, the second one blank.
      if (column >= width) column = 0;
      p += k;
      n -= k;
    }
  };

  // The next line feed and carriage return, each looked up again only once passed.
  int nextFeed = -1;
  int nextReturn = -1;
  auto nextOf = [&](char what, int from) {
    const void* p = std::memchr(text + from, what, static_cast<size_t>(length - from));
    return p ? static_cast<int>(static_cast<const char*>(p) - text) : length;
  };
  int i = 0;
  while (i < length) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n' || c == '\r') {
      // A line feed after text only ends the line, while one at column 0 first starts a line here
      // and so leaves a blank one.
      startCharacter();
      column = 0;
      if (c == '\r') carriageReturn = true;
      ++i;
      continue;
    }
    // What fits the rest of this line with its words cannot wrap: up to a line break, the
    // end of the text, or the start of a word that runs past the line end.
    const int room = width - column;
    if (nextFeed < i) nextFeed = nextOf('\n', i);
    if (nextReturn < i) nextReturn = nextOf('\r', i);
    // Compared by subtraction, because i + room could overflow with a length close to INT32_MAX.
    int end = length - i > room ? i + room : length;
    end = std::min(end, std::min(nextFeed, nextReturn));
    // Only a cut between two word characters splits a word, so end backs up to its start. Width 10
    // and "hello world": end is 10, in front of "d", and moves back to 6; "hello " is stored and
    // the word is left to the code below.
    if (end == i + room && end < length && IsWrapChar(static_cast<unsigned char>(text[end]))) {
      while (end > i && IsWrapChar(static_cast<unsigned char>(text[end - 1]))) --end;
    }
    if (end > i) {
      store(text + i, end - i);
      i = end;
      continue;
    }
    // A word that crosses the line end. While W or more of it are left its count is W and
    // nothing wraps; the first character with fewer left wraps when the rest does not fit.
    int j = i + 1;
    while (j < length && IsWrapChar(static_cast<unsigned char>(text[j]))) ++j;
    const int run = j - i;
    // The last width - 1 characters form the tail, which fits on a fresh line. Width 5, column 2
    // and a word of 12: head is 8, filling 3 and then 5 places, and the tail of 4 goes on the next
    // line.
    const int head = run >= width ? run - (width - 1) : 0;
    store(text + i, head);
    const int tail = run - head;
    if (tail > 0) {
      // Resetting the column is enough to wrap: the rest of the line is already blank, and store
      // begins a new line at column 0.
      if (column + tail > width) column = 0;
      store(text + i + head, tail);
    }
    i = j;
  }
  m_last = last;
  m_view = view;
  m_column = column;
  m_carriageReturn = carriageReturn;
}

void ConsoleImp::ClearText() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Wipes only the characters. Line numbers, view and column stay, so the next text continues
  // where the last one ended.
  std::memset(m_ring, ' ', sizeof m_ring);
}

void ConsoleImp::ScrollUp(int lines) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_state == kStateNone) return;
  // No lower limit is set here, so the view may name a line outside the ring; GetLine answers ""
  // for such a number.
  m_view -= lines;
}

void ConsoleImp::ScrollDown(int lines) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_state == kStateNone) return;
  m_view = std::min<int64_t>(m_view + lines, m_last);
}

void ConsoleImp::ScrollToStart() {
  std::lock_guard<std::mutex> lock(m_mutex);
  const int cell = m_cellHeight > 0 ? m_cellHeight : kCellHeight;
  m_view = m_drawnHeight / cell + static_cast<int64_t>(m_capacity) - 5;
}

void ConsoleImp::ScrollToEnd() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_view = m_last;
}

// ---- commands and variables ---------------------------------------------------------------

const char* ConsoleImp::SetVar(const char* name, const char* value) {
  // Null comes back for an unknown or read-only variable, without a listener, and whenever the
  // listener itself returns it, so null does not mean that the value was refused.
  if (!name || !*name) return nullptr;
  CVar* var = FindVariable(name);
  // A read-only variable keeps its value, and the game logic hears of no change.
  if (!var || var->IsReadOnly()) return nullptr;
  if (!value) value = "";
  var->SetFromText(value, false);
  // Loaded once into a local, so that an exchange between the test and the call cannot put a null
  // there. The variable is already changed when the listener hears of it.
  const VariableListener listener = g_variableListener.load(std::memory_order_acquire);
  return listener ? listener(name, value) : nullptr;
}

ConsoleImp::VariableListener ConsoleImp::SetVariableListener(VariableListener listener) {
  // Returns the previous listener, so a caller can put it back later.
  return g_variableListener.exchange(listener, std::memory_order_acq_rel);
}

void ConsoleImp::ExecuteCommand(const CStr& line) {
  const char* s = line.c_str();
  // The first character is the leading "/" or "\".
  ConsoleArgs args(*s ? s + 1 : s);
  char name[ConsoleArgs::kArgBufferSize];
  args.CopyArg(0, name, sizeof name, ' ');

  // Commands come before variables, so a variable with a command's name cannot be reached from the
  // command line.
  for (const Command& c : m_commands) {
    if (std::strcmp(c.name, name) == 0) {
      if (c.handler) c.handler->OnConsoleCommand(c.id, &args);
      // Leaves at once: the handler may have registered or removed commands, which invalidates
      // this loop's iterators. A command without a handler ends here silently.
      return;
    }
  }

  CVar* var = FindVariable(name);
  if (!var) {
    Print(CStr("No command or variable found\n"));
    return;
  }
  if (var->IsReadOnly()) {
    Print(var->GetName() + CStr(" is a read-only variable\n"));
  } else {
    IConHandler* handler = var->GetHandler();
    // The handler is asked even when no value was typed. Its refusal leaves the value alone and
    // falls through to the report at the end.
    const bool allowed = !handler || handler->OnConsoleVariable(var, &args);
    const int count = args.GetArgCount(' ');
    if (allowed && count > 1) {
      // Copied into a string because GetArg reuses one buffer per thread, and the calls below
      // overwrite it.
      std::string value = args.GetArg(1, ' ');
      // These two kinds take the whole rest of the line, joined by single blanks: "/title my game"
      // sets "my game". For other kinds "/fov 90 80" sets "90".
      if (var->GetKind() == CVar::kText || var->GetKind() == CVar::kColor) {
        for (int i = 2; i < count; ++i) {
          value += ' ';
          value += args.GetArg(i, ' ');
        }
      }
      const CStr varName(var->GetName());
      SetVar(varName.c_str(), value.c_str());
      Print(varName + CStr(" changed to \"") + var->GetText() + CStr("\"\n"));
      return;
    }
  }
  // Reached by a name without a value, by a refused change and, after its notice, by a read-only
  // variable.
  const char* def = var->GetDefault();
  Print(CStr("\"") + var->GetName() + CStr("\" = \"") + var->GetText() + CStr("\" default: \"") +
        CStr(def ? def : "") + CStr("\"\n"));
}

// Variables registered with the console itself as handler are thus only shown by ExecuteCommand,
// not changed. SetVar does not ask the handler and still changes them.
bool ConsoleImp::OnConsoleVariable(CVar*, ConsoleArgs*) { return false; }

CStr ConsoleImp::ScriptErrorText(int code) {
  ScriptServer* server = g_Kernel ? g_Kernel->GetScriptServer() : nullptr;
  const ScriptError* e = server ? server->GetLastError() : nullptr;
  // Gives "(name @ line): result text", a line feed and then the message. Without error details
  // the name is empty, the line is 0 and the message is left out.
  CStr text("(");
  if (e) text += e->callName;
  text += CStr(" @ ");
  text += CStr(e ? e->line : 0);
  text += CStr("): ");
  text += CStr(ScriptServer::GetResultText(code));
  text += CStr("\n");
  if (e) text += e->message;
  return text;
}

void ConsoleImp::RunScriptLine(const char* line) {
  ScriptServer* server = g_Kernel ? g_Kernel->GetScriptServer() : nullptr;
  if (!server) return;
  // Runs without m_mutex, since a script may print to this console. Zero means success and prints
  // nothing; without a script server the line is ignored.
  const int code = server->ExecuteString(line, "console_string");
  if (code != 0) Print(ScriptErrorText(code) + CStr("\n"));
}

// ---- events and the line editor -----------------------------------------------------------

int ConsoleImp::OnEvent(const AppEvent& event) {
  switch (event.type) {
    case kEventFocusLost:
      Show(false);
      return 1;
    case kEventFocusGained:
      Show(true);
      return 1;
    case kEventKeyDown:
      // The low 16 bits carry the key together with its modifier bits, which ProcessKey tells
      // apart.
      ProcessKey(static_cast<int>(event.p1 & 0xFFFF));
      return 1;
    case kEventKeyUp:
      return 1;
    case kEventMouseWheel: {
      // Going through int16_t restores the sign of the low 16 bits: 0xFFFF becomes -1 and scrolls
      // down one line, 2 scrolls up two.
      const int n = static_cast<int16_t>(static_cast<uint16_t>(event.p2 & 0xFFFF));
      if (n > 0) {
        ScrollUp(n);
      } else {
        ScrollDown(-n);
      }
      return 1;
    }
    default:
      return 0;
  }
}

int ConsoleImp::InputLine(const CStr& line) {
  // Submits, and so runs, whatever was half typed, leaving an empty slot for the new text. Each
  // byte then goes through the normal key handling, so characters beyond kMaxLineLength are
  // dropped.
  ProcessKey(keys::kEnter);
  for (const char* p = line.c_str(); *p; ++p) {
    const int byte = static_cast<unsigned char>(*p);
    // Bytes from 128 up carry every modifier bit, so no row takes them.
    ProcessKey(byte < 128 ? byte : (keys::kModifiers | byte));
  }
  ProcessKey(keys::kEnter);
  return 1;
}

void ConsoleImp::SetLineLocked(const char* text, int length, int cursor) {
  if (length > kMaxLineLength) length = kMaxLineLength;
  if (length < 0) length = 0;
  char* slot = CurrentSlot();
  // memmove permits a text that overlaps the slot.
  std::memmove(slot, text, static_cast<size_t>(length));
  slot[length] = 0;
  m_length = length;
  // A cursor past the end is pulled back to it; the history methods pass kLineSize to mean "at the
  // end".
  m_cursor = cursor < 0 ? 0 : (cursor > length ? length : cursor);
}

void ConsoleImp::ProcessKey(int code) {
  if (code < 0 || code > 0xFFFF) return;
  using namespace keys;
  if (code == kUp) {
    HistoryBack();
    return;
  }
  if (code == kDown) {
    HistoryForward();
    return;
  }
  const int low = KeyNumber(code);
  // Tested before the paste row, so Insert with both Ctrl and Shift copies. The whole line is
  // taken, and the inner block releases the lock before the clipboard is called.
  if ((low == 'c' || low == kInsert) && (code & kCtrl)) {
    CStr text;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      text = CStr(CurrentSlot());
    }
    if (g_Kernel) g_Kernel->SetClipboardText(text.c_str());
    return;
  }
  if ((low == 'v' && (code & kCtrl)) || (low == kInsert && (code & kShift))) {
    Paste();
    return;
  }
  // Plain Tab treats any line as a command, and CompleteName puts a slash in front; Ctrl+Tab below
  // chooses by the first character.
  if (code == kTab) {
    CompleteName();
    return;
  }
  if (code == (kLeftCtrl | kTab)) {
    char first;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      first = CurrentSlot()[0];
    }
    if (first == 0) return;
    if (IsCommandLead(first)) {
      CompleteName();
    } else {
      CompleteScriptName();
    }
    return;
  }
  if (code == kEnter) {
    Submit();
    return;
  }

  // Rows that only edit the line.
  {
    // Held only for this block. The scroll methods further down take the same mutex, so calling
    // them from inside would deadlock.
    std::lock_guard<std::mutex> lock(m_mutex);
    char* slot = CurrentSlot();
    switch (code) {
      case kEscape:
        m_length = 0;
        m_cursor = 0;
        slot[0] = 0;
        return;
      case kBackspace:
        if (m_cursor > 0 && m_length > 0) {
          // The + 1 moves the terminator along: "abcd" with the cursor at 2 shifts "cd" and its
          // zero down one place and becomes "acd".
          std::memmove(slot + m_cursor - 1, slot + m_cursor, static_cast<size_t>(m_length - m_cursor + 1));
          --m_cursor;
          --m_length;
        }
        return;
      case kDelete:
        if (m_cursor < m_length) {
          std::memmove(slot + m_cursor, slot + m_cursor + 1, static_cast<size_t>(m_length - m_cursor));
          --m_length;
        }
        return;
      case kLeft:
        if (m_cursor > 0) --m_cursor;
        return;
      case kRight:
        if (m_cursor < m_length) ++m_cursor;
        return;
      case kHome:
        m_cursor = 0;
        return;
      case kEnd:
        m_cursor = m_length;
        return;
      case kLeftCtrl | kLeft:
      case kRightCtrl | kLeft:
        if (m_cursor > 0) {
          // Starts two places back to step over a delimiter right before the cursor: in "foo bar"
          // the cursor goes from 7 to 4, and from 4 to 0.
          int p = m_cursor - 2;
          while (p >= 0 && !IsWordDelimiter(slot[p])) --p;
          m_cursor = p + 1;
        }
        return;
      case kLeftCtrl | kRight:
        if (m_cursor < m_length) {
          // Stops just behind the next delimiter: in "foo bar" from 0 to 4, then to the end at 7.
          int p = m_cursor;
          while (p < m_length && !IsWordDelimiter(slot[p])) ++p;
          m_cursor = p < m_length ? p + 1 : m_length;
        }
        return;
      default:
        break;
    }
  }

  // With Shift held the modifiers are dropped, so Shift+PageUp scrolls like PageUp and shifted
  // characters are typed. Ctrl alone stays in the code, which keeps Ctrl with a letter from being
  // typed as that letter.
  const int reduced = (code & kShift) ? low : code;
  switch (reduced) {
    case kPageUp:
      ScrollUp(2);
      return;
    case kPageDown:
      ScrollDown(2);
      return;
    case kRightCtrl | kPageUp:
      ScrollUp(10);
      return;
    case kRightCtrl | kPageDown:
      ScrollDown(10);
      return;
    case kRightCtrl | kHome:
      ScrollToStart();
      return;
    case kRightCtrl | kEnd:
      ScrollToEnd();
      return;
    default:
      break;
  }
  if (reduced >= 32 && reduced <= 127) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A full line swallows further characters; this test keeps the shifted terminator inside the
    // slot.
    if (m_length < kMaxLineLength) {
      char* slot = CurrentSlot();
      std::memmove(slot + m_cursor + 1, slot + m_cursor, static_cast<size_t>(m_length - m_cursor + 1));
      slot[m_cursor] = static_cast<char>(reduced);
      ++m_cursor;
      ++m_length;
    }
  }
  // Anything else is ignored.
}

void ConsoleImp::HistoryBack() {
  std::lock_guard<std::mutex> lock(m_mutex);
  int b = m_browse;
  do {
    // Adding kHistorySlots - 1 steps back by one without going negative. The loop skips empty
    // slots and stops at m_current at the latest.
    b = (b + kHistorySlots - 1) % kHistorySlots;
  } while (b != m_current && m_history[b][0] == 0);
  // Nothing older is filled: the oldest slot, even when empty.
  if (b == m_current) b = (m_current + 1) % kHistorySlots;
  m_browse = b;
  const char* text = m_history[b];
  // The recalled text is copied into the current slot, replacing what was typed there; editing it
  // leaves the older entry as it was.
  SetLineLocked(text, static_cast<int>(strnlen(text, kMaxLineLength)), kLineSize);
}

void ConsoleImp::HistoryForward() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_browse == m_current) return;
  int b = m_browse;
  do {
    b = (b + 1) % kHistorySlots;
  } while (b != m_current && m_history[b][0] == 0);
  m_browse = b;
  // Back at the current slot, which still holds the last recalled copy: the text stays and only
  // the cursor moves to the start.
  if (b == m_current) {
    m_cursor = 0;
    return;
  }
  const char* text = m_history[b];
  SetLineLocked(text, static_cast<int>(strnlen(text, kMaxLineLength)), kLineSize);
}

void ConsoleImp::Paste() {
  if (!g_Kernel) return;
  const CStr text = g_Kernel->GetClipboardText();
  const char* t = text.c_str();
  int n = static_cast<int>(strnlen(t, INT32_MAX));
  if (n == 0) return;
  // Up to and including the first line break or backspace.
  for (int i = 0; i < n; ++i) {
    if (t[i] == '\n' || t[i] == '\r' || t[i] == '\b') {
      n = i + 1;
      break;
    }
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  // Cuts the text to the room left in the line. A line break within it is inserted as a character
  // and does not submit the line.
  n = std::min(n, kMaxLineLength - m_length);
  if (n <= 0) return;
  char* slot = CurrentSlot();
  std::memmove(slot + m_cursor + n, slot + m_cursor, static_cast<size_t>(m_length - m_cursor + 1));
  std::memcpy(slot + m_cursor, t, static_cast<size_t>(n));
  m_cursor += n;
  m_length += n;
}

void ConsoleImp::Submit() {
  char line[kLineSize];
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::memcpy(line, CurrentSlot(), kLineSize);
    line[kMaxLineLength] = 0;
    // The line is copied out and the next slot, holding the oldest entry, is cleared before
    // anything runs: a handler or script may feed the editor again. Empty lines use up a slot too,
    // but HistoryBack passes over them.
    m_current = (m_current + 1) % kHistorySlots;
    std::memset(CurrentSlot(), 0, kLineSize);
    m_browse = m_current;
    m_cursor = 0;
    m_length = 0;
  }
  Print(CStr(line) + CStr("\n"));
  if (!line[0]) return;
  if (IsCommandLead(line[0])) {
    ExecuteCommand(CStr(line));
  } else {
    RunScriptLine(line);
  }
}

void ConsoleImp::CompleteName() {
  CStr current;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    current = CStr(CurrentSlot());
  }
  const char* s = current.c_str();
  if (IsCommandLead(*s)) ++s;
  ConsoleArgs args(s);
  char prefix[ConsoleArgs::kArgBufferSize];
  args.CopyArg(0, prefix, sizeof prefix, ' ');
  // An empty prefix has length 0 and matches every name, so completing an empty line lists all
  // commands and variables.
  const size_t prefixLength = std::strlen(prefix);

  // Borrows the names from the two lists, which must not change until the method is done with
  // them.
  std::vector<const char*> candidates;
  for (const Command& c : m_commands) {
    if (std::strncmp(c.name, prefix, prefixLength) == 0) candidates.push_back(c.name);
  }
  for (const CVar* v : m_vars) {
    if (std::strncmp(v->GetName().c_str(), prefix, prefixLength) == 0) candidates.push_back(v->GetName().c_str());
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });

  // Grows the typed prefix while all candidates agree on the next character. With just the
  // built-in commands, "co" becomes "con" and stops there, as C, D, E and S follow. All candidates
  // share the first k characters, so reading c[k] stays within each name.
  std::string common(prefix);
  if (!candidates.empty()) {
    const char* first = candidates[0];
    const size_t firstLength = std::strlen(first);
    while (common.size() < firstLength) {
      const size_t k = common.size();
      const char next = first[k];
      bool all = true;
      for (const char* c : candidates) {
        if (c[k] != next) {  // also stops at a shorter candidate's terminator
          all = false;
          break;
        }
      }
      if (!all) break;
      common += next;
    }
  }
  if (candidates.size() >= 2) {
    std::string list = common + "\n";
    for (const char* c : candidates) {
      list += "    ";
      list += c;
      list += '\n';
    }
    Print(CStr(list.c_str()));
  }

  // The line is rebuilt with a slash whatever it began with. Without a candidate, common is still
  // the typed prefix, so the name survives.
  std::string out = "/" + common;
  if (!common.empty()) {
    const int count = args.GetArgCount(' ');
    for (int i = 1; i < count && out.size() <= static_cast<size_t>(kMaxLineLength); ++i) {
      out += ' ';
      out += args.GetArg(i, ' ');
    }
    // A single match is complete, so a blank is added and the cursor goes to the end; otherwise
    // the cursor stays behind the common part, the + 1 counting the slash.
    if (candidates.size() == 1) out += ' ';
  }
  const int length = static_cast<int>(std::min<size_t>(out.size(), kMaxLineLength));
  const int cursor = candidates.size() == 1 ? length : static_cast<int>(std::min<size_t>(common.size() + 1, kLineSize));
  std::lock_guard<std::mutex> lock(m_mutex);
  SetLineLocked(out.data(), length, cursor);
}

void ConsoleImp::CompleteScriptName() {
  std::string line;
  size_t cursor;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    line.assign(CurrentSlot(), static_cast<size_t>(m_length));
    cursor = static_cast<size_t>(m_cursor);
  }
  if (line.empty()) return;
  // Inside the line the character under the cursor counts as left of it. "x = fo + 1" with the
  // cursor at 5 splits into "x = fo" and " + 1", which gives the word "fo".
  size_t split = cursor == line.size() ? line.size() : (cursor == 0 ? 2 : cursor + 1);
  if (split > line.size()) split = line.size();
  const std::string left = line.substr(0, split);
  const std::string right = line.substr(split);

  // Only the piece behind the last delimiter is looked up: "print(foo.ba" keeps "print(foo." in
  // front and asks for "ba".
  const size_t d = left.find_last_of(kWordDelimiters);
  std::string before;
  std::string word;
  // A delimiter that is the line's first character stays in the word.
  if (d == std::string::npos || d == 0) {
    word = left;
  } else {
    before = left.substr(0, d + 1);
    word = left.substr(d + 1);
  }
  const size_t e = right.find_first_of(kWordDelimiters);
  // Without a delimiter e is npos, and substr takes all of the right part.
  word += right.substr(0, e);
  const std::string after = e == std::string::npos ? std::string() : right.substr(e);

  ScriptServer* server = g_Kernel ? g_Kernel->GetScriptServer() : nullptr;
  if (!server) return;
  FuncArgs call;
  call.args[call.argCount++].SetString(word.c_str());
  const int code = server->CallFunction(CStr("_GET_MOST_APPROPRIATE_GLOBAL_NAME"), call);
  // A failed call, a different number of results or a value that is not a string leaves the line
  // and cursor as they were.
  if (code != 0 || call.resultCount != 1 || call.results[0].GetType() != kArgString) return;
  const char* text = call.results[0].GetString();
  const std::string result = text ? text : "";
  if (result == word) return;
  const std::string out = before + result + after;
  const int length = static_cast<int>(std::min<size_t>(out.size(), kMaxLineLength));
  // Puts the cursor right behind the inserted name, in front of the rest of the line.
  const int at = static_cast<int>(std::min<size_t>(before.size() + result.size(), kMaxLineLength));
  std::lock_guard<std::mutex> lock(m_mutex);
  SetLineLocked(out.data(), length, at);
}

// ---- inspection ---------------------------------------------------------------------------

int ConsoleImp::GetState() const {
  // Like the other getters here it takes the lock, so code that already holds m_mutex must read
  // the member directly.
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_state;
}

int ConsoleImp::GetLineWidth() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_width;
}

int ConsoleImp::GetLineCapacity() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_capacity;
}

int64_t ConsoleImp::GetLastLine() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_last;
}

int64_t ConsoleImp::GetViewLine() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_view;
}

int ConsoleImp::GetColumn() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_column;
}

CStr ConsoleImp::GetLine(int64_t n) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!InRing(n)) return CStr("");
  // InRing has ruled out negative numbers and a zero capacity, so the plain remainder is a valid
  // slot. The blanks that pad the line are part of the result.
  int64_t pos = n % m_capacity;
  std::string text(m_ring + pos * m_width, static_cast<size_t>(m_width));
  return CStr(text.c_str());
}

CStr ConsoleImp::GetInputText() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The line being edited lives in the history ring itself, in the slot Submit leaves behind as an
  // entry.
  return CStr(m_history[m_current]);
}

int ConsoleImp::GetCursor() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_cursor;
}

float ConsoleImp::GetScreenSizeFraction() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_sizeFraction;
}

bool ConsoleImp::GetOverlay() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_overlay;
}

int ConsoleImp::GetOverlayLines() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_overlayLines;
}

void ConsoleImp::SetDrawnHeight(int pixels) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // ScrollToStart divides this by the cell height to get the number of visible rows.
  m_drawnHeight = pixels;
}

}  // namespace tln
