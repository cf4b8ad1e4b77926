// The reader of the effect syntax over preprocessed text.
#include "platform/renderer/EffectText.h"
#include "platform/renderer/TechniqueFlags.h"

#include <charconv>
#include <cmath>
#include <map>

#include "platform/renderer/EffectTokens.h"

namespace tln::render {
namespace {

using fx::TokKind;

// Reads the preprocessed effect text into a description of its techniques, samplers and
// parameters, and leaves a second text for the shader compiler. Scan cuts the text into tokens
// that hold only offsets and a line; Run then walks them once, front to back, with m_at as the
// shared position. What the compiler must not see is overwritten with blanks in the second text,
// which keeps its length and line ends, so offsets and line numbers hold for both. Macro events
// are replayed along the way to work out each technique's flags. The first error ends the parse
// and clears both results.
struct PTok {
  TokKind kind = TokKind::Punct;
  size_t begin = 0;
  size_t end = 0;
  size_t line = 0;
};

// Folds only the letters A to Z, so the result does not depend on the locale.
bool SameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The value words of the enumerated states, with their Direct3D 9 numbers.
struct Word {
  const char* name;
  int32_t value;
};
constexpr Word kBlend[] = {{"Zero", 1},     {"One", 2},           {"SrcColor", 3},     {"InvSrcColor", 4},
                           {"SrcAlpha", 5}, {"InvSrcAlpha", 6},   {"DestAlpha", 7},    {"InvDestAlpha", 8},
                           {"DestColor", 9}, {"InvDestColor", 10}, {"SrcAlphaSat", 11}, {"BlendFactor", 14},
                           {"InvBlendFactor", 15}};
constexpr Word kCompare[] = {{"Never", 1},   {"Less", 2},     {"Equal", 3},        {"LessEqual", 4},
                             {"Greater", 5}, {"NotEqual", 6}, {"GreaterEqual", 7}, {"Always", 8}};
constexpr Word kCull[] = {{"None", 1}, {"CW", 2}, {"CCW", 3}};
constexpr Word kBlendOp[] = {{"Add", 1}, {"Subtract", 2}, {"RevSubtract", 3}, {"Min", 4}, {"Max", 5}};
constexpr Word kFill[] = {{"Point", 1}, {"Wireframe", 2}, {"Solid", 3}};
constexpr Word kFilter[] = {{"None", 0}, {"Point", 1}, {"Linear", 2}, {"Anisotropic", 3}};
constexpr Word kAddress[] = {{"Wrap", 1}, {"Mirror", 2}, {"Clamp", 3}, {"Border", 4}, {"MirrorOnce", 5}};
// true and false are settled before the words are tried, so only the third setting needs an entry.
constexpr Word kZEnable[] = {{"UseW", 2}};

struct StateName {
  const char* name;
  FxStateId id;
  const Word* words;
  size_t wordCount;
};
// Fills the last two fields of a StateName, the table and its length, so the two cannot drift
// apart.
#define TLN_WORDS(table) table, sizeof table / sizeof table[0]
const StateName kStates[] = {
    {"ZEnable", FxStateId::ZEnable, TLN_WORDS(kZEnable)},
    {"ZWriteEnable", FxStateId::ZWriteEnable, nullptr, 0},
    {"ZFunc", FxStateId::ZFunc, TLN_WORDS(kCompare)},
    {"AlphaBlendEnable", FxStateId::AlphaBlendEnable, nullptr, 0},
    {"SrcBlend", FxStateId::SrcBlend, TLN_WORDS(kBlend)},
    {"DestBlend", FxStateId::DestBlend, TLN_WORDS(kBlend)},
    {"BlendOp", FxStateId::BlendOp, TLN_WORDS(kBlendOp)},
    {"AlphaTestEnable", FxStateId::AlphaTestEnable, nullptr, 0},
    {"AlphaFunc", FxStateId::AlphaFunc, TLN_WORDS(kCompare)},
    {"AlphaRef", FxStateId::AlphaRef, nullptr, 0},
    {"CullMode", FxStateId::CullMode, TLN_WORDS(kCull)},
    {"FillMode", FxStateId::FillMode, TLN_WORDS(kFill)},
    {"ColorWriteEnable", FxStateId::ColorWriteEnable, nullptr, 0},
    {"StencilEnable", FxStateId::StencilEnable, nullptr, 0},
    {"FogEnable", FxStateId::FogEnable, nullptr, 0},
    {"DepthBias", FxStateId::DepthBias, nullptr, 0},
    {"SlopeScaleDepthBias", FxStateId::SlopeScaleDepthBias, nullptr, 0},
    {"VertexShader", FxStateId::VertexShader, nullptr, 0},
    {"PixelShader", FxStateId::PixelShader, nullptr, 0},
    {"Texture", FxStateId::Texture, nullptr, 0},
    {"MinFilter", FxStateId::MinFilter, TLN_WORDS(kFilter)},
    {"MagFilter", FxStateId::MagFilter, TLN_WORDS(kFilter)},
    {"MipFilter", FxStateId::MipFilter, TLN_WORDS(kFilter)},
    {"AddressU", FxStateId::AddressU, TLN_WORDS(kAddress)},
    {"AddressV", FxStateId::AddressV, TLN_WORDS(kAddress)},
    {"AddressW", FxStateId::AddressW, TLN_WORDS(kAddress)},
    {"MaxAnisotropy", FxStateId::MaxAnisotropy, nullptr, 0},
    {"MipMapLodBias", FxStateId::MipMapLodBias, nullptr, 0},
    {"BorderColor", FxStateId::BorderColor, nullptr, 0},
};
#undef TLN_WORDS

bool ParseReal(std::string_view text, float& value) {
  if (!text.empty() && (text.back() == 'f' || text.back() == 'F' || text.back() == 'h' || text.back() == 'H')) {
    text.remove_suffix(1);
  }
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto r = std::from_chars(text.data(), end, value);
  return r.ec == std::errc() && r.ptr == end && std::isfinite(value);
}

// What a state's value text says: a truth value, a number or one of its words.
void Understand(FxState& s) {
  // The id depends on the name alone. It is set even when the value is not understood, and a value
  // is still read when the name is unknown; in both cases the text stays in s.value.
  s.id = FxStateId::Unknown;
  const StateName* known = nullptr;
  for (const StateName& n : kStates) {
    if (SameWord(n.name, s.name)) known = &n;
  }
  if (known) s.id = known->id;
  std::string_view v = s.value;
  if (SameWord(v, "true") || SameWord(v, "false")) {
    s.kind = FxValueKind::Bool;
    s.number = SameWord(v, "true") ? 1 : 0;
    s.real = float(s.number);
    return;
  }
  const bool negative = !v.empty() && v[0] == '-';
  std::string_view digits = negative ? v.substr(1) : v;
  uint64_t n = 0;
  // The limits allow everything that fits 32 bits, signed or unsigned: from -2147483648 up to
  // 4294967295.
  if (fx::ParseInteger(digits, n) && n <= (negative ? uint64_t(INT32_MAX) + 1 : uint64_t(UINT32_MAX))) {
    s.kind = FxValueKind::Int;
    // Large unsigned values keep their bits, not their sign: 4294967295 is stored as -1 in number,
    // while real holds the positive value, rounded to float.
    s.number = negative ? int32_t(-int64_t(n)) : int32_t(uint32_t(n));
    s.real = float(negative ? -double(n) : double(n));
    return;
  }
  float f = 0.0f;
  if (ParseReal(v, f)) {
    s.kind = FxValueKind::Float;
    s.real = f;
    return;
  }
  // Words come last and only for a known state, since the same word has different numbers in
  // different tables: None is 1 for CullMode and 0 for a filter.
  if (known) {
    for (size_t i = 0; i < known->wordCount; ++i) {
      if (SameWord(known->words[i].name, v)) {
        s.kind = FxValueKind::Enum;
        s.number = known->words[i].value;
        return;
      }
    }
  }
}

bool IsSamplerType(std::string_view t) {
  return t == "sampler" || t == "sampler1D" || t == "sampler2D" || t == "sampler3D" || t == "samplerCUBE" ||
         t == "sampler_state" || t == "SamplerState";
}

// The effect's texture objects: reached by the sampler states that name them, never by shader
// code, and refused by the HLSL compiler, so their declarations leave the functions text.
bool IsEffectTextureType(std::string_view t) {
  return t == "texture" || t == "texture1D" || t == "texture2D" || t == "texture3D" || t == "textureCUBE";
}

bool IsModifier(std::string_view t) {
  return t == "static" || t == "const" || t == "uniform" || t == "extern" || t == "shared" || t == "volatile" ||
         t == "row_major" || t == "column_major" || t == "inline" || t == "precise" || t == "groupshared";
}

// Methods that read syntax start at m_at and on success leave it just past what they read. On
// failure they return false with an error already recorded, so callers pass the false on without
// adding another.
class Parser {
 public:
  Parser(const PreprocessedEffect& src, FxDescription& out, std::string& blanked, std::vector<EffectError>& errors)
      : m_src(src), m_text(src.text), m_out(out), m_blank(blanked), m_errors(errors) {}

  // Anything that is not a technique or one of the four skipped declarations must be a variable or
  // a function. Stray semicolons are allowed.
  bool Run() {
    Scan();
    while (m_at < m_toks.size()) {
      if (Is(";")) {
        ++m_at;
        continue;
      }
      if (IsWord("technique")) {
        if (!Technique()) return false;
      } else if (IsWord("struct") || IsWord("typedef") || IsWord("cbuffer") || IsWord("tbuffer")) {
        if (!SkipDeclaration()) return false;
      } else if (!Declaration()) {
        return false;
      }
    }
    return true;
  }

 private:
  void Scan() {
    size_t line = 0;
    bool lineStart = true;
    for (size_t i = 0; i < m_text.size();) {
      if (lineStart) {
        size_t j = i;
        while (j < m_text.size() && fx::IsBlank(m_text[j])) ++j;
        if (j < m_text.size() && m_text[j] == '#') {
          // A #pragma the preprocessor left for the compiler.
          while (j < m_text.size() && m_text[j] != '\n') ++j;
          // Leaves the line end itself to be scanned, as that is where the line is counted.
          i = j;
        }
        lineStart = false;
        if (i >= m_text.size()) break;
      }
      TokKind kind;
      const size_t end = fx::ScanToken(m_text, i, kind);
      if (kind == TokKind::Space) {
        for (size_t k = i; k < end; ++k) {
          if (m_text[k] == '\n') {
            ++line;
            lineStart = true;
          }
        }
        if (lineStart) {
          // Go back to just after the last line end, so that a directive there is seen.
          size_t last = end;
          while (last > i && m_text[last - 1] != '\n') --last;
          i = last;
          continue;
        }
      } else {
        m_toks.push_back(PTok{kind, i, end, line});
      }
      i = end;
    }
  }

  std::string_view Text(const PTok& t) const { return std::string_view(m_text).substr(t.begin, t.end - t.begin); }
  std::string_view Text(size_t i) const { return i < m_toks.size() ? Text(m_toks[i]) : std::string_view(); }
  // The text of the tokens from first up to, but not including, last, with each run of blanks and
  // line ends as one blank. An empty range gives an empty string.
  std::string Between(size_t first, size_t last) const {
    if (first >= last || first >= m_toks.size()) return std::string();
    const size_t b = m_toks[first].begin;
    const size_t e = m_toks[last - 1].end;
    std::string s;
    bool space = false;
    for (size_t i = b; i < e; ++i) {
      const char c = m_text[i];
      if (c == '\n' || fx::IsBlank(c)) {
        space = true;
        continue;
      }
      if (space && !s.empty()) s += ' ';
      space = false;
      s += c;
    }
    return s;
  }
  bool Is(const char* p) const {
    return m_at < m_toks.size() && m_toks[m_at].kind == TokKind::Punct && Text(m_at) == p;
  }
  bool IsWord(const char* w) const {
    return m_at < m_toks.size() && m_toks[m_at].kind == TokKind::Ident && Text(m_at) == w;
  }
  bool IsIdent() const { return m_at < m_toks.size() && m_toks[m_at].kind == TokKind::Ident; }

  // The error is placed at the current token, or on the line of the last token at the end of the
  // text. Some callers move m_at first so that the right token is named.
  bool Fail(const std::string& message) {
    const size_t line = m_at < m_toks.size() ? m_toks[m_at].line : (m_toks.empty() ? 0 : m_toks.back().line);
    const std::string near = m_at < m_toks.size() ? " near \"" + std::string(Text(m_at)) + "\"" : " at the end";
    m_errors.push_back(m_src.Where(line, message + near));
    return false;
  }
  bool Expect(const char* p) {
    if (!Is(p)) return Fail(std::string("expected \"") + p + "\"");
    ++m_at;
    return true;
  }
  bool Name(std::string& name, const char* what) {
    if (!IsIdent()) return Fail(std::string("expected ") + what);
    name = std::string(Text(m_at++));
    return true;
  }
  // Wipes the tokens from firstTok up to, but not including, lastTok, with the space between them.
  // Line ends survive, so the compiler's line numbers still match the origins.
  void Blank(size_t firstTok, size_t lastTok) {
    if (firstTok >= lastTok || lastTok > m_toks.size()) return;
    for (size_t i = m_toks[firstTok].begin; i < m_toks[lastTok - 1].end; ++i) {
      if (m_blank[i] != '\n') m_blank[i] = ' ';
    }
  }

  // From an opening bracket at m_at past its closing one; false when the text ends first.
  bool SkipBalanced(const char* open, const char* close) {
    // Counts just the one kind of bracket it was given. The caller must stand on the opening one,
    // or the count starts off wrong.
    int depth = 0;
    while (m_at < m_toks.size()) {
      if (Is(open)) ++depth;
      if (Is(close) && --depth == 0) {
        ++m_at;
        return true;
      }
      ++m_at;
    }
    return Fail(std::string("no closing \"") + close + "\"");
  }

  // Tokens up to (not past) a ';' or a ',' (when stopAtComma) outside brackets.
  bool ValueEnd(bool stopAtComma, size_t& end) {
    int depth = 0;
    for (size_t i = m_at; i < m_toks.size(); ++i) {
      const std::string_view t = m_toks[i].kind == TokKind::Punct ? Text(i) : std::string_view();
      // Commas and semicolons inside brackets do not end the value: in float4(1, 2, 3, 4), b the
      // value stops at the comma before b.
      if (t == "(" || t == "{" || t == "[") ++depth;
      if ((t == ")" || t == "}" || t == "]") && --depth < 0) {
        // Moves to the stray bracket so that the error names it. On success m_at is left alone and
        // only end is set.
        m_at = i;
        return Fail("unbalanced brackets");
      }
      if (depth == 0 && (t == ";" || (stopAtComma && t == ","))) {
        end = i;
        return true;
      }
    }
    m_at = m_toks.size();
    return Fail("expected \";\"");
  }

  // The block is optional, and its absence is no error. Each entry needs its semicolon, the last
  // one too. The whole block is blanked for the compiler.
  bool Annotations(std::vector<FxAnnotation>& out) {
    if (!Is("<")) return true;
    const size_t first = m_at++;
    while (!Is(">")) {
      if (m_at >= m_toks.size()) return Fail("no closing \">\" of annotations");
      FxAnnotation a;
      if (!Name(a.type, "an annotation type") || !Name(a.name, "an annotation name") || !Expect("=")) return false;
      size_t end = 0;
      if (!ValueEnd(false, end)) return false;
      a.value = Between(m_at, end);
      m_at = end + 1;
      out.push_back(std::move(a));
    }
    ++m_at;
    Blank(first, m_at);
    return true;
  }

  // `Name [ [index] ] = value ;` up to the closing brace of the block.
  bool States(std::vector<FxState>& out, FxPass* pass) {
    if (!Expect("{")) return false;
    while (!Is("}")) {
      if (m_at >= m_toks.size()) return Fail("no closing \"}\"");
      FxState s;
      if (!Name(s.name, "a state name")) return false;
      if (Is("[")) {
        ++m_at;
        uint64_t n = 0;
        if (m_at >= m_toks.size() || !fx::ParseInteger(Text(m_at), n) || n > uint64_t(INT32_MAX)) {
          return Fail("expected a state index");
        }
        s.index = int32_t(n);
        ++m_at;
        if (!Expect("]")) return false;
      }
      if (!Expect("=")) return false;
      // Set only inside a pass; the states of a sampler come with a null pass, so there these
      // names are ordinary states.
      FxCompileCall* call = nullptr;
      if (pass && SameWord(s.name, "VertexShader")) call = &pass->vertexShader;
      if (pass && SameWord(s.name, "PixelShader")) call = &pass->pixelShader;
      size_t end = 0;
      if (!ValueEnd(false, end)) return false;
      s.value = Between(m_at, end);
      if (call && IsWord("compile")) {
        ++m_at;
        if (!Name(call->profile, "a shader profile") || !Name(call->entry, "an entry function")) return false;
        if (!Is("(")) return Fail("expected the entry's arguments");
        const size_t open = m_at;
        if (!SkipBalanced("(", ")")) return false;
        // open is the opening parenthesis and m_at is just past the closing one, so this is the
        // text between them.
        call->arguments = Between(open + 1, m_at - 1);
        // ValueEnd found the semicolon earlier; stopping anywhere else means that something
        // follows the call.
        if (m_at != end) return Fail("expected \";\"");
      } else if (SameWord(s.name, "Texture") && s.value.size() >= 2 &&
                 ((s.value.front() == '<' && s.value.back() == '>') || (s.value.front() == '(' && s.value.back() == ')'))) {
        // Removes the brackets, so that <Diffuse> and (Diffuse) both leave the plain name Diffuse.
        s.value = s.value.substr(1, s.value.size() - 2);
        while (!s.value.empty() && s.value.front() == ' ') s.value.erase(0, 1);
        while (!s.value.empty() && s.value.back() == ' ') s.value.pop_back();
      }
      m_at = end + 1;
      Understand(s);
      out.push_back(std::move(s));
    }
    ++m_at;
    return true;
  }

  // The flag word and light count of the macros in force before text line `line`.
  bool TechniqueFlags(size_t line, FxTechnique& t) {
    // m_event only moves forward, so techniques must be handled in text order, as Run does. A
    // macro changed after the technique's first line is left for later techniques.
    while (m_event < m_src.macroEvents.size() && m_src.macroEvents[m_event].line < line) {
      const PreprocessedEffect::MacroEvent& e = m_src.macroEvents[m_event++];
      if (e.defined) {
        m_macros[e.name] = e.body;
      } else {
        m_macros.erase(e.name);
      }
    }
    t.lights = 0;
    auto count = m_macros.find("NUM_LIGHTS");
    // The recorded body is unexpanded, so NUM_LIGHTS has to be defined as a number itself and not
    // through another macro. Without it the count is 0.
    if (count != m_macros.end()) {
      uint64_t n = 0;
      if (!fx::ParseInteger(count->second, n) || n > uint64_t(kMaxTechniqueLights)) {
        return Fail("bad NUM_LIGHTS " + count->second + " for technique " + t.name);
      }
      t.lights = int32_t(n);
    }
    t.flags = TechniqueFlagsOf(m_macros, t.lights);
    auto word = m_macros.find(kTechniqueFlagWordMacro);
    if (word != m_macros.end()) {
      uint64_t n = 0;
      if (!fx::ParseInteger(word->second, n) || n > 0xFFFFFFFFull) {
        return Fail(std::string("bad ") + kTechniqueFlagWordMacro + " " + word->second + " for technique " + t.name);
      }
      // The word adds bits to those derived from the macros; it cannot clear any.
      t.flags |= uint32_t(n);
    }
    return true;
  }

  // The name is optional. The technique is blanked and added only after it was read in full, so no
  // partial one reaches the description.
  bool Technique() {
    const size_t first = m_at++;
    FxTechnique t;
    if (IsIdent()) t.name = std::string(Text(m_at++));
    // A refusal of its light count points at the technique.
    const size_t after = m_at;
    m_at = first;
    if (!TechniqueFlags(m_toks[first].line, t)) return false;
    m_at = after;
    if (!Annotations(t.annotations) || !Expect("{")) return false;
    while (!Is("}")) {
      if (m_at >= m_toks.size()) return Fail("no closing \"}\" of technique " + t.name);
      if (!IsWord("pass")) return Fail("expected a pass");
      ++m_at;
      FxPass p;
      if (IsIdent()) p.name = std::string(Text(m_at++));
      if (!Annotations(p.annotations) || !States(p.states, &p)) return false;
      t.passes.push_back(std::move(p));
    }
    ++m_at;
    Blank(first, m_at);
    m_out.techniques.push_back(std::move(t));
    return true;
  }

  // These stay in the compiler's text and are not recorded, nor are variables declared along with
  // a struct. Bodies in braces are stepped over whole, so a member's semicolon does not end the
  // declaration early.
  bool SkipDeclaration() {
    while (m_at < m_toks.size() && !Is(";")) {
      if (Is("{")) {
        if (!SkipBalanced("{", "}")) return false;
      } else {
        ++m_at;
      }
    }
    return Expect(";");
  }

  // Collects the constants of an initializer in order and ignores names and brackets: float4(1,
  // -2, 0.5, true) gives 1, -2, 0.5 and 1. Expressions are not computed.
  void Values(size_t first, size_t last, std::vector<float>& out) {
    for (size_t i = first; i < last; ++i) {
      const std::string_view t = Text(i);
      if (m_toks[i].kind == TokKind::Ident && (t == "true" || t == "false")) out.push_back(t == "true" ? 1.0f : 0.0f);
      if (m_toks[i].kind != TokKind::Number) continue;
      float v = 0.0f;
      uint64_t n = 0;
      if (fx::ParseInteger(t, n)) v = float(n);
      else if (!ParseReal(t, v)) continue;
      // A minus counts as a sign at the start or after punctuation other than a closing
      // parenthesis. In 3 - 2 it follows a number, so the values are 3 and 2.
      const bool negative = i > first && Text(i - 1) == "-" &&
                            (i - 1 == first || (m_toks[i - 2].kind == TokKind::Punct && Text(i - 2) != ")"));
      out.push_back(negative ? -v : v);
    }
  }

  // Reads a function, or one or more variables that share a type, as in float a = 1, b = 2;.
  // Whether it is a function shows only at the parenthesis after the name.
  bool Declaration() {
    const size_t start = m_at;
    std::string type;
    // Modifiers stay in the recorded type, but base is kept apart from them, so uniform sampler2D
    // is still recognized as a sampler.
    while (IsIdent() && IsModifier(Text(m_at))) {
      type += std::string(Text(m_at++)) + " ";
    }
    std::string base;
    if (!Name(base, "a declaration")) return false;
    type += base;
    if (Is("<")) {
      // vector<float, 4>, Texture2D<float4>: the type's own brackets.
      const size_t open = m_at;
      if (!SkipBalanced("<", ">")) return false;
      type += Between(open, m_at);
    }
    while (true) {
      std::string name;
      if (!Name(name, "a name")) return false;
      if (Is("(")) {
        // A function: its parameters, semantic and body stay for the compiler.
        if (!SkipBalanced("(", ")")) return false;
        while (Is(":")) {
          ++m_at;
          if (!IsIdent()) return Fail("expected a semantic");
          ++m_at;
          if (Is("(") && !SkipBalanced("(", ")")) return false;
        }
        // A declaration without a body ends here and also stays for the compiler.
        if (Is(";")) {
          ++m_at;
          return true;
        }
        if (!Is("{")) return Fail("expected the body of function " + name);
        return SkipBalanced("{", "}");
      }
      FxParameter p;
      p.type = type;
      p.name = name;
      if (Is("[")) {
        // open is the first token inside the brackets; m_at then steps back, because SkipBalanced
        // must start on the bracket itself.
        const size_t open = ++m_at;
        --m_at;
        if (!SkipBalanced("[", "]")) return false;
        uint64_t n = 0;
        // A distance of 2 means exactly one token between the brackets: [4] qualifies, while []
        // gives 1 and [N+1] gives 4.
        if (m_at - open == 2 && fx::ParseInteger(Text(open), n) && n <= uint64_t(INT32_MAX)) p.arrayCount = int32_t(n);
        else p.arrayCount = -1;  // sized by its initializer or an expression
      }
      while (Is(":")) {
        ++m_at;
        const size_t first = m_at;
        if (!IsIdent()) return Fail("expected a semantic");
        ++m_at;
        if (Is("(") && !SkipBalanced("(", ")")) return false;
        // A variable can carry several, such as a semantic and a register; they are joined in
        // source order.
        if (!p.semantic.empty()) p.semantic += " : ";
        p.semantic += Between(first, m_at);
      }
      if (!Annotations(p.annotations)) return false;
      const bool sampler = IsSamplerType(base);
      FxSampler s;
      if (Is("=")) {
        const size_t equals = m_at++;
        if (IsWord("sampler_state")) {
          ++m_at;
          if (!States(s.states, nullptr)) return false;
          // Blanks from the equals sign to the closing brace, which leaves the compiler a plain
          // sampler declaration.
          Blank(equals, m_at);
        } else {
          size_t end = 0;
          if (!ValueEnd(true, end)) return false;
          p.initializer = Between(m_at, end);
          Values(m_at, end, p.values);
          m_at = end;
        }
      }
      // A sampler is recorded with its type, name and states; what was gathered in p is dropped
      // for it.
      if (sampler) {
        s.type = type;
        s.name = name;
        m_out.samplers.push_back(std::move(s));
      } else {
        m_out.parameters.push_back(std::move(p));
      }
      if (Is(";")) {
        ++m_at;
        // Blanks from the first modifier, so a list of several textures disappears as a whole.
        if (IsEffectTextureType(base)) Blank(start, m_at);
        return true;
      }
      if (!Expect(",")) return false;
    }
  }

  const PreprocessedEffect& m_src;
  // Offsets are taken in this text, which stays as it was; blanking goes to m_blank, so Between
  // can still read what has been blanked.
  const std::string& m_text;
  FxDescription& m_out;
  std::string& m_blank;
  std::vector<EffectError>& m_errors;
  std::vector<PTok> m_toks;
  size_t m_at = 0;
  // The next macro event to replay; m_macros holds the macros in force after those before it.
  size_t m_event = 0;
  std::map<std::string, std::string> m_macros;
};

}  // namespace

// errors is added to, not cleared. On success functionsText is as long as the source text, line
// for line.
bool ParseEffect(const PreprocessedEffect& source, FxDescription& out, std::string& functionsText,
                 std::vector<EffectError>& errors) {
  out = FxDescription();
  // Must be an exact copy before parsing starts, because the parser blanks it by offsets into
  // source.text.
  functionsText = source.text;
  Parser parser(source, out, functionsText, errors);
  if (parser.Run()) return true;
  out = FxDescription();
  functionsText.clear();
  return false;
}

}  // namespace tln::render
