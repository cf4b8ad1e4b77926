#pragma once
// Network tests: a script state with the call lock held around every chunk the test runs, raw
// loopback peers, packet frames built by hand and a bounded wait that updates managers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/Kernel.h"
#include "engine/console/EngineConfig.h"
#include "engine/network/NetManager.h"
#include "engine/script/ScriptCallLock.h"
#include "tests/support/log_read.h"
#include "tests/support/script_eval.h"
#include "tests/support/script_fixture.h"

namespace net_test {

using Bytes = std::vector<uint8_t>;

inline void PutLe(Bytes& out, uint64_t value, int size) {
  for (int i = 0; i < size; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

inline constexpr int64_t kRealLength = INT64_MIN;
// A whole packet: type, length field (the real one unless given), payload.
inline Bytes Frame(int type, const Bytes& payload, int64_t lengthField = kRealLength) {
  Bytes out;
  PutLe(out, static_cast<uint16_t>(type), 2);
  const int64_t length = lengthField == kRealLength ? static_cast<int64_t>(payload.size() + 6) : lengthField;
  PutLe(out, static_cast<uint32_t>(length), 4);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A peer of our own over a plain blocking socket on 127.0.0.1.
class RawPeer {
 public:
  explicit RawPeer(uint16_t port) {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  }
  // An accepted socket.
  static RawPeer Adopt(int fd) {
    RawPeer p;
    p.m_fd = fd;
    p.m_connected = fd >= 0;
    return p;
  }
  RawPeer(RawPeer&& o) noexcept : m_fd(o.m_fd), m_connected(o.m_connected) { o.m_fd = -1; }
  RawPeer& operator=(RawPeer&& o) = delete;
  ~RawPeer() { Close(); }
  void Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }
  bool Connected() const { return m_connected; }
  int Fd() const { return m_fd; }
  uint16_t LocalPort() const {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&sa), &len);
    return ntohs(sa.sin_port);
  }
  bool Send(const Bytes& bytes) const {
    return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // Up to n bytes, waiting at most timeoutMs for each read; fewer on close or time-out.
  Bytes Read(size_t n, int timeoutMs = 3000) const {
    Bytes out;
    while (out.size() < n) {
      pollfd p{m_fd, POLLIN, 0};
      if (::poll(&p, 1, timeoutMs) <= 0) break;
      uint8_t buf[4096];
      const size_t want = n - out.size() < sizeof buf ? n - out.size() : sizeof buf;
      const ssize_t got = ::recv(m_fd, buf, want, 0);
      if (got <= 0) break;
      out.insert(out.end(), buf, buf + got);
    }
    return out;
  }
  // True when the other side closed within timeoutMs (reads anything pending first).
  bool SeesClose(int timeoutMs = 3000) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{m_fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      uint8_t buf[4096];
      const ssize_t got = ::recv(m_fd, buf, sizeof buf, 0);
      if (got <= 0) return true;
    }
    return false;
  }

 private:
  RawPeer() = default;
  int m_fd = -1;
  bool m_connected = false;
};

// Updates the managers until done() or about five seconds have gone.
inline bool PumpUntil(std::initializer_list<tln::NetManager*> managers, const std::function<bool()>& done,
                      int maxMs = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
  while (std::chrono::steady_clock::now() < end) {
    for (tln::NetManager* m : managers) m->Update();
    {
      std::lock_guard<std::recursive_mutex> calls(tln::ScriptCallLock());
      if (done()) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// The script server's state, with chunks run under the call lock and the listen address set to
// the loopback interface.
class NetTest : public tln_test::ScriptServerTest {
 protected:
  void SetUp() override {
    ScriptServerTest::SetUp();
    if (tln::EngineConfig* cfg = g_Kernel->m_engineCfg) cfg->net_ListenAddress.SetFromText("127.0.0.1", false);
  }
  static std::string Eval(const std::string& code) {
    std::lock_guard<std::recursive_mutex> calls(tln::ScriptCallLock());
    return tln_test::EvalOn(State(), code);
  }
  static std::string EvalAll(const std::string& code) {
    std::lock_guard<std::recursive_mutex> calls(tln::ScriptCallLock());
    return tln_test::EvalAllOn(State(), code);
  }
  // A manager listening on a free loopback port, known to scripts as `name`.
  static uint16_t Listen(tln::NetManager& m) {
    EXPECT_EQ(m.CreateListenSocket(0), 1);
    return m.GetListenPort();
  }
  static void Publish(tln::NetManager& m, const char* name) {
    std::lock_guard<std::recursive_mutex> calls(tln::ScriptCallLock());
    m.RegisterInScript(State(), name);
  }
};

}  // namespace net_test
