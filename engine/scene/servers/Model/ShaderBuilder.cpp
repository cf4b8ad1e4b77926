/*
 * Compiles an effect file for each shader of an XML description whose compiled file cannot be
 * opened. LoadShaders reads the shaders, the modifications and their combinations; GenerateShaders
 * picks the missing files and hands each to BuildEffectFile. From there EmitCombination walks the
 * subsets of a combination recursively, and EmitTechnique test-compiles one technique at a time,
 * appending what passes to a growing source that is compiled as a whole at the end. The sets of
 * suffixes and technique names belong to one effect file and must be emptied before the next.
 * Progress counters run alongside and feed the splash window.
 */
#include "engine/scene/servers/Model/ShaderBuilder.h"

#include <cstdio>
#include <cstring>
#include <limits>

#include "core/Kernel.h"
#include "core/ref_ptr.h"
#include "engine/core/Log.h"
#include "engine/core/RendererReach.h"
#include "engine/file/FileServer.h"
#include "engine/file/FileStream.h"
#include "engine/file/XmlFile.h"
#include "engine/scene/servers/Model/XmlRead.h"
#include "file/Xml.h"
#include "render/IRenderer.h"

namespace tln {
namespace {

constexpr const char kSource[] = "scene/servers/Model/ShaderBuilder";
constexpr const char kSplashPicture[] = "data/splash_shader_compile.png";
constexpr const char kHighQuality[] = "DYNAMIC_LIGHT_HI_QUALITY";

void Say(const CStr& text) { KernelLog(kSource, 0, text.c_str(), kLogInfo); }
// Only logs, at the same info level as Say: whether to stop is left to the caller.
void Error(const CStr& text) { Say(CStr("[ Shader builder error ] ") + text); }
void Warning(const CStr& text) { Say(CStr("[ Shader builder warning ] ") + text); }

using model_xml::FirstElement;
using model_xml::NextElement;

CStr Attribute(cmn::XmlNode* node, const char* name) {
  CStr value;
  ReadXmlString(&value, node, name);
  return value;
}

// "#define <piece>" for every piece between single blanks, empty pieces too.
CStr DefinesText(const CStr& defines) {
  // "A B" gives "#define A\n#define B": the last piece gets no line end, which BuildEffectFile
  // adds itself.
  if (defines.IsEmpty()) return CStr();
  CStr out;
  const char* p = defines.c_str();
  for (;;) {
    const char* blank = std::strchr(p, ' ');
    const int length = blank ? static_cast<int>(blank - p) : static_cast<int>(std::strlen(p));
    out += CStr("#define ") + CStr(p, length);
    if (!blank) break;
    out += CStr("\n");
    p = blank + 1;
  }
  return out;
}

// A name that stays a file inside the compiled folder.
bool SafeName(const CStr& name) {
  // An empty name fails on its first character, and ".." is refused anywhere, so "a..b" fails
  // while "a.b" passes.
  const char* n = name.c_str();
  return *n && !std::strchr(n, '/') && !std::strchr(n, '\\') && !std::strstr(n, "..");
}

// Present means that the file opens for reading. Its content is not looked at, so changed defines
// alone do not cause a rebuild.
bool Exists(fs::FileServer* files, const CStr& name) {
  fs::FileStream* stream = files->CreateStream();
  const bool open = stream && stream->Open(name, fs::IFileStream::kModeRead);
  if (open) stream->Close();
  delete stream;
  return open;
}

// The bytes go to "<name>.tmp" first, which then replaces the file: a half-written file would
// count as present at the next start.
bool WriteFile(const CStr& name, const void* data, size_t size) {
  fs::FileServer* files = g_Kernel ? g_Kernel->GetFileServer() : nullptr;
  if (!files) return false;
  const CStr temp = name + CStr(".tmp");
  fs::FileStream* stream = files->CreateStream();
  bool ok = stream && stream->Open(temp, fs::IFileStream::kModeWrite);
  if (ok) {
    // The size is checked before it is narrowed to unsigned; a short write or a failed flush also
    // keeps the target from being replaced.
    ok = size <= std::numeric_limits<unsigned>::max() && stream->Write(data, static_cast<unsigned>(size)) == size &&
         stream->Flush();
    stream->Close();
  }
  delete stream;
  CStr tempPath;
  CStr targetPath;
  if (ok) {
    // std::rename knows nothing of the file server's names, so both are turned into disk paths
    // first.
    files->GetDiskPath(temp, tempPath);
    files->GetDiskPath(name, targetPath);
    ok = std::rename(tempPath.c_str(), targetPath.c_str()) == 0;
  }
  if (!ok) {
    if (!tempPath.IsEmpty()) std::remove(tempPath.c_str());
    Error(CStr("Can't write file: ") + name);
  }
  return ok;
}

// The light suffix goes on all five names, so a lit variant matches no suffix of its unlit
// technique and EmitTechnique includes its shader code separately.
void Append(ShaderModification& context, const CStr& suffix) {
  context.vsSuffix += suffix;
  context.psSuffix += suffix;
  context.vsInputSuffix += suffix;
  context.vsOutputSuffix += suffix;
  context.techniqueSuffix += suffix;
}

}  // namespace

ShaderBuilder::ShaderBuilder(ShaderSplashMaker splashMaker) : m_splashMaker(std::move(splashMaker)) {
  m_entries.reserve(10);
  m_modifications.reserve(20);
}

ShaderBuilder::~ShaderBuilder() {
  if (m_splash) m_splash->Close();
}

// Linear search; of two modifications with the same name the first is found.
int ShaderBuilder::FindModification(const CStr& name) const {
  for (size_t i = 0; i < m_modifications.size(); ++i) {
    if (m_modifications[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

bool ShaderBuilder::LoadShaders() {
  const CStr path(kDescription);
  ref_ptr<cmn::XmlFile> xml;
  switch (model_xml::ReadDocument(path, xml)) {
    case model_xml::Read::kCannotOpen: Error(CStr("Can't open file: ") + path); return false;
    case model_xml::Read::kCannotParse: Error(CStr("Error while reading file: ") + path); return false;
    case model_xml::Read::kOk: break;
  }
  // These nodes serve as cursors that are moved through the document: list stands first on the
  // shaders and later on the modifications, item on the current entry of the list being walked.
  ref_ptr<cmn::XmlNode> root(xml->CreateNode(0, nullptr));
  ref_ptr<cmn::XmlNode> list(xml->CreateNode(0, nullptr));
  ref_ptr<cmn::XmlNode> techniques(xml->CreateNode(0, nullptr));
  ref_ptr<cmn::XmlNode> item(xml->CreateNode(0, nullptr));
  ref_ptr<cmn::XmlNode> child(xml->CreateNode(0, nullptr));
  if (!root || !list || !techniques || !item || !child) return false;
  if (!model_xml::FirstRoot(xml.get(), root.get(), "Root")) {
    Error(CStr("Can't find Root in file ") + path);
    return false;
  }
  if (!FirstElement(root.get(), list.get(), "Shaders")) {
    Error(CStr("Can't find 'Shaders' tag in 'Root' tag in file : ") + path);
    return false;
  }
  for (bool more = FirstElement(list.get(), item.get(), "Shader"); more; more = NextElement(item.get(), "Shader")) {
    ShaderEntry entry;
    entry.name = Attribute(item.get(), "Name");
    // The name becomes part of the path written later. A refused one costs only its own shader,
    // not the whole load.
    if (!SafeName(entry.name)) {
      Warning(CStr("Skipped shader with a name that is no plain file name : ") + entry.name);
      continue;
    }
    entry.defines = DefinesText(Attribute(item.get(), "Defines"));
    m_entries.push_back(entry);
  }
  if (!FirstElement(root.get(), techniques.get(), "Techniques")) {
    Error(CStr("Can't find 'Techniques' tag in 'Root' tag in file : ") + path);
    return false;
  }
  if (!FirstElement(techniques.get(), list.get(), "TechniqueModifications")) {
    Error(CStr("Can't find 'TechniqueModifications' tag in 'Root' tag "));
    return false;
  }
  // The cursor moves down onto its own child here, so the modifications, which lie beside it, have
  // to be located before this step.
  if (!FirstElement(techniques.get(), techniques.get(), "TechniquesCombinations")) {
    Error(CStr("Can't find 'TechniquesCombinations' tag in 'Root' tag "));
    return false;
  }
  // Modifications are loaded ahead of the combinations because those resolve names to indices into
  // m_modifications at once.
  for (bool more = FirstElement(list.get(), item.get(), "Modification"); more; more = NextElement(item.get(), "Modification")) {
    ShaderModification m;
    m.name = Attribute(item.get(), "Name");
    m.vsSuffix = Attribute(item.get(), "VsSuffix");
    m.psSuffix = Attribute(item.get(), "PsSuffix");
    m.vsInputSuffix = Attribute(item.get(), "VsInputSuffix");
    m.vsOutputSuffix = Attribute(item.get(), "VsOutputSuffix");
    m.techniqueSuffix = Attribute(item.get(), "TechniqueSuffix");
    m_modifications.push_back(m);
  }
  m_techniquesPerShader = 0;
  for (bool more = FirstElement(techniques.get(), item.get(), "Combination"); more;
       more = NextElement(item.get(), "Combination")) {
    ShaderCombination c;
    ReadXmlInt(&c.maxLights, item.get(), "maxNumDynamicLigts");
    // The technique table has slots for one to three lights.
    c.maxLights = c.maxLights < 0 ? 0 : (c.maxLights > kMaxLights ? kMaxLights : c.maxLights);
    ReadXmlBool(&c.highQuality, item.get(), "dynamicLightHighQuality");
    for (bool mod = FirstElement(item.get(), child.get(), "Modification"); mod; mod = NextElement(child.get(), "Modification")) {
      const CStr name = Attribute(child.get(), "Name");
      const int index = FindModification(name);
      // An unknown name is dropped and the combination goes on with the rest.
      if (index < 0) {
        Warning(CStr("Can't find modofication : ") + name);
        continue;
      }
      c.modifications.push_back(index);
    }
    // Every modification doubles the number of subsets; the limit must be tested before the shift
    // below.
    if (c.modifications.size() > size_t(kMaxModifications)) {
      Warning(CStr("Skipped a combination of ") + CStr(static_cast<int>(c.modifications.size())) +
              CStr(" modifications, more than ") + CStr(kMaxModifications));
      continue;
    }
    // Three modifications with two lights and high quality give 8 subsets of 2 * 2 + 2 = 6 steps,
    // so 48; without high quality 8 * 4 = 32, without lights 8. The factors follow the Tick calls
    // of EmitCombination, so a change there belongs here too.
    const long long subsets = 1ll << c.modifications.size();
    const int lights = c.maxLights;
    m_techniquesPerShader += lights == 0 ? subsets : subsets * (c.highQuality ? 2 * lights + 2 : lights + 2);
    m_combinations.push_back(std::move(c));
  }
  return true;
}

// False means that the description could not be loaded. An effect that fails to compile does not
// change the result.
bool ShaderBuilder::GenerateShaders(void* instance, IShaderSplash* mainSplash) {
  if (!LoadShaders()) return false;
  fs::FileServer* files = g_Kernel->GetFileServer();
  // Points into m_entries, which must not grow until the build loop is done.
  std::vector<const ShaderEntry*> missing;
  for (const ShaderEntry& entry : m_entries) {
    if (!Exists(files, CStr(kCompiledFolder) + entry.name + CStr(".fx"))) missing.push_back(&entry);
  }
  if (missing.empty()) return true;

  // The main splash makes way only when there is something to build, and is started again after
  // the last file.
  if (mainSplash) mainSplash->Close();
  m_splash = m_splashMaker ? m_splashMaker(instance) : nullptr;
  if (m_splash) {
    CStr picture;
    files->GetDiskPath(CStr(kSplashPicture), picture);
    m_splash->SetPicture(picture, 200, 200);
    m_splash->SetProgressRect(43, 70, 164, 13);
    m_splash->StartThread();
  }
  m_progress = 0;
  // Multiplied in 64 bits and then capped to int: 3 missing shaders of 48 steps give 144.
  const long long maximum = static_cast<long long>(missing.size()) * m_techniquesPerShader;
  m_progressMaximum = maximum > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(maximum);
  for (const ShaderEntry* entry : missing) {
    BuildEffectFile(CStr(kCompiledFolder) + entry->name + CStr(".fx"), entry->name, entry->defines);
    // Suffixes left over from this file would make EmitTechnique omit includes and whole
    // techniques from the next one.
    m_vsSuffixes.clear();
    m_psSuffixes.clear();
    m_vsInputSuffixes.clear();
    m_vsOutputSuffixes.clear();
    m_techniqueNames.clear();
  }
  if (m_splash) m_splash->Close();
  m_splash.reset();
  if (mainSplash) mainSplash->StartThread();
  return true;
}

// Shows the count before raising it, so the first call shows 0; at the int limit the count stays
// put.
void ShaderBuilder::Tick() {
  if (m_splash) m_splash->SetProgress(m_progress, m_progressMaximum);
  if (m_progress < std::numeric_limits<int>::max()) ++m_progress;
}

// Adds first and then shows, unlike Tick. The limit is compared by subtraction so that the sum
// cannot overflow, which needs steps to be non-negative.
void ShaderBuilder::Advance(int steps) {
  m_progress = m_progress > std::numeric_limits<int>::max() - steps ? std::numeric_limits<int>::max() : m_progress + steps;
  if (m_splash) m_splash->SetProgress(m_progress, m_progressMaximum);
}

// Gathers the techniques of all combinations behind one header, then compiles the text as a single
// effect.
void ShaderBuilder::BuildEffectFile(const CStr& path, const CStr& name, const CStr& defines) {
  const CStr header = CStr("#include \"lib.fx\"\n#include \"ShaderGeneration/constants.fx\"\n\n") + defines + CStr("\n\n");
  CStr output = header;
  ShaderModification base;
  // A shader called "Model" starts with the suffix "M" for its code and "Model" for its technique
  // name; modifications append to both.
  const CStr first = name.IsEmpty() ? CStr() : name.Substr(0, 1);
  base.vsSuffix = first;
  base.psSuffix = first;
  base.vsInputSuffix = first;
  base.vsOutputSuffix = first;
  base.techniqueSuffix = name;
  IRenderer* r = CurrentRenderer();
  // Asked anew for every file and read by the emitting methods. With no renderer both are false
  // and no technique passes its test.
  m_shaderModel3 = r && r->HasCapability(IRenderer::kCapabilityShaderModel3);
  m_ps2a = r && r->HasCapability(IRenderer::kCapabilityPs2a);
  for (size_t i = 0; i < m_combinations.size(); ++i) {
    EmitCombination(base, CStr("\n"), CStr("\n"), header, static_cast<int>(i), 0, output);
  }
  void* data = nullptr;
  unsigned size = 0;
  // When compiling fails, the source is kept as "<name>.fx.txt" for inspection; the .fx stays
  // absent, so the next start tries again.
  if (r && r->CompileEffect(output.c_str(), static_cast<size_t>(output.Length()), &data, &size) && data) {
    WriteFile(path, data, size);
  } else {
    WriteFile(path + CStr(".txt"), output.c_str(), static_cast<size_t>(output.Length()));
  }
  // The buffer comes from CompileEffect and is released through the kernel, whether or not it
  // could be written.
  if (data) g_Kernel->m_fnFree(data, nullptr, 0);
}

// Emits the technique of the current subset with its light variants, then recurses once for each
// modification from first on. For A, B, C the order is none, A, AB, ABC, AC, B, BC, C, so each
// subset comes up once.
void ShaderBuilder::EmitCombination(const ShaderModification& context, const CStr& define, const CStr& undefine,
                                    const CStr& header, int combination, size_t first, CStr& output) {
  const ShaderCombination& c = m_combinations[size_t(combination)];
  const int lights = c.maxLights;
  Tick();
  // A failed unlit technique ends this branch: if A fails, AB, ABC and AC are not tried, while B
  // and BC still are.
  if (!EmitTechnique(context, define, undefine, header, 0, output, false)) {
    Advance(lights > 0 ? lights + 2 + (c.highQuality ? lights : 0) : 1);
    return;
  }
  if (lights > 0) {
    if (m_shaderModel3) {
      ShaderModification all = context;
      Append(all, CStr("Dl"));
      // The light count passed here has no effect, since the shader-model-3 defines fix NUM_LIGHTS
      // at 0; one technique stands beside the per-count ones.
      EmitTechnique(all, define, undefine, header, 1, output, true);
    }
    Tick();
    // Each light count gets its own technique, "Dl1", "Dl2" and so on. The result is ignored, so
    // one count that fails does not hold back the others.
    for (int i = 1; i <= lights; ++i) {
      ShaderModification lit = context;
      Append(lit, CStr("Dl") + CStr(i));
      EmitTechnique(lit, define, undefine, header, i, output, false);
      Tick();
    }
    if (c.highQuality) {
      // Kept in local copies, so that the subsets reached below do not inherit the high-quality
      // define.
      const CStr hqDefine = define + CStr("#define ") + CStr(kHighQuality) + CStr("\n");
      const CStr hqUndefine = undefine + CStr("#undef ") + CStr(kHighQuality) + CStr("\n");
      for (int i = 1; i <= lights; ++i) {
        ShaderModification lit = context;
        Append(lit, CStr("HqDl") + CStr(i));
        EmitTechnique(lit, hqDefine, hqUndefine, header, i, output, false);
        Tick();
      }
    }
  }
  for (size_t k = first; k < c.modifications.size(); ++k) {
    const ShaderModification& m = m_modifications[size_t(c.modifications[k])];
    // Starts from the context rather than a lit copy, which keeps the light suffix last: "Model"
    // with a modification suffix "Fur" and two lights becomes "ModelFurDl2".
    ShaderModification next = context;
    next.vsSuffix += m.vsSuffix;
    next.psSuffix += m.psSuffix;
    next.vsInputSuffix += m.vsInputSuffix;
    next.vsOutputSuffix += m.vsOutputSuffix;
    next.techniqueSuffix += m.techniqueSuffix;
    // Passing k + 1 lets deeper levels add only later modifications, which prevents BA after AB.
    // Define and undefine grow in step, so each name set is also cleared.
    EmitCombination(next, define + CStr("#define ") + m.name + CStr("\n"), undefine + CStr("#undef ") + m.name + CStr("\n"),
                    header, combination, k + 1, output);
  }
}

// False only when both pixel profiles were tried and failed. A technique that is already present
// or is left out returns true, so the caller still goes on to larger subsets.
bool ShaderBuilder::EmitTechnique(const ShaderModification& context, const CStr& define, const CStr& undefine,
                                  const CStr& header, int lights, CStr& output, bool shaderModel3) {
  // Combinations share subsets, the empty one at least, and the name tells that an earlier one has
  // already put this technique into the file.
  if (m_techniqueNames.count(context.techniqueSuffix)) return true;
  const CStr lightDefines = shaderModel3 ? CStr("#define NUM_LIGHTS 0\n#define USE_DYNAMIC_LIGHT_PS_3_0\n")
                                         : CStr("#define NUM_LIGHTS ") + CStr(lights) + CStr("\n");
  // Grown as long as the define text makes it.
  const CStr techniqueHeader = define + CStr("\n") + CStr("#define VsMain VS_NAME( ") + context.vsSuffix + CStr(" )\n") +
                               CStr("#define PsMain PS_NAME( ") + context.psSuffix + CStr(" )\n") +
                               CStr("#define VS_INPUT VS_INPUT_NAME( ") + context.vsInputSuffix + CStr(" )\n") +
                               CStr("#define VS_OUTPUT VS_OUTPUT_NAME( ") + context.vsOutputSuffix + CStr(" )\n") +
                               CStr("#define TechniqueName ") + context.techniqueSuffix + CStr("\n") + lightDefines +
                               CStr("\n;\n#include \"ShaderGeneration/defines.fx\"\n");
  const char* profile = shaderModel3 ? "3" : "2";
  CStr block = CStr("\n#include \"ShaderGeneration/technique.fx\"\n{\n\tpass P1\n\t{\n\t\tVertexShader = compile vs_") +
               CStr(profile) + CStr("_0 VsMain( );\n\t\tPixelShader = compile ps_") + CStr(profile) +
               CStr("_0 PsMain( );\n\t}\n}\n");
  const CStr includes = CStr(
      "#include \"ShaderGeneration/vs_input.fx\"\n#include \"ShaderGeneration/vs_output.fx\"\n"
      "#include \"ShaderGeneration/shader_vs.fx\"\n#include \"ShaderGeneration/shader_ps.fx\"\n");
  IRenderer* r = CurrentRenderer();
  // Null outputs ask only whether the text compiles. It carries the header and all four includes
  // because it must stand alone, without what earlier techniques put into output.
  const auto test = [&](const CStr& technique) {
    const CStr text = header + techniqueHeader + includes + technique;
    return r && r->CompileEffect(text.c_str(), static_cast<size_t>(text.Length()), nullptr, nullptr);
  };
  if (!test(block)) {
    // A shader-model-3 technique has no ps_2_0 to fall back from: it is left out.
    if (!m_ps2a || shaderModel3) return true;
    // Only the 2.0 profile gets here, so the search finds its text; 6 is the length of "ps_2_0".
    // The vertex profile stays as it was.
    const char* at = std::strstr(block.c_str(), "ps_2_0");
    const int offset = static_cast<int>(at - block.c_str());
    block = block.Substr(0, offset) + CStr("ps_2_a") + block.Substr(offset + 6);
    if (!test(block)) {
      // Keeps the complete text that failed under ps_2_a, ready to be compiled by itself.
      const CStr text = header + techniqueHeader + includes + block;
      WriteFile(CStr("shader_test.txt"), text.c_str(), static_cast<size_t>(text.Length()));
      return false;
    }
  }
  output += techniqueHeader;
  // In the shared file each piece of code is included once per suffix. Techniques with equal
  // suffixes use the code included under the first one's defines, so a modification that changes a
  // shader needs a suffix of its own for it.
  if (m_vsInputSuffixes.insert(context.vsInputSuffix).second) output += CStr("#include \"ShaderGeneration/vs_input.fx\"\n");
  if (m_vsOutputSuffixes.insert(context.vsOutputSuffix).second) output += CStr("#include \"ShaderGeneration/vs_output.fx\"\n");
  if (m_vsSuffixes.insert(context.vsSuffix).second) output += CStr("#include \"ShaderGeneration/shader_vs.fx\"\n");
  if (m_psSuffixes.insert(context.psSuffix).second) output += CStr("#include \"ShaderGeneration/shader_ps.fx\"\n");
  output += block;
  // Placed after the technique that used the defines, so the next one in the file starts without
  // this subset's modifications.
  output += undefine;
  output += CStr("#include \"ShaderGeneration/undef.fx\"\n");
  // Recorded only once emitted: a technique that was left out is tested again if another
  // combination reaches it.
  m_techniqueNames.insert(context.techniqueSuffix);
  return true;
}

}  // namespace tln
