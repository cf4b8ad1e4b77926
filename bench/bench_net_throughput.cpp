// Packets over one connection on 127.0.0.1 inside this process: 64-byte payloads queued with
// SendPacket's queue and delivered through the receiving manager's update to a native handler,
// beside a raw loop over a connected loopback socket pair doing the same framing (70-byte frames
// sent one by one, received and split). The managers should take at most 1.3 times the raw
// loop's time per packet. Building a 64 KB packet by 4-byte pushes, beside the same bytes
// appended to a std::vector: at most 2 times its time.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/Kernel.h"
#include "engine/console/EngineConfig.h"
#include "engine/network/NetManager.h"

namespace {

constexpr int kBatch = 256;
constexpr int kPayload = 64;

void BM_ManagerPackets(benchmark::State& state) {
  if (tln::EngineConfig* cfg = g_Kernel->m_engineCfg) cfg->net_ListenAddress.SetFromText("127.0.0.1", false);
  tln::NetManager server;
  tln::NetManager client;
  if (server.CreateListenSocket(0) != 1) {
    state.SkipWithError("no listening socket");
    return;
  }
  long delivered = 0;
  server.SetNativePacketHandler([&delivered](tln::NetConnection&, tln::NetPacket& p) { delivered += p.GetLength(); });
  server.StartMainLoop();
  const int id = client.CreateConnection("127.0.0.1", server.GetListenPort());
  tln::NetConnection* out = client.GetConnectionById(id);
  if (!out) {
    state.SkipWithError("no connection");
    return;
  }
  tln::NetPacket payload;
  payload.SetType(10);
  for (int i = 0; i < kPayload; i += 4) payload.Push<int32_t>(i);
  for (auto _ : state) {
    const long target = delivered + static_cast<long>(kBatch) * payload.GetLength();
    for (int i = 0; i < kBatch; ++i) out->QueuePacket(std::unique_ptr<tln::NetPacket>(payload.Clone()));
    client.Update();
    while (delivered < target) server.Update();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_ManagerPackets)->UseRealTime();

// A connected pair of TCP sockets on 127.0.0.1.
bool LoopbackPair(int& a, int& b) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    ::close(listener);
    return false;
  }
  a = ::socket(AF_INET, SOCK_STREAM, 0);
  const bool ok = ::connect(a, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  b = ok ? ::accept(listener, nullptr, nullptr) : -1;
  ::close(listener);
  const int on = 1;
  ::setsockopt(a, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return ok && b >= 0;
}

void BM_RawLoopbackFrames(benchmark::State& state) {
  int a = -1;
  int b = -1;
  if (!LoopbackPair(a, b)) {
    state.SkipWithError("no socket pair");
    return;
  }
  uint8_t frame[kPayload + 6] = {10, 0, kPayload + 6, 0, 0, 0};
  std::vector<uint8_t> buffer(65536);
  size_t fill = 0;
  long delivered = 0;
  for (auto _ : state) {
    const long target = delivered + static_cast<long>(kBatch) * sizeof frame;
    for (int i = 0; i < kBatch; ++i) ::send(a, frame, sizeof frame, MSG_NOSIGNAL);
    while (delivered < target) {
      const ssize_t n = ::recv(b, buffer.data() + fill, buffer.size() - fill, 0);
      if (n <= 0) break;
      fill += static_cast<size_t>(n);
      size_t at = 0;
      while (fill - at >= 6) {
        int32_t length = 0;
        std::memcpy(&length, buffer.data() + at + 2, 4);
        if (fill - at < static_cast<size_t>(length)) break;
        delivered += length;
        at += static_cast<size_t>(length);
      }
      std::memmove(buffer.data(), buffer.data() + at, fill - at);
      fill -= at;
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  ::close(a);
  ::close(b);
}
BENCHMARK(BM_RawLoopbackFrames)->UseRealTime();

void BM_PacketBuild64K(benchmark::State& state) {
  for (auto _ : state) {
    tln::NetPacket p;
    for (int i = 0; i < (tln::NetPacket::kMaxSize - 6) / 4; ++i) p.Push<int32_t>(i);
    benchmark::DoNotOptimize(p.Data());
  }
}
BENCHMARK(BM_PacketBuild64K);

void BM_VectorGrowth64K(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<uint8_t> v(6);
    for (int i = 0; i < (tln::NetPacket::kMaxSize - 6) / 4; ++i) {
      uint8_t bytes[4];
      std::memcpy(bytes, &i, 4);
      v.insert(v.end(), bytes, bytes + 4);
    }
    benchmark::DoNotOptimize(v.data());
  }
}
BENCHMARK(BM_VectorGrowth64K);

}  // namespace

BENCHMARK_MAIN();
