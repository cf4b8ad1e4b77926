#pragma once
// The ready-made modal dialogs: a message box with up to three standard buttons, the same
// with a picture and a sound, a one-line text prompt and a pick-one-string list. Each builds
// its children when the station shows it (OnBeginModal), places its buttons by fixed pixel
// rules, fits itself around its children and turns a button click into the modal result.
#include <vector>

#include "engine/ui/ModalWnd.h"

namespace tln::ui {

class GlyphButton;
class EditWnd;
class ImageWnd;
class StringsListBoxWnd;

// The x of each of n buttons w + 20 wide, w + 30 apart, in a row of a window that is width
// wide: centred when the row fits, else from 25.
std::vector<float> ButtonRowX(float width, int n, int w);

class MsgBoxDlg : public ModalWnd {
 public:
  enum Type : unsigned { kNoButtons = 0, kOk = 1, kYesNo = 2, kYesNoCancel = 3, kCentre = 0x8, kLoopSound = 0x10 };

  MsgBoxDlg() = default;
  // A new dialog with the defaults.
  MsgBoxDlg(const MsgBoxDlg& other) : ModalWnd(other) {}
  TLN_DECLARE_CLASS()

  Object* Clone() const override;
  // A label or button taken out is no longer the box's (a script may remove any child).
  int DetachChild(Object* child) override;
  int OnNotify(Wnd* from, int id, int code, int value) override;
  // Builds the labels and the button row.
  bool OnBeginModal() override;
  // On a box with buttons, the cancel result names its last button.
  bool Close(int result) override;

  bool Init(const CStr& caption, const CStr& message, const UIRect& rect, unsigned type, int wrapWidth);
  bool CreateBox(const CStr& caption, const UIRect& rect);
  void CenterOnParent();
  GlyphButton* GetButton(int i) const { return i >= 0 && i < 3 ? m_buttons[i] : nullptr; }
  Wnd* GetCaptionWnd() const { return m_captionWnd; }
  Wnd* GetMessageWnd() const { return m_messageWnd; }
  unsigned GetType() const { return m_type; }

 protected:
  // A label of the text at place, fitted with the font and wrap width; not a tab stop.
  Wnd* AddLabel(const CStr& text, unsigned style, const UIRect& place, int fontId, int wrapWidth);
  // The button row of the type's buttons, at y for now; their count.
  int AddButtons();
  // Every button's y.
  void SetButtonsTop(float y);
  // The bottom of the message label, or else of the caption label; -1 without either.
  float LabelsBottom() const;
  void Build(float columnX, float columnShrink, int wrapWidth);

  GlyphButton* m_buttons[3] = {nullptr, nullptr, nullptr};
  unsigned m_type = 0;
  CStr m_message;
  CStr m_title;
  int m_wrapWidth = 1000;
  Wnd* m_captionWnd = nullptr;
  Wnd* m_messageWnd = nullptr;
};

class ArtDlg : public MsgBoxDlg {
 public:
  ArtDlg() = default;
  ArtDlg(const ArtDlg& other) : MsgBoxDlg(other) {}
  // Gives back the sound and the picture's texture.
  ~ArtDlg() override;
  TLN_DECLARE_CLASS()

  Object* Clone() const override;
  int DetachChild(Object* child) override;
  // The box with the picture left of the labels, then the sound once.
  bool OnBeginModal() override;

  bool Init(const CStr& caption, const CStr& message, const CStr& imageFile, const CStr& soundName, const UIRect& rect,
            unsigned type, int wrapWidth);
  int GetArtTexture() const { return m_artTexture; }
  ImageWnd* GetArtWnd() const { return m_artWnd; }
  int GetSoundIndex() const { return m_soundIndex; }
  int GetSoundChannel() const { return m_soundChannel; }

 private:
  int m_artTexture = -1;
  ImageWnd* m_artWnd = nullptr;
  CStr m_soundName;
  int m_soundIndex = -1;
  int m_soundChannel = -1;
};

class PromptDlg : public ModalWnd {
 public:
  PromptDlg() = default;
  // The field or a button taken out is no longer the prompt's: OK then keeps the text.
  int DetachChild(Object* child) override;
  int OnNotify(Wnd* from, int id, int code, int value) override;
  bool OnBeginModal() override;

  void SetInputText(const CStr& text) { m_inputText = text; }
  const CStr& GetInputText() const { return m_inputText; }
  EditWnd* GetEditWnd() const { return m_editWnd; }
  GlyphButton* GetButton(int i) const { return i >= 0 && i < 2 ? m_buttons[i] : nullptr; }

 private:
  CStr m_inputText;
  EditWnd* m_editWnd = nullptr;
  GlyphButton* m_buttons[2] = {nullptr, nullptr};
};

class StringSelectionDlg : public ModalWnd {
 public:
  StringSelectionDlg() = default;
  // The list or a button taken out is no longer the dialog's: OK then finds no selection.
  int DetachChild(Object* child) override;
  // OK (or a double click in the list) with a selection closes with 1 and returns the index;
  // without one it is ignored and the dialog stays open. Cancel closes with 3.
  int OnNotify(Wnd* from, int id, int code, int value) override;
  bool OnBeginModal() override;

  bool Init(const CStr& caption, const UIRect& rect, unsigned flags, const std::vector<CStr>& strings);
  void SetSelectedIndex(int index) { m_selectedIndex = index; }
  int GetSelectedIndex() const { return m_selectedIndex; }
  const CStr& GetSelectedText() const { return m_selectedText; }
  StringsListBoxWnd* GetListWnd() const { return m_listWnd; }
  GlyphButton* GetButton(int i) const { return i >= 0 && i < 2 ? m_buttons[i] : nullptr; }

 private:
  CStr m_selectedText;
  unsigned m_flags = 0;
  int m_selectedIndex = -1;
  StringsListBoxWnd* m_listWnd = nullptr;
  GlyphButton* m_buttons[2] = {nullptr, nullptr};
  std::vector<CStr> m_strings;
};

inline const Class* MsgBoxDlgParentClass() { return &ModalWnd::StaticClass(); }
inline constinit Class g_classMsgBoxDlg =
    MakeClass("MsgBoxDlg", sizeof(MsgBoxDlg), &CreateInstance<MsgBoxDlg>, &MsgBoxDlgParentClass);
inline Class& MsgBoxDlg::StaticClass() { return g_classMsgBoxDlg; }

inline const Class* ArtDlgParentClass() { return &MsgBoxDlg::StaticClass(); }
inline constinit Class g_classArtDlg = MakeClass("ArtDlg", sizeof(ArtDlg), &CreateInstance<ArtDlg>, &ArtDlgParentClass);
inline Class& ArtDlg::StaticClass() { return g_classArtDlg; }

}  // namespace tln::ui
