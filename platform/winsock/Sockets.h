#pragma once
// The socket calls the network code makes: TCP and UDP sockets over IPv4, non-blocking mode,
// waits on any number of descriptors with poll(), wake descriptors that one thread signals and
// another waits on, host lookup, and the system's error numbers given as the WinSock codes the
// network messages are written for.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tln::sock {

using Socket = int;
inline constexpr Socket kInvalidSocket = -1;

// An IPv4 address (network order) and a port (host order).
struct Address {
  uint32_t ip = 0;
  uint16_t port = 0;
};

// WinSock codes the callers test for.
inline constexpr int kWouldBlock = 10035;
inline constexpr int kTimedOut = 10060;
inline constexpr int kConnRefused = 10061;
inline constexpr int kHostNotFound = 11001;

// The WinSock code of a system error number (its own number when no code matches).
int WsaCodeOf(int errnoValue);
// The WinSock code of the calling thread's last failed call.
int LastError();

Socket OpenTcp();
Socket OpenUdp();
// Shuts both directions down (for connected sockets) and closes; an invalid socket is left be.
void Close(Socket s);
bool SetNonBlocking(Socket s);

enum class Option { kRecvBuffer, kSendBuffer, kNoLinger, kNoDelay, kBroadcast, kReuseAddress };
bool SetOption(Socket s, Option option, int value);
bool GetOption(Socket s, Option option, int* value);

// Binds to any address (ip 0) or the given one; false with LastError set.
bool Bind(Socket s, const Address& at);
bool Listen(Socket s);
// The port a bound socket has, 0 when it cannot be read.
uint16_t LocalPort(Socket s);
// A new connected socket (blocking, as the listening one was made), or kInvalidSocket.
Socket Accept(Socket listening, Address* peer);
// Connects within timeoutMs; 0, or the WinSock code of the failure (kTimedOut when the time
// ran out). The socket is left in blocking mode.
int Connect(Socket s, const Address& to, int timeoutMs);

// Bytes moved, 0 on an orderly close (recv), or -1 with *error set to the WinSock code.
long Send(Socket s, const void* data, size_t size, int* error);
long Recv(Socket s, void* data, size_t size, int* error);
// Several pieces in one call, in order.
struct Piece {
  const void* data;
  size_t size;
};
long SendPieces(Socket s, const Piece* pieces, int count, int* error);
long SendTo(Socket s, const void* data, size_t size, const Address& to, int* error);
long RecvFrom(Socket s, void* data, size_t size, Address* from, int* error);

// The first IPv4 address of the host (network order); false when it does not resolve.
bool Resolve(const char* host, uint32_t* ip);
// The dotted form "a.b.c.d" parsed (network order), false for anything else.
bool ParseDotted(const char* text, uint32_t* ip);

// One descriptor of a wait; readable is set by Wait.
struct WaitItem {
  int fd = -1;
  bool readable = false;
};
// Waits until one of the items is readable or timeoutMs pass (-1: no limit). The number of
// readable items (0 on time-out), or -1 with LastError set.
int Wait(std::vector<WaitItem>& items, int timeoutMs);
// True when the descriptor has data (or an end) to read now.
bool Readable(int fd);

// A descriptor that becomes readable when signalled and stays so until reset.
class WakeEvent {
 public:
  WakeEvent();
  ~WakeEvent();
  WakeEvent(const WakeEvent&) = delete;
  WakeEvent& operator=(const WakeEvent&) = delete;
  void Signal();
  void Reset();
  int Fd() const { return m_fd; }

 private:
  int m_fd = -1;
};

}  // namespace tln::sock
