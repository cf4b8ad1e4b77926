#pragma once
// The LAN game browser: a hosting game announces itself in a datagram every two seconds; a
// browsing game listens on the locator port and keeps the hosts it heard recently.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/rtClass.h"
#include "core/stringtln.h"
#include "engine/script/Scriptable.h"
#include "platform/winsock/Sockets.h"

namespace tln {

struct ServerInfo {
  sock::Address address;
  int gamePort = 0;
  CStr gameName;
  CStr mapName;
  int players = 0;
  int maxPlayers = 0;
  int lastHeard = 0;
};

class NetLocator : public IScriptable {
 public:
  static constexpr const char* kGreeting = "Tolvane NetManager v2.0";
  static constexpr int kAnnounceEveryMs = 2000;
  static constexpr int kForgetAfterMs = 4000;
  static constexpr size_t kMaxDatagram = 1000;
  // Hosts kept at most: a flood from many ports fills no more.
  static constexpr size_t kMaxServers = 256;
  // Datagrams read in one poll at most, so that a flood does not hold the frame.
  static constexpr int kMaxReadsPerPoll = 512;
  enum Mode : int { kIdle = 0, kAnnouncing = 1, kListening = 2 };

  // clock: milliseconds; announcements go to announceTo (network order) on the locator port.
  NetLocator(std::function<int()> clock, uint32_t announceTo);
  ~NetLocator() override;
  NetLocator(const NetLocator&) = delete;
  NetLocator& operator=(const NetLocator&) = delete;
  TLN_DECLARE_CLASS()

  bool StartLikeServer(int gamePort, int locatorPort, const CStr& gameName, const CStr& mapName, int maxPlayers);
  bool StartLikeClient(int locatorPort);
  bool IsActive() const { return m_socket != sock::kInvalidSocket; }
  int GetMode() const { return m_mode; }
  void SetPlayersCount(int players);
  // True when the list changed or an announcement went out.
  bool Poll();
  // A received datagram: true when the list changed.
  bool HandleDatagram(const uint8_t* bytes, size_t size, const sock::Address& from, int now);
  void Close();

  const std::vector<ServerInfo>& GetServers() const { return m_servers; }
  uint16_t GetLocalPort() const { return m_socket == sock::kInvalidSocket ? 0 : sock::LocalPort(m_socket); }

 private:
  bool OpenSocket(int port);

  std::function<int()> m_clock;
  uint32_t m_announceTo;
  sock::Socket m_socket = sock::kInvalidSocket;
  int m_mode = kIdle;
  std::vector<ServerInfo> m_servers;
  int m_lastAnnounce;
};

extern const ScriptEntry kNetLocatorScriptEntries[];
inline const Class* NetLocatorParentClass() { return &IScriptable::StaticClass(); }
inline constinit Class g_classNetLocator =
    MakeClass("NetLocator", sizeof(NetLocator), nullptr, &NetLocatorParentClass, kNetLocatorScriptEntries);
inline Class& NetLocator::StaticClass() { return g_classNetLocator; }

}  // namespace tln
