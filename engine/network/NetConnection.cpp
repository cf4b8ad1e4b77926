// Connections: socket set-up, the stream's reassembly into packets, the two queues, sending
// and the script methods.
#include "engine/network/NetConnection.h"

#include <chrono>
#include <cstring>

#include "core/Kernel.h"
#include "engine/console/EngineConfig.h"
#include "engine/console/IConsole.h"
#include "engine/core/Log.h"
#include "engine/script/lua/lua.h"

namespace tln {
namespace {

constexpr const char* kLogSource = "NetConnection.cpp";

void LogInfo(const CStr& text) { KernelLog(kLogSource, 0, text.c_str(), kLogInfo); }
void LogError(const CStr& text) { KernelLog(kLogSource, 0, text.c_str(), kLogError); }

// The steady clock does not jump when the system time is set. The int holds about 24.8 days of
// milliseconds, so the value serves to measure short spans, not as an absolute time.
int NowMs() {
  using namespace std::chrono;
  return static_cast<int>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Prints the address bytes in memory order, so the first octet must be stored first, as in network
// byte order. The port is printed as stored.
CStr PeerName(const sock::Address& a) {
  const auto* b = reinterpret_cast<const uint8_t*>(&a.ip);
  return FormatStr("%i.%i.%i.%i:%i", b[0], b[1], b[2], b[3], static_cast<int>(a.port));
}

// A refused option is only logged, and the connection goes on with the setting the socket had. The
// receive size is read back because the system may grant another size than the one asked for.
void ConfigureSocket(sock::Socket s) {
  int size = 0;
  if (sock::GetOption(s, sock::Option::kRecvBuffer, &size))
    LogInfo(FormatStr("Previous net buffer size %d", size));
  else
    LogError("Can't get SO_RCVBUF");
  if (!sock::SetOption(s, sock::Option::kRecvBuffer, 1000000)) LogError("Can't set setsockopt SO_RCVBUF");
  if (!sock::SetOption(s, sock::Option::kSendBuffer, 1000000)) LogError("Can't set setsockopt SO_SNDBUF");
  if (sock::GetOption(s, sock::Option::kRecvBuffer, &size))
    LogInfo(FormatStr("New net buffer size %d", size));
  else
    LogError("Can't get SO_RCVBUF");
  // With no linger, closing the socket returns at once while the system still tries to deliver
  // what was already handed to it.
  if (!sock::SetOption(s, sock::Option::kNoLinger, 1)) LogError("Can't set setsockopt SO_DONTLINGER");
  // Without this, small packets could be held back to be merged with later ones, which adds delay.
  if (!sock::SetOption(s, sock::Option::kNoDelay, 1)) LogError("Can't set setsockopt TCP_NODELAY");
}

struct ErrorText {
  int code;
  const char* text;
};
// Searched from the top by NetErrorText, so the order of rows does not matter as long as each code
// appears once.
constexpr ErrorText kErrorTexts[] = {
    {6, "WSA_INVALID_HANDLE. Specified event object handle is invalid."},
    {8, "WSA_NOT_ENOUGH_MEMORY. Insufficient memory available."},
    {87, "WSA_INVALID_PARAMETER. One or more parameters are invalid."},
    {995, "WSA_OPERATION_ABORTED. Overlapped operation aborted."},
    {996, "WSA_IO_INCOMPLETE. Overlapped I/O event object not in signaled state."},
    {997, "WSA_IO_PENDING. Overlapped operations will complete later."},
    {10004, "WSAEINTR. Interrupted function call."},
    {10013, "WSAEACCES. Permission denied."},
    {10014, "WSAEFAULT. Bad address."},
    {10022, "WSAEINVAL. Invalid argument."},
    {10024, "WSAEMFILE. Too many open files."},
    {10035, "WSAEWOULDBLOCK. Resource temporarily unavailable."},
    {10036, "WSAEINPROGRESS. Operation now in progress."},
    {10037, "WSAEALREADY. Operation already in progress."},
    {10038, "WSAENOTSOCK. Socket operation on nonsocket."},
    {10039, "WSAEDESTADDRREQ. Destination address required."},
    {10040, "WSAEMSGSIZE. Message too long."},
    {10041, "WSAEPROTOTYPE. Protocol wrong type for socket."},
    {10042, "WSAENOPROTOOPT. Bad protocol option."},
    {10043, "WSAEPROTONOSUPPORT. Protocol not supported."},
    {10044, "WSAESOCKTNOSUPPORT. Socket type not supported."},
    {10045, "WSAEOPNOTSUPP. Operation not supported."},
    {10046, "WSAEPFNOSUPPORT. Protocol family not supported."},
    {10047, "WSAEAFNOSUPPORT. Address family not supported by protocol family."},
    {10048, "WSAEADDRINUSE. Address already in use."},
    {10049, "WSAEADDRNOTAVAIL. Cannot assign requested address."},
    {10050, "WSAENETDOWN. Network is down."},
    {10051, "WSAENETUNREACH. Network is unreachable."},
    {10052, "WSAENETRESET. Network dropped connection on reset."},
    {10053, "WSAECONNABORTED. Software caused connection abort."},
    {10054, "WSAECONNRESET. Connection reset by peer."},
    {10055, "WSAENOBUFS. No buffer space available."},
    {10056, "WSAEISCONN. Socket is already connected."},
    {10057, "WSAENOTCONN. Socket is not connected."},
    {10058, "WSAESHUTDOWN. Cannot send after socket shutdown."},
    {10060, "WSAETIMEDOUT. Connection timed out."},
    {10061, "WSAECONNREFUSED. Connection refused."},
    {10064, "WSAEHOSTDOWN. Host is down."},
    {10065, "WSAEHOSTUNREACH. No route to host."},
    {10067, "WSAEPROCLIM. Too many processes."},
    {10091, "WSASYSNOTREADY. Network subsystem is unavailable."},
    {10092, "WSAVERNOTSUPPORTED. Winsock.dll version out of range."},
    {10093, "WSANOTINITIALISED. Successful WSAStartup not yet performed."},
    {10101, "WSAEDISCON. Graceful shutdown in progress."},
    {10109, "WSATYPE_NOT_FOUND. Class type not found."},
    {11001, "WSAHOST_NOT_FOUND. Host not found."},
    {11002, "WSATRY_AGAIN. Nonauthoritative host not found."},
    {11003, "WSANO_RECOVERY. This is a nonrecoverable error."},
    {11004, "WSANO_DATA. Valid name, no data record of requested type."},
};

}  // namespace

// A code without a row still gives a usable text: 10099 yields "Unknown network error code
// (10099)."
CStr NetErrorText(int code) {
  for (const ErrorText& e : kErrorTexts) {
    if (e.code == code) return CStr(e.text);
  }
  return FormatStr("Unknown network error code (%d).", code);
}

// The buffer gets its full size once and m_fill marks the used part. An invalid socket is accepted
// and left unconfigured, which still allows Consume to be used.
NetConnection::NetConnection(sock::Socket socket, const sock::Address& peer)
    : m_socket(socket), m_peer(peer), m_name(PeerName(peer)), m_buffer(kBufferSize) {
  if (m_socket != sock::kInvalidSocket) {
    ConfigureSocket(m_socket);
    // Receive and the send methods hold m_lock during socket calls and stop on kWouldBlock; a
    // blocking socket would stall every other user of the lock.
    sock::SetNonBlocking(m_socket);
  }
}

// The class releases the handle only here. Close and the error paths just set the state to
// kClosed, so the socket stays open until the object is destroyed.
NetConnection::~NetConnection() { sock::Close(m_socket); }

// The console needs the kernel, its config and a console to exist; the log gets the text in any
// case.
void NetConnection::Report(const CStr& text) {
  EngineConfig* cfg = g_Kernel ? g_Kernel->m_engineCfg : nullptr;
  if (IConsole* console = cfg ? cfg->GetConsole() : nullptr) console->Print(text + "\n");
  LogError(text);
}

// The exchange succeeds only from kNew, so a connection that another thread has just closed is not
// brought back to life.
void NetConnection::SetActive() {
  int expected = kNew;
  m_state.compare_exchange_strong(expected, kActive);
}

// The caller holds m_lock. FrameLength decides each step: positive is a whole packet, 0 means more
// bytes are needed, negative is an impossible length. With packets of 10 and 20 bytes and 35 in
// the buffer, two packets are queued and the last 5 bytes move to the front. A pause still returns
// true; only a bad length returns false.
bool NetConnection::Split() {
  size_t position = 0;
  while (position < m_fill) {
    if (m_received.size() >= kMaxReceivedPackets) {
      // The update has not taken the packets yet: the rest waits in the buffer, unread.
      m_readPaused.store(true);
      break;
    }
    const long length = NetPacket::FrameLength(m_buffer.data() + position, m_fill - position);
    if (length < 0) {
      // The length field sits 2 bytes into the frame, low byte first. It is put together byte by
      // byte, so alignment does not matter, and it serves only for the message.
      int32_t field = 0;
      const uint8_t* p = m_buffer.data() + position + 2;
      field = static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                   static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
      Report(FormatStr("Protocol error from %s: a packet length of %d; the connection is closed.", m_name.c_str(),
                       field));
      // After a bad length the start of the next packet cannot be found, so the rest of the buffer
      // is dropped and the connection ends.
      m_fill = 0;
      m_state.store(kClosed);
      return false;
    }
    if (length == 0) break;
    auto packet = std::make_unique<NetPacket>();
    packet->SetData(m_buffer.data() + position, static_cast<size_t>(length));
    m_received.push_back(std::move(packet));
    // Counts whole packets only: the bytes of an unfinished one are added once it is complete.
    m_bytesReceived.fetch_add(length);
    position += static_cast<size_t>(length);
  }
  if (position > 0) {
    // The two ranges may overlap, which memcpy does not allow.
    std::memmove(m_buffer.data(), m_buffer.data() + position, m_fill - position);
    m_fill -= position;
  }
  return true;
}

// Input longer than the buffer is handled in rounds: fill the free room, let Split empty it,
// repeat. True means the connection is still open, not that all bytes were taken.
bool NetConnection::Consume(const uint8_t* bytes, size_t size) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  while (size > 0 && !IsClosed()) {
    const size_t room = m_buffer.size() - m_fill;
    // A full buffer while reading is paused: the rest waits, as it would in the socket.
    if (room == 0) break;
    const size_t n = size < room ? size : room;
    std::memcpy(m_buffer.data() + m_fill, bytes, n);
    m_fill += n;
    bytes += n;
    size -= n;
    if (!Split()) return false;
  }
  return !IsClosed();
}

// Keeps reading until the socket has nothing left, so one call can bring in many packets. Packets
// queued before a close stay in m_received for TakeReceived.
bool NetConnection::Receive() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  while (!IsClosed()) {
    // The test for a full buffer matters: a read of zero bytes would return 0 and be mistaken for
    // the peer's close below.
    if (m_readPaused.load() || m_fill == m_buffer.size()) return true;
    int error = 0;
    const long n = sock::Recv(m_socket, m_buffer.data() + m_fill, m_buffer.size() - m_fill, &error);
    if (n < 0) {
      if (error == sock::kWouldBlock) return true;
      Report(NetErrorText(error));
      m_state.store(kClosed);
      return false;
    }
    if (n == 0) {
      Report("Connection gracefully closed.");
      m_state.store(kClosed);
      return false;
    }
    m_fill += static_cast<size_t>(n);
    if (!Split()) return false;
  }
  return false;
}

// Appends to out without clearing it.
bool NetConnection::TakeReceived(std::vector<std::unique_ptr<NetPacket>>& out) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  for (auto& packet : m_received) out.push_back(std::move(packet));
  m_received.clear();
  // Reads and clears the flag in one step. Split may set it again if the buffer holds more packets
  // than the queue takes, so a true result does not promise that ReadPaused is now false. Packets
  // Split finds here are left for the next call, and a bad length shows through IsClosed.
  if (!m_readPaused.exchange(false)) return false;
  // The bytes kept while paused may hold whole packets that no read will bring up again.
  Split();
  return true;
}

// The queue must not be empty. Returns the packet's full length once its last byte is out, else
// -1. With length 100 and 40 already sent, a send of 60 returns 100, while a send of 30 leaves
// m_headSent at 70 and returns -1.
int NetConnection::SendHeadLocked() {
  const NetPacket& head = *m_outgoing.front();
  const size_t length = static_cast<size_t>(head.GetLength());
  int error = 0;
  const long n = sock::Send(m_socket, head.Data() + m_headSent, length - m_headSent, &error);
  if (n < 0) {
    if (error != sock::kWouldBlock) {
      Report(NetErrorText(error));
      m_state.store(kClosed);
    }
    return -1;
  }
  m_headSent += static_cast<size_t>(n);
  m_bytesSent.fetch_add(n);
  if (m_headSent < length) return -1;  // the rest goes when the socket takes more
  m_lastSendTime = NowMs();
  // m_queuedBytes counts a packet in full until it leaves the queue, so the whole length comes off
  // here, not the bytes of this send.
  m_queuedBytes -= length;
  m_headSent = 0;
  m_outgoing.pop_front();
  return static_cast<int>(length);
}

// The return value adds up the full lengths of the packets finished in this call, including bytes
// that an earlier call had sent; a packet left unfinished adds nothing.
int NetConnection::SendQueued() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  int sent = 0;
  // Up to 64 queued packets go in one call; what the socket does not take waits, the offset
  // into the first packet kept.
  sock::Piece pieces[64];
  while (!m_outgoing.empty() && !IsClosed()) {
    int count = 0;
    for (auto it = m_outgoing.begin(); it != m_outgoing.end() && count < 64; ++it, ++count) {
      // Only the first packet can be partly sent. The pieces point into the queued packets, so
      // none may be removed before SendPieces returns.
      const size_t skip = count == 0 ? m_headSent : 0;
      pieces[count] = sock::Piece{(*it)->Data() + skip, static_cast<size_t>((*it)->GetLength()) - skip};
    }
    int error = 0;
    long n = sock::SendPieces(m_socket, pieces, count, &error);
    if (n < 0) {
      if (error != sock::kWouldBlock) {
        Report(NetErrorText(error));
        m_state.store(kClosed);
      }
      break;
    }
    m_bytesSent.fetch_add(n);
    bool whole = true;
    // Shares the n bytes out over the queue. With packets of 100 and 50, m_headSent 40 and n = 80,
    // the first needs 60 and is removed, the other 20 become the new m_headSent, and whole turns
    // false.
    while (n > 0) {
      const size_t length = static_cast<size_t>(m_outgoing.front()->GetLength());
      const size_t rest = length - m_headSent;
      if (static_cast<size_t>(n) < rest) {
        m_headSent += static_cast<size_t>(n);
        whole = false;
        break;
      }
      n -= static_cast<long>(rest);
      m_queuedBytes -= length;
      m_headSent = 0;
      sent += static_cast<int>(length);
      m_outgoing.pop_front();
    }
    if (!whole) break;  // the socket is full
    m_lastSendTime = NowMs();
  }
  return sent;
}

// Goes ahead of the packets waiting in the queue; only one already begun is finished first.
bool NetConnection::SendNow(const NetPacket& packet) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (IsClosed()) return false;
  // Bytes of a queued packet already on the stream must be finished first, or the two would
  // interleave.
  if (m_headSent > 0 && SendHeadLocked() < 0) return false;
  const size_t length = static_cast<size_t>(packet.GetLength());
  int error = 0;
  const long n = sock::Send(m_socket, packet.Data(), length, &error);
  if (n < 0) {
    if (error != sock::kWouldBlock) {
      Report(NetErrorText(error));
      m_state.store(kClosed);
    }
    return false;
  }
  m_bytesSent.fetch_add(n);
  if (static_cast<size_t>(n) == length) {
    m_lastSendTime = NowMs();
    return true;
  }
  // The peer has the first bytes: the rest must follow them before anything else.
  auto rest = std::unique_ptr<NetPacket>(packet.Clone());
  // m_headSent is 0 at this point, so the front is free to become the partly sent packet. If 30 of
  // 100 bytes went out, the copy goes first with m_headSent 30, and SendQueued later sends the
  // other 70 although this call returns false.
  m_outgoing.push_front(std::move(rest));
  m_queuedBytes += length;
  m_headSent = static_cast<size_t>(n);
  return false;
}

// On a closed connection the packet is destroyed on return, as the pointer was passed by value.
void NetConnection::QueuePacket(std::unique_ptr<NetPacket> packet) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (!packet || IsClosed()) return;
  m_queuedBytes += static_cast<size_t>(packet->GetLength());
  m_outgoing.push_back(std::move(packet));
  // Checked after adding, so the packet that crosses the cap counts too. The cap is 8 * 1048576 =
  // 8388608 bytes; reaching it exactly is still allowed.
  if (m_queuedBytes > kMaxQueuedBytes) {
    Report(FormatStr("%s does not read: %zu bytes wait to be sent; the connection is closed.", m_name.c_str(),
                     m_queuedBytes));
    m_state.store(kClosed);
  }
}

// Packets still queued are not sent, since SendQueued stops once the state is kClosed. Calling it
// again has no further effect.
void NetConnection::Close() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  // With a packet half sent, the close packet would land in the middle of its bytes and be read as
  // part of it, so it is left out. It is tried once and the result ignored, as the connection ends
  // either way.
  if (!IsClosed() && m_headSent == 0) {
    NetPacket close;
    close.SetType(NetPacket::kTypeClose);
    int error = 0;
    sock::Send(m_socket, close.Data(), static_cast<size_t>(close.GetLength()), &error);
  }
  m_state.store(kClosed);
}

size_t NetConnection::GetQueuedPackets() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return m_outgoing.size();
}

// A partly sent first packet counts with its full length.
size_t NetConnection::GetQueuedBytes() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return m_queuedBytes;
}

// ---- Script methods ---------------------------------------------------------------------
namespace {

// The script functions below test this for null and then return no value instead of raising an
// error.
NetConnection* Self(lua_State* L) { return GetScriptSelf<NetConnection>(L); }

// The packet is at index 2, because the connection itself is the first argument.
NetPacket* PacketArg(lua_State* L) {
  return static_cast<NetPacket*>(GetScriptObject(L, 2, &NetPacket::StaticClass()));
}

int ScriptSendPacket(lua_State* L) {
  NetConnection* c = Self(L);
  NetPacket* p = PacketArg(L);
  if (!c || !p) return 0;
  // The connection takes the packet: its bytes go to the queue and the script's value is
  // emptied, so a later call sees no packet.
  c->QueuePacket(std::unique_ptr<NetPacket>(p->Clone()));
  // Deleted even when the connection is closed and QueuePacket dropped the copy, so the script
  // loses the packet in both cases.
  delete p;
  return 0;
}

// Unlike SendPacket, this leaves the packet with the script, which may use it again. It gives
// false when not all bytes went out at once.
int ScriptSendPacketImmediate(lua_State* L) {
  NetConnection* c = Self(L);
  NetPacket* p = PacketArg(L);
  if (!c || !p) return 0;
  lua_pushboolean(L, c->SendNow(*p));
  return 1;
}

int ScriptGetName(lua_State* L) {
  NetConnection* c = Self(L);
  if (!c) return 0;
  lua_pushstring(L, c->GetName().c_str());
  return 1;
}

int ScriptGetId(lua_State* L) {
  NetConnection* c = Self(L);
  if (!c) return 0;
  lua_pushnumber(L, c->GetId());
  return 1;
}

// SetIds stores one number in both fields, so this equals GetId; both are 0 until it is called.
int ScriptGetServerId(lua_State* L) {
  NetConnection* c = Self(L);
  if (!c) return 0;
  lua_pushnumber(L, c->GetServerId());
  return 1;
}

// A call with the connection alone returns it and nil, as lua_settop fills the missing place.
int ScriptGetStats(lua_State* L) {
  // No figures are kept: the call's own first two values come back.
  lua_settop(L, 2);
  return 2;
}

// Only sets a flag: Receive and the send methods do not test it, so traffic in this class goes on.
int ScriptFreeze(lua_State* L) {
  if (NetConnection* c = Self(L)) c->SetFrozen(true);
  return 0;
}

int ScriptUnfreeze(lua_State* L) {
  if (NetConnection* c = Self(L)) c->SetFrozen(false);
  return 0;
}

int ScriptIsFreezed(lua_State* L) {
  NetConnection* c = Self(L);
  if (!c) return 0;
  lua_pushboolean(L, c->IsFrozen());
  return 1;
}

// A missing or non-numeric argument reads as 0 in Lua, so it does not bring back the initial -1.
int ScriptSkipTypesAfter(lua_State* L) {
  if (NetConnection* c = Self(L)) c->SetSkipTypesAfter(static_cast<int>(NetScriptInteger(lua_tonumber(L, 2))));
  return 0;
}

int ScriptGetSkipTypesAfter(lua_State* L) {
  NetConnection* c = Self(L);
  if (!c) return 0;
  lua_pushnumber(L, c->GetSkipTypesAfter());
  return 1;
}

}  // namespace

// The row of nulls ends the list, so new entries go above it.
const ScriptEntry kNetConnectionScriptEntries[] = {
    {"SendPacket", 0, &ScriptSendPacket, nullptr, "void", "NetPacket* packet", ""},
    {"SendPacketImmediate", 0, &ScriptSendPacketImmediate, nullptr, "bool", "NetPacket* packet", ""},
    {"GetName", 0, &ScriptGetName, nullptr, "const char*", "", ""},
    {"GetId", 0, &ScriptGetId, nullptr, "int", "", ""},
    {"GetServerId", 0, &ScriptGetServerId, nullptr, "int", "", ""},
    {"GetStats", 0, &ScriptGetStats, nullptr, "", "", ""},
    {"Freeze", 0, &ScriptFreeze, nullptr, "void", "", ""},
    {"Unfreeze", 0, &ScriptUnfreeze, nullptr, "void", "", ""},
    {"IsFreezed", 0, &ScriptIsFreezed, nullptr, "bool", "", ""},
    {"SkipTypesAfter", 0, &ScriptSkipTypesAfter, nullptr, "void", "int type", ""},
    {"GetSkipTypesAfter", 0, &ScriptGetSkipTypesAfter, nullptr, "int", "", ""},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace tln
