#pragma once
// The player commands: what a player (or the engine on a player's behalf) asks of the game,
// grouped per game frame, applied through the container's "CallApplyCommand", kept per frame
// number and written to "Replay.rep" in the map folder, from which a later run can apply them
// again on the same frames. Main thread only.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ai/AIServer.h"
#include "script/AIParam.h"

namespace ai {

// One command of a player, as the game logic carries it out.
struct PlayerCommand {
  static constexpr int kPause = 10;

  int playerId = -1;
  int commandType = 0;
  int recipientObjId = -1;
  tln::AIParam param1;
  tln::AIParam param2;
  tln::AIParam param3;

  // "player$type$recipient$p1$p2$p3\n" with every blank as '#'. A parameter's '$' or
  // whitespace would split the line when read back, so it is written as a blank.
  std::string ToText() const;
  // The reverse: '#' reads as a blank, six '$'-separated fields (missing ones empty), the
  // numbers as decimal (0 when not a number), the parameters always as texts.
  void FromText(const std::string& text);
};

// The commands of one frame: by player, ascending, and per player in the order they came; a
// command with the key (player, type, recipient) of an earlier one replaces it and goes last.
class CommandSet {
 public:
  void Add(const PlayerCommand& command);
  void Clear() { m_commands.clear(); }
  bool Empty() const { return m_commands.empty(); }
  // In execution order.
  const std::vector<PlayerCommand>& Commands() const { return m_commands; }
  // Each command through "CallApplyCommand" (a pause command also sets the server's pause);
  // false when any call failed, the others still being applied.
  bool Execute() const;

 private:
  std::vector<PlayerCommand> m_commands;
};

// The process's command log.
class CommandLog {
 public:
  static constexpr int kReplaying = 0;
  static constexpr int kRecording = 1;
  using Frames = std::vector<std::pair<int64_t, CommandSet>>;

  int GetMode() const { return m_mode; }
  void SetMode(int mode) { m_mode = mode; }
  int64_t GetCurrentFrame() const { return m_frame; }
  const CommandSet& GetPending() const { return m_pending; }
  // The applied (or loaded) frames, ascending.
  const Frames& GetFrames() const { return m_log; }

  // Adds to the pending commands, whatever the mode (PostPlayerCommand checks it).
  void AddPending(const PlayerCommand& command) { m_pending.Add(command); }
  void ClearPending() { m_pending.Clear(); }

  // Once per game frame, just before the server's tick: the first call starts recording or
  // the replay; then the frame's commands (pending or recorded) are applied.
  void Tick();
  // Starts recording, or the replay when ai_need_replay is on and the replay file reads.
  void Begin();
  // Ends a running replay: the frames not replayed yet go, the file keeps what was.
  void StartRecording();
  // Reads the replay file into the log; false when it cannot be opened.
  bool Load();
  // Writes the whole log to the replay file (through "<name>.tmp"); nothing when the file
  // cannot be made.
  void Write();
  void WriteTo(const std::string& path);
  // Writes the log while recording, so that leaving a level or the program keeps the
  // recording; nothing before the first frame.
  void SaveRecording();
  // At shutdown, to the path the level gave last, asking no world.
  void SaveRecordingAtShutdown();
  // Back to the state of program start (tests, and the start-up probe).
  void Reset();

  // The replay file's text of the log, and the reverse (added to the log, a frame read
  // replacing what the log held for it). `file` names the source in log lines.
  std::string ToText() const;
  void ReadText(const std::string& text, const CStr& file);

 private:
  // "Replay.rep" in the current map's folder; the last known one once the world is gone.
  std::string ReplayPath();

  int m_mode = kReplaying;
  int64_t m_frame = 0;
  size_t m_replayPosition = 0;
  CommandSet m_pending;
  Frames m_log;
  // A vector, not a string, so that the log is built before the entry point by any compiler.
  std::vector<char> m_path;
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
