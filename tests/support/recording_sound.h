#pragma once
// A sound interface that answers and records the four operations a video uses: AddSound (the
// cue index answered is scripted), Play (the channel answered is scripted, and a hook may run
// inside it, for example to move a test clock by the sound's start-up time), Stop and
// ReleaseCue.
#include <functional>
#include <string>
#include <vector>

#include "tests/support/null_sound.h"

namespace tln_test {

class RecordingSound : public NullSound {
 public:
  struct Call {
    std::string op;  // "AddSound", "Play", "Stop", "ReleaseCue"
    std::string name;
    int a = 0, b = 0, c = 0, d = 0;
    bool operator==(const Call&) const = default;
  };

  int AddSound(const CStr& name, int a, int b, int c, int d) override {
    calls.push_back({"AddSound", name.c_str(), a, b, c, d});
    return cueAnswer;
  }
  int Play(int soundId, int group, bool looped, int reserved) override {
    calls.push_back({"Play", "", soundId, group, looped ? 1 : 0, reserved});
    if (onPlay) onPlay();
    return channelAnswer;
  }
  bool Stop(int channel) override {
    calls.push_back({"Stop", "", channel});
    return true;
  }
  bool ReleaseCue(int soundId) override {
    calls.push_back({"ReleaseCue", "", soundId});
    return true;
  }

  int cueAnswer = -1;
  int channelAnswer = -1;
  std::function<void()> onPlay;
  std::vector<Call> calls;
};

}  // namespace tln_test
