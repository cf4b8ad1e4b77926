// Peers that break the protocol or the manager's limits, over the loopback interface.
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "engine/network/NetManager.h"
#include "tests/engine/network/net_fixture.h"
#include "tests/support/file_read.h"
#include "tests/support/temp_folder.h"

namespace {

using net_test::Bytes;
using net_test::Frame;
using net_test::PumpUntil;
using net_test::RawPeer;
using tln::NetConnection;
using tln::NetManager;
using tln::NetPacket;

class HostileTest : public net_test::NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    m_port = Listen(m_net);
    // Set before the thread starts, so that no packet can arrive without a handler.
    m_net.SetNativePacketHandler([this](NetConnection& c, NetPacket& p) {
      m_got.push_back(std::string(c.GetName().c_str()) + " " + std::to_string(p.GetType()) + " " +
                      std::to_string(p.Pop<int32_t>()));
    });
    m_net.StartMainLoop();
  }
  void TearDown() override {
    // Ends the thread before the members go: m_got is declared after m_net and so is destroyed
    // first, while the handler still refers to it.
    m_net.Reset();
    NetTest::TearDown();
  }
  static std::string Name(const RawPeer& p) { return "127.0.0.1:" + std::to_string(p.LocalPort()); }
  // Searches everything received so far, not just the newest line.
  bool Delivered(const std::string& line) {
    return PumpUntil({&m_net}, [&] { return std::find(m_got.begin(), m_got.end(), line) != m_got.end(); });
  }

  NetManager m_net;
  uint16_t m_port = 0;
  std::vector<std::string> m_got;
};

TEST_F(HostileTest, LengthFieldsNoPacketCanHaveCloseThatPeerOnly) {
  RawPeer good(m_port);
  for (int64_t length : {0LL, 5LL, -1LL, 65537LL, 0x7FFFFFFFLL}) {
    RawPeer bad(m_port);
    tln_test::LogTail log;
    ASSERT_TRUE(bad.Send(Frame(10, {1, 2, 3, 4}, length)));
    EXPECT_TRUE(PumpUntil({&m_net}, [&] { return bad.SeesClose(5); })) << length;
    EXPECT_TRUE(log.Has("Protocol error from " + Name(bad))) << length;
    // The thread goes on: the good peer is still answered.
    ASSERT_TRUE(good.Send(Frame(10, {static_cast<uint8_t>(length), 0, 0, 0})));
    // The number expected is the low byte of the length: 65537 gives 1, -1 gives 255.
    EXPECT_TRUE(Delivered(Name(good) + " 10 " + std::to_string(static_cast<uint8_t>(length)))) << length;
  }
  EXPECT_TRUE(PumpUntil({&m_net}, [&] { return m_net.GetConnectionsCount() == 1; }));
}

TEST_F(HostileTest, APacketSentAByteAtATimeIsAssembled) {
  RawPeer peer(m_port);
  // Without TCP_NODELAY the system could join several bytes into one segment, and the manager
  // would see fewer, larger reads.
  const int on = 1;
  ::setsockopt(peer.Fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // The handler reads four of these five body bytes. The leftover 9 must not run into the next
  // packet.
  Bytes both = Frame(12, {7, 0, 0, 0, 9});
  const Bytes second = Frame(13, {8, 0, 0, 0});
  both.insert(both.end(), second.begin(), second.end());
  for (uint8_t byte : both) {
    ASSERT_TRUE(peer.Send({byte}));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    m_net.Update();
  }
  EXPECT_TRUE(Delivered(Name(peer) + " 13 8"));
  EXPECT_EQ(m_got.size(), 2u);
  EXPECT_EQ(m_got[0], Name(peer) + " 12 7");
}

TEST_F(HostileTest, AThousandIdleConnectionsGetSixtyOneServedAndTheRestClosed) {
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  // 1000 peers and 61 accepted sockets share this process, which makes 1061 descriptors before
  // anything else it has open.
  ASSERT_GE(files.rlim_cur, 1200u) << "too few descriptors for the case";
  std::vector<RawPeer> peers;
  peers.reserve(1000);
  for (int i = 0; i < 1000; ++i) {
    peers.emplace_back(m_port);
    // The kernel completes the handshake, so peers over the limit connect too and are closed
    // afterwards.
    ASSERT_TRUE(peers.back().Connected()) << i;
  }
  ASSERT_TRUE(PumpUntil({&m_net}, [&] { return m_net.GetConnectionsCount() == 61; }));
  int closed = 0;
  std::vector<RawPeer*> open;
  for (RawPeer& p : peers) {
    // 1000 - 61 = 939 peers get closed. Until that many are counted a peer gets a long wait, so
    // that a slow close is not taken for an open connection; the rest are then asked without
    // waiting.
    if (p.SeesClose(closed == 939 ? 0 : 2000)) {
      ++closed;
    } else {
      open.push_back(&p);
    }
  }
  EXPECT_EQ(closed, 939);
  ASSERT_EQ(open.size(), 61u);
  EXPECT_EQ(m_net.GetConnectionsCount(), 61);
  // Every served peer is still answered, the last one too.
  for (RawPeer* p : {open.front(), open.back()}) {
    ASSERT_TRUE(p->Send(Frame(10, {42, 0, 0, 0})));
    EXPECT_TRUE(Delivered(Name(*p) + " 10 42"));
  }
  // Once one goes, a new peer takes its place.
  open.front()->Close();
  ASSERT_TRUE(PumpUntil({&m_net}, [&] { return m_net.GetConnectionsCount() == 60; }));
  RawPeer late(m_port);
  ASSERT_TRUE(late.Send(Frame(10, {43, 0, 0, 0})));
  EXPECT_TRUE(Delivered(Name(late) + " 10 43"));
}

TEST_F(HostileTest, AFloodOfSmallPacketsIsTakenInOrderWithABoundedQueue) {
  RawPeer peer(m_port);
  const int total = 20000;
  Bytes flood;
  for (int i = 0; i < total; ++i) {
    // The number takes two bytes, low one first: 997 is sent as 229 and 3.
    const Bytes f = Frame(10, {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 0, 0});
    flood.insert(flood.end(), f.begin(), f.end());
  }
  // Send can block while the manager pauses reading, and the updates that let it read on come from
  // this thread, so sending needs its own.
  std::thread sender([&] { peer.Send(flood); });
  size_t most = 0;
  PumpUntil({&m_net}, [&] {
    static size_t seen = 0;
    // seen is the count at the check before, so most becomes the largest number of packets
    // delivered between two checks.
    most = std::max(most, m_got.size() - seen);
    seen = m_got.size();
    return m_got.size() == static_cast<size_t>(total);
  });
  // Joined before the ASSERT: a failed one returns from the test, and destroying a joinable thread
  // ends the process.
  sender.join();
  ASSERT_EQ(m_got.size(), static_cast<size_t>(total));
  EXPECT_LE(most, NetConnection::kMaxReceivedPackets);
  for (int i = 0; i < total; i += 997) EXPECT_EQ(m_got[static_cast<size_t>(i)], Name(peer) + " 10 " + std::to_string(i));
}

TEST_F(HostileTest, AForeignPeerSpeaksTheWireFormat) {
  if (std::system("command -v socat > /dev/null 2>&1") != 0) GTEST_SKIP() << "socat is not installed";
  tln_test::TempFolder folder("tln_net_socat_");
  const std::string file = (std::filesystem::path(folder.path()) / "packets.bin").string();
  Bytes bytes = Frame(10, {5, 0, 0, 0});
  const Bytes second = Frame(14, {6, 0, 0, 0, 1, 2});
  bytes.insert(bytes.end(), second.begin(), second.end());
  tln_test::WriteFile(file, std::string(bytes.begin(), bytes.end()));
  // socat sends the file and keeps its side open (the sleep) while the manager's answer comes back.
  const std::string answer = (std::filesystem::path(folder.path()) / "answer.bin").string();
  // The trailing & lets system return at once, so the test can update the manager while socat
  // runs.
  const std::string command = "(cat " + file + "; sleep 2) | timeout 10 socat - TCP:127.0.0.1:" +
                              std::to_string(m_port) + " > " + answer + " &";
  ASSERT_EQ(std::system(command.c_str()), 0);
  ASSERT_TRUE(PumpUntil({&m_net}, [&] { return m_got.size() == 2; }));
  // The test does not know socat's port, so the comparison starts at the space after the name.
  EXPECT_EQ(m_got[0].substr(m_got[0].find(' ')), " 10 5");
  EXPECT_EQ(m_got[1].substr(m_got[1].find(' ')), " 14 6");
  NetConnection* peer = m_net.GetConnectionByNum(0);
  ASSERT_NE(peer, nullptr);
  auto reply = std::make_unique<NetPacket>();
  reply->SetType(11);
  reply->Push<int32_t>(-2);
  peer->QueuePacket(std::move(reply));
  m_net.Update();
  ASSERT_TRUE(PumpUntil({&m_net}, [&] { return tln_test::ReadFile(answer).size() == 10; }));
  // The explicit 10 is needed because the text holds zero bytes, at which a plain C string would
  // end.
  EXPECT_EQ(tln_test::ReadFile(answer), std::string("\x0b\x00\x0a\x00\x00\x00\xfe\xff\xff\xff", 10));
}

}  // namespace
