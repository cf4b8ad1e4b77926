// The rate programs: "if (condition) rate = value; else rate = value;" statements over the
// instance's time, compiled once per description and run before each emission.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/stringtln.h"
#include "engine/scene/particles/ParticleSystem.h"

namespace tln {

namespace {

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Matches plain text, not whole words. Returns npos when nothing is found.
size_t Find(const char* text, size_t length, const char* what, size_t from) {
  const size_t n = std::strlen(what);
  for (size_t i = from; i + n <= length; ++i) {
    if (std::memcmp(text + i, what, n) == 0) return i;
  }
  return std::string::npos;
}

}  // namespace

// Evaluate and EmitDuration write slots 0 and 1 unchecked, so after a clear the rate and the time
// must be put back there, in that order, before either runs.
void RateExpression::Clear() {
  variables.clear();
  nodes.clear();
  statements.clear();
}

// Returns the slot for a token, adding one if needed. Kind 0 is the rate, 1 the time and 2 a
// constant. Names match by containing the word, and an unknown name counts as the rate. Equal
// constants share a slot.
int RateExpression::GetVariable(const char* token, size_t length, bool number) {
  const std::string text(token, length);
  int kind = 0;
  float value = 0.0f;
  if (number) {
    kind = 2;
    value = str_detail::ToFloat(str_detail::StrToDouble(text.c_str()));
  } else if (text.find("rate") != std::string::npos) {
    kind = 0;
  } else if (text.find("time") != std::string::npos) {
    kind = 1;
  }
  for (size_t i = 0; i < variables.size(); ++i) {
    if (variables[i].kind == kind && (kind != 2 || variables[i].value == value)) return static_cast<int>(i);
  }
  variables.push_back({kind, value});
  return static_cast<int>(variables.size() - 1);
}

// Reads one "left operator right" group that starts after position p and returns the position of
// the ')' or ';' that ended it, or length. Nested groups add their nodes first, so on return this
// group's node is the last in the list, which is how callers find it. "(time > 5)" gives one
// kGreater node with the time on the left and the constant 5 on the right.
size_t RateExpression::ParseExpression(size_t p, const char* text, size_t length, int depth) {
  Node node;
  bool right = false;
  size_t tokenStart = 0;
  bool inName = false;
  bool inNumber = false;
  // Ends the pending name or number and stores its slot on the current side; with no token open it
  // does nothing.
  auto flush = [&](size_t end) {
    if (!inName && !inNumber) return;
    const int v = GetVariable(text + tokenStart, end - tokenStart, inNumber);
    (right ? node.rightVariable : node.leftVariable) = v;
    inName = inNumber = false;
  };
  size_t i = p + 1;
  for (; i < length; ++i) {
    const char c = text[i];
    // Digits and underscores continue a name but cannot start one.
    if (IsLetter(c) || (inName && (c == '_' || IsDigit(c)))) {
      if (inNumber) flush(i);
      if (!inName) {
        inName = true;
        tokenStart = i;
      }
      continue;
    }
    if (!inName && (IsDigit(c) || c == '.')) {
      if (!inNumber) {
        inNumber = true;
        tokenStart = i;
      }
      continue;
    }
    flush(i);
    if (c == ')' || c == ';') break;
    if (c == '(') {
      // Deeper nesting than the limit is not followed: the rest reads at this level.
      if (depth + 1 >= kMaxNesting) continue;
      // i now stands on the nested group's closing character, and the loop's own step moves past
      // it.
      i = ParseExpression(i, text, length, depth + 1);
      (right ? node.rightNode : node.leftNode) = static_cast<int>(nodes.size() - 1);
      if (i >= length) break;
      continue;
    }
    const char n = i + 1 < length ? text[i + 1] : '\0';
    int op = kUnset;
    if (c == '&' && n == '&') op = kAnd;
    if (c == '|' && n == '|') op = kOr;
    if (c == '=' && n == '=') op = kEqual;
    if (c == '!' && n == '=') op = kNotEqual;
    if (op != kUnset) {
      // Skips the second character of the operator, or the '=' of "==" would be read again as an
      // assignment.
      ++i;
    } else {
      switch (c) {
        case '>': op = kGreater; break;
        case '<': op = kLess; break;
        case '=': op = kAssign; break;
        case '+': op = kPlus; break;
        case '-': op = kMinus; break;
        case '*': op = kTimes; break;
        case '/': op = kDivided; break;
        default: break;
      }
    }
    if (op != kUnset) {
      node.op = op;
      // Operands after the operator belong to the right side.
      right = true;
    }
  }
  // Text that ends without ')' or ';' may leave a token open.
  if (i >= length) flush(length);
  nodes.push_back(node);
  return std::min(i, length);
}

// Appends one statement per "if". For "if (time > 5) rate = 0; else rate = 20;" the condition, the
// first assignment and the second become nodes 0, 1 and 2, and the statement stores these indices,
// with -1 for a missing else. Indices stay valid while the node list grows, where pointers would
// not.
void RateExpression::Parse(const char* text) {
  if (!text) return;
  const size_t length = std::strlen(text);
  size_t at = Find(text, length, "if", 0);
  while (at != std::string::npos) {
    const size_t open = Find(text, length, "(", at + 2);
    if (open == std::string::npos) break;
    size_t stop = ParseExpression(open, text, length, 0);
    const int condition = static_cast<int>(nodes.size() - 1);
    // Starts after the condition's ')' and runs up to the ';' of the assignment.
    stop = ParseExpression(stop, text, length, 0);
    const int then = static_cast<int>(nodes.size() - 1);
    int otherwise = -1;
    const size_t elseAt = Find(text, length, "else", stop);
    const size_t nextIf = Find(text, length, "if", stop);
    // An "else" behind the next "if" belongs to that later statement.
    if (elseAt != std::string::npos && (nextIf == std::string::npos || elseAt < nextIf)) {
      stop = ParseExpression(elseAt + 4, text, length, 0);
      otherwise = static_cast<int>(nodes.size() - 1);
    }
    statements.push_back({condition, then, otherwise});
    if (stop >= length) break;
    at = Find(text, length, "if", stop);
  }
}

float RateExpression::ValueOf(int variable, int node) const {
  if (variable >= 0 && static_cast<size_t>(variable) < variables.size()) return variables[static_cast<size_t>(variable)].value;
  (void)node;  // a node as an operand runs as a statement, whose value is 0
  return 0.0f;
}

bool RateExpression::EvalCondition(int n, int depth) const {
  if (n < 0 || static_cast<size_t>(n) >= nodes.size() || depth > kMaxNesting) return false;
  const Node& node = nodes[static_cast<size_t>(n)];
  // And and or look at child nodes alone, so each side needs its own parentheses, as in "((time >
  // 1) && (time < 5))".
  if (node.op == kAnd || node.op == kOr) {
    const bool a = EvalCondition(node.leftNode, depth + 1);
    const bool b = EvalCondition(node.rightNode, depth + 1);
    return node.op == kAnd ? (a && b) : (a || b);
  }
  const float left = ValueOf(node.leftVariable, node.leftNode);
  const float right = ValueOf(node.rightVariable, node.rightNode);
  switch (node.op) {
    case kGreater: return left > right;
    case kLess: return left < right;
    case kEqual: return left == right;
    case kNotEqual: return left != right;
    default: return false;
  }
}

// Only an assignment has an effect; it writes the value on the right into the slot on the left.
void RateExpression::ExecNode(int n) {
  if (n < 0 || static_cast<size_t>(n) >= nodes.size()) return;
  const Node& node = nodes[static_cast<size_t>(n)];
  if (node.op != kAssign) return;
  if (node.leftVariable < 0 || static_cast<size_t>(node.leftVariable) >= variables.size()) return;
  variables[static_cast<size_t>(node.leftVariable)].value = ValueOf(node.rightVariable, node.rightNode);
}

void RateExpression::Run(const Statement& s) {
  if (EvalCondition(s.condition, 0)) {
    ExecNode(s.then);
  } else if (s.otherwise != -1) {
    ExecNode(s.otherwise);
  }
}

// Statements run in file order on the same rate slot, so a later one sees and may replace what an
// earlier one set. If none assigns, startRate comes back.
float RateExpression::Evaluate(float time, float startRate) {
  variables[1].value = time;
  variables[0].value = startRate;
  for (const Statement& s : statements) Run(s);
  return variables[0].value;
}

// Finds when emission ends by running each statement alone at a very late time with a rate of 100.
// If the rate comes out as 0, the constant compared with the time is a stop time, and the largest
// one wins. "if (time > 5) rate = 0;" gives 5, while a program that still emits then gives -1.
// Slots 0 and 1 are left changed, which does no harm to Evaluate, as it sets both first.
float RateExpression::EmitDuration() {
  variables[1].value = 1e12f;
  float stop = 0.0f;
  float start = 0.0f;
  for (const Statement& s : statements) {
    variables[0].value = 100.0f;
    Run(s);
    float u = 0.0f;
    if (s.condition >= 0 && static_cast<size_t>(s.condition) < nodes.size()) {
      const Node& c = nodes[static_cast<size_t>(s.condition)];
      auto isConstant = [&](int v) { return v >= 0 && static_cast<size_t>(v) < variables.size() && variables[static_cast<size_t>(v)].kind == 2; };
      auto isTime = [&](int v) { return v >= 0 && static_cast<size_t>(v) < variables.size() && variables[static_cast<size_t>(v)].kind == 1; };
      if (isTime(c.leftVariable) && isConstant(c.rightVariable)) u = variables[static_cast<size_t>(c.rightVariable)].value;
      if (isConstant(c.leftVariable) && isTime(c.rightVariable)) u = variables[static_cast<size_t>(c.leftVariable)].value;
    }
    if (variables[0].value == 0.0f) {
      stop = std::max(stop, u);
    } else {
      start = std::min(start, u);
    }
  }
  return start < stop ? stop : -1.0f;
}

}  // namespace tln
