/*
 * Tests NetManager as a whole: listening, connecting, script handlers, traffic figures and Reset.
 * StartMainLoop starts a thread that accepts, reads, and raises the connect event of an accepted
 * peer and the first close event. Update delivers the packets, sends queued ones and raises the
 * second close event. Handlers 0, 1 and 2 stand for connect, close and packet. PumpUntil updates
 * the managers in its list until a condition holds, so an empty list shows what the thread does
 * alone.
 */
#include "engine/network/NetManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <string>

#include "tests/engine/network/net_fixture.h"

namespace {

using net_test::Bytes;
using net_test::Frame;
using net_test::PumpUntil;
using net_test::RawPeer;
using tln::NetConnection;
using tln::NetManager;
using tln::NetPacket;

class ManagerTest : public net_test::NetTest {
 protected:
  void TearDown() override {
    // The managers are destroyed while the script state still lives; then the globals are cleared
    // so that the collector can free the values that stood for them.
    m_managers.clear();
    Eval("net = nil events = nil kept = nil collectgarbage()");
    NetTest::TearDown();
  }
  NetManager& Make(const char* name = "net") {
    // Held by pointer, so the references returned stay valid while the vector grows or loses other
    // managers.
    m_managers.push_back(std::make_unique<NetManager>());
    Publish(*m_managers.back(), name);
    return *m_managers.back();
  }
  // Handlers that write what they are called with into the global `events`.
  static void RecordEvents(const char* manager = "net") {
    const std::string m = manager;
    // Writes lines such as "packet 10 5". The packet handler pops an integer, so packets sent to
    // it need four body bytes, and it leaves its packet in kept for a test to look at afterwards.
    Eval("events = {} "
         "local function name(c) return c and c:GetName() or 'nil' end " +
         m + ":SetEventHandler(0, function(c) table.insert(events, 'connect ' .. name(c)) end) " + m +
         ":SetEventHandler(1, function(c, t) table.insert(events, 'close ' .. tostring(t)) end) " + m +
         ":SetEventHandler(2, function(c, p) table.insert(events, 'packet ' .. p:GetType() .. ' ' .. p:PopInt()) "
         "kept = p end)");
  }
  static std::string Events() { return Eval("return table.concat(events, ', ')"); }
  static int EventCount() { return std::stoi(Eval("return table.getn(events)")); }

  std::vector<std::unique_ptr<NetManager>> m_managers;
};

TEST_F(ManagerTest, ThreeManagersTakeIdsFromOneCounterAndOutliveEachOther) {
  NetManager& host = Make("host");
  const uint16_t port = Listen(host);
  RecordEvents("host");
  host.StartMainLoop();
  NetManager* a = &Make("a");
  NetManager& b = Make("b");
  NetManager& c = Make("c");
  // The host's accepts and the three connects draw from one counter: six ids in a row.
  std::vector<int> ids;
  for (NetManager* m : {a, &b, &c}) {
    ids.push_back(m->CreateConnection("127.0.0.1", port));
    const int count = static_cast<int>(ids.size());
    ASSERT_TRUE(PumpUntil({&host}, [&] { return host.GetConnectionsCount() == count; }));
  }
  for (int i = 0; i < 3; ++i) ids.push_back(host.GetConnectionByNum(i)->GetId());
  // The list holds the three connect ids first and the accept ids after them, so it must be sorted
  // before neighbours can be compared.
  std::sort(ids.begin(), ids.end());
  for (size_t i = 1; i < ids.size(); ++i) EXPECT_EQ(ids[i], ids[0] + static_cast<int>(i));
  EXPECT_GT(ids[0], 0);
  // The first manager goes; the others still deliver.
  m_managers.erase(m_managers.begin() + 1);
  // The pointer a dangles from here on and must not be used. b and c still refer to living
  // managers, because erase moves the pointers and not the objects.
  Eval("local p = b:CreatePacket() p:SetType(10) p:PushInt(5) b:GetConnectionByNum(0):SendPacket(p)");
  b.Update();
  ASSERT_TRUE(PumpUntil({&host}, [&] { return Events().find("packet 10 5") != std::string::npos; }));
  ASSERT_TRUE(PumpUntil({&host}, [&] { return host.GetConnectionsCount() == 2; }));
}

TEST_F(ManagerTest, ListenAndConnectFailuresAreLoggedAndGiveZero) {
  NetManager& net = Make();
  Make("other");
  const uint16_t port = Listen(net);
  tln_test::LogTail log;
  EXPECT_EQ(EvalAll("return other:CreateListenSocket(" + std::to_string(port) + ")"), "0");
  // 10048 is the code that EADDRINUSE is read as: net already holds the port.
  EXPECT_TRUE(log.Has("Can't create listen socket on " + std::to_string(port) + " port, error 10048"));
  // Names under .invalid are reserved and do not resolve. A failed lookup must stay out of the
  // cache, while the good one for localhost below goes in.
  EXPECT_EQ(EvalAll("return net:CreateConnection('no-such-host.invalid', 1)"), "0");
  EXPECT_TRUE(log.Has("Can't found host no-such-host.invalid"));
  EXPECT_FALSE(net.IsHostCached("no-such-host.invalid"));
  // No thread accepts here. The kernel completes the handshake for the listening socket, which is
  // enough for the connect to succeed.
  EXPECT_GT(net.CreateConnection("localhost", port), 0);
  EXPECT_TRUE(net.IsHostCached("localhost"));
  // A closed port refuses at once.
  net.CloseListenSocket();
  EXPECT_EQ(net.CreateConnection("localhost", port), 0);
  EXPECT_TRUE(log.Has("WSAECONNREFUSED. Connection refused."));
}

TEST_F(ManagerTest, AConnectThatGetsNoAnswerEndsAtItsTimeOut) {
  NetManager& net = Make();
  // Tests share this setting, so the last line puts 3000 back. The checks in between are EXPECTs,
  // which do not return early and skip that.
  g_Kernel->m_engineCfg->net_ConnectTimeOut.SetFromText("300", false);
  // A listener whose queue is full answers no more handshakes.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  ::listen(fd, 0);
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  const uint16_t port = ntohs(sa.sin_port);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    // Non-blocking, because the connects that find the queue full get no answer and would hold the
    // test up.
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    fillers.push_back(s);
  }
  tln_test::LogTail log;
  EXPECT_EQ(net.CreateConnection("127.0.0.1", port), 0);
  EXPECT_TRUE(log.Has("Can't connect to 127.0.0.1:" + std::to_string(port) +
                      " within 300 ms: WSAETIMEDOUT. Connection timed out."))
      << log.Text();
  for (int s : fillers) ::close(s);
  ::close(fd);
  g_Kernel->m_engineCfg->net_ConnectTimeOut.SetFromText("3000", false);
}

TEST_F(ManagerTest, HandlersAreSetByIndexAndScriptsReachTheTable) {
  NetManager& net = Make();
  const uint16_t port = Listen(net);
  // Indexes 0 to 2 are valid. nil is accepted and leaves the event without a handler, as the
  // number 5 does further down.
  EXPECT_EQ(EvalAll("return net:SetEventHandler(3, function() end), net:SetEventHandler(-1, print), "
                    "net:SetEventHandler(0, function() hit = 'connect' end), net:SetEventHandler(1, nil)"),
            "false,false,true,true");
  // The handler has run by the time CreateConnection returns, with no Update. The count is 1
  // because the thread is not started, so the listening end is not accepted.
  EXPECT_EQ(EvalAll("hit = nil local id = net:CreateConnection('127.0.0.1', " + std::to_string(port) +
                    ") return hit, net:GetConnectionsCount(), net:GetConnectionByNum(0):GetId() == id, "
                    "net:GetConnectionById(id) == net:GetConnectionByNum(0), net:GetConnectionByNum(1), "
                    "net:GetConnectionByName(net:GetConnectionByNum(0):GetName()) ~= nil, "
                    "net:GetConnectionByName('x')"),
            "connect,1,true,true,nil,true,nil");
  // SetMode returns nothing, which becomes nil in the middle of the list.
  EXPECT_EQ(EvalAll("net:SetEventHandler(0, 5) hit = nil net:CreateConnection('127.0.0.1', " + std::to_string(port) +
                    ") return hit, net:GetMode(), net:SetMode(2), net:GetMode()"),
            "nil,0,nil,2");
}

TEST_F(ManagerTest, APeersCloseIsSeenOnTheThreadThenInTheUpdateBeforeDestruction) {
  NetManager& net = Make();
  const uint16_t port = Listen(net);
  RecordEvents();
  net.StartMainLoop();
  uint16_t peerPort = 0;
  {
    // The peer lives in this block, whose end closes its socket and so sets off the close events
    // checked below.
    RawPeer peer(port);
    ASSERT_TRUE(peer.Connected());
    peerPort = peer.LocalPort();
    ASSERT_TRUE(PumpUntil({}, [&] { return EventCount() == 1; }));
    ASSERT_TRUE(peer.Send(Frame(10, {1, 0, 0, 0})));
    ASSERT_TRUE(peer.Send(Frame(11, {2, 0, 0, 0})));
    ASSERT_TRUE(PumpUntil({&net}, [&] { return EventCount() == 3; }));
    // The packet the handler kept is gone after it.
    EXPECT_EQ(EvalAll("return kept.GetSize"), "nil");
  }
  // The thread raises the first event without any update.
  ASSERT_TRUE(PumpUntil({}, [&] { return EventCount() == 4; }));
  // The connection no longer counts once the thread has seen the close, yet its second close event
  // still waits for the update.
  EXPECT_EQ(net.GetConnectionsCount(), 0);
  net.Update();
  EXPECT_EQ(Events(), "connect 127.0.0.1:" + std::to_string(peerPort) +
                          ", packet 10 1, packet 11 2, close true, close false");
}

TEST_F(ManagerTest, TrafficRatesFallToZeroWithoutTraffic) {
  NetManager& net = Make();
  int now = 0;
  net.SetClock([&now] { return now; });
  const uint16_t port = Listen(net);
  net.StartMainLoop();
  RawPeer peer(port);
  ASSERT_TRUE(PumpUntil({&net}, [&] { return net.GetConnectionsCount() == 1; }));
  // 94 body bytes and the six of the header make the 100 expected below.
  ASSERT_TRUE(peer.Send(Frame(10, Bytes(94, 0))));
  int received = 0;
  ASSERT_TRUE(PumpUntil({&net}, [&] {
    net.GetTrafficStats(nullptr, &received, nullptr, nullptr);
    return received == 100;
  }));
  float sendRate = -1.0f;
  float receiveRate = -1.0f;
  int sent = -1;
  // At 2000 the rate is still the old 0. At 4000 it is recomputed, 100 bytes over 4 s = 25, and
  // that is kept at 6000. At 7001, 3001 ms after the last computation, no new bytes have come and
  // it falls to 0, while the total stays 100.
  now = 2000;
  net.GetTrafficStats(&sent, &received, &sendRate, &receiveRate);
  EXPECT_EQ(receiveRate, 0.0f);  // not recomputed yet
  now = 4000;
  net.GetTrafficStats(&sent, &received, &sendRate, &receiveRate);
  EXPECT_EQ(sent, 0);
  EXPECT_EQ(received, 100);
  EXPECT_FLOAT_EQ(receiveRate, 25.0f);
  now = 6000;
  net.GetTrafficStats(nullptr, nullptr, &sendRate, &receiveRate);
  EXPECT_FLOAT_EQ(receiveRate, 25.0f);  // 2000 ms is within the time-out
  now = 7001;
  net.GetTrafficStats(nullptr, &received, &sendRate, &receiveRate);
  EXPECT_EQ(received, 100);
  EXPECT_EQ(receiveRate, 0.0f);
  EXPECT_EQ(sendRate, 0.0f);
}

TEST_F(ManagerTest, ResetEndsAWaitingThreadAndForgetsEverything) {
  NetManager& net = Make();
  const uint16_t port = Listen(net);
  RecordEvents();
  net.StartMainLoop();
  RawPeer peer(port);
  ASSERT_TRUE(PumpUntil({&net}, [&] { return net.GetConnectionsCount() == 1; }));
  // Sets a mode and creates a locator, so that Reset has more to undo than the connection.
  Eval("net:SetMode(3) net:GetNetLocator()");
  ASSERT_TRUE(net.IsThreadRunning());
  Eval("net:Reset()");
  EXPECT_FALSE(net.IsThreadRunning());
  EXPECT_EQ(net.GetConnectionsCount(), 0);
  EXPECT_EQ(net.GetMode(), 0);
  EXPECT_EQ(net.GetListenPort(), 0);
  EXPECT_TRUE(peer.SeesClose());
  // No handler is left: a new connection raises nothing.
  const int before = EventCount();
  Listen(net);
  // A connect raises handler 0 before it returns, so a handler left over would show in the count
  // at once. It also shows the manager working again after a Reset.
  net.CreateConnection("127.0.0.1", net.GetListenPort());
  EXPECT_EQ(EventCount(), before);
}

TEST_F(ManagerTest, AcceptHandlersRunWhileTheMainThreadHoldsTheCallLockAndConnects) {
  NetManager& host = Make("host");
  const uint16_t port = Listen(host);
  Eval("accepted = 0 host:SetEventHandler(0, function(c) accepted = accepted + 1 end)");
  host.StartMainLoop();
  // The main thread's script connects over and over while the host's thread accepts and wants
  // to raise its handler: neither may wait for the other.
  auto run = std::async(std::launch::async, [&] {
    return EvalAll("local made = 0 for i = 1, 30 do if host:CreateConnection('127.0.0.1', " + std::to_string(port) +
                   ") > 0 then made = made + 1 end end return made");
  });
  if (run.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the script and the network thread wait for each other";
    // The future of std::async waits in its destructor for the task, so returning from the test
    // would hang as well. Leaving the process is the way out of a deadlock.
    std::_Exit(1);
  }
  EXPECT_EQ(run.get(), "30");
  // Both ends belong to host, so 30 connections raise the handler 60 times, 30 for the connects
  // and 30 for the accepts. The hostile tests see the count stop at 61, so a larger loop may not
  // fit.
  ASSERT_TRUE(PumpUntil({&host}, [&] { return Eval("return accepted") == "60"; }));
  EXPECT_EQ(host.GetConnectionsCount(), 60);
  Eval("accepted = nil");
}

}  // namespace
