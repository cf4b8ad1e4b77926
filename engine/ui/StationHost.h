#pragma once
// What the window station needs of the application above it: the event ring, the nested frame
// loop of modal windows, the mouse position and its conversion to interface units, the key
// binding manager, text localisation and the sound plug-in. The application's wiring
// (engine/compose/) installs the table when an application is built; tests of the interface install one of their own. Without a table (or
// without one of its entries) the station posts nothing, runs no nested loop, and takes the
// mouse position as it is, has no sound and counts as active.
#include <cstdint>

#include "core/stringtln.h"
#include "engine/core/AppEvent.h"

namespace tln {
class ProfilerStack;
}

namespace tln::ui {

class ParticleEffect2D;
class Wnd;

struct StationHost {
  // Queues an event on the application's ring.
  void (*postEvent)(int type, intptr_t p1, intptr_t p2, intptr_t p3, intptr_t p4);
  // Hands an event at once to the application's event handler; its result.
  int (*sendEvent)(int type, intptr_t p1, intptr_t p2, intptr_t p3, intptr_t p4);
  // Runs frames until the quit flag is set; the flag is clear again when it returns.
  void (*runNestedLoop)();
  // Sets the quit flag, which ends the innermost running loop.
  void (*quit)();
  // The tracked mouse position in window pixels.
  void (*getMousePos)(int* x, int* y);
  // Window pixels to interface units, in place.
  void (*pixelsToUI)(float* x, float* y);
  // The key binding manager's input handling, with the window that received the input.
  int (*inputEvent)(const AppEvent& event, Wnd* target);
  // The application's text localisation.
  CStr (*localizeText)(const CStr& text);
  // Stops a channel of the sound plug-in.
  void (*stopSound)(int channel);
  // Whether the application has a sound interface.
  bool (*hasSound)();
  // Registers a sound file with the sound plug-in (the interface's values 1, 1, 255, 0); its index.
  int (*addSound)(const CStr& file);
  // Plays a registered sound (1, 0, 0); its channel, -1 when it cannot play.
  int (*playSound)(int index);
  // The application's active flag.
  bool (*isActive)();
  // The application's profiler stack (the fonts time their calls in it); null when none.
  ProfilerStack* (*profilers)();
  // Draws back-buffer points (x, y pairs, three points a triangle) as a triangle list in one
  // colour, u and v from the rectangle (left, top, width, height); states and texture are set.
  void (*drawScreenTriangles)(const float* points, int count, unsigned colour, float left, float top, float width,
                              float height);
  // Plays a registered sound with its group and looping (the last value 0); its channel, -1
  // when it cannot play.
  int (*playSoundAs)(int index, int group, bool looped);
  // Releases a registered sound.
  void (*releaseSound)(int index);
  // A new instance of the named loaded 2D particle effect (the caller releases it), or null.
  ParticleEffect2D* (*createEffect2D)(const CStr& effect);
  // The sound index of the named model of the 3D-sound server; -1 when none.
  int (*findSoundModel)(const CStr& model);
};

// The table must outlive its use; null removes it.
void SetStationHost(const StationHost* host);
const StationHost* GetStationHost();

}  // namespace tln::ui
