// fuzz-seeds write|check SEEDS SCRIPTS: makes the seed inputs of the chunk-file and script-load
// fuzz targets with the engine's own writers, or checks the ones in SEEDS.
//
//   SEEDS/fuzz_chunk_open/   chunk files written by ChunkFile, and broken copies of one
//   SEEDS/fuzz_script_load/  for every SCRIPTS/NAME.lua: NAME.luac (its precompiled chunk as
//                            lua_dump writes it, which is what string.dump gives), NAME.body
//                            (selector 2 and the function records) and NAME.src (selector 0
//                            and the source); a few chunks in the other byte order
//                            (NAME.be.luac) and broken copies of one chunk (broken_*.luac)
//
// "check" writes the chunk files again and compares them byte for byte, opens every chunk seed
// in both read modes and compares the result codes with the ones each was made for, and loads
// every precompiled seed: the good ones must load, the broken ones must fail with their message.
// Exit status 0 when everything holds (or was written), 1 otherwise.
//
// fuzz-seeds packages FOLDER writes FOLDER/written.gdp, the package reader's seed made by the
// engine's own package writer.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "engine/file/ChunkFile.h"
#include "engine/file/FileServer.h"
#include "engine/file/Package.h"
#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lua.h"

namespace {

using Bytes = std::string;

bool ReadFile(const std::string& path, Bytes& out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  out.clear();
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

bool WriteFile(const std::string& path, const Bytes& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

uint32_t Get32(const Bytes& b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

// ---- chunk files --------------------------------------------------------------------------

// A chunk file written through ChunkFile into a scratch folder, then read back whole.
struct ChunkSpec {
  int mode;
  const char* name;
  int value;
  // Each chunk: its id and its pieces.
  std::vector<std::pair<int, std::vector<Bytes>>> chunks;
};

Bytes Pattern(size_t length, unsigned seed) {
  Bytes b(length, '\0');
  for (size_t i = 0; i < length; ++i) {
    seed = seed * 214013u + 2531011u;
    b[i] = static_cast<char>(seed >> 16);
  }
  return b;
}

bool WriteChunkFile(const std::string& folder, const ChunkSpec& spec, Bytes& out) {
  const std::string path = folder + "/chunk.ecb";
  tln::fs::ChunkFile file(g_Kernel->GetFileServer());
  if (file.Open((":" + path).c_str(), spec.mode) != 0) return false;
  bool ok = true;
  for (const auto& [id, pieces] : spec.chunks) {
    ok = ok && file.AddChunk(id) == 0;
    // Pieces alternate between kept (by reference) and copied.
    bool copy = false;
    for (const Bytes& piece : pieces) {
      const int length = static_cast<int>(piece.size());
      ok = ok && (copy ? file.WriteChunkCopy(id, length, piece.data()) : file.WriteChunk(id, length, piece.data())) == 0;
      copy = !copy;
    }
  }
  ok = ok && file.SetName(spec.name) == 0 && file.SetValue(spec.value) == 0;
  ok = file.Save() == 0 && ok;
  file.Close();
  ok = ok && ReadFile(path, out);
  ::unlink(path.c_str());
  return ok;
}

// Every chunk seed, and the result code each gives when opened in either read mode.
struct ChunkSeed {
  std::string file;
  Bytes bytes;
  int openResult;
  int badCrcChunk;  // a chunk whose CRC does not match (GetChunk gives 5), or 0
};

bool MakeChunkSeeds(const std::string& scratch, std::vector<ChunkSeed>& seeds) {
  // The file of the chunk-file edge cases: chunks 1 (10 bytes) and 2 (empty), 120 bytes.
  ChunkSpec twoChunks{4, "seed", 7, {{1, {Bytes("0123456789")}}, {2, {}}}};
  // No CRCs, a chunk in three pieces, a name past 29 characters, a negative value.
  ChunkSpec noCrc{5, "a name of forty characters, cut at 29..", -1,
                  {{7, {Pattern(5, 1), Pattern(11, 2), Pattern(3, 3)}}, {0x7FFFFFFF, {Pattern(64, 4)}}}};
  // Many chunks of growing lengths, in pieces of up to 7 bytes, ids at the edges of int.
  ChunkSpec many{4, "many", 0x12345678, {}};
  const int ids[] = {0, -1, static_cast<int>(0x80000000u), 0x7FFFFFFF, 0xF000, 0xF003};
  size_t length = 0;
  for (int i = 0; i < 12; ++i) {  // lengths 0, 1, 3, 7 ... 2047
    std::vector<Bytes> pieces;
    const Bytes all = Pattern(length, static_cast<unsigned>(i));
    for (size_t at = 0; at < all.size(); at += 7) pieces.push_back(all.substr(at, 7));
    many.chunks.push_back({i < 6 ? ids[i] : 0x100 + i, pieces});
    length = length * 2 + 1;
  }

  Bytes two, none, lots;
  if (!WriteChunkFile(scratch, twoChunks, two) || !WriteChunkFile(scratch, noCrc, none) ||
      !WriteChunkFile(scratch, many, lots))
    return false;
  if (two.size() != 120) return false;
  seeds.push_back({"two_chunks.ecb", two, 0, 0});
  seeds.push_back({"no_crc.ecb", none, 0, 0});
  seeds.push_back({"many.ecb", lots, 0, 0});

  // Broken copies of the first: directory entries at 12 + 16 i (id, length, offset, crc);
  // chunk 1 at 76, the name record at 86, the value at 116.
  auto variant = [&](const char* file, int result, int badChunk, auto change) {
    Bytes b = two;
    change(b);
    seeds.push_back({file, b, result, badChunk});
  };
  using tln::fs::ChunkFile;
  variant("byte7_set.ecb", ChunkFile::kOk, 0, [](Bytes& b) { b[7] = 0x55; });
  variant("chunk_crc_wrong.ecb", ChunkFile::kOk, 1, [](Bytes& b) { b[76] ^= 1; });
  variant("name_crc_wrong.ecb", ChunkFile::kBadCrc, 0, [](Bytes& b) { b[86] ^= 1; });
  variant("bad_signature.ecb", ChunkFile::kBadFile, 0, [](Bytes& b) { b[0] = 'E'; });
  variant("short.ecb", ChunkFile::kBadFile, 0, [](Bytes& b) { b.resize(11); });
  variant("empty.ecb", ChunkFile::kBadFile, 0, [](Bytes& b) { b.clear(); });
  variant("no_chunks.ecb", ChunkFile::kBadFile, 0, [](Bytes& b) { Put32(b, 8, 0); });
  variant("no_name.ecb", ChunkFile::kBadFile, 0, [](Bytes& b) { Put32(b, 12 + 16 * 2, 0xF003); });
  variant("short_value.ecb", ChunkFile::kBadFile, 0, [](Bytes& b) { Put32(b, 12 + 16 * 3 + 4, 2); });
  variant("count_past_end.ecb", ChunkFile::kBadDirectory, 0, [](Bytes& b) { Put32(b, 8, 7); });
  variant("count_huge.ecb", ChunkFile::kBadDirectory, 0, [](Bytes& b) { Put32(b, 8, 0xFFFFFFFFu); });
  variant("offset_past_end.ecb", ChunkFile::kBadDirectory, 0, [](Bytes& b) { Put32(b, 12 + 8, 121); });
  variant("length_past_end.ecb", ChunkFile::kBadDirectory, 0, [](Bytes& b) { Put32(b, 12 + 4, 0xFFFFFFF0u); });
  return true;
}

// Opens the seed in both read modes: the result codes, the CRCs of every chunk and the name
// and value of a good file are as the seed was made.
bool CheckChunkSeed(const std::string& path, const ChunkSeed& seed) {
  bool ok = true;
  for (int mode : {0, 1}) {
    tln::fs::ChunkFile file(g_Kernel->GetFileServer());
    const int result = file.Open((":" + path).c_str(), mode);
    if (result != seed.openResult) {
      std::fprintf(stderr, "%s: mode %d opens with %d, made for %d\n", path.c_str(), mode, result, seed.openResult);
      ok = false;
      continue;
    }
    if (result != 0) continue;
    const uint32_t count = Get32(seed.bytes, 8);
    for (uint32_t i = 0; i < count; ++i) {
      const int id = static_cast<int>(Get32(seed.bytes, 12 + 16 * i));
      void* data = nullptr;
      const int expected = id == seed.badCrcChunk && seed.badCrcChunk != 0 ? tln::fs::ChunkFile::kBadCrc : 0;
      if (file.GetChunk(id, &data) != expected) {
        std::fprintf(stderr, "%s: mode %d, chunk %d does not give %d\n", path.c_str(), mode, id, expected);
        ok = false;
      }
    }
    file.Close();
  }
  return ok;
}

// ---- precompiled chunks -------------------------------------------------------------------

constexpr size_t kHeaderSize = 22;

int CollectDump(lua_State*, const void* p, size_t size, void* out) {
  static_cast<Bytes*>(out)->append(static_cast<const char*>(p), size);
  return 1;
}

// The precompiled chunk of a source, named as script-run names a file run from its folder.
bool Compile(const Bytes& source, const std::string& chunkName, Bytes& out) {
  lua_State* L = lua_open();
  if (!L) return false;
  out.clear();
  bool ok = luaL_loadbuffer(L, source.data(), source.size(), chunkName.c_str()) == 0;
  if (!ok) std::fprintf(stderr, "%s: %s\n", chunkName.c_str(), lua_tostring(L, -1));
  ok = ok && lua_dump(L, CollectDump, &out) != 0 && out.size() > kHeaderSize;
  lua_close(L);
  return ok;
}

// Walks a function record, copying it with every multi-byte field reversed (when swap is
// set) and noting where the fields that the broken copies change are (main function only).
struct Walker {
  const Bytes& in;
  bool swap;
  Bytes out;
  size_t at = kHeaderSize;
  bool ok = true;
  // Offsets in the input, of the main function.
  size_t lineDefined = 0, upvalueCount = 0, firstConstantType = 0, lastInstruction = 0;

  void Copy(size_t n) {
    if (at + n > in.size()) {
      ok = false;
      at = in.size();
      return;
    }
    out.append(in, at, n);
    at += n;
  }
  void Field(size_t n) {
    if (at + n > in.size()) {
      ok = false;
      at = in.size();
      return;
    }
    for (size_t i = 0; i < n; ++i) out.push_back(in[at + (swap ? n - 1 - i : i)]);
    at += n;
  }
  uint32_t Count() {
    const uint32_t n = at + 4 <= in.size() ? Get32(in, at) : 0;
    Field(4);
    return n;
  }
  void String() { Copy(Count()); }
  void Function(int depth) {
    String();
    if (depth == 0) lineDefined = at;
    Field(4);
    Copy(4);  // upvalues, parameters, vararg flag, stack size
    for (uint32_t n = Count(); ok && n > 0; --n) Field(4);
    for (uint32_t n = Count(); ok && n > 0; --n) {
      String();
      Field(4);
      Field(4);
    }
    if (depth == 0) upvalueCount = at;
    for (uint32_t n = Count(); ok && n > 0; --n) String();
    const uint32_t constants = Count();
    for (uint32_t i = 0; ok && i < constants; ++i) {
      if (depth == 0 && i == 0) firstConstantType = at;
      const unsigned char type = at < in.size() ? static_cast<unsigned char>(in[at]) : 0;
      Copy(1);
      if (type == LUA_TNUMBER) {
        Field(8);
      } else if (type == LUA_TSTRING) {
        String();
      } else if (type != LUA_TNIL) {
        ok = false;
      }
    }
    for (uint32_t n = Count(); ok && n > 0; --n) Function(depth + 1);
    const uint32_t code = Count();
    for (uint32_t i = 0; ok && i < code; ++i) {
      if (depth == 0 && i + 1 == code) lastInstruction = at;
      Field(4);
    }
  }
};

bool Walk(const Bytes& dump, bool swap, Walker& w) {
  if (swap) {
    w.out = dump.substr(0, kHeaderSize);
    w.out[5] = 0;  // the other byte order
    for (int i = 0; i < 8; ++i) w.out[14 + i] = dump[21 - i];
  }
  w.Function(0);
  return w.ok && w.at == dump.size() && w.firstConstantType != 0;
}

struct DumpSeed {
  std::string file;
  Bytes bytes;
  const char* message;  // null: loads; else the message of the refused load, named "seed"
};

bool MakeBrokenDumps(const Bytes& dump, std::vector<DumpSeed>& seeds) {
  Walker w{dump, false, {}};
  if (!Walk(dump, false, w)) return false;
  auto variant = [&](const char* file, const char* message, auto change) {
    Bytes b = dump;
    change(b);
    seeds.push_back({file, b, message});
  };
  variant("broken_signature.luac", "bad signature in seed", [](Bytes& b) { b[3] = 'X'; });
  variant("broken_too_new.luac", "seed too new: read version 5.1; expected at most 5.0", [](Bytes& b) { b[4] = 0x51; });
  variant("broken_too_old.luac", "seed too old: read version 4.0; expected at least 5.0", [](Bytes& b) { b[4] = 0x40; });
  variant("broken_int_size.luac", "virtual machine mismatch in seed: size of int is 4 but read 8",
          [](Bytes& b) { b[6] = 8; });
  variant("broken_number.luac", "unknown number format in seed", [](Bytes& b) {
    const double one = 1.0;
    std::memcpy(&b[14], &one, sizeof one);
  });
  variant("broken_truncated.luac", "unexpected end of file in seed", [](Bytes& b) { b.resize(b.size() / 2); });
  variant("broken_constant_type.luac", "bad constant type (9) in seed", [&](Bytes& b) { b[w.firstConstantType] = 9; });
  variant("broken_nupvalues.luac", "bad nupvalues in seed: read 1; expected 0", [&](Bytes& b) { Put32(b, w.upvalueCount, 1); });
  variant("broken_integer.luac", "bad integer in seed", [&](Bytes& b) { Put32(b, w.lineDefined, 0xFFFFFFFFu); });
  variant("broken_code.luac", "bad code in seed", [&](Bytes& b) { b[w.lastInstruction] |= 0x3F; });
  return true;
}

// The fixtures, by name (without ".lua"), sorted.
std::vector<std::string> Fixtures(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".lua") == 0) names.push_back(n.substr(0, n.size() - 4));
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The fixtures whose chunk also goes in the other byte order, and the one the broken copies
// are made of.
const char* const kSwapped[] = {"closures", "sieve"};
const char kBrokenFrom[] = "sieve";

bool MakeDumpSeeds(const std::string& scripts, std::vector<DumpSeed>& seeds) {
  const std::vector<std::string> names = Fixtures(scripts);
  if (names.empty()) return false;
  for (const std::string& name : names) {
    Bytes source, dump;
    if (!ReadFile(scripts + "/" + name + ".lua", source) || !Compile(source, "@" + name + ".lua", dump)) return false;
    seeds.push_back({name + ".luac", dump, nullptr});
    seeds.push_back({name + ".body", "\x02" + dump.substr(kHeaderSize), nullptr});
    seeds.push_back({name + ".src", Bytes(1, '\0') + source, nullptr});
    for (const char* swapped : kSwapped) {
      if (name != swapped) continue;
      Walker w{dump, true, {}};
      if (!Walk(dump, true, w)) return false;
      seeds.push_back({name + ".be.luac", w.out, nullptr});
    }
    if (name == kBrokenFrom && !MakeBrokenDumps(dump, seeds)) return false;
  }
  return true;
}

// A precompiled seed loads, or fails with its message.
bool CheckDumpSeed(const std::string& path, const DumpSeed& seed) {
  Bytes bytes;
  if (!ReadFile(path, bytes)) {
    std::fprintf(stderr, "%s: missing\n", path.c_str());
    return false;
  }
  lua_State* L = lua_open();
  if (!L) return false;
  const int status = luaL_loadbuffer(L, bytes.data(), bytes.size(), "=seed");
  const std::string message = status != 0 && lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
  lua_close(L);
  if (!seed.message && status != 0) {
    std::fprintf(stderr, "%s: does not load: %s\n", path.c_str(), message.c_str());
    return false;
  }
  if (seed.message && message != seed.message) {
    std::fprintf(stderr, "%s: gives \"%s\", made for \"%s\"\n", path.c_str(), message.c_str(), seed.message);
    return false;
  }
  return true;
}

int Run(bool write, const std::string& seedRoot, const std::string& scripts) {
  const std::string chunkDir = seedRoot + "/fuzz_chunk_open";
  const std::string dumpDir = seedRoot + "/fuzz_script_load";
  char scratch[] = "/tmp/fuzz-seeds-XXXXXX";
  if (!::mkdtemp(scratch)) return 1;
  std::vector<ChunkSeed> chunkSeeds;
  std::vector<DumpSeed> dumpSeeds;
  const bool made = MakeChunkSeeds(scratch, chunkSeeds) && MakeDumpSeeds(scripts, dumpSeeds);
  ::rmdir(scratch);
  if (!made) {
    std::fprintf(stderr, "fuzz-seeds: the seeds could not be made\n");
    return 1;
  }
  if (write) {
    ::mkdir(seedRoot.c_str(), 0755);
    ::mkdir(chunkDir.c_str(), 0755);
    ::mkdir(dumpDir.c_str(), 0755);
    bool ok = true;
    for (const ChunkSeed& s : chunkSeeds) ok = WriteFile(chunkDir + "/" + s.file, s.bytes) && ok;
    for (const DumpSeed& s : dumpSeeds) ok = WriteFile(dumpDir + "/" + s.file, s.bytes) && ok;
    return ok ? 0 : 1;
  }
  bool ok = true;
  for (const ChunkSeed& s : chunkSeeds) {
    const std::string path = chunkDir + "/" + s.file;
    Bytes committed;
    if (!ReadFile(path, committed) || committed != s.bytes) {
      std::fprintf(stderr, "%s: not what the chunk-file writer makes\n", path.c_str());
      ok = false;
      continue;
    }
    ok = CheckChunkSeed(path, s) && ok;
  }
  for (const DumpSeed& s : dumpSeeds) {
    if (s.file.size() > 5 && s.file.compare(s.file.size() - 5, 5, ".luac") == 0)
      ok = CheckDumpSeed(dumpDir + "/" + s.file, s) && ok;
  }
  return ok ? 0 : 1;
}

}  // namespace

// Packages written by the engine's own package writer, for the package reader's target: every
// way an entry is kept (stored, zlib, LZO, FastLZ, empty), nested folders, and a removed
// entry whose block is on the free list. (Folder records carry the time of writing, so a
// rerun writes other bytes.)
int WritePackages(const std::string& folder) {
  ::mkdir(folder.c_str(), 0755);
  const std::string path = folder + "/written.gdp";
  std::remove(path.c_str());
  tln::fs::FileServer server;
  const int id = server.AttachPackage(CStr(path.c_str()), true, true);
  tln::fs::Package* package = id >= 0 ? server.GetPackage(id) : nullptr;
  if (!package) return 1;
  Bytes text;
  for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i) + " of a package entry\n";
  const tln::fs::FileTime time = 0x01D0000000000000ull;
  const struct {
    const char* name;
    int kind;
    int level;
    size_t size;
  } entries[] = {{"stored.txt", 0, 0, 100},        {"Folder/zlib.txt", 1, 9, text.size()},
                 {"Folder/Sub/lzo.txt", 10, 0, text.size()}, {"fastlz.txt", 11, 0, text.size()},
                 {"empty.txt", 0, 0, 0},          {"gone.txt", 0, 0, 300}};
  for (const auto& e : entries) {
    tln::fs::Package::PackFile* file = package->FindFile(e.name, nullptr, true);
    if (!file) return 1;
    file->SetData(package, text.data(), static_cast<unsigned>(e.size), e.kind, e.level, -1, &time);
  }
  if (tln::fs::Package::PackFile* gone = package->FindFile("gone.txt", nullptr, false)) package->RemoveElement(gone);
  return server.DetachPackageById(id) ? 0 : 1;
}

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "packages") == 0) return WritePackages(argv[2]);
  const bool write = argc == 4 && std::strcmp(argv[1], "write") == 0;
  const bool check = argc == 4 && std::strcmp(argv[1], "check") == 0;
  if (!write && !check) {
    std::fprintf(stderr, "usage: fuzz-seeds write|check SEEDS SCRIPTS, or fuzz-seeds packages FOLDER\n");
    return 1;
  }
  return Run(write, argv[2], argv[3]);
}
