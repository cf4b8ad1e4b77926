#pragma once
// Fonts keep what they draw only while recording is on: a test that reads their calls holds
// one of these for its length.
#include "engine/ui/Font.h"

namespace tln_test {

class FontRecording {
 public:
  FontRecording() { tln::ui::Font::RecordCalls(true); }
  ~FontRecording() { tln::ui::Font::RecordCalls(false); }
  FontRecording(const FontRecording&) = delete;
  FontRecording& operator=(const FontRecording&) = delete;
};

}  // namespace tln_test
