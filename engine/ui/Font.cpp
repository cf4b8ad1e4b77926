#include "engine/ui/Font.h"

#include <cmath>
#include <new>

#include "engine/core/StaticInit.h"

namespace tln::ui {

namespace {

// Empty until the first request; never shrinks, so a pointer handed out stays valid.
std::vector<std::unique_ptr<Font>> g_registeredFonts;
TLN_STATIC_ROW(14, "user interface", "font registry", [] { return g_registeredFonts.empty(); });

int HeightOf(float size) {
  if (!std::isfinite(size) || size <= 0.0f) return 0;
  if (size >= 65536.0f) return 65536;
  return static_cast<int>(std::ceil(size));
}

}  // namespace

Font::Font(const CStr& face, float size, int flags)
    : m_name(face), m_size(size), m_flags(flags), m_height(HeightOf(size)) {}

Font* FindOrCreateFont(const CStr& face, float size, int flags) {
  for (const std::unique_ptr<Font>& font : g_registeredFonts) {
    // A NaN size finds its earlier font instead of adding one per call.
    if (font->GetName() == face && font->GetFlags() == flags &&
        (font->GetSize() == size || (std::isnan(size) && std::isnan(font->GetSize())))) {
      return font.get();
    }
  }
  std::unique_ptr<Font> font(new (std::nothrow) Font(face, size, flags));
  if (!font) return nullptr;
  g_registeredFonts.push_back(std::move(font));
  return g_registeredFonts.back().get();
}

int GetRegisteredFontCount() { return static_cast<int>(g_registeredFonts.size()); }

int Font::FindFont(const CStr& face, float size, int style) { return IndexOf(FindOrCreateFont(face, size, style)); }

Font* Font::GetFontByIndex(int index) {
  if (g_registeredFonts.empty()) return nullptr;
  if (index < 0 || static_cast<size_t>(index) >= g_registeredFonts.size()) return g_registeredFonts.front().get();
  return g_registeredFonts[static_cast<size_t>(index)].get();
}

int Font::IndexOf(const Font* font) {
  if (!font) return -1;
  for (size_t i = 0; i < g_registeredFonts.size(); ++i) {
    if (g_registeredFonts[i].get() == font) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace tln::ui
