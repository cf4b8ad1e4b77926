// POSIX sockets behind the network code's calls.
#include "platform/winsock/Sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace tln::sock {
namespace {

// Carries out IPv4 socket work on POSIX descriptors and reports failures as WinSock numbers. A
// failing call's errno goes through WsaCodeOf into this per-thread variable, which LastError reads
// back, so threads do not overwrite each other's codes. The send and receive calls pass
// MSG_DONTWAIT and return at once whatever mode the socket is in; waiting for data is left to
// Wait. A WakeEvent's descriptor can stand in the same Wait list as sockets, which lets another
// thread end the wait.
thread_local int t_lastError = 0;

// Must run straight after the failing call, since another system call may overwrite errno. Returns
// the code so that callers can pass it on.
int Fail() {
  t_lastError = WsaCodeOf(errno);
  return t_lastError;
}

// The ip is already in network order and is copied as it stands; only the port is converted.
sockaddr_in ToSockaddr(const Address& a) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = a.ip;
  sa.sin_port = htons(a.port);
  return sa;
}

Address FromSockaddr(const sockaddr_in& sa) { return Address{sa.sin_addr.s_addr, ntohs(sa.sin_port)}; }

Socket Open(int type) {
  const Socket s = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (s < 0) Fail();
  return s;
}

}  // namespace

// Takes the first matching pair. Several errno values share a code (ENOTSOCK and EBADF both give
// 10038), so the mapping cannot be turned back into an errno.
int WsaCodeOf(int e) {
  struct Pair {
    int errnoValue;
    int code;
  };
  static const Pair kPairs[] = {
      {EINTR, 10004},        {EACCES, 10013},          {EFAULT, 10014},         {EINVAL, 10022},
      {EMFILE, 10024},       {ENFILE, 10024},          {EAGAIN, kWouldBlock},   {EINPROGRESS, 10036},
      {EALREADY, 10037},     {ENOTSOCK, 10038},        {EBADF, 10038},          {EDESTADDRREQ, 10039},
      {EMSGSIZE, 10040},     {EPROTOTYPE, 10041},      {ENOPROTOOPT, 10042},    {EPROTONOSUPPORT, 10043},
      {ESOCKTNOSUPPORT, 10044}, {EOPNOTSUPP, 10045},   {EPFNOSUPPORT, 10046},   {EAFNOSUPPORT, 10047},
      {EADDRINUSE, 10048},   {EADDRNOTAVAIL, 10049},   {ENETDOWN, 10050},       {ENETUNREACH, 10051},
      {ENETRESET, 10052},    {ECONNABORTED, 10053},    {ECONNRESET, 10054},     {ENOBUFS, 10055},
      {EISCONN, 10056},      {ENOTCONN, 10057},        {ESHUTDOWN, 10058},      {EPIPE, 10058},
      {ETIMEDOUT, kTimedOut}, {ECONNREFUSED, kConnRefused}, {EHOSTDOWN, 10064}, {EHOSTUNREACH, 10065},
      {ENOMEM, 8},
  };
  // Tested apart from the table because POSIX lets EWOULDBLOCK differ from EAGAIN; both must give
  // the same code.
  if (e == EWOULDBLOCK) return kWouldBlock;
  for (const Pair& p : kPairs) {
    if (p.errnoValue == e) return p.code;
  }
  return e;
}

// A successful call does not clear the code, so it means something only right after a failure.
int LastError() { return t_lastError; }

Socket OpenTcp() { return Open(SOCK_STREAM); }
Socket OpenUdp() { return Open(SOCK_DGRAM); }

// Failures here are ignored and leave LastError alone; shutdown fails on a socket that was never
// connected, for example, and the close still follows.
void Close(Socket s) {
  if (s < 0) return;
  ::shutdown(s, SHUT_RDWR);
  ::close(s);
}

bool SetNonBlocking(Socket s) {
  const int flags = ::fcntl(s, F_GETFL, 0);
  // F_SETFL replaces the whole set of status flags, so the current ones are read first and kept.
  if (flags < 0 || ::fcntl(s, F_SETFL, flags | O_NONBLOCK) < 0) {
    Fail();
    return false;
  }
  return true;
}

namespace {

bool Blocking(Socket s) {
  const int flags = ::fcntl(s, F_GETFL, 0);
  return flags >= 0 && ::fcntl(s, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

bool OptionName(Option option, int* level, int* name) {
  switch (option) {
    case Option::kRecvBuffer: *level = SOL_SOCKET; *name = SO_RCVBUF; return true;
    case Option::kSendBuffer: *level = SOL_SOCKET; *name = SO_SNDBUF; return true;
    case Option::kNoDelay: *level = IPPROTO_TCP; *name = TCP_NODELAY; return true;
    case Option::kBroadcast: *level = SOL_SOCKET; *name = SO_BROADCAST; return true;
    case Option::kReuseAddress: *level = SOL_SOCKET; *name = SO_REUSEADDR; return true;
    // Linger takes a struct instead of an int, so SetOption and GetOption handle it before they
    // ask for a name here.
    case Option::kNoLinger: return false;
  }
  return false;
}

}  // namespace

bool SetOption(Socket s, Option option, int value) {
  if (option == Option::kNoLinger) {
    // "Don't linger" is linger off: close returns at once and the system sends what is left.
    linger l{};
    l.l_onoff = value ? 0 : 1;
    if (::setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0) return Fail(), false;
    return true;
  }
  int level = 0;
  int name = 0;
  if (!OptionName(option, &level, &name)) return false;
  if (::setsockopt(s, level, name, &value, sizeof value) != 0) return Fail(), false;
  return true;
}

bool GetOption(Socket s, Option option, int* value) {
  if (option == Option::kNoLinger) {
    linger l{};
    socklen_t len = sizeof l;
    if (::getsockopt(s, SOL_SOCKET, SO_LINGER, &l, &len) != 0) return Fail(), false;
    *value = l.l_onoff ? 0 : 1;
    return true;
  }
  int level = 0;
  int name = 0;
  if (!OptionName(option, &level, &name)) return false;
  socklen_t len = sizeof *value;
  // On Linux a buffer size reads back doubled, as the kernel adds room for its own bookkeeping:
  // 8192 set normally reads as 16384.
  if (::getsockopt(s, level, name, value, &len) != 0) return Fail(), false;
  return true;
}

bool Bind(Socket s, const Address& at) {
  const sockaddr_in sa = ToSockaddr(at);
  if (::bind(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) return Fail(), false;
  return true;
}

bool Listen(Socket s) {
  if (::listen(s, SOMAXCONN) != 0) return Fail(), false;
  return true;
}

uint16_t LocalPort(Socket s) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
  return ntohs(sa.sin_port);
}

Socket Accept(Socket listening, Address* peer) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  // On Linux the new socket does not inherit O_NONBLOCK from the listening one, and only
  // close-on-exec is asked for here, so it starts out blocking.
  const Socket s = ::accept4(listening, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC);
  if (s < 0) {
    Fail();
    return kInvalidSocket;
  }
  if (peer) *peer = FromSockaddr(sa);
  return s;
}

int Connect(Socket s, const Address& to, int timeoutMs) {
  // In blocking mode connect would wait for as long as the system likes; non-blocking, it returns
  // at once and poll sets the limit.
  if (!SetNonBlocking(s)) return LastError();
  const sockaddr_in sa = ToSockaddr(to);
  if (::connect(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    // EINPROGRESS only means the handshake is under way; any other error is final.
    if (errno != EINPROGRESS) return Fail();
    pollfd p{s, POLLOUT, 0};
    int ready = 0;
    do {
      ready = ::poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return Fail();
    if (ready == 0) return t_lastError = kTimedOut;
    // A socket turns writable when the attempt fails as well as when it succeeds, so SO_ERROR
    // decides. The failure arrives in soError and not in errno, hence no Fail() for it.
    int soError = 0;
    socklen_t len = sizeof soError;
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) return Fail();
    if (soError != 0) return t_lastError = WsaCodeOf(soError);
  }
  Blocking(s);
  return 0;
}

long Send(Socket s, const void* data, size_t size, int* error) {
  // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE, which
  // ends the process by default; with it the call fails with EPIPE, given as 10058. On a stream
  // the count may be less than size.
  const ssize_t n = ::send(s, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n < 0 && error) *error = Fail();
  return static_cast<long>(n);
}

long SendPieces(Socket s, const Piece* pieces, int count, int* error) {
  iovec vectors[64];
  // Pieces past the 64th are not sent in this call; the returned byte count tells the caller where
  // to go on.
  if (count > 64) count = 64;
  for (int i = 0; i < count; ++i) vectors[i] = iovec{const_cast<void*>(pieces[i].data), pieces[i].size};
  msghdr message{};
  message.msg_iov = vectors;
  message.msg_iovlen = static_cast<size_t>(count);
  const ssize_t n = ::sendmsg(s, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n < 0 && error) *error = Fail();
  return static_cast<long>(n);
}

long Recv(Socket s, void* data, size_t size, int* error) {
  ssize_t n = 0;
  do {
    n = ::recv(s, data, size, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && error) *error = Fail();
  return static_cast<long>(n);
}

long SendTo(Socket s, const void* data, size_t size, const Address& to, int* error) {
  const sockaddr_in sa = ToSockaddr(to);
  const ssize_t n =
      ::sendto(s, data, size, MSG_NOSIGNAL | MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  if (n < 0 && error) *error = Fail();
  return static_cast<long>(n);
}

// The result can exceed size: a 1500-byte datagram read into 1024 bytes returns 1500 with only
// 1024 written, so compare it with size before using it as a length.
long RecvFrom(Socket s, void* data, size_t size, Address* from, int* error) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  // MSG_TRUNC reports the datagram's whole size, so a caller can tell one that did not fit.
  const ssize_t n =
      ::recvfrom(s, data, size, MSG_DONTWAIT | MSG_TRUNC, reinterpret_cast<sockaddr*>(&sa), &len);
  if (n < 0) {
    if (error) *error = Fail();
    return -1;
  }
  if (from) *from = FromSockaddr(sa);
  return static_cast<long>(n);
}

// Can block while the name is looked up. A null or empty host fails without setting LastError. The
// AF_INET hint is what makes the cast to sockaddr_in below valid.
bool Resolve(const char* host, uint32_t* ip) {
  if (!host || !*host) return false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) {
    // getaddrinfo reports through its own result codes, not dependably through errno, so each
    // failure becomes this one code.
    t_lastError = kHostNotFound;
    return false;
  }
  *ip = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  ::freeaddrinfo(found);
  return true;
}

bool ParseDotted(const char* text, uint32_t* ip) {
  in_addr a{};
  // inet_pton wants all four decimal parts; a short form such as "10.1" is refused.
  if (!text || ::inet_pton(AF_INET, text, &a) != 1) return false;
  *ip = a.s_addr;
  return true;
}

int Wait(std::vector<WaitItem>& items, int timeoutMs) {
  std::vector<pollfd> fds(items.size());
  // fds and items run in parallel by index. poll skips a negative descriptor, so such an item
  // comes back not readable.
  for (size_t i = 0; i < items.size(); ++i) fds[i] = pollfd{items[i].fd, POLLIN, 0};
  int ready = 0;
  do {
    ready = ::poll(fds.data(), fds.size(), timeoutMs);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return Fail(), -1;
  for (size_t i = 0; i < items.size(); ++i) {
    // Hang-ups and errors count as readable, so the caller goes on to read and learns of them
    // there.
    items[i].readable = (fds[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
  }
  return ready;
}

bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

// Non-blocking, so that Reset on an unsignalled event returns at once instead of hanging.
WakeEvent::WakeEvent() : m_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

WakeEvent::~WakeEvent() {
  if (m_fd >= 0) ::close(m_fd);
}

// Each write adds one to the eventfd's counter, and the descriptor stays readable while the
// counter is above zero.
void WakeEvent::Signal() {
  const uint64_t one = 1;
  if (m_fd >= 0 && ::write(m_fd, &one, sizeof one) < 0) {
    // Full counter: it is signalled already.
  }
}

// The read takes the whole counter and sets it to zero, so one Reset clears three Signals.
void WakeEvent::Reset() {
  uint64_t value = 0;
  if (m_fd >= 0 && ::read(m_fd, &value, sizeof value) < 0) {
    // Not signalled: nothing to reset.
  }
}

}  // namespace tln::sock
