/*
 * Turns material XML files into lists of timed keys, flattens those into stages with precomputed
 * fractions, and binds textures and vectors to an effect for a draw at a given time. Init loads
 * the effects first, because each material copies effect and table pointers when it loads.
 * FindMaterial then loads or shares a material by its path and builds its stages, SelectTechnique
 * answers from a precomputed table, and the Apply methods set the parameters. Materials are
 * reference counted by index, and Clear drops materials and effects together.
 */
#include "engine/scene/servers/Model/MaterialManager.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numeric>
#include <utility>

#include "core/Kernel.h"
#include "core/random.h"
#include "core/ref_ptr.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/Log.h"
#include "engine/core/RendererReach.h"
#include "engine/core/StaticInit.h"
#include "engine/file/XmlFile.h"
#include "engine/scene/FixedFunction.h"
#include "engine/scene/servers/Model/XmlRead.h"
#include "file/Xml.h"
#include "render/IRenderer.h"

namespace tln {

// Each name is both the key in m_shaderEffects, matched against a material's shader attribute, and
// the file name that Init builds as folder, name and ".fx". "parallax" is known to
// ShaderNameToFlags but is not listed here, so such a material takes the default effect.
const char* const MaterialManager::kCompiledShaders[kCompiledShaderCount] = {
    "diffuse", "diffuse_tiling", "specular", "tree", "bump", "env_cube_map", "bump_env_cube_map"};

// The order must follow the Utility enumerators: Init loads file i into m_utility[i], and the rest
// of the code reads that array by enumerator.
const char* const MaterialManager::kUtilityFiles[kUtilityCount] = {
    "%data_engine%/shaders/VariousForModels/outline.fx",         "%data_engine%/shaders/VariousForModels/aim.fx",
    "%data_engine%/shaders/VariousForModels/shadow.fx",          "%data_engine%/shaders/VariousForModels/shadowmapcreate.fx",
    "%data_engine%/shaders/VariousForModels/glow.fx",            "%data_engine%/shaders/VariousForModels/fur.fx",
    "%data_engine%/shaders/VariousForModels/lightMapper.fx",     "%data_engine%/shaders/VariousForModels/volumemap.fx",
    "%data_engine%/shaders/VariousForModels/ao.fx"};

namespace {

constexpr const char kSource[] = "scene/servers/Model/MaterialManager";
constexpr const char kDefaultShaderFile[] = "%data_engine%/shaders/default_shader.fx";
constexpr const char kCompiledFolder[] = "%data_engine%/shaders/compiledshaders/";
// The names the models server's utility materials are read under; the last is the default
// material.
const CStr g_utilityMaterialNames[4] = {"data/materials/materialsai.txt", "data/materials/materialsphysic.txt",
                                        "undefined", "data/materials/_crv_dummy.mat"};
TLN_STATIC_ROW(28, "rendering", "four names of the utility materials", [] {
  return g_utilityMaterialNames[0] == CStr("data/materials/materialsai.txt") &&
         g_utilityMaterialNames[1] == CStr("data/materials/materialsphysic.txt") &&
         g_utilityMaterialNames[2] == CStr("undefined") &&
         g_utilityMaterialNames[3] == CStr("data/materials/_crv_dummy.mat");
});
const CStr& kDefaultMaterial = g_utilityMaterialNames[3];
// Renderer texture flags of material textures.
constexpr unsigned kMaterialTextureFlags = 2;

// Initialised to a constant, so it is already null when the constructor of g_programManager below
// runs and puts itself here.
MaterialManager* g_manager = nullptr;
// The manager the program has from before its entry.
MaterialManager g_programManager;
TLN_STATIC_ROW(27, "rendering", "the material manager",
               [] { return MaterialManager::Get() == &g_programManager && g_programManager.GetMaterialCount() == 0; });

void Error(const CStr& text) { KernelLog(kSource, 0, (CStr("[ ERROR ]Material manager : ") + text).c_str(), kLogInfo); }

EngineConfig* Cfg() { return g_Kernel ? g_Kernel->m_engineCfg : nullptr; }
// The setting used while loading (Init and LoadMaterial); with it on, no effects are created and
// materials keep no effect or table. Without a kernel or a config it counts as off. Drawing asks
// IsFixedFunctionFrame instead.
bool FixedFunctionConfigured() {
  EngineConfig* cfg = Cfg();
  return cfg && cfg->r_enableFFP.GetBool();
}

using model_xml::FirstElement;
using model_xml::NextElement;

// A key time; one that is not a number counts as 0, so that times stay ordered.
float ReadTime(cmn::XmlNode* stage) {
  float time = 0.0f;
  ReadXmlFloat(&time, stage, "time");
  return std::isnan(time) ? 0.0f : time;
}

// "%f %f %f" in the C locale: the numbers converted (components not converted are left
// alone), or -1 when the text holds nothing but blanks.
int ScanFloats(const char* text, float out[3]) {
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') ++p;
  // Callers test for 0 alone, so blank text passes as a valid value that changes nothing:
  // ColourTexture then gives opaque black and ReadVectorKeys repeats the previous vector.
  if (!*p) return -1;
  const locale_t c = str_detail::CLocale();
  int count = 0;
  for (; count < 3; ++count) {
    char* end = nullptr;
    // The C locale keeps the point as the decimal sign whatever locale the process has set. Plain
    // strtod serves when that locale object could not be had.
    const double v = c ? strtod_l(p, &end, c) : std::strtod(p, &end);
    // Nothing was converted, so p stays and the scan ends with the count so far: "1 2 x" gives 2
    // and leaves out[2] as it was.
    if (end == p) break;
    out[count] = str_detail::ToFloat(v);
    p = end;
  }
  return count;
}

// A colour component in 0 .. 255: the integer part of value x 255.
uint32_t ColourByte(float value) {
  // Both limits are tested before the cast, since converting a float outside the target's range is
  // undefined. The negated test sends NaN to 0 together with negative values. A value of 0.5 gives
  // 127.5 and so 127.
  const float v = value * 255.0f;
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<uint32_t>(v);
}

// The last key of each stage time, and the one after it: keys sorted by time with the largest
// document position seen so far, so that any order of keys is answered in logarithmic time.
template <class Key>
class KeyLookup {
 public:
  // For keys at times 0, 5, 3 in document order, the sorted order is 0, 2, 1 and the running
  // maximum is 0, 2, 2. Time 3 and time 5 both answer key 2, the one latest in the document whose
  // time has been reached. The stable sort keeps keys of equal time in document order.
  explicit KeyLookup(const std::vector<Key>& keys) : m_count(keys.size()) {
    std::vector<int> order(keys.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return keys[size_t(a)].time < keys[size_t(b)].time; });
    m_times.reserve(order.size());
    m_last.reserve(order.size());
    int last = -1;
    for (int i : order) {
      last = std::max(last, i);
      m_times.push_back(keys[size_t(i)].time);
      m_last.push_back(last);
    }
  }
  // upper_bound finds the first time after the asked one, so the entry before it is at or below
  // that time. A time ahead of every key gives 0 and 0, and so does an empty list; callers
  // therefore check the indices against the list's size.
  void At(float time, int& from, int& to) const {
    const auto it = std::upper_bound(m_times.begin(), m_times.end(), time);
    if (it == m_times.begin()) {
      from = to = 0;
      return;
    }
    from = m_last[size_t(it - m_times.begin() - 1)];
    // The next key is the next one in the document, not the next in time. On the last key both
    // indices are equal, which the callers read as no interpolation.
    to = size_t(from) + 1 < m_count ? from + 1 : from;
  }

 private:
  size_t m_count;
  std::vector<float> m_times;
  std::vector<int> m_last;
};

template <class Key>
void AddTimes(const std::vector<Key>& keys, std::vector<float>& times) {
  for (const Key& k : keys) times.push_back(k.time);
}

// unique removes only neighbours that are equal, so the sort has to come first. The result is
// strictly ascending, as the binary searches over stages expect.
std::vector<float> SortedTimes(std::vector<float> times) {
  std::sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());
  return times;
}

// Where t lies between two keys: keys at 2 and 6 give 0.25 for t = 3. The result is not clamped,
// so t = 7 gives 1.25. Equal indices, equal times or an index outside the list give 0, which
// avoids a division by zero.
template <class Key>
float Fraction(const std::vector<Key>& keys, int a, int b, float t) {
  if (a == b || size_t(a) >= keys.size() || size_t(b) >= keys.size()) return 0.0f;
  const float ta = keys[size_t(a)].time;
  const float tb = keys[size_t(b)].time;
  if (ta == tb) return 0.0f;
  return (t - ta) / (tb - ta);
}

// Linear between two keys: values 1 and 3 with a fraction of 0.25 give 1.5. A missing second key
// gives the first one's value, and a missing first key gives 0.
float Interpolate(const std::vector<FloatKey>& keys, int a, int b, float t) {
  if (size_t(a) >= keys.size()) return 0.0f;
  const float va = keys[size_t(a)].value;
  if (a == b || size_t(b) >= keys.size()) return va;
  return va + (keys[size_t(b)].value - va) * Fraction(keys, a, b, t);
}

// The divisor of Fraction worked out ahead, so that a draw only multiplies. A result of 0 stands
// for "no span", and BuildStages derives its lane masks from exactly that.
template <class Key>
float InverseSpan(const std::vector<Key>& keys, int a, int b) {
  if (a == b || size_t(a) >= keys.size() || size_t(b) >= keys.size()) return 0.0f;
  const float span = keys[size_t(b)].time - keys[size_t(a)].time;
  return span == 0.0f ? 0.0f : 1.0f / span;
}

template <class Key>
float KeyTime(const std::vector<Key>& keys, int index) {
  return index >= 0 && size_t(index) < keys.size() ? keys[size_t(index)].time : 0.0f;
}

int KeyTexture(const std::vector<TextureKey>& keys, int index) {
  return index >= 0 && size_t(index) < keys.size() ? keys[size_t(index)].texture : -1;
}

void SetKeyTexture(IEffect* e, int parameter, const std::vector<TextureKey>& keys, int index) {
  const int texture = KeyTexture(keys, index);
  if (texture >= 0 && e->HasParameter(parameter)) e->SetTexture(parameter, &texture);
}

// Gives back one reference for each key, so every key in a list must hold its own, even when two
// keys share a texture. That is why ReadTextureKeys adds a reference when it puts the renderer's
// default texture into a list.
void ReleaseKeys(IRenderer* r, std::vector<TextureKey>& keys) {
  for (const TextureKey& k : keys) {
    if (r && k.texture >= 0) r->ReleaseTexture(&k.texture);
  }
  keys.clear();
}

// The index of the last of the ascending times that is below t; 0 when none is.
template <class Stage>
size_t LastStageBelow(const std::vector<Stage>& stages, float t) {
  // Strictly below: with times 0, 2, 5 a t of 2 still answers stage 0, and 2.1 answers stage 1. A
  // stage thus covers the times after its own up to and including the next one's, the same
  // half-open interval that ChooseStage caches.
  const auto it = std::lower_bound(stages.begin(), stages.end(), t, [](const Stage& s, float v) { return s.time < v; });
  return it == stages.begin() ? 0 : size_t(it - stages.begin() - 1);
}

// r_enableDiffuseColor is a boolean: its stored flag is the value word's low byte, read here
// without a call since every material draw asks.
bool DiffuseColourOff() {
  EngineConfig* cfg = Cfg();
  return cfg && (cfg->r_enableDiffuseColor.GetValueWord() & 0xFFu) == 0;
}

// Stands in for a material whose lists gave no stage, so that firstStage and chosenStage point at
// something once BuildStages has run and Apply needs no null test.
const MaterialStage kNoStage{};
// The lane table's bit for blending, beside the five feature bits.
constexpr unsigned kBlending = 0x20;

}  // namespace

// ---- the manager ---------------------------------------------------------------------------

MaterialManager::MaterialManager() : m_previous(g_manager) { g_manager = this; }

// Managers nest: the latest one is current, and its destruction brings back the one before it, so
// they have to go in reverse order of creation. Nothing is released here; the textures, effects
// and Material objects are given back by Clear.
MaterialManager::~MaterialManager() {
  if (g_manager == this) g_manager = m_previous;
}

MaterialManager* MaterialManager::Get() { return g_manager; }

// Names are compared exactly, with case. The flags decide which elements LoadMaterial reads and
// which lanes Apply fills, and combined shaders are unions: 0x07 for "bump" and 0x0B for
// "env_cube_map" make the 0x0F of "bump_env_cube_map". The 0x40 of "diffuse_tiling" lies outside
// the five bits that Apply looks at. A result of 0 means unknown and makes the load fail.
int MaterialManager::ShaderNameToFlags(const CStr& shader) {
  static constexpr struct {
    const char* name;
    int flags;
  } kShaders[] = {{"diffuse", 0x01}, {"diffuse_tiling", 0x41}, {"specular", 0x03},          {"tree", 0x03},
                  {"bump", 0x07},    {"env_cube_map", 0x0B},   {"bump_env_cube_map", 0x0F}, {"parallax", 0x17}};
  for (const auto& s : kShaders) {
    if (std::strcmp(shader.c_str(), s.name) == 0) return s.flags;
  }
  return 0;
}

int MaterialManager::GetMaterialFlags(int index) const {
  const Material* m = GetMaterial(index);
  return m ? m->shaderFlags : 0;
}

CStr MaterialManager::GetAiMaterialName(int index) const {
  const Material* m = GetMaterial(index);
  return m ? m->aiMaterial : CStr();
}

bool MaterialManager::IsTextureAnimated(int index) const {
  const Material* m = GetMaterial(index);
  return m && m->textureAnimated;
}

FurParams* MaterialManager::GetFurParams(int index) const {
  const Material* m = GetMaterial(index);
  return m ? m->fur.get() : nullptr;
}

// Every successful call takes one reference, to be returned through ReleaseMaterial. The path is
// normalised first, so that different spellings of one file share a material. A failed load is not
// remembered, so the next call for that name reads the file again.
int MaterialManager::FindMaterial(const CStr& name) {
  if (name.IsEmpty()) return -1;
  CStr normal(name);
  NormalizePath(normal);
  const auto known = m_names.find(normal);
  if (known != m_names.end()) {
    Material* m = m_materials[size_t(known->second)];
    ++m->refs;
    return known->second;
  }
  const int index = LoadMaterial(normal);
  // Has to run before the index is handed out, since Apply starts from the stage pointers and time
  // limits set there. The reference count is already 1 from LoadMaterial.
  if (index >= 0) BuildStages(*m_materials[size_t(index)]);
  return index;
}

// Relies on slot 0 being the default material, which holds when Init's own FindMaterial was the
// first load and succeeded. Returns the new count, or 0 when there is nothing in that slot.
int MaterialManager::AddDefaultReference() {
  Material* m = m_materials.empty() ? nullptr : m_materials[0];
  return m ? ++m->refs : 0;
}

// Returns the references left, and 0 also for a bad index or an empty slot.
int MaterialManager::ReleaseMaterial(int index) {
  if (index < 0 || size_t(index) >= m_materials.size() || !m_materials[size_t(index)]) return 0;
  Material* m = m_materials[size_t(index)];
  const int refs = --m->refs;
  if (refs <= 0) {
    // The name is erased while the material still exists, because the key is read from the object
    // that the next line deletes.
    m_names.erase(m->name);
    DestroyMaterial(m);
    // The slot is emptied, not removed, so the indices of the other materials stay valid. The
    // freed index is handed out again by a later load, so a caller must not go on using an index
    // after its last release.
    m_materials[size_t(index)] = nullptr;
    m_free.push_back(index);
  }
  return refs;
}

// The material's effect is left alone: it is borrowed from a ShaderEffect entry that other
// materials may share, and Clear releases it. Without a renderer the texture handles are dropped
// unreleased, but the object is still deleted.
void MaterialManager::DestroyMaterial(Material* m) {
  IRenderer* r = CurrentRenderer();
  ReleaseKeys(r, m->diffuseKeys);
  ReleaseKeys(r, m->specularKeys);
  ReleaseKeys(r, m->bumpKeys);
  ReleaseKeys(r, m->glowKeys);
  if (r && m->environmentTexture >= 0) r->ReleaseTexture(&m->environmentTexture);
  if (m->fur) {
    ReleaseKeys(r, m->fur->colourKeys);
    if (r && m->fur->densityTexture >= 0) r->ReleaseTexture(&m->fur->densityTexture);
  }
  delete m;
}

// Expects a normalised name, since it becomes the key in m_names as it stands. Returns the new
// index with one reference, or -1; stages are left to the caller.
int MaterialManager::LoadMaterial(const CStr& name) {
  ref_ptr<cmn::XmlFile> xml;
  switch (model_xml::ReadDocument(name, xml)) {
    case model_xml::Read::kCannotOpen: Error(CStr("Can't open material file: ") + name); return -1;
    case model_xml::Read::kCannotParse: Error(CStr("Error while reading material file: ") + name); return -1;
    case model_xml::Read::kOk: break;
  }
  ref_ptr<cmn::XmlNode> root(xml->CreateNode(0, nullptr));
  ref_ptr<cmn::XmlNode> general(xml->CreateNode(0, nullptr));
  ref_ptr<cmn::XmlNode> child(xml->CreateNode(0, nullptr));
  if (!root || !general || !child) return -1;
  if (!model_xml::FirstRoot(xml.get(), root.get(), "Material")) {
    Error(CStr("Can't find 'Material' tag in file: ") + name);
    return -1;
  }

  // Owned here until a slot takes it. All the failing returns come before the first texture is
  // loaded, so deleting the object is enough to undo a failed load. A new check that can fail
  // belongs above the reading of the keys, or must release the textures.
  std::unique_ptr<Material> m(new Material());
  m->name = name;
  ReadXmlString(&m->shader, root.get(), "shader");
  ReadXmlString(&m->aiMaterial, root.get(), "aiMaterial");
  m->shaderFlags = ShaderNameToFlags(m->shader);
  if (m->shaderFlags == 0) {
    Error(CStr("Unknown shader name : ") + m->shader);
    return -1;
  }
  if (!FixedFunctionConfigured()) {
    const ShaderEffect* entry = GetShaderEffect(m->shader);
    // A shader without an entry of its own, or whose file failed to load, draws with the default
    // effect. That entry exists after Init even when its file failed; the effect and both tables
    // are then null, which SelectTechnique handles through NoTable.
    if (!entry) entry = m_defaultEffect.get();
    if (entry) {
      m->effect = entry->effect;
      m->techniques = entry->table.get();
      m->answers = entry->answers.get();
    }
  }
  if (!FirstElement(root.get(), general.get(), "General")) {
    Error(CStr("Can't find 'General' tag in material file : ") + name);
    return -1;
  }

  IRenderer* r = CurrentRenderer();
  cmn::XmlNode* g = general.get();
  const int flags = m->shaderFlags;
  if (flags & kColour) {
    ReadTextureKeys("MaterialColor", xml.get(), g, m->diffuseKeys, IRenderer::kDefaultDiffuse);
    // The -1 asks for no default texture, so glowKeys can stay empty, and HasTexture then answers
    // false for glow.
    ReadTextureKeys("GlowColor", xml.get(), g, m->glowKeys, -1);
    if (FirstElement(g, child.get(), "GlowColor")) {
      m->glowIntensity = 1.0f;
      ReadXmlFloat(&m->glowIntensity, child.get(), "glowIntensity");
    }
  }
  if (flags & kSpecular) {
    ReadTextureKeys("SpecularColor", xml.get(), g, m->specularKeys, IRenderer::kDefaultDiffuse);
    const float power = 16.0f;
    ReadFloatKeys("SpecularPower", xml.get(), g, m->specularPowerKeys, &power);
  }
  if (flags & kBump) ReadTextureKeys("Bump", xml.get(), g, m->bumpKeys, IRenderer::kDefaultBump);
  if (flags & kEnvironment) {
    // Passing child as both parent and result steps the same node down to its first "Stage". Later
    // stages are not read, so the environment texture does not change with time.
    if (FirstElement(g, child.get(), "Environment") && FirstElement(child.get(), child.get(), "Stage")) {
      CStr file;
      if (r && ReadXmlString(&file, child.get(), "textureName")) r->LoadTexture(&m->environmentTexture, file, kMaterialTextureFlags);
      if (m->environmentTexture < 0) m->environmentTexture = -1;
    }
    const float power = 0.5f;
    ReadFloatKeys("ReflectionPower", xml.get(), g, m->reflectionPowerKeys, &power);
  }
  if (flags & kParallax) {
    const float depth = 0.05f;
    ReadFloatKeys("ParallaxDepthScale", xml.get(), g, m->parallaxDepthKeys, &depth);
    if (FirstElement(g, child.get(), "ParallaxAngleScale") && FirstElement(child.get(), child.get(), "Stage")) {
      // An element that is present but has no readable fValue gives 0, whereas a missing element
      // leaves the member's own default.
      m->parallaxAngleScale = 0.0f;
      ReadXmlFloat(&m->parallaxAngleScale, child.get(), "fValue");
    }
  }
  int fur = 0;
  if (FirstElement(root.get(), child.get(), "Fur") && ReadXmlInt(&fur, child.get(), "fur") && fur != 0) {
    m->fur.reset(new FurParams());
    FurParams& f = *m->fur;
    ReadXmlInt(&f.layerCount, child.get(), "furNumLayers");
    if (f.layerCount > FurParams::kMaxLayers) {
      Error(CStr("furNumLayers ") + CStr(f.layerCount) + CStr(" is more than ") + CStr(FurParams::kMaxLayers) +
            CStr(" in material file: ") + name + CStr("; its fur has ") + CStr(FurParams::kMaxLayers) + CStr(" layers"));
      f.layerCount = FurParams::kMaxLayers;
    }
    ReadXmlFloat(&f.density, child.get(), "furDensity");
    const float one = 1.0f;
    ReadTextureKeys("FurColor", xml.get(), child.get(), f.colourKeys, IRenderer::kDefaultFurColour);
    ReadFloatKeys("FurAlpha", xml.get(), child.get(), f.alphaKeys, &one);
    ReadFloatKeys("FurLength", xml.get(), child.get(), f.lengthKeys, &one);
    ReadFloatKeys("FurTiling", xml.get(), child.get(), f.tilingKeys, &one);
    ReadVectorKeys("FurGravity", xml.get(), child.get(), f.gravityKeys, CVector(0.0f, -1.0f, 0.0f));
  }

  int index;
  // Freed slots are reused in the order they were released: after releasing 3 and then 1, the next
  // load gets 3. The table grows only when no slot is free.
  if (!m_free.empty()) {
    index = m_free.front();
    m_free.erase(m_free.begin());
    m_materials[size_t(index)] = m.release();
  } else {
    index = static_cast<int>(m_materials.size());
    m_materials.push_back(m.release());
  }
  m_materials[size_t(index)]->refs = 1;
  // Registered last, so that a load which failed on the way leaves no name pointing at a slot.
  m_names[name] = index;
  return index;
}

// Keys keep document order, and one whose texture gave no handle is dropped. Without a renderer
// the list stays empty. With one, a list that ended empty gets a single key at time 0 holding the
// default texture, provided a default kind was asked for and has a texture.
void MaterialManager::ReadTextureKeys(const char* element, cmn::XmlFile* xml, cmn::XmlNode* parent, std::vector<TextureKey>& out,
                                      int defaultKind) {
  IRenderer* r = CurrentRenderer();
  const int fallback = r && defaultKind >= 0 ? r->GetDefaultTexture(defaultKind) : -1;
  ref_ptr<cmn::XmlNode> list(xml->CreateNode(0, nullptr));
  if (r && list && FirstElement(parent, list.get(), element)) {
    ref_ptr<cmn::XmlNode> stage(xml->CreateNode(0, nullptr));
    for (bool more = stage && FirstElement(list.get(), stage.get(), "Stage"); more; more = NextElement(stage.get(), "Stage")) {
      TextureKey key;
      key.time = ReadTime(stage.get());
      CStr text;
      // textureName wins: when it is present but its file does not load, fromColor is not tried
      // and the key is lost. ColourTexture uses the renderer without a test, which this branch
      // allows because r was checked above.
      if (ReadXmlString(&text, stage.get(), "textureName")) {
        r->LoadTexture(&key.texture, text, kMaterialTextureFlags);
      } else if (ReadXmlString(&text, stage.get(), "fromColor")) {
        key.texture = ColourTexture(text.c_str());
      }
      if (key.texture >= 0) out.push_back(key);
    }
  }
  if (out.empty() && fallback >= 0) {
    out.push_back(TextureKey{0.0f, fallback});
    r->AddRefTexture(&fallback);
  }
}

void MaterialManager::ReadFloatKeys(const char* element, cmn::XmlFile* xml, cmn::XmlNode* parent, std::vector<FloatKey>& out,
                                    const float* fallback) {
  ref_ptr<cmn::XmlNode> list(xml->CreateNode(0, nullptr));
  if (list && FirstElement(parent, list.get(), element)) {
    ref_ptr<cmn::XmlNode> stage(xml->CreateNode(0, nullptr));
    for (bool more = stage && FirstElement(list.get(), stage.get(), "Stage"); more; more = NextElement(stage.get(), "Stage")) {
      FloatKey key;
      // A key needs both a time and a value here, while a texture key without a time is still
      // accepted by ReadTextureKeys.
      if (!stage->GetAttribute("time") || !ReadXmlFloat(&key.value, stage.get(), "fValue")) continue;
      key.time = ReadTime(stage.get());
      out.push_back(key);
    }
  }
  if (out.empty() && fallback) out.push_back(FloatKey{0.0f, *fallback});
}

void MaterialManager::ReadVectorKeys(const char* element, cmn::XmlFile* xml, cmn::XmlNode* parent, std::vector<VectorKey>& out,
                                     const CVector& fallback) {
  ref_ptr<cmn::XmlNode> list(xml->CreateNode(0, nullptr));
  if (list && FirstElement(parent, list.get(), element)) {
    ref_ptr<cmn::XmlNode> stage(xml->CreateNode(0, nullptr));
    // Carried from key to key: after "1 2 3" a value of "4" gives 4 2 3. The first key fills its
    // gaps with 0. A key whose text does not start with a number is skipped and leaves these
    // values unchanged.
    float previous[3] = {0.0f, 0.0f, 0.0f};
    for (bool more = stage && FirstElement(list.get(), stage.get(), "Stage"); more; more = NextElement(stage.get(), "Stage")) {
      const char* value = stage->GetAttribute("fValue");
      if (!stage->GetAttribute("time") || !value) continue;
      // Components not converted keep the previous key's values.
      if (ScanFloats(value, previous) == 0) continue;
      out.push_back(VectorKey{ReadTime(stage.get()), previous[0], previous[1], previous[2]});
    }
  }
  if (out.empty()) out.push_back(VectorKey{0.0f, fallback.x, fallback.y, fallback.z});
}

// Makes a 2 x 2 opaque texture of one colour, named after it: "1 0.5 0" gives bytes 255, 127 and
// 0, and so COLOR_FFFF7F00 before the name is normalised. Returns -1 when the text does not start
// with a number or the texture cannot be made. The caller owns the reference.
int MaterialManager::ColourTexture(const char* text) {
  float rgb[3] = {0.0f, 0.0f, 0.0f};
  if (ScanFloats(text, rgb) == 0) return -1;
  const uint32_t colour = 0xFF000000u + ColourByte(rgb[0]) * 0x10000u + ColourByte(rgb[1]) * 0x100u + ColourByte(rgb[2]);
  CStr name = FormatStr("COLOR_%X", colour);
  NormalizePath(name);
  IRenderer* r = CurrentRenderer();
  int texture = -1;
  // The name is tried before anything is created, so a colour that already has a texture under it
  // is shared between materials.
  r->LoadTexture(&texture, name, kMaterialTextureFlags);
  if (texture >= 0) return texture;
  if (!r->CreateTexture(&texture, name, 2, 2, IRenderer::kFormatArgb32, 0) || texture < 0) return -1;
  int pitch = 0;
  auto* texels = static_cast<uint8_t*>(r->LockTexture(&texture, IRenderer::kLockWrite, &pitch));
  if (!texels) {
    r->ReleaseTexture(&texture);
    return -1;
  }
  // A row is 2 texels of 4 bytes, so a smaller reported pitch would make the second row overwrite
  // the first.
  if (pitch < 8) pitch = 8;
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 2; ++x) std::memcpy(texels + y * pitch + x * 4, &colour, 4);
  }
  r->UnlockTexture(&texture);
  return texture;
}

// Each texel is white with a chance equal to density, otherwise fully zero: 0.25 fills about a
// quarter, and 0 fills none because the comparison is strict. Every failure returns a negative
// handle, and a texture that cannot be locked is released first.
int MaterialManager::CreateFurDensityTexture(int size, float density) {
  if (size < 16) return -1;
  IRenderer* r = CurrentRenderer();
  if (!r) return -1;
  int texture = -1;
  if (!r->CreateTexture(&texture, CStr(), size, size, IRenderer::kFormatArgb32, 0) || texture < 0) return texture < 0 ? texture : -1;
  int pitch = 0;
  auto* texels = static_cast<uint8_t*>(r->LockTexture(&texture, IRenderer::kLockWrite, &pitch));
  if (!texels) {
    r->ReleaseTexture(&texture);
    return -1;
  }
  if (pitch < size * 4) pitch = size * 4;
  for (int y = 0; y < size; ++y) std::memset(texels + size_t(y) * size_t(pitch), 0, size_t(size) * 4);
  for (int x = 0; x < size; ++x) {
    for (int y = 0; y < size; ++y) {
      // One draw per texel, column by column, so a 256 x 256 texture takes 65536 numbers from
      // Rand. Swapping the loops would give a different pattern for the same sequence.
      const float draw = float(Rand()) / float(kRandMax);
      const uint32_t texel = density > draw ? 0xFFFFFFFFu : 0u;
      std::memcpy(texels + size_t(y) * size_t(pitch) + size_t(x) * 4, &texel, 4);
    }
  }
  r->UnlockTexture(&texture);
  return texture;
}

// Makes one stage for each distinct time found in the six lists. With diffuse keys at 0 and 4 and
// power keys at 0 and 2, the stages are 0, 2 and 4; the one at 2 fades diffuse key 0 to 1 and
// holds power key 1. Glow keys take no part, as ApplyUtilityMaterial searches them itself. Stages
// copy handles and values, so the key lists must not change afterwards.
void MaterialManager::BuildStages(Material& m) {
  std::vector<float> times;
  AddTimes(m.diffuseKeys, times);
  AddTimes(m.specularKeys, times);
  AddTimes(m.bumpKeys, times);
  AddTimes(m.specularPowerKeys, times);
  AddTimes(m.reflectionPowerKeys, times);
  AddTimes(m.parallaxDepthKeys, times);
  times = SortedTimes(std::move(times));
  const KeyLookup<TextureKey> diffuse(m.diffuseKeys), specular(m.specularKeys), bump(m.bumpKeys);
  const KeyLookup<FloatKey> power(m.specularPowerKeys), reflection(m.reflectionPowerKeys), depth(m.parallaxDepthKeys);
  m.stages.assign(times.size(), MaterialStage());
  for (size_t i = 0; i < times.size(); ++i) {
    MaterialStage& s = m.stages[i];
    s.time = times[i];
    diffuse.At(s.time, s.diffuseFrom, s.diffuseTo);
    specular.At(s.time, s.specularFrom, s.specularTo);
    bump.At(s.time, s.bumpFrom, s.bumpTo);
    power.At(s.time, s.specularPowerFrom, s.specularPowerTo);
    reflection.At(s.time, s.reflectionPowerFrom, s.reflectionPowerTo);
    depth.At(s.time, s.parallaxDepthFrom, s.parallaxDepthTo);
    s.fadeInverse[0] = InverseSpan(m.diffuseKeys, s.diffuseFrom, s.diffuseTo);
    s.fadeInverse[1] = InverseSpan(m.specularKeys, s.specularFrom, s.specularTo);
    s.fadeInverse[2] = InverseSpan(m.bumpKeys, s.bumpFrom, s.bumpTo);
    s.fadeTime[0] = KeyTime(m.diffuseKeys, s.diffuseFrom);
    s.fadeTime[1] = KeyTime(m.specularKeys, s.specularFrom);
    s.fadeTime[2] = KeyTime(m.bumpKeys, s.bumpFrom);
    // The lane order of the power vector: specular power, reflection power, parallax depth, with
    // the constant angle scale in the fourth. It must agree with the value lanes in LanesOf.
    const std::vector<FloatKey>* values[3] = {&m.specularPowerKeys, &m.reflectionPowerKeys, &m.parallaxDepthKeys};
    const int from[3] = {s.specularPowerFrom, s.reflectionPowerFrom, s.parallaxDepthFrom};
    const int to[3] = {s.specularPowerTo, s.reflectionPowerTo, s.parallaxDepthTo};
    for (int k = 0; k < 3; ++k) {
      const std::vector<FloatKey>& keys = *values[k];
      s.valueInverse[k] = InverseSpan(keys, from[k], to[k]);
      s.valueTime[k] = KeyTime(keys, from[k]);
      // The lookup answers index 0 for an empty list too, hence the check; such a lane gets value
      // 0 and step 0.
      s.valueFrom[k] = size_t(from[k]) < keys.size() ? keys[size_t(from[k])].value : 0.0f;
      s.valueStep[k] = size_t(to[k]) < keys.size() && size_t(from[k]) < keys.size() ? keys[size_t(to[k])].value - s.valueFrom[k] : 0.0f;
    }
    // A constant: a value of no span.
    s.valueFrom[3] = m.parallaxAngleScale;
    // -1 sets all the bits of a lane, so that Apply can select lanes with a bitwise AND. The mask
    // is needed as well as the zero inverse, since an infinite t times 0 would give NaN.
    for (int k = 0; k < 4; ++k) {
      s.fadeSpan[k] = s.fadeInverse[k] != 0.0f ? -1 : 0;
      s.valueSpan[k] = s.valueInverse[k] != 0.0f ? -1 : 0;
    }
    // In pairs, the texture faded from at the even place and the one faded to at the odd place.
    // The positions are also the bit numbers of the presence word and of the masks that LanesOf
    // builds, so the three must change together.
    s.textures[0] = KeyTexture(m.diffuseKeys, s.diffuseFrom);
    s.textures[1] = KeyTexture(m.diffuseKeys, s.diffuseTo);
    s.textures[2] = KeyTexture(m.specularKeys, s.specularFrom);
    s.textures[3] = KeyTexture(m.specularKeys, s.specularTo);
    s.textures[4] = KeyTexture(m.bumpKeys, s.bumpFrom);
    s.textures[5] = KeyTexture(m.bumpKeys, s.bumpTo);
    s.textures[6] = m.environmentTexture;
    for (int k = 0; k < 7; ++k) s.present |= s.textures[k] >= 0 ? 1u << k : 0u;
  }
  m.animated = m.stages.size() > 1;
  m.textureAnimated = m.diffuseKeys.size() > 1 || m.specularKeys.size() > 1 || m.bumpKeys.size() > 1;
  // Stored as the table bit itself, so that Apply can combine it with the flags into an index for
  // kLanes without a branch.
  m.fadeLanes = m.textureAnimated ? kBlending : 0u;
  // Animation repeats after the last stage's time. With no stages, or a last time of 0, there is
  // no period to divide by, and infinity keeps any time from wrapping.
  m.wrapTime = m.stages.empty() || m.stages.back().time == 0.0f ? HUGE_VALF : m.stages.back().time;
  // Points into the stages vector, so that vector must not grow or be assigned again without
  // resetting this pointer and chosenStage.
  m.firstStage = m.stages.empty() ? &kNoStage : m.stages.data();
  // Every time (but NaN) takes the first stage of a material that is not animated; an animated
  // one finds its stages as times come.
  m.chosenStage = m.firstStage;
  // The limits describe the interval above stageLow up to stageHigh. For an animated material it
  // starts out empty, with the low limit above the high one, which sends the first Apply to
  // ChooseStage.
  m.stageLow = m.animated ? HUGE_VALF : -HUGE_VALF;
  m.stageHigh = m.animated ? -HUGE_VALF : HUGE_VALF;
  // Fur has its own stage list, so its key times do not split the stages of the base material.
  if (!m.fur) return;
  FurParams& f = *m.fur;
  times.clear();
  AddTimes(f.colourKeys, times);
  AddTimes(f.alphaKeys, times);
  AddTimes(f.lengthKeys, times);
  AddTimes(f.tilingKeys, times);
  AddTimes(f.gravityKeys, times);
  times = SortedTimes(std::move(times));
  const KeyLookup<TextureKey> colour(f.colourKeys);
  const KeyLookup<FloatKey> alpha(f.alphaKeys), length(f.lengthKeys), tiling(f.tilingKeys);
  const KeyLookup<VectorKey> gravity(f.gravityKeys);
  f.stages.assign(times.size(), FurStage());
  for (size_t i = 0; i < times.size(); ++i) {
    FurStage& s = f.stages[i];
    s.time = times[i];
    colour.At(s.time, s.colourFrom, s.colourTo);
    alpha.At(s.time, s.alphaFrom, s.alphaTo);
    length.At(s.time, s.lengthFrom, s.lengthTo);
    tiling.At(s.time, s.tilingFrom, s.tilingTo);
    gravity.At(s.time, s.gravityFrom, s.gravityTo);
  }
  // The old handle is overwritten without a release, so this function is meant to run once per
  // material, as FindMaterial does.
  f.densityTexture = CreateFurDensityTexture(256, f.density);
}

// ---- effects -------------------------------------------------------------------------------

int MaterialManager::TechniqueIndex(unsigned flags, int lights) {
  // Each combination of the low seven flag bits has eight slots: 0 unlit, 1 all lights, 2 to 4 for
  // one to three lights, 5 to 7 the same in high quality. Flags 0x03 with two lights in high
  // quality give 24 + 3 + 3 = 30. A light count outside 1 to 3 gives -1.
  int index = int(flags & 0x7Fu) * 8;
  if (flags & kDynamicLights) {
    if (flags & kAllLights) return index + 1;
    if (lights < 1 || lights > 3) return -1;
    index += lights + 1;
    if (flags & kHighQuality) index += 3;
  }
  return index;
}

// The effects come before the default material, because LoadMaterial copies their pointers and
// does not look again later. Returns the default material's index, or -1 when it did not load; in
// an empty manager that index is 0.
int MaterialManager::Init() {
  if (!FixedFunctionConfigured()) {
    IRenderer* r = CurrentRenderer();
    for (int i = 0; i < kUtilityCount; ++i) m_utility[i] = r ? r->CreateEffect(kUtilityFiles[i], 1) : nullptr;
    for (Utility u : {kOutline, kGlow, kFur, kShadow, kAim, kShadowMapCreate, kLightMapper, kVolumeMap, kAmbientOcclusion}) {
      if (m_utility[u]) m_utility[u]->SetOption(1);
    }
    m_defaultEffect.reset(new ShaderEffect());
    LoadShaderEffect(CStr(kDefaultShaderFile), *m_defaultEffect);
    for (const char* shader : kCompiledShaders) {
      ShaderEffect& entry = m_shaderEffects[CStr(shader)];
      // The failed entry is erased, so that GetShaderEffect returns null for it and materials fall
      // back to the default effect.
      if (!LoadShaderEffect(CStr(kCompiledFolder) + CStr(shader) + CStr(".fx"), entry)) m_shaderEffects.erase(CStr(shader));
    }
  }
  return FindMaterial(kDefaultMaterial);
}

// Creates the effect and both tables, or returns false with no tables made for a fresh entry. A
// material can therefore take a non-null techniques pointer as proof that answers is there as
// well.
bool MaterialManager::LoadShaderEffect(const CStr& file, ShaderEffect& out) {
  IRenderer* r = CurrentRenderer();
  out.effect = r ? r->CreateEffect(file.c_str(), 1) : nullptr;
  if (!out.effect) return false;
  out.table.reset(new int[ShaderEffect::kTableSize]);
  // -1 marks a slot without a technique; zero would not do, since 0 is a valid technique number.
  std::fill(out.table.get(), out.table.get() + ShaderEffect::kTableSize, -1);
  int skipped = 0;
  const int count = out.effect->GetTechniqueCount();
  for (int t = 0; t < count; ++t) {
    const TechniqueInfo* info = out.effect->GetTechniqueInfo(t);
    const int index = info ? TechniqueIndex(info->flags, info->lights) : -1;
    if (index < 0) {
      ++skipped;
      continue;
    }
    // When two techniques describe the same slot, the later one in the effect wins.
    out.table[size_t(index)] = t;
  }
  // Every answer of selection, worked out once: a draw then reads one entry.
  out.answers.reset(new int[ShaderEffect::kAnswerCount]);
  // Covers the seven feature bits, light counts 0 to 3, the two bits above bit 7 and the
  // all-lights setting: 128 x 4 x 4 x 2 = 4096 entries. The technique table must be complete by
  // now, because each answer depends on which slots are filled.
  for (int asked = 0; asked < 128; ++asked) {
    for (int lights = 0; lights <= 3; ++lights) {
      for (int lit = 0; lit < 4; ++lit) {
        for (int all = 0; all < 2; ++all) {
          const int flags = asked | (lit << 8);
          out.answers[size_t(AnswerIndex(flags, lights, all != 0))] = SelectFromTable(out.table.get(), flags, lights, all != 0);
        }
      }
    }
  }
  // The table has slots for one to three lights only.
  if (skipped > 0) {
    Error(CStr("Skipped ") + CStr(skipped) + CStr(" techniques with a light count outside 1..3 in effect: ") + file);
  }
  return true;
}

const ShaderEffect* MaterialManager::GetShaderEffect(const CStr& shader) const {
  const auto it = m_shaderEffects.find(shader);
  return it == m_shaderEffects.end() ? nullptr : &it->second;
}

// Translates the callers' kind numbers, which do not follow the order of the Utility enumerators.
// Kinds 1 to 3 share one effect, and the aim effect has no number here.
IEffect* MaterialManager::GetUtilityEffect(int kind) const {
  switch (kind) {
    case 1:
    case 2:
    case 3: return m_utility[kShadowMapCreate];
    case 4: return m_utility[kShadow];
    case 5: return m_utility[kGlow];
    case 6: return m_utility[kFur];
    case 7: return m_utility[kOutline];
    case 8: return m_utility[kLightMapper];
    case 9: return m_utility[kVolumeMap];
    case 10: return m_utility[kAmbientOcclusion];
    default: return nullptr;
  }
}

IEffect* MaterialManager::GetMaterialEffect(int index) const {
  const Material* m = GetMaterial(index);
  return m ? m->effect : nullptr;
}

// Drops features the effect lacks instead of failing. Bits are tried from the lowest up, and one
// is kept when an unlit technique exists for it together with those kept so far. If 0x01 and 0x05
// exist but 0x03 does not, asking for 0x07 ends at 0x05. The result is -1 when even the slot
// reached is empty.
int MaterialManager::SelectFromTable(const int* table, int asked, int lights, bool allLights) {
  int base = 0;
  for (int bit = 0; bit < 7; ++bit) {
    const int step = 8 << bit;
    if ((asked & (1 << bit)) && table[base + step] != -1) base += step;
  }
  if (lights <= 0) return table[base];
  lights = std::min(lights, 3);
  if (allLights && table[base + 1] != -1) return table[base + 1];
  // Fewer lights are accepted when the wanted count has no technique. The count matters more than
  // quality: with both flags asked and three lights, a plain two-light technique is chosen before
  // a high-quality one-light one.
  for (int c = lights; c >= 1; --c) {
    if ((asked & kHighQuality) && table[base + 4 + c] != -1) return table[base + 4 + c];
    if ((asked & kDynamicLights) && table[base + 1 + c] != -1) return table[base + 1 + c];
  }
  return table[base];
}

// Logs the first time only, since this can be reached on every draw; Clear resets the flag.
// Technique 0 is the answer in place of a table.
int MaterialManager::NoTable(const Material& m) const {
  if (!m_missingDefaultLogged) {
    m_missingDefaultLogged = true;
    Error(CStr("No technique table for material: ") + m.name + CStr(" (the default shader effect did not load)"));
  }
  return 0;
}

// Kind 0 is the material's own effect; kinds 1 to 8 search a utility effect by flags. Kinds 9 and
// 10 have effects in GetUtilityEffect but get technique 0 here. Every case without an answer also
// returns 0.
int MaterialManager::SelectTechnique(int index, int kind, int flags, int lights) const {
  if (IsFixedFunctionFrame()) return 0;
  const Material* m = GetMaterial(index);
  if (!m) return 0;
  if (kind == 0) {
    const int* table = m->techniques;
    if (!table) return NoTable(*m);
    // Added from the material's keys, so the caller need not know that a texture changes with
    // time.
    const int asked = flags | (m->textureAnimated ? kTextureAnimation : 0);
    EngineConfig* cfg = Cfg();
    // r_allowPS30 is a boolean: its stored flag is the value word's low byte.
    const bool allLights = cfg && (cfg->r_allowPS30.GetValueWord() & 0xFFu) != 0;
    return m->answers[AnswerIndex(asked, lights, allLights)];
  }
  if (kind < 1 || kind > 8) return 0;
  IEffect* e = GetUtilityEffect(kind);
  return e ? e->FindTechnique(unsigned(flags)) : 0;
}

// Destroys every material whatever its reference count, so all indices handed out before are void.
// Materials go first because they hold borrowed pointers to the effects and tables released below.
// The manager can be filled again through Init.
void MaterialManager::Clear() {
  for (Material*& m : m_materials) {
    if (m) DestroyMaterial(m);
    m = nullptr;
  }
  m_materials.clear();
  m_names.clear();
  m_free.clear();
  for (IEffect*& e : m_utility) {
    if (e) e->Release();
    e = nullptr;
  }
  for (auto& [name, entry] : m_shaderEffects) {
    if (entry.effect) entry.effect->Release();
  }
  m_shaderEffects.clear();
  if (m_defaultEffect && m_defaultEffect->effect) m_defaultEffect->effect->Release();
  m_defaultEffect.reset();
  m_missingDefaultLogged = false;
}

// ---- application ---------------------------------------------------------------------------

namespace {

// The stage in force at t, and t wrapped past the last stage: the stage is the first one
// unless the material is animated and t > 0; then it is the last whose time is below t (the
// first when none is). The stage found holds for the times between its own and the next one's,
// which the caller checks before it asks; those times stay above 0 and not past the wrap, so
// that they choose the same stage unwrapped.
struct StageChoice {
  const MaterialStage* stage;
  float time;
};
// With a wrap time of 4, t = 9 becomes 1, while t = 4 stays 4 because only later times wrap. NaN,
// zero and negative times take the first stage unwrapped. The choice is written back into the
// const material, so two threads must not apply the same material at once.
[[gnu::noinline]] StageChoice ChooseStage(const Material& m, float t) {
  if (!m.animated || !(t > 0.0f)) return {m.firstStage, t};
  // Kept a division: a stored reciprocal could put t on the other side of a multiple.
  if (m.wrapTime < t) t = t - std::floor(t / m.wrapTime) * m.wrapTime;
  // Tested again after wrapping: once t has passed the period, the test in Apply fails on each
  // draw, but the wrapped time often still falls into the cached interval.
  if (m.stageLow < t && t <= m.stageHigh) return {m.chosenStage, t};
  const size_t i = LastStageBelow(m.stages, t);
  m.chosenStage = &m.stages[i];
  // The first stage also serves times before its own, hence no lower limit. Another stage may have
  // a negative key time, and cutting the limit at 0 keeps times of 0 and below with the first
  // stage.
  m.stageLow = i == 0 ? -HUGE_VALF : std::max(m.stages[i].time, 0.0f);
  // Cut at the wrap time, so that a later unwrapped time does not match the cached interval and
  // skip the wrapping.
  m.stageHigh = std::min(i + 1 < m.stages.size() ? m.stages[i + 1].time : HUGE_VALF, m.wrapTime);
  return {m.chosenStage, t};
}

// Four lanes of floats or of their bits, for the per-draw arithmetic.
typedef float F4 __attribute__((vector_size(16)));
typedef int32_t I4 __attribute__((vector_size(16)));

// Copies 16 bytes, so the array must have at least four 4-byte elements; memcpy asks for no
// alignment of it.
template <class V, class T>
[[gnu::always_inline]] inline V Load(const T* lanes) {
  V v;
  std::memcpy(&v, lanes, sizeof v);
  return v;
}

// What a flag word (its five feature bits) and blending ask for: the lanes of the blend vector
// (x colour, y specular, z bump) and of the power vector (x specular, y environment, z and w
// parallax), and the textures by their bits in a stage's presence word.
struct Lanes {
  I4 fade;
  I4 value;
  unsigned textures;
};
constexpr int32_t Lane(int flags, int bit) { return (flags & bit) ? -1 : 0; }
constexpr unsigned Bits(int flags, int bit, unsigned on) { return (flags & bit) ? on : 0u; }
// Without blending the fade lanes are empty and each kind asks only for the texture it fades from.
// Colour and specular together give texture bits 1 | 4 = 5, and with blending 3 | 12 = 15.
constexpr Lanes LanesOf(int asked) {
  const int f = asked & 0x1F;
  const bool blending = asked & kBlending;
  const int fade = blending ? f : 0;
  const unsigned crossFade = blending ? 3u : 1u;
  return {I4{Lane(fade, MaterialManager::kColour), Lane(fade, MaterialManager::kSpecular), Lane(fade, MaterialManager::kBump), 0},
          I4{Lane(f, MaterialManager::kSpecular), Lane(f, MaterialManager::kEnvironment), Lane(f, MaterialManager::kParallax),
             Lane(f, MaterialManager::kParallax)},
          Bits(f, MaterialManager::kColour, crossFade) | Bits(f, MaterialManager::kSpecular, crossFade << 2) |
              Bits(f, MaterialManager::kBump, crossFade << 4) | Bits(f, MaterialManager::kEnvironment, 1u << 6)};
}
// Expands to LanesOf(0) up to LanesOf(63) while compiling, so the table costs nothing at start and
// is indexed directly by the flag bits.
template <int... F>
constexpr std::array<Lanes, sizeof...(F)> LaneTable(std::integer_sequence<int, F...>) {
  return {LanesOf(F)...};
}
// By the five feature bits, with kBlending for blending.
constexpr std::array<Lanes, 64> kLanes = LaneTable(std::make_integer_sequence<int, 64>());

[[gnu::always_inline]] inline void SetIfUsed(IEffect* e, int parameter, const int* texture) {
  if (e->HasParameter(parameter)) e->SetTexture(parameter, texture);
}

}  // namespace

// The cached interval is tested in place, so most steady draws avoid the call to ChooseStage. NaN
// fails the comparison and goes there too. In a fixed-function frame the effect is ignored;
// otherwise a null effect means nothing to do.
void MaterialManager::Apply(const Material& m, float t, IEffect* e, int flags) {
  const MaterialStage* chosen = m.chosenStage;
  if (!(m.stageLow < t && t <= m.stageHigh)) [[unlikely]] {
    const StageChoice choice = ChooseStage(m, t);
    chosen = choice.stage;
    t = choice.time;
  }
  const MaterialStage& s = *chosen;
  if (IsFixedFunctionFrame()) return ApplyFixedFunction(s, flags);
  if (!e) return;
  // A time of exactly -1 turns blending off: the mask is then 0, otherwise all ones. Since -1 is
  // also below 0, an animated material shows its first stage without any fade.
  const unsigned blending = m.fadeLanes & (0u - unsigned(t != -1.0f));
  const Lanes& asked = kLanes[unsigned(flags & 0x1F) | blending];
  // Every fraction and value at once, four lanes to a group, then the lanes asked for; nothing
  // of it lives across the effect's calls. A list of one key (or one time) has no span: its
  // fraction is 0 and its value the key's, whatever t is.
  const F4 at = {t, t, t, t};
  // With keys at 0 and 4 the inverse is 0.25, so t = 3 gives a fraction of 0.75, and a power going
  // from 16 to 32 becomes 16 + 16 x 0.75 = 28.
  const F4 fade = (at - Load<F4>(s.fadeTime)) * Load<F4>(s.fadeInverse);
  const F4 valueFrom = Load<F4>(s.valueFrom);
  const F4 along = valueFrom + Load<F4>(s.valueStep) * ((at - Load<F4>(s.valueTime)) * Load<F4>(s.valueInverse));
  const I4 valueSpans = Load<I4>(s.valueSpan);
  // These casts keep the bits of the floats and do not convert the numbers, so the masks leave a
  // lane as it is or turn it into 0.0.
  const I4 blendBits = (I4)fade & Load<I4>(s.fadeSpan) & asked.fade;
  const I4 powerBits = (((I4)along & valueSpans) | ((I4)valueFrom & ~valueSpans)) & asked.value;
  float blend[4];
  float power[4];
  std::memcpy(blend, &blendBits, sizeof blend);
  std::memcpy(power, &powerBits, sizeof power);
  // What to set, by the bits of the presence word; bit 7 for the specular cross-fade, which
  // goes with the effect's 21 with or without a texture for it.
  unsigned textures = (asked.textures & s.present) | (asked.textures & 8u) << 4;
  // The replacement goes to both ends of the fade, so any blend value shows the same picture. The
  // two diffuse bits are then cleared, even when there is no replacement, so that the material's
  // own texture is not bound after all.
  if ((flags & kColour) && DiffuseColourOff()) [[unlikely]] {
    IRenderer* r = CurrentRenderer();
    const int replacement = r ? r->GetDefaultTexture(IRenderer::kDefaultNoDiffuse) : -1;
    if (replacement >= 0) {
      SetIfUsed(e, 11, &replacement);
      if (asked.textures & 2u) SetIfUsed(e, 17, &replacement);
    }
    textures &= ~3u;
  }
  if (textures & 1u) SetIfUsed(e, 11, &s.textures[0]);
  if (textures & 2u) SetIfUsed(e, 17, &s.textures[1]);
  if (textures & 4u) SetIfUsed(e, 15, &s.textures[2]);
  if (textures & 128u) {
    if (e->HasParameter(21)) {
      if (textures & 8u) e->SetTexture(21, &s.textures[3]);
    } else {
      // The effect has nowhere to take the second specular texture, so its fade is held at 0. This
      // has to happen before the blend vector is sent as parameter 49 below.
      blend[1] = 0.0f;
    }
  }
  if (textures & 16u) SetIfUsed(e, 12, &s.textures[4]);
  if (textures & 32u) SetIfUsed(e, 18, &s.textures[5]);
  if (textures & 64u) SetIfUsed(e, 14, &s.textures[6]);
  if (e->HasParameter(48)) e->SetVector(48, power);
  if (e->HasParameter(49)) e->SetVector(49, blend);
}

// A negative index is out of range as a huge one.
void MaterialManager::ApplyMaterial(int index, float time, IEffect* effect) {
  const Material* m = size_t(unsigned(index)) < m_materials.size() ? m_materials[unsigned(index)] : nullptr;
  if (m) Apply(*m, time, effect, m->shaderFlags);
}

// The caller's flags replace the material's own and so limit what is bound: the shadow kinds in
// ApplyUtilityMaterial pass kColour alone.
void MaterialManager::ApplyMaterialToEffect(int index, float t, IEffect* e, int flags) {
  const Material* m = size_t(unsigned(index)) < m_materials.size() ? m_materials[unsigned(index)] : nullptr;
  if (m) Apply(*m, t, e, flags);
}

// Fixed-function frames bind the diffuse texture (or its replacement) to stage 0, nothing else.
void MaterialManager::ApplyFixedFunction(const MaterialStage& s, int flags) {
  if (!(flags & kColour)) return;
  IRenderer* r = CurrentRenderer();
  if (!r) return;
  const int texture = DiffuseColourOff() ? r->GetDefaultTexture(IRenderer::kDefaultNoDiffuse) : s.textures[0];
  if (texture >= 0) r->SetTexture(0, &texture, -1.0);
}

// In effect frames, kinds 1 to 4 bind the colour part, 5 the glow and 6 the fur; other kinds set
// nothing. In fixed-function frames only glow has a setup, and every other kind disables stage 0.
void MaterialManager::ApplyUtilityMaterial(int index, float t, int kind) {
  Material* m = index >= 0 && size_t(index) < m_materials.size() ? m_materials[size_t(index)] : nullptr;
  if (!m) return;
  if (IsFixedFunctionFrame()) {
    IRenderer* r = CurrentRenderer();
    if (!r) return;
    if (kind == 5) {
      // Uses the first glow key whatever the time, so glow is not animated in fixed-function
      // frames.
      if (!m->glowKeys.empty()) r->SetTexture(0, &m->glowKeys[0].texture, -1.0);
      r->SetTextureStageOp(0, IRenderer::kChannelColour, 30);
      r->SetTextureStageOp(0, IRenderer::kChannelAlpha, 28);
      r->SetStageParams(0, 0, 0);
      r->DisableStage(1);
      // The low 8 bits of the intensity's integer part (x 255); a value out of range gives 0.
      const float v = m->glowIntensity * 255.0f;
      // The limit keeps the conversion to int32_t in range, and NaN fails the comparison as well.
      // An intensity of 0.5 gives 127 and a factor of 0xFF7F7F7F; 1.5 gives 382, whose low byte is
      // 126.
      const uint32_t g = std::fabs(v) < 2147483520.0f ? uint32_t(int32_t(v)) & 0xFFu : 0u;
      r->SetTextureFactor(0xFF000000u + g * 0x10101u, 0);
    } else {
      r->DisableStage(0);
    }
    return;
  }
  switch (kind) {
    case 1:
    case 2:
    case 3:
    case 4: {
      IEffect* e = GetUtilityEffect(kind);
      if (e) ApplyMaterialToEffect(index, t, e, kColour);
      return;
    }
    case 5: {
      IEffect* e = m_utility[kGlow];
      if (!e) return;
      const std::vector<TextureKey>& keys = m->glowKeys;
      int from = 0;
      int to = 0;
      // Searches in document order for the last key before t. Glow time does not wrap: after the
      // last key both indices are that key and the fraction is 0. A single key, or a time not
      // above 0, gives key 0 for both.
      if (keys.size() > 1 && t > 0.0f) {
        for (size_t i = 0; i < keys.size(); ++i) {
          if (keys[i].time < t) from = int(i);
        }
        to = size_t(from) + 1 < keys.size() ? from + 1 : from;
      }
      if (e->HasParameter(16)) {
        SetKeyTexture(e, 16, keys, from);
        SetKeyTexture(e, 22, keys, to);
        if (e->HasParameter(49)) {
          const float f = Fraction(keys, from, to, t);
          // Fraction does not clamp, so only the part after the point is passed on: 1.25 becomes
          // 0.25.
          const float v[4] = {f - std::floor(f), 0.0f, 0.0f, 0.0f};
          e->SetVector(49, v);
        }
      }
      if (e->HasParameter(39)) {
        const float v[3] = {m->glowIntensity, m->glowIntensity, m->glowIntensity};
        e->SetVector3(39, v);
      }
      return;
    }
    case 6: {
      IEffect* e = m_utility[kFur];
      if (!e || !m->fur) return;
      FurParams& f = *m->fur;
      const FurStage none{};
      // Fur time does not wrap either. After the last stage each list stays on its last key in the
      // document, and times not above 0 take the first stage.
      const FurStage& s = f.stages.empty() ? none : f.stages[t > 0.0f ? LastStageBelow(f.stages, t) : 0];
      if (e->HasParameter(11)) {
        SetKeyTexture(e, 11, f.colourKeys, s.colourFrom);
        SetKeyTexture(e, 17, f.colourKeys, s.colourTo);
        if (e->HasParameter(49)) {
          const float fr = Fraction(f.colourKeys, s.colourFrom, s.colourTo, t);
          const float v[4] = {fr - std::floor(fr), 0.0f, 0.0f, 0.0f};
          e->SetVector(49, v);
        }
      }
      if (f.densityTexture >= 0 && e->HasParameter(23)) e->SetTexture(23, &f.densityTexture);
      // The current values are left in the material's FurParams, which GetFurParams hands out, and
      // are not sent to the effect here. They belong to the latest call, so they must be read
      // before this material's fur is applied with another time.
      f.currentAlpha = Interpolate(f.alphaKeys, s.alphaFrom, s.alphaTo, t);
      f.currentLength = Interpolate(f.lengthKeys, s.lengthFrom, s.lengthTo, t);
      f.currentTiling = Interpolate(f.tilingKeys, s.tilingFrom, s.tilingTo, t);
      if (size_t(s.gravityFrom) < f.gravityKeys.size()) {
        const VectorKey& a = f.gravityKeys[size_t(s.gravityFrom)];
        CVector from(a.x, a.y, a.z);
        if (s.gravityFrom == s.gravityTo || size_t(s.gravityTo) >= f.gravityKeys.size()) {
          f.currentGravity = from;
        } else {
          const VectorKey& b = f.gravityKeys[size_t(s.gravityTo)];
          const float fr = Fraction(f.gravityKeys, s.gravityFrom, s.gravityTo, t);
          // Each component is interpolated separately and the result is not normalised, so its
          // length changes between the keys too.
          f.currentGravity = CVector(a.x + (b.x - a.x) * fr, a.y + (b.y - a.y) * fr, a.z + (b.z - a.z) * fr);
        }
      }
      return;
    }
    default: return;
  }
}

// For glow, stage is an index into the glow keys; for the other kinds it is a stage made by
// BuildStages, and the texture faded from is returned. The environment handle is the same for
// every stage. No reference is added, so the handle is good only as long as the material keeps it.
int MaterialManager::GetTextureHandle(int index, int stage, int kind) const {
  const Material* m = GetMaterial(index);
  if (!m) return -1;
  if (kind == kTextureGlow) return stage >= 0 && size_t(stage) < m->glowKeys.size() ? m->glowKeys[size_t(stage)].texture : -1;
  if (stage < 0 || size_t(stage) >= m->stages.size()) return -1;
  const MaterialStage& s = m->stages[size_t(stage)];
  switch (kind) {
    case kTextureDiffuse: return KeyTexture(m->diffuseKeys, s.diffuseFrom);
    case kTextureBump: return KeyTexture(m->bumpKeys, s.bumpFrom);
    case kTextureSpecular: return KeyTexture(m->specularKeys, s.specularFrom);
    case kTextureEnvironment: return m->environmentTexture;
    default: return -1;
  }
}

// A default texture put in by ReadTextureKeys counts as well, so true for diffuse, bump or
// specular does not mean that the material file named a texture.
bool MaterialManager::HasTexture(int index, int kind) const {
  const Material* m = GetMaterial(index);
  if (!m) return false;
  switch (kind) {
    case kTextureDiffuse: return !m->diffuseKeys.empty();
    case kTextureBump: return !m->bumpKeys.empty();
    case kTextureEnvironment: return m->environmentTexture >= 0;
    case kTextureSpecular: return !m->specularKeys.empty();
    case kTextureGlow: return !m->glowKeys.empty();
    default: return false;
  }
}

}  // namespace tln
