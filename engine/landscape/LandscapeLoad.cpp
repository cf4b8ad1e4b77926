// Filling the terrain's grids from the map folder, a flat terrain for a new level, releasing it
// all, and writing the terrain's own files back.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/Kernel.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/BlockFields.h"
#include "engine/core/Log.h"
#include "engine/core/RendererReach.h"
#include "engine/file/FileServer.h"
#include "engine/file/FileStream.h"
#include "engine/landscape/Landscape.h"
#include "engine/scene/SceneHost.h"
#include "physics/IPhysicEngine.h"
#include "physics/IPhysicStaticGeometry.h"
#include "render/IRenderer.h"

namespace tln {

namespace {

// Turns the level's size and map files into the terrain's height, water, normal, tangent and light
// grids, or gives them flat values, and writes some of them back. Both builders start in
// StartBuild, which checks the level and fixes the cell counts the grids are sized by. From there
// the order counts: heights come first, normals and tangents after them, and the block buffers
// after the tile records. Once the level is accepted, only the heightfield can stop a load; the
// other inputs have a substitute or may stay empty. m_loaded is set at the end of a build and
// cleared by Unload.
constexpr unsigned kLogKind = 18;
// The largest height magnitude a heightfield may hold: well inside the bounds the tile records
// and the ground floor start from (999999, 99999), and above any 16-bit sample at the largest
// cell size.
constexpr float kMaxHeight = 100000.0f;

void Say(const CStr& text) { KernelLog("Landscape", __LINE__, text.c_str(), kLogKind); }
CStr Num(long long v) { return CStr(std::to_string(v).c_str()); }

// The node's own world wins over the client world. The result can still be null, so callers test
// it before asking for the level.
World* TheWorld(World* own) { return own ? own : GetClientWorld(); }

// A map file name from the level: neither absolute nor climbing out of the folder.
bool NameIsSafe(const CStr& name) {
  const std::string s = name.c_str();
  // An empty name is refused here as well, because it would name the folder itself. The
  // second-character test catches drive prefixes such as "C:".
  if (s.empty() || s[0] == '/' || s[0] == '\\' || (s.size() > 1 && s[1] == ':')) return false;
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find_first_of("/\\", start);
    if (end == std::string::npos) end = s.size();
    // Whole path components are compared, split at either slash, so "a/../b" is refused while
    // "a..b" passes. A trailing slash leaves one empty last component, which is harmless to
    // compare.
    if (s.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

// Opens a stream for reading; null when the name is refused or the file cannot be opened.
std::unique_ptr<fs::FileStream> OpenForRead(const CStr& path) {
  fs::FileServer* server = g_Kernel ? g_Kernel->GetFileServer() : nullptr;
  std::unique_ptr<fs::FileStream> stream(server ? server->CreateStream() : nullptr);
  if (!stream || !stream->Open(path, 1)) return nullptr;
  return stream;
}

// Reads at most count bytes; the number read.
size_t ReadUpTo(fs::FileStream& stream, void* out, size_t count) {
  size_t done = 0;
  auto* bytes = static_cast<uint8_t*>(out);
  while (done < count) {
    // Read takes an unsigned count, so a larger request is cut into pieces of at most 2^30 bytes.
    // A short read is not the end: the loop goes on until count is reached or a read returns 0.
    const unsigned part = static_cast<unsigned>(std::min<size_t>(count - done, 1u << 30));
    const unsigned got = stream.Read(bytes + done, part);
    if (got == 0) break;
    done += got;
  }
  return done;
}

// Writes the whole block through path + ".tmp", which then replaces the target; on failure the
// target keeps its old content.
bool WriteWhole(const CStr& path, const void* data, size_t size) {
  fs::FileServer* server = g_Kernel ? g_Kernel->GetFileServer() : nullptr;
  std::unique_ptr<fs::FileStream> stream(server ? server->CreateStream() : nullptr);
  const CStr temp = path + CStr(".tmp");
  if (!stream || !stream->Open(temp, 2)) return false;
  const auto* bytes = static_cast<const uint8_t*>(data);
  size_t done = 0;
  bool ok = true;
  while (ok && done < size) {
    const unsigned part = static_cast<unsigned>(std::min<size_t>(size - done, 1u << 30));
    const unsigned wrote = stream->Write(bytes + done, part);
    // A short write ends the loop with ok false, and the temporary file is then removed instead of
    // renamed.
    ok = wrote == part;
    done += wrote;
  }
  // Flush stands on the left of && so that it runs even after a failed write, and its own failure
  // also keeps the target from being replaced.
  ok = stream->Flush() && ok;
  // The stream is closed before the rename, since Windows does not normally rename a file that is
  // still open.
  stream->Close();
  CStr tempReal;
  CStr targetReal;
  // std::rename and std::remove know nothing of the file server's paths, so both names are
  // resolved first. The server cannot be null here, because without it there would have been no
  // stream and the function would have returned.
  server->GetRealPath(tempReal, temp);
  server->GetRealPath(targetReal, path);
  if (!ok || std::rename(tempReal.c_str(), targetReal.c_str()) != 0) {
    std::remove(tempReal.c_str());
    return false;
  }
  return true;
}

using block::GetF32;
using block::GetU16;
using block::PutF32;
using block::PutU16;

// A grid of inner x inner values framed by shift values a side, row by row: put writes the
// value of (c, r) of the inner grid, or a frame value when inside is false.
template <class Put>
std::vector<uint8_t> Framed(int inner, long long shift, size_t width, Put put) {
  // The frame is added on both sides: inner 512 with shift 16 gives 544 values a side. The
  // arithmetic is in long long, so the sum does not overflow int.
  const long long side = inner + 2 * shift;
  std::vector<uint8_t> bytes(size_t(side) * size_t(side) * width);
  for (long long i = 0; i < side; ++i) {
    for (long long j = 0; j < side; ++j) {
      const long long c = j - shift;
      const long long r = i - shift;
      const bool inside = c >= 0 && r >= 0 && c < inner && r < inner;
      // For a frame value c and r are passed as 0, because the real ones would be negative or past
      // the inner grid. The callback must look at inside before it uses them as an index.
      put(&bytes[size_t(j + i * side) * width], inside, inside ? size_t(c) : 0, inside ? size_t(r) : 0);
    }
  }
  return bytes;
}

// Addressing states 3 and 4 of a block or water texture: clamped (3).
void ClampTexture(IRenderer* r, int handle) {
  r->SetTextureState(&handle, 3, 3);
  r->SetTextureState(&handle, 4, 3);
}

// A negative handle means no texture, so a failed load skips the clamping. The callers release the
// old texture and set the handle to -1 first, as the load writes over it.
void LoadCaustic(IRenderer* r, int& handle) {
  r->LoadTexture(&handle, CStr("data/tiles/caustic.shader"), 2);
  if (handle >= 0) ClampTexture(r, handle);
}

void FillTexture(IRenderer* r, int handle, uint32_t value) {
  int pitch = 0;
  auto* texels = static_cast<uint8_t*>(r->LockTexture(&handle, 0, &pitch));
  if (!texels) return;
  for (int row = 0; row < ColorMapBlock::kTexels; ++row) {
    // Rows are stepped by the pitch in bytes that the lock returned, which may be more than
    // kTexels * 4. Treating the texture as one packed array could put rows in the wrong place.
    auto* line = reinterpret_cast<uint32_t*>(texels + size_t(row) * size_t(pitch));
    std::fill_n(line, ColorMapBlock::kTexels, value);
  }
  r->UnlockTexture(&handle);
}

}  // namespace

// Failure is reported through a null level in the result; world may be set even then, so callers
// must test level. m_cell changes only once the level size has been accepted.
Landscape::BuildStart Landscape::StartBuild() {
  BuildStart start;
  start.world = TheWorld(m_world);
  Level* level = start.world ? start.world->GetCurrentLevel() : nullptr;
  if (!level) {
    Say(CStr("Landscape: no level to build the terrain of"));
    return start;
  }
  // (n / 128)^2 blocks, at most 64: the level size is a multiple of 8 from 8 to 64.
  const int l = level->GetLevelSize();
  // The multiple of 8 makes the terrain a whole number of 128-cell blocks a side. Size 16 gives
  // 256 cells, 64 water cells and 2 x 2 blocks; size 12 would give 192 cells, one and a half
  // blocks.
  if (!(l >= 8 && l <= 64 && l % 8 == 0)) {
    Say(CStr("Landscape: LevelSize ") + Num(l) + CStr(" is not a multiple of 8 from 8 to 64"));
    return start;
  }
  start.level = level;
  m_cell = CellSize();
  start.cells = 16 * l;
  start.waterCells = 4 * l;
  return start;
}

// Returns false without a usable level or heightfield, and then leaves m_loaded as it was. By that
// point the shores and m_cellsPerSide may already have changed, and a refused heightfield leaves
// the heights at 0.
bool Landscape::Load() {
  const BuildStart start = StartBuild();
  World* const world = start.world;
  Level* const level = start.level;
  if (!level) return false;
  const int n = start.cells;
  const int w = start.waterCells;
  auto mapPath = [&](const CStr& name, CStr& out) {
    // The path is filled in before the name is checked, so the messages that follow a refusal can
    // still show it.
    out = world->GetMapFilePath(name);
    if (NameIsSafe(name)) return true;
    Say(CStr("Landscape: refused map file name \"") + name + CStr("\""));
    return false;
  };

  const CStr beachSets = level->GetBeachSetsFileName().IsEmpty() ? CStr("Beachsets.xml") : level->GetBeachSetsFileName();
  CStr path;
  // A load over a loaded terrain starts from no beach sets and no shores, as after an unload.
  m_shores.Clear();
  if (mapPath(beachSets, path)) m_shores.LoadBeachsets(path);

  // Heightfield.
  // Every grid below is written whole by its reader, so a reload of the same size does not
  // clear it first.
  m_cellsPerSide = n;
  // There is one more vertex than cells on each side, while the file holds only n x n samples. The
  // extra column and row are made up after reading.
  m_heights.resize(size_t(n + 1) * size_t(n + 1));
  const bool heightName = mapPath(level->GetHighMap(), path);
  std::unique_ptr<fs::FileStream> stream = heightName ? OpenForRead(path) : nullptr;
  if (!stream) {
    std::fill(m_heights.begin(), m_heights.end(), 0.0f);
    Say(CStr("Cannot read heightfield: ") + path);
    return false;
  }
  {
    const size_t samples = size_t(n) * size_t(n);
    const size_t size = stream->GetSize();
    // The file size alone picks the format: exactly two bytes a sample means 16-bit, anything else
    // is read as floats. For n = 128 that is 32768 bytes against an expected 65536.
    const bool shorts = size == samples * 2;
    const size_t expected = shorts ? samples * 2 : samples * 4;
    // The buffer starts as zeros and has the full expected size, so a short file ends in height 0
    // and the excess of a long one is not read.
    std::vector<uint8_t> bytes(expected, 0);
    ReadUpTo(*stream, bytes.data(), expected);
    stream->Close();
    if (size != expected) {
      Say(CStr("Heightfield ") + path + CStr(": ") + Num((long long)size) + CStr(" bytes, expected ") +
          Num((long long)samples * 2) + CStr(" or ") + Num((long long)expected) + CStr("; the rest is 0"));
    }
    // Only 16-bit samples are scaled; floats are taken as heights directly. With a cell size of 2
    // a step is 0.03, so sample 1000 becomes height 30.
    const float scale = CellSize() * 0.015f;
    const size_t row = size_t(n + 1);
    for (int r = 0; r < n; ++r) {
      float* out = &m_heights[size_t(r) * row];
      const uint8_t* in = bytes.data() + size_t(r) * size_t(n) * (shorts ? 2 : 4);
      for (int c = 0; c < n; ++c) {
        const float h = shorts ? float(GetU16(in + 2 * c)) * scale : GetF32(in + 4 * c);
        // Written as a negated <= so that NaN, which fails every such comparison, is refused along
        // with infinities and heights out of range. The rows already stored are cleared too, so no
        // half-read terrain remains.
        if (!(std::fabs(h) <= kMaxHeight)) {
          std::fill(m_heights.begin(), m_heights.end(), 0.0f);
          char text[160];
          std::snprintf(text, sizeof text, ": sample (%d, %d) is %g, not a height from -%g to %g; the heightfield is refused",
                        c, r, double(h), double(kMaxHeight), double(kMaxHeight));
          Say(CStr("Heightfield ") + path + CStr(text));
          return false;
        }
        out[c] = h;
      }
      // The vertex column past the last cell repeats the column before it, so the terrain's edge
      // is level in that direction.
      out[n] = out[n - 1];
    }
    // Copies run upward, each from the row just written, so row n - 3 ends up in rows n - 2, n - 1
    // and n. With n = 128, rows 126 to 128 all equal row 125, and the file's last two rows do not
    // show.
    for (int r = n - 2; r <= n; ++r) std::copy_n(&m_heights[size_t(r - 1) * row], row, &m_heights[size_t(r) * row]);
  }

  // Water map.
  m_waterGrid.assign(size_t(w) * size_t(w), 0);
  stream = mapPath(level->GetDetMap(), path) ? OpenForRead(path) : nullptr;
  if (!stream) {
    Say(CStr("Cannot open watermap: ") + path + CStr(" using empty waterfield"));
  } else {
    const size_t cells = size_t(w) * size_t(w);
    const size_t size = stream->GetSize();
    // Two bytes a cell are signed water heights in water units, the form SaveWater writes. Any
    // other size is read as a mask of one byte a cell, where 0xFF marks water and the rest is dry.
    const bool shorts = size == cells * 2;
    std::vector<uint8_t> bytes(shorts ? cells * 2 : cells, 0);
    ReadUpTo(*stream, bytes.data(), bytes.size());
    stream->Close();
    if (shorts) {
      for (size_t i = 0; i < cells; ++i) m_waterGrid[i] = static_cast<int16_t>(GetU16(&bytes[2 * i]));
    } else {
      if (size != cells) {
        Say(CStr("Watermap ") + path + CStr(": ") + Num((long long)size) + CStr(" bytes, expected ") +
            Num((long long)cells * 2) + CStr(" or ") + Num((long long)cells) + CStr("; the rest is dry"));
      }
      // The level's water height is turned into grid units and kept within int16_t: level 12 with
      // unit 0.5 gives 24. An infinite quotient is clamped, but 0 / 0 is NaN and passes through
      // the clamp, hence the isfinite test before the cast.
      const double units = std::clamp(double(level->GetWaterLevel()) / double(GetWaterUnit()), -32768.0, 32767.0);
      const int16_t wet = std::isfinite(units) ? static_cast<int16_t>(units) : 0;
      for (size_t i = 0; i < cells; ++i) m_waterGrid[i] = bytes[i] == 0xFF ? wet : 0;
    }
  }

  // Normals and tangent frames.
  m_normals.resize(size_t(n + 1) * size_t(n + 1));
  // Runs only when the heights are final, with the copied border rows and column in place.
  RecalcNormals(0, 0, n, n);
  m_tangents.resize(size_t(n + 1) * size_t(n + 1) * 4);
  CalculateTangents();

  // Static collisions: only the game reads them.
  m_staticCollisionData.clear();
  m_staticCollisionSize = 0;
  if (std::strcmp(GetSceneApplicationClassName(), "CTalon3d") == 0 && mapPath(level->GetStaticGeometry(), path)) {
    if ((stream = OpenForRead(path))) {
      const size_t length = stream->GetSize();
      uint8_t head[4] = {};
      if (ReadUpTo(*stream, head, 4) == 4) {
        const uint32_t s = block::GetU32(head);
        // The leading size must fit both the int that stores it and the bytes after the four-byte
        // head: a file of 104 bytes can carry at most 100. Checking before the allocation keeps a
        // damaged size from asking for gigabytes.
        if (s != 0 && (s > 0x7FFFFFFFu || size_t(s) > length - 4)) {
          Say(CStr("Static collisions ") + path + CStr(": size ") + Num((long long)s) + CStr(" does not fit the ") +
              Num((long long)length) + CStr(" bytes of the file"));
        } else if (s != 0) {
          m_staticCollisionData.assign(s, 0);
          if (ReadUpTo(*stream, m_staticCollisionData.data(), s) == s) {
            m_staticCollisionSize = int(s);
          } else {
            // A block that could not be read in full is dropped, so m_staticCollisionSize is
            // either 0 or the size of complete data.
            m_staticCollisionData.clear();
          }
        }
      }
      stream->Close();
    }
  }

  LoadColorMaps(level->GetPath());
  m_blockCount = (n / 128) * (n / 128);

  IRenderer* renderer = CurrentRenderer();
  // The handle is released before it is overwritten, otherwise a reload would lose the earlier
  // texture. It becomes -1 even without a renderer or a texture name.
  if (renderer && m_cloudsTexture >= 0) renderer->ReleaseTexture(&m_cloudsTexture);
  m_cloudsTexture = -1;
  if (renderer && !level->GetCloudsTexture().IsEmpty()) {
    renderer->LoadTexture(&m_cloudsTexture, level->GetPath() + CStr("/") + level->GetCloudsTexture(), 2);
  }

  // Light map: (4n)^2 texels whatever the file holds.
  const size_t texels = size_t(4 * n) * size_t(4 * n);
  m_lightMap.resize(texels);
  stream = mapPath(level->GetLightMap(), path) ? OpenForRead(path) : nullptr;
  if (!stream) {
    std::fill(m_lightMap.begin(), m_lightMap.end(), uint8_t(255));
    Say(CStr("Cannot read lightmap: ") + path + CStr(" calculating..."));
    // Without a file the sun direction is updated before ApplyLightMap; with one, the map is
    // applied first. Both calls are made on either path.
    world->UpdateSunDirection();
    ApplyLightMap();
  } else {
    const size_t size = stream->GetSize();
    const size_t read = ReadUpTo(*stream, m_lightMap.data(), texels);
    // resize keeps old texels on a reload, so the part the file did not supply is set to 255
    // explicitly.
    std::fill(m_lightMap.begin() + ptrdiff_t(read), m_lightMap.end(), uint8_t(255));
    stream->Close();
    if (size != texels) {
      Say(CStr("Lightmap ") + path + CStr(": ") + Num((long long)size) + CStr(" bytes, expected ") +
          Num((long long)texels) + CStr("; the rest is lit"));
    }
    ApplyLightMap();
    world->UpdateSunDirection();
  }

  BuildTileRecords();

  if (renderer) {
    if (m_causticTexture >= 0) renderer->ReleaseTexture(&m_causticTexture);
    m_causticTexture = -1;
    LoadCaustic(renderer, m_causticTexture);
  }

  // Shores that cannot be read are generated instead, and so do not fail the load. The file name
  // is fixed, which is why it skips the name check in mapPath.
  if (!m_shores.Load(world->GetMapFilePath(CStr("shores.xml")))) m_shores.Generate();

  BuildBlockBuffers(false);
  BakeWaterDepth();
  m_water.Init();

  m_grass.Init();
  m_grass.Load(world->GetMapFilePath(CStr("grass.xml")));
  // Set last, because the overlay drawing methods take this flag as leave to use the block
  // buffers.
  m_loaded = true;
  return true;
}

// Builds the same grids as Load without reading the level's map files, at one height throughout.
// It fails only when StartBuild gives no level; without a renderer the grids are still built, but
// no textures are made.
bool Landscape::CreateFlat(float height) {
  const BuildStart start = StartBuild();
  if (!start.level) return false;
  const int n = start.cells;
  const int w = start.waterCells;
  m_cellsPerSide = n;
  m_heights.assign(size_t(n + 1) * size_t(n + 1), height);
  m_scratch.assign(1024, 0);
  m_waterGrid.assign(size_t(w) * size_t(w), 0);
  BuildTileRecords();
  m_normals.assign(size_t(n + 1) * size_t(n + 1), CVector(0.0f, 1.0f, 0.0f));
  RecalcNormals(0, 0, n, n);
  m_tangents.assign(size_t(n + 1) * size_t(n + 1) * 4, 0.0f);
  CalculateTangents();

  IRenderer* renderer = CurrentRenderer();
  if (renderer) {
    if (m_causticTexture >= 0) renderer->ReleaseTexture(&m_causticTexture);
    m_causticTexture = -1;
    LoadCaustic(renderer, m_causticTexture);
  }

  m_blockCount = (n / 128) * (n / 128);
  for (int b = 0; b < m_blockCount; ++b) {
    ColorMapBlock& block = m_blocks[b];
    // -1 marks an unused detail slot. This comes before the renderer test, so the slots are reset
    // even when no textures can be made.
    std::fill_n(block.detailSlots, ColorMapBlock::kSlots, -1);
    if (!renderer) continue;
    // Only a block without a colour map gets a new one, so a texture it already holds is kept and
    // not repainted. The blend map below follows the same rule.
    if (block.colorMap < 0 && renderer->CreateTexture(&block.colorMap, CStr(), 512, 512, IRenderer::kFormatArgb32, 0)) {
      ClampTexture(renderer, block.colorMap);
      FillTexture(renderer, block.colorMap, 0x007F7F7Fu);
    }
    if (block.blendMaps[0] < 0 &&
        renderer->CreateTexture(&block.blendMaps[0], CStr(), 512, 512, IRenderer::kFormatArgb32, 0)) {
      ClampTexture(renderer, block.blendMaps[0]);
      FillTexture(renderer, block.blendMaps[0], 0xFFFF0000u);
    }
    int texture = -1;
    const CStr name("data/textures/terrain/default_terrain.dds");
    renderer->LoadTexture(&texture, name, 4);
    if (texture >= 0) {
      DetailTexture detail;
      detail.texture = texture;
      detail.name = name;
      m_details.push_back(detail);
      block.detailSlots[0] = 0;
    }
  }
  BuildBlockBuffers(false);
  // Whatever water an earlier terrain left is released before the water is set up again.
  m_water.Release();
  m_water.Init();
  m_lightMap.assign(size_t(m_blockCount) * kTexelsPerBlock, 255);
  m_grass.Init();
  m_loaded = true;
  m_hasLightMaps = false;
  // Drawing of the landscape is switched on, so that a new level shows its terrain even if the
  // setting was off.
  if (g_Kernel && g_Kernel->m_engineCfg) g_Kernel->GetEngineCfg().g_drawLandscape.SetFromText("1", true);
  return true;
}

// Handles are set to -1 and containers emptied, so the destructor can run this after an earlier
// unload. m_cellsPerSide is not reset here, which is why the savers test the grids themselves and
// not only the counts.
void Landscape::Unload() {
  m_grass.Clear();
  m_heights.clear();
  m_waterGrid.clear();
  m_scratch.clear();
  std::fill_n(m_patchStrip, 48, uint16_t(0));
  m_staticCollisionData.clear();
  m_staticCollisionSize = 0;
  IRenderer* renderer = CurrentRenderer();
  if (renderer && m_causticTexture >= 0) renderer->ReleaseTexture(&m_causticTexture);
  m_causticTexture = -1;
  m_tileRecords.clear();
  ReleaseTriggerMap();
  ReleaseCollision();
  m_loaded = false;
  m_shores.Clear();
  m_water.Release();
  // The terrain owns its excluded areas, so they are deleted before the list of pointers is
  // cleared.
  for (ExcludedArea* area : m_excludedAreas) delete area;
  m_excludedAreas.clear();
  m_normals.clear();
  m_lightMap.clear();
  m_tangents.clear();
  ReleaseBlocks();
  for (DetailTexture& d : m_details) {
    if (renderer && d.texture >= 0) renderer->ReleaseTexture(&d.texture);
    if (renderer && d.normalTexture >= 0) renderer->ReleaseTexture(&d.normalTexture);
  }
  m_details.clear();
}

// Writes n x n floats, the form Load reads back, with a frame of 16 cells a side for each unit of
// border. A 512-cell terrain with border 4 becomes 640 cells, which fits a level of size 40.
bool Landscape::SaveHeightfield(const CStr& path, int border) {
  const int n = m_cellsPerSide;
  // Computed in long long so that a huge border meets the 65536 limit below instead of overflowing
  // int.
  const long long side = static_cast<long long>(n) + 32LL * border;
  if (m_heights.empty() || border < 0 || side > 65536) {
    Say(CStr("No Displace: ") + path);
    return false;
  }
  const float corner = m_heights[0];
  const std::vector<uint8_t> bytes = Framed(n, 16LL * border, 4, [&](uint8_t* out, bool inside, size_t c, size_t r) {
    // Rows in memory are n + 1 long, but only their first n values go to the file. The frame takes
    // the height of the first vertex.
    PutF32(out, 0, inside ? m_heights[c + r * size_t(n + 1)] : corner);
  });
  if (!WriteWhole(path, bytes.data(), bytes.size())) {
    Say(CStr("No Displace: ") + path);
    return false;
  }
  return true;
}

// The water grid has a quarter of the terrain's cells a side, so a unit of border adds 4 cells a
// side here against 16 in SaveHeightfield. With equal borders the two files therefore fit the same
// level size.
bool Landscape::SaveWater(const CStr& path, int border) {
  const int w = GetWaterGridSize();
  const long long side = static_cast<long long>(w) + 8LL * border;
  if (m_waterGrid.size() != size_t(w) * size_t(w) || border < 0 || side > 65536) {
    Say(CStr("Can't save water to ") + path);
    return false;
  }
  const std::vector<uint8_t> bytes = Framed(w, 4LL * border, 2, [&](uint8_t* out, bool inside, size_t c, size_t r) {
    // The cast keeps the bits of a negative height, and Load turns them back into int16_t. Frame
    // cells are 0, so they are dry.
    PutU16(out, 0, inside ? uint16_t(m_waterGrid[c + r * size_t(w)]) : 0);
  });
  if (!WriteWhole(path, bytes.data(), bytes.size())) {
    Say(CStr("Can't save water to ") + path);
    return false;
  }
  // Shores go to the map folder whatever path was given, and only after the water was written.
  // Their outcome does not change the return value.
  if (World* world = TheWorld(m_world)) m_shores.Save(world->GetMapFilePath(CStr("shores.xml")));
  return true;
}

bool Landscape::SaveLightMap() {
  World* world = TheWorld(m_world);
  Level* level = world ? world->GetCurrentLevel() : nullptr;
  const CStr name = level ? level->GetLightMap() : CStr();
  const size_t texels = size_t(m_blockCount) * kTexelsPerBlock;
  // The order of the tests matters: a null level ends the chain before world is used, and the size
  // test keeps the write inside the light map, for instance after an unload has emptied it.
  if (!level || !NameIsSafe(name) || m_lightMap.size() < texels ||
      !WriteWhole(world->GetMapFilePath(name), m_lightMap.data(), texels)) {
    Say(CStr("No Displace: ") + name);
    return false;
  }
  return true;
}

bool Landscape::SaveStaticCollisions(const CStr& path) {
  fs::FileServer* server = g_Kernel ? g_Kernel->GetFileServer() : nullptr;
  {
    // The target must be writable before the geometry is asked for.
    std::unique_ptr<fs::FileStream> probe(server ? server->CreateStream() : nullptr);
    if (!probe || !probe->Open(path + CStr(".tmp"), 2)) {
      Say(CStr("Can't save Static Collisions to ") + path);
      return false;
    }
    // Closed here because WriteWhole opens the same temporary name again for the real data.
    probe->Close();
  }
  IPhysicEngine* physics = GetScenePhysics();
  IPhysicStaticGeometry* geometry = physics ? physics->GetStaticGeometry() : nullptr;
  if (!geometry) {
    CStr real;
    // The probe has created the temporary file, so it is removed when there is nothing to write.
    server->GetRealPath(real, path + CStr(".tmp"));
    std::remove(real.c_str());
    Say(CStr("Can't get StaticGeometry"));
    return false;
  }
  // Brought up to date before the size is asked for, so that GetSaveSize and Save below speak of
  // the same contents.
  geometry->UpdateRegionContents();
  const int32_t size = std::max<int32_t>(geometry->GetSaveSize(), 0);
  std::vector<uint8_t> bytes(size_t(size) + 4, 0);
  // The size goes first, lowest byte first: 300 is stored as 2C 01 00 00. With no geometry the
  // file is just four zero bytes, which Load takes as no static collisions.
  for (int i = 0; i < 4; ++i) bytes[size_t(i)] = static_cast<uint8_t>(uint32_t(size) >> (8 * i));
  if (size > 0) geometry->Save(bytes.data() + 4);
  if (!WriteWhole(path, bytes.data(), bytes.size())) {
    Say(CStr("Can't save Static Collisions to ") + path);
    return false;
  }
  return true;
}

}  // namespace tln
