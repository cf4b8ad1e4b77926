// The values of the stopped level: locals, their members, typed-over values and watches, read
// through the debug interface and through small chunks run in the stopped script's state.
#include <cstdio>
#include <string>

#include "game/Scryer/DbgWindow.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/lua/lauxlib.h"

namespace {

// The chunk name that Lua can quote in an error from a chunk run for a local.
constexpr const char* kLocalChunk = "debug calculate local";

// The characters that end a token of a watch expression.
bool IsDelimiter(char c) { return c == '\0' || std::strchr("+-*/^=~<>(){}[];:,. ", c) != nullptr; }

// Index of a long string's end ("]]") from its start, or the text's end.
size_t SkipLiteral(const CStr& text, size_t i) {
  // Expects i on the opening quote or on "[[". In a quoted string a backslash hides the next
  // character, so in "a\"b" the quote at index 3 is passed over, the one at 5 closes, and the
  // result is 6, one past it. An unclosed string runs to the text's end.
  const char* s = text.c_str();
  const size_t n = static_cast<size_t>(text.Length());
  if (s[i] == '[' && i + 1 < n && s[i + 1] == '[') {
    const char* end = std::strstr(s + i + 2, "]]");
    return end ? static_cast<size_t>(end - s) + 2 : n;
  }
  const char quote = s[i];
  for (++i; i < n; ++i) {
    if (s[i] == '\\' && i + 1 < n) ++i;
    else if (s[i] == quote) return i + 1;
  }
  return n;
}

}  // namespace

// The value on the stack top, with "tostring" just below it; both are used up.
void DbgWindow::DescribeValue(DbgValue& out) {
  lua_State* L = m_L;
  // The type is read now, because the call to tostring below replaces the value with its text.
  const int t = lua_type(L, -1);
  out.expandable = false;
  if (t == LUA_TLIGHTUSERDATA || t == LUA_TTABLE || t == LUA_TUSERDATA) {
    switch (tln::ext_type(L, -1)) {
      case tln::kTagObject: out.type = CStr("Object"); break;
      case tln::kTagVector: out.type = CStr("Vector"); out.expandable = true; break;
      case tln::kTagQuaternion: out.type = CStr("Quaternion"); out.expandable = true; break;
      case tln::kTagAIParam: out.type = CStr("AIParam"); break;
      case tln::kTagTexHandle: out.type = CStr("TexHandle"); break;
      // Of the values without a known tag only tables can be opened; other userdata shows just its
      // text.
      default:
        out.type = CStr(lua_typename(L, t));
        out.expandable = t == LUA_TTABLE;
        break;
    }
  } else {
    out.type = CStr(lua_typename(L, t));
  }
  lua_call(L, 1, 1);
  const char* text = lua_tostring(L, -1);
  out.value = CStr(text ? text : "");
  // Tests the type from before the call, so the string "12" is shown in quotes and the number 12
  // without.
  if (t == LUA_TSTRING) out.value = CStr("\"") + out.value + CStr("\"");
  lua_pop(L, 1);
}

// While m_evaluating is set, OnAlert lists an error but does not stop on it, so a bad expression
// cannot start a second stop inside the first. The stack is put back to its old height, which
// drops whatever the chunk left there; results therefore have to travel through globals.
bool DbgWindow::RunChunk(const CStr& text, const char* name) {
  m_evaluating = true;
  const int top = lua_gettop(m_L);
  const int code = lua_dobuffer(m_L, text.c_str(), static_cast<size_t>(text.Length()), name);
  lua_settop(m_L, top);
  m_evaluating = false;
  return code == 0;
}

void DbgWindow::FillLocals() {
  if (!m_localsView) return;
  m_localsView->Clear();
  if (m_L && m_ar) {
    const int top = lua_gettop(m_L);
    for (int n = 1;; ++n) {
      // The function goes on the stack before the local, since DescribeValue wants it just below
      // the value. When there is no further local, it is the only thing left to drop.
      lua_getglobal(m_L, "tostring");
      const char* name = lua_getlocal(m_L, m_ar, n);
      if (!name) {
        lua_settop(m_L, top);
        break;
      }
      DbgValue value;
      value.name = CStr(name);
      DescribeValue(value);
      // The 1-based index n goes along with the row; ExpandLocal and SetLocal need that number to
      // find the local again, as names may repeat.
      m_localsView->AddItem(nullptr, value.expandable, {value.name, value.value, value.type}, n);
      lua_settop(m_L, top);
    }
  }
  m_localsView->Refresh();
}

namespace {
// A row counts as expandable when its state is not 0; a view not yet created gives no rows.
std::vector<DbgValue> RowsOf(const TreeListView* view) {
  std::vector<DbgValue> out;
  if (!view) return out;
  for (const TreeItem* item : view->TopLevel())
    out.push_back({item->Text(0), item->Text(1), item->Text(2), item->state != 0});
  return out;
}
}  // namespace

std::vector<DbgValue> DbgWindow::Locals() const { return RowsOf(m_localsView.get()); }
std::vector<DbgValue> DbgWindow::Watches() const { return RowsOf(m_watchView.get()); }

// The members of the value on the stack top, which stays.
void DbgWindow::AddMembers(std::vector<DbgValue>& members) {
  lua_State* L = m_L;
  const int tag = tln::ext_type(L, -1);
  if (lua_type(L, -1) == LUA_TTABLE) {
    // An absolute index, because the key and value pushed in the loop would shift a relative one.
    const int table = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, table)) {
      DbgValue member;
      // The type is checked first because lua_tostring would turn a number key into a string in
      // place, and lua_next could then not go on from it. Keys that are neither numbers nor
      // strings leave the name empty.
      if (lua_type(L, -2) == LUA_TNUMBER)
        member.name = CStr(("[" + std::to_string(static_cast<long long>(lua_tonumber(L, -2))) + "]").c_str());
      else if (lua_type(L, -2) == LUA_TSTRING)
        member.name = CStr(lua_tostring(L, -2));
      lua_getglobal(L, "tostring");
      // Moves tostring under the value. DescribeValue then uses both up and leaves the key on top,
      // which is what lua_next needs.
      lua_insert(L, -2);
      DescribeValue(member);
      members.push_back(member);
    }
    return;
  }
  // Vectors and quaternions are read straight from their userdata as 3 or 4 floats.
  if ((tag == tln::kTagVector || tag == tln::kTagQuaternion) && lua_touserdata(L, -1)) {
    const float* v = static_cast<const float*>(lua_touserdata(L, -1));
    const char* names[] = {"x", "y", "z", "w"};
    for (int i = 0; i < (tag == tln::kTagVector ? 3 : 4); ++i) {
      char text[64];
      std::snprintf(text, sizeof text, "%.3f", static_cast<double>(v[i]));
      members.push_back({CStr(names[i]), CStr(text), CStr("float"), false});
    }
  }
}

// The local is copied to a global so that a chunk can follow the path from it: path ".pos[2]" runs
// "_dbg_local_variable = _dbg_local_variable.pos[2]". The level is looked up afresh from
// m_selectedFrame, and members grow only when the chunk succeeds.
bool DbgWindow::ExpandLocal(const CStr& path, int localIndex, std::vector<DbgValue>& members) {
  lua_Debug ar{};
  if (!m_L || !lua_getstack(m_L, m_selectedFrame, &ar)) return false;
  const int top = lua_gettop(m_L);
  if (!lua_getlocal(m_L, &ar, localIndex)) return false;
  lua_setglobal(m_L, "_dbg_local_variable");
  const bool ok = RunChunk(CStr("_dbg_local_variable = _dbg_local_variable") + path, kLocalChunk);
  if (ok) {
    lua_getglobal(m_L, "_dbg_local_variable");
    AddMembers(members);
  }
  // Clearing the global keeps the debugger from holding on to the script's value.
  lua_pushnil(m_L);
  lua_setglobal(m_L, "_dbg_local_variable");
  lua_settop(m_L, top);
  return ok;
}

// The text is run as Lua source: path ".x" with text "5" gives "_dbg_local_variable.x = 5". The
// result tells whether the assignment ran; reread tells whether the new value could be read back
// into after. When it could not, the whole list of locals is filled again.
bool DbgWindow::SetLocal(const CStr& path, int localIndex, const CStr& text, DbgValue* after, bool* reread) {
  if (reread) *reread = false;
  if (!m_L || m_state != DbgState::Stopped) return false;
  lua_Debug ar{};
  if (!lua_getstack(m_L, m_selectedFrame, &ar)) return false;
  const int top = lua_gettop(m_L);
  if (!lua_getlocal(m_L, &ar, localIndex)) return false;
  lua_setglobal(m_L, "_dbg_local_variable");
  const bool ok = RunChunk(CStr("_dbg_local_variable") + path + CStr(" = ") + text, kLocalChunk);
  if (ok) {
    // A new value reaches the local itself; a changed field is already in its table.
    lua_getglobal(m_L, "_dbg_local_variable");
    lua_setlocal(m_L, &ar, localIndex);
    lua_settop(m_L, top);
    // Reads the local from its stack level again, so the value reported is the one the script will
    // go on with.
    lua_getlocal(m_L, &ar, localIndex);
    lua_setglobal(m_L, "_dbg_local_variable");
    if (RunChunk(CStr("_dbg_local_variable = _dbg_local_variable") + path, kLocalChunk)) {
      DbgValue value;
      lua_getglobal(m_L, "tostring");
      lua_getglobal(m_L, "_dbg_local_variable");
      DescribeValue(value);
      if (after) *after = value;
      if (reread) *reread = true;
    } else {
      // The stopped level's record may be the one the locals were read from.
      m_ar = &m_stackRecord;
      lua_getstack(m_L, m_selectedFrame, m_ar);
      FillLocals();
    }
  }
  lua_pushnil(m_L);
  lua_setglobal(m_L, "_dbg_local_variable");
  lua_settop(m_L, top);
  return ok;
}

// Leaves its result in the global _dbg_watch_variable, which the caller reads and clears. With
// locals self and n, in that order, "self.n + n" becomes "_dbg_watch_variable_0.n +
// _dbg_watch_variable_1": the n after the dot is a field name and stays.
bool DbgWindow::EvaluateExpression(const CStr& text) {
  lua_Debug ar{};
  if (!m_L || !lua_getstack(m_L, m_selectedFrame, &ar)) return false;
  std::vector<CStr> names;
  for (int n = 1;; ++n) {
    const char* name = lua_getlocal(m_L, &ar, n);
    if (!name) break;
    names.push_back(CStr(name));
    lua_pop(m_L, 1);
  }
  // Each token that names a local reads a global holding its value. A field or method name
  // (after '.' or ':', but not after the ".." operator) and the inside of a string literal
  // are not names of locals and stay as typed.
  CStr rewritten;
  std::vector<bool> used(names.size(), false);
  const char* s = text.c_str();
  const size_t length = static_cast<size_t>(text.Length());
  for (size_t i = 0; i < length;) {
    if (s[i] == '"' || s[i] == '\'' || (s[i] == '[' && i + 1 < length && s[i + 1] == '[')) {
      const size_t end = SkipLiteral(text, i);
      rewritten += CStr(std::string(s + i, end - i).c_str());
      i = end;
      continue;
    }
    if (IsDelimiter(s[i])) {
      const char c[2] = {s[i], '\0'};
      rewritten += CStr(c);
      ++i;
      continue;
    }
    size_t end = i;
    while (end < length && !IsDelimiter(s[end]) && s[end] != '"' && s[end] != '\'') ++end;
    const std::string token(s + i, end - i);
    size_t before = i;
    while (before > 0 && s[before - 1] == ' ') --before;
    // In "a..n" the two dots are the joining operator, so n is still looked up among the locals;
    // in "a.n" it is not.
    const bool member = before > 0 && (s[before - 1] == ':' || (s[before - 1] == '.' && (before < 2 || s[before - 2] != '.')));
    bool replaced = false;
    if (!member) {
      for (size_t k = 0; k < names.size(); ++k) {
        if (token == names[k].c_str()) {
          rewritten += CStr(("_dbg_watch_variable_" + std::to_string(k)).c_str());
          used[k] = true;
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) rewritten += CStr(token.c_str());
    i = end;
  }
  // Only locals that the expression uses become globals. Names are counted from 0 and Lua's locals
  // from 1, hence the + 1.
  for (size_t k = 0; k < names.size(); ++k) {
    if (!used[k]) continue;
    lua_getlocal(m_L, &ar, static_cast<int>(k) + 1);
    lua_setglobal(m_L, ("_dbg_watch_variable_" + std::to_string(k)).c_str());
  }
  const bool ok = RunChunk(CStr("_dbg_watch_variable = ") + rewritten, (CStr("debug calculate watch ") + text).c_str());
  // Runs after a failed chunk as well, so the helper globals never outlive the call.
  for (size_t k = 0; k < names.size(); ++k) {
    if (!used[k]) continue;
    lua_pushnil(m_L);
    lua_setglobal(m_L, ("_dbg_watch_variable_" + std::to_string(k)).c_str());
  }
  return ok;
}

// Works only at a stop. On failure out is left untouched, so the caller must look at the result
// before using it.
bool DbgWindow::EvaluateWatch(const CStr& text, DbgValue& out) {
  if (m_state != DbgState::Stopped || !m_L) return false;
  const int top = lua_gettop(m_L);
  lua_pushnil(m_L);
  lua_setglobal(m_L, "_dbg_watch_variable");
  if (!EvaluateExpression(text)) {
    lua_settop(m_L, top);
    return false;
  }
  lua_getglobal(m_L, "tostring");
  lua_getglobal(m_L, "_dbg_watch_variable");
  out.name = text;
  DescribeValue(out);
  lua_pushnil(m_L);
  lua_setglobal(m_L, "_dbg_watch_variable");
  lua_settop(m_L, top);
  return true;
}

// The path is a full expression, so it goes through the same replacement of locals as the watch
// itself.
bool DbgWindow::ExpandWatch(const CStr& path, std::vector<DbgValue>& members) {
  if (m_state != DbgState::Stopped || !m_L) return false;
  const int top = lua_gettop(m_L);
  lua_pushnil(m_L);
  lua_setglobal(m_L, "_dbg_watch_variable");
  const bool ok = EvaluateExpression(path);
  if (ok) {
    lua_getglobal(m_L, "_dbg_watch_variable");
    AddMembers(members);
  }
  lua_pushnil(m_L);
  lua_setglobal(m_L, "_dbg_watch_variable");
  lua_settop(m_L, top);
  return ok;
}

// The row counts top-level watches from 0; false means a row out of range or a text the view did
// not take.
bool DbgWindow::SetWatch(int row, const CStr& text) {
  if (!m_watchView || row < 0) return false;
  const std::vector<TreeItem*> rows = m_watchView->TopLevel();
  if (static_cast<size_t>(row) >= rows.size()) return false;
  if (!m_watchView->SetCellText(rows[static_cast<size_t>(row)], 0, text)) return false;
  m_watchView->Refresh();
  return true;
}

void DbgWindow::InvalidateWatches() {
  if (m_watchView) m_watchView->Invalidate();
}

void DbgWindow::ReevaluateWatches() {
  if (m_watchView) m_watchView->Reevaluate();
}
