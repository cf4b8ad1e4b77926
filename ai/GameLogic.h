#pragma once
// The game logic as the impulse handlers reach it. (Placeholder: least form until the player
// commands land: the player command log records what is posted, and the current object
// container its player.)
#include <vector>

#include "ai/AIServer.h"
#include "script/AIParam.h"

namespace ai {

// One command of a player, as the game logic carries it out.
struct PlayerCommand {
  int playerId = -1;
  int commandType = 0;
  int recipientObjId = -1;
  tln::AIParam param1;
  tln::AIParam param2;
  tln::AIParam param3;
};

// The global log of player commands; only mode 1 (recording) keeps what is posted.
class CommandLog {
 public:
  static constexpr int kRecording = 1;

  int GetMode() const { return m_mode; }
  void SetMode(int mode) { m_mode = mode; }
  const std::vector<PlayerCommand>& GetCommands() const { return m_commands; }
  void Add(PlayerCommand command) { m_commands.push_back(std::move(command)); }
  void Clear() { m_commands.clear(); }

 private:
  int m_mode = kRecording;
  std::vector<PlayerCommand> m_commands;
};

CommandLog& GetCommandLog();

// Logs the command while the log records; otherwise drops it. The parameters are released
// in either case.
void PostPlayerCommand(int playerId, int commandType, int recipientObjId, tln::AIParam param1,
                       tln::AIParam param2, tln::AIParam param3);

// The object container's player, as its script method "SetPlayerInfo" sets it.
struct ContainerPlayerInfo {
  int playerId = -1;
  int playerBelong = -1;
};

// The current container: set when the server creates one, null before and after it is
// released.
inline ContainerPlayerInfo* g_CurrentContainer = nullptr;

}  // namespace ai
