// Reading packages: the header, the tree, look-up, entry contents (stored, zlib, LZO1X-1,
// FastLZ), files made by outside encoders, and files that are damaged.
#include <gtest/gtest.h>
#include <iconv.h>
#include <sys/stat.h>
#include <locale.h>
#include <wctype.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/file/Cp1251.h"
#include "engine/file/Crc16.h"
#include "engine/file/FileServer.h"
#include "engine/file/FileStream.h"
#include "engine/file/Package.h"
#include "file_fixture.h"
#include "package_fixture.h"

using pkgtest::Content;
using pkgtest::Dump;
using pkgtest::Opened;
using pkgtest::PackFile;
using pkgtest::PackFolder;
using pkgtest::RawPackage;
using tln::fs::FileServer;
using tln::fs::FileStream;
using tln::fs::Package;
using tln_test::LogTail;
using tln_test::ReadFile;
using tln_test::TempFolder;
using tln_test::WriteFile;

namespace {

// Gives the path of a package kept with the test data. These files are shared by the tests, so a
// test that opens one for writing first copies it into its own temporary folder.
std::string Fixture(const char* name) { return tln_test::DataPath(std::string("packages/") + name); }

// Rebuilds the text that an outside encoder packed, one line for each i from 0 to count - 1. The
// format must take exactly one int, and a line longer than 127 characters would be cut by
// snprintf.
std::string Lines(const char* format, int count) {
  std::string out;
  char line[128];
  for (int i = 0; i < count; ++i) {
    std::snprintf(line, sizeof line, format, i);
    out += line;
  }
  return out;
}

TEST(PackageUtility, Crc16IsXmodem) {
  // 0x31C3 is the published check value of CRC-16/XMODEM for these nine digits, so a wrong
  // polynomial, bit order or start value shows here and not as an unreadable package.
  EXPECT_EQ(tln::fs::Crc16Update(0, "123456789", 9), 0x31C3);
  // Continuing over two pieces is the CRC of the whole.
  EXPECT_EQ(tln::fs::Crc16Update(tln::fs::Crc16Update(0, "1234", 4), "56789", 5), 0x31C3);
}

TEST(PackageUtility, SystemErrorTextAndOemText) {
  EXPECT_STREQ(tln::fs::FormatSystemError(2).c_str(), "No such file or directory ( GetLastError = 2 )");
  // "Привет" in code page 1251 is "Привет" in code page 866.
  EXPECT_STREQ(tln::fs::ToOemText(CStr("\xCF\xF0\xE8\xE2\xE5\xF2 ok")).c_str(), "\x8F\xE0\xA8\xA2\xA5\xE2 ok");
}

// The lower-case table agrees with Unicode's lower-casing of each Windows-1251 character.
TEST(PackageUtility, Cp1251LowerMatchesUnicode) {
  // A locale object of its own keeps the process locale as it is; towlower_l below takes it as an
  // argument.
  locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  ASSERT_NE(utf8, static_cast<locale_t>(0));
  iconv_t toWide = iconv_open("WCHAR_T", "CP1251");
  iconv_t fromWide = iconv_open("CP1251", "WCHAR_T");
  ASSERT_NE(toWide, reinterpret_cast<iconv_t>(-1));
  // Each byte goes from CP1251 to wide, is lower-cased, and goes back. For example 0xC0 becomes
  // U+0410, then U+0430, then 0xE0. Byte 0 is left out, since it ends strings.
  for (unsigned b = 1; b < 256; ++b) {
    char in = char(b);
    wchar_t wide = 0;
    // iconv moves these pointers and counts down the sizes, so they are set afresh for each byte.
    char* ip = &in;
    char* op = reinterpret_cast<char*>(&wide);
    size_t il = 1, ol = sizeof wide;
    // The byte itself is the answer when it has no Unicode character, or when its lower-case form
    // has no place in CP1251: both iconv calls report failure and leave this value alone.
    unsigned char expected = static_cast<unsigned char>(b);
    if (iconv(toWide, &ip, &il, &op, &ol) != size_t(-1)) {
      wchar_t lower = static_cast<wchar_t>(towlower_l(static_cast<wint_t>(wide), utf8));
      char back = 0;
      char* wp = reinterpret_cast<char*>(&lower);
      char* bp = &back;
      size_t wl = sizeof lower, bl = 1;
      if (iconv(fromWide, &wp, &wl, &bp, &bl) != size_t(-1)) expected = static_cast<unsigned char>(back);
    }
    EXPECT_EQ(tln::fs::LowerCp1251(static_cast<unsigned char>(b)), expected) << "byte " << b;
  }
  iconv_close(toWide);
  iconv_close(fromWide);
  freelocale(utf8);
}

// ---------------------------------------------------------------------------------------
// Header

class PackageOpenTest : public ::testing::Test {
 protected:
  // Writes the bytes under the test's folder and returns the path, ready for Open. Cases in a loop
  // reuse one name and replace each other's file.
  std::string Put(const std::string& name, const std::string& bytes) {
    const std::string path = dir / name;
    WriteFile(path, bytes);
    return path;
  }
  // gtest makes a new fixture object for each test, so no test sees the files of another.
  TempFolder dir;
};

TEST_F(PackageOpenTest, HeaderFaultsGiveTheirTexts) {
  RawPackage good;
  std::string version3 = good.bytes;
  version3[3] = 3;
  // The version is changed before Finish makes the CRC. Changed afterwards, it would fail the CRC
  // comparison and give the signature text, never reaching the version check.
  RawPackage v3;
  v3.bytes = version3;
  std::string badSignature = good.Finish();
  badSignature[2] = 'Q';
  struct Case {
    const char* what;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"38 bytes", good.Finish().substr(0, 38), "Error: Invalid package header or wrong signatre"},
      {"empty file", "", "Error: Invalid package header or wrong signatre"},
      {"signature", badSignature, "Error: Invalid package header or wrong signature"},
      {"version 3", v3.Finish(), "Error: Package have wrong version (only version 2 supported)"},
  };
  for (const Case& c : cases) {
    Opened p;
    EXPECT_FALSE(p.Open(Put("h.gdp", c.bytes), 0)) << c.what;
    EXPECT_STREQ(p.error.c_str(), c.error) << c.what;
    EXPECT_FALSE(p->IsOpen()) << c.what;
  }
  Opened ok;
  EXPECT_TRUE(ok.Open(Put("h.gdp", good.Finish()), 0)) << ok.error.c_str();
}

TEST_F(PackageOpenTest, AnyHeaderByteChangedWithoutItsCrcIsRefused) {
  const std::string good = RawPackage().Finish();
  // The CRC covers bytes 0 to 36 and is stored in 37 and 38. XOR with 0x40 flips a single bit,
  // which a CRC-16 always detects. Byte 3 turns from 2 into 0x42 and still gives the signature
  // text, so the CRC is judged before the version.
  for (int i = 0; i < 37; ++i) {
    std::string bytes = good;
    bytes[i] = char(bytes[i] ^ 0x40);
    Opened p;
    EXPECT_FALSE(p.Open(Put("c.gdp", bytes), 0)) << "byte " << i;
    EXPECT_STREQ(p.error.c_str(), "Error: Invalid package header or wrong signature") << "byte " << i;
  }
}

TEST_F(PackageOpenTest, MissingFilesNameTheSystemError) {
  const std::string missing = dir / "Missing.gdp";
  Opened reading;
  EXPECT_FALSE(reading.Open(missing, 0));
  EXPECT_EQ(std::string(reading.error.c_str()),
            "Error: Can't open file " + missing + " for reading\nNo such file or directory ( GetLastError = 2 )");
  Opened writing;
  // Kind 1 opens an existing package for writing and must not create one; creating is kind 2.
  EXPECT_FALSE(writing.Open(missing, 1));
  EXPECT_EQ(std::string(writing.error.c_str()),
            "Error: Can't open file " + missing + " for writing\nNo such file or directory ( GetLastError = 2 )");
  // A folder is no package.
  Opened folder;
  // Linux lets open() take a folder for reading, so the refusal can't rest on that call failing.
  // 21 is EISDIR.
  EXPECT_FALSE(folder.Open(dir.path(), 0));
  EXPECT_NE(std::string(folder.error.c_str()).find("( GetLastError = 21 )"), std::string::npos);
}

TEST_F(PackageOpenTest, AFifoIsRefusedWithoutWaitingForAWriter) {
  const std::string fifo = dir / "pipe.gdp";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Kind 0 reads, 1 writes an existing package and 2 creates one. A plain open of a FIFO for
  // reading would wait for a writer, so all three must refuse it promptly.
  for (int kind : {0, 1, 2}) {
    // In a child, so that an open that waits for a writer ends with the child's alarm.
    const int code = filetest::InChild(
        [&] {
          Opened p;
          if (p.Open(fifo, kind)) return 1;
          const std::string expected = "Error: Can't open file " + fifo + (kind ? " for writing\n" : " for reading\n");
          // rfind from position 0 is a prefix test: the system's reason after the line break is
          // left open. The child ends with 0 for the right refusal, 1 if the FIFO was opened, and
          // 2 for a wrong text or a package that still counts as open.
          return std::string(p.error.c_str()).rfind(expected, 0) == 0 && !p->IsOpen() ? 0 : 2;
        },
        5);
    EXPECT_EQ(code, 0) << "kind " << kind << (code == -1 ? ": the open blocked" : "");
  }
}

TEST_F(PackageOpenTest, CreateWritesAFreshHeaderAndOpenTwiceIsRefused) {
  // Created under the logical (lower-case) name.
  const std::string path = dir / "new.gdp";
  Opened p;
  ASSERT_TRUE(p.Open(path, 2)) << p.error.c_str();
  EXPECT_TRUE(p->IsWritable());
  EXPECT_FALSE(p->HasView());
  CStr error;
  // The refused second open must leave the first one untouched, which the names checked below
  // confirm.
  EXPECT_FALSE(p->Open(CStr(path.c_str()), 0, 1, &error));
  EXPECT_STREQ(error.c_str(), "Error: Trying to open package when it already opened");
  EXPECT_STREQ(p->GetFileName().c_str(), "new.gdp");
  EXPECT_EQ(std::string(p->GetFullPath().c_str()), path);

  // Read while the package is still open, so the header has to reach the file when it is created
  // and not only at Close.
  const std::string bytes = ReadFile(path);
  ASSERT_EQ(bytes.size(), 39u);
  EXPECT_EQ(bytes.substr(0, 4), std::string("GDP\x02", 4));
  // Offset 12 holds the position of the first element and 16 that of the first free block. Zero
  // means none, as no element can lie at position 0.
  EXPECT_EQ(pkgtest::Get32(bytes, 12), 0u);
  EXPECT_EQ(pkgtest::Get32(bytes, 16), 0u);
  EXPECT_EQ(uint8_t(bytes[20]), 90);
  EXPECT_EQ(bytes.substr(21, 16), std::string(16, '\0'));
  // The CRC is stored low byte first, as RawPackage::Finish does it.
  EXPECT_EQ(tln::fs::Crc16Update(0, bytes.data(), 37), uint16_t(uint8_t(bytes[37]) | uint8_t(bytes[38]) << 8));

  p->Close();
  EXPECT_FALSE(p->IsOpen());
  // On an open package the empty path gives the root; after Close there is no tree, so it gives
  // null. The same object can then be opened again.
  EXPECT_EQ(p->FindFolder("", nullptr, false), nullptr);
  EXPECT_STREQ(p->GetFileName().c_str(), "");
  EXPECT_TRUE(p.Open(path, 0)) << p.error.c_str();
}

// The element hook sees every element read and may stop the open.
class CountingPackage : public Package {
 public:
  explicit CountingPackage(int stopAfter) : m_stopAfter(stopAfter) {}
  void OnElementRead() override {
    // The count is raised before it is compared, so stopAfter 3 aborts during the third element
    // and -1 never matches.
    if (++seen == m_stopAfter) SetAbort(true);
  }
  int seen = 0;

 private:
  int m_stopAfter;
};

TEST_F(PackageOpenTest, TheElementHookCountsAndCanStopTheOpen) {
  RawPackage raw;
  uint32_t next = 0;
  // Each record names the one made before it, and the first one names 0, which ends the chain. The
  // last record made, f9, is therefore the head that SetFirst needs.
  for (int i = 0; i < 10; ++i) next = raw.Stored("f" + std::to_string(i), "x", next);
  raw.SetFirst(next);
  const std::string path = Put("hook.gdp", raw.Finish());
  ref_ptr<CountingPackage> all(new CountingPackage(-1));
  CStr error;
  EXPECT_TRUE(all->Open(CStr(path.c_str()), 0, 1, &error));
  EXPECT_EQ(all->seen, 10);
  ref_ptr<CountingPackage> stop(new CountingPackage(3));
  EXPECT_FALSE(stop->Open(CStr(path.c_str()), 0, 1, &error));
  EXPECT_STREQ(error.c_str(), "Error: Open package terminated by user.");
  // The abort must act at once: reading even one more element would make this 4.
  EXPECT_EQ(stop->seen, 3);
  EXPECT_FALSE(stop->IsOpen());
}

// ---------------------------------------------------------------------------------------
// Files made by outside encoders (tests/data/packages/make_fixtures.py)

class OutsideFixture : public ::testing::TestWithParam<int> {};

TEST_P(OutsideFixture, DecodesAndLooksUpLikeTheEngine) {
  // The parameter is passed on as Open's mapping argument, where 0 asks for a mapped view and 1
  // for none. Both ways must give the same contents.
  const int mapping = GetParam();
  Opened p;
  ASSERT_TRUE(p.Open(Fixture("outside.gdp"), 0, mapping)) << p.error.c_str();
  EXPECT_EQ(p->HasView(), mapping == 0);

  const std::string zlibText = Lines("line %d: zlib made by python\n", 2000);
  const std::string lzoText = Lines("row %d of lzo1x-1 data from python-lzo\n", 3000);
  PackFile* z = p->FindFile("Data/Zlib.txt", nullptr, false);
  PackFile* l = p->FindFile("Data/Lzo.bin", nullptr, false);
  ASSERT_TRUE(z && l);
  // The low bits are the same for both compressed entries; 66 is 2 + 64, and the added 64 tells
  // LZO1X from zlib.
  EXPECT_EQ(z->GetFlags(), 2);
  EXPECT_EQ(l->GetFlags(), 66);
  EXPECT_EQ(Content(p.get(), z), zlibText);
  EXPECT_EQ(Content(p.get(), l), lzoText);

  struct Lookup {
    const char* path;
    const char* content;
  } lookups[] = {
      {"readme.txt", "Read me: stored plain.\n"},
      {"READme.TxT", "Read me: stored plain.\n"},
      {"data\\sub\\DEEP.txt", "deep inside"},
      {"/Data//Sub/\\deep.txt", "deep inside"},
      {"dup.txt", "second"},  // the later of two equal names
      {"\xEF\xF0\xE8\xE2\xE5\xF2.txt", "cyrillic"},  // "привет.txt": CP1251 lower-casing
      {"\xCF\xD0\xC8\xC2\xC5\xD2.TXT", "cyrillic"},  // "ПРИВЕТ.TXT"
  };
  // Look-up ignores case, takes either slash as a separator, and skips leading and repeated ones,
  // so "/Data//Sub/\deep.txt" finds the same entry as "data\sub\DEEP.txt".
  for (const Lookup& k : lookups) {
    EXPECT_EQ(Content(p.get(), p->FindFile(k.path, nullptr, false)), k.content) << k.path;
  }
  EXPECT_EQ(p->FindFile("data", nullptr, false), nullptr);  // a folder, not a file
  EXPECT_EQ(p->FindFile("", nullptr, false), nullptr);
  EXPECT_EQ(p->FindFolder("", nullptr, false), p->GetRoot());
  PackFolder* data = p->FindFolder("DATA", nullptr, false);
  ASSERT_NE(data, nullptr);
  // A path can start from a given folder instead of the root; both ways must reach the same
  // object, not merely an equal one.
  EXPECT_EQ(p->FindFolder("sub", data, false), p->FindFolder("data/sub", nullptr, false));
  EXPECT_EQ(Content(p.get(), p->FindFile("Sub/Deep.txt", data, false)), "deep inside");
  // Exists answers for files only: a path that names a folder gives false.
  EXPECT_FALSE(p->Exists("data/sub"));
  EXPECT_TRUE(p->Exists("Data/Sub/Deep.TXT"));

  // Both elements of the duplicate stay in the chain, in file order.
  std::vector<std::string> names;
  for (auto* e = p->GetRoot()->GetFirstChild(); e; e = e->GetNext()) names.push_back(e->GetName().c_str());
  EXPECT_EQ(names, (std::vector<std::string>{"Readme.TXT", "Data", "dup.txt", "DUP.TXT", "\xCF\xF0\xE8\xE2\xE5\xF2.txt"}));
  std::vector<CStr> keys;
  p->GetRoot()->GetFileKeys(keys);
  // The root has five children. The folder Data is no file, and dup.txt and DUP.TXT share one key,
  // which leaves three.
  EXPECT_EQ(keys.size(), 3u);

  // Stored entries of a mapped package are the view itself.
  PackFile* readme = p->FindFile("readme.txt", nullptr, false);
  // GetData is called before IsMapped is asked, so that the entry's data has been fetched by then.
  const char* bytes = static_cast<const char*>(readme->GetData(p.get()));
  EXPECT_EQ(readme->IsMapped(), mapping == 0);
  if (mapping == 0) {
    const char* view = static_cast<const char*>(p->GetView());
    EXPECT_TRUE(bytes >= view && bytes + readme->GetSize() <= view + p->GetViewSize());
  }
}

INSTANTIATE_TEST_SUITE_P(MappedAndNot, OutsideFixture, ::testing::Values(0, 1));

TEST(OutsideFixtureWritable, ReadsTheFreeListAndFillsItsBlockExactly) {
  TempFolder dir;
  const std::string path = dir / "Outside.gdp";
  // The test changes the package, so it works on a copy of the shared file.
  WriteFile(path, ReadFile(Fixture("outside.gdp")));
  {
    // The inner scope lets go of the writable package before DumpFile opens the same file afresh,
    // so the tree below is read from what reached the disk.
    Opened p;
    ASSERT_TRUE(p.Open(path, 1)) << p.error.c_str();
    EXPECT_STREQ(p->GetFileName().c_str(), "Outside.gdp");  // the real name, whatever the case asked
    const Package::FreeNode* free = p->GetFreeList();
    ASSERT_NE(free, nullptr);
    EXPECT_EQ(free->size, 40u);
    EXPECT_EQ(free->next, nullptr);
    const unsigned freePosition = free->position;
    // A record of 38 + 1 + 1 bytes fits the free block exactly.
    PackFile* x = p->FindFile("x", nullptr, true);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->GetPosition(), freePosition);
    EXPECT_EQ(x->GetBlockSize(), 40u);
    // The 40-byte block is used up with no remainder, so it must leave the list instead of staying
    // as an empty node.
    EXPECT_EQ(p->GetFreeList(), nullptr);
  }
  const auto tree = pkgtest::DumpFile(path);
  EXPECT_EQ(tree.count("x"), 1u);
  EXPECT_EQ(tree.at("Data/Sub/Deep.txt"), "deep inside");
  EXPECT_EQ(tree.at("Data/Zlib.txt"), Lines("line %d: zlib made by python\n", 2000));
}

// ---------------------------------------------------------------------------------------
// Round trip through the file server's streams

TEST(PackageRoundTrip, EveryKindReadsBackThroughStreams) {
  TempFolder dir;
  const std::string path = dir / "Round.gdp";
  struct Entry {
    const char* path;
    int kind;
    // The flags expected in the record for the kind given to SetData: 0 gives 1 (stored), 1 gives
    // 2 (zlib), 10 gives 66 (LZO1X) and 11 gives 130 (FastLZ).
    unsigned char flags;
    std::string bytes;
  };
  std::vector<Entry> entries = {
      {"Top.bin", 0, 1, pkgtest::Noise(3000)},
      {"A/Zlib.txt", 1, 2, pkgtest::Text(200000, 1)},
      {"A/B/Lzo.txt", 10, 66, pkgtest::Text(150000, 2)},
      {"A/B/C/FastSmall.txt", 11, 130, pkgtest::Text(5000, 3)},
      {"A/B/C/FastLarge.txt", 11, 130, pkgtest::Text(300000, 4)},
      {"A/Empty.txt", 0, 1, ""},
  };
  {
    Opened p;
    ASSERT_TRUE(p.Open(path, 2)) << p.error.c_str();
    for (const Entry& e : entries) {
      PackFile* f = p->FindFile(e.path, nullptr, true);
      ASSERT_NE(f, nullptr) << e.path;
      f->SetData(p.get(), e.bytes.data(), unsigned(e.bytes.size()), e.kind, -1, -1, nullptr);
      // 0xCF drops bits 4 and 5 and keeps the rest, so the storage kind is compared whatever those
      // two bits hold: 130 & 0xCF is still 130.
      EXPECT_EQ(f->GetFlags() & 0xCF, e.flags) << e.path;
    }
  }
  struct Mode {
    bool writable;
    bool mapping;
  } modes[] = {{false, true}, {false, false}, {true, false}};
  for (const Mode& m : modes) {
    // A new server for each mode, so nothing attached or decoded in one mode can serve the next.
    // The streams below are declared after it and are destroyed first.
    FileServer server;
    server.SetEnableMapping(m.mapping);
    const int id = server.AttachPackage(CStr(path.c_str()), m.writable, false);
    ASSERT_GE(id, 0);
    Package* package = server.GetPackage(id);
    // A view needs both mapping enabled on the server and a read-only attach.
    EXPECT_EQ(package->HasView(), m.mapping && !m.writable);
    for (const Entry& e : entries) {
      FileStream s(&server);
      ASSERT_TRUE(s.Open(CStr(e.path), FileStream::kModeRead)) << e.path;
      ASSERT_TRUE(s.IsPackageEntry());
      std::string got(s.GetSize(), '\0');
      // Cut to the number of bytes really read, so a short read fails the comparison instead of
      // passing on zero padding.
      got.resize(s.Read(got.data(), unsigned(got.size())));
      // Compared inside EXPECT_TRUE, so a mismatch prints the path and the mode and not up to
      // 300,000 bytes.
      EXPECT_TRUE(got == e.bytes) << e.path << " writable " << m.writable << " mapping " << m.mapping;
      PackFile* f = package->FindFile(e.path, nullptr, false);
      EXPECT_EQ(f->GetFlags() & 0xCF, e.flags) << e.path;
      EXPECT_EQ(f->GetLevel(), -1);
      EXPECT_EQ(f->GetThreshold(), -1);
    }
    // A stored entry of a mapped package is served from the view, not copied.
    PackFile* top = package->FindFile("top.bin", nullptr, false);
    const char* data = static_cast<const char*>(top->GetData(package));
    if (package->HasView()) {
      const char* view = static_cast<const char*>(package->GetView());
      EXPECT_TRUE(top->IsMapped());
      // The view starts at byte 0 of the file, so the data position in the record is also the
      // offset into the view.
      EXPECT_EQ(data, view + top->GetDataPosition());
    } else {
      EXPECT_FALSE(top->IsMapped());
    }
    top->ReleaseData();
  }
}

// ---------------------------------------------------------------------------------------
// Damaged files

class DamagedTree : public ::testing::Test {
 protected:
  // A refused open comes back as a tree with the single key "<error>". It then differs from any
  // expected tree, and the failure message shows the reason.
  std::map<std::string, std::string> OpenDump(const std::string& bytes) {
    WriteFile(dir / "bad.gdp", bytes);
    Opened p;
    if (!p.Open(dir / "bad.gdp", 0)) return {{"<error>", p.error.c_str()}};
    return Dump(p.get());
  }
  TempFolder dir;
};

TEST_F(DamagedTree, BadChainsEndWithOneLogLine) {
  // build lays out the damage, tree is what must survive it, and log is a part of the one line
  // expected. Elements read before the damage are kept, and the open itself succeeds.
  struct Case {
    const char* what;
    std::function<void(RawPackage&)> build;
    std::map<std::string, std::string> tree;
    const char* log;
  };
  const std::string longName(300, 'n');
  const std::string name259(259, 'm');
  std::vector<Case> cases = {
      {"next outside the file",
       [](RawPackage& r) { r.SetFirst(r.Stored("a", "A", 1u << 30)); },
       {{"a", "A"}},
       "element at position 1073741824 lies outside the file"},
      {"next to itself",
       [](RawPackage& r) {
         const uint32_t a = r.Stored("a", "A");
         // A record can name its own position only once it has been appended, so the loop is
         // closed afterwards.
         r.SetNext(a, a);
         r.SetFirst(a);
       },
       {{"a", "A"}},
       "was already read"},
      {"folder holding itself",
       [](RawPackage& r) {
         const uint32_t f = r.Folder("f");
         r.SetChild(f, f);
         r.SetFirst(f);
       },
       {{"f/", ""}},
       "was already read"},
      {"inside the header", [](RawPackage& r) { r.SetFirst(5); }, {}, "at position 5 lies inside the header"},
      {"block smaller than its record",
       [](RawPackage& r) {
         // The block size of 38 covers the fixed part only; with the name "b" and its ending zero
         // the record needs 40.
         const uint32_t b = r.File("b", 1, 0, 0, 0, 0, 38);
         r.SetFirst(r.Stored("a", "A", b));
       },
       {{"a", "A"}},
       "has a block smaller than its record"},
      {"name over 259 bytes",
       [&](RawPackage& r) {
         const uint32_t b = r.Folder(longName);
         r.SetFirst(r.Stored("a", "A", b));
       },
       {{"a", "A"}},
       "has a name longer than 259 bytes"},
      {"record cut by the end of the file",
       [](RawPackage& r) {
         const uint32_t a = r.Stored("a", "A");
         r.SetFirst(a);
         // The next element starts at the present end of the file, and then only five bytes are
         // added there: the flags and a block size of 48. The fixed part of a file record alone
         // takes 38.
         r.SetNext(a, uint32_t(r.bytes.size()));
         r.bytes += std::string("\x01\x30\0\0\0", 5);
       },
       {{"a", "A"}},
       "has its record outside the file"},
      {"name cut by the end of the file",
       [](RawPackage& r) {
         const uint32_t a = r.Stored("a", "A");
         r.SetFirst(a);
         const uint32_t b = r.Folder("bbbb");
         r.SetNext(a, b);
         // Takes away just the ending zero of "bbbb". The block claims 13 + 4 + 1 = 18 bytes and
         // 17 are left.
         r.bytes.resize(r.bytes.size() - 1);
       },
       {{"a", "A"}},
       "has its name outside the file"},
  };
  for (const Case& c : cases) {
    RawPackage raw;
    c.build(raw);
    LogTail log;
    EXPECT_EQ(OpenDump(raw.Finish()), c.tree) << c.what;
    EXPECT_TRUE(log.Has(c.log)) << c.what << ": " << log.Text();
    EXPECT_EQ(log.Count(), 1) << c.what << ": " << log.Text();
  }

  // The limits themselves are fine, and an unknown kind ends a chain quietly.
  RawPackage raw;
  // Flags 3 match no known kind. The chain stops at "z", which stays out of the tree and, unlike
  // the damage above, logs nothing.
  const uint32_t unknown = raw.File("z", 3, 0, 0, 0);
  const uint32_t longest = raw.Folder(name259, unknown);
  raw.SetFirst(raw.Stored("a", "A", longest));
  LogTail log;
  EXPECT_EQ(OpenDump(raw.Finish()), (std::map<std::string, std::string>{{"a", "A"}, {name259 + "/", ""}}));
  EXPECT_EQ(log.Count(), 0) << log.Text();
}

TEST_F(DamagedTree, UnusableNamesAreSkippedAndTheChainGoesOn) {
  RawPackage raw;
  // "ok" is made first and so comes last in the chain: it is reached only if the reader gets past
  // all five bad names.
  const uint32_t last = raw.Stored("ok", "fine");
  uint32_t next = last;
  for (const char* name : {"", ".", "..", "a/b", "c\\d"}) next = raw.Stored(name, "x", next);
  raw.SetFirst(next);
  LogTail log;
  EXPECT_EQ(OpenDump(raw.Finish()), (std::map<std::string, std::string>{{"ok", "fine"}}));
  EXPECT_EQ(log.Count(), 5) << log.Text();
  EXPECT_TRUE(log.Has("has the name \"..\"; it is skipped"));
}

TEST_F(DamagedTree, DeepAndLongTreesAreReadWithoutRecursion) {
  RawPackage raw;
  // 100,000 nested folders, then 30,000 siblings in the innermost one, chained from the
  // last in the file to the first.
  constexpr int kDepth = 100000;
  constexpr int kSiblings = 30000;
  std::vector<uint32_t> folders;
  for (int i = 0; i < kDepth; ++i) folders.push_back(raw.Folder("d"));
  // Stops one short of the end, as the innermost folder has no subfolder; its child becomes the
  // chain of files instead.
  for (int i = 0; i + 1 < kDepth; ++i) raw.SetChild(folders[i], folders[i + 1]);
  uint32_t next = 0;
  for (int i = 0; i < kSiblings; ++i) next = raw.File("f" + std::to_string(i), 1, 0, 0, 0, next);
  raw.SetChild(folders.back(), next);
  raw.SetFirst(folders[0]);
  WriteFile(dir / "deep.gdp", raw.Finish());
  Opened p;
  ASSERT_TRUE(p.Open(dir / "deep.gdp", 0));
  PackFolder* inner = p->GetRoot();
  int depth = 0;
  // Goes down one level per look-up from the folder just found. The innermost folder holds only
  // files, so the search for "d" gives null there and ends the loop.
  while (PackFolder* sub = p->FindFolder("d", inner, false)) {
    inner = sub;
    ++depth;
  }
  EXPECT_EQ(depth, kDepth);
  // f29999 is the head of the sibling chain and f0 its end, so finding both shows that the chain
  // was followed to the last element.
  EXPECT_TRUE(p->FindFile("f0", inner, false) && p->FindFile("f29999", inner, false));
  p->Close();  // deletes the whole tree

  Opened w;
  ASSERT_TRUE(w.Open(dir / "deep.gdp", 1));
  // Removing the outermost folder takes all 100,000 levels and the 30,000 files with it. One stack
  // frame per level could exhaust the stack here, just as in reading or deleting the tree.
  w->RemoveElement(w->FindFolder("d", nullptr, false));
  EXPECT_EQ(w->GetRoot()->GetFirstChild(), nullptr);
}

TEST_F(DamagedTree, UndecodableEntriesReadAsEmptyWithALogLine) {
  const std::string text = pkgtest::Text(5000);
  struct Case {
    const char* what;
    std::function<uint32_t(RawPackage&)> build;
    const char* log;
  };
  // Makes an entry whose flags, data and claimed size need not agree, and returns its record's
  // position for SetFirst. The data position is filled in last, because it is known only once the
  // data is appended after the record.
  auto withData = [](RawPackage& r, unsigned char flags, const std::string& data, uint32_t decoded) {
    const uint32_t at = r.File("e", flags, 0, uint32_t(data.size()), decoded);
    pkgtest::Put32(r.bytes, at + 9, r.Data(data));
    return at;
  };
  std::vector<Case> cases = {
      {"stored outside the file",
       [](RawPackage& r) { return r.File("e", 1, 1000000, 10, 10); },
       "has its data outside the file"},
      {"stored size differs",
       [&](RawPackage& r) { return withData(r, 1, "0123456789", 12); },
       "has a stored size other than its size"},
      {"flag 192", [&](RawPackage& r) { return withData(r, 192 | 2, "xx", 2); }, "has no decodable method"},
      {"over the size cap",
       [&](RawPackage& r) { return withData(r, 2, "xx", (1u << 30) + 1); },
       "is too large"},
      {"zlib garbage", [&](RawPackage& r) { return withData(r, 2, pkgtest::Noise(100), 5000); }, "(zlib)"},
      {"zlib shorter than its size",
       [&](RawPackage& r) {
         std::string z(200, '\0');
         // compress2 takes the room in the buffer through n and puts the length written into it.
         // The stream is valid but unpacks to 5 bytes where the record claims 50, so a decoder
         // that ends without an error is not enough.
         uLongf n = z.size();
         compress2(reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>("short"), 5, 9);
         z.resize(n);
         return withData(r, 2, z, 50);
       },
       "(zlib)"},
      {"lzo garbage", [&](RawPackage& r) { return withData(r, 66, pkgtest::Noise(100), 5000); }, "(LZO1X)"},
      {"fastlz garbage", [&](RawPackage& r) { return withData(r, 130, pkgtest::Noise(100), 5000); }, "(FastLZ)"},
  };
  for (const Case& c : cases) {
    for (int mapping : {0, 1}) {
      RawPackage raw;
      raw.SetFirst(c.build(raw));
      WriteFile(dir / "entry.gdp", raw.Finish());
      Opened p;
      // The open succeeds, since damage to an entry's contents comes to light only when the entry
      // is read.
      ASSERT_TRUE(p.Open(dir / "entry.gdp", 0, mapping)) << c.what;
      PackFile* e = p->FindFile("e", nullptr, false);
      ASSERT_NE(e, nullptr) << c.what;
      // Made after the open, so it is the read that has to log the line.
      LogTail log;
      char buffer[16];
      EXPECT_EQ(e->ReadAt(p.get(), buffer, 0, sizeof buffer), 0u) << c.what;
      // After the failed read the size is 0 as well, not the one in the record, so callers that
      // size a buffer by GetSize agree with what ReadAt gives.
      EXPECT_EQ(e->GetSize(), 0u) << c.what;
      EXPECT_EQ(e->GetData(p.get()), nullptr) << c.what;
      EXPECT_TRUE(log.Has(c.log)) << c.what << ": " << log.Text();
    }
  }
}

TEST_F(DamagedTree, BadFreeListFailsAWritableOpenOnly) {
  struct Case {
    const char* what;
    std::function<void(RawPackage&)> build;
  };
  std::vector<Case> cases = {
      {"head outside the file", [](RawPackage& r) { r.SetFree(1u << 20); }},
      {"head inside the header", [](RawPackage& r) { r.SetFree(20); }},
      {"loop",
       [](RawPackage& r) {
         const uint32_t a = r.Data(std::string(16, '\0'));
         // A free block starts with its size and then, at +4, the position of the next one. This
         // block is well-formed except that it names itself as next.
         pkgtest::Put32(r.bytes, a, 16);
         pkgtest::Put32(r.bytes, a + 4, a);
         r.SetFree(a);
       }},
      {"block past the end",
       [](RawPackage& r) {
         const uint32_t a = r.Data(std::string(16, '\0'));
         // The file ends 16 bytes after a, so a size of 17 reaches one byte past it.
         pkgtest::Put32(r.bytes, a, 17);
         r.SetFree(a);
       }},
      {"block under 8 bytes",
       [](RawPackage& r) {
         const uint32_t a = r.Data(std::string(16, '\0'));
         // A block must at least hold its own size and next fields, 4 bytes each.
         pkgtest::Put32(r.bytes, a, 4);
         r.SetFree(a);
       }},
      {"overlapping blocks",
       [](RawPackage& r) {
         const uint32_t a = r.Data(std::string(32, '\0'));
         // The first block covers a to a + 24 and the second a + 16 to a + 32. Each lies inside
         // the file, and only the 8 bytes they share are wrong.
         pkgtest::Put32(r.bytes, a, 24);
         pkgtest::Put32(r.bytes, a + 4, a + 16);
         pkgtest::Put32(r.bytes, a + 16, 16);
         r.SetFree(a);
       }},
  };
  for (const Case& c : cases) {
    RawPackage raw;
    raw.SetFirst(raw.Stored("a", "A"));
    c.build(raw);
    WriteFile(dir / "free.gdp", raw.Finish());
    Opened w;
    EXPECT_FALSE(w.Open(dir / "free.gdp", 1)) << c.what;
    EXPECT_NE(std::string(w.error.c_str()).find("Error: Invalid free block list"), std::string::npos) << c.what;
    Opened r;
    // A read-only open places no data and so does not depend on the free list: the same file must
    // open and give its contents, even after the refused writable open.
    EXPECT_TRUE(r.Open(dir / "free.gdp", 0)) << c.what;
    EXPECT_EQ(Content(r.get(), r->FindFile("a", nullptr, false)), "A") << c.what;
  }
}

}  // namespace
