// The window base: construction and lifecycle, the tree and its dispatch queues, geometry,
// tab order, dragging, showing and hiding, fonts and the small drawing-state operations.
// Input handling is in WndEvents.cpp.
#include "engine/ui/Wnd.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "core/Kernel.h"
#include "core/maths.h"
#include "core/ref_ptr.h"
#include "engine/core/MemoryManager.h"
#include "engine/core/RendererReach.h"
#include "engine/core/Timer.h"
#include "engine/ui/Font.h"
#include "engine/ui/GfxServer.h"
#include "engine/ui/Particles2d.h"
#include "engine/ui/StationHost.h"
#include "engine/ui/WndStation.h"
#include "file/Xml.h"
#include "render/IRenderer.h"

namespace tln::ui {

namespace {

// The addresses of every window that exists; main thread only. An open-addressed table
// (linear probing, no tombstones): a window's birth and death cost no allocation and touch
// one slot or a few neighbours, which counts when a dialog of thousands of windows is built
// and freed.
class LiveSet {
 public:
  void Insert(const void* p) {
    if ((m_count + 1) * 2 > m_slots.size()) Grow();
    __builtin_prefetch(NeighbourSlot(p, 4096));
    __builtin_prefetch(NeighbourSlot(p, -4096));
    size_t i = Home(p);
    while (m_slots[i] && m_slots[i] != p) i = (i + 1) & Mask();
    if (!m_slots[i]) {
      m_slots[i] = p;
      ++m_count;
    }
  }
  void Erase(const void* p) {
    if (m_slots.empty()) return;
    __builtin_prefetch(NeighbourSlot(p, 4096));
    __builtin_prefetch(NeighbourSlot(p, -4096));
    size_t i = Home(p);
    while (m_slots[i] != p) {
      if (!m_slots[i]) return;
      i = (i + 1) & Mask();
    }
    // Backward shift: each later entry of the run moves into the hole unless its home lies
    // cyclically in (hole, entry], so every entry stays reachable from its home.
    size_t hole = i;
    for (size_t j = (hole + 1) & Mask(); m_slots[j]; j = (j + 1) & Mask()) {
      const size_t home = Home(m_slots[j]);
      const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
      if (!stays) {
        m_slots[hole] = m_slots[j];
        hole = j;
      }
    }
    m_slots[hole] = nullptr;
    --m_count;
  }
  bool Contains(const void* p) const {
    if (m_slots.empty()) return false;
    for (size_t i = Home(p); m_slots[i]; i = (i + 1) & Mask()) {
      if (m_slots[i] == p) return true;
    }
    return false;
  }

 private:
  size_t Mask() const { return m_slots.size() - 1; }
  // The windows of one 4 KB page get neighbouring slots in address order (one per 512 bytes,
  // less than a window), so that building or freeing thousands of windows walks the table
  // instead of jumping about in it; the pages are spread by Fibonacci hashing.
  size_t Home(const void* p) const {
    const uint64_t a = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
    const uint64_t page = ((a >> 12) * 0x9E3779B97F4A7C15ull) >> (64 - m_bits);
    return static_cast<size_t>((page + ((a >> 9) & 7)) & Mask());
  }
  // Windows are mostly made and freed in runs through neighbouring blocks: the slots of the
  // pages on either side are asked for ahead, as a large table is seldom in the caches.
  // (A helper that only fetches would count as free of effects and be dropped.)
  const void* const* NeighbourSlot(const void* p, intptr_t page) const {
    const uintptr_t a = reinterpret_cast<uintptr_t>(p) + static_cast<uintptr_t>(page);
    return m_slots.data() + Home(reinterpret_cast<const void*>(a));
  }
  void Grow() {
    std::vector<const void*> old;
    old.swap(m_slots);
    m_bits = old.empty() ? 6 : m_bits + 1;
    m_slots.assign(size_t{1} << m_bits, nullptr);
    m_count = 0;
    for (const void* p : old) {
      if (p) Insert(p);
    }
  }

  std::vector<const void*> m_slots;
  size_t m_count = 0;
  int m_bits = 0;
};

LiveSet& LiveWindows() {
  static auto* live = new LiveSet();  // never destroyed: windows may outlive statics
  return *live;
}

// The flags of the background texture's load.
constexpr unsigned kBackgroundLoadFlags = 4;

int UnscaledNowMs() {
  cmn::Timer* timer = g_Kernel ? g_Kernel->GetTimer() : nullptr;
  return timer ? TruncToInt(timer->GetCurTimeUnscaled()) : 0;
}

// The quadrant of corner c around p, for the winding count.
int Quadrant(float cx, float cy, float px, float py) {
  if (cx >= px) return cy >= py ? 0 : 3;
  return cy >= py ? 1 : 2;
}

}  // namespace

// ---- construction and lifecycle --------------------------------------------------------------

namespace {

void PrefetchForWrite(uintptr_t start, size_t size) {
  for (uintptr_t a = start; a < start + size; a += 64) __builtin_prefetch(reinterpret_cast<const void*>(a), 1);
}

// Asks for every line of a new block to be fetched for writing, all at once. Windows are
// mostly made in runs (a dialog being read), and the heap hands out the blocks of a run at a
// steady distance from each other: the block the next window of the run will likely get is
// fetched as well, with the heap's words in front of it, so that neither the heap nor the
// next constructor waits on memory. A wrong guess costs a few fetches, nothing else.
void* Prefetched(void* block, size_t size) {
  thread_local uintptr_t last = 0;
  if (!block) return block;
  const uintptr_t start = reinterpret_cast<uintptr_t>(block);
  PrefetchForWrite(start, size);
  const uintptr_t step = start > last ? start - last : last - start;
  if (step >= size && step <= 2 * size + 64) PrefetchForWrite(start > last ? start + step - 64 : start - step - 64, size + 64);
  last = start;
  return block;
}

}  // namespace

void* Wnd::operator new(size_t size) { return Prefetched(::operator new(size), size); }

void* Wnd::operator new(size_t size, const std::nothrow_t& tag) noexcept {
  return Prefetched(::operator new(size, tag), size);
}

void Wnd::operator delete(void* block) noexcept { ::operator delete(block); }

void Wnd::operator delete(void* block, const std::nothrow_t&) noexcept { ::operator delete(block); }

Wnd::Wnd() : m_paneName("defaultWnd") {
  if (const GfxServer* gfx = FindGfxServer()) {
    m_controlSounds[0] = gfx->GetUISounds()[0];
    m_controlSounds[1] = gfx->GetUISounds()[1];
  }
  LiveWindows().Insert(this);
}

Wnd::Wnd(const Wnd& other) : Object(other), m_paneName("defaultWnd") {
  if (const GfxServer* gfx = FindGfxServer()) {
    m_controlSounds[0] = gfx->GetUISounds()[0];
    m_controlSounds[1] = gfx->GetUISounds()[1];
  }
  LiveWindows().Insert(this);
}

Wnd::~Wnd() {
  Destroy();
  if (WndStation* station = GetWndStation()) {
    station->CancelDelete(this);
    station->ForgetWnd(this);
  }
  LiveWindows().Erase(this);
  ++s_destroyed;
}

bool Wnd::IsLive(const void* wnd) { return wnd && LiveWindows().Contains(wnd); }

Wnd* Wnd::FromObject(Object* object) {
  if (!object) return nullptr;
  const Class* cls = object->GetClass();
  if (cls == &g_classWnd || cls->IsDerivedFrom(&g_classWnd)) return static_cast<Wnd*>(object);
  return nullptr;
}

bool Wnd::Create(const CStr& caption, unsigned style, const UIRect& rect, int id) {
  m_created = 1;
  const StationHost* host = GetStationHost();
  SetText(host && host->localizeText ? host->localizeText(caption) : caption);
  m_rect = rect;
  m_id = id;
  std::fill(std::begin(m_poly), std::end(m_poly), 0.0f);
  m_pivot[0] = m_pivot[1] = 0.0f;
  m_angle = 0.0f;
  m_dispatchMode = 0;
  m_blendMode = 2;
  m_zOrder = 0;
  m_logDispatch = false;
  m_queueValid = false;
  m_queueManager = false;
  m_mouseAlphaTested = false;
  m_absoluteCoords = false;
  if (m_rare) {
    m_rare->emitting = false;
    m_rare->emitterStartTime = 0.0f;
  }
  m_queue.clear();
  m_uiSoundChannel = -1;
  if (style != 0) m_style = style;
  return true;
}

bool Wnd::Destroy() {
  if (Wnd* parent = GetParentWnd()) parent->DetachChild(this);
  RemoveAllChildren();
  if (RareState* rare = m_rare.get()) {
    if (rare->tooltipWnd) HideTooltip();
    // A tooltip window that was never shown belongs to nobody else.
    if (rare->tooltipWnd && !rare->tooltipWnd->GetParent()) delete rare->tooltipWnd;
    rare->tooltipWnd = nullptr;
    if (rare->emitter) rare->emitter->Release(1);
    rare->emitter = nullptr;
    rare->emitting = false;
  }
  if (m_uiSoundChannel != -1) {
    const StationHost* host = GetStationHost();
    if (host && host->stopSound) host->stopSound(m_uiSoundChannel);
    m_uiSoundChannel = -1;
  }
  if (m_backTexture >= 0) {
    if (IRenderer* renderer = CurrentRenderer()) renderer->ReleaseTexture(&m_backTexture);
    m_backTexture = -1;
  }
  ReleaseBlinker();
  m_created = 0;
  return true;
}

bool Wnd::RemoveAllChildren() {
  // The first child each time: a child's removal may change the list.
  while (Object* child = GetFirstChild()) {
    // A large tree no longer sits in the caches when it is freed: fetch the next sibling,
    // with the heap's words on either side of it, while this child and its subtree go.
    // The child's own first child is fetched the same way: its subtree goes first.
    for (const Object* ahead : {child->GetNextSibling(), child->GetFirstChild()}) {
      if (!ahead) continue;
      const uintptr_t start = reinterpret_cast<uintptr_t>(ahead) - 64;
      for (uintptr_t a = start; a < start + sizeof(Wnd) + 128; a += 64) {
        __builtin_prefetch(reinterpret_cast<const void*>(a));
      }
    }
    DetachChild(child);
    // A child that was not unlinked (a non-window that slipped in) is taken out plainly.
    if (child->GetParent() == this) RemoveChild(child);
    if (child->GetRefCount() <= 0) delete child;
  }
  return true;
}

void Wnd::ScheduleDelete() {
  if (Wnd* parent = GetParentWnd()) parent->DetachChild(this);
  if (WndStation* station = GetWndStation()) station->ScheduleDelete(this);
}

Object* Wnd::Clone() const { return new Wnd(*this); }

// ---- the record of rarely used state -------------------------------------------------------

// A plain window fits the memory manager's 512-byte blocks (a block holds less than its size);
// state that would make it outgrow them belongs in the record.
static_assert(sizeof(Wnd) < MemoryManager::PoolBlockSize(5));

const Wnd::RareState& Wnd::RareDefaults() {
  static const auto* defaults = new RareState();  // never destroyed: windows may outlive statics
  return *defaults;
}

Wnd::RareState* Wnd::EditRare() {
  if (!m_rare) m_rare.reset(new (std::nothrow) RareState());
  return m_rare.get();
}

void Wnd::SetRareText(CStr RareState::*field, const CStr& text) {
  if (!m_rare && std::strcmp(text.c_str(), (RareDefaults().*field).c_str()) == 0) return;
  if (RareState* rare = EditRare()) rare->*field = text;
}

void Wnd::SetCursorColor(unsigned colour) {
  if (!m_rare && colour == RareDefaults().cursorColour) return;
  if (RareState* rare = EditRare()) rare->cursorColour = colour;
}

void Wnd::SetCursorVisible(bool on) {
  if (!m_rare && on == RareDefaults().cursorVisible) return;
  if (RareState* rare = EditRare()) rare->cursorVisible = on;
}

void Wnd::SetEmitting(bool on) {
  if (!m_rare && on == RareDefaults().emitting) return;
  if (RareState* rare = EditRare()) rare->emitting = on;
}

void Wnd::StartEmitting() {
  if (RareState* rare = EditRare()) {
    rare->emitting = true;
    rare->emitterStartTime = 0.0f;
  }
}

void Wnd::SetTooltipWnd(Wnd* wnd) {
  if (!m_rare && !wnd) return;
  if (RareState* rare = EditRare()) rare->tooltipWnd = wnd;
}

void Wnd::SetTooltipCountdown(int ms) {
  if (!m_rare && ms == RareDefaults().tooltipCountdown) return;
  if (RareState* rare = EditRare()) rare->tooltipCountdown = ms;
}

bool Wnd::CopyFrom(Wnd* source) {
  if (!source || !g_Kernel) return false;
  ref_ptr<cmn::XmlFile> file(g_Kernel->CreateXmlFile());
  if (!file) return false;
  ref_ptr<cmn::XmlNode> node(file->CreateNode(2, "tmpNode"));
  if (!node) return false;
  file->LinkEndChild(node.get());
  source->SaveToXml(file.get(), node.get());
  if (m_created) Destroy();
  LoadFromXml(file.get(), node.get());
  return true;
}

bool Wnd::SetParam(unsigned id, const FuncArg& value) {
  if (id != kParamTooltip) return Object::SetParam(id, value);
  const char* text = value.GetString();
  SetTooltip(CStr(text ? text : ""));
  return true;
}

bool Wnd::GetParam(unsigned id, FuncArg& out) {
  if (id != kParamTooltip) return Object::GetParam(id, out);
  out.SetString(Rare().tooltip);
  return true;
}

bool Wnd::EnumParams(std::set<unsigned>& ids) {
  Object::EnumParams(ids);
  ids.insert(kParamTooltip);
  return true;
}

// ---- the tree ------------------------------------------------------------------------------

int Wnd::AddChild(Object* child) {
  if (!FromObject(child)) return 0;
  InvalidateQueue();
  return Object::AddChild(child);
}

int Wnd::DetachChild(Object* child) {
  InvalidateQueue();
  Wnd* wnd = FromObject(child);
  if (wnd && wnd->GetParent() == this) {
    if (WndStation* station = GetWndStation()) station->OnWndRemoved(this, wnd);
  }
  if (child) RemoveChild(child);
  return 1;
}

bool Wnd::DetachChildQuiet(Wnd* child) {
  if (child && child->GetParent() == this) {
    if (WndStation* station = GetWndStation()) station->OnWndRemoved(this, child);
  }
  if (child) RemoveChild(child);
  return true;
}

void Wnd::SetParent(Object* parent) {
  // The station stops a removed window's reports to its parent; a window moved under a new
  // parent is not removed, and goes on reporting to the new one (a button a script made and
  // put into its dialog closes the dialog).
  const bool reports = HasStyle(kStyleNotifyParent);
  if (Object* current = GetParent()) current->DetachChild(this);
  if (!parent) return;
  parent->AddChild(this);
  if (reports && GetParent() == parent) AddStyle(kStyleNotifyParent);
}

Wnd* Wnd::FindChild(const CStr& name) {
  std::vector<Wnd*> stack{this};
  while (!stack.empty()) {
    Wnd* w = stack.back();
    stack.pop_back();
    for (Object* c = w->GetFirstChild(); c; c = c->GetNextSibling()) {
      Wnd* child = FromObject(c);
      if (!child) continue;
      if (child->GetName() == name) return child;
      stack.push_back(child);
    }
  }
  return nullptr;
}

Wnd* Wnd::FindChildById(int id) const {
  for (Object* c = GetFirstChild(); c; c = c->GetNextSibling()) {
    Wnd* child = FromObject(c);
    if (child && child->m_id == id) return child;
  }
  return nullptr;
}

bool Wnd::IsDescendantOf(const Wnd* wnd) const {
  if (!wnd) return false;
  for (const Object* a = GetParent(); a; a = a->GetParent()) {
    if (a == wnd) return true;
  }
  return false;
}

void Wnd::MoveToFirstChild() { MoveWithinParent(true); }

void Wnd::MoveToLastChild() { MoveWithinParent(false); }

void Wnd::MoveWithinParent(bool front) {
  Wnd* parent = GetParentWnd();
  if (!parent || (front ? parent->m_firstChild : parent->m_lastChild) == this) return;
  // Unlink, then link at that end: the count and the ancestors' change marks stay as they are.
  if (m_prevSibling) {
    static_cast<Wnd*>(m_prevSibling)->m_nextSibling = m_nextSibling;
  } else {
    parent->m_firstChild = m_nextSibling;
  }
  if (m_nextSibling) {
    static_cast<Wnd*>(m_nextSibling)->m_prevSibling = m_prevSibling;
  } else {
    parent->m_lastChild = m_prevSibling;
  }
  if (front) {
    m_prevSibling = nullptr;
    m_nextSibling = parent->m_firstChild;
    if (m_nextSibling) static_cast<Wnd*>(m_nextSibling)->m_prevSibling = this;
    parent->m_firstChild = this;
    if (!parent->m_lastChild) parent->m_lastChild = this;
  } else {
    m_nextSibling = nullptr;
    m_prevSibling = parent->m_lastChild;
    if (m_prevSibling) static_cast<Wnd*>(m_prevSibling)->m_nextSibling = this;
    parent->m_lastChild = this;
    if (!parent->m_firstChild) parent->m_firstChild = this;
  }
}

float Wnd::GetTextHeight(const CStr& text, int fontId, int wrapMode, int maxWidth) const {
  float height = 0.0f;
  if (const GfxServer* gfx = FindGfxServer()) {
    gfx->GetTextExtent(text, fontId == -1 ? m_fontId : fontId, wrapMode == -1 ? m_wrapMode : wrapMode, maxWidth,
                       nullptr, &height);
  }
  return height;
}

// ---- dispatch queues ---------------------------------------------------------------------

bool Wnd::IsQueueManager() const {
  if (m_queueManager) return true;
  const Wnd* parent = GetParentWnd();
  return !parent || parent->m_dispatchMode != 1;
}

void Wnd::SetQueueManager(bool manager) {
  if (manager == m_queueManager) return;
  InvalidateQueue();
  m_queueManager = manager;
  if (manager) InvalidateQueue();
}

void Wnd::InvalidateQueue() {
  m_queueValid = false;
  if (IsQueueManager()) return;
  if (Wnd* parent = GetParentWnd()) parent->InvalidateQueue();
}

void Wnd::SetZOrder(int zOrder) {
  if (zOrder == m_zOrder) return;
  m_zOrder = zOrder;
  InvalidateQueue();
}

void Wnd::SetDispatchMode(int mode) {
  if (mode == m_dispatchMode) return;
  m_dispatchMode = mode;
  InvalidateQueue();
}

void Wnd::BuildQueue(Wnd* w) {
  if (!w) return;
  w->m_queue.clear();
  if (w != this) m_queue.push_back(w);
  const bool manager = w->IsQueueManager();
  if (w->m_dispatchMode != 1 || (manager && w != this)) {
    if (manager && w != this) w->BuildQueue(w);
  } else {
    for (Object* c = w->GetFirstChild(); c; c = c->GetNextSibling()) {
      if (Wnd* child = FromObject(c)) BuildQueue(child);
    }
  }
  if (w == this) {
    // Stable at every size: equal z-orders keep child order.
    std::stable_sort(m_queue.begin(), m_queue.end(), [](const Wnd* a, const Wnd* b) { return a->m_zOrder < b->m_zOrder; });
  }
  w->m_queueValid = true;
}

// ---- geometry ------------------------------------------------------------------------------

float Wnd::GetAbsAngle() const {
  const Wnd* parent = GetParentWnd();
  return GetAngle() + (parent ? parent->GetAbsAngle() : 0.0f);
}

UIRect* Wnd::GetAbsRect(UIRect* out) const {
  if (!out) return out;
  GetRect(out);
  if (const Wnd* parent = GetParentWnd()) {
    UIRect p;
    parent->GetAbsRect(&p);
    out->x += p.x;
    out->y += p.y;
  }
  return out;
}

void Wnd::GetPoly(float out[8]) const { std::copy(std::begin(m_poly), std::end(m_poly), out); }

void Wnd::GetPivot(float out[2]) const {
  out[0] = m_pivot[0];
  out[1] = m_pivot[1];
}

void Wnd::SetPoly(const float poly[8]) { std::copy(poly, poly + 8, m_poly); }

void Wnd::SetPivot(const float pivot[2]) {
  m_pivot[0] = pivot[0];
  m_pivot[1] = pivot[1];
}

void Wnd::SetClientEdges(float left, float top, float right, float bottom) {
  m_clientEdges[0] = left;
  m_clientEdges[1] = top;
  m_clientEdges[2] = right;
  m_clientEdges[3] = bottom;
}

UIRect* Wnd::GetClientRect(UIRect* out) const { return ClientRectWithRightEdge(out, m_clientEdges[2]); }

UIRect* Wnd::ClientRectWithRightEdge(UIRect* out, float right) const {
  if (!out) return out;
  out->x = m_clientEdges[0];
  out->y = m_clientEdges[1];
  out->width = m_rect.width - m_clientEdges[0] - right;
  out->height = m_rect.height - m_clientEdges[1] - m_clientEdges[3];
  if (out->width < 0.0f) {
    out->x = m_rect.x + m_rect.width / 2.0f;
    out->width = 0.0f;
  }
  if (out->height < 0.0f) {
    out->y = m_rect.y + m_rect.height / 2.0f;
    out->height = 0.0f;
  }
  return out;
}

void Wnd::LocalToScreen(float out[2], const float point[2]) const {
  float x = point[0];
  float y = point[1];
  for (const Object* o = this; o;) {
    const Wnd* w = FromObject(const_cast<Object*>(o));
    if (!w) break;
    x += w->m_rect.x;
    y += w->m_rect.y;
    o = w->GetParent();
  }
  out[0] = x;
  out[1] = y;
}

void Wnd::LocalToParent(float out[2], const float point[2]) const {
  const Wnd* parent = GetParentWnd();
  if (!parent) {
    out[0] = point[0];
    out[1] = point[1];
    return;
  }
  float screen[2];
  LocalToScreen(screen, point);
  static constexpr float kOrigin[2] = {0.0f, 0.0f};
  float origin[2];
  parent->LocalToScreen(origin, kOrigin);
  out[0] = screen[0] - origin[0];
  out[1] = screen[1] - origin[1];
}

UIRect Wnd::RectToScreen(const UIRect& local) const {
  const float corner[2] = {local.x, local.y};
  float screen[2];
  LocalToScreen(screen, corner);
  return UIRect{screen[0], screen[1], local.width, local.height};
}

void Wnd::GetAbsQuad(float out[8]) const {
  UIRect a;
  GetAbsRect(&a);
  const float corners[8] = {a.x, a.y, a.x + a.width, a.y, a.x + a.width, a.y + a.height, a.x, a.y + a.height};
  for (int i = 0; i < 4; ++i) {
    out[2 * i] = corners[2 * i] + m_poly[2 * i] - m_pivot[0];
    out[2 * i + 1] = corners[2 * i + 1] + m_poly[2 * i + 1] - m_pivot[1];
  }
  const float angle = GetAbsAngle();
  if (angle != 0.0f) {
    for (int i = 0; i < 4; ++i) RotatePoint2D(out[2 * i], out[2 * i + 1], angle, a.x, a.y);
  }
}

bool Wnd::ContainsPoint(const float point[2]) const {
  float quad[8];
  GetAbsQuad(quad);
  const float px = point[0];
  const float py = point[1];
  int winding = 0;
  for (int i = 0; i < 4; ++i) {
    const int j = (i + 1) % 4;
    const float x1 = quad[2 * i], y1 = quad[2 * i + 1];
    const float x2 = quad[2 * j], y2 = quad[2 * j + 1];
    const int q1 = Quadrant(x1, y1, px, py);
    const int q2 = Quadrant(x2, y2, px, py);
    if (q1 == q2) continue;
    if (q2 == (q1 + 1) % 4) {
      ++winding;
    } else if (q1 == (q2 + 1) % 4) {
      --winding;
    } else {
      // A diagonal crossing: the side of the point against the edge decides.
      const double dx = TruncToInt(static_cast<double>(x2) - x1);
      const double dy = TruncToInt(static_cast<double>(y2) - y1);
      const double side = dx * (static_cast<double>(py) - y1) - dy * (static_cast<double>(px) - x1);
      winding += side > 0.0 ? 2 : -2;
    }
  }
  return winding != 0;
}

void Wnd::CollectWindowsAtPoint(std::vector<Wnd*>* out, float x, float y) {
  if (!out) return;
  const bool station = this == static_cast<Wnd*>(GetWndStation());
  if (!(IsVisible() || station) || !m_rect.Contains(x, y)) return;
  out->push_back(this);
  const float lx = x - m_rect.x;
  const float ly = y - m_rect.y;
  for (Object* c = GetLastChild(); c; c = c->GetPrevSibling()) {
    if (Wnd* child = FromObject(c)) child->CollectWindowsAtPoint(out, lx, ly);
  }
}

Wnd* Wnd::FindTabStop(Wnd* from, bool backwards) const {
  int largest = 0;
  for (Object* c = GetFirstChild(); c; c = c->GetNextSibling()) {
    const Wnd* child = FromObject(c);
    if (child && child->HasStyle(kStyleTabStop) && child->m_tabOrder > largest) largest = child->m_tabOrder;
  }
  int wanted = 0;
  if (from) {
    const long long next = static_cast<long long>(from->m_tabOrder) + (backwards ? -1 : 1);
    wanted = next < 0 ? largest : (next > largest ? 0 : static_cast<int>(next));
  }
  for (Object* c = GetFirstChild(); c; c = c->GetNextSibling()) {
    Wnd* child = FromObject(c);
    if (child && child->HasStyle(kStyleTabStop) && child->m_tabOrder == wanted) return child;
  }
  return nullptr;
}

// ---- dragging ------------------------------------------------------------------------------

void Wnd::BeginDrag(const float point[2]) {
  if (WndStation* station = GetWndStation()) station->SetCapture(this);
  RareState* rare = EditRare();
  if (!rare) return;
  m_dragging = 1;
  // The window's own position, so that a cancelled drag puts the window back where it was.
  rare->dragStartPos[0] = m_rect.x;
  rare->dragStartPos[1] = m_rect.y;
  rare->grabPoint[0] = point[0];
  rare->grabPoint[1] = point[1];
}

void Wnd::DragTo(const float point[2]) {
  RareState* rare = EditRare();
  if (!rare) return;
  const float moved[2] = {point[0] - rare->grabPoint[0], point[1] - rare->grabPoint[1]};
  float p[2];
  LocalToParent(p, moved);
  float x = p[0];
  float y = p[1];
  const Wnd* parent = GetParentWnd();
  if (HasStyle(kStyleDragInParent) && parent) {
    const UIRect& r = parent->m_rect;
    if (p[0] < r.x) x = r.x;
    if (p[0] + m_rect.width > r.x + r.width) x -= (p[0] + m_rect.width) - (r.x + r.width);
    if (p[1] < r.y) y = r.y;
    if (p[1] + m_rect.height > r.y + r.height) y -= (p[1] + m_rect.height) - (r.y + r.height);
  }
  rare->lastDragPoint[0] = point[0];
  rare->lastDragPoint[1] = point[1];
  rare->dragNewPos[0] = x;
  rare->dragNewPos[1] = y;
  m_rect.x = x;
  m_rect.y = y;
}

void Wnd::EndDrag(bool keep, const float point[2]) {
  DragTo(point);
  if (WndStation* station = GetWndStation()) station->SetCapture(nullptr);
  const RareState& rare = Rare();
  m_rect.x = keep ? rare.dragNewPos[0] : rare.dragStartPos[0];
  m_rect.y = keep ? rare.dragNewPos[1] : rare.dragStartPos[1];
  m_dragging = 0;
}

void Wnd::DragMove(const float point[2]) {
  WndStation* station = GetWndStation();
  if (station && station->GetCapture() == this) {
    DragTo(point);
    return;
  }
  // The capture went elsewhere: the drag is cancelled.
  DragTo(point);
  if (station) station->SetCapture(nullptr);
  m_rect.x = Rare().dragStartPos[0];
  m_rect.y = Rare().dragStartPos[1];
  m_dragging = 0;
}

// ---- showing, panes, fonts, colours ------------------------------------------------------

void Wnd::Show(bool show, int ttl) {
  m_showTtl = ttl == INT_MIN ? INT_MAX : std::abs(ttl);
  if (show) {
    if (m_showTtl == 0) m_style |= kStyleVisible;
    if (IsVisible()) m_showTtl = 0;
  } else {
    ReleaseBlinker();
    if (m_showTtl == 0) m_style &= ~kStyleVisible;
    if (!IsVisible()) m_showTtl = 0;
  }
  if (m_showTtl > 0) {
    m_showStart = UnscaledNowMs();
    if (IsVisible()) m_showTtl = -m_showTtl;
    m_style |= kStyleVisible;
  }
}

bool Wnd::SetPane(const CStr& name) {
  if (name.IsEmpty()) return false;
  m_paneName = name;
  return true;
}

int Wnd::SetScrollPane(const CStr& name) {
  if (!name.IsEmpty()) SetRareText(&RareState::scrollPaneName, name);
  int result = 0;
  if (m_scrollV) result = m_scrollV->SetScrollPane(GetScrollPaneName());
  if (m_scrollH) result = m_scrollH->SetScrollPane(GetScrollPaneName());
  return result;
}

int Wnd::SetFont(const CStr& name, float height, int /*type*/, int style) {
  m_fontId = Font::FindFont(name, height, style);
  return m_fontId;
}

int Wnd::SetFontNew(const CStr& name, float height, int style) {
  m_fontId = Font::FindFont(name, height, style);
  return m_fontId;
}

void Wnd::SetColorAlpha(int alpha) {
  SetColor(static_cast<unsigned>(alpha) << 24 | (m_colour & 0xFFFFFFu));
}

void Wnd::SetTextAlpha(int alpha) {
  SetTextColor(static_cast<unsigned>(alpha) << 24 | (m_textColour & 0xFFFFFFu));
}

Cursor* Wnd::GetCursor() {
  if (m_rare && !m_rare->cursor.frames.empty()) return &m_rare->cursor;
  WndStation* station = GetWndStation();
  return station ? station->GetDefaultCursor() : nullptr;
}

bool Wnd::SetCursor(const CStr& name) {
  if (name.IsEmpty()) {
    if (m_rare) m_rare->cursor = Cursor();
    return true;
  }
  WndStation* station = GetWndStation();
  const Cursor* found = station ? station->FindCursor(name) : nullptr;
  if (!found) return false;
  RareState* rare = EditRare();
  if (!rare) return false;
  rare->cursor = *found;
  return true;
}

void Wnd::SetEventHandler(unsigned index, const LuaFunction& handler) {
  if (index >= kHandlerCount) return;
  if (!m_handlers) {
    if (handler.IsEmpty()) return;
    m_handlers.reset(new (std::nothrow) LuaFunction[kHandlerCount]);
    if (!m_handlers) return;
  }
  m_handlers[index] = handler;
}

const LuaFunction& Wnd::GetEventHandler(unsigned index) const {
  static const LuaFunction kNone;
  return m_handlers && index < kHandlerCount ? m_handlers[index] : kNone;
}

// ---- background, blinker, tooltip ------------------------------------------------------------

bool Wnd::SetBackgroundTexture(int handle) {
  if (handle < 0 || handle == m_backTexture) return handle >= 0;
  if (m_rare) m_rare->backImage = CStr();
  IRenderer* renderer = CurrentRenderer();
  if (renderer && m_backTexture >= 0) renderer->ReleaseTexture(&m_backTexture);
  m_backTexture = handle;
  if (renderer) {
    renderer->AddRefTexture(&m_backTexture);
    renderer->SetTextureValue(&m_backTexture, 0.0f);
  }
  return true;
}

bool Wnd::SetBackgroundImage(const CStr& file) {
  SetRareText(&RareState::backImage, file);
  IRenderer* renderer = CurrentRenderer();
  if (m_backTexture >= 0) {
    if (renderer) renderer->ReleaseTexture(&m_backTexture);
    m_backTexture = -1;
  }
  if (!file.IsEmpty() && renderer) {
    renderer->LoadTexture(&m_backTexture, file, kBackgroundLoadFlags);
    renderer->SetTextureAddress(&m_backTexture, IRenderer::kAxisU, IRenderer::kAddressClamp);
    renderer->SetTextureAddress(&m_backTexture, IRenderer::kAxisV, IRenderer::kAddressClamp);
  }
  if (m_backTexture < 0) m_backTexture = -1;
  return m_backTexture >= 0;
}

void Wnd::ReleaseBlinker() {
  RareState* rare = m_rare.get();
  if (!rare) return;
  rare->blinkerMode = 0;
  if (rare->blinkerTexture >= 0) {
    if (IRenderer* renderer = CurrentRenderer()) renderer->ReleaseTexture(&rare->blinkerTexture);
    rare->blinkerTexture = -1;
  }
}

void Wnd::AttachColorBlinker(unsigned colour, int type) {
  ReleaseBlinker();
  RareState* rare = EditRare();
  if (!rare) return;
  rare->blinkerColour = colour;
  rare->blinkerMode = type | 2;
}

void Wnd::AttachTextureBlinker(int handle, int type) {
  ReleaseBlinker();
  RareState* rare = EditRare();
  if (!rare) {
    // The window takes over the caller's reference; without room for it, it is given back.
    if (IRenderer* renderer = handle >= 0 ? CurrentRenderer() : nullptr) renderer->ReleaseTexture(&handle);
    return;
  }
  rare->blinkerTexture = handle;
  rare->blinkerMode = type | 1;
}

void Wnd::HideTooltip() {
  RareState* rare = m_rare.get();
  if (!rare) return;
  if (rare->tooltipWnd) {
    WndStation* station = GetWndStation();
    if (station && station->GetTooltipOwner() == this) station->HideTooltip();
  }
  rare->tooltipCountdown = -1;
}

}  // namespace tln::ui
