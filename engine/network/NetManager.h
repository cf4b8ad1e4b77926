#pragma once
// A network manager: its connections, an optional listening socket, an optional LAN browser and
// one network thread that accepts connections and reads. The main thread's Update hands the
// received packets to the scripts' handlers, sends what they queued and finishes closed
// connections.
//
// Locks, always in this order: the script call lock, the manager lock, a connection's lock. No
// script handler runs with the manager lock or a connection's lock held.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/rtClass.h"
#include "core/stringtln.h"
#include "engine/network/NetConnection.h"
#include "engine/network/NetLocator.h"
#include "engine/network/NetPacket.h"
#include "engine/script/Scriptable.h"
#include "platform/winsock/Sockets.h"

struct lua_State;

namespace tln {

// Holds the script call lock from the end of a manager's destructor until its script object,
// which the base class releases, is gone.
struct ScriptCallLockedToTheEnd {
  std::unique_lock<std::recursive_mutex> m_heldToTheEnd;
};

class NetManager : private ScriptCallLockedToTheEnd, public IScriptable {
 public:
  // Connections one manager serves; accepted ones beyond are closed at once.
  static constexpr size_t kMaxConnections = 61;
  static constexpr int kWaitTimeoutMs = 10000;
  enum Handler : int { kOnConnect = 0, kOnDisconnect = 1, kOnPacket = 2, kHandlerCount = 3 };

  NetManager();
  ~NetManager() override;
  NetManager(const NetManager&) = delete;
  NetManager& operator=(const NetManager&) = delete;
  TLN_DECLARE_CLASS()

  // Once per frame, on the main thread. Always 1.
  virtual int Update();
  // Publishes the manager as the script global of that name.
  void RegisterInScript(lua_State* L, const char* name);
  // Byte totals over the connections and the last rates; any pointer may be null.
  virtual void GetTrafficStats(int* bytesSent, int* bytesReceived, float* sentPerSecond,
                               float* receivedPerSecond);
  // Closes everything and forgets the handlers.
  void Reset();

  // 1 when listening, 0 on failure.
  int CreateListenSocket(int port);
  void CloseListenSocket();
  uint16_t GetListenPort() const;
  // The new connection's id, or 0.
  int CreateConnection(const char* host, int port);
  void CloseConnection(NetConnection* connection);
  bool IsHostCached(const CStr& host);
  // Starts the network thread, stopping a running one first.
  void StartMainLoop();
  bool IsThreadRunning() const { return m_thread.joinable() && !m_threadDone.load(); }
  // The script handler of an index from the function at the stack index (anything else clears
  // it); false for an index that names no handler.
  bool SetEventHandler(int index, lua_State* L, int stackIndex);
  // A handler of the engine's own for received packets, in place of the script's.
  void SetNativePacketHandler(std::function<void(NetConnection&, NetPacket&)> handler) {
    m_nativePacketHandler = std::move(handler);
  }

  int GetMode() const { return m_mode; }
  void SetMode(int mode) { m_mode = mode; }
  int GetConnectionsCount();
  NetConnection* GetConnectionByNum(int n);
  NetConnection* GetConnectionById(int id);
  NetConnection* GetConnectionByName(const CStr& name);
  NetLocator* GetNetLocator();
  void ReleaseNetLocator();
  int GetUpdateCount() const { return m_updates; }

  // The manager's clock in milliseconds (the rates and the LAN browser use it).
  void SetClock(std::function<int()> clock);
  int Now() const { return m_clock(); }

  // The longest outgoing queue seen and the most bytes sent to one connection in one update.
  int m_maxQueuedPackets = 0;
  int m_maxQueueBytes = 0;

 private:
  void ThreadMain();
  void StopThread();
  // Adds a connection to the table and raises handler 0. onNetworkThread: the call lock is
  // taken so that a stop request can interrupt the wait.
  int AddConnection(std::unique_ptr<NetConnection> connection, bool onNetworkThread);
  void AcceptAll();
  // Moves a closed connection to the closed list and raises handler 1 with true.
  void RemoveClosed(NetConnection* connection);
  // The network thread's wait for the call lock; false when the thread is asked to stop.
  bool LockCallsFromThread(std::unique_lock<std::recursive_mutex>& lock);
  void CallHandler(int index, NetConnection* connection, NetPacket* packet, int flag);
  void ReleaseHandlers();
  bool OnNetworkThread() const { return std::this_thread::get_id() == m_threadId.load(); }

  std::recursive_mutex m_lock;
  std::map<int, std::unique_ptr<NetConnection>> m_connections;
  std::vector<std::unique_ptr<NetConnection>> m_closed;
  std::map<CStr, uint32_t> m_hostCache;
  sock::Socket m_listen = sock::kInvalidSocket;
  std::thread m_thread;
  // The running thread's id, set by the thread itself (the handle may not be assigned yet).
  std::atomic<std::thread::id> m_threadId{};
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_threadDone{true};
  sock::WakeEvent m_stopEvent;
  sock::WakeEvent m_wakeEvent;
  int m_handlers[kHandlerCount] = {-1, -1, -1};
  std::function<void(NetConnection&, NetPacket&)> m_nativePacketHandler;
  int m_mode = 0;
  std::function<int()> m_clock;
  int m_lastStatTime = 0;
  long m_lastSent = 0;
  long m_lastReceived = 0;
  float m_sendRate = 0.0f;
  float m_receiveRate = 0.0f;
  std::unique_ptr<NetLocator> m_locator;
  int m_updates = 0;
  // Changes at every Reset, so a delivery loop can tell its connections went.
  unsigned m_generation = 0;
};

extern const ScriptEntry kNetManagerScriptEntries[];
inline const Class* NetManagerParentClass() { return &IScriptable::StaticClass(); }
inline constinit Class g_classNetManager =
    MakeClass("NetManager", sizeof(NetManager), nullptr, &NetManagerParentClass, kNetManagerScriptEntries);
inline Class& NetManager::StaticClass() { return g_classNetManager; }

}  // namespace tln
