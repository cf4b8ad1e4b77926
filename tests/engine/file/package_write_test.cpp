// Writing packages in place: compression rules, free space, entry streams, removal. After
// changes the file is reopened to check that what is on disk matches what was meant.
#include <gtest/gtest.h>
#include <lzo/lzo1x.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <ctime>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/file/FastLz.h"
#include "engine/file/FileServer.h"
#include "engine/file/FileStream.h"
#include "engine/file/Package.h"
#include "engine/file/PackageCodec.h"
#include "file_fixture.h"
#include "package_fixture.h"

using pkgtest::Content;
using pkgtest::DumpFile;
using pkgtest::Noise;
using pkgtest::Opened;
using pkgtest::PackFile;
using pkgtest::Text;
using tln::fs::FileServer;
using tln::fs::FileStream;
using tln::fs::Package;
using tln_test::ReadFile;
using tln_test::TempFolder;

namespace {

using FreeList = std::vector<std::pair<unsigned, unsigned>>;

// Copies the free list in its own order, so comparing two results checks the order of the blocks
// as well as their positions and sizes.
FreeList FreeBlocks(Package* p) {
  FreeList out;
  for (const Package::FreeNode* n = p->GetFreeList(); n; n = n->next) out.push_back({n->position, n->size});
  return out;
}

// Gives the length zlib itself produces at this level, as a reference for stored sizes.
// compressBound covers the worst case, so the output has room; n goes in as the capacity and comes
// back as the length written. Level -1 is zlib's default level.
size_t ZlibLength(const std::string& data, int level) {
  std::vector<Bytef> out(compressBound(data.size()));
  uLongf n = out.size();
  compress2(out.data(), &n, reinterpret_cast<const Bytef*>(data.data()), data.size(), level);
  return n;
}

// Gives each test its own folder and a newly created package. Tests change the package through p,
// then call Reopen or read the file at path to see what reached the disk.
class PackageWriteTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(p.Open(path, 2)) << p.error.c_str(); }
  // Finds or creates the element, then sets its whole content. With the defaults the data is
  // stored as it is: kind 0 does not compress, and threshold -1 leaves the choice to the package's
  // own threshold. EXPECT_NE is used because the fatal ASSERT macros need a function returning
  // void.
  PackFile* Put(const char* name, const std::string& data, int kind = 0, int level = -1, int threshold = -1) {
    PackFile* f = p->FindFile(name, nullptr, true);
    EXPECT_NE(f, nullptr) << name;
    if (f) f->SetData(p.get(), data.data(), unsigned(data.size()), kind, level, threshold, nullptr);
    return f;
  }
  // The package as the next open finds it: tree and free list.
  void Reopen() {
    p->Close();
    ASSERT_TRUE(p.Open(path, 1)) << p.error.c_str();
  }
  // Members are built in this order and destroyed in reverse: path needs dir, and p must go before
  // the folder that holds its file.
  TempFolder dir;
  // Packages are created under their logical (lower-case) name.
  std::string path = dir / "write.gdp";
  Opened p;
};

// ---------------------------------------------------------------------------------------
// Compression

TEST_F(PackageWriteTest, EncodedDataIsKeptOnlyWithinTheThreshold) {
  // Data that zlib shrinks to about 91 percent.
  std::string data;
  // Noise hardly compresses while the run of one letter nearly vanishes, so the ratio falls by
  // about 0.1 points for each 20 bytes moved from one to the other. With a run of about 1,800,
  // some 18,200 bytes of noise remain, which is near 91 percent.
  for (size_t run = 0; run < 20000; run += 20) {
    data = Noise(20000 - run) + std::string(run, 'a');
    const double ratio = double(ZlibLength(data, -1)) / double(data.size());
    if (ratio > 0.905 && ratio <= 0.915) break;
  }
  const double ratio = double(ZlibLength(data, -1)) / double(data.size());
  // The loop can also end without a hit, so the ratio is checked again. This window puts the
  // admitting threshold at 91 or 92: a result of 91.15 percent needs 92 and is refused at 91. Both
  // lie above 90, which is why the package's own threshold must refuse the data.
  ASSERT_TRUE(ratio > 0.905 && ratio <= 0.915) << ratio;
  // The threshold that exactly admits it, and the one below.
  const int admits = int(std::ceil(double(ZlibLength(data, -1)) * 100.0 / double(data.size())));

  // In flags, 1 means stored as it is and 2 means zlib. A threshold is the largest encoded size,
  // in percent of the original, that is still kept; -1 takes the package's.
  struct Case {
    const char* name;
    int kind, level, threshold;
    unsigned char flags;
  } cases[] = {
      {"package threshold 90", 1, -1, -1, 1},
      {"admitting threshold", 1, -1, admits, 2},
      {"one below", 1, -1, admits - 1, 1},
      {"threshold 0", 1, -1, 0, 1},
      {"level 0", 1, 0, 100, 1},
      {"kind 0", 0, 9, 100, 1},
  };
  for (const Case& c : cases) {
    PackFile* f = Put(c.name, data, c.kind, c.level, c.threshold);
    // The mask leaves out bits 0x10 and 0x20, so this check holds whatever they are in memory.
    // After the reopen the flags are compared whole.
    EXPECT_EQ(f->GetFlags() & 0xCF, c.flags) << c.name;
    EXPECT_EQ(f->GetStoredSize(), c.flags == 1 ? data.size() : ZlibLength(data, -1)) << c.name;
  }
  Reopen();
  for (const Case& c : cases) {
    // Elements are looked up by name again, because the tree has been read anew from the file.
    PackFile* f = p->FindFile(c.name, nullptr, false);
    EXPECT_EQ(f->GetFlags(), c.flags) << c.name;  // method bits cleared when stored
    EXPECT_TRUE(Content(p.get(), f) == data) << c.name;
  }

  // The package's own threshold 0 stores everything; it is kept at most 100.
  p->SetCompressionThreshold(0);
  // The text would shrink well, but Put passes threshold -1, so the package's 0 decides and the
  // data is stored plain.
  EXPECT_EQ(Put("text", Text(10000), 1)->GetFlags() & 0xCF, 1);
  p->SetCompressionThreshold(250);
  // Values above 100 are cut to 100, and it is the cut value that must survive the reopen below.
  EXPECT_EQ(p->GetCompressionThreshold(), 100u);
  Reopen();
  EXPECT_EQ(p->GetCompressionThreshold(), 100u);
}

// Kind selects the method: 1 is zlib, 10 is LZO and 11 is FastLZ. A kept result has flag 2, joined
// by 64 for LZO (66) or 128 for FastLZ (130); data that does not shrink enough falls back to 1,
// whatever kind was asked for. The runs of 16 and 17 bytes lie on either side of the length from
// which a FastLZ result is kept.
TEST_F(PackageWriteTest, EachMethodCompressesWhatShrinksAndStoresTheRest) {
  struct Case {
    const char* name;
    int kind;
    std::string data;
    unsigned char flags;
  } cases[] = {
      {"lzo text", 10, Text(100000), 66},
      {"lzo noise", 10, Noise(100000), 1},
      {"fastlz text", 11, Text(100000), 130},
      {"fastlz noise", 11, Noise(100000), 1},
      {"fastlz 16 bytes", 11, std::string(16, 'a'), 1},
      {"fastlz 17 bytes", 11, std::string(17, 'a'), 130},
      {"zlib 1 byte", 1, "a", 1},
      {"empty", 1, "", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(Put(c.name, c.data, c.kind)->GetFlags() & 0xCF, c.flags) << c.name;
  Reopen();
  for (const Case& c : cases) {
    PackFile* f = p->FindFile(c.name, nullptr, false);
    EXPECT_EQ(f->GetFlags(), c.flags) << c.name;
    EXPECT_TRUE(Content(p.get(), f) == c.data) << c.name;
  }
}

// The engine's encoders work in the buffers the writer gives them, incompressible data
// included, and what they make decodes with the libraries' own decoders.
TEST(PackageCodec, EncodersFitTheirBuffersAndLibrariesDecodeThem) {
  namespace pkg = tln::fs::pkg;
  // LZO requires lzo_init to succeed before its other functions are used.
  ASSERT_EQ(lzo_init(), LZO_E_OK);
  // The sizes cover a single byte, both sides of the 16-byte FastLZ edge, both sides of 64 KiB,
  // and an input several times larger than that.
  for (size_t size : {1, 16, 17, 1000, 65535, 65536, 300000}) {
    for (const std::string& data : {Noise(size), Text(size)}) {
      // Each buffer has exactly the size the codec asks for with this input length, and the
      // encoder is told that capacity. Noise is the hard case, since its encoded form can be
      // longer than the input.
      std::vector<unsigned char> z(pkg::ZlibBufferSize(size)), l(pkg::LzoBufferSize(size)), f(pkg::FastLzBufferSize(size));
      const size_t zn = pkg::EncodeZlib(data.data(), size, z.data(), z.size(), -1);
      const size_t ln = pkg::EncodeLzo(data.data(), size, l.data(), l.size());
      const size_t fn = pkg::EncodeFastLz(data.data(), size, f.data(), f.size());
      ASSERT_GT(zn, 0u) << size;
      ASSERT_GT(ln, 0u) << size;
      ASSERT_GT(fn, 0u) << size;
      std::string back(size, '\0');
      uLongf zb = size;
      EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(back.data()), &zb, z.data(), zn), Z_OK);
      EXPECT_TRUE(back == data) << "zlib " << size;
      // Like zb above, lb goes in as the room available and comes back as the number of bytes
      // decoded.
      lzo_uint lb = size;
      EXPECT_EQ(lzo1x_decompress_safe(l.data(), ln, reinterpret_cast<unsigned char*>(back.data()), &lb, nullptr),
                LZO_E_OK);
      EXPECT_TRUE(lb == size && back == data) << "lzo " << size;
      // Cleared so that the correct bytes left by the previous decoder cannot pass for a FastLZ
      // result.
      back.assign(size, '\0');
      EXPECT_EQ(tln::fs::FastLzDecompress(f.data(), int(fn), back.data(), int(size)), int(size));
      EXPECT_TRUE(back == data) << "fastlz " << size;
    }
  }
}

// Decodes straight from the file's bytes, without the package's reader. A mistake shared by the
// package's writer and reader would cancel out in a round trip, but shows here.
TEST_F(PackageWriteTest, StoredBytesInTheFileAreTheLibrariesFormats) {
  const std::string text = Text(50000);
  PackFile* z = Put("z", text, 1, 9);
  PackFile* l = Put("l", text, 10);
  // The package is still open, so this also relies on SetData having written the data to the file
  // already. The data positions used below are offsets from the start of the file.
  const std::string file = ReadFile(path);
  std::string back(text.size(), '\0');
  uLongf zn = back.size();
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(back.data()), &zn,
                       reinterpret_cast<const Bytef*>(file.data() + z->GetDataPosition()), z->GetStoredSize()),
            Z_OK);
  EXPECT_TRUE(back == text);
  ASSERT_EQ(lzo_init(), LZO_E_OK);
  lzo_uint ln = back.size();
  // Cleared so that the text zlib decoded above cannot satisfy the last comparison.
  back.assign(text.size(), '\0');
  ASSERT_EQ(lzo1x_decompress_safe(reinterpret_cast<const unsigned char*>(file.data() + l->GetDataPosition()),
                                  l->GetStoredSize(), reinterpret_cast<unsigned char*>(back.data()), &ln, nullptr),
            LZO_E_OK);
  EXPECT_TRUE(back == text);
}

// ---------------------------------------------------------------------------------------
// Free space

TEST_F(PackageWriteTest, FirstFileOfAnEmptyPackageLandsAtTheEnd) {
  PackFile* f = p->FindFile("first.txt", nullptr, true);
  ASSERT_NE(f, nullptr);
  // An empty package is 39 bytes long, so its first record starts right there.
  EXPECT_EQ(f->GetPosition(), 39u);
  const std::string bytes = ReadFile(path);
  // The four bytes at offset 12 lead to the first element; they must be updated when the record is
  // added, or the next open would not find it.
  EXPECT_EQ(pkgtest::Get32(bytes, 12), 39u);
  // A record is 38 fixed bytes, the name and a closing zero byte. For "first.txt" that is 38 + 9 +
  // 1 = 48, so the file grows from 39 to 87 bytes.
  EXPECT_EQ(bytes.size(), 39u + 38 + 9 + 1);
  EXPECT_EQ(bytes.substr(39 + 38), std::string("first.txt\0", 10));
}

// Free blocks of the given sizes, in list order, each between elements still in use.
FreeList MakeFreeBlocks(Opened& p, const std::vector<unsigned>& sizes) {
  std::vector<PackFile*> files;
  for (size_t i = 0; i < sizes.size(); ++i) {
    const std::string name = "hole" + std::to_string(i);
    PackFile* f = p->FindFile(name.c_str(), nullptr, true);
    const std::string data = Noise(sizes[i], unsigned(i));
    f->SetData(p.get(), data.data(), sizes[i], 0, 0, -1, nullptr);
    files.push_back(f);
  }
  // Data is freed only once every file is in place. Freed earlier, a block of 50 bytes would be
  // taken by the next record, which needs 44 for a name such as "hole1". The records stay in use
  // and keep the blocks from joining.
  for (PackFile* f : files) f->FreeData(p.get(), true);
  return FreeBlocks(p.get());
}

// The surplus, block size minus request, decides. For a request of 40, blocks of 60, 45 and 45
// leave 20, 5 and 5, so the first 45 wins; 45, 60 and 42 leave 5, 20 and 2, so the last wins.
// Blocks of 30 and 20 are too small, and the file grows instead.
TEST_F(PackageWriteTest, BlocksComeFromTheBestFitOrTheEnd) {
  struct Case {
    std::vector<unsigned> free;
    unsigned request;
    int taken;  // index into free, -1 for the end of the file
  } cases[] = {
      {{50, 40, 40}, 40, 1},  // the exact size at once
      {{60, 45, 45}, 40, 1},  // the first of equal surpluses
      {{45, 60, 42}, 40, 2},  // the smallest surplus
      {{30, 20}, 40, -1},
  };
  for (const Case& c : cases) {
    p->Close();
    // Mode 2 starts again with an empty package, so blocks from the previous case cannot be
    // chosen.
    ASSERT_TRUE(p.Open(path, 2));
    const FreeList before = MakeFreeBlocks(p, c.free);
    // Must hold before c.taken is used as an index into before.
    ASSERT_EQ(before.size(), c.free.size());
    // Read before the call, because an allocation at the end makes the file longer.
    const uint64_t end = p->GetFileSize();
    unsigned position = 0, size = 0;
    // AllocBlock hands out the chosen block at its full size and reports that size. Splitting off
    // a tail happens outside it, as the test of tails below shows.
    ASSERT_TRUE(p->AllocBlock(c.request, &position, &size));
    FreeList left = before;
    if (c.taken >= 0) {
      EXPECT_EQ(position, before[c.taken].first);
      EXPECT_EQ(size, before[c.taken].second);  // taken whole
      left.erase(left.begin() + c.taken);
    } else {
      EXPECT_EQ(position, end);
      EXPECT_EQ(size, c.request);
    }
    EXPECT_EQ(FreeBlocks(p.get()), left);
    Reopen();
    EXPECT_EQ(FreeBlocks(p.get()), left) << "on disk";
  }
}

TEST_F(PackageWriteTest, ANewElementTakesTheBestFitAndIsLinkedOnDisk) {
  const FreeList free = MakeFreeBlocks(p, {30, 40, 35});
  PackFile* last = p->FindFile("last", nullptr, true);  // from the end: no block holds 43 bytes
  EXPECT_EQ(last->GetPosition() + last->GetBlockSize(), p->GetFileSize());
  PackFile* x = p->FindFile("x", nullptr, true);  // 38 + 1 + 1 = 40 bytes
  EXPECT_EQ(x->GetPosition(), free[1].first);
  Reopen();
  // The capital letter is deliberate: lookup ignores case.
  PackFile* again = p->FindFile("X", nullptr, false);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->GetPosition(), free[1].first);
  EXPECT_EQ(p->GetRoot()->GetFirstChild()->GetName(), CStr("hole0"));
  PackFile* lastAgain = p->FindFile("last", nullptr, false);
  ASSERT_NE(lastAgain, nullptr);
  // Sibling order is order of creation, not of position: x lies before "last" in the file but
  // follows it in the list.
  EXPECT_EQ(lastAgain->GetNext(), again);  // the previous last sibling points at it
}

// A block slightly larger than needed is not always split. For the 40-byte record, 50 leaves 10,
// which stays part of the record's block, while 51 leaves 11, which becomes a free block. For 100
// bytes of data, a tail of 7 is not listed as free and a tail of 8 is.
TEST_F(PackageWriteTest, TailsSplitAboveTenBytesForRecordsAndFromEightForData) {
  // Records: "r" needs 40 bytes.
  struct RecordCase {
    unsigned freeSize;
    unsigned blockSize;
    FreeList left;
  } records[] = {{50, 50, {}}, {51, 40, {{0, 11}}}};
  for (const RecordCase& c : records) {
    p->Close();
    ASSERT_TRUE(p.Open(path, 2));
    const FreeList free = MakeFreeBlocks(p, {c.freeSize});
    PackFile* r = p->FindFile("r", nullptr, true);
    EXPECT_EQ(r->GetPosition(), free[0].first);
    EXPECT_EQ(r->GetBlockSize(), c.blockSize);
    FreeList left = c.left;
    // The position in the table is only a placeholder: the real one is known once the hole exists,
    // and the tail starts 40 bytes into it.
    for (auto& b : left) b.first = free[0].first + 40;
    EXPECT_EQ(FreeBlocks(p.get()), left) << c.freeSize;
  }
  // Data of 100 bytes.
  struct DataCase {
    unsigned freeSize;
    FreeList left;
  } data[] = {{107, {}}, {108, {{100, 8}}}};
  for (const DataCase& c : data) {
    p->Close();
    ASSERT_TRUE(p.Open(path, 2));
    PackFile* d = p->FindFile("d", nullptr, true);  // its record first, so the hole is the only block
    const FreeList free = MakeFreeBlocks(p, {c.freeSize});
    const std::string bytes = Noise(100);
    d->SetData(p.get(), bytes.data(), 100, 0, 0, -1, nullptr);
    EXPECT_EQ(d->GetDataPosition(), free[0].first);
    // The stored size counts the data alone, so it is 100 even where the block had 7 bytes more.
    EXPECT_EQ(d->GetStoredSize(), 100u);
    FreeList left = c.left;
    // Here the table holds an offset within the hole, so the hole's position is added to it.
    for (auto& b : left) b.first += free[0].first;
    EXPECT_EQ(FreeBlocks(p.get()), left) << c.freeSize;
  }
}

TEST_F(PackageWriteTest, WhatStillFitsStaysAndAShrinkFreesItsTail) {
  // A threshold of 1000 percent accepts output longer than the input, which gives a block of more
  // than 1,000 bytes to shrink later.
  PackFile* f = Put("f", Noise(1000), 1, -1, 1000);  // compressed although larger
  ASSERT_EQ(f->GetFlags() & 0xCF, 2);
  const unsigned record = f->GetPosition();
  const unsigned data = f->GetDataPosition();
  const unsigned stored = f->GetStoredSize();
  ASSERT_GT(stored, 1000u);
  // Same content again: everything stays.
  const std::string again = Noise(1000);
  // WriteAt changes the content in memory; Flush encodes it and writes it back. The same bytes
  // encode to the same length, so the old block fits exactly and nothing has to move.
  f->WriteAt(p.get(), again.data(), 0, 1000);
  f->Flush(p.get());
  EXPECT_EQ(f->GetPosition(), record);
  EXPECT_EQ(f->GetDataPosition(), data);
  EXPECT_TRUE(FreeBlocks(p.get()).empty());
  // Text that compresses: the data stays where it was, its tail is freed.
  const std::string text = Text(1000);
  f->WriteAt(p.get(), text.data(), 0, 1000);
  f->Flush(p.get());
  EXPECT_EQ(f->GetDataPosition(), data);
  EXPECT_LT(f->GetStoredSize(), 500u);
  // If the old data took 1,011 bytes and the new takes 400, the free block starts 400 bytes into
  // the old one and is 611 long. The tail goes on the free list although it lies at the end of the
  // file.
  EXPECT_EQ(FreeBlocks(p.get()), (FreeList{{data + f->GetStoredSize(), stored - f->GetStoredSize()}}));
  Reopen();
  EXPECT_TRUE(Content(p.get(), p->FindFile("f", nullptr, false)) == text);
}

TEST_F(PackageWriteTest, FreedNeighboursJoin) {
  // Each file is its record followed by its data; the three lie side by side.
  Put("one", Noise(100, 1));
  Put("two", Noise(200, 2));
  Put("three", Noise(300, 3));
  Put("keep", "k");
  // Both ends are noted before anything is removed. The record of "keep" limits the area, so the
  // joined block must stop exactly there.
  const unsigned start = p->FindFile("one", nullptr, false)->GetPosition();
  const unsigned end = p->FindFile("keep", nullptr, false)->GetPosition();
  p->RemoveElement(p->FindFile("one", nullptr, false));
  p->RemoveElement(p->FindFile("three", nullptr, false));
  // The element between them is still in use, so these two blocks do not touch. Each already
  // covers a record together with its data.
  EXPECT_EQ(FreeBlocks(p.get()).size(), 2u);
  p->RemoveElement(p->FindFile("two", nullptr, false));  // joins the block before and after
  // With records of 42, 42 and 44 bytes and data of 100, 200 and 300, the single block is 728
  // bytes long.
  EXPECT_EQ(FreeBlocks(p.get()), (FreeList{{start, end - start}}));
  Reopen();
  EXPECT_EQ(FreeBlocks(p.get()), (FreeList{{start, end - start}}));
  EXPECT_EQ(DumpFile(path), (std::map<std::string, std::string>{{"keep", "k"}}));
}

TEST_F(PackageWriteTest, PastFourGibibytesNothingIsAllocated) {
  unsigned position = 0, size = 0;
  // The end of the file is at 39, so the new end would be UINT_MAX + 19. In 32 bits that wraps to
  // 18, which would look like a small valid position; the request must fail and leave the file's
  // size alone.
  EXPECT_FALSE(p->AllocBlock(UINT_MAX - 20, &position, &size));
  EXPECT_EQ(p->GetFileSize(), 39u);
}

// ---------------------------------------------------------------------------------------
// Entry streams

TEST_F(PackageWriteTest, WritesOverwriteExtendAndCollectInPieces) {
  PackFile* f = Put("e", "0123456789");
  EXPECT_EQ(f->WriteAt(p.get(), "ab", 0, 2), 2u);  // at the start: overwrites
  EXPECT_EQ(f->WriteAt(p.get(), "XYZ", 500, 3), 3u);  // past the end: appends at the end
  EXPECT_EQ(f->GetSize(), 13u);
  // Only the append made a piece; the overwrite at offset 0 went into the data already there.
  EXPECT_EQ(f->GetPieceCount(), 1u);
  const std::string big = Text(70000);
  // The first piece already holds the 3 bytes of "XYZ", so it takes 64,997 more and the remaining
  // 5,003 go into the second.
  f->WriteAt(p.get(), big.data(), 13, unsigned(big.size()));
  // The first piece (65,000 bytes) filled up, the rest started a second one.
  EXPECT_EQ(f->GetPieceCount(), 2u);
  f->WriteAt(p.get(), "--", 11, 2);  // across the data and the first piece
  // Offsets 11 and 12 held Y and Z. The X at offset 10 remains, and the long text still starts at
  // 13.
  const std::string expected = "ab23456789X--" + big;
  EXPECT_EQ(f->GetSize(), expected.size());
  EXPECT_TRUE(Content(p.get(), f) == expected);
  EXPECT_EQ(f->GetPieceCount(), 0u);  // joined before the read
  // Joining the pieces only rearranges memory. The entry counts as changed until Flush has written
  // it.
  EXPECT_TRUE(f->IsChanged());
  f->Flush(p.get());
  EXPECT_FALSE(f->IsChanged());
  EXPECT_TRUE(DumpFile(path).at("e") == expected);
}

TEST_F(PackageWriteTest, StreamsWriteEntriesOfAnAttachedPackage) {
  // The fixture gives up the file before the server attaches the same path for writing.
  p->Close();
  FileServer server;
  ASSERT_GE(server.AttachPackage(CStr(path.c_str()), true, false), 0);
  {
    // The inner block ends this stream's life before the file is examined; no explicit Close or
    // Flush is made, so its destructor must write the entry back.
    FileStream s(&server);
    ASSERT_TRUE(s.Open(CStr("New/Entry.txt"), FileStream::kModeRead | FileStream::kModeWrite,
                       server.GetPackages()[0].get()));
    s.Write("hello ", 6);
    s.Write("world", 5);
  }
  EXPECT_EQ(DumpFile(path).at("New/Entry.txt"), "hello world");
  FileStream r(&server);
  // No package is named this time, so the server has to find the entry itself, whatever the case
  // of its name. The name keeps the spelling it was created with.
  ASSERT_TRUE(r.Open(CStr("new/entry.txt"), FileStream::kModeRead));
  char buffer[32] = {};
  EXPECT_EQ(r.Read(buffer, sizeof buffer), 11u);
}

TEST_F(PackageWriteTest, AFailedWriteBackKeepsTheOldContentAndSaysSo) {
  const std::string old = Text(3000);
  Put("e.txt", old);
  Put("s.txt", "set before");
  p->Close();
  const std::string before = ReadFile(path);
  tln_test::LogTail log;
  // A file-size limit that the package, the log and a few records fit under, but not the new
  // content.
  struct stat logFile = {};
  ::stat(g_Kernel->m_Log->getLogFileName(), &logFile);
  // The limit applies to every file the process writes, the log included, so it starts from the
  // larger of the two and leaves 4,096 bytes for messages.
  const rlim_t limit = std::max<rlim_t>(before.size(), rlim_t(logFile.st_size)) + 4096;
  // Noise longer than the limit itself cannot fit under it, compressed or not.
  const std::string fresh = Noise(limit + 100000);

  // The limit and the ignored signal (writes past it then fail with EFBIG) stay in the child.
  const int code = filetest::InChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    FileServer server;
    Opened w;
    // Each step returns its own non-zero code, so the value checked in the parent tells which one
    // failed. Assertions made in the child would not be counted there.
    if (!w.Open(path, 1)) return 10;
    rlimit saved;
    if (::getrlimit(RLIMIT_FSIZE, &saved) != 0 || saved.rlim_cur < limit) return 11;
    rlimit small = saved;
    // Only the soft limit is lowered. The hard limit keeps its value, which is what lets the child
    // raise the soft one again later.
    small.rlim_cur = limit;
    if (::setrlimit(RLIMIT_FSIZE, &small) != 0) return 11;
    FileStream s(&server);
    if (!s.Open(CStr("E.TXT"), FileStream::kModeRead | FileStream::kModeWrite, w.get())) return 12;
    // Writing succeeds in full because the bytes are collected in memory; the limit is met only at
    // Flush.
    if (s.Write(fresh.data(), unsigned(fresh.size())) != fresh.size()) return 13;
    if (s.Flush()) return 14;
    if (s.Close()) return 15;
    if (!log.Has("could not be written")) return 16;
    if (ReadFile(path) != before) return 17;  // the file is as it was
    // The new bytes wait in memory, still marked changed.
    PackFile* e = w->FindFile("e.txt", nullptr, false);
    if (!e || !e->IsChanged() || Content(w.get(), e) != fresh) return 18;
    // Content set directly fails the same way; dropped from memory, the entry reads what the
    // file holds.
    PackFile* set = w->FindFile("s.txt", nullptr, false);
    set->SetData(w.get(), fresh.data(), unsigned(fresh.size()), 10, -1, -1, nullptr);
    if (!set->IsChanged() || ReadFile(path) != before) return 21;
    // Drops the unwritten bytes. After that the entry has to be read from the file, where its old
    // data must still be intact.
    set->ReleaseData();
    if (Content(w.get(), set) != "set before") return 22;
    // With room again, they are written.
    if (::setrlimit(RLIMIT_FSIZE, &saved) != 0) return 11;
    if (!s.Open(CStr("e.txt"), FileStream::kModeRead | FileStream::kModeWrite, w.get())) return 19;
    // Nothing is written to the stream again: Flush sends out the bytes that stayed in the entry
    // after the failed Close.
    if (!s.Flush() || !s.Close()) return 20;
    return 0;
  });
  EXPECT_EQ(code, 0);
  const auto files = DumpFile(path);
  ASSERT_EQ(files.count("e.txt"), 1u);
  EXPECT_TRUE(files.at("e.txt") == fresh);
  EXPECT_EQ(files.at("s.txt"), "set before");
}

TEST_F(PackageWriteTest, ReadOnlyPackagesRefuseEveryChange) {
  Put("a", "content");
  p->Close();
  const std::string before = ReadFile(path);
  // Repeated without and with mapping, as the refusal must not depend on how the file is read.
  for (int mapping : {0, 1}) {
    Opened r;
    ASSERT_TRUE(r.Open(path, 0, mapping));
    PackFile* a = r->FindFile("a", nullptr, false);
    EXPECT_EQ(a->WriteAt(r.get(), "x", 0, 1), 0u);
    a->SetData(r.get(), "new", 3, 0, 0, -1, nullptr);
    a->Flush(r.get());
    EXPECT_EQ(r->FindFile("b", nullptr, true), nullptr);
    EXPECT_EQ(r->FindFolder("f", nullptr, true), nullptr);
    r->RemoveElement(a);
    // The content in memory must be unchanged too, so a change has to be refused before it touches
    // the element, not just when it is written.
    EXPECT_EQ(Content(r.get(), r->FindFile("a", nullptr, false)), "content");
  }
  EXPECT_EQ(ReadFile(path), before);
}

// ---------------------------------------------------------------------------------------
// Tree changes

TEST_F(PackageWriteTest, NamesThatCannotBeElementsAreNotMade) {
  // 259 characters is the longest name accepted; one more is refused.
  const std::string longest(259, 'n');
  const std::string tooLong(260, 'n');
  EXPECT_NE(p->FindFile(longest.c_str(), nullptr, true), nullptr);
  EXPECT_EQ(p->FindFile(tooLong.c_str(), nullptr, true), nullptr);
  EXPECT_EQ(p->FindFile(".", nullptr, true), nullptr);
  EXPECT_EQ(p->FindFile("../x", nullptr, true), nullptr);
  EXPECT_EQ(p->FindFile("", nullptr, true), nullptr);
  // Both kinds of slash separate folders, and missing folders are created on the way.
  EXPECT_NE(p->FindFile("Dir\\Sub/file", nullptr, true), nullptr);
  // Comparing the whole tree also shows that refused names left nothing behind. Folders are listed
  // with a slash at the end.
  EXPECT_EQ(DumpFile(path), (std::map<std::string, std::string>{
                                {longest, ""}, {"Dir/", ""}, {"Dir/Sub/", ""}, {"Dir/Sub/file", ""}}));
}

TEST_F(PackageWriteTest, RemovingKeepsTheRestAndGivesEveryBlockBack) {
  Put("a.txt", "A");
  Put("Dir/b.txt", Text(3000), 1);
  Put("Dir/Sub/c.txt", Text(4000), 10);
  Put("Dir/Sub/d.txt", Text(5000), 11);
  Put("z.txt", "Z");
  // Removes the folder with everything below it. The records and data of two folders and three
  // files must all be freed, or the gap would not become a single block.
  p->RemoveElement(p->FindFolder("dir", nullptr, false));
  EXPECT_EQ(p->FindFile("dir/b.txt", nullptr, false), nullptr);
  Reopen();
  EXPECT_EQ(DumpFile(path), (std::map<std::string, std::string>{{"a.txt", "A"}, {"z.txt", "Z"}}));
  // Everything between a.txt's data and z.txt's record is one free block again.
  const FreeList free = FreeBlocks(p.get());
  ASSERT_EQ(free.size(), 1u);
  EXPECT_EQ(free[0].first + free[0].second, p->FindFile("z.txt", nullptr, false)->GetPosition());
  // New content reuses it rather than growing the file.
  const uint64_t size = p->GetFileSize();
  // Needs 48 bytes for the record and 1,000 for the data, stored plain.
  Put("again.txt", Text(1000));
  EXPECT_EQ(p->GetFileSize(), size);
}

TEST_F(PackageWriteTest, RemovingTheLaterOfTwoEqualNamesFindsTheEarlier) {
  // Two siblings of one name only come from a file made elsewhere.
  pkgtest::RawPackage raw;
  // The later sibling is written first because the earlier one needs its position as the link to
  // the next element. The chain is then "dup" followed by "DUP".
  const uint32_t second = raw.Stored("DUP", "second");
  raw.SetFirst(raw.Stored("dup", "first", second));
  p->Close();
  tln_test::WriteFile(path, raw.Finish());
  ASSERT_TRUE(p.Open(path, 1));
  EXPECT_EQ(Content(p.get(), p->FindFile("dup", nullptr, false)), "second");
  // Lookup returns the later of two equal names, so this removes "second" and uncovers "first".
  // Removal must unlink that very element and not just any of the same name.
  p->RemoveElement(p->FindFile("dup", nullptr, false));
  EXPECT_EQ(Content(p.get(), p->FindFile("dup", nullptr, false)), "first");
  Reopen();
  EXPECT_EQ(Content(p.get(), p->FindFile("DUP", nullptr, false)), "first");
}

TEST_F(PackageWriteTest, GivenTimesAreKept) {
  const tln::fs::FileTime time = 0x01D9ABCD12345678ull;
  PackFile* f = p->FindFile("t", nullptr, true);
  f->SetData(p.get(), "x", 1, 0, 0, -1, &time);
  // Put passes no time, so the writer has to supply the current one.
  PackFile* now = Put("now", "y");
  Reopen();
  EXPECT_EQ(p->FindFile("t", nullptr, false)->GetTime(), time);
  // Now, in UTC: within a minute of the clock.
  const double seconds = double(p->FindFile("now", nullptr, false)->GetTime()) / 1e7 - 11644473600.0;
  // A FileTime counts steps of 100 nanoseconds from 1601. Dividing by 1e7 gives seconds, and
  // 11,644,473,600 of them lie between 1601 and the Unix epoch.
  EXPECT_NEAR(seconds, double(std::time(nullptr)), 60.0);
  (void)now;
}

}  // namespace
