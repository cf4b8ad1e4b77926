// Network managers: the connection table, the network thread, the per-frame update, traffic
// figures and the script methods.
#include "engine/network/NetManager.h"

#include <chrono>

#include "core/Kernel.h"
#include "engine/console/EngineConfig.h"
#include "engine/console/IConsole.h"
#include "engine/core/Log.h"
#include "engine/core/Timer.h"
#include "engine/script/ScriptCallLock.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lua.h"

namespace tln {
namespace {

// Serves the game's TCP connections from two sides: a network thread waits on the sockets, accepts
// and receives, while Update hands the packets to handlers, sends what is queued and destroys
// finished connections. A closed connection moves from m_connections to m_closed and dies in a
// later step of Update. Two locks guard this: the script call lock is taken first, then m_lock,
// and handlers run under the first without the second. Reset stops the thread, empties the tables
// and raises m_generation, by which an Update in progress learns that its pointers are dead.
constexpr const char* kLogSource = "NetManager.cpp";

void LogError(const CStr& text) { KernelLog(kLogSource, 0, text.c_str(), kLogError); }

// Ids come from one counter for every manager of the process; none is used twice.
std::atomic<int> g_nextConnectionId{0};

// Null without a kernel or a configuration; the callers then use built-in defaults.
EngineConfig* Config() { return g_Kernel ? g_Kernel->m_engineCfg : nullptr; }

// The origin depends on the source, so only differences between two readings of the same clock
// mean something. Without a kernel timer the steady clock serves, which never runs backwards.
int KernelClockMs() {
  // The time of the timer's last update: reading it must not move the frame clock.
  if (g_Kernel && g_Kernel->m_timer) return static_cast<int>(g_Kernel->m_timer->_GetCurTimeUnscaled());
  using namespace std::chrono;
  return static_cast<int>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// A setting that does not parse is logged and replaced. The result of parsing the fallback is not
// checked, so callers must pass a valid dotted address there.
uint32_t AddressSetting(const char* value, const char* fallback, const char* name) {
  uint32_t ip = 0;
  if (sock::ParseDotted(value, &ip)) return ip;
  LogError(FormatStr("%s \"%s\" is not a dotted IPv4 address; \"%s\" is used.", name, value ? value : "", fallback));
  sock::ParseDotted(fallback, &ip);
  return ip;
}

}  // namespace

NetManager::NetManager() : m_clock(&KernelClockMs) {
  // The first traffic interval starts at creation rather than at time 0.
  m_lastStatTime = m_clock();
  RegisterInScript(GetScriptObjectState(), "g_Network");
}

NetManager::~NetManager() {
  // Joins the network thread while the members it uses still exist. Reset refuses to run on that
  // thread, so the manager must be destroyed from another one.
  Reset();
  // The script object goes with the base, after this body: other managers' threads may be in
  // the script machine meanwhile.
  m_heldToTheEnd = std::unique_lock<std::recursive_mutex>(ScriptCallLock());
}

// An empty function brings back the default clock. The statistics time is read anew because clocks
// differ in origin: going from 500000 to a clock at 10 would otherwise give an elapsed time of
// -499990, and the rates would stand still.
void NetManager::SetClock(std::function<int()> clock) {
  m_clock = clock ? std::move(clock) : std::function<int()>(&KernelClockMs);
  m_lastStatTime = m_clock();
}

void NetManager::RegisterInScript(lua_State* L, const char* name) {
  if (!L || !name) return;
  const int top = lua_gettop(L);
  PushToScript(L);
  // The global is set only if exactly one value was pushed; otherwise lua_setglobal would pop
  // something that belongs to the caller. The lua_settop below restores the stack in either case.
  if (lua_gettop(L) == top + 1) lua_setglobal(L, name);
  lua_settop(L, top);
}

// ---- Handlers ---------------------------------------------------------------------------

bool NetManager::SetEventHandler(int index, lua_State* L, int stackIndex) {
  if (index < 0 || index >= kHandlerCount) return false;
  // The registry keeps a referenced function alive, so the old one is released before its slot is
  // reused.
  if (m_handlers[index] >= 0 && L) luaL_unref(L, LUA_REGISTRYINDEX, m_handlers[index]);
  m_handlers[index] = -1;
  // Anything but a function, such as nil, just clears the slot, and the result is still true;
  // false means a bad index.
  if (L && lua_isfunction(L, stackIndex)) {
    // luaL_ref pops what it stores, so it gets a copy and the caller's stack stays as it was.
    lua_pushvalue(L, stackIndex);
    m_handlers[index] = luaL_ref(L, LUA_REGISTRYINDEX);
  }
  return true;
}

void NetManager::ReleaseHandlers() {
  lua_State* L = GetScriptObjectState();
  // Each slot ends at -1, with or without a script state, so CallHandler then returns early.
  for (int& ref : m_handlers) {
    if (ref >= 0 && L) luaL_unref(L, LUA_REGISTRYINDEX, ref);
    ref = -1;
  }
}

// The caller holds the call lock and neither the manager lock nor a connection's.
void NetManager::CallHandler(int index, NetConnection* connection, NetPacket* packet, int flag) {
  lua_State* L = GetScriptObjectState();
  if (!L || m_handlers[index] < 0) return;
  const int top = lua_gettop(L);
  lua_rawgeti(L, LUA_REGISTRYINDEX, m_handlers[index]);
  if (!lua_isfunction(L, -1)) {
    lua_settop(L, top);
    return;
  }
  int nargs = 1;
  // The connection is always the first argument; Update passes none when it reports on the
  // locator, and the handler sees nil.
  if (connection) {
    connection->PushToScript(L);
  } else {
    lua_pushnil(L);
  }
  if (index == kOnDisconnect) {
    // True comes from RemoveClosed, when the connection leaves the table; false comes from Update,
    // just before the object is destroyed. A handler can thus hear of the same connection twice.
    lua_pushboolean(L, flag);
    ++nargs;
  } else if (index == kOnPacket) {
    if (packet) {
      packet->PushToScript(L);
    } else {
      lua_pushnil(L);
    }
    ++nargs;
  }
  // The script server makes the call when there is one; otherwise a plain protected call logs the
  // error here.
  if (ScriptServer* server = ScriptServer::Get()) {
    server->ProtectedCall(nargs, 0);
  } else if (lua_pcall(L, nargs, 0, 0) != 0) {
    const char* message = lua_tostring(L, -1);
    LogError(FormatStr("Script error: %s", message ? message : ""));
  }
  // Drops an error message or anything else left over, so a call leaves the stack at its old
  // height.
  lua_settop(L, top);
}

// The network thread must not simply block on the call lock: Reset holds that lock while it joins
// the thread, and both would wait forever. So it tries, sleeps 200 microseconds and tries again
// until m_stop is set. False means that the lock is not held.
bool NetManager::LockCallsFromThread(std::unique_lock<std::recursive_mutex>& lock) {
  ScriptCallWaiting waiting;
  while (!m_stop.load()) {
    if (lock.try_lock()) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

// ---- Connections ------------------------------------------------------------------------

int NetManager::AddConnection(std::unique_ptr<NetConnection> connection, bool onNetworkThread) {
  // The lock is deferred because the two sides take it differently: the network thread with a wait
  // that can be given up, other callers by blocking.
  std::unique_lock<std::recursive_mutex> calls(ScriptCallLock(), std::defer_lock);
  if (onNetworkThread) {
    if (!LockCallsFromThread(calls)) return 0;  // stopping: the connection goes with it
  } else {
    calls.lock();
  }
  // The counter is raised before use, so the first id is 1 and 0 stays free to mean failure.
  const int id = ++g_nextConnectionId;
  connection->SetIds(id);
  // The plain pointer is taken before the move empties the unique_ptr; the object itself does not
  // change its address.
  NetConnection* added = connection.get();
  {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_connections.emplace(id, std::move(connection));
  }
  if (!onNetworkThread) m_wakeEvent.Signal();  // the thread waits on the new socket too
  // The call lock is still held, so no Update on another thread can destroy the connection while
  // the handler runs.
  CallHandler(kOnConnect, added, nullptr, 0);
  return id;
}

// Moves the connection to m_closed, where the next Update finds it. When the network thread is
// being stopped it may not get the call lock; the move is then still made, but the handler is not
// called.
void NetManager::RemoveClosed(NetConnection* connection) {
  std::unique_lock<std::recursive_mutex> calls(ScriptCallLock(), std::defer_lock);
  if (OnNetworkThread()) {
    LockCallsFromThread(calls);
  } else {
    calls.lock();
  }
  {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    auto it = m_connections.find(connection->GetId());
    // The connection may have left the table since the caller listed it. Comparing the pointer as
    // well as the id makes a repeated removal end here, without a second handler call.
    if (it == m_connections.end() || it->second.get() != connection) return;
    m_closed.push_back(std::move(it->second));
    m_connections.erase(it);
  }
  // Only the main thread's update destroys it, and the update waits for the call lock.
  if (calls.owns_lock()) CallHandler(kOnDisconnect, connection, nullptr, 1);
}

// Resolves, connects and registers on the calling thread, which can block for the lookup and then
// for the connect timeout. Returns the new id, or 0 on failure.
int NetManager::CreateConnection(const char* host, int port) {
  const CStr name(host ? host : "");
  uint32_t ip = 0;
  bool cached = false;
  {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    auto it = m_hostCache.find(name);
    if (it != m_hostCache.end()) {
      ip = it->second;
      cached = true;
    }
  }
  if (!cached) {
    // The lookup runs without m_lock, since it can take long and the network thread needs that
    // lock. Only successful lookups are cached, so a failed name is tried again next time.
    if (!sock::Resolve(name.c_str(), &ip)) {
      LogError(CStr("Can't found host ") + name);
      return 0;
    }
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_hostCache[name] = ip;
  }
  const sock::Socket s = sock::OpenTcp();
  if (s == sock::kInvalidSocket) {
    LogError(FormatStr("Can't create a socket to connect to %s: %s", name.c_str(), NetErrorText(sock::LastError()).c_str()));
    return 0;
  }
  EngineConfig* cfg = Config();
  int timeout = cfg ? cfg->net_ConnectTimeOut.GetInt() : 3000;
  // Zero or a negative setting counts as unset: 0 becomes 3000 ms, while 500 stays 500.
  if (timeout <= 0) timeout = 3000;
  const sock::Address to{ip, static_cast<uint16_t>(port)};
  const int error = sock::Connect(s, to, timeout);
  if (error == sock::kTimedOut) {
    LogError(FormatStr("Can't connect to %s:%d within %d ms: %s", name.c_str(), port, timeout,
                       NetErrorText(error).c_str()));
    // Nothing owns the socket until a NetConnection takes it over below, so each failed path has
    // to close it.
    sock::Close(s);
    return 0;
  }
  if (error != 0) {
    LogError(FormatStr("Can't connect to %s:%d: %s", name.c_str(), port, NetErrorText(error).c_str()));
    sock::Close(s);
    return 0;
  }
  return AddConnection(std::make_unique<NetConnection>(s, to), false);
}

bool NetManager::IsHostCached(const CStr& host) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return m_hostCache.count(host) != 0;
}

// The object is not destroyed here. The signal ends the network thread's wait, and the thread
// moves the connection out once it finds it closed; without a thread, Update does that.
void NetManager::CloseConnection(NetConnection* connection) {
  if (!connection) return;
  connection->Close();
  m_wakeEvent.Signal();
}

int NetManager::GetConnectionsCount() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return static_cast<int>(m_connections.size());
}

// Counts in order of id, so 0 is the oldest connection. Numbers shift when one leaves: with ids 1,
// 4 and 7, number 1 is id 4, and after that one goes it is id 7. The lock covers the search, not
// later use of the pointer, which is good until Update or Reset destroys the object.
NetConnection* NetManager::GetConnectionByNum(int n) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (n < 0 || static_cast<size_t>(n) >= m_connections.size()) return nullptr;
  auto it = m_connections.begin();
  std::advance(it, n);
  return it->second.get();
}

NetConnection* NetManager::GetConnectionById(int id) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  // Connections already moved to m_closed are not found.
  auto it = m_connections.find(id);
  return it == m_connections.end() ? nullptr : it->second.get();
}

NetConnection* NetManager::GetConnectionByName(const CStr& name) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  // With equal names the lowest id wins, since the map is walked in order of id.
  for (auto& entry : m_connections) {
    if (entry.second->GetName() == name) return entry.second.get();
  }
  return nullptr;
}

// ---- Listening --------------------------------------------------------------------------

int NetManager::CreateListenSocket(int port) {
  // There is one listening socket at most, so a new call replaces the old one.
  CloseListenSocket();
  const sock::Socket s = sock::OpenTcp();
  if (s == sock::kInvalidSocket) {
    LogError(FormatStr("Can't create listen socket on %u port, error %i", static_cast<unsigned>(port), sock::LastError()));
    return 0;
  }
  {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_listen = s;  // a failed socket stays until the next call or a reset
  }
  EngineConfig* cfg = Config();
  const uint32_t at = AddressSetting(cfg ? cfg->net_ListenAddress.GetText().c_str() : "0.0.0.0", "0.0.0.0",
                                     "net_ListenAddress");
  // Has to come before the bind to have an effect on it.
  sock::SetOption(s, sock::Option::kReuseAddress, 1);
  if (!sock::Bind(s, sock::Address{at, static_cast<uint16_t>(port)})) {
    LogError(FormatStr("Can't create listen socket on %u port, error %i", static_cast<unsigned>(port), sock::LastError()));
    return 0;
  }
  if (!sock::Listen(s)) {
    LogError(FormatStr("Can't perform listening on socket on %u port, error %i", static_cast<unsigned>(port),
                       sock::LastError()));
    return 0;
  }
  // AcceptAll accepts until nothing is pending; on a blocking socket its last call would hold the
  // network thread.
  sock::SetNonBlocking(s);
  m_wakeEvent.Signal();
  return 1;
}

void NetManager::CloseListenSocket() {
  sock::Socket s = sock::kInvalidSocket;
  {
    // Taking the socket out under the lock makes sure that only one caller gets to close it.
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    s = m_listen;
    m_listen = sock::kInvalidSocket;
  }
  if (s == sock::kInvalidSocket) return;
  // The thread may be waiting on it: it must rebuild its list before the number is reused.
  m_wakeEvent.Signal();
  sock::Close(s);
}

uint16_t NetManager::GetListenPort() const { return m_listen == sock::kInvalidSocket ? 0 : sock::LocalPort(m_listen); }

void NetManager::AcceptAll() {
  sock::Socket listening = sock::kInvalidSocket;
  {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    listening = m_listen;
  }
  // A steady stream of peers must not hold up StopThread, so the flag is read before each accept.
  while (!m_stop.load()) {
    sock::Address peer;
    const sock::Socket s = sock::Accept(listening, &peer);
    if (s == sock::kInvalidSocket) return;
    size_t served = 0;
    {
      std::lock_guard<std::recursive_mutex> lock(m_lock);
      served = m_connections.size();
    }
    // A surplus peer is accepted and closed rather than left pending: a pending one would keep the
    // listening socket readable, and each wait would return at once. The count is taken anew for
    // each peer, as the table grows within this loop.
    if (served >= kMaxConnections) {
      const auto* b = reinterpret_cast<const uint8_t*>(&peer.ip);
      LogError(FormatStr("Too many connections: %i.%i.%i.%i:%i is closed, %zu are served.", b[0], b[1], b[2], b[3],
                         static_cast<int>(peer.port), served));
      sock::Close(s);
      continue;
    }
    AddConnection(std::make_unique<NetConnection>(s, peer), true);
  }
}

// ---- The network thread -----------------------------------------------------------------

void NetManager::StartMainLoop() {
  // StopThread would make the thread join itself.
  if (OnNetworkThread()) {
    LogError("StartMainLoop: the network thread can't restart itself.");
    return;
  }
  StopThread();
  // Cleared before the thread starts; done afterwards, it could wipe out the mark of a thread that
  // had already ended.
  m_threadDone.store(false);
  m_thread = std::thread([this] { ThreadMain(); });
}

void NetManager::StopThread() {
  if (!m_thread.joinable()) return;
  // The flag is set before the signal, so the woken thread finds it. Both are cleared only after
  // the join, or the thread could miss them and run on.
  m_stop.store(true);
  m_stopEvent.Signal();
  m_thread.join();
  // The system may give a finished thread's id to a new thread, which must not be taken for this
  // one.
  m_threadId.store(std::thread::id());
  m_stop.store(false);
  m_stopEvent.Reset();
}

void NetManager::ThreadMain() {
  // Stored by the thread itself, before it can call anything that asks which thread it is on.
  m_threadId.store(std::this_thread::get_id());
  std::vector<NetConnection*> served;
  std::vector<NetConnection*> closed;
  std::vector<sock::WaitItem> items;
  while (!m_stop.load()) {
    served.clear();
    closed.clear();
    // Slot 0 is the stop event, slot 1 the wake event and slot 2 the listening socket if there is
    // one; the connections follow.
    items.assign(2, sock::WaitItem{});
    items[0].fd = m_stopEvent.Fd();
    items[1].fd = m_wakeEvent.Fd();
    {
      // The pointers are used after this lock is released. That holds because, while the thread
      // runs, connections leave the table through its own RemoveClosed, and Update destroys only
      // those already moved.
      std::lock_guard<std::recursive_mutex> lock(m_lock);
      if (m_listen != sock::kInvalidSocket) items.push_back(sock::WaitItem{m_listen, false});
      for (auto& entry : m_connections) {
        NetConnection* c = entry.second.get();
        if (c->IsClosed()) {
          closed.push_back(c);
        } else if (!c->ReadPaused()) {
          // A paused connection is left out of the wait. Unread data would otherwise end every
          // wait at once; Update signals the wake event when reading can resume.
          served.push_back(c);
        }
      }
    }
    for (NetConnection* c : closed) RemoveClosed(c);
    // The handlers called for closed connections may have changed the table, so the lists are
    // built again before waiting.
    if (!closed.empty()) continue;
    const size_t first = items.size();
    // With a listening socket and two connections, first is 3 and the connections sit at 3 and 4;
    // without the socket first is 2.
    const bool listening = first == 3;
    for (NetConnection* c : served) items.push_back(sock::WaitItem{c->GetSocket(), false});
    const int ready = sock::Wait(items, kWaitTimeoutMs);
    if (m_stop.load()) break;
    if (ready < 0) {
      // Not a peer's doing; the thread goes on after a pause rather than spin.
      LogError(FormatStr("NetMainLoop wait failed with error %d: %s", sock::LastError(),
                         NetErrorText(sock::LastError()).c_str()));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    // Changes are made before their signal, and the lists are rebuilt after this reset, so a
    // signal that arrives in between loses nothing.
    if (items[1].readable) m_wakeEvent.Reset();
    if (listening && items[2].readable) AcceptAll();
    // Entry i of served belongs to slot first + i. Connections just accepted are not in served and
    // wait for the next round.
    for (size_t i = 0; i < served.size(); ++i) {
      if (items[first + i].readable) served[i]->Receive();
    }
  }
  m_threadDone.store(true);
}

// ---- The update -------------------------------------------------------------------------

int NetManager::Update() {
  // Held for the whole update, so handlers called from the network thread wait for its end. The
  // lock is recursive, so a handler may call back into the manager.
  std::lock_guard<std::recursive_mutex> calls(ScriptCallLock());
  ++m_updates;
  if (m_locator && m_locator->Poll()) CallHandler(kOnConnect, nullptr, nullptr, 0);

  // Read after the locator's handler has run, so a Reset made there is already counted. From here
  // on a changed number means that a handler called Reset and the connections listed below are
  // gone.
  const unsigned generation = m_generation;
  std::vector<std::pair<NetConnection*, std::vector<std::unique_ptr<NetPacket>>>> batches;
  bool resumed = false;
  {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Packets are taken out under the lock and handled after it, since a handler may add or close
    // connections. Within a connection their order is kept.
    for (auto& entry : m_connections) {
      std::vector<std::unique_ptr<NetPacket>> packets;
      // TakeReceived stands left of the || so that it is called for each connection, even once
      // resumed is true.
      resumed = entry.second->TakeReceived(packets) || resumed;
      if (!packets.empty()) batches.emplace_back(entry.second.get(), std::move(packets));
    }
  }
  if (resumed) m_wakeEvent.Signal();
  for (auto& batch : batches) {
    for (auto& owned : batch.second) {
      // This leaves only the inner loop, but later batches stop here at their first packet too;
      // what was not handled is freed with batches.
      if (m_generation != generation) break;
      NetPacket* packet = owned.release();
      // A handler may destroy the packet itself. The watch then clears the local pointer, and the
      // delete below is skipped.
      packet->WatchDestruction(&packet);
      if (m_nativePacketHandler) {
        m_nativePacketHandler(*batch.first, *packet);
      } else {
        CallHandler(kOnPacket, batch.first, packet, 0);
      }
      if (packet) {
        // The watch points at a local variable, so it is removed before that variable goes out of
        // scope.
        packet->WatchDestruction(nullptr);
        delete packet;
      }
      // Checked again before the connection is touched, as this packet's handler may have called
      // Reset.
      if (m_generation != generation) break;
      batch.first->SetActive();
    }
  }
  if (m_generation != generation) return 1;

  bool anyClosed = false;
  {
    // Sending comes after the handlers, so replies they queued can leave in the same update.
    // Frozen connections are passed over and keep their queue.
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (auto& entry : m_connections) {
      NetConnection* c = entry.second.get();
      if (!c->IsFrozen() && !c->IsClosed()) {
        // Read before SendQueued shortens the queue, so the peak shows what had piled up.
        const int queued = static_cast<int>(c->GetQueuedPackets());
        if (queued > m_maxQueuedPackets) m_maxQueuedPackets = queued;
        const int sent = c->SendQueued();
        if (sent > m_maxQueueBytes) m_maxQueueBytes = sent;
      }
      // Asked after sending, so a connection that closed during the send is noticed in this
      // update.
      anyClosed = anyClosed || c->IsClosed();
    }
  }
  if (anyClosed) {
    if (IsThreadRunning()) {
      m_wakeEvent.Signal();
    } else {
      // No thread to notice them: they are moved here.
      std::vector<NetConnection*> closed;
      {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        // They are listed first because RemoveClosed erases from the map that this loop walks.
        for (auto& entry : m_connections) {
          if (entry.second->IsClosed()) closed.push_back(entry.second.get());
        }
      }
      for (NetConnection* c : closed) {
        // A disconnect handler may call Reset, and the remaining pointers would then be dead.
        if (m_generation != generation) return 1;
        RemoveClosed(c);
      }
    }
  }

  std::vector<std::unique_ptr<NetConnection>> finished;
  {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // The swap lets the handlers run without m_lock. As the list is local, a Reset from a handler
    // does not touch it; the connections are destroyed on return, after the last call.
    finished.swap(m_closed);
  }
  for (auto& c : finished) CallHandler(kOnDisconnect, c.get(), nullptr, 0);
  return 1;
}

// Totals cover the connections now in the table. Null may be passed for any figure that is not
// wanted.
void NetManager::GetTrafficStats(int* bytesSent, int* bytesReceived, float* sentPerSecond, float* receivedPerSecond) {
  long sent = 0;
  long received = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (auto& entry : m_connections) {
      sent += entry.second->GetBytesSent();
      received += entry.second->GetBytesReceived();
    }
  }
  EngineConfig* cfg = Config();
  int timeout = cfg ? cfg->net_statTimeOut.GetInt() : 3000;
  if (timeout == 0) timeout = 1000;
  const int now = m_clock();
  const int elapsed = now - m_lastStatTime;
  // Rates are worked out only after the interval has passed; until then the previous ones are
  // returned. For example, 6000 more bytes in 4000 ms give 1500 per second.
  if (elapsed > timeout) {
    m_sendRate = static_cast<float>(static_cast<double>(sent - m_lastSent) * 1000.0 / elapsed);
    m_receiveRate = static_cast<float>(static_cast<double>(received - m_lastReceived) * 1000.0 / elapsed);
    m_lastSent = sent;
    m_lastReceived = received;
    m_lastStatTime = now;
  }
  if (bytesSent) *bytesSent = static_cast<int>(sent);
  if (bytesReceived) *bytesReceived = static_cast<int>(received);
  if (sentPerSecond) *sentPerSecond = m_sendRate;
  if (receivedPerSecond) *receivedPerSecond = m_receiveRate;
}

void NetManager::Reset() {
  // Holding the call lock while joining works because the network thread gives up its wait for it
  // once m_stop is set.
  std::lock_guard<std::recursive_mutex> calls(ScriptCallLock());
  if (OnNetworkThread()) {
    LogError("Reset: the network thread can't reset its own manager.");
    return;
  }
  // The thread keeps plain pointers to connections, so it has to end before the tables are
  // emptied.
  StopThread();
  m_locator.reset();
  m_lastStatTime = m_clock();
  m_lastSent = m_lastReceived = 0;
  m_sendRate = m_receiveRate = 0.0f;
  m_maxQueuedPackets = m_maxQueueBytes = 0;
  CloseListenSocket();
  // The connections are swapped into locals and destroyed on return, after m_lock is released but
  // still under the call lock, which was declared earlier.
  std::map<int, std::unique_ptr<NetConnection>> connections;
  std::vector<std::unique_ptr<NetConnection>> closed;
  {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    connections.swap(m_connections);
    closed.swap(m_closed);
  }
  // The handlers go before the connections are destroyed, so the script gets no disconnect calls
  // for them. The host cache is left as it is.
  ReleaseHandlers();
  m_mode = 0;
  // Tells an Update further up the call stack to stop using its lists.
  ++m_generation;
}

// Created on first use, and the address setting is read only then; a changed setting takes effect
// after ReleaseNetLocator.
NetLocator* NetManager::GetNetLocator() {
  if (!m_locator) {
    EngineConfig* cfg = Config();
    const uint32_t to = AddressSetting(cfg ? cfg->net_LocatorAddress.GetText().c_str() : "255.255.255.255",
                                       "255.255.255.255", "net_LocatorAddress");
    // The lambda reads m_clock at each call, so a clock set later reaches the locator too. It
    // holds a pointer to this manager, which owns the locator and so outlives it.
    m_locator = std::make_unique<NetLocator>([this] { return m_clock(); }, to);
  }
  return m_locator.get();
}

void NetManager::ReleaseNetLocator() { m_locator.reset(); }

// ---- Script methods ---------------------------------------------------------------------
namespace {

NetManager* Self(lua_State* L) { return GetScriptSelf<NetManager>(L); }

int Int(lua_State* L, int index) { return static_cast<int>(NetScriptInteger(lua_tonumber(L, index))); }

void PushObject(lua_State* L, IScriptable* obj) {
  if (obj) {
    obj->PushToScript(L);
  } else {
    lua_pushnil(L);
  }
}

int ScriptCreateListenSocket(lua_State* L) {
  NetManager* m = Self(L);
  if (!m) return 0;
  // The result is the number 1 or 0. In Lua 0 counts as true, so scripts have to compare it with
  // 0.
  lua_pushnumber(L, m->CreateListenSocket(Int(L, 2)));
  return 1;
}

int ScriptCloseListenSocket(lua_State* L) {
  if (NetManager* m = Self(L)) m->CloseListenSocket();
  return 0;
}

int ScriptCreateConnection(lua_State* L) {
  NetManager* m = Self(L);
  if (!m) return 0;
  const char* host = lua_tostring(L, 2);
  lua_pushnumber(L, m->CreateConnection(host ? host : "", Int(L, 3)));
  return 1;
}

int ScriptCloseConnection(lua_State* L) {
  NetManager* m = Self(L);
  // A value that is not a NetConnection is meant to yield null here, and the call then does
  // nothing.
  auto* c = static_cast<NetConnection*>(GetScriptObject(L, 2, &NetConnection::StaticClass()));
  if (m && c) m->CloseConnection(c);
  return 0;
}

int ScriptReset(lua_State* L) {
  if (NetManager* m = Self(L)) m->Reset();
  return 0;
}

int ScriptGetMode(lua_State* L) {
  NetManager* m = Self(L);
  if (!m) return 0;
  lua_pushnumber(L, m->GetMode());
  return 1;
}

int ScriptSetMode(lua_State* L) {
  if (NetManager* m = Self(L)) m->SetMode(Int(L, 2));
  return 0;
}

int ScriptSetEventHandler(lua_State* L) {
  NetManager* m = Self(L);
  if (!m) return 0;
  // Index 1 is the manager and 2 the event number, so the function is passed on by its stack
  // position, 3.
  lua_pushboolean(L, m->SetEventHandler(Int(L, 2), L, 3));
  return 1;
}

int ScriptGetConnectionsCount(lua_State* L) {
  NetManager* m = Self(L);
  if (!m) return 0;
  lua_pushnumber(L, m->GetConnectionsCount());
  return 1;
}

int ScriptGetConnectionByNum(lua_State* L) {
  NetManager* m = Self(L);
  if (!m) return 0;
  PushObject(L, m->GetConnectionByNum(Int(L, 2)));
  return 1;
}

int ScriptGetConnectionById(lua_State* L) {
  NetManager* m = Self(L);
  if (!m) return 0;
  PushObject(L, m->GetConnectionById(Int(L, 2)));
  return 1;
}

int ScriptGetConnectionByName(lua_State* L) {
  NetManager* m = Self(L);
  if (!m) return 0;
  const char* name = lua_tostring(L, 2);
  PushObject(L, m->GetConnectionByName(CStr(name ? name : "")));
  return 1;
}

int ScriptGetFirstUserPacketType(lua_State* L) {
  // The manager itself is not used for the value; the test only demands that the method be called
  // on one.
  if (!Self(L)) return 0;
  lua_pushnumber(L, NetPacket::kFirstUserType);
  return 1;
}

int ScriptCreatePacket(lua_State* L) {
  if (!Self(L)) return 0;
  (new NetPacket())->PushScriptOwned(L);
  return 1;
}

int ScriptStartMainLoop(lua_State* L) {
  if (NetManager* m = Self(L)) m->StartMainLoop();
  return 0;
}

int ScriptGetNetLocator(lua_State* L) {
  NetManager* m = Self(L);
  if (!m) return 0;
  // Asking for the locator creates it if there is none yet.
  PushObject(L, m->GetNetLocator());
  return 1;
}

int ScriptReleaseNetLocator(lua_State* L) {
  if (NetManager* m = Self(L)) m->ReleaseNetLocator();
  return 0;
}

}  // namespace

// As with the locator's table, a row of nulls marks the end, so new methods go above it. Each row
// carries the result type and parameters as text beside the function.
const ScriptEntry kNetManagerScriptEntries[] = {
    {"CreateListenSocket", 0, &ScriptCreateListenSocket, nullptr, "int", "int port", ""},
    {"CloseListenSocket", 0, &ScriptCloseListenSocket, nullptr, "void", "", ""},
    {"CreateConnection", 0, &ScriptCreateConnection, nullptr, "int", "const char* host, int port", ""},
    {"CloseConnection", 0, &ScriptCloseConnection, nullptr, "void", "NetConnection* connection", ""},
    {"Reset", 0, &ScriptReset, nullptr, "void", "", ""},
    {"GetMode", 0, &ScriptGetMode, nullptr, "int", "", ""},
    {"SetMode", 0, &ScriptSetMode, nullptr, "void", "int mode", ""},
    {"SetEventHandler", 0, &ScriptSetEventHandler, nullptr, "bool", "int index, function handler", ""},
    {"GetConnectionsCount", 0, &ScriptGetConnectionsCount, nullptr, "int", "", ""},
    {"GetConnectionByNum", 0, &ScriptGetConnectionByNum, nullptr, "NetConnection*", "int n", ""},
    {"GetConnectionById", 0, &ScriptGetConnectionById, nullptr, "NetConnection*", "int id", ""},
    {"GetConnectionByName", 0, &ScriptGetConnectionByName, nullptr, "NetConnection*", "const char* name", ""},
    {"GetFirstUserPacketType", 0, &ScriptGetFirstUserPacketType, nullptr, "int", "", ""},
    {"CreatePacket", 0, &ScriptCreatePacket, nullptr, "NetPacket*", "", ""},
    {"StartMainLoop", 0, &ScriptStartMainLoop, nullptr, "void", "", ""},
    {"GetNetLocator", 0, &ScriptGetNetLocator, nullptr, "NetLocator*", "", ""},
    {"ReleaseNetLocator", 0, &ScriptReleaseNetLocator, nullptr, "void", "", ""},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace tln
