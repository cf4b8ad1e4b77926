// The in-memory stream cooked meshes travel through: how its block grows, what reads give,
// and that a store it cannot hold changes nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "physics/primitives/NxExMemoryBuffer.h"
#include "tests/support/refused_alloc.h"

namespace {

using tln::NxExMemoryBuffer;

// Byte i is first + 7 * i, cut to eight bits: Bytes(3) is 1, 8, 15. As 7 is odd, the pattern
// repeats only after 256 bytes, so a block copied from a slightly wrong offset does not compare
// equal.
std::vector<uint8_t> Bytes(size_t n, uint8_t first = 1) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i * 7);
  return b;
}

// Everything a stream holds, read from its read position.
std::vector<uint8_t> ReadAll(const NxExMemoryBuffer& s) {
  // Sized by the whole stream, not by what is left, so this suits only a stream nobody has read
  // from yet. After an earlier read it would ask for too much and get zeros. The read position
  // moves even though the stream is const.
  std::vector<uint8_t> got(static_cast<size_t>(s.GetSize()));
  s.readBuffer(got.data(), static_cast<NxU32>(got.size()));
  return got;
}

// The total alone does not decide the capacity: 2048 bytes in one store take 2048, while 1100
// copied and 1 stored take 3072. A store of 0 bytes still makes a block of 2048.
TEST(MemoryBuffer, GrowsToTheNextKilobyteBeyondWhatItHolds) {
  struct Case {
    int copied;  // bytes given to the copying constructor
    std::vector<int> stores;
    int capacity;
  };
  const Case cases[] = {
      {0, {1}, 2048},        {0, {2048}, 2048},       {0, {3000}, 3072}, {0, {2048, 1}, 3072},
      {0, {5000}, 5120},     {0, {1000, 1048}, 2048}, {0, {0}, 2048},    {10, {5}, 2048},
      {1100, {1}, 3072},     {3000, {1}, 3072},   {4096, {1}, 5120},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> first = Bytes(static_cast<size_t>(c.copied));
    NxExMemoryBuffer s(c.copied, first.data());
    std::vector<uint8_t> want = first;
    // Each store of a case starts from a different byte, so stores that were swapped or repeated
    // would show in the comparison with want.
    uint8_t seed = 3;
    for (int n : c.stores) {
      const std::vector<uint8_t> more = Bytes(static_cast<size_t>(n), seed++);
      EXPECT_EQ(&s.storeBuffer(more.data(), static_cast<NxU32>(n)), &s);
      want.insert(want.end(), more.begin(), more.end());
    }
    SCOPED_TRACE(testing::Message() << c.copied << " copied, then " << c.stores.size() << " stores");
    EXPECT_EQ(s.GetCapacity(), c.capacity);
    EXPECT_EQ(s.GetSize(), static_cast<int>(want.size()));
    EXPECT_EQ(ReadAll(s), want);
    ASSERT_NE(s.GetData(), nullptr);
    // An empty vector may give a null data pointer, which memcmp must not get even for a length of
    // 0.
    EXPECT_TRUE(want.empty() || std::memcmp(s.GetData(), want.data(), want.size()) == 0);
  }
}

TEST(MemoryBuffer, ReadsValuesInStoreOrderAndZeroPastTheEnd) {
  NxExMemoryBuffer s;
  s.storeDword(7).storeFloat(1.5f).storeByte(0xAB).storeWord(0xBEEF).storeDouble(-2.25);
  // Values are packed without padding, 19 bytes in all: the word starts at offset 9 and the double
  // at 11, so reads must cope with unaligned positions.
  EXPECT_EQ(s.GetSize(), 4 + 4 + 1 + 2 + 8);
  EXPECT_EQ(s.readDword(), 7u);
  EXPECT_EQ(s.readFloat(), 1.5f);
  EXPECT_EQ(s.readByte(), 0xAB);
  EXPECT_EQ(s.readWord(), 0xBEEF);
  EXPECT_EQ(s.readDouble(), -2.25);
  EXPECT_EQ(s.readByte(), 0);
  EXPECT_EQ(s.readDouble(), 0.0);

  // A value only partly there reads as 0, and so does everything after it.
  NxExMemoryBuffer two;
  two.storeWord(0x0102);
  EXPECT_EQ(two.readDword(), 0u);
  EXPECT_EQ(two.readByte(), 0);
  NxExMemoryBuffer three;
  three.storeByte(9).storeByte(8).storeByte(7);
  // Filled with ones so that the zeros below prove readBuffer wrote all five bytes, including the
  // three it could have served.
  uint8_t buffer[5] = {1, 1, 1, 1, 1};
  three.readBuffer(buffer, 5);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 5), (std::vector<uint8_t>{0, 0, 0, 0, 0}));
  EXPECT_EQ(three.readByte(), 0);

  // A copy reads its own bytes from their start.
  uint8_t given[] = {7, 0, 0, 0, 42};
  NxExMemoryBuffer copy(5, given);
  // Changing the source after construction shows that the stream took a copy. The dword below
  // still reads 7, its lowest byte first.
  given[0] = 1;
  EXPECT_EQ(copy.GetSize(), 5);
  EXPECT_EQ(copy.readDword(), 7u);
  EXPECT_EQ(copy.readByte(), 42);
}

TEST(MemoryBuffer, ReadsTheCallersBytesWithoutOwningThem) {
  const uint8_t callers[] = {7, 0, 0, 0, 42};
  // Starts with a block of its own, so SetData has something to give up. Afterwards GetData is
  // null although the size is 5: it reports only a block the stream owns.
  NxExMemoryBuffer s(3, callers);
  s.SetData(5, callers);
  EXPECT_EQ(s.GetSize(), 5);
  EXPECT_EQ(s.GetData(), nullptr);
  EXPECT_EQ(s.readDword(), 7u);
  EXPECT_EQ(s.readByte(), 42);
  EXPECT_EQ(s.readByte(), 0);

  // The first store leaves them behind: the stream then holds and reads only what it stored.
  s.storeByte(5);
  // The size is 1, not 6, and the read below finds the 5, so the store also reset a read position
  // that had already passed the end.
  EXPECT_EQ(s.GetSize(), 1);
  EXPECT_EQ(s.GetCapacity(), 2048);
  ASSERT_NE(s.GetData(), nullptr);
  EXPECT_EQ(s.readByte(), 5);
  EXPECT_EQ(callers[0], 7);

  // Clear leaves a usable stream: the next store makes a new block and reads begin at its start.
  s.Clear();
  EXPECT_EQ(s.GetSize(), 0);
  EXPECT_EQ(s.GetData(), nullptr);
  EXPECT_EQ(s.readByte(), 0);
  s.storeWord(3);
  EXPECT_EQ(s.readWord(), 3);
}

TEST(MemoryBuffer, AStoreItCannotHoldWritesNothing) {
  TLN_SKIP_WITHOUT_ALLOC_HOOK();
  const std::vector<uint8_t> full = Bytes(2048);
  const uint8_t one = 1;
  struct Case {
    const char* name;
    int stored;
    NxU32 storing;
    bool refused;
  };
  // The last two cases guard the size sum. 2048 + 0x7FFFFFFF is more than a signed 32-bit size can
  // hold, and 10 + 0xFFFFFFFF wraps to 9 in 32 bits, which would seem to fit the block already
  // there.
  const Case cases[] = {
      {"first block refused", 0, 1, true},
      {"growth refused", 2048, 1, true},
      {"beyond 32-bit sizes", 2048, 0x7FFFFFFFu, false},
      {"the largest count", 10, 0xFFFFFFFFu, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NxExMemoryBuffer s;
    if (c.stored > 0) s.storeBuffer(full.data(), static_cast<NxU32>(c.stored));
    const int capacity = s.GetCapacity();
    {
      // The inner block limits the refusal to this one store; the checks after it allocate vectors
      // themselves.
      std::optional<tln_test::RefusedAllocations> refusal;
      if (c.refused) refusal.emplace();
      // Sizes this stream cannot hold are refused before their bytes are read.
      s.storeBuffer(&one, c.storing);
    }
    EXPECT_EQ(s.GetSize(), c.stored);
    EXPECT_EQ(s.GetCapacity(), capacity);
    // The old bytes must outlive a failed growth, so the old block may not be given up before the
    // new one is there.
    EXPECT_EQ(ReadAll(s), std::vector<uint8_t>(full.begin(), full.begin() + c.stored));
  }

  // The copying constructor has no result to report a failure with, so it leaves an empty stream.
  // The refusal ends before the checks, which may allocate.
  std::optional<tln_test::RefusedAllocations> refusal(std::in_place);
  NxExMemoryBuffer copy(16, full.data());
  refusal.reset();
  EXPECT_EQ(copy.GetSize(), 0);
  EXPECT_EQ(copy.GetData(), nullptr);
}

}  // namespace
