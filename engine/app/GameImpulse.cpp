/*
 * Turns input events into on/off impulses, and the pause and ability impulses into player
 * commands. OnInputEvent maps an event to an input code, merges left and right modifiers, tracks
 * held codes in m_held and lets ComboSearch pick the best bound combination. SetImpulseState then
 * stores the change and passes it to OnImpulse, while CallScriptHandler tells the script.
 * BindWorker fills the per-mode bindings and makes the state entry without which an impulse cannot
 * be switched. Init has to come first, since binding, name lookup and state changes refuse to work
 * before it. Code lists stay ascending, because searches and comparisons rely on it.
 */
#include "engine/app/GameImpulse.h"

#include <algorithm>
#include <cstring>

#include "core/ClassManager.h"
#include "core/Kernel.h"
#include "ai/GameLogic.h"
#include "engine/app/Application.h"
#include "engine/core/Log.h"
#include "engine/ui/WndStation.h"

namespace tln {

// Scanned from the top by GetKeyCode and GetKeyName, so the first matching row wins and the codes
// may have gaps. All kKeyNameCount rows must be filled: a shorter list would still compile, but
// its last rows would have a null name, which GetKeyCode would hand to strcmp. Change the count in
// the header together with the rows.
const KeyName kKeyNames[kKeyNameCount] = {
    {1, "KEY_ESCAPE"}, {2, "KEY_1"}, {3, "KEY_2"}, {4, "KEY_3"}, {5, "KEY_4"}, {6, "KEY_5"}, {7, "KEY_6"},
    {8, "KEY_7"}, {9, "KEY_8"}, {10, "KEY_9"}, {11, "KEY_0"}, {12, "KEY_MINUS"}, {13, "KEY_EQUALS"},
    {14, "KEY_BACKSPACE"}, {15, "KEY_TAB"}, {16, "KEY_Q"}, {17, "KEY_W"}, {18, "KEY_E"}, {19, "KEY_R"},
    {20, "KEY_T"}, {21, "KEY_Y"}, {22, "KEY_U"}, {23, "KEY_I"}, {24, "KEY_O"}, {25, "KEY_P"},
    {26, "KEY_LBRACKET"}, {27, "KEY_RBRACKET"}, {28, "KEY_RETURN"}, {29, "KEY_LCONTROL"}, {30, "KEY_A"},
    {31, "KEY_S"}, {32, "KEY_D"}, {33, "KEY_F"}, {34, "KEY_G"}, {35, "KEY_H"}, {36, "KEY_J"}, {37, "KEY_K"},
    {38, "KEY_L"}, {39, "KEY_SEMICOLON"}, {40, "KEY_APOSTROPHE"}, {41, "KEY_GRAVE"}, {42, "KEY_LSHIFT"},
    {43, "KEY_BACKSLASH"}, {44, "KEY_Z"}, {45, "KEY_X"}, {46, "KEY_C"}, {47, "KEY_V"}, {48, "KEY_B"},
    {49, "KEY_N"}, {50, "KEY_M"}, {51, "KEY_COMMA"}, {52, "KEY_PERIOD"}, {53, "KEY_SLASH"},
    {54, "KEY_RSHIFT"}, {55, "KEY_NUMPADSTAR"}, {56, "KEY_LALT"}, {57, "KEY_SPACE"}, {58, "KEY_CAPSLOCK"},
    {59, "KEY_F1"}, {60, "KEY_F2"}, {61, "KEY_F3"}, {62, "KEY_F4"}, {63, "KEY_F5"}, {64, "KEY_F6"},
    {65, "KEY_F7"}, {66, "KEY_F8"}, {67, "KEY_F9"}, {68, "KEY_F10"}, {69, "KEY_NUMLOCK"}, {70, "KEY_SCROLL"},
    {71, "KEY_NUMPAD7"}, {72, "KEY_NUMPAD8"}, {73, "KEY_NUMPAD9"}, {74, "KEY_NUMPADMINUS"},
    {75, "KEY_NUMPAD4"}, {76, "KEY_NUMPAD5"}, {77, "KEY_NUMPAD6"}, {78, "KEY_NUMPADPLUS"},
    {79, "KEY_NUMPAD1"}, {80, "KEY_NUMPAD2"}, {81, "KEY_NUMPAD3"}, {82, "KEY_NUMPAD0"},
    {83, "KEY_NUMPADPERIOD"}, {86, "KEY_OEM_102"}, {87, "KEY_F11"}, {88, "KEY_F12"}, {100, "KEY_F13"},
    {101, "KEY_F14"}, {102, "KEY_F15"}, {112, "KEY_KANA"}, {115, "KEY_ABNT_C1"}, {121, "KEY_CONVERT"},
    {123, "KEY_NOCONVERT"}, {125, "KEY_YEN"}, {126, "KEY_ABNT_C2"}, {141, "KEY_NUMPADEQUALS"},
    {144, "KEY_PREVTRACK"}, {145, "KEY_AT"}, {146, "KEY_COLON"}, {147, "KEY_UNDERLINE"}, {148, "KEY_KANJI"},
    {149, "KEY_STOP"}, {150, "KEY_AX"}, {151, "KEY_UNLABELED"}, {153, "KEY_NEXTTRACK"},
    {156, "KEY_NUMPADENTER"}, {157, "KEY_RCONTROL"}, {160, "KEY_MUTE"}, {161, "KEY_CALCULATOR"},
    {162, "KEY_PLAYPAUSE"}, {164, "KEY_MEDIASTOP"}, {174, "KEY_VOLUMEDOWN"}, {176, "KEY_VOLUMEUP"},
    {178, "KEY_WEBHOME"}, {179, "KEY_NUMPADCOMMA"}, {181, "KEY_NUMPADSLASH"}, {183, "KEY_SYSRQ"},
    {184, "KEY_RALT"}, {197, "KEY_PAUSE"}, {199, "KEY_HOME"}, {200, "KEY_UPARROW"}, {201, "KEY_PGUP"},
    {203, "KEY_LEFTARROW"}, {205, "KEY_RIGHTARROW"}, {207, "KEY_END"}, {208, "KEY_DOWNARROW"},
    {209, "KEY_PGDN"}, {210, "KEY_INSERT"}, {211, "KEY_DELETE"}, {219, "KEY_LWIN"}, {220, "KEY_RWIN"},
    {221, "KEY_APPS"}, {222, "KEY_POWER"}, {223, "KEY_SLEEP"}, {227, "KEY_WAKE"}, {229, "KEY_WEBSEARCH"},
    {230, "KEY_WEBFAVORITES"}, {231, "KEY_WEBREFRESH"}, {232, "KEY_WEBSTOP"}, {233, "KEY_WEBFORWARD"},
    {234, "KEY_WEBBACK"}, {235, "KEY_MYCOMPUTER"}, {236, "KEY_MAIL"}, {237, "KEY_MEDIASELECT"},
    {256, "KEY_LBUTTON"}, {257, "KEY_RBUTTON"}, {258, "KEY_MBUTTON"}, {259, "KEY_MOUSE_MOVE"},
    {260, "KEY_MWHEEL"}, {261, "KEY_CONTROL"}, {262, "KEY_ALT"}, {263, "KEY_SHIFT"},
    {264, "KEY_MOUSE_MOVE_ON_UI"}, {265, "JOY_BUTTON_0"}, {266, "JOY_BUTTON_1"}, {267, "JOY_BUTTON_2"},
    {268, "JOY_BUTTON_3"}, {269, "JOY_BUTTON_4"}, {270, "JOY_BUTTON_5"}, {271, "JOY_BUTTON_6"},
    {272, "JOY_BUTTON_7"}, {273, "JOY_BUTTON_8"}, {274, "JOY_BUTTON_9"}, {276, "JOY_X_AXIS_+"},
    {277, "JOY_X_AXIS_-"}, {278, "JOY_Y_AXIS_+"}, {279, "JOY_Y_AXIS_-"}, {280, "JOY_Z_AXIS_+"},
    {281, "JOY_Z_AXIS_-"}, {282, "JOY_Z_ROT_+"}, {283, "JOY_Z_ROT_-"}, {284, "JOY_S0_+"}, {285, "JOY_S0_-"},
    {286, "JOY_S1_+"}, {287, "JOY_S1_-"}, {288, "JOY_XY_MOVE"}, {289, "JOY_Z_MOVE"},
    {290, "JOY_XY_ROT_MOVE"}, {291, "JOY_Z_ROT_MOVE"}, {292, "VIDEO_FINISHED"},
};

namespace {

constexpr int kCommandPause = 10;
// Ability impulses 34 .. 38 become commands 13 .. 17.
constexpr int kAbilityCommandOffset = 21;
constexpr int kNoRecipient = -1;
constexpr int kNoPlayer = -1;
// Added to a joystick button's event type to get its input code, so button 3 becomes 265 + 3 =
// 268. This needs both the event types and the input codes to run without gaps.
constexpr int kJoystickButtonCodeOffset = static_cast<int>(JOY_BUTTON_0) - static_cast<int>(kEventJoystickButton0);
// An event type, compared with AppEvent::type; the input code KEY_LSHIFT has the same number but
// belongs to a different range of values.
constexpr int kEventMouseMoveOnUI = 42;

// Named on every line: a line without a source would carry that of the last line this thread
// wrote.
constexpr const char kLogSource[] = ".\\tlnapp\\game_impulse";

void LogInfo(const CStr& text) { KernelLog(kLogSource, 0, text.c_str(), kLogInfo); }

// A value of two 16-bit halves.
int Pair(int low, int high) { return static_cast<int>(AppEvent::Pack16(low, high)); }
int Low(int value) { return AppEvent::Low16(value); }
int High(int value) { return AppEvent::High16(value); }

// The target of changes that come from no input: the window station, or none while a modal
// window is open.
ui::Wnd* StationOrNull() {
  ui::WndStation* station = ui::GetWndStation();
  return station && !station->HasModal() ? station : nullptr;
}

// Binary search, so the set must be ascending; Insert and Erase keep it that way.
bool Holds(const std::vector<int>& set, int code) { return std::binary_search(set.begin(), set.end(), code); }

// Puts the code at its sorted place and ignores one that is already there, so a set never gets
// duplicates from here.
void Insert(std::vector<int>& set, int code) {
  auto at = std::lower_bound(set.begin(), set.end(), code);
  if (at == set.end() || *at != code) set.insert(at, code);
}

void Erase(std::vector<int>& set, int code) {
  auto at = std::lower_bound(set.begin(), set.end(), code);
  if (at != set.end() && *at == code) set.erase(at);
}

// Returns a copy and leaves the source alone, which lets Search and Descend loop over a set while
// they try it with one code removed. The order is kept, so the copy is ascending too.
std::vector<int> Without(const std::vector<int>& set, int code) {
  std::vector<int> out;
  out.reserve(set.size());
  for (int c : set) {
    if (c != code) out.push_back(c);
  }
  return out;
}

// The combination of one to three codes of the set (ascending); false for another size.
bool MakeCombination(const std::vector<int>& set, GameImpulse::KeyCombination& out) {
  // On failure the output is left untouched.
  if (set.empty() || set.size() > static_cast<size_t>(GameImpulse::KeyCombination::kMax)) return false;
  out.count = static_cast<int>(set.size());
  for (int i = 0; i < out.count; ++i) out.codes[i] = set[static_cast<size_t>(i)];
  return true;
}

// The first combination equal to want, impulses in list order and each one's combinations in
// binding order; null for none.
const GameImpulse::KeyCombination* ExactLookup(const GameImpulse::ModeBindings& mode,
                                               const GameImpulse::KeyCombination& want, int* impulse) {
  // The impulse output may be null and is written only on a hit, so a caller can preset it to -1
  // and read that as "not found".
  for (const GameImpulse::ImpulseBinding& binding : mode.impulses) {
    for (const GameImpulse::KeyCombination& c : binding.combinations) {
      if (c == want) {
        if (impulse) *impulse = binding.impulse;
        return &c;
      }
    }
  }
  return nullptr;
}

// The combination search of one mode for one code k. Search(S) is tried in a fixed order
// whose first answer wins; every exact lookup below S is of k with a part of S, so a node
// where no bound combination with k has its other codes inside S cannot answer, and is
// skipped without changing which answer comes first. That keeps the search to one path
// instead of the n! orders of removing held codes.
class ComboSearch {
 public:
  using Combo = GameImpulse::KeyCombination;

  // Collects, for each bound combination that contains k, the codes needed besides k. With k = 30,
  // a bound {30, 261} gives the rest {261}, and a bound {30} gives an empty rest. The mode is held
  // by reference, so the object must not be used after the bindings change; Find makes one per
  // lookup.
  ComboSearch(const GameImpulse::ModeBindings& mode, int k) : m_mode(mode), m_k(k) {
    for (const GameImpulse::ImpulseBinding& binding : mode.impulses) {
      for (const Combo& c : binding.combinations) {
        if (!c.Contains(k)) continue;
        Rest rest;
        for (int i = 0; i < c.count; ++i) {
          // A combination has at most three distinct codes, so two slots take all the others; the
          // count test keeps the write inside the array.
          if (c.codes[i] != k && rest.count < 2) rest.codes[rest.count++] = c.codes[i];
        }
        m_rests.push_back(rest);
      }
    }
  }

  // Prefers larger combinations. With s = {261, 263}, k = 30 and a largest size of 3, it tries
  // {30, 261, 263}, then {30, 263}, then {30, 261}, and only by way of Descend the plain {30}. The
  // smallest code is removed first, so when two pairs are bound, the one with the larger other
  // code wins.
  bool Search(const std::vector<int>& s, int& impulse, Combo& match) const {
    if (!Live(s)) return false;
    const size_t largest = static_cast<size_t>(std::max(m_mode.largest, 0));
    // With more than largest codes in s, neither s plus k nor s less one code plus k can equal a
    // bound combination, so both lookups are skipped and codes are removed first.
    if (s.size() > largest) return Descend(s, impulse, match);
    // The recursion ends here: with one other code or none left, the last candidates are that code
    // with k, then k alone.
    if (s.size() <= 1) {
      if (Exact(s, impulse, match)) return true;
      return Exact(std::vector<int>(), impulse, match);
    }
    if (Exact(s, impulse, match)) return true;
    for (int q : s) {
      if (Exact(Without(s, q), impulse, match)) return true;
    }
    return Descend(s, impulse, match);
  }

 private:
  struct Rest {
    int count = 0;
    int codes[2] = {0, 0};
  };

  // Each step removes one code, so the recursion depth is bounded by the size of s.
  bool Descend(const std::vector<int>& s, int& impulse, Combo& match) const {
    for (int q : s) {
      if (Search(Without(s, q), impulse, match)) return true;
    }
    return false;
  }

  // An empty rest counts as inside any set, so a binding of k alone keeps every node alive; if no
  // combination contains k, the search stops at its first node.
  bool Live(const std::vector<int>& s) const {
    for (const Rest& r : m_rests) {
      bool inside = true;
      for (int i = 0; i < r.count && inside; ++i) inside = Holds(s, r.codes[i]);
      if (inside) return true;
    }
    return false;
  }

  // The exact lookup of s plus k.
  bool Exact(const std::vector<int>& s, int& impulse, Combo& match) const {
    // A copy, because k has to be inserted at its sorted place for the comparison.
    std::vector<int> set = s;
    Insert(set, m_k);
    Combo want;
    // A set of more than three codes fails here, as no combination can hold it.
    if (!MakeCombination(set, want)) return false;
    const Combo* found = ExactLookup(m_mode, want, &impulse);
    if (!found) return false;
    // Copied rather than pointed to, so the match stays usable when OnImpulse changes the bindings
    // before the caller is done with it.
    match = *found;
    return true;
  }

  const GameImpulse::ModeBindings& m_mode;
  int m_k;
  std::vector<Rest> m_rests;
};

}  // namespace

// ---- records -------------------------------------------------------------------------------

void InputEvent::GetMouse(float* x, float* y, float* dx, float* dy) const {
  // The halves are signed: a value1 packed from 100 and -5 gives x = 100 and y = -5.
  if (x) *x = static_cast<float>(Low(value1));
  if (y) *y = static_cast<float>(High(value1));
  if (dx) *dx = static_cast<float>(Low(value2));
  if (dy) *dy = static_cast<float>(High(value2));
}

// Compares position by position, which is enough because both sides hold their codes in ascending
// order.
bool GameImpulse::KeyCombination::operator==(const KeyCombination& other) const {
  if (count != other.count) return false;
  for (int i = 0; i < count; ++i) {
    if (codes[i] != other.codes[i]) return false;
  }
  return true;
}

bool GameImpulse::KeyCombination::Contains(int code) const {
  for (int i = 0; i < count; ++i) {
    if (codes[i] == code) return true;
  }
  return false;
}

// ---- life ----------------------------------------------------------------------------------

GameImpulse::GameImpulse() : m_fileName("KeyBindings.lua") {
  // The order Shift, Alt, Control must match kMerged in MergeModifier, which pairs the two arrays
  // by index.
  m_modifiers[0].left = KEY_LSHIFT;
  m_modifiers[0].right = KEY_RSHIFT;
  m_modifiers[1].left = KEY_LALT;
  m_modifiers[1].right = KEY_RALT;
  m_modifiers[2].left = KEY_LCONTROL;
  m_modifiers[2].right = KEY_RCONTROL;
}

// The derived class is already gone at this point, so clean-up runs with this class's own methods.
// After an earlier Done, UnbindAll returns at once and the call changes no bindings.
GameImpulse::~GameImpulse() { GameImpulse::Done(); }

// A second call without Done between them changes nothing and returns 0. Without a kernel the
// manager is still initialised, but scripts cannot find it by name.
int GameImpulse::Init() {
  if (m_inited) {
    LogInfo(CStr("Key bindings: fail to init because already is inited"));
    return 0;
  }
  if (g_Kernel) {
    if (g_Kernel->m_classManager) g_Kernel->m_classManager->RegisterClass(&StaticClass());
    // Drops whatever object held the name before, so the name then stands for this manager.
    g_Kernel->UnregisterObject("IMPULSES");
    g_Kernel->RegisterObject(static_cast<Object*>(this), "IMPULSES");
  }
  m_inited = true;
  LogInfo(CStr("Key bindings: were inited successfully"));
  return 1;
}

int GameImpulse::Done() {
  // Must run before m_inited is cleared, because UnbindAll does nothing once the flag is false.
  UnbindAll();
  // The name is given up only if it still refers to this object; another manager's Init may have
  // taken it over in the meantime.
  if (g_Kernel && g_Kernel->FindObject("IMPULSES") == static_cast<Object*>(this)) {
    g_Kernel->UnregisterObject("IMPULSES");
  }
  m_inited = false;
  LogInfo(CStr("Key bindings: is done"));
  return 1;
}

// ---- names ---------------------------------------------------------------------------------

int GameImpulse::GetKeyCode(const CStr& name) {
  // The empty name gives -1, which is how the unused key slots of the shorter BindKey and
  // UnbindKey forms drop out in BindWorker. The comparison is exact, including case.
  if (!m_inited || name.IsEmpty()) return -1;
  for (const KeyName& row : kKeyNames) {
    if (std::strcmp(row.name, name.c_str()) == 0) return row.code;
  }
  return -1;
}

// Clears the output first, so an unknown code or an uninitialised manager leaves an empty name,
// not the caller's old text.
void GameImpulse::GetKeyName(CStr& out, int code) {
  out = CStr();
  if (!m_inited || code == -1) return;
  for (const KeyName& row : kKeyNames) {
    if (row.code == code) {
      out = CStr(row.name);
      return;
    }
  }
}

// ---- binding -------------------------------------------------------------------------------

// The one- and two-key forms' own check; true when the manager is not initialised.
bool GameImpulse::RefusesShortBind() const {
  if (m_inited) return false;
  LogInfo(CStr("Key bindings: error bind key cause impulses were not inited"));
  return true;
}

int GameImpulse::BindKey(const CStr& mode, const CStr& key, const CStr& impulse) {
  // The shorter forms pass empty strings for the missing keys and end in the three-key form, so
  // all the binding logic sits in BindWorker.
  return RefusesShortBind() ? 0 : BindKey(mode, key, CStr(), CStr(), impulse);
}

int GameImpulse::BindKey(const CStr& mode, const CStr& key1, const CStr& key2, const CStr& impulse) {
  return RefusesShortBind() ? 0 : BindKey(mode, key1, key2, CStr(), impulse);
}

int GameImpulse::BindKey(const CStr& mode, const CStr& key1, const CStr& key2, const CStr& key3,
                         const CStr& impulse) {
  return BindWorker(true, mode, key1, key2, key3, impulse);
}

int GameImpulse::UnbindKey(const CStr& mode, const CStr& key, const CStr& impulse) {
  return RefusesShortBind() ? 0 : UnbindKey(mode, key, CStr(), CStr(), impulse);
}

int GameImpulse::UnbindKey(const CStr& mode, const CStr& key1, const CStr& key2, const CStr& impulse) {
  return RefusesShortBind() ? 0 : UnbindKey(mode, key1, key2, CStr(), impulse);
}

int GameImpulse::UnbindKey(const CStr& mode, const CStr& key1, const CStr& key2, const CStr& key3,
                           const CStr& impulse) {
  return BindWorker(false, mode, key1, key2, key3, impulse);
}

// Shared by binding and unbinding: resolves the mode, builds the sorted combination, resolves the
// impulse, then edits that mode's list. Returns 0 with a log line when the manager is not
// initialised, the mode is unknown or no key name is valid. Unbinding a combination that is not
// bound still returns 1.
int GameImpulse::BindWorker(bool bind, const CStr& modeName, const CStr& key1, const CStr& key2, const CStr& key3,
                            const CStr& impulseName) {
  if (!m_inited) {
    LogInfo(CStr("Key bindings: error unbind key cause impulses were not inited"));
    return 0;
  }
  const int mode = GetGameModeId(modeName);
  if (mode == -1) {
    LogInfo(CStr("UnbindKey failed because invalid game mode was specified: ") + modeName);
    return 0;
  }
  std::vector<int> codes;
  for (const CStr* key : {&key1, &key2, &key3}) {
    const int code = GetKeyCode(*key);
    // Sorting makes the order of the key arguments irrelevant, and a key given twice counts once.
    // A name that is not in the table is skipped, so the combination is built from the remaining
    // ones.
    if (code != -1) Insert(codes, code);
  }
  if (codes.empty()) {
    LogInfo(CStr("UnbindKey failed because not any valid keys were specified: ") + key1 + CStr(" ") + key2 +
            CStr(" ") + key3);
    return 0;
  }
  KeyCombination combination;
  // Cannot fail here: codes holds one to three distinct entries.
  MakeCombination(codes, combination);

  int impulse = GetImpulseId(impulseName);
  // An impulse name not known yet is added through the subclass, so binding files may introduce
  // new impulses.
  if (impulse == -1) impulse = AddImpulse(impulseName);
  // Left out while m_loading is set, so a load does not announce each single binding.
  if (!m_loading) PostBindingsChanged(impulse);

  ModeBindings& bindings = m_bindings[mode];
  auto own = std::find_if(bindings.impulses.begin(), bindings.impulses.end(),
                          [&](const ImpulseBinding& b) { return b.impulse == impulse; });
  if (bind) {
    // Takes the combination from another impulse of this mode before adding it. Otherwise
    // ExactLookup, which goes in list order, could keep answering with that impulse. Other modes
    // keep their use of the same keys.
    for (ImpulseBinding& other : bindings.impulses) {
      if (other.impulse == impulse) continue;
      auto at = std::find(other.combinations.begin(), other.combinations.end(), combination);
      if (at != other.combinations.end()) {
        other.combinations.erase(at);
        break;
      }
    }
    if (own == bindings.impulses.end()) {
      bindings.impulses.push_back(ImpulseBinding{impulse, {}});
      // push_back may have moved the list, so the iterator is taken anew. The erase above touched
      // only an inner list and left it valid.
      own = bindings.impulses.end() - 1;
    }
    own->combinations.push_back(combination);
    // Unbinding does not lower this. A value that is too high only costs the search some extra
    // lookups and cannot change its answer.
    bindings.largest = std::max(bindings.largest, combination.count);
    m_bindingsChanged = true;
  } else if (own != bindings.impulses.end()) {
    auto at = std::find(own->combinations.begin(), own->combinations.end(), combination);
    if (at != own->combinations.end()) own->combinations.erase(at);
  }
  // Creates the entries that SetImpulseState and TriggerImpulse look for; an impulse without them
  // is ignored. An impulse that was on is switched off here without a call to OnImpulse.
  m_states[impulse] = false;
  m_oneShot[impulse] = false;
  return 1;
}

// Besides the bindings this drops impulse states, held codes and script handlers, so handlers have
// to be set again afterwards. The change event carries -1 in place of a single impulse.
void GameImpulse::UnbindAll() {
  if (!m_inited) return;
  m_bindings.clear();
  m_states.clear();
  m_oneShot.clear();
  m_held.clear();
  m_handlers.clear();
  m_bindingsChanged = false;
  if (!m_loading) PostBindingsChanged(-1);
  LogInfo(CStr("Key bindings: unbind all is done"));
}

void GameImpulse::PostBindingsChanged(int impulse) {
  if (g_App) g_App->PostEvent(kEventBindingsChanged, impulse);
}

std::vector<std::vector<int>> GameImpulse::GetImpulseKeys(int impulse, int mode) {
  std::vector<std::vector<int>> out;
  auto it = m_bindings.find(mode);
  if (it == m_bindings.end()) return out;
  for (const ImpulseBinding& binding : it->second.impulses) {
    if (binding.impulse != impulse) continue;
    // Copies just the first count codes; the rest of the array is unused.
    for (const KeyCombination& c : binding.combinations) out.emplace_back(c.codes, c.codes + c.count);
  }
  return out;
}

// Finds exact combinations only, not smaller ones inside the codes. Order and repeats do not
// matter: {261, 30, 30} looks up {30, 261}. Returns -1 for an unbound mode, no codes, more than
// three distinct codes or no match.
int GameImpulse::GetImpulseByKeys(const std::vector<int>& codes, int mode) {
  auto it = m_bindings.find(mode);
  if (it == m_bindings.end()) return -1;
  std::vector<int> set;
  for (int c : codes) Insert(set, c);
  KeyCombination want;
  if (!MakeCombination(set, want)) return -1;
  int impulse = -1;
  ExactLookup(it->second, want, &impulse);
  return impulse;
}

// ---- input ---------------------------------------------------------------------------------

bool GameImpulse::MergeModifier(int& code, bool& pressed) {
  // Follows both keys of a modifier and lets an event through only when the pair as a whole
  // changes. Left Shift down passes as KEY_SHIFT pressed; right Shift down, then left Shift up,
  // are dropped because one key is still held; right Shift up passes as KEY_SHIFT released. Codes
  // that are no modifier pass unchanged.
  if (!m_inited || code == -1) return false;
  static constexpr int kMerged[3] = {KEY_SHIFT, KEY_ALT, KEY_CONTROL};
  for (int i = 0; i < 3; ++i) {
    ModifierPair& pair = m_modifiers[i];
    if (code != pair.left && code != pair.right) continue;
    (code == pair.left ? pair.leftHeld : pair.rightHeld) = pressed ? 1 : 0;
    const int merged = pair.leftHeld || pair.rightHeld ? 1 : 0;
    if (merged == pair.merged) return false;
    pair.merged = merged;
    // From here on the event carries the merged code, so input matches bindings of KEY_SHIFT
    // (263), not of KEY_LSHIFT (42). The merged codes equal no left or right code, so the
    // remaining rounds of the loop leave them alone.
    code = kMerged[i];
    pressed = merged != 0;
  }
  return true;
}

// The code is taken out of the held set because ComboSearch adds it back to every set it looks up.
// No match is reported as impulse -1.
GameImpulse::Match GameImpulse::Find(const ModeBindings& mode, const std::vector<int>& held, int code) const {
  Match m;
  ComboSearch search(mode, code);
  if (!search.Search(Without(held, code), m.impulse, m.combination)) m.impulse = -1;
  return m;
}

// Goes from the largest code down. Merged modifiers (261 to 263) lie above the keyboard codes and
// so come first: in {30, 261}, with {30} and {261} bound separately, the answer is {261}.
GameImpulse::Match GameImpulse::Find(const ModeBindings& mode, const std::vector<int>& codes) const {
  for (auto k = codes.rbegin(); k != codes.rend(); ++k) {
    Match m = Find(mode, codes, *k);
    if (m.impulse != -1) return m;
  }
  return Match();
}

// Switches impulses on as well as off, depending on state. Each round takes the best combination
// inside the codes, sets its impulse and removes its codes, so no code serves two impulses. A
// match contains at least one remaining code, so the loop ends.
int GameImpulse::ReleaseCombinations(std::vector<int> codes, bool state, int mode, ui::Wnd* target) {
  if (!m_inited || codes.empty() || m_bindings.find(mode) == m_bindings.end()) return 0;
  while (!codes.empty()) {
    // Looked up each time: the game's hook may change the bindings.
    auto it = m_bindings.find(mode);
    if (it == m_bindings.end()) break;
    const Match m = Find(it->second, codes);
    if (m.impulse == -1) break;
    SetImpulseState(InputEvent(m.impulse, state, mode, 0, 0), target);
    for (int i = 0; i < m.combination.count; ++i) Erase(codes, m.combination.codes[i]);
  }
  return 1;
}

// Returns 0 when the event is not for the manager: not initialised, a mode without bindings, or an
// event type with no input code. Otherwise it returns 1, even if no binding matched or the event
// was dropped as a repeat.
int GameImpulse::OnInputEvent(const AppEvent& event, ui::Wnd* target) {
  if (!m_inited) return 0;
  const int mode = g_App ? g_App->GetGameMode() : -1;
  if (m_bindings.find(mode) == m_bindings.end()) return 0;

  const int s1 = AppEvent::Low16(event.p1);
  const int s2 = AppEvent::High16(event.p1);
  const int s3 = AppEvent::Low16(event.p2);
  const int s4 = AppEvent::High16(event.p2);
  // Keeps the high half of value2 at zero. A low half of -1 becomes 65535, which reads back as
  // halves -1 and 0; the sign-extended value would read back as -1 and -1.
  const int s3Unsigned = static_cast<int>(static_cast<uint32_t>(event.p2) & 0xFFFFu);
  int code = 0;
  bool pressed = true;
  // Movement, wheel and video events have no matching release, so they are pressed and released
  // within one call. Keys and buttons clear this and wait for their own release event.
  bool momentary = true;
  int value1 = 0;
  int value2 = 0;
  switch (event.type) {
    case kEventKeyDown:
    case kEventKeyUp:
      code = event.ScanCode();
      pressed = event.type == kEventKeyDown;
      momentary = false;
      break;
    case kEventMouseMove:
    case kEventMouseMoveOnUI:
      code = event.type == kEventMouseMove ? KEY_MOUSE_MOVE : KEY_MOUSE_MOVE_ON_UI;
      value1 = Pair(s1, s2);
      value2 = Pair(s3, s4);
      break;
    case kEventMouseButton0:
    case kEventMouseButton1:
    case kEventMouseButton2:
      // Relies on the three button event types being consecutive, in the order of KEY_LBUTTON,
      // KEY_RBUTTON and KEY_MBUTTON.
      code = KEY_LBUTTON + (event.type - kEventMouseButton0);
      pressed = s3 != 0;
      momentary = false;
      value1 = Pair(s1, s2);
      break;
    case kEventMouseWheel:
      code = KEY_MWHEEL;
      value1 = Pair(s1, s2);
      value2 = s3Unsigned;
      break;
    case kEventJoystickXY:
    case kEventJoystickZ:
      code = event.type == kEventJoystickXY ? JOY_XY_MOVE : JOY_Z_MOVE;
      value1 = Pair(s1, s2);
      value2 = s3Unsigned;
      break;
    case kEventJoystickRotation:
      code = JOY_XY_ROT_MOVE;
      value1 = Pair(s1, s2);
      break;
    case kEventVideoFinished:
      code = VIDEO_FINISHED;
      break;
    default:
      if (event.type >= kEventJoystickButton0 && event.type <= kEventJoystickButton9) {
        code = event.type + kJoystickButtonCodeOffset;
        pressed = s3 != 0;
        momentary = false;
        break;
      }
      // No input code stands for any other event.
      return 0;
  }

  if (!MergeModifier(code, pressed)) return 1;

  if (pressed) {
    if (Holds(m_held, code)) return 1;  // the keyboard's repeat
    Insert(m_held, code);
    auto it = m_bindings.find(mode);
    const Match m = it != m_bindings.end() ? Find(it->second, m_held, code) : Match();
    if (m.impulse != -1) {
      // The larger combination takes over from those bound to its other codes. With one impulse on
      // {17} and another on {17, 263}, holding 17 turns on the first; pressing 263 then turns the
      // first off and the second on.
      std::vector<int> others;
      for (int i = 0; i < m.combination.count; ++i) {
        if (m.combination.codes[i] != code) others.push_back(m.combination.codes[i]);
      }
      ReleaseCombinations(others, false, mode, target);
      SetImpulseState(InputEvent(m.impulse, true, mode, value1, value2), target);
      // Called for the matched impulse only; impulses switched by ReleaseCombinations reach
      // OnImpulse but not their script handlers.
      CallScriptHandler(m.impulse, true, value1, value2);
    }
    if (!momentary) return 1;
  }

  // Ignores the release of a code that is not recorded as held, for example after ResetImpulses or
  // UnbindAll emptied m_held.
  if (!Holds(m_held, code)) return 1;
  // Looked up again, because OnImpulse or the script handler may have changed the bindings since
  // the press.
  auto it = m_bindings.find(mode);
  const Match m = it != m_bindings.end() ? Find(it->second, m_held, code) : Match();
  if (m.impulse != -1) {
    SetImpulseState(InputEvent(m.impulse, false, mode, value1, value2), target);
    std::vector<int> others;
    for (int i = 0; i < m.combination.count; ++i) {
      if (m.combination.codes[i] != code) others.push_back(m.combination.codes[i]);
    }
    // The reverse of the press: releasing 263 from {17, 263} turns that impulse off and the one
    // bound to the still held 17 back on.
    ReleaseCombinations(others, true, mode, target);
    CallScriptHandler(m.impulse, false, value1, value2);
  }
  // Comes last, so that the search above still saw the code among the held ones.
  Erase(m_held, code);
  return 1;
}

// ---- states --------------------------------------------------------------------------------

int GameImpulse::SetImpulseState(const InputEvent& e, ui::Wnd* target) {
  // An impulse without a state entry gives 0. Setting the state it already has gives 1 without
  // calling OnImpulse, so the hook sees changes only.
  if (!m_inited) return 0;
  auto it = m_states.find(e.impulse);
  if (it == m_states.end()) return 0;
  if (it->second == e.state) return 1;
  // Stored before the hook runs, so OnImpulse reads the new state and a nested call with the same
  // state stops at the check above. The iterator is not used afterwards, as the hook may clear the
  // map.
  it->second = e.state;
  return OnImpulse(e, target);
}

// Reading can change the state: an impulse set by TriggerImpulse reads true once, is switched off
// by that read and then reads false.
bool GameImpulse::GetImpulseState(int impulse) {
  if (!m_inited) return false;
  auto it = m_states.find(impulse);
  if (it == m_states.end()) return false;
  const bool result = it->second;
  bool& oneShot = m_oneShot[impulse];
  if (oneShot) {
    // Cleared before the switch-off, so a read from inside OnImpulse does not start another one.
    oneShot = false;
    if (result) SetImpulseState(InputEvent(impulse, false, -1, 0, 0), StationOrNull());
  }
  return result;
}

// Returns the state and leaves the impulse off, whether or not it was one-shot. If GetImpulseState
// has already switched it off, the second call finds no change and does not reach OnImpulse again.
bool GameImpulse::ConsumeImpulse(int impulse) {
  if (!m_inited) return false;
  const bool result = GetImpulseState(impulse);
  SetImpulseState(InputEvent(impulse, false, -1, 0, 0), StationOrNull());
  return result;
}

// Switches off silently: unlike ConsumeImpulse, it does not call OnImpulse.
void GameImpulse::ClearImpulse(int impulse) {
  if (!m_inited) return;
  auto it = m_states.find(impulse);
  if (it != m_states.end()) it->second = false;
}

// Sets states to off without calling OnImpulse but keeps the entries, so bound impulses go on
// working. With m_held empty, the later release of a key is ignored, and a repeated key-down of a
// key still held counts as a new press.
void GameImpulse::ResetImpulses() {
  if (!m_inited) return;
  for (auto& state : m_states) state.second = false;
  for (auto& flag : m_oneShot) flag.second = false;
  m_held.clear();
}

// Switches an impulse on without input, whatever state the argument carries, until the next
// GetImpulseState reads it. An impulse that has no state entry stays untouched.
void GameImpulse::TriggerImpulse(const InputEvent& e) {
  if (!m_inited) return;
  InputEvent on = e;
  on.state = true;
  SetImpulseState(on, StationOrNull());
  // Marked after the state change, so a read from inside OnImpulse does not use up the one-shot.
  auto flag = m_oneShot.find(e.impulse);
  if (flag != m_oneShot.end()) flag->second = true;
}

// ---- script handlers -----------------------------------------------------------------------

void GameImpulse::SetScriptHandler(int impulse, const LuaFunction& function, std::vector<FuncArg> captured) {
  // One handler per impulse: a new one replaces the function and the captured values of the old.
  ScriptImpulseHandler& handler = m_handlers[impulse];
  handler.function = function;
  handler.captured = std::move(captured);
}

void GameImpulse::RemoveScriptHandler(int impulse) { m_handlers.erase(impulse); }

// The pointer stays valid until the handler is removed or UnbindAll clears the map; setting
// handlers for other impulses does not move it.
const GameImpulse::ScriptImpulseHandler* GameImpulse::GetScriptHandler(int impulse) const {
  auto it = m_handlers.find(impulse);
  return it == m_handlers.end() ? nullptr : &it->second;
}

void GameImpulse::CallScriptHandler(int impulse, bool state, int value1, int value2) {
  auto it = m_handlers.find(impulse);
  if (it == m_handlers.end()) return;
  // A copy: the handler may rebind or unbind itself while it runs.
  const ScriptImpulseHandler handler = it->second;
  FuncArgs args;
  // Captured values come first, then the state and five numbers: low and high half of value1, low
  // and high half of value2, and the low half of value2 again. Ten captured values plus these six
  // fill the 16 slots.
  for (const FuncArg& value : handler.captured) args.AddArg(value);
  FuncArg flag;
  flag.SetBool(state);
  args.AddArg(flag);
  args.AddArg(FuncArg(Low(value1)));
  args.AddArg(FuncArg(High(value1)));
  args.AddArg(FuncArg(Low(value2)));
  args.AddArg(FuncArg(High(value2)));
  args.AddArg(FuncArg(Low(value2)));
  handler.function.Call(args);
}

// ---- the game's handlers of the pause and ability impulses ---------------------------------

int DispatchGameImpulse(InputEvent& event, ui::Wnd* receiver) {
  const int id = event.impulse;
  if (id < 0) return 0;
  if (id == IM_PLAYER_PAUSE) return OnPlayerPauseImpulse(&event);
  if (id >= IM_USE_PRIMARY_WEAPON && id <= IM_USE_QUATERNARY_ABILITY) {
    ui::WndStation* station = ui::GetWndStation();
    // The null test matters when there is no station either: two null pointers would otherwise
    // compare equal.
    if (receiver && receiver == station) return OnUseAbilityImpulse(&event);
  }
  return 0;
}

int OnPlayerPauseImpulse(InputEvent* event) {
  // Acts on the press only, so one press and release toggles the pause once.
  if (!event || !event->state) return 1;
  // Without a game logic server the game counts as not paused, so the command asks for a pause.
  const bool paused = ai::g_AIServer && ai::g_AIServer->IsPaused();
  ai::PostPlayerCommand(kNoPlayer, kCommandPause, kNoRecipient, AIParam(!paused), AIParam(), AIParam());
  return 1;
}

int OnUseAbilityImpulse(InputEvent* event) {
  if (!event || !event->state) return 1;
  // No container (the game logic has not made one, or it was released): nobody to act for.
  const ai::ContainerPlayerInfo* container = ai::g_CurrentContainer;
  if (!container) return 1;
  ai::PostPlayerCommand(container->playerId, event->impulse - kAbilityCommandOffset, kNoRecipient, AIParam(),
                        AIParam(), AIParam());
  return 1;
}

}  // namespace tln
