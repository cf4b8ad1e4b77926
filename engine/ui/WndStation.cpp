#include "engine/ui/WndStation.h"

#include <atomic>

#include "core/Kernel.h"

namespace tln::ui {

namespace {
WndStation* g_station = nullptr;
std::atomic<WndStation::LocalisationQuery> g_localisationQuery{nullptr};
}  // namespace

WndStation* GetWndStation() { return g_station; }

WndStation::WndStation() {
  SetName(CStr("WndStation"));
  g_station = this;
  if (g_Kernel) g_Kernel->RegisterObject(this, "UI");
}

WndStation::~WndStation() {
  if (g_station == this) g_station = nullptr;
  // Apart from the pointer: with two stations alive (tests), "UI" names the first while the
  // pointer names the last, and neither may outlive its station.
  if (g_Kernel && g_Kernel->FindObject("UI") == this) g_Kernel->UnregisterObject("UI");
}

Wnd* WndStation::SetCapture(Wnd* wnd) {
  Wnd* previous = m_captureWnd;
  m_captureWnd = wnd;
  return previous;
}

int WndStation::SetFontByName(const CStr& faceName, float size, int flags) {
  Font* font = FindOrCreateFont(faceName, size, flags);
  if (!font) return 0;
  m_currentFont = font;
  return font->GetHeight();
}

void WndStation::InitDefaultButtonTexts() {
  // The table is the application's, not the station's: the game's dialogs read it there.
  const LocalisationQuery query = g_localisationQuery.load(std::memory_order_acquire);
  if (LocalisationTable* table = query ? query() : nullptr) WriteDefaultButtonTexts(*table);
}

void WndStation::SetLocalisationQuery(LocalisationQuery query) {
  g_localisationQuery.store(query, std::memory_order_release);
}

int WndStation::DispatchEvent(const AppEvent& event) {
  ++m_dispatchCount;
  m_lastDispatchedType = event.type;
  return 0;
}

int WndStation::DrawFrame() {
  ++m_drawFrameCount;
  return 1;
}

}  // namespace tln::ui
