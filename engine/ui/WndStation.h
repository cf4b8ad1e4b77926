#pragma once
// The window station: the root of the window tree and the router of input. The application
// object is the station. It routes every event the engine handler passes on to the window that
// must see it (mouse events by position, with the capture window, the alpha test and the modal
// filter; keys by focus), keeps the window under the mouse, the focus, active and capture
// windows, the modal stack, the shown tooltip and the double-click state, owns the named
// cursors, and hands what no window takes to the game and to the key bindings.
#include <map>
#include <set>
#include <vector>

#include "engine/core/AppEvent.h"
#include "engine/core/NameRegistry.h"
#include "engine/ui/Cursor.h"
#include "engine/ui/Font.h"
#include "engine/ui/ModalWnd.h"
#include "engine/ui/Wnd.h"

struct lua_State;

namespace tln::ui {

// Event types the station makes for the game's hook itself.
enum StationEventType : int {
  kEventDoubleClick = 13,
  kEventClick = 14,
  kEventMouseMoveOverUI = 42,
};

class WndStation : public Wnd {
 public:
  // The rectangle every window position is relative to, in the end.
  static constexpr float kScreenWidth = 1024.0f;
  static constexpr float kScreenHeight = 768.0f;
  // The source the station's assertions and log lines name.
  static constexpr const char* kSource = ".\\ui\\wndStation";
  // The cursor file Init reads.
  static constexpr const char* kCursorFile = "data/cursors/default.cursor";

  WndStation();
  ~WndStation() override;
  WndStation(const WndStation&) = delete;
  WndStation& operator=(const WndStation&) = delete;
  TLN_DECLARE_CLASS()

  // ---- overrides of the window table ---------------------------------------------------
  // The font of that id (font 0 for an unknown id) becomes the current font.
  void SetFontById(int id) override;
  // The font of that face, height and style becomes the current font; its id.
  int SetFontNew(const CStr& face, float height, int style) override;

  // ---- the station's own table ---------------------------------------------------------
  // Events no window consumed and the interface's own events; the game implements it.
  virtual int OnUnhandledEvent(const AppEvent& event) = 0;
  // Sets the capture window (null releases it); the previous one.
  virtual Wnd* SetCapture(Wnd* wnd);
  virtual Cursor* GetDefaultCursor() { return m_defaultCursor; }
  // Makes the registry font of that face, size and flags the current font; its height, or 0
  // (the current font unchanged) when it cannot be made.
  virtual int SetFontByName(const CStr& faceName, float size, int flags);

  // Writes the standard dialog button texts into the application's localisation table (the
  // one the localisation query gives).
  static void InitDefaultButtonTexts();
  // The application's localisation table, or null: installed by the application when it is built.
  using LocalisationQuery = LocalisationTable* (*)();
  static void SetLocalisationQuery(LocalisationQuery query);

  // ---- routing ---------------------------------------------------------------------------
  // Routes one event; non-zero: consumed.
  int DispatchEvent(const AppEvent& event);
  int RouteMouseEvent(const AppEvent& event);
  int RouteKeyEvent(const AppEvent& event);
  // The front-most window under the point (screen units) below w, with the alpha test; w
  // itself when no child takes it, or null for a mouse-transparent w.
  Wnd* FindWndAtPoint(Wnd* w, const float point[2], bool includeHidden);
  // The top modal window, unless target is it or inside it (a null target is inside none).
  Wnd* GetModalTarget(Wnd* target) const;
  void SetMouseOverWnd(Wnd* wnd);
  // The double-click detector of left presses and releases; true on a double click, with the
  // first press's local point in firstPoint.
  bool DetectDoubleClick(Wnd* wnd, const float localPoint[2], int pressed, float firstPoint[2]);
  // The delayed single click: arms it (arm true, pos given) or delivers it once the delay has
  // passed (arm false); 1 when delivered.
  int CheckPendingClick(Wnd* wnd, bool arm, const float* pos);
  int PassToImpulses(const AppEvent& event);
  // A key press and release of key on w; 1.
  int SendKeyPress(Wnd* w, int key, int scanCode);

  // ---- state ------------------------------------------------------------------------------
  Wnd* GetMouseOverWnd() const { return m_mouseOverWnd; }
  bool IsMouseOverUI() const { return m_mouseOverWnd && m_mouseOverWnd != this; }
  Wnd* GetCapture() const { return m_captureWnd; }
  Wnd* GetFocus() const { return m_focusWnd; }
  // w null: the station. The previous focus window.
  Wnd* SetFocus(Wnd* w);
  Wnd* GetActiveWnd() const { return m_activeWnd; }
  // w null: the station. 0 when it is active already, else 1.
  int Activate(Wnd* w);
  Wnd* GetTooltipOwner() const { return m_tooltipOwner; }
  Wnd* GetClickWnd() const { return m_clickWnd; }
  void HideTooltip();
  float GetStationMouseX() const { return m_mouseX; }
  float GetStationMouseY() const { return m_mouseY; }
  float GetEdgeWidth() const { return m_edgeWidth; }
  void SetEdgeWidth(float width) { m_edgeWidth = width; }
  unsigned GetBlinkerPeriod() const { return m_blinkerPeriod; }
  void SetBlinkerPeriod(unsigned ms) { m_blinkerPeriod = ms; }
  Wnd* GetExclusivePaintWnd() const { return m_exclusivePaintWnd; }
  void SetExclusivePaintWnd(Wnd* w) { m_exclusivePaintWnd = w; }

  // ---- modal runs -------------------------------------------------------------------------
  // Runs m modally in nested frames; the result it ended with.
  int DoModal(ModalWnd* m);
  // Ends the run of m when it is the top of the stack.
  void EndModal(ModalWnd* m, int result);
  bool IsModal(const Wnd* w) const;
  bool HasModal() const { return !m_modalStack.empty(); }
  ModalWnd* GetTopModal() const { return m_modalStack.empty() ? nullptr : m_modalStack.back(); }
  void EndAllModals();
  int GetModalResult() const { return m_modalResult; }
  const std::vector<ModalWnd*>& GetModalStack() const { return m_modalStack; }
  // A modal window that is being destroyed: its run ends (on top) or its entry goes.
  void ForgetModal(ModalWnd* m);

  // ---- windows ----------------------------------------------------------------------------
  // Called by a window's DetachChild before the child is unlinked; 1.
  int OnWndRemoved(Wnd* parent, Wnd* removed);
  // Called by a window's destructor: a window without a parent leaves without a removal,
  // and the station lets go of it here.
  void ForgetWnd(Wnd* w);
  // Notification event 44 (w, target, code, param): sent at once or queued; 1.
  int Notify(Wnd* w, Wnd* target, int code, int param, bool immediate);
  // Queues an event whose first word is a window, through the application.
  void PostStationEvent(int type, Wnd* w, intptr_t p2 = 0);
  void ScheduleDelete(Wnd* w);
  void CancelDelete(Wnd* w);
  const std::set<Wnd*>& GetPendingDelete() const { return m_pendingDelete; }

  // ---- start-up, cursors, fonts, textures ---------------------------------------------------
  // Cursors, default cursor, skins and default button texts; 1.
  int Init(const CStr& schemaPath);
  // Removes every window, releases skins and cursors, deletes the skin server; 1.
  int Shutdown();
  bool LoadCursors(const CStr& file);
  Cursor* FindCursor(const CStr& name) const;
  const std::map<CStr, Cursor*>& GetCursors() const { return m_cursors; }
  // -1 for an empty name; otherwise the texture loaded (flags 0) and clamped.
  int GetTexture(const CStr& file);
  void GetTextMetrics(const CStr& text, int fontId, float* width, float* height) const;
  // The current font (font 0 when null) and the window font id from it.
  void SetFont(Font* font);
  using Wnd::SetFont;
  // The font text drawing uses when no font index is given; null before any is selected.
  Font* GetCurrentFont() const { return m_currentFont; }
  void SetCurrentFont(Font* font) { m_currentFont = font; }

  // ---- drawing --------------------------------------------------------------------------
  // The per-frame interface pass: the frame and screen-edge handlers, the blink value, the
  // window tree from back to front, the window under the mouse, the cursor, and the windows
  // scheduled for deletion; 1.
  int DrawFrame();
  // Draws one window subtree clipped to clip (the station rectangle without one); 1.
  int DrawWnd(Wnd* w, const UIRect& clip);
  int DrawWnd(Wnd* w);
  // Updates the window, builds its context and paints it; whether it is visible.
  bool PrepareWnd(Wnd* w, const UIRect& clip, DrawContext& out);
  void DrawChildrenTree(Wnd* w, const DrawContext& context);
  void DrawChildrenLinear(Wnd* w, const DrawContext& context);
  float GetBlinkAlpha() const { return m_blinkAlpha; }
  Cursor* GetCurrentCursor() const { return m_currentCursor; }
  int GetDrawFrameCount() const { return m_drawFrameCount; }

 protected:
  // The alpha test of a window whose screen rectangle holds the point: false only for a
  // transparent pixel.
  bool AlphaHit(Wnd* w, const UIRect& screen, float x, float y) const;
  // The hit test of mouse routing (step 2): the window under the point, or null; origin gets
  // its screen position.
  Wnd* HitTest(float x, float y, float origin[2]);
  Wnd* FindWndAt(Wnd* w, float originX, float originY, float x, float y, bool includeHidden, float origin[2]);
  // Whether x is removed or one of its descendants.
  static bool IsInside(const Wnd* x, const Wnd* removed) { return x && (x == removed || x->IsDescendantOf(removed)); }
  void RelayoutTree(Wnd* w);
  // The children in sibling order, or the z-order queue, drawn from the last to the first.
  void DrawChildren(Wnd* w, const DrawContext& context, bool linear);

  Wnd* m_mouseOverWnd = this;
  Wnd* m_captureWnd = nullptr;
  Wnd* m_focusWnd = this;
  Wnd* m_activeWnd = this;
  Wnd* m_tooltipOwner = nullptr;
  Wnd* m_clickWnd = nullptr;
  std::vector<ModalWnd*> m_modalStack;
  int m_modalResult = 0;
  Cursor* m_defaultCursor = nullptr;
  std::map<CStr, Cursor*> m_cursors;
  Cursor* m_currentCursor = nullptr;
  unsigned m_blinkerPeriod = 1000;
  float m_blinkAlpha = 0.0f;
  Font* m_currentFont = nullptr;
  Wnd* m_exclusivePaintWnd = nullptr;
  float m_mouseX = 512.0f;
  float m_mouseY = 384.0f;
  float m_edgeWidth = 8.0f;
  std::set<Wnd*> m_pendingDelete;

 private:
  // The windows of the running modal runs, innermost last; an entry becomes null when its
  // window is destroyed during the run, so that the run ends once control is back in it.
  std::vector<ModalWnd*> m_runs;
  int m_drawFrameCount = 0;
};

// Script functions of "WndStation", in table order.
int ScriptStationGetTextMetrics(lua_State* L);
int ScriptStationActivate(lua_State* L);
int ScriptStationGetMousePos(lua_State* L);
int ScriptStationCreateControl(lua_State* L);
int ScriptStationGetTexture(lua_State* L);
int ScriptStationReleaseTexture(lua_State* L);
int ScriptStationFindWindow(lua_State* L);
int ScriptStationGetWndMouseOver(lua_State* L);
int ScriptStationCaptureMouse(lua_State* L);
int ScriptStationCaptureFocus(lua_State* L);
int ScriptStationIsMouseOverUI(lua_State* L);
int ScriptStationSetEdgeWidth(lua_State* L);
int ScriptStationGetEdgeWidth(lua_State* L);
int ScriptStationGetFontId(lua_State* L);
int ScriptStationGetExclusivePaintWnd(lua_State* L);
int ScriptStationSetExclusivePaintWnd(lua_State* L);
int ScriptStationForceDrawWindow(lua_State* L);
int ScriptStationGetBlinkerTime(lua_State* L);
int ScriptStationSetBlinkerTime(lua_State* L);

inline constexpr ScriptEntry kWndStationScriptEntries[] = {
    {"GetTextMetrics", 0, &ScriptStationGetTextMetrics, nullptr, "Table( x, y )", "CStr txt, int fontId", ""},
    {"Activate", 0, &ScriptStationActivate, nullptr, "int", "Wnd* w", ""},
    {"GetMousePos", 0, &ScriptStationGetMousePos, nullptr, "float x, y", "", ""},
    {"CreateControl", 0, &ScriptStationCreateControl, nullptr, "Wnd*",
     "CStr className, int style, float x, float y, float width, float height", ""},
    {"GetTexture", 0, &ScriptStationGetTexture, nullptr, "TexHandle", "CStr fileName", ""},
    {"ReleaseTexture", 0, &ScriptStationReleaseTexture, nullptr, "", "TexHandle tex", ""},
    {"FindWindow", 0, &ScriptStationFindWindow, nullptr, "Wnd*", "Wnd* parent, const CStr& name, bool recursive", ""},
    {"GetWndMouseOver", 0, &ScriptStationGetWndMouseOver, nullptr, "Wnd*", "", ""},
    {"CaptureMouse", 0, &ScriptStationCaptureMouse, nullptr, "Wnd*", "Wnd* forCapture", ""},
    {"CaptureFocus", 0, &ScriptStationCaptureFocus, nullptr, "Wnd*", "Wnd* forCapture", ""},
    {"IsMouseOverUI", 0, &ScriptStationIsMouseOverUI, nullptr, "bool", "", ""},
    {"SetEdgeWidth", 0, &ScriptStationSetEdgeWidth, nullptr, "", "", ""},
    {"GetEdgeWidth", 0, &ScriptStationGetEdgeWidth, nullptr, "", "", ""},
    {"GetFontId", 0, &ScriptStationGetFontId, nullptr, "int", "const CStr& name, float height, uint style", ""},
    {"GetExclusivePaintWnd", 0, &ScriptStationGetExclusivePaintWnd, nullptr, "Wnd* wnd", "void", ""},
    {"SetExclusivePaintWnd", 0, &ScriptStationSetExclusivePaintWnd, nullptr, "void", "Wnd* wnd", ""},
    {"ForceDrawWindow", 0, &ScriptStationForceDrawWindow, nullptr, "void", "Wnd*", ""},
    {"GetBlinkerTime", 0, &ScriptStationGetBlinkerTime, nullptr, "uint", "", ""},
    {"SetBlinkerTime", 0, &ScriptStationSetBlinkerTime, nullptr, "void", "uint blTime", ""},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};

inline const Class* WndStationParentClass() { return &Wnd::StaticClass(); }
// Abstract: never created by name.
inline constinit Class g_classWndStation =
    MakeClass("WndStation", sizeof(WndStation), nullptr, &WndStationParentClass, kWndStationScriptEntries);
inline Class& WndStation::StaticClass() { return g_classWndStation; }

}  // namespace tln::ui
