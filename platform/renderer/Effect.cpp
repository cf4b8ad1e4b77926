#include "platform/renderer/Effect.h"
#include "platform/renderer/TechniqueFlags.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace tln::render {
namespace {

constexpr const char kFormHeader[] = "rendrix effect";

constexpr int kMaterialParameters[] = {11, 12, 14, 15, 17, 18, 21, 48, 49};
// Names a technique's header defines and "undef.fx" takes away again.
constexpr const char* kTechniqueNames[] = {"TechniqueName", "NUM_LIGHTS", "USE_DYNAMIC_LIGHT_PS_3_0", "VsMain",
                                           "PsMain",        "VS_INPUT",   "VS_OUTPUT"};
constexpr int kMaxLights = 16;

// Calls f(line) for every line of the text, without its line end.
template <class F>
bool EachLine(const char* text, size_t length, F&& f) {
  size_t at = 0;
  int number = 0;
  while (at < length) {
    const char* start = text + at;
    const void* end = std::memchr(start, '\n', length - at);
    size_t n = end ? size_t(static_cast<const char*>(end) - start) : length - at;
    at += n + (end ? 1 : 0);
    if (n > 0 && start[n - 1] == '\r') --n;
    if (!f(std::string(start, n), ++number)) return false;
  }
  return true;
}

std::string Trim(const std::string& s) {
  size_t a = 0;
  size_t b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
  return s.substr(a, b - a);
}

// Words separated by blanks or tabs.
std::vector<std::string> Words(const std::string& line) {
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

// A whole word as an unsigned number in C notation; false for anything else.
bool ToNumber(const std::string& word, unsigned long long& out) {
  if (word.empty() || word[0] == '-' || word[0] == '+') return false;
  errno = 0;
  char* end = nullptr;
  out = std::strtoull(word.c_str(), &end, 0);
  return errno == 0 && end && *end == 0;
}

// "#define NAME rest" / "#undef NAME" / "#include "file"": the directive, its name and rest.
bool Directive(const std::string& line, std::string& directive, std::string& name, std::string& rest) {
  std::string t = Trim(line);
  if (t.empty() || t[0] != '#') return false;
  t = Trim(t.substr(1));
  size_t i = 0;
  while (i < t.size() && t[i] != ' ' && t[i] != '\t') ++i;
  directive = t.substr(0, i);
  t = Trim(t.substr(i));
  i = 0;
  while (i < t.size() && t[i] != ' ' && t[i] != '\t') ++i;
  name = t.substr(0, i);
  rest = Trim(t.substr(i));
  return true;
}

}  // namespace

bool ParseEffectForm(const char* text, size_t length, std::vector<EffectTechnique>& out, std::string& why) {
  out.clear();
  bool header = false;
  const bool ok = EachLine(text, length, [&](const std::string& raw, int number) {
    const std::string line = Trim(raw);
    if (line.empty() || line.rfind("//", 0) == 0) return true;
    const auto fail = [&](const std::string& reason) {
      why = "line " + std::to_string(number) + ": " + reason;
      return false;
    };
    if (!header) {
      if (line != kFormHeader) return fail("not a rendrix effect");
      header = true;
      return true;
    }
    const std::vector<std::string> words = Words(line);
    if (words[0] != "technique" || words.size() < 4) return fail("expected: technique <name> <flags> <lights>");
    unsigned long long flags = 0;
    unsigned long long lights = 0;
    if (!ToNumber(words[2], flags) || flags > 0xFFFFFFFFull) return fail("bad flag word " + words[2]);
    if (!ToNumber(words[3], lights) || lights > kMaxLights) return fail("bad light count " + words[3]);
    if (out.size() >= kMaxEffectTechniques) return fail("too many techniques");
    EffectTechnique t;
    t.name = words[1];
    t.info.flags = unsigned(flags);
    t.info.lights = int(lights);
    for (size_t i = 4; i < words.size(); ++i) {
      unsigned long long p = 0;
      if (!ToNumber(words[i], p) || p >= unsigned(kEffectParameterCount)) return fail("bad parameter " + words[i]);
      t.info.used[p] = 1;
    }
    out.push_back(std::move(t));
    return true;
  });
  if (ok && !header) why = "empty file";
  if (!ok || !header) {
    out.clear();
    return false;
  }
  return true;
}

bool CompileEffectSource(const char* text, size_t length, std::string& form, std::string& why) {
  form = std::string(kFormHeader) + "\n";
  std::map<std::string, std::string> macros;
  size_t techniques = 0;
  const bool ok = EachLine(text, length, [&](const std::string& line, int number) {
    std::string directive, name, rest;
    if (!Directive(line, directive, name, rest)) return true;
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
      if (++techniques > kMaxEffectTechniques) {
        why = "too many techniques";
        return false;
      }
      long lights = 0;
      auto count = macros.find("NUM_LIGHTS");
      if (count != macros.end()) {
        unsigned long long n = 0;
        if (!ToNumber(count->second, n) || n > kMaxLights) {
          why = "line " + std::to_string(number) + ": bad NUM_LIGHTS " + count->second;
          return false;
        }
        lights = long(n);
      }
      const unsigned flags = TechniqueFlagsOf(macros, lights);
      char head[64];
      std::snprintf(head, sizeof head, " 0x%X %ld", flags, lights);
      form += "technique " + technique->second + head;
      for (int p : kMaterialParameters) form += " " + std::to_string(p);
      form += "\n";
    }
    return true;
  });
  if (!ok) form.clear();
  return ok;
}

Effect::Effect(std::string file, std::vector<EffectTechnique> techniques, std::shared_ptr<int> live,
               std::shared_ptr<int> options, std::shared_ptr<EffectCallLog> log)
    : m_file(std::move(file)),
      m_techniques(std::move(techniques)),
      m_log(std::move(log)),
      m_live(std::move(live)),
      m_options(std::move(options)) {
  ++*m_live;
  for (const EffectTechnique& t : m_techniques) {
    for (int p = 0; p < kEffectParameterCount; ++p) m_used[p] = m_used[p] || t.info.used[p];
  }
}

Effect::~Effect() { --*m_live; }

int Effect::Release() {
  if (--m_refs > 0) return m_refs;
  delete this;
  return 0;
}

int Effect::AddRef() { return ++m_refs; }

void* Effect::QueryInterface(int id) { return id == kEffectControlId ? static_cast<IEffectControl*>(this) : nullptr; }

const TechniqueInfo* Effect::GetTechniqueInfo(int technique) {
  if (technique < 0 || size_t(technique) >= m_techniques.size()) return nullptr;
  return &m_techniques[size_t(technique)].info;
}

int Effect::FindTechnique(unsigned flags) {
  for (size_t i = m_techniques.size(); i-- > 0;) {
    if (m_techniques[i].info.flags == flags) return int(i);
  }
  return 0;
}

void Effect::SetVector(int number, const float* xyzw) {
  if (number < 0 || number >= kEffectParameterCount || !xyzw) return;
  EffectParameter& p = m_parameters[number];
  p.kind = 1;
  for (int i = 0; i < 4; ++i) p.value[i] = xyzw[i];
  ++p.sets;
}

void Effect::SetVector3(int number, const float* xyz) {
  if (number < 0 || number >= kEffectParameterCount || !xyz) return;
  EffectParameter& p = m_parameters[number];
  p.kind = 2;
  for (int i = 0; i < 3; ++i) p.value[i] = xyz[i];
  p.value[3] = 0.0f;
  ++p.sets;
}

void Effect::SetTexture(int number, const int* handle) {
  if (number < 0 || number >= kEffectParameterCount) return;
  EffectParameter& p = m_parameters[number];
  p.kind = 3;
  p.texture = handle ? *handle : -1;
  ++p.sets;
}

const char* Effect::TechniqueName(int technique) {
  if (technique < 0 || size_t(technique) >= m_techniques.size()) return nullptr;
  return m_techniques[size_t(technique)].name.c_str();
}

const EffectParameter* Effect::Parameter(int number) {
  return number >= 0 && number < kEffectParameterCount ? &m_parameters[number] : nullptr;
}

void Effect::SetMatrixPointerArray(int number, const Matrix44* const* table, int count) {
  if (number < 0 || number >= kEffectParameterCount || !table || count < 0) return;
  EffectParameter& p = m_parameters[number];
  p.kind = 4;
  p.matrices.clear();
  for (int i = 0; i < count; ++i) p.matrices.push_back(table[i] ? *table[i] : Matrix44());
  ++p.sets;
}

void Effect::Record(const char* format, ...) {
  if (!m_log || !m_log->record) return;
  char line[160];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  m_log->record(line);
}

EffectParameter* Effect::Slot(int number, int kind) {
  if (number < 0 || number >= kEffectParameterCount) return nullptr;
  EffectParameter& p = m_parameters[number];
  p.kind = kind;
  ++p.sets;
  return &p;
}

void Effect::SetFloat(int number, float value) {
  EffectParameter* p = Slot(number, 5);
  if (!p) return;
  p->value[0] = value;
  p->value[1] = p->value[2] = p->value[3] = 0.0f;
}

void Effect::SetMatrix(int number, const Matrix44* matrix) {
  if (!matrix) return;
  EffectParameter* p = Slot(number, 6);
  if (p) p->matrices.assign(1, *matrix);
}

void Effect::SetIntArray(int number, const int* values, int count) {
  Record("Effect.SetIntArray(%d, %d)", number, count);
  if (!values || count < 0) return;
  EffectParameter* p = Slot(number, 7);
  if (p) p->ints.assign(values, values + count);
}

void Effect::SetVectorArray(int number, const float (*vectors)[4], int count) {
  Record("Effect.SetVectorArray(%d, %d)", number, count);
  if (!vectors || count < 0) return;
  EffectParameter* p = Slot(number, 8);
  if (p) p->vectors.assign(&vectors[0][0], &vectors[0][0] + size_t(count) * 4);
}

int Effect::Begin() {
  Record("Effect.Begin(%d)", m_technique);
  return m_passes;
}

void Effect::BeginPass(int pass) { Record("Effect.BeginPass(%d)", pass); }
void Effect::EndPass() { Record("Effect.EndPass()"); }
void Effect::End() { Record("Effect.End()"); }

void Effect::ClearParameters() {
  for (EffectParameter& p : m_parameters) p = EffectParameter();
}

}  // namespace tln::render
