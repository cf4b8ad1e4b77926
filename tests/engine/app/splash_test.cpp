/*
 * Checks how a picture's size is read from its PNG header and how a loading splash shows that
 * picture from a thread of its own. The tests write small files holding only a header, hand their
 * paths to the splash, start it and poll its View until counters of passes or paints show that the
 * thread has got far enough. Expectations on the thread's work come after such a wait, because a
 * view taken straight after StartThread may still be empty. Close ends the thread, and the picture
 * and bar settings go in before a start.
 */
#include "engine/app/Splash.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/Thread.h"

namespace tln {
namespace {

// A file in the test's own temporary folder, removed at the end.
class TempFile {
 public:
  // mkstemp writes the chosen name over the six X in place, so the array must be writable and is
  // copied to path_ only after the call.
  explicit TempFile(const std::vector<unsigned char>& bytes) {
    char name[] = "/tmp/tln_splash_XXXXXX";
    const int fd = mkstemp(name);
    path_ = name;
    if (fd >= 0) {
      // Without bytes the write is skipped and a file of length zero stays, which the "empty file"
      // case needs.
      if (!bytes.empty() && write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) path_.clear();
      close(fd);
    }
  }
  ~TempFile() {
    if (!path_.empty()) std::remove(path_.c_str());
  }
  CStr Path() const { return CStr(path_.c_str()); }

 private:
  std::string path_;
};

// Signature, header chunk (length 13, "IHDR", width, height, depth 8, colour type 6, ...)
// and its CRC bytes; no image data, which the size reading never needs.
std::vector<unsigned char> PngHeader(uint32_t width, uint32_t height) {
  std::vector<unsigned char> b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  // PNG stores integers with the high byte first: 250 becomes 0, 0, 0, 250 and 0x80000000 becomes
  // 0x80, 0, 0, 0.
  for (uint32_t v : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<unsigned char>(v >> shift));
  }
  // The first five bytes complete the header's 13 (4 + 4 + 5). The last four fill the place of the
  // CRC with zeros, not a computed checksum, so a reader that verified it would refuse these
  // files.
  for (unsigned char c : {8, 6, 0, 0, 0, 0, 0, 0, 0}) b.push_back(c);
  return b;
}

// Waits for the splash thread to reach a state; gives up after a generous deadline so a
// fault fails the test instead of hanging it.
bool WaitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 5000; ++i) {
    if (done()) return true;
    SleepMs(1);
  }
  // One last look, for a state reached during the final sleep.
  return done();
}

TEST(ReadPngSize, HeaderGivesSizeAndBadFilesGiveZero) {
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
    bool ok;
    int width;
    int height;
  };
  // Each damaged copy differs from a good header in one place, so a refusal can be put down to
  // that place: a signature byte, the first letter of the chunk name, or the low byte of the chunk
  // length (13 to 14).
  std::vector<unsigned char> badSignature = PngHeader(10, 20);
  badSignature[1] = 'Q';
  std::vector<unsigned char> badChunk = PngHeader(10, 20);
  badChunk[12] = 'X';
  std::vector<unsigned char> badLength = PngHeader(10, 20);
  badLength[11] = 14;
  std::vector<unsigned char> truncated = PngHeader(10, 20);
  // The width occupies bytes 16 to 19, so 20 bytes end just before the height.
  truncated.resize(20);
  const Case cases[] = {
      {"png", PngHeader(250, 200), true, 250, 200},
      {"largest", PngHeader(0x7FFFFFFF, 1), true, 0x7FFFFFFF, 1},
      {"zero width", PngHeader(0, 20), false, 0, 0},
      {"width above 2^31-1", PngHeader(0x80000000u, 20), false, 0, 0},
      {"bad signature", badSignature, false, 0, 0},
      {"first chunk no header", badChunk, false, 0, 0},
      {"header length", badLength, false, 0, 0},
      {"truncated", truncated, false, 0, 0},
      {"empty file", {}, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFile file(c.bytes);
    // Starting at -1 shows that a failed read sets both outputs to 0 instead of leaving them
    // alone.
    int w = -1;
    int h = -1;
    EXPECT_EQ(ReadPngSize(file.Path(), w, h), c.ok);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
  }
  int w = -1;
  int h = -1;
  EXPECT_FALSE(ReadPngSize("/nonexistent/folder/splash.png", w, h));
  EXPECT_FALSE(ReadPngSize("", w, h));
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
}

class SplashTest : public ::testing::Test {
 protected:
  // 320 by 240 differs from the 200 by 200 the tests pass to SetPicture, so a view tells which of
  // the two sizes was used.
  TempFile picture_{PngHeader(320, 240)};
};

TEST_F(SplashTest, WindowTakesPictureSizeUnreadablePictureGivesNothing) {
  struct Case {
    const char* name;
    CStr file;
    int width;
    int height;
  };
  // 64 bytes are more than the 33 of a whole PngHeader, so this file fails by its content and not
  // by its length.
  TempFile notPng(std::vector<unsigned char>(64, 'x'));
  const Case cases[] = {
      {"png", picture_.Path(), 320, 240},
      // The size given with the picture is no fallback for a file that cannot be read.
      {"not a png", notPng.Path(), 0, 0},
      {"missing", "/nonexistent/splash.png", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadingSplash splash(nullptr);
    // Setting the picture and starting succeed even for a file that cannot be read; only the size
    // of 0 by 0 tells.
    EXPECT_TRUE(splash.SetPicture(c.file, 200, 200));
    EXPECT_TRUE(splash.StartThread());
    ASSERT_TRUE(WaitFor([&] { return splash.View().paints > 0; }));
    // One copy serves all the checks, so they describe the same moment while the thread runs on.
    const SplashView view = splash.View();
    EXPECT_TRUE(view.shown);
    EXPECT_EQ(view.width, c.width);
    EXPECT_EQ(view.height, c.height);
    EXPECT_EQ(view.paintedWidth, c.width);
    EXPECT_EQ(view.paintedHeight, c.height);
    EXPECT_FALSE(view.bar);
    splash.Close();
  }
}

TEST_F(SplashTest, BarOnlyAfterSetProgressBarAndRangeSentAsLow16Bits) {
  LoadingSplash plain(nullptr);
  plain.SetPicture(picture_.Path(), 200, 200);
  plain.StartThread();
  // The missing bar means something only once the thread has gone through its loop; checked at
  // once, it would also hold for a thread that had not begun.
  ASSERT_TRUE(WaitFor([&] { return plain.View().passes > 2; }));
  EXPECT_EQ(plain.GetProgressWindow(), nullptr);
  EXPECT_FALSE(plain.View().bar);
  // Without a bar the values are only stored.
  plain.SetProgress(3, 9);
  int position = 0;
  int range = 0;
  plain.GetProgress(position, range);
  EXPECT_EQ(position, 3);
  EXPECT_EQ(range, 9);
  plain.Close();

  LoadingSplash splash(nullptr);
  splash.SetPicture(picture_.Path(), 200, 200);
  splash.SetProgressBar(43, 70, 164, 13);
  splash.GetProgress(position, range);
  // Until the first SetProgress the progress reads 0 of 1.
  EXPECT_EQ(position, 0);
  EXPECT_EQ(range, 1);
  splash.StartThread();
  ASSERT_TRUE(WaitFor([&] { return splash.GetProgressWindow() != nullptr; }));
  SplashView view = splash.View();
  EXPECT_EQ(view.barX, 43);
  EXPECT_EQ(view.barY, 70);
  EXPECT_EQ(view.barWidth, 164);
  EXPECT_EQ(view.barHeight, 13);
  EXPECT_TRUE(view.marquee);
  EXPECT_EQ(view.marqueeInterval, 1000);

  struct Case {
    int position;
    int range;
    uint64_t rangeParam;
  };
  // The range parameter is the low 16 bits of the range moved up by 16: 120 is 0x78 and gives
  // 0x00780000, 65536 is 0x10000 and leaves 0, -1 has all bits set and gives 0xFFFF0000. The
  // position is not cut: 70000 comes back whole.
  const Case cases[] = {
      {7, 120, 120u << 16},
      {65535, 65535, 0xFFFF0000u},
      {70000, 70000, 4464u << 16},  // 70000 - 65536
      {5, 65536, 0},
      {0, -1, 0xFFFF0000u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    splash.SetProgress(c.position, c.range);
    // Two passes after the change: the last messages carry it.
    const uint64_t seen = splash.View().passes;
    // The pass under way when the count was read may have picked up the old values; the one after
    // it began later than SetProgress returned.
    ASSERT_TRUE(WaitFor([&] { return splash.View().passes >= seen + 2; }));
    view = splash.View();
    EXPECT_EQ(view.rangeParam, c.rangeParam);
    EXPECT_EQ(view.position, c.position);
  }
  // SetPicture drops the bar request for the next start.
  splash.Close();
  EXPECT_EQ(splash.GetProgressWindow(), nullptr);
  splash.SetPicture(picture_.Path(), 200, 200);
  splash.StartThread();
  ASSERT_TRUE(WaitFor([&] { return splash.View().passes > 2; }));
  EXPECT_EQ(splash.GetProgressWindow(), nullptr);
}

TEST_F(SplashTest, CloseIsHarmlessUnstartedAndRestartShowsPictureAgain) {
  // Measured against a count taken first, so other live splashes do not matter. The inner block
  // makes the destructor run before the final comparison.
  const int before = LoadingSplash::LiveCount();
  {
    LoadingSplash splash(nullptr);
    EXPECT_EQ(LoadingSplash::LiveCount(), before + 1);
    splash.Close();
    splash.Close();
    EXPECT_FALSE(splash.IsRunning());
    EXPECT_FALSE(splash.View().shown);

    splash.SetPicture(picture_.Path(), 200, 200);
    splash.SetProgressBar(1, 2, 3, 4);
    // No setter is called between rounds, so the picture and the bar request have to survive
    // Close.
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      EXPECT_TRUE(splash.StartThread());
      // A second start while running changes nothing.
      EXPECT_TRUE(splash.StartThread());
      ASSERT_TRUE(WaitFor([&] { return splash.View().paints > 0 && splash.GetProgressWindow() != nullptr; }));
      EXPECT_EQ(splash.View().width, 320);
      EXPECT_EQ(splash.View().height, 240);
      splash.Close();
      // Close returns after the thread ended and took its windows with it.
      EXPECT_FALSE(splash.IsRunning());
      EXPECT_FALSE(splash.View().shown);
      EXPECT_FALSE(splash.View().bar);
      EXPECT_EQ(splash.GetProgressWindow(), nullptr);
    }
    splash.StartThread();
    // Destroyed while running: the destructor closes.
  }
  EXPECT_EQ(LoadingSplash::LiveCount(), before);
}

TEST_F(SplashTest, ProgressFromAnotherThreadWhileRunning) {
  LoadingSplash splash(nullptr);
  splash.SetPicture(picture_.Path(), 200, 200);
  splash.SetProgressBar(0, 0, 50, 10);
  splash.StartThread();
  std::thread loader([&] {
    for (int i = 0; i <= 1000; ++i) splash.SetProgress(i, 1000);
  });
  // Joining before the pass count is read makes sure that SetProgress(1000, 1000) has returned, so
  // two further passes must show it.
  loader.join();
  const uint64_t seen = splash.View().passes;
  ASSERT_TRUE(WaitFor([&] { return splash.View().passes >= seen + 2; }));
  EXPECT_EQ(splash.View().position, 1000);
  EXPECT_EQ(splash.View().rangeParam, uint64_t{1000} << 16);
  splash.Close();
}

}  // namespace
}  // namespace tln
