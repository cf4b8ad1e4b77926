// Plug-in loading: the renderer, input and sound libraries found beside the program, their
// failures, the keyboard layout tables, the music thread and the script debugger. The fake
// libraries come from tests/engine/app/plugins/; the renderer is the real one.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/Kernel.h"
#include "engine/app/Application.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/Log.h"
#include "engine/core/Timer.h"
#include "engine/script/ScriptServer.h"
#include "platform/base/Library.h"
#include "tests/engine/app/plugins/FakePlugins.h"
#include "tests/support/file_read.h"
#include "tests/support/log_read.h"
#include "tests/support/temp_folder.h"

namespace tln {
namespace {

using tln_test::LogTail;
using tln_test::ReadFile;

// Waits (generously) for a condition the music thread brings about.
template <class Pred>
bool WaitFor(Pred pred) {
  // Up to 2000 sleeps of at least 1 ms give the condition two seconds or more. The predicate runs
  // again after the loop, so it must be repeatable, and a condition met during the last sleep
  // still counts.
  for (int i = 0; i < 2000 && !pred(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return pred();
}

template <class Fn>
Fn Symbol(Library& lib, const char* name) {
  // The cast cannot check anything, so Fn has to match the signature of the export called name.
  return reinterpret_cast<Fn>(lib.GetSymbol(name));
}

// Holds each fake library open for the test, so its control record survives the
// application's unload, and restores the configuration it changes.
class PluginsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here ends SetUp and keeps the test body from running, so the bodies can use
    // the four record pointers without checking them.
    ASSERT_TRUE(m_tactorLib.Load("tactor.dll")) << m_tactorLib.LastError();
    ASSERT_TRUE(m_sonvoxLib.Load("Sonvox.dll")) << m_sonvoxLib.LastError();
    ASSERT_TRUE(m_scryerLib.Load("scryer.dll")) << m_scryerLib.LastError();
    ASSERT_TRUE(m_initOnlyLib.Load("debugger_initonly.dll")) << m_initOnlyLib.LastError();
    // The record is a static object inside the library, so this pointer is valid just as long as
    // the Library member keeps the library loaded.
    input = Symbol<FakeInputControlFn>(m_tactorLib, "fakeInputControl")();
    sound = Symbol<FakeSoundControlFn>(m_sonvoxLib, "fakeSoundControl")();
    debugger = Symbol<FakeDebuggerControlFn>(m_scryerLib, "fakeDebuggerControl")();
    initOnly = Symbol<FakeDebuggerControlFn>(m_initOnlyLib, "fakeDebuggerControl")();
    // Counts and answers are cleared before the application exists, so each test starts from the
    // defaults whatever an earlier one left in the records.
    input->Reset();
    sound->Reset();
    debugger->Reset();
    initOnly->Reset();
    // The texts are copied into strings because the tests overwrite these settings. TearDown
    // restores them by index: 0 is sound, 1 is music, 2 is the language table path.
    m_saved = {Cfg().snd_Enable.GetText().c_str(), Cfg().mus_Enable.GetText().c_str(),
               Cfg().ui_pathToLanguageTable.GetText().c_str()};
    m_savedScale = g_Kernel->GetTimer()->GetTimeScale();
    app = std::make_unique<Application>();
  }

  void TearDown() override {
    if (app) {
      // A test may already have released some of this itself. That is harmless, because a repeated
      // release does nothing and unloading with no debugger loaded just returns 1.
      app->ReleaseSound();
      app->ReleaseDevices();
      app->UnloadDebuggerPlugin();
      app.reset();
    }
    Cfg().snd_Enable.SetFromText(m_saved[0].c_str(), true);
    Cfg().mus_Enable.SetFromText(m_saved[1].c_str(), true);
    Cfg().ui_pathToLanguageTable.SetFromText(m_saved[2].c_str(), true);
    g_Kernel->GetTimer()->SetTimeScale(m_savedScale);
  }

  static EngineConfig& Cfg() { return g_Kernel->GetEngineCfg(); }

  std::unique_ptr<Application> app;
  fakeplug::InputControl* input = nullptr;
  fakeplug::SoundControl* sound = nullptr;
  fakeplug::DebuggerControl* debugger = nullptr;
  fakeplug::DebuggerControl* initOnly = nullptr;

 private:
  // Members are destroyed in reverse order, so these libraries would close before app is
  // destroyed. TearDown therefore resets app itself, while they are still open.
  Library m_tactorLib, m_sonvoxLib, m_scryerLib, m_initOnlyLib;
  std::vector<std::string> m_saved;
  float m_savedScale = 1.0f;
};

// ---- missing libraries and factories -------------------------------------------------------

// The library names are fixed, so these cases run the probe program from folders of their
// own (built beside the tests): one without any library, one whose libraries export nothing.
TEST(PluginProbe, MissingLibraryOrFactoryIsLoggedAndFails) {
  struct Case {
    const char* folder;
    // Searched for as exact text, odd spellings included, so a change of wording in the
    // application's log has to be repeated here.
    std::vector<std::string> lines;
    int lastErrorLines;
  };
  // A library that cannot be loaded adds a GetLastError line, so three missing libraries give 3.
  // In the second folder the libraries do load and only the factory lookup fails, which gives 0.
  const Case cases[] = {
      {"missing",
       {"ERROR! Application::CreateRenderer -- cannot locate renderer driver rendrix.dll\n",
        "ERROR! Application::CreateInput -- cannot locate input driver tactor.dll\n",
        "ERROR! tlnApplication::CreateSound -- cannot locate sound driver Sonvox.dll\n"},
       3},
      {"nofactory",
       {"ERROR! Application::CreateRenderer -- cannot get factory\n",
        "ERROR! Application::CreateInpuit -- cannot get factory\n",
        "ERROR! tlnApplication::CreateSound -- cannot get factory\n"},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string probe = ExecutableFolder() + "/plugin-cases/" + c.folder + "/plugins_probe";
    // The process id and the folder keep the logs of parallel runs and of the two cases apart.
    const std::string log = "/tmp/tln_plugins_probe_" + std::to_string(getpid()) + "_" + c.folder + ".log";
    // Text left by an earlier run could otherwise satisfy the searches below.
    std::remove(log.c_str());
    // The command goes through the shell, and the single quotes keep a path with spaces in one
    // piece.
    std::FILE* out = ::popen(("'" + probe + "' '" + log + "'").c_str(), "r");
    ASSERT_NE(out, nullptr);
    char results[64] = {};
    const bool gotLine = std::fgets(results, sizeof results, out) != nullptr;
    // Closed before the first assertion on the result, because a failing ASSERT returns from the
    // test and would leave the child process unreaped.
    const int status = ::pclose(out);
    ASSERT_TRUE(gotLine);
    // The probe exits with 2 if it has no argument, kernel or log. An exit with 0 also shows that
    // it got through releasing devices that were never created.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_STREQ(results, "0 0 0\n");

    const std::string text = ReadFile(log);
    std::remove(log.c_str());
    for (const std::string& line : c.lines) EXPECT_NE(text.find(line), std::string::npos) << line << "in\n" << text;
    // The error number, then the loader's own text.
    const std::regex lastError(R"(GetLastError\(\) = \d+ \(.*\S.*\)\n)");
    // The distance to a default-constructed iterator is the number of matches. A line ending in "=
    // 2 (not found)" counts, but "= 2 ()" does not, since the pattern wants a non-blank character
    // between the brackets.
    const auto count = std::distance(std::sregex_iterator(text.begin(), text.end(), lastError), std::sregex_iterator());
    EXPECT_EQ(count, c.lastErrorLines) << text;
    // The lines that report a bound library start with this word, so none may appear.
    EXPECT_EQ(text.find("NOTE!"), std::string::npos) << text;
  }
}

// ---- success and release -------------------------------------------------------------------

TEST_F(PluginsTest, EachDeviceBindsAndASecondReleaseDoesNothing) {
  LogTail log;
  // With sound on, CreateSound also starts the music thread, so the releases below are tried with
  // a thread to stop.
  Cfg().snd_Enable.SetFromText("yes", true);

  ASSERT_EQ(app->CreateRenderer(), 1);
  EXPECT_TRUE(log.Has("NOTE! renderer is bind to rendrix.dll\n")) << log.Text();
  EXPECT_NE(app->GetRenderer(), nullptr);
  ASSERT_EQ(app->CreateInput(), 1);
  ASSERT_EQ(app->CreateSound(), 1);
  EXPECT_TRUE(log.Has("NOTE! sound is bind to Sonvox.dll\n")) << log.Text();

  // Creating again releases what the library made before it is reloaded.
  ASSERT_EQ(app->CreateInput(), 1);
  EXPECT_EQ(input->released, 1);
  ASSERT_EQ(app->CreateSound(), 1);
  EXPECT_EQ(sound->released, 1);
  ASSERT_EQ(app->CreateRenderer(), 1);

  // The first pass does the releasing and the second runs with nothing left. Both expect the same
  // values, so a repeated release that touched the objects again would push the counts past 2.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    app->ReleaseSound();
    app->ReleaseDevices();
    EXPECT_EQ(app->GetRenderer(), nullptr);
    EXPECT_EQ(app->GetInput(), nullptr);
    EXPECT_EQ(app->GetSound(), nullptr);
    EXPECT_FALSE(app->m_rendererLib.IsLoaded());
    EXPECT_FALSE(app->m_inputLib.IsLoaded());
    EXPECT_FALSE(app->m_soundLib.IsLoaded());
    EXPECT_FALSE(app->m_musicThread.IsRunning());
    // Two calls of CreateInput made two objects: the first was released by the second call, the
    // other by ReleaseDevices.
    EXPECT_EQ(input->created, 2);
    EXPECT_EQ(input->released, 2);
    EXPECT_EQ(sound->created, 2);
    EXPECT_EQ(sound->released, 2);
  }
}

// The loader's lines name their own source, not that of the last line the thread wrote.
TEST_F(PluginsTest, LoaderLinesNameTheirOwnSource) {
  LogTail log;
  // Gives this thread a previous source to carry over. If the loader's line inherited it, the line
  // would show unit[0007], which is checked for below.
  tln::KernelLog(".\\elsewhere\\unit", 7, "a line of another unit", tln::kLogInfo);
  ASSERT_EQ(app->CreateRenderer(), 1);
  const std::string line = log.LineWith("NOTE! renderer is bind to rendrix.dll");
  ASSERT_FALSE(line.empty()) << log.Text();
  EXPECT_EQ(line.find("unit[0007]"), std::string::npos) << line;
  EXPECT_NE(line.find("application_plugins[0000]"), std::string::npos) << line;
}

TEST_F(PluginsTest, InputAndSoundInitialisationGetsTheApplicationsCallbacks) {
  // With both settings off no music thread is started, so only the initialisation calls reach the
  // fake.
  Cfg().snd_Enable.SetFromText("no", true);
  Cfg().mus_Enable.SetFromText("no", true);
  ASSERT_EQ(app->CreateInput(), 1);
  EXPECT_EQ(input->inits, 1);
  EXPECT_EQ(input->initKernel, g_Kernel);
  // Function addresses are compared, so the application has to hand over these very functions and
  // not wrappers around them.
  EXPECT_EQ(input->log, &LogInputMessage);
  EXPECT_EQ(input->mouseMove, &OnInputMouseMove);

  ASSERT_EQ(app->CreateSound(), 1);
  EXPECT_EQ(sound->inits, 1);
  EXPECT_EQ(sound->log, &LogSoundMessage);
  EXPECT_EQ(sound->sampleRate, Cfg().snd_SampleRate.GetInt());
  EXPECT_EQ(sound->bitsPerSample, Cfg().snd_BitsPerSample.GetInt());
  EXPECT_EQ(sound->maxSounds, Cfg().snd_MaxSounds.GetInt());

  // The callbacks' prefixes.
  LogTail log;
  LogRendererMessage("device lost");
  LogSoundMessage("no cue");
  LogInputMessage("no joystick");
  EXPECT_TRUE(log.Has("d3d: device lost\n"));
  EXPECT_TRUE(log.Has("snd: no cue\n"));
  EXPECT_TRUE(log.Has("input: no joystick\n"));
}

TEST_F(PluginsTest, FactoryWithoutObjectFails) {
  LogTail log;
  // Here the library loads and its factory is found, but the factory answers null. This is a third
  // kind of failure beside the two of the probe test, with its own log line.
  input->factoryReturnsNull = true;
  sound->factoryReturnsNull = true;
  EXPECT_EQ(app->CreateInput(), 0);
  EXPECT_EQ(app->GetInput(), nullptr);
  EXPECT_EQ(app->CreateSound(), 0);
  EXPECT_EQ(app->GetSound(), nullptr);
  // CreateSound has to fail before it gets as far as starting the thread, as there is no object to
  // update.
  EXPECT_FALSE(app->m_musicThread.IsRunning());
  EXPECT_TRUE(log.Has("ERROR! tlnApplication::CreateSound -- cannot instanciate sound\n")) << log.Text();
  EXPECT_TRUE(log.Has("ERROR! Application::CreateInput -- cannot instanciate input\n")) << log.Text();
}

// ---- keyboard layout tables ----------------------------------------------------------------

TEST_F(PluginsTest, LayoutTablesNeedTwoWhole256ByteTables) {
  const tln_test::TempFolder dir("tlnlayout_");
  ASSERT_FALSE(dir.path().empty());
  const std::string& folder = dir.path();
  std::string bytes(600, '\0');
  // Neighbouring bytes differ, so a table read one byte off fails the comparison: bytes 0, 1 and 2
  // are 1, 8 and 15, and byte 37 wraps from 260 to 4.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 1);

  struct Case {
    const char* name;
    bool withInput;
    // 300 bytes hold the first table and 44 bytes of the second, 100 not even the first; 512 is
    // exactly twice 256.
    int size;  // -1: no file
    int result;
    int layoutCalls;
  };
  const Case cases[] = {
      {"no input object", false, 512, 0, 0},
      {"no file", true, -1, 0, 0},
      {"second table short", true, 300, 0, 0},
      {"first table short", true, 100, 0, 0},
      {"exactly two tables", true, 512, 1, 1},
      {"further bytes ignored", true, 600, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The application lives on through the cases, so the call count and the recorded tables must
    // be cleared for each one.
    input->Reset();
    const std::string path = folder + "/LanguageTable.txt";
    std::remove(path.c_str());
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // LoadInputLayout opens it.
    if (c.size >= 0) std::ofstream(path, std::ios::binary).write(bytes.data(), c.size);
    Cfg().ui_pathToLanguageTable.SetFromText((":" + path).c_str(), true);
    if (c.withInput) {
      ASSERT_EQ(app->CreateInput(), 1);
    } else {
      app->ReleaseInput();
    }
    EXPECT_EQ(app->LoadInputLayout(), c.result);
    // The fake counts a call even when it is given null tables, so 0 means the application turned
    // the file down without calling the plug-in at all.
    EXPECT_EQ(input->layoutCalls, c.layoutCalls);
    if (c.layoutCalls) {
      // The length is given explicitly because the table contains a zero byte, at index 73 (73 * 7
      // + 1 = 512), where a plain C string would end.
      EXPECT_EQ(std::string(reinterpret_cast<char*>(input->plain), 256), bytes.substr(0, 256));
      EXPECT_EQ(std::string(reinterpret_cast<char*>(input->shifted), 256), bytes.substr(256, 256));
    }
    std::remove(path.c_str());
  }
}

// ---- sound and the music thread ------------------------------------------------------------

TEST_F(PluginsTest, MusicThreadStartsOnlyWhenSoundOrSupportedMusicIsOn) {
  struct Case {
    const char* name;
    bool initResult;
    const char* sndEnable;
    const char* musEnable;
    bool hasMusic;
    int result;
    bool thread;
    bool available;
  };
  // The thread needs a successful Init and then either sound on, or music on together with a
  // plug-in that supports it. The last case shows that support alone is not enough.
  const Case cases[] = {
      {"init fails", false, "yes", "yes", true, 0, false, false},
      {"sound on", true, "yes", "no", false, 1, true, true},
      {"music supported", true, "no", "yes", true, 1, true, true},
      {"music not supported", true, "no", "yes", false, 1, false, true},
      {"both off", true, "no", "no", true, 1, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Destroyed first on purpose: a plain assignment would build the new application while the old
    // one still existed. The record is reset only after that, so nothing the old one does can show
    // up in the new counts.
    app.reset();
    app = std::make_unique<Application>();
    sound->Reset();
    // Has to be set before CreateSound, during which the fake reads it in Init.
    sound->initResult = c.initResult;
    sound->hasMusic = c.hasMusic;
    Cfg().snd_Enable.SetFromText(c.sndEnable, true);
    Cfg().mus_Enable.SetFromText(c.musEnable, true);
    LogTail log;

    EXPECT_EQ(app->CreateSound(), c.result);
    EXPECT_EQ(app->m_musicThread.IsRunning(), c.thread);
    EXPECT_EQ(app->m_musicMutex != nullptr, c.thread);
    // This follows the result of Init and not the thread: with both settings off it is still true.
    EXPECT_EQ(app->GetSoundInited(), c.available);
    // A failed sound keeps its object and library until shutdown.
    EXPECT_NE(app->GetSound(), nullptr);
    EXPECT_TRUE(app->m_soundLib.IsLoaded());
    // Comparing with the negated flag checks both ways: the line must be there after a failed Init
    // and absent after a good one.
    EXPECT_EQ(log.Has("ERROR! tlnApplication::CreateSound -- cannot init sound\n"), !c.initResult) << log.Text();
    if (!c.initResult) {
      // The fake sends this text through the callback it got in Init, and the prefix is added by
      // LogSoundMessage.
      EXPECT_TRUE(log.Has("snd: Cannot initialize sound engine. Error: no device\n")) << log.Text();
    }
    if (c.thread) {
      // Two updates show that the thread loops and did not just run once.
      EXPECT_TRUE(WaitFor([&] { return sound->updates >= 2; }));
    } else {
      // Passes are about 10 ms apart, so a thread started by mistake would have had time for
      // several updates.
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      EXPECT_EQ(sound->updates, 0);
    }
    app->ReleaseSound();
    EXPECT_EQ(sound->released, 1);
  }
}

TEST_F(PluginsTest, MusicThreadPassesTimeScaleAndSecondsAndStopsBetweenPasses) {
  Cfg().snd_Enable.SetFromText("yes", true);
  // 0.25 is exact in binary, so it passes from float to double unchanged and can be compared with
  // 0.25 below.
  g_Kernel->GetTimer()->SetTimeScale(0.25f);
  ASSERT_EQ(app->CreateSound(), 1);
  ASSERT_TRUE(app->m_musicThread.IsRunning());
  // The plug-in's lock is the application's: one object by name.
  ASSERT_NE(app->m_musicMutex, nullptr);
  EXPECT_EQ(app->m_musicMutex, snd::OpenMusicMutex());

  // Every pass now holds the lock as a channel operation would; the stop must still come.
  sound->updateLock = app->m_musicMutex.get();
  // Six updates leave at least five intervals to check against the period.
  ASSERT_TRUE(WaitFor([&] { return sound->updates >= 6; }));
  EXPECT_DOUBLE_EQ(sound->lastTimeScale, 0.25);
  // Seconds, not milliseconds or counter ticks.
  EXPECT_GT(sound->lastElapsed, 0.0f);
  EXPECT_LT(sound->lastElapsed, 1.0f);

  app->ReleaseSound();
  EXPECT_FALSE(app->m_musicThread.IsRunning());
  EXPECT_EQ(app->m_musicMutex, nullptr);
  EXPECT_EQ(sound->released, 1);
  // Read after the thread has stopped, so this is the final count that the later check can rely
  // on.
  const int updates = sound->updates;
  // A pass never follows the previous one before the period is over (sleeps do not end
  // early; the benchmark measures how closely the period holds).
  for (int i = 1; i < updates && i < fakeplug::SoundControl::kMaxStamps; ++i) {
    // The stamps are in nanoseconds, so this asks for at least 9 ms between the starts of two
    // passes.
    EXPECT_GE(sound->stamps[i] - sound->stamps[i - 1], 9'000'000) << i;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  // A thread still running would have added updates during the 30 ms.
  EXPECT_EQ(sound->updates, updates);

  // Released: the lock can be taken at once.
  std::shared_ptr<std::recursive_mutex> lock = snd::OpenMusicMutex();
  // The mutex is recursive, so success shows that no other thread holds it; the unlock balances
  // this one acquisition.
  EXPECT_TRUE(lock->try_lock());
  lock->unlock();
}

// ---- script debugger -----------------------------------------------------------------------

TEST_F(PluginsTest, DebuggerLoadedTwiceReleasesTheFirstBeforeLoadingAgain) {
  // 7 and 5 differ from the 1 returned when nothing is loaded, so the checks below show that the
  // plug-in's own answers are passed on.
  debugger->initResult = 7;
  debugger->releaseResult = 5;
  EXPECT_EQ(app->UnloadDebuggerPlugin(), 1);  // nothing loaded

  EXPECT_EQ(app->LoadDebuggerPlugin("scryer.dll"), 7);
  EXPECT_TRUE(app->IsDebuggerPluginLoaded());
  EXPECT_EQ(debugger->state, ScriptServer::GetState());
  EXPECT_EQ(app->LoadDebuggerPlugin("scryer.dll"), 7);
  // The second load first releases the loaded plug-in and then initialises it again: I, then R,
  // then I.
  EXPECT_STREQ(debugger->calls, "IRI");

  EXPECT_EQ(app->UnloadDebuggerPlugin(), 5);
  EXPECT_FALSE(app->IsDebuggerPluginLoaded());
  EXPECT_EQ(app->UnloadDebuggerPlugin(), 1);
  EXPECT_STREQ(debugger->calls, "IRIR");
}

TEST_F(PluginsTest, DebuggerWithoutItsExportsIsReported) {
  struct Case {
    const char* file;
    int loadResult;
    bool loaded;
    const char* loadLine;
  };
  // The result 1 for the last file is the default initResult that Reset restored, and its null
  // loadLine means no log line is checked.
  const Case cases[] = {
      {"nosuchdebugger.dll", 0, false, "Error: Can't load script debugger module nosuchdebugger.dll\n"},
      {"noexports.dll", 0, false,
       "Error: Can't find 'DebuggerInit' function in script debugger module noexports.dll\n"},
      {"debugger_initonly.dll", 1, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    LogTail log;
    EXPECT_EQ(app->LoadDebuggerPlugin(c.file), c.loadResult);
    // The two failed loads leave nothing behind, so the next case can load straight away. The last
    // plug-in stays loaded for the checks after the loop.
    EXPECT_EQ(app->IsDebuggerPluginLoaded(), c.loaded);
    if (c.loadLine) {
      EXPECT_TRUE(log.Has(c.loadLine)) << log.Text();
    }
  }
  // The one without DebuggerRelease is still unloaded.
  LogTail log;
  // 0 reports the missing function, as opposed to the 1 returned when no debugger is loaded.
  EXPECT_EQ(app->UnloadDebuggerPlugin(), 0);
  EXPECT_FALSE(app->IsDebuggerPluginLoaded());
  EXPECT_TRUE(log.Has("Error: Can't find 'DebuggerRelease' function in script debugger module\n")) << log.Text();
  // The record can still be read after the unload because the fixture holds the library open. It
  // shows the one initialisation and no release.
  EXPECT_STREQ(initOnly->calls, "I");
}

}  // namespace
}  // namespace tln
