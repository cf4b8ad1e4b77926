// The player commands: a frame's set, the line form of a command, the replay file's blocks,
// and the log's step through recording and replay against a scripted container.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ai/AIServer.h"
#include "ai/GameLogic.h"
#include "ai/ObjContainer.h"
#include "core/Kernel.h"
#include "engine/console/EngineConfig.h"
#include "engine/world/World.h"
#include "engine/level/Level.h"
#include "tests/support/file_read.h"
#include "tests/support/log_read.h"
#include "tests/support/script_eval.h"
#include "tests/support/script_fixture.h"
#include "tests/support/temp_folder.h"

namespace {

using ai::CommandLog;
using ai::CommandSet;
using ai::PlayerCommand;
using tln::AIParam;

// Checks player commands at three levels: a frame's set, the text of one command, and the log that
// applies, records and replays them. The first tests use plain values, and the reader test parses
// text into a log of its own. The later tests drive the global log one frame at a time, while a
// script container notes what reaches it and a temporary folder holds the replay file. The mode is
// settled at the first step, so a test sets the replay option and the file before its first frame.
PlayerCommand Command(int player, int type, int recipient, AIParam p1 = AIParam(), AIParam p2 = AIParam(),
                      AIParam p3 = AIParam()) {
  PlayerCommand c;
  c.playerId = player;
  c.commandType = type;
  c.recipientObjId = recipient;
  c.param1 = std::move(p1);
  c.param2 = std::move(p2);
  c.param3 = std::move(p3);
  return c;
}

// "player:type:recipient:p1" per command, in execution order.
std::string Shown(const CommandSet& set) {
  std::string out;
  for (const PlayerCommand& c : set.Commands()) {
    out += std::to_string(c.playerId) + ":" + std::to_string(c.commandType) + ":" + std::to_string(c.recipientObjId) +
           ":" + c.param1.ToString().c_str() + " ";
  }
  return out;
}

// Player, type and recipient together form the key; parameters are not part of it. In the second
// case 7, 8, 7 for player 2 ends as 8, 7: the repeat drops the first 7 and goes to the end instead
// of taking over its place.
TEST(CommandSet, OneCommandPerKeyPlayersAscendingEachInTheOrderTheyCame) {
  struct Case {
    const char* what;
    std::vector<PlayerCommand> added;
    std::string shown;
  };
  const Case cases[] = {
      {"players 3 then 1 run player 1 first",
       {Command(3, 7, -1, AIParam(1)), Command(1, 7, -1, AIParam(2))},
       "1:7:-1:2 3:7:-1:1 "},
      {"the same key twice keeps the second's parameters, after the player's others",
       {Command(2, 7, -1, AIParam(1)), Command(2, 8, -1, AIParam(2)), Command(2, 7, -1, AIParam(3))},
       "2:8:-1:2 2:7:-1:3 "},
      {"another recipient is another key",
       {Command(2, 7, 4, AIParam(1)), Command(2, 7, 5, AIParam(2))},
       "2:7:4:1 2:7:5:2 "},
      {"a replaced command of one player leaves the others in place",
       {Command(1, 7, -1, AIParam(1)), Command(5, 7, -1, AIParam(2)), Command(1, 7, -1, AIParam(3)),
        Command(-1, 10, -1, AIParam(true))},
       "-1:10:-1:TRUE 1:7:-1:3 5:7:-1:2 "},
  };
  for (const Case& c : cases) {
    CommandSet set;
    for (const PlayerCommand& command : c.added) set.Add(command);
    EXPECT_EQ(Shown(set), c.shown) << c.what;
  }
}

// The line form loses information: blank, '$', tab and line breaks are all written as '#', and '#'
// reads back as a blank. So "x#y" returns as "x y", and floats keep three decimals.
TEST(PlayerCommandText, TheLineFormAndItsReadingBack) {
  struct Case {
    const char* what;
    PlayerCommand command;
    std::string line;
    std::vector<std::string> readBack;  // the three parameters' texts
  };
  const Case cases[] = {
      {"a pause", Command(-1, 10, -1, AIParam(true)), "-1$10$-1$TRUE$$\n", {"TRUE", "", ""}},
      {"a blank becomes '#' and back", Command(1, 7, 3, AIParam("a b")), "1$7$3$a#b$$\n", {"a b", "", ""}},
      {"a '#' reads back as a blank", Command(1, 7, 3, AIParam("x#y")), "1$7$3$x#y$$\n", {"x y", "", ""}},
      {"numbers and a vector", Command(2, 0, -1, AIParam(42), AIParam(1.5f), AIParam(CVector(1, 2, 3))),
       "2$0$-1$42$1.500$1.000#2.000#3.000\n", {"42", "1.500", "1.000 2.000 3.000"}},
      {"'$', tab and line breaks would split the line: written as blanks",
       Command(1, 7, 3, AIParam("a$b"), AIParam("c\td"), AIParam("e\nf\rg")), "1$7$3$a#b$c#d$e#f#g\n",
       {"a b", "c d", "e f g"}},
  };
  for (const Case& c : cases) {
    const std::string line = c.command.ToText();
    EXPECT_EQ(line, c.line) << c.what;
    PlayerCommand back;
    // ToText ends the line with a newline, which is cut off here so that it does not become part
    // of the last parameter.
    back.FromText(line.substr(0, line.size() - 1));
    EXPECT_EQ(back.playerId, c.command.playerId) << c.what;
    EXPECT_EQ(back.commandType, c.command.commandType) << c.what;
    EXPECT_EQ(back.recipientObjId, c.command.recipientObjId) << c.what;
    const AIParam* params[] = {&back.param1, &back.param2, &back.param3};
    for (int i = 0; i < 3; ++i) {
      // Types do not survive the text: a bool, a number, a vector and even an empty parameter come
      // back as strings, so whoever receives a replayed command must convert them.
      EXPECT_EQ(params[i]->GetType(), tln::STRING) << c.what << " " << i;
      EXPECT_EQ(params[i]->ToString().c_str(), c.readBack[i]) << c.what << " " << i;
    }
  }
  // A pause read back is a text that still reads as true.
  PlayerCommand pause;
  pause.FromText("-1$10$-1$TRUE$$");
  EXPECT_TRUE(pause.param1.GetBool());
}

TEST(PlayerCommandText, FieldsThatAreMissingEmptyOrNotNumbers) {
  struct Case {
    const char* line;
    int player, type, recipient;
    std::vector<std::string> params;
  };
  // A missing or non-numeric number field reads as 0, so "5$13" gives recipient 0, not -1. Numbers
  // beyond the int range stop at its limits, and fields after the third parameter are dropped. The
  // lowest int is spelled as a subtraction because 2147483648 does not fit in an int.
  const Case cases[] = {
      {"5$13$-1$$$", 5, 13, -1, {"", "", ""}},
      {"5$13", 5, 13, 0, {"", "", ""}},
      {"x$7$y$a", 0, 7, 0, {"a", "", ""}},
      {"1$2$3$a$b$c$d$e", 1, 2, 3, {"a", "b", "c"}},
      {"99999999999$-99999999999$0$$$", 2147483647, -2147483647 - 1, 0, {"", "", ""}},
      {"", 0, 0, 0, {"", "", ""}},
  };
  for (const Case& c : cases) {
    // The command starts with nines and filled parameters, so a field that FromText left untouched
    // would show up in the comparison.
    PlayerCommand command = Command(9, 9, 9, AIParam(1), AIParam(2), AIParam(3));
    command.FromText(c.line);
    EXPECT_EQ((std::vector<int>{command.playerId, command.commandType, command.recipientObjId}),
              (std::vector<int>{c.player, c.type, c.recipient}))
        << c.line;
    EXPECT_EQ((std::vector<std::string>{command.param1.ToString().c_str(), command.param2.ToString().c_str(),
                                        command.param3.ToString().c_str()}),
              c.params)
        << c.line;
    EXPECT_EQ(command.param3.GetType(), tln::STRING) << c.line;
  }
}

// The log is global: each case starts from the program's start and leaves it so.
class CommandLogTest : public tln_test::ScriptServerTest {
 protected:
  void SetUp() override {
    ScriptServerTest::SetUp();
    Log().Reset();
    // With the option at 0, the first step records; the replay tests set it to 1 after this point.
    cfg().ai_need_replay.SetFromText("0", false);
  }
  void TearDown() override {
    Log().Reset();
    cfg().ai_need_replay.SetFromText("0", false);
    ScriptServerTest::TearDown();
  }
  static CommandLog& Log() { return ai::GetCommandLog(); }
  static tln::EngineConfig& cfg() { return g_Kernel->GetEngineCfg(); }
  // The blocks of the log as the replay file holds them.
  static std::string Blocks(const std::string& text) {
    // A local log keeps the global one out of the parsing cases. The name passed in is what the
    // error lines end with, as in "after frame 4 in test".
    CommandLog log;
    log.ReadText(text, CStr("test"));
    return log.ToText();
  }
};

TEST_F(CommandLogTest, TheReplayFileReadsItsBlocksAndSurvivesBadOnes) {
  tln_test::LogTail logged;
  // 6 characters before the letters, 600 letters and 2 after them make the 608 that the error line
  // reports.
  const std::string longLine = "1$7$3$" + std::string(600, 'a') + "$$";
  struct Case {
    const char* what;
    std::string text;
    std::string blocks;
    const char* logLine;
  };
  // A block is a frame number, a command count and that many commands, separated by any blanks,
  // which is why a blank inside a parameter has to be written as '#'. The count is only an upper
  // limit: a claimed 1000000000 with one line present is written back as 1. A skipped long line
  // still uses up one of the count, so 3 becomes 2.
  const Case cases[] = {
      {"a pause in frame 0", "0\n1\n-1$10$-1$TRUE$$\n", "0\n1\n-1$10$-1$TRUE$$\n", nullptr},
      {"frames out of order come back ascending; a frame read twice keeps the later",
       "7\n1\n1$2$3$$$\n2\n1\n1$4$3$$$\n7\n1\n1$5$3$$$\n", "2\n1\n1$4$3$$$\n7\n1\n1$5$3$$$\n", nullptr},
      {"a count above the lines there are reads what is there", "3\n1000000000\n1$2$3$$$\n",
       "3\n1\n1$2$3$$$\n", nullptr},
      {"a negative count holds no commands", "3\n-5\n", "3\n0\n", nullptr},
      {"no number ends the reading", "4\n1\n1$2$3$$$\nhello\n9\n", "4\n1\n1$2$3$$$\n", nullptr},
      {"a frame without its count", "4\n", "", "Error: no command count after frame 4 in test"},
      {"a line too long to have been written is skipped",
       "4\n3\n1$1$1$$$\n" + longLine + "\n1$2$1$$$\n", "4\n2\n1$1$1$$$\n1$2$1$$$\n",
       "Error: command line of 608 characters skipped in test"},
      {"blanks between the tokens do not matter", "  5 \r\n\t2 1$1$1$$$   2$2$2$$$", "5\n2\n1$1$1$$$\n2$2$2$$$\n",
       nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Blocks(c.text), c.blocks) << c.what;
    if (c.logLine) {
      EXPECT_TRUE(logged.Has(c.logLine)) << c.what << "\n" << logged.Text();
    }
  }
}

// A level with a container whose "CallApplyCommand" notes each table it gets, as
// "step:PlayerId,CommandType,RecipientObjId,Param1,Param2,Param3;" with the number of the
// server step it came in.
class CommandLogServerTest : public CommandLogTest {
 protected:
  // The stub container must exist before frames run, since applied commands go to it. It wraps the
  // parameters in tostring because an absent one is nil, and joining nil to a string is an error
  // in Lua.
  void SetUp() override {
    CommandLogTest::SetUp();
    ai::RegisterAIClasses();
    Eval("applied = '' step = 0 "
         "g_ObjContainer = {Update = function() end, Clear = function() end, "
         "  CallApplyCommand = function(t) "
         "    applied = applied .. step .. ':' .. t.PlayerId .. ',' .. t.CommandType .. ',' .. "
         "      t.RecipientObjId .. ',' .. tostring(t.Param1) .. ',' .. tostring(t.Param2) .. ',' .. "
         "      tostring(t.Param3) .. ';' "
         "    return true end}");
    world.SetCurrentLevel(&level);
    world.SetMapFolder(CStr((":" + folder.path()).c_str()));
    server.Init(&world);
    before = ai::g_AIServer;
    ai::g_AIServer = &server;
  }
  // The global server pointer is put back first, because the server it points to is a member and
  // dies with the fixture. Unload can write the replay file, so it runs while the folder still
  // exists.
  void TearDown() override {
    ai::g_AIServer = before;
    server.Unload();
    Eval("g_ObjContainer = nil applied = nil step = nil Landscape = nil");
    CommandLogTest::TearDown();
  }
  static std::string Eval(const std::string& code) { return tln_test::EvalOn(State(), code); }
  // One game frame: the log's step, then the server's step counter.
  void Frame() {
    Log().Tick();
    Eval("step = step + 1");
  }
  std::string Applied() { return Eval("return applied"); }
  std::string Replay() { return tln_test::ReadFile(folder / "Replay.rep"); }

  // Members are destroyed in reverse order, so the server goes before the world and level it was
  // set up with, and the folder goes last.
  tln_test::TempFolder folder{"TlnCommandLog_"};
  tln::Level level;
  tln::World world;
  ai::AIServer server;
  ai::AIServer* before = nullptr;
};

TEST_F(CommandLogServerTest, ACommandPostedInAFrameIsAppliedAtTheNextStepAndRecorded) {
  folder.Put("Replay.rep", "old recording\n");
  // Before the first frame nothing records.
  ai::PostPlayerCommand(1, 7, -1, AIParam(5), AIParam(), AIParam());
  EXPECT_TRUE(Log().GetPending().Empty());
  Frame();
  // The first step starts recording on an empty file.
  EXPECT_EQ(Log().GetMode(), CommandLog::kRecording);
  EXPECT_TRUE(std::filesystem::exists(folder / "Replay.rep"));
  EXPECT_EQ(Replay(), "");
  // Frame 0 has run, so both commands wait for frame 1; posting alone neither calls the container
  // nor pauses the server.
  ai::PostPlayerCommand(-1, 10, -1, AIParam(true), AIParam(), AIParam());
  ai::PostPlayerCommand(2, 7, -1, AIParam("a b"), AIParam(3), AIParam());
  EXPECT_EQ(Applied(), "");
  EXPECT_FALSE(server.IsPaused());
  Frame();
  // While recording, the container gets the parameters with their own types: true, 3 and nil. A
  // replay hands over texts instead.
  EXPECT_EQ(Applied(), "1:-1,10,-1,true,nil,nil;1:2,7,-1,a b,3,nil;");
  EXPECT_TRUE(server.IsPaused());
  EXPECT_TRUE(Log().GetPending().Empty());
  Frame();
  ai::PostPlayerCommand(-1, 10, -1, AIParam(false), AIParam(), AIParam());
  Frame();
  EXPECT_FALSE(server.IsPaused());
  EXPECT_EQ(Log().GetCurrentFrame(), 4);
  // Recording writes nothing until the level's AI goes.
  EXPECT_EQ(Replay(), "");
  server.Unload();
  // Frame 2 had no commands and leaves no block, so the file goes from frame 1 straight to frame
  // 3.
  EXPECT_EQ(Replay(), "1\n2\n-1$10$-1$TRUE$$\n2$7$-1$a#b$3$\n3\n1\n-1$10$-1$FALSE$$\n");
  // A recording in progress ignores StartRecording.
  folder.Put("Replay.rep", "kept");
  Log().StartRecording();
  EXPECT_EQ(Replay(), "kept");
}

TEST_F(CommandLogServerTest, ASecondRunReplaysTheRecordedFramesThenRecords) {
  folder.Put("Replay.rep", "1\n1\n-1$10$-1$TRUE$$\n3\n2\n1$7$-1$x#y$$\n2$8$4$$$\n");
  // Set before the first Frame(), which is when the log chooses between replaying and recording.
  cfg().ai_need_replay.SetFromText("1", false);
  Frame();
  EXPECT_EQ(Log().GetMode(), CommandLog::kReplaying);
  // Commands posted while a replay runs are not taken.
  ai::PostPlayerCommand(5, 7, -1, AIParam(1), AIParam(), AIParam());
  EXPECT_TRUE(Log().GetPending().Empty());
  Frame();
  EXPECT_TRUE(server.IsPaused());
  Frame();
  Frame();
  // Four calls run frames 0 to 3, and only 1 and 3 have blocks. The parameters arrive as text,
  // "TRUE" instead of true and empty strings instead of nil, yet the pause still takes effect.
  EXPECT_EQ(Applied(), "1:-1,10,-1,TRUE,,;3:1,7,-1,x y,,;3:2,8,4,,,;");
  // The last recorded frame replayed: recording resumes on the next one.
  EXPECT_EQ(Log().GetMode(), CommandLog::kRecording);
  ai::PostPlayerCommand(5, 7, -1, AIParam(1), AIParam(), AIParam());
  Frame();
  server.Unload();
  // The new recording keeps the replayed blocks and adds the command posted after the switch as
  // frame 4, so the file can be replayed from the start.
  EXPECT_EQ(Replay(), "1\n1\n-1$10$-1$TRUE$$\n3\n2\n1$7$-1$x#y$$\n2$8$4$$$\n4\n1\n5$7$-1$1$$\n");
}

TEST_F(CommandLogServerTest, StartRecordingDuringAReplayKeepsWhatWasReplayed) {
  folder.Put("Replay.rep", "0\n1\n1$7$-1$$$\n5\n1\n1$8$-1$$$\n");
  cfg().ai_need_replay.SetFromText("1", false);
  Frame();
  Frame();
  EXPECT_EQ(Log().GetMode(), CommandLog::kReplaying);
  // Frames 0 and 1 have run and the block of frame 5 is still ahead. Switching now drops that
  // block and at once rewrites the file with frame 0 alone.
  Log().StartRecording();
  EXPECT_EQ(Log().GetMode(), CommandLog::kRecording);
  EXPECT_EQ(Replay(), "0\n1\n1$7$-1$$$\n");
  // These calls run frames 2 to 6, past frame 5, to show that its dropped command is not applied.
  for (int i = 0; i < 5; ++i) Frame();
  EXPECT_EQ(Applied(), "0:1,7,-1,,,;");
}

// The folder starts empty, so the replay asked for has nothing to read; the first step falls back
// to recording and creates the empty file.
TEST_F(CommandLogServerTest, AMissingReplayFileStartsAFreshRecording) {
  cfg().ai_need_replay.SetFromText("1", false);
  Frame();
  EXPECT_EQ(Log().GetMode(), CommandLog::kRecording);
  EXPECT_TRUE(std::filesystem::exists(folder / "Replay.rep"));
  EXPECT_EQ(Replay(), "");
}

}  // namespace
