/*
 * Turns effect text into a compiled description with shader records, and runs such an effect
 * against a host. CompileEffectText preprocesses, parses and compiles each pass, then marks which
 * parameter numbers each technique uses. Effect::Make reads the shader records back into shaders
 * and builds the lookup tables. From then on the setters store values in numbered parameter slots,
 * while Begin, BeginPass, EndPass and End pass the drawing steps to the host, with two flags
 * keeping its begin and end calls paired.
 */
#include "platform/renderer/Effect.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/renderer/EffectParameters.h"

namespace tln::render {
namespace {

// "<file>(<line>): message" of the compiler, whose line counts in the functions text, led back
// to the file and line the preprocessor took it from.
std::string LeadBack(const std::string& line, const std::string& file, const PreprocessedEffect& source) {
  // The file name must match the one given in the request. For "a.fx(12): bad" strtol stops at "):
  // " and line index 11 is looked up with the text "bad". A line of another shape, such as
  // "a.fx(12,5): bad", is returned unchanged.
  if (line.compare(0, file.size(), file) != 0 || line.size() <= file.size() || line[file.size()] != '(') return line;
  char* end = nullptr;
  const long number = std::strtol(line.c_str() + file.size() + 1, &end, 10);
  if (!end || std::strncmp(end, "): ", 3) != 0 || number < 1) return line;
  return FormatEffectError(source.Where(size_t(number - 1), end + 3));
}

}  // namespace

// Errors are appended to what the caller's list already holds. On failure out is left empty, so no
// half-compiled effect gets out.
bool CompileEffectText(const char* text, size_t length, const std::string& file, const EffectIncludeReader& reader,
                       ShaderCompiler& compiler, CompiledEffect& out, std::vector<std::string>& errors) {
  out = CompiledEffect();
  std::vector<EffectError> found;
  PreprocessedEffect source;
  std::string functions;
  if (!text) {
    errors.push_back(file + ": no text");
    return false;
  }
  if (!PreprocessEffect(text, length, file, reader, source, found) ||
      !ParseEffect(source, out.description, functions, found)) {
    for (const EffectError& e : found) errors.push_back(FormatEffectError(e));
    out = CompiledEffect();
    return false;
  }
  out.sourceHash = EffectHash(text, length);
  FxDescription& d = out.description;
  // Success is judged by whether the list grew from here. A line from the compiler counts as a
  // failure even when it also returned a shader.
  const size_t before = errors.size();
  for (FxTechnique& technique : d.techniques) {
    for (FxPass& pass : technique.passes) {
      // Index 0 is the vertex stage and 1 the pixel stage in these arrays, so one loop body serves
      // both.
      const FxCompileCall* calls[2] = {&pass.vertexShader, &pass.pixelShader};
      std::string* records[2] = {&pass.vertexCode, &pass.pixelCode};
      std::shared_ptr<const CompiledShader> compiled[2];
      for (int stage = 0; stage < 2; ++stage) {
        const FxCompileCall& call = *calls[stage];
        // No profile means the pass has no program for this stage; its record stays empty, and
        // Make takes that as no shader.
        if (call.profile.empty()) continue;
        const std::string where = file + ": technique " + technique.name + ", pass " + pass.name + ": ";
        if (!call.arguments.empty()) {
          errors.push_back(where + call.entry + " takes arguments from the pass, which are not supported");
          // Going on instead of returning gathers the errors of all passes in one run.
          continue;
        }
        ShaderRequest request;
        request.file = file;
        // Each program is compiled from the same functions text; only entry, stage and profile
        // differ.
        request.source = functions;
        request.entry = call.entry;
        request.stage = stage == 0 ? ShaderStage::Vertex : ShaderStage::Pixel;
        request.profile = call.profile;
        std::vector<std::string> lines;
        compiled[stage] = compiler.Compile(request, &lines);
        for (const std::string& line : lines) errors.push_back(LeadBack(line, file, source));
        if (!compiled[stage]) continue;
        const std::vector<uint8_t> bytes = WriteShaderRecord(*compiled[stage]);
        records[stage]->assign(bytes.begin(), bytes.end());
      }
      // A number is used when a program of the technique declares its global, or samples the
      // texture parameter of its semantic.
      for (const EffectParameterName& row : kEffectParameterNames) {
        // The number indexes used below, so rows outside the table are passed over.
        if (row.number < 0 || row.number >= kEffectParameterCount) continue;
        bool used = false;
        for (const auto& shader : compiled) {
          if (!shader) continue;
          for (const ShaderUniform& u : shader->uniforms) used = used || AnswersSemantic(u.semantic, u.name, row.semantic);
          // A texture is reached by a chain: the shader's sampler name finds the effect's sampler,
          // its Texture state names a parameter, and that parameter's semantic is held against the
          // row.
          for (const ShaderSampler& s : shader->samplers) {
            for (const FxSampler& fx : d.samplers) {
              if (fx.name != s.name) continue;
              for (const FxState& state : fx.states) {
                if (state.id != FxStateId::Texture) continue;
                for (const FxParameter& p : d.parameters) {
                  if (p.name == state.value) used = used || AnswersSemantic(p.semantic, p.name, row.semantic);
                }
              }
            }
          }
        }
        // Only ever set, so the marks of all passes in a technique add up.
        if (used) technique.used[row.number] = 1;
      }
    }
  }
  if (errors.size() != before) {
    out = CompiledEffect();
    return false;
  }
  return true;
}

Effect::Effect(std::string file, CompiledEffect compiled, std::shared_ptr<int> live, std::shared_ptr<int> options,
               std::shared_ptr<EffectCallLog> log)
    : m_file(std::move(file)),
      m_compiled(std::move(compiled)),
      m_log(std::move(log)),
      m_live(std::move(live)),
      m_options(std::move(options)) {
  // The count is shared with whoever passed it in and must not be null; the destructor takes this
  // one back.
  ++*m_live;
}

// Reads every shader record before the Effect exists, so a bad record returns null with the reason
// in why and leaves the live count untouched.
Effect* Effect::Make(std::string file, CompiledEffect compiled, std::shared_ptr<int> live,
                     std::shared_ptr<int> options, std::shared_ptr<EffectCallLog> log, std::string& why) {
  std::vector<std::vector<EffectPassShaders>> shaders;
  for (const FxTechnique& t : compiled.description.techniques) {
    std::vector<EffectPassShaders> passes;
    for (const FxPass& p : t.passes) {
      EffectPassShaders pair;
      // The records point into compiled, so this loop has to finish before compiled is moved into
      // the effect.
      const std::string* records[2] = {&p.vertexCode, &p.pixelCode};
      std::shared_ptr<const CompiledShader>* into[2] = {&pair.vertex, &pair.pixel};
      for (int stage = 0; stage < 2; ++stage) {
        if (records[stage]->empty()) continue;
        auto shader = std::make_shared<CompiledShader>();
        std::string reason;
        if (!ReadShaderRecord(reinterpret_cast<const uint8_t*>(records[stage]->data()), records[stage]->size(),
                              shader.get(), &reason)) {
          why = "technique " + t.name + ", pass " + p.name + ": " + reason;
          return nullptr;
        }
        *into[stage] = std::move(shader);
      }
      // A pass draws through its programs only with both of them.
      if (!pair.vertex || !pair.pixel) pair = EffectPassShaders();
      passes.push_back(std::move(pair));
    }
    shaders.push_back(std::move(passes));
  }
  Effect* e = new (std::nothrow) Effect(std::move(file), std::move(compiled), std::move(live), std::move(options),
                                        std::move(log));
  if (!e) {
    why = "out of memory";
    return nullptr;
  }
  e->m_shaders = std::move(shaders);
  // Taken from the effect's own copy, because the sampler bindings below keep pointers into it.
  // Changing the description's samplers later would leave them dangling.
  const FxDescription& d = e->m_compiled.description;
  for (const FxTechnique& t : d.techniques) {
    TechniqueInfo info;
    info.flags = t.flags;
    info.lights = t.lights;
    std::memcpy(info.used, t.used, sizeof info.used);
    // The effect's own marks are the union over its techniques, while each TechniqueInfo keeps its
    // own.
    for (int n = 0; n < kEffectParameterCount; ++n) e->m_used[n] = e->m_used[n] || t.used[n];
    e->m_infos.push_back(info);
  }
  for (const FxSampler& s : d.samplers) {
    for (const FxState& state : s.states) {
      if (state.id == FxStateId::Texture) e->m_samplers.push_back(EffectSamplerBinding{s.name, state.value, &s});
    }
  }
  return e;
}

Effect::~Effect() {
  // The host hears of it first, while the effect's fields are still intact.
  if (EffectHost* host = Host()) host->EffectGone(*this);
  --*m_live;
}

int Effect::Release() {
  if (--m_refs > 0) return m_refs;
  delete this;
  return 0;
}

int Effect::AddRef() { return ++m_refs; }

// The pointer is handed out without a new reference, so it is good only as long as the effect
// lives.
void* Effect::QueryInterface(int id) { return id == kEffectControlId ? static_cast<IEffectControl*>(this) : nullptr; }

const TechniqueInfo* Effect::GetTechniqueInfo(int technique) {
  if (technique < 0 || size_t(technique) >= m_infos.size()) return nullptr;
  return &m_infos[size_t(technique)];
}

// Searches from the back, so the last of several equal techniques wins: with flags 1, 4, 4, asking
// for 4 gives 2. No match gives 0, which the caller can't tell from a match on the first
// technique.
int Effect::FindTechnique(unsigned flags) {
  for (size_t i = m_infos.size(); i-- > 0;) {
    if (m_infos[i].flags == flags) return int(i);
  }
  return 0;
}

const FxTechnique* Effect::CurrentFx() const {
  const auto& techniques = m_compiled.description.techniques;
  if (m_technique < 0 || size_t(m_technique) >= techniques.size()) return nullptr;
  return &techniques[size_t(m_technique)];
}

// Null means a bad technique or pass; a pass lacking either program gives a pair of empty pointers
// instead.
const EffectPassShaders* Effect::PassShaders(int pass) const {
  if (m_technique < 0 || size_t(m_technique) >= m_shaders.size()) return nullptr;
  const auto& passes = m_shaders[size_t(m_technique)];
  if (pass < 0 || size_t(pass) >= passes.size()) return nullptr;
  return &passes[size_t(pass)];
}

// The first parameter of that name decides, even if it answers no semantic and gives -1.
int Effect::NumberOfParameter(const std::string& name) const {
  for (const FxParameter& p : m_compiled.description.parameters) {
    if (p.name != name) continue;
    for (const EffectParameterName& row : kEffectParameterNames) {
      if (AnswersSemantic(p.semantic, p.name, row.semantic)) return row.number;
    }
    return -1;
  }
  return -1;
}

// The kind stamped by the last setter picks the field to read. Three matrices give 48 floats, a
// single float gives four with zeros behind it, and a texture or an unset slot gives none.
std::vector<float> Effect::ParameterFloats(int number) const {
  if (number < 0 || number >= kEffectParameterCount) return {};
  const EffectParameter& p = m_parameters[number];
  switch (p.kind) {
    case 1:
    case 2:
    case 5:
      return std::vector<float>(p.value, p.value + 4);
    case 4:
    case 6: {
      std::vector<float> out;
      out.reserve(p.matrices.size() * 16);
      for (const Matrix44& m : p.matrices) out.insert(out.end(), &m.m[0][0], &m.m[0][0] + 16);
      return out;
    }
    case 7:
      return std::vector<float>(p.ints.begin(), p.ints.end());
    case 8:
      return p.vectors;
    default:
      return {};
  }
}

void Effect::SetVector(int number, const float* xyzw) {
  // Checked before Slot, since Slot already changes the kind and the count; an ignored call must
  // leave the slot as it was.
  if (!xyzw) return;
  EffectParameter* p = Slot(number, 1);
  if (p) std::memcpy(p->value, xyzw, sizeof p->value);
}

void Effect::SetVector3(int number, const float* xyz) {
  if (!xyz) return;
  EffectParameter* p = Slot(number, 2);
  if (!p) return;
  for (int i = 0; i < 3; ++i) p->value[i] = xyz[i];
  p->value[3] = 0.0f;
}

void Effect::SetTexture(int number, const int* handle) {
  EffectParameter* p = Slot(number, 3);
  // A null handle is still a set: it stores -1 and counts.
  if (p) p->texture = handle ? *handle : -1;
}

const char* Effect::TechniqueName(int technique) {
  const auto& techniques = m_compiled.description.techniques;
  if (technique < 0 || size_t(technique) >= techniques.size()) return nullptr;
  return techniques[size_t(technique)].name.c_str();
}

const EffectParameter* Effect::Parameter(int number) {
  return number >= 0 && number < kEffectParameterCount ? &m_parameters[number] : nullptr;
}

void Effect::SetMatrixPointerArray(int number, const Matrix44* const* table, int count) {
  if (!table || count < 0) return;
  EffectParameter* p = Slot(number, 4);
  if (!p) return;
  p->matrices.clear();
  // The matrices are copied, so the table need not outlive the call. A null entry becomes a
  // default Matrix44, which keeps the later ones at their index.
  for (int i = 0; i < count; ++i) p->matrices.push_back(table[i] ? *table[i] : Matrix44());
}

void Effect::Record(const char* format, ...) {
  if (!m_log || !m_log->record) return;
  // Longer lines are cut to 159 characters by vsnprintf.
  char line[160];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  m_log->record(line);
}

// Stamps the slot with the new kind and counts the set, even if the value turns out the same. Data
// of an earlier kind may stay in the other fields, so readers must go by kind.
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
  // Logged before the checks, so refused calls show up in the log too.
  Record("Effect.SetIntArray(%d, %d)", number, count);
  if (!values || count < 0) return;
  EffectParameter* p = Slot(number, 7);
  if (p) p->ints.assign(values, values + count);
}

void Effect::SetVectorArray(int number, const float (*vectors)[4], int count) {
  Record("Effect.SetVectorArray(%d, %d)", number, count);
  if (!vectors || count < 0) return;
  EffectParameter* p = Slot(number, 8);
  // Flattened to four floats a vector: a count of 2 stores 8.
  if (p) p->vectors.assign(&vectors[0][0], &vectors[0][0] + size_t(count) * 4);
}

int Effect::Begin() {
  Record("Effect.Begin(%d)", m_technique);
  const FxTechnique* t = CurrentFx();
  // Repeated calls without End reach the host once, but each returns the pass count.
  if (!m_begun) {
    if (EffectHost* host = Host()) host->EffectBegin(*this);
    m_begun = true;
  }
  // A value of 0 or more in m_passes takes the place of the technique's own count.
  if (m_passes >= 0) return m_passes;
  return t ? int(t->passes.size()) : 0;
}

void Effect::BeginPass(int pass) {
  Record("Effect.BeginPass(%d)", pass);
  const FxTechnique* t = CurrentFx();
  EffectHost* host = Host();
  // A refused pass returns before the open one is closed, so that one stays open.
  if (!host || !t || pass < 0 || size_t(pass) >= t->passes.size()) return;
  // Starting a pass closes the one still open, so the host sees no nested passes.
  if (m_inPass) host->EffectEndPass(*this);
  m_inPass = true;
  host->EffectBeginPass(*this, t->passes[size_t(pass)], pass);
}

void Effect::EndPass() {
  Record("Effect.EndPass()");
  if (!m_inPass) return;
  m_inPass = false;
  if (EffectHost* host = Host()) host->EffectEndPass(*this);
}

void Effect::End() {
  Record("Effect.End()");
  EffectHost* host = Host();
  // An open pass is closed before the effect, and both flags are reset even without a host.
  // EffectEnd is sent only after a Begin.
  if (m_inPass && host) host->EffectEndPass(*this);
  m_inPass = false;
  if (!m_begun) return;
  m_begun = false;
  if (host) host->EffectEnd(*this);
}

void Effect::ClearParameters() {
  // Puts back the default slot, so the kind and the count of sets go along with the values.
  for (EffectParameter& p : m_parameters) p = EffectParameter();
}

}  // namespace tln::render
