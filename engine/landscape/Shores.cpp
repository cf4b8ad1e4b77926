// Beach sets, shore lines and their files, the traced shores and the strip mesh.
#include "engine/landscape/Shores.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/ref_ptr.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/Log.h"
#include "engine/core/RendererReach.h"
#include "engine/file/ChunkFile.h"
#include "engine/file/DataPath.h"
#include "engine/file/XmlFile.h"
#include "engine/landscape/Landscape.h"
#include "engine/scene/RenderHelpers.h"
#include "render/IRenderer.h"

namespace tln {

namespace {

constexpr unsigned kLogKind = 18;
// Save writes this number and Load refuses a file with any other, so a change of the record layout
// needs a new one.
constexpr int kShoreFileVersion = 1;
constexpr int kCountChunk = 1;
// Holds the records back to back: int32 name length, the name's bytes without a terminator, int32
// point count, then three floats per point. A shore named "Sand" with 2 points takes 4 + 4 + 4 +
// 24 = 36 bytes.
constexpr int kRecordChunk = 3;
constexpr float kDegreesToRadians = 0.017453292f;
constexpr int kWaveTextureKind = 2;
constexpr int kClampAddress = 3;

void Say(const CStr& text) { KernelLog("Shores", __LINE__, text.c_str(), kLogKind); }

// A decimal number in the C locale; false (out unchanged) when the attribute is missing or is
// not a number.
bool ReadNumber(cmn::XmlNode* node, const char* name, float* out) {
  const char* text = node->GetAttribute(name);
  if (!text) return false;
  while (*text == ' ' || *text == '\t') ++text;
  // from_chars does not accept a leading plus sign.
  if (*text == '+') ++text;
  float v = 0.0f;
  const auto [next, ec] = std::from_chars(text, text + std::strlen(text), v);
  // from_chars also parses "inf" and "nan", hence the finite test. Text after the number is
  // ignored, so "3.5s" reads as 3.5.
  if (ec != std::errc() || next == text || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

float ClampFrequency(float f) {
  // The negated comparison sends NaN to the minimum as well.
  if (!(f > Shores::kMinFrequency)) return Shores::kMinFrequency;
  return std::min(f, Shores::kMaxFrequency);
}

// Builds one wave type from its element. An attribute that is missing or malformed leaves the
// default of BeachWave in place, so a partly filled element is still accepted. Without a renderer
// the numbers are read but no texture is loaded.
BeachWave ReadWave(cmn::XmlNode* node, IRenderer* renderer) {
  BeachWave w;
  ReadNumber(node, "tcomp", &w.tcomp);
  // The sine parameters matter only when the fixed value is negative, the same test DrawWaves
  // makes; otherwise they are not read.
  if (w.tcomp < 0.0f) {
    ReadNumber(node, "tlevel", &w.tlevel);
    ReadNumber(node, "tamplitude", &w.tamplitude);
    ReadNumber(node, "tphase", &w.tphase);
    ReadNumber(node, "tfreq", &w.tfreq);
  }
  ReadNumber(node, "scomp", &w.scomp);
  if (w.scomp < 0.0f) {
    ReadNumber(node, "slevel", &w.slevel);
    ReadNumber(node, "samplitude", &w.samplitude);
    ReadNumber(node, "sphase", &w.sphase);
    ReadNumber(node, "sfreq", &w.sfreq);
  }
  // Done outside the branches so that default frequencies are brought into range too.
  w.tfreq = ClampFrequency(w.tfreq);
  w.sfreq = ClampFrequency(w.sfreq);
  ReadNumber(node, "rate", &w.rate);
  ReadNumber(node, "randomRate", &w.randomRate);
  // Only a value read from the file is in degrees; the default must not be scaled.
  if (ReadNumber(node, "randomAngle", &w.randomAngle)) w.randomAngle *= kDegreesToRadians;
  ReadNumber(node, "ttl", &w.ttl);
  ReadNumber(node, "fadeTime", &w.fadeTime);
  const char* texture = node->GetAttribute("texture");
  if (texture && *texture) {
    // The texture name comes from the data file, so a path that leads out of the data folder is
    // reported and the wave stays without that texture.
    if (fs::LeavesDataFolder(CStr(texture))) {
      Say(CStr("Error: a beach wave's texture lies outside the data folder: ") + CStr(texture));
    } else if (renderer) {
      int handle = -1;
      renderer->LoadTexture(&handle, CStr(texture), kWaveTextureKind);
      if (handle >= 0) {
        renderer->SetTextureState(&handle, 3, kClampAddress);
        renderer->SetTextureState(&handle, 4, kClampAddress);
        w.texture = handle;
      }
    }
  }
  return w;
}

// Reads a little-endian int32 or float from the record bytes at offset; false past the end.
bool TakeBytes(const uint8_t* data, size_t size, size_t& at, void* out, size_t count) {
  // Taking the smaller of at and size keeps the unsigned subtraction from wrapping. On failure
  // neither out nor at changes.
  if (count > size - std::min(at, size)) return false;
  std::memcpy(out, data + at, count);
  at += count;
  return true;
}

}  // namespace

Shores::~Shores() { Clear(); }

// Adds the sets of the file to those already loaded, so a reload has to call ClearBeachsets first
// and ReassignBeachSets afterwards. If the given path cannot be read, the standard file is tried.
// A readable file without a "Beachsets" element counts as success and adds nothing.
bool Shores::LoadBeachsets(const CStr& path) {
  if (path.IsEmpty()) return false;
  CStr error;
  ref_ptr<cmn::XmlFile> xml(ReadXmlFile(path, &error, true));
  if (!xml) xml = ReadXmlFile(CStr("data\\Beachsets.xml"), &error, true);
  if (!xml) {
    Say(CStr("Error:No Beachset.xml file"));
    return false;
  }
  IRenderer* renderer = CurrentRenderer();
  ref_ptr<cmn::XmlNode> root(xml->CreateNode(0, nullptr));
  ref_ptr<cmn::XmlNode> beach(xml->CreateNode(0, nullptr));
  ref_ptr<cmn::XmlNode> wave(xml->CreateNode(0, nullptr));
  if (!root || !beach || !wave || !xml->FirstChild(root.get(), "Beachsets")) return true;
  // The three nodes are cursors that get refilled: NextSibling writes the next element into the
  // very node it is called on, so nothing from the previous element may be used after the step.
  for (bool b = root->FirstChild(beach.get(), "Beach"); b; b = beach->NextSibling(beach.get(), "Beach")) {
    BeachSet set;
    set.name = CStr(beach->GetAttribute("name"));
    for (bool w = beach->FirstChild(wave.get(), "Wave"); w; w = wave->NextSibling(wave.get(), "Wave")) {
      set.waves.push_back(ReadWave(wave.get(), renderer));
    }
    m_beachSets.push_back(std::move(set));
  }
  return true;
}

// Gives back the texture handles the sets hold. Shores keep their beachSet index, which may then
// point past the list or, after a reload, at a different set until ReassignBeachSets looks the
// names up again.
void Shores::ClearBeachsets() {
  IRenderer* renderer = CurrentRenderer();
  for (BeachSet& set : m_beachSets) {
    for (BeachWave& w : set.waves) {
      if (renderer && w.texture >= 0) renderer->ReleaseTexture(&w.texture);
      w.texture = -1;
    }
  }
  m_beachSets.clear();
}

// Matches every shore to a set by name, the first set winning when names repeat. The shores'
// running waves and timers are reset even if the set found is the same as before.
void Shores::ReassignBeachSets() {
  for (size_t i = 0; i < m_shores.size(); ++i) {
    int found = -1;
    for (size_t k = 0; k < m_beachSets.size() && found < 0; ++k) {
      if (std::strcmp(m_beachSets[k].name.c_str(), m_shores[i].name.c_str()) == 0) found = int(k);
    }
    // AssignBeachSet overwrites the name with "NONE" when no set is found, so it is copied first.
    const CStr name = m_shores[i].name;
    AssignBeachSet(int(i), found);
    // A shore whose set is gone keeps its name, so a later reload that brings the set back finds it.
    if (found < 0) m_shores[i].name = name;
  }
}

// Switches the set without touching the shore's name, which lets Load keep the name of a set that
// is not loaded. Old waves go because their type numbers index the former set's list.
void Shores::GiveSet(Shore& shore, int index) {
  shore.spawnTimers.clear();
  shore.waves.clear();
  shore.beachSet = index;
  if (index >= 0 && index < int(m_beachSets.size()) && !m_beachSets[size_t(index)].waves.empty()) {
    // A timer of zero makes each wave type spawn its first wave at the next update with a positive
    // step.
    shore.spawnTimers.assign(m_beachSets[size_t(index)].waves.size(), 0.0f);
  }
}

// An index of -1 takes the set away and names the shore "NONE"; anything else outside the list is
// refused and changes nothing.
bool Shores::AssignBeachSet(int shore, int index) {
  if (shore < 0 || shore >= int(m_shores.size()) || index < -1 || index >= int(m_beachSets.size())) return false;
  Shore& s = m_shores[size_t(shore)];
  GiveSet(s, index);
  s.name = index < 0 ? CStr("NONE") : m_beachSets[size_t(index)].name;
  return true;
}

// Appends the shores of a file to the current ones and rebuilds the strip. All records are parsed
// into a local list first, so a bad file leaves the present shores as they were. Beach sets should
// be loaded beforehand, since shores find theirs by name; those that find none need
// ReassignBeachSets later.
bool Shores::Load(const CStr& path) {
  fs::ChunkFile file;
  if (file.Open(path.c_str(), 0) != fs::ChunkFile::kOk) {
    Say(CStr("Shores::Load - could not read file ") + path);
    return false;
  }
  const char* name = nullptr;
  if (file.GetName(&name) != fs::ChunkFile::kOk || !name || std::strcmp(name, "Shores") != 0) {
    Say(CStr("Shores::Load - bad format for file ") + path);
    return false;
  }
  int version = 0;
  if (file.GetValue(&version) != fs::ChunkFile::kOk || version != kShoreFileVersion) {
    Say(CStr("Shores::Load - bad format version for file ") + path);
    return false;
  }
  fs::ChunkEntry count{};
  fs::ChunkEntry records{};
  int32_t s = 0;
  const bool haveChunks = file.GetChunkInfo(kCountChunk, &count) == fs::ChunkFile::kOk &&
                          file.GetChunkInfo(kRecordChunk, &records) == fs::ChunkFile::kOk && count.length >= 4;
  // Copied rather than cast, as the chunk's data need not be aligned for an int32.
  if (haveChunks) std::memcpy(&s, count.data, 4);
  if (!haveChunks || s < 0) {
    Say(CStr("Shores::Load - bad format for file ") + path);
    return false;
  }
  const uint8_t* data = static_cast<const uint8_t*>(records.data);
  const size_t size = records.length;
  size_t at = 0;
  std::vector<Shore> read;
  // Nothing is reserved from the count in the file: one that is too large simply fails at the
  // first record the chunk does not hold.
  for (int32_t k = 0; k < s; ++k) {
    int32_t length = 0;
    int32_t points = 0;
    Shore shore;
    // The order of the tests matters: the length must have been read and be non-negative before it
    // is compared as an unsigned size.
    bool ok = TakeBytes(data, size, at, &length, 4) && length >= 0 && size_t(length) <= size - at;
    if (ok) {
      // Going through c_str() ends the name at an embedded zero byte, while the read position
      // still moves by the full stored length.
      shore.name = CStr(std::string(reinterpret_cast<const char*>(data + at), size_t(length)).c_str());
      at += size_t(length);
      // Each point is 12 bytes: a count the chunk cannot hold is refused before anything is sized by it.
      ok = TakeBytes(data, size, at, &points, 4) && points >= 0 && size_t(points) <= (size - at) / 12;
    }
    if (!ok) {
      Say(CStr("Shores::Load - bad record ") + CStr(std::to_string(k).c_str()) + CStr(" in file ") + path);
      return false;
    }
    shore.points.resize(size_t(points));
    for (CVector& p : shore.points) {
      float xyz[3];
      // Needs no bounds check of its own, because the point count was already held against the
      // bytes left.
      std::memcpy(xyz, data + at, 12);
      at += 12;
      p = CVector(xyz[0], xyz[1], xyz[2]);
    }
    read.push_back(std::move(shore));
  }
  for (Shore& shore : read) {
    int found = -1;
    for (size_t k = 0; k < m_beachSets.size() && found < 0; ++k) {
      if (std::strcmp(m_beachSets[k].name.c_str(), shore.name.c_str()) == 0) found = int(k);
    }
    GiveSet(shore, found);
    m_shores.push_back(std::move(shore));
  }
  BuildMesh();
  return true;
}

// Writes names and points only. The set index is left out because it depends on the order in which
// sets were loaded; waves, timers and centres are rebuilt after loading.
bool Shores::Save(const CStr& path) {
  fs::ChunkFile file;
  if (file.Open(path.c_str(), 5) != fs::ChunkFile::kOk) {
    Say(CStr("Shores::Save - could not write file ") + path);
    return false;
  }
  file.SetName("Shores");
  file.SetValue(kShoreFileVersion);
  const int32_t count = int32_t(m_shores.size());
  file.AddChunk(kCountChunk);
  file.WriteChunkCopy(kCountChunk, 4, &count);
  file.AddChunk(kRecordChunk);
  for (const Shore& shore : m_shores) {
    const int32_t length = int32_t(std::strlen(shore.name.c_str()));
    const int32_t points = int32_t(shore.points.size());
    file.WriteChunkCopy(kRecordChunk, 4, &length);
    if (length > 0) file.WriteChunk(kRecordChunk, length, shore.name.c_str());
    file.WriteChunkCopy(kRecordChunk, 4, &points);
    for (const CVector& p : shore.points) {
      const float xyz[3] = {p.x, p.y, p.z};
      file.WriteChunkCopy(kRecordChunk, 12, xyz);
    }
  }
  if (file.Save() != fs::ChunkFile::kOk) {
    Say(CStr("Shores::Save - could not write file ") + path);
    return false;
  }
  return true;
}

// Follows the waterline from cell (i, j), stepping each time into the neighbour across the edge
// where the water plane cuts the ground. It ends at the grid's border, in a cell without a usable
// crossing, after a cell already visited, or past kMaxTracePoints. m_land must not be null. The
// visited cells and the last direction are members, so they carry over from one trace to the next.
std::vector<CVector> Shores::Trace(int i, int j) {
  const Landscape& land = *m_land;
  const int n = land.GetCellsPerSide();
  const float s = land.GetCellSize();
  std::vector<CVector> points;
  int w = i;
  int r = j;
  while (w >= 0 && r >= 0 && w <= n && r <= n && int(points.size()) <= kMaxTracePoints) {
    // Unique as long as w stays below 65536; the loop condition rules out negative values.
    const int key = w + 65536 * r;
    // Looked up before this pass can insert the cell itself; otherwise every cell that adds a
    // point would count as seen and end the trace.
    const bool seen = m_visitedCells.count(key) != 0;
    const CVector p00(float(w) * s, land.GetGridHeight(w, r), float(r) * s);
    const CVector p10(float(w + 1) * s, land.GetGridHeight(w + 1, r), float(r) * s);
    const CVector p11(float(w + 1) * s, land.GetGridHeight(w + 1, r + 1), float(r + 1) * s);
    const CVector p01(float(w) * s, land.GetGridHeight(w, r + 1), float(r + 1) * s);
    // One water height covers a block of 4 x 4 ground cells: cell (7, 9) uses entry (1, 2).
    const Plane plane(0.0f, 1.0f, 0.0f, land.GetWaterHeight(w / 4, r / 4));
    struct Edge {
      const CVector* a;
      const CVector* b;
      int skipWhen;
      int dw, dr, state;
    };
    // The edges go round the cell, each with the step to the neighbour behind it and the state
    // that step leaves. skipWhen names the opposite step: after leaving through edge 1 to w + 1,
    // the new cell skips edge 3, the one just crossed, so the walk does not turn straight back.
    const Edge edges[4] = {{&p00, &p10, 2, 0, -1, 0},
                           {&p10, &p11, 3, 1, 0, 1},
                           {&p11, &p01, 0, 0, 1, 2},
                           {&p01, &p00, 1, -1, 0, 3}};
    bool crossed = false;
    for (const Edge& e : edges) {
      if (m_traceState == e.skipWhen) continue;
      CVector dir = *e.b - *e.a;
      const float length = dir.Length();
      dir.Normalize();
      const float t = plane.RayDistance(*e.a, dir);
      // The hit has to lie between the two corners. For heights 2 and 6 and water at 5 it is three
      // quarters of the way along. Written in the negative so that a NaN distance is rejected too.
      if (!(t >= 0.0f && t <= length)) continue;
      const CVector at = *e.a + dir * t;
      // Points within 3 units of the last one are dropped to keep the line from bunching up, but
      // the walk still moves on to the next cell.
      if (points.empty() || (at - points.back()).LengthSq() > 9.0f) {
        points.push_back(at);
        m_visitedCells.insert(key);
      }
      w += e.dw;
      r += e.dr;
      m_traceState = e.state;
      crossed = true;
      break;
    }
    if (!crossed || seen) break;
  }
  return points;
}

// Replaces all shores with ones traced from the terrain, hand edits included. Every cell the
// waterline passes through is tried as a start. Without a landscape the list is left empty.
void Shores::Generate() {
  for (Shore& s : m_shores) s.points.clear();
  m_shores.clear();
  m_visitedCells.clear();
  m_traceState = -1;
  if (!m_land) return;
  const int n = m_land->GetCellsPerSide();
  const int wide = m_land->GetWaterGridSize();
  const int16_t* grid = const_cast<Landscape*>(m_land)->GetWaterGrid();
  for (int j = 0; j <= n; ++j) {
    for (int i = 0; i <= n; ++i) {
      const int wc = i / 4;
      const int wr = j / 4;
      const bool inside = grid && wc < wide && wr < wide;
      // Only blocks whose grid entry is positive have water; cells beyond the water grid are
      // passed over.
      if (!inside || grid[size_t(wc) + size_t(wr) * size_t(wide)] <= 0) continue;
      const float level = m_land->GetWaterHeight(wc, wr);
      const float h[4] = {m_land->GetGridHeight(i, j), m_land->GetGridHeight(i + 1, j),
                          m_land->GetGridHeight(i + 1, j + 1), m_land->GetGridHeight(i, j + 1)};
      const float lo = *std::min_element(h, h + 4);
      const float hi = *std::max_element(h, h + 4);
      // The waterline can only run through a cell whose lowest and highest corners enclose the
      // level: corners 3, 4, 6, 5 qualify at level 4.5 but not at 7.
      if (level < lo || level > hi || level < 1.0f) continue;
      std::vector<CVector> points = Trace(i, j);
      // Also filters out repeated starts: a trace begun in a visited cell stops after one pass and
      // so has at most one point.
      if (points.size() <= 1) continue;
      Shore shore;
      shore.name = CStr("NONE");
      shore.points = std::move(points);
      m_shores.push_back(std::move(shore));
      // Called after the push because it works by index. If no beach sets are loaded it refuses,
      // and the shore stays "NONE".
      AssignBeachSet(int(m_shores.size()) - 1, 0);
    }
  }
  BuildMesh();
}

// The centre is the mean of the points. Strip vertices are stored relative to it and DrawWaves
// adds it back, so changing it without rewriting the vertices would shift the drawn shore.
void Shores::UpdateCentre(int shore) {
  if (shore < 0 || shore >= int(m_shores.size())) return;
  Shore& s = m_shores[size_t(shore)];
  CVector sum;
  for (const CVector& p : s.points) sum += p;
  s.centre = s.points.empty() ? CVector() : sum / float(s.points.size());
}

void Shores::ReleaseStrip() {
  IRenderer* renderer = CurrentRenderer();
  if (renderer && m_vertexBuffer != -1) renderer->ReleaseVertexBuffer(m_vertexBuffer);
  if (renderer && m_indexBuffer != -1) renderer->ReleaseIndexBuffer(m_indexBuffer);
  // The ids are forgotten even without a renderer, so later calls neither draw with them nor
  // release them again.
  m_vertexBuffer = -1;
  m_indexBuffer = -1;
}

// Puts the strips of all shores into one vertex buffer in list order, two vertices per point.
// DrawWaves finds each shore by repeating this count, so both must treat every shore alike.
void Shores::BuildMesh() {
  size_t total = 0;
  for (size_t k = 0; k < m_shores.size(); ++k) {
    UpdateCentre(int(k));
    total += 2 * m_shores[k].points.size();
  }
  if (total == 0) return;
  ReleaseStrip();
  if (total > size_t(kMaxStripVertices)) {
    Say(CStr("Shores: the strip of ") + CStr(std::to_string(total).c_str()) +
        CStr(" vertices is more than 16-bit indices reach; the shores draw no waves"));
    return;
  }
  IRenderer* renderer = CurrentRenderer();
  if (!renderer) return;
  const int v = int(total);
  m_vertexBuffer = renderer->CreateVertexBuffer(kStripFormat, v, 0);
  m_indexBuffer = renderer->CreateIndexBuffer(v, 0);
  // If just one of the two buffers was created, it is given back here.
  if (m_vertexBuffer < 0 || m_indexBuffer < 0) {
    ReleaseStrip();
    return;
  }
  if (uint16_t* idx = static_cast<uint16_t*>(renderer->LockIndexBuffer(m_indexBuffer, 0, 0, 0))) {
    // The indices just count up; the base vertex passed at drawing time selects the shore.
    for (int k = 0; k < v; ++k) idx[k] = uint16_t(k);
    renderer->UnlockIndexBuffer(m_indexBuffer);
  }
  StripVertex* out = static_cast<StripVertex*>(renderer->LockVertexBuffer(m_vertexBuffer, 0, 0, 0));
  if (!out) return;
  const float width = ReadCfgFloat(&EngineConfig::g_shoresWidth, 7.0f);
  const float deep = ReadCfgFloat(&EngineConfig::g_shoresDeep, 3.0f);
  const float elevation = ReadCfgFloat(&EngineConfig::g_shoresElevation, 1.0f);
  // The setting becomes the alpha byte over white: 192 gives 0xC0FFFFFF.
  const uint32_t opaque = (uint32_t(ReadCfgInt(&EngineConfig::g_shoresOpaque, 192)) << 24) | 0xFFFFFFu;
  size_t first = 0;
  for (const Shore& shore : m_shores) {
    const size_t n = shore.points.size();
    StripVertex* pair = out + first;
    first += 2 * n;
    // The space of a single-point shore stays reserved but unwritten; DrawWaves skips such shores
    // too.
    if (n < 2) continue;
    // The pair of a point on a segment of direction d: the water side away from the ground.
    auto writePair = [&](size_t j, const CVector& a, const CVector& d, bool inner) {
      // The two horizontal normals of the segment. For d = (1, 0, 0) they are (0, 0, -1) and (0,
      // 0, 1), so with the default sizes the first try puts water at z - 7 and ground at z + 3.
      const CVector nA(d.z, 0.0f, -d.x);
      const CVector nB(-d.z, 0.0f, d.x);
      CVector water = a + nA * width;
      CVector ground = a + nB * deep;
      // Terrain above the water point means the guess was on the land side, so the sides are
      // exchanged. Without a landscape the first guess stands.
      if (m_land && m_land->GetHeight(water.x, water.z) > water.y) {
        water = a + nB * width;
        ground = a + nA * deep;
      }
      ground.y += elevation;
      // u alternates 0, 1, 0 from point to point, so neighbouring segments show the texture
      // mirrored and meet without a seam.
      const float u = (j & 1) ? 1.0f : 0.0f;
      const CVector g = ground - shore.centre;
      const CVector wv = water - shore.centre;
      // Only the ground side of inner points has alpha; the water side and both ends of the shore
      // are transparent, which fades the strip out at its borders.
      pair[2 * j] = StripVertex{g.x, g.y, g.z, inner ? opaque : 0x00FFFFFFu, u, 1.0f};
      pair[2 * j + 1] = StripVertex{wv.x, wv.y, wv.z, 0x00FFFFFFu, u, 0.0f};
    };
    for (size_t j = 0; j + 1 < n; ++j) {
      CVector d = shore.points[j + 1] - shore.points[j];
      d.Normalize();
      writePair(j, shore.points[j], d, j != 0);
      // The last point has no segment of its own and takes the direction of the one before: with 4
      // points, the pass for j = 2 writes pairs 2 and 3.
      if (j + 2 == n) writePair(j + 1, shore.points[j + 1], d, false);
    }
  }
  renderer->UnlockVertexBuffer(m_vertexBuffer);
}

// Textures and buffers go back through the current renderer, so this, and with it the destructor,
// has to run while the renderer exists for them to be really freed.
void Shores::Clear() {
  m_shores.clear();
  ClearBeachsets();
  ReleaseStrip();
  m_visitedCells.clear();
  m_shoreTime = 0.0f;
}

// ---- editing ----

void Shores::SetEditState(bool flag, int shore, int point) {
  // The values are stored unchecked. DrawDebug merely compares the shore with its loop index, so
  // one outside the list highlights nothing.
  m_editFlag = flag;
  m_editShore = shore;
  m_editPoint = point;
}

// Compares squared distances over all points; on a tie the first one found wins. With no points at
// all it returns -1 and leaves *point as it was. point may be null.
int Shores::FindNearestPoint(const CVector& position, int* point) const {
  int best = -1;
  int bestPoint = -1;
  float bestDistance = 0.0f;
  for (size_t i = 0; i < m_shores.size(); ++i) {
    for (size_t j = 0; j < m_shores[i].points.size(); ++j) {
      const float d = (m_shores[i].points[j] - position).LengthSq();
      if (best < 0 || d < bestDistance) {
        best = int(i);
        bestPoint = int(j);
        bestDistance = d;
      }
    }
  }
  if (point && best >= 0) *point = bestPoint;
  return best;
}

// Returns the point's new position, or a default vector for a bad index. The strip and the centre
// keep their old state until BuildMesh runs.
CVector Shores::MovePoint(int shore, int point, const CVector& offset) {
  if (shore < 0 || shore >= int(m_shores.size())) return CVector();
  std::vector<CVector>& p = m_shores[size_t(shore)].points;
  if (point < 0 || point >= int(p.size())) return CVector();
  p[size_t(point)] += offset;
  return p[size_t(point)];
}

// Puts the point beside its nearest neighbour, on the side it lies towards. DrawWaves takes its
// vertex ranges from the current point counts, so BuildMesh has to run before the next drawing;
// the same holds after Split and DeletePoint.
bool Shores::InsertPoint(int shore, const CVector& position) {
  if (shore < 0 || shore >= int(m_shores.size())) return false;
  std::vector<CVector>& p = m_shores[size_t(shore)].points;
  // A shore of fewer than two points has no edge to go by: the point goes at the end.
  if (p.size() < 2) {
    p.push_back(position);
    return true;
  }
  size_t c = 0;
  float best = 0.0f;
  for (size_t j = 0; j < p.size(); ++j) {
    const float d = (p[j] - position).LengthSq();
    if (j == 0 || d <= best) {
      c = j;
      best = d;
    }
  }
  // The last point has no following segment, so the direction of the previous one is used.
  CVector dir = c + 1 < p.size() ? p[c + 1] - p[c] : p[c] - p[c - 1];
  dir.Normalize();
  CVector to = position - p[c];
  to.Normalize();
  // For points at x = 0, 10, 20, a position of 12 is nearest to index 1 and lies ahead, so it goes
  // in at 2; a position of 8 lies behind and goes in at 1.
  const size_t at = DotProduct(to, dir) >= 0.0f ? c + 1 : c;
  p.insert(p.begin() + std::ptrdiff_t(at), position);
  return true;
}

// Cuts the points a to b, both included, out into a new shore with the same set and name. The cut
// points are kept on both sides so the lines still touch: with 10 points, a = 3 and b = 6, the old
// shore keeps 0..3 and the new ones get 3..6 and 6..9.
bool Shores::Split(int shore, int a, int b) {
  if (shore < 0 || shore >= int(m_shores.size())) return false;
  const int count = int(m_shores[size_t(shore)].points.size());
  if (a == b || a < 0 || b <= a || b >= count) return false;
  const int set = m_shores[size_t(shore)].beachSet;
  const CStr name = m_shores[size_t(shore)].name;
  auto make = [&](const std::vector<CVector>& points) {
    Shore s;
    s.name = name;
    s.points = points;
    GiveSet(s, set);
    return s;
  };
  // A copy, because the shore's own points are replaced below.
  const std::vector<CVector> src = m_shores[size_t(shore)].points;
  const auto begin = src.begin();
  std::vector<Shore> added;
  added.push_back(make(std::vector<CVector>(begin + a, begin + b + 1)));
  std::vector<CVector> kept;
  if (a == 0 && b == count - 1) {
    // Nothing stays outside.
  } else if (a == 0) {
    kept.assign(begin + b, src.end());
  } else if (b == count - 1) {
    kept.assign(begin, begin + a + 1);
  } else {
    kept.assign(begin, begin + a + 1);
    added.push_back(make(std::vector<CVector>(begin + b, src.end())));
  }
  m_shores[size_t(shore)].points = std::move(kept);
  // New shores go to the end, so existing shore indices stay valid.
  for (Shore& s : added) m_shores.push_back(std::move(s));
  return true;
}

void Shores::DeletePoint(int shore, int point) {
  if (shore < 0 || shore >= int(m_shores.size())) return;
  std::vector<CVector>& p = m_shores[size_t(shore)].points;
  if (point < 0 || point >= int(p.size())) return;
  p.erase(p.begin() + point);
  // A line needs two points, so the whole shore goes when fewer remain. The indices of later
  // shores then drop by one, and p must not be used after this.
  if (p.size() < 2) m_shores.erase(m_shores.begin() + shore);
}

void Shores::DrawDebug() {
  IRenderer* renderer = CurrentRenderer();
  if (!renderer) return;
  renderer->SetTexture(0, nullptr, -1.0);
  // Placeholder: the point numbers of the debug view wait for an on-screen text call in this
  // layer; the lines are drawn.
  for (size_t i = 0; i < m_shores.size(); ++i) {
    const std::vector<CVector>& p = m_shores[i].points;
    if (p.size() < 2) continue;
    // The shore chosen through SetEditState gets a colour of its own.
    const uint32_t colour = int(i) == m_editShore ? 0xFF0000FFu : 0xFFFF0000u;
    for (size_t j = 0; j + 1 < p.size(); ++j) DrawLine3D(p[j], p[j + 1], colour);
  }
}

}  // namespace tln
