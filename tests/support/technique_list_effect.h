#pragma once
// Cheap effects for tests that need techniques but no shaders: a technique list
//
//   rendrix effect
//   technique <name> <flag word> <light count> [<parameter number> ...]
//
// (one technique a line, flag words in C notation, blank lines and "//" lines skipped) made into
// a compiled effect whose techniques have one pass without shaders (drawn with the fixed-function
// stages). CompileTechniqueList stands in for the renderer's compiler
// (IRendererControl::SetEffectCompiler): it makes that list of the effect source's preprocessor
// lines, each `#include "ShaderGeneration/technique.fx"` a technique named by the TechniqueName
// macro then defined, its flag word from the technique flag names defined (TechniqueFlags.h)
// and NUM_LIGHTS, `#include "ShaderGeneration/undef.fx"` ending a technique's names; its
// techniques use the material parameters (11, 12, 14, 15, 17, 18, 21, 48, 49). Tests read a
// compiled file back with TechniqueLines.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/renderer/EffectContainer.h"
#include "platform/renderer/TechniqueFlags.h"

namespace tln_test {
namespace technique_list {

inline std::vector<std::string> Lines(const char* text, size_t length) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < length) {
    const char* start = text + at;
    const void* end = std::memchr(start, '\n', length - at);
    size_t n = end ? size_t(static_cast<const char*>(end) - start) : length - at;
    at += n + (end ? 1 : 0);
    if (n > 0 && start[n - 1] == '\r') --n;
    out.emplace_back(start, n);
  }
  return out;
}

inline std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
    if (j > i) words.push_back(line.substr(i, j - i));
    i = j;
  }
  return words;
}

inline bool ToNumber(const std::string& word, unsigned long long& out) {
  if (word.empty() || word[0] == '-' || word[0] == '+') return false;
  errno = 0;
  char* end = nullptr;
  out = std::strtoull(word.c_str(), &end, 0);
  return errno == 0 && end && *end == 0;
}

}  // namespace technique_list

// The compiled effect of a technique list; false with the reason (and the line).
inline bool TechniqueListEffect(const std::string& form, tln::render::CompiledEffect& out, std::string& why) {
  using namespace technique_list;
  out = tln::render::CompiledEffect();
  bool header = false;
  int number = 0;
  for (const std::string& raw : Lines(form.data(), form.size())) {
    ++number;
    const std::vector<std::string> words = Words(raw);
    if (words.empty() || words[0].rfind("//", 0) == 0) continue;
    const auto fail = [&](const std::string& reason) {
      why = "line " + std::to_string(number) + ": " + reason;
      out = tln::render::CompiledEffect();
      return false;
    };
    if (!header) {
      if (words.size() != 2 || words[0] != "rendrix" || words[1] != "effect") return fail("not a rendrix effect");
      header = true;
      continue;
    }
    unsigned long long flags = 0, lights = 0;
    if (words[0] != "technique" || words.size() < 4) return fail("expected: technique <name> <flags> <lights>");
    if (!ToNumber(words[2], flags) || flags > 0xFFFFFFFFull) return fail("bad flag word " + words[2]);
    if (!ToNumber(words[3], lights) || lights > 16) return fail("bad light count " + words[3]);
    tln::render::FxTechnique t;
    t.name = words[1];
    t.flags = unsigned(flags);
    t.lights = int(lights);
    for (size_t i = 4; i < words.size(); ++i) {
      unsigned long long p = 0;
      if (!ToNumber(words[i], p) || p >= unsigned(tln::kEffectParameterCount)) return fail("bad parameter " + words[i]);
      t.used[p] = 1;
    }
    t.passes.emplace_back();
    t.passes.back().name = "p0";
    out.description.techniques.push_back(std::move(t));
  }
  if (!header) {
    why = "empty file";
    return false;
  }
  return true;
}

// The container bytes of a technique list (empty when it is not one).
inline std::string TechniqueListContainer(const std::string& form) {
  tln::render::CompiledEffect effect;
  std::string why;
  if (!TechniqueListEffect(form, effect, why)) return {};
  return tln::render::WriteEffectContainer(effect);
}

// Effect source to its technique list, as above; false with the reason.
inline bool TechniqueListOfSource(const char* text, size_t length, std::string& form, std::string& why) {
  using namespace technique_list;
  static constexpr const char* kTechniqueNames[] = {"TechniqueName", "NUM_LIGHTS", "USE_DYNAMIC_LIGHT_PS_3_0",
                                                    "VsMain",        "PsMain",     "VS_INPUT",
                                                    "VS_OUTPUT"};
  form = "rendrix effect\n";
  std::map<std::string, std::string> macros;
  int number = 0;
  for (const std::string& line : Lines(text, length)) {
    ++number;
    size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line[at] != '#') continue;
    std::vector<std::string> words = Words(line.substr(at + 1));
    if (words.empty()) continue;
    const std::string& directive = words[0];
    const std::string name = words.size() > 1 ? words[1] : "";
    std::string rest;
    for (size_t i = 2; i < words.size(); ++i) rest += (i > 2 ? " " : "") + words[i];
    if (directive == "define" && !name.empty()) {
      macros[name] = rest;
    } else if (directive == "undef") {
      macros.erase(name);
    } else if (directive == "include" && name == "\"ShaderGeneration/undef.fx\"") {
      for (const char* n : kTechniqueNames) macros.erase(n);
    } else if (directive == "include" && name == "\"ShaderGeneration/technique.fx\"") {
      auto technique = macros.find("TechniqueName");
      if (technique == macros.end() || Words(technique->second).size() != 1) {
        why = "line " + std::to_string(number) + ": a technique without a name";
        return false;
      }
      long lights = 0;
      auto count = macros.find("NUM_LIGHTS");
      if (count != macros.end()) {
        unsigned long long n = 0;
        if (!ToNumber(count->second, n) || n > 16) {
          why = "line " + std::to_string(number) + ": bad NUM_LIGHTS " + count->second;
          return false;
        }
        lights = long(n);
      }
      char head[64];
      std::snprintf(head, sizeof head, " 0x%X %ld", tln::render::TechniqueFlagsOf(macros, lights), lights);
      form += "technique " + technique->second + head + " 11 12 14 15 17 18 21 48 49\n";
    }
  }
  return true;
}

// A RendererEffectCompiler: effect source to the compiled effect of its technique list.
// A technique list given as it is passes unchanged.
inline bool CompileTechniqueList(const char* text, size_t length, std::string* container, std::string* why) {
  std::string form(text, length);
  tln::render::CompiledEffect effect;
  if (TechniqueListEffect(form, effect, *why)) {
    *container = tln::render::WriteEffectContainer(effect);
    return true;
  }
  if (!TechniqueListOfSource(text, length, form, *why)) return false;
  *container = TechniqueListContainer(form);
  return true;
}

// The techniques of a compiled effect's bytes as "<name> <flags> <lights>" (flags in hex);
// empty when the bytes are not one.
inline std::vector<std::string> TechniqueLines(const std::string& bytes) {
  tln::render::CompiledEffect effect;
  std::string line;
  std::vector<std::string> out;
  if (!tln::render::ReadEffectContainer(bytes.data(), bytes.size(), "effect", effect, line)) return out;
  for (const tln::render::FxTechnique& t : effect.description.techniques) {
    char head[64];
    std::snprintf(head, sizeof head, " 0x%X %d", t.flags, t.lights);
    out.push_back(t.name + head);
  }
  return out;
}

// A copied data folder's technique-list effect files made compiled effects, and the compiled
// effects of the shader builder's shaders (one plain technique each, named by the shader) where
// the folder has none, so that a test of the engine over the folder draws without HLSL.
inline void CompileTechniqueListsIn(const std::filesystem::path& shaders, const std::vector<std::string>& compiled) {
  namespace stdfs = std::filesystem;
  std::error_code ec;
  for (const auto& entry : stdfs::recursive_directory_iterator(shaders, ec)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".fx") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    if (text.rfind("rendrix effect", 0) != 0) continue;
    std::ofstream(entry.path(), std::ios::binary | std::ios::trunc) << TechniqueListContainer(text);
  }
  stdfs::create_directories(shaders / "compiledshaders", ec);
  for (const std::string& name : compiled) {
    const stdfs::path file = shaders / "compiledshaders" / (name + ".fx");
    if (stdfs::exists(file)) continue;
    std::ofstream(file, std::ios::binary) << TechniqueListContainer("rendrix effect\ntechnique " + name + " 0 0 11 48 49\n");
  }
}

}  // namespace tln_test
