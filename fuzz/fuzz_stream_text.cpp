// Arbitrary bytes as a file read through every reader of a stream, in every way a stream
// holds a disk file (mapped, through the handle, as a whole-file copy, read-write): none may
// crash, hang or read outside the file's bytes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/Kernel.h"
#include "core/stringtln.h"
#include "engine/file/FileServer.h"
#include "engine/file/FileStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  // The first byte picks how the stream holds the file and seeds the order of the readers.
  unsigned seed = size ? bytes[0] : 0;
  if (size) {
    ++bytes;
    --size;
  }
  static const std::string path = [] {
    std::atexit([] { ::unlink(("/tmp/tln_fuzz_stream_" + std::to_string(getpid()) + ".txt").c_str()); });
    return "/tmp/tln_fuzz_stream_" + std::to_string(getpid()) + ".txt";
  }();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  if (size) std::fwrite(bytes, 1, size, f);
  std::fclose(f);

  tln::fs::FileServer* server = g_Kernel->GetFileServer();
  static const unsigned kModes[] = {1, 1, 17, 3};
  const unsigned way = seed & 3;
  server->SetEnableMapping(way == 0);
  tln::fs::FileStream stream(server);
  if (!stream.Open(CStr((":" + path).c_str()), kModes[way])) return 0;

  // Enough steps to pass every byte, and a bound so a reader that never moves still ends.
  const size_t steps = 2 * size + 16;
  char buffer[64];
  CStr text;
  for (size_t i = 0; i < steps && !stream.IsEof(); ++i) {
    seed = seed * 214013u + 2531011u;
    switch ((seed >> 16) % 12) {
      case 0: { int v; stream.ReadInt(v); break; }
      case 1: { unsigned v; stream.ReadUInt(v); break; }
      case 2: { float v; stream.ReadFloat(v); break; }
      case 3: stream.ReadWord(text); break;
      case 4: stream.ReadLine(text); break;
      case 5: stream.ReadToken(text, ",;<>"); break;
      case 6: stream.Read(buffer, (seed >> 8) % sizeof buffer); break;
      case 7: stream.Peek(buffer, (seed >> 8) % sizeof buffer); break;
      case 8: stream.ReadItems(buffer, 1 + (seed >> 8) % 8, 4); break;
      case 9: stream.Seek(static_cast<unsigned>((seed >> 4) % (size + 8))); break;
      case 10: stream.SeekFrom(static_cast<int>((seed >> 4) % 64) - 32, static_cast<int>((seed >> 12) % 4)); break;
      default: stream.GetSize(); stream.Tell(); break;
    }
    if (stream.Tell() >= size && (seed & 0x100)) break;
  }
  stream.Close();
  return 0;
}
