/*
 * Gathers player commands by frame, applies them to the game and keeps them as text that can be
 * replayed. PostPlayerCommand fills the pending set while the log records; Tick copies that set
 * into the log under the current frame number and executes it. During a replay Tick takes the sets
 * from the loaded log instead and new posts are dropped. Begin, reached from the first Tick,
 * chooses between the two, and a replay that runs out of frames turns into a recording that
 * extends the same log.
 */
#include "ai/GameLogic.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "ai/ObjContainer.h"
#include "core/Kernel.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/Log.h"
#include "engine/core/StaticInit.h"
#include "engine/file/FileServer.h"
#include "engine/file/FileStream.h"
#include "engine/file/SaveText.h"
#include "engine/world/World.h"

namespace ai {

namespace {

// Built before the entry point; its commands go back through the kernel's hooks at exit.
constinit CommandLog g_commandLog;
// The row holds only while the log is untouched: nothing pending, no frames and the frame counter
// at 0, which is also the state Reset restores.
TLN_STATIC_ROW(40, "game logic", "the command log", [] {
  const CommandLog& log = g_commandLog;
  return log.GetPending().Empty() && log.GetFrames().empty() && log.GetCurrentFrame() == 0;
});

constexpr const char* kReplayFile = "Replay.rep";
// The longest command line the file may hold; a longer one is skipped.
constexpr size_t kMaxLine = 499;

void Say(const std::string& text, unsigned kind) { tln::KernelLog("CommandLog", 0, text.c_str(), kind); }

// A parameter's text as the line can carry it: one field, one line.
std::string FieldText(const tln::AIParam& param) {
  std::string text = param.ToString().c_str();
  for (char& c : text) {
    // '$' would start a new field in FromText, and any of the whitespace characters would end the
    // line early in NextToken.
    if (c == '$' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') c = ' ';
  }
  return text;
}

// Decimal as atoi reads it, clamped to int; 0 for text that is not a number.
int ReadInt(const std::string& text) {
  errno = 0;
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  // strtoll already stops at the 64-bit limits, so the clamp also covers longer numbers:
  // "99999999999" gives 2147483647. Leading digits are enough here, unlike in ReadNumber: "12x"
  // gives 12.
  return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

// The next whitespace-free token from pos on; empty at the end.
std::string NextToken(const std::string& text, size_t& pos) {
  // Tab to carriage return covers the same control characters that FieldText blanks out. The test
  // depends on no locale.
  const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (pos < text.size() && blank(text[pos])) ++pos;
  const size_t start = pos;
  while (pos < text.size() && !blank(text[pos])) ++pos;
  return text.substr(start, pos - start);
}

// A whole decimal number, or nothing.
bool ReadNumber(const std::string& token, long long& out) {
  if (token.empty()) return false;
  char* end = nullptr;
  errno = 0;
  out = std::strtoll(token.c_str(), &end, 10);
  // strtoll sets errno on overflow but does not clear it on success, hence the reset above.
  // Comparing end with the token's end rejects trailing text such as "12x".
  return errno == 0 && end == token.c_str() + token.size();
}

}  // namespace

std::string PlayerCommand::ToText() const {
  std::string line = std::to_string(playerId) + '$' + std::to_string(commandType) + '$' +
                     std::to_string(recipientObjId) + '$' + FieldText(param1) + '$' + FieldText(param2) + '$' +
                     FieldText(param3) + '\n';
  // With no blank left inside, NextToken returns the whole command as one token. Player 1, type
  // 10, recipient -1 and the texts "a b", "" and "" give "1$10$-1$a#b$$".
  std::replace(line.begin(), line.end(), ' ', '#');
  return line;
}

void PlayerCommand::FromText(const std::string& text) {
  std::string line = text;
  std::replace(line.begin(), line.end(), '#', ' ');
  std::string fields[6];
  size_t field = 0;
  for (char c : line) {
    if (c == '$') {
      // A sixth '$' ends the parse, since field would then index past the array; whatever follows
      // it is ignored.
      if (++field == 6) break;
    } else {
      fields[field] += c;
    }
  }
  // A missing number reads as 0 and not as the -1 that playerId and recipientObjId start with.
  playerId = ReadInt(fields[0]);
  commandType = ReadInt(fields[1]);
  recipientObjId = ReadInt(fields[2]);
  param1 = CStr(fields[3].c_str());
  param2 = CStr(fields[4].c_str());
  param3 = CStr(fields[5].c_str());
}

// The old command with the same key is erased first, which keeps the others in order, so the
// binary search below still sees a list sorted by player. With players 1, 1, 2 in the list, a new
// command of player 1 goes in at index 2.
void CommandSet::Add(const PlayerCommand& command) {
  const auto sameKey = [&](const PlayerCommand& c) {
    return c.playerId == command.playerId && c.commandType == command.commandType &&
           c.recipientObjId == command.recipientObjId;
  };
  m_commands.erase(std::remove_if(m_commands.begin(), m_commands.end(), sameKey), m_commands.end());
  // After the player's own commands, before those of higher players.
  const auto place = std::upper_bound(m_commands.begin(), m_commands.end(), command.playerId,
                                      [](int player, const PlayerCommand& c) { return player < c.playerId; });
  m_commands.insert(place, command);
}

bool CommandSet::Execute() const {
  bool ok = true;
  for (const PlayerCommand& command : m_commands) {
    // The call stands to the left of "&& ok" so that it runs even after an earlier command has
    // failed.
    ok = (g_ObjContainerInstance && g_ObjContainerInstance->CallApplyCommand(command)) && ok;
    if (command.commandType == PlayerCommand::kPause && g_AIServer) g_AIServer->SetPause(command.param1.GetBool());
  }
  return ok;
}

void CommandLog::Tick() {
  if (m_frame == 0) Begin();
  if (m_mode == kRecording) {
    if (!m_pending.Empty()) {
      // The set is copied into the log before it executes, so Execute walks the log's copy while
      // anything posted meanwhile goes to m_pending. Frames without commands get no entry.
      m_log.emplace_back(m_frame, m_pending);
      m_log.back().second.Execute();
      m_pending.Clear();
    }
  } else {
    // The log is ascending and the frame number grows by one per tick, so only the entry at
    // m_replayPosition has to be compared. With frames 3 and 5 loaded, tick 4 applies nothing.
    if (m_replayPosition < m_log.size() && m_log[m_replayPosition].first == m_frame) {
      m_log[m_replayPosition].second.Execute();
      ++m_replayPosition;
    }
    // The mode changes in the same tick that applies the last frame, and at once for an empty log.
    // The replayed frames stay in m_log, so a later Write puts them out ahead of the new ones.
    if (m_replayPosition >= m_log.size()) m_mode = kRecording;
  }
  ++m_frame;
}

void CommandLog::Begin() {
  m_mode = kRecording;
  const bool wanted = g_Kernel && g_Kernel->m_engineCfg && g_Kernel->GetEngineCfg().ai_need_replay.GetInt() > 0;
  // Load succeeds for any file that opens, even one without a usable frame; Tick then switches to
  // recording straight away. When it fails, control falls through to a new recording.
  if (wanted && Load()) {
    m_mode = kReplaying;
    m_replayPosition = 0;
    return;
  }
  // A fresh, empty file for this recording.
  const std::string path = ReplayPath();
  if (!path.empty()) tln::SaveTextFile(CStr(path.c_str()), std::string());
}

void CommandLog::StartRecording() {
  if (m_mode != kReplaying) return;
  // Entries below m_replayPosition have been applied and stay: with five frames and position 2,
  // the first two remain. The min keeps the erase within the log if the position lies past its
  // end.
  m_log.erase(m_log.begin() + static_cast<std::ptrdiff_t>(std::min(m_replayPosition, m_log.size())), m_log.end());
  Write();
  m_mode = kRecording;
}

bool CommandLog::Load() {
  const std::string path = ReplayPath();
  tln::fs::FileServer* files = g_Kernel ? g_Kernel->GetFileServer() : nullptr;
  std::unique_ptr<tln::fs::FileStream> stream(files ? files->CreateStream() : nullptr);
  // The path test comes first, so no file is opened while no level has given a path yet.
  if (path.empty() || !stream || !stream->Open(CStr(path.c_str()), tln::fs::IFileStream::kModeRead)) return false;
  std::string text;
  char chunk[4096];
  for (unsigned got; (got = stream->Read(chunk, sizeof chunk)) > 0;) text.append(chunk, got);
  stream->Close();
  ReadText(text, CStr(path.c_str()));
  return true;
}

// Reads repeated groups of a frame number, a command count and that many command lines, all split
// at whitespace. "12 1 1$10$-1$1$$" gives frame 12 with one command. Groups read before a
// malformed one are kept.
void CommandLog::ReadText(const std::string& text, const CStr& file) {
  size_t pos = 0;
  for (;;) {
    long long frame = 0;
    long long count = 0;
    // The end of the text yields an empty token and so leaves the loop here, without a log line.
    if (!ReadNumber(NextToken(text, pos), frame)) break;
    // The file holds a frame's low 32 bits, as a signed number.
    if (frame < INT32_MIN || frame > INT32_MAX) {
      Say(std::string("Error: frame number ") + std::to_string(frame) + " out of range in " + file.c_str(),
          tln::kLogError);
      break;
    }
    if (!ReadNumber(NextToken(text, pos), count)) {
      Say(std::string("Error: no command count after frame ") + std::to_string(frame) + " in " + file.c_str(),
          tln::kLogError);
      break;
    }
    CommandSet set;
    // The count is checked against the lines there are, never trusted for a size.
    for (long long i = 0; i < count; ++i) {
      const std::string line = NextToken(text, pos);
      // Fewer lines than announced end the group; the commands found so far are still stored for
      // the frame.
      if (line.empty()) break;
      if (line.size() > kMaxLine) {
        Say(std::string("Error: command line of ") + std::to_string(line.size()) + " characters skipped in " +
                file.c_str(),
            tln::kLogError);
        // A skipped line still counts towards the group, so the next token read as a frame number
        // is the right one.
        continue;
      }
      PlayerCommand command;
      command.FromText(line);
      set.Add(command);
    }
    // Inserting at the lower bound keeps m_log ascending, which Tick relies on, even when the text
    // lists its frames out of order.
    const auto at = std::lower_bound(m_log.begin(), m_log.end(), frame,
                                     [](const Frames::value_type& entry, long long f) { return entry.first < f; });
    if (at != m_log.end() && at->first == frame) {
      at->second = std::move(set);
    } else {
      m_log.emplace(at, frame, std::move(set));
    }
  }
}

// The count goes before the commands because ReadText uses it to tell where the next frame begins.
// Frame 2147483648 is written as -2147483648.
std::string CommandLog::ToText() const {
  std::string text;
  for (const auto& [frame, set] : m_log) {
    // The frame's low 32 bits.
    text += std::to_string(static_cast<int32_t>(static_cast<uint32_t>(frame))) + '\n';
    text += std::to_string(set.Commands().size()) + '\n';
    for (const PlayerCommand& command : set.Commands()) text += command.ToText();
  }
  return text;
}

void CommandLog::Write() { WriteTo(ReplayPath()); }

void CommandLog::WriteTo(const std::string& path) {
  // The path is empty until a world has supplied one, and then there is nowhere to write.
  if (path.empty()) return;
  if (tln::SaveTextFile(CStr(path.c_str()), ToText()) != tln::SaveTextResult::kSaved) {
    Say(std::string("Error: cannot write ") + path, tln::kLogError);
  }
}

void CommandLog::SaveRecording() {
  // At frame 0 Begin has not run, so a write would replace an earlier recording with whatever the
  // log holds now.
  if (m_mode == kRecording && m_frame > 0) Write();
}

void CommandLog::SaveRecordingAtShutdown() {
  // The world may be gone by now: the path is the one its level gave last.
  if (m_mode == kRecording && m_frame > 0) WriteTo(std::string(m_path.begin(), m_path.end()));
}

void CommandLog::Reset() {
  // In this mode PostPlayerCommand drops commands until the next Tick, which calls Begin because
  // the frame is 0 again.
  m_mode = kReplaying;
  m_frame = 0;
  m_replayPosition = 0;
  m_pending.Clear();
  m_log.clear();
  m_path.clear();
}

std::string CommandLog::ReplayPath() {
  const tln::World* world = g_AIServer ? g_AIServer->GetWorld() : nullptr;
  if (world) {
    const CStr path = world->GetMapFilePath(CStr(kReplayFile));
    // The characters are copied without a terminator, and m_path remains usable after the world is
    // gone.
    m_path.assign(path.c_str(), path.c_str() + path.Length());
  }
  return std::string(m_path.begin(), m_path.end());
}

CommandLog& GetCommandLog() { return g_commandLog; }

void PostPlayerCommand(int playerId, int commandType, int recipientObjId, tln::AIParam param1,
                       tln::AIParam param2, tln::AIParam param3) {
  CommandLog& log = GetCommandLog();
  // Dropping posts during a replay keeps live commands from mixing with the recorded ones.
  if (log.GetMode() != CommandLog::kRecording) return;
  PlayerCommand command;
  command.playerId = playerId;
  command.commandType = commandType;
  command.recipientObjId = recipientObjId;
  command.param1 = std::move(param1);
  command.param2 = std::move(param2);
  command.param3 = std::move(param3);
  log.AddPending(command);
}

}  // namespace ai
