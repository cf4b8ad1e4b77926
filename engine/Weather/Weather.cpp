/*
 * Holds the weather states and turns them into wind, blended colours, falling particles and
 * lightning. Loading a state from XML also loads its cloud texture and, for the inclement kinds,
 * builds a pool of particle nodes. Apply copies the precipitation settings into the engine
 * configuration, where Render finds them again. Update advances the wind and the flash timers, and
 * ComputeColor then blends one item's colour between two segments of the day, which a running
 * flash whitens. In loading, saving and updating, a derived kind runs its parent's method first
 * and adds its own values after it.
 */
#include "engine/Weather/Weather.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "core/ClassManager.h"
#include "core/Kernel.h"
#include "core/random.h"
#include "core/ref_ptr.h"
#include "engine/Weather/WeatherClock.h"
#include "engine/core/Timer.h"
#include "engine/console/CVar.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/Log.h"
#include "engine/core/RendererReach.h"
#include "engine/file/DataPath.h"
#include "engine/file/XmlFile.h"
#include "engine/scene/DataServer.h"
#include "engine/scene/SgNode.h"
#include "render/IRenderer.h"

namespace tln {

// The position in this list is the item index into m_colors and m_current, and the text is the XML
// element name, so list, indices and saved data have to change together.
const char* const kWeatherColorItemNames[kWeatherColorItems] = {"Sky",   "Fog",        "Ambient",    "Diffuse",
                                                                "Sun",   "Plant",      "UnderWater", "ShadowColor"};
// The order is that of the day: NextSegment and PreviousSegment step through it, and blending
// relies on neighbours being adjacent in time.
const char* const kWeatherSegmentNames[kWeatherSegments] = {"sunriseColor", "dayColor", "sunsetColor", "nightColor"};

namespace {

const char kSource[] = "weather";
constexpr float kPi = 3.14159265358979f;

void LogLine(unsigned line, const CStr& text) { KernelLog(kSource, line, text.c_str(), kLogInfo); }

EngineConfig* Config() { return g_Kernel ? g_Kernel->m_engineCfg : nullptr; }

// Numbers in the C locale; text that is no finite number keeps the old value.
bool ReadFloat(cmn::XmlNode* node, const char* key, float* out) {
  const char* text = node ? node->GetAttribute(key) : nullptr;
  float value = 0.0f;
  // Callers set their default before the call, because a missing or unusable attribute leaves *out
  // as it was.
  if (!text || cscan::ScanFloat(text, &value) != 1 || !std::isfinite(value)) return false;
  *out = value;
  return true;
}

// Whole numbers as atoi reads them: leading digits, 0 when there are none.
bool ReadInt(cmn::XmlNode* node, const char* key, int* out) {
  const char* text = node ? node->GetAttribute(key) : nullptr;
  if (!text) return false;
  int value = 0;
  // Unlike ReadFloat, an attribute without digits still counts as read and stores 0, so callers
  // that cannot use 0 must check for it themselves.
  if (cscan::ScanInt(text, &value) != 1) value = 0;
  *out = value;
  return true;
}

CStr Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return CStr(text);
}

CStr FormatVector(const CVector& v) {
  char text[160];
  // The longest float prints as 44 characters here, so three of them with two spaces take 134 and
  // fit the buffer.
  std::snprintf(text, sizeof text, "%.3f %.3f %.3f", static_cast<double>(v.x), static_cast<double>(v.y),
                static_cast<double>(v.z));
  return CStr(text);
}

CStr FormatInt(int value) {
  char text[32];
  std::snprintf(text, sizeof text, "%d", value);
  return CStr(text);
}

// A new element appended to parent; keep holds the handle, which stays valid once linked.
cmn::XmlNode* NewChild(cmn::XmlFile* file, cmn::XmlNode* parent, const char* name, ref_ptr<cmn::XmlNode>& keep) {
  keep = ref_ptr<cmn::XmlNode>(file->CreateNode(2, name));
  // Null means that the element could not be made or not be linked. The raw pointer is for use
  // while keep and the parent still exist.
  if (!keep || !parent->LinkEndChild(keep.get())) return nullptr;
  return keep.get();
}

int NextSegment(int s) { return (s + 1) % kWeatherSegments; }
// Adding the count first keeps the remainder from going negative: with four segments, 0 gives (0 +
// 3) % 4 = 3, so sunrise is preceded by night.
int PreviousSegment(int s) { return (s + kWeatherSegments - 1) % kWeatherSegments; }

// Draws r in 0..9999 from the engine's generator.
int DrawTenThousandth() { return (Rand() * 10000) / 32768; }

const Class* WeatherParentClass() { return &Object::StaticClass(); }
const Class* WeatherKindParentClass() { return &Weather::StaticClass(); }
const Class* ThunderstormParentClass() { return &WeatherInclement::StaticClass(); }

}  // namespace


// Each concrete record carries a create function, so a state can be made from its class name. The
// script entries sit on the base record alone, and the kinds reach it through their parent
// functions.
constinit Class g_classWeather =
    MakeClass("Weather", sizeof(Weather), &CreateInstance<Weather>, &WeatherParentClass, g_weatherScriptEntries);
constinit Class g_classWeatherClear = MakeClass("WeatherClear", sizeof(WeatherClear), &CreateInstance<WeatherClear>,
                                                &WeatherKindParentClass);
constinit Class g_classWeatherFoggy = MakeClass("WeatherFoggy", sizeof(WeatherFoggy), &CreateInstance<WeatherFoggy>,
                                                &WeatherKindParentClass);
constinit Class g_classWeatherInclement = MakeClass("WeatherInclement", sizeof(WeatherInclement),
                                                    &CreateInstance<WeatherInclement>, &WeatherKindParentClass);
constinit Class g_classWeatherThunderstorm =
    MakeClass("WeatherThunderstorm", sizeof(WeatherThunderstorm), &CreateInstance<WeatherThunderstorm>,
              &ThunderstormParentClass);

Class& Weather::StaticClass() { return g_classWeather; }
Class& WeatherClear::StaticClass() { return g_classWeatherClear; }
Class& WeatherFoggy::StaticClass() { return g_classWeatherFoggy; }
Class& WeatherInclement::StaticClass() { return g_classWeatherInclement; }
Class& WeatherThunderstorm::StaticClass() { return g_classWeatherThunderstorm; }

void RegisterWeatherClassRecords() {
  ClassManager* classes = g_Kernel ? g_Kernel->m_classManager : nullptr;
  if (!classes) return;
  for (Class* cls : {&g_classWeather, &g_classWeatherClear, &g_classWeatherInclement, &g_classWeatherThunderstorm,
                     &g_classWeatherFoggy}) {
    // Comparing the record found under the name with this one makes repeated calls harmless: a
    // class that is already registered is not registered again.
    if (classes->FindClass(CStr(cls->m_name)) != cls) classes->RegisterClass(cls);
  }
}

// ---- the wind --------------------------------------------------------------------------

void WindInfo::LoadFromXml(cmn::XmlNode* node) {
  if (!node || node->IsNull()) return;
  ReadFloat(node, "windMaxVel", &windMaxVel);
  ReadFloat(node, "windMinVel", &windMinVel);
  ReadFloat(node, "windChangeVelTime", &windChangeVelTime);
  ReadFloat(node, "windChangeDirTime", &windChangeDirTime);
}

void WindInfo::SaveToXml(cmn::XmlNode* node) const {
  if (!node) return;
  node->SetAttribute("windMaxVel", Format("%.3f", windMaxVel).c_str());
  node->SetAttribute("windMinVel", Format("%.3f", windMinVel).c_str());
  node->SetAttribute("windChangeVelTime", Format("%.3f", windChangeVelTime).c_str());
  node->SetAttribute("windChangeDirTime", Format("%.3f", windChangeDirTime).c_str());
}

void WindInfo::Update(float dt) {
  // The value from before the shift is kept for the change computed at the end.
  const CVector old = previous;
  previous = current;
  speedTimer += dt;
  directionTimer += dt;
  if (windChangeVelTime < speedTimer) {
    // Subtracting the period instead of clearing the timer carries the remainder over: with a
    // period of 5 s, a timer at 5.2 continues from 0.2. At most one new speed is drawn per call,
    // however long dt was.
    speedTimer -= windChangeVelTime;
    const float r = static_cast<float>(DrawTenThousandth());
    // r runs from 0 to 9999, so the speed starts at the minimum and stays just under the maximum:
    // limits of 2 and 10 with r = 2500 give 4.
    const float speed = windMinVel + (windMaxVel - windMinVel) * r / 10000.0f;
    // Only the length is replaced; the direction survives until the direction timer runs out.
    CVector dir = current;
    dir.Normalize();
    current = CVector(dir.x * speed, dir.y * speed, dir.z * speed);
  }
  if (windChangeDirTime < directionTimer) {
    directionTimer -= windChangeDirTime;
    const float r = static_cast<float>(DrawTenThousandth());
    // The turn is relative to the present direction and lies between -90 and just under +90
    // degrees: r = 5000 keeps the course, r = 7500 turns it by 45 degrees.
    const float angle = r * kPi / 10000.0f - kPi / 2.0f;
    const float c = std::cos(angle), s = std::sin(angle);
    // About the vertical axis, as a direction.
    current = CVector(current.x * c + current.z * s, current.y, current.z * c - current.x * s);
  }
  // Measured against the value from two updates ago, so a sudden jump shows up here in two
  // successive calls before the change returns to zero.
  change = CVector(current.x - old.x, current.y - old.y, current.z - old.z);
}

// ---- the base state ----------------------------------------------------------------------

Weather::Weather() {
  // The same middle grey that LoadFromXml uses for a missing segment, so a state that was never
  // loaded still has usable colours.
  for (auto& item : m_colors)
    for (CVector& c : item) c = CVector(128.0f, 128.0f, 128.0f);
  for (CVector& c : m_current) c = CVector(128.0f, 128.0f, 128.0f);
}

Weather::Weather(const CStr& name) : Weather() { m_weatherName = name; }

Weather::~Weather() = default;

// A clone is a new object of the same class with its constructor's values. None of this state's
// colours, wind or textures are copied, so the caller has to load or set them.
Object* Weather::Clone() const { return new Weather(); }
Object* WeatherClear::Clone() const { return new WeatherClear(); }
Object* WeatherFoggy::Clone() const { return new WeatherFoggy(); }
Object* WeatherInclement::Clone() const { return new WeatherInclement(); }
Object* WeatherThunderstorm::Clone() const { return new WeatherThunderstorm(); }

bool WeatherTextureNameAllowed(const CStr& name, const char* what) {
  if (!fs::LeavesDataFolder(name)) return true;
  LogLine(__LINE__, CStr("Weather: the ") + CStr(what) + CStr(" name ") + name + CStr(" leaves its folder, refused"));
  return false;
}

void Weather::LoadCloudTexture() {
  IRenderer* renderer = CurrentRenderer();
  // The name is tested before the renderer so that a refused name is logged even when nothing
  // could be loaded.
  if (!WeatherTextureNameAllowed(m_cloudTextureName, "cloud texture") || !renderer) return;
  const EngineConfig* cfg = Config();
  const CStr folder = cfg ? cfg->weather_PathToTextures.GetText() : CStr("data/weatherTexs/");
  renderer->LoadTexture(&m_cloudTexture, folder + m_cloudTextureName, 0);
  renderer->SetTextureState(&m_cloudTexture, 3, 1);
  renderer->SetTextureState(&m_cloudTexture, 4, 1);
}

bool Weather::LoadFromXml(cmn::XmlFile* file, cmn::XmlNode* item) {
  if (!file || !item) return true;
  CStr name;
  // A missing name clears the old one, whereas a missing cloud texture further down keeps the name
  // already set.
  m_weatherName = ReadXmlString(&name, item, "name") ? name : CStr();
  // One handle serves all lookups: each successful FirstChild points it at the element found, so
  // nothing may rely on the previous element after the next search.
  ref_ptr<cmn::XmlNode> child(file->CreateNode(0, nullptr));
  for (int i = 0; i < kWeatherColorItems; ++i) {
    // A missing element keeps all of this item's present colours; a missing segment within an
    // element that exists is set to grey instead.
    if (!child || !item->FirstChild(child.get(), kWeatherColorItemNames[i])) {
      LogLine(__LINE__, CStr("Colorset for ") + CStr(kWeatherColorItemNames[i]) + CStr("not found"));
      continue;
    }
    for (int s = 0; s < kWeatherSegments; ++s) {
      const char* text = child->GetAttribute(kWeatherSegmentNames[s]);
      m_colors[i][s] = ParseVector(text ? text : "128 128 128");
    }
  }
  CStr texture;
  if (ReadXmlString(&texture, item, "cloudTexture")) m_cloudTextureName = texture;
  if (!m_cloudTextureName.IsEmpty()) LoadCloudTexture();
  CStr sunset;
  ReadXmlString(&sunset, item, "sunDistSunsetColor");
  m_sunDistSunsetColor = ParseVector(sunset);
  ReadFloat(item, "cloudsSpeed", &m_cloudsSpeed);
  if (child && item->FirstChild(child.get(), "WindInfo")) m_wind.LoadFromXml(child.get());
  return true;
}

bool Weather::SaveToXml(cmn::XmlFile* file, cmn::XmlNode* item) {
  if (!file || !item) return true;
  item->SetAttribute("name", m_weatherName.c_str());
  for (int i = 0; i < kWeatherColorItems; ++i) {
    ref_ptr<cmn::XmlNode> keep;
    // Elements are appended, not replaced, so item should be a fresh one: saving into it twice
    // would leave two sets of children.
    cmn::XmlNode* child = NewChild(file, item, kWeatherColorItemNames[i], keep);
    if (!child) continue;
    for (int s = 0; s < kWeatherSegments; ++s)
      child->SetAttribute(kWeatherSegmentNames[s], FormatVector(m_colors[i][s]).c_str());
  }
  item->SetAttribute("cloudTexture", m_cloudTextureName.c_str());
  item->SetAttribute("sunDistSunsetColor", FormatVector(m_sunDistSunsetColor).c_str());
  item->SetAttribute("cloudsSpeed", Format("%.3f", m_cloudsSpeed).c_str());
  ref_ptr<cmn::XmlNode> keep;
  // NewChild may give null here; WindInfo::SaveToXml accepts that and writes nothing.
  m_wind.SaveToXml(NewChild(file, item, "WindInfo", keep));
  return true;
}

// The base state takes nothing from the shared settings; WeatherThunderstorm overrides this to
// read one of them.
void Weather::SetCommonSettings(const float* /*common*/) {}

void Weather::ReleaseMedia() {
  IRenderer* renderer = CurrentRenderer();
  if (renderer && m_cloudTexture >= 0) renderer->ReleaseTexture(&m_cloudTexture);
  // A negative handle means no texture. It is reset even without a renderer, so that a later call
  // does not release the old handle.
  m_cloudTexture = -1;
}

int Weather::Update(float weight, int /*timeOfDay*/) {
  // The wind periods are in seconds while the frame time comes in milliseconds.
  m_wind.Update(static_cast<float>(WeatherFrameMs() / 1000.0));
  m_weight = weight;
  return 1;
}

int Weather::Render() { return 1; }
int Weather::Apply() { return 1; }

int Weather::ComputeColor(int item, int segment, int kind, float t) {
  if (item < 0 || item >= kWeatherColorItems || segment < 0 || segment >= kWeatherSegments) return 1;
  const CVector* row = m_colors[item];
  // A negative t asks for the segment's pure colour, without any neighbour.
  if (t < 0.0f) {
    m_current[item] = row[segment];
  } else if (kind == 0 || kind == 2) {
    // These kinds leave the segment: for segment 1 and t = 0.25, a day value of 100 and a sunset
    // value of 200 give 125.
    m_current[item] = LerpVectors(row[segment], row[NextSegment(segment)], t);
  } else if (kind == 1 || kind == 3) {
    // These kinds arrive in the segment, so t = 1 is its own colour; for segment 0 the blend
    // starts from night. A kind outside 0 to 3 leaves the current colour unchanged.
    m_current[item] = LerpVectors(row[PreviousSegment(segment)], row[segment], t);
  }
  return 1;
}

void Weather::SetColor(int item, int segment, const CVector& color) {
  if (item < 0 || item >= kWeatherColorItems || segment < 0 || segment >= kWeatherSegments) return;
  m_colors[item][segment] = color;
}

const CVector* Weather::GetColor(int item, int segment) const {
  if (item < 0 || item >= kWeatherColorItems || segment < 0 || segment >= kWeatherSegments) return nullptr;
  // The pointer leads into this state's own table, so it shows later SetColor calls and must not
  // outlive the state.
  return &m_colors[item][segment];
}

const CVector* Weather::CurrentColor(int item) const {
  return item >= 0 && item < kWeatherColorItems ? &m_current[item] : nullptr;
}

void Weather::ChangeCloudTexture(const CStr& name) {
  if (name.IsEmpty()) return;
  // The old texture goes first, because loading writes its handle into the same member and the old
  // one could then no longer be released.
  ReleaseMedia();
  m_cloudTextureName = name;
  LoadCloudTexture();
}

// ---- fog ---------------------------------------------------------------------------------

bool WeatherFoggy::LoadFromXml(cmn::XmlFile* file, cmn::XmlNode* item) {
  Weather::LoadFromXml(file, item);
  // Reset before reading, so that loading again from an item without the attribute does not keep
  // the earlier item's factor.
  m_reduceDistFactor = 0.5f;
  ReadFloat(item, "reduceDistFactor", &m_reduceDistFactor);
  return true;
}

bool WeatherFoggy::SaveToXml(cmn::XmlFile* file, cmn::XmlNode* item) {
  Weather::SaveToXml(file, item);
  if (item) item->SetAttribute("reduceDistFactor", Format("%.3f", m_reduceDistFactor).c_str());
  return true;
}

// ---- precipitation -----------------------------------------------------------------------

namespace {
PrecipitationNodeMaker g_nodeMaker = nullptr;
// Also the highest density that has an effect, since GetDrawCount stops at the size of the pool.
constexpr int kPoolCopies = 10;
}  // namespace

// Only BuildPool uses the maker, so it has to be set before a state is loaded; pools that already
// exist are not rebuilt.
void SetPrecipitationNodeMaker(PrecipitationNodeMaker maker) { g_nodeMaker = maker; }

WeatherInclement::~WeatherInclement() { ClearPool(); }

void WeatherInclement::ClearPool() {
  // Each node leaves its data server (and its particle instance goes) as it is deleted.
  for (SgParticlesNode* node : m_pool) delete node;
  m_pool.clear();
  m_particlesPerCopy = 0;
}

void WeatherInclement::BuildPool() {
  ClearPool();
  SgNode* root = g_nodeMaker && !m_psName.IsEmpty() ? g_nodeMaker(m_psName) : nullptr;
  if (!root) return;
  // The particle nodes three levels below the root (the root itself not), in walk order.
  std::vector<int> handles;
  // Collects just the handle stored in each particle node, the only thing needed from the tree
  // once it has been walked.
  const auto take = [&handles](Object* o) {
    if (!o || !o->IsKindOf(&SgParticlesNode::StaticClass())) return;
    int32_t handle = -1;
    static_cast<SgParticlesNode*>(o)->GetParam(SgNode::kParamReserved, static_cast<void*>(&handle));
    handles.push_back(handle);
  };
  for (Object* a = root->GetFirstChild(); a; a = a->GetNextSibling()) {
    take(a);
    for (Object* b = a->GetFirstChild(); b; b = b->GetNextSibling()) {
      take(b);
      for (Object* c = b->GetFirstChild(); c; c = c->GetNextSibling()) take(c);
    }
  }
  // The tree made by the node maker belongs to this function and serves as a template; the pool
  // nodes are built from the collected handles.
  delete root;
  m_particlesPerCopy = static_cast<int>(handles.size());
  m_pool.reserve(handles.size() * kPoolCopies);
  // Copies form the outer loop so that the pool's first m_particlesPerCopy nodes are one complete
  // set. Drawing from the front then gives whole sets: density 2 shows each particle system twice.
  for (int copy = 0; copy < kPoolCopies; ++copy) {
    for (const int handle : handles) {
      auto* node = new (std::nothrow) SgParticlesNode();
      // Running out of memory leaves a shorter pool, which stays usable because GetDrawCount
      // limits itself to the real size.
      if (!node) return;
      node->SetParam(SgNode::kParamReserved, static_cast<const void*>(&handle));
      node->SetRegistration(SgNode::kRegDataServer);
      m_pool.push_back(node);
    }
  }
}

SgParticlesNode* WeatherInclement::GetPoolNode(int index) const {
  return index >= 0 && index < static_cast<int>(m_pool.size()) ? m_pool[static_cast<size_t>(index)] : nullptr;
}

bool WeatherInclement::LoadFromXml(cmn::XmlFile* file, cmn::XmlNode* item) {
  Weather::LoadFromXml(file, item);
  m_reduceDistFactor = 0.8f;
  ReadFloat(item, "reduceDistFactor", &m_reduceDistFactor);
  CStr ps;
  if (ReadXmlString(&ps, item, "inclementWeatherPS")) m_psName = ps;
  // Distance and density go back to their defaults when the attributes are missing, but the
  // particle system's name keeps its previous value.
  m_psDist = 30.0f;
  ReadFloat(item, "weatherPsDist", &m_psDist);
  m_density = 1;
  ReadInt(item, "precipitationDensity", &m_density);
  // Comes after the name has been read, since the pool is made from it; the earlier pool is
  // deleted in the process.
  BuildPool();
  return true;
}

bool WeatherInclement::SaveToXml(cmn::XmlFile* file, cmn::XmlNode* item) {
  Weather::SaveToXml(file, item);
  if (!item) return true;
  item->SetAttribute("reduceDistFactor", Format("%.3f", m_reduceDistFactor).c_str());
  item->SetAttribute("inclementWeatherPS", m_psName.c_str());
  // The state's own values: the engine settings hold only the last applied state's.
  item->SetAttribute("weatherPsDist", Format("%.3f", m_psDist).c_str());
  item->SetAttribute("precipitationDensity", FormatInt(m_density).c_str());
  return true;
}

int WeatherInclement::Apply() {
  // Render and GetDrawCount prefer the engine settings to the members, so a state must be applied
  // before it is drawn, or it uses whatever values were set last. The distance is rounded to two
  // decimals on the way.
  if (EngineConfig* cfg = Config()) {
    cfg->WeatherDist.SetFromText(Format("%.2f", m_psDist).c_str(), true);
    cfg->WeatherDensity.SetFromText(FormatInt(m_density).c_str(), true);
  }
  return 1;
}

int WeatherInclement::GetDrawCount() const {
  const EngineConfig* cfg = Config();
  // Wide arithmetic keeps a large configured density from overflowing the product. With 2 nodes
  // per copy and a pool of 20, density 3 gives 6, density 15 gives 20 instead of 30, and a
  // negative one gives 0.
  const long long density = cfg ? cfg->WeatherDensity.GetInt() : m_density;
  const long long count = static_cast<long long>(m_particlesPerCopy) * (density > 0 ? density : 0);
  const long long pool = static_cast<long long>(m_pool.size());
  return static_cast<int>(count < pool ? count : pool);
}

int WeatherInclement::Render() {
  const int n = GetDrawCount();
  IRenderer* renderer = CurrentRenderer();
  if (n <= 0 || !renderer) return 1;
  // Milliseconds here, in contrast to the seconds given to the wind.
  const float dt = static_cast<float>(WeatherFrameMs());
  const double now = WeatherNowMs();
  const EngineConfig* cfg = Config();
  const float distance = cfg ? cfg->WeatherDist.GetFloat() : m_psDist;
  // Of the three axes only forward is used below, and it has a starting value in case the renderer
  // does not fill it.
  CVector right, up, forward(0.0f, 0.0f, 1.0f);
  renderer->GetCameraFrame(&right, &up, &forward);
  // The eye from the drawing view: minus its translation turned back by its axes.
  CMatrix v;
  renderer->GetViewMatrix(&v);
  // The view matrix holds the camera's axes in its columns and the negated eye, measured along
  // them, in its last row. For an unrotated camera at height 5, _42 is -5 and the sum gives back
  // (0, 5, 0).
  const CVector r(v._11, v._21, v._31), u(v._12, v._22, v._32), f(v._13, v._23, v._33);
  const CVector eye = -(r * v._41 + u * v._42 + f * v._43);
  const CVector at = eye + forward * distance;
  const cmn::Timer* timer = g_Kernel ? g_Kernel->GetTimer() : nullptr;
  const int frame = timer ? timer->GetCurFrame() - 1 : -1;
  NodeRenderParams params;
  params.flags = 1;
  params.dt = dt;
  params.now = now;
  for (int i = 0; i < n; ++i) {
    // The index is valid because GetDrawCount never exceeds the pool size.
    SgParticlesNode* node = m_pool[static_cast<size_t>(i)];
    node->SetLastCollectedFrame(frame);
    // All nodes share one point in front of the eye. It is set, and the transforms are updated,
    // before the node thinks and renders, so the particles follow the camera within the same
    // frame.
    node->SetOriginAbs(at);
    node->UpdateXForms(false, true);
    // The game time, not 0: the node thinks only once its next think time has come.
    node->Think(dt, now, false);
    node->Render(&params);
  }
  return 1;
}

// ---- thunderstorms -----------------------------------------------------------------------

WeatherThunderstorm::WeatherThunderstorm() { TakeEngineThunderSettings(); }

WeatherThunderstorm::WeatherThunderstorm(const CStr& name) : WeatherInclement(name) { TakeEngineThunderSettings(); }

// Gives a new storm the engine's limits as starting values, which LoadFromXml overrides one by
// one. Without a configuration the members keep their initial values.
void WeatherThunderstorm::TakeEngineThunderSettings() {
  const EngineConfig* cfg = Config();
  if (!cfg) return;
  m_maxDuty = cfg->maxThunderDuty.GetInt();
  m_minDuty = cfg->minThunderDuty.GetInt();
  m_minPeriod = cfg->minThunderPeriod.GetInt();
  m_maxPeriod = cfg->maxThunderPeriod.GetInt();
}

bool WeatherThunderstorm::LoadFromXml(cmn::XmlFile* file, cmn::XmlNode* item) {
  WeatherInclement::LoadFromXml(file, item);
  const struct {
    const char* key;
    int* field;
  } values[] = {{"minThunderDuty", &m_minDuty},
                {"maxThunderDuty", &m_maxDuty},
                {"minThunderPeriod", &m_minPeriod},
                {"maxThunderPeriod", &m_maxPeriod}};
  for (const auto& v : values) {
    int value = 0;
    // Text without digits arrives as 0 and is therefore turned away by the test below, just like a
    // written 0.
    if (!ReadInt(item, v.key, &value)) continue;
    // The flash draws divide by these: a value that is not positive keeps the setting's.
    if (value <= 0) {
      LogLine(__LINE__, CStr("Weather ") + m_weatherName + CStr(": ") + CStr(v.key) + CStr(" ") + FormatInt(value) +
                            CStr(" is not positive, keeps ") + FormatInt(*v.field));
      continue;
    }
    *v.field = value;
  }
  const struct {
    int* low;
    int* high;
    const char* name;
  } ranges[] = {{&m_minDuty, &m_maxDuty, "minThunderDuty"}, {&m_minPeriod, &m_maxPeriod, "minThunderPeriod"}};
  for (const auto& r : ranges) {
    // Each limit was read on its own, so the pairs are checked only now: a minimum of 800 with a
    // maximum of 500 becomes 500. Otherwise clamping in Update could return more than the maximum.
    if (*r.low <= *r.high) continue;
    LogLine(__LINE__, CStr("Weather ") + m_weatherName + CStr(": ") + CStr(r.name) + CStr(" ") + FormatInt(*r.low) +
                          CStr(" is above its maximum, lowered to ") + FormatInt(*r.high));
    *r.low = *r.high;
  }
  // Emptied first so that a second load does not add to the earlier list.
  m_thunderSounds.clear();
  for (int i = 1; i <= 4; ++i) {
    CStr sound;
    if (ReadXmlString(&sound, item, (CStr("thunderSound") + FormatInt(i)).c_str()) && !sound.IsEmpty())
      m_thunderSounds.push_back(sound);
  }
  return true;
}

bool WeatherThunderstorm::SaveToXml(cmn::XmlFile* file, cmn::XmlNode* item) {
  WeatherInclement::SaveToXml(file, item);
  if (!item) return true;
  item->SetAttribute("minThunderDuty", FormatInt(m_minDuty).c_str());
  item->SetAttribute("maxThunderDuty", FormatInt(m_maxDuty).c_str());
  item->SetAttribute("minThunderPeriod", FormatInt(m_minPeriod).c_str());
  item->SetAttribute("maxThunderPeriod", FormatInt(m_maxPeriod).c_str());
  // Numbers follow the list and not the original keys: sounds loaded from thunderSound1 and
  // thunderSound3 are saved as 1 and 2.
  for (size_t i = 0; i < m_thunderSounds.size(); ++i)
    item->SetAttribute((CStr("thunderSound") + FormatInt(static_cast<int>(i + 1))).c_str(), m_thunderSounds[i].c_str());
  return true;
}

void WeatherThunderstorm::SetCommonSettings(const float* common) {
  if (!common) return;
  // The caller's array must hold at least 27 values.
  const float v = common[26];
  // Converting a float outside the range of int is undefined, so NaN, infinity and anything from
  // two billion up in size become 0.
  m_lightningInterval = std::isfinite(v) && std::fabs(v) < 2.0e9f ? static_cast<int>(v) : 0;
}

int WeatherThunderstorm::Update(float weight, int timeOfDay) {
  WeatherInclement::Update(weight, timeOfDay);
  // The milliseconds as an int that wraps after 24 days, as the clock's low 32 bits; the
  // differences are taken wide so the wrap does not overflow them.
  const double ms = WeatherNowMs();
  const int now = std::isfinite(ms) ? static_cast<int>(static_cast<uint32_t>(static_cast<int64_t>(std::fmod(ms, 4294967296.0)))) : 0;
  // Subtracting as unsigned and reading the result as signed gives the right distance across the
  // wrap: from 2147483647 to -2147483648 is 1 ms. It holds for spans below about 24 days.
  const auto since = [now](int then) {
    return static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(then)));
  };
  const auto clampTo = [](int v, int low, int high) { return v < low ? low : (v > high ? high : v); };
  // A flash starts only while this weather clearly dominates. Both maxima must be positive because
  // they are divisors in the draws below.
  if (weight > 0.85f && since(m_lastFlash) > m_flashPeriod && m_maxDuty > 0 && m_maxPeriod > 0) {
    // The remainder is below the maximum, and clamping lifts small ones to the minimum: with
    // limits of 100 and 500, a draw of 620 gives 120 and a draw of 530 gives 100 instead of 30.
    m_flashDuration = clampTo(Rand() % m_maxDuty, m_minDuty, m_maxDuty);
    m_flashPeriod = clampTo(Rand() % m_maxPeriod, m_minPeriod, m_maxPeriod);
    m_flashOn = true;
    m_flashProgress = 1.0f;
    // The period counts from the start of a flash, not its end, so one shorter than the duration
    // restarts the flash while it is still on.
    m_flashStart = m_lastFlash = now;
  }
  // Runs in the same call that starts a flash, where the elapsed time is 0 and the progress
  // therefore becomes 0, the whitest moment. A duration of 0 gives 1 at once and avoids the
  // division.
  if (since(m_flashStart) > m_flashDuration) m_flashOn = false;
  if (m_flashOn)
    m_flashProgress =
        m_flashDuration > 0 ? static_cast<float>(since(m_flashStart)) / static_cast<float>(m_flashDuration) : 1.0f;
  return 1;
}

int WeatherThunderstorm::ComputeColor(int item, int segment, int kind, float t) {
  // The ordinary blend has to come first, since the flash fades from white towards its result. At
  // progress 0.25 a value of 128 becomes 255 - 127 * 0.25 = 223.25, and at 1 it is back to 128.
  // The progress is the one left by the last Update.
  Weather::ComputeColor(item, segment, kind, t);
  if (m_flashOn && item >= 0 && item < kWeatherColorItems)
    m_current[item] = LerpVectors(CVector(255.0f, 255.0f, 255.0f), m_current[item], m_flashProgress);
  return 1;
}

}  // namespace tln
