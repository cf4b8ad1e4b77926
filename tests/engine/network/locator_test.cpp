/*
 * Tests how hosts announce themselves over UDP and how a browser keeps its list of them. One
 * manager plays the host and sends from Update; another plays the browser and reads in Poll. Both
 * take the time from the fixture's m_now, so intervals are tested to the millisecond by setting
 * it. Most tests replace the host with plain UDP sockets that send hand-made announcements.
 */
#include "engine/network/NetLocator.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/network/NetManager.h"
#include "tests/engine/network/net_fixture.h"

namespace {

using net_test::Bytes;
using tln::NetLocator;
using tln::NetManager;
using tln::NetPacket;

// A datagram socket of the test's own on the loopback interface.
class Udp {
 public:
  // Port 0 lets the system choose, so two of these objects look like two hosts to the locator,
  // which tells them apart by port.
  Udp() {
    m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  }
  ~Udp() { ::close(m_fd); }
  void SendTo(uint16_t port, const Bytes& bytes) const {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  }

 private:
  int m_fd = -1;
};

// Builds a datagram with the fields in wire order: greeting, game port, game, map, then the
// integers 2 and 8. The type and padding arguments let a test spoil just that part of a valid
// announcement.
Bytes Announcement(const std::string& greeting, int gamePort, const std::string& game, const std::string& map,
                   int type = NetPacket::kTypeAnnounce, size_t padding = 0) {
  NetPacket p;
  p.SetType(type);
  p.PushString(greeting.data(), greeting.size());
  p.Push<int32_t>(gamePort);
  p.PushString(game.data(), game.size());
  p.PushString(map.data(), map.size());
  p.Push<int32_t>(2);
  p.Push<int32_t>(8);
  for (size_t i = 0; i < padding; ++i) p.Push<uint8_t>(0);
  return Bytes(p.Data(), p.Data() + p.GetLength());
}

class LocatorTest : public net_test::NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    // Directs the announcements to loopback instead of the broadcast address, which TearDown puts
    // back.
    g_Kernel->m_engineCfg->net_LocatorAddress.SetFromText("127.0.0.1", false);
    for (NetManager* m : {&m_host, &m_browser}) m->SetClock([this] { return m_now; });
    Publish(m_host, "host");
    Publish(m_browser, "browser");
    // 0 asks for a free port, so the senders need the real number from GetLocalPort.
    ASSERT_TRUE(Browser().StartLikeClient(0));
    m_locatorPort = Browser().GetLocalPort();
  }
  void TearDown() override {
    m_host.Reset();
    m_browser.Reset();
    Eval("host = nil browser = nil calls = nil collectgarbage()");
    g_Kernel->m_engineCfg->net_LocatorAddress.SetFromText("255.255.255.255", false);
    NetTest::TearDown();
  }
  NetLocator& Browser() { return *m_browser.GetNetLocator(); }
  // Polls until the datagrams sent so far have come, then once more at the time given.
  size_t PollAt(int now) {
    m_now = now;
    // Real time for the datagrams to cross loopback; the locator's clock stands still at now
    // meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Browser().Poll();
    return Browser().GetServers().size();
  }

  int m_now = 0;
  NetManager m_host;
  NetManager m_browser;
  uint16_t m_locatorPort = 0;
};

TEST_F(LocatorTest, AHostAnnouncesEveryTwoSecondsAndEachAnnouncementCallsHandlerZero) {
  // An announcement calls handler 0 with nil where a connect passes a connection, hence the test
  // for nil. The started host has one entry in its own list at once.
  EXPECT_EQ(EvalAll("calls = 0 host:SetEventHandler(0, function(c) if c == nil then calls = calls + 1 end end) "
                    "local l = host:GetNetLocator() return l:IsActive(), l:StartLikeServer(3322, " +
                    std::to_string(m_locatorPort) + ", 'Game', 'Map', 8), l:IsActive(), l:GetServersCount()"),
            "false,true,true,1");
  struct Step {
    int now;
    int calls;     // handler 0 calls so far
    size_t heard;  // hosts the browser lists
  };
  // An announcement needs more than 2000 ms since the last: none goes out at 2000, the first at
  // 2001, and so the next at 4002 and not at 4001. The browser still lists one host after the
  // third, since repeats renew the same entry.
  const Step steps[] = {{0, 0, 0}, {1000, 0, 0}, {2000, 0, 0}, {2001, 1, 1}, {3000, 1, 1},
                        {4001, 1, 1}, {4002, 2, 1}, {6002, 2, 1}, {6003, 3, 1}};
  for (const Step& s : steps) {
    m_now = s.now;
    m_host.Update();
    EXPECT_EQ(Eval("return calls"), std::to_string(s.calls)) << s.now;
    EXPECT_EQ(PollAt(s.now), s.heard) << s.now;
  }
  EXPECT_EQ(EvalAll("local i = browser:GetNetLocator():GetServerInfo(0) "
                    "return i.host, i.gamePort, i.gameName, i.mapName, i.playersCount, i.maxPlayers"),
            "127.0.0.1,3322,Game,Map,0,8");
  // An index outside the list gives an empty table, for which next returns nil.
  EXPECT_EQ(EvalAll("host:GetNetLocator():SetPlayersCount(3) browser:GetNetLocator():SetPlayersCount(5) "
                    "return next(browser:GetNetLocator():GetServerInfo(-1)), next(browser:GetNetLocator():GetServerInfo(1))"),
            "nil,nil");
}

TEST_F(LocatorTest, HostsAreKeptPerSourcePortAndDroppedWhenNotHeard) {
  Udp first;
  Udp second;
  m_now = 100;
  first.SendTo(m_locatorPort, Announcement(NetLocator::kGreeting, 1, "A", "m1"));
  second.SendTo(m_locatorPort, Announcement(NetLocator::kGreeting, 2, "B", "m2"));
  EXPECT_EQ(PollAt(100), 2u);
  // Renews the first host at 1000 and replaces its name, while the second was last heard at 100. A
  // silent host is kept through 4000 ms, so the second goes at 4101 and the first at 5001.
  first.SendTo(m_locatorPort, Announcement(NetLocator::kGreeting, 1, "A2", "m1"));
  EXPECT_EQ(PollAt(1000), 2u);
  EXPECT_EQ(std::string(Browser().GetServers()[0].gameName.c_str()), "A2");
  EXPECT_EQ(PollAt(4100), 2u);  // the second: 4000 ms
  EXPECT_EQ(PollAt(4101), 1u);  // 4001 ms
  EXPECT_EQ(PollAt(5000), 1u);
  EXPECT_EQ(PollAt(5001), 0u);
  // A removal from a known host.
  first.SendTo(m_locatorPort, Announcement(NetLocator::kGreeting, 1, "A", "m1"));
  EXPECT_EQ(PollAt(6000), 1u);
  first.SendTo(m_locatorPort, Announcement(NetLocator::kGreeting, 1, "A", "m1", NetPacket::kTypeClose));
  EXPECT_EQ(PollAt(6001), 0u);
}

TEST_F(LocatorTest, StrangeDatagramsChangeNothing) {
  Udp peer;
  peer.SendTo(m_locatorPort, Announcement(NetLocator::kGreeting, 1, "A", "m1"));
  ASSERT_EQ(PollAt(10), 1u);
  const auto before = Browser().GetServers()[0].gameName;
  const Bytes whole = Announcement(NetLocator::kGreeting, 9, "X", "Y");
  struct Case {
    const char* name;
    Bytes datagram;
  };
  // These come from the port of a host already listed, so one accepted by mistake would change its
  // name to X even though the count stayed 1.
  const Case cases[] = {
      {"another greeting", Announcement("Tolvane NetManager v2.1", 9, "X", "Y")},
      {"above 1000 bytes", Announcement(NetLocator::kGreeting, 9, "X", "Y", NetPacket::kTypeAnnounce, 1000)},
      {"a cut packet", Bytes(whole.begin(), whole.begin() + 20)},
      {"another type", Announcement(NetLocator::kGreeting, 9, "X", "Y", 12)},
      {"no bytes", {}},
  };
  for (const Case& c : cases) {
    peer.SendTo(m_locatorPort, c.datagram);
    EXPECT_EQ(PollAt(20), 1u) << c.name;
    EXPECT_EQ(std::string(Browser().GetServers()[0].gameName.c_str()), std::string(before.c_str())) << c.name;
  }
  // The parse alone: the 1001-byte one is refused before it is read.
  const Bytes big = Announcement(NetLocator::kGreeting, 9, "X", "Y", NetPacket::kTypeAnnounce, 1000);
  EXPECT_FALSE(Browser().HandleDatagram(big.data(), big.size(), tln::sock::Address{1, 1}, 30));
}

TEST_F(LocatorTest, DatagramsFromManyPortsFillTheListOnlyToItsCap) {
  std::vector<std::unique_ptr<Udp>> peers;
  for (size_t i = 0; i < NetLocator::kMaxServers + 40; ++i) {
    // The sockets stay open until the end of the test. Otherwise the system could give a freed
    // port to a later one, and two hosts would merge into one entry.
    peers.push_back(std::make_unique<Udp>());
    peers.back()->SendTo(m_locatorPort, Announcement(NetLocator::kGreeting, static_cast<int>(i), "G", "M"));
  }
  EXPECT_EQ(PollAt(10), NetLocator::kMaxServers);
}

}  // namespace
