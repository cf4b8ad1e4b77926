#pragma once
// A network manager as the application reaches it. (Placeholder: least form until networking lands: no
// connections; it counts its updates and is visible to scripts under the name it is given.)
#include "engine/script/Scriptable.h"

struct lua_State;

namespace tln {

class NetManager : public IScriptable {
 public:
  NetManager() = default;
  ~NetManager() override = default;
  NetManager(const NetManager&) = delete;
  NetManager& operator=(const NetManager&) = delete;
  TLN_DECLARE_CLASS()

  // Once per frame.
  virtual void Update() { ++m_updates; }
  // Publishes the object as the global of that name (nothing without a state).
  void RegisterInScript(lua_State* L, const char* name);
  // Byte counts and rates of the last connection: all 0 without connections.
  virtual void GetTrafficStats(int* first, int* second, float* firstRate, float* secondRate) const {
    if (first) *first = 0;
    if (second) *second = 0;
    if (firstRate) *firstRate = 0.0f;
    if (secondRate) *secondRate = 0.0f;
  }
  int GetUpdateCount() const { return m_updates; }

  // Read by the statistics overlay.
  int m_maxQueuedPackets = 0;
  int m_maxQueueBytes = 0;

 private:
  int m_updates = 0;
};

inline const Class* NetManagerParentClass() { return &IScriptable::StaticClass(); }
inline constinit Class g_classNetManager =
    MakeClass("NetManager", sizeof(NetManager), nullptr, &NetManagerParentClass);
inline Class& NetManager::StaticClass() { return g_classNetManager; }

}  // namespace tln
