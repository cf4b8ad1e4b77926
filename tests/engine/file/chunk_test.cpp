/*
 * Checks the chunk file format from both sides: what ChunkFile saves is compared with the raw
 * bytes on disk, and images laid out by hand are opened through ChunkFile. Modes 0 to 3 read, 4
 * and 5 write, and of these two only 4 stores CRCs. A writer calls Open, AddChunk, then WriteChunk
 * or WriteChunkCopy for an id already added, and Save, which closes the object. Results are plain
 * codes, with 0 for success.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/file/ChunkFile.h"
#include "engine/file/FileServer.h"
#include "file_fixture.h"

using filetest::FakePackage;
using tln::fs::ChunkEntry;
using tln::fs::ChunkFile;
using tln::fs::Crc32Update;
using tln::fs::FileServer;
using tln_test::Exists;
using tln_test::ReadFile;
using tln_test::TempFolder;

namespace {

// Little-endian, built from the highest byte down. The cast keeps a negative char from setting the
// upper bits. The index is not checked, so the tests assert the file size first.
std::uint32_t Get32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(s[at + static_cast<std::size_t>(i)]);
  return v;
}

void Put32(std::string& s, std::size_t at, std::uint32_t v) {
  const char bytes[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                         static_cast<char>(v >> 24)};
  s.replace(at, 4, bytes, 4);
}

std::uint32_t ZlibCrc(const std::string& s) {
  return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

struct RawChunk {
  std::uint32_t id;
  std::string bytes;
  // Zero makes the reader take the bytes unchecked.
  std::uint32_t crc = 0;
};

// A chunk file laid out by hand: header, directory, chunks without gaps.
std::string Image(const std::vector<RawChunk>& chunks) {
  std::string out = std::string("ecbnt,t", 7) + std::string(5, '\0');
  Put32(out, 8, static_cast<std::uint32_t>(chunks.size()));
  // Data starts right behind the 16-byte entries: with three chunks at 12 + 48 = 60.
  std::uint32_t offset = 12 + 16 * static_cast<std::uint32_t>(chunks.size());
  std::string dir(16 * chunks.size(), '\0');
  std::string body;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    Put32(dir, 16 * i, chunks[i].id);
    Put32(dir, 16 * i + 4, static_cast<std::uint32_t>(chunks[i].bytes.size()));
    Put32(dir, 16 * i + 8, offset);
    Put32(dir, 16 * i + 12, chunks[i].crc);
    offset += static_cast<std::uint32_t>(chunks[i].bytes.size());
    body += chunks[i].bytes;
  }
  return out + dir + body;
}

// The record is 30 bytes, so a name of up to 29 characters still ends in a zero.
std::string NameRecord(const std::string& name) {
  std::string r(30, '\0');
  r.replace(0, name.size(), name);
  return r;
}

// In an image the data lands at 60, 65 and 95, and the file ends at 99. Tests pick these entries
// by position. The value needs its explicit length because the literal contains zeros.
const std::vector<RawChunk> kSound = {
    {7, "seven"}, {0xF001, NameRecord("shore")}, {0xF002, std::string("\x2A\0\0\0", 4)}};

class ChunkTest : public filetest::ConfiguredServer {
 protected:
  // Saves chunks 1 (10 bytes, in two pieces) and 2 (empty) with a name and value.
  int SaveSample(const char* name, int mode) {
    ChunkFile f(&server);
    int r = f.Open(name, mode);
    if (r != 0) return r;
    EXPECT_EQ(f.AddChunk(1), 0);
    EXPECT_EQ(f.AddChunk(2), 0);
    // Pieces join in call order: 4 bytes without the terminator, then 6, give chunk 1 its 10.
    EXPECT_EQ(f.WriteChunk(1, 4, m_first), 0);
    EXPECT_EQ(f.WriteChunkCopy(1, 6, "abcdef"), 0);
    EXPECT_EQ(f.SetName("grass"), 0);
    EXPECT_EQ(f.SetValue(-2), 0);
    return f.Save();
  }

  const char m_first[5] = "0123";
};

// The 120 bytes are 12 of header, four entries of 16, and data of 10 + 0 + 30 + 4. Save itself
// puts the name and value chunks behind the caller's two.
TEST_F(ChunkTest, SaveLaysOutTheDirectoryAndReservedChunks) {
  ASSERT_EQ(SaveSample("Sample.ecb", 5), 0);
  const std::string file = ReadFile(dir / "Sample.ecb");
  ASSERT_EQ(file.size(), 120u);
  EXPECT_EQ(file.substr(0, 8), std::string("ecbnt,t\0", 8));
  EXPECT_EQ(Get32(file, 8), 4u);
  const std::uint32_t ids[] = {1, 2, 0xF001, 0xF002};
  const std::uint32_t lengths[] = {10, 0, 30, 4};
  // Data begins at 12 + 64 = 76. Chunk 2 is empty, so 86 appears twice; the 30-byte name moves the
  // value to 116.
  const std::uint32_t offsets[] = {76, 86, 86, 116};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(Get32(file, 12 + 16 * i), ids[i]) << i;
    EXPECT_EQ(Get32(file, 16 + 16 * i), lengths[i]) << i;
    EXPECT_EQ(Get32(file, 20 + 16 * i), offsets[i]) << i;
    EXPECT_EQ(Get32(file, 24 + 16 * i), 0u) << "mode 5 writes no CRC";
  }
  EXPECT_EQ(file.substr(76, 10), "0123abcdef");
  EXPECT_EQ(file.substr(86, 30), NameRecord("grass"));
  EXPECT_EQ(Get32(file, 116), 0xFFFFFFFEu);
  EXPECT_FALSE(Exists(dir / "Sample.ecb.tmp"));
}

// Mode 4 gives the readers CRCs that are not zero, and the other spelling at Open shows that case
// does not matter.
TEST_F(ChunkTest, EveryReadModeGivesBackWhatWasSaved) {
  ASSERT_EQ(SaveSample("back.ecb", 4), 0);
  for (int mode : {0, 1, 2, 3}) {
    ChunkFile f(&server);
    ASSERT_EQ(f.Open("BACK.ecb", mode), 0) << mode;
    void* data = nullptr;
    ASSERT_EQ(f.GetChunk(1, &data), 0);
    EXPECT_EQ(std::string(static_cast<const char*>(data), 10), "0123abcdef");
    char copy[10];
    EXPECT_EQ(f.ReadChunk(1, copy), 0);
    EXPECT_EQ(std::string(copy, 10), "0123abcdef");
    ChunkEntry info;
    ASSERT_EQ(f.GetChunkInfo(2, &info), 0);
    EXPECT_EQ(info.id, 2);
    EXPECT_EQ(info.length, 0u);
    ASSERT_EQ(f.GetChunkInfo(1, &info), 0);
    EXPECT_EQ(info.data, data);
    EXPECT_EQ(info.crc, ZlibCrc("0123abcdef"));
    const char* name = nullptr;
    EXPECT_EQ(f.GetName(&name), 0);
    EXPECT_STREQ(name, "grass");
    int value = 0;
    EXPECT_EQ(f.GetValue(&value), 0);
    EXPECT_EQ(value, -2);
    EXPECT_EQ(f.GetChunk(3, &data), 6);
    // A hit gives the index from 0; an unknown id gives the number of chunks, here 4.
    EXPECT_EQ(f.FindChunk(0xF002), 3);
    EXPECT_EQ(f.FindChunk(3), 4);
    EXPECT_EQ(f.Save(), 0);
    EXPECT_EQ(f.GetChunk(1, &data), 1) << "saved: closed";
  }
}

// The CRC is the last field of an entry, at 24 + 16 × i. Pieces of 4 and 6 bytes must give the CRC
// of the joined 10. 0xCBF43926 is the well-known CRC-32 check value for "123456789".
TEST_F(ChunkTest, Mode4CrcsEqualZlibsOverTheConcatenatedPieces) {
  ASSERT_EQ(SaveSample("crc.ecb", 4), 0);
  const std::string file = ReadFile(dir / "crc.ecb");
  ASSERT_EQ(file.size(), 120u);
  EXPECT_EQ(Get32(file, 24), ZlibCrc("0123abcdef"));
  EXPECT_EQ(Get32(file, 24 + 16), 0u) << "the CRC of no bytes";
  EXPECT_EQ(Get32(file, 24 + 32), ZlibCrc(NameRecord("grass")));
  EXPECT_EQ(Get32(file, 24 + 48), ZlibCrc(file.substr(116, 4)));
  // Continued over pieces from 0, as the saves use it.
  EXPECT_EQ(Crc32Update(Crc32Update(0, "1234", 4), "56789", 5), 0xCBF43926u);
}

// The record keeps its last byte for the zero, so 29 of the 40 characters survive, up to the
// letter s.
TEST_F(ChunkTest, NamesKeepTheirFirst29Characters) {
  const std::string forty = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
  ASSERT_EQ(forty.size(), 40u);
  {
    ChunkFile f(&server);
    ASSERT_EQ(f.Open("name.ecb", 5), 0);
    EXPECT_EQ(f.SetName(forty.c_str()), 0);
    EXPECT_EQ(f.Save(), 0);
  }
  ChunkFile f(&server);
  ASSERT_EQ(f.Open("name.ecb", 1), 0);
  const char* name = nullptr;
  ASSERT_EQ(f.GetName(&name), 0);
  EXPECT_EQ(std::string(name), forty.substr(0, 29));
}

// Name and value are written even when nothing was added: 12 + 32 + 30 + 4 = 78 bytes, with the
// name at 44 and the value at 74.
TEST_F(ChunkTest, SavingNoChunksStillWritesAValidFile) {
  {
    ChunkFile f(&server);
    ASSERT_EQ(f.Open("empty.ecb", 4), 0);
    EXPECT_EQ(f.Save(), 0);
  }
  const std::string file = ReadFile(dir / "empty.ecb");
  ASSERT_EQ(file.size(), 12u + 32u + 34u);
  EXPECT_EQ(Get32(file, 8), 2u);
  EXPECT_EQ(Get32(file, 12), 0xF001u);
  EXPECT_EQ(Get32(file, 20), 44u);
  EXPECT_EQ(Get32(file, 36), 74u);
  ChunkFile f(&server);
  ASSERT_EQ(f.Open("empty.ecb", 0), 0);
  const char* name = nullptr;
  EXPECT_EQ(f.GetName(&name), 0);
  EXPECT_STREQ(name, "");
}

TEST_F(ChunkTest, ChunksByReferenceAreReadAtTheSave) {
  std::string bytes = "before";
  {
    ChunkFile f(&server);
    ASSERT_EQ(f.Open("ref.ecb", 5), 0);
    ASSERT_EQ(f.AddChunk(1), 0);
    ASSERT_EQ(f.AddChunk(2), 0);
    ASSERT_EQ(f.WriteChunk(1, 6, bytes.data()), 0);
    ASSERT_EQ(f.WriteChunkCopy(2, 6, bytes.data()), 0);
    // The new text is as long as the old, so the string reuses its buffer and the pointer held for
    // chunk 1 stays valid. Chunk 2 took its copy earlier.
    bytes = "after!";
    // Close saves an open file.
    f.Close();
  }
  ChunkFile f(&server);
  ASSERT_EQ(f.Open("ref.ecb", 0), 0);
  void* one = nullptr;
  void* two = nullptr;
  ASSERT_EQ(f.GetChunk(1, &one), 0);
  ASSERT_EQ(f.GetChunk(2, &two), 0);
  EXPECT_EQ(std::string(static_cast<char*>(one), 6), "after!");
  EXPECT_EQ(std::string(static_cast<char*>(two), 6), "before");
}

TEST_F(ChunkTest, ModeZeroReadsThroughTheFileServerFromAPackage) {
  FakePackage::Library()["pack.gdp"] = {{"land/shore.ecb", Image(kSound)}};
  ASSERT_TRUE(filetest::Configure(server, dir, "<FileServer><Package file=\"pack.gdp\" /></FileServer>"));
  ChunkFile f(&server);
  ASSERT_EQ(f.Open("land/shore.ecb", 0), 0);
  int value = 0;
  EXPECT_EQ(f.GetValue(&value), 0);
  EXPECT_EQ(value, 42);
  f.Close();
  // Mapping needs the disk file.
  EXPECT_EQ(f.Open("land/shore.ecb", 1), 2);
}

// Code 3 means a short file, a wrong signature, or a name or value chunk that is missing or too
// short; 4 a count or entry reaching outside the file; 5 a wrong CRC. In the image the count is at
// 8, the first length at 16 and the first offset at 20.
TEST_F(ChunkTest, BadFilesGiveTheirCodeAndLeaveTheObjectClosed) {
  auto withHeader = [](std::string image, std::size_t at, std::uint32_t v) {
    Put32(image, at, v);
    return image;
  };
  const std::string good = Image(kSound);
  std::string byte7 = good;
  byte7[7] = 'x';
  std::string twelve = Image({});
  Put32(twelve, 8, 1);
  // A length of 40 from offset 60 ends at 100, one past the 99 bytes. 0x10000000 entries of 16
  // bytes come to 2^32, which is 0 in 32 bits, and 0xFFFFFFF0 + 0x20 wraps to 0x10, so checking
  // 32-bit sums alone would miss both.
  const struct Case {
    const char* what;
    std::string bytes;
    int result;
  } cases[] = {
      {"good", good, 0},
      {"byte 7 not zero", byte7, 0},
      {"empty", "", 3},
      {"11 bytes", good.substr(0, 11), 3},
      {"wrong signature", "ecbnt.t" + good.substr(7), 3},
      {"12 bytes with count 1", twelve, 4},
      {"count past the file", withHeader(good, 8, 0x10000000u), 4},
      {"count of 2^32 - 1", withHeader(good, 8, 0xFFFFFFFFu), 4},
      {"offset past the end", withHeader(good, 20, static_cast<std::uint32_t>(good.size() + 1)), 4},
      {"length past the end", withHeader(good, 16, 40), 4},
      {"offset + length wraps", withHeader(withHeader(good, 20, 0xFFFFFFF0u), 16, 0x20), 4},
      {"no name chunk", Image({kSound[0], kSound[2]}), 3},
      {"no value chunk", Image({kSound[0], kSound[1]}), 3},
      {"value chunk of 3 bytes", Image({kSound[0], kSound[1], {0xF002, "abc"}}), 3},
      {"name chunk CRC wrong", Image({kSound[0], {0xF001, NameRecord("x"), 1}, kSound[2]}), 5},
      {"value chunk CRC wrong", Image({kSound[0], kSound[1], {0xF002, "abcd", 1}}), 5},
  };
  for (int mode : {0, 1}) {
    for (const Case& c : cases) {
      dir.Put("bad.ecb", c.bytes);
      ChunkFile f(&server);
      EXPECT_EQ(f.Open("bad.ecb", mode), c.result) << c.what << " mode " << mode;
      EXPECT_EQ(f.IsOpen(), c.result == 0) << c.what;
      void* data = nullptr;
      EXPECT_EQ(f.GetChunk(7, &data), c.result == 0 ? 0 : 1) << c.what;
    }
  }
  ChunkFile f(&server);
  // A file that cannot be opened gives 200 in modes 0 and 4 but 2 in mode 1; an unknown mode is
  // refused with 100.
  EXPECT_EQ(f.Open("missing.ecb", 0), 200);
  EXPECT_EQ(f.Open("missing.ecb", 1), 2);
  EXPECT_EQ(f.Open("bad.ecb", 100), 100);
  EXPECT_EQ(f.Open("nofolder/x.ecb", 4), 200);
  EXPECT_FALSE(f.IsOpen());
}

// Opening a FIFO for reading normally blocks until a writer comes. Each read mode must fail at
// once instead and leave the object closed.
TEST_F(ChunkTest, AFifoIsRefusedWithoutWaitingForAWriter) {
  ASSERT_EQ(::mkfifo((dir / "pipe.ecb").c_str(), 0600), 0);
  // The stream modes cannot open it, the mapped ones cannot map it.
  const struct {
    int mode, result;
  } cases[] = {{0, 200}, {1, 2}, {2, 200}, {3, 2}};
  for (const auto& c : cases) {
    // In a child, so that an open that waits for a writer ends with the child's alarm.
    const int code = filetest::InChild(
        [&] {
          ChunkFile f(&server);
          return f.Open("pipe.ecb", c.mode) == c.result && !f.IsOpen() ? 0 : 1;
        },
        5);
    EXPECT_EQ(code, 0) << "mode " << c.mode << (code == -1 ? ": the open blocked" : "");
  }
}

// Open succeeds in spite of the damaged chunk 7; the mismatch shows when the chunk is asked for,
// and the other chunks stay readable.
TEST_F(ChunkTest, NonZeroCrcsAreCheckedBeforeAChunkIsHandedOut) {
  std::vector<RawChunk> chunks = kSound;
  chunks.push_back({8, "eight"});
  // The order matters: the CRCs are taken before a byte changes, and chunk 9 joins afterwards so
  // that its CRC stays 0.
  for (RawChunk& c : chunks) c.crc = ZlibCrc(c.bytes);
  chunks[0].bytes = "sEven";  // its CRC no longer matches
  chunks.push_back({9, "nine"});  // CRC 0: taken as it is
  dir.Put("crc.ecb", Image(chunks));
  for (int mode : {0, 1}) {
    ChunkFile f(&server);
    ASSERT_EQ(f.Open("crc.ecb", mode), 0);
    void* data = nullptr;
    char buffer[8];
    ChunkEntry info;
    EXPECT_EQ(f.GetChunk(7, &data), 5);
    EXPECT_EQ(f.ReadChunk(7, buffer), 5);
    EXPECT_EQ(f.GetChunkInfo(7, &info), 5);
    EXPECT_EQ(f.GetChunk(7, &data), 5) << "a mismatch stays one";
    EXPECT_EQ(f.GetChunk(8, &data), 0);
    EXPECT_EQ(f.GetChunk(9, &data), 0);
    EXPECT_EQ(std::string(static_cast<char*>(data), 4), "nine");
  }
}

// One object goes from closed to writing, closed and reading, so it must be reusable after Save.
// Code 1 covers a wrong state, mode or argument, 6 an id not added, 7 an id added twice.
TEST_F(ChunkTest, CallsInTheWrongModeOrStateGiveTheirCodes) {
  ChunkFile f(&server);
  void* data = nullptr;
  int value = 0;
  const char* name = nullptr;
  // Closed.
  EXPECT_EQ(f.GetChunk(1, &data), 1);
  EXPECT_EQ(f.AddChunk(1), 1);
  EXPECT_EQ(f.Save(), 1);

  ASSERT_EQ(f.Open("w.ecb", 5), 0);
  EXPECT_EQ(f.Open("other.ecb", 5), 1) << "already open";
  // This still goes to w.ecb: the refused second Open leaves the first in force.
  EXPECT_EQ(f.AddChunk(1), 0);
  EXPECT_EQ(f.AddChunk(1), 7);
  EXPECT_EQ(f.WriteChunk(2, 1, "x"), 6);
  EXPECT_EQ(f.WriteChunkCopy(2, 1, "x"), 6);
  EXPECT_EQ(f.WriteChunk(1, -1, "x"), 1);
  EXPECT_EQ(f.WriteChunk(1, 1, nullptr), 1);
  EXPECT_EQ(f.WriteChunk(1, 0, nullptr), 0);
  EXPECT_EQ(f.GetChunk(1, &data), 1);
  EXPECT_EQ(f.GetValue(&value), 1);
  EXPECT_EQ(f.GetName(&name), 1);
  EXPECT_EQ(f.Save(), 0);
  EXPECT_FALSE(Exists(dir / "other.ecb"));

  ASSERT_EQ(f.Open("w.ecb", 2), 0);
  EXPECT_EQ(f.AddChunk(2), 1);
  EXPECT_EQ(f.WriteChunk(1, 1, "x"), 1);
  EXPECT_EQ(f.SetName("n"), 1);
  EXPECT_EQ(f.SetValue(1), 1);
  f.Close();
  EXPECT_EQ(f.FindChunk(1), 0) << "Close empties the list";
}

TEST_F(ChunkTest, AFailedSaveLeavesTheOldFile) {
  dir.Put("keep.ecb", "old contents");
  const std::string big(5000, 'b');
  // Writes past 1,000 bytes fail with EFBIG instead of a signal.
  struct sigaction ignore = {}, old = {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &old), 0);
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  // Only the soft limit drops, because an unprivileged process could not raise the hard one again.
  small.rlim_cur = 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is checked after the clean-up: a failed ASSERT before it would return with the
  // limit and the ignored signal still set for later tests.
  int result = -1;
  {
    ChunkFile f(&server);
    result = f.Open("keep.ecb", 4);
    if (result == 0) {
      f.AddChunk(1);
      f.WriteChunkCopy(1, static_cast<int>(big.size()), big.data());
      result = f.Save();
    }
  }
  // The limit goes first; with the signal restored before it, a long write could still kill the
  // process.
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &old, nullptr);
  EXPECT_EQ(result, 100);
  EXPECT_EQ(ReadFile(dir / "keep.ecb"), "old contents");
  EXPECT_FALSE(Exists(dir / "keep.ecb.tmp"));

  // A target that cannot be replaced (a folder of that name).
  dir.Put("Folder.ecb/inside", "x");
  ChunkFile f(&server);
  ASSERT_EQ(f.Open("folder.ecb", 5), 0);
  EXPECT_EQ(f.Save(), 100);
  EXPECT_FALSE(Exists(dir / "folder.ecb.tmp"));
  EXPECT_EQ(ReadFile(dir / "Folder.ecb/inside"), "x");
}

// The save must find the existing spelling and replace that file. A second file in lower case
// beside it would mean that the lookup had missed it.
TEST_F(ChunkTest, SaveReplacesAnExistingFileWhateverItsCase) {
  dir.Put("Land/Grass.ECB", "old");
  ASSERT_EQ(SaveSample("land/grass.ecb", 5), 0);
  EXPECT_EQ(ReadFile(dir / "Land/Grass.ECB").size(), 120u);
  EXPECT_FALSE(Exists(dir / "Land/grass.ecb.tmp"));
  EXPECT_FALSE(Exists(dir / "Land/grass.ecb"));
}

}  // namespace
