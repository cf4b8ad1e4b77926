#pragma once
// A sound interface that answers and records the operations videos and 3D sounds use: AddSound
// (the cue index answered is scripted), Play (the channel answered is scripted, and a hook may
// run inside it, for example to move a test clock by the sound's start-up time), Stop,
// ReleaseCue, the listener and channel placing of 3D sounds, and what media and level loading
// ask: the group volumes, StopAll and Unload.
#include <cstdio>
#include <functional>
#include <set>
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
    float f = 0.0f;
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
  int SetGroupVolume(const CStr& group, float volume) override {
    calls.push_back({"SetGroupVolume", group.c_str(), 0, 0, 0, 0, volume});
    return 1;
  }
  int StopAll() override {
    calls.push_back({"StopAll", ""});
    return 1;
  }
  bool Unload(bool keepMarked) override {
    calls.push_back({"Unload", "", keepMarked ? 1 : 0});
    return true;
  }

  // The 3D side: the listener, channel places, distances, the channel-pause operation and the
  // playing test (answered from playingChannels).
  bool Set3D(int channel, const CVector& position, const CVector&) override {
    calls.push_back({"Set3D", Text(position), channel});
    return true;
  }
  bool SetListener(const CVector& position, const CVector&, const CVector& front, const CVector& top) override {
    calls.push_back({"SetListener", Text(position) + " " + Text(front) + " " + Text(top)});
    return true;
  }
  bool SetDefaultDistances(int channel, float minimum, float maximum) override {
    calls.push_back({"SetDefaultDistances", Text(CVector(minimum, maximum, 0)), channel});
    return true;
  }
  bool Stub38(int channel, int paused) override {
    calls.push_back({"Stub38", "", channel, paused});
    return true;
  }
  bool IsPlaying(int channel) override { return playingChannels.count(channel) != 0; }
  // The default distances of 3D sounds, as set.
  bool GetDefaultDistances(float* minimum, float* maximum) override {
    if (minimum) *minimum = defaultDistances[0];
    if (maximum) *maximum = defaultDistances[1];
    return true;
  }

  static std::string Number(float f) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", double(f));
    return text;
  }
  static std::string Text(const CVector& v) {
    char text[96];
    std::snprintf(text, sizeof text, "%g %g %g", double(v.x), double(v.y), double(v.z));
    return text;
  }

  std::set<int> playingChannels;
  float defaultDistances[2] = {300.0f, 1000.0f};
  int cueAnswer = -1;
  int channelAnswer = -1;
  std::function<void()> onPlay;
  std::vector<Call> calls;
};

}  // namespace tln_test
