/*
 * Checks that streams read, seek and write alike whatever holds their bytes, and pins down the
 * places where files and package entries differ. Most tests get their stream from On, which puts
 * the bytes into a file or a fake package and opens them in the way asked for. The rest open
 * streams directly, to choose the mode or to reuse one stream. All of them go through the
 * fixture's server, whose mapping switch and attached packages outlive a single stream. Written
 * results are checked after Close, in the folder or in the fake entry.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/file/FileServer.h"
#include "engine/file/FileStream.h"
#include "file_fixture.h"

using filetest::FakePackage;
using tln::fs::FileServer;
using tln::fs::FileStream;
using tln_test::LogTail;
using tln_test::ReadFile;
using tln_test::TempFolder;

namespace {

// Every way a stream can hold the same bytes: a mapped view, reads through the handle, a
// whole-file copy, a read-write handle (no image at all) and a package entry.
enum class Source { kMapped, kUnmapped, kWhole, kReadWrite, kEntry };
const Source kSources[] = {Source::kMapped, Source::kUnmapped, Source::kWhole, Source::kReadWrite, Source::kEntry};
const char* Name(Source s) {
  switch (s) {
    case Source::kMapped: return "mapped";
    case Source::kUnmapped: return "unmapped";
    case Source::kWhole: return "load whole";
    case Source::kReadWrite: return "read-write";
    case Source::kEntry: return "package entry";
  }
  return "?";
}

class StreamTest : public filetest::ConfiguredServer {
 protected:
  // Opens a stream on the bytes through the given source.
  std::unique_ptr<FileStream> On(Source source, const std::string& bytes) {
    std::unique_ptr<FileStream> s(server.CreateStream());
    // An earlier source in the same test may have left a file of this name, which could answer the
    // open in place of the entry.
    if (source == Source::kEntry) {
      ::unlink((dir / "T.TXT").c_str());
      FakePackage::Library()["p.gdp"] = {{"t.txt", bytes}};
      // On can run several times in one test. The package from the last call is detached so that
      // attaching it again picks up the bytes just placed in the library.
      server.DetachPackage(CStr("p.gdp"));
      EXPECT_GE(server.AttachPackage(CStr("p.gdp"), false, false), 0);
      EXPECT_TRUE(s->Open(CStr("T.txt"), 1));
      EXPECT_TRUE(s->IsPackageEntry());
      return s;
    }
    dir.Put("T.TXT", bytes);
    // Set on each call, because the switch belongs to the server and would otherwise carry over
    // from the previous source.
    server.SetEnableMapping(source == Source::kMapped);
    // Mode 1 reads, 3 also writes, and 17 adds the bit 16 that asks for the whole file in memory.
    const unsigned mode = source == Source::kWhole ? 17u : source == Source::kReadWrite ? 3u : 1u;
    EXPECT_TRUE(s->Open(CStr("t.txt"), mode)) << Name(source);
    EXPECT_EQ(s->IsMapped(), source == Source::kMapped && !bytes.empty()) << Name(source);
    return s;
  }
};

TEST_F(StreamTest, TextReadersAgreeOnEverySource) {
  for (Source src : kSources) {
    SCOPED_TRACE(Name(src));
    {
      auto s = On(src, "12 -7 x");
      // Starting from 1 shows that the reader really stores 0, both for the word "x" and at the
      // end of the data.
      int v[4] = {1, 1, 1, 1};
      s->ReadInt(v[0]).ReadInt(v[1]).ReadInt(v[2]).ReadInt(v[3]);
      EXPECT_EQ(v[0], 12);
      EXPECT_EQ(v[1], -7);
      EXPECT_EQ(v[2], 0);
      EXPECT_EQ(v[3], 0);
    }
    {
      auto s = On(src, "a\r\n\r\nb");
      CStr line;
      EXPECT_EQ(s->ReadLine(line), 1);
      EXPECT_EQ(line, "a");
      // The empty line between the two is skipped, not returned as a line of its own.
      EXPECT_EQ(s->ReadLine(line), 1);
      EXPECT_EQ(line, "b");
      EXPECT_EQ(s->ReadLine(line), 0);
      EXPECT_EQ(line, "");
    }
    {
      // A zero byte ends a word; long runs of delimiters and long words cross the chunks
      // the token reader gathers without an image.
      const std::string word(250, 'w');
      // With 150 spaces and 250 letters, both the gap and the word are longer than a chunk, so
      // each must be carried over from one chunk to the next.
      auto s = On(src, std::string("ab\0cd", 5) + std::string(150, ' ') + word + "\t1.5\n4294967295");
      CStr w;
      s->ReadWord(w);
      EXPECT_EQ(w, "ab");
      s->ReadWord(w);
      EXPECT_EQ(w, "cd");
      s->ReadWord(w);
      EXPECT_EQ(w.c_str(), word);
      float f = 0;
      unsigned u = 0;
      s->ReadFloat(f).ReadUInt(u);
      EXPECT_EQ(f, 1.5f);
      EXPECT_EQ(u, 4294967295u);
      s->ReadWord(w);
      EXPECT_EQ(w, "");
    }
    {
      auto s = On(src, "0123456789");
      char buf[16] = {};
      EXPECT_EQ(s->Peek(buf, 4), 4u);
      EXPECT_EQ(s->Tell(), 0u);
      EXPECT_EQ(s->Read(buf, 4), 4u);
      EXPECT_EQ(std::string(buf, 4), "0123");
      EXPECT_EQ(s->ReadItems(buf, 4, 3), 1u);  // 6 bytes left: one whole item
      // The two bytes that do not make a whole item are consumed as well, so the position is 10
      // and not 8.
      EXPECT_EQ(s->Tell(), 10u);
      EXPECT_EQ(s->Read(buf, 4), 0u);
      EXPECT_EQ(s->GetSize(), 10u);
    }
  }
}

TEST_F(StreamTest, ConversionsSaturateAndBadWordsGiveZero) {
  // A number is read as far as it makes sense: "1e999" is 1 as an integer, and as a float is held
  // at FLT_MAX. Negative words wrap for unsigned, so "-2147483649" gives 4294967296 - 2147483649 =
  // 2147483647. Once the magnitude itself passes UINT_MAX, the result is UINT_MAX.
  struct Case {
    const char* word;
    int i;
    unsigned u;
    float f;
  } cases[] = {
      {"42", 42, 42u, 42.0f},
      {"2147483648", INT_MAX, 2147483648u, 2147483648.0f},
      {"-2147483649", INT_MIN, 2147483647u, -2147483649.0f},
      {"99999999999999999999999", INT_MAX, UINT_MAX, 1e23f},
      {"4294967296", INT_MAX, UINT_MAX, 4294967296.0f},
      // Negative words wrap as a scan of "%u" takes them; -1 is the files' usual "none".
      {"-5", -5, 4294967291u, -5.0f},
      {"-1", -1, UINT_MAX, -1.0f},
      {"-4294967295", INT_MIN, 1u, -4294967295.0f},
      {"-4294967296", INT_MIN, UINT_MAX, -4294967296.0f},
      {"+7", 7, 7u, 7.0f},
      {"12abc", 12, 12u, 12.0f},
      {"3.25xyz", 3, 3u, 3.25f},
      {"abc", 0, 0u, 0.0f},
      {"-", 0, 0u, 0.0f},
      {"1e999", 1, 1u, FLT_MAX},
      {"-1e999", -1, UINT_MAX, -FLT_MAX},
      {"1e-999", 1, 1u, 0.0f},
  };
  for (const Case& c : cases) {
    // Each reader consumes its word, so the word appears once for each of the three.
    const std::string text = std::string(c.word) + " " + c.word + " " + c.word;
    auto s = On(Source::kWhole, text);
    int i = -99;
    unsigned u = 99;
    float f = -99;
    s->ReadInt(i).ReadUInt(u).ReadFloat(f);
    EXPECT_EQ(i, c.i) << c.word;
    EXPECT_EQ(u, c.u) << c.word;
    EXPECT_EQ(f, c.f) << c.word;
  }
  // A number longer than any stack copy still converts.
  auto s = On(Source::kUnmapped, std::string(300, '0') + "42 " + std::string(300, '0') + "7");
  int i = 0;
  float f = 0;
  // The significant digits come after 300 zeros, so cutting the word short would give 0.
  s->ReadInt(i).ReadFloat(f);
  EXPECT_EQ(i, 42);
  EXPECT_EQ(f, 7.0f);
}

TEST_F(StreamTest, SeekingPastTheEnd) {
  {
    auto s = On(Source::kUnmapped, "abcd");
    EXPECT_EQ(s->Seek(4), 4u);
    // In a file, standing exactly at the end is not yet the end; only a position beyond it counts.
    EXPECT_FALSE(s->IsEof());
    EXPECT_EQ(s->Seek(10), 10u);
    EXPECT_TRUE(s->IsEof());
    char c;
    EXPECT_EQ(s->Read(&c, 1), 0u);
    // Origins are 0 for the start, 1 for the current position and 2 for the end, so this is 4 - 1
    // = 3. SeekFrom returns 0 for success, not the position; an unknown origin gives -1.
    EXPECT_EQ(s->SeekFrom(-1, 2), 0);
    EXPECT_EQ(s->Tell(), 3u);
    EXPECT_EQ(s->SeekFrom(-100, 1), 0);
    EXPECT_EQ(s->Tell(), 0u);
    EXPECT_EQ(s->SeekFrom(INT_MAX, 0), 0);
    EXPECT_EQ(s->SeekFrom(INT_MAX, 1), 0);
    // Twice INT_MAX is 4294967294, which still fits in 32 bits. The next step would not.
    EXPECT_EQ(s->Tell(), 0xFFFFFFFEu);
    EXPECT_EQ(s->SeekFrom(INT_MAX, 1), 0);
    EXPECT_EQ(s->Tell(), 0xFFFFFFFFu);  // held at the last position, never wrapped
    EXPECT_EQ(s->Read(&c, 1), 0u);
    EXPECT_EQ(s->SeekFrom(0, 3), -1);
  }
  {
    auto s = On(Source::kEntry, "abcd");
    // An entry differs from a file: the position is held at its size, and standing there already
    // counts as the end.
    EXPECT_EQ(s->Seek(10), 4u);
    EXPECT_TRUE(s->IsEof());
    EXPECT_EQ(s->Seek(3), 3u);
    EXPECT_FALSE(s->IsEof());
  }
  FileStream closed(&server);
  EXPECT_EQ(closed.SeekFrom(0, 0), -1);
  EXPECT_EQ(closed.Seek(3), 0u);
  EXPECT_TRUE(closed.IsEof());
}

TEST_F(StreamTest, SetSizeCutsButNeverGrows) {
  auto s = On(Source::kReadWrite, "abcdef");
  EXPECT_EQ(s->Seek(5), 5u);
  EXPECT_EQ(s->SetSize(100), 6u);
  EXPECT_EQ(s->GetSize(), 6u);
  EXPECT_EQ(s->SetSize(3), 3u);
  // The position was 5, beyond the new end, and has been pulled back to it.
  EXPECT_EQ(s->Tell(), 3u);
  s->Close();
  EXPECT_EQ(ReadFile(dir / "T.TXT"), "abc");
  auto e = On(Source::kEntry, "abc");
  // Entries cannot be cut this way, and the result is 0.
  EXPECT_EQ(e->SetSize(1), 0u);
}

TEST_F(StreamTest, WritesNeedTheWriteBit) {
  auto s = On(Source::kUnmapped, "abc");
  LogTail log;
  EXPECT_EQ(s->Write("x", 1), 0u);
  EXPECT_TRUE(log.Has("Error: Trying to write to stream opened not for writting.\n"));
  EXPECT_TRUE(log.Has("fileStream[0151]"));
  s->Close();
  EXPECT_EQ(ReadFile(dir / "T.TXT"), "abc");
}

TEST_F(StreamTest, WritersPutTextWithoutSeparators) {
  FileStream s(&server);
  ASSERT_TRUE(s.Open(CStr("out.txt"), 2));
  s.WriteFloat(1.0f).WriteInt(-3).WriteUInt(4000000000u).WriteString("x").WriteString(nullptr);
  EXPECT_TRUE(s.Flush());
  // The texts take 5 + 2 + 10 + 1 characters; the null string adds nothing.
  EXPECT_EQ(s.Tell(), 18u);
  s.Close();
  EXPECT_FALSE(s.Flush());
  EXPECT_EQ(ReadFile(dir / "out.txt"), "1.000-34000000000x");
  // Mode 2 truncates; mode 3 keeps and overwrites from the start.
  ASSERT_TRUE(s.Open(CStr("out.txt"), 3));
  s.WriteString("AB");
  s.Close();
  EXPECT_EQ(ReadFile(dir / "out.txt"), "AB000-34000000000x");
  ASSERT_TRUE(s.Open(CStr("out.txt"), 2));
  s.Close();
  EXPECT_EQ(ReadFile(dir / "out.txt"), "");
}

// Mapping is switched on for the whole table, so the mode and the file's size decide alone. Mode
// 17 shows that asking for the whole file does not prevent mapping.
TEST_F(StreamTest, OnlyReadOnlyNonEmptyFilesAreMapped) {
  server.SetEnableMapping(true);
  struct Case {
    const char* bytes;
    unsigned mode;
    bool mapped;
  } cases[] = {{"abc", 1, true}, {"", 1, false}, {"abc", 3, false}, {"abc", 5, false}, {"abc", 17, true}};
  for (const Case& c : cases) {
    dir.Put("M.bin", c.bytes);
    FileStream s(&server);
    ASSERT_TRUE(s.Open(CStr("m.bin"), c.mode));
    EXPECT_EQ(s.IsMapped(), c.mapped) << c.mode << " '" << c.bytes << "'";
  }
  server.SetEnableMapping(false);
  FileStream s(&server);
  ASSERT_TRUE(s.Open(CStr("m.bin"), 1));
  // The stream was opened with mode 1; the bit comes from the server's switch.
  EXPECT_TRUE(s.GetMode() & FileStream::kModeNoMapping);
}

TEST_F(StreamTest, OpeningAnOpenStreamClosesItFirst) {
  dir.Put("A.txt", "first");
  dir.Put("B.txt", "second");
  FileStream s(&server);
  ASSERT_TRUE(s.Open(CStr("a.txt"), 17));
  LogTail log;
  ASSERT_TRUE(s.Open(CStr("B.txt"), 1));
  EXPECT_TRUE(log.Has("Error: Open file \"B.txt\" on opened FileStream\n"));
  CStr w;
  s.ReadWord(w);
  EXPECT_EQ(w, "second");
  // The stream was open on B.txt. A failed open still closes it, and the readers below then give
  // empty results instead of old content.
  EXPECT_FALSE(s.Open(CStr("missing.txt"), 1));
  EXPECT_FALSE(s.IsOpen());
  s.ReadWord(w);
  EXPECT_EQ(w, "");
  int i = 5;
  s.ReadInt(i);
  EXPECT_EQ(i, 0);
  EXPECT_EQ(s.GetSize(), 0u);
}

TEST_F(StreamTest, PackageEntriesAreWrittenBackOnClose) {
  FakePackage::Library()["w.gdp"] = {{"old.txt", "abcdef"}};
  ASSERT_EQ(server.AttachPackage(CStr("w.gdp"), true, false), 0);
  tln::fs::Package* p = server.GetPackage(0);
  FileStream s(&server);
  // Reading does not create an entry, while the write mode below does, along with its folder.
  EXPECT_FALSE(s.Open(CStr("new.txt"), 1, p));
  ASSERT_TRUE(s.Open(CStr("Sub\\New.txt"), 2, p));
  s.WriteString("fresh");
  s.Close();
  auto* entry = static_cast<FakePackage::File*>(p->FindFile("sub/new.txt", nullptr, false));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->bytes, "fresh");
  // All the text goes back in a single write at Close.
  EXPECT_EQ(entry->writes, 1);
  EXPECT_FALSE(entry->loaded);  // its memory went back at close
  ASSERT_TRUE(s.Open(CStr("old.txt"), 2, p));
  s.WriteString("XY");
  EXPECT_EQ(s.Tell(), 2u);
  s.Close();
  // Unlike a file on disk, an entry opened with mode 2 is not emptied: the new text only replaces
  // its first two bytes.
  EXPECT_EQ(static_cast<FakePackage::File*>(p->FindFile("old.txt", nullptr, false))->bytes, "XYcdef");
}

}  // namespace
