#pragma once
// The window station: the root of the window tree, the router of input events to windows and
// the per-frame drawing pass of the interface. The application object is the station.
// (Placeholder: least form until the station lands: no window takes an event, and the drawing pass draws
// nothing; both count their calls so that the frame loop can be checked.)
#include "engine/core/AppEvent.h"
#include "engine/core/NameRegistry.h"
#include "engine/ui/Font.h"
#include "engine/ui/Wnd.h"

namespace tln::ui {

class Cursor;

class WndStation : public Wnd {
 public:
  WndStation();
  ~WndStation() override;
  WndStation(const WndStation&) = delete;
  WndStation& operator=(const WndStation&) = delete;
  TLN_DECLARE_CLASS()

  // Events no window consumed and the interface's own events; the game implements it.
  virtual int OnUnhandledEvent(const AppEvent& event) = 0;
  // Sets the capture window (null releases it); the previous one.
  virtual Wnd* SetCapture(Wnd* wnd);
  virtual Cursor* GetDefaultCursor() { return m_defaultCursor; }
  // Makes the registry font of that face, size and flags (made when it is not there yet) the
  // current font; its height, or 0 (the current font unchanged) when it cannot be made.
  virtual int SetFontByName(const CStr& faceName, float size, int flags);

  // Writes the standard dialog button texts into the application's localisation table (the
  // one the localisation query gives); called once after the application object exists.
  static void InitDefaultButtonTexts();
  // The application's localisation table, or null: installed by the application when it is built.
  using LocalisationQuery = LocalisationTable* (*)();
  static void SetLocalisationQuery(LocalisationQuery query);

  // Routes one event to the window that must see it; non-zero: consumed. (0: no windows.)
  int DispatchEvent(const AppEvent& event);
  // The per-frame interface pass; 1.
  int DrawFrame();

  Wnd* GetCapture() const { return m_captureWnd; }
  // The font text drawing uses when no font index is given; null before any is selected.
  Font* GetCurrentFont() const { return m_currentFont; }
  void SetCurrentFont(Font* font) { m_currentFont = font; }
  float GetStationMouseX() const { return m_stationMouseX; }
  float GetStationMouseY() const { return m_stationMouseY; }

  // Calls so far, and the type of the last dispatched event (0 before any).
  int GetDispatchCount() const { return m_dispatchCount; }
  int GetLastDispatchedType() const { return m_lastDispatchedType; }
  int GetDrawFrameCount() const { return m_drawFrameCount; }

 protected:
  Wnd* m_mouseOverWnd = this;
  Wnd* m_captureWnd = nullptr;
  Wnd* m_focusWnd = this;
  Wnd* m_activeWnd = this;
  Cursor* m_defaultCursor = nullptr;
  Font* m_currentFont = nullptr;
  float m_stationMouseX = 512.0f;
  float m_stationMouseY = 384.0f;

 private:
  int m_dispatchCount = 0;
  int m_lastDispatchedType = 0;
  int m_drawFrameCount = 0;
};

// The one station: null before it is built and after it is destroyed.
WndStation* GetWndStation();

inline const Class* WndStationParentClass() { return &Wnd::StaticClass(); }
// Abstract: never created by name.
inline constinit Class g_classWndStation =
    MakeClass("WndStation", sizeof(WndStation), nullptr, &WndStationParentClass);
inline Class& WndStation::StaticClass() { return g_classWndStation; }

}  // namespace tln::ui
