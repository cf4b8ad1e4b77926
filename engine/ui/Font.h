#pragma once
// Bitmap fonts as the application reaches them. Placeholder: the least form until the fonts
// land. A font draws nothing; while a test turns recording on, every font keeps the texts it
// was asked to draw (the newest kMaxRecordedCalls), and the font list records the description
// files it was asked to load, so that callers can be checked. Fonts chosen by face name live
// in the engine's font registry, made on first request and kept until exit.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "core/stringtln.h"

namespace tln::ui {

struct FontDrawCall {
  CStr text;
  float x = 0.0f;
  float y = 0.0f;
  unsigned colour = 0;
  int flags = 0;
  float a = 0.0f;
  float b = 0.0f;
};

class Font {
 public:
  explicit Font(const CStr& name) : m_name(name) {}
  // The font list windows keep indices into. (Placeholder: least form until the bitmap fonts
  // land: the registry below stands for it; an index is a position in the registry.)
  // The index of the registry font of that face, size and style (made when new); -1 when it
  // cannot be made.
  static int FindFont(const CStr& face, float size, int style);
  // The registry font at index; an index outside the list gives the first font, or null
  // when there is none.
  static Font* GetFontByIndex(int index);
  // The font's index in the registry, or -1.
  static int IndexOf(const Font* font);
  // A font of the registry: its face, size and flags; its height is the size rounded up.
  Font(const CStr& face, float size, int flags);
  // The most draw calls a font keeps; older ones are counted as dropped.
  static constexpr size_t kMaxRecordedCalls = 1024;
  // Off at start: no font keeps anything. Switching it off keeps what was recorded.
  static void RecordCalls(bool on) { s_recordCalls = on; }

  // Records the call while recording is on; 1.
  int DrawText2D(const CStr& text, float x, float y, unsigned colour, int flags, float a, float b) {
    if (s_recordCalls) Record(FontDrawCall{text, x, y, colour, flags, a, b});
    return 1;
  }
  const CStr& GetName() const { return m_name; }
  float GetSize() const { return m_size; }
  int GetFlags() const { return m_flags; }
  int GetHeight() const { return m_height; }
  // Oldest first.
  const std::deque<FontDrawCall>& Calls() const { return m_calls; }
  int64_t DroppedCalls() const { return m_droppedCalls; }
  // Empties the calls and their dropped count.
  void ClearCalls() {
    m_calls.clear();
    m_droppedCalls = 0;
  }

 private:
  void Record(FontDrawCall&& call) {
    if (m_calls.size() >= kMaxRecordedCalls) {
      m_calls.pop_front();
      ++m_droppedCalls;
    }
    m_calls.push_back(std::move(call));
  }

  static inline bool s_recordCalls = false;

  CStr m_name;
  float m_size = 0.0f;
  int m_flags = 0;
  int m_height = 0;
  std::deque<FontDrawCall> m_calls;
  int64_t m_droppedCalls = 0;
};

// The registry font of that face (byte-wise equal), size and flags, made and added when there
// is none yet; null only when it cannot be made. The font lives until exit.
Font* FindOrCreateFont(const CStr& face, float size, int flags);
// Fonts in the registry.
int GetRegisteredFontCount();

class FontList {
 public:
  // Font 0 ("default") always exists.
  FontList() { m_fonts.push_back(std::make_unique<Font>(CStr("default"))); }

  Font* GetDefaultFont() const { return m_fonts.front().get(); }
  // Null outside the list.
  Font* GetFontByIndex(int index) const {
    return index >= 0 && index < static_cast<int>(m_fonts.size()) ? m_fonts[static_cast<size_t>(index)].get()
                                                                    : nullptr;
  }
  int Count() const { return static_cast<int>(m_fonts.size()); }
  // Records the file and adds a font named after it; 1 (0 for an empty name).
  int LoadFontInfo(const CStr& file) {
    m_loadedFiles.push_back(file);
    if (file.IsEmpty()) return 0;
    m_fonts.push_back(std::make_unique<Font>(file));
    return 1;
  }
  const std::vector<CStr>& LoadedFiles() const { return m_loadedFiles; }

 private:
  std::vector<std::unique_ptr<Font>> m_fonts;
  std::vector<CStr> m_loadedFiles;
};

}  // namespace tln::ui
