#include "ai/GameLogic.h"

#include "engine/core/StaticInit.h"

namespace ai {

namespace {

// Built before the entry point; its commands go back through the kernel's hooks at exit.
constinit CommandLog g_commandLog;
TLN_STATIC_ROW(40, "game logic", "the command log", [] { return g_commandLog.GetCommands().empty(); });

}  // namespace

CommandLog& GetCommandLog() { return g_commandLog; }

void PostPlayerCommand(int playerId, int commandType, int recipientObjId, tln::AIParam param1,
                       tln::AIParam param2, tln::AIParam param3) {
  CommandLog& log = GetCommandLog();
  if (log.GetMode() != CommandLog::kRecording) return;
  PlayerCommand command;
  command.playerId = playerId;
  command.commandType = commandType;
  command.recipientObjId = recipientObjId;
  command.param1 = std::move(param1);
  command.param2 = std::move(param2);
  command.param3 = std::move(param3);
  log.Add(std::move(command));
}

}  // namespace ai
