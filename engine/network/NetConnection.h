#pragma once
// One TCP connection of a network manager: turns the byte stream into packets on the network
// thread and keeps them for the main thread's update; keeps the packets the scripts queued
// until the update sends them.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "core/rtClass.h"
#include "core/stringtln.h"
#include "engine/network/NetPacket.h"
#include "engine/script/Scriptable.h"
#include "platform/winsock/Sockets.h"

namespace tln {

// The text of a WinSock error code.
CStr NetErrorText(int code);

class NetConnection : public IScriptable {
 public:
  enum State : int { kNew = 0, kActive = 1, kClosed = 2 };
  // The stream buffer holds the longest packet.
  static constexpr int kBufferSize = NetPacket::kMaxSize;
  // Received packets kept for the update: beyond this the connection stops reading until the
  // update has taken them.
  static constexpr size_t kMaxReceivedPackets = 4096;
  // Bytes queued for a peer that does not read: beyond this the connection closes.
  static constexpr size_t kMaxQueuedBytes = 8u << 20;

  // Takes the socket; configures it (buffers, no-linger, no delay) and makes it non-blocking.
  NetConnection(sock::Socket socket, const sock::Address& peer);
  ~NetConnection() override;
  NetConnection(const NetConnection&) = delete;
  NetConnection& operator=(const NetConnection&) = delete;
  TLN_DECLARE_CLASS()

  // Network thread: reads what is there into packets. False once the connection is closed.
  bool Receive();
  // Feeds bytes as if read from the socket (the reassembly alone); false once closed. While
  // reading is paused, bytes beyond the buffer's room are not taken.
  bool Consume(const uint8_t* bytes, size_t size);
  // Sends one packet now, whole or not at all from the caller's view: bytes the socket did not
  // take wait first in the outgoing queue. True when all went out now.
  bool SendNow(const NetPacket& packet);
  // Takes the packet and queues it; a queue past its cap closes the connection.
  void QueuePacket(std::unique_ptr<NetPacket> packet);
  // Sends queued packets until the socket takes no more; returns the bytes sent.
  int SendQueued();
  // Moves the received packets out; true when reading was paused and may go on.
  bool TakeReceived(std::vector<std::unique_ptr<NetPacket>>& out);
  // Sends the close packet and marks the connection closed.
  void Close();
  void MarkClosed() { m_state.store(kClosed); }

  bool IsClosed() const { return m_state.load() == kClosed; }
  int GetState() const { return m_state.load(); }
  void SetActive();
  bool ReadPaused() const { return m_readPaused.load(); }
  sock::Socket GetSocket() const { return m_socket; }
  const sock::Address& GetPeer() const { return m_peer; }
  const CStr& GetName() const { return m_name; }
  int GetId() const { return m_id; }
  int GetServerId() const { return m_serverId; }
  void SetIds(int id) { m_id = m_serverId = id; }
  bool IsFrozen() const { return m_frozen.load(); }
  void SetFrozen(bool frozen) { m_frozen.store(frozen); }
  int GetSkipTypesAfter() const { return m_skip; }
  void SetSkipTypesAfter(int skip) { m_skip = skip; }
  long GetBytesSent() const { return m_bytesSent.load(); }
  long GetBytesReceived() const { return m_bytesReceived.load(); }
  size_t GetQueuedPackets();
  size_t GetQueuedBytes();

 private:
  void Report(const CStr& text);
  // The packets whole in the buffer; false on a length field no packet can have.
  bool Split();
  // Socket I/O of the queue head, the lock held.
  int SendHeadLocked();

  std::recursive_mutex m_lock;
  sock::Socket m_socket;
  sock::Address m_peer;
  CStr m_name;
  int m_id = 0;
  int m_serverId = 0;
  std::atomic<int> m_state{kNew};
  std::atomic<long> m_bytesSent{0};
  std::atomic<long> m_bytesReceived{0};
  int m_lastSendTime = 0;
  std::atomic<bool> m_frozen{false};
  std::atomic<bool> m_readPaused{false};
  int m_skip = -1;
  std::vector<uint8_t> m_buffer;
  size_t m_fill = 0;
  std::deque<std::unique_ptr<NetPacket>> m_received;
  std::deque<std::unique_ptr<NetPacket>> m_outgoing;
  size_t m_queuedBytes = 0;
  // Bytes of the first queued packet already on the stream.
  size_t m_headSent = 0;
};

extern const ScriptEntry kNetConnectionScriptEntries[];
inline const Class* NetConnectionParentClass() { return &IScriptable::StaticClass(); }
inline constinit Class g_classNetConnection = MakeClass("NetConnection", sizeof(NetConnection), nullptr,
                                                        &NetConnectionParentClass, kNetConnectionScriptEntries);
inline Class& NetConnection::StaticClass() { return g_classNetConnection; }

}  // namespace tln
