#pragma once
// The loading splash: a borderless picture window, optionally with a progress bar, that
// lives on a thread of its own while the main thread is busy loading.
//
// Headless here: the window and the bar are records that the splash thread makes, paints and
// sends its progress messages to, and that tests read through View(). The picture's size
// comes from its PNG header.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "core/stringtln.h"
#include "platform/base/Thread.h"

namespace tln {

// Reads width and height from the PNG signature and header chunk of a disk file. False (and
// both 0) when the file cannot be read or is no PNG with a sane header.
bool ReadPngSize(const CStr& path, int& width, int& height);

// What the splash thread made and was last told, for tests and diagnostics.
struct SplashView {
  bool shown = false;            // the window exists and is visible
  int width = 0;                 // window size in pixels
  int height = 0;
  int paints = 0;                // pictures drawn since the window was made
  int paintedWidth = 0;          // size the last picture was stretched to
  int paintedHeight = 0;
  bool bar = false;              // a progress bar exists
  int barX = 0;
  int barY = 0;
  int barWidth = 0;
  int barHeight = 0;
  bool marquee = false;          // marquee switched on, with its interval in milliseconds
  int marqueeInterval = 0;
  uint64_t rangeParam = 0;       // last set-range parameter (pointer-wide): maximum << 16, minimum 0
  int position = 0;              // last set-position parameter
  int rangeMessages = 0;         // set-range messages the bar received
  uint64_t passes = 0;           // passes of the thread's loop
};

class LoadingSplash {
 public:
  // The window handles of the stand-in: opaque, null for none.
  using Handle = void*;

  explicit LoadingSplash(void* instance = nullptr);
  ~LoadingSplash();
  LoadingSplash(const LoadingSplash&) = delete;
  LoadingSplash& operator=(const LoadingSplash&) = delete;

  // Main thread, before StartThread. The file is a real (disk) path; width and height are
  // used only when no picture object can be made. Clears the bar request. Always true.
  bool SetPicture(const CStr& pictureFile, int width, int height);
  // Main thread, before StartThread: the bar's rectangle in window pixels; asks for a bar.
  void SetProgressBar(int x, int y, int width, int height);
  // Starts the thread unless one runs. Always true.
  bool StartThread();
  // Any thread.
  void SetProgress(int position, int range);
  void GetProgress(int& position, int& range);
  Handle GetProgressWindow();
  // Main thread: ends the thread and waits for it; the windows are gone when it returns.
  // Harmless when nothing runs; the splash may be started again afterwards.
  void Close();

  bool IsRunning() const { return m_thread.IsRunning(); }
  void* GetInstance() const { return m_instance; }
  SplashView View() const;

  // Splashes alive in the process (the picture library is up while this is above 0).
  static int LiveCount();

 private:
  struct Picture;
  struct Window;
  struct ProgressBar;
  enum Message : int { kMsgPaint, kMsgQuit };

  void ThreadProc(Thread& self);
  void CreateWindows();
  void CreateDialogWindow(int width, int height);
  void CreateProgressBar();
  void DestroyWindows();
  void DialogProc(Message message);
  void OnPaint();
  void PostToThread(Message message);
  // Waits up to timeoutMs for a message; pops and returns it when one is there.
  bool GetMessage(Message& out, int timeoutMs);

  Window* m_dialog = nullptr;
  CStr m_pictureFile;
  int m_width = 0;
  int m_height = 0;
  Picture* m_picture = nullptr;
  ProgressBar* m_progressWindow = nullptr;
  int m_barX = 0;
  int m_barY = 0;
  int m_barWidth = 50;
  int m_barHeight = 10;
  int m_position = 0;
  int m_range = 1;
  bool m_showBar = false;
  void* m_instance = nullptr;
  // Guards m_progressWindow, m_position and m_range.
  std::mutex m_lock;
  Thread m_thread;

  // The splash thread's message queue.
  std::mutex m_queueLock;
  std::condition_variable m_queueWake;
  std::deque<Message> m_queue;
  // Guards what View() reads of the windows while the thread changes them.
  mutable std::mutex m_viewLock;
  std::atomic<uint64_t> m_passes{0};
};

}  // namespace tln
