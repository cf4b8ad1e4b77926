#pragma once
// The interface's skin server: the colour table, the two interface sounds and text measuring.
// There is one; the window station creates it and deletes it at shutdown.
// (Placeholder: least form until the skin and theme server lands: the schema is not read, the
// colour table stays zero, no interface sound plays, every text measures (0, 0), and windows
// get the control sounds (-1, -1).)
#include <cstdint>

#include "core/stringtln.h"

namespace tln::ui {

class GfxServer {
 public:
  static constexpr int kColorCount = 255;

  void SetInitialized() { m_initialised = true; }
  bool IsInitialized() const { return m_initialised; }
  // Placeholder: keeps the file name; true.
  bool SetSchema(const CStr& schemaFile);
  const CStr& GetSchema() const { return m_schema; }
  // Releases the skins; no longer initialised. 1.
  int Shutdown();

  // The colour table's entry for a value below 255, else the value itself.
  uint32_t ResolveColor(uint32_t colour) const { return colour < kColorCount ? m_colors[colour] : colour; }
  // Placeholder: no interface sound plays: false.
  bool PlayUISound(int /*soundIndex*/) { return false; }
  // The sound indices windows copy as their control sounds: mouse-over, button press.
  const int* GetUISounds() const { return m_uiSounds; }
  // Placeholder: the text's extent in the font of that id: (0, 0) until fonts measure.
  void GetTextExtent(const CStr& text, int fontId, int wrapMode, int widthLimit, float* width, float* height) const;

 private:
  uint32_t m_colors[kColorCount] = {};
  int m_uiSounds[2] = {-1, -1};
  bool m_initialised = false;
  CStr m_schema;
};

// The one server, created on first use.
GfxServer* GetGfxServer();
// The server when it exists, else null (nothing is created).
GfxServer* FindGfxServer();
// Deletes the server; the next GetGfxServer makes a new one.
void DeleteGfxServer();

}  // namespace tln::ui
