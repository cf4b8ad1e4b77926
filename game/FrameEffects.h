#pragma once
// The game's frame effects as pure steps: the slow-motion envelope, the flash colour, the mist
// factor near the map's fixed point, the debug-drawing reach and the map-start fader; and the
// game's mist object.
#include "core/maths.h"

namespace game {

// The slow-motion envelope: ramp in, hold, ramp out, all on real time.
struct SlowMotion {
  float duration = 0.0f;       // seconds of full slow motion
  float startDuration = 0.0f;  // seconds of each ramp
  float maxBlur = 0.0f;
  float timeScale = 1.0f;
  float elapsed = 0.0f;
  float savedBlur = 0.0f;
  float currentBlur = 0.0f;

  struct Step {
    bool over;      // the envelope has ended: back to the game state
    float scale;    // the timer's time scale from now on
  };
  // Advances by realSec and gives the time scale; the current blur follows.
  Step Advance(float realSec);
};

struct Flash {
  float time = 0.0f;       // seconds of the hold
  float entryTime = 0.0f;  // seconds of the entry and of the exit
  float elapsed = 0.0f;
  CVector colour{0.0f, 0.0f, 0.0f};
  CVector worldPos{0.0f, 0.0f, 0.0f};
  bool active = false;

  // Adds the game seconds; the flash ends once they exceed both ramps and the hold.
  void Advance(float dtSec);
  // White at the very start and end, the flash colour during the hold.
  CVector DrawnColour() const;
};

// The mist's factor for a camera position: 1 far from the map's fixed point, falling to 0 at
// half its reach; 0 means the mist is not drawn.
float MistFactor(const CVector& camera);
// Whether debug geometry whose midpoint (or centroid) is at point is drawn: closer than reach.
bool WithinDebugReach(const CVector& camera, const CVector& point, float reach);

// The map-start fader in frame f of a fader that started in frame s: black for blackFrames
// frames (the start frame itself included), then clearing over fadeFrames frames. The fade
// alpha to draw (1 black, 0 clear); ends is set once the fade is over.
float FaderAlpha(int f, int s, int blackFrames, int fadeFrames, bool* ends);

// The mist over the map that the game draws near its fixed point: one quad through the mist
// shaders (process-wide, loaded with the game's media unless r_enableFFP), over the mask
// texture the game gives it.
class MistOfWar {
 public:
  MistOfWar() = default;
  MistOfWar(const MistOfWar&) = delete;
  MistOfWar& operator=(const MistOfWar&) = delete;
  // Releases the mask texture when it has one.
  virtual ~MistOfWar();
  void SetColor(unsigned colour) { m_colour = colour; }
  void SetIntensity(float intensity) { m_intensity = intensity; }
  // Stored, not read.
  void SetValue(int value) { m_value = value; }
  void Configure(int /*size*/) {}
  void SetMask(int texture) { m_mask = texture; }
  unsigned GetColor() const { return m_colour; }
  float GetIntensity() const { return m_intensity; }
  int GetValue() const { return m_value; }
  // The mist with intensity x factor; nothing without its shaders.
  virtual void Render(float factor);

 private:
  unsigned m_colour = 0xFFFFFFFFu;
  int m_value = 0;
  float m_intensity = 1.0f;
  int m_mask = -1;
};
void LoadMistShaders();
void ReleaseMistShaders();

}  // namespace game
