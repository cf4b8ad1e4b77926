// The shader builder: which files it builds, the techniques every combination yields, the text
// it writes, test compiles that fail, descriptions that fail, and its progress splash.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/scene/servers/Model/ShaderBuilder.h"
#include "tests/engine/scene/servers/Model/material_fixture.h"
#include "tests/support/file_read.h"

namespace {

using tln::RendererAnswer;
using tln::ShaderBuilder;

// What the builder did to the splashes: calls as "<tag> <call>", and the progress reports.
struct SplashRecord {
  // Both splashes of a run append to this one list, so it also shows how calls to the main splash
  // and the builder's own splash interleave.
  std::vector<std::string> calls;
  int progressCalls = 0;
  // Stays -1 until a report comes, since a real first value may be 0.
  int lastValue = -1;
  int lastMaximum = -1;
};

// Holds the record by reference, so what it noted can still be checked after the splash itself is
// destroyed; the record has to outlive it.
class RecordingSplash : public tln::IShaderSplash {
 public:
  RecordingSplash(SplashRecord& record, std::string tag) : m_record(record), m_tag(std::move(tag)) {}
  void SetPicture(const CStr& file, int width, int height) override {
    Add("picture " + std::string(file.c_str()) + " " + std::to_string(width) + "x" + std::to_string(height));
  }
  void SetProgressRect(int x, int y, int width, int height) override {
    Add("bar " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(width) + " " + std::to_string(height));
  }
  void StartThread() override { Add("start"); }
  void SetProgress(int value, int maximum) override {
    // Reports are counted instead of appended to calls, so a test can compare the whole call list
    // exactly whatever the number of techniques.
    ++m_record.progressCalls;
    m_record.lastValue = value;
    m_record.lastMaximum = maximum;
  }
  void Close() override { Add("close"); }

 private:
  void Add(const std::string& call) { m_record.calls.push_back(m_tag + " " + call); }
  SplashRecord& m_record;
  std::string m_tag;
};

// A description: shader entries, modifications and combinations as their XML elements.
std::string Description(const std::string& shaders, const std::string& modifications, const std::string& combinations) {
  // The arguments are pasted in unescaped, so they have to be well-formed XML themselves. The
  // nesting is complete even with empty arguments; a test that needs an element missing writes its
  // XML by hand.
  return "<Root><Shaders>" + shaders + "</Shaders><Techniques><TechniqueModifications>" + modifications +
         "</TechniqueModifications><TechniquesCombinations>" + combinations + "</TechniquesCombinations></Techniques></Root>";
}

// The technique suffix is upper case and the other suffixes lower case, so a name such as
// diffuseAB can only have come from TechniqueSuffix.
const char kAB[] =
    "<Modification Name=\"A\" VsSuffix=\"a\" PsSuffix=\"a\" VsInputSuffix=\"a\" VsOutputSuffix=\"a\" TechniqueSuffix=\"A\"/>"
    "<Modification Name=\"B\" VsSuffix=\"b\" PsSuffix=\"b\" VsInputSuffix=\"b\" VsOutputSuffix=\"b\" TechniqueSuffix=\"B\"/>";

class ShaderBuilderTest : public tln_test::MaterialTest {
 protected:
  void PutDescription(const std::string& xml) { dir.Put("shaders/ShaderGeneration/shaders.xml", xml); }
  std::string Compiled(const std::string& name) { return tln_test::ReadFile(dir / ("shaders/compiledshaders/" + name)); }
  // The technique lines of a compiled file: "<name> <flags> <lights>".
  std::vector<std::string> Techniques(const std::string& name) { return tln_test::TechniqueLines(Compiled(name + ".fx")); }
  // A builder whose generation splashes record into splash.
  ShaderBuilder MakeBuilder() {
    // The lambda captures the fixture, so a builder made here must not outlive the test. Its
    // splashes are tagged "shader" to tell them from the "main" one that Generate passes in.
    return ShaderBuilder([this](void*) { return std::make_unique<RecordingSplash>(splash, "shader"); });
  }
  // Generates with a main splash.
  bool Generate() {
    RecordingSplash main(splash, "main");
    // A new builder for each call, so a second call in one test acts like the next start: only the
    // files on disk carry over.
    ShaderBuilder builder = MakeBuilder();
    return builder.GenerateShaders(nullptr, &main);
  }
  // A running total for the test. Tests that generate more than once take the difference from an
  // earlier value.
  int Compiles() const { return control->EffectCompiles(); }

  // Not cleared between calls of Generate, so a test that generates twice finds both runs in it.
  SplashRecord splash;
};

TEST_F(ShaderBuilderTest, FilesThatArePresentAreLeftAloneWithoutASplash) {
  PutDescription(Description("<Shader Name=\"diffuse\"/><Shader Name=\"tree\"/>", "", "<Combination/>"));
  // "old" is no effect source, yet the file is kept: its presence alone decides, not its content.
  dir.Put("shaders/compiledshaders/diffuse.fx", "old");
  dir.Put("shaders/compiledshaders/tree.fx", "old");
  EXPECT_TRUE(Generate());
  EXPECT_EQ(Compiles(), 0);
  // The main splash is not even closed when there is nothing to build.
  EXPECT_TRUE(splash.calls.empty());
  EXPECT_EQ(Compiled("tree.fx"), "old");
}

TEST_F(ShaderBuilderTest, ACombinationWithoutModificationsOrLightsIsOneTechniqueNamedByTheShader) {
  PutDescription(Description("<Shader Name=\"diffuse\" Defines=\"HARDWARE_SKINNING\"/>", "", "<Combination/>"));
  ShaderBuilder builder = MakeBuilder();
  EXPECT_TRUE(builder.GenerateShaders(nullptr, nullptr));
  EXPECT_EQ(builder.TechniquesPerShader(), 1);
  // The flag 0x1 comes from HARDWARE_SKINNING in the shader's own Defines; a shader without
  // defines gets 0x0 for the same empty combination.
  EXPECT_EQ(Techniques("diffuse"), std::vector<std::string>({"diffuse 0x1 0"}));
  // One test compile per technique and one of the whole file.
  EXPECT_EQ(Compiles(), 2);
  // The .tmp file must not stay behind after a successful build.
  EXPECT_FALSE(tln_test::Exists(dir / "shaders/compiledshaders/diffuse.fx.tmp"));
}

TEST_F(ShaderBuilderTest, EverySubsetOfACombinationYieldsItsLightVariants) {
  PutDescription(Description("<Shader Name=\"diffuse\"/>", kAB,
                             "<Combination maxNumDynamicLigts=\"2\"><Modification Name=\"A\"/><Modification Name=\"B\"/></Combination>"));
  // The order is depth first: a subset comes before those that extend it, and each modification is
  // followed only by later ones. Hence A, then AB, then B.
  const std::vector<std::string> subsets = {"diffuse", "diffuseA", "diffuseAB", "diffuseB"};
  const std::string flags[] = {"0x0", "0x0", "0x0", "0x0"};
  for (bool shaderModel3 : {true, false}) {
    // Without this the file of the previous pass would be found and nothing would be built.
    std::remove((dir / "shaders/compiledshaders/diffuse.fx").c_str());
    control->SetCapability(tln::IRenderer::kCapabilityShaderModel3, shaderModel3);
    const int before = Compiles();
    ShaderBuilder builder = MakeBuilder();
    EXPECT_TRUE(builder.GenerateShaders(nullptr, nullptr));
    // 4 subsets x (2 lights + 2) = 16. The count includes the Dl variant even when shader model 3
    // is off, where only 4 x 3 = 12 techniques are written.
    EXPECT_EQ(builder.TechniquesPerShader(), 16);
    std::vector<std::string> expected;
    for (const std::string& s : subsets) {
      expected.push_back(s + " 0x0 0");
      // The Dl variant needs shader model 3 and is listed with 0 lights, as its name carries no
      // light count; the numbered variants have one technique per count.
      if (shaderModel3) expected.push_back(s + "Dl 0x1100 0");
      expected.push_back(s + "Dl1 0x100 1");
      expected.push_back(s + "Dl2 0x100 2");
    }
    const std::vector<std::string> techniques = Techniques("diffuse");
    EXPECT_EQ(techniques, expected) << shaderModel3;
    // One compile per technique and one for the whole file: 17 with shader model 3, 13 without.
    EXPECT_EQ(Compiles() - before, static_cast<int>(techniques.size()) + 1);
  }
  // The high-quality form adds one technique per light count, 2^n x (2L + 2) in all.
  std::remove((dir / "shaders/compiledshaders/diffuse.fx").c_str());
  PutDescription(Description("<Shader Name=\"diffuse\"/>", kAB,
                             "<Combination maxNumDynamicLigts=\"1\" dynamicLightHighQuality=\"yes\"><Modification Name=\"B\"/></Combination>"));
  ShaderBuilder builder = MakeBuilder();
  EXPECT_TRUE(builder.GenerateShaders(nullptr, nullptr));
  // 2 subsets x (2 x 1 + 2) = 8, but the list below has 6. Shader model 3 is still off from the
  // last pass of the loop, so the Dl variant of each subset is missing.
  EXPECT_EQ(builder.TechniquesPerShader(), 8);
  EXPECT_EQ(Techniques("diffuse"), std::vector<std::string>({"diffuse 0x0 0", "diffuseDl1 0x100 1", "diffuseHqDl1 0x300 1",
                                                             "diffuseB 0x0 0", "diffuseBDl1 0x100 1", "diffuseBHqDl1 0x300 1"}));
}

TEST_F(ShaderBuilderTest, TheTextIsWrittenAsPinnedAndAFailedFinalCompileLeavesOnlyTheSource) {
  PutDescription(Description("<Shader Name=\"d\" Defines=\"X\"/>",
                             "<Modification Name=\"M\" VsSuffix=\"v\" PsSuffix=\"p\" VsOutputSuffix=\"o\" TechniqueSuffix=\"M\"/>",
                             "<Combination maxNumDynamicLigts=\"1\"><Modification Name=\"M\"/></Combination>"));
  // Without shader model 3: no all-lights variants.
  control->SetCapability(tln::IRenderer::kCapabilityShaderModel3, false);
  // Four passes for d, dDl1, dM and dMDl1, then a refusal for the compile of the whole file. The
  // answers are used up in compile order, so their number has to match the techniques exactly.
  for (int i = 0; i < 4; ++i) control->QueueAnswer(RendererAnswer::CompileEffect, 1);
  control->QueueAnswer(RendererAnswer::CompileEffect, 0);
  // A refused final compile is no failure of GenerateShaders: it still returns true.
  EXPECT_TRUE(Generate());
  EXPECT_EQ(Compiled("d.fx.txt"), tln_test::ReadFile(tln_test::DataPath("shaders/small.fx.txt")));
  EXPECT_FALSE(tln_test::Exists(dir / "shaders/compiledshaders/d.fx"));
  // Built again at the next start.
  EXPECT_TRUE(Generate());
  EXPECT_EQ(Techniques("d").size(), 4u);
}

TEST_F(ShaderBuilderTest, DefinesAreCutAtEveryBlankAndRepeatedNamesAddNothing) {
  PutDescription(Description("<Shader Name=\"d\" Defines=\"A  B\"/><Shader Name=\"e\" Defines=\"\"/>", kAB,
                             "<Combination><Modification Name=\"A\"/></Combination>"
                             "<Combination><Modification Name=\"A\"/><Modification Name=\"A\"/></Combination>"));
  ShaderBuilder builder = MakeBuilder();
  ASSERT_TRUE(builder.LoadShaders());
  ASSERT_EQ(builder.Entries().size(), 2u);
  // Two blanks in a row enclose an empty name, which becomes a "#define " line of its own; an
  // empty Defines string gives no line at all.
  EXPECT_STREQ(builder.Entries()[0].defines.c_str(), "#define A\n#define \n#define B");
  EXPECT_STREQ(builder.Entries()[1].defines.c_str(), "");
  // The count works on list positions, not on names: the first combination has 2 subsets, the
  // second 4 although it lists A twice. Only 3 distinct names are left to be written.
  EXPECT_EQ(builder.TechniquesPerShader(), 2 + 4);
  // GenerateShaders reads the description itself, so this builder needs no LoadShaders first.
  ShaderBuilder generator = MakeBuilder();
  EXPECT_TRUE(generator.GenerateShaders(nullptr, nullptr));
  // d, dA from the first combination; the second yields the same names (and dAA).
  EXPECT_EQ(Techniques("d"), std::vector<std::string>({"d 0x0 0", "dA 0x0 0", "dAA 0x0 0"}));
  // Each file starts anew.
  EXPECT_EQ(Techniques("e"), std::vector<std::string>({"e 0x0 0", "eA 0x0 0", "eAA 0x0 0"}));
}

// Each case queues answers for the first compiles only; the later ones pass. The order is d, its
// ps_2_a retry if there is one, dA, its retry, then the whole file.
TEST_F(ShaderBuilderTest, ATechniqueWhoseTestFailsIsRetriedOrLeftOut) {
  PutDescription(Description("<Shader Name=\"d\"/>", kAB, "<Combination><Modification Name=\"A\"/></Combination>"));
  const struct {
    bool ps2a;
    std::vector<int> answers;  // of the first test compiles
    std::vector<std::string> techniques;
    bool shaderTest;
    // Counts retries and the final compile. In {0, 0} that makes d, d on ps_2_a and the whole
    // file, which is compiled even with no technique in it; dA is never tried.
    int compiles;
  } cases[] = {
      // Without ps_2_a the technique is left out and the subsets below still come.
      {false, {0}, {"dA 0x0 0"}, false, 3},
      // With it the technique is tested again on ps_2_a and taken.
      {true, {0, 1}, {"d 0x0 0", "dA 0x0 0"}, false, 4},
      // A second failure is written out and ends what lies below it.
      {true, {0, 0}, {}, true, 3},
      {true, {1, 0, 0}, {"d 0x0 0"}, true, 4},
  };
  for (const auto& c : cases) {
    std::remove((dir / "shaders/compiledshaders/d.fx").c_str());
    // Removed per case, so the check below sees only what this case wrote. The file of the last
    // case stays for the text check after the loop.
    std::remove((dir / "shader_test.txt").c_str());
    control->SetCapability(tln::IRenderer::kCapabilityPs2a, c.ps2a);
    for (int a : c.answers) control->QueueAnswer(RendererAnswer::CompileEffect, a);
    const int before = Compiles();
    EXPECT_TRUE(Generate());
    EXPECT_EQ(Techniques("d"), c.techniques);
    EXPECT_EQ(Compiles() - before, c.compiles);
    EXPECT_EQ(tln_test::Exists(dir / "shader_test.txt"), c.shaderTest);
  }
  // The retried technique is written as it passed; the failed test text names ps_2_a.
  EXPECT_NE(tln_test::ReadFile(dir / "shader_test.txt").find("PixelShader = compile ps_2_a PsMain( );"), std::string::npos);
  // The last case left a d.fx, which would keep the builder from building again.
  std::remove((dir / "shaders/compiledshaders/d.fx").c_str());
  // d fails, passes on ps_2_a, and dA passes at once. The refusal queued next hits the whole file,
  // so that the source text is kept and can be searched.
  for (int a : {0, 1, 1}) control->QueueAnswer(RendererAnswer::CompileEffect, a);
  control->QueueAnswer(RendererAnswer::CompileEffect, 0);
  EXPECT_TRUE(Generate());
  const std::string source = Compiled("d.fx.txt");
  EXPECT_NE(source.find("compile ps_2_a PsMain"), std::string::npos);
  // First and last occurrence are the same, so ps_2_a appears once: the retry of d does not carry
  // over to dA.
  EXPECT_EQ(source.find("compile ps_2_a PsMain"), source.rfind("compile ps_2_a PsMain"));

  // A shader-model-3 technique that fails is left out, with ps_2_a or without.
  PutDescription(Description("<Shader Name=\"s\"/>", "", "<Combination maxNumDynamicLigts=\"1\"/>"));
  control->SetCapability(tln::IRenderer::kCapabilityShaderModel3, true);
  std::remove((dir / "shader_test.txt").c_str());
  // The passes go to s and the refusal to sDl, the shader model 3 variant that comes second.
  // ps_2_a is still on from the cases above, yet there is no retry: sDl1 is next and passes.
  for (int a : {1, 0}) control->QueueAnswer(RendererAnswer::CompileEffect, a);
  EXPECT_TRUE(Generate());
  EXPECT_EQ(Techniques("s"), std::vector<std::string>({"s 0x0 0", "sDl1 0x100 1"}));
  // Only a failed ps_2_a retry writes shader_test.txt; a technique left out without a retry does
  // not.
  EXPECT_FALSE(tln_test::Exists(dir / "shader_test.txt"));
}

TEST_F(ShaderBuilderTest, ADescriptionThatFailsGivesItsLineAndWritesNothing) {
  // The log lines carry the path with its %data_engine% prefix unexpanded, so the expected text
  // does not depend on the test's folder.
  const std::string path = "%data_engine%/shaders/ShaderGeneration/shaders.xml";
  const struct {
    const char* xml;  // null: no file
    std::string line;
  } cases[] = {
      {nullptr, "[ Shader builder error ] Can't open file: " + path},
      {"<Root><Shaders>", "[ Shader builder error ] Error while reading file: " + path},
      {"<root/>", "[ Shader builder error ] Can't find Root in file " + path},
      {"<Root><Techniques/></Root>", "[ Shader builder error ] Can't find 'Shaders' tag in 'Root' tag in file : " + path},
      {"<Root><Shaders><Shader Name=\"d\"/></Shaders></Root>",
       "[ Shader builder error ] Can't find 'Techniques' tag in 'Root' tag in file : " + path},
      {"<Root><Shaders/><Techniques><TechniquesCombinations/></Techniques></Root>",
       "[ Shader builder error ] Can't find 'TechniqueModifications' tag in 'Root' tag \n"},
      {"<Root><Shaders/><Techniques><TechniqueModifications/></Techniques></Root>",
       "[ Shader builder error ] Can't find 'TechniquesCombinations' tag in 'Root' tag \n"},
  };
  for (const auto& c : cases) {
    // The description of the previous case has to go, or the case without a file would read it.
    std::remove((dir / "shaders/ShaderGeneration/shaders.xml").c_str());
    if (c.xml) PutDescription(c.xml);
    tln_test::LogTail log;
    ShaderBuilder builder = MakeBuilder();
    EXPECT_FALSE(builder.GenerateShaders(nullptr, nullptr)) << c.line;
    EXPECT_TRUE(log.Has(c.line)) << log.Text();
  }
  // The output folder is not created either, so a failed description leaves the disk as it was.
  EXPECT_FALSE(tln_test::Exists(dir / "shaders/compiledshaders"));
  EXPECT_EQ(Compiles(), 0);
  EXPECT_TRUE(splash.calls.empty());
}

TEST_F(ShaderBuilderTest, DoubtfulEntriesAreSkippedOrClampedWithAWarning) {
  std::string many;
  std::string mods;
  // 13 modifications, one more than a combination may have. All are defined, so the last
  // combination is dropped for its size and not for an unknown name.
  for (int i = 0; i < 13; ++i) {
    mods += "<Modification Name=\"M" + std::to_string(i) + "\" TechniqueSuffix=\"" + std::to_string(i) + "\"/>";
    many += "<Modification Name=\"M" + std::to_string(i) + "\"/>";
  }
  PutDescription(Description(
      "<Shader Name=\"\"/><Shader Name=\"../up\"/><Shader Name=\"a/b\"/><Shader Name=\"a\\b\"/><Shader Name=\"ok\"/>", mods,
      "<Combination maxNumDynamicLigts=\"9\"><Modification Name=\"Z\"/></Combination>"
      "<Combination maxNumDynamicLigts=\"-2\"><Modification Name=\"M1\"/></Combination>"
      "<Combination>" + many + "</Combination>"));
  tln_test::LogTail log;
  ShaderBuilder builder = MakeBuilder();
  ASSERT_TRUE(builder.LoadShaders());
  ASSERT_EQ(builder.Entries().size(), 1u);
  EXPECT_STREQ(builder.Entries()[0].name.c_str(), "ok");
  // The first entry stands for the empty name: the log line ends right after the separator.
  for (const char* name : {" : \n", " : ../up", " : a/b", " : a\\b"}) {
    EXPECT_TRUE(log.Has(std::string("[ Shader builder warning ] Skipped shader with a name that is no plain file name") + name)) << name;
  }
  EXPECT_TRUE(log.Has("[ Shader builder warning ] Can't find modofication : Z"));
  EXPECT_TRUE(log.Has("[ Shader builder warning ] Skipped a combination of 13 modifications, more than 12"));
  // Only the combination of 13 is gone. The one naming the unknown Z stays, with an empty list of
  // modifications.
  ASSERT_EQ(builder.Combinations().size(), 2u);
  // Light counts are clamped to 0 to 3: 9 becomes 3 and -2 becomes 0.
  EXPECT_EQ(builder.Combinations()[0].maxLights, 3);
  EXPECT_TRUE(builder.Combinations()[0].modifications.empty());
  EXPECT_EQ(builder.Combinations()[1].maxLights, 0);
  // The first combination has one subset with 3 + 2 techniques; the second has two subsets and,
  // without lights, one technique each.
  EXPECT_EQ(builder.TechniquesPerShader(), 5 + 2);
  // Dropping the combination leaves its modifications in place, so M12 keeps its index. The lookup
  // is case-sensitive: m1 is not found.
  EXPECT_EQ(builder.FindModification(CStr("M12")), 12);
  EXPECT_EQ(builder.FindModification(CStr("m1")), -1);
}

TEST_F(ShaderBuilderTest, ASplashOfItsOwnShowsTheProgressOfTheMissingFiles) {
  PutDescription(Description("<Shader Name=\"one\"/><Shader Name=\"two\"/><Shader Name=\"three\"/>", kAB,
                             "<Combination maxNumDynamicLigts=\"1\" dynamicLightHighQuality=\"1\"><Modification Name=\"A\"/></Combination>"));
  // One of the three files is present, so the progress must cover only the other two.
  dir.Put("shaders/compiledshaders/two.fx", "old");
  dir.Put("data/splash_shader_compile.png", "png");
  ShaderBuilder builder = MakeBuilder();
  RecordingSplash main(splash, "main");
  EXPECT_TRUE(builder.GenerateShaders(nullptr, &main));
  const std::string picture = dir / "data/splash_shader_compile.png";
  // The main splash is closed before the builder's own appears and started again only after that
  // one is closed, so the two are not open together.
  EXPECT_EQ(splash.calls, std::vector<std::string>({"main close", "shader picture " + picture + " 200x200", "shader bar 43 70 164 13",
                                                 "shader start", "shader close", "main start"}));
  // Two missing files of 2 x (2 + 2) techniques each.
  EXPECT_EQ(builder.ProgressMaximum(), 16);
  EXPECT_EQ(builder.Progress(), 16);
  EXPECT_EQ(splash.progressCalls, 16);
  // Progress ends on 16 but the last value reported is 15: a report goes out before its technique
  // is counted.
  EXPECT_EQ(splash.lastValue, 15);
  EXPECT_EQ(splash.lastMaximum, 16);
}

}  // namespace

namespace {

namespace stdfs = std::filesystem;

// The sample's data folder copied into the case's folder, as a first start finds it.
class SampleShadersTest : public ShaderBuilderTest {
 protected:
  void SetUp() override {
    // The base class comes first, as the copy below needs its folder.
    ShaderBuilderTest::SetUp();
    std::error_code ec;
    // Files that the base fixture has already put there are replaced by the sample's. The error
    // code makes a failed copy a test failure with a message instead of an exception.
    stdfs::copy(TLN_SAMPLE_DIR, dir.path(), stdfs::copy_options::recursive | stdfs::copy_options::overwrite_existing, ec);
    ASSERT_FALSE(ec) << ec.message();
    // Compiled files that came with the copy would be left alone by the builder. A folder that
    // does not exist is no error for remove_all.
    stdfs::remove_all(dir / "shaders/compiledshaders", ec);
  }
};

TEST_F(SampleShadersTest, AFirstStartBuildsAllSevenAndTheNextBuildsNothing) {
  ASSERT_TRUE(Generate());
  for (const char* shader : tln::MaterialManager::kCompiledShaders) {
    EXPECT_FALSE(Techniques(shader).empty()) << shader;
    // A .fx.txt is what a refused final compile leaves, so its absence shows that the whole file
    // was accepted.
    EXPECT_FALSE(tln_test::Exists(dir / ("shaders/compiledshaders/" + std::string(shader) + ".fx.txt"))) << shader;
  }
  const int compiles = Compiles();
  ASSERT_TRUE(Generate());
  EXPECT_EQ(Compiles(), compiles);
  // The materials find every effect and the default material.
  control->EnableCallLog(true);
  EXPECT_EQ(manager.Init(), 0);
  for (const char* shader : tln::MaterialManager::kCompiledShaders) EXPECT_NE(manager.GetShaderEffect(CStr(shader)), nullptr) << shader;
  for (int kind = 1; kind <= 10; ++kind) EXPECT_NE(manager.GetUtilityEffect(kind), nullptr) << kind;
  EXPECT_NE(manager.GetDefaultShaderEffect()->effect, nullptr);
  // Seven compiled shaders and ten utility effects; the default material's effect adds none of its
  // own.
  EXPECT_EQ(control->LiveEffects(), 17);
  // A skinned, shadowed draw with two lights finds its technique.
  tln::IEffectControl* diffuse = Control(manager.GetMaterialEffect(0));
  // Keeps the choice off the shader model 3 Dl variant, so the technique with the exact light
  // count is selected.
  Set(Cfg()->r_allowPS30, false);
  // 0x103 is 0x1 for skinning, 0x2 for the shadow and 0x100 for dynamic lights; the last argument,
  // 2, gives the Dl2 ending.
  EXPECT_STREQ(diffuse->TechniqueName(manager.SelectTechnique(0, 0, 0x103, 2)), "diffuseSkinShadowDl2");
}

// The generated text through GNU cpp with the sample's include files: every technique comes out
// once under its own name, and no technique's names outlive it.
TEST_F(SampleShadersTest, ThePreprocessedTextHoldsEveryTechniqueOnceWithBalancedDefines) {
  control->SetCapability(tln::IRenderer::kCapabilityShaderModel3, true);
  ASSERT_TRUE(Generate());
  const std::vector<std::string> techniques = Techniques("bump");
  ASSERT_FALSE(techniques.empty());
  // Again, with the final compile refused, for the source text.
  const int perFile = Compiles() / 7;
  ASSERT_EQ(Compiles() % 7, 0);
  std::remove((dir / "shaders/compiledshaders/bump.fx").c_str());
  // One pass per technique, which is all of a file's compiles but the last; the refusal after the
  // loop then meets the whole file.
  for (int i = 0; i < perFile - 1; ++i) control->QueueAnswer(RendererAnswer::CompileEffect, 1);
  control->QueueAnswer(RendererAnswer::CompileEffect, 0);
  ASSERT_TRUE(Generate());
  std::string source = Compiled("bump.fx.txt");
  ASSERT_FALSE(source.empty());
  // Appended after the last technique: if one of these names is still defined there, the #error
  // makes cpp fail and with it the command's exit status.
  source += "#if defined(TechniqueName) || defined(NUM_LIGHTS) || defined(VsMain) || defined(VS_INPUT) || "
            "defined(USE_DYNAMIC_LIGHT_PS_3_0) || defined(DYNAMIC_LIGHT_HI_QUALITY) || defined(HARDWARE_SKINNING)\n"
            "#error the names of a technique outlived it\n#endif\n";
  dir.Put("bump.src", source);
  const std::string out = dir / "bump.i";
  // -P drops the line markers, -undef and -nostdinc keep the compiler's own macros and headers
  // out, and -Werror turns warnings such as a macro redefined without #undef into a failure. Needs
  // cpp on the path.
  const std::string command = "cpp -P -undef -nostdinc -Werror -I " + (dir / "shaders") + " " + (dir / "bump.src") + " -o " + out + " 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::vector<std::string> named;
  for (const std::string& line : tln_test::SplitLines(tln_test::ReadFile(out))) {
    // rfind with position 0 tests for a prefix only; 10 is the length of "technique " with its
    // blank, so the bare name remains.
    if (line.rfind("technique ", 0) == 0) named.push_back(line.substr(10));
  }
  std::vector<std::string> expected;
  // A technique line such as "bumpDl1 0x100 1" is cut at its first blank. Comparing whole vectors
  // then catches a wrong order or a repeated technique as well as a missing one.
  for (const std::string& t : techniques) expected.push_back(t.substr(0, t.find(' ')));
  EXPECT_EQ(named, expected);
  const std::string text = tln_test::ReadFile(out);
  // Checks that the macros were really replaced: the suffixes have been joined into one entry
  // point name, here for skinning, shadow and two lights.
  EXPECT_NE(text.find("VertexShader = compile vs_2_0 Vs_bSkShDl2( );"), std::string::npos);
  EXPECT_NE(text.find("struct VsInput_bSk {"), std::string::npos);
}

}  // namespace
