/*
 * Checks how a connection turns a byte stream into packets, sends queued ones and closes. The
 * early tests build a connection without a socket, feed bytes to Consume and collect the finished
 * packets with TakeReceived. The later ones let a NetManager connect to a plain listening socket,
 * whose accepted end plays the peer and sees the raw bytes. They start no network thread, so
 * queued packets leave when the test calls Update. On the wire a packet is a two-byte type, a
 * four-byte length that includes these six header bytes, both low byte first, then the body.
 */
#include "engine/network/NetConnection.h"

#include <gtest/gtest.h>
#include <netinet/tcp.h>

#include <cerrno>
#include <string>

#include "tests/engine/network/net_fixture.h"

namespace {

using net_test::Bytes;
using net_test::Frame;
using net_test::RawPeer;
using tln::NetConnection;
using tln::NetPacket;

// A connection without a socket: the stream's reassembly alone.
NetConnection Detached() {
  uint32_t ip = 0;
  tln::sock::ParseDotted("10.0.0.5", &ip);
  return NetConnection(tln::sock::kInvalidSocket, tln::sock::Address{ip, 3322});
}

// Moves the finished packets out, so a second call returns just those completed since. One call
// hands over at most kMaxReceivedPackets, as the flood test shows.
std::vector<std::unique_ptr<NetPacket>> Taken(NetConnection& c) {
  std::vector<std::unique_ptr<NetPacket>> out;
  c.TakeReceived(out);
  return out;
}

class ConnectionTest : public net_test::NetTest {};

TEST_F(ConnectionTest, ReadsAreSplitIntoPacketsInOrderWhateverTheirCuts) {
  // The packets are 9, 26 and 6 bytes long, 41 together. The last has no body, so it is complete
  // as soon as its header is.
  const Bytes a = Frame(10, {1, 2, 3});
  const Bytes b = Frame(11, Bytes(20, 7));
  const Bytes c = Frame(12, {});
  Bytes stream = a;
  stream.insert(stream.end(), b.begin(), b.end());
  stream.insert(stream.end(), c.begin(), c.end());
  struct Case {
    const char* name;
    std::vector<size_t> cuts;  // sizes of the reads; the rest comes last
  };
  // A cut of 3 leaves the type and one length byte for the first read, a cut of 4 one length byte
  // more. a.size() + 2 is 11: that read completes the first packet and ends after the second one's
  // type.
  const Case cases[] = {
      {"all in one read", {}},
      {"header split", {3}},
      {"length field split", {4}},
      {"first packet and part of the second", {a.size() + 2}},
      {"split at the packet's end", {a.size()}},
  };
  for (const Case& k : cases) {
    NetConnection conn = Detached();
    size_t at = 0;
    for (size_t cut : k.cuts) {
      ASSERT_TRUE(conn.Consume(stream.data() + at, cut)) << k.name;
      at += cut;
    }
    ASSERT_TRUE(conn.Consume(stream.data() + at, stream.size() - at)) << k.name;
    auto got = Taken(conn);
    ASSERT_EQ(got.size(), 3u) << k.name;
    EXPECT_EQ(got[0]->GetType(), 10) << k.name;
    EXPECT_EQ(got[0]->GetLength(), 9) << k.name;
    EXPECT_EQ(got[1]->GetType(), 11) << k.name;
    // Index 25 is the last byte of the 26-byte packet, so a body shifted or cut short between
    // reads would show here.
    EXPECT_EQ(got[1]->Data()[6 + 19], 7) << k.name;
    EXPECT_EQ(got[2]->GetLength(), 6) << k.name;
    EXPECT_EQ(conn.GetBytesReceived(), static_cast<long>(stream.size())) << k.name;
  }
  // One byte a read: nothing until the last byte of each packet.
  NetConnection conn = Detached();
  for (size_t i = 0; i < stream.size(); ++i) {
    ASSERT_TRUE(conn.Consume(stream.data() + i, 1));
    auto got = Taken(conn);
    // True at i = 8, 34 and 40. Taking after every byte shows that a packet is neither handed over
    // early nor held back until the next one begins.
    const bool ends = i + 1 == a.size() || i + 1 == a.size() + b.size() || i + 1 == stream.size();
    EXPECT_EQ(got.size(), ends ? 1u : 0u) << i;
  }
}

TEST_F(ConnectionTest, TheLongestPacketCompletes) {
  const Bytes big = Frame(20, Bytes(NetPacket::kMaxSize - 6, 0x33));
  NetConnection conn = Detached();
  // The first 40000 bytes include the whole header, so the length is known and the part must be
  // kept until the rest comes.
  ASSERT_TRUE(conn.Consume(big.data(), 40000));
  EXPECT_TRUE(Taken(conn).empty());
  ASSERT_TRUE(conn.Consume(big.data() + 40000, big.size() - 40000));
  auto got = Taken(conn);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]->GetLength(), NetPacket::kMaxSize);
}

TEST_F(ConnectionTest, ALengthFieldNoPacketCanHaveClosesTheConnection) {
  // 0, 1, 5 and -1 are less than the header's own six bytes; 65537 and 0x7FFFFFFF are more than
  // the longest packet. A refused length closes the connection, hence a new one for each case.
  for (int64_t length : {0LL, 5LL, -1LL, 65537LL, 0x7FFFFFFFLL, 1LL}) {
    NetConnection conn = Detached();
    const Bytes good = Frame(10, {1});
    ASSERT_TRUE(conn.Consume(good.data(), good.size()));
    tln_test::LogTail log;
    // The third argument goes into the length field in place of the true length. No body follows,
    // so the header alone must be enough to refuse.
    const Bytes bad = Frame(10, {}, length);
    EXPECT_FALSE(conn.Consume(bad.data(), bad.size())) << length;
    EXPECT_TRUE(conn.IsClosed()) << length;
    EXPECT_TRUE(log.Has("Protocol error from 10.0.0.5:3322")) << length;
    EXPECT_EQ(Taken(conn).size(), 1u) << length;  // what came before stays
  }
}

TEST_F(ConnectionTest, AFloodPausesReadingUntilTheUpdateTakesThePackets) {
  NetConnection conn = Detached();
  Bytes stream;
  const size_t total = 3 * NetConnection::kMaxReceivedPackets;
  for (size_t i = 0; i < total; ++i) {
    // One body byte makes a 7-byte packet. It holds the packet's number modulo 256, and the check
    // below wraps its counter the same way.
    const Bytes f = Frame(10, {static_cast<uint8_t>(i)});
    stream.insert(stream.end(), f.begin(), f.end());
  }
  // As many bytes as one read brings; the rest of the stream waits in the socket.
  const size_t first = 60000;
  // Pausing is no error: Consume still returns true, while false means that the connection was
  // closed.
  ASSERT_TRUE(conn.Consume(stream.data(), first));
  EXPECT_TRUE(conn.ReadPaused());
  // Each update takes at most a queue's worth; the bytes kept while paused become packets as
  // it takes them, in order.
  const size_t whole = first / 7;
  // 60000 / 7 gives 8571 whole packets and 3 bytes over. Two takes return a full queue, the third
  // the remainder, and the fourth nothing, because 3 bytes are no packet yet.
  const size_t expected[] = {NetConnection::kMaxReceivedPackets, NetConnection::kMaxReceivedPackets,
                             whole - 2 * NetConnection::kMaxReceivedPackets, 0};
  size_t next = 0;
  for (size_t n : expected) {
    std::vector<std::unique_ptr<NetPacket>> out;
    conn.TakeReceived(out);
    ASSERT_EQ(out.size(), n) << next;
    for (auto& p : out) ASSERT_EQ(p->Data()[6], static_cast<uint8_t>(next++));
  }
  EXPECT_FALSE(conn.ReadPaused());
  // While paused, a full buffer takes no more bytes: the rest would wait in the socket.
  NetConnection full = Detached();
  Bytes many;
  while (many.size() < 2 * NetConnection::kBufferSize) {
    const Bytes f = Frame(10, {});
    many.insert(many.end(), f.begin(), f.end());
  }
  EXPECT_TRUE(full.Consume(many.data(), many.size()));
  EXPECT_TRUE(full.ReadPaused());
}

TEST_F(ConnectionTest, NamesAndErrorTexts) {
  EXPECT_EQ(std::string(Detached().GetName().c_str()), "10.0.0.5:3322");
  EXPECT_EQ(Detached().GetSkipTypesAfter(), -1);
  EXPECT_EQ(Detached().GetState(), NetConnection::kNew);
  struct Case {
    int code;
    const char* text;
  };
  // Numbers without a text of their own, zero and negative ones included, get the fallback with
  // the number in it.
  const Case cases[] = {
      {6, "WSA_INVALID_HANDLE. Specified event object handle is invalid."},
      {10054, "WSAECONNRESET. Connection reset by peer."},
      {11004, "WSANO_DATA. Valid name, no data record of requested type."},
      {0, "Unknown network error code (0)."},
      {10059, "Unknown network error code (10059)."},
      {-7, "Unknown network error code (-7)."},
  };
  for (const Case& c : cases) EXPECT_EQ(std::string(tln::NetErrorText(c.code).c_str()), c.text) << c.code;
  // The system's numbers read as the codes the texts are for.
  const std::pair<int, int> errnos[] = {{ECONNREFUSED, 10061}, {ECONNRESET, 10054}, {EWOULDBLOCK, 10035},
                                        {EADDRINUSE, 10048},   {ETIMEDOUT, 10060},  {EPIPE, 10058},
                                        {EHOSTUNREACH, 10065}, {ENOTCONN, 10057}};
  for (const auto& [e, code] : errnos) EXPECT_EQ(tln::sock::WsaCodeOf(e), code) << e;
}

// A plain listening socket on the loopback interface that the manager connects to.
class Listener {
 public:
  // Binds to port 0, so the system picks a free port, which is read back for Port(). The buffer
  // size has to be set before the socket listens: a connection made earlier would keep the old
  // one.
  explicit Listener(int backlog = 16, int receiveBuffer = 0) {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Accepted sockets take it: a small one makes the sender's queue grow early.
    if (receiveBuffer > 0) ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::listen(m_fd, backlog);
    socklen_t len = sizeof sa;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&sa), &len);
    m_port = ntohs(sa.sin_port);
  }
  ~Listener() { ::close(m_fd); }
  uint16_t Port() const { return m_port; }
  // Blocks until a connection is waiting, so it belongs after CreateConnection. The kernel
  // completes the handshake without it.
  RawPeer Accept() const { return RawPeer::Adopt(::accept(m_fd, nullptr, nullptr)); }

 private:
  int m_fd = -1;
  uint16_t m_port = 0;
};

class LoopbackConnectionTest : public net_test::NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    m_net = std::make_unique<tln::NetManager>();
    Publish(*m_net, "net");
  }
  void TearDown() override {
    // The manager goes while the script state still exists. Clearing the global and collecting
    // then leaves no script value of it for the next test.
    m_net.reset();
    Eval("net = nil collectgarbage()");
    NetTest::TearDown();
  }
  std::unique_ptr<tln::NetManager> m_net;
  Listener m_listener{16, 4096};
};

TEST_F(LoopbackConnectionTest, ASocketIsSetUpWithItsLogLines) {
  tln_test::LogTail log;
  const int id = m_net->CreateConnection("127.0.0.1", m_listener.Port());
  ASSERT_GT(id, 0);
  RawPeer peer = m_listener.Accept();
  NetConnection* c = m_net->GetConnectionById(id);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(std::string(c->GetName().c_str()), "127.0.0.1:" + std::to_string(m_listener.Port()));
  EXPECT_TRUE(log.Has("Previous net buffer size "));
  EXPECT_TRUE(log.Has("New net buffer size "));
  int noDelay = 0;
  socklen_t len = sizeof noDelay;
  ::getsockopt(c->GetSocket(), IPPROTO_TCP, TCP_NODELAY, &noDelay, &len);
  EXPECT_EQ(noDelay, 1);
  // Starts with lingering on, so the zero checked below must come from the socket and not from the
  // variable.
  linger l{1, 1};
  len = sizeof l;
  ::getsockopt(c->GetSocket(), SOL_SOCKET, SO_LINGER, &l, &len);
  EXPECT_EQ(l.l_onoff, 0);
  int size = 0;
  len = sizeof size;
  ::getsockopt(c->GetSocket(), SOL_SOCKET, SO_SNDBUF, &size, &len);
  // Linux reports double the size that was asked for, so this is a lower bound and not an exact
  // number.
  EXPECT_GE(size, 1000000);
  // GetStats stands last because it gives two values, a userdata and the 5. Lua cuts a call to one
  // value anywhere else in a list.
  EXPECT_EQ(EvalAll("local c = net:GetConnectionById(" + std::to_string(id) +
                    ") return c:GetSkipTypesAfter(), c:IsFreezed(), c:GetId() == c:GetServerId(), c:GetStats(5)"),
            "-1,false,true,userdata,5");
}

TEST_F(LoopbackConnectionTest, AFrozenConnectionSendsNothingUntilUnfrozen) {
  const int id = m_net->CreateConnection("127.0.0.1", m_listener.Port());
  RawPeer peer = m_listener.Accept();
  const std::string c = "net:GetConnectionById(" + std::to_string(id) + ")";
  EXPECT_EQ(Eval("local c = " + c + " c:Freeze() local p = net:CreatePacket() p:SetType(10) p:PushInt(77) "
                 "c:SendPacket(p) kept = p return c:IsFreezed()"),
            "true");
  for (int i = 0; i < 3; ++i) m_net->Update();
  // Three updates have run, so an empty read means that the freeze held the packet back, not that
  // no send was tried.
  EXPECT_TRUE(peer.Read(1, 100).empty());
  // The connection took the packet: the script's value holds none now.
  EXPECT_EQ(EvalAll("return kept.GetSize"), "nil");
  Eval(c + ":Unfreeze()");
  m_net->Update();
  // Type 10, length 10 (six header bytes and a four-byte integer), then 77, low byte first.
  EXPECT_EQ(peer.Read(10), (Bytes{10, 0, 10, 0, 0, 0, 77, 0, 0, 0}));
  // Unlike SendPacket, this sends without an Update and leaves the packet with the script's value,
  // which still answers GetSize with 6.
  EXPECT_EQ(Eval("kept = nil local p = net:CreatePacket() p:SetType(11) local ok = " + c +
                 ":SendPacketImmediate(p) return ok and p:GetSize()"),
            "6");
  EXPECT_EQ(peer.Read(6), (Bytes{11, 0, 6, 0, 0, 0}));
}

TEST_F(LoopbackConnectionTest, CloseSendsTheClosePacketAndAPeersCloseIsGraceful) {
  const int first = m_net->CreateConnection("127.0.0.1", m_listener.Port());
  RawPeer closedHere = m_listener.Accept();
  Eval("net:CloseConnection(net:GetConnectionById(" + std::to_string(first) + "))");
  // The close packet is type 3 without a body. It goes out within CloseConnection, as no Update
  // follows, and the connection can still be found by its id in the closed state.
  EXPECT_EQ(closedHere.Read(6), (Bytes{3, 0, 6, 0, 0, 0}));
  EXPECT_EQ(m_net->GetConnectionById(first)->GetState(), NetConnection::kClosed);

  const int second = m_net->CreateConnection("127.0.0.1", m_listener.Port());
  RawPeer closing = m_listener.Accept();
  NetConnection* c = m_net->GetConnectionById(second);
  tln_test::LogTail log;
  closing.Close();
  // The empty list means that no manager is updated: the test calls Receive itself, and it returns
  // false once the end of the peer's stream is reached.
  ASSERT_TRUE(net_test::PumpUntil({}, [&] { return !c->Receive(); }));
  EXPECT_EQ(c->GetState(), NetConnection::kClosed);
  EXPECT_TRUE(log.Has("Connection gracefully closed."));
}

TEST_F(LoopbackConnectionTest, APartialSendGoesOnFromWhereItStopped) {
  const int id = m_net->CreateConnection("127.0.0.1", m_listener.Port());
  RawPeer peer = m_listener.Accept();
  NetConnection* c = m_net->GetConnectionById(id);
  // Packets until the socket takes no more, each a different fill byte.
  const int count = 100;
  // 15000 integers make a 60000-byte body, so 100 packets come to 6000600 bytes, far more than the
  // listener's small receive buffer lets through while nobody reads.
  for (int i = 0; i < count; ++i) {
    auto p = std::make_unique<NetPacket>();
    p->SetType(10);
    for (int k = 0; k < 60000; k += 4) p->Push<int32_t>(i);
    c->QueuePacket(std::move(p));
  }
  m_net->Update();
  // Without packets left over at this point the test would say nothing about resuming a send.
  ASSERT_GT(c->GetQueuedPackets(), 0u) << "the socket took everything at once";
  // The reader takes the stream; the update sends the rest as it goes.
  Bytes stream;
  const size_t whole = static_cast<size_t>(count) * 60006;
  while (stream.size() < whole && !c->IsClosed()) {
    m_net->Update();
    const Bytes got = peer.Read(std::min<size_t>(1 << 20, whole - stream.size()), 200);
    // Nothing read and nothing queued means that no more bytes will come. Without this exit, lost
    // bytes would keep the loop running for ever.
    if (got.empty() && c->GetQueuedPackets() == 0) break;
    stream.insert(stream.end(), got.begin(), got.end());
  }
  ASSERT_EQ(stream.size(), whole);
  for (int i = 0; i < count; ++i) {
    // Packets lie 60006 bytes apart, so a byte lost or sent twice on resuming moves later headers
    // off their places. The last byte checked is the high byte of the fill integer, 0 for numbers
    // below 100.
    const size_t at = static_cast<size_t>(i) * 60006;
    ASSERT_EQ(stream[at], 10) << i;
    ASSERT_EQ(stream[at + 2] | stream[at + 3] << 8 | stream[at + 4] << 16, 60006) << i;
    ASSERT_EQ(stream[at + 6], static_cast<uint8_t>(i)) << i;
    ASSERT_EQ(stream[at + 60005], 0) << i;
  }
}

TEST_F(LoopbackConnectionTest, APeerThatNeverReadsIsClosedAtTheQueueCapAndUpdateNeverBlocks) {
  const int id = m_net->CreateConnection("127.0.0.1", m_listener.Port());
  RawPeer peer = m_listener.Accept();
  tln_test::LogTail log;
  // The bound of 1000, about 60 MB, ends the loop if the cap does not act. The loop looks the
  // connection up again on every pass, because Update destroys it at the cap and an old pointer
  // would dangle.
  int queued = 0;
  // Without a network thread the update itself finishes a closed connection.
  for (NetConnection* c = nullptr; queued < 1000 && (c = m_net->GetConnectionById(id)) != nullptr; ++queued) {
    auto p = std::make_unique<NetPacket>();
    for (int k = 0; k < 60000; k += 4) p->Push<int32_t>(queued);
    c->QueuePacket(std::move(p));
    // Nobody reads from the peer, so an update that waited for room in the socket would hang here.
    m_net->Update();
  }
  EXPECT_EQ(m_net->GetConnectionById(id), nullptr);
  EXPECT_LT(queued, 1000);
  EXPECT_TRUE(log.Has("does not read"));
}

}  // namespace
