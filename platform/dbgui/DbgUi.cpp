// Qt and QScintilla behind the debugger's window. The tab bars are bare QTabBars so the window
// itself places the editor and the pages over their display areas, as the layout asks.
#include "platform/dbgui/DbgUi.h"

#include <QApplication>
#include <QCloseEvent>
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

#include <cstdlib>
#include <vector>

namespace dbgui {
namespace {

QApplication* g_app = nullptr;
std::function<bool()> g_pump;
bool g_quit = false;

// The toolbar's and the lower tab's fixed heights, and the room the lower tab leaves.
constexpr int kToolbarHeight = 20;
constexpr int kBottomHeight = 340;
constexpr int kDocumentTop = 40;
constexpr int kDocumentRoom = 400;

int VirtualKey(int qtKey) {
  if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F12) return kKeyF1 + (qtKey - Qt::Key_F1);
  if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return 'A' + (qtKey - Qt::Key_A);
  return 0;
}

class QtListBox final : public ListBox {
 public:
  explicit QtListBox(QWidget* parent) : list(new QListWidget(parent)) {}
  void Clear() override { list->clear(); }
  int Add(const std::string& text, intptr_t data) override {
    auto* item = new QListWidgetItem(QString::fromUtf8(text.data(), static_cast<int>(text.size())));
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
    return item ? static_cast<intptr_t>(item->data(Qt::UserRole).toLongLong()) : -1;
  }
  // A selection the code makes is not the user's: no callback.
  void Select(int index) override {
    const QSignalBlocker quiet(list);
    list->setCurrentRow(index);
  }
  int Selected() const override { return list->currentRow(); }
  QListWidget* list;
};

class QtEditor final : public Editor {
 public:
  explicit QtEditor(QWidget* parent) : sci(new QsciScintillaBase(parent)) {}
  long Send(unsigned message, uintptr_t wParam, intptr_t lParam) override {
    return sci->SendScintilla(message, static_cast<unsigned long>(wParam), static_cast<long>(lParam));
  }
  void Show(bool show) override { sci->setVisible(show); }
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
    m_editor.sci->viewport()->installEventFilter(&m_editorKeys);
    m_callStack.list->installEventFilter(&m_keys);
    m_output.list->installEventFilter(&m_keys);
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
    Layout();
  }
  ~QtWindow() override { delete m_frame; }

  void Notify(const Notification& n) {
    if (m_callbacks.editorNotify) m_callbacks.editorNotify(n);
  }
  int OnKey(int key, bool shift) { return m_callbacks.key ? m_callbacks.key(key, shift) : 1; }

  void Layout() {
    const int w = m_frame->width();
    const int h = m_frame->height();
    m_toolbar->setGeometry(0, 0, w, kToolbarHeight);
    m_bottomTab->setGeometry(0, h - kBottomHeight, w, m_bottomTab->sizeHint().height());
    m_documentTab->setGeometry(0, kDocumentTop, w, m_documentTab->sizeHint().height());
    const Rect editor = Place(kEditor);
    m_editor.sci->setGeometry(editor.x, editor.y, editor.w, editor.h);
    const Rect page = Place(kBottomPage);
    for (QWidget* widget : m_pages)
      if (widget) widget->setGeometry(page.x, page.y, page.w, page.h);
  }

  void Show(bool show) override {
    m_frame->setVisible(show);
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
  Rect Place(Part part) const override {
    const int w = m_frame->width();
    const int h = m_frame->height();
    const int docBar = m_documentTab->sizeHint().height();
    const int bottomBar = m_bottomTab->sizeHint().height();
    switch (part) {
      case kToolbar: return {0, 0, w, kToolbarHeight};
      case kDocumentTab: return {0, kDocumentTop, w, h - kDocumentRoom};
      case kBottomTab: return {0, h - kBottomHeight, w, kBottomHeight};
      case kEditor: return {0, kDocumentTop + docBar, w, std::max(0, h - kDocumentRoom - docBar)};
      case kBottomPage: return {0, h - kBottomHeight + bottomBar, w, kBottomHeight - bottomBar};
    }
    return {};
  }

  void AddButton(int id, const char* tooltip, int image) override {
    auto* button = new QToolButton(m_toolbar);
    button->setAutoRaise(true);
    button->setText(QString::number(image));
    if (tooltip) button->setToolTip(QString::fromUtf8(tooltip));
    button->setGeometry(static_cast<int>(m_buttons.size()) * 23, 0, 23, kToolbarHeight);
    QObject::connect(button, &QToolButton::clicked, [this, id]() {
      if (m_callbacks.command) m_callbacks.command(id);
    });
    m_buttons.push_back({id, button});
  }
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
    if (QToolButton* b = Button(id)) b->click();
  }

  int AddDocumentTab(const std::string& text) override {
    Quiet q(this);
    const int index = m_documentTab->addTab(QString::fromStdString(text));
    // The first tab gives the bar its height, and the editor its place below it.
    Layout();
    return index;
  }
  void RemoveDocumentTab(int index) override {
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

  void AddBottomPage(const std::string& text) override {
    Quiet q(this);
    m_bottomTab->addTab(QString::fromStdString(text));
  }
  void SelectBottomPage(int page) override {
    {
      Quiet q(this);
      m_bottomTab->setCurrentIndex(page);
    }
    for (size_t i = 0; i < 4; ++i)
      if (m_pages[i]) m_pages[i]->setVisible(static_cast<int>(i) == page);
  }
  int BottomPage() const override { return m_bottomTab->currentIndex(); }
  std::string BottomPageText(int page) const override { return m_bottomTab->tabText(page).toStdString(); }
  bool BottomPageShown(int page) const override {
    return page >= 0 && page < 4 && m_pages[page] && !m_pages[page]->isHidden();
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
  QtListBox m_callStack;
  QtListBox m_output;
  KeyFilter m_keys;
  KeyFilter m_editorKeys;
  std::vector<ButtonEntry> m_buttons;
  bool m_quiet = false;

 public:
  // Pages 0 locals, 1 call stack, 2 watches, 3 output; the locals and watch views come later.
  QWidget* m_pages[4] = {nullptr, m_callStack.list, nullptr, m_output.list};
};

void FrameWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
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
    if (!function && !(control && (vk == 'F' || vk == 'H' || vk == 'S'))) return false;
    Notification n;
    n.code = kKey;
    n.key = vk;
    n.modifiers = shift ? 1 : 0;
    m_owner->Notify(n);
    return true;
  }
  if (!function) return false;
  m_owner->OnKey(vk, shift);
  return true;
}

}  // namespace

bool Start() {
  if (g_app) return true;
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (!std::getenv("QT_QPA_PLATFORM") && (!display || !*display) && (!wayland || !*wayland))
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "Corvex";
  static char* argv[] = {name, nullptr};
  g_app = new QApplication(argc, argv);
  g_app->setQuitOnLastWindowClosed(false);
  g_quit = false;
  return true;
}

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

bool RunNestedLoop(const std::function<bool()>& keepGoing) {
  if (!g_app) return true;
  // The timer wakes the wait so the foreign pump has its turn while Qt has nothing to do.
  QTimer wake;
  wake.start(10);
  while (keepGoing()) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QCoreApplication::sendPostedEvents();
    if (g_pump && !g_pump()) return false;
  }
  return true;
}

std::unique_ptr<Window> CreateWindow(const char* caption, int width, int height, Callbacks callbacks) {
  Start();
  return std::make_unique<QtWindow>(caption, width, height, std::move(callbacks));
}

namespace {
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
  auto& w = static_cast<QtWindow&>(window);
  PostKeyTo(toEditor ? static_cast<QObject*>(w.Sci()) : w.Frame(), key, shift, control);
}

void PostText(Window& window, const std::string& text) {
  QObject* target = static_cast<QtWindow&>(window).Sci();
  for (char c : text) {
    const bool enter = c == '\n';
    const int key = enter ? Qt::Key_Return : 0;
    const QString typed = enter ? QStringLiteral("\r") : QString(QChar::fromLatin1(c));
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
  QCoreApplication::postEvent(viewport, new QMouseEvent(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
}

void PostClick(Window& window, int id) {
  PostCall([&window, id]() { window.Click(id); });
}

void PostCall(std::function<void()> call) {
  if (!g_app) return;
  QMetaObject::invokeMethod(g_app, std::move(call), Qt::QueuedConnection);
}

}  // namespace dbgui
