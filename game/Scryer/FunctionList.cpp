// The "Function list" dialog (command 40011): the global Lua functions and the script files as
// one tree of folders, files and functions; the choice opens its document at its line.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>

#include "core/Kernel.h"
#include "engine/file/FileServer.h"
#include "engine/script/ScriptServer.h"
#include "game/Scryer/DbgWindow.h"

namespace {

// One tree item; a node's param is its index in the table.
struct FunctionListItem {
  // SortFolders compares these numbers directly, so their order is also the display order:
  // folders, then files, then functions.
  int kind = 0;  // 0 folder, 1 file, 2 function
  CStr text;
  CStr file;
  // Index into the function vector given to Builder; -1 on folder and file rows, which tells
  // OpenScript that there is no line to go to.
  int functionIndex = -1;
};

bool LessIgnoringCase(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; }

// Turns flat lists of paths and functions into the dialog's tree. It keeps a reference to the
// caller's function vector, which must outlive it and keep its order, because items store indices
// into it. Build appends to the stored roots, so a Builder serves for one call.
class Builder {
 public:
  explicit Builder(const std::vector<DbgWindow::FunctionEntry>& functions) : m_functions(functions) {}

  std::vector<dbgui::TreeNode> Build(const std::set<CStr>& fileNames) {
    std::set<CStr> files(fileNames);
    // Sources of loaded functions join the paths found on disk, so a function whose file the
    // search did not find still gets a file row.
    for (const auto& f : m_functions) files.insert(f.source);
    for (const CStr& file : files) {
      // The reference points into a vector that the next InsertPath may grow, so it is used only
      // within this pass.
      dbgui::TreeNode& node = InsertPath(file);
      for (size_t i = 0; i < m_functions.size(); ++i) {
        const auto& f = m_functions[i];
        if (strcasecmp(f.source.c_str(), file.c_str()) != 0) continue;
        char text[1024];
        std::snprintf(text, sizeof text, "%s : %i", f.name.c_str(), f.lineDefined);
        node.children.push_back(NewNode({2, CStr(text), file, static_cast<int>(i)}, dbgui::kImageFunction, false));
      }
      // Functions go in sorted under their file.
      std::stable_sort(node.children.begin(), node.children.end(),
                       [](const dbgui::TreeNode& a, const dbgui::TreeNode& b) { return LessIgnoringCase(a.text, b.text); });
    }
    // Sorting waits until all paths are in. Nodes may move freely, since each carries its item
    // index in param.
    SortFolders(m_roots);
    return m_roots;
  }

  const std::vector<FunctionListItem>& Items() const { return m_items; }

 private:
  dbgui::TreeNode NewNode(const FunctionListItem& item, int image, bool hasChildren) {
    dbgui::TreeNode node;
    node.text = item.text.c_str();
    node.image = image;
    // The size before the push is the index the item is about to get, so this must come before
    // push_back.
    node.param = static_cast<intptr_t>(m_items.size());
    node.hasChildren = hasChildren;
    m_items.push_back(item);
    return node;
  }

  // Adds a file row, creating the folders it lacks: "scripts/ai/a.lua" gives folders scripts and
  // ai and the file a.lua. Either slash separates, and empty parts are dropped. Only folders are
  // looked up for reuse; the file row is new on each call.
  dbgui::TreeNode& InsertPath(const CStr& file) {
    std::vector<std::string> parts;
    std::string part;
    for (const char* c = file.c_str(); *c; ++c) {
      if (*c == '/' || *c == '\\') {
        if (!part.empty()) parts.push_back(part);
        part.clear();
      } else {
        part += *c;
      }
    }
    // An empty path still yields one empty part, so parts.back() below is valid.
    if (!part.empty() || parts.empty()) parts.push_back(part);
    std::vector<dbgui::TreeNode>* level = &m_roots;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
      auto it = std::find_if(level->begin(), level->end(), [&](const dbgui::TreeNode& n) {
        return m_items[static_cast<size_t>(n.param)].kind == 0 && strcasecmp(n.text.c_str(), parts[i].c_str()) == 0;
      });
      if (it == level->end()) {
        level->push_back(NewNode({0, CStr(parts[i].c_str()), CStr(""), -1}, dbgui::kImageFolder, true));
        // push_back may reallocate the vector and invalidate the iterator, so it is taken again.
        it = level->end() - 1;
      }
      level = &it->children;
    }
    // The function rows are added only after this returns, so whether the file opens to children
    // is worked out from the function list.
    const bool hasFunctions = std::any_of(m_functions.begin(), m_functions.end(), [&](const DbgWindow::FunctionEntry& f) {
      return strcasecmp(f.source.c_str(), file.c_str()) == 0;
    });
    level->push_back(NewNode({1, CStr(parts.back().c_str()), file, -1}, dbgui::kImageDocument, hasFunctions));
    return level->back();
  }

  // The root's and every folder's children: folders, then files, then functions, each by text
  // ignoring case.
  void SortFolders(std::vector<dbgui::TreeNode>& nodes) {
    std::stable_sort(nodes.begin(), nodes.end(), [this](const dbgui::TreeNode& a, const dbgui::TreeNode& b) {
      const int ka = m_items[static_cast<size_t>(a.param)].kind, kb = m_items[static_cast<size_t>(b.param)].kind;
      if (ka != kb) return ka < kb;
      return LessIgnoringCase(a.text, b.text);
    });
    for (dbgui::TreeNode& n : nodes)
      if (m_items[static_cast<size_t>(n.param)].kind == 0) SortFolders(n.children);
  }

  const std::vector<DbgWindow::FunctionEntry>& m_functions;
  std::vector<FunctionListItem> m_items;
  std::vector<dbgui::TreeNode> m_roots;
};

}  // namespace

// Looks at one level only: a table found as a value is not entered. The table is popped on every
// path, so the stack ends one lower than at the call.
void DbgWindow::CollectFunctions(const CStr& prefix, lua_State* L, std::vector<FunctionEntry>& functions) {
  // An absolute index stays right while keys and values are pushed above the table.
  const int table = lua_gettop(L);
  if (lua_type(L, table) != LUA_TTABLE) {
    lua_pop(L, 1);
    return;
  }
  lua_pushnil(L);
  while (lua_next(L, table)) {
    CStr name;
    // With prefix "t", the number key 3 becomes "t[3]" and the string key "f" becomes "t.f"; with
    // an empty prefix the latter is just "f".
    if (lua_type(L, -2) == LUA_TNUMBER) {
      lua_pushvalue(L, -2);  // converting a copy leaves the key for lua_next
      const char* key = lua_tostring(L, -1);
      name = prefix + CStr("[") + CStr(key ? key : "") + CStr("]");
      lua_pop(L, 1);
    } else {
      lua_pushvalue(L, -2);
      const char* key = lua_tostring(L, -1);
      const CStr text(key ? key : "");
      lua_pop(L, 1);
      name = prefix.Length() ? prefix + CStr(".") + text : text;
    }
    if (std::strcmp(name.c_str(), "_G") != 0 && lua_type(L, -1) == LUA_TFUNCTION) {
      lua_Debug ar{};
      // The '>' option makes lua_getinfo pop the function, so it gets a copy and the value stays
      // for the pop below. Requiring "Lua" leaves out C functions and main chunks.
      lua_pushvalue(L, -1);
      if (lua_getinfo(L, ">Sln", &ar) && ar.source && ar.source[0] != '=' && ar.what && std::strcmp(ar.what, "Lua") == 0) {
        CStr source(ar.source);
        NormalizePath(source);
        functions.push_back({name, source, ar.linedefined});
      }
    }
    // Drops the value but keeps the key, from which lua_next continues.
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
}

void DbgWindow::OpenScript() {
  if (!m_window) Create();
  std::vector<FunctionEntry> functions;
  if (lua_State* L = tln::ScriptServer::GetState()) {
    const int top = lua_gettop(L);
    lua_getglobal(L, "_G");
    CollectFunctions(CStr(""), L, functions);
    lua_settop(L, top);
  }
  CStrSet found;
  if (tln::fs::FileServer* files = g_Kernel ? g_Kernel->m_fileServer : nullptr) {
    files->FindFiles(CStr("scripts/*.lua"), found, true);
    files->FindFiles(CStr("%data_engine%/scripts/*.lua"), found, true);
  }
  Builder builder(functions);
  const std::vector<dbgui::TreeNode> roots = builder.Build(found);
  intptr_t selected = -1;
  // The dialog hands back the chosen node's param, which is an index into the builder's items.
  if (dbgui::RunTreeDialog(*m_window, "Function list", roots, selected) != 1 || selected < 0) return;
  const FunctionListItem& item = builder.Items()[static_cast<size_t>(selected)];
  if (item.kind == 0 || item.file.Length() == 0) return;
  DbgScriptDocument* document = OpenDocument(item.file);
  ActivateDocument(document);
  if (item.functionIndex >= 0 && document)
    document->GoToLine(functions[static_cast<size_t>(item.functionIndex)].lineDefined - 1);
}
