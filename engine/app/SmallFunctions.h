#pragma once
// Small services other parts lean on: pausing and resuming every sound, the safe release
// of a script object, and the order of particle ramp keys.
namespace tln {

class IScriptable;

// When snd_Enable is on, the sound plug-in's pause operation with (0, true) or (0, false);
// nothing without the setting, the application or the plug-in.
void PauseAllSounds();
void ResumeAllSounds();

// Deletes object (through its virtual destructor) when it is not null.
void SafeRelease(IScriptable* object);

// One key of a particle ramp: its position first, then four values.
struct RampKey {
  float position = 0.0f;
  float values[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};

// Ramp keys sort ascending by position.
inline bool RampKeyLess(const RampKey& a, const RampKey& b) { return a.position < b.position; }

}  // namespace tln
