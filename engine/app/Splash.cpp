#include "engine/app/Splash.h"

#include <chrono>
#include <cstdio>
#include <new>

namespace tln {

namespace {

// The picture library is started by the first splash and ended with the last one.
std::atomic<int> g_liveSplashes{0};

// How long the splash thread waits for a message per pass: the bar follows the loading code
// within this time without the loading code signalling anything.
constexpr int kPassWaitMs = 15;

// Progress-bar marquee: on, animated every 1000 ms.
constexpr int kMarqueeInterval = 1000;

uint32_t ReadBigEndian32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

}  // namespace

bool ReadPngSize(const CStr& path, int& width, int& height) {
  width = 0;
  height = 0;
  if (path.IsEmpty()) return false;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  // Signature (8), then the first chunk: length (4), type (4), width (4), height (4).
  unsigned char head[24];
  const size_t got = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (got != sizeof head) return false;
  for (int i = 0; i < 8; ++i) {
    if (head[i] != kSignature[i]) return false;
  }
  if (ReadBigEndian32(head + 8) != 13) return false;
  if (head[12] != 'I' || head[13] != 'H' || head[14] != 'D' || head[15] != 'R') return false;
  const uint32_t w = ReadBigEndian32(head + 16);
  const uint32_t h = ReadBigEndian32(head + 20);
  // The format allows 1 .. 2^31 - 1 in each direction.
  if (w == 0 || h == 0 || w > 0x7FFFFFFFu || h > 0x7FFFFFFFu) return false;
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  return true;
}

// The decoded picture: only its size matters to a window that shows nothing.
struct LoadingSplash::Picture {
  int width = 0;
  int height = 0;
};

struct LoadingSplash::Window {
  int width = 0;
  int height = 0;
  bool visible = false;
  bool needsPaint = false;
  LoadingSplash* owner = nullptr;  // the user value stored at initialisation
  int paints = 0;
  int paintedWidth = 0;
  int paintedHeight = 0;
};

struct LoadingSplash::ProgressBar {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool marquee = false;
  int marqueeInterval = 0;
  uint64_t rangeParam = 0;
  int position = 0;
  int rangeMessages = 0;
};

LoadingSplash::LoadingSplash(void* instance) : m_instance(instance) { g_liveSplashes.fetch_add(1); }

LoadingSplash::~LoadingSplash() {
  Close();
  g_liveSplashes.fetch_sub(1);
}

int LoadingSplash::LiveCount() { return g_liveSplashes.load(); }

bool LoadingSplash::SetPicture(const CStr& pictureFile, int width, int height) {
  m_pictureFile = pictureFile;
  m_width = width;
  m_height = height;
  m_showBar = false;
  return true;
}

void LoadingSplash::SetProgressBar(int x, int y, int width, int height) {
  m_barX = x;
  m_barY = y;
  m_barWidth = width;
  m_barHeight = height;
  m_showBar = true;
}

bool LoadingSplash::StartThread() {
  if (m_thread.IsRunning()) return true;
  {
    std::lock_guard<std::mutex> guard(m_queueLock);
    m_queue.clear();
  }
  m_thread.Start([this](Thread& self) { ThreadProc(self); });
  return true;
}

void LoadingSplash::SetProgress(int position, int range) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_position = position;
  m_range = range;
}

void LoadingSplash::GetProgress(int& position, int& range) {
  std::lock_guard<std::mutex> guard(m_lock);
  position = m_position;
  range = m_range;
}

LoadingSplash::Handle LoadingSplash::GetProgressWindow() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_progressWindow;
}

void LoadingSplash::Close() {
  if (m_thread.IsRunning()) {
    // The quit message ends the thread's loop at its next pass; the thread destroys its
    // windows as it ends.
    PostToThread(kMsgQuit);
    m_thread.Join();
  }
  delete m_picture;
  m_picture = nullptr;
}

SplashView LoadingSplash::View() const {
  SplashView view;
  std::lock_guard<std::mutex> guard(m_viewLock);
  if (m_dialog) {
    view.shown = m_dialog->visible;
    view.width = m_dialog->width;
    view.height = m_dialog->height;
    view.paints = m_dialog->paints;
    view.paintedWidth = m_dialog->paintedWidth;
    view.paintedHeight = m_dialog->paintedHeight;
  }
  // The thread changes the bar only under the view lock as well.
  if (const ProgressBar* bar = m_progressWindow) {
    view.bar = true;
    view.barX = bar->x;
    view.barY = bar->y;
    view.barWidth = bar->width;
    view.barHeight = bar->height;
    view.marquee = bar->marquee;
    view.marqueeInterval = bar->marqueeInterval;
    view.rangeParam = bar->rangeParam;
    view.position = bar->position;
    view.rangeMessages = bar->rangeMessages;
  }
  view.passes = m_passes.load();
  return view;
}

void LoadingSplash::PostToThread(Message message) {
  {
    std::lock_guard<std::mutex> guard(m_queueLock);
    m_queue.push_back(message);
  }
  m_queueWake.notify_one();
}

bool LoadingSplash::GetMessage(Message& out, int timeoutMs) {
  std::unique_lock<std::mutex> guard(m_queueLock);
  if (m_queue.empty() && timeoutMs > 0) {
    m_queueWake.wait_for(guard, std::chrono::milliseconds(timeoutMs), [this] { return !m_queue.empty(); });
  }
  if (m_queue.empty()) return false;
  out = m_queue.front();
  m_queue.pop_front();
  return true;
}

void LoadingSplash::ThreadProc(Thread& self) {
  CreateWindows();
  int wait = 0;  // the first pass handles what window creation queued without waiting
  for (;;) {
    Message message;
    bool quit = self.StopRequested();
    while (!quit && GetMessage(message, wait)) {
      wait = 0;
      if (message == kMsgQuit) {
        quit = true;
        break;
      }
      DialogProc(message);
    }
    if (quit) break;
    ProgressBar* bar;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      bar = m_progressWindow;
    }
    if (bar) {
      int range;
      int position;
      {
        std::lock_guard<std::mutex> guard(m_lock);
        range = m_range;
        position = m_position;
      }
      std::lock_guard<std::mutex> guard(m_viewLock);
      // The message carries a 16-bit maximum in the high half of its 32-bit parameter.
      bar->rangeParam = static_cast<uint64_t>(static_cast<uint32_t>(range) & 0xFFFFu) << 16;
      bar->position = position;
      ++bar->rangeMessages;
    }
    m_passes.fetch_add(1);
    wait = kPassWaitMs;
  }
  DestroyWindows();
}

void LoadingSplash::CreateWindows() {
  int width = m_width;
  int height = m_height;
  m_picture = new (std::nothrow) Picture;
  if (m_picture) {
    // An unreadable file still gives a picture object, one without a size: nothing shows.
    ReadPngSize(m_pictureFile, m_picture->width, m_picture->height);
    width = m_picture->width;
    height = m_picture->height;
  }
  CreateDialogWindow(width, height);
  if (m_showBar) CreateProgressBar();
  std::lock_guard<std::mutex> guard(m_viewLock);
  if (m_dialog) {
    m_dialog->visible = true;
    // Updated and invalidated whole, without erasing: one paint follows.
    m_dialog->needsPaint = true;
    PostToThread(kMsgPaint);
  }
}

void LoadingSplash::CreateDialogWindow(int width, int height) {
  Window* dialog = new (std::nothrow) Window;
  if (!dialog) return;
  dialog->width = width;
  dialog->height = height;
  // Initialisation stores the object as the window's user value.
  dialog->owner = this;
  std::lock_guard<std::mutex> guard(m_viewLock);
  m_dialog = dialog;
}

void LoadingSplash::CreateProgressBar() {
  if (!m_dialog) return;
  ProgressBar* bar = new (std::nothrow) ProgressBar;
  if (!bar) return;
  bar->x = m_barX;
  bar->y = m_barY;
  bar->width = m_barWidth;
  bar->height = m_barHeight;
  bar->marquee = true;
  bar->marqueeInterval = kMarqueeInterval;
  std::lock_guard<std::mutex> viewGuard(m_viewLock);
  std::lock_guard<std::mutex> guard(m_lock);
  m_progressWindow = bar;
}

void LoadingSplash::DestroyWindows() {
  std::lock_guard<std::mutex> viewGuard(m_viewLock);
  ProgressBar* bar;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    bar = m_progressWindow;
    m_progressWindow = nullptr;
  }
  delete bar;
  delete m_dialog;
  m_dialog = nullptr;
}

void LoadingSplash::DialogProc(Message message) {
  if (message == kMsgPaint && m_dialog && m_dialog->owner) m_dialog->owner->OnPaint();
}

void LoadingSplash::OnPaint() {
  if (!m_dialog || !m_picture) return;
  std::lock_guard<std::mutex> guard(m_viewLock);
  // The picture is drawn at 0, 0 stretched to the window.
  m_dialog->paintedWidth = m_dialog->width;
  m_dialog->paintedHeight = m_dialog->height;
  ++m_dialog->paints;
  m_dialog->needsPaint = false;
}

}  // namespace tln
