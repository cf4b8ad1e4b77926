// The compiled-effect container: what is written reads back the same, and every damaged field,
// another form or another version is refused with its line, never read past.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/renderer/EffectContainer.h"

namespace {

using tln::render::CompiledEffect;
using tln::render::FxPass;
using tln::render::FxStateId;
using tln::render::FxTechnique;
using tln::render::FxValueKind;

// Writes effects into container bytes, reads them back, and damages the bytes at known places to
// see how the reader refuses them. Sample plants marker texts, At finds them, Put32 and Put64
// overwrite fields from there, and Reseal refits the body length so that checks deeper in the body
// are reached. A refusal returns false and gives one line that names the file. Two of the tests
// also keep their inputs through KeepAsSeed when the environment asks for it.
constexpr size_t kHeader = 8 + 4 + 8 + 8;

// Every field set, with marker texts that find their place in the bytes; the last technique
// ends in a pass with nothing in it, the smallest there is.
CompiledEffect Sample() {
  CompiledEffect e;
  e.sourceHash = 0x0123456789ABCDEFull;
  tln::render::FxParameter p;
  p.type = "PARAMTYPE";
  p.name = "SunColor";
  p.arrayCount = 3;
  p.semantic = "SUNCOLOR";
  p.annotations = {{"string", "UIName", "\"Sun\""}, {"float", "UIMin", "0"}};
  p.initializer = "{1, -0.5, 2}";
  p.values = {1.0f, -0.5f, 2.0f};
  // A full parameter followed by an empty one, so that fields left over from the first would show
  // in the second.
  e.description.parameters = {p, tln::render::FxParameter{}};
  tln::render::FxSampler s;
  s.type = "sampler2D";
  s.name = "Diffuse";
  s.states = {{"MinFilter", "Linear", 0, FxStateId::MinFilter, FxValueKind::Enum, 2, 0.0f},
              {"STATEMARK", "V", 1, FxStateId::BorderColor, FxValueKind::Float, 0, 0.25f}};
  e.description.samplers = {s};
  FxTechnique t;
  t.name = "TECHMARK";
  t.flags = 0x1306;
  t.lights = 3;
  // Marks every third parameter as used, so a shifted or cut array does not compare equal.
  for (int i = 0; i < tln::kEffectParameterCount; ++i) t.used[i] = uint8_t(i % 3 == 0);
  FxPass a;
  a.name = "P0";
  a.annotations = {{"bool", "Additive", "true"}};
  a.states = {{"SrcBlend", "SrcAlpha", 0, FxStateId::SrcBlend, FxValueKind::Enum, 5, 0.0f},
              {"DepthBias", "-0.001", 0, FxStateId::DepthBias, FxValueKind::Float, 0, -0.001f}};
  a.vertexShader = {"vs_2_0", "VsMain", "2, true"};
  a.pixelShader = {"ps_2_a", "PsMain", ""};
  // The length is given because the code holds a zero byte, at which a plain literal would end:
  // seven letters and three more bytes make 10.
  a.vertexCode = std::string("VSBYTES\0\xff\x01", 10);
  a.pixelCode = std::string("\0", 1);
  t.passes = {a, FxPass{}};
  FxTechnique last;
  last.name = "last";
  last.passes = {FxPass{}};
  e.description.techniques = {t, last};
  return e;
}

// Writes an input of fuzz_effect_container when TLN_EFFECT_CONTAINER_SEEDS names a folder: how
// tests/data/fuzz/fuzz_effect_container/ was made.
void KeepAsSeed(const std::string& name, const std::string& bytes) {
  const char* folder = std::getenv("TLN_EFFECT_CONTAINER_SEEDS");
  if (!folder) return;
  std::string seed;
  // Anything but a-z and 0-9 becomes an underscore, so names with spaces or capitals are plain
  // file names.
  for (char c : name) seed += (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ? c : '_';
  std::ofstream(std::string(folder) + "/" + seed, std::ios::binary) << bytes;
}

// Finds the first occurrence, so a marker must not appear earlier in the bytes. A missing one
// fails the test, but the search result is still returned.
size_t At(const std::string& bytes, const char* marker) {
  const size_t at = bytes.find(marker);
  EXPECT_NE(at, std::string::npos) << marker;
  return at;
}

// Writes the low byte first. The four bytes must already exist, as the string is not grown.
void Put32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = char(v >> (8 * i));
}
void Put64(std::string& b, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + size_t(i)] = char(v >> (8 * i));
}
// The header's body length made to fit the bytes again, so that the body's own checks are met.
void Reseal(std::string& b) {
  // The length stands at 20, after 8 bytes of magic, 4 of version and 8 of source hash, and counts
  // the bytes after the header of 28.
  if (b.size() >= kHeader) Put64(b, 20, b.size() - kHeader);
}

// Many entries of one kind with nothing in them, each the smallest it can be, at the end of
// the bytes: the reader's least sizes must not refuse them.
std::vector<CompiledEffect> Smallest() {
  std::vector<CompiledEffect> list(8);
  list[0].description.parameters.resize(16);
  list[6].description.parameters.resize(1);
  list[6].description.parameters[0].values.resize(64);
  list[1].description.samplers.resize(16);
  list[7].description.samplers.resize(1);
  list[7].description.samplers[0].states.resize(64);
  list[2].description.techniques.resize(16);
  list[3].description.techniques.resize(1);
  list[3].description.techniques[0].passes.resize(16);
  // Copies the effect with 16 empty passes, so entry 3 has to be filled before this and entry 5.
  // The 64 states or annotations then go into the last pass, close to the end of the bytes.
  list[4] = list[3];
  list[4].description.techniques[0].passes.back().states.resize(64);
  list[5] = list[3];
  list[5].description.techniques[0].passes.back().annotations.resize(64);
  return list;
}

TEST(EffectContainer, ReadsBackWhatItWrote) {
  std::vector<CompiledEffect> cases = Smallest();
  cases.push_back(CompiledEffect());
  cases.push_back(Sample());
  for (const CompiledEffect& e : cases) {
    const std::string bytes = tln::render::WriteEffectContainer(e);
    // The loop runs over the vector by reference, so the difference of addresses is the entry's
    // index and gives each seed its own name.
    KeepAsSeed(e == Sample() ? "sample" : "smallest_" + std::to_string(&e - cases.data()), bytes);
    ASSERT_TRUE(tln::render::LooksLikeEffectContainer(bytes.data(), bytes.size()));
    CompiledEffect back;
    std::string line;
    ASSERT_TRUE(tln::render::ReadEffectContainer(bytes.data(), bytes.size(), "a.fx", back, line)) << line;
    EXPECT_EQ(back, e);
    EXPECT_TRUE(line.empty());
  }
  // Little-endian fields in their places.
  const std::string bytes = tln::render::WriteEffectContainer(Sample());
  EXPECT_EQ(bytes.substr(0, 8), std::string("RXFXBIN\0", 8));
  EXPECT_EQ(bytes.substr(8, 4), std::string("\x01\0\0\0", 4));
  EXPECT_EQ(bytes.substr(12, 8), "\xEF\xCD\xAB\x89\x67\x45\x23\x01");
  // Skips the eight letters of the name and one field of four bytes. The flags 0x1306 then read 06
  // 13 00 00, and the light count 3 follows.
  const size_t flags = At(bytes, "TECHMARK") + 8 + 4;
  EXPECT_EQ(bytes.substr(flags, 8), std::string("\x06\x13\0\0\x03\0\0\0", 8));
}

TEST(EffectContainer, OtherFormsAndVersionsAreNamedForDeletion) {
  const std::string want =
      "compiledshaders/diffuse.fx is not a compiled effect of this renderer (version 1); delete it to compile anew";
  std::string newer = tln::render::WriteEffectContainer(Sample());
  // The version follows the 8 bytes of magic. Both a higher and a lower one than 1 must be
  // refused, with the same line as a text form or a missing header.
  Put32(newer, 8, 2);
  std::string older = newer;
  Put32(older, 8, 0);
  const std::string cases[] = {
      "rendrix effect\ntechnique diffuse 0x0 0 11 48 49\n",
      newer,
      older,
      std::string("RXFXBIN\0\x01\0\0", 11),  // the magic, but no whole header
      "",
  };
  for (const std::string& bytes : cases) {
    CompiledEffect out;
    std::string line;
    EXPECT_FALSE(tln::render::ReadEffectContainer(bytes.data(), bytes.size(), "compiledshaders/diffuse.fx", out, line));
    EXPECT_EQ(line, want) << bytes.size();
  }
}

TEST(EffectContainer, EveryDamagedFieldIsRefused) {
  const std::string good = tln::render::WriteEffectContainer(Sample());
  // Steps back from the text to its length, which takes the four bytes before it.
  const size_t paramType = At(good, "PARAMTYPE") - 4;
  const size_t state = At(good, "STATEMARK");
  // Skips the nine letters of the name, the value's length of 4 bytes, its one letter and the
  // index of 4 bytes. The kind is the byte after the four of the id.
  const size_t stateId = state + 9 + 4 + 1 + 4;
  const size_t lights = At(good, "TECHMARK") + 8 + 4 + 4;
  // The length of a shader's code takes eight bytes, unlike the four of a text.
  const size_t vertexRecord = At(good, "VSBYTES") - 8;
  // A way to damage the bytes, where to do it, whether to refit the body length, and the field the
  // refusal must name. Damages that work at an end of the bytes ignore the place.
  struct Case {
    const char* name;
    void (*damage)(std::string&, size_t);
    size_t at;
    bool reseal;
    const char* field;
  };
  // Overwriting a field keeps the size, so those cases need no new length. Adding or dropping a
  // byte is caught by the body length; only with the length refitted does an added byte reach the
  // check for bytes after the techniques.
  const Case cases[] = {
      {"body longer than said", [](std::string& b, size_t) { b += 'x'; }, 0, false, "body length"},
      {"body shorter than said", [](std::string& b, size_t) { b.pop_back(); }, 0, false, "body length"},
      {"a byte after the techniques", [](std::string& b, size_t) { b += 'x'; }, 0, true, "bytes after the techniques"},
      {"parameter count", [](std::string& b, size_t at) { Put32(b, at, 0xFFFFFFFFu); }, kHeader, false, "parameter count"},
      {"a text past the end", [](std::string& b, size_t at) { Put32(b, at, 0x7FFFFFFFu); }, paramType, false, "parameter type"},
      {"state id", [](std::string& b, size_t at) { Put32(b, at, 0x7FFF); }, stateId, false, "state id"},
      {"negative state id", [](std::string& b, size_t at) { Put32(b, at, 0xFFFFFFFFu); }, stateId, false, "state id"},
      {"state kind", [](std::string& b, size_t at) { b[at] = 9; }, stateId + 4, false, "state kind"},
      {"light count", [](std::string& b, size_t at) { Put32(b, at, 17); }, lights, false, "technique light count"},
      {"negative light count", [](std::string& b, size_t at) { Put32(b, at, 0xFFFFFFFFu); }, lights, false,
       "technique light count"},
      {"a shader record past the end", [](std::string& b, size_t at) { Put64(b, at, ~0ull); }, vertexRecord, false,
       "vertex shader record"},
  };
  for (const Case& c : cases) {
    std::string bytes = good;
    c.damage(bytes, c.at);
    if (c.reseal) Reseal(bytes);
    KeepAsSeed(c.name, bytes);
    CompiledEffect out;
    std::string line;
    EXPECT_FALSE(tln::render::ReadEffectContainer(bytes.data(), bytes.size(), "x.fx", out, line)) << c.name;
    EXPECT_EQ(line, std::string("x.fx is a damaged compiled effect (") + c.field + "); delete it to compile anew") << c.name;
    // The fields before the damaged one were read without trouble, yet none of them may stay in
    // the output.
    EXPECT_EQ(out, CompiledEffect()) << c.name;
  }
}

TEST(EffectContainer, EveryCutIsRefused) {
  // Cut anywhere in the body, with the header's length made to fit: some count or length then
  // reaches past the bytes, and the reader says so rather than reading on.
  const std::string good = tln::render::WriteEffectContainer(Sample());
  // Starts with a header and no body at all and ends one byte short of the whole.
  for (size_t size = kHeader; size < good.size(); ++size) {
    std::string bytes = good.substr(0, size);
    Reseal(bytes);
    CompiledEffect out;
    std::string line;
    EXPECT_FALSE(tln::render::ReadEffectContainer(bytes.data(), bytes.size(), "x.fx", out, line)) << size;
    // Checks only how the line begins, since the field it names depends on where the cut fell.
    EXPECT_EQ(line.rfind("x.fx is a damaged compiled effect (", 0), 0u) << size << ": " << line;
  }
}

}  // namespace
