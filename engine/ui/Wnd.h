#pragma once
// The window base of the interface: every panel, widget, dialog and the window station itself
// is a Wnd. A window is an Object (name, parent, ordered children, reference count) with a
// rectangle in the 1024 x 768 interface space relative to its parent, a rotation and corner
// offsets, texts, a skin pane, a font, colours, a background texture, a per-window cursor, the
// script event handlers and the state bits that decide how it is drawn and how it takes input.
// The window station routes input to windows and draws them; windows report back through it.
#include <cstdint>
#include <memory>
#include <new>
#include <set>
#include <type_traits>
#include <vector>

#include "engine/script/FuncArg.h"
#include "engine/script/Scriptable.h"
#include "engine/ui/Cursor.h"
#include "engine/ui/UIRect.h"

namespace tln::ui {

class WndStation;
class ParticleEffect2D;

// Style bits of the window base; widgets give further bits meanings of their own.
enum WndStyle : unsigned {
  kStyleNoDraw = 0x1,             // only the children are drawn
  kStyleDisabled = 0x2,           // no mouse events; painted disabled
  kStyleDraggable = 0x8,          // the left button drags the window
  kStyleDragInParent = 0x10,      // a drag stays inside the parent's rectangle
  kStyleForwardToParent = 0x20,   // mouse, key, wheel and click calls go on to the parent
  kStyleNoBackground = 0x40,
  kStyleMouseTransparent = 0x100, // the hit test passes through the window, not its children
  kStyleVisible = 0x200,
  kStyleTakesFocus = 0x1000,      // activation gives it the keyboard focus
  kStyleTabStop = 0x2000,         // a left press activates it; a stop of the tab order
  kStyleModal = 0x4000,           // activation moves the focus to its first tab stop
  kStyleClipped = 0x10000,        // drawing clipped; for a modal window, the child Enter presses
  kStyleClicks = 0x20000,         // single clicks arrive late, apart from double clicks
  kStyleNotifyParent = 0x40000,   // clicks and mouse in and out are notified to the parent
  kStyleLooksDisabled = 0x80000,
  kStyleForwardNotify = 0x100000, // notifications go on to the parent
};
inline constexpr unsigned kDefaultWndStyle = 0x20C;

// The script event handlers' indices.
enum WndHandler : unsigned {
  kHandlerClick = 0,
  kHandlerDoubleClick = 1,
  kHandlerMouseIn = 2,
  kHandlerMouseOut = 3,
  kHandlerMouseMove = 4,
  kHandlerLButton = 5,
  kHandlerRButton = 6,
  kHandlerMButton = 7,
  kHandlerPaint = 9,
  kHandlerBeginModal = 10,
  kHandlerEndModal = 11,
  kHandlerUpdate = 12,
  kHandlerKey = 13,
  kHandlerCount = 18,
};

// Notification codes from a window to its parent.
enum WndNotify : int {
  kNotifyClick = 1,
  kNotifyRightClick = 2,
  kNotifyMiddleClick = 3,
  kNotifyDoubleClick = 4,
  kNotifyMouseIn = 7,
  kNotifyMouseOut = 8,
};

// SetParam / GetParam id of the tooltip text.
inline constexpr unsigned kParamTooltip = 0x4000;

class Wnd : public Object {
 public:
  Wnd();
  // A new window: the Object part is copied (name, flags, every child cloned and added), the
  // window members take their defaults.
  Wnd(const Wnd& other);
  Wnd& operator=(const Wnd&) = delete;
  // Destroy; off the station's list of windows pending deletion.
  ~Wnd() override;
  TLN_DECLARE_CLASS()

  // The kernel's heap, as for every object; the block is fetched into the caches before
  // the constructors write it, so that building thousands of windows does not wait on
  // memory one line at a time.
  static void* operator new(size_t size);
  static void* operator new(size_t size, const std::nothrow_t&) noexcept;
  static void* operator new(size_t, void* where) noexcept { return where; }
  static void operator delete(void* block) noexcept;
  static void operator delete(void* block, const std::nothrow_t&) noexcept;
  static void operator delete(void*, void*) noexcept {}

  // Whether a pointer names a window that still exists (event words carry windows, and a
  // window may be gone by the time its event is handled).
  static bool IsLive(const void* wnd);
  // Windows destroyed so far: a handler that destroyed none left every window alive, so
  // routing asks IsLive only when this changed across a handler call.
  static uint64_t DestroyedCount() { return s_destroyed; }
  // The object as a window, or null.
  static Wnd* FromObject(Object* object);

  // ---- the Object slots windows override -------------------------------------------------
  Object* Clone() const override;
  // The window element of the layout format (UISerialization.cpp): the window's attributes,
  // Create, the background image, then the Object part (name and children); its result.
  bool LoadFromXml(cmn::XmlFile* file, cmn::XmlNode* node) override;
  // The Object part (name, class, children), then every window attribute.
  bool SaveToXml(cmn::XmlFile* file, cmn::XmlNode* node) override;
  // Id kParamTooltip is the tooltip text; other ids go to the Object part.
  bool SetParam(unsigned id, const FuncArg& value) override;
  bool GetParam(unsigned id, FuncArg& out) override;
  bool EnumParams(std::set<unsigned>& ids) override;
  // Refuses (0) anything that is not a window; 1 otherwise.
  int AddChild(Object* child) override;
  // Invalidates the queue, tells the station, unlinks the child; 1.
  int DetachChild(Object* child) override;

  // ---- window operations, in table order ------------------------------------------------
  virtual bool NeedsQueueRebuild() const { return !m_queueValid; }
  virtual bool IsQueueManager() const;
  virtual void SetQueueManager(bool manager);
  virtual void InvalidateQueue();
  virtual void SetZOrder(int zOrder);
  virtual void SetMouseAlphaTested(bool tested) { m_mouseAlphaTested = tested; }
  virtual void BuildQueue(Wnd* w);
  virtual void SetDispatchMode(int mode);
  virtual bool CopyFrom(Wnd* source);
  // Depth-first search of all descendants (not the window itself).
  virtual Wnd* FindChild(const CStr& name);
  virtual void SetTooltip(const CStr& text) { SetRareText(&RareState::tooltip, text); }
  virtual CStr GetTooltip() const { return Rare().tooltip; }
  virtual bool SetPane(const CStr& name);
  virtual void SetPaneFlags(int flags) { m_paneFlags = flags; }
  virtual bool Create(const CStr& caption, unsigned style, const UIRect& rect, int id);
  virtual float GetAbsAngle() const;
  virtual UIRect* GetAbsRect(UIRect* out) const;
  virtual void SetParent(Object* parent);
  virtual bool SetText(const CStr& text) {
    m_caption = text;
    return true;
  }
  virtual CStr GetText() const { return m_caption; }
  virtual UIRect* GetRect(UIRect* out) const {
    if (out) *out = m_rect;
    return out;
  }
  virtual void GetPoly(float out[8]) const;
  virtual void GetPivot(float out[2]) const;
  virtual float GetAngle() const { return m_angle; }
  virtual UIRect* GetClientRect(UIRect* out) const;
  virtual void SetRect(const UIRect& rect) { m_rect = rect; }
  virtual void SetPoly(const float poly[8]);
  virtual void SetPivot(const float pivot[2]);
  virtual void SetAngle(float angle) { m_angle = angle; }
  virtual void SetClientEdges(float left, float top, float right, float bottom);
  // As DetachChild without the queue invalidation.
  virtual bool DetachChildQuiet(Wnd* child);
  virtual bool SetBackgroundTexture(int handle);
  virtual bool SetBackgroundImage(const CStr& file);
  // Sends a named interface event to the AI object whose id is the window's userInt.
  virtual void PostEvent(const CStr& name, Table& data);
  // Drop shadow, background texture and the attached particle effect, in colour.
  virtual void DrawBackground(DrawContext& context, unsigned colour);
  // The caption in the window's font, clipped to the window's box; false for an empty caption.
  virtual bool DrawText(DrawContext& context);
  // Handler 9, the background and the caption; true.
  virtual bool Paint(DrawContext& context);
  // The pulsing colour or texture over the window, at intensity 0 .. 1.
  virtual void DrawBlinker(DrawContext& context, float intensity);
  // The particle effect, handler 12, the faded show or hide, the late click and the tooltip
  // timing; true.
  virtual bool Update(int timeMs, int dtMs);
  // Called for every window of the tree when the display mode changed.
  virtual void OnRelayout() {}
  virtual bool OnMouseIn();
  virtual bool OnMouseOut();
  virtual bool OnMouseMove(const float point[2], const float delta[2]);
  virtual bool OnLButton(int down, const float point[2]);
  virtual bool OnRButton(int down, const float point[2]);
  virtual bool OnMButton(int down, const float point[2]);
  virtual bool OnDoubleClick(const float first[2], const float second[2]);
  virtual bool OnClick(const float point[2]);
  virtual bool OnMouseWheel(int delta, const float point[2]);
  // Non-zero: handled.
  virtual int OnKey(unsigned key, int scanCode, int pressed);
  virtual bool OnKillFocus();
  virtual bool OnSetFocus();
  virtual int OnNotify(Wnd* from, int id, int code, int value);
  virtual bool OnActivate(bool activated);
  virtual bool OnImpulse(const CStr& impulse, int state, void* info0, void* info1);
  // The own cursor when it has a frame, else the station's default cursor (null: none).
  virtual Cursor* GetCursor();
  // An empty name: no own cursor; otherwise a copy of the station's cursor of that name
  // (false, cursor unchanged, for an unknown name).
  virtual bool SetCursor(const CStr& name);
  virtual unsigned GetCursorColor() const { return Rare().cursorColour; }
  virtual void SetCursorColor(unsigned colour);
  virtual void Show(bool show, int ttl);
  virtual void SetFormatMode(int mode) { m_formatMode = mode; }
  virtual int SetFont(const CStr& name, float height, int type, int style);
  virtual void SetFontById(int id) { m_fontId = id; }
  virtual int SetFontNew(const CStr& name, float height, int style);
  virtual void SetTextColor(unsigned colour) { m_textColour = colour; }
  virtual void SetColor(unsigned colour) { m_colour = colour; }
  virtual void SetColorAlpha(int alpha);
  virtual void SetTextAlpha(int alpha);
  virtual int SetScrollPane(const CStr& name);

  // ---- non-virtual operations ------------------------------------------------------------
  bool Destroy();
  // Detaches every child, deleting those nobody holds a reference to; true.
  bool RemoveAllChildren();
  // Detached now, deleted by the station at the end of the frame.
  void ScheduleDelete();
  void LocalToScreen(float out[2], const float point[2]) const;
  void LocalToParent(float out[2], const float point[2]) const;
  // A local rectangle in screen units.
  UIRect RectToScreen(const UIRect& local) const;
  // The four corners (top-left, top-right, bottom-right, bottom-left) in screen units, with
  // the corner offsets, the pivot and the rotation applied.
  void GetAbsQuad(float out[8]) const;
  // Whether the point winds about the absolute quad.
  bool ContainsPoint(const float point[2]) const;
  // The visible windows under (x, y) (parent coordinates), this one first.
  void CollectWindowsAtPoint(std::vector<Wnd*>* out, float x, float y);
  Wnd* FindTabStop(Wnd* from, bool backwards) const;
  Wnd* FindChildById(int id) const;
  // True when wnd is an ancestor of this window (not the window itself).
  bool IsDescendantOf(const Wnd* wnd) const;
  void BeginDrag(const float point[2]);
  void DragTo(const float point[2]);
  void DragMove(const float point[2]);
  void EndDrag(bool keep, const float point[2]);
  // Indices above 17 are ignored.
  void SetEventHandler(unsigned index, const LuaFunction& handler);
  const LuaFunction& GetEventHandler(unsigned index) const;
  void ReleaseBlinker();
  void AttachColorBlinker(unsigned colour, int type);
  void AttachTextureBlinker(int handle, int type);
  // Hides the tooltip window this window owns.
  void HideTooltip();
  // The drawing pass holds each child it collected while it draws it, so that a handler that
  // removes the window does not delete it under the pass; released afterwards, a window that
  // was removed meanwhile (no parent, no other holder) is deleted then.
  void HoldForDraw() { ++m_refCount; }
  void ReleaseFromDraw() {
    if (--m_refCount <= 0 && !GetParent()) delete this;
  }
  // A new window showing the tooltip text below the mouse, inside the virtual screen.
  Wnd* CreateTooltipWindow();
  // The caption's extent in that font plus 5 each way; 5 x 5 for an empty caption.
  void FitToText(int fontId, int maxWidth);
  // Replaces the particle effect by a new instance of the named one; true when one was made.
  bool AttachEmitter(const CStr& effect);
  void SetEmitterOffset(float x, float y);
  // Plays the named sound model on the window's channel; the channel, or -1.
  int PlayUISound(const CStr& model);
  // Stops the window's channel; -1.
  int StopUISound();
  // Index 0 or 1: the control sound registered from the file.
  void SetControlSound(int index, const CStr& file);
  // Notification code to the parent through the station (always queued); 0.
  int NotifyStation(int code, int value, bool immediate = false);
  // The parent's OnNotify with the same values; 0.
  int NotifyParent(Wnd* from, int id, int code, int value);
  // The parent made this window its first child (in front); nothing without a parent.
  void MoveToFirstChild();
  // The parent made this window its last child (at the back); nothing without a parent.
  void MoveToLastChild();
  // The height of the text laid out in that font, wrap mode and width; -1 for the font or
  // the wrap mode means the window's own.
  float GetTextHeight(const CStr& text, int fontId, int wrapMode, int maxWidth) const;

  // ---- accessors ---------------------------------------------------------------------------
  const UIRect& Rect() const { return m_rect; }
  float GetLeft() const { return m_rect.x; }
  float GetTop() const { return m_rect.y; }
  float GetWidth() const { return m_rect.width; }
  float GetHeight() const { return m_rect.height; }
  void SetLeft(float v) { m_rect.x = v; }
  void SetTop(float v) { m_rect.y = v; }
  void SetWidth(float v) { m_rect.width = v; }
  void SetHeight(float v) { m_rect.height = v; }
  void SetBounds(float x, float y, float width, float height) { m_rect = UIRect{x, y, width, height}; }
  float GetPivotX() const { return m_pivot[0]; }
  float GetPivotY() const { return m_pivot[1]; }
  void SetPivotXY(float x, float y) {
    m_pivot[0] = x;
    m_pivot[1] = y;
  }
  float GetPoly0X() const { return m_poly[0]; }
  float GetPoly0Y() const { return m_poly[1]; }
  float GetPoly1X() const { return m_poly[2]; }
  float GetPoly1Y() const { return m_poly[3]; }
  float GetPoly2X() const { return m_poly[4]; }
  float GetPoly2Y() const { return m_poly[5]; }
  float GetPoly3X() const { return m_poly[6]; }
  float GetPoly3Y() const { return m_poly[7]; }
  void SetPoly0(float x, float y) { SetCorner(0, x, y); }
  void SetPoly1(float x, float y) { SetCorner(1, x, y); }
  void SetPoly2(float x, float y) { SetCorner(2, x, y); }
  void SetPoly3(float x, float y) { SetCorner(3, x, y); }
  void SetPolyCorners(float x0, float y0, float x1, float y1, float x2, float y2, float x3, float y3) {
    const float poly[8] = {x0, y0, x1, y1, x2, y2, x3, y3};
    SetPoly(poly);
  }
  int GetZOrder() const { return m_zOrder; }
  int GetDispatchMode() const { return m_dispatchMode; }
  bool IsMouseAlphaTested() const { return m_mouseAlphaTested; }
  bool IsAbsoluteCoords() const { return m_absoluteCoords; }
  void SetAbsoluteCoords(bool on) { m_absoluteCoords = on; }
  unsigned GetStyle() const { return m_style; }
  void SetStyle(unsigned style) { m_style = style; }
  void AddStyle(unsigned bits) { m_style |= bits; }
  void RemoveStyle(unsigned bits) { m_style &= ~bits; }
  bool HasStyle(unsigned bits) const { return (m_style & bits) != 0; }
  int GetPaneFlags() const { return m_paneFlags; }
  void AddPaneFlags(int flags) { m_paneFlags |= flags; }
  void RemovePaneFlags(int flags) { m_paneFlags &= ~flags; }
  const CStr& GetPaneName() const { return m_paneName; }
  const CStr& GetScrollPaneName() const { return Rare().scrollPaneName; }
  int GetLinkedObject() const { return m_linkedObject; }
  void SetLinkedObject(int value) { m_linkedObject = value; }
  void SetEmitting(bool on);
  bool GetEmitting() const { return Rare().emitting; }
  void StartEmitting();
  void StopEmitting() { SetEmitting(false); }
  void SetBlendMode(int mode) { m_blendMode = mode; }
  int GetBlendMode() const { return m_blendMode; }
  void SetLogDispatch(bool on) { m_logDispatch = on; }
  bool GetLogDispatch() const { return m_logDispatch; }
  Wnd* GetLastChild() const { return FromObjectConst(m_lastChild); }
  Wnd* GetPrevSibling() const { return FromObjectConst(m_prevSibling); }
  Wnd* GetParentWnd() const { return FromObjectConst(m_parent); }
  bool IsCreated() const { return m_created == 1; }
  int GetId() const { return m_id; }
  void SetId(int id) { m_id = id; }
  int GetUserInt() const { return m_userInt; }
  void SetUserInt(int value) { m_userInt = value; }
  int GetTabOrder() const { return m_tabOrder; }
  void SetTabOrder(int order) { m_tabOrder = order; }
  bool IsVisible() const { return HasStyle(kStyleVisible); }
  bool IsEnabled() const { return !HasStyle(kStyleDisabled); }
  bool IsWndActive() const { return m_wndActive; }
  bool IsMouseIn() const { return m_mouseIn; }
  int GetButtonState() const { return m_buttonState; }
  bool IsDragging() const { return m_dragging != 0; }
  const float* GetDragStartPos() const { return Rare().dragStartPos; }
  const std::vector<Wnd*>& GetQueue() const { return m_queue; }
  unsigned GetColor() const { return m_colour; }
  unsigned GetTextColor() const { return m_textColour; }
  float GetFade() const { return m_fade; }
  int GetShowTtl() const { return m_showTtl; }
  int GetBackTexture() const { return m_backTexture; }
  const CStr& GetBackImage() const { return Rare().backImage; }
  int GetBlinkerMode() const { return Rare().blinkerMode; }
  int GetFontId() const { return m_fontId; }
  int GetWrapMode() const { return m_wrapMode; }
  void SetWrapMode(int mode) { m_wrapMode = mode; }
  int GetFormatMode() const { return m_formatMode; }
  const int* GetControlSounds() const { return m_controlSounds; }
  bool IsSounded() const { return m_sounded; }
  void SetSounded(bool on) { m_sounded = on; }
  bool IsCursorVisible() const { return Rare().cursorVisible; }
  void SetCursorVisible(bool on);
  const Cursor& GetOwnCursor() const { return Rare().cursor; }
  bool IsModalAdded() const { return m_modalAdded; }
  void SetModalAdded(bool added) { m_modalAdded = added; }
  Wnd* GetTooltipWnd() const { return Rare().tooltipWnd; }
  void SetTooltipWnd(Wnd* wnd);
  int GetTooltipCountdown() const { return Rare().tooltipCountdown; }
  void SetTooltipCountdown(int ms);
  Wnd* GetScrollH() const { return m_scrollH; }
  Wnd* GetScrollV() const { return m_scrollV; }

 protected:
  // A script handler with the window and the values; false when it is empty or fails.
  bool CallHandler(unsigned index, FuncArgs& args) const;
  // The handler with the window, then the values (ints as integers, floats as numbers).
  template <class... V>
  void FireHandler(unsigned index, V... values);
  bool HasHandler(unsigned index) const {
    return m_handlers && index < kHandlerCount && !m_handlers[index].IsEmpty();
  }
  // The same call reaches the parent only with style 0x20 and a parent window.
  Wnd* ForwardTarget() const { return HasStyle(kStyleForwardToParent) ? GetParentWnd() : nullptr; }
  // DrawText's caption, laid out with the wrap mode given and moved left by shift; a moved
  // caption is clipped at the client area's left edge as well.
  bool DrawCaption(DrawContext& context, int wrapMode, float shift);
  // The client rectangle as GetClientRect computes it, with another right edge.
  UIRect* ClientRectWithRightEdge(UIRect* out, float right) const;
  // The left, right or middle button's state bit and notification (step 3 of the button calls).
  void TrackButton(int bit, int down, int notifyCode);
  // The press control sound of an enabled, sounded window while sound is on.
  void PlayControlSound(int which);

  static Wnd* FromObjectConst(Object* object) { return FromObject(object); }
  // A child of a window as a window: AddChild admits windows only, and a copied window's
  // children are clones of windows.
  static Wnd* ChildWnd(Object* child) { return static_cast<Wnd*>(child); }
  // Makes the window its parent's first (front) or last child; nothing without a parent.
  void MoveWithinParent(bool front);
  void SetCorner(int corner, float x, float y) {
    m_poly[2 * corner] = x;
    m_poly[2 * corner + 1] = y;
  }

  // Window state that few windows use: tooltips, background images, own cursors, drags,
  // blinkers and particle effects. It lives in a record made on first need, so that a plain
  // window stays small (a dialog of thousands of windows is built and freed faster); a window
  // without the record reads the defaults below.
  struct RareState {
    CStr tooltip;
    int tooltipCountdown = -1;
    Wnd* tooltipWnd = nullptr;  // owning
    CStr backImage;
    CStr scrollPaneName{"redScroll"};
    Cursor cursor;
    unsigned cursorColour = 0xFFFFFFFFu;
    bool cursorVisible = true;
    bool emitting = false;
    float emitterStartTime = 0.0f;
    ParticleEffect2D* emitter = nullptr;  // owning
    float grabPoint[2] = {0.0f, 0.0f};
    float lastDragPoint[2] = {0.0f, 0.0f};
    float dragStartPos[2] = {0.0f, 0.0f};
    float dragNewPos[2] = {0.0f, 0.0f};
    int blinkerMode = 0;
    int blinkerTexture = -1;
    unsigned blinkerColour = 0;
  };
  // The window's record, or the defaults when it has none.
  const RareState& Rare() const { return m_rare ? *m_rare : RareDefaults(); }
  // The record, made when missing; null only when memory is exhausted.
  RareState* EditRare();
  // A text of the record: stored when the window has its record or the text differs from
  // the default (a default text makes no record).
  void SetRareText(CStr RareState::*field, const CStr& text);
  static const RareState& RareDefaults();
  // The parts of Update for a window with a particle effect or a tooltip.
  void UpdateEmitter(int timeMs, int dtMs);
  void UpdateTooltip(int dtMs);

  int m_created = 0;
  int m_zOrder = 0;
  bool m_queueValid = false;
  bool m_queueManager = false;
  bool m_mouseAlphaTested = false;
  bool m_logDispatch = false;
  bool m_absoluteCoords = false;
  int m_dragging = 0;
  int m_dispatchMode = 0;
  int m_tabOrder = -1;
  std::vector<Wnd*> m_queue;
  std::unique_ptr<RareState> m_rare;
  Wnd* m_scrollH = nullptr;
  Wnd* m_scrollV = nullptr;
  // Made when the first handler is set: most windows have none, and a dialog of thousands
  // of windows is then smaller to build and to free.
  std::unique_ptr<LuaFunction[]> m_handlers;
  CStr m_caption;
  unsigned m_style = kDefaultWndStyle;
  UIRect m_rect;
  float m_poly[8] = {};
  float m_pivot[2] = {0.0f, 0.0f};
  float m_angle = 0.0f;
  float m_clientEdges[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  unsigned m_colour = 0;
  float m_fade = 1.0f;
  unsigned m_textColour = 0xFFFFFFFFu;
  bool m_wndActive = false;
  bool m_mouseIn = false;
  int m_id = 0;
  int m_backTexture = -1;
  int m_blendMode = 0;
  int m_paneFlags = 7;
  CStr m_paneName;
  int m_buttonState = 0;
  int m_linkedObject = 0;
  bool m_sounded = false;
  int m_controlSounds[2] = {-1, -1};
  int m_uiSoundChannel = -1;
  int m_userInt = 0;
  bool m_modalAdded = false;
  int m_wrapMode = 2;
  int m_formatMode = 0;
  int m_fontId = 0;
  int m_showTtl = 0;
  int m_showStart = 0;

 private:
  static inline uint64_t s_destroyed = 0;
};

template <class... V>
void Wnd::FireHandler(unsigned index, V... values) {
  if (!HasHandler(index)) return;
  FuncArgs args;
  args.AddArg(FuncArg(this));
  (args.AddArg(std::is_floating_point_v<V> ? FuncArg(static_cast<double>(values)) : FuncArg(static_cast<int>(values))),
   ...);
  CallHandler(index, args);
}

// The one window station: null before it is built and after it is destroyed.
WndStation* GetWndStation();

inline const Class* WndParentClass() { return &Object::StaticClass(); }
// The script methods of "Wnd", in table order (WndScript.cpp).
extern const ScriptEntry kWndScriptEntries[];
inline constinit Class g_classWnd =
    MakeClass("Wnd", sizeof(Wnd), &CreateInstance<Wnd>, &WndParentClass, kWndScriptEntries);
inline Class& Wnd::StaticClass() { return g_classWnd; }

}  // namespace tln::ui
