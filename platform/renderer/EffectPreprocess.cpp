// The effect preprocessor: one output line per source line, so that the origins map every
// line of the result back to its file and line.
#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "platform/renderer/EffectText.h"
#include "platform/renderer/EffectTokens.h"

namespace tln::render {

// Turns effect source into flat text with macros expanded, includes pulled in and conditionals
// settled, or stops at the first failure with an error and an empty result. RunFile drives one
// file and calls itself for an #include: it blanks comments, joins continued lines, then obeys the
// directive or hands the line to EmitLine. Macro calls go through Expand and Substitute, which
// call each other and draw on one token budget. These steps share one Context, whose file and line
// must be set before anything that can fail. Each emitted line adds one origin, which Where later
// uses to place an error.
std::string FormatEffectError(const EffectError& error) {
  return error.file + "(" + std::to_string(error.line) + "): " + error.message;
}

// textLine counts from zero in the preprocessed text. A number past the end is clamped to the last
// line, so an error at the end of the text still gets a place. Without origins only the message is
// filled in.
EffectError PreprocessedEffect::Where(size_t textLine, std::string message) const {
  EffectError e;
  e.message = std::move(message);
  if (origins.empty()) return e;
  const Origin& o = origins[std::min(textLine, origins.size() - 1)];
  e.file = o.file < files.size() ? files[o.file] : std::string();
  e.line = o.line;
  return e;
}

namespace {

using fx::Tok;
using fx::TokKind;

// params leaves out the variable part of a variadic macro: __VA_ARGS__ takes the index just after
// the last parameter. body is what Substitute walks, text the same body joined back into a string
// for the macro events.
struct Macro {
  int id = 0;
  bool function = false;
  bool variadic = false;
  std::vector<std::string> params;
  std::vector<Tok> body;
  std::string text;
};

// Comments become blanks (a block comment keeps its line ends), strings stay as they are.
std::string StripComments(std::string_view in) {
  // The work is done in place on a copy of the same length, so no character moves and every line
  // end stays on its line.
  std::string out(in);
  size_t i = 0;
  const size_t n = out.size();
  while (i < n) {
    const char c = out[i];
    if (c == '"' || c == '\'') {
      // An escape is skipped as a pair so that \" does not end the string. The scan also stops at
      // a line end, so an unclosed quote cannot swallow the lines after it.
      ++i;
      while (i < n && out[i] != c && out[i] != '\n') i += (out[i] == '\\' && i + 1 < n && out[i + 1] != '\n') ? 2 : 1;
      if (i < n && out[i] == c) ++i;
    } else if (c == '/' && i + 1 < n && out[i + 1] == '/') {
      while (i < n && out[i] != '\n') out[i++] = ' ';
    } else if (c == '/' && i + 1 < n && out[i + 1] == '*') {
      out[i++] = ' ';
      out[i++] = ' ';
      while (i < n && !(out[i] == '*' && i + 1 < n && out[i + 1] == '/')) {
        if (out[i] != '\n') out[i] = ' ';
        ++i;
      }
      if (i < n) {
        out[i++] = ' ';
        out[i++] = ' ';
      }
    } else {
      ++i;
    }
  }
  return out;
}

bool Contains(const std::vector<int>& set, int id) { return std::find(set.begin(), set.end(), id) != set.end(); }

// The state of one run, shared by the outer file and its nested includes, so a macro defined in an
// included file stays in force after it. The three references must outlive the run.
// PreprocessEffect fills the fields by position, so their order matters there.
struct Context {
  const EffectIncludeReader& reader;
  PreprocessedEffect& out;
  std::vector<EffectError>& errors;
  std::unordered_map<std::string, Macro> macros;
  int nextMacroId = 1;
  // Where a failure is reported.
  std::string file;
  int line = 0;

  // Reports at the current file and line. It returns false so that a caller can record the error
  // and give up in one statement.
  bool Fail(std::string message) {
    errors.push_back(EffectError{file, line, std::move(message)});
    return false;
  }

  const Macro* Find(const std::string& name) const {
    auto it = macros.find(name);
    return it == macros.end() ? nullptr : &it->second;
  }

  bool Expand(std::vector<Tok> in, std::vector<Tok>& out, size_t& budget);
  bool Substitute(const Macro& m, const std::vector<std::vector<Tok>>& args, const std::vector<int>& hide,
                  std::vector<Tok>& result, size_t& budget);
  bool EmitLine(const std::string& line, uint32_t fileIndex, int lineNumber);
  bool Define(const std::string& rest);
  bool Evaluate(const std::string& rest, bool& value);
  bool RunFile(const std::string& text, const std::string& name, int depth);
};

// The tokens of a macro argument, without its outer blanks.
std::vector<Tok> TrimSpaces(std::vector<Tok> v) {
  while (!v.empty() && v.back().kind == TokKind::Space) v.pop_back();
  size_t a = 0;
  while (a < v.size() && v[a].kind == TokKind::Space) ++a;
  v.erase(v.begin(), v.begin() + long(a));
  return v;
}

// Outer blanks go and a run of inner blanks becomes one. Quotes and backslashes inside string and
// character tokens are escaped, so the argument a   "b" becomes "a \"b\"".
std::string Stringize(const std::vector<Tok>& arg) {
  std::string s = "\"";
  bool space = false;
  for (const Tok& t : TrimSpaces(arg)) {
    if (t.kind == TokKind::Space) {
      space = true;
      continue;
    }
    if (space) s += ' ';
    space = false;
    for (char c : t.text) {
      if ((t.kind == TokKind::String || t.kind == TokKind::Char) && (c == '"' || c == '\\')) s += '\\';
      s += c;
    }
  }
  return s + "\"";
}

// Builds one macro's replacement in three passes: put the arguments into the body, join around ##,
// then mark the tokens with the hide set. args must hold one entry per parameter, plus one when
// the macro is variadic; Expand checks this before the call.
bool Context::Substitute(const Macro& m, const std::vector<std::vector<Tok>>& args, const std::vector<int>& hide,
                         std::vector<Tok>& result, size_t& budget) {
  // The index into args for a parameter name, or -1 for any other token.
  auto param = [&](const Tok& t) -> int {
    if (t.kind != TokKind::Ident) return -1;
    for (size_t i = 0; i < m.params.size(); ++i) {
      if (m.params[i] == t.text) return int(i);
    }
    if (m.variadic && t.text == "__VA_ARGS__") return int(m.params.size());
    return -1;
  };
  const std::vector<Tok>& body = m.body;
  auto nextSolid = [&](size_t i) {
    ++i;
    while (i < body.size() && body[i].kind == TokKind::Space) ++i;
    return i;
  };
  std::vector<Tok> r;
  for (size_t i = 0; i < body.size(); ++i) {
    const Tok& t = body[i];
    const size_t next = nextSolid(i);
    if (m.function && t.kind == TokKind::Punct && t.text == "#" && next < body.size() && param(body[next]) >= 0) {
      // Uses the argument as written, not expanded: with #define S(x) #x, S(A) gives "A" even when
      // A is a macro.
      r.push_back(fx::MakeTok(TokKind::String, Stringize(args[size_t(param(body[next]))])));
      i = next;
      continue;
    }
    const int p = param(t);
    if (p < 0) {
      Tok c = t;
      // Only a ## that stands in the body is marked as an operator. One that arrives inside an
      // argument stays ordinary text.
      c.paste = t.kind == TokKind::Punct && t.text == "##";
      r.push_back(std::move(c));
      continue;
    }
    size_t prev = r.size();
    while (prev > 0 && r[prev - 1].kind == TokKind::Space) --prev;
    // A parameter beside ## is inserted unexpanded, because the join needs the spelling the caller
    // wrote. The left side is looked up in r, the right side in the body, which has not been
    // copied that far yet.
    const bool pasted = (prev > 0 && r[prev - 1].paste) || (next < body.size() && body[next].text == "##");
    std::vector<Tok> arg = TrimSpaces(args[size_t(p)]);
    if (pasted) {
      r.insert(r.end(), arg.begin(), arg.end());
    } else {
      // Other arguments are expanded fully on their own before they enter the body. They use up
      // the same budget, so nested calls cannot escape the limit.
      std::vector<Tok> expanded;
      if (!Expand(std::move(arg), expanded, budget)) return false;
      r.insert(r.end(), expanded.begin(), expanded.end());
    }
  }
  // Token pasting: the neighbours of every ## of the body join into one text, read again.
  std::vector<Tok> glued;
  glued.reserve(r.size());
  for (size_t i = 0; i < r.size(); ++i) {
    if (!r[i].paste) {
      glued.push_back(std::move(r[i]));
      continue;
    }
    while (!glued.empty() && glued.back().kind == TokKind::Space) glued.pop_back();
    size_t b = i + 1;
    while (b < r.size() && r[b].kind == TokKind::Space) ++b;
    std::string joined;
    if (!glued.empty()) {
      // The left neighbour is taken back out of glued, since it becomes part of the joined text:
      // for v ## 1 the tokens v and 1 are replaced by the reading of v1.
      joined = glued.back().text;
      glued.pop_back();
    }
    // A ## right after this one pastes onto what this one made.
    if (b < r.size() && !r[b].paste) {
      joined += r[b].text;
      i = b;
    } else {
      // Nothing stands between this ## and the next. With a ## x ## y and an empty x, the first ##
      // puts a back alone and the second joins it with y to ay.
      i = b - 1;
    }
    for (Tok& g : fx::Tokenize(joined)) glued.push_back(std::move(g));
  }
  r = std::move(glued);
  for (Tok& t : r) {
    t.paste = false;
    t.fromMacro = true;
    // Each token of the result remembers the macros it came from, which is what stops Expand from
    // expanding them again without end.
    for (int h : hide) {
      if (!Contains(t.hide, h)) t.hide.push_back(h);
    }
  }
  // The budget is shared by all expansions of one line and shrinks with each result. This stops
  // macros that double at every level, which the hide sets alone would not.
  if (r.size() > budget) return Fail("the expansion of macro grows past " + std::to_string(kMaxExpandedTokens) + " tokens");
  budget -= r.size();
  result = std::move(r);
  return true;
}

// Expands until no token names a macro that may still be expanded. A result goes back onto the
// stack and is read again together with the tokens after it, so a macro can produce the name of
// another whose parenthesis follows in the source.
bool Context::Expand(std::vector<Tok> in, std::vector<Tok>& out, size_t& budget) {
  // A stack: the next token is at the back.
  std::vector<Tok> work(in.rbegin(), in.rend());
  while (!work.empty()) {
    Tok t = std::move(work.back());
    work.pop_back();
    const Macro* m = t.kind == TokKind::Ident ? Find(t.text) : nullptr;
    // A macro named inside its own expansion stays as it is.
    if (!m || Contains(t.hide, m->id)) {
      out.push_back(std::move(t));
      continue;
    }
    // With A defined as B and B as A, the text A becomes B hiding A, then A hiding A and B, and
    // there it stops.
    std::vector<int> hide = t.hide;
    hide.push_back(m->id);
    std::vector<std::vector<Tok>> args;
    if (m->function) {
      size_t k = work.size();
      while (k > 0 && work[k - 1].kind == TokKind::Space) --k;
      // A function macro's name without a parenthesis after it is plain text. The blanks skipped
      // in the search are still on the stack and are kept.
      if (k == 0 || work[k - 1].text != "(" || work[k - 1].kind != TokKind::Punct) {
        out.push_back(std::move(t));
        continue;
      }
      // Drops the opening parenthesis and the blanks before it; the loop below starts inside the
      // call at depth 1.
      work.resize(k - 1);
      int depth = 1;
      args.emplace_back();
      while (true) {
        // EmitLine passes one logical line at a time, so a call has to close on the line where it
        // opens, unless backslashes join the lines.
        if (work.empty()) return Fail("the call of macro " + t.text + " has no closing parenthesis");
        Tok a = std::move(work.back());
        work.pop_back();
        if (a.kind == TokKind::Punct && a.text == "(") ++depth;
        if (a.kind == TokKind::Punct && a.text == ")" && --depth == 0) break;
        // Commas inside nested parentheses do not split. Once the variable part has begun, later
        // commas belong to it: for F(a, ...) the call F(1,2,3) gives the arguments 1 and 2,3.
        if (a.kind == TokKind::Punct && a.text == "," && depth == 1 &&
            !(m->variadic && args.size() > m->params.size())) {
          args.emplace_back();
          continue;
        }
        args.back().push_back(std::move(a));
      }
      const size_t want = m->params.size() + (m->variadic ? 1 : 0);
      // The loop yields one argument even for F(). That is right for a macro with one parameter,
      // but has to be dropped for a macro with none.
      const bool empty = args.size() == 1 && TrimSpaces(args[0]).empty();
      if (want == 0 && empty) args.clear();
      // The variable part may be left out altogether; an empty argument then stands in for it.
      if (m->variadic && args.size() == m->params.size()) args.emplace_back();
      if (args.size() != want) {
        return Fail("macro " + t.text + " takes " + std::to_string(want) + " arguments, given " +
                    std::to_string(args.size()));
      }
    }
    std::vector<Tok> result;
    if (!Substitute(*m, args, hide, result, budget)) return false;
    // Pushed in reverse, so that the first token of the result is the next one taken.
    work.insert(work.end(), result.rbegin(), result.rend());
  }
  return true;
}

// Adds one line to the result, expanded when needed, together with its origin. Both limits are
// checked before anything is added, so text and origins stay in step.
bool Context::EmitLine(const std::string& line, uint32_t fileIndex, int lineNumber) {
  std::string text = line;
  bool any = false;
  // A quick look for a name that is a macro. Lines without one are copied as they are, which saves
  // the tokenizing and keeps their exact spacing. A letter that follows another identifier
  // character does not start a name, so the x in 0x1F is passed over.
  for (size_t i = 0; i < line.size() && !any; ++i) {
    if (!fx::IsIdentStart(line[i]) || (i > 0 && fx::IsIdentChar(line[i - 1]))) continue;
    size_t j = i;
    while (j < line.size() && fx::IsIdentChar(line[j])) ++j;
    any = macros.count(line.substr(i, j - i)) > 0;
    i = j;
  }
  if (any) {
    std::vector<Tok> expanded;
    size_t budget = kMaxExpandedTokens;
    if (!Expand(fx::Tokenize(line), expanded, budget)) return false;
    text = fx::Join(expanded);
  }
  if (out.text.size() + text.size() + 1 > kMaxPreprocessedBytes) {
    return Fail("the preprocessed text grows past " + std::to_string(kMaxPreprocessedBytes) + " bytes");
  }
  if (out.origins.size() >= kMaxPreprocessedLines) {
    return Fail("the preprocessed text grows past " + std::to_string(kMaxPreprocessedLines) + " lines");
  }
  // The separator goes in front of each line but the first. The test is on origins and not on the
  // text, because the first line may be blank and its line end must still be written.
  if (!out.origins.empty()) out.text += '\n';
  out.text += text;
  out.origins.push_back(PreprocessedEffect::Origin{fileIndex, lineNumber});
  return true;
}

// Reads a macro name, an optional parameter list and a body. A second definition of a name
// replaces the first without complaint.
bool Context::Define(const std::string& rest) {
  std::vector<Tok> toks = fx::Tokenize(rest);
  size_t i = 0;
  while (i < toks.size() && toks[i].kind == TokKind::Space) ++i;
  if (i == toks.size() || toks[i].kind != TokKind::Ident) return Fail("#define without a macro name");
  const std::string name = toks[i++].text;
  if (name == "defined") return Fail("\"defined\" cannot be a macro name");
  Macro m;
  // The parenthesis must touch the name, as a blank would be a token of its own: #define A (1)
  // defines a plain macro whose body is (1).
  if (i < toks.size() && toks[i].kind == TokKind::Punct && toks[i].text == "(") {
    m.function = true;
    ++i;
    bool closed = false;
    bool expectName = true;
    while (i < toks.size()) {
      const Tok& t = toks[i++];
      if (t.kind == TokKind::Space) continue;
      // Closing is allowed after a name or in an empty list, but not after a comma, so F() passes
      // and F(a,) is refused.
      if (t.text == ")" && (!expectName || m.params.empty()) && !m.variadic) {
        closed = true;
        break;
      }
      if (t.text == ")" && m.variadic) {
        closed = true;
        break;
      }
      if (expectName && t.kind == TokKind::Ident && !m.variadic) {
        if (std::find(m.params.begin(), m.params.end(), t.text) != m.params.end()) {
          return Fail("macro " + name + " names parameter " + t.text + " twice");
        }
        m.params.push_back(t.text);
        expectName = false;
      } else if (expectName && t.text == "." && i + 1 < toks.size() && toks[i].text == "." && toks[i + 1].text == ".") {
        // The three dots are separate tokens; t was the first, and this steps over the other two.
        i += 2;
        m.variadic = true;
        expectName = false;
      } else if (!expectName && t.text == "," && !m.variadic) {
        expectName = true;
      } else {
        return Fail("bad parameter list of macro " + name);
      }
    }
    if (!closed) return Fail("bad parameter list of macro " + name);
  }
  std::vector<Tok> body(toks.begin() + long(i), toks.end());
  body = TrimSpaces(std::move(body));
  // ## needs a neighbour on both sides within the body.
  if (!body.empty() && (body.front().text == "##" || body.back().text == "##")) {
    return Fail("## at an end of macro " + name);
  }
  m.text = fx::Join(body);
  m.body = std::move(body);
  m.id = nextMacroId++;
  // The event carries the index of the line this directive is about to emit, so the macro counts
  // for lines with a higher index. The body is recorded unexpanded.
  out.macroEvents.push_back(PreprocessedEffect::MacroEvent{out.origins.size(), name, true, m.text});
  macros[name] = std::move(m);
  return true;
}

// Integer arithmetic of #if, in 64 bits that wrap.
class ExpressionParser {
 public:
  // Keeps pointers into toks, which must therefore outlive the parser and stay unchanged. Blanks
  // are left out here, so the rules below need not skip them.
  ExpressionParser(const std::vector<Tok>& toks, std::string& why) : m_why(why) {
    for (const Tok& t : toks) {
      if (t.kind != TokKind::Space) m_toks.push_back(&t);
    }
  }

  // Tokens left over after a full expression are an error, as in 1 2.
  bool Run(int64_t& value) {
    if (!Ternary(value, 0)) return false;
    if (m_at != m_toks.size()) return Bad("unexpected " + m_toks[m_at]->text + " in #if");
    return true;
  }

 private:
  // The first reason wins: it comes from the innermost rule, nearest to the cause.
  bool Bad(std::string why) {
    if (m_why.empty()) m_why = std::move(why);
    return false;
  }
  bool Is(const char* p) const { return m_at < m_toks.size() && m_toks[m_at]->kind == TokKind::Punct && m_toks[m_at]->text == p; }
  bool Take(const char* p) {
    if (!Is(p)) return false;
    ++m_at;
    return true;
  }

  bool Ternary(int64_t& v, int depth) {
    // Nested parentheses and chained conditionals recurse, so the depth is bounded to protect the
    // stack.
    if (depth > kMaxConditionalDepth) return Bad("the #if expression nests too deep");
    if (!Binary(v, 0, depth)) return false;
    if (!Take("?")) return true;
    int64_t a = 0;
    int64_t b = 0;
    if (!Ternary(a, depth + 1)) return false;
    if (!Take(":")) return Bad("expected : in #if");
    if (!Ternary(b, depth + 1)) return false;
    v = v ? a : b;
    return true;
  }

  // Binary operators by precedence level, lowest first.
  bool Binary(int64_t& v, int level, int depth) {
    static const std::vector<std::vector<const char*>> kLevels = {
        {"||"}, {"&&"}, {"|"}, {"^"}, {"&"}, {"==", "!="}, {"<", ">", "<=", ">="}, {"<<", ">>"}, {"+", "-"}, {"*", "/", "%"}};
    if (level == int(kLevels.size())) return Unary(v, depth);
    // Operands are read one level tighter, and the loop folds from the left: 8-4-2 gives 2. In
    // 1+2*3 the right side of + is read at the level of *, giving 6 and then 7.
    if (!Binary(v, level + 1, depth)) return false;
    while (true) {
      const char* op = nullptr;
      for (const char* o : kLevels[size_t(level)]) {
        if (Is(o)) op = o;
      }
      if (!op) return true;
      ++m_at;
      int64_t r = 0;
      if (!Binary(r, level + 1, depth)) return false;
      // A string, so that the comparisons below look at the text and not at pointers.
      const std::string o = op;
      const uint64_t a = uint64_t(v);
      const uint64_t b = uint64_t(r);
      // Sums, products and left shifts are done on unsigned values, where overflow wraps by the
      // rules of the language. Shift counts keep their low six bits, so 1 << 65 gives 2.
      if (o == "||") v = v || r;
      else if (o == "&&") v = v && r;
      else if (o == "|") v = int64_t(a | b);
      else if (o == "^") v = int64_t(a ^ b);
      else if (o == "&") v = int64_t(a & b);
      else if (o == "==") v = v == r;
      else if (o == "!=") v = v != r;
      else if (o == "<") v = v < r;
      else if (o == ">") v = v > r;
      else if (o == "<=") v = v <= r;
      else if (o == ">=") v = v >= r;
      else if (o == "<<") v = int64_t(a << (b & 63));
      else if (o == ">>") v = v >> (b & 63);
      else if (o == "+") v = int64_t(a + b);
      else if (o == "-") v = int64_t(a - b);
      else if (o == "*") v = int64_t(a * b);
      else {
        if (r == 0) return Bad("division by zero in #if");
        // The one quotient that does not fit in 64 bits. Dividing it directly is undefined and
        // traps on common processors.
        if (v == INT64_MIN && r == -1) v = o == "/" ? INT64_MIN : 0;
        else v = o == "/" ? v / r : v % r;
      }
    }
  }

  bool Unary(int64_t& v, int depth) {
    if (depth > kMaxConditionalDepth) return Bad("the #if expression nests too deep");
    if (Take("!")) {
      if (!Unary(v, depth + 1)) return false;
      v = !v;
      return true;
    }
    if (Take("~")) {
      if (!Unary(v, depth + 1)) return false;
      v = int64_t(~uint64_t(v));
      return true;
    }
    if (Take("-")) {
      if (!Unary(v, depth + 1)) return false;
      // Subtracting unsigned from zero also covers the smallest value, whose signed negation would
      // overflow.
      v = int64_t(0 - uint64_t(v));
      return true;
    }
    if (Take("+")) return Unary(v, depth + 1);
    if (Take("(")) {
      if (!Ternary(v, depth + 1)) return false;
      if (!Take(")")) return Bad("expected ) in #if");
      return true;
    }
    if (m_at == m_toks.size()) return Bad("#if expression ends early");
    const Tok& t = *m_toks[m_at++];
    if (t.kind == TokKind::Ident) {
      v = 0;  // a name no macro stands for
      return true;
    }
    if (t.kind == TokKind::Number) {
      uint64_t n = 0;
      if (!fx::ParseInteger(t.text, n)) return Bad("bad number " + t.text + " in #if");
      v = int64_t(n);
      return true;
    }
    if (t.kind == TokKind::Char && t.text.size() >= 3) {
      v = static_cast<unsigned char>(t.text[1] == '\\' && t.text.size() >= 4 ? t.text[2] : t.text[1]);
      return true;
    }
    return Bad("unexpected " + t.text + " in #if");
  }

  std::vector<const Tok*> m_toks;
  size_t m_at = 0;
  std::string& m_why;
};

// defined is settled before expansion, since expanding first would replace the very name being
// asked about. With A defined as 5, defined(A) && A > 3 turns into 1 && A > 3 and then 1 && 5 > 3.
bool Context::Evaluate(const std::string& rest, bool& value) {
  std::vector<Tok> raw = fx::Tokenize(rest);
  std::vector<Tok> resolved;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i].kind != TokKind::Ident || raw[i].text != "defined") {
      resolved.push_back(raw[i]);
      continue;
    }
    size_t j = i + 1;
    while (j < raw.size() && raw[j].kind == TokKind::Space) ++j;
    const bool paren = j < raw.size() && raw[j].text == "(";
    if (paren) {
      ++j;
      while (j < raw.size() && raw[j].kind == TokKind::Space) ++j;
    }
    if (j >= raw.size() || raw[j].kind != TokKind::Ident) return Fail("defined without a macro name");
    const bool is = Find(raw[j].text) != nullptr;
    if (paren) {
      ++j;
      while (j < raw.size() && raw[j].kind == TokKind::Space) ++j;
      if (j >= raw.size() || raw[j].text != ")") return Fail("defined( without its )");
    }
    resolved.push_back(fx::MakeTok(TokKind::Number, is ? "1" : "0"));
    i = j;
  }
  std::vector<Tok> expanded;
  size_t budget = kMaxExpandedTokens;
  if (!Expand(std::move(resolved), expanded, budget)) return false;
  std::string why;
  int64_t v = 0;
  ExpressionParser parser(expanded, why);
  if (!parser.Run(v)) return Fail(why);
  value = v != 0;
  return true;
}

// Returns true when the name is refused, with the reason in why.
bool BadIncludeName(const std::string& name, std::string& why) {
  if (name.empty()) {
    why = "#include names no file";
    return true;
  }
  if (name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':')) {
    why = "absolute include path \"" + name + "\"";
    return true;
  }
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    // Compares whole path parts, with either slash as separator: a/../b is refused, while a..b and
    // .../b pass.
    if (name.compare(start, end - start, "..") == 0 && end - start == 2) {
      why = "include path \"" + name + "\" climbs with \"..\"";
      return true;
    }
    start = end + 1;
  }
  return false;
}

// One open #if. taken says that a branch has already been chosen, so later ones stay off;
// outerActive is the state around the block and keeps everything in it off when false.
struct Conditional {
  int line = 0;
  bool outerActive = true;
  bool active = false;
  bool taken = false;
  bool sawElse = false;
};

// Each call registers its file anew, so a file included twice has two entries in files. The list
// of open conditionals is local, so an #if must be closed in the file that opened it.
bool Context::RunFile(const std::string& source, const std::string& name, int depth) {
  const uint32_t fileIndex = uint32_t(out.files.size());
  out.files.push_back(name);
  const std::string text = StripComments(source);
  std::vector<std::string> lines;
  // A line end closes a line and does not open another: "a\n" is one line. A carriage return
  // before it is dropped.
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    if (!lines.back().empty() && lines.back().back() == '\r') lines.back().pop_back();
    at = end + 1;
  }
  std::vector<Conditional> conds;
  for (size_t k = 0; k < lines.size(); ++k) {
    // One logical line: physical lines joined where a backslash ends them.
    const int first = int(k + 1);
    std::string logical = lines[k];
    int extra = 0;
    // A backslash on the last line has nothing to join and stays in the text.
    while (!logical.empty() && logical.back() == '\\' && k + 1 < lines.size()) {
      logical.pop_back();
      logical += lines[++k];
      ++extra;
    }
    file = name;
    line = first;
    const bool active = conds.empty() || conds.back().active;
    size_t p = logical.find_first_not_of(" \t\f\v");
    const bool directive = p != std::string::npos && logical[p] == '#';
    if (!directive) {
      // Skipped lines are still emitted, blank, to keep one output line per source line.
      if (!EmitLine(active ? logical : std::string(), fileIndex, first)) return false;
    } else {
      p = logical.find_first_not_of(" \t\f\v", p + 1);
      std::string word;
      while (p != std::string::npos && p < logical.size() && fx::IsIdentChar(logical[p])) word += logical[p++];
      const std::string rest = p == std::string::npos ? std::string() : logical.substr(p);
      std::string arg = rest;
      arg.erase(0, std::min(arg.size(), arg.find_first_not_of(" \t\f\v")));
      while (!arg.empty() && (arg.back() == ' ' || arg.back() == '\t')) arg.pop_back();
      bool keep = false;  // a line the compiler reads too
      if (word == "if" || word == "ifdef" || word == "ifndef") {
        if (int(conds.size()) >= kMaxConditionalDepth) return Fail("#if nests deeper than " + std::to_string(kMaxConditionalDepth));
        Conditional c;
        c.line = first;
        c.outerActive = active;
        bool v = false;
        // In a skipped block the condition is not evaluated, so an expression that would fail
        // there does no harm. The block is still pushed, so that its #endif finds a match.
        if (active) {
          if (word == "if") {
            if (!Evaluate(rest, v)) return false;
          } else {
            std::vector<Tok> t = TrimSpaces(fx::Tokenize(rest));
            if (t.empty() || t[0].kind != TokKind::Ident) return Fail("#" + word + " without a macro name");
            v = (Find(t[0].text) != nullptr) == (word == "ifdef");
          }
        }
        c.active = active && v;
        c.taken = c.active;
        conds.push_back(c);
      } else if (word == "elif") {
        if (conds.empty()) return Fail("#elif without #if");
        Conditional& c = conds.back();
        if (c.sawElse) return Fail("#elif after #else");
        bool v = false;
        // The condition is left unread once a branch was taken or when the surroundings are off.
        if (c.outerActive && !c.taken && !Evaluate(rest, v)) return false;
        c.active = c.outerActive && !c.taken && v;
        c.taken = c.taken || c.active;
      } else if (word == "else") {
        if (conds.empty()) return Fail("#else without #if");
        Conditional& c = conds.back();
        if (c.sawElse) return Fail("#else after #else");
        c.sawElse = true;
        c.active = c.outerActive && !c.taken;
        c.taken = true;
      } else if (word == "endif") {
        if (conds.empty()) return Fail("#endif without #if");
        conds.pop_back();
      } else if (!active) {
        // Directives of a skipped block are not read.
      } else if (word == "define") {
        if (!Define(rest)) return false;
      } else if (word == "undef") {
        std::vector<Tok> t = TrimSpaces(fx::Tokenize(rest));
        if (t.empty() || t[0].kind != TokKind::Ident) return Fail("#undef without a macro name");
        // Undefining an unknown name is allowed and leaves no event.
        if (macros.erase(t[0].text)) {
          out.macroEvents.push_back(PreprocessedEffect::MacroEvent{out.origins.size(), t[0].text, false, {}});
        }
      } else if (word == "include") {
        if (arg.size() < 2 || arg[0] != '"' || arg.find('"', 1) != arg.size() - 1) {
          return Fail("expected #include \"file\"");
        }
        const std::string included = arg.substr(1, arg.size() - 2);
        std::string why;
        if (BadIncludeName(included, why)) return Fail(why);
        if (depth + 1 > kMaxIncludeDepth) {
          return Fail("includes nest deeper than " + std::to_string(kMaxIncludeDepth) + " at \"" + included + "\"");
        }
        std::string body;
        // The name goes to the reader as written; it is not combined with the folder of the
        // including file.
        if (!reader || !reader(included, body)) return Fail("cannot open include file \"" + included + "\"");
        if (!RunFile(body, included, depth + 1)) return false;
        // The nested run moved the error position; the blank lines emitted below belong to this
        // file again.
        file = name;
        line = first;
      } else if (word == "error") {
        return Fail("#error " + arg);
      } else if (word == "pragma") {
        keep = true;
      } else if (!word.empty()) {
        return Fail("unknown directive #" + word);
      }
      if (word != "include" || !active) {
        if (!EmitLine(keep ? logical : std::string(), fileIndex, first)) return false;
      }
    }
    // Makes up for the lines swallowed by joining: three joined source lines give one line of text
    // and two blank ones.
    for (int k = 1; k <= extra; ++k) {
      if (!EmitLine(std::string(), fileIndex, first + k)) return false;
    }
  }
  if (!conds.empty()) {
    // Points at the innermost #if still open, not at the end of the file.
    line = conds.back().line;
    file = name;
    return Fail("#if without #endif");
  }
  return true;
}

}  // namespace

// A null text counts as empty. errors is added to, not cleared, and on failure out is emptied so
// that no half-built text gets used.
bool PreprocessEffect(const char* text, size_t length, const std::string& fileName,
                      const EffectIncludeReader& reader, PreprocessedEffect& out, std::vector<EffectError>& errors) {
  out = PreprocessedEffect();
  Context c{reader, out, errors, {}, 1, fileName, 0};
  const bool ok = c.RunFile(std::string(text ? text : "", text ? length : 0), fileName, 0);
  if (!ok) out = PreprocessedEffect();
  return ok;
}

}  // namespace tln::render
