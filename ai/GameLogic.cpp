#include "ai/GameLogic.h"

#include <atomic>

namespace ai {

CommandLog& GetCommandLog() {
  static CommandLog log;
  return log;
}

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

namespace {
std::atomic<PauseListener> g_pauseListener{nullptr};
}  // namespace

void SetPauseListener(PauseListener listener) { g_pauseListener.store(listener, std::memory_order_release); }

void AIServer::SetPause(bool paused) {
  m_paused = paused;
  if (PauseListener listener = g_pauseListener.load(std::memory_order_acquire)) listener(paused);
}

}  // namespace ai
