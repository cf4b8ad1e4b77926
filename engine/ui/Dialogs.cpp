/*
 * Runs the modal dialogs: a message box, the same box with a picture and a sound, a text prompt
 * and a choice from a list. The Init methods create the window and store what it will show;
 * labels, buttons, edit field and list are made in OnBeginModal, which places them by the skin's
 * button size and then hands over to ModalWnd. A click comes back through OnNotify, where the
 * button's id becomes the result given to Close. Prompt and list store the accepted value before
 * they close.
 */
#include "engine/ui/Dialogs.h"

#include <algorithm>
#include <new>

#include "core/Kernel.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/RendererReach.h"
#include "engine/ui/ButtonWnd.h"
#include "engine/ui/EditWnd.h"
#include "engine/ui/GfxServer.h"
#include "engine/ui/ImageWnd.h"
#include "engine/ui/ListBoxWnd.h"
#include "engine/ui/StationHost.h"
#include "engine/ui/WidgetSupport.h"
#include "engine/ui/WndStation.h"
#include "render/IRenderer.h"

namespace tln::ui {

namespace {

constexpr unsigned kDialogStyle = 0xCE08;
constexpr unsigned kBoxStyle = 0x4E08;
constexpr int kDialogId = 3;
constexpr unsigned kCaptionLabelStyle = 0xF40;
constexpr unsigned kMessageLabelStyle = 0x340;
constexpr int kListId = 4;
constexpr int kDoubleClick = 4;
constexpr unsigned kTextureLoadFlags = 4;
// Indexed by button kind, so the order has to match the kind values of GlyphButton. ButtonWidth
// measures these labels after Localized has translated them.
constexpr const char* kKindLabels[] = {"^ok^", "^cancel^", "^yes^", "^no^"};

// The text comes back unchanged when there is no host or it has no translation hook.
CStr Localized(const CStr& text) {
  const StationHost* host = GetStationHost();
  return host && host->localizeText ? host->localizeText(text) : text;
}

int BtnHeight() {
  const GfxServer* gfx = FindGfxServer();
  return gfx ? gfx->GetBtnHeight() : 0;
}

// The largest of the skin's smallest button width and the widths of the buttons' labels.
int ButtonWidth(const std::vector<int>& kinds) {
  const GfxServer* gfx = FindGfxServer();
  if (!gfx) return 0;
  int w = gfx->GetBtnWidth();
  for (int kind : kinds) {
    float tw = 0, th = 0;
    gfx->GetTextExtent(Localized(CStr(kKindLabels[kind])), 0, 0, 80, &tw, &th);
    w = std::max(w, TruncToInt(tw));
  }
  return w;
}

// The dialog takes the button over through AddChild; one that cannot be created is deleted here.
// Callers store the null and test for it later.
GlyphButton* StandardButton(Wnd* dialog, int kind, const UIRect& rect, int tabOrder) {
  GlyphButton* button = NewByClass<GlyphButton>();
  if (!button) return nullptr;
  if (!button->CreateStandard(rect, kind)) {
    delete button;
    return nullptr;
  }
  button->SetTabOrder(tabOrder);
  dialog->AddChild(button);
  return button;
}

// The OK and Cancel buttons of the prompt and the list: w + 40 apart, centred without fallback.
void AddOkCancel(Wnd* dialog, GlyphButton* buttons[2], float y) {
  const int w = ButtonWidth({GlyphButton::kOk, GlyphButton::kCancel});
  // Each button is w + 20 wide with a gap of 20 between them. For w = 80 in a dialog 400 wide the
  // total is 220, so they start at 90 and 210 and leave 90 on the right.
  const float total = 2.0f * static_cast<float>(w) + 60.0f;
  float x = (dialog->GetWidth() - total) * 0.5f;
  const int kinds[2] = {GlyphButton::kOk, GlyphButton::kCancel};
  for (int i = 0; i < 2; ++i) {
    // Tab orders 1 and 2 leave 0 to the edit field or the list.
    buttons[i] = StandardButton(dialog, kinds[i], UIRect{x, y, static_cast<float>(w) + 20, static_cast<float>(BtnHeight())}, i + 1);
    x += static_cast<float>(w) + 40;
  }
}

// Centres within the parent's size: a window 300 wide in a parent of 800 gets left = 250. Without
// a parent it stays where it is.
void CentreOn(Wnd* w) {
  const Wnd* parent = w->GetParentWnd();
  if (!parent) return;
  w->SetLeft((parent->GetWidth() - w->GetWidth()) * 0.5f);
  w->SetTop((parent->GetHeight() - w->GetHeight()) * 0.5f);
}

bool IsModalNow(const Wnd* w) {
  const WndStation* station = GetWndStation();
  return station && station->IsModal(w);
}

}  // namespace

// Left edges for n buttons, each w + 20 wide with gaps of 10. Three with w = 80 take 3 * 110 - 10
// = 320: a width of 400 starts them at 40, 150 and 260. If they do not fit, the row starts at 25
// and runs past the right edge.
std::vector<float> ButtonRowX(float width, int n, int w) {
  std::vector<float> out;
  const float step = static_cast<float>(w) + 30.0f;
  const float total = step * static_cast<float>(n) - 10.0f;
  float x = total <= width ? (width - total) * 0.5f : 25.0f;
  for (int i = 0; i < n; ++i, x += step) out.push_back(x);
  return out;
}

// ---- MsgBoxDlg -----------------------------------------------------------------------------

Object* MsgBoxDlg::Clone() const { return new (std::nothrow) MsgBoxDlg(*this); }

int MsgBoxDlg::DetachChild(Object* child) {
  // SetButtonsTop and LabelsBottom test these members for null, so a part that leaves the dialog
  // has to be forgotten here.
  ForgetPart(child, m_buttons[0], m_buttons[1], m_buttons[2], m_captionWnd, m_messageWnd);
  return ModalWnd::DetachChild(child);
}

// The window itself gets an empty caption; the title is kept aside and becomes a label in Build.
// Nothing is stored when Create fails.
bool MsgBoxDlg::Init(const CStr& caption, const CStr& message, const UIRect& rect, unsigned type, int wrapWidth) {
  if (!Create(CStr(), kDialogStyle, rect, kDialogId)) return false;
  m_wrapWidth = wrapWidth;
  m_type = type;
  m_title = caption;
  m_message = message;
  return true;
}

bool MsgBoxDlg::CreateBox(const CStr& caption, const UIRect& rect) { return Create(caption, kBoxStyle, rect, kDialogId); }

void MsgBoxDlg::CenterOnParent() { CentreOn(this); }

Wnd* MsgBoxDlg::AddLabel(const CStr& text, unsigned style, const UIRect& place, int fontId, int wrapWidth) {
  Wnd* label = NewByClass<Wnd>();
  if (!label) return nullptr;
  label->Create(text, style, place, 0);
  label->FitToText(fontId, wrapWidth);
  label->SetTabOrder(-1);
  AddChild(label);
  return label;
}

// The message stands below the caption, so it decides when both exist. Callers read a negative
// result as no label at all.
float MsgBoxDlg::LabelsBottom() const {
  const Wnd* label = m_messageWnd ? m_messageWnd : m_captionWnd;
  return label ? label->GetTop() + label->GetHeight() : -1.0f;
}

int MsgBoxDlg::AddButtons() {
  static const std::vector<int> kRows[4] = {
      {}, {GlyphButton::kOk}, {GlyphButton::kYes, GlyphButton::kNo},
      {GlyphButton::kYes, GlyphButton::kNo, GlyphButton::kCancel}};
  // The low two bits of the type choose the row: 0 no buttons, 1 OK, 2 Yes and No, 3 Yes, No and
  // Cancel.
  const std::vector<int>& kinds = kRows[m_type & 3];
  const int n = static_cast<int>(kinds.size());
  const int w = ButtonWidth(kinds);
  // This height is provisional; OnBeginModal moves the buttons once the labels' bottom is known.
  const float y = m_rect.height - 10.0f - static_cast<float>(BtnHeight());
  const std::vector<float> xs = ButtonRowX(m_rect.width, n, w);
  for (int i = 0; i < n; ++i) {
    const UIRect r{xs[static_cast<size_t>(i)], y, static_cast<float>(w) + 20, static_cast<float>(BtnHeight())};
    m_buttons[i] = StandardButton(this, kinds[static_cast<size_t>(i)], r, i);
  }
  return n;
}

void MsgBoxDlg::SetButtonsTop(float y) {
  for (GlyphButton* button : m_buttons) {
    if (button) button->SetTop(y);
  }
}

// Lays out the labels in a column that starts at columnX and is narrowed by columnShrink. With a
// picture 100 wide in a dialog of 400, the column starts at 120 and is 400 - 40 - 100 = 260 wide,
// leaving 20 on the right.
void MsgBoxDlg::Build(float columnX, float columnShrink, int wrapWidth) {
  const UIRect r = m_rect.Local();
  UIRect place{columnX, 0, r.width - 40 - columnShrink, r.height};
  if (!m_title.IsEmpty()) {
    place.height = 30;
    m_captionWnd = AddLabel(m_title, kCaptionLabelStyle, place, 0, wrapWidth);
    const UIRect now = m_rect.Local();
    place = UIRect{columnX, 40, now.width - 40 - columnShrink, now.height - 80};
  }
  if (!m_message.IsEmpty()) {
    m_messageWnd = AddLabel(m_message, kMessageLabelStyle, place, 1, wrapWidth);
    if (m_messageWnd) m_messageWnd->SetFontById(1);
  }
  // The buttons are placed by m_rect, so the dialog has to fit its labels first.
  FitToChildren();
  AddButtons();
}

// The buttons go 10 below the labels, or halfway down when there are none. Centring comes after
// the last FitToChildren because it needs the final size.
bool MsgBoxDlg::OnBeginModal() {
  Build(20, 0, m_wrapWidth);
  const float bottom = LabelsBottom();
  if (bottom >= 0) {
    SetButtonsTop(bottom + 10);
  } else if (m_buttons[0]) {
    SetButtonsTop((m_rect.height - m_buttons[0]->GetHeight()) * 0.5f);
  }
  FitToChildren();
  SetText(CStr());
  if (m_type & kCentre) CenterOnParent();
  return ModalWnd::OnBeginModal();
}

int MsgBoxDlg::OnNotify(Wnd* from, int id, int code, int value) {
  if (code != kNotifyClick) return 1;
  if (HasStyle(kStyleForwardNotify)) NotifyParent(from, id, kNotifyClick, value);
  // Outside a modal run a click is only passed on, if the style asks for it, and the box stays
  // open.
  if (IsModalNow(this)) Close(id);
  return 1;
}

bool MsgBoxDlg::Close(int result) {
  // The OK and Yes/No rows have no Cancel button, so a result of 3 becomes 1 in the first and 2 in
  // the second. The other types return it as it is.
  if (result == 3) {
    if ((m_type & 3) == kOk) result = 1;
    if ((m_type & 3) == kYesNo) result = 2;
  }
  return ModalWnd::Close(result);
}

// ---- ArtDlg --------------------------------------------------------------------------------

ArtDlg::~ArtDlg() {
  if (m_soundIndex != -1) {
    const StationHost* host = GetStationHost();
    if (host && host->releaseSound) host->releaseSound(m_soundIndex);
    m_soundIndex = -1;
    m_soundChannel = -1;
  }
  // Gives back the texture that Init loaded.
  if (m_artTexture >= 0) {
    if (IRenderer* r = CurrentRenderer()) r->ReleaseTexture(&m_artTexture);
  }
}

Object* ArtDlg::Clone() const { return new (std::nothrow) ArtDlg(*this); }

int ArtDlg::DetachChild(Object* child) {
  ForgetPart(child, m_artWnd);
  return MsgBoxDlg::DetachChild(child);
}

// A missing sound or picture is no failure: the index stays -1 or m_artWnd stays null, and the box
// is laid out without it.
bool ArtDlg::Init(const CStr& caption, const CStr& message, const CStr& imageFile, const CStr& soundName,
                  const UIRect& rect, unsigned type, int wrapWidth) {
  if (!MsgBoxDlg::Init(caption, message, rect, type, wrapWidth)) return false;
  m_soundName = soundName;
  const EngineConfig* cfg = g_Kernel ? g_Kernel->m_engineCfg : nullptr;
  const StationHost* host = GetStationHost();
  // With sound switched off in the configuration the sound is not even added, so OnBeginModal
  // finds nothing to play.
  if (!soundName.IsEmpty() && cfg && cfg->snd_Enable.GetBool() && host && host->addSound) {
    m_soundIndex = host->addSound(soundName);
  }
  IRenderer* r = CurrentRenderer();
  if (!imageFile.IsEmpty() && r) {
    r->LoadTexture(&m_artTexture, imageFile, kTextureLoadFlags);
    if (m_artTexture < 0) m_artTexture = -1;
    if (m_artTexture >= 0) {
      int w = 0, h = 0;
      r->GetTextureSize(&m_artTexture, &w, &h);
      m_artWnd = NewByClass<ImageWnd>();
      if (m_artWnd) {
        m_artWnd->CreateWithTexture(UIRect{10, 10, static_cast<float>(w) - 10, static_cast<float>(h) - 10}, m_artTexture);
        AddChild(m_artWnd);
      }
    }
  }
  return true;
}

bool ArtDlg::OnBeginModal() {
  const float iw = m_artWnd ? m_artWnd->GetWidth() : 0.0f;
  // The text column moves right by the picture's width and wraps that much earlier: a picture of
  // 100 turns a wrap width of 300 into 200.
  Build(20 + iw, iw, m_wrapWidth - TruncToInt(iw));
  const float labels = LabelsBottom();
  if (m_artWnd) {
    const float picture = m_artWnd->GetTop() + m_artWnd->GetHeight();
    // The buttons clear whichever reaches lower. Without labels their bottom is -1 and the picture
    // decides.
    SetButtonsTop(std::max(picture, labels) + 10);
  } else if (labels >= 0) {
    SetButtonsTop(labels + 10);
  } else if (m_buttons[0]) {
    SetButtonsTop((m_rect.height - m_buttons[0]->GetHeight()) * 0.5f);
  }
  FitToChildren();
  SetText(CStr());
  if (m_type & kCentre) CenterOnParent();
  // The channel test keeps a sound that was already started from starting again.
  if (m_soundIndex != -1 && m_soundChannel == -1) {
    const StationHost* host = GetStationHost();
    if (host && host->playSoundAs) m_soundChannel = host->playSoundAs(m_soundIndex, 1, (m_type & kLoopSound) != 0);
  }
  // Goes straight to ModalWnd: the version in MsgBoxDlg would build labels and buttons a second
  // time.
  return ModalWnd::OnBeginModal();
}

// ---- PromptDlg -----------------------------------------------------------------------------

int PromptDlg::DetachChild(Object* child) {
  ForgetPart(child, m_editWnd, m_buttons[0], m_buttons[1]);
  return ModalWnd::DetachChild(child);
}

bool PromptDlg::OnBeginModal() {
  SetText(Localized(GetText()));
  // The buttons stand 20 above the bottom edge: a height of 200 and buttons of 24 give y = 156.
  // This dialog keeps its size and is not fitted to its children.
  AddOkCancel(this, m_buttons, m_rect.height - 20 - static_cast<float>(BtnHeight()));
  m_editWnd = NewByClass<EditWnd>();
  if (m_editWnd) {
    m_editWnd->Create(m_inputText, 0, UIRect{16, 30, m_rect.width - 32, 30}, 0);
    m_editWnd->SetTabOrder(0);
    AddChild(m_editWnd);
  }
  return ModalWnd::OnBeginModal();
}

int PromptDlg::OnNotify(Wnd* from, int id, int code, int value) {
  if (HasStyle(kStyleForwardNotify)) NotifyParent(from, id, code, value);
  // The edit field was created with id 0, so a click in it must not close the dialog.
  if (code != kNotifyClick || id == 0) return 1;
  if (id == 1) {
    // Only OK takes the text over; any other button leaves m_inputText as it was before the dialog
    // opened.
    if (m_editWnd) m_inputText = m_editWnd->GetText();
    Close(1);
    return 1;
  }
  Close(id);
  return 1;
}

// ---- StringSelectionDlg --------------------------------------------------------------------

int StringSelectionDlg::DetachChild(Object* child) {
  ForgetPart(child, m_listWnd, m_buttons[0], m_buttons[1]);
  return ModalWnd::DetachChild(child);
}

bool StringSelectionDlg::Init(const CStr& caption, const UIRect& rect, unsigned flags,
                              const std::vector<CStr>& strings) {
  if (!Create(caption, kDialogStyle, rect, kDialogId)) return false;
  // The strings are kept because the list window does not exist until OnBeginModal.
  m_strings = strings;
  m_flags = flags;
  return true;
}

bool StringSelectionDlg::OnBeginModal() {
  if (Wnd* label = NewByClass<Wnd>()) {
    label->Create(GetText(), kCaptionLabelStyle, UIRect{20, 0, m_rect.width - 40, 30}, 0);
    label->FitToText(0, 500);
    AddChild(label);
  }
  m_listWnd = NewByClass<StringsListBoxWnd>();
  if (m_listWnd) {
    m_listWnd->Create(CStr(), 0, UIRect{20, 50, m_rect.width - 40, m_rect.height - 100}, kListId);
    m_listWnd->SetTabOrder(0);
    AddChild(m_listWnd);
    for (const CStr& s : m_strings) m_listWnd->AddItem(s);
    // The selection is set after the items are in, since its index refers to them.
    m_listWnd->SetCurSel(m_selectedIndex);
  }
  FitToChildren();
  const float listBottom = m_listWnd ? m_listWnd->GetTop() + m_listWnd->GetHeight() : 0.0f;
  // The first fit settles the list's place, from which the buttons get theirs; the second takes
  // the buttons in. A dialog 300 high asks for a list from 50 to 250, which puts the buttons at
  // 270.
  AddOkCancel(this, m_buttons, listBottom + 20);
  FitToChildren();
  // The caption has moved into the label above, so the window's own text is cleared.
  SetText(CStr());
  if (m_flags & MsgBoxDlg::kCentre) CentreOn(this);
  return ModalWnd::OnBeginModal();
}

int StringSelectionDlg::OnNotify(Wnd* from, int id, int code, int value) {
  if (HasStyle(kStyleForwardNotify)) NotifyParent(from, id, code, value);
  // A double click on an item does the same as OK.
  if ((id == 1 && code == kNotifyClick) || (id == kListId && code == kDoubleClick)) {
    // Without a list the index is -1, and the range test below ends before it reads m_listWnd.
    const int index = m_listWnd ? m_listWnd->GetCurSel() : -1;
    // Nothing chosen: there is no text to accept, and the dialog stays open.
    if (index < 0 || index >= m_listWnd->GetCount()) return -1;
    m_selectedIndex = index;
    m_selectedText = m_listWnd->GetItem(index);
    Close(1);
    return index;
  }
  // Cancel also wipes an earlier choice, so the caller finds index -1 and an empty text.
  if (id == 3 && code == kNotifyClick) {
    m_selectedIndex = -1;
    m_selectedText = CStr();
    Close(3);
  }
  return -1;
}

}  // namespace tln::ui
