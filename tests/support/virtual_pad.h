#pragma once
// A game controller plugged in for a test: SDL's virtual joystick of the game-controller kind,
// which SDL maps with its axes and buttons in the order of its game-controller API, so that
// axis n is SDL_GameControllerAxis n and button n is SDL_GameControllerButton n. It holds SDL's
// joystick subsystem for its life, so it outlives the input layer's own start and stop.
#include <SDL.h>

#include <string>

namespace tln_test {

class VirtualPad {
 public:
  VirtualPad() = default;
  VirtualPad(const VirtualPad&) = delete;
  VirtualPad& operator=(const VirtualPad&) = delete;
  ~VirtualPad() {
    Unplug();
    if (m_started) SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
  }

  // Plugs one in (unplugging the one before); false, with SDL's reason in *why, when SDL cannot.
  bool Plug(std::string* why) {
    Unplug();
    if (!m_started && SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) return Fail(why);
    m_started = true;
    const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                                SDL_CONTROLLER_BUTTON_MAX, 0);
    if (index < 0) return Fail(why);
    m_joystick = SDL_JoystickOpen(index);
    if (!m_joystick) {
      SDL_JoystickDetachVirtual(index);
      return Fail(why);
    }
    return true;
  }

  // Takes effect at the reader's next poll, as a real controller's movement does. The whole
  // -32768..32767 of a trigger is its 0..32767 as a controller: it rests at -32768.
  void SetAxis(SDL_GameControllerAxis axis, Sint16 value) {
    if (m_joystick) SDL_JoystickSetVirtualAxis(m_joystick, axis, value);
  }
  void SetButton(SDL_GameControllerButton button, bool down) {
    if (m_joystick) SDL_JoystickSetVirtualButton(m_joystick, button, down ? 1 : 0);
  }
  // Everything centred and released.
  void Rest() {
    for (int a = 0; a < SDL_CONTROLLER_AXIS_MAX; ++a) {
      const bool trigger = a == SDL_CONTROLLER_AXIS_TRIGGERLEFT || a == SDL_CONTROLLER_AXIS_TRIGGERRIGHT;
      SetAxis(SDL_GameControllerAxis(a), trigger ? SDL_JOYSTICK_AXIS_MIN : 0);
    }
    for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b) SetButton(SDL_GameControllerButton(b), false);
  }

  // SDL's instance id of the one plugged in; -1 when none is.
  SDL_JoystickID Instance() const { return m_joystick ? SDL_JoystickInstanceID(m_joystick) : -1; }

  void Unplug() {
    if (!m_joystick) return;
    const SDL_JoystickID instance = SDL_JoystickInstanceID(m_joystick);
    for (int index = 0; index < SDL_NumJoysticks(); ++index) {
      if (SDL_JoystickGetDeviceInstanceID(index) == instance) SDL_JoystickDetachVirtual(index);
    }
    SDL_JoystickClose(m_joystick);
    m_joystick = nullptr;
  }

 private:
  static bool Fail(std::string* why) {
    if (why) *why = SDL_GetError();
    return false;
  }

  bool m_started = false;
  SDL_Joystick* m_joystick = nullptr;
};

}  // namespace tln_test
