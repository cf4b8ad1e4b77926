// A peer's byte stream through a connection's reassembly, cut into reads where the input says,
// then every kind popped from each packet the way the scripts pop them. Nothing may crash, read
// outside the packet, or make a packet that is not whole.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/network/NetConnection.h"
#include "engine/network/NetPacket.h"

using tln::NetConnection;
using tln::NetPacket;

namespace {

void PopAll(NetPacket& p, uint8_t order) {
  std::string text;
  for (int i = 0; i < 64 && p.GetCursor() < p.GetLength(); ++i) {
    switch ((order + i) % 9) {
      case 0: (void)p.Pop<uint8_t>(); break;
      case 1: (void)p.Pop<int16_t>(); break;
      case 2: (void)p.Pop<uint16_t>(); break;
      case 3: (void)p.Pop<int32_t>(); break;
      case 4: (void)p.Pop<uint32_t>(); break;
      case 5: (void)p.Pop<float>(); break;
      case 6: (void)p.Pop<double>(); break;
      case 7: p.PopString(text); break;
      default: {
        const int before = p.GetCursor();
        // A vector or quaternion: whole or not at all.
        if (p.GetLength() >= before + 12) {
          for (int k = 0; k < 3; ++k) (void)p.Pop<float>();
        }
        break;
      }
    }
    if (p.GetCursor() > p.GetLength()) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte: how many of the next bytes are read sizes; the rest is the stream.
  const size_t cuts = data[0] % 16;
  if (size < 1 + cuts) return 0;
  const uint8_t* stream = data + 1 + cuts;
  size_t left = size - 1 - cuts;
  NetConnection conn(tln::sock::kInvalidSocket, tln::sock::Address{0x0100007f, 1});
  std::vector<std::unique_ptr<NetPacket>> packets;
  size_t fed = 0;
  for (size_t i = 0; left > 0; ++i) {
    size_t n = i < cuts ? static_cast<size_t>(data[1 + i]) + 1 : left;
    if (n > left) n = left;
    fed += n;
    if (!conn.Consume(stream, n)) break;
    stream += n;
    left -= n;
    conn.TakeReceived(packets);
  }
  conn.TakeReceived(packets);
  size_t total = 0;
  for (auto& p : packets) {
    if (p->GetLength() < NetPacket::kHeaderSize || p->GetLength() > NetPacket::kMaxSize) __builtin_trap();
    total += static_cast<size_t>(p->GetLength());
    PopAll(*p, data[0]);
  }
  // Packets are made of the bytes fed, never of more.
  if (total > fed) __builtin_trap();
  return 0;
}
