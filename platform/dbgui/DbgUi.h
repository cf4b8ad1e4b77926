#pragma once
// The script debugger's desktop window over Qt and QScintilla: a top-level window with a
// toolbar, the document tab over the editor, the lower tab with its pages and list boxes, and
// the nested loop that keeps it (and the game's window) answering while a script is stopped.
// Nothing of Qt shows here: the game sees only these types.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace dbgui {

// Qt lives on the main thread from the first Start to Stop. Without a display it takes the
// offscreen platform, so a missing display never aborts the game. Stop must come before the
// kernel goes: Qt allocates through the process's operators.
bool Start();
void Stop();
bool IsStarted();
// Lets Qt handle what is pending, once (the frame loop's turn while the window runs).
void ProcessEvents();
// What the nested loop also pumps each turn (the game window's messages); it returns false
// when the program is asked to quit.
void SetForeignPump(std::function<bool()> pump);
// Handles Qt's events and the foreign pump while keepGoing() is true. False when the quit
// ended it.
bool RunNestedLoop(const std::function<bool()>& keepGoing);

// Virtual keys as the window reports them.
enum Key : int { kKeyReturn = 0x0D, kKeyEscape = 0x1B, kKeyF1 = 0x70, kKeyF2 = 0x71, kKeyF5 = 0x74, kKeyF9 = 0x78, kKeyF10 = 0x79, kKeyF11 = 0x7A,
                 kKeyF12 = 0x7B };

// Editor notifications, with the editor's codes.
enum NotifyCode : int { kCharAdded = 2001, kKey = 2005, kMarginClick = 2010 };
struct Notification {
  int code = 0;
  int position = 0;  // margin click
  int ch = 0;        // character added
  int key = 0;       // key: the virtual key
  int modifiers = 0;
  int margin = 0;
};

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};

// Parts whose place the layout decides.
enum Part : int { kToolbar, kDocumentTab, kBottomTab, kEditor, kBottomPage };

class Editor {
 public:
  virtual ~Editor() = default;
  // Reaches the editor's message function with its message numbers.
  virtual long Send(unsigned message, uintptr_t wParam = 0, intptr_t lParam = 0) = 0;
  virtual void Show(bool show) = 0;
  virtual bool IsShown() const = 0;
  virtual void Focus() = 0;
};

class ListBox {
 public:
  virtual ~ListBox() = default;
  virtual void Clear() = 0;
  virtual int Add(const std::string& text, intptr_t data) = 0;
  virtual int Count() const = 0;
  virtual std::string Text(int index) const = 0;
  virtual intptr_t Data(int index) const = 0;
  virtual void Select(int index) = 0;
  virtual int Selected() const = 0;
};

// The images the debugger draws itself, 16 x 16 with a clear background: the toolbar's strip
// holds one a command, in the commands' order; the list shared by the views and the function
// list holds these.
constexpr int kImageSize = 16;
constexpr int kToolbarImageCount = 11;
enum SharedImage : int {
  kImageFolder,
  kImageDocument,
  kImageFunction,
  kImagePlus,
  kImageMinus,
  kImageBranch,
  kImageLastChild,
  kSharedImageCount
};
// RGBA bytes, 16 x 16, of a toolbar image or a shared one (empty past the last).
std::vector<uint8_t> ToolbarImagePixels(int index);
std::vector<uint8_t> SharedImagePixels(int index);

// Where a left press in a report list landed.
struct ListHit {
  int row = -1;  // -1: below the rows
  int column = -1;
  bool onIcon = false;  // on the row's image in the first column
};

// A report-style list: rows of column texts, the first column with an indent (in images) and
// a shared image, and an edit box that is placed over a cell.
class ReportList {
 public:
  virtual ~ReportList() = default;
  virtual void SetColumn(int index, const std::string& title, int width) = 0;
  virtual int ColumnCount() const = 0;
  virtual std::string ColumnTitle(int index) const = 0;
  virtual int RowCount() const = 0;
  // Row row's texts, indent and image (-1: none); a row at or past the count is appended.
  virtual void SetRow(int row, const std::vector<std::string>& texts, int indent, int image) = 0;
  virtual void DeleteRowsFrom(int row) = 0;
  virtual std::string Text(int row, int column) const = 0;
  virtual int Indent(int row) const = 0;
  virtual int Image(int row) const = 0;
  virtual void Enable(bool enabled) = 0;
  virtual bool IsEnabled() const = 0;
  virtual bool IsShown() const = 0;
  // The edit box over a cell, holding text, all of it selected, with the focus.
  virtual void BeginEdit(int row, int column, const std::string& text) = 0;
  virtual void HideEdit() = 0;
  virtual bool EditShown() const = 0;
  virtual std::string EditText() const = 0;
  // Whether the user changed the text since BeginEdit.
  virtual bool EditModified() const = 0;
};

struct ReportCallbacks {
  std::function<void(const ListHit&)> click;  // after the list has handled the press itself
  // Enter and a lost focus end an edit accepting it, Escape without.
  std::function<void(bool accept)> endEdit;
};

// One node of a tree dialog.
struct TreeNode {
  std::string text;
  int image = -1;
  intptr_t param = -1;
  bool hasChildren = false;
  std::vector<TreeNode> children;
};

struct Callbacks {
  std::function<void(int id)> command;                    // a toolbar button
  std::function<int(int key, bool shift)> key;            // a key of the window itself
  std::function<void(const Notification&)> editorNotify;  // the editor's notifications
  std::function<void(int index)> documentTabSelected;
  std::function<void(int index)> bottomTabSelected;
  std::function<void(int index)> callStackSelected;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual void Show(bool show) = 0;
  virtual bool IsShown() const = 0;
  // To the top, active, focused.
  virtual void Activate() = 0;
  virtual void Resize(int width, int height) = 0;
  virtual std::string Caption() const = 0;
  virtual Rect Place(Part part) const = 0;

  // Toolbar buttons in the order they are added; image is the index in the button strip.
  virtual void AddButton(int id, const char* tooltip, int image) = 0;
  virtual void EnableButton(int id, bool enabled) = 0;
  virtual bool ButtonEnabled(int id) const = 0;
  virtual void PressButton(int id, bool pressed) = 0;
  virtual std::string Tooltip(int id) const = 0;
  virtual int ButtonId(int index) const = 0;  // -1 past the last
  // Clicks a button as the user would (tests, shortcuts).
  virtual void Click(int id) = 0;

  // The document tab.
  virtual int AddDocumentTab(const std::string& text) = 0;
  virtual void RemoveDocumentTab(int index) = 0;
  virtual void SelectDocumentTab(int index) = 0;
  virtual int DocumentTab() const = 0;  // -1 without tabs
  virtual int DocumentTabCount() const = 0;
  virtual std::string DocumentTabText(int index) const = 0;

  // The lower tab: pages 0..3, each shown alone.
  virtual void AddBottomPage(const std::string& text) = 0;
  virtual void SelectBottomPage(int page) = 0;
  virtual int BottomPage() const = 0;
  virtual std::string BottomPageText(int page) const = 0;
  virtual bool BottomPageShown(int page) const = 0;

  // The report list shown as lower page page (0 locals, 2 watches); made once a page.
  virtual ReportList& AddReportList(int page, ReportCallbacks callbacks) = 0;

  virtual ListBox& CallStack() = 0;
  virtual ListBox& Output() = 0;
  virtual Editor& GetEditor() = 0;
};

// A hidden window with the caption and the callbacks; the editor is made with it.
std::unique_ptr<Window> CreateWindow(const char* caption, int width, int height, Callbacks callbacks);

// The 8-bit code page (an iconv name) typed characters beyond ASCII are converted to before they
// reach the editor: the first byte of the converted text is given to it, or the whole text in
// UTF-8; a character the code page lacks gives nothing. "CP1252" until set.
void SetEditorCodePage(const std::string& iconvName);

// Posts a key press (and its release) to the window, or to its editor, as the user's keys
// arrive: the nested loop handles them in order.
void PostKey(Window& window, bool toEditor, int key, bool shift = false, bool control = false);
// Posts typing into the editor, UTF-8 ('\n' is the Enter key).
void PostText(Window& window, const std::string& text);
// Posts a left click into the editor at the point of a text position, moved right by dx
// pixels (negative: into the margins).
void PostEditorClick(Window& window, int position, int dx);
// Posts a click on a toolbar button.
void PostClick(Window& window, int id);
// Posts a call that the loop runs in its turn (a selection, typing, a margin click).
void PostCall(std::function<void()> call);
// Posts a left press (and release) on a report list's cell, on its image or on its text.
void PostListClick(ReportList& list, int row, int column, bool onIcon);
// Posts typing into the report list's edit box, then the final key (kKeyReturn, kKeyEscape or 0).
void PostEditText(ReportList& list, const std::string& text, int finalKey);

// A modal dialog owned by the window: the caption, the tree (its nodes open), the buttons
// "OK" (1), "Cancel" (2) and "Refresh" (1041, which does nothing). The game's window keeps
// answering while it runs. The result is 1 or 2; selected is the selected node's param (-1
// without a selection).
int RunTreeDialog(Window& owner, const char* caption, const std::vector<TreeNode>& roots, intptr_t& selected);
// While a tree dialog runs (tests reach it through PostCall): its rows in display order, each
// indented by two blanks a level; selecting the node of a row; pressing a button.
bool TreeDialogRunning();
std::vector<std::string> TreeDialogRows();
bool TreeDialogSelect(int row);
void TreeDialogButton(int id);

}  // namespace dbgui
