#pragma once
// The key-binding manager: per game mode it binds combinations of input codes (keys, mouse
// buttons and movement, the wheel, joystick buttons and movements, "video finished") to
// impulses, keeps an on/off state per impulse and tells the game (OnImpulse) and the script
// handlers bound to an impulse whenever a state changes. The bindings are kept as Lua files
// (KeyBindings.cpp) and scripts reach the manager as the named object "IMPULSES" through the
// script class "GameImpulse". The game supplies the subclass that names and numbers the
// impulses and game modes. Also here: the two handlers that turn the player's pause and
// ability impulses into player commands.
#include <cstdint>
#include <map>
#include <vector>

#include "core/stringtln.h"
#include "engine/core/AppEvent.h"
#include "engine/script/FuncArg.h"
#include "engine/script/Scriptable.h"

namespace tln {

namespace ui { class Wnd; }

// One change (or query) of an impulse's state: the impulse, its state, the game mode it came
// from (-1 when it does not come from input) and two values of two signed 16-bit halves each
// (low half x, high half y).
struct InputEvent {
  int impulse = 0;
  bool state = false;
  int gameMode = -1;
  int value1 = 0;
  int value2 = 0;

  InputEvent() = default;
  InputEvent(int id, bool on, int mode, int first, int second)
      : impulse(id), state(on), gameMode(mode), value1(first), value2(second) {}
  // The four halves (first low, first high, second low, second high) as floats; a null output
  // is skipped.
  void GetMouse(float* x, float* y, float* dx, float* dy) const;
};

// Input codes of the manager beside the keyboard's scan codes 1..237.
enum InputCode : int {
  KEY_LSHIFT = 42,
  KEY_RSHIFT = 54,
  KEY_LALT = 56,
  KEY_RALT = 184,
  KEY_LCONTROL = 29,
  KEY_RCONTROL = 157,
  KEY_LBUTTON = 256,
  KEY_RBUTTON = 257,
  KEY_MBUTTON = 258,
  KEY_MOUSE_MOVE = 259,
  KEY_MWHEEL = 260,
  KEY_CONTROL = 261,
  KEY_ALT = 262,
  KEY_SHIFT = 263,
  KEY_MOUSE_MOVE_ON_UI = 264,
  JOY_BUTTON_0 = 265,
  JOY_XY_MOVE = 288,
  JOY_Z_MOVE = 289,
  JOY_XY_ROT_MOVE = 290,
  VIDEO_FINISHED = 292,
};

// The name table: every key name of binding files and binding calls, in table order.
struct KeyName {
  int code;
  const char* name;
};
inline constexpr int kKeyNameCount = 180;
extern const KeyName kKeyNames[kKeyNameCount];

// The manager's operations as the game and the engine call them.
class IImpulse {
 public:
  virtual int BindKey(const CStr& mode, const CStr& key, const CStr& impulse) = 0;
  virtual int BindKey(const CStr& mode, const CStr& key1, const CStr& key2, const CStr& impulse) = 0;
  virtual int BindKey(const CStr& mode, const CStr& key1, const CStr& key2, const CStr& key3,
                      const CStr& impulse) = 0;
  virtual int UnbindKey(const CStr& mode, const CStr& key, const CStr& impulse) = 0;
  virtual int UnbindKey(const CStr& mode, const CStr& key1, const CStr& key2, const CStr& impulse) = 0;
  virtual int UnbindKey(const CStr& mode, const CStr& key1, const CStr& key2, const CStr& key3,
                        const CStr& impulse) = 0;
  virtual void UnbindAll() = 0;
  virtual int Init() = 0;
  virtual int Done() = 0;
  virtual int LoadDefaults() = 0;
  virtual int LoadProfile() = 0;
  virtual int SaveDefaults() = 0;
  virtual int SaveProfile() = 0;
  virtual int SetImpulseState(const InputEvent& e, ui::Wnd* target) = 0;
  virtual bool GetImpulseState(int impulse) = 0;
  virtual bool ConsumeImpulse(int impulse) = 0;
  virtual void ClearImpulse(int impulse) = 0;
  virtual void ResetImpulses() = 0;
  virtual void TriggerImpulse(const InputEvent& e) = 0;
  virtual int OnInputEvent(const AppEvent& event, ui::Wnd* target) = 0;
  virtual int GetKeyCode(const CStr& name) = 0;
  virtual void GetKeyName(CStr& out, int code) = 0;
  virtual int GetImpulseId(const CStr& name) = 0;
  virtual int AddImpulse(const CStr& name) = 0;
  virtual void GetImpulseName(CStr& out, int impulse) = 0;
  virtual int GetGameModeId(const CStr& name) = 0;
  virtual void GetGameModeName(CStr& out, int mode) = 0;
  virtual std::vector<std::vector<int>> GetImpulseKeys(int impulse, int mode) = 0;
  virtual int GetImpulseByKeys(const std::vector<int>& codes, int mode) = 0;

 protected:
  ~IImpulse() = default;
};

class GameImpulse : public IImpulse, public Object {
 public:
  // The codes of one combination, ascending and distinct; the binding operations make one to
  // three.
  struct KeyCombination {
    static constexpr int kMax = 3;
    int count = 0;
    int codes[kMax] = {0, 0, 0};
    bool operator==(const KeyCombination& other) const;
    bool Contains(int code) const;
  };
  struct ImpulseBinding {
    int impulse = -1;
    std::vector<KeyCombination> combinations;  // in binding order
  };
  struct ModeBindings {
    std::vector<ImpulseBinding> impulses;  // in the order the impulses were first bound here
    int largest = 0;                       // largest combination ever bound here; never shrinks
  };
  struct ScriptImpulseHandler {
    LuaFunction function;
    std::vector<FuncArg> captured;
  };
  // Values a script handler captures: its call passes six more through the 16-slot block.
  static constexpr int kMaxCapturedValues = 10;

  GameImpulse();
  GameImpulse(const GameImpulse&) = delete;
  GameImpulse& operator=(const GameImpulse&) = delete;
  ~GameImpulse() override;
  TLN_DECLARE_CLASS()

  int BindKey(const CStr& mode, const CStr& key, const CStr& impulse) override;
  int BindKey(const CStr& mode, const CStr& key1, const CStr& key2, const CStr& impulse) override;
  int BindKey(const CStr& mode, const CStr& key1, const CStr& key2, const CStr& key3, const CStr& impulse) override;
  int UnbindKey(const CStr& mode, const CStr& key, const CStr& impulse) override;
  int UnbindKey(const CStr& mode, const CStr& key1, const CStr& key2, const CStr& impulse) override;
  int UnbindKey(const CStr& mode, const CStr& key1, const CStr& key2, const CStr& key3,
                const CStr& impulse) override;
  void UnbindAll() override;
  int Init() override;
  int Done() override;
  int LoadDefaults() override;
  int LoadProfile() override;
  int SaveDefaults() override;
  int SaveProfile() override;
  int SetImpulseState(const InputEvent& e, ui::Wnd* target) override;
  bool GetImpulseState(int impulse) override;
  bool ConsumeImpulse(int impulse) override;
  void ClearImpulse(int impulse) override;
  void ResetImpulses() override;
  void TriggerImpulse(const InputEvent& e) override;
  int OnInputEvent(const AppEvent& event, ui::Wnd* target) override;
  int GetKeyCode(const CStr& name) override;
  void GetKeyName(CStr& out, int code) override;
  std::vector<std::vector<int>> GetImpulseKeys(int impulse, int mode) override;
  int GetImpulseByKeys(const std::vector<int>& codes, int mode) override;
  // Called when an impulse's state changes; its result is SetImpulseState's.
  virtual int OnImpulse(const InputEvent& e, ui::Wnd* target) = 0;
  // The folder SaveProfile writes to and LoadProfile reads from.
  virtual void GetImpulseProfileFolder(CStr& out) = 0;

  // Runs a binding file (1), or logs why it could not (0); the bindings its part that ran made
  // stay.
  int LoadFromFile(const CStr& path);
  // Writes the bindings as a binding file through "<path>.tmp", which replaces the file only
  // when every write succeeded; 1, else 0.
  int SaveToFile(const CStr& path);
  // The profile file: the profile folder, "/", the file name.
  CStr GetProfileFilePath();

  // Merges left and right Ctrl, Alt and Shift into one code each; false drops the event.
  bool MergeModifier(int& code, bool& pressed);
  // Turns the impulses bound inside the codes to the state, best combinations first.
  int ReleaseCombinations(std::vector<int> codes, bool state, int mode, ui::Wnd* target);

  // Script handlers (the script class's BindScript and UnbindScript).
  void SetScriptHandler(int impulse, const LuaFunction& function, std::vector<FuncArg> captured);
  void RemoveScriptHandler(int impulse);
  const ScriptImpulseHandler* GetScriptHandler(int impulse) const;

  bool IsInited() const { return m_inited; }
  bool IsLoading() const { return m_loading; }
  bool GetBindingsChanged() const { return m_bindingsChanged; }
  const CStr& GetFileName() const { return m_fileName; }
  const std::map<int, ModeBindings>& GetBindings() const { return m_bindings; }
  const std::map<int, bool>& GetImpulseStates() const { return m_states; }
  const std::vector<int>& GetHeldCodes() const { return m_held; }

 protected:
  bool RefusesShortBind() const;
  // The bind and unbind worker.
  int BindWorker(bool bind, const CStr& mode, const CStr& key1, const CStr& key2, const CStr& key3,
                 const CStr& impulse);

 private:
  struct Match {
    int impulse = -1;
    KeyCombination combination;
  };
  // The best bound combination inside held that contains code (code among held).
  Match Find(const ModeBindings& mode, const std::vector<int>& held, int code) const;
  // The best bound combination inside codes, trying the largest code first.
  Match Find(const ModeBindings& mode, const std::vector<int>& codes) const;
  void PostBindingsChanged(int impulse);
  void CallScriptHandler(int impulse, bool state, int value1, int value2);
  // Shift, Alt, Ctrl: left held, right held, last merged state.
  struct ModifierPair {
    int left;
    int right;
    int merged = 0;
    int leftHeld = 0;
    int rightHeld = 0;
  };

  std::map<int, ScriptImpulseHandler> m_handlers;
  bool m_inited = false;
  bool m_bindingsChanged = false;
  bool m_loading = false;
  std::map<int, ModeBindings> m_bindings;
  std::map<int, bool> m_states;
  std::map<int, bool> m_oneShot;
  std::vector<int> m_held;  // ascending
  CStr m_fileName;
  ModifierPair m_modifiers[3];
};

// The game's dispatcher for the pause and ability impulses: a negative id gives 0; the pause
// impulse goes to OnPlayerPauseImpulse whichever window receives it; the ability impulses go
// to OnUseAbilityImpulse when the window station receives them (otherwise to the receiving
// window, which takes none yet: 0). Other ids: 0.
enum GameImpulseId : int {
  IM_USE_PRIMARY_WEAPON = 34,
  IM_USE_PRIMARY_ABILITY = 35,
  IM_USE_SECONDARY_ABILITY = 36,
  IM_USE_TERTIARY_ABILITY = 37,
  IM_USE_QUATERNARY_ABILITY = 38,
  IM_PLAYER_PAUSE = 47,
};
int DispatchGameImpulse(InputEvent& event, ui::Wnd* receiver);

// Posts command type 10 for player -1, parameter 1 BOOL asking for the opposite of the game
// logic's pause flag, when the impulse has just become active. 1 always.
int OnPlayerPauseImpulse(InputEvent* event);
// Posts command type impulse - 21 (13 .. 17) for the current container's player when the
// impulse has just become active; nothing when there is no container. 1 always.
int OnUseAbilityImpulse(InputEvent* event);

}  // namespace tln
