// Key codes as GetKey gives them: the modifier bits of the read, and the character of the
// built-in or the user layout for the scan code.
#include <cstring>
#include <string>

#include "tests/plugins/tactor/tactor_fixture.h"

namespace tln_test {
namespace {

// The built-in plain layout, row by row: characters from a scan code on.
struct LayoutRow {
  int first;
  const char* chars;
};
const LayoutRow kPlainRows[] = {
    {0x01, "\x01"},           {0x02, "1234567890-="}, {0x0E, "\x02\x03"},           {0x10, "qwertyuiop[]"},
    {0x1C, "\x04\x05"},       {0x1E, "asdfghjkl;'`"}, {0x2A, "\x07\\"},             {0x2C, "zxcvbnm,./"},
    {0x36, "\x07*\x06 \x08"}, {0x3B, "\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10\x11\x12"}, {0x45, "\x15"},
    {0x47, "789-456+1230."},  {0x57, "\x13\x14"},     {0x9D, "\x05"},               {0xB3, ","},
    {0xB5, "/"},              {0xB8, "\x06"},         {0xC7, "\x17\x1B\x1D"},       {0xCB, "\x19"},
    {0xCD, "\x1A"},           {0xCF, "\x18\x1C\x1E\x16\x1F"},
};
// Where the shifted layout differs.
const LayoutRow kShiftedRows[] = {
    {0x02, "!@#$%^&*()_+"}, {0x10, "QWERTYUIOP{}"}, {0x1E, "ASDFGHJKL:\"~"}, {0x2B, "|"}, {0x2C, "ZXCVBNM<>?"},
};

void Apply(uint8_t* table, const LayoutRow* rows, size_t count) {
  for (size_t r = 0; r < count; ++r) {
    for (size_t i = 0; rows[r].chars[i]; ++i) table[rows[r].first + static_cast<int>(i)] = static_cast<uint8_t>(rows[r].chars[i]);
  }
}

class TactorLayoutTest : public TactorTest {
 protected:
  // Holds the keys down in one change and gives the records of that read, then lets go.
  std::vector<Key> Hold(const std::vector<int>& scans) {
    di::BYTE state[256] = {};
    for (int s : scans) state[s] = 0x80;
    di::SetKeys(state);
    std::vector<Key> keys = Collect(scans.size());
    std::memset(state, 0, sizeof state);
    di::SetKeys(state);
    Collect(scans.size());
    return keys;
  }
  // The code word of the key's record when the modifiers are held with it.
  uint16_t CodeOf(int key, std::vector<int> modifiers = {}) {
    modifiers.push_back(key);
    for (const Key& k : Hold(modifiers)) {
      if (k.scan == key) return k.code;
    }
    ADD_FAILURE() << "no record for scan " << key;
    return 0;
  }
};

TEST_F(TactorLayoutTest, ModifiersChooseTheTableAndFillTheHighByte) {
  ASSERT_NE(Start(), nullptr);
  struct Case {
    std::vector<int> modifiers;
    int key;
    uint16_t code;
  };
  const Case cases[] = {
      {{}, kScanA, 'a'},
      {{kScanLeftShift}, kScanA, 0x2000 | 'A'},
      {{kScanRightShift}, kScanA, 0x1000 | 'A'},
      {{kScanCapsLock}, kScanA, 'a'},
      {{kScanLeftCtrl}, kScanA, 0x8000 | 'a'},
      {{0x9D, 0x38, 0xB8, 0xDB, 0xDC}, kScanA, 0x4000 | 0x0800 | 0x0400 | 0x0200 | 0x0100 | 'a'},
      {{}, kScanF1, 9},
      {{kScanLeftShift}, kScanF1, 0x2000 | 9},
      {{}, 0x9C, 0},  // keypad Enter: the host makes it Enter
      {{}, 0x46, 0},  // Scroll Lock
  };
  for (const Case& c : cases) EXPECT_EQ(CodeOf(c.key, c.modifiers), c.code) << "scan " << c.key;
  // A modifier's own record carries its bit.
  EXPECT_EQ(CodeOf(kScanLeftShift), 0x2000 | 7);
}

TEST_F(TactorLayoutTest, EveryScanCodeGivesItsRowsCharacter) {
  ASSERT_NE(Start(), nullptr);
  uint8_t plain[256] = {};
  Apply(plain, kPlainRows, std::size(kPlainRows));
  uint8_t shifted[256];
  std::memcpy(shifted, plain, sizeof shifted);
  Apply(shifted, kShiftedRows, std::size(kShiftedRows));

  // Every key but the Shift keys at once: the plain table, with every other modifier's bit.
  std::vector<int> noShift;
  for (int s = 0; s < 256; ++s) {
    if (s != kScanLeftShift && s != kScanRightShift) noShift.push_back(s);
  }
  std::vector<Key> keys = Hold(noShift);
  ASSERT_EQ(keys.size(), noShift.size());
  for (const Key& k : keys) EXPECT_EQ(k.code, 0xCF00 | plain[k.scan]) << "plain, scan " << int(k.scan);

  std::vector<int> all;
  for (int s = 0; s < 256; ++s) all.push_back(s);
  keys = Hold(all);
  ASSERT_EQ(keys.size(), all.size());
  for (const Key& k : keys) EXPECT_EQ(k.code, 0xFF00 | shifted[k.scan]) << "shifted, scan " << int(k.scan);
}

TEST_F(TactorLayoutTest, UserTablesApplyWhileTheUserLayoutIsPreferred) {
  ASSERT_NE(Start(), nullptr);
  uint8_t userPlain[256];
  uint8_t userShifted[256];
  for (int i = 0; i < 256; ++i) {
    userPlain[i] = static_cast<uint8_t>(0xE0 ^ i);  // bytes of the host's code page
    userShifted[i] = static_cast<uint8_t>(0xC0 ^ i);
  }
  // Translated when taken, not when queued: a record waiting now gets the new table.
  di::SetKey(kScanA, true);
  ASSERT_TRUE(WaitUntil([&] {
    uint16_t c;
    uint8_t s, p;
    double t;
    return input->GetKey(c, s, p, t, false);
  }));
  EXPECT_EQ(input->SetLayoutTables(userPlain, userShifted), 1);
  // The caller's blocks are copied.
  userPlain[kScanA] = 0;
  userShifted[kScanA] = 0;
  std::vector<Key> waiting = Drain();
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(waiting[0].code, 0xE0 ^ kScanA);
  ASSERT_EQ(Change(kScanA, false).size(), 1u);

  const uint16_t user = 0xE0 ^ kScanA;
  const uint16_t userShift = 0x2000 | (0xC0 ^ kScanA);
  EXPECT_EQ(CodeOf(kScanA), user);
  EXPECT_EQ(CodeOf(kScanA, {kScanLeftShift}), userShift);
  EXPECT_NE(input->ToggleUserLayout(), 0);
  EXPECT_EQ(CodeOf(kScanA), 'a');
  EXPECT_EQ(CodeOf(kScanA, {kScanLeftShift}), 0x2000 | 'A');
  EXPECT_NE(input->ToggleUserLayout(), 0);
  EXPECT_EQ(CodeOf(kScanA), user);
  // A null table changes nothing.
  EXPECT_EQ(input->SetLayoutTables(nullptr, userShifted), 0);
  EXPECT_EQ(input->SetLayoutTables(userPlain, nullptr), 0);
  EXPECT_EQ(CodeOf(kScanA), user);
  EXPECT_EQ(CodeOf(kScanA, {kScanLeftShift}), userShift);
}

TEST_F(TactorLayoutTest, WithoutUserTablesTheBuiltInOnesApply) {
  ASSERT_NE(Start(), nullptr);
  EXPECT_EQ(input->SetLayoutTables(nullptr, nullptr), 0);
  EXPECT_EQ(CodeOf(kScanA), 'a');
  EXPECT_EQ(CodeOf(kScanA, {kScanLeftShift}), 0x2000 | 'A');
}

}  // namespace
}  // namespace tln_test
