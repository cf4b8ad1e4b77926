#pragma once
// Fakes of what the application's script rows and its diagnostics ask of other subsystems:
// resource servers with item names and file names, a sound interface with cues, DSPs and
// status lines, physics statistics and network traffic.
#include <map>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "engine/app/NetManager.h"
#include "engine/scene/DataServer.h"
#include "engine/script/Scriptable.h"
#include "physics/engine/EngineNovodex.h"
#include "tests/support/null_sound.h"
#include "tests/support/stub_data_server.h"

namespace tln_test {

// A resource server of named items with file names, loaded or not.
class FakeDataServer : public StubDataServer {
 public:
  explicit FakeDataServer(std::string name = "fake") : StubDataServer(std::move(name)) {}
  void Add(const std::string& name, const std::string& file, bool loaded = true) {
    Put(name, file, loaded ? tln::Model::kLoaded : tln::Model::kNotLoaded);
  }
};

class FakeSound : public NullSound {
 public:
  void GetDsps(std::vector<CStr>& out) override {
    for (const std::string& d : dsps) out.push_back(CStr(d.c_str()));
  }
  void GetCuesFromSoundBank(const CStr& bank, std::vector<CStr>& out) override {
    askedBank = bank.c_str();
    for (const std::string& c : cues) out.push_back(CStr(c.c_str()));
  }
  void SetDsp(const CStr& name) override { dsp = name.c_str(); }
  int GetInfoLines(std::vector<CStr>& out) override {
    for (const std::string& l : infoLines) out.push_back(CStr(l.c_str()));
    return static_cast<int>(out.size());
  }
  std::vector<std::string> dsps;
  std::vector<std::string> cues;
  std::vector<std::string> infoLines;
  std::string askedBank;
  std::string dsp;
};

// The engine with its statistics by the overlay's labels and testing with its four integers.
class FakePhysics : public tln::cEngineNovodex {
 public:
  int GetEngineActorCount() override { return Stat("engineActors"); }
  int GetEngineAwakeActorCount() override { return Stat("engineAwakeActors"); }
  int GetEngineJointCount() override { return Stat("engineJoints"); }
  int GetRigidBodyCount() override { return Stat("rigidBodies"); }
  int GetJointCount() override { return Stat("joints"); }
  int GetTriggerCount() override { return Stat("triggers"); }
  int GetSimulateTime() override { return Stat("simulate"); }
  int GetPreProcessTime() override { return Stat("pre process"); }
  int GetPostProcessTime() override { return Stat("post process"); }
  int GetErrorCode() override { return Stat("error code"); }
  bool IsTesting() override { return testing; }
  int GetTestInt0() override { return ints[0]; }
  int GetTestInt1() override { return ints[1]; }
  int GetTestInt2() override { return ints[2]; }
  int GetTestInt3() override { return ints[3]; }
  std::map<std::string, int> stats;
  bool testing = false;
  int ints[4] = {0, 0, 0, 0};

 private:
  int Stat(const char* name) const {
    auto it = stats.find(name);
    return it == stats.end() ? 0 : it->second;
  }
};

class FakeNetManager : public tln::NetManager {
 public:
  void GetTrafficStats(int* first, int* second, float* firstRate, float* secondRate) override {
    *first = sent;
    *second = received;
    *firstRate = sendRate;
    *secondRate = receiveRate;
  }
  int sent = 0;
  int received = 0;
  float sendRate = 0.0f;
  float receiveRate = 0.0f;
};

}  // namespace tln_test
