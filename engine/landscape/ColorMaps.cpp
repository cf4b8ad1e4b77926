/*
 * Keeps the terrain's colour, blend and light textures per block: loads them by an XML
 * description, saves them back, bakes derived values into alpha bytes and answers questions about
 * single points. A block's six detail slots hold indices into the shared list m_details; slot s
 * keeps its weight in blend map s / 3, in the channel chosen by s % 3. Texels are reached through
 * TexelLock, whose scope bounds the lock, and weight edits go through RenormaliseWeights, which
 * rescales both blend maps together. Alpha is separate: water depth in the colour map, light in
 * the blend maps.
 */
#include "engine/landscape/ColorMaps.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "core/ref_ptr.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/Log.h"
#include "engine/core/RendererReach.h"
#include "engine/file/FileServer.h"
#include "engine/file/XmlFile.h"
#include "engine/landscape/Landscape.h"
#include "render/IRenderer.h"

namespace tln {
namespace {

constexpr const char kSource[] = ".\\Landscape\\ColorMaps";
constexpr int kTexels = ColorMapBlock::kTexels;
constexpr int kSlots = ColorMapBlock::kSlots;
// Load kinds of the renderer: block textures and details.
constexpr unsigned kLoadBlock = 4;
constexpr unsigned kLoadDetail = 2;

// Callers pass their own __LINE__, so the log points at the place that found the problem and not
// at this helper. Errors go out at the info level too; only their text marks them.
void Say(unsigned line, const CStr& text) {
  KernelLog(kSource, line, text.c_str(), kLogInfo);
}

CStr Number(int value) { return CStr(std::to_string(value).c_str()); }

// A file name taken from the description: it must stay below the folders the file server knows,
// so absolute names and ".." steps are refused.
bool NameAllowed(const CStr& name, unsigned line) {
  const std::string text = name.c_str();
  bool bad = !text.empty() && (text[0] == '/' || text[0] == '\\' || (text.size() > 1 && text[1] == ':'));
  size_t start = 0;
  // Walks the name step by step, splitting at both kinds of slash. Only a step that is exactly
  // ".." is refused: "a/../b" fails, "a..b" passes. An empty name passes as well, so callers that
  // need one must test for it.
  while (!bad && start <= text.size()) {
    size_t end = text.find_first_of("/\\", start);
    if (end == std::string::npos) end = text.size();
    bad = text.compare(start, end - start, "..") == 0 && end - start == 2;
    start = end + 1;
  }
  if (bad) Say(line, CStr(" [ ERROR ] : refused texture name ") + name);
  return !bad;
}

// name up to its last '.', then "_normal", then the rest; empty when name has no '.'.
CStr NormalMapName(const CStr& name) {
  const std::string text = name.c_str();
  const size_t dot = text.rfind('.');
  if (dot == std::string::npos) return CStr();
  // "rock.dds" becomes "rock_normal.dds".
  return CStr((text.substr(0, dot) + "_normal" + text.substr(dot)).c_str());
}

// A whole decimal number in int range; false for anything else.
bool ParseInt(const char* text, int& out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  // strtol reports overflow only through errno and never clears it, so it must be zero beforehand.
  // The range test is still needed where long is wider than int, and the *end test rejects
  // trailing text such as "12a". On failure out keeps its value.
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < INT32_MIN || value > INT32_MAX) return false;
  out = static_cast<int>(value);
  return true;
}

// Clamped on both axes, so that filtering at a block's border does not blend in texels from its
// opposite edge.
void ClampStates(IRenderer* renderer, int handle) {
  if (handle < 0) return;
  renderer->SetTextureState(&handle, IRenderer::kAxisU, IRenderer::kAddressClamp);
  renderer->SetTextureState(&handle, IRenderer::kAxisV, IRenderer::kAddressClamp);
}

// The handle becomes -1 even without a renderer, so a second call does nothing and the member can
// be loaded into again.
void ReleaseHandle(IRenderer* renderer, int& handle) {
  if (handle >= 0 && renderer) renderer->ReleaseTexture(&handle);
  handle = -1;
}

// A block texture made from the picture in file: the picture's texels copied into a new 512 x 512
// texture. With must set, no texture is made when the file does not load.
int LoadBlockTexture(IRenderer* renderer, const CStr& file, bool must) {
  int picture = -1;
  renderer->LoadTexture(&picture, file, kLoadBlock);
  // Without must, a picture that fails to load still leaves the block with a texture of its own,
  // into which nothing has been copied. The picture itself is only a source and is released on
  // either path.
  if (picture < 0 && must) return -1;
  const int texture = CreateBlockTexture(renderer);
  if (picture >= 0) {
    if (texture >= 0) renderer->CopyTexture(&texture, &picture);
    renderer->ReleaseTexture(&picture);
  }
  return texture;
}

// Whether the file server has the file; without a file server every file is tried.
bool Present(const CStr& file) {
  fs::FileServer* files = g_Kernel ? g_Kernel->GetFileServer() : nullptr;
  return !files || files->FileExists(file.c_str());
}

// The six blend weights of a texel pair: blend map 0's red, green, blue, then blend map 1's.
void Weights(uint32_t first, uint32_t second, int out[kSlots]) {
  out[0] = int((first >> 16) & 0xFF);
  out[1] = int((first >> 8) & 0xFF);
  out[2] = int(first & 0xFF);
  out[3] = int((second >> 16) & 0xFF);
  out[4] = int((second >> 8) & 0xFF);
  out[5] = int(second & 0xFF);
}

// Ties go to the lower slot, and six zeros give slot 0, so the result is always a valid index but
// does not prove that the slot has weight.
int Strongest(const int weights[kSlots]) {
  int best = 0;
  for (int s = 1; s < kSlots; ++s)
    if (weights[s] > weights[best]) best = s;
  return best;
}

// The bit shift of a slot's channel within its blend map (slot mod 3: red, green, blue).
int ChannelShift(int slot) { return 16 - 8 * (slot % 3); }

}  // namespace

// ---- shared helpers ----

uint32_t LerpColorArgb(uint32_t a, uint32_t b, float t) {
  // The first test is written so that a NaN t counts as 0. Channels are mixed one by one and
  // truncated: from 10 to 0 at t = 0.25 gives 7.5, stored as 7.
  if (!(t > 0.0f)) t = 0.0f;
  if (t > 1.0f) t = 1.0f;
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const float ca = float((a >> shift) & 0xFF);
    const float cb = float((b >> shift) & 0xFF);
    out |= uint32_t(int(ca + t * (cb - ca)) & 0xFF) << shift;
  }
  return out;
}

// Adds extra to a's three weights, then scales the weights of a and b so that together they sum to
// about 255. With red 255, extra green 127 and no partner the total is 382: red becomes 255 * 255
// / 382 = 170 and green 127 * 255 / 382 = 84. Truncation makes the sum 254 here. The alpha bytes
// are not weights and are carried over.
void RenormaliseWeights(uint32_t& a, uint32_t* b, uint32_t extra) {
  unsigned sums[3];
  for (int c = 0; c < 3; ++c) sums[c] = ((a >> (8 * c)) & 0xFF) + ((extra >> (8 * c)) & 0xFF);
  const unsigned own = sums[0] + sums[1] + sums[2];
  const bool partner = b && *b != 0;
  unsigned total = own;
  if (partner)
    for (int c = 0; c < 3; ++c) total += (*b >> (8 * c)) & 0xFF;
  // No weight at all: dividing would be by zero, so a is cleared, its alpha included, and b is
  // left as it is.
  if (total == 0) {
    a = 0;
    return;
  }
  uint32_t out = a & 0xFF000000u;
  for (int c = 0; c < 3; ++c) out |= (sums[c] * 255u / total) << (8 * c);
  a = out;
  if (partner) {
    uint32_t other = *b & 0xFF000000u;
    for (int c = 0; c < 3; ++c) other |= (((*b >> (8 * c)) & 0xFF) * 255u / total) << (8 * c);
    *b = other;
  }
}

TexelLock::TexelLock(IRenderer* renderer, int handle, int mode) : m_renderer(renderer), m_handle(handle) {
  if (!renderer || handle < 0) return;
  renderer->GetTextureSize(&m_handle, &m_width, &m_height);
  int pitch = 0;
  void* bits = renderer->LockTexture(&m_handle, mode, &pitch);
  if (!bits) return;
  // Texels are read as four bytes each, so a shorter pitch cannot be used. The texture is unlocked
  // here because m_bits stays null, and the destructor takes a null m_bits to mean that nothing is
  // locked.
  if (m_width < 1 || m_height < 1 || pitch < m_width * 4) {
    renderer->UnlockTexture(&m_handle);
    return;
  }
  m_bits = static_cast<uint8_t*>(bits);
  m_pitch = static_cast<size_t>(pitch);
}

TexelLock::~TexelLock() {
  if (m_bits) m_renderer->UnlockTexture(&m_handle);
}

int CreateBlockTexture(IRenderer* renderer) {
  int handle = -1;
  if (!renderer || !renderer->CreateTexture(&handle, CStr(""), kTexels, kTexels, IRenderer::kFormatArgb32, 0)) return -1;
  ClampStates(renderer, handle);
  return handle;
}

bool TerrainDrawFeature() {
  // On by default: without a kernel or a configuration the answer is true. When it is off, loading
  // still reads the slots and the detail list but makes no textures, and the baking methods return
  // at once.
  return !(g_Kernel && g_Kernel->m_engineCfg) || g_Kernel->GetEngineCfg().lsDrawFeature.GetBool();
}

// ---- loading and saving ----

bool Landscape::LoadColorMaps(const CStr& folder) {
  // Both counts are set before the description is read, so they hold even when loading fails. The
  // block grid is square; beyond kMaxBlocks the last blocks are left out.
  const int side = m_cellsPerSide / ColorMapBlock::kCells;
  m_blockCount = std::min(side * side, kMaxBlocks);
  m_hasLightMaps = false;
  CStr error;
  // The document arrives with count 0 and ref_ptr takes the first reference.
  ref_ptr<cmn::XmlFile> xml(ReadXmlFile(folder + CStr("/ColorMaps.xml"), &error, true));
  if (!xml) {
    Say(__LINE__, CStr(" [ ERROR ] : "));
    Say(__LINE__, error);
    return false;
  }
  // Empty nodes that the FirstChild calls point at elements; item is used again for each Map and
  // Tex element.
  ref_ptr<cmn::XmlNode> root(xml->CreateNode(0, nullptr));
  ref_ptr<cmn::XmlNode> maps(xml->CreateNode(0, nullptr));
  ref_ptr<cmn::XmlNode> item(xml->CreateNode(0, nullptr));
  if (!root || !maps || !item) return false;
  if (!xml->FirstChild(root.get(), "Root")) {
    Say(__LINE__, CStr(" [ ERROR ] : Can't find Root node"));
    return false;
  }
  if (!root->FirstChild(maps.get(), "Maps")) {
    Say(__LINE__, CStr(" [ ERROR ] : Can't find child Map"));
    return false;
  }
  CStr format;
  ReadXmlString(&format, maps.get(), "Format");
  // A missing attribute leaves format empty, so it ends here as well. The value becomes the file
  // extension of the block textures: "dds" gives ".dds".
  if (format.IsEmpty()) {
    Say(__LINE__, CStr(" [ ERROR ] : Unknown maps format"));
    return false;
  }
  const bool draw = TerrainDrawFeature();
  IRenderer* renderer = CurrentRenderer();
  const CStr ext = CStr(".") + format;
  int blocksRead = 0;
  // Elements are looked up by number and the first gap ends the loop: with Map0 and Map2 only
  // block 0 is read.
  for (int i = 0; i < m_blockCount; ++i) {
    const CStr tag = CStr("Map") + Number(i);
    if (!maps->FirstChild(item.get(), tag.c_str())) break;
    ColorMapBlock& block = m_blocks[i];
    CStr name;
    ReadXmlString(&name, item.get(), "TexName");
    if (!name.IsEmpty() && draw && renderer && NameAllowed(name, __LINE__)) {
      const CStr base = folder + CStr("/") + name;
      // Each old handle is released before its member is overwritten, or its reference would be
      // lost. For TexName "cm3" and format "dds" the files are cm3.dds, cm3_bl1.dds and
      // cm3_bl2.dds; the light maps are named after the block number i instead.
      ReleaseHandle(renderer, block.colorMap);
      block.colorMap = LoadBlockTexture(renderer, base + ext, false);
      ReleaseHandle(renderer, block.blendMaps[0]);
      block.blendMaps[0] = LoadBlockTexture(renderer, base + CStr("_bl1") + ext, false);
      // The second blend map and the baked light maps are optional: a block without them is not
      // an error, so the renderer is asked only for the files there are.
      ReleaseHandle(renderer, block.blendMaps[1]);
      const CStr second = base + CStr("_bl2") + ext;
      if (Present(second)) block.blendMaps[1] = LoadBlockTexture(renderer, second, true);
      for (int m = 0; m < 2; ++m) {
        ReleaseHandle(renderer, block.lightMaps[m]);
        const CStr file = folder + CStr("/textures/ls_cm") + Number(i) + CStr("_lm") + Number(m) + ext;
        if (Present(file)) renderer->LoadTexture(&block.lightMaps[m], file, kLoadBlock);
      }
      // One block with both of its light maps is enough to set the flag for the whole landscape.
      if (block.lightMaps[0] >= 0 && block.lightMaps[1] >= 0) m_hasLightMaps = true;
    }
    for (int s = 0; s < kSlots; ++s) {
      CStr text;
      // Reset first, so a missing IndN means an empty slot. The slots are read even when the
      // block's textures were not.
      block.detailSlots[s] = -1;
      if (!ReadXmlString(&text, item.get(), (CStr("Ind") + Number(s)).c_str())) continue;
      if (!ParseInt(text.c_str(), block.detailSlots[s])) {
        Say(__LINE__, CStr(" [ ERROR ] : ") + tag + CStr(" Ind") + Number(s) + CStr(" is not a number: ") + text);
        block.detailSlots[s] = -1;
      }
    }
    blocksRead = i + 1;
  }
  // A slot must name an entry of the file's detail list or none; the list comes after the maps.
  int texCount = 0;
  // texCount is captured by reference and read at the call. When the detail list is missing it is
  // still 0, so each slot that names an entry is cleared; with three textures the valid values are
  // -1 to 2. Only blocks read by this load are checked.
  auto checkSlots = [&]() {
    const int count = texCount;
    for (int i = 0; i < blocksRead; ++i)
      for (int s = 0; s < kSlots; ++s) {
        int& slot = m_blocks[i].detailSlots[s];
        if (slot >= -1 && slot < count) continue;
        Say(__LINE__, CStr(" [ ERROR ] : Map") + Number(i) + CStr(" Ind") + Number(s) + CStr(" = ") + Number(slot) +
                          CStr(" is outside the ") + Number(count) + CStr(" detail textures"));
        slot = -1;
      }
  };
  ref_ptr<cmn::XmlNode> details(xml->CreateNode(0, nullptr));
  // The element name is part of the file format as spelled: SaveColorMaps writes the same letters,
  // and a change here would stop existing files from loading.
  if (!details || !root->FirstChild(details.get(), "DetailTextires")) {
    Say(__LINE__, CStr("[ ERROR ] : Can't find detail textures"));
    checkSlots();
    return false;
  }
  fs::FileServer* files = g_Kernel ? g_Kernel->GetFileServer() : nullptr;
  for (int i = 0;; ++i) {
    if (!details->FirstChild(item.get(), (CStr("Tex") + Number(i)).c_str())) break;
    DetailTexture detail;
    ReadXmlString(&detail.name, item.get(), "name");
    if (draw && renderer && NameAllowed(detail.name, __LINE__)) {
      renderer->LoadTexture(&detail.texture, detail.name, kLoadDetail);
      if (detail.texture >= 0) {
        renderer->SetTextureState(&detail.texture, 0, 9);
      } else {
        Say(__LINE__, CStr("ERROR : LS : Can't load detail texture ") + detail.name);
      }
      const CStr normal = NormalMapName(detail.name);
      // The normal map is optional and is tried only when a file server confirms the file, so its
      // absence is not logged as an error.
      if (!normal.IsEmpty() && files && files->FileExists(normal.c_str()))
        renderer->LoadTexture(&detail.normalTexture, normal, kLoadDetail);
    }
    CStr material;
    if (ReadXmlString(&material, item.get(), "materialName") && !material.IsEmpty()) detail.materialName = material;
    // The entry is added even if its texture was refused, failed to load or was skipped, because
    // slots refer to details by position; leaving one out would shift all later ones. For the same
    // reason the list must be empty when loading starts, so that TexN lands at index N.
    m_details.push_back(detail);
    ++texCount;
  }
  checkSlots();
  m_scratch.assign(1024, 0);
  return true;
}

void Landscape::SaveColorMaps(const CStr& folder) {
  IRenderer* renderer = CurrentRenderer();
  const int count = static_cast<int>(m_details.size());
  // The entries some slot uses, renumbered in list order.
  std::vector<int> renumbered(m_details.size(), -1);
  // The first pass marks used entries with 0 and the second replaces the marks with running
  // numbers. If the slots use entries 1 and 3 of four, the table becomes -1, 0, -1, 1, and entry 3
  // is saved as Tex1. The list in memory keeps its order and its unused entries.
  for (int i = 0; i < m_blockCount; ++i)
    for (int slot : m_blocks[i].detailSlots)
      if (slot >= 0 && slot < count) renumbered[size_t(slot)] = 0;
  int used = 0;
  for (int& n : renumbered)
    if (n == 0) n = used++;

  ref_ptr<cmn::XmlFile> xml(g_Kernel->CreateXmlFile());
  ref_ptr<cmn::XmlNode> root(xml ? xml->CreateNode(2, "Root") : nullptr);
  ref_ptr<cmn::XmlNode> maps(xml ? xml->CreateNode(2, "Maps") : nullptr);
  ref_ptr<cmn::XmlNode> textures(xml ? xml->CreateNode(2, "DetailTextires") : nullptr);
  // Up to the write, the only way to fail is a document or node that could not be created, so the
  // text is set in advance; WriteXmlFile replaces it with its own reason.
  CStr error("out of memory");
  bool ok = root && maps && textures;
  if (ok) {
    // Must match the extension of the files saved below, since loading builds the names from it.
    maps->SetAttribute("Format", "dds");
    for (int e = 0; e < count && ok; ++e) {
      if (renumbered[size_t(e)] < 0) continue;
      ref_ptr<cmn::XmlNode> tex(xml->CreateNode(2, (CStr("Tex") + Number(renumbered[size_t(e)])).c_str()));
      ok = tex.get() != nullptr;
      if (!ok) break;
      tex->SetAttribute("name", m_details[size_t(e)].name.c_str());
      tex->SetAttribute("materialName", m_details[size_t(e)].materialName.c_str());
      textures->LinkEndChild(tex.get());
    }
    // k counts only blocks that have a colour map, so file numbers can differ from block numbers:
    // if block 0 has none, Map1 gets TexName "cm0".
    int k = 0;
    for (int i = 0; i < m_blockCount && ok; ++i) {
      const ColorMapBlock& block = m_blocks[i];
      ref_ptr<cmn::XmlNode> map(xml->CreateNode(2, (CStr("Map") + Number(i)).c_str()));
      ok = map.get() != nullptr;
      if (!ok) break;
      if (block.colorMap >= 0 && renderer) {
        const CStr name = CStr("cm") + Number(k);
        const CStr base = folder + CStr("/") + name;
        renderer->SaveTexture(&block.colorMap, base + CStr(".dds"));
        if (block.blendMaps[0] >= 0) renderer->SaveTexture(&block.blendMaps[0], base + CStr("_bl1.dds"));
        // The second blend map holds slots 3 to 5; with all three empty it is not saved, and
        // loading accepts its absence.
        const bool upper = block.detailSlots[3] >= 0 || block.detailSlots[4] >= 0 || block.detailSlots[5] >= 0;
        if (block.blendMaps[1] >= 0 && upper) renderer->SaveTexture(&block.blendMaps[1], base + CStr("_bl2.dds"));
        map->SetAttribute("TexName", name.c_str());
        for (int s = 0; s < kSlots; ++s) {
          const int slot = block.detailSlots[s];
          if (slot >= 0 && slot < count)
            map->SetAttribute((CStr("Ind") + Number(s)).c_str(), Number(renumbered[size_t(slot)]).c_str());
        }
        ++k;
      } else {
        // A block without a texture still gets its element, because loading stops at the first
        // missing MapN and would drop the blocks after it.
        map->SetAttribute("TexName", "");
      }
      maps->LinkEndChild(map.get());
    }
  }
  if (ok) {
    root->LinkEndChild(maps.get());
    root->LinkEndChild(textures.get());
    xml->LinkEndChild(root.get());
    ok = WriteXmlFile(folder + CStr("/ColorMaps.xml"), xml.get(), &error);
  }
  if (!ok) Say(__LINE__, error);
  // Runs whether or not the description could be written.
  SaveLightMap();
}

// ---- derived texels ----

void Landscape::ApplyLightMap() {
  // Writes the light into the alpha of both blend maps, block by block. A block's shadow picture,
  // when it loads, takes precedence over m_lightMap, texel by texel where it is large enough.
  if (!TerrainDrawFeature()) return;
  IRenderer* renderer = CurrentRenderer();
  const int side = m_cellsPerSide / ColorMapBlock::kCells;
  const int lightSide = 4 * m_cellsPerSide;
  // The light map has four texels per cell in each direction; a smaller array would be read past
  // its end below.
  if (!renderer || side < 1 || m_lightMap.size() < size_t(lightSide) * size_t(lightSide)) return;
  const Level* level = CurrentLevel();
  const CStr folder = level ? level->GetPath() : CStr();
  for (int b = 0; b < m_blockCount; ++b) {
    const ColorMapBlock& block = m_blocks[b];
    TexelLock first(renderer, block.blendMaps[0], IRenderer::kLockWrite);
    TexelLock second(renderer, block.blendMaps[1], IRenderer::kLockWrite);
    int shadowHandle = -1;
    renderer->LoadTexture(&shadowHandle, folder + CStr("/ls") + Number(b) + CStr("_shadow.tga"), kLoadBlock);
    {
      // The inner scope ends the shadow's lock before its handle is released further down.
      TexelLock shadow(renderer, shadowHandle, IRenderer::kLockRead);
      // The block's origin in the landscape-wide light map: with four blocks per side, block 5
      // starts at texel 512, 512. That map is indexed with t directly, while texture rows are
      // flipped.
      const int u0 = kTexels * (b % side), t0 = kTexels * (b / side);
      for (int t = 0; t < kTexels; ++t) {
        const int row = kTexels - 1 - t;
        for (int u = 0; u < kTexels; ++u) {
          uint32_t light;
          if (shadow && u < shadow.Width() && row < shadow.Height())
            light = shadow.Get(u, row) & 0xFF;
          else
            light = m_lightMap[size_t(u0 + u) + size_t(t0 + t) * size_t(lightSide)];
          for (TexelLock* map : {&first, &second}) {
            if (!*map || u >= map->Width() || row >= map->Height()) continue;
            map->Set(u, row, (map->Get(u, row) & 0x00FFFFFFu) | light << 24);
          }
        }
      }
    }
    ReleaseHandle(renderer, shadowHandle);
  }
}

void Landscape::BakeWaterDepth() {
  if (!TerrainDrawFeature()) return;
  IRenderer* renderer = CurrentRenderer();
  const int side = m_cellsPerSide / ColorMapBlock::kCells;
  if (!renderer || side < 1) return;
  const Level* level = CurrentLevel();
  // Without a level the fog runs from 0 to a depth of 30.
  const float start = level ? level->GetUnderwaterFogStart() : 0.0f;
  const float end = level ? level->GetUnderwaterFogEnd() : 30.0f;
  const float texel = CellSize() / 4.0f;
  for (int b = 0; b < m_blockCount; ++b) {
    TexelLock map(renderer, m_blocks[b].colorMap, IRenderer::kLockWrite);
    if (!map) continue;
    const int column = b % side, blockRow = b / side;
    for (int t = 0; t < kTexels && t < map.Height(); ++t) {
      const int row = kTexels - 1 - t;
      if (row >= map.Height()) continue;
      for (int u = 0; u < kTexels && u < map.Width(); ++u) {
        // u / 4 gives the cell, and water is stored for groups of 4 x 4 cells: column 1 and u = 40
        // give cell 138 and water index 34.
        const float water = GetWaterHeight((128 * column + u / 4) / 4, (128 * blockRow + t / 4) / 4);
        uint32_t alpha = 0;
        // Dry texels, most of a level, need no height.
        const float ground =
            water > 0.0f ? GetHeight(float(kTexels * column + u) * texel, float(kTexels * blockRow + t) * texel) : 0.0f;
        if (water > 0.0f && ground < water) {
          // Depth below the fog's start, as a share of its end value: water 20, ground 5, start 0
          // and end 30 give 0.5 and alpha 127. An end of 0 or less is not divided by; any positive
          // depth then counts as full.
          const float depth = water - start - ground;
          float d = end > 0.0f ? depth / end : (depth > 0.0f ? 1.0f : 0.0f);
          d = std::clamp(d, 0.0f, 1.0f);
          alpha = uint32_t(int(d * 255.0f));
        }
        map.Set(u, row, (map.Get(u, row) & 0x00FFFFFFu) | alpha << 24);
      }
    }
  }
}

void Landscape::ComputeDominantDetails(int blockIndex) {
  if (!TerrainDrawFeature() || blockIndex < 0 || blockIndex >= m_blockCount) return;
  IRenderer* renderer = CurrentRenderer();
  ColorMapBlock& block = m_blocks[blockIndex];
  TexelLock first(renderer, block.blendMaps[0], IRenderer::kLockRead);
  TexelLock second(renderer, block.blendMaps[1], IRenderer::kLockRead);
  // A map that is not locked or is too small reads as 0 and so adds no weight.
  const auto texel = [](const TexelLock& map, int u, int row) {
    return map && u < map.Width() && row < map.Height() ? map.Get(u, row) : 0u;
  };
  constexpr int kCells = ColorMapBlock::kCells;
  for (int cz = 0; cz < kCells; ++cz) {
    for (int cx = 0; cx < kCells; ++cx) {
      // Triangle 0 is the near half of the cell (texel centres with fx + fz <= 1), triangle 1
      // the far half; the texels on the diagonal count for both.
      int sums[2][kSlots] = {};
      for (int j = 0; j < 4; ++j) {
        const int row = kTexels - 1 - (4 * cz + j);
        for (int i = 0; i < 4; ++i) {
          const int u = 4 * cx + i;
          int weights[kSlots];
          Weights(texel(first, u, row), texel(second, u, row), weights);
          for (int s = 0; s < kSlots; ++s) {
            // Of the 16 texels in a cell each half sums ten, the four on the diagonal being
            // shared.
            if (i + j <= 3) sums[0][s] += weights[s];
            if (i + j >= 3) sums[1][s] += weights[s];
          }
        }
      }
      // Stores the detail list entry, not the slot, in one byte; an empty slot (-1) is therefore
      // stored as 255. Each cell takes two neighbouring bytes, one per half, so the array must be
      // recomputed after the weights or the slots change.
      for (int half = 0; half < 2; ++half)
        block.dominantDetail[(cx + cz * kCells) * 2 + half] = uint8_t(block.detailSlots[Strongest(sums[half])]);
    }
  }
}

// ---- queries ----

namespace {

// The block, block-local light texel column u and texel row t under a world position; false
// outside the terrain (a non-finite coordinate is outside).
bool TexelUnder(const CVector& position, float cellSize, int cellsPerSide, int blockCount, int& block, int& u, int& t) {
  const int side = cellsPerSide / ColorMapBlock::kCells;
  const float cx = position.x / cellSize, cz = position.z / cellSize;
  // The negated tests also reject NaN, and they must come before the conversions to int, which are
  // undefined for values out of range.
  if (side < 1 || !(cx >= 0.0f) || !(cz >= 0.0f) || cx >= float(cellsPerSide) || cz >= float(cellsPerSide)) return false;
  // When the cells per side are not a multiple of a block, the remaining strip falls to the last
  // block and the clamps below hold it at the edge texel. Otherwise cell position 130.6 gives
  // block 1 and u = 2.6 * 4 = 10.
  const int bx = std::min(int(cx / ColorMapBlock::kCells), side - 1);
  const int bz = std::min(int(cz / ColorMapBlock::kCells), side - 1);
  block = bx + bz * side;
  // The block count may have been cut at kMaxBlocks, so a position inside the terrain can still
  // have no block.
  if (block >= blockCount) return false;
  u = std::clamp(int((cx - float(ColorMapBlock::kCells * bx)) * 4.0f), 0, kTexels - 1);
  t = std::clamp(int((cz - float(ColorMapBlock::kCells * bz)) * 4.0f), 0, kTexels - 1);
  return true;
}

}  // namespace

// Returns 0 when there is no block, texture or texel, which a caller cannot tell from a stored 0.
// Each call locks the texture for one texel.
uint32_t Landscape::GetLandscapeColor(const CVector& position) {
  int b = 0, u = 0, t = 0;
  if (!TexelUnder(position, CellSize(), m_cellsPerSide, m_blockCount, b, u, t)) return 0;
  TexelLock map(CurrentRenderer(), m_blocks[b].colorMap, IRenderer::kLockRead);
  const int row = kTexels - 1 - t;
  return map && u < map.Width() && row < map.Height() ? map.Get(u, row) : 0;
}

// Returns a slot from 0 to 5, not a list entry or a texture; GetDetailMap turns it into a texture
// handle. Outside the terrain the slot is 0 too, and only an intensity of 0 shows that nothing was
// found.
int Landscape::GetMaxDetail(const CVector& position, int* intensity) {
  if (intensity) *intensity = 0;
  int b = 0, u = 0, t = 0;
  if (!TexelUnder(position, CellSize(), m_cellsPerSide, m_blockCount, b, u, t)) return 0;
  // The texel at the corner of the cell.
  u -= u % 4;
  // Rounds down to the cell's first texel: t = 7 becomes 4, so all points of a cell give the same
  // answer.
  t -= t % 4;
  const int row = kTexels - 1 - t;
  IRenderer* renderer = CurrentRenderer();
  uint32_t texels[2] = {0, 0};
  for (int m = 0; m < 2; ++m) {
    TexelLock map(renderer, m_blocks[b].blendMaps[m], IRenderer::kLockRead);
    if (map && u < map.Width() && row < map.Height()) texels[m] = map.Get(u, row);
  }
  int weights[kSlots];
  Weights(texels[0], texels[1], weights);
  const int best = Strongest(weights);
  if (intensity) *intensity = weights[best];
  return best;
}

int Landscape::GetDetailMap(int blockIndex, int slot) const {
  if (blockIndex < 0 || blockIndex >= m_blockCount || slot < 0 || slot >= kSlots) return -1;
  const int entry = m_blocks[blockIndex].detailSlots[slot];
  return entry >= 0 && entry < static_cast<int>(m_details.size()) ? m_details[size_t(entry)].texture : -1;
}

// With a texture, the slot is pointed at its list entry, which is added if needed; the painted
// weights stay, so the new detail appears where the old one did. A negative texture empties the
// slot and removes its weights.
void Landscape::ChangeDetailInColorMap(int blockIndex, int slot, int texture) {
  if (blockIndex < 0 || blockIndex >= m_blockCount || slot < 0 || slot >= kSlots) return;
  IRenderer* renderer = CurrentRenderer();
  ColorMapBlock& block = m_blocks[blockIndex];
  if (texture >= 0) {
    int entry = -1;
    for (size_t e = 0; e < m_details.size() && entry < 0; ++e)
      if (m_details[e].texture == texture) entry = static_cast<int>(e);
    if (entry >= 0) {
      // A detail the block already has, in whichever slot, is not assigned again, so the call
      // changes nothing.
      if (std::find(std::begin(block.detailSlots), std::end(block.detailSlots), entry) != std::end(block.detailSlots))
        return;
    } else {
      DetailTexture detail;
      detail.texture = texture;
      if (renderer) {
        // The list holds its own reference, released with the list.
        renderer->AddRefTexture(&texture);
        renderer->GetTextureName(&texture, detail.name);
        const CStr normal = NormalMapName(detail.name);
        if (!normal.IsEmpty()) renderer->LoadTexture(&detail.normalTexture, normal, kLoadDetail);
      }
      m_details.push_back(detail);
      entry = static_cast<int>(m_details.size()) - 1;
    }
    block.detailSlots[slot] = entry;
    return;
  }
  block.detailSlots[slot] = -1;
  const int holder = slot / 3;
  TexelLock own(renderer, block.blendMaps[holder], IRenderer::kLockWrite);
  TexelLock other(renderer, block.blendMaps[1 - holder], IRenderer::kLockWrite);
  if (!own) return;
  // Clears one channel and keeps the rest, alpha included: slot 4 has shift 8 and the mask
  // 0xFFFF00FF.
  const uint32_t keep = ~(0xFFu << ChannelShift(slot));
  const bool paired = other && other.Width() == own.Width() && other.Height() == own.Height();
  for (int row = 0; row < own.Height(); ++row)
    for (int u = 0; u < own.Width(); ++u) {
      uint32_t a = own.Get(u, row) & keep;
      if (paired) {
        uint32_t b = other.Get(u, row);
        // With no extra weight this only rescales: the remaining details of both maps grow to fill
        // the share that was removed.
        RenormaliseWeights(a, &b, 0);
        other.Set(u, row, b);
      } else {
        RenormaliseWeights(a, nullptr, 0);
      }
      own.Set(u, row, a);
    }
}

void Landscape::SetDetailMaterial(int blockIndex, int slot, const char* material) {
  if (blockIndex < 0 || blockIndex >= m_blockCount || slot < 0 || slot >= kSlots || !material) return;
  const int entry = m_blocks[blockIndex].detailSlots[slot];
  // The material belongs to the shared list entry, so it changes for every block whose slots name
  // that entry.
  if (entry >= 0 && entry < static_cast<int>(m_details.size())) m_details[size_t(entry)].materialName = CStr(material);
}

}  // namespace tln
