/*
 * Exercises the packet type from C++ and from Lua chunks: how values are laid out behind the
 * six-byte header, and what happens when a push, pop, set or load does not fit. Most round trips
 * push into one packet, pass its bytes through SetData by way of Received, and pop from the copy,
 * because the copy's cursor stands just after the header. The fixture publishes one manager to
 * scripts as net, from which the chunks create their packets. Refusals are checked three ways: by
 * the return value, by the unchanged length, cursor or bytes, and often by a log line.
 */
#include "engine/network/NetPacket.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/engine/network/net_fixture.h"
#include "tests/support/case_table.h"

namespace {

using net_test::Bytes;
using net_test::Frame;
using tln::NetPacket;

Bytes Wire(const NetPacket& p) { return Bytes(p.Data(), p.Data() + p.GetLength()); }

class PacketTest : public net_test::NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    m_net = std::make_unique<tln::NetManager>();
    Publish(*m_net, "net");
  }
  // The script global goes first, followed by a collection, while both the manager and the script
  // state still exist. Resetting the manager before this would leave scripts holding a name for a
  // destroyed object.
  void TearDown() override {
    Eval("net = nil collectgarbage()");
    m_net.reset();
    NetTest::TearDown();
  }
  void RunTable(std::initializer_list<tln_test::CodeCase> cases) {
    tln_test::ExpectEach(cases, [](const std::string& code) { return EvalAll(code); });
  }
  std::unique_ptr<tln::NetManager> m_net;
};

TEST_F(PacketTest, ScriptsSeeTheHeaderTheLimitsAndEveryKindRoundTrip) {
  // The type is kept as a signed 16-bit value: 70000 - 65536 = 4464, while -2 survives. The string
  // takes one count byte plus its three characters, so the size is 6 + 1 + 3 = 10.
  RunTable({
      {"local p = net:CreatePacket() return p:GetSize(), p:GetDataStart(), p:GetMaxSize()", "6,6,65536"},
      {"return net:GetFirstUserPacketType()", "10"},
      {"local p = net:CreatePacket() p:PushInt(7) return p:GetSize()", "10"},
      {"local p = net:CreatePacket() p:SetType(-2) return p:GetType()", "-2"},
      {"local p = net:CreatePacket() p:SetType(70000) return p:GetType()", "4464"},
      {"local p = net:CreatePacket() p:PushString('abc') local q = p:Clone() return q:GetSize()", "10"},
  });
}

// A copy as the receiver takes it: the whole packet's bytes through SetData.
NetPacket Received(const NetPacket& sent) {
  NetPacket copy;
  EXPECT_EQ(copy.SetData(sent.Data(), static_cast<size_t>(sent.GetLength())), sent.GetLength());
  // Returning a copy built from the loaded packet runs the copy constructor as well, so the pops
  // in the tests also depend on it carrying the bytes and the cursor over.
  return NetPacket(copy);
}

TEST_F(PacketTest, EveryKindRoundTripsThroughAReceivedCopyLittleEndian) {
  NetPacket p;
  p.SetType(12);
  EXPECT_TRUE(p.Push<uint8_t>(1));
  EXPECT_TRUE(p.Push<int8_t>(-5));
  EXPECT_TRUE(p.Push<uint8_t>(200));
  EXPECT_TRUE(p.Push<int16_t>(-1234));
  EXPECT_TRUE(p.Push<uint16_t>(54321));
  EXPECT_TRUE(p.Push<int32_t>(0x01020304));
  EXPECT_TRUE(p.Push<uint32_t>(0xF0E0D0C0u));
  EXPECT_TRUE(p.Push<float>(1.5f));
  EXPECT_TRUE(p.Push<double>(-2.25));
  EXPECT_TRUE(p.PushString("abc", 3));
  EXPECT_TRUE(p.PushString("", 0));
  const Bytes wire = Wire(p);
  // The total is 38 bytes. Being an assertion that stops the test, it also guards the slices
  // below, which would run past the end of a shorter buffer. The offsets follow from the push
  // order: the int32 starts at 6 + 1 + 1 + 1 + 2 + 2 = 13, and "abc" at 33.
  ASSERT_EQ(wire.size(), 6u + 1 + 1 + 1 + 2 + 2 + 4 + 4 + 4 + 8 + 4 + 1);
  // Header: type 12, length, little-endian.
  EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 6), (Bytes{12, 0, static_cast<uint8_t>(wire.size()), 0, 0, 0}));
  // The int's bytes low first.
  EXPECT_EQ(Bytes(wire.begin() + 13, wire.begin() + 17), (Bytes{4, 3, 2, 1}));
  // The string: count then bytes, no terminator.
  EXPECT_EQ(Bytes(wire.begin() + 33, wire.begin() + 37), (Bytes{3, 0x61, 0x62, 0x63}));

  NetPacket q = Received(p);
  EXPECT_EQ(q.GetType(), 12);
  EXPECT_EQ(q.Pop<uint8_t>(), 1);
  EXPECT_EQ(q.Pop<int8_t>(), -5);
  EXPECT_EQ(q.Pop<uint8_t>(), 200);
  EXPECT_EQ(q.Pop<int16_t>(), -1234);
  EXPECT_EQ(q.Pop<uint16_t>(), 54321);
  EXPECT_EQ(q.Pop<int32_t>(), 0x01020304);
  EXPECT_EQ(q.Pop<uint32_t>(), 0xF0E0D0C0u);
  EXPECT_EQ(q.Pop<float>(), 1.5f);
  EXPECT_EQ(q.Pop<double>(), -2.25);
  std::string text;
  EXPECT_TRUE(q.PopString(text));
  EXPECT_EQ(text, "abc");
  EXPECT_TRUE(q.PopString(text));
  EXPECT_EQ(text, "");
  // Reaching the length exactly shows that the pops consumed as many bytes as the pushes wrote,
  // including the lone count byte of the empty string.
  EXPECT_EQ(q.GetCursor(), q.GetLength());
}

TEST_F(PacketTest, ScriptKindsRoundTripAndConvertByTruncation) {
  RunTable({
      // Clone copies the cursor too: a copy made as the receiver gets it reads from the start.
      {"local p = net:CreatePacket() p:PushVector(CVector(1, 2, 3)) p:PushQuaternion(Quaternion(0.1, 0.2, 0.3, 0.9)) "
       "local q = p:Clone() return q:GetSize()",
       "34"},
      // Truncation toward zero, uint through a 64-bit integer keeping its low 32 bits.
      {"local p = net:CreatePacket() p:PushUint(-1) p:PushUint(4294967296 + 5) p:PushChar(2.9) p:PushByte(-1) "
       "p:PushShort(-2.9) return p:GetSize()",
       "18"},
  });
  // Pops of a received copy, where the cursor is after the header.
  NetPacket p;
  {
    // This block touches the Lua state directly instead of through EvalAll, so it has to take the
    // call lock itself.
    std::lock_guard<std::recursive_mutex> calls(tln::ScriptCallLock());
    lua_State* L = State();
    p.PushToScript(L);
    lua_setglobal(L, "raw");
  }
  // The script writes into the C++ packet p itself, which is why Received(p) can read the values
  // below. PushVector(7) gets no vector and still writes twelve bytes, popped later as 0,0,0. The
  // first five pushes bring the size to 18, and the rest add 12 + 16 + 12 + 1 + 2 + 2 + 4 + 4 + 8
  // + 3 to make 82.
  RunTable({{"raw:PushUint(-1) raw:PushUint(4294967296 + 5) raw:PushChar(2.9) raw:PushByte(-1) raw:PushShort(-2.9) "
             "raw:PushVector(CVector(1, 2, 3)) raw:PushQuaternion(Quaternion(0.5, 0.25, 0.125, 1)) "
             "raw:PushVector(7) raw:PushBool(true) raw:PushShort(-300) raw:PushUshort(65535) raw:PushInt(-70000) "
             "raw:PushFloat(0.5) raw:PushDouble(1e300) raw:PushString('hi') return raw:GetSize()",
             "82"}});
  NetPacket q = Received(p);
  {
    std::lock_guard<std::recursive_mutex> calls(tln::ScriptCallLock());
    lua_State* L = State();
    q.PushToScript(L);
    lua_setglobal(L, "got");
  }
  // The rows share one cursor, so their order matters: the second goes on where the first stopped,
  // and its last two pops run past the end, giving 0 and an empty string. The final row drops both
  // globals while p and q, locals of this test, are still alive.
  RunTable({
      {"local v, w, z = got:PopUint(), got:PopUint(), got:PopChar() local b, s = got:PopByte(), got:PopShort() "
       "local a = got:PopVector() local r = got:PopQuaternion() local n = got:PopVector() "
       "return v, w, z, b, s, a.x, a.y, a.z, r.x, r.y, r.z, r.w, n.x, n.y, n.z",
       "4294967295,5,2,255,-2,1,2,3,0.5,0.25,0.125,1,0,0,0"},
      {"return got:PopBool(), got:PopShort(), got:PopUshort(), got:PopInt(), got:PopFloat(), got:PopDouble() == 1e300, "
       "got:PopString(), got:PopByte(), got:PopString()",
       "true,-300,65535,-70000,0.5,true,hi,0,"},
      {"raw = nil got = nil", ""},
  });
}

TEST_F(PacketTest, CapacityGrowsInSixtyFourByteStepsUpToTheLimit) {
  struct Case {
    int pushed;  // payload bytes pushed one at a time
    int length;
    int capacity;
  };
  // The header counts towards capacity: 58 payload bytes fill 64 exactly, while 63 make 69 and
  // need a second step to 128. The last case, 65530 + 6, lands on the limit.
  const Case cases[] = {{0, 6, 64}, {4, 10, 64}, {58, 64, 64}, {63, 69, 128}, {4 + 59, 69, 128}, {65530, 65536, 65536}};
  for (const Case& c : cases) {
    NetPacket p;
    for (int i = 0; i < c.pushed; ++i) ASSERT_TRUE(p.Push<uint8_t>(1)) << i;
    EXPECT_EQ(p.GetLength(), c.length) << c.pushed;
    EXPECT_EQ(p.GetCapacity(), c.capacity) << c.pushed;
  }
  // An int then 59 more bytes, as the scripts would push them.
  NetPacket p;
  p.Push<int32_t>(1);
  EXPECT_EQ(p.GetCapacity(), 64);
  for (int i = 0; i < 59; ++i) p.Push<uint8_t>(0);
  EXPECT_EQ(p.GetCapacity(), 128);
}

TEST_F(PacketTest, ShortPopsAndFullPushesLogAndChangeNothing) {
  tln_test::LogTail log;
  // Three payload bytes: PopInt gives 0 and keeps the cursor, so the bytes still read.
  NetPacket three;
  three.Push<uint8_t>(1);
  three.Push<uint8_t>(2);
  three.Push<uint8_t>(3);
  NetPacket got = Received(three);
  EXPECT_EQ(got.Pop<int32_t>(), 0);
  EXPECT_EQ(got.GetCursor(), 6);
  EXPECT_EQ(got.Pop<uint8_t>(), 1);
  EXPECT_FALSE(log.Has("Out of data."));  // the plain kinds are silent

  RunTable({{"local p = net:CreatePacket() local v = p:PopVector() return v.x, v.y, v.z", "0,0,0"}});
  EXPECT_TRUE(log.Has("Out of data."));
  // The message is the same for each kind, so a new tail is opened before each call; otherwise the
  // earlier line could satisfy the check.
  tln_test::LogTail quaternion;
  // A failed quaternion pop gives w = 1, unlike the vector's all-zero result.
  RunTable({{"local p = net:CreatePacket() local q = p:PopQuaternion() return q.w", "1"}});
  EXPECT_TRUE(quaternion.Has("Out of data."));
  tln_test::LogTail string;
  RunTable({{"local p = net:CreatePacket() return p:PopString()", ""}});
  EXPECT_TRUE(string.Has("Out of data."));
  // A count byte without its bytes: empty, cursor after the count.
  NetPacket counted;
  counted.Push<uint8_t>(5);
  counted.Push<uint8_t>('x');
  NetPacket cut = Received(counted);
  std::string text = "old";
  tln_test::LogTail short_string;
  EXPECT_FALSE(cut.PopString(text));
  EXPECT_EQ(text, "");
  // Unlike a short Pop, a failed PopString moves the cursor past the count, from 6 to 7, and
  // clears the caller's old text.
  EXPECT_EQ(cut.GetCursor(), 7);
  EXPECT_TRUE(short_string.Has("Out of data."));

  NetPacket full;
  for (int i = 0; i < 65530; ++i) ASSERT_TRUE(full.Push<uint8_t>(0));
  tln_test::LogTail space;
  EXPECT_FALSE(full.Push<uint8_t>(1));
  EXPECT_FALSE(full.Push<int32_t>(1));
  EXPECT_EQ(full.GetLength(), 65536);
  EXPECT_TRUE(space.Has("Out of space."));
  // The loop's last push is already refused: 16382 ints reach 6 + 65528 = 65534, leaving two
  // bytes. Another int fails too, yet two single bytes still fit and fill the packet.
  RunTable({{"local p = net:CreatePacket() for i = 1, 16383 do p:PushInt(i) end "
             "return p:PushInt(1), p:PushByte(1), p:PushByte(1), p:GetSize()",
             "0,1,1,65536"}});
}

TEST_F(PacketTest, SetsOutsideThePacketAndLongStringsAreRefused) {
  NetPacket p;
  p.Push<int32_t>(0);
  const uint8_t four[4] = {9, 9, 9, 9};
  struct Case {
    int position;
    int size;
    bool taken;
  };
  // The bound is the current length of 10, not the capacity: 6 + 4 just fits and 7 + 4 does not.
  // Position 0 is accepted, so a set may overwrite the header.
  const Case cases[] = {{0, 1, true}, {6, 4, true}, {7, 4, false}, {10, 1, false}, {-1, 1, false}, {9, 1, true}};
  for (const Case& c : cases) {
    const Bytes before = Wire(p);
    tln_test::LogTail log;
    EXPECT_EQ(p.SetBytes(c.position, four, c.size), c.taken) << c.position << "+" << c.size;
    if (!c.taken) {
      EXPECT_EQ(Wire(p), before);
      EXPECT_TRUE(log.Has("Can't set")) << c.position;
    }
  }
  RunTable({
      {"local p = net:CreatePacket() p:PushInt(0) p:SetInt(258, 6) local q = p:Clone() return p:GetSize()", "10"},
      {"local p = net:CreatePacket() p:PushInt(0) p:SetInt(1, 8) p:SetByte(1, 10) return p:GetSize()", "10"},
  });
  const std::string longest(255, 'a');
  const std::string tooLong(256, 'a');
  NetPacket s;
  tln_test::LogTail log;
  // 255 is the most that the one-byte count can express. The refused string leaves no stray count
  // byte behind, as the unchanged length shows.
  EXPECT_TRUE(s.PushString(longest.data(), longest.size()));
  EXPECT_EQ(s.GetLength(), 6 + 256);
  EXPECT_FALSE(s.PushString(tooLong.data(), tooLong.size()));
  EXPECT_EQ(s.GetLength(), 6 + 256);
  EXPECT_TRUE(log.Has("at most 255"));
  RunTable({{"local p = net:CreatePacket() return p:PushString(string.rep('x', 256)), p:GetSize()", "0,6"}});
}

TEST_F(PacketTest, SetDataTakesOnlyAWholePacketWithASoundLength) {
  struct Case {
    int64_t lengthField;
    size_t available;
    int taken;
  };
  // The length field includes the header, so 6 is the smallest accepted value and 65536 the
  // largest. With 20 bytes available and a field of 10, only the first 10 are taken; with 9
  // available nothing is, since the packet is incomplete.
  const Case cases[] = {
      {10, 10, 10}, {10, 20, 10}, {10, 9, 0},  {6, 6, 6},          {5, 10, 0},
      {1, 10, 0},   {0, 10, 0},   {-1, 10, 0}, {70000, 70000, 0}, {65536, 65536, 65536},
      {65537, 70000, 0},
  };
  for (const Case& c : cases) {
    // The payload is sized from the available bytes and the field is written as given, so the two
    // can disagree.
    Bytes bytes = Frame(11, Bytes(c.available > 6 ? c.available - 6 : 0, 0x5a), c.lengthField);
    bytes.resize(c.available < 6 ? c.available : bytes.size());
    NetPacket p;
    EXPECT_EQ(p.SetData(bytes.data(), c.available), c.taken) << c.lengthField << "/" << c.available;
    if (c.taken) {
      EXPECT_EQ(p.GetLength(), c.taken);
      EXPECT_EQ(p.GetCursor(), 6);
      EXPECT_EQ(p.GetType(), 11);
    }
  }
  // Four bytes are no header.
  const Bytes head = {1, 0, 6, 0};
  NetPacket p;
  EXPECT_EQ(p.SetData(head.data(), head.size()), 0);
}

TEST_F(PacketTest, ARemovedPacketIsGoneForTheScript) {
  // The dot reads each member without calling it, so a missing method shows as nil instead of
  // raising an error. The second row shows that a clone outlives the packet it came from.
  RunTable({
      // A value whose packet is gone has no methods left.
      {"local p = net:CreatePacket() p:PushInt(1) p:Remove() return p.GetSize, p.Remove, p.PushInt", "nil,nil,nil"},
      {"local p = net:CreatePacket() local q = p:Clone() p:Remove() return q:GetSize()", "6"},
  });
}

}  // namespace
