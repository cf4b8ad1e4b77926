#pragma once
// A tree drawn inside a report list: items with column texts, opened and closed by a click on
// their image, and cells typed over in an edit box placed on them. The locals and the watches
// of the debugger are two of them.
#include <vector>

#include "core/stringtln.h"
#include "platform/dbgui/DbgUi.h"

struct DbgValue;

struct TreeItem {
  int row = -1;  // its row in the list, rewritten at every renumbering
  bool visible = true;
  TreeItem* parent = nullptr;
  TreeItem* next = nullptr;
  TreeItem* child = nullptr;
  int value = -1;  // the owner's number: a local's index
  int state = 0;   // 0 leaf, 1 collapsed, 2 expanded
  std::vector<CStr> texts;

  TreeItem() = default;
  TreeItem(const TreeItem&) = delete;
  TreeItem& operator=(const TreeItem&) = delete;
  // Its children and the siblings that follow it go with it.
  ~TreeItem();
  const CStr& Text(int column) const;
};

class TreeListView {
 public:
  enum ToggleKind : int { kToggleNone = 0, kCollapse = 1, kExpand = 2 };

  TreeListView() = default;
  TreeListView(const TreeListView&) = delete;
  TreeListView& operator=(const TreeListView&) = delete;
  virtual ~TreeListView();

  // The list as page page of the window's lower tab.
  virtual void Create(dbgui::Window& window, int page);
  virtual void EndEdit(bool accept);
  virtual int OnClick(const dbgui::ListHit& hit);
  virtual int Toggle(TreeItem* item, int kind);
  virtual TreeItem* BeginEdit(const dbgui::ListHit& hit);
  virtual bool SetCellText(TreeItem* item, int column, const CStr& text);

  void SetImages(int collapsed, int expanded, int withNext, int lastChild);
  void AddColumn(int index, const char* title, int width, bool editable);
  TreeItem* AddItem(TreeItem* parent, bool hasChildren, const std::vector<CStr>& texts, int value);
  void RemoveTopLevel(TreeItem* item);
  void Clear();
  void Refresh();
  void Enable(bool enabled);

  TreeItem* First() const { return m_first; }
  // The top-level items in order.
  std::vector<TreeItem*> TopLevel() const;
  bool Editing() const { return m_editing; }
  dbgui::ReportList* List() const { return m_list; }
  // The item on a row, null when none (after a renumbering).
  TreeItem* ItemAtRow(int row) const;

 protected:
  // "first", "Value" and "Type", 150 wide, column editable typed over.
  void AddValueColumns(const char* first, int editable);
  void AddMembers(TreeItem* item, const std::vector<DbgValue>& members);
  // The item's way up to its top-level item ("" for it), or including it.
  static CStr PathOf(const TreeItem* item, bool withTop);
  // Drops the item's children, leaving it a leaf.
  static void DeleteChildren(TreeItem* item);
  void Renumber();

 private:
  // Every item in display order (closed items' children left out).
  std::vector<TreeItem*> Flatten() const;
  int Rows() const;
  void Draw(TreeItem* item, int depth);
  void Redraw(TreeItem* from);

  dbgui::ReportList* m_list = nullptr;
  bool m_editing = false;
  TreeItem* m_first = nullptr;
  TreeItem* m_editItem = nullptr;
  int m_editColumn = -1;
  std::vector<unsigned> m_columnFlags;  // bit 0: editable
  int m_collapsedImage = -1, m_expandedImage = -1, m_withNextImage = -1, m_lastChildImage = -1;
  int m_imageWidth = 0;
};

class DbgWindow;

// The locals of the selected level: "Variable", "Value" (typed over) and "Type".
class DbgLocalVarView final : public TreeListView {
 public:
  explicit DbgLocalVarView(DbgWindow* window) : m_window(window) {}
  void Create(dbgui::Window& window, int page) override;
  int Toggle(TreeItem* item, int kind) override;
  bool SetCellText(TreeItem* item, int column, const CStr& text) override;
  // The item's way from its local: ".x", "[3]", ".b[3].c"; "" for the local itself.
  static CStr AccessPath(const TreeItem* item);

 private:
  DbgWindow* m_window;
};

// The watch expressions: "Watch" (typed), "Value" and "Type"; one empty row always ends it.
class DbgWatchView final : public TreeListView {
 public:
  explicit DbgWatchView(DbgWindow* window) : m_window(window) {}
  void Create(dbgui::Window& window, int page) override;
  int Toggle(TreeItem* item, int kind) override;
  bool SetCellText(TreeItem* item, int column, const CStr& text) override;
  // The item's expression: "t", "t.x", "t[3]".
  static CStr AccessPath(const TreeItem* item);
  // At a resume (and at creation): expressions only, "can't evaluate", closed, disabled.
  void Invalidate();
  // At a stop: enabled, every expression evaluated again.
  void Reevaluate();

 private:
  DbgWindow* m_window;
};
