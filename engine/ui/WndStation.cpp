#include "engine/ui/WndStation.h"

#include "core/Kernel.h"

namespace tln::ui {

namespace {
WndStation* g_station = nullptr;
}  // namespace

WndStation* GetWndStation() { return g_station; }

WndStation::WndStation() {
  SetName(CStr("WndStation"));
  g_station = this;
  if (g_Kernel) g_Kernel->RegisterObject(this, "UI");
}

WndStation::~WndStation() {
  if (g_station == this) {
    g_station = nullptr;
    if (g_Kernel && g_Kernel->FindObject("UI") == this) g_Kernel->UnregisterObject("UI");
  }
}

Wnd* WndStation::SetCapture(Wnd* wnd) {
  Wnd* previous = m_captureWnd;
  m_captureWnd = wnd;
  return previous;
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
