#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/QuitSignal.h"
#include "platform/win/SingleInstance.h"
#include "platform/win/Window.h"

namespace tln::win {
namespace {

// What the procedure of the window under test was sent.
struct Seen {
  unsigned type;
  intptr_t wParam;
  intptr_t lParam;
};
std::vector<Seen> g_seen;

intptr_t RecordingProc(Handle window, unsigned type, intptr_t wParam, intptr_t lParam) {
  g_seen.push_back(Seen{type, wParam, lParam});
  if (type == kMsgDestroy) PostQuitMessage(7);
  return type == kMsgKeyDown ? 42 : DefWindowProc(window, type, wParam, lParam);
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearMessages();
    g_seen.clear();
    m_window = CreateMainWindow("main", 640, 480, &RecordingProc);
  }
  void TearDown() override {
    DestroyWindow(m_window);
    ClearMessages();
  }
  Handle m_window = nullptr;
};

// Headless, an interrupt or termination signal becomes one quit message at the next look at
// the queue, after what was queued before it.
TEST_F(WindowTest, ATerminationSignalQueuesOneQuitMessage) {
  WatchQuitSignals();
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    PostMessage(m_window, kMsgActivate, 1, 0);
    ASSERT_EQ(raise(sig), 0);
    EXPECT_TRUE(QuitSignalPending());
    std::vector<unsigned> types;
    Message m;
    while (PeekMessage(m, true)) types.push_back(m.type);
    EXPECT_EQ(types, (std::vector<unsigned>{kMsgActivate, kMsgQuit}));
    EXPECT_FALSE(QuitSignalPending());
  }
}

TEST_F(WindowTest, QueueDeliversInOrderAndQuitIsNeverDispatched) {
  PostMessage(m_window, kMsgActivate, 1, 0);
  PostMessage(m_window, kMsgMouseMove, 0, MakeLParam(-5, 300));
  PostQuitMessage(3);
  PostMessage(reinterpret_cast<Handle>(&g_seen), kMsgKeyDown);  // unknown window: dropped
  EXPECT_EQ(PendingMessageCount(), 3);

  Message m;
  ASSERT_TRUE(PeekMessage(m, false));  // a peek without remove leaves it
  EXPECT_EQ(PendingMessageCount(), 3);
  std::vector<unsigned> types;
  while (PeekMessage(m, true)) {
    types.push_back(m.type);
    if (m.type == kMsgMouseMove) {
      EXPECT_EQ(LowWordSigned(m.lParam), -5);
      EXPECT_EQ(HighWordSigned(m.lParam), 300);
    }
    if (m.type == kMsgQuit) {
      EXPECT_EQ(m.wParam, 3);
    }
    DispatchMessage(m);
  }
  EXPECT_EQ(types, (std::vector<unsigned>{kMsgActivate, kMsgMouseMove, kMsgQuit}));
  ASSERT_EQ(g_seen.size(), 2u);  // the quit message reached no window
  EXPECT_EQ(g_seen[0].type, kMsgActivate);
  EXPECT_EQ(g_seen[0].wParam, 1);
  EXPECT_EQ(SendMessage(m_window, kMsgKeyDown, 0, 0), 42);
}

TEST_F(WindowTest, CloseDestroysTheWindowAndDropsItsMessages) {
  PostMessage(m_window, kMsgClose);
  PostMessage(m_window, kMsgKeyDown);
  Message m;
  ASSERT_TRUE(PeekMessage(m, true));
  DispatchMessage(m);  // default handling of close: destroy
  EXPECT_FALSE(IsWindow(m_window));
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[1].type, kMsgDestroy);
  // The key message went with the window; the destroy handler's quit message is left.
  ASSERT_TRUE(PeekMessage(m, true));
  EXPECT_EQ(m.type, kMsgQuit);
  EXPECT_FALSE(PeekMessage(m, true));
  EXPECT_EQ(SendMessage(m_window, kMsgKeyDown, 0, 0), 0);
  DestroyWindow(m_window);  // a second destroy is ignored
  EXPECT_EQ(g_seen.size(), 2u);
}

TEST_F(WindowTest, SizeTitleAndClientPoints) {
  int w = 0, h = 0;
  ASSERT_TRUE(GetClientSize(m_window, &w, &h));
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  SetClientSize(m_window, 800, -3);  // a negative size is no size
  GetClientSize(m_window, &w, &h);
  EXPECT_EQ(w, 800);
  EXPECT_EQ(h, 0);
  Message m;
  ASSERT_TRUE(PeekMessage(m, true));
  EXPECT_EQ(m.type, kMsgSize);
  EXPECT_EQ(LowWordSigned(m.lParam), 800);

  SetWindowTitle(m_window, "Corvex");
  EXPECT_EQ(GetWindowTitle(m_window), "Corvex");
  SetWindowPosition(m_window, 10, 20);
  int x = 1, y = 2;
  ClientToScreen(m_window, &x, &y);
  EXPECT_EQ(x, 11);
  EXPECT_EQ(y, 22);
  EXPECT_FALSE(GetClientSize(nullptr, &w, &h));
}

TEST(Screen, SizeAndCursorClip) {
  SetScreenSize(1920, 1080);
  int w = 0, h = 0;
  GetScreenSize(&w, &h);
  EXPECT_EQ(w, 1920);
  EXPECT_EQ(h, 1080);

  ClipCursor(nullptr);
  int rect[4] = {};
  EXPECT_FALSE(GetClipCursor(rect));
  const int clip[4] = {100, 50, 740, 530};
  ClipCursor(clip);
  ASSERT_TRUE(GetClipCursor(rect));
  EXPECT_EQ(rect[2], 740);
  SetCursorPos(1000, -20);  // confined while clipped
  int x = 0, y = 0;
  GetCursorPos(&x, &y);
  EXPECT_EQ(x, 740);
  EXPECT_EQ(y, 50);
  ClipCursor(nullptr);
  SetCursorPos(1000, -20);
  GetCursorPos(&x, &y);
  EXPECT_EQ(x, 1000);
  EXPECT_EQ(y, -20);
}

TEST(ListDialog, ScriptedAnswersThenCancelWithoutATerminal) {
  const std::vector<std::string> items = {"alpha", "beta"};
  ClearShownListDialogs();
  SetScriptedListChoices({1, 5, -1});
  EXPECT_EQ(ChooseFromList("Choose data folder", items), 1);
  EXPECT_EQ(ChooseFromList("Choose data folder", items), -1);  // outside the list: Cancel
  EXPECT_EQ(ChooseFromList("Choose data folder", items), -1);
  EXPECT_EQ(ChooseFromList("Choose data folder", items), -1);  // answers used up: Cancel
  ASSERT_EQ(ShownListDialogs().size(), 4u);
  EXPECT_EQ(ShownListDialogs()[0].caption, "Choose data folder");
  EXPECT_EQ(ShownListDialogs()[0].items, items);

  // No scripted answers and no terminal: the prompt cannot be answered.
  SetScriptedListChoices({});
  ASSERT_NE(std::freopen("/dev/null", "r", stdin), nullptr);
  EXPECT_EQ(ChooseFromList("Choose resolution ", items), -1);
}

TEST(SingleInstance, OneHolderPerNameUntilReleased) {
  const std::string dir = testing::TempDir();
  const std::string name = "Corvex.  release build (test " + std::to_string(::getpid()) + ")";
  const std::string path = SingleInstanceLock::PathFor(name, dir);
  EXPECT_EQ(path.find(' '), std::string::npos);
  EXPECT_EQ(path.find('('), std::string::npos);
  {
    SingleInstanceLock first(name, dir);
    ASSERT_TRUE(first.Acquire());
    EXPECT_TRUE(first.Acquire());  // holding it again is no conflict
    SingleInstanceLock second(name, dir);
    EXPECT_FALSE(second.Acquire());
    EXPECT_EQ(second.Error(), 0);  // held elsewhere, not broken
    EXPECT_FALSE(second.IsHeld());
    SingleInstanceLock other(name + "x", dir);
    EXPECT_TRUE(other.Acquire());
  }
  SingleInstanceLock third(name, dir);
  EXPECT_TRUE(third.Acquire());
  // A folder that does not exist gives no lock, and no crash.
  SingleInstanceLock nowhere(name, dir + "/no/such/folder");
  EXPECT_FALSE(nowhere.Acquire());
  EXPECT_EQ(nowhere.Error(), ENOENT);
  std::filesystem::remove(path);
  std::filesystem::remove(SingleInstanceLock::PathFor(name + "x", dir));
}

// Without a folder named, the lock goes to the user's own run folder only: never to a shared
// folder where one user's file would keep every other user out.
TEST(SingleInstance, TheDefaultFolderIsTheUsersRunFolderOnly) {
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved = old ? old : "";
  std::string dir = testing::TempDir();
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  const std::string name = "Corvex run folder test " + std::to_string(::getpid());
  struct Case {
    const char* name;
    const char* runtime;  // null: unset
    std::string path;
  } cases[] = {
      {"unset", nullptr, ""},
      {"relative", "run", ""},
      {"missing", "/no/such/folder", ""},
      {"a file", "/proc/self/exe", ""},
      {"the run folder", dir.c_str(), SingleInstanceLock::PathFor(name, dir)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.runtime) {
      ::setenv("XDG_RUNTIME_DIR", c.runtime, 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    EXPECT_EQ(SingleInstanceLock::PathFor(name), c.path);
    SingleInstanceLock lock(name);
    EXPECT_EQ(lock.Path(), c.path);
    EXPECT_EQ(lock.Acquire(), !c.path.empty());
    if (c.path.empty()) {
      EXPECT_EQ(lock.Error(), ENOENT);
    }
  }
  if (old) {
    ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  std::filesystem::remove(SingleInstanceLock::PathFor(name, dir));
}

}  // namespace
}  // namespace tln::win
