// The effect text front end: the preprocessor's directives and refusals, the reader of the
// effect syntax with its line-keeping blanking, and the flag word and light count each technique
// takes from the macros where its text begins.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/renderer/EffectText.h"

namespace tln::render {
// Runs effect texts held in strings through the preprocessor and the parser, and compares the
// text, the origins of its lines, the description and the errors with what is written out here.
// Includes come from a map of file names, so no shader file is read from disk. Parsing needs the
// preprocessor's result first: its origins lead each line of text back to a file and line, and
// errors are reported there. A refusal must give exactly one error and leave the outputs empty.
// PrintTo makes failed comparisons show errors in their formatted form.
void PrintTo(const EffectError& e, std::ostream* os) { *os << FormatEffectError(e); }
}  // namespace tln::render

namespace {

using tln::render::EffectError;
using tln::render::FxDescription;
using tln::render::FxStateId;
using tln::render::FxValueKind;
using tln::render::PreprocessedEffect;

using Files = std::map<std::string, std::string>;

// Preprocesses a text under the name main.fx. The reader looks up include names exactly as it
// receives them and returns false for one not in the map, which is how a file that cannot be
// opened is played.
bool Preprocess(const std::string& main, const Files& files, PreprocessedEffect& out, std::vector<EffectError>& errors) {
  auto reader = [&files](const std::string& name, std::string& text) {
    auto it = files.find(name);
    if (it == files.end()) return false;
    text = it->second;
    return true;
  };
  return tln::render::PreprocessEffect(main.data(), main.size(), "main.fx", reader, out, errors);
}

// Writes an input of fuzz_effect_text (the main text, then each file after a zero byte, its
// name on its first line) when TLN_EFFECT_TEXT_SEEDS names a folder: how
// tests/data/fuzz/fuzz_effect_text/ was made.
void KeepAsSeed(const std::string& name, const std::string& main, const Files& files) {
  const char* folder = std::getenv("TLN_EFFECT_TEXT_SEEDS");
  if (!folder) return;
  std::string bytes = main;
  // The zero byte is built with a count, because the literal "\0" taken as a string is empty and
  // would separate nothing.
  for (const auto& [file, text] : files) bytes += std::string(1, '\0') + file + "\n" + text;
  // Leaves out the huge inputs, such as the includes of a mebibyte each.
  if (bytes.size() > 65536) return;
  std::string seed;
  for (char c : name) seed += (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ? c : '_';
  std::ofstream(std::string(folder) + "/" + seed, std::ios::binary) << bytes;
}

// Every line with its blanks collapsed and trimmed, lines joined by '|'.
std::string Lines(const std::string& text) {
  std::string out;
  std::istringstream in(text);
  std::string line;
  bool first = true;
  while (std::getline(in, line)) {
    std::string squeezed;
    for (char c : line) {
      if (c == ' ' || c == '\t') {
        // A blank is added only after something else, which drops the ones at the start and joins
        // runs into one.
        if (!squeezed.empty() && squeezed.back() != ' ') squeezed += ' ';
      } else {
        // A carriage return is kept like any other character, so the case with CR LF passes only
        // if the preprocessor took it out.
        squeezed += c;
      }
    }
    while (!squeezed.empty() && squeezed.back() == ' ') squeezed.pop_back();
    out += (first ? "" : "|") + squeezed;
    first = false;
  }
  // Reading by lines hides a newline at the very end. The extra bar brings it back, so "yes" and
  // "yes" with a newline stay different.
  if (!text.empty() && text.back() == '\n') out += "|";
  return out;
}

// Gives one line of the text, counted from 0, or a marker text if there are fewer lines.
std::string Line(const std::string& text, size_t index) {
  std::istringstream in(text);
  std::string line;
  for (size_t i = 0; std::getline(in, line); ++i) {
    if (i == index) return line;
  }
  return "<none>";
}

// The expected text is in the form Lines gives. A directive leaves an empty line behind, so a
// define followed by "x 1 y" is written "|x 1 y".
struct ExpandCase {
  const char* name;
  std::string main;
  Files files;
  std::string lines;
};

TEST(EffectPreprocess, DirectivesGiveTheirTextLineForLine) {
  // In the pasting case VsMain becomes VS_NAME( dSk ), the blanks round the argument go, and the
  // paste gives Vs_dSk. Where a parameter is used twice, x##2 takes the argument as written and
  // gives A2, while the plain x expands to 1. For x-N with N as -1 the result is "x- -1", since
  // two signs together would be another token. A backslash uses up two lines, hence two bars
  // before 1+2. A newline at the end of a text opens no further line.
  const ExpandCase cases[] = {
      {"object macro", "#define A 1\nx A y", {}, "|x 1 y"},
      {"function macro pastes", "#define VS_NAME(s) Vs_##s\n#define VsMain VS_NAME( dSk )\nVsMain(i)", {}, "||Vs_dSk(i)"},
      {"paste of an empty argument", "#define P(a, b) a##b\nP(x, ) P(, y)", {}, "|x y"},
      {"pastes in a row make one token", "#define C(a, b, c) a ## b##c\nC(x, 1, y) C(, , z)", {}, "|x1y z"},
      {"a pasted argument goes in as written", "#define A 1\n#define P(x) x##2 x\nP(A)", {}, "||A2 1"},
      {"lines may end in CR LF", "#define A 1\r\nA\r\n", {}, "|1"},
      {"stringize", "#define S(x) #x\nS( a  \"q\" )", {}, "|\"a \\\"q\\\"\""},
      {"arguments expand before they go in", "#define A 2\n#define F(x) x+x\nF(A)", {}, "||2+2"},
      {"a name without parentheses stays", "#define F(x) x\nF + F(3)", {}, "|F + 3"},
      {"a body naming a function macro takes the call after it", "#define G(x) [x]\n#define H G\nH(4)", {}, "||[4]"},
      {"variadic", "#define V(a, ...) a:__VA_ARGS__\nV(1, 2, 3)", {}, "|1:2, 3"},
      {"a macro put beside a sign keeps them apart", "#define N -1\nx-N", {}, "|x- -1"},
      {"undef", "#define A 1\n#undef A\nA", {}, "||A"},
      {"ifdef and else", "#define A\n#ifdef A\nyes\n#else\nno\n#endif", {}, "||yes|||"},
      {"ifndef", "#ifndef A\nyes\n#endif", {}, "|yes|"},
      {"elif chain", "#define N 2\n#if N == 1\none\n#elif N == 2\ntwo\n#else\nother\n#endif", {}, "||||two|||"},
      {"arithmetic and defined",
       "#define A\n#if (2 * 3 + 1) % 4 == 3 && defined(A) && !defined B && (0x10 >> 2) == 4 && -1 < 0\nyes\n#endif",
       {},
       "||yes|"},
      {"ternary, bits and a character", "#if (1 ? 6 & 3 : 0) == 2 && (5 ^ 1 | 8) == 12 && 'a' == 97 && ~0 == -1\nyes\n#endif",
       {},
       "|yes|"},
      {"a name no macro stands for is 0", "#if UNKNOWN\nno\n#else\nyes\n#endif", {}, "|||yes|"},
      {"skipped blocks are not read", "#if 0\n#if 1/0\n#endif\n#error never\n#bogus\n#endif\nend", {}, "||||||end"},
      {"an else inside a skipped block",
       "#if 0\n#if 1\nA\n#else\nB\n#endif\n#else\nC\n#endif",
       {},
       "|||||||C|"},
      {"a backslash joins lines, and each keeps its place", "#define A 1+\\\n2\nA", {}, "||1+2"},
      {"comments go, lines stay", "a /* x\n#define B 9\n y */ b // c\n#define C 2 // d\nB C", {}, "a||b||B 2"},
      {"a comment marker inside a string stays", "s = \"// not a comment\";", {}, "s = \"// not a comment\";"},
      {"pragma passes through", "#pragma pack_matrix(row_major)\nx", {}, "#pragma pack_matrix(row_major)|x"},
      {"include puts the file in place", "#include \"a.fx\"\nmain X", {{"a.fx", "#define X 3\nX"}}, "|3|main 3"},
      {"include into a subfolder", "#include \"sub/b.fx\"", {{"sub/b.fx", "b"}}, "b"},
      {"macros defined in an include hold after it", "#include \"lib.fx\"\nVS_NAME(x)", {{"lib.fx", "#define VS_NAME(s) Vs_##s\n"}},
       "|Vs_x"},
      {"a self-referencing macro stays as it is", "#define A A\nA", {}, "|A"},
      {"two macros naming each other", "#define A B\n#define B A\nA B", {}, "||A B"},
      {"a function macro calling itself", "#define f(x) f(x+1)\nf(1)", {}, "|f(1+1)"},
  };
  for (const ExpandCase& c : cases) {
    KeepAsSeed(c.name, c.main, c.files);
    PreprocessedEffect out;
    std::vector<EffectError> errors;
    ASSERT_TRUE(Preprocess(c.main, c.files, out, errors)) << c.name << ": " << (errors.empty() ? "" : errors[0].message);
    EXPECT_EQ(Lines(out.text), c.lines) << c.name;
    // One more than the number of newlines. Every line of text must have an origin; for an empty
    // text the number of origins is left open.
    size_t textLines = 1;
    for (char ch : out.text) textLines += ch == '\n';
    EXPECT_EQ(out.origins.size(), out.text.empty() ? out.origins.size() : textLines) << c.name;
  }
}

TEST(EffectPreprocess, OriginsNameTheFileAndLineOfEveryTextLine) {
  const Files files = {{"a.fx", "a1\n#include \"b.fx\"\na3"}, {"b.fx", "b1\nb2"}};
  PreprocessedEffect out;
  std::vector<EffectError> errors;
  ASSERT_TRUE(Preprocess("m1\n#include \"a.fx\"\nm3", files, out, errors));
  // An include's own line is replaced by the lines of its file, so three, three and two lines give
  // six after the two includes are gone.
  EXPECT_EQ(Lines(out.text), "m1|a1|b1|b2|a3|m3");
  const std::vector<std::pair<std::string, int>> want = {{"main.fx", 1}, {"a.fx", 1}, {"b.fx", 1},
                                                         {"b.fx", 2},    {"a.fx", 3}, {"main.fx", 3}};
  ASSERT_EQ(out.origins.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    // Where takes a line of the text counted from 0 and gives a line of the file counted from 1.
    const EffectError at = out.Where(i, "x");
    EXPECT_EQ(at.file, want[i].first) << i;
    EXPECT_EQ(at.line, want[i].second) << i;
  }
  EXPECT_EQ(tln::render::FormatEffectError(out.Where(2, "bad")), "b.fx(1): bad");
}

// A chain of files f1 .. fn, each including the next.
Files Chain(int n) {
  Files files;
  for (int i = 1; i <= n; ++i) {
    // Each file is one include line, except the last, which holds the text to be found at the
    // bottom.
    files["f" + std::to_string(i)] = i < n ? "#include \"f" + std::to_string(i + 1) + "\"" : "deepest";
  }
  return files;
}

TEST(EffectPreprocess, IncludesNestThirtyTwoDeep) {
  PreprocessedEffect out;
  std::vector<EffectError> errors;
  // The main text takes f1, so f32 is 32 includes deep, the most allowed. Chain(33) below goes one
  // past it.
  ASSERT_TRUE(Preprocess("#include \"f1\"", Chain(32), out, errors));
  EXPECT_EQ(out.text, "deepest");
  // Every include line was replaced on the way, so the only line left belongs to the deepest file.
  EXPECT_EQ(out.Where(0, "").file, "f32");
}

// The error is compared whole: file, line and message must all match.
struct RefusalCase {
  const char* name;
  std::string main;
  Files files;
  EffectError error;
};

TEST(EffectPreprocess, RefusesWithTheFileLineAndReason) {
  std::string growing;
  for (int i = 1; i <= 20; ++i) growing += "#define A" + std::to_string(i) + " A" + std::to_string(i - 1) + " A" + std::to_string(i - 1) + "\n";
  growing += "A20";
  std::string selfInclude = "#include \"self.fx\"\n#include \"self.fx\"\n";
  // A file of 1024 lines taken 1025 times, and one of a mebibyte line taken 17 times.
  std::string manyIncludes;
  // 1025 * 1024 is 1049600 lines, just past the limit of 1048576: the first 1024 includes fill it
  // exactly and the last one crosses it.
  for (int i = 0; i < 1025; ++i) manyIncludes += "#include \"lines.fx\"\n";
  std::string bigIncludes;
  // Sixteen of these reach 16 MiB, the seventeenth goes past it.
  for (int i = 0; i < 17; ++i) bigIncludes += "#include \"big.fx\"\n";
  const Files large = {{"lines.fx", std::string(1024, '\n')}, {"many.fx", manyIncludes},
                       {"big.fx", std::string(size_t(1) << 20, 'x')}, {"bigs.fx", bigIncludes}};
  // The place is where the trouble is found or began. A missing #endif is reported at its #if,
  // also when that stands in an include. An include that nests too deep is reported in the file
  // that asks for it, so the chain of 33 names f32. A limit on size names the file whose text
  // crosses it. Bad paths are refused before a file is looked up, so an absolute or climbing path
  // does not end as a file that cannot be opened.
  const RefusalCase cases[] = {
      {"absolute include", "x\n#include \"/etc/passwd\"", {}, {"main.fx", 2, "absolute include path \"/etc/passwd\""}},
      {"absolute with a drive", "#include \"C:\\shaders\\a.fx\"", {}, {"main.fx", 1, "absolute include path \"C:\\shaders\\a.fx\""}},
      {"climbing include", "#include \"../secret.fx\"", {}, {"main.fx", 1, "include path \"../secret.fx\" climbs with \"..\""}},
      {"climbing from inside", "#include \"a/../../b.fx\"", {}, {"main.fx", 1, "include path \"a/../../b.fx\" climbs with \"..\""}},
      {"missing include", "\n\n#include \"none.fx\"", {}, {"main.fx", 3, "cannot open include file \"none.fx\""}},
      {"include without quotes", "#include lib.fx", {}, {"main.fx", 1, "expected #include \"file\""}},
      {"depth 33", "#include \"f1\"", Chain(33), {"f32", 1, "includes nest deeper than 32 at \"f33\""}},
      {"a file including itself", "#include \"self.fx\"", {{"self.fx", selfInclude}},
       {"self.fx", 1, "includes nest deeper than 32 at \"self.fx\""}},
      {"error in an include names it", "#include \"a.fx\"", {{"a.fx", "ok\n#error stop here"}}, {"a.fx", 2, "#error stop here"}},
      {"endif without if", "#endif", {}, {"main.fx", 1, "#endif without #if"}},
      {"else after else", "#if 1\n#else\n#else\n#endif", {}, {"main.fx", 3, "#else after #else"}},
      {"elif after else", "#if 1\n#else\n#elif 1\n#endif", {}, {"main.fx", 3, "#elif after #else"}},
      {"if without endif", "a\n#ifdef A\nb", {}, {"main.fx", 2, "#if without #endif"}},
      {"an include's if must end in it", "#include \"a.fx\"\n#endif", {{"a.fx", "#if 1"}}, {"a.fx", 1, "#if without #endif"}},
      {"unknown directive", "#fancy", {}, {"main.fx", 1, "unknown directive #fancy"}},
      {"expression ends early", "#if 1 +\n#endif", {}, {"main.fx", 1, "#if expression ends early"}},
      {"division by zero", "#if 1 / (2 - 2)\n#endif", {}, {"main.fx", 1, "division by zero in #if"}},
      {"a float in if", "#if 1.5\n#endif", {}, {"main.fx", 1, "bad number 1.5 in #if"}},
      {"unclosed parenthesis", "#if (1\n#endif", {}, {"main.fx", 1, "expected ) in #if"}},
      {"deep parentheses", "#if " + std::string(300, '(') + "1" + std::string(300, ')') + "\n#endif", {},
       {"main.fx", 1, "the #if expression nests too deep"}},
      {"macro call without its end", "#define F(x) x\nF(1", {}, {"main.fx", 2, "the call of macro F has no closing parenthesis"}},
      {"wrong argument count", "#define F(x, y) x\nF(1)", {}, {"main.fx", 2, "macro F takes 2 arguments, given 1"}},
      {"define without a name", "#define", {}, {"main.fx", 1, "#define without a macro name"}},
      {"define of defined", "#define defined 1", {}, {"main.fx", 1, "\"defined\" cannot be a macro name"}},
      {"a parameter twice", "#define F(a, a) a", {}, {"main.fx", 1, "macro F names parameter a twice"}},
      {"a bad parameter list", "#define F(a b) a", {}, {"main.fx", 1, "bad parameter list of macro F"}},
      {"paste at the end", "#define F(a) a ##", {}, {"main.fx", 1, "## at an end of macro F"}},
      {"past a million lines", "#include \"many.fx\"", large, {"lines.fx", 1, "the preprocessed text grows past 1048576 lines"}},
      {"past 16 MiB", "#include \"bigs.fx\"", large, {"big.fx", 1, "the preprocessed text grows past 16777216 bytes"}},
      {"expansion that doubles twenty times", growing, {}, {"main.fx", 21, "the expansion of macro grows past 65536 tokens"}},
  };
  for (const RefusalCase& c : cases) {
    KeepAsSeed(c.name, c.main, c.files);
    PreprocessedEffect out;
    std::vector<EffectError> errors;
    EXPECT_FALSE(Preprocess(c.main, c.files, out, errors)) << c.name;
    ASSERT_EQ(errors.size(), 1u) << c.name;
    EXPECT_EQ(errors[0], c.error) << c.name << ": " << tln::render::FormatEffectError(errors[0]);
    // Text taken in before the failure must be gone too, as in the case where an include has a
    // good first line.
    EXPECT_TRUE(out.text.empty() && out.origins.empty()) << c.name;
  }
}

// Several parameters with semantics and annotations, a texture, two samplers, a function in an
// include, two techniques of two passes; the marker function stands on line 44.
const char kRealistic[] = R"(#include "common.fxh"
float4x4 WorldViewProj : WORLDVIEWPROJECTION;
float4 SunColor : SUNCOLOR <string UIName = "Sun colour"; float UIMin = 0.0;> = {1.0, 0.5, -0.25, 1};
static const float Gloss = 8;
float Bias[2] = {0.5, -1e-3f};
bool UseFog = true;
texture DiffuseTexture : DIFFUSEMAP <string ResourceName = "white.dds";>;
texture NormalTexture;
sampler2D DiffuseSampler = sampler_state
{
  Texture = <DiffuseTexture>;
  MinFilter = Linear; MagFilter = Linear; MipFilter = Point;
  AddressU = Clamp; AddressV = Wrap;
};
samplerCUBE NormalSampler : register(s1) = sampler_state { Texture = (NormalTexture); MaxAnisotropy = 4; };
struct VsOut { float4 position : POSITION; float2 uv : TEXCOORD0; };
VsOut VsMain(float4 p : POSITION, float2 uv : TEXCOORD0, uniform int bones) {
  VsOut o; o.position = mul(p, WorldViewProj); o.uv = uv * Bias[0]; return o;
}
float4 PsMain(VsOut i) : COLOR { return Shade(tex2D(DiffuseSampler, i.uv)); }
technique Opaque <string Group = "solid"; int Order = 1;>
{
  pass Base
  {
    ZEnable = true; ZWriteEnable = true; ZFunc = LessEqual; CullMode = CCW;
    VertexShader = compile vs_2_0 VsMain(2);
    PixelShader = compile ps_2_0 PsMain();
  }
  pass Glow <bool Additive = true;>
  {
    AlphaBlendEnable = True; SrcBlend = SrcAlpha; DestBlend = One; ZWriteEnable = false;
    DepthBias = -0.001; AlphaRef = 0x80; Unheard = Whatever;
    VertexShader = compile vs_2_0 VsMain(0);
    PixelShader = compile ps_2_a PsMain();
  }
}
technique Shadowed
{
  pass P0 { CullMode = None; ColorWriteEnable = 0; VertexShader = compile vs_3_0 VsMain(1); PixelShader = NULL; }
  pass P1 { FillMode = Wireframe; BlendOp = RevSubtract; AlphaFunc = Greater; PixelShader = compile ps_3_0 PsMain(); }
}


float4 Marker() : COLOR { return 0; }
)";
// Five lines; the newline at the end opens no sixth. The tests below count on this, and on the
// function starting on the second line, after the comment.
const char kCommon[] = "// shading\nfloat4 Shade(float4 c)\n{\n  return c * 0.5;\n}\n";

// Preprocesses and parses the realistic effect for two tests. It returns false if either part
// fails, so that callers can stop with an assertion before they index into the results; a parse
// error is also printed.
bool ParseRealistic(FxDescription& d, std::string& functions, PreprocessedEffect& pre) {
  std::vector<EffectError> errors;
  KeepAsSeed("realistic", kRealistic, {{"common.fxh", kCommon}});
  if (!Preprocess(kRealistic, {{"common.fxh", kCommon}}, pre, errors)) return false;
  if (!tln::render::ParseEffect(pre, d, functions, errors)) {
    ADD_FAILURE() << tln::render::FormatEffectError(errors.at(0));
    return false;
  }
  return true;
}

TEST(EffectParse, ReadsParametersSamplersAndTechniques) {
  FxDescription d;
  std::string functions;
  PreprocessedEffect pre;
  ASSERT_TRUE(ParseRealistic(d, functions, pre));

  // Only variables and textures count: the samplers have their own list, and the struct and the
  // functions belong to neither.
  ASSERT_EQ(d.parameters.size(), 7u);
  struct Want {
    const char* type;
    const char* name;
    const char* semantic;
    int arrayCount;
    std::vector<float> values;
    size_t annotations;
  };
  // An array count of 0 means a name without brackets. Values are the initializer read as floats,
  // so true becomes 1. Qualifiers such as static const stay part of the type.
  const Want want[] = {{"float4x4", "WorldViewProj", "WORLDVIEWPROJECTION", 0, {}, 0},
                       {"float4", "SunColor", "SUNCOLOR", 0, {1.0f, 0.5f, -0.25f, 1.0f}, 2},
                       {"static const float", "Gloss", "", 0, {8.0f}, 0},
                       {"float", "Bias", "", 2, {0.5f, -1e-3f}, 0},
                       {"bool", "UseFog", "", 0, {1.0f}, 0},
                       {"texture", "DiffuseTexture", "DIFFUSEMAP", 0, {}, 1},
                       {"texture", "NormalTexture", "", 0, {}, 0}};
  for (size_t i = 0; i < d.parameters.size(); ++i) {
    const auto& p = d.parameters[i];
    EXPECT_EQ(p.type, want[i].type) << i;
    EXPECT_EQ(p.name, want[i].name) << i;
    EXPECT_EQ(p.semantic, want[i].semantic) << i;
    EXPECT_EQ(p.arrayCount, want[i].arrayCount) << i;
    EXPECT_EQ(p.values, want[i].values) << i;
    EXPECT_EQ(p.annotations.size(), want[i].annotations) << i;
  }
  // The initializer is kept as text beside its values, so 1.0 and 1 can still be told apart.
  EXPECT_EQ(d.parameters[1].initializer, "{1.0, 0.5, -0.25, 1}");
  ASSERT_EQ(d.parameters[1].annotations.size(), 2u);
  // A string annotation keeps its quotes, while a number is kept as it was written.
  EXPECT_EQ(d.parameters[1].annotations[0], (tln::render::FxAnnotation{"string", "UIName", "\"Sun colour\""}));
  EXPECT_EQ(d.parameters[1].annotations[1], (tln::render::FxAnnotation{"float", "UIMin", "0.0"}));

  ASSERT_EQ(d.samplers.size(), 2u);
  EXPECT_EQ(d.samplers[0].type, "sampler2D");
  EXPECT_EQ(d.samplers[0].name, "DiffuseSampler");
  struct WantState {
    const char* name;
    const char* value;
    FxStateId id;
    FxValueKind kind;
    int number;
  };
  // Compares a whole list of states in order. The size is asserted first because the loop indexes
  // both lists; inside a lambda that assertion leaves only the lambda, and the test goes on.
  auto expectStates = [](const std::vector<tln::render::FxState>& got, const std::vector<WantState>& states,
                         const char* where) {
    ASSERT_EQ(got.size(), states.size()) << where;
    for (size_t i = 0; i < states.size(); ++i) {
      EXPECT_EQ(got[i].name, states[i].name) << where << " " << i;
      EXPECT_EQ(got[i].value, states[i].value) << where << " " << i;
      EXPECT_EQ(got[i].id, states[i].id) << where << " " << i;
      EXPECT_EQ(got[i].kind, states[i].kind) << where << " " << i;
      EXPECT_EQ(got[i].number, states[i].number) << where << " " << i;
    }
  };
  // Texture loses the angle brackets round its name and is plain text. The names of the other
  // values turn into the numbers of the Direct3D 9 enumerations, so Linear is 2 as a filter and
  // Wrap is 1 as an address mode.
  expectStates(d.samplers[0].states,
               {{"Texture", "DiffuseTexture", FxStateId::Texture, FxValueKind::Text, 0},
                {"MinFilter", "Linear", FxStateId::MinFilter, FxValueKind::Enum, 2},
                {"MagFilter", "Linear", FxStateId::MagFilter, FxValueKind::Enum, 2},
                {"MipFilter", "Point", FxStateId::MipFilter, FxValueKind::Enum, 1},
                {"AddressU", "Clamp", FxStateId::AddressU, FxValueKind::Enum, 3},
                {"AddressV", "Wrap", FxStateId::AddressV, FxValueKind::Enum, 1}},
               "DiffuseSampler");
  EXPECT_EQ(d.samplers[1].type, "samplerCUBE");
  // Round brackets about a texture's name are taken off as well, and a plain number is an Int, not
  // an Enum.
  expectStates(d.samplers[1].states,
               {{"Texture", "NormalTexture", FxStateId::Texture, FxValueKind::Text, 0},
                {"MaxAnisotropy", "4", FxStateId::MaxAnisotropy, FxValueKind::Int, 4}},
               "NormalSampler");

  ASSERT_EQ(d.techniques.size(), 2u);
  const auto& opaque = d.techniques[0];
  EXPECT_EQ(opaque.name, "Opaque");
  ASSERT_EQ(opaque.annotations.size(), 2u);
  EXPECT_EQ(opaque.annotations[1], (tln::render::FxAnnotation{"int", "Order", "1"}));
  ASSERT_EQ(opaque.passes.size(), 2u);
  EXPECT_EQ(opaque.passes[0].name, "Base");
  // States keep the order of the source. A shader assignment appears twice: here as a text state,
  // and split into profile, entry and arguments in the pass's compile call.
  expectStates(opaque.passes[0].states,
               {{"ZEnable", "true", FxStateId::ZEnable, FxValueKind::Bool, 1},
                {"ZWriteEnable", "true", FxStateId::ZWriteEnable, FxValueKind::Bool, 1},
                {"ZFunc", "LessEqual", FxStateId::ZFunc, FxValueKind::Enum, 4},
                {"CullMode", "CCW", FxStateId::CullMode, FxValueKind::Enum, 3},
                {"VertexShader", "compile vs_2_0 VsMain(2)", FxStateId::VertexShader, FxValueKind::Text, 0},
                {"PixelShader", "compile ps_2_0 PsMain()", FxStateId::PixelShader, FxValueKind::Text, 0}},
               "Base");
  EXPECT_EQ(opaque.passes[0].vertexShader, (tln::render::FxCompileCall{"vs_2_0", "VsMain", "2"}));
  EXPECT_EQ(opaque.passes[0].pixelShader, (tln::render::FxCompileCall{"ps_2_0", "PsMain", ""}));
  const auto& glow = opaque.passes[1];
  EXPECT_EQ(glow.name, "Glow");
  EXPECT_EQ(glow.annotations, (std::vector<tln::render::FxAnnotation>{{"bool", "Additive", "true"}}));
  // 0x80 keeps its spelling as the value and gives 128 as the number. A state with an unknown name
  // is not refused: it is kept as Unknown with its text.
  expectStates(glow.states,
               {{"AlphaBlendEnable", "True", FxStateId::AlphaBlendEnable, FxValueKind::Bool, 1},
                {"SrcBlend", "SrcAlpha", FxStateId::SrcBlend, FxValueKind::Enum, 5},
                {"DestBlend", "One", FxStateId::DestBlend, FxValueKind::Enum, 2},
                {"ZWriteEnable", "false", FxStateId::ZWriteEnable, FxValueKind::Bool, 0},
                {"DepthBias", "-0.001", FxStateId::DepthBias, FxValueKind::Float, 0},
                {"AlphaRef", "0x80", FxStateId::AlphaRef, FxValueKind::Int, 128},
                {"Unheard", "Whatever", FxStateId::Unknown, FxValueKind::Text, 0},
                {"VertexShader", "compile vs_2_0 VsMain(0)", FxStateId::VertexShader, FxValueKind::Text, 0},
                {"PixelShader", "compile ps_2_a PsMain()", FxStateId::PixelShader, FxValueKind::Text, 0}},
               "Glow");
  // A Float state has its value in real, while its number stays 0.
  EXPECT_FLOAT_EQ(glow.states[4].real, -0.001f);
  EXPECT_EQ(glow.pixelShader.profile, "ps_2_a");

  const auto& shadowed = d.techniques[1];
  EXPECT_EQ(shadowed.name, "Shadowed");
  ASSERT_EQ(shadowed.passes.size(), 2u);
  EXPECT_EQ(shadowed.passes[0].vertexShader, (tln::render::FxCompileCall{"vs_3_0", "VsMain", "1"}));
  // NULL leaves the compile call empty, just like a pass that sets no shader, which the second
  // pass shows for its vertex shader. The two differ only in the list of states, where NULL is
  // still present as a value.
  EXPECT_EQ(shadowed.passes[0].pixelShader, tln::render::FxCompileCall{});
  EXPECT_EQ(shadowed.passes[0].states[3].value, "NULL");
  EXPECT_EQ(shadowed.passes[1].vertexShader, tln::render::FxCompileCall{});
  expectStates(shadowed.passes[1].states,
               {{"FillMode", "Wireframe", FxStateId::FillMode, FxValueKind::Enum, 2},
                {"BlendOp", "RevSubtract", FxStateId::BlendOp, FxValueKind::Enum, 3},
                {"AlphaFunc", "Greater", FxStateId::AlphaFunc, FxValueKind::Enum, 5},
                {"PixelShader", "compile ps_3_0 PsMain()", FxStateId::PixelShader, FxValueKind::Text, 0}},
               "P1");
}

TEST(EffectParse, FunctionsTextBlanksEffectSyntaxLineForLine) {
  FxDescription d;
  std::string functions;
  PreprocessedEffect pre;
  ASSERT_TRUE(ParseRealistic(d, functions, pre));
  // Effect syntax is overwritten with blanks, not cut out, so each character that stays keeps its
  // offset.
  ASSERT_EQ(functions.size(), pre.text.size());
  for (size_t i = 0; i < functions.size(); ++i) {
    // Checks newlines both ways: none may be blanked and none may be added, or the origins would
    // no longer fit the text.
    if (pre.text[i] == '\n' || functions[i] == '\n') {
      ASSERT_EQ(functions[i], pre.text[i]) << i;
    }
  }
  // Texture declarations go completely, names included, and so do the annotations with their
  // brackets.
  for (const char* gone : {"technique", "pass", "sampler_state", "compile", "UIName", "ResourceName", "MinFilter",
                           "Group", "Additive", "<", ">", "DiffuseTexture", "NormalTexture"}) {
    EXPECT_EQ(functions.find(gone), std::string::npos) << gone;
  }
  // Declarations that the shader code uses stay, with their semantics, initializers and registers.
  for (const char* kept : {"float4 SunColor : SUNCOLOR", "= {1.0, 0.5, -0.25, 1};",
                           "sampler2D DiffuseSampler", "samplerCUBE NormalSampler : register(s1)", "struct VsOut",
                           "return Shade(tex2D(DiffuseSampler, i.uv));"}) {
    EXPECT_NE(functions.find(kept), std::string::npos) << kept;
  }
  // The include gave five lines in place of one: the marker's text line is 43 + 4, and it still
  // leads back to line 44 of the main text; the function of the include to its own line.
  const size_t marker = 43 + 4;
  EXPECT_EQ(Line(functions, marker), "float4 Marker() : COLOR { return 0; }");
  EXPECT_EQ(pre.Where(marker, "m"), (EffectError{"main.fx", 44, "m"}));
  EXPECT_EQ(Line(functions, 1), "float4 Shade(float4 c)");
  EXPECT_EQ(pre.Where(1, "s"), (EffectError{"common.fxh", 2, "s"}));
  // The sampler's own lines become blank, its declaration and semicolon stay.
  EXPECT_EQ(Lines(Line(functions, 8 + 4)), "sampler2D DiffuseSampler");
  EXPECT_EQ(Lines(Line(functions, 13 + 4)), ";");
}

// A generated effect as the shader builder writes it: the templates' header, then per technique
// its defines, names and light count, the technique include and block, and the undefines.
std::string Technique(const std::string& defines, const std::string& undefines, const std::string& suffix,
                      const std::string& name, const std::string& lights) {
  // The order matters. The caller's defines and the light count come first, because defines.fx
  // chooses LIT from NUM_LIGHTS and the technique takes its flags where it begins. The functions
  // come next, named through VsMain and PsMain, then the technique with its pass. The undefines
  // come last, so nothing carries over into the next technique. The blanks round the suffix test
  // that arguments are trimmed.
  return defines + "\n#define VsMain VS_NAME( " + suffix + " )\n#define PsMain PS_NAME( " + suffix +
         " )\n#define TechniqueName " + name + "\n" + lights + "\n;\n#include \"ShaderGeneration/defines.fx\"\n" +
         "#include \"ShaderGeneration/shader_vs.fx\"\n" + "\n#include \"ShaderGeneration/technique.fx\"\n{\n\tpass P1\n\t{\n" +
         "\t\tVertexShader = compile vs_2_0 VsMain( );\n\t\tPixelShader = compile ps_2_0 PsMain( );\n\t}\n}\n" + undefines +
         "#include \"ShaderGeneration/undef.fx\"\n";
}

// undef.fx removes macros that many of the techniques did not define, such as
// USE_DYNAMIC_LIGHT_PS_3_0, so an #undef of an unknown name has to be accepted. If no light count
// is given, NUM_LIGHTS is 0 in the #if and LIT becomes 0.
const Files kTemplates = {
    {"lib.fx", "#define VS_NAME(suffix) Vs_##suffix\n#define PS_NAME(suffix) Ps_##suffix\n"},
    {"ShaderGeneration/defines.fx", "#if NUM_LIGHTS > 0\n#define LIT 1\n#else\n#define LIT 0\n#endif\n"},
    {"ShaderGeneration/shader_vs.fx", "float4 VsMain() : POSITION { return LIT; }\nfloat4 PsMain() : COLOR { return 1; }\n"},
    {"ShaderGeneration/technique.fx", "technique TechniqueName\n"},
    {"ShaderGeneration/undef.fx",
     "#undef VsMain\n#undef PsMain\n#undef TechniqueName\n#undef NUM_LIGHTS\n#undef USE_DYNAMIC_LIGHT_PS_3_0\n#undef LIT\n"},
};

TEST(EffectParse, TechniquesTakeFlagsAndLightsFromTheMacrosWhereTheyBegin) {
  const std::string skin = "#define HARDWARE_SKINNING\n";
  const std::string unskin = "#undef HARDWARE_SKINNING\n";
  // DIFFUSE stays defined for the whole text, yet techniques with no other define are expected to
  // have flags 0, so it adds no bit.
  std::string text = "#include \"lib.fx\"\n#pragma pack_matrix(row_major)\n#define DIFFUSE\n\n";
  text += Technique("", "", "d", "diffuse", "#define NUM_LIGHTS 0");
  text += Technique(skin, unskin, "dSk", "diffuseSkin", "#define NUM_LIGHTS 0");
  text += Technique(skin, unskin, "dSkDl2", "diffuseSkinDl2", "#define NUM_LIGHTS 2");
  // No lights are counted here, only the macro for a dynamic light in the pixel shader.
  text += Technique("", "", "dDl", "diffuseDl", "#define NUM_LIGHTS 0\n#define USE_DYNAMIC_LIGHT_PS_3_0");
  text += Technique("#define DYNAMIC_LIGHT_HI_QUALITY\n#define DYNAMIC_SHADOW\n#define USE_LIGHT_MAP",
                    "#undef DYNAMIC_LIGHT_HI_QUALITY\n#undef DYNAMIC_SHADOW\n#undef USE_LIGHT_MAP\n", "dHq3", "diffuseShadowLightMapHqDl3",
                    "#define NUM_LIGHTS 3");
  // A define after the technique's text began does not count for it.
  text += "technique late\n#define VERTEX_ANIMATION\n{ pass P { } }\n#undef VERTEX_ANIMATION\n";
  // Bits without a name come from the flag-word macro, beside the named ones.
  text += Technique("#define TECHNIQUE_FLAGS 0xC00\n" + skin, "#undef TECHNIQUE_FLAGS\n" + unskin, "dSkC", "cubeSkin", "");
  // Comes after every other define was undone, so flags and lights of 0 show that nothing leaked.
  text += Technique("", "", "d", "afterAll", "");
  PreprocessedEffect pre;
  std::vector<EffectError> errors;
  KeepAsSeed("generated", text, kTemplates);
  ASSERT_TRUE(Preprocess(text, kTemplates, pre, errors)) << tln::render::FormatEffectError(errors.at(0));
  FxDescription d;
  std::string functions;
  ASSERT_TRUE(tln::render::ParseEffect(pre, d, functions, errors)) << tln::render::FormatEffectError(errors.at(0));
  struct Want {
    const char* name;
    uint32_t flags;
    int lights;
    const char* vertexEntry;
  };
  // Skinning alone gives 0x1, and with two lights 0x101. The dynamic light macro gives 0x1100
  // although the light count is 0. In cubeSkin the word 0xC00 is joined with the skinning bit to
  // 0xC01. The technique named late keeps 0, because its define comes after the keyword, and its
  // empty pass has no vertex shader entry.
  const Want want[] = {{"diffuse", 0x0, 0, "Vs_d"},
                       {"diffuseSkin", 0x1, 0, "Vs_dSk"},
                       {"diffuseSkinDl2", 0x101, 2, "Vs_dSkDl2"},
                       {"diffuseDl", 0x1100, 0, "Vs_dDl"},
                       {"diffuseShadowLightMapHqDl3", 0x306, 3, "Vs_dHq3"},
                       {"late", 0x0, 0, ""},
                       {"cubeSkin", 0xC01, 0, "Vs_dSkC"},
                       {"afterAll", 0x0, 0, "Vs_d"}};
  ASSERT_EQ(d.techniques.size(), sizeof want / sizeof want[0]);
  for (size_t i = 0; i < d.techniques.size(); ++i) {
    EXPECT_EQ(d.techniques[i].name, want[i].name) << i;
    EXPECT_EQ(d.techniques[i].flags, want[i].flags) << want[i].name;
    EXPECT_EQ(d.techniques[i].lights, want[i].lights) << want[i].name;
    // Guards the access to the first pass.
    if (!d.techniques[i].passes.empty()) {
      EXPECT_EQ(d.techniques[i].passes[0].vertexShader.entry, want[i].vertexEntry) << i;
    }
  }
  // The functions the templates made under each technique's names stay for the compiler.
  EXPECT_NE(functions.find("float4 Vs_dSkDl2() : POSITION { return 1; }"), std::string::npos);
  // The body shows what LIT was at this technique: 0 without lights, and 1 in the function above,
  // made with two. Each expansion has to be finished before the next technique defines the macros
  // anew.
  EXPECT_NE(functions.find("float4 Vs_dSk() : POSITION { return 0; }"), std::string::npos);
}

// One text and the short forms of what it declares, compared as strings so that a failure is easy
// to read.
struct DeclarationCase {
  const char* name;
  std::string text;
  // "type name[count]" of every parameter, then "sampler type name" of every sampler.
  std::vector<std::string> declared;
};

TEST(EffectParse, DeclarationFormsGiveTheirParameters) {
  // One type serves several names, each with its own brackets, semantic and initializer. The
  // commas inside vector<float, 4> belong to the type and do not part names. A size that is an
  // expression is not worked out: 2 * 3 gives -1, which differs from the 0 of a name without
  // brackets. The variable declared together with a struct is not listed either.
  const DeclarationCase cases[] = {
      {"several names of one type", "static float a = 1, b[3], c : C = {2, 3};", {"static float a[0]", "static float b[3]", "static float c[0]"}},
      {"a type with its own brackets", "vector<float, 4> Tint = {1, 1, 1, 1};\nmatrix<float,4,4> M;", {"vector<float, 4> Tint[0]", "matrix<float,4,4> M[0]"}},
      {"an array sized by an expression", "float4 Lights[2 * 3];", {"float4 Lights[-1]"}},
      {"prototypes, structs and typedefs are no parameters",
       "float4 f(float a);\nstruct S { float x; } s;\ntypedef float4 colour;\nfloat after;", {"float after[0]"}},
      {"samplers with and without states",
       "sampler plain;\nsampler2D s : register(s0);\nsampler3D v = sampler_state { Texture = <t>; };",
       {"sampler sampler plain", "sampler sampler2D s", "sampler sampler3D v"}},
  };
  for (const DeclarationCase& c : cases) {
    KeepAsSeed(std::string("declarations ") + c.name, c.text, {});
    PreprocessedEffect pre;
    std::vector<EffectError> errors;
    ASSERT_TRUE(Preprocess(c.text, {}, pre, errors)) << c.name;
    FxDescription d;
    std::string functions;
    ASSERT_TRUE(tln::render::ParseEffect(pre, d, functions, errors)) << c.name << ": " << errors.at(0).message;
    std::vector<std::string> declared;
    // Parameters are listed before samplers, so the order between the two kinds in the source is
    // not checked.
    for (const auto& p : d.parameters) declared.push_back(p.type + " " + p.name + "[" + std::to_string(p.arrayCount) + "]");
    for (const auto& s : d.samplers) declared.push_back("sampler " + s.type + " " + s.name);
    EXPECT_EQ(declared, c.declared) << c.name;
  }
}

// A text that the preprocessor accepts and the parser must refuse, with the exact error.
struct ParseRefusal {
  const char* name;
  std::string text;
  EffectError error;
};

TEST(EffectParse, RefusesWithTheFileLineAndReason) {
  const ParseRefusal cases[] = {
      {"technique without its end", "float a;\ntechnique T {\n pass P { ZEnable = true; }\n", {"main.fx", 3, "no closing \"}\" of technique T at the end"}},
      {"a pass without braces", "technique T\n{\n  pass P ZEnable = true;\n}", {"main.fx", 3, "expected \"{\" near \"ZEnable\""}},
      {"something else in a technique", "technique T { state = 1; }", {"main.fx", 1, "expected a pass near \"state\""}},
      {"a state without a value", "technique T { pass P {\n CullMode None;\n} }", {"main.fx", 2, "expected \"=\" near \"None\""}},
      {"a state without its semicolon", "technique T { pass P {\n CullMode = None\n} }", {"main.fx", 3, "unbalanced brackets near \"}\""}},
      {"compile without an entry", "technique T { pass P {\n VertexShader = compile vs_2_0;\n} }", {"main.fx", 2, "expected an entry function near \";\""}},
      {"compile without arguments", "technique T { pass P {\n VertexShader = compile vs_2_0 VsMain;\n} }",
       {"main.fx", 2, "expected the entry's arguments near \";\""}},
      {"text after a compile call", "technique T { pass P {\n VertexShader = compile vs_2_0 VsMain() x;\n} }",
       {"main.fx", 2, "expected \";\" near \"x\""}},
      {"annotations without their end", "float a <int b = 1;\n", {"main.fx", 1, "no closing \">\" of annotations at the end"}},
      {"an annotation without a name", "float a < int = 1; >;", {"main.fx", 1, "expected an annotation name near \"=\""}},
      {"a parameter without its semicolon", "float a\nfloat b;", {"main.fx", 2, "expected \",\" near \"float\""}},
      {"a function without its end", "float4 f() {\n return 1;\n", {"main.fx", 2, "no closing \"}\" at the end"}},
      {"an unbalanced initializer", "float4 c = {1, 2;\n", {"main.fx", 1, "expected \";\" at the end"}},
      {"a bad state index", "technique T { pass P { Texture[x] = 1; } }", {"main.fx", 1, "expected a state index near \"x\""}},
      {"too many lights", "#define NUM_LIGHTS 17\n\ntechnique T { }", {"main.fx", 3, "bad NUM_LIGHTS 17 for technique T near \"technique\""}},
      {"a light count that is no number", "#define NUM_LIGHTS two\ntechnique T { }", {"main.fx", 2, "bad NUM_LIGHTS two for technique T near \"technique\""}},
      {"a flag word that is no number", "#define TECHNIQUE_FLAGS high\ntechnique T { }",
       {"main.fx", 2, "bad TECHNIQUE_FLAGS high for technique T near \"technique\""}},
      {"a failure in an include names it", "#include \"bad.fxh\"\n", {"bad.fxh", 2, "expected a semantic near \";\""}},
  };
  for (const ParseRefusal& c : cases) {
    KeepAsSeed(std::string("parse ") + c.name, c.text, {{"bad.fxh", "float ok;\nfloat a : ;"}});
    PreprocessedEffect pre;
    std::vector<EffectError> errors;
    ASSERT_TRUE(Preprocess(c.text, {{"bad.fxh", "float ok;\nfloat a : ;"}}, pre, errors)) << c.name;
    FxDescription d;
    // Filled beforehand, so that the check for an empty text proves the parser cleared it.
    std::string functions = "stale";
    EXPECT_FALSE(tln::render::ParseEffect(pre, d, functions, errors)) << c.name;
    // The same list went through the preprocessor, so a single entry also shows that it added none
    // of its own.
    ASSERT_EQ(errors.size(), 1u) << c.name;
    EXPECT_EQ(errors[0], c.error) << c.name << ": " << tln::render::FormatEffectError(errors[0]);
    EXPECT_TRUE(functions.empty() && d.techniques.empty() && d.parameters.empty()) << c.name;
  }
}

}  // namespace
