// A font keeps the texts it was asked to draw at a point only while recording is on, and then
// only the newest calls.
#include "engine/ui/Font.h"

#include <gtest/gtest.h>

#include "tests/support/font_recording.h"

namespace tln::ui {
namespace {

TEST(PlaceholderFont, DrawsAreKeptOnlyWhileRecordingAndThenTheNewest) {
  Font font(CStr("default"));
  // As shipped: nothing kept, whatever is drawn.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(font.DrawText2D(CStr("x"), 1.0f, 2.0f, 3u, 4, 5.0f, 6.0f), 1);
  EXPECT_TRUE(font.Calls().empty());
  EXPECT_EQ(font.DroppedCalls(), 0);

  {
    tln_test::FontRecording recording;
    constexpr int kOver = 7;
    const int total = static_cast<int>(Font::kMaxRecordedCalls) + kOver;
    for (int i = 0; i < total; ++i) {
      font.DrawText2D(CStr("x"), static_cast<float>(i), 2.0f, 3u, 4, 5.0f, 6.0f);
    }
    ASSERT_EQ(font.Calls().size(), Font::kMaxRecordedCalls);
    EXPECT_EQ(font.DroppedCalls(), kOver);
    EXPECT_EQ(font.Calls().front().x, static_cast<float>(kOver));  // the oldest went first
    EXPECT_EQ(font.Calls().back().x, static_cast<float>(total - 1));
    EXPECT_EQ(font.Calls().back().flags, 4);
  }
  // Switching off keeps what was recorded and adds nothing.
  font.DrawText2D(CStr("late"), 0.0f, 0.0f, 0u, 0, 0.0f, 0.0f);
  EXPECT_EQ(font.Calls().size(), Font::kMaxRecordedCalls);
  font.ClearCalls();
  EXPECT_TRUE(font.Calls().empty());
  EXPECT_EQ(font.DroppedCalls(), 0);
}

}  // namespace
}  // namespace tln::ui
