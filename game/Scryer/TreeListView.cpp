/*
 * Keeps a tree of text rows as linked items and shows it in a flat report list, with an edit box
 * laid over cells. Clicks arrive through the list's callbacks: one on an image opens or closes an
 * item, one elsewhere commits the running edit and may start another. Drawing and looking up a
 * click renumber the visible items first, since the row number is what ties a list row to an item.
 * The two debugger views override the toggle and the cell write, so members are read when an item
 * is opened and typed text goes to the debugger window.
 */
#include "game/Scryer/TreeListView.h"

#include <string>

#include "game/Scryer/DbgWindow.h"

namespace {

// Text() returns a reference, so a missing column needs an object that outlives the call.
const CStr& EmptyText() {
  static const CStr empty;
  return empty;
}

// Strips spaces only; tabs stay. For "  a b " the first other character is at 2 and the last at 4,
// so 4 - 2 + 1 = 3 characters remain: "a b".
std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

constexpr const char* kCantEvaluate = "can't evaluate";

}  // namespace

// Whoever deletes an item must clear the link that led to it. Children are freed through their own
// destructors, so the recursion goes as deep as the tree.
TreeItem::~TreeItem() {
  // Siblings are freed in a loop, not by recursion along the list: a long list cannot
  // exhaust the stack.
  delete child;
  TreeItem* sibling = next;
  while (sibling) {
    TreeItem* following = sibling->next;
    // With its link cut, the sibling's destructor sees no followers; otherwise it would free the
    // items this loop still has to visit.
    sibling->next = nullptr;
    delete sibling;
    sibling = following;
  }
}

const CStr& TreeItem::Text(int column) const {
  return column >= 0 && static_cast<size_t>(column) < texts.size() ? texts[static_cast<size_t>(column)] : EmptyText();
}

TreeListView::~TreeListView() { delete m_first; }

// The callbacks hold this and call virtual methods, so clicks and finished edits reach the derived
// view's overrides.
void TreeListView::Create(dbgui::Window& window, int page) {
  dbgui::ReportCallbacks callbacks;
  callbacks.click = [this](const dbgui::ListHit& hit) { OnClick(hit); };
  callbacks.endEdit = [this](bool accept) { EndEdit(accept); };
  m_list = &window.AddReportList(page, std::move(callbacks));
}

void TreeListView::SetImages(int collapsed, int expanded, int withNext, int lastChild) {
  m_collapsedImage = collapsed;
  m_expandedImage = expanded;
  m_withNextImage = withNext;
  m_lastChildImage = lastChild;
  m_imageWidth = dbgui::kImageSize;
}

// Columns may come in any order: adding index 2 first makes three flags, with 0 and 1 not editable
// until they are added.
void TreeListView::AddColumn(int index, const char* title, int width, bool editable) {
  if (index < 0) return;
  if (m_list) m_list->SetColumn(index, title ? title : "", width);
  if (m_columnFlags.size() <= static_cast<size_t>(index)) m_columnFlags.resize(static_cast<size_t>(index) + 1, 0);
  m_columnFlags[static_cast<size_t>(index)] = editable ? 1u : 0u;
}

// Appends after the last child of parent, or after the last top-level item when parent is null.
// Under a closed parent the new item starts hidden, until Toggle opens that parent.
TreeItem* TreeListView::AddItem(TreeItem* parent, bool hasChildren, const std::vector<CStr>& texts, int value) {
  auto* item = new TreeItem();
  item->value = value;
  item->texts = texts;
  item->state = hasChildren ? 1 : 0;
  TreeItem** link = parent ? &parent->child : &m_first;
  while (*link) link = &(*link)->next;
  *link = item;
  if (parent) {
    item->parent = parent;
    item->visible = parent->visible && parent->state != 1;
  }
  return item;
}

void TreeListView::Renumber() {
  int row = 0;
  for (TreeItem* item : Flatten()) item->row = item->visible ? row++ : -1;
}

int TreeListView::Rows() const {
  int rows = 0;
  for (const TreeItem* item : Flatten()) rows += item->visible ? 1 : 0;
  return rows;
}

std::vector<TreeItem*> TreeListView::Flatten() const {
  // An item, its children unless it is closed, then its next sibling: walked with a stack of
  // the siblings still to come.
  std::vector<TreeItem*> out;
  std::vector<TreeItem*> pending;
  for (TreeItem* item = m_first; item || !pending.empty();) {
    if (!item) {
      item = pending.back();
      pending.pop_back();
      continue;
    }
    out.push_back(item);
    if (item->child && item->state != 1) {
      // The pushed sibling may be null. The loop then pops the next entry, which is how several
      // levels can end at once.
      pending.push_back(item->next);
      item = item->child;
    } else {
      item = item->next;
    }
  }
  return out;
}

void TreeListView::Draw(TreeItem* from, int depth) {
  if (!m_list) return;
  // The item, its children one level deeper unless it is closed, then its siblings.
  struct Step {
    TreeItem* item;
    int depth;
  };
  std::vector<Step> pending;
  Step at{from, depth};
  while (at.item || !pending.empty()) {
    if (!at.item) {
      at = pending.back();
      pending.pop_back();
      continue;
    }
    TreeItem* item = at.item;
    int image = -1;
    // A leaf gets a connecting image only below the top level, chosen by whether a sibling
    // follows; a top-level leaf keeps -1.
    if (item->state == 1) image = m_collapsedImage;
    else if (item->state == 2) image = m_expandedImage;
    else if (at.depth > 0) image = item->next ? m_withNextImage : m_lastChildImage;
    std::vector<std::string> texts;
    for (const CStr& t : item->texts) texts.emplace_back(t.c_str());
    if (item->visible && item->row >= 0) m_list->SetRow(item->row, texts, at.depth, image);
    if (item->child && item->state != 1) {
      pending.push_back({item->next, at.depth});
      at = {item->child, at.depth + 1};
    } else {
      at = {item->next, at.depth};
    }
  }
}

// Draw writes at the numbers Renumber has just given. Rows past the new total are cut off, and the
// rows above from are left as they are.
void TreeListView::Redraw(TreeItem* from) {
  if (!m_list) return;
  Renumber();
  m_list->DeleteRowsFrom(Rows());
  Draw(from, 0);
}

void TreeListView::Refresh() {
  if (!m_list) return;
  if (!m_first) {
    m_list->DeleteRowsFrom(0);
    return;
  }
  Redraw(m_first);
}

void TreeListView::Enable(bool enabled) {
  if (m_list) m_list->Enable(enabled);
}

int TreeListView::Toggle(TreeItem* item, int kind) {
  if (!item || kind == kToggleNone) return 0;
  // Collapsing hides every descendant; expanding shows the children as their own states allow.
  std::vector<std::pair<TreeItem*, bool>> pending;
  item->state = kind == kCollapse ? 1 : 2;
  for (TreeItem* c = item->child; c; c = c->next) pending.push_back({c, kind == kExpand});
  while (!pending.empty()) {
    auto [c, shown] = pending.back();
    pending.pop_back();
    c->visible = shown;
    // A child shows only if its parent does and is not closed. With a closed B under A, and C
    // under B, opening A shows B while C stays hidden.
    for (TreeItem* g = c->child; g; g = g->next) pending.push_back({g, shown && c->state != 1});
  }
  // Nothing above the item's top-level ancestor has changed, so drawing starts there.
  TreeItem* top = item;
  while (top->parent) top = top->parent;
  Redraw(top);
  return 1;
}

int TreeListView::OnClick(const dbgui::ListHit& hit) {
  if (hit.row < 0) return 0;
  if (hit.onIcon) {
    Renumber();
    TreeItem* item = ItemAtRow(hit.row);
    if (!item || item->state == 0) return 0;
    return Toggle(item, item->state == 1 ? kExpand : kCollapse);
  }
  // Committing may change the rows, so BeginEdit renumbers and looks the row up again.
  EndEdit(true);
  return BeginEdit(hit) ? 1 : 0;
}

TreeItem* TreeListView::ItemAtRow(int row) const {
  for (TreeItem* item : Flatten())
    if (item->visible && item->row == row) return item;
  return nullptr;
}

TreeItem* TreeListView::BeginEdit(const dbgui::ListHit& hit) {
  if (!m_first || !m_list || hit.column < 0 || static_cast<size_t>(hit.column) >= m_columnFlags.size() ||
      !(m_columnFlags[static_cast<size_t>(hit.column)] & 1u) || !m_list->IsEnabled())
    return nullptr;
  Renumber();
  TreeItem* item = ItemAtRow(hit.row);
  if (!item) return nullptr;
  m_editItem = item;
  m_editColumn = hit.column;
  m_editing = true;
  m_list->BeginEdit(hit.row, hit.column, item->Text(hit.column).c_str());
  return item;
}

void TreeListView::EndEdit(bool accept) {
  if (!m_editing || !m_list) return;
  // The flag goes first: hiding the focused box reports its lost focus again.
  m_editing = false;
  // Both are read before the box is hidden. An unmodified box writes nothing, so clicking through
  // cells changes no value.
  const bool modified = m_list->EditModified();
  const std::string text = m_list->EditText();
  m_list->HideEdit();
  if (!accept || !modified || !m_editItem) return;
  // The write may have deleted the item, as with an emptied watch, so from here on only the tree
  // as a whole is touched.
  if (SetCellText(m_editItem, m_editColumn, CStr(Trimmed(text).c_str()))) {
    Renumber();
    Refresh();
  }
}

bool TreeListView::SetCellText(TreeItem* item, int column, const CStr& text) {
  if (!item || column < 0) return false;
  if (item->texts.size() <= static_cast<size_t>(column)) item->texts.resize(static_cast<size_t>(column) + 1);
  item->texts[static_cast<size_t>(column)] = text;
  return true;
}

// The item's state stays as it was; the callers set it afterwards to fit the new content.
void TreeListView::DeleteChildren(TreeItem* item) {
  delete item->child;
  item->child = nullptr;
}

void TreeListView::RemoveTopLevel(TreeItem* item) {
  if (!item) return;
  // Walking the links makes removing the first item no special case. An item that is not at the
  // top level is not found and stays.
  for (TreeItem** link = &m_first; *link; link = &(*link)->next) {
    if (*link != item) continue;
    *link = item->next;
    // The destructor also frees the following siblings, so the item is cut off from them before
    // the delete.
    item->next = nullptr;
    if (m_editItem == item) m_editItem = nullptr;
    delete item;
    return;
  }
}

// The first item's destructor takes the whole tree with it. The list keeps its rows until a
// Refresh.
void TreeListView::Clear() {
  delete m_first;
  m_first = nullptr;
  m_editItem = nullptr;
}

void TreeListView::AddValueColumns(const char* first, int editable) {
  AddColumn(0, first, 150, editable == 0);
  AddColumn(1, "Value", 150, editable == 1);
  AddColumn(2, "Type", 150, false);
}

// Members carry -1, as only a top-level item holds a local's index. Expandable ones start closed,
// with their own members not yet read.
void TreeListView::AddMembers(TreeItem* item, const std::vector<DbgValue>& members) {
  for (const DbgValue& m : members) AddItem(item, m.expandable, {m.name, m.value, m.type}, -1);
}

// For c inside [3] inside b inside t, the path grows from the inner end: ".c", "[3].c", ".b[3].c".
// Without the top it stops there; with it, t goes in front and gets no dot, having no parent.
CStr TreeListView::PathOf(const TreeItem* item, bool withTop) {
  std::string path;
  // Each item's name goes in front, with a '.' before it unless it is an index.
  for (; item && (withTop || item->parent); item = item->parent) {
    path = std::string(item->Text(0).c_str()) + path;
    if (item->parent && (path.empty() || path[0] != '[')) path = "." + path;
  }
  return CStr(path.c_str());
}

std::vector<TreeItem*> TreeListView::TopLevel() const {
  std::vector<TreeItem*> out;
  for (TreeItem* item = m_first; item; item = item->next) out.push_back(item);
  return out;
}

// ---- locals ----

void DbgLocalVarView::Create(dbgui::Window& window, int page) {
  TreeListView::Create(window, page);
  AddValueColumns("Variable", 1);
}

CStr DbgLocalVarView::AccessPath(const TreeItem* item) { return PathOf(item, false); }

namespace {
TreeItem* TopOf(TreeItem* item) {
  while (item && item->parent) item = item->parent;
  return item;
}
}  // namespace

int DbgLocalVarView::Toggle(TreeItem* item, int kind) {
  // Members are read at the first opening and kept for later ones. They are added while the item
  // is closed, hence hidden, and the base call shows them. After a failed read the item opens
  // empty, and the next opening tries again.
  if (item && kind == kExpand && !item->child) {
    std::vector<DbgValue> members;
    if (m_window->ExpandLocal(AccessPath(item), TopOf(item)->value, members)) AddMembers(item, members);
  }
  return TreeListView::Toggle(item, kind);
}

bool DbgLocalVarView::SetCellText(TreeItem* item, int column, const CStr& text) {
  if (!item || column != 1) return false;
  DbgValue after;
  bool reread = false;
  const bool ok = m_window->SetLocal(AccessPath(item), TopOf(item)->value, text, &after, &reread);
  // Without the read-back the whole view was filled again: the item is gone.
  if (!ok || !reread) return ok;
  // The old members belong to the previous value. A new value that can be opened starts closed and
  // reads its members on opening.
  DeleteChildren(item);
  item->texts.resize(3);
  item->texts[1] = after.value;
  item->texts[2] = after.type;
  item->state = after.expandable ? 1 : 0;
  return true;
}

// ---- watches ----

void DbgWatchView::Create(dbgui::Window& window, int page) {
  TreeListView::Create(window, page);
  AddValueColumns("Watch", 0);
  AddItem(nullptr, false, {CStr("")}, -1);
  Refresh();
  Invalidate();
}

CStr DbgWatchView::AccessPath(const TreeItem* item) { return PathOf(item, true); }

// Returns false and leaves the item as it was for a member, for a column other than the first and
// for an expression that does not evaluate.
bool DbgWatchView::SetCellText(TreeItem* item, int column, const CStr& text) {
  if (!item || item->parent || column != 0) return false;
  if (text.Length() > 0) {
    DbgValue value;
    if (!m_window->EvaluateWatch(text, value)) return false;
    DeleteChildren(item);
    item->texts = {text, value.value, value.type};
    item->state = value.expandable ? 1 : 0;
    // Filling the last row adds a new empty one, so there is room for another watch.
    if (!item->next) AddItem(nullptr, false, {CStr("")}, -1);
    return true;
  }
  // Emptying a watch removes it, but the last row is only cleared, because the view has to end
  // with an empty one.
  if (item->next) {
    RemoveTopLevel(item);
  } else {
    DeleteChildren(item);
    item->texts = {CStr("")};
    item->state = 0;
  }
  return true;
}

int DbgWatchView::Toggle(TreeItem* item, int kind) {
  if (item && kind == kExpand && !item->child) {
    std::vector<DbgValue> members;
    if (m_window->ExpandWatch(AccessPath(item), members)) {
      AddMembers(item, members);
      return TreeListView::Toggle(item, kExpand);
    }
  }
  return TreeListView::Toggle(item, kind);
}

void DbgWatchView::Invalidate() {
  for (TreeItem* item : TopLevel()) {
    // A copy, since the next line replaces the texts it comes from.
    const CStr expression = item->Text(0);
    item->texts = {expression};
    if (expression.Length() > 0) item->texts.push_back(CStr(kCantEvaluate));
    DeleteChildren(item);
    item->state = 0;
  }
  Refresh();
  Enable(false);
}

void DbgWatchView::Reevaluate() {
  Enable(true);
  for (TreeItem* item : TopLevel()) {
    const CStr expression = item->Text(0);
    // The items collected above stay valid, because writing a non-empty expression removes no
    // top-level item. A failed evaluation keeps the row's texts, such as the message Invalidate
    // put there.
    if (expression.Length() > 0) SetCellText(item, 0, expression);
  }
  Refresh();
}
