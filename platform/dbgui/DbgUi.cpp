// Qt and QScintilla behind the debugger's window. The tab bars are bare QTabBars so the window
// itself places the editor and the pages over their display areas, as the layout asks.
#include "platform/dbgui/DbgUi.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QEvent>
#include <QKeyEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <QWidget>
#include <Qsci/qsciscintillabase.h>

#include <iconv.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace dbgui {
namespace {

// Null until Start succeeds and again after Stop. The event and dialog functions test it before
// they touch Qt.
QApplication* g_app = nullptr;
// The iconv name of the encoding that typed characters are converted to before they enter the
// editor.
std::string g_editorCodePage = "CP1252";

// A typed character above 255 as the editor's bytes: empty when the code page lacks it.
std::string EditorBytes(const QString& typed) {
  const QByteArray utf8 = typed.toUtf8();
  // A UTF-8 editor takes the whole sequence unchanged. The comparison is exact, so any other
  // spelling of the name goes through iconv below.
  if (g_editorCodePage == "UTF-8") return std::string(utf8.constData(), static_cast<size_t>(utf8.size()));
  iconv_t cd = iconv_open(g_editorCodePage.c_str(), "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  char out[16];
  char* in = const_cast<char*>(utf8.constData());
  size_t inLeft = static_cast<size_t>(utf8.size()), outLeft = sizeof out;
  char* at = out;
  // iconv moves at past the bytes it writes. An error, or no output at all, becomes an empty
  // string, which the key filter takes as nothing to insert.
  const size_t done = iconv(cd, &in, &inLeft, &at, &outLeft);
  iconv_close(cd);
  if (done == static_cast<size_t>(-1) || at == out) return {};
  // One byte is the whole character in an 8-bit code page.
  return std::string(out, 1);
}
// Called once per turn of RunNestedLoop; a false return ends that loop early. It may be empty.
std::function<bool()> g_pump;
bool g_quit = false;

// The toolbar's and the lower tab's fixed heights, and the room the lower tab leaves.
constexpr int kToolbarHeight = 20;
// The window is cut by fixed heights measured from its edges. At a height of 800 the document area
// runs from 40 to 440 (800 - 400 tall) and the bottom area from 460 to 800, leaving 20 pixels
// between them. Change these constants together, or the areas overlap.
constexpr int kBottomHeight = 340;
constexpr int kDocumentTop = 40;
constexpr int kDocumentRoom = 400;

// Translates Qt key codes into the key numbers that the callbacks use; Qt::Key_F5 becomes kKeyF1 +
// 4. Keys other than F1 to F12 and A to Z give 0, which the filters treat as not theirs. PostKeyTo
// does the reverse.
int VirtualKey(int qtKey) {
  if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F12) return kKeyF1 + (qtKey - Qt::Key_F1);
  if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return 'A' + (qtKey - Qt::Key_A);
  return 0;
}

// Wraps a list widget that belongs to its Qt parent; this object holds just a pointer and never
// deletes it.
class QtListBox final : public ListBox {
 public:
  explicit QtListBox(QWidget* parent) : list(new QListWidget(parent)) {}
  void Clear() override { list->clear(); }
  int Add(const std::string& text, intptr_t data) override {
    auto* item = new QListWidgetItem(QString::fromUtf8(text.data(), static_cast<int>(text.size())));
    // The caller's value travels with the item as a 64-bit integer, so a full intptr_t survives
    // the trip through QVariant.
    item->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(data));
    list->addItem(item);
    return list->count() - 1;
  }
  int Count() const override { return list->count(); }
  std::string Text(int index) const override {
    const QListWidgetItem* item = list->item(index);
    return item ? item->text().toStdString() : std::string();
  }
  intptr_t Data(int index) const override {
    const QListWidgetItem* item = list->item(index);
    // -1 stands for a row that does not exist, so a stored -1 cannot be told apart from it.
    return item ? static_cast<intptr_t>(item->data(Qt::UserRole).toLongLong()) : -1;
  }
  // A selection the code makes is not the user's: no callback.
  void Select(int index) override {
    // Blocks the widget's own signals until the end of the scope, so currentRowChanged does not
    // reach the window's handler. Index -1 clears the current row.
    const QSignalBlocker quiet(list);
    list->setCurrentRow(index);
  }
  int Selected() const override { return list->currentRow(); }
  QListWidget* list;
};

// Expects kImageSize rows of kImageSize pixels at four bytes each; an empty vector gives a null
// pixmap.
QPixmap PixmapOf(const std::vector<uint8_t>& rgba) {
  if (rgba.empty()) return QPixmap();
  // This image merely refers to the vector's bytes. The copy made below owns its pixels, so the
  // result does not depend on how long the vector lives.
  QImage image(rgba.data(), kImageSize, kImageSize, kImageSize * 4, QImage::Format_RGBA8888);
  return QPixmap::fromImage(image.copy());
}

// The icons are built once, on the first call, and shared by report rows and tree nodes. Pixmaps
// need a running QApplication, so call this after Start. An index out of range, such as -1 for no
// image, gives an empty icon.
const QIcon& SharedIcon(int index) {
  static std::vector<QIcon> icons;
  if (icons.empty())
    for (int i = 0; i < kSharedImageCount; ++i) icons.emplace_back(PixmapOf(SharedImagePixels(i)));
  static const QIcon none;
  return index >= 0 && index < kSharedImageCount ? icons[static_cast<size_t>(index)] : none;
}

// Extra values kept on a row's first column: the indent is read by the delegate and by CellRect,
// the image by the hit test and Image.
constexpr int kIndentRole = Qt::UserRole + 1;
constexpr int kImageRole = Qt::UserRole + 2;

// The first column drawn moved right by its row's indent, in images.
class IndentDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem moved(option);
    // Just the left edge moves, so the cell narrows and its right edge stays on the column border.
    // CellRect repeats this shift; the two must agree or clicks and the edit box miss what is
    // drawn.
    if (index.column() == 0) moved.rect.setLeft(moved.rect.left() + index.data(kIndentRole).toInt() * kImageSize);
    QStyledItemDelegate::paint(painter, moved, index);
  }
};

class QtReportList;

// The edit box's keys and focus: Enter and a lost focus accept, Escape does not.
class EditFilter final : public QObject {
 public:
  explicit EditFilter(QtReportList* owner) : m_owner(owner) {}
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QtReportList* m_owner;
};

// A tree widget that hands left presses to its owner and exposes the protected indexFromItem,
// which CellRect needs to find a cell.
class ReportWidget final : public QTreeWidget {
 public:
  explicit ReportWidget(QWidget* parent, QtReportList* owner) : QTreeWidget(parent), m_owner(owner) {}
  QModelIndex IndexOf(QTreeWidgetItem* item, int column) const { return indexFromItem(item, column); }

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QtReportList* m_owner;
};

// A flat table built on a tree widget: every row is a top-level item and the hierarchy is only
// painted as an indent. One line edit is moved over whichever cell is being edited. Its ending is
// reported through callbacks.endEdit, and the caller then decides what to store and when to hide
// it.
class QtReportList final : public ReportList {
 public:
  QtReportList(QWidget* parent, ReportCallbacks callbacks)
      : callbacks(std::move(callbacks)), list(new ReportWidget(parent, this)), edit(new QLineEdit(list->viewport())), m_filter(this) {
    list->setRootIsDecorated(false);
    list->setItemsExpandable(false);
    // Qt's own indentation is off because IndentDelegate draws the rows' indents; both together
    // would shift the first column twice.
    list->setIndentation(0);
    list->setUniformRowHeights(true);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Qt's built-in cell editor stays off, since editing runs through the separate line edit.
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setIconSize(QSize(kImageSize, kImageSize));
    list->header()->setSectionsClickable(false);
    list->header()->setSectionsMovable(false);
    list->header()->setStretchLastSection(false);
    list->setItemDelegate(new IndentDelegate(list));
    // Lets a click take the keyboard focus from an open edit box, which ends that edit as
    // accepted.
    list->setFocusPolicy(Qt::StrongFocus);
    edit->resize(10, 10);
    edit->hide();
    edit->installEventFilter(&m_filter);
  }

  void SetColumn(int index, const std::string& title, int width) override {
    if (index < 0) return;
    // Columns grow on demand and never shrink. A tree widget starts with one column, so
    // ColumnCount is 1 even before the first call.
    if (index >= list->columnCount()) list->setColumnCount(index + 1);
    QTreeWidgetItem* header = list->headerItem();
    header->setText(index, QString::fromStdString(title));
    list->setColumnWidth(index, width);
  }
  int ColumnCount() const override { return list->columnCount(); }
  std::string ColumnTitle(int index) const override { return list->headerItem()->text(index).toStdString(); }
  int RowCount() const override { return list->topLevelItemCount(); }
  // Overwrites an existing row or appends one. A row beyond the end is added at the end, not at
  // that number: with 2 rows, SetRow(5) creates row 2. Fill rows in ascending order, after the
  // columns are set.
  void SetRow(int row, const std::vector<std::string>& texts, int indent, int image) override {
    if (row < 0) return;
    QTreeWidgetItem* item = row < RowCount() ? list->topLevelItem(row) : nullptr;
    if (!item) {
      item = new QTreeWidgetItem();
      list->addTopLevelItem(item);
    }
    for (int c = 0; c < list->columnCount(); ++c) {
      // Columns without a text are cleared, so a reused row keeps nothing from its earlier
      // content.
      const std::string& text = static_cast<size_t>(c) < texts.size() ? texts[static_cast<size_t>(c)] : std::string();
      item->setText(c, QString::fromUtf8(text.data(), static_cast<int>(text.size())));
    }
    item->setData(0, kIndentRole, indent);
    item->setData(0, kImageRole, image);
    item->setIcon(0, SharedIcon(image));
  }
  // Removes from the back so the remaining row numbers stay valid. takeTopLevelItem hands over
  // ownership, hence the delete. A negative row empties the list.
  void DeleteRowsFrom(int row) override {
    while (RowCount() > std::max(0, row)) delete list->takeTopLevelItem(RowCount() - 1);
  }
  std::string Text(int row, int column) const override {
    const QTreeWidgetItem* item = list->topLevelItem(row);
    return item ? item->text(column).toStdString() : std::string();
  }
  int Indent(int row) const override {
    const QTreeWidgetItem* item = list->topLevelItem(row);
    return item ? item->data(0, kIndentRole).toInt() : 0;
  }
  int Image(int row) const override {
    const QTreeWidgetItem* item = list->topLevelItem(row);
    return item ? item->data(0, kImageRole).toInt() : -1;
  }
  void Enable(bool enabled) override { list->setEnabled(enabled); }
  bool IsEnabled() const override { return list->isEnabled(); }
  // Tests the list's own hidden flag, not whether it can be seen on screen, so the answer holds
  // even while the window is hidden.
  bool IsShown() const override { return !list->isHidden(); }

  // The cell's rectangle in the viewport; the first column's starts after its indent.
  QRect CellRect(int row, int column) const {
    QTreeWidgetItem* item = list->topLevelItem(row);
    if (!item) return QRect();
    QRect r = list->visualRect(list->IndexOf(item, column));
    if (column == 0) r.setLeft(r.left() + item->data(0, kIndentRole).toInt() * kImageSize);
    return r;
  }
  void BeginEdit(int row, int column, const std::string& text) override {
    const QRect cell = CellRect(row, column);
    // A cell without a visible rectangle gets a 10 by 10 box in the corner, so the edit still
    // exists and can be driven.
    edit->setGeometry(cell.isValid() ? cell : QRect(0, 0, 10, 10));
    edit->setText(QString::fromUtf8(text.data(), static_cast<int>(text.size())));
    // Clears the flag so that EditModified reports changes made after this point.
    edit->setModified(false);
    edit->show();
    edit->setFocus();
    // With everything selected, the first typed character replaces the old text.
    edit->selectAll();
  }
  void HideEdit() override {
    // Hiding a focused box makes it lose the focus, and the filter would report that as an
    // accepted edit. The flag suppresses this; without it, hiding the box after Escape would turn
    // the cancel into an accept, and after Enter it would report twice.
    quiet = true;
    edit->hide();
    quiet = false;
  }
  bool EditShown() const override { return !edit->isHidden(); }
  std::string EditText() const override { return edit->text().toStdString(); }
  bool EditModified() const override { return edit->isModified(); }

  // Works out which row, column and part of the cell was pressed. A press below the last row still
  // calls back, with the hit left at its defaults, so the owner learns of clicks on empty space.
  void Pressed(QMouseEvent* event) {
    ListHit hit;
    const QPoint at = event->pos();
    QTreeWidgetItem* item = list->itemAt(at);
    if (item) {
      hit.row = list->indexOfTopLevelItem(item);
      hit.column = list->header()->logicalIndexAt(at.x());
      if (hit.column == 0) {
        // Measured from the indented edge, so the icon zone moves with the row's indent. With
        // indent 2 it begins 2 * kImageSize into the column and is kImageSize + 6 wide. Rows with
        // a negative image have no zone.
        const int left = CellRect(hit.row, 0).left();
        // The image is drawn a few pixels into the cell.
        hit.onIcon = item->data(0, kImageRole).toInt() >= 0 && at.x() >= left && at.x() < left + kImageSize + 6;
      }
    }
    if (callbacks.click) callbacks.click(hit);
  }
  void EndEdit(bool accept) {
    if (!quiet && callbacks.endEdit) callbacks.endEdit(accept);
  }

  // Public because the free functions and the filter classes in this file work on the widgets
  // directly.
  ReportCallbacks callbacks;
  ReportWidget* list;
  QLineEdit* edit;
  bool quiet = false;

 private:
  EditFilter m_filter;
};

void ReportWidget::mousePressEvent(QMouseEvent* event) {
  // The base class goes first, so the selection is already updated when the click callback runs.
  QTreeWidget::mousePressEvent(event);
  if (event->button() == Qt::LeftButton) m_owner->Pressed(event);
}

// Enter and Escape are consumed, so the line edit does not act on them too. A focus loss is
// reported and then passed on, because the line edit must still process it.
bool EditFilter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusOut) {
    m_owner->EndEdit(true);
  } else if (event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
      m_owner->EndEdit(key != Qt::Key_Escape);
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

class QtEditor final : public Editor {
 public:
  explicit QtEditor(QWidget* parent) : sci(new QsciScintillaBase(parent)) {
    // The system's own control starts every style in Verdana 8, and the game sets only some of
    // them. This one would leave the rest on an empty family, which the font matcher resolves
    // to a different face from one run to the next.
    sci->SendScintilla(2056 /* SCI_STYLESETFONT */, 32UL /* STYLE_DEFAULT */, "Verdana");
    sci->SendScintilla(2055 /* SCI_STYLESETSIZE */, 32UL, 8L);
    // Copies the default style to all the others, so it has to follow the font and size settings;
    // set later, they would affect the default style alone.
    sci->SendScintilla(2050 /* SCI_STYLECLEARALL */);
  }
  long Send(unsigned message, uintptr_t wParam, intptr_t lParam) override {
    return sci->SendScintilla(message, static_cast<unsigned long>(wParam), static_cast<long>(lParam));
  }
  void Show(bool show) override { sci->setVisible(show); }
  // Like the lists, this reports the editor's own flag, independent of whether the frame is
  // visible.
  bool IsShown() const override { return !sci->isHidden(); }
  void Focus() override { sci->setFocus(); }
  QsciScintillaBase* sci;
};

class QtWindow;

// The window's own widget: the system close only hides nothing (the console hides it), and a
// size change lays the parts out again.
class FrameWidget final : public QWidget {
 public:
  explicit FrameWidget(QtWindow* owner) : m_owner(owner) {}

 protected:
  void closeEvent(QCloseEvent* event) override { event->ignore(); }
  void resizeEvent(QResizeEvent* event) override;

 private:
  QtWindow* m_owner;
};

// Keys of the window and of the editor: F1-F12 (and Control+F, H, S in the editor) are kept
// from the editor and reach the window's handlers.
class KeyFilter final : public QObject {
 public:
  KeyFilter(QtWindow* owner, bool editor) : m_owner(owner), m_editor(editor) {}
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QtWindow* m_owner;
  bool m_editor;
};

// Owns the frame, through which Qt owns the child widgets, and connects their signals to the
// callbacks. The frame is the first widget made because the others take it as parent. Layout gives
// every part its place, and Place holds the arithmetic, so callers asking for a part get the
// numbers the widgets use.
class QtWindow final : public Window {
 public:
  QtWindow(const char* caption, int width, int height, Callbacks callbacks)
      : m_callbacks(std::move(callbacks)),
        m_frame(new FrameWidget(this)),
        m_toolbar(new QWidget(m_frame)),
        m_documentTab(new QTabBar(m_frame)),
        m_bottomTab(new QTabBar(m_frame)),
        m_editor(m_frame),
        m_callStack(m_frame),
        m_output(m_frame),
        m_keys(this, false),
        m_editorKeys(this, true) {
    m_frame->setWindowTitle(QString::fromUtf8(caption));
    m_frame->setFont(QFont(QStringLiteral("MS Shell Dlg"), 8));
    m_documentTab->setExpanding(false);
    m_bottomTab->setExpanding(false);
    m_editor.Show(false);
    m_callStack.list->hide();
    m_output.list->hide();
    m_frame->installEventFilter(&m_keys);
    m_editor.sci->installEventFilter(&m_editorKeys);
    // Input can arrive at the scroll area or at its viewport, so both carry the filter.
    m_editor.sci->viewport()->installEventFilter(&m_editorKeys);
    m_callStack.list->installEventFilter(&m_keys);
    m_output.list->installEventFilter(&m_keys);
    // The three handlers check m_quiet when the signal arrives, so a selection made under a Quiet
    // guard stays silent while the user's own goes through.
    QObject::connect(m_documentTab, &QTabBar::currentChanged, [this](int index) {
      if (!m_quiet && m_callbacks.documentTabSelected) m_callbacks.documentTabSelected(index);
    });
    QObject::connect(m_bottomTab, &QTabBar::currentChanged, [this](int index) {
      if (!m_quiet && m_callbacks.bottomTabSelected) m_callbacks.bottomTabSelected(index);
    });
    QObject::connect(m_callStack.list, &QListWidget::currentRowChanged, [this](int index) {
      if (!m_quiet && m_callbacks.callStackSelected) m_callbacks.callStackSelected(index);
    });
    QObject::connect(m_editor.sci, &QsciScintillaBase::SCN_CHARADDED, [this](int ch) {
      Notification n;
      n.code = kCharAdded;
      n.ch = ch;
      Notify(n);
    });
    QObject::connect(m_editor.sci, &QsciScintillaBase::SCN_MARGINCLICK, [this](int position, int modifiers, int margin) {
      Notification n;
      n.code = kMarginClick;
      n.position = position;
      n.modifiers = modifiers;
      n.margin = margin;
      Notify(n);
    });
    m_frame->resize(width, height);
    // Resizing a hidden widget delays its resize event until it is shown, so the first layout is
    // made by hand.
    Layout();
  }
  ~QtWindow() override {
    // The edit boxes lose their focus as they go: nothing may call back into views that are gone.
    for (auto& report : m_reports) report->quiet = true;
    // Done here rather than left to Qt because the frame has no parent. The callbacks and key
    // filters are members and still exist while the children are torn down.
    delete m_frame;
  }

  void Notify(const Notification& n) {
    if (m_callbacks.editorNotify) m_callbacks.editorNotify(n);
  }
  // Without a key callback the result is 1. The key filter ignores the result and consumes the key
  // either way.
  int OnKey(int key, bool shift) { return m_callbacks.key ? m_callbacks.key(key, shift) : 1; }

  void Layout() {
    const int w = m_frame->width();
    const int h = m_frame->height();
    m_toolbar->setGeometry(0, 0, w, kToolbarHeight);
    m_bottomTab->setGeometry(0, h - kBottomHeight, w, m_bottomTab->sizeHint().height());
    m_documentTab->setGeometry(0, kDocumentTop, w, m_documentTab->sizeHint().height());
    const Rect editor = Place(kEditor);
    m_editor.sci->setGeometry(editor.x, editor.y, editor.w, editor.h);
    // All bottom pages share one rectangle; which one is seen depends on visibility alone, so
    // hidden pages are placed too.
    const Rect page = Place(kBottomPage);
    for (QWidget* widget : m_pages)
      if (widget) widget->setGeometry(page.x, page.y, page.w, page.h);
  }

  void Show(bool show) override {
    m_frame->setVisible(show);
    // Tab bar heights come from size hints, which can change before the window is shown, so the
    // parts are placed again.
    if (show) Layout();
  }
  bool IsShown() const override { return m_frame->isVisible(); }
  void Activate() override {
    // The offscreen platform has no stacking order to change.
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) m_frame->raise();
    m_frame->activateWindow();
  }
  void Resize(int width, int height) override { m_frame->resize(width, height); }
  std::string Caption() const override { return m_frame->windowTitle().toStdString(); }
  // Rectangles in frame coordinates. The two tab parts cover the bar together with the area under
  // it, while the tab widgets themselves are only as tall as their bars; the editor and page parts
  // are what remains below the bars.
  Rect Place(Part part) const override {
    const int w = m_frame->width();
    const int h = m_frame->height();
    const int docBar = m_documentTab->sizeHint().height();
    const int bottomBar = m_bottomTab->sizeHint().height();
    switch (part) {
      case kToolbar: return {0, 0, w, kToolbarHeight};
      case kDocumentTab: return {0, kDocumentTop, w, h - kDocumentRoom};
      case kBottomTab: return {0, h - kBottomHeight, w, kBottomHeight};
      // With a height of 800 and a bar of 24, the editor starts at 64 and is 376 tall, ending at
      // 440. The clamp keeps the height from going negative in a short window.
      case kEditor: return {0, kDocumentTop + docBar, w, std::max(0, h - kDocumentRoom - docBar)};
      case kBottomPage: return {0, h - kBottomHeight + bottomBar, w, kBottomHeight - bottomBar};
    }
    return {};
  }

  void AddButton(int id, const char* tooltip, int image) override {
    auto* button = new QToolButton(m_toolbar);
    button->setAutoRaise(true);
    button->setIcon(QIcon(PixmapOf(ToolbarImagePixels(image))));
    button->setIconSize(QSize(kImageSize, kImageSize));
    if (tooltip) button->setToolTip(QString::fromUtf8(tooltip));
    // Buttons stand side by side, 23 pixels each: the third starts at 46. The position uses the
    // count before this button is added, so the entry is pushed afterwards.
    button->setGeometry(static_cast<int>(m_buttons.size()) * 23, 0, 23, kToolbarHeight);
    QObject::connect(button, &QToolButton::clicked, [this, id]() {
      if (m_callbacks.command) m_callbacks.command(id);
    });
    m_buttons.push_back({id, button});
  }
  // Returns the first button with this id, or null. With duplicate ids, the later buttons cannot
  // be reached by id.
  QToolButton* Button(int id) const {
    for (const auto& b : m_buttons)
      if (b.id == id) return b.button;
    return nullptr;
  }
  void EnableButton(int id, bool enabled) override {
    if (QToolButton* b = Button(id)) b->setEnabled(enabled);
  }
  bool ButtonEnabled(int id) const override {
    const QToolButton* b = Button(id);
    return b && b->isEnabled();
  }
  void PressButton(int id, bool pressed) override {
    if (QToolButton* b = Button(id)) {
      // Checkable comes first because setChecked has no effect on a button that is not checkable.
      // Releasing removes both, so an ordinary button does not start toggling on clicks.
      b->setCheckable(pressed);
      b->setChecked(pressed);
    }
  }
  std::string Tooltip(int id) const override {
    const QToolButton* b = Button(id);
    return b ? b->toolTip().toStdString() : std::string();
  }
  int ButtonId(int index) const override {
    return index >= 0 && index < static_cast<int>(m_buttons.size()) ? m_buttons[index].id : -1;
  }
  void Click(int id) override {
    // Runs the command callback before returning. Qt ignores the click when the button is
    // disabled.
    if (QToolButton* b = Button(id)) b->click();
  }

  int AddDocumentTab(const std::string& text) override {
    // The first tab added becomes current by itself, which would otherwise be reported as a user's
    // choice.
    Quiet q(this);
    const int index = m_documentTab->addTab(QString::fromStdString(text));
    // The first tab gives the bar its height, and the editor its place below it.
    Layout();
    return index;
  }
  void RemoveDocumentTab(int index) override {
    // Removing the current tab selects a neighbour without a callback, so the caller has to read
    // DocumentTab afterwards to learn the new selection.
    Quiet q(this);
    m_documentTab->removeTab(index);
  }
  void SelectDocumentTab(int index) override {
    Quiet q(this);
    m_documentTab->setCurrentIndex(index);
  }
  int DocumentTab() const override { return m_documentTab->currentIndex(); }
  int DocumentTabCount() const override { return m_documentTab->count(); }
  std::string DocumentTabText(int index) const override { return m_documentTab->tabText(index).toStdString(); }

  // The order of calls fixes the page numbers, which must match the slots of m_pages. Adding a tab
  // shows no page by itself.
  void AddBottomPage(const std::string& text) override {
    Quiet q(this);
    m_bottomTab->addTab(QString::fromStdString(text));
  }
  void SelectBottomPage(int page) override {
    {
      // The guard ends with this block, so the visibility changes below run with callbacks back in
      // force.
      Quiet q(this);
      m_bottomTab->setCurrentIndex(page);
    }
    // Shows the matching page and hides the rest. An index outside 0 to 3 hides them all.
    for (size_t i = 0; i < 4; ++i)
      if (m_pages[i]) m_pages[i]->setVisible(static_cast<int>(i) == page);
  }
  int BottomPage() const override { return m_bottomTab->currentIndex(); }
  std::string BottomPageText(int page) const override { return m_bottomTab->tabText(page).toStdString(); }
  bool BottomPageShown(int page) const override {
    return page >= 0 && page < 4 && m_pages[page] && !m_pages[page]->isHidden();
  }

  ReportList& AddReportList(int page, ReportCallbacks callbacks) override {
    const size_t index = static_cast<size_t>(std::clamp(page, 0, 3));
    // Held by pointer so that the returned reference stays valid when m_reports grows.
    auto list = std::make_unique<QtReportList>(m_frame, std::move(callbacks));
    list->list->installEventFilter(&m_keys);
    // A list added to the page that is already selected appears at once; otherwise it waits for
    // SelectBottomPage.
    list->list->setVisible(BottomPage() == page);
    m_pages[index] = list->list;
    m_reports.push_back(std::move(list));
    Layout();
    return *m_reports.back();
  }

  ListBox& CallStack() override { return m_callStack; }
  ListBox& Output() override { return m_output; }
  Editor& GetEditor() override { return m_editor; }

  QWidget* Frame() const { return m_frame; }
  QsciScintillaBase* Sci() const { return m_editor.sci; }

 private:
  // Selections the code makes itself are not the user's: no callback.
  struct Quiet {
    explicit Quiet(QtWindow* w) : window(w), was(w->m_quiet) { w->m_quiet = true; }
    ~Quiet() { window->m_quiet = was; }
    QtWindow* window;
    bool was;
  };
  struct ButtonEntry {
    int id;
    QToolButton* button;
  };

  Callbacks m_callbacks;
  FrameWidget* m_frame;
  QWidget* m_toolbar;
  QTabBar* m_documentTab;
  QTabBar* m_bottomTab;
  QtEditor m_editor;
  // Both list boxes must stay declared before m_pages, whose initialiser reads their widget
  // pointers; members are initialised in declaration order.
  QtListBox m_callStack;
  QtListBox m_output;
  KeyFilter m_keys;
  KeyFilter m_editorKeys;
  std::vector<ButtonEntry> m_buttons;
  // Owns the wrappers, while the widgets inside them belong to the frame and are deleted with it.
  std::vector<std::unique_ptr<QtReportList>> m_reports;
  bool m_quiet = false;

 public:
  // Pages 0 locals, 1 call stack, 2 watches, 3 output; the locals and watch views are added.
  QWidget* m_pages[4] = {nullptr, m_callStack.list, nullptr, m_output.list};
};

void FrameWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Keeps the parts fitted while the user drags the frame's border.
  m_owner->Layout();
}

bool KeyFilter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  const int vk = VirtualKey(key->key());
  const bool shift = (key->modifiers() & Qt::ShiftModifier) != 0;
  const bool control = (key->modifiers() & Qt::ControlModifier) != 0;
  const bool function = vk >= kKeyF1 && vk <= kKeyF12;
  if (m_editor) {
    const QString typed = key->text();
    // The text is examined before the key code, so a character beyond ASCII is converted even if
    // its key would count as a shortcut.
    if (!typed.isEmpty() && typed.at(0).unicode() >= 128) {
      // Characters beyond ASCII reach the editor as bytes of its 8-bit code page (the editor
      // itself would store them in UTF-8, beside the file's own bytes).
      const std::string bytes = EditorBytes(typed);
      // Replaces the selection, as ordinary typing does, or inserts at the caret when nothing is
      // selected.
      if (!bytes.empty()) m_owner->Sci()->SendScintilla(2170 /* SCI_REPLACESEL */, 0UL, bytes.c_str());
      // Consumed even when the code page has no such character: the key then inserts nothing.
      return true;
    }
    // Returning false lets the editor handle the key itself, so normal typing and its other
    // shortcuts work.
    if (!function && !(control && (vk == 'F' || vk == 'H' || vk == 'S'))) return false;
    Notification n;
    n.code = kKey;
    n.key = vk;
    // Only Shift is passed on. For F, H and S the Control key is implied, since they do not get
    // here without it.
    n.modifiers = shift ? 1 : 0;
    m_owner->Notify(n);
    return true;
  }
  if (!function) return false;
  m_owner->OnKey(vk, shift);
  return true;
}

}  // namespace

// Applies to characters typed from now on; text already in the editor is not converted.
void SetEditorCodePage(const std::string& iconvName) { g_editorCodePage = iconvName.empty() ? "CP1252" : iconvName; }

// Creates the QApplication on the first call; repeated calls do nothing. Returns true in both
// cases.
bool Start() {
  if (g_app) return true;
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // With no display named in the environment, Qt would fail to start, so the offscreen platform is
  // chosen. An explicit QT_QPA_PLATFORM is respected.
  if (!std::getenv("QT_QPA_PLATFORM") && (!display || !*display) && (!wayland || !*wayland))
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // QApplication keeps references to argc and argv for its whole life, so they are static.
  static int argc = 1;
  static char name[] = "Corvex";
  static char* argv[] = {name, nullptr};
  g_app = new QApplication(argc, argv);
  // Closing the last window must not make Qt quit, as the process goes on outside this user
  // interface.
  g_app->setQuitOnLastWindowClosed(false);
  g_quit = false;
  return true;
}

// Destroy the windows before calling this, since Qt widgets may not outlive the application
// object. The pump is dropped too and must be set again after a restart.
void Stop() {
  delete g_app;
  g_app = nullptr;
  g_pump = nullptr;
}

bool IsStarted() { return g_app != nullptr; }

void ProcessEvents() {
  if (g_app) QCoreApplication::processEvents();
}

void SetForeignPump(std::function<bool()> pump) { g_pump = std::move(pump); }

// Blocks until keepGoing returns false, while events continue to be handled. True means the
// condition ended the loop, or that nothing was started; false means the pump asked to stop, and
// callers should abandon what they were waiting for.
bool RunNestedLoop(const std::function<bool()>& keepGoing) {
  if (!g_app) return true;
  // The timer wakes the wait so the foreign pump has its turn while Qt has nothing to do.
  QTimer wake;
  wake.start(10);
  // The condition is tested before each wait, so one that is already false returns without
  // processing events.
  while (keepGoing()) {
    // Sleeps until something arrives, at most about 10 ms because of the timer, so the pump and
    // the condition are checked regularly.
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QCoreApplication::sendPostedEvents();
    if (g_pump && !g_pump()) return false;
  }
  return true;
}

std::unique_ptr<Window> CreateWindow(const char* caption, int width, int height, Callbacks callbacks) {
  // A widget cannot be created without a QApplication, so this comes first.
  Start();
  return std::make_unique<QtWindow>(caption, width, height, std::move(callbacks));
}

namespace {
// Letters need no translation, because Qt's codes for A to Z equal their ASCII values. The events
// carry no text, so the editor's filter judges them by key code alone. Qt's queue takes ownership
// of both events and deletes them after delivery.
void PostKeyTo(QObject* target, int key, bool shift, bool control) {
  int qtKey = 0;
  if (key >= kKeyF1 && key <= kKeyF12) qtKey = Qt::Key_F1 + (key - kKeyF1);
  else qtKey = key;
  Qt::KeyboardModifiers mods = Qt::NoModifier;
  if (shift) mods |= Qt::ShiftModifier;
  if (control) mods |= Qt::ControlModifier;
  QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyPress, qtKey, mods));
  QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyRelease, qtKey, mods));
}
}  // namespace

void PostKey(Window& window, bool toEditor, int key, bool shift, bool control) {
  // The cast relies on the window having come from CreateWindow, as in the other posting functions
  // below.
  auto& w = static_cast<QtWindow&>(window);
  PostKeyTo(toEditor ? static_cast<QObject*>(w.Sci()) : w.Frame(), key, shift, control);
}

void PostText(Window& window, const std::string& text) {
  QObject* target = static_cast<QtWindow&>(window).Sci();
  // Each UTF-16 unit becomes its own press and release. A line break is sent as the Return key
  // with a carriage return; everything else has key code 0 and just its text, so characters beyond
  // ASCII reach the filter's conversion.
  for (const QChar c : QString::fromUtf8(text.data(), static_cast<int>(text.size()))) {
    const bool enter = c == QLatin1Char('\n');
    const int key = enter ? Qt::Key_Return : 0;
    const QString typed = enter ? QStringLiteral("\r") : QString(c);
    QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, typed));
    QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier, typed));
  }
}

void PostEditorClick(Window& window, int position, int dx) {
  QsciScintillaBase* sci = static_cast<QtWindow&>(window).Sci();
  // Where the position is drawn (SCI_POINTXFROMPOSITION, SCI_POINTYFROMPOSITION), a few
  // pixels into its line.
  const long x = sci->SendScintilla(2164, 0UL, static_cast<long>(position)) + dx;
  const long y = sci->SendScintilla(2165, 0UL, static_cast<long>(position)) + 4;
  const QPointF at(static_cast<double>(x), static_cast<double>(y));
  QWidget* viewport = sci->viewport();
  QCoreApplication::postEvent(viewport, new QMouseEvent(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
  // On release the button is named as the cause but is no longer among those held, which is how Qt
  // describes a real release.
  QCoreApplication::postEvent(viewport, new QMouseEvent(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
}

void PostClick(Window& window, int id) {
  // The window is captured by reference and has to live until the queued call runs.
  PostCall([&window, id]() { window.Click(id); });
}

void PostCall(std::function<void()> call) {
  if (!g_app) return;
  // Queued even on the same thread, so the call runs from the event loop, after events posted
  // earlier, and not inside the caller. Without an application it is dropped.
  QMetaObject::invokeMethod(g_app, std::move(call), Qt::QueuedConnection);
}

// The click and the typing are delivered at once when their turn comes, so what a test posts
// after them sees their effect.
void PostListClick(ReportList& list, int row, int column, bool onIcon) {
  auto& report = static_cast<QtReportList&>(list);
  PostCall([&report, row, column, onIcon]() {
    // The cell is looked up when the call runs, so rows added by earlier queued work are found. A
    // cell that is not laid out gets no click.
    const QRect cell = report.CellRect(row, column);
    if (!cell.isValid()) return;
    // The offsets match the hit test in Pressed: kImageSize / 2 falls on the icon, and kImageSize
    // + 10 lies past the icon zone, which ends at kImageSize + 6.
    const QPoint at(onIcon ? cell.left() + kImageSize / 2 : (column == 0 ? cell.left() + kImageSize + 10 : cell.left() + 6),
                    cell.center().y());
    QWidget* viewport = report.list->viewport();
    QMouseEvent press(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &press);
    QCoreApplication::sendEvent(viewport, &release);
  });
}

void PostEditText(ReportList& list, const std::string& text, int finalKey) {
  QLineEdit* edit = static_cast<QtReportList&>(list).edit;
  PostCall([edit, text, finalKey]() {
    // Typing replaces the selected text, as the user's keys would.
    for (char c : text) {
      // Each byte is read as one Latin-1 character, so UTF-8 sequences are not joined here.
      QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(QChar::fromLatin1(c)));
      QCoreApplication::sendEvent(edit, &key);
    }
    // Any other finalKey leaves the edit open with the typed text in it.
    if (finalKey == kKeyReturn || finalKey == kKeyEscape) {
      QKeyEvent key(QEvent::KeyPress, finalKey == kKeyReturn ? Qt::Key_Return : Qt::Key_Escape, Qt::NoModifier);
      QCoreApplication::sendEvent(edit, &key);
    }
  });
}

namespace {

// The state of a running dialog: result is 0 while it waits, 1 for OK and 2 for Cancel. It lives
// on RunTreeDialog's stack.
struct TreeDialog {
  QDialog* dialog = nullptr;
  QTreeWidget* tree = nullptr;
  int result = 0;
};
// Set only while RunTreeDialog is waiting. It lets the functions below reach the dialog, and also
// bars a second one.
TreeDialog* g_treeDialog = nullptr;

// Adds the nodes depth first; a null parent puts them at the top level. The node's param is stored
// on the item for RunTreeDialog to return.
void AddNodes(QTreeWidgetItem* parent, QTreeWidget* tree, const std::vector<TreeNode>& nodes) {
  for (const TreeNode& node : nodes) {
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
    item->setText(0, QString::fromUtf8(node.text.data(), static_cast<int>(node.text.size())));
    item->setIcon(0, SharedIcon(node.image));
    item->setData(0, Qt::UserRole, QVariant::fromValue<qlonglong>(node.param));
    // Forces an expand mark even if the node came without children in the list.
    if (node.hasChildren) item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    AddNodes(item, tree, node.children);
  }
}

// Lists items from top to bottom as they appear on screen, skipping what lies under a collapsed
// item. TreeDialogRows and TreeDialogSelect both number rows this way, so an index from one fits
// the other while no branch is opened or closed.
void CollectItems(QTreeWidgetItem* item, std::vector<QTreeWidgetItem*>& out) {
  out.push_back(item);
  if (item->isExpanded())
    for (int i = 0; i < item->childCount(); ++i) CollectItems(item->child(i), out);
}

}  // namespace

// Shows the tree and waits for a choice, returning 1 for OK and 2 otherwise, including when it
// cannot open. selected receives the chosen node's param, or -1 when nothing is selected or the
// dialog is cancelled.
int RunTreeDialog(Window& owner, const char* caption, const std::vector<TreeNode>& roots, intptr_t& selected) {
  selected = -1;
  if (!g_app || g_treeDialog) return 2;
  // 338 x 238 dialog units at 8 pt.
  auto* dialog = new QDialog(static_cast<QtWindow&>(owner).Frame());
  dialog->setWindowTitle(QString::fromUtf8(caption));
  dialog->setFont(QFont(QStringLiteral("MS Shell Dlg"), 8));
  dialog->resize(507, 387);
  auto* tree = new QTreeWidget(dialog);
  tree->setHeaderHidden(true);
  tree->setIconSize(QSize(kImageSize, kImageSize));
  tree->setGeometry(7, 7, 493, 340);
  AddNodes(nullptr, tree, roots);
  tree->expandAll();
  auto* ok = new QPushButton(QStringLiteral("OK"), dialog);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
  auto* refresh = new QPushButton(QStringLiteral("Refresh"), dialog);
  ok->setGeometry(7, 355, 75, 24);
  cancel->setGeometry(88, 355, 75, 24);
  refresh->setGeometry(425, 355, 75, 24);
  ok->setDefault(true);
  TreeDialog state{dialog, tree, 0};
  QObject::connect(ok, &QPushButton::clicked, [&state]() { state.result = 1; });
  QObject::connect(cancel, &QPushButton::clicked, [&state]() { state.result = 2; });
  // Covers Escape and the title bar's close button, which reject the dialog without pressing
  // Cancel.
  QObject::connect(dialog, &QDialog::rejected, [&state]() { state.result = 2; });
  dialog->setModal(true);
  dialog->show();
  // Published after the dialog is complete and cleared as soon as the loop ends, so others never
  // see a half-built or deleted tree.
  g_treeDialog = &state;
  // Not QDialog::exec: the nested loop also keeps the game's window answering.
  const bool quit = !RunNestedLoop([&state]() { return state.result == 0; });
  g_treeDialog = nullptr;
  // A stop requested by the pump counts as Cancel, even if OK was pressed in the same turn.
  const int result = quit ? 2 : state.result;
  if (result == 1)
    if (QTreeWidgetItem* item = tree->currentItem(); item && item->isSelected())
      selected = static_cast<intptr_t>(item->data(0, Qt::UserRole).toLongLong());
  dialog->hide();
  // The button handlers refer to state on this stack frame, so the dialog must be gone before the
  // function returns. The selection has been read by then.
  delete dialog;
  return result;
}

bool TreeDialogRunning() { return g_treeDialog != nullptr; }

std::vector<std::string> TreeDialogRows() {
  std::vector<std::string> rows;
  if (!g_treeDialog) return rows;
  std::vector<QTreeWidgetItem*> items;
  for (int i = 0; i < g_treeDialog->tree->topLevelItemCount(); ++i) CollectItems(g_treeDialog->tree->topLevelItem(i), items);
  for (QTreeWidgetItem* item : items) {
    size_t depth = 0;
    // Counts the ancestors, and each adds two spaces: a grandchild of a root is indented by four.
    for (QTreeWidgetItem* p = item->parent(); p; p = p->parent()) ++depth;
    rows.push_back(std::string(depth * 2, ' ') + item->text(0).toStdString());
  }
  return rows;
}

bool TreeDialogSelect(int row) {
  if (!g_treeDialog) return false;
  std::vector<QTreeWidgetItem*> items;
  for (int i = 0; i < g_treeDialog->tree->topLevelItemCount(); ++i) CollectItems(g_treeDialog->tree->topLevelItem(i), items);
  if (row < 0 || static_cast<size_t>(row) >= items.size()) return false;
  g_treeDialog->tree->setCurrentItem(items[static_cast<size_t>(row)]);
  // RunTreeDialog accepts an item only when it is both current and selected, so both are set.
  items[static_cast<size_t>(row)]->setSelected(true);
  return true;
}

// Stores the result directly instead of clicking a button. The dialog closes when the waiting loop
// next tests it; ids other than 1 and 2 are ignored.
void TreeDialogButton(int id) {
  if (!g_treeDialog) return;
  if (id == 1) g_treeDialog->result = 1;
  else if (id == 2) g_treeDialog->result = 2;
}

}  // namespace dbgui
