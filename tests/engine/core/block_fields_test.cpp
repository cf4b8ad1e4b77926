// The fields of saved and loaded records: the bytes on disk are little-endian whatever the host,
// at any alignment, and each reader gives back what its writer put.
#include "engine/core/BlockFields.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace {

namespace block = tln::block;

// One field type under test: put writes a fixed value at an offset, bytes is the expected image
// and also gives the field's size, and readsBack decodes at the same offset.
struct FieldCase {
  const char* name;
  std::function<void(uint8_t*, size_t)> put;
  std::vector<uint8_t> bytes;
  std::function<bool(const uint8_t*, size_t)> readsBack;
};

TEST(BlockFieldsTest, WritesLittleEndianBytesAtAnyOffsetAndReadsThemBack) {
  const FieldCase cases[] = {
      {"u16", [](uint8_t* p, size_t at) { block::PutU16(p, at, 0xBEEF); }, {0xEF, 0xBE},
       [](const uint8_t* p, size_t at) { return block::GetU16(p, at) == 0xBEEF; }},
      {"u32", [](uint8_t* p, size_t at) { block::PutU32(p, at, 0x11223344u); }, {0x44, 0x33, 0x22, 0x11},
       [](const uint8_t* p, size_t at) { return block::GetU32(p, at) == 0x11223344u; }},
      {"negative i32", [](uint8_t* p, size_t at) { block::PutI32(p, at, -2); }, {0xFE, 0xFF, 0xFF, 0xFF},
       [](const uint8_t* p, size_t at) { return block::GetI32(p, at) == -2; }},
      {"f32", [](uint8_t* p, size_t at) { block::PutF32(p, at, 1.0f); }, {0x00, 0x00, 0x80, 0x3F},
       [](const uint8_t* p, size_t at) { return block::GetF32(p, at) == 1.0f; }},
      // The low word first: a swapped pair of halves reads back as another number.
      {"f64", [](uint8_t* p, size_t at) { block::PutF64(p, at, -2.5); },
       {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0xC0},
       [](const uint8_t* p, size_t at) { return block::GetF64(p, at) == -2.5; }},
      {"vector", [](uint8_t* p, size_t at) { block::PutVec(p, at, CVector(1.0f, -2.0f, 0.5f)); },
       {0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x3F},
       [](const uint8_t* p, size_t at) {
         const CVector v = block::GetVec(p, at);
         // Exact comparison holds because these values have exact binary forms; all three differ,
         // so swapped components fail.
         return v.x == 1.0f && v.y == -2.0f && v.z == 0.5f;
       }},
      {"quaternion", [](uint8_t* p, size_t at) { block::PutQuat(p, at, Quaternion(0.0f, 1.0f, -1.0f, 2.0f)); },
       {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x80, 0xBF, 0x00, 0x00, 0x00, 0x40},
       [](const uint8_t* p, size_t at) {
         const Quaternion q = block::GetQuat(p, at);
         return q.x == 0.0f && q.y == 1.0f && q.z == -1.0f && q.w == 2.0f;
       }},
  };
  for (const FieldCase& c : cases) {
    // Offset 3 puts the multi-byte fields off their natural alignment.
    for (size_t at : {size_t{0}, size_t{3}}) {
      SCOPED_TRACE(testing::Message() << c.name << " at " << at);
      // The filler makes stray writes visible, and the two bytes at the end keep a slightly long
      // write inside the buffer. For u32 at offset 3 the record is 3 + 4 + 2 = 9 bytes.
      std::vector<uint8_t> record(at + c.bytes.size() + 2, 0xAA);
      c.put(record.data(), at);
      EXPECT_EQ(std::vector<uint8_t>(record.begin() + long(at), record.begin() + long(at + c.bytes.size())), c.bytes);
      // Nothing around the field is touched.
      for (size_t i = 0; i < at; ++i) EXPECT_EQ(record[i], 0xAA);
      EXPECT_EQ(record[at + c.bytes.size()], 0xAA);
      EXPECT_TRUE(c.readsBack(record.data(), at));
    }
  }
}

// The byte already in the vector must survive, and it pushes the u32 to the unaligned offset 1.
// -1.0f is 0xBF800000, hence the last four bytes 00 00 80 BF.
TEST(BlockFieldsTest, AppendedFieldsFollowTheRecordSoFar) {
  std::vector<uint8_t> out = {0x01};
  block::AppendU32(out, 0xA1B2C3D4u);
  block::AppendF32(out, -1.0f);
  EXPECT_EQ(out, (std::vector<uint8_t>{0x01, 0xD4, 0xC3, 0xB2, 0xA1, 0x00, 0x00, 0x80, 0xBF}));
}

// Writer and Reader must agree on one layout without padding: U8 at 0, I32 at 1 to 4, a gap at 5
// and 6, the vector at 7 to 18, a zero byte at 19 and the matrix at 20 to 83. The end, 84, fits in
// the 96 bytes.
TEST(BlockFieldsTest, CursorWritesFieldsInOrderAndReadsThemBackInOrder) {
  uint8_t record[96] = {};
  Matrix44 m;
  // Each cell gets its own value, 0 to 15, so a transposed or shifted matrix cannot pass.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m.m[r][c] = float(4 * r + c);
  block::Writer out(record);
  out.U8(7);
  out.I32(-3);
  out.Skip(2);
  out.Vec(CVector(1.0f, 2.0f, 3.0f));
  out.Zeros(1);
  out.Mat(m);
  EXPECT_EQ(out.Pos(), size_t(1 + 4 + 2 + 12 + 1 + 64));
  EXPECT_EQ(out.Here(), record + out.Pos());
  // The i32 sits unaligned, low byte first.
  EXPECT_EQ(record[1], 0xFD);
  // -3 is 0xFFFFFFFD, so its highest byte, at offset 4, is 0xFF.
  EXPECT_EQ(record[4], 0xFF);

  block::Reader in(record);
  EXPECT_EQ(in.U8(), 7);
  EXPECT_EQ(in.I32(), -3);
  // Seek takes an absolute position: the reader stands at 5 after the I32 and goes to 7, over the
  // gap that Skip left.
  in.Seek(in.Pos() + 2);
  const CVector v = in.Vec();
  EXPECT_EQ(v.x, 1.0f);
  EXPECT_EQ(v.y, 2.0f);
  EXPECT_EQ(v.z, 3.0f);
  EXPECT_EQ(in.U8(), 0);
  const Matrix44 back = in.Mat();
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(back.m[r][c], m.m[r][c]);
  // Equal end addresses show that the reader consumed exactly as many bytes as the writer
  // produced.
  EXPECT_EQ(in.Here(), record + out.Pos());
}

}  // namespace
