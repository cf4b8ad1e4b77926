// Arbitrary bytes as a chunk file, opened whole through a file-server stream (mode 0) and
// mapped (mode 1), then every chunk of its directory asked for in every way: none may crash,
// hang or read outside the file.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "engine/file/ChunkFile.h"

namespace {

unsigned Get32(const uint8_t* p) {
  return static_cast<unsigned>(p[0]) | static_cast<unsigned>(p[1]) << 8 | static_cast<unsigned>(p[2]) << 16 |
         static_cast<unsigned>(p[3]) << 24;
}

void Walk(tln::fs::ChunkFile& file, const uint8_t* bytes, size_t size) {
  const char* name = nullptr;
  int value = 0;
  file.GetName(&name);
  file.GetValue(&value);
  // Touch the name's bytes so that a bad pointer shows.
  volatile size_t length = name ? std::string(name).size() : 0;
  (void)length;
  const size_t count = size >= 12 ? std::min<size_t>(Get32(bytes + 8), (size - 12) / 16) : 0;
  std::vector<uint8_t> copy;
  for (size_t i = 0; i < count; ++i) {
    const int id = static_cast<int>(Get32(bytes + 12 + 16 * i));
    tln::fs::ChunkEntry info;
    if (file.GetChunkInfo(id, &info) != 0) continue;
    void* data = nullptr;
    if (file.GetChunk(id, &data) == 0 && info.length > 0) {
      // The first and last byte of each chunk are inside the file.
      volatile uint8_t first = static_cast<const uint8_t*>(data)[0];
      volatile uint8_t last = static_cast<const uint8_t*>(data)[info.length - 1];
      (void)first;
      (void)last;
    }
    copy.assign(info.length, 0);
    file.ReadChunk(id, copy.data());
  }
  file.GetChunk(0x12345678, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  static const std::string path = [] {
    std::atexit([] { ::unlink(("/tmp/tln_fuzz_chunk_" + std::to_string(getpid()) + ".ecb").c_str()); });
    return "/tmp/tln_fuzz_chunk_" + std::to_string(getpid()) + ".ecb";
  }();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  if (size) std::fwrite(bytes, 1, size, f);
  std::fclose(f);

  const std::string name = ":" + path;
  for (int mode : {0, 1}) {
    tln::fs::ChunkFile file(g_Kernel->GetFileServer());
    if (file.Open(name.c_str(), mode) == 0) Walk(file, bytes, size);
    file.Close();
  }
  return 0;
}
