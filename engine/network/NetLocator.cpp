// The LAN game browser: announcements, the list of hosts heard and the script methods.
#include "engine/network/NetLocator.h"

#include <cstring>
#include <string>

#include "engine/network/NetPacket.h"
#include "engine/script/lua/lua.h"

namespace tln {

// Finds games on the local network over UDP, with one object that either announces or listens. The
// start methods close whatever ran before, set the mode and open a socket; Poll, called regularly,
// then does the timed work of that mode. Both modes share m_servers: an announcer keeps one entry,
// its own game with the destination address, while a listener keeps the hosts it heard.
// HandleDatagram reads the fields in the order in which Poll writes them, so the two must change
// together. The script functions at the end are thin wrappers that take the object at stack index
// 1.
NetLocator::NetLocator(std::function<int()> clock, uint32_t announceTo)
    : m_clock(std::move(clock)), m_announceTo(announceTo), m_lastAnnounce(0) {}

NetLocator::~NetLocator() { Close(); }

// Clearing the list matters when the mode changes: an announcer's own entry must not show up as a
// host that was heard.
void NetLocator::Close() {
  sock::Close(m_socket);
  m_socket = sock::kInvalidSocket;
  m_mode = kIdle;
  m_servers.clear();
}

bool NetLocator::OpenSocket(int port) {
  m_socket = sock::OpenUdp();
  if (m_socket == sock::kInvalidSocket) return false;
  // A UDP socket may not send to a broadcast address without this option.
  sock::SetOption(m_socket, sock::Option::kBroadcast, 1);
  sock::SetOption(m_socket, sock::Option::kNoLinger, 1);
  // IP 0 binds on every local interface. On failure the socket is made invalid again, so IsActive
  // tells the truth.
  if (!sock::Bind(m_socket, sock::Address{0, static_cast<uint16_t>(port)})) {
    sock::Close(m_socket);
    m_socket = sock::kInvalidSocket;
    return false;
  }
  return true;
}

bool NetLocator::StartLikeServer(int gamePort, int locatorPort, const CStr& gameName, const CStr& mapName,
                                 int maxPlayers) {
  Close();
  m_mode = kAnnouncing;
  ServerInfo own;
  // This is where announcements are sent, not the address of this machine.
  own.address = sock::Address{m_announceTo, static_cast<uint16_t>(locatorPort)};
  own.gamePort = gamePort;
  own.gameName = gameName;
  own.mapName = mapName;
  own.maxPlayers = maxPlayers;
  m_servers.push_back(own);
  // Port 0 lets the system pick a free port, which leaves the locator port to listeners on the
  // same machine.
  return OpenSocket(0);
}

bool NetLocator::StartLikeClient(int locatorPort) {
  Close();
  m_mode = kListening;
  return OpenSocket(locatorPort);
}

void NetLocator::SetPlayersCount(int players) {
  // The new count goes out with the next announcement. In listening mode the front entry would be
  // some other host, hence the mode test.
  if (m_mode == kAnnouncing && !m_servers.empty()) m_servers.front().players = players;
}

bool NetLocator::HandleDatagram(const uint8_t* bytes, size_t size, const sock::Address& from, int now) {
  if (size > kMaxDatagram) return false;
  NetPacket packet;
  if (packet.SetData(bytes, size) == 0) return false;
  std::string greeting;
  if (!packet.PopString(greeting) || greeting != kGreeting) return false;
  // The list size stands for "not known": with 3 hosts, found is 0 to 2 for a known sender and 3
  // for a new one. IP and port together identify a host, so two games on one machine stay apart.
  size_t found = m_servers.size();
  for (size_t i = 0; i < m_servers.size(); ++i) {
    if (m_servers[i].address.ip == from.ip && m_servers[i].address.port == from.port) found = i;
  }
  if (packet.GetType() == NetPacket::kTypeAnnounce) {
    ServerInfo info;
    info.address = from;
    info.gamePort = packet.Pop<int32_t>();
    std::string text;
    packet.PopString(text);
    info.gameName = CStr(text.c_str());
    packet.PopString(text);
    info.mapName = CStr(text.c_str());
    info.players = packet.Pop<int32_t>();
    info.maxPlayers = packet.Pop<int32_t>();
    info.lastHeard = now;
    // A known host is replaced in place, even when the list is full, and keeps its index; only new
    // hosts count against the limit.
    if (found < m_servers.size()) {
      m_servers[found] = info;
    } else if (m_servers.size() < kMaxServers) {
      m_servers.push_back(info);
    } else {
      return false;
    }
    return true;
  }
  if (packet.GetType() == NetPacket::kTypeClose && found < m_servers.size()) {
    m_servers.erase(m_servers.begin() + static_cast<long>(found));
    return true;
  }
  return false;
}

bool NetLocator::Poll() {
  const int now = m_clock ? m_clock() : 0;
  if (m_mode == kAnnouncing) {
    // The interval must be exceeded: 2000 ms after the last announcement this still waits, at 2001
    // ms it goes on.
    if (now - m_lastAnnounce <= kAnnounceEveryMs || m_servers.empty()) return false;
    const ServerInfo& own = m_servers.front();
    NetPacket packet;
    packet.SetType(NetPacket::kTypeAnnounce);
    packet.PushString(kGreeting, std::char_traits<char>::length(kGreeting));
    packet.Push<int32_t>(own.gamePort);
    packet.PushString(own.gameName.c_str(), std::strlen(own.gameName.c_str()));
    packet.PushString(own.mapName.c_str(), std::strlen(own.mapName.c_str()));
    packet.Push<int32_t>(own.players);
    packet.Push<int32_t>(own.maxPlayers);
    if (IsActive()) {
      int error = 0;
      sock::SendTo(m_socket, packet.Data(), static_cast<size_t>(packet.GetLength()), own.address, &error);
    }
    m_lastAnnounce = now;
    return true;
  }
  if (m_mode != kListening) return false;
  bool changed = false;
  if (IsActive()) {
    // The spare byte lets a datagram of 1001 bytes fail the size test while one of exactly 1000
    // passes.
    uint8_t datagram[kMaxDatagram + 1];
    for (int reads = 0; reads < kMaxReadsPerPoll && sock::Readable(m_socket); ++reads) {
      sock::Address from;
      int error = 0;
      const long n = sock::RecvFrom(m_socket, datagram, sizeof datagram, &from, &error);
      if (n < 0) break;
      // A datagram above the limit reports its whole size and is skipped.
      if (static_cast<size_t>(n) > kMaxDatagram) continue;
      // The call stands left of the || so that it runs for each datagram, even once changed is
      // true.
      changed = HandleDatagram(datagram, static_cast<size_t>(n), from, now) || changed;
    }
  }
  // A host last heard at 10000 stays at 14000 and goes at 14001. After an erase the next entry
  // moves into slot i, so i advances only when the entry is kept.
  for (size_t i = 0; i < m_servers.size();) {
    if (now - m_servers[i].lastHeard > kForgetAfterMs) {
      m_servers.erase(m_servers.begin() + static_cast<long>(i));
      changed = true;
    } else {
      ++i;
    }
  }
  return changed;
}

// ---- Script methods ---------------------------------------------------------------------
namespace {

NetLocator* Self(lua_State* L) { return GetScriptSelf<NetLocator>(L); }

int Int(lua_State* L, int index) { return static_cast<int>(NetScriptInteger(lua_tonumber(L, index))); }

CStr Text(lua_State* L, int index) {
  // lua_tostring gives null for a value that is neither string nor number; that becomes empty
  // text.
  const char* text = lua_tostring(L, index);
  return CStr(text ? text : "");
}

int ScriptIsActive(lua_State* L) {
  NetLocator* n = Self(L);
  if (!n) return 0;
  lua_pushboolean(L, n->IsActive());
  return 1;
}

int ScriptStartLikeServer(lua_State* L) {
  NetLocator* n = Self(L);
  if (!n) return 0;
  lua_pushboolean(L, n->StartLikeServer(Int(L, 2), Int(L, 3), Text(L, 4), Text(L, 5), Int(L, 6)));
  return 1;
}

int ScriptStartLikeClient(lua_State* L) {
  NetLocator* n = Self(L);
  if (!n) return 0;
  lua_pushboolean(L, n->StartLikeClient(Int(L, 2)));
  return 1;
}

int ScriptGetServersCount(lua_State* L) {
  NetLocator* n = Self(L);
  if (!n) return 0;
  lua_pushnumber(L, static_cast<lua_Number>(n->GetServers().size()));
  return 1;
}

void SetField(lua_State* L, const char* key, lua_Number value) {
  lua_pushstring(L, key);
  lua_pushnumber(L, value);
  // The table lies below key and value, at -3; the call pops both and leaves the table on top for
  // the next field.
  lua_settable(L, -3);
}

void SetField(lua_State* L, const char* key, const CStr& value) {
  lua_pushstring(L, key);
  lua_pushstring(L, value.c_str());
  lua_settable(L, -3);
}

int ScriptGetServerInfo(lua_State* L) {
  NetLocator* n = Self(L);
  if (!n) return 0;
  const double index = lua_tonumber(L, 2);
  lua_newtable(L);
  const auto& servers = n->GetServers();
  // Indexes start at 0. The test is made on the double and negated, so NaN and out-of-range values
  // fail it before the cast; the script then gets an empty table.
  if (!(index >= 0 && index < static_cast<double>(servers.size()))) return 1;
  const ServerInfo& s = servers[static_cast<size_t>(index)];
  // The address is in network order, so its bytes in memory are already in dotted order.
  const auto* b = reinterpret_cast<const uint8_t*>(&s.address.ip);
  SetField(L, "gamePort", s.gamePort);
  SetField(L, "gameName", s.gameName);
  SetField(L, "mapName", s.mapName);
  SetField(L, "playersCount", s.players);
  SetField(L, "maxPlayers", s.maxPlayers);
  SetField(L, "host", FormatStr("%i.%i.%i.%i", b[0], b[1], b[2], b[3]));
  return 1;
}

int ScriptSetPlayersCount(lua_State* L) {
  if (NetLocator* n = Self(L)) n->SetPlayersCount(Int(L, 2));
  return 0;
}

}  // namespace

// The header declares this array without a size, so the row of nulls has to stay last to mark its
// end.
const ScriptEntry kNetLocatorScriptEntries[] = {
    {"IsActive", 0, &ScriptIsActive, nullptr, "bool", "", ""},
    {"StartLikeServer", 0, &ScriptStartLikeServer, nullptr, "bool",
     "int gamePort, int locatorPort, const char* gameName, const char* mapName, int maxPlayers", ""},
    {"StartLikeClient", 0, &ScriptStartLikeClient, nullptr, "bool", "int locatorPort", ""},
    {"GetServersCount", 0, &ScriptGetServersCount, nullptr, "int", "", ""},
    {"GetServerInfo", 0, &ScriptGetServerInfo, nullptr, "table", "int index", ""},
    {"SetPlayersCount", 0, &ScriptSetPlayersCount, nullptr, "void", "int players", ""},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace tln
