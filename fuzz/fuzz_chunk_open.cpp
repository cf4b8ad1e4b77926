// Arbitrary bytes as a chunk file, opened whole through a file-server stream (mode 0) and
// mapped (mode 1), then every chunk of its directory asked for in every way: none may crash,
// hang or read outside the file. A file that opens is written again through the writer (with
// CRCs or without, by the unchecked byte 7; each chunk in two pieces, one kept and one copied)
// and the copy must read back the same chunks, name (cut to 29 characters) and value.
//
// The seeds are in tests/data/fuzz/fuzz_chunk_open.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "engine/file/ChunkFile.h"
#include "fuzz/support/temp_input.h"

namespace {

unsigned Get32(const uint8_t* p) {
  return static_cast<unsigned>(p[0]) | static_cast<unsigned>(p[1]) << 8 | static_cast<unsigned>(p[2]) << 16 |
         static_cast<unsigned>(p[3]) << 24;
}

std::string TempPath(const char* what) { return fuzz_support::ScratchPath("fuzz_chunk_open", what) + ".ecb"; }

struct Chunk {
  int id;
  std::vector<uint8_t> data;
};

// Writes the chunks, name and value that were read, then reads the copy and compares.
void WriteBack(const std::vector<Chunk>& chunks, const char* name, int value, int mode) {
  static const std::string path = [] {
    std::atexit([] { ::unlink(TempPath("copy").c_str()); });
    return TempPath("copy");
  }();
  using tln::fs::ChunkFile;
  const std::string fileName = ":" + path;
  std::vector<const Chunk*> written;
  {
    ChunkFile out(g_Kernel->GetFileServer());
    if (out.Open(fileName.c_str(), mode) != ChunkFile::kOk) return;
    // Calls of the reading side are refused while writing.
    if (out.GetChunk(1, nullptr) != ChunkFile::kNotOpen) std::abort();
    for (const Chunk& c : chunks) {
      // The save adds the name and value chunks itself.
      if (c.id == ChunkFile::kNameChunk || c.id == ChunkFile::kValueChunk) continue;
      if (out.AddChunk(c.id) != ChunkFile::kOk) continue;  // a repeated id: the first one counts
      const int length = static_cast<int>(c.data.size());
      const int split = length ? c.data[0] % (length + 1) : 0;
      if (out.WriteChunk(c.id, split, c.data.data()) != ChunkFile::kOk ||
          out.WriteChunkCopy(c.id, length - split, c.data.data() + split) != ChunkFile::kOk)
        std::abort();
      written.push_back(&c);
    }
    out.SetName(name);
    out.SetValue(value);
    if (out.Save() != ChunkFile::kOk) std::abort();
  }
  ChunkFile in(g_Kernel->GetFileServer());
  if (in.Open(fileName.c_str(), 0) != ChunkFile::kOk) {
    // A save without chunks of the caller's may write nothing at all.
    if (written.empty()) return;
    std::abort();
  }
  const char* copyName = nullptr;
  int copyValue = 0;
  in.GetName(&copyName);
  in.GetValue(&copyValue);
  if (copyValue != value || std::string(copyName).compare(std::string(name).substr(0, ChunkFile::kNameLength)) != 0)
    std::abort();
  for (const Chunk* c : written) {
    tln::fs::ChunkEntry info;
    void* data = nullptr;
    if (in.GetChunkInfo(c->id, &info) != ChunkFile::kOk || info.length != c->data.size()) std::abort();
    const unsigned crc = mode == 4 ? tln::fs::Crc32Update(0, c->data.data(), c->data.size()) : 0;
    if (info.crc != crc) std::abort();
    if (in.GetChunk(c->id, &data) != ChunkFile::kOk) std::abort();
    if (!c->data.empty() && std::memcmp(data, c->data.data(), c->data.size()) != 0) std::abort();
  }
  in.Close();
}

void Walk(tln::fs::ChunkFile& file, const uint8_t* bytes, size_t size, std::vector<Chunk>* chunks) {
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
    if (file.ReadChunk(id, copy.data()) == 0 && chunks) chunks->push_back({id, copy});
  }
  file.GetChunk(0x12345678, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  static const std::string path = [] {
    std::atexit([] { ::unlink(TempPath("input").c_str()); });
    return TempPath("input");
  }();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  if (size) std::fwrite(bytes, 1, size, f);
  std::fclose(f);

  const std::string name = ":" + path;
  for (int mode : {0, 1}) {
    tln::fs::ChunkFile file(g_Kernel->GetFileServer());
    if (file.Open(name.c_str(), mode) == 0) {
      std::vector<Chunk> chunks;
      Walk(file, bytes, size, mode == 0 ? &chunks : nullptr);
      if (mode == 0) {
        const char* stored = nullptr;
        int value = 0;
        file.GetName(&stored);
        file.GetValue(&value);
        WriteBack(chunks, stored ? stored : "", value, (bytes[7] & 1) ? 5 : 4);
      }
    }
    file.Close();
  }
  return 0;
}
