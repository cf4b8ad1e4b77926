// Datagrams into the LAN browser's parse: the input is cut into datagrams at each 0xFF 0xFE
// pair, each from a source port of its own, heard at rising times. Nothing may crash, and the
// list never passes its cap nor holds a host twice.
#include <cstddef>
#include <cstdint>

#include "engine/network/NetLocator.h"

using tln::NetLocator;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int now = 0;
  NetLocator locator([&now] { return now; }, 0);
  size_t start = 0;
  uint16_t port = 1;
  for (size_t i = 0; i <= size; ++i) {
    const bool end = i == size || (i + 1 < size && data[i] == 0xFF && data[i + 1] == 0xFE);
    if (!end) continue;
    locator.HandleDatagram(data + start, i - start, tln::sock::Address{0x0100007f, static_cast<uint16_t>(port % 7)},
                           now);
    ++port;
    now += 100;
    start = i + 2;
    ++i;
  }
  const auto& servers = locator.GetServers();
  if (servers.size() > NetLocator::kMaxServers) __builtin_trap();
  for (size_t a = 0; a < servers.size(); ++a) {
    for (size_t b = a + 1; b < servers.size(); ++b) {
      if (servers[a].address.port == servers[b].address.port) __builtin_trap();
    }
  }
  return 0;
}
