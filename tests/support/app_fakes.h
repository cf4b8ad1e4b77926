#pragma once
// Fakes of what the application's script rows and its diagnostics ask of other subsystems:
// resource servers with item names and file names, a sound interface with cues, DSPs and
// status lines, physics statistics, network traffic, and a "Level" object that reads the
// multiplayer flag of a map description.
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "engine/app/ApplicationClasses.h"
#include "engine/app/MapLevel.h"
#include "engine/app/NetManager.h"
#include "engine/file/FileServer.h"
#include "engine/file/FileStream.h"
#include "engine/scene/DataServer.h"
#include "engine/script/Scriptable.h"
#include "physics/engine/EngineNovodex.h"
#include "tests/support/null_sound.h"

namespace tln_test {

// Items by index: a name, a file name and whether it is loaded. Names are found exactly.
class FakeDataServer : public tln::DataServer, public tln::Object {
 public:
  struct Item {
    std::string name;
    std::string file;
    bool loaded = true;
  };
  explicit FakeDataServer(std::string name = "fake") : m_name(std::move(name)) {}

  void Add(const std::string& name, const std::string& file, bool loaded = true) {
    items.push_back(Item{name, file, loaded});
  }

  const char* GetName() const override { return m_name.c_str(); }
  int AcquireItem(const CStr& name) override {
    for (size_t i = 0; i < items.size(); ++i) {
      if (items[i].name == name.c_str()) return static_cast<int>(i);
    }
    return -1;
  }
  void CollectLoadedNames(std::set<CStr>& out) const override {
    for (const Item& item : items) {
      if (item.loaded) out.insert(CStr(item.name.c_str()));
    }
  }
  void GetItemNames(std::vector<CStr>& out) const override {
    std::set<CStr> sorted;
    for (const Item& item : items) sorted.insert(CStr(item.name.c_str()));
    out.assign(sorted.begin(), sorted.end());
  }
  bool GetItemFileName(int handle, CStr& out) const override {
    if (handle < 0 || handle >= static_cast<int>(items.size())) return false;
    out = CStr(items[static_cast<size_t>(handle)].file.c_str());
    return true;
  }

  std::vector<Item> items;

 private:
  std::string m_name;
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
  void GetTrafficStats(int* first, int* second, float* firstRate, float* secondRate) const override {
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

// The "Level" object until level descriptions land: a map file loads when it holds "<Level";
// it is multiplayer when it also holds isMultiplayer="true". Made through the class record of
// "Level" while a LevelFactoryScope is alive, which destroys at its end the levels that scripts
// were left holding (the application never releases them).
class FakeLevel : public tln::Object, public tln::MapLevel {
 public:
  FakeLevel() { Instances().insert(this); }
  ~FakeLevel() override { Instances().erase(this); }
  const tln::Class* GetClass() const override { return &tln::placeholder::g_Level; }
  bool Load(const CStr& file, tln::CCamera&) override {
    loadedFrom = file.c_str();
    std::unique_ptr<tln::fs::FileStream> stream(g_Kernel->GetFileServer()->CreateStream());
    if (!stream || !stream->Open(file, tln::fs::FileStream::kModeRead)) return false;
    std::string text(stream->GetSize(), '\0');
    if (stream->Read(text.data(), static_cast<unsigned>(text.size())) != text.size()) return false;
    if (text.find("<Level") == std::string::npos) return false;
    multiplayer = text.find("isMultiplayer=\"true\"") != std::string::npos;
    return true;
  }
  bool IsMultiplayer() const override { return multiplayer; }
  static int Alive() { return static_cast<int>(Instances().size()); }
  static void DestroyAll() {
    while (!Instances().empty()) delete *Instances().begin();
  }
  static std::set<FakeLevel*>& Instances() {
    static std::set<FakeLevel*> instances;
    return instances;
  }
  std::string loadedFrom;
  bool multiplayer = false;
};

class LevelFactoryScope {
 public:
  LevelFactoryScope() { tln::placeholder::g_Level.m_fnCreateObject = &Create; }
  ~LevelFactoryScope() {
    tln::placeholder::g_Level.m_fnCreateObject = nullptr;
    FakeLevel::DestroyAll();
  }
  LevelFactoryScope(const LevelFactoryScope&) = delete;
  LevelFactoryScope& operator=(const LevelFactoryScope&) = delete;

 private:
  static tln::IScriptable* Create() { return new FakeLevel(); }
};

}  // namespace tln_test
