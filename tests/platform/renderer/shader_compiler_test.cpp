// The HLSL shader compiler: each convention the device relies on proved by a draw on the
// test's GL context (vertex input locations, the colour input's byte order, varyings paired
// across separately compiled stages, clip space, matrices, sampler units), then reflection,
// error lines, the cache and the serialized record.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/renderer/ShaderCompiler.h"
#include "tests/support/gl_context.h"
#include "tests/support/gl_shader_check.h"

namespace {

using tln::render::CompiledShader;
using tln::render::CompileShader;
using tln::render::ReadShaderRecord;
using tln::render::SamplerKind;
using tln::render::ShaderCompiler;
using tln::render::ShaderInput;
using tln::render::ShaderKey;
using tln::render::ShaderRequest;
using tln::render::ShaderSampler;
using tln::render::ShaderStage;
using tln::render::ShaderUniform;
using tln::render::UniformKind;
using tln::render::WriteShaderRecord;
using tln_test::GlShaderCheck;
using tln_test::QuadAttribute;

// Compiles straight through CompileShader. Without a log, a failed compile fails the test and
// prints the source with the joined error lines. With a log, the failure is left to the caller,
// who gets those lines, one per row. The check does not stop the test, so a null shader still
// comes back and callers assert on the result before they use it.
std::shared_ptr<const CompiledShader> Compile(const std::string& source, const char* entry, ShaderStage stage,
                                              const char* profile, std::string* log = nullptr) {
  std::vector<std::string> errors;
  auto shader = CompileShader({"test.fx", source, entry, stage, profile}, &errors);
  std::string all;
  for (const std::string& e : errors) all += e + "\n";
  if (log) *log = all;
  EXPECT_TRUE(shader || log) << source << "\n" << all;
  return shader;
}

// The profile is fixed here, and the reflection test counts on it: the profile and the key it
// expects are those of "vs_2_0".
std::shared_ptr<const CompiledShader> Vs(const std::string& source, const char* entry = "main") {
  return Compile(source, entry, ShaderStage::Vertex, "vs_2_0");
}
std::shared_ptr<const CompiledShader> Ps(const std::string& source, const char* entry = "main") {
  return Compile(source, entry, ShaderStage::Pixel, "ps_2_0");
}

// Hands the interpolated COLOR0 on untouched, so whatever a vertex shader writes there can be read
// back from the target. Tests of the vertex stage use it as their probe.
const char* const kColourPs = "float4 main(float4 c : COLOR0) : COLOR0 { return c; }\n";
const char* const kWhitePs = "float4 main() : COLOR0 { return float4(1, 1, 1, 1); }\n";

// Both are 0xAARRGGBB with full alpha. kBlack is also what a pixel that no quad covered is
// expected to read as.
constexpr uint32_t kBlack = 0xFF000000u, kWhite = 0xFFFFFFFFu;

// A value's byte in 0..255 as the target stores it.
uint32_t Argb(float r, float g, float b, float a) {
  // Adding a half rounds to the nearest byte: 0.25 gives 63.75 + 0.5 and so 64, 0.5 gives 128,
  // 0.75 gives 191. Argb(0.25, 0.5, 0.75, 1) is therefore 0xFF4080BF. Nothing is clamped, so the
  // arguments must lie in 0..1, or a byte would spill into its neighbour.
  auto byte = [](float v) { return uint32_t(v * 255.0f + 0.5f); };
  return byte(a) << 24 | byte(r) << 16 | byte(g) << 8 | byte(b);
}

bool Near(uint32_t a, uint32_t b) {
  for (int shift = 0; shift < 32; shift += 8) {
    // Both bytes become int before the subtraction, as an unsigned difference of 127 - 128 would
    // wrap to a huge number instead of giving -1.
    int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
    if (d < -2 || d > 2) return false;
  }
  return true;
}

// Each vertex input semantic reaches the attribute location of its VertexSemantic (or its own
// above them): fed there alone, its value comes out as the pixel's colour.
TEST(ShaderCompilerDraw, VertexInputsSitAtTheirSemanticsLocations) {
  TLN_REQUIRE_GL_CONTEXT();
  struct Case {
    const char* semantic;
    GLuint location;
  };
  // A semantic without an index means index 0, so TEXCOORD and TEXCOORD0 share location 4.
  // POSITION itself is not a case, since each of these shaders takes its corner from it at
  // location 0, and COLOR has a test of its own below because it is fed as packed bytes. A
  // location changed here has to change in whatever feeds vertices to the device too.
  const Case cases[] = {{"NORMAL", 2},       {"TEXCOORD0", 4},    {"TEXCOORD", 4},    {"TEXCOORD1", 5},
                        {"TANGENT", 6},      {"BINORMAL", 7},     {"BLENDWEIGHT", 8}, {"BLENDINDICES", 9},
                        {"TEXCOORD2", 12},   {"TEXCOORD3", 13},   {"TEXCOORD4", 14},  {"TEXCOORD5", 15},
                        {"POSITION1", 10},   {"POSITION2", 11}};
  auto ps = Ps(kColourPs);
  ASSERT_TRUE(ps);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.semantic);
    auto vs = Vs(std::string("float4 main(float4 p : POSITION, float4 v : ") + c.semantic +
                 ", out float4 colour : COLOR0) : POSITION { colour = v; return p; }\n");
    ASSERT_TRUE(vs);
    std::string normalized = c.semantic;
    // Reflection lists semantics with their index written out, so "TEXCOORD" is expected as
    // "TEXCOORD0" while "TEXCOORD1" stays as it is.
    if (normalized.back() < '0' || normalized.back() > '9') normalized += "0";
    // The comparison covers order and length too: position first, then the semantic under test,
    // and the output parameter must not turn up among the inputs.
    EXPECT_EQ(vs->inputs, (std::vector<ShaderInput>{{"POSITION0", 0}, {normalized, uint8_t(c.location)}}));
    GlShaderCheck gl;
    std::string log;
    ASSERT_TRUE(gl.Link(*vs, *ps, &log)) << log;
    const std::vector<float> value = {0.25f, 0.5f, 0.75f, 1.0f};
    // The fields are the location, the number of components, the float values and the packed
    // colour words; one of the last two stays empty. Here the floats are filled in by the loop
    // below, 4 corners of 4 values, 16 in all.
    QuadAttribute fed{c.location, 4, {}, {}};
    // Each corner gets the same value, so interpolation gives that value everywhere and it does
    // not matter which covered pixel is read.
    for (int corner = 0; corner < 4; ++corner) fed.values.insert(fed.values.end(), value.begin(), value.end());
    gl.Draw({GlShaderCheck::Positions(-1, -1, 1, 1), fed});
    EXPECT_PRED2(Near, gl.Pixel(8, 8), Argb(0.25f, 0.5f, 0.75f, 1.0f));
  }
}

// A colour arrives as the device feeds it, the bytes of a 0xAARRGGBB word, and reads as r, g, b, a.
TEST(ShaderCompilerDraw, ColourInputReadsRedGreenBlueAlpha) {
  TLN_REQUIRE_GL_CONTEXT();
  auto vs = Vs("void main(float4 p : POSITION, float4 c : COLOR0, out float4 oPos : POSITION,\n"
               "          out float4 oColour : COLOR0) { oPos = p; oColour = float4(c.r, c.g, c.b, c.a); }\n");
  // A float3 colour takes the same bytes without the alpha.
  auto vs3 = Vs("void main(float4 p : POSITION, float3 c : COLOR, out float4 oPos : POSITION,\n"
                "          out float4 oColour : COLOR0) { oPos = p; oColour = float4(c, 1); }\n");
  auto ps = Ps(kColourPs);
  ASSERT_TRUE(vs && vs3 && ps);
  // The first word has three different colour bytes, so red and blue swapped would read 0xFF996633
  // and fail. The second shows that a half alpha passes through. The third is fed alpha 0x20 into
  // the float3 input, and must come out as 0xFF because that shader writes 1 itself.
  const struct {
    const CompiledShader* vs;
    uint32_t fed, seen;
  } cases[] = {{vs.get(), 0xFF336699u, 0xFF336699u}, {vs.get(), 0x80FF0000u, 0x80FF0000u}, {vs3.get(), 0x2000FF40u, 0xFF00FF40u}};
  for (const auto& c : cases) {
    GlShaderCheck gl;
    std::string log;
    ASSERT_TRUE(gl.Link(*c.vs, *ps, &log)) << log;
    // Location 3 is COLOR0. The words go into the last field with the floats left empty, and the
    // attribute keeps its 4 components even for the shader that declares only a float3.
    gl.Draw({GlShaderCheck::Positions(-1, -1, 1, 1), {3, 4, {}, {c.fed, c.fed, c.fed, c.fed}}});
    EXPECT_PRED2(Near, gl.Pixel(8, 8), c.seen) << std::hex << c.fed;
  }
}

// An integer input is fed floats, as every attribute is, and reads their values.
TEST(ShaderCompilerDraw, IntegerInputsReadTheFedValues) {
  TLN_REQUIRE_GL_CONTEXT();
  auto vs = Vs("float4 main(float4 p : POSITION, int4 i : BLENDINDICES, out float4 c : COLOR0) : POSITION {\n"
               "  c = float4(i) / 4; return p; }\n");
  auto ps = Ps(kColourPs);
  ASSERT_TRUE(vs && ps);
  GlShaderCheck gl;
  std::string log;
  ASSERT_TRUE(gl.Link(*vs, *ps, &log)) << log;
  // Location 9 is BLENDINDICES. The values 1, 2, 3, 4 divided by 4 come out as 0.25, 0.5, 0.75 and
  // 1. The shader turns them into floats before dividing, since an integer division would give 0,
  // 0, 0, 1 and hide what was read.
  QuadAttribute indices{9, 4, {}, {}};
  for (int corner = 0; corner < 4; ++corner) indices.values.insert(indices.values.end(), {1, 2, 3, 4});
  gl.Draw({GlShaderCheck::Positions(-1, -1, 1, 1), indices});
  EXPECT_PRED2(Near, gl.Pixel(8, 8), Argb(0.25f, 0.5f, 0.75f, 1.0f));
}

// Stages compiled apart, whose varyings are declared in other orders and under other names,
// meet by semantic.
TEST(ShaderCompilerDraw, VaryingsPairByLocationAcrossSeparateCompiles) {
  TLN_REQUIRE_GL_CONTEXT();
  // Each output carries a number of its own for one colour channel: TEXCOORD3 0.25 for red, COLOR1
  // 0.5 for green, TEXCOORD6 0.75 for blue, COLOR0 1 for alpha. The pixel shader below declares
  // them in another order, so pairing by position in the struct would put 0.25 into green. Types
  // agree semantic by semantic, as GL needs for a varying to match.
  auto vs = Vs("struct Out { float4 p : POSITION; float a : TEXCOORD3; float4 b : COLOR1; float c : TEXCOORD6;\n"
               "             float d : COLOR0; };\n"
               "Out main(float4 p : POSITION) { Out o; o.p = p; o.a = 0.25; o.b = float4(0, 0.5, 0, 0);\n"
               "  o.c = 0.75; o.d = 1.0; return o; }\n");
  auto ps = Ps("struct In { float4 green : COLOR1; float alpha : COLOR0; float blue : TEXCOORD6; float red : TEXCOORD3; };\n"
               "float4 main(In i) : COLOR0 { return float4(i.red, i.green.g, i.blue, i.alpha); }\n");
  ASSERT_TRUE(vs && ps);
  GlShaderCheck gl;
  std::string log;
  ASSERT_TRUE(gl.Link(*vs, *ps, &log)) << log << vs->glsl << ps->glsl;
  gl.Draw({GlShaderCheck::Positions(-1, -1, 1, 1)});
  EXPECT_PRED2(Near, gl.Pixel(8, 8), Argb(0.25f, 0.5f, 0.75f, 1.0f));
}

// A vertex and a pixel shader compiled apart, each with globals of its own (one name in
// both), link, and each stage reads the values set through its own reflection.
TEST(ShaderCompilerDraw, StagesCompiledApartKeepTheirOwnGlobals) {
  TLN_REQUIRE_GL_CONTEXT();
  auto vs = Vs("float4 Shift;\nfloat4 Shared;\n"
               "float4 main(float4 p : POSITION, out float4 c : COLOR0) : POSITION {\n"
               "  c = Shared; return p + Shift; }\n");
  auto ps = Ps("float4 Tint;\nfloat4 Shared;\n"
               "float4 main(float4 c : COLOR0) : COLOR0 { return float4(c.r, Shared.g, Tint.b, 1); }\n");
  ASSERT_TRUE(vs && ps);
  // A linked GL program has one set of uniform names for both stages, so two globals of the same
  // HLSL name need different GL names. Otherwise they would clash at link time or be one and the
  // same value.
  EXPECT_NE(vs->FindUniform("Shared")->glName, ps->FindUniform("Shared")->glName);
  GlShaderCheck gl;
  std::string log;
  ASSERT_TRUE(gl.Link(*vs, *ps, &log)) << log << vs->glsl << ps->glsl;
  // The two Shared values differ in the channel they fill: red for the vertex stage, green for the
  // pixel stage. If both stages read one uniform, the value set last would win and the red 0.25
  // would read 0. Shift is zero so that the quad stays over the whole target.
  const float shift[4] = {0, 0, 0, 0}, vsShared[4] = {0.25f, 0, 0, 0}, psShared[4] = {0, 0.5f, 0, 0},
              tint[4] = {0, 0, 0.75f, 0};
  ASSERT_TRUE(gl.SetFloats(*vs, "Shift", shift) && gl.SetFloats(*vs, "Shared", vsShared) &&
              gl.SetFloats(*ps, "Shared", psShared) && gl.SetFloats(*ps, "Tint", tint));
  gl.Draw({GlShaderCheck::Positions(-1, -1, 1, 1)});
  EXPECT_PRED2(Near, gl.Pixel(8, 8), Argb(0.25f, 0.5f, 0.75f, 1.0f));
}

// Clip space as the engine leaves it: y up is the target's top row, depth 0..1 is the
// target's 0..1, and depth below 0 is clipped.
TEST(ShaderCompilerDraw, ClipSpaceIsFlippedAndDepthMapped) {
  TLN_REQUIRE_GL_CONTEXT();
  auto vs = Vs("float4 main(float4 p : POSITION) : POSITION { return p; }\n");
  auto ps = Ps(kWhitePs);
  ASSERT_TRUE(vs && ps);
  {
    GlShaderCheck gl;
    std::string log;
    ASSERT_TRUE(gl.Link(*vs, *ps, &log)) << log;
    // The arguments are the x and y of one corner, then of the opposite one. Y from 0 to 1 is the
    // upper half in the engine's clip space, so of the 16 rows, counted from the top, row 2 is
    // covered and row 13 is not.
    gl.Draw({GlShaderCheck::Positions(-1, 0, 1, 1)});  // the upper half
    EXPECT_EQ(gl.Pixel(8, 2), kWhite);
    EXPECT_EQ(gl.Pixel(8, 13), kBlack);
  }
  // With w at 1 these are the depths after the divide as well. GL's default range of -1..1, left
  // unmapped, would store 0.25 as (0.25 + 1) / 2 = 0.625 and would still draw -0.1, at 0.45. The
  // last case expects 1.0, the depth a pixel keeps when nothing is drawn on it.
  const struct {
    float z;
    bool drawn;
    float depth;
  } depths[] = {{0.0f, true, 0.0f}, {0.25f, true, 0.25f}, {0.9f, true, 0.9f}, {-0.1f, false, 1.0f}};
  for (const auto& d : depths) {
    SCOPED_TRACE(d.z);
    GlShaderCheck gl;
    std::string log;
    ASSERT_TRUE(gl.Link(*vs, *ps, &log)) << log;
    gl.Draw({GlShaderCheck::Positions(-1, -1, 1, 1, d.z)});
    EXPECT_EQ(gl.Pixel(8, 8), d.drawn ? kWhite : kBlack);
    EXPECT_NEAR(gl.Depth(8, 8), d.depth, 1e-3);
  }
}

// A matrix sent as the engine holds it (rows one after another) transforms as the engine means:
// the translation of its fourth row moves the left half of the target onto the right half.
TEST(ShaderCompilerDraw, MatricesTransformAsRowVectors) {
  TLN_REQUIRE_GL_CONTEXT();
  // The fourth row is (1, 0, 0, 1), so p * M gives x' = x + w, and x from -1..0 lands on 0..1.
  // Read transposed, the 1 would go into w instead and the quad would not leave the left half.
  const float move4x4[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1};
  // Element 0 moves by -5, right off the target, and element 1 by 1. A shader that picked the
  // wrong element, or a wrong stride between the two, would leave the right half black.
  const float two4x4[32] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -5, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1};
  // Four rows of three floats with no padding, 12 in all: a float4x3 is passed tightly packed, not
  // as rows of four.
  const float move4x3[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0};
  // The plain, row_major and column_major forms all get the same 16 floats. The qualifier in the
  // text must not change how the caller lays a matrix out, or the engine would need to know how
  // each shader declared it.
  const struct {
    const char* hlsl;
    const float* values;
    // The number of array elements to set; a matrix that is no array counts as 1.
    int count;
  } cases[] = {
      {"float4x4 M;\nfloat4 main(float4 p : POSITION) : POSITION { return mul(p, M); }\n", move4x4, 1},
      {"row_major float4x4 M;\nfloat4 main(float4 p : POSITION) : POSITION { return mul(p, M); }\n", move4x4, 1},
      {"column_major float4x4 M;\nfloat4 main(float4 p : POSITION) : POSITION { return mul(p, M); }\n", move4x4, 1},
      {"float4x4 M : WORLDVIEWPROJECTION;\n"
       "float4 main(float3 p : POSITION) : POSITION { return mul(float4(p, 1), M); }\n",
       move4x4, 1},
      {"float4x4 M[2];\nfloat4 main(float4 p : POSITION) : POSITION { return mul(p, M[1]); }\n", two4x4, 2},
      {"float4x3 M;\nfloat4 main(float4 p : POSITION) : POSITION { return float4(mul(p, M), 1); }\n", move4x3, 1},
  };
  auto ps = Ps(kWhitePs);
  ASSERT_TRUE(ps);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hlsl);
    auto vs = Vs(c.hlsl);
    ASSERT_TRUE(vs);
    GlShaderCheck gl;
    std::string log;
    ASSERT_TRUE(gl.Link(*vs, *ps, &log)) << log;
    ASSERT_TRUE(gl.SetFloats(*vs, "M", c.values, c.count));
    // Only the left half is covered before the transform. Pixel 3 must then be black and pixel 12
    // white, so both a matrix that does nothing and one that draws over the whole target are
    // caught.
    gl.Draw({GlShaderCheck::Positions(-1, -1, 0, 1)});
    EXPECT_EQ(gl.Pixel(3, 8), kBlack) << vs->glsl;
    EXPECT_EQ(gl.Pixel(12, 8), kWhite) << vs->glsl;
  }
}

// register(sN) gives unit N; the others take the free units in the order they are declared.
TEST(ShaderCompilerDraw, SamplersTakeTheirRegisterOrTheNextFreeUnit) {
  TLN_REQUIRE_GL_CONTEXT();
  auto vs = Vs("void main(float4 p : POSITION, out float4 o : POSITION, out float2 uv : TEXCOORD0) { o = p; uv = 0.5; }\n");
  // Two samplers name a register and two do not, and one that does, b, is declared after one that
  // does not.
  auto ps = Ps("sampler2D a;\nsampler2D b : register(s0);\nsampler2D c;\nsamplerCUBE d : register(s5);\n"
               "float4 main(float2 uv : TEXCOORD0) : COLOR0 {\n"
               "  return float4(tex2D(a, uv).r, tex2D(b, uv).g, tex2D(c, uv).b, texCUBE(d, uv.xyy).a);\n}\n");
  ASSERT_TRUE(vs && ps);
  // Named registers are set aside before the rest are handed out. That is why a gets unit 1 and
  // not 0, which b claims further down, and c then gets 2. The list itself stays in the order of
  // declaration, not of units.
  EXPECT_EQ(ps->samplers, (std::vector<ShaderSampler>{
                              {"a", 1, SamplerKind::Flat}, {"b", 0, SamplerKind::Flat}, {"c", 2, SamplerKind::Flat},
                              {"d", 5, SamplerKind::Cube}}));
  GlShaderCheck gl;
  std::string log;
  ASSERT_TRUE(gl.Link(*vs, *ps, &log)) << log;
  // Each texture is full in just the one channel its sampler is read for, so white comes out only
  // if each name reaches its own unit. With a and b exchanged, red would be read from the green
  // texture and be 0.
  ASSERT_TRUE(gl.BindColour(*ps, "a", 0xFFFF0000u));
  ASSERT_TRUE(gl.BindColour(*ps, "b", 0xFF00FF00u));
  ASSERT_TRUE(gl.BindColour(*ps, "c", 0xFF0000FFu));
  gl.Draw({GlShaderCheck::Positions(-1, -1, 1, 1)});
  // The cube unit holds no complete texture: it samples (0, 0, 0, 1).
  EXPECT_EQ(gl.Pixel(8, 8), 0xFFFFFFFFu);
}

// Integer globals are set by their kind: int with glUniform*iv, uint and bool (which glslang
// keeps as uint) with glUniform*uiv.
TEST(ShaderCompilerDraw, IntegerGlobalsAreSetAsTheirKindSays) {
  TLN_REQUIRE_GL_CONTEXT();
  auto vs = Vs("int I; uint U; bool On;\n"
               "void main(float4 p : POSITION, out float4 o : POSITION, out float4 c : COLOR0) {\n"
               "  o = p; c = float4(I / 4.0, U / 4.0, On ? 1 : 0, 1); }\n");
  auto ps = Ps(kColourPs);
  ASSERT_TRUE(vs && ps);
  GlShaderCheck gl;
  std::string log;
  ASSERT_TRUE(gl.Link(*vs, *ps, &log)) << log;
  // GL refuses a signed glUniform call on a uint uniform and leaves the value as it was. Setting U
  // or On by the wrong kind would thus leave 0 in green or blue, where 0.75 and 1 are expected.
  ASSERT_TRUE(gl.SetInts(*vs, "I", 1));
  ASSERT_TRUE(gl.SetInts(*vs, "U", 3));
  ASSERT_TRUE(gl.SetInts(*vs, "On", 1));
  gl.Draw({GlShaderCheck::Positions(-1, -1, 1, 1)});
  EXPECT_PRED2(Near, gl.Pixel(8, 8), Argb(0.25f, 0.75f, 1, 1));
}

// What the compiled shader tells of its globals: name, GL name, semantic, kind, size, count.
// Every global is there, used or not; a name the text does not declare is not found.
TEST(ShaderCompilerReflection, GlobalsAreListedWithTheirShapeAndSemantic) {
  // The text holds what could be mistaken for a semantic: register(...) after the colon, with and
  // without a blank before the semicolon, and a comment that looks like a declaration.
  // "LightColours" is in mixed case to show what becomes of its letters.
  const std::string source =
      "float4x4 WorldViewProj : WORLDVIEWPROJECTION;\n"
      "float4 Lights[3] : LightColours;\n"
      "float4 Tint : register(c4);\n"
      "float3x4 Bones[2];\n"
      "int Count;\n"
      "bool Flag;\n"
      "float Scale : register(c9) ;\n"
      "float4 Unused : UNUSED;\n"
      "float4 main(float4 p : POSITION) : POSITION {\n"
      "  float4 q = mul(p, WorldViewProj) + Lights[Count] * Tint * Scale * Flag;\n"
      "  // Tint : NOT_A_SEMANTIC\n"
      "  q.x = Scale > 1 ? Count : q.x;\n"
      "  return q + mul(p.xyz, Bones[1]);\n"
      "}\n";
  auto vs = Vs(source);
  ASSERT_TRUE(vs);
  // The last three numbers are rows, columns and array count, where 0 means no array: Bones[2] of
  // float3x4 is 3, 4, 2 and a plain float4 is 1, 4, 0. Semantics are given in capitals, a register
  // is not taken for one, and a bool is listed as UInt, the kind by which it must be set.
  const std::vector<ShaderUniform> expected = {
      {"WorldViewProj", "tln_g.WorldViewProj", "WORLDVIEWPROJECTION", UniformKind::Float, 4, 4, 0},
      {"Lights", "tln_g.Lights", "LIGHTCOLOURS", UniformKind::Float, 1, 4, 3},
      {"Tint", "tln_g.Tint", "", UniformKind::Float, 1, 4, 0},
      {"Bones", "tln_g.Bones", "", UniformKind::Float, 3, 4, 2},
      {"Count", "tln_g.Count", "", UniformKind::Int, 1, 1, 0},
      {"Flag", "tln_g.Flag", "", UniformKind::UInt, 1, 1, 0},
      {"Scale", "tln_g.Scale", "", UniformKind::Float, 1, 1, 0},
      {"Unused", "tln_g.Unused", "UNUSED", UniformKind::Float, 1, 4, 0},
  };
  // A comparison of whole lists, so the order matters as well: globals come in the order the text
  // declares them.
  EXPECT_EQ(vs->uniforms, expected) << vs->glsl;
  EXPECT_EQ(vs->FindUniform("Absent"), nullptr);
  ASSERT_NE(vs->FindUniform("Bones"), nullptr);
  // The floats of one element, 3 rows by 4 columns, without the array count. Both elements of
  // Bones together take 24.
  EXPECT_EQ(vs->FindUniform("Bones")->ElementFloats(), 12u);
  EXPECT_TRUE(vs->samplers.empty());
  EXPECT_EQ(vs->stage, ShaderStage::Vertex);
  EXPECT_EQ(vs->entry, "main");
  EXPECT_EQ(vs->profile, "vs_2_0");
  // The key comes from the source, entry, stage and profile alone. The file name has no part in
  // it, which is what lets the cache below serve the same text under another name.
  EXPECT_EQ(vs->key, ShaderKey(source, "main", ShaderStage::Vertex, "vs_2_0"));
}

// A profile is accepted only for its own stage, so a name that fits one stage is checked against
// the other as well.
TEST(ShaderCompilerProfiles, EachStageTakesItsOwn) {
  for (const char* p : {"vs_1_1", "vs_2_0", "vs_3_0"}) {
    EXPECT_TRUE(tln::render::IsShaderProfile(ShaderStage::Vertex, p)) << p;
    EXPECT_FALSE(tln::render::IsShaderProfile(ShaderStage::Pixel, p)) << p;
  }
  for (const char* p : {"ps_2_0", "ps_2_a", "ps_3_0"}) {
    EXPECT_TRUE(tln::render::IsShaderProfile(ShaderStage::Pixel, p)) << p;
    EXPECT_FALSE(tln::render::IsShaderProfile(ShaderStage::Vertex, p)) << p;
  }
  // Near misses: an empty name, versions below and above those accepted, other letter case and a
  // trailing blank. Names are matched exactly, without trimming or folding.
  for (const char* p : {"", "ps_1_1", "vs_4_0", "PS_2_0", "ps_2_0 "}) {
    EXPECT_FALSE(tln::render::IsShaderProfile(ShaderStage::Pixel, p)) << p;
    EXPECT_FALSE(tln::render::IsShaderProfile(ShaderStage::Vertex, p)) << p;
  }
}

// A failure gives null and one line per error, "<file>(<line>): <message>", or
// "<file>: <message>" where no line of the text applies.
TEST(ShaderCompilerErrors, OneLinePerErrorNamingFileAndLine) {
  using namespace std::string_view_literals;
  const struct {
    // A view carries its length, so the case with zero bytes in the text reaches the compiler
    // whole. As a plain C string it would end at the first zero and fail for another reason.
    std::string_view source;
    const char* entry;
    ShaderStage stage;
    const char* profile;
    // Just the first line is compared word for word; any that follow are held only to the common
    // shape. Changing the wording of a message, or which check runs first, therefore shows up
    // here.
    const char* first;  // the first line, whole
  } cases[] = {
      {"float4 main() : COLOR0 {\n  float4 x = 1;\n  return foo;\n}\n", "main", ShaderStage::Pixel, "ps_2_0",
       "bad.fx(3): 'foo' : unknown variable"},
      {kWhitePs, "main", ShaderStage::Pixel, "ps_1_4", "bad.fx: unknown pixel shader profile \"ps_1_4\""},
      {kWhitePs, "main", ShaderStage::Vertex, "ps_2_0", "bad.fx: unknown vertex shader profile \"ps_2_0\""},
      {kWhitePs, "", ShaderStage::Pixel, "ps_2_0", "bad.fx: no entry function named"},
      {"float4 main(float2 p[ \0\0]float f : VFACE) : COLOR0 { return f; }"sv, "main", ShaderStage::Pixel, "ps_3_0",
       "bad.fx: the source holds a zero byte"},
      {"float4 main(float4 p : POSITION, float4 t : TEXCOORD7) : POSITION { return p + t; }\n", "main",
       ShaderStage::Vertex, "vs_3_0", "bad.fx: vertex input semantic \"TEXCOORD7\" has no location"},
      {"void main(float4 p : POSITION, out float4 o : POSITION, out float4 w : BLENDWEIGHT) { o = p; w = p; }\n",
       "main", ShaderStage::Vertex, "vs_2_0", "bad.fx: vertex output semantic \"BLENDWEIGHT\" has no location"},
      {"float4 main(float4 n : NORMAL) : COLOR0 { return n; }\n", "main", ShaderStage::Pixel, "ps_2_0",
       "bad.fx: pixel input semantic \"NORMAL\" has no location"},
      {"float4x4 M : WORLD;\nfloat M : WORLD;\nfloat4 main(float4 p : POSITION) : POSITION { return mul(p, M); }\n", "main",
       ShaderStage::Vertex, "vs_2_0", "bad.fx: global \"M\" is declared twice"},
      {"float4x4 M;\nfloat4 main(float4 p : POSITION) : POSITION M : WORLD { return mul(p, M); }\n", "main",
       ShaderStage::Vertex, "vs_2_0", "bad.fx: global \"M\" is declared twice"},
      {"float4x4 M;\nfloat4 f(float4 p) : POSITION M : WORLD;\nfloat4 main(float4 p : POSITION) : POSITION { return mul(p, M); }\n",
       "main", ShaderStage::Vertex, "vs_2_0", "bad.fx: global \"M\" is declared twice"},
      {"float4x4 M : WORLD W;\nfloat4 W;\nfloat4 main(float4 p : POSITION) : POSITION { return mul(p, M) + W; }\n",
       "main", ShaderStage::Vertex, "vs_2_0", "bad.fx: global \"W\" is declared twice"},
      {"float4x3 B[8 O m];\nfloat4 main() : COLOR0 { return 1; }\n", "main", ShaderStage::Pixel, "ps_2_0",
       "bad.fx: an array size at \"8 O\" is no expression"},
      {"float4 A, B, A;\nfloat4 main() : COLOR0 { return A; }\n", "main", ShaderStage::Pixel, "ps_2_0",
       "bad.fx: global \"A\" is declared twice"},
      {"float4 main(float2 : VPOS, float f : VFACE) : COLOR0 { return f; }\n", "main", ShaderStage::Pixel, "ps_3_0",
       "bad.fx: parameter 1 of the entry function has no name"},
      {"float4 main(float4 c : COLOR0, uniform float4) : COLOR0 { return c; }\n", "main", ShaderStage::Pixel, "ps_3_0",
       "bad.fx: parameter 2 of the entry function has no name"},
      {"float4 f(float4 [2]) { return 0; }\nfloat4 main() : COLOR0 { return 1; }\n", "main", ShaderStage::Pixel, "ps_3_0",
       "bad.fx: parameter 1 of function \"f\" has no name"},
      {"float4 f(float4 x, float4 [2]);\nfloat4 main() : COLOR0 { return 1; }\n", "main", ShaderStage::Pixel, "ps_3_0",
       "bad.fx: parameter 2 of function \"f\" has no name"},
      {"sampler2D a : register(s16);\nfloat4 main(float2 uv : TEXCOORD0) : COLOR0 { return tex2D(a, uv); }\n",
       "main", ShaderStage::Pixel, "ps_2_0", "bad.fx: sampler \"a\": register s16 is out of range"},
  };
  // The line number in brackets is optional, and the message must begin right after one blank. The
  // dot does not match a line break, so a message that runs over two lines fails here too.
  const std::regex shape(R"(bad\.fx(\([0-9]+\))?: \S.*)");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    std::vector<std::string> errors;
    EXPECT_EQ(CompileShader({"bad.fx", c.source, c.entry, c.stage, c.profile}, &errors), nullptr);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors[0], c.first);
    for (const std::string& line : errors) {
      EXPECT_TRUE(std::regex_match(line, shape)) << line;
      EXPECT_EQ(line.find('\n'), std::string::npos) << line;
      // The HLSL front end ends its log with a count of the compilation errors. That is a summary
      // and no error of its own, so it must not be passed on as a line.
      EXPECT_EQ(line.find("compilation errors"), std::string::npos) << line;
    }
  }
}

// Text that is no HLSL, an entry that is not there and effect syntax give lines, never a crash.
TEST(ShaderCompilerErrors, GarbageGivesLinesNotACrash) {
  // The second entry is given its length, since it starts with a zero byte and would otherwise be
  // an empty string. The 12 bytes are four odd ones, " float4" with its blank, and the closing
  // zero. The 4000 nested brackets are there to test how deep the parser can go without running
  // out of stack.
  const std::string garbage[] = {
      "",
      std::string("\0\x01\xff\xfe float4", 12),
      "float4 main( : COLOR0 {{{{",
      "technique T { pass P { VertexShader = compile vs_2_0 main(); } }\n",
      std::string(4000, '(') + "1" + std::string(4000, ')'),
      "#include \"missing.fx\"\nfloat4 main() : COLOR0 { return 1; }\n",
      "#if 1\nfloat4 main() : COLOR0 { return 1; }\n",
      kWhitePs,  // with an entry it lacks
  };
  for (const std::string& text : garbage) {
    std::vector<std::string> errors;
    // The entry asked for is "absent" in each case, so the one well-formed source in the list
    // fails as well.
    EXPECT_EQ(CompileShader({"junk.fx", text, "absent", ShaderStage::Pixel, "ps_3_0"}, &errors), nullptr);
    // Only the first 80 characters are shown, or the bracket case would print some 8000.
    ASSERT_FALSE(errors.empty()) << text.substr(0, 80);
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // line begins with the file name.
    for (const std::string& line : errors) EXPECT_EQ(line.rfind("junk.fx", 0), 0u) << line;
  }
}

// A request compiles once: the second of the same source, entry, stage and profile comes from
// the cache, a failure's lines included (under the file the second caller names).
TEST(ShaderCompilerCache, SecondRequestDoesNotCompile) {
  ShaderCompiler compiler(TLN_SHADERC);
  const std::string source = std::string(kWhitePs) + "float4 other() : COLOR0 { return 0.5; }\n";
  const ShaderRequest request{"a.fx", source, "main", ShaderStage::Pixel, "ps_2_0"};
  auto first = compiler.Compile(request, nullptr);
  ASSERT_TRUE(first);
  EXPECT_EQ(compiler.compiledCount(), 1u);
  // Equality here is of pointers: a hit hands out the very same shader object, not an equal copy.
  EXPECT_EQ(compiler.Compile(request, nullptr), first);
  EXPECT_EQ(compiler.Compile({"renamed.fx", source, "main", ShaderStage::Pixel, "ps_2_0"}, nullptr), first);
  EXPECT_EQ(compiler.compiledCount(), 1u);

  // Any other field is another program.
  const std::string longer = source + "\n";
  // Each request differs from the first in one field: the entry, the profile, then the source by a
  // single line break. The source is compared as text, so even a change that means nothing to HLSL
  // is compiled anew.
  const ShaderRequest others[] = {{"a.fx", source, "other", ShaderStage::Pixel, "ps_2_0"},
                                  {"a.fx", source, "main", ShaderStage::Pixel, "ps_3_0"},
                                  {"a.fx", longer, "main", ShaderStage::Pixel, "ps_2_0"}};
  size_t expected = 1;
  for (const ShaderRequest& other : others) {
    auto shader = compiler.Compile(other, nullptr);
    ASSERT_TRUE(shader);
    EXPECT_NE(shader, first);
    // The count goes up by one for each, through 2 and 3 to 4, so none of them was served from the
    // cache.
    EXPECT_EQ(compiler.compiledCount(), ++expected);
  }

  const ShaderRequest broken{"b.fx", "float4 main() : COLOR0 {\n return x;\n}\n", "main", ShaderStage::Pixel, "ps_2_0"};
  std::vector<std::string> once, twice;
  EXPECT_EQ(compiler.Compile(broken, &once), nullptr);
  EXPECT_EQ(compiler.Compile({"c.fx", broken.source, "main", ShaderStage::Pixel, "ps_2_0"}, &twice), nullptr);
  // Two failed requests add just one to the count, 5 in all. A failure is remembered like a
  // success, so a broken shader that is asked for again and again is not compiled each time.
  EXPECT_EQ(compiler.compiledCount(), expected + 1);
  ASSERT_FALSE(once.empty());
  ASSERT_EQ(once.size(), twice.size());
  EXPECT_EQ(once[0].rfind("b.fx(2): ", 0), 0u) << once[0];
  // Dropping the first 4 characters takes "b.fx" off, and the rest, from "(2): " on, must be the
  // same. Both names are four characters long, and the 4 has to follow if the first one changes.
  EXPECT_EQ(twice[0], "c.fx" + once[0].substr(4));
}

TEST(ShaderKeyTest, EveryFieldAndItsBoundsCount) {
  const uint64_t base = ShaderKey("ab", "c", ShaderStage::Vertex, "vs_2_0");
  EXPECT_EQ(ShaderKey("ab", "c", ShaderStage::Vertex, "vs_2_0"), base);
  // "ab" with "c" and "a" with "bc" run together to the same text. Their keys differ only because
  // the key also takes in where one field ends, so a hash over the joined strings would not do.
  // The case with the empty entry does the same between entry and profile.
  EXPECT_NE(ShaderKey("a", "bc", ShaderStage::Vertex, "vs_2_0"), base);
  EXPECT_NE(ShaderKey("ab", "c", ShaderStage::Pixel, "vs_2_0"), base);
  EXPECT_NE(ShaderKey("ab", "c", ShaderStage::Vertex, "vs_3_0"), base);
  EXPECT_NE(ShaderKey("ab", "", ShaderStage::Vertex, "cvs_2_0"), base);
  EXPECT_NE(ShaderKey("ab", "c", ShaderStage::Vertex, "vs_2_0 "), base);
}

// ---- the serialized record ----

CompiledShader Sample() {
  // Filled in by hand, so these tests depend on the record alone and not on what the compiler
  // makes. The values cover the different shapes: a plain and an array uniform, a semantic and
  // none, a key whose eight bytes all differ. The damage test below computes an offset from the
  // lengths of these strings and names these entries in its reasons.
  CompiledShader s;
  s.key = 0x0123456789ABCDEFull;
  s.stage = ShaderStage::Vertex;
  s.profile = "vs_3_0";
  s.entry = "main";
  s.glsl = "#version 330\nvoid main() {}\n";
  s.uniforms = {{"M", "tln_g.M", "WORLD", UniformKind::Float, 4, 4, 0}, {"L", "tln_g.L", "", UniformKind::UInt, 1, 3, 8}};
  s.samplers = {{"tex", 3, SamplerKind::Cube}};
  s.inputs = {{"POSITION0", 0}, {"COLOR0", 3}};
  return s;
}

TEST(ShaderRecord, ReadsBackWhatItWrote) {
  const CompiledShader sample = Sample();
  const std::vector<uint8_t> bytes = WriteShaderRecord(sample);
  // Little-endian fields after the signature: the version, then the key.
  ASSERT_GE(bytes.size(), 17u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "TLSH");
  EXPECT_EQ(bytes[4], 1);
  // The key is 0x0123456789ABCDEF with its low byte first, so 0xEF is at offset 8 and 0x01 at
  // offset 15. The stage byte follows at 16, which makes the 17 bytes asked for above.
  EXPECT_EQ(bytes[8], 0xEF);
  EXPECT_EQ(bytes[15], 0x01);
  CompiledShader back;
  std::string why;
  ASSERT_TRUE(ReadShaderRecord(bytes.data(), bytes.size(), &back, &why)) << why;
  EXPECT_EQ(back, sample);

  auto vs = Vs("float4x4 M : WORLD;\nsampler2D s;\n"
               "void main(float4 p : POSITION, float4 c : COLOR0, out float4 o : POSITION, out float4 t : TEXCOORD0) {\n"
               "  o = mul(p, M); t = c; }\n");
  ASSERT_TRUE(vs);
  const std::vector<uint8_t> compiled = WriteShaderRecord(*vs);
  // The same object is read into again while it still holds the sample. Reading must replace the
  // lists; adding to them would leave the sample's uniforms in front and fail the comparison.
  ASSERT_TRUE(ReadShaderRecord(compiled.data(), compiled.size(), &back, &why)) << why;
  EXPECT_EQ(back, *vs);
}

// Every damage is refused with its reason, and what the caller holds stays as it was.
TEST(ShaderRecord, RefusesDamagedBytesWithAReason) {
  const std::vector<uint8_t> good = WriteShaderRecord(Sample());
  // The offset of the uniform count: signature 4, version 4, key 8 and stage 1 make 17, where the
  // profile starts. Each string is a 4-byte length and its characters, so the profile takes 10,
  // the entry 8 and the 28 characters of GLSL 32, which gives 67. It has to follow any change to
  // the order of fields or to the sample's profile and entry.
  const size_t uniformCount = 4 + 4 + 8 + 1 + (4 + 6) + (4 + 4) + (4 + Sample().glsl.size());
  // Overwrites bytes in place without changing the length, so the offset plus the number of new
  // bytes must stay within the record.
  auto patched = [&](size_t at, std::vector<uint8_t> with) {
    std::vector<uint8_t> b = good;
    std::copy(with.begin(), with.end(), b.begin() + long(at));
    return b;
  };
  // Damages the fields and then writes them, for faults that lie in a value rather than in the
  // layout. This relies on the writer putting down what it is given: checking is the reader's
  // part.
  auto written = [](void (*change)(CompiledShader&)) {
    CompiledShader s = Sample();
    change(s);
    return WriteShaderRecord(s);
  };
  std::vector<uint8_t> trailing = good;
  trailing.push_back(0);
  const struct {
    std::vector<uint8_t> bytes;
    // Compared in full after the "shader record: " prefix. Where bytes are patched, the offsets
    // are those worked out above: 4 the version, 16 the stage, 17 the length of the profile. Units
    // and locations run from 0 to 15, so 16 is the first value refused.
    const char* reason;
  } cases[] = {
      {{}, "not a compiled shader"},
      {patched(0, {'T', 'L', 'S', 'X'}), "not a compiled shader"},
      {patched(4, {2}), "version 2, this build reads 1"},
      {patched(16, {2}), "stage 2 is unknown"},
      {patched(17, {0xFF, 0xFF, 0xFF, 0x7F}), "the profile is longer than the bytes left"},
      {patched(uniformCount, {0xFF, 0xFF, 0xFF, 0xFF}), "the uniform count is more than the bytes hold"},
      {trailing, "1 bytes after the record"},
      {written([](CompiledShader& s) { s.profile = "ps_2_0"; }), "profile \"ps_2_0\" is not one of its stage"},
      {written([](CompiledShader& s) { s.entry.clear(); }), "the entry is empty"},
      {written([](CompiledShader& s) { s.glsl[3] = '\0'; }), "the GLSL holds a zero byte"},
      {written([](CompiledShader& s) { s.uniforms[1].rows = 0; }), "uniform \"L\" is not 1..4 by 1..4"},
      {written([](CompiledShader& s) { s.uniforms[0].columns = 5; }), "uniform \"M\" is not 1..4 by 1..4"},
      {written([](CompiledShader& s) { s.uniforms[0].kind = UniformKind(3); }), "uniform \"M\" has an unknown kind"},
      {written([](CompiledShader& s) { s.uniforms[0].name.clear(); }), "a uniform's name is empty"},
      {written([](CompiledShader& s) { s.samplers[0].unit = 16; }), "sampler \"tex\" has unit 16"},
      {written([](CompiledShader& s) { s.samplers[0].kind = SamplerKind(3); }), "sampler \"tex\" has an unknown kind"},
      {written([](CompiledShader& s) { s.inputs[1].location = 16; }), "input \"COLOR0\" has location 16"},
      {written([](CompiledShader& s) {
         // The profile changes along with the stage. With "vs_3_0" left in place the record would
         // also break the rule that a profile must fit its stage, and that reason could be
         // reported instead of the one meant here.
         s.stage = ShaderStage::Pixel;
         s.profile = "ps_2_0";
       }),
       "a pixel shader with vertex inputs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    // The entry is a marker: it must still read "held" after the refusal, so the reader may fill
    // in the caller's object only once the whole record has passed.
    CompiledShader held;
    held.entry = "held";
    std::string why;
    EXPECT_FALSE(ReadShaderRecord(c.bytes.data(), c.bytes.size(), &held, &why));
    EXPECT_EQ(why, std::string("shader record: ") + c.reason);
    EXPECT_EQ(held.entry, "held");
  }
  // Every cut of a good record is refused.
  for (size_t n = 0; n < good.size(); ++n) {
    // The lengths run from 0 to one short of the whole. Strings state their length and lists their
    // count ahead of the contents, so a cut leaves something announced but not there, and the
    // reader has to notice it at whichever field it falls.
    CompiledShader held;
    std::string why;
    EXPECT_FALSE(ReadShaderRecord(good.data(), n, &held, &why)) << n;
    EXPECT_FALSE(why.empty()) << n;
  }
}

// The records under tests/data/shaders (the record reader's fuzz seeds) are what this compiler
// writes for their sources; TLN_WRITE_SHADER_SEEDS=1 writes them afresh. Their GLSL text is
// SPIRV-Cross's and may change with it, so only the rest is compared.
TEST(ShaderRecord, SeedsAreWhatTheCompilerWrites) {
  const char* data = std::getenv("TLN_TEST_DATA");
  if (!data) GTEST_SKIP() << "TLN_TEST_DATA is not set";
  const struct {
    const char* file;
    const char* source;
    ShaderStage stage;
    const char* profile;
  } seeds[] = {
      {"skinned.vs.shd",
       "float4x4 ViewProj : VIEWPROJECTION;\nfloat4x3 Bones[20];\n"
       "struct In { float4 p : POSITION; float3 n : NORMAL; float4 c : COLOR0; float2 uv : TEXCOORD0;\n"
       "  float2 lm : TEXCOORD1; float4 w : BLENDWEIGHT; float4 i : BLENDINDICES; };\n"
       "struct Out { float4 p : POSITION; float4 c : COLOR0; float2 uv : TEXCOORD0; float2 lm : TEXCOORD1; };\n"
       "Out main(In v) { Out o; float3 p = mul(v.p, Bones[int(v.i.x)]) * v.w.x + mul(v.p, Bones[int(v.i.y)]) * v.w.y;\n"
       "  o.p = mul(float4(p, 1), ViewProj); o.c = v.c * saturate(v.n.y); o.uv = v.uv; o.lm = v.lm; return o; }\n",
       ShaderStage::Vertex, "vs_2_0"},
      {"lightmap.ps.shd",
       "sampler2D Diffuse : register(s0);\nsampler2D LightMap : register(s1);\nsamplerCUBE Env;\n"
       "float4 Ambient : AMBIENT;\n"
       "float4 main(float4 c : COLOR0, float2 uv : TEXCOORD0, float2 lm : TEXCOORD1) : COLOR0 {\n"
       "  return c * tex2D(Diffuse, uv) * (tex2D(LightMap, lm) + Ambient) + texCUBE(Env, float3(uv, 1)) * 0.1; }\n",
       ShaderStage::Pixel, "ps_2_a"},
      {"plain.ps.shd", "float4 main() : COLOR0 { return float4(1, 0.5, 0.25, 1); }\n", ShaderStage::Pixel, "ps_3_0"},
  };
  // Being set is enough, whatever the value, so "0" writes as well. In that mode the files are
  // written and not compared; a second run without the variable is what checks them.
  const bool write = std::getenv("TLN_WRITE_SHADER_SEEDS") != nullptr;
  for (const auto& seed : seeds) {
    SCOPED_TRACE(seed.file);
    auto shader = Compile(seed.source, "main", seed.stage, seed.profile);
    // Stops before anything is written, so a source that no longer compiles cannot overwrite its
    // seed.
    ASSERT_TRUE(shader);
    const std::string path = std::string(data) + "/shaders/" + seed.file;
    if (write) {
      const std::vector<uint8_t> bytes = WriteShaderRecord(*shader);
      std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
      continue;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    CompiledShader back;
    std::string why;
    ASSERT_TRUE(ReadShaderRecord(bytes.data(), bytes.size(), &back, &why)) << why;
    // Takes the fresh GLSL so that the comparison below covers the other fields only. The key is
    // among them, so editing a seed's source, its profile or the way keys are made calls for
    // writing the seeds again.
    back.glsl = shader->glsl;
    EXPECT_EQ(back, *shader);
  }
}

// Forms DX9-era shaders use compile, to GLSL that GL takes, and the ones that cannot (effect
// syntax, which the effect reader takes out first; structure globals) are refused with a line.
TEST(ShaderCompilerDx9, FormsOfTheEraCompileOrAreRefused) {
  std::string why;
  // Asked for rather than required: without a context the compiler's own answers are still
  // checked, and just the step that hands the GLSL to GL is left out.
  const bool gl = tln_test::GlContext(&why) != nullptr;
  // "unnamed prototype" shows that a prototype may leave a plain parameter without a name, whereas
  // the error cases above refuse an unnamed array there. "annotation" and "annotations" show that
  // the <...> block after a global is accepted, though the rest of the effect syntax, such as
  // sampler_state, is not.
  const struct {
    const char* name;
    const char* source;
    ShaderStage stage;
    const char* refusal;  // empty: compiles
  } cases[] = {
      {"tex2Dlod", "sampler2D s; float4 main(float2 uv : TEXCOORD0) : COLOR0 { return tex2Dlod(s, float4(uv, 0, 1)); }", ShaderStage::Pixel, ""},
      {"tex2Dproj", "sampler2D s; float4 main(float4 uv : TEXCOORD0) : COLOR0 { return tex2Dproj(s, uv); }", ShaderStage::Pixel, ""},
      {"tex2Dbias", "sampler2D s; float4 main(float4 uv : TEXCOORD0) : COLOR0 { return tex2Dbias(s, uv); }", ShaderStage::Pixel, ""},
      {"tex2Dgrad", "sampler2D s; float4 main(float2 uv : TEXCOORD0) : COLOR0 { return tex2Dgrad(s, uv, ddx(uv), ddy(uv)); }", ShaderStage::Pixel, ""},
      {"sampler", "sampler s; float4 main(float2 uv : TEXCOORD0) : COLOR0 { return tex2D(s, uv); }", ShaderStage::Pixel, ""},
      {"sampler1D", "sampler1D s; float4 main(float2 uv : TEXCOORD0) : COLOR0 { return tex1D(s, uv.x); }", ShaderStage::Pixel, ""},
      {"sampler3D", "sampler3D s; float4 main(float3 uv : TEXCOORD0) : COLOR0 { return tex3D(s, uv); }", ShaderStage::Pixel, ""},
      {"half", "half4 main(half4 c : COLOR0) : COLOR0 { return c * (half)0.5; }", ShaderStage::Pixel, ""},
      {"VPOS", "float4 main(float2 p : VPOS) : COLOR0 { return float4(p, 0, 1); }", ShaderStage::Pixel, ""},
      {"VFACE", "float4 main(float f : VFACE) : COLOR0 { return f; }", ShaderStage::Pixel, ""},
      {"DEPTH", "float4 main(float4 c : COLOR0, out float d : DEPTH) : COLOR0 { d = 0.5; return c; }", ShaderStage::Pixel, ""},
      {"clip", "float4 main(float4 c : COLOR0) : COLOR0 { clip(c.a - 0.5); return c; }", ShaderStage::Pixel, ""},
      {"uniform param", "float4 main(float4 c : COLOR0, uniform float4 k) : COLOR0 { return c * k; }", ShaderStage::Pixel, ""},
      {"static const", "static const float3 L = float3(0, 1, 0); float4 main(float3 n : TEXCOORD0) : COLOR0 { return dot(n, L); }", ShaderStage::Pixel, ""},
      {"lit", "float4 main(float3 n : TEXCOORD0) : COLOR0 { return lit(n.x, n.y, 8); }", ShaderStage::Pixel, ""},
      {"COLOR1 out", "void main(float4 c : COLOR0, out float4 a : COLOR0, out float4 b : COLOR1) { a = c; b = c; }", ShaderStage::Pixel, ""},
      {"POSITIONT", "void main(float4 p : POSITIONT, out float4 o : POSITION) { o = p; }", ShaderStage::Vertex, ""},
      {"PSIZE FOG", "void main(float4 p : POSITION, out float4 o : POSITION, out float s : PSIZE, out float f : FOG) { o = p; s = 1; f = 1; }", ShaderStage::Vertex, ""},
      {"D3DCOLORtoUBYTE4", "float4x3 B[4]; void main(float4 p : POSITION, float4 i : BLENDINDICES, out float4 o : POSITION) { int4 k = D3DCOLORtoUBYTE4(i); o = float4(mul(p, B[k.x]), 1); }", ShaderStage::Vertex, ""},
      {"SV_Position", "float4 main(float4 p : POSITION) : SV_Position { return p; }", ShaderStage::Vertex, ""},
      {"bool global", "bool On; float4 main(float4 p : POSITION) : POSITION { return On ? p : -p; }", ShaderStage::Vertex, ""},
      {"loop", "float4 L[8]; int N; float4 main(float4 p : POSITION) : POSITION { float4 s = 0; for (int i = 0; i < N; i++) s += L[i]; return p + s; }", ShaderStage::Vertex, ""},
      {"sampler fn arg", "sampler2D s; float4 f(sampler2D t, float2 uv) { return tex2D(t, uv); } float4 main(float2 uv : TEXCOORD0) : COLOR0 { return f(s, uv); }", ShaderStage::Pixel, ""},
      {"texture obj", "texture T; sampler2D s = sampler_state { Texture = <T>; }; float4 main(float2 uv : TEXCOORD0) : COLOR0 { return tex2D(s, uv); }", ShaderStage::Pixel, "p.fx(1): 'declaration' : Expected"},
      {"annotation", "float4 K < string UIName = \"k\"; > = {1, 1, 1, 1}; float4 main() : COLOR0 { return K; }", ShaderStage::Pixel, ""},
      {"branches", "#ifdef A\nfloat4 K;\n#else\nfloat3 K;\n#endif\nfloat4 main() : COLOR0 { return K.x; }", ShaderStage::Pixel, ""},
      {"void parameters", "float4 main(void) : COLOR0 { return 1; }", ShaderStage::Pixel, ""},
      {"unnamed prototype", "float4 f(float4); float4 main(float4 c : COLOR0, in float4x4 m[2] : TEXCOORD0) : COLOR0 { return f(c) + m[1][0]; } float4 f(float4 x) { return x; }", ShaderStage::Pixel, ""},
      {"overloads", "float4 f(float a) { return a; } float4 f(float2 a) { return a.xyxy; } float4 main() : COLOR0 { return f(1) + f(float2(0, 1)); }", ShaderStage::Pixel, ""},
      {"declarators", "float4 A = float4(1, 0, 0, 1), B; float C[2], D; float4 main() : COLOR0 { return A + B + C[1] + D; }", ShaderStage::Pixel, ""},
      {"annotations", "float4 A < string UIName = \"a\"; >; float4 B < string UIName = \"b\"; >; float4 main() : COLOR0 { return A + B; }", ShaderStage::Pixel, ""},
      {"templates", "vector<float, 4> V; matrix<float, 4, 4> W; float4 main(float4 p : POSITION) : POSITION { return mul(p, W) + V; }", ShaderStage::Vertex, ""},
      {"struct global", "struct L { float4 c; float3 d; }; L Light; float4 main() : COLOR0 { return Light.c; }", ShaderStage::Pixel, "p.fx: global \"Light\": only scalars, vectors and matrices are supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> errors;
    // The 3.0 profiles are used throughout, so that no form is turned down merely for its profile.
    auto shader = CompileShader({"p.fx", c.source, "main", c.stage, c.stage == ShaderStage::Pixel ? "ps_3_0" : "vs_3_0"},
                                &errors);
    // True for any text but an empty one. The refusal is then compared with the first line in
    // full, while further lines are left unchecked.
    if (*c.refusal) {
      EXPECT_EQ(shader, nullptr);
      ASSERT_FALSE(errors.empty());
      EXPECT_EQ(errors[0], c.refusal);
    } else {
      ASSERT_TRUE(shader) << (errors.empty() ? "" : errors[0]);
      std::string log;
      if (gl) {
        // Each shader is given to GL on its own. No second stage is linked to it, so this shows
        // that GL accepts the text and not what it draws.
        EXPECT_TRUE(GlShaderCheck::Compiles(*shader, &log)) << log;
      }
    }
  }
}

// DX9's pixel position counts whole pixels from the top-left one; its face sign is positive
// for faces clockwise on the engine's screen, the front faces of its default cull mode.
TEST(ShaderCompilerDraw, PixelPositionAndFaceAreGlsBuiltIns) {
  TLN_REQUIRE_GL_CONTEXT();
  auto vs = Vs("float4 main(float4 p : POSITION) : POSITION { return p; }\n");
  // The target is 16 by 16, so dividing by 16 brings the position into the range of a colour. Blue
  // tells the sign of the face.
  auto ps = Ps("float4 main(float2 p : VPOS, float f : VFACE) : COLOR0 {\n"
               "  return float4(p.x / 16, p.y / 16, f > 0 ? 1 : 0, 1); }\n");
  ASSERT_TRUE(vs && ps);
  GlShaderCheck gl;
  std::string log;
  ASSERT_TRUE(gl.Link(*vs, *ps, &log)) << log << ps->glsl;
  gl.Draw({GlShaderCheck::Positions(-1, -1, 1, 1)});
  // Pixel (3, 5) gives 3 / 16 and 5 / 16, the bytes 48 and 80. GL's own position lies at pixel
  // centres, and 3.5 / 16 would give 56, well outside the tolerance of 2. Rows counted from the
  // bottom would give 10 / 16 and 159 in green.
  EXPECT_PRED2(Near, gl.Pixel(3, 5), Argb(3.0f / 16, 5.0f / 16, 1, 1));
  // The same quad wound the other way round.
  gl.Draw({{0, 4, {-1, 1, 0.5f, 1, -1, -1, 0.5f, 1, 1, 1, 0.5f, 1, 1, -1, 0.5f, 1}, {}}});
  // Only blue has changed, from 1 to 0. Red and green still hold the position, so the quad was
  // drawn: the face turned its sign and was not culled.
  EXPECT_PRED2(Near, gl.Pixel(3, 5), Argb(3.0f / 16, 5.0f / 16, 0, 1));
}

}  // namespace
