/*
 * Turns DX9-style HLSL into GLSL 330 together with tables of its uniforms, samplers and vertex
 * inputs. CompileDiagnosed checks the request, looks through the preprocessed text for what would
 * crash glslang, then parses, links and makes SPIR-V, which Translate renames, reflects and prints
 * as GLSL. CompileShader does this in the calling process, while ShaderCompiler::Compile sends the
 * request to a helper process and keeps the answer in a cache under one mutex. WriteShaderRecord
 * and ReadShaderRecord store a finished shader as bytes and must agree field for field. Failures
 * travel as text messages beside a null shader.
 */
#include "platform/renderer/ShaderCompiler.h"

#include <dlfcn.h>
#include <unistd.h>

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/MachineIndependent/localintermediate.h>
#include <glslang/SPIRV/GlslangToSpv.h>
#include <spirv_cross_c.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "platform/renderer/ShaderBytes.h"
#include "platform/renderer/ShaderPipe.h"
#include "platform/renderer/ShaderWorker.h"

namespace tln::render {

namespace {

// The file name is not stored here: Format adds it, so the steps that find an error need not know
// which file the text came from.
struct Diagnostic {
  int line;  // 0: none applies
  std::string message;
};

using Diagnostics = std::vector<Diagnostic>;

// The cast to unsigned char matters because toupper is undefined for negative values, which a
// plain char above 127 may hold.
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// "TEXCOORD" -> ("TEXCOORD", 0), "COLOR1" -> ("COLOR", 1); the trailing digits are the index.
std::pair<std::string, int> SplitSemantic(std::string_view semantic) {
  std::string upper = Upper(semantic);
  // Counts back over the trailing digits, so digits ends as the length of the base name:
  // "texcoord12" has 8 letters, which gives ("TEXCOORD", 12).
  size_t digits = upper.size();
  while (digits > 0 && std::isdigit(static_cast<unsigned char>(upper[digits - 1]))) --digits;
  int index = 0;
  // A name without digits keeps index 0, so COLOR and COLOR0 are the same input. At most two
  // digits reach stoi, which therefore cannot overflow; three or more give -1, an index that no
  // location table holds, and the semantic is then reported as having no location.
  if (digits < upper.size() && upper.size() - digits <= 2) index = std::stoi(upper.substr(digits));
  else if (digits < upper.size()) index = -1;
  return {upper.substr(0, digits), index};
}

// Vertex inputs at the locations of VertexSemantic; the terrain's height and block bytes are
// POSITION1 and POSITION2; TEXCOORD2..5 above them.
int VertexInputLocation(const std::string& base, int index) {
  struct Row {
    const char* base;
    int index;
    int location;
  };
  // The rows use each location from 0 to 15 once. Two semantics on one location would receive the
  // same GLSL name in Translate, so a new row needs a free number. The base must be upper case, as
  // SplitSemantic returns it.
  static constexpr Row kRows[] = {
      {"POSITION", 0, 0}, {"POSITIONT", 0, 1},    {"NORMAL", 0, 2},      {"COLOR", 0, 3},
      {"TEXCOORD", 0, 4}, {"TEXCOORD", 1, 5},     {"TANGENT", 0, 6},     {"BINORMAL", 0, 7},
      {"BLENDWEIGHT", 0, 8}, {"BLENDINDICES", 0, 9}, {"TEXCOORD", 2, 12}, {"TEXCOORD", 3, 13},
      {"TEXCOORD", 4, 14}, {"TEXCOORD", 5, 15},
      {"POSITION", 1, 10}, {"POSITION", 2, 11},
  };
  for (const Row& r : kRows)
    if (base == r.base && index == r.index) return r.location;
  return -1;
}

// The one table both stages' varyings take their locations from.
int VaryingLocation(const std::string& base, int index) {
  // TEXCOORD0..7 take 0..7, COLOR0..1 take 8 and 9, FOG takes 10. Translate turns the number into
  // the name both stages share: a vertex output COLOR1 and a pixel input COLOR1 both become
  // tln_v9, which is how GL joins them.
  if (base == "TEXCOORD" && index >= 0 && index < 8) return index;
  if (base == "COLOR" && (index == 0 || index == 1)) return 8 + index;
  if (base == "FOG" && index == 0) return 10;
  return -1;
}

int PixelOutputLocation(const std::string& base, int index) {
  // COLORn and SV_TARGETn mean the same output n. Anything else gives -1, which Translate reports
  // instead of guessing a target.
  if ((base == "COLOR" || base == "SV_TARGET") && index >= 0 && index < 4) return index;
  return -1;
}

// glslang's log lines "ERROR: 0:12: 'x' : undeclared identifier" become (12, "'x' : ...");
// its closing count ("ERROR: 1 compilation errors. ...") is dropped.
void ReadGlslangLog(const char* log, Diagnostics* out) {
  std::string_view text = log ? log : "";
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may lack a newline; end is then npos, line holds all that is left, and the
    // emptied text ends the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Lines with neither prefix, such as warnings, are passed over. The break at the end matters
    // because the prefix has been cut off the line by then, and what remains must not be tested
    // against the next one.
    for (std::string_view prefix : {"ERROR: ", "INTERNAL ERROR: "}) {
      if (line.substr(0, prefix.size()) != prefix) continue;
      line.remove_prefix(prefix.size());
      // "<string index>:<line>: <message>"
      size_t colon = line.find(':');
      size_t second = colon == std::string_view::npos ? colon : line.find(':', colon + 1);
      auto digits = [](std::string_view s) {
        return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
      };
      // For "0:12: 'x' : undeclared identifier" colon is 1 and second is 4, so the digits between
      // them give 12. The test for fewer than 9 digits keeps stoi within int. Without a first
      // colon second is npos too, and the other tests are not reached.
      if (second != std::string_view::npos && digits(line.substr(0, colon)) &&
          digits(line.substr(colon + 1, second - colon - 1)) && second - colon - 1 < 9) {
        int number = std::stoi(std::string(line.substr(colon + 1, second - colon - 1)));
        std::string_view message = line.substr(second + 1);
        while (!message.empty() && message.front() == ' ') message.remove_prefix(1);
        while (!message.empty() && (message.back() == ' ' || message.back() == '\r')) message.remove_suffix(1);
        out->push_back({number, std::string(message)});
      } else if (line.find("compilation errors") == std::string_view::npos &&
                 line.find("No code generated") == std::string_view::npos) {
        out->push_back({0, std::string(line)});
      }
      break;
    }
  }
}

// Gives "a.hlsl(12): message", or "a.hlsl: message" when no line is known.
std::string Format(std::string_view file, const Diagnostic& d) {
  std::string s(file);
  if (d.line > 0) s += "(" + std::to_string(d.line) + ")";
  return s + ": " + d.message;
}

// What follows a global's name in its declaration: "float4x4 M : WORLD;" gives its semantic,
// "sampler2D s : register(s3);" its register. Only the text outside every brace is read, so
// that the functions' own names and expressions are not taken for declarations.
struct GlobalDecl {
  // The semantic is held in upper case and the register class as a lower-case letter.
  // registerNumber is -1 exactly when registerClass is 0.
  std::string semantic;
  char registerClass = 0;
  int registerNumber = -1;
};

// Walks the text word by word, counting braces, and returns at the first place where the name
// stands at depth 0 with a ':' part after it. A use without one is passed over and the search goes
// on; an empty GlobalDecl means that nothing was found. It is given the request's own source, not
// the preprocessed text, which is why it has to step over comments itself.
GlobalDecl ScanGlobal(std::string_view text, std::string_view name) {
  int depth = 0;
  size_t i = 0;
  const size_t n = text.size();
  auto ident = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  // Returns the first position at or after `at` that is neither white space nor comment, or n. An
  // unclosed block comment runs to the end of the text.
  auto skipSpace = [&](size_t at) {
    while (at < n) {
      if (std::isspace(static_cast<unsigned char>(text[at]))) ++at;
      else if (text.substr(at, 2) == "//") {
        while (at < n && text[at] != '\n') ++at;
      } else if (text.substr(at, 2) == "/*") {
        size_t close = text.find("*/", at + 2);
        at = close == std::string_view::npos ? n : close + 2;
      } else break;
    }
    return at;
  };
  auto word = [&](size_t* at) {
    size_t s = *at;
    while (*at < n && ident(text[*at])) ++*at;
    return text.substr(s, *at - s);
  };
  while (i < n) {
    size_t at = skipSpace(i);
    if (at >= n) break;
    char c = text[at];
    // Depth is held at 0 or above, so a stray closing brace does not make the globals after it
    // look nested.
    if (c == '{') ++depth, i = at + 1;
    else if (c == '}') depth = std::max(0, depth - 1), i = at + 1;
    else if (c == '"') {
      // Strings are stepped over whole, so that a brace or a name inside one counts for nothing.
      size_t close = text.find('"', at + 1);
      i = close == std::string_view::npos ? n : close + 1;
    } else if (ident(c)) {
      size_t end = at;
      // word() has to run before the depth test: it moves `end` past the identifier. With the
      // operands swapped, a word inside braces would leave `end` where it was, and the loop would
      // stay on that word forever.
      const bool match = word(&end) == name && depth == 0;
      i = end;
      if (!match) continue;
      size_t k = skipSpace(end);
      // An array size may stand between the name and its colon, as in "float4 b[3] :
      // register(c8)"; it is stepped over.
      if (k < n && text[k] == '[') {
        size_t close = text.find(']', k);
        if (close == std::string_view::npos) return {};
        k = skipSpace(close + 1);
      }
      GlobalDecl decl;
      bool any = false;
      // One declaration may carry several parts, as in "x : WORLD : register(c4)", so each ':' is
      // read in turn and both the semantic and the register are kept.
      while (k < n && text[k] == ':') {
        k = skipSpace(k + 1);
        std::string what = Upper(word(&k));
        if (what.empty()) break;
        any = true;
        if (what == "REGISTER" || what == "PACKOFFSET") {
          k = skipSpace(k);
          if (k >= n || text[k] != '(') break;
          k = skipSpace(k + 1);
          std::string reg = Upper(word(&k));
          // A register is one letter and one to three digits, so stoi sees at most 999. "s3" gives
          // class 's' and number 3. The upper limit for samplers is tested in Translate, not here.
          if (what == "REGISTER" && reg.size() >= 2 && reg.size() <= 4 && std::isalpha(static_cast<unsigned char>(reg[0])) &&
              std::all_of(reg.begin() + 1, reg.end(), [](char d) { return d >= '0' && d <= '9'; })) {
            decl.registerClass = char(std::tolower(static_cast<unsigned char>(reg[0])));
            decl.registerNumber = std::stoi(reg.substr(1));
          }
          // Whatever follows the first word in the brackets is stepped over: of "packoffset(c1.y)"
          // word() takes "c1", and this find passes ".y".
          size_t close = text.find(')', k);
          if (close == std::string_view::npos) break;
          k = skipSpace(close + 1);
        } else {
          decl.semantic = what;
          k = skipSpace(k);
        }
      }
      if (any) return decl;
    } else i = at + 1;
  }
  return {};
}

// For the tokens of a function's head ("float4 main ( float2 p : VPOS ) : COLOR0"), the
// message for a parameter without a name that glslang would crash on, or empty: one with an
// array size before any name in any function, and any one without a name in the entry.
std::string UnnamedParameter(const std::vector<std::string>& head, std::string_view entry) {
  size_t open = 0;
  while (open < head.size() && head[open] != "(") ++open;
  // GlslangHazard calls this for each file-scope statement, so the tokens need not be a function
  // at all. Without a '(' or without a word before it there is nothing to check. An initialiser
  // such as "= float4(1, 2, 3)" does get through, but its head[open - 1] is "float4", so just the
  // array-size rule applies unless the entry has that name.
  if (open == 0 || open >= head.size()) return {};
  const bool isEntry = head[open - 1] == entry;
  static constexpr std::string_view kQualifiers[] = {"in", "out", "inout", "uniform", "const", "linear", "centroid",
                                                     "nointerpolation", "noperspective", "sample", "point", "line",
                                                     "triangle", "lineadj", "triangleadj"};
  // `words` counts the identifiers of the current parameter that are not qualifiers and stand
  // before its ':' or '='. A type and a name make 2: "in float2 p : VPOS" counts float2 and p,
  // while "float2 : VPOS" stops at 1 and is reported in the entry function. `any` tells "()" from
  // a parameter that holds something.
  int depth = 0, words = 0, parameter = 1;
  bool named = false, any = false;
  auto unnamed = [&]() {
    return "parameter " + std::to_string(parameter) + " of " +
           (isEntry ? std::string("the entry function") : "function \"" + head[open - 1] + "\"") + " has no name";
  };
  for (size_t k = open + 1; k < head.size(); ++k) {
    const std::string& t = head[k];
    if (depth == 0 && (t == ")" || t == ",")) {
      // "main(void)" has one word and no name, yet declares no parameter, so it is let through.
      const bool lone = words == 1 && parameter == 1 && !named && head[open + 1] == "void";
      if (isEntry && any && words < 2 && !lone) return unnamed();
      if (t == ")") return {};
      ++parameter, words = 0, named = false, any = false;
      continue;
    }
    any = true;
    if (t == "(" || t == "[") {
      // With fewer than two words before the '[', the size comes before a name, as in "float[4] :
      // COLOR". This is refused in any function, not just the entry.
      if (t == "[" && depth == 0 && !named && words < 2) return unnamed();
      ++depth;
    } else if (t == ")" || t == "]") {
      depth = std::max(0, depth - 1);
    } else if (depth == 0 && (t == ":" || t == "=")) {
      named = true;
    } else if (depth == 0 && !named && (std::isalpha(static_cast<unsigned char>(t[0])) || t[0] == '_') &&
               std::find(std::begin(kQualifiers), std::end(kQualifiers), t) == std::end(kQualifiers)) {
      ++words;
    }
  }
  return {};
}

// What glslang would crash on in the preprocessed text, as an error message, or empty: a
// second global of a name (glslang grows its uniform block with it), and parameters without
// a name (UnnamedParameter). Functions (a '(' before any ':' or '=') may be overloaded
// and are not counted as globals; annotations and template arguments in angle brackets are
// skipped.
std::string GlslangHazard(std::string_view text, std::string_view entry) {
  // Gathers the name of each file-scope declaration it recognises, then sorts them to find a pair.
  // The text is already preprocessed, so macros are expanded and comments gone. The first hazard
  // met ends the scan with its message.
  std::vector<std::string> names;
  std::vector<std::string> tokens;  // the statement so far, at file scope
  int braces = 0;
  auto ident = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  // After a function's parameters only ": SEMANTIC" belongs; glslang may take any other name
  // there for a declaration.
  auto afterParameters = [&]() {
    // Finds the ')' that closes the parameter list, then takes as a declared name each word after
    // it that does not follow a ':'. "float4 f ( ) : COLOR0" adds nothing, "float4 f ( ) x" adds
    // x. Statements without a '(' add nothing, since k is then already at the end.
    size_t k = 0;
    int depth = 0;
    while (k < tokens.size() && tokens[k] != "(") ++k;
    for (; k < tokens.size(); ++k) {
      if (tokens[k] == "(") ++depth;
      else if (tokens[k] == ")" && --depth == 0) break;
    }
    for (++k; k < tokens.size(); ++k)
      if (ident(tokens[k][0]) && tokens[k - 1] != ":") names.push_back(tokens[k]);
  };
  // Declarators split at the commas outside brackets; each one's name is its last identifier
  // before its first ':', '=' or '['. A name among its semantics that follows no ':' is one
  // glslang may take for another declaration.
  auto finish = [&]() {
    // A struct's body has been cleared away by its closing brace, so "struct S { ... } v;" arrives
    // here as just "v" and counts as a global. "struct S;" and typedefs declare no variable.
    if (tokens.empty() || tokens[0] == "struct" || tokens[0] == "typedef") return;
    int depth = 0;
    bool named = false, initialised = false;
    std::string last, previous;
    // For "float4 a , b [ 2 ] : X" `last` goes from float4 to a, the comma stores a, b replaces
    // the emptied `last`, '[' closes the name, and X is ignored because ':' stands before it. The
    // end of the statement stores b.
    for (const std::string& t : tokens) {
      const std::string before = std::exchange(previous, t);
      if (t == "(" && depth == 0 && !named) return afterParameters();
      // An opening bracket ends the declarator's name. While depth is above 0 tokens are ignored,
      // so the commas in "= float4(1, 2, 3, 4)" do not split the statement.
      if (t == "(" || t == "[") {
        if (depth++ == 0) named = true;
      } else if (t == ")" || t == "]") {
        depth = std::max(0, depth - 1);
      } else if (depth > 0) {
      } else if (t == ",") {
        if (!last.empty()) names.push_back(last);
        last.clear();
        named = initialised = false;
      } else if (t == ":" || t == "=") {
        named = true;
        // Once an initialiser has begun, its words are parts of an expression, not declarations.
        // The flag holds until the next comma at depth 0, even if a ':' follows, as in a
        // conditional expression.
        initialised = initialised || t == "=";
      } else if (ident(t[0]) && !std::isdigit(static_cast<unsigned char>(t[0]))) {
        if (!named) last = t;
        else if (!initialised && before != ":") names.push_back(t);
      }
    }
    if (!last.empty()) names.push_back(last);
  };
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    const char c = text[i];
    if (c == '#' || text.substr(i, 2) == "//") {  // directives the preprocessor leaves (#line, #pragma)
      while (i < n && text[i] != '\n') ++i;
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '"') {
      size_t close = text.find('"', i + 1);
      i = close == std::string_view::npos ? n : close + 1;
    } else if (c == '{') {
      // The head is looked at just once, at the outermost opening brace, while `tokens` still
      // holds it. Tokens are not gathered inside braces, so local variables cannot be mistaken for
      // globals.
      if (braces++ == 0) {
        std::string unnamed = UnnamedParameter(tokens, entry);
        if (!unnamed.empty()) return unnamed;
        afterParameters();
      }
      ++i;
    } else if (c == '}') {
      // A function body ends without a semicolon, so its closing brace has to end the statement.
      // Otherwise the next declaration would be read as part of the function's head.
      if (braces > 0 && --braces == 0) tokens.clear();
      ++i;
    } else if (braces > 0) {
      ++i;
    } else if (c == '<') {
      // Nested brackets are counted, so the skip ends at the matching '>'. Without one i passes n,
      // which ends the outer loop.
      int angles = 0;
      for (; i < n; ++i) {
        if (text[i] == '<') ++angles;
        else if (text[i] == '>' && --angles == 0) break;
      }
      ++i;
    } else if (c == ';') {
      std::string unnamed = UnnamedParameter(tokens, entry);
      if (!unnamed.empty()) return unnamed;
      finish();
      tokens.clear();
      ++i;
    } else if (ident(c)) {
      size_t end = i;
      while (end < n && ident(text[end])) ++end;
      // Two names or numbers in a row inside brackets are no array size; glslang's reading
      // of them may declare a global again.
      int brackets = 0;
      // Counts the '[' still open in this statement. "float a[N M]" is caught when M arrives while
      // N is the last token, and the message quotes "N M".
      for (const std::string& t : tokens) brackets += t == "[" ? 1 : t == "]" ? -1 : 0;
      if (brackets > 0 && !tokens.empty() && ident(tokens.back()[0]))
        return "an array size at \"" + tokens.back() + " " + std::string(text.substr(i, end - i)) + "\" is no expression";
      tokens.emplace_back(text.substr(i, end - i));
      i = end;
    } else {
      // Any other character becomes a token of its own. No token is ever empty, which the tests of
      // a token's first character rely on.
      tokens.emplace_back(1, c);
      ++i;
    }
  }
  std::sort(names.begin(), names.end());
  // adjacent_find sees just neighbours, so the names have to be sorted first.
  auto twice = std::adjacent_find(names.begin(), names.end());
  return twice == names.end() ? std::string() : "global \"" + *twice + "\" is declared twice";
}

// Destroying the context frees all that SPIRV-Cross allocated from it: the parsed module, the
// compiler, the resource lists and the strings it returns. Nothing else in Translate frees them,
// and whatever must outlive Translate has to be copied out.
struct SpvcContext {
  spvc_context context = nullptr;
  ~SpvcContext() {
    if (context) spvc_context_destroy(context);
  }
};

void SpvcError(void* userdata, const char* error) {
  static_cast<Diagnostics*>(userdata)->push_back({0, std::string("SPIR-V to GLSL: ") + (error ? error : "")});
}

// The line declaring input `name` ("in T name;", with or without a layout) of the GLSL:
// its first character and its length, and T; false when there is none.
bool FindInputDeclaration(const std::string& glsl, const std::string& name, size_t* at, size_t* length,
                          std::string* type) {
  // The leading space and the semicolon make the match exact: looking for tln_a1 does not stop at
  // tln_a12.
  const std::string tail = " " + name + ";";
  for (size_t end = glsl.find(tail); end != std::string::npos; end = glsl.find(tail, end + 1)) {
    const size_t line = glsl.rfind('\n', end) + 1;  // npos + 1 is 0
    const size_t in = glsl.find("in ", line);
    // "in " must start the line or follow the ") " of a layout. For "layout(location = 0) in vec3
    // tln_a0;" the type is then the text between it and the name, "vec3". A missing "in " gives
    // npos, which is above `end` and is skipped as well.
    if (in >= end || (in != line && glsl.compare(in - 2, 2, ") ") != 0)) continue;
    *at = line;
    *length = end + tail.size() - line;
    *type = glsl.substr(in + 3, end - in - 3);
    return true;
  }
  return false;
}

// A non-float vertex input is fed as floats, and a COLOR0 input as the bytes B, G, R, A: the
// declaration becomes a vec4 under another name and `name` the converted value.
bool RewriteVertexInput(std::string* glsl, const std::string& name, bool colour) {
  size_t at, length;
  std::string type;
  if (!FindInputDeclaration(*glsl, name, &at, &length, &type)) return false;
  // The component count is the last digit of the type: vec3 and ivec3 give 3, while float, int and
  // uint end in a letter and give 1.
  const int size = type.back() >= '2' && type.back() <= '4' ? type.back() - '0' : 1;
  const bool isFloat = type == "float" || type.rfind("vec", 0) == 0;
  if (!isFloat && type != "int" && type != "uint" && type.rfind("ivec", 0) != 0 && type.rfind("uvec", 0) != 0)
    return false;
  if (isFloat && !colour) return true;
  // A COLOR0 input vec4 tln_a3 becomes "#define tln_a3 tln_a3_fed.zyxw": blue arrives in x and red
  // in z, so the swizzle yields r, g, b, a. An ivec4 tln_a9 becomes "ivec4(tln_a9_fed.xyzw)". A
  // narrower type takes just the first letters.
  std::string value = name + "_fed." + std::string(colour ? "zyxw" : "xyzw").substr(0, size_t(size));
  if (!isFloat) value = type + "(" + value + ")";
  // The layout text in front of "in" is kept, because it holds the attribute location that
  // shader->inputs reports.
  const std::string layout = glsl->substr(at, glsl->find("in ", at) - at);
  glsl->replace(at, length, layout + "in vec4 " + name + "_fed;\n#define " + name + " " + value);
  return true;
}

// DX9's pixel position and face inputs are GL's built-in values: VPOS counts whole pixels
// from the target's first (GL's first row, as the device's targets hold the top row first),
// VFACE is positive on front faces.
bool RewritePixelInput(std::string* glsl, const std::string& name, const std::string& value) {
  size_t at, length;
  std::string type;
  if (!FindInputDeclaration(*glsl, name, &at, &length, &type)) return false;
  // The value is a vec4, which a GLSL constructor cuts to the type declared: "in vec2 tln_vpos;"
  // becomes a macro for vec2(vec4(gl_FragCoord.xy - 0.5, 0.0, 0.0)). The centre of the eleventh
  // pixel, 10.5, thus reads as 10.
  glsl->replace(at, length, "#define " + name + " " + type + "(" + value + ")");
  return true;
}

// Fills *shader in place and may leave it half filled on false, so the caller drops it then.
// Semantic, type and register errors clear `ok` and the loops go on, so one run reports them
// together; a failing SPIRV-Cross call returns at once.
bool Translate(const std::vector<uint32_t>& spirv, const ShaderRequest& request, CompiledShader* shader,
               Diagnostics* diags) {
  SpvcContext ctx;
  if (spvc_context_create(&ctx.context) != SPVC_SUCCESS) {
    diags->push_back({0, "SPIR-V to GLSL: no context"});
    return false;
  }
  // Set before the first parse, so that a failure in any later SPIRV-Cross call leaves its reason
  // in diags.
  spvc_context_set_error_callback(ctx.context, SpvcError, diags);
  spvc_parsed_ir ir = nullptr;
  spvc_compiler compiler = nullptr;
  if (spvc_context_parse_spirv(ctx.context, spirv.data(), spirv.size(), &ir) != SPVC_SUCCESS ||
      spvc_context_create_compiler(ctx.context, SPVC_BACKEND_GLSL, ir, SPVC_CAPTURE_MODE_TAKE_OWNERSHIP, &compiler) !=
          SPVC_SUCCESS)
    return false;
  spvc_resources resources = nullptr;
  if (spvc_compiler_create_shader_resources(compiler, &resources) != SPVC_SUCCESS) return false;
  // Copies the list out of SPIRV-Cross. A failed query counts as an empty list.
  auto list = [&](spvc_resource_type type) {
    const spvc_reflected_resource* items = nullptr;
    size_t count = 0;
    if (spvc_resources_get_resource_list_for_type(resources, type, &items, &count) != SPVC_SUCCESS) count = 0;
    return std::vector<spvc_reflected_resource>(items, items + count);
  };
  const bool vertex = request.stage == ShaderStage::Vertex;
  auto semanticOf = [&](SpvId id) {
    const char* s = spvc_compiler_get_decoration_string(compiler, id, SpvDecorationUserSemantic);
    return std::string(s ? s : "");
  };
  bool ok = true;
  std::vector<std::pair<std::string, bool>> rewrites;  // vertex input name, colour
  std::vector<std::pair<std::string, std::string>> builtIns;  // pixel input name, value

  // A stage variable is named after its location; GLSL 330 keeps the layout location of
  // vertex inputs and fragment outputs only.
  auto place = [&](SpvId id, int location, const char* prefix, bool layout) {
    // Varyings lose their location because GL then matches them by name, so the number has to live
    // in the name: TEXCOORD2 is tln_v2 in both stages. Vertex inputs and pixel outputs face the
    // device, which addresses them by location.
    if (layout) spvc_compiler_set_decoration(compiler, id, SpvDecorationLocation, unsigned(location));
    else spvc_compiler_unset_decoration(compiler, id, SpvDecorationLocation);
    const std::string name = prefix + std::to_string(location);
    spvc_compiler_set_name(compiler, id, name.c_str());
    return name;
  };
  auto unplaced = [&](const char* what, const std::string& semantic) {
    diags->push_back({0, std::string(what) + " semantic \"" + semantic + "\" has no location"});
    ok = false;
  };

  for (const spvc_reflected_resource& r : list(SPVC_RESOURCE_TYPE_STAGE_INPUT)) {
    const std::string semantic = semanticOf(r.id);
    auto [base, index] = SplitSemantic(semantic);
    // These two have no location to take. They get a marker name here, and once the GLSL text
    // exists RewritePixelInput replaces the declaration with the built-in value.
    if (!vertex && (base == "VPOS" || base == "VFACE") && index == 0) {
      const std::string name = base == "VPOS" ? "tln_vpos" : "tln_vface";
      spvc_compiler_unset_decoration(compiler, r.id, SpvDecorationLocation);
      spvc_compiler_set_name(compiler, r.id, name.c_str());
      builtIns.emplace_back(name, base == "VPOS" ? "vec4(gl_FragCoord.xy - 0.5, 0.0, 0.0)"
                                                 : "vec4(gl_FrontFacing ? 1.0 : -1.0)");
      continue;
    }
    const int location = vertex ? VertexInputLocation(base, index) : VaryingLocation(base, index);
    if (location < 0) {
      unplaced(vertex ? "vertex input" : "pixel input", semantic);
    } else if (vertex) {
      const std::string name = place(r.id, location, "tln_a", true);
      // The stored semantic has its index written out, so "COLOR" is recorded as "COLOR0" and the
      // two spellings look alike to whoever reads the table.
      shader->inputs.push_back({base + std::to_string(index), uint8_t(location)});
      rewrites.emplace_back(name, base == "COLOR" && index == 0);
    } else {
      place(r.id, location, "tln_v", false);
    }
  }
  for (const spvc_reflected_resource& r : list(SPVC_RESOURCE_TYPE_STAGE_OUTPUT)) {
    const std::string semantic = semanticOf(r.id);
    auto [base, index] = SplitSemantic(semantic);
    if (vertex && base == "POSITION" && index == 0) {
      // DX9's POSITION output is the clip-space position, which glslang keeps as a user output.
      spvc_compiler_unset_decoration(compiler, r.id, SpvDecorationLocation);
      // Makes the variable gl_Position. The flip and depth options set further down act on that
      // built-in, so they depend on this. POSITION1 as an output does not come here and is
      // reported as having no location.
      spvc_compiler_set_decoration(compiler, r.id, SpvDecorationBuiltIn, SpvBuiltInPosition);
      continue;
    }
    const int location = vertex ? VaryingLocation(base, index) : PixelOutputLocation(base, index);
    if (location < 0) unplaced(vertex ? "vertex output" : "pixel output", semantic);
    else place(r.id, location, vertex ? "tln_v" : "tln_o", !vertex);
  }
  // Globals: the members of the uniform blocks glslang gathers them in, each block a plain
  // uniform of a struct type named here, so that GL finds a member as "tln_g.<name>" (the
  // vertex stage's) or "tln_pg.<name>" (the pixel stage's): a vertex and a pixel shader
  // compiled apart declare other globals, and GL links two stages only when their uniforms of
  // one name agree, so each stage's globals are its own, as each D3D9 stage's constants are.
  int blocks = 0;
  const std::string prefix = vertex ? "tln_g" : "tln_pg";
  for (const spvc_reflected_resource& r : list(SPVC_RESOURCE_TYPE_UNIFORM_BUFFER)) {
    spvc_compiler_unset_decoration(compiler, r.id, SpvDecorationBinding);
    spvc_compiler_unset_decoration(compiler, r.id, SpvDecorationDescriptorSet);
    spvc_type block = spvc_compiler_get_type_handle(compiler, r.base_type_id);
    // The first block is plain "tln_g", a second one "tln_g1", so members of the same name in two
    // blocks keep different GL names.
    const std::string instance = prefix + (blocks ? std::to_string(blocks) : std::string());
    ++blocks;
    spvc_compiler_set_name(compiler, r.id, instance.c_str());
    for (unsigned m = 0; m < spvc_type_get_num_member_types(block); ++m) {
      spvc_type type = spvc_compiler_get_type_handle(compiler, spvc_type_get_member_type(block, m));
      ShaderUniform u;
      u.name = spvc_compiler_get_member_name(compiler, r.base_type_id, m);
      u.glName = instance + "." + u.name;
      u.semantic = ScanGlobal(request.source, u.name).semantic;
      switch (spvc_type_get_basetype(type)) {
        case SPVC_BASETYPE_FP32: u.kind = UniformKind::Float; break;
        case SPVC_BASETYPE_INT32: u.kind = UniformKind::Int; break;
        case SPVC_BASETYPE_UINT32:
        case SPVC_BASETYPE_BOOLEAN: u.kind = UniformKind::UInt; break;
        default:
          diags->push_back({0, "global \"" + u.name + "\": only scalars, vectors and matrices are supported"});
          ok = false;
          continue;
      }
      // glslang keeps an HLSL matrix's rows as SPIR-V's columns.
      u.rows = uint8_t(spvc_type_get_columns(type));
      u.columns = uint8_t(spvc_type_get_vector_size(type));
      // Dimensions are multiplied together, so an array [2][3] counts 6 elements. A size that is
      // not a literal sets 0, which the test below refuses along with a product beyond 32 bits.
      uint64_t elements = 1;
      const unsigned dims = spvc_type_get_num_array_dimensions(type);
      for (unsigned d = 0; d < dims; ++d) {
        if (!spvc_type_array_dimension_is_literal(type, d)) {
          elements = 0;
          break;
        }
        elements *= spvc_type_get_array_dimension(type, d);
      }
      if (dims > 0 && (elements == 0 || elements > UINT32_MAX)) {
        diags->push_back({0, "global \"" + u.name + "\": an array of no fixed size"});
        ok = false;
        continue;
      }
      // 0 means no array at all, which keeps "float4 a" apart from "float4 a[1]".
      u.arrayCount = dims > 0 ? uint32_t(elements) : 0;
      shader->uniforms.push_back(std::move(u));
    }
  }
  // Samplers: register(sN) first, then the free units in declaration order. glslang gives a
  // sampler without a register binding 0, so the registers are read from the text.
  std::vector<spvc_reflected_resource> samplers = list(SPVC_RESOURCE_TYPE_SAMPLED_IMAGE);
  // Two passes: samplers with an s register claim their units first, then the others fill the
  // gaps. With s0 and s2 claimed, the next two get units 1 and 3. In a single pass an early
  // sampler without a register could take a unit that a later one names.
  bool taken[kMaxShaderSamplers] = {};
  std::vector<int> units(samplers.size(), -1);
  std::vector<bool> placed(samplers.size(), false);
  for (size_t i = 0; i < samplers.size(); ++i) {
    const std::string name = spvc_compiler_get_name(compiler, samplers[i].id);
    const GlobalDecl decl = ScanGlobal(request.source, name);
    if (decl.registerClass != 's') continue;
    // Marked before the register is checked, so that a sampler with a bad register is reported
    // once and is not also given a free unit below.
    placed[i] = true;
    const int reg = decl.registerNumber;
    // The range test has to come first, since it guards the index into taken.
    if (reg >= kMaxShaderSamplers || taken[reg]) {
      diags->push_back({0, "sampler \"" + name + "\": register s" + std::to_string(reg) +
                               (reg >= kMaxShaderSamplers ? " is out of range" : " is taken twice")});
      ok = false;
      continue;
    }
    taken[reg] = true;
    units[i] = reg;
  }
  for (size_t i = 0; i < samplers.size(); ++i) {
    if (placed[i]) continue;
    int unit = 0;
    while (unit < kMaxShaderSamplers && taken[unit]) ++unit;
    if (unit == kMaxShaderSamplers) {
      diags->push_back({0, std::string("sampler \"") + spvc_compiler_get_name(compiler, samplers[i].id) +
                               "\": no texture unit is left"});
      ok = false;
      continue;
    }
    taken[unit] = true;
    units[i] = unit;
  }
  for (size_t i = 0; i < samplers.size(); ++i) {
    if (units[i] < 0) continue;
    // GLSL 330 without the 420pack extension has no binding layout, so the unit is handed on in
    // shader->samplers instead of in the text.
    spvc_compiler_unset_decoration(compiler, samplers[i].id, SpvDecorationBinding);
    spvc_compiler_unset_decoration(compiler, samplers[i].id, SpvDecorationDescriptorSet);
    spvc_type type = spvc_compiler_get_type_handle(compiler, samplers[i].type_id);
    ShaderSampler s;
    s.name = spvc_compiler_get_name(compiler, samplers[i].id);
    s.unit = uint8_t(units[i]);
    switch (spvc_type_get_image_dimension(type)) {
      case SpvDimCube: s.kind = SamplerKind::Cube; break;
      case SpvDim3D: s.kind = SamplerKind::Volume; break;
      default: s.kind = SamplerKind::Flat; break;
    }
    shader->samplers.push_back(std::move(s));
  }
  if (!list(SPVC_RESOURCE_TYPE_SEPARATE_IMAGE).empty() || !list(SPVC_RESOURCE_TYPE_SEPARATE_SAMPLERS).empty()) {
    diags->push_back({0, "separate textures and sampler states are not supported: use sampler2D / samplerCUBE"});
    ok = false;
  }
  // The semantic, type and register errors have been gathered by now; no GLSL is generated from a
  // shader that has any.
  if (!ok) return false;

  spvc_compiler_options options = nullptr;
  if (spvc_compiler_create_compiler_options(compiler, &options) != SPVC_SUCCESS) return false;
  spvc_compiler_options_set_uint(options, SPVC_COMPILER_OPTION_GLSL_VERSION, 330);
  spvc_compiler_options_set_bool(options, SPVC_COMPILER_OPTION_GLSL_ES, SPVC_FALSE);
  spvc_compiler_options_set_bool(options, SPVC_COMPILER_OPTION_GLSL_ENABLE_420PACK_EXTENSION, SPVC_FALSE);
  spvc_compiler_options_set_bool(options, SPVC_COMPILER_OPTION_GLSL_SEPARATE_SHADER_OBJECTS, SPVC_FALSE);
  // Emits each block as a uniform struct rather than a GL uniform buffer, which is what makes the
  // glName recorded above, "tln_g.<name>", a name GL can look up.
  spvc_compiler_options_set_bool(options, SPVC_COMPILER_OPTION_GLSL_EMIT_UNIFORM_BUFFER_AS_PLAIN_UNIFORMS, SPVC_TRUE);
  // The engine's clip space (y up, depth 0..1) onto GL's, as the fixed-function programs do.
  spvc_compiler_options_set_bool(options, SPVC_COMPILER_OPTION_FLIP_VERTEX_Y, vertex ? SPVC_TRUE : SPVC_FALSE);
  // The depth fix-up rewrites z as 2z - w: a depth of 0 becomes -w and a depth of w stays w, which
  // is GL's clip range. Pixel shaders write no position, so both options are off for them.
  spvc_compiler_options_set_bool(options, SPVC_COMPILER_OPTION_FIXUP_DEPTH_CONVENTION, vertex ? SPVC_TRUE : SPVC_FALSE);
  if (spvc_compiler_install_compiler_options(compiler, options) != SPVC_SUCCESS) return false;
  const char* glsl = nullptr;
  if (spvc_compiler_compile(compiler, &glsl) != SPVC_SUCCESS || !glsl) return false;
  // The text belongs to ctx and goes with it, hence the copy.
  shader->glsl = glsl;
  for (const auto& [name, colour] : rewrites) {
    if (!RewriteVertexInput(&shader->glsl, name, colour)) {
      diags->push_back({0, "vertex input \"" + name + "\" has a type the device cannot feed"});
      return false;
    }
  }
  for (const auto& [name, value] : builtIns) {
    // An input the function does not read has no declaration left.
    if (!RewritePixelInput(&shader->glsl, name, value) && shader->glsl.find(name) != std::string::npos) {
      diags->push_back({0, "pixel input \"" + name + "\" was not found in the GLSL"});
      return false;
    }
  }
  return true;
}

// Returns null on failure, and each such path leaves at least one message: where a library's log
// yields none, a general one is added. That fallback tests whether diags is empty, so the list
// should arrive empty.
std::shared_ptr<const CompiledShader> CompileDiagnosed(const ShaderRequest& request, Diagnostics* diags) {
  if (!IsShaderProfile(request.stage, request.profile)) {
    diags->push_back({0, "unknown " + std::string(request.stage == ShaderStage::Vertex ? "vertex" : "pixel") +
                             " shader profile \"" + std::string(request.profile) + "\""});
    return nullptr;
  }
  // glslang takes the length as an int, so a longer source could not be passed on whole.
  if (request.source.size() > size_t(INT_MAX)) {
    diags->push_back({0, "the source is too long"});
    return nullptr;
  }
  // Text holds no zero byte; glslang's scanner takes one for the end and loses its place.
  if (request.source.find('\0') != std::string_view::npos) {
    diags->push_back({0, "the source holds a zero byte"});
    return nullptr;
  }
  const std::string entry(request.entry);
  // The entry name goes to glslang as a C string, where a zero byte would cut it short and name
  // another function.
  if (entry.empty() || entry.find('\0') != std::string::npos) {
    diags->push_back({0, "no entry function named"});
    return nullptr;
  }
  static std::once_flag initialised;
  // glslang has to be initialised before the first TShader is made, and once is enough for the
  // process; call_once holds other threads back until it is done.
  std::call_once(initialised, [] { glslang::InitializeProcess(); });

  const EShLanguage language = request.stage == ShaderStage::Vertex ? EShLangVertex : EShLangFragment;
  const auto messages = EShMessages(EShMsgReadHlsl | EShMsgSpvRules | EShMsgHlslDX9Compatible);
  glslang::TShader unit(language);
  // glslang keeps pointers to the text and its length rather than copies, so both have to stay
  // alive and unchanged until the parse below is over.
  const char* text = request.source.data();
  const int length = int(request.source.size());
  unit.setStringsWithLengths(&text, &length, 1);
  unit.setEntryPoint(entry.c_str());
  unit.setSourceEntryPoint(entry.c_str());
  unit.setEnvInput(glslang::EShSourceHlsl, language, glslang::EShClientVulkan, 100);
  unit.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_0);
  unit.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
  // Semantics reach the SPIR-V as decorations, which place the inputs and outputs.
  unit.setEnvTargetHlslFunctionality1();
  // SPIR-V wants a location on each stage input and output, and HLSL gives none. The numbers
  // chosen here are provisional: Translate replaces or removes them by semantic.
  unit.setAutoMapLocations(true);
  {
    // A shader object of its own just for preprocessing, gone before the real parse. The hazard
    // check has to come before unit.parse, because that is where glslang would crash.
    // ForbidIncluder makes an #include fail, so the source has to be complete in itself.
    glslang::TShader first(language);
    first.setStringsWithLengths(&text, &length, 1);
    first.setEnvInput(glslang::EShSourceHlsl, language, glslang::EShClientVulkan, 100);
    std::string preprocessed;
    glslang::TShader::ForbidIncluder includer;
    if (!first.preprocess(GetDefaultResources(), 100, ENoProfile, false, false, messages, &preprocessed, includer)) {
      ReadGlslangLog(first.getInfoLog(), diags);
      if (diags->empty()) diags->push_back({0, "HLSL preprocessing failed"});
      return nullptr;
    }
    const std::string hazard = GlslangHazard(preprocessed, entry);
    if (!hazard.empty()) {
      diags->push_back({0, hazard});
      return nullptr;
    }
  }
  if (!unit.parse(GetDefaultResources(), 100, false, messages)) {
    ReadGlslangLog(unit.getInfoLog(), diags);
    if (diags->empty()) diags->push_back({0, "HLSL parsing failed"});
    return nullptr;
  }
  // Declared after `unit` so that it is destroyed first: glslang wants a program gone before the
  // shaders linked into it.
  glslang::TProgram program;
  program.addShader(&unit);
  if (!program.link(messages)) {
    const size_t before = diags->size();
    ReadGlslangLog(program.getInfoLog(), diags);
    if (diags->size() == before) diags->push_back({0, "linking failed"});
    return nullptr;
  }
  // glslang makes an empty program of a text without the entry function.
  if (program.getIntermediate(language)->getNumEntryPoints() < 1) {
    diags->push_back({0, "no entry function \"" + entry + "\""});
    return nullptr;
  }
  std::vector<uint32_t> spirv;
  spv::SpvBuildLogger logger;
  glslang::SpvOptions spvOptions;
  // Legalises what HLSL allows and SPIR-V does not (samplers passed to functions, for one).
  spvOptions.disableOptimizer = false;
  glslang::GlslangToSpv(*program.getIntermediate(language), spirv, &logger, &spvOptions);
  if (spirv.empty()) {
    diags->push_back({0, "no SPIR-V: " + logger.getAllMessages()});
    return nullptr;
  }
  auto shader = std::make_shared<CompiledShader>();
  // Hashes the same four fields as CompileInWorker, which compares this key with its own to see
  // that an answer belongs to its request.
  shader->key = ShaderKey(request.source, request.entry, request.stage, request.profile);
  shader->stage = request.stage;
  shader->profile = std::string(request.profile);
  shader->entry = entry;
  const size_t before = diags->size();
  if (!Translate(spirv, request, shader.get(), diags)) {
    if (diags->size() == before) diags->push_back({0, "SPIR-V to GLSL failed"});
    return nullptr;
  }
  return shader;
}

// ---- the serialized form ----

constexpr uint8_t kRecordMagic[4] = {'T', 'L', 'S', 'H'};
// ReadShaderRecord accepts exactly this number, so a change of the record's layout needs a new
// one, or old records would be read with the wrong fields.
constexpr uint32_t kRecordVersion = 1;

}  // namespace

// The match is exact, lower case included, and depends on the stage: "ps_3_0" is unknown for a
// vertex shader. The profile is checked, hashed and recorded, but is not passed to glslang.
bool IsShaderProfile(ShaderStage stage, std::string_view profile) {
  static constexpr std::string_view kVertex[] = {"vs_1_1", "vs_2_0", "vs_3_0"};
  static constexpr std::string_view kPixel[] = {"ps_2_0", "ps_2_a", "ps_3_0"};
  if (stage == ShaderStage::Vertex) return std::find(std::begin(kVertex), std::end(kVertex), profile) != std::end(kVertex);
  return std::find(std::begin(kPixel), std::end(kPixel), profile) != std::end(kPixel);
}

// Looks for the HLSL name, not glName. The pointer leads into this shader's own vector, so it is
// good as long as the shader lives; null means no such uniform.
const ShaderUniform* CompiledShader::FindUniform(std::string_view name) const {
  for (const ShaderUniform& u : uniforms)
    if (u.name == name) return &u;
  return nullptr;
}

uint64_t ShaderKey(std::string_view source, std::string_view entry, ShaderStage stage, std::string_view profile) {
  // FNV-1a over each field with its length first, so that no two requests run together.
  uint64_t h = 0xcbf29ce484222325ull;
  auto byte = [&h](uint8_t b) {
    h ^= b;
    h *= 0x100000001b3ull;
  };
  // The length goes in first, low byte first: source "ab" with entry "c" begins with 2 and source
  // "a" with entry "bc" begins with 1, though the joined letters are equal. Two requests can still
  // share a 64-bit hash, so Compile compares the texts as well.
  auto field = [&](std::string_view s) {
    const uint64_t n = s.size();
    for (int i = 0; i < 8; ++i) byte(uint8_t(n >> (8 * i)));
    for (char c : s) byte(uint8_t(c));
  };
  field(source);
  field(entry);
  byte(uint8_t(stage));
  field(profile);
  return h;
}

// Writes the fields in the order ReadShaderRecord takes them, each list led by its count. A field
// added or moved here has to change there too, along with the minimum sizes given to Count.
std::vector<uint8_t> WriteShaderRecord(const CompiledShader& shader) {
  ByteWriter w;
  w.bytes.assign(std::begin(kRecordMagic), std::end(kRecordMagic));
  w.U32(kRecordVersion);
  w.U64(shader.key);
  w.U8(uint8_t(shader.stage));
  w.Text(shader.profile);
  w.Text(shader.entry);
  w.Text(shader.glsl);
  w.U32(uint32_t(shader.uniforms.size()));
  for (const ShaderUniform& u : shader.uniforms) {
    w.Text(u.name);
    w.Text(u.glName);
    w.Text(u.semantic);
    w.U8(uint8_t(u.kind));
    w.U8(u.rows);
    w.U8(u.columns);
    w.U32(u.arrayCount);
  }
  w.U32(uint32_t(shader.samplers.size()));
  for (const ShaderSampler& s : shader.samplers) {
    w.Text(s.name);
    w.U8(s.unit);
    w.U8(uint8_t(s.kind));
  }
  w.U32(uint32_t(shader.inputs.size()));
  for (const ShaderInput& i : shader.inputs) {
    w.Text(i.semantic);
    w.U8(i.location);
  }
  // A member of a local object is not moved on return by itself; without std::move the whole
  // buffer would be copied.
  return std::move(w.bytes);
}

// Reads into a local shader and moves it to *out at the very end, so a refused record leaves *out
// as it was. A null pointer is read as zero bytes and fails at the magic.
bool ReadShaderRecord(const uint8_t* bytes, size_t size, CompiledShader* out, std::string* why) {
  ByteReader r{bytes, bytes ? size : 0, why, "shader record: "};
  if (r.left < 4 || std::memcmp(r.at, kRecordMagic, 4) != 0) return r.Fail("not a compiled shader");
  r.at += 4;
  r.left -= 4;
  uint32_t version;
  if (!r.U32(&version, "the version")) return false;
  if (version != kRecordVersion)
    return r.Fail("version " + std::to_string(version) + ", this build reads " + std::to_string(kRecordVersion));
  CompiledShader s;
  uint8_t stage;
  if (!r.U64(&s.key, "the key") || !r.U8(&stage, "the stage")) return false;
  // Tested as a number before the cast, so no ShaderStage holds an unknown value. The kinds
  // further down are treated the same way.
  if (stage > uint8_t(ShaderStage::Pixel)) return r.Fail("stage " + std::to_string(stage) + " is unknown");
  s.stage = ShaderStage(stage);
  if (!r.Text(&s.profile, "the profile") || !r.Text(&s.entry, "the entry", false) || !r.Text(&s.glsl, "the GLSL", false))
    return false;
  if (!IsShaderProfile(s.stage, s.profile)) return r.Fail("profile \"" + s.profile + "\" is not one of its stage");
  uint32_t n;
  // The least a uniform can take: three text lengths of 4 bytes, three single bytes and a 4-byte
  // array count, 19 in all. With 38 bytes left a count of 3 is refused, so a damaged count cannot
  // start a huge loop.
  if (!r.Count(&n, 4 * 3 + 3 + 4, "the uniform count")) return false;
  for (uint32_t i = 0; i < n; ++i) {
    ShaderUniform u;
    uint8_t kind;
    if (!r.Text(&u.name, "a uniform's name", false) || !r.Text(&u.glName, "a uniform's GL name", false) ||
        !r.Text(&u.semantic, "a uniform's semantic") || !r.U8(&kind, "a uniform's kind") ||
        !r.U8(&u.rows, "a uniform's rows") || !r.U8(&u.columns, "a uniform's columns") ||
        !r.U32(&u.arrayCount, "a uniform's array count"))
      return false;
    if (kind > uint8_t(UniformKind::UInt)) return r.Fail("uniform \"" + u.name + "\" has an unknown kind");
    if (u.rows < 1 || u.rows > 4 || u.columns < 1 || u.columns > 4)
      return r.Fail("uniform \"" + u.name + "\" is not 1..4 by 1..4");
    u.kind = UniformKind(kind);
    s.uniforms.push_back(std::move(u));
  }
  if (!r.Count(&n, 4 + 2, "the sampler count")) return false;
  for (uint32_t i = 0; i < n; ++i) {
    ShaderSampler smp;
    uint8_t kind;
    if (!r.Text(&smp.name, "a sampler's name", false) || !r.U8(&smp.unit, "a sampler's unit") ||
        !r.U8(&kind, "a sampler's kind"))
      return false;
    if (smp.unit >= kMaxShaderSamplers) return r.Fail("sampler \"" + smp.name + "\" has unit " + std::to_string(smp.unit));
    if (kind > uint8_t(SamplerKind::Volume)) return r.Fail("sampler \"" + smp.name + "\" has an unknown kind");
    smp.kind = SamplerKind(kind);
    s.samplers.push_back(std::move(smp));
  }
  if (!r.Count(&n, 4 + 1, "the input count")) return false;
  for (uint32_t i = 0; i < n; ++i) {
    ShaderInput in;
    if (!r.Text(&in.semantic, "an input's semantic", false) || !r.U8(&in.location, "an input's location")) return false;
    if (in.location >= kMaxVertexAttributeLocations)
      return r.Fail("input \"" + in.semantic + "\" has location " + std::to_string(in.location));
    s.inputs.push_back(std::move(in));
  }
  // Translate records inputs for the vertex stage alone, so such a record cannot have come from
  // it.
  if (s.stage == ShaderStage::Pixel && !s.inputs.empty()) return r.Fail("a pixel shader with vertex inputs");
  if (r.left != 0) return r.Fail(std::to_string(r.left) + " bytes after the record");
  *out = std::move(s);
  return true;
}

// Compiles in the calling process, without the cache or the helper. Messages are appended to
// *errors, which is not cleared first; a null errors drops them.
std::shared_ptr<const CompiledShader> CompileShader(const ShaderRequest& request, std::vector<std::string>* errors) {
  Diagnostics diags;
  auto shader = CompileDiagnosed(request, &diags);
  if (errors)
    for (const Diagnostic& d : diags) errors->push_back(Format(request.file, d));
  return shader;
}

std::string ShaderHelperPath() {
  static const std::string path = [] {
    std::string module;
    Dl_info self;
    // Asking for the address of this very function names the module that contains it, so the
    // helper is looked for beside the plug-in and not beside whatever program loaded it.
    if (dladdr(reinterpret_cast<void*>(&ShaderHelperPath), &self) && self.dli_fname) module = self.dli_fname;
    // The main program may be named without its folder.
    if (module.find('/') == std::string::npos) {
      char exe[PATH_MAX];
      // readlink does not end its result with a zero byte, so the string is built from the
      // returned length.
      const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
      module = n > 0 ? std::string(exe, size_t(n)) : std::string();
    }
    // Resolves symbolic links, so the folder is that of the real file. The result is malloc'ed and
    // has to be freed; if it fails, the unresolved path is used.
    char* real = realpath(module.c_str(), nullptr);
    if (real) {
      module = real;
      free(real);
    }
    const size_t slash = module.rfind('/');
    return (slash == std::string::npos ? std::string(".") : module.substr(0, slash)) + "/rendrix-shaderc";
  }();
  return path;
}

ShaderCompiler::ShaderCompiler() : ShaderCompiler(ShaderHelperPath()) {}

ShaderCompiler::ShaderCompiler(std::string helper, std::chrono::milliseconds answerBound)
    : worker_(std::make_unique<ShaderWorker>(std::move(helper), answerBound)) {}

// Defined here, where ShaderWorker.h is included, because unique_ptr needs the complete type to
// delete the worker.
ShaderCompiler::~ShaderCompiler() = default;

// True means that *out is an answer about this text, a failure included, and Compile keeps it.
// False is returned just for a helper that could not be started. The messages begin with ": "
// since Compile puts the file name in front.
bool ShaderCompiler::CompileInWorker(const ShaderRequest& request, Entry* out) {
  // The request's signature, stage and three lengths take 17 bytes beside the texts.
  if (request.source.size() + request.entry.size() + request.profile.size() > kMaxShaderRequestBytes - 17) {
    out->errors.push_back(": the source is too long");
    return true;
  }
  const std::vector<uint8_t> requestBytes = WriteShaderRequest(request);
  std::vector<uint8_t> answerBytes;
  std::string why;
  const ShaderWorker::Outcome outcome = worker_->Ask(requestBytes, &answerBytes, &why);
  if (outcome == ShaderWorker::Outcome::Missing) {
    out->errors.push_back(": " + why);
    return false;
  }
  if (outcome == ShaderWorker::Outcome::Answered) {
    ShaderAnswer answer;
    // The answer is compared by key and by its own stage, entry and profile before it is accepted.
    // One that holds errors and no shader has nothing to compare and is taken as it is.
    const uint64_t key = ShaderKey(request.source, request.entry, request.stage, request.profile);
    if (!ReadShaderAnswer(answerBytes.data(), answerBytes.size(), &answer, &why)) {
    } else if (answer.shader && (answer.shader->key != key || answer.shader->stage != request.stage ||
                                 answer.shader->entry != request.entry || answer.shader->profile != request.profile)) {
      why = "an answer for another request";
    } else {
      out->shader = std::move(answer.shader);
      out->errors = std::move(answer.errors);
      return true;
    }
    // Reached when an answer came but could not be read or was for another request; the next
    // request should not meet what is left of that exchange.
    worker_->Discard();
  }
  out->errors.push_back(": the shader compiler stopped on this text (" + why + ")");
  return true;
}

// The lock is held through the helper's whole answer, so compiles run one at a time and a second
// caller with the same text finds the first one's entry. Callers of compiledCount and
// workerProcess wait as well.
std::shared_ptr<const CompiledShader> ShaderCompiler::Compile(const ShaderRequest& request,
                                                              std::vector<std::string>* errors) {
  const uint64_t key = ShaderKey(request.source, request.entry, request.stage, request.profile);
  std::lock_guard<std::mutex> lock(mutex_);
  auto [first, last] = cache_.equal_range(key);
  const Entry* found = nullptr;
  for (auto it = first; it != last; ++it) {
    const Entry& e = it->second;
    // Entries with the same hash stand side by side in the cache, so a match needs all four fields
    // equal.
    if (e.stage == request.stage && e.source == request.source && e.entry == request.entry &&
        e.profile == request.profile)
      found = &e;
  }
  // Declared outside the if because found may point to it until the return.
  Entry unkept;
  if (!found) {
    Entry e{std::string(request.source), std::string(request.entry), std::string(request.profile), request.stage,
            nullptr, {}};
    // A helper that cannot be started is no answer about this text: nothing is kept.
    if (!CompileInWorker(request, &e)) {
      unkept = std::move(e);
      found = &unkept;
    } else {
      // Counts texts the helper path settled, failures included; cache hits and a helper that
      // could not be started do not count.
      ++compiled_;
      found = &cache_.emplace(key, std::move(e))->second;
    }
  }
  // The file name is no part of the key, and kept messages lack it. The same text compiled from
  // two files is one entry, and each caller sees its own file's name.
  if (errors)
    for (const std::string& line : found->errors) errors->push_back(std::string(request.file) + line);
  return found->shader;
}

size_t ShaderCompiler::compiledCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return compiled_;
}

int ShaderCompiler::workerProcess() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return int(worker_->process());
}

}  // namespace tln::render
