// Placeholder: temporary definitions of the node's construction, script class, colour maps and
// brushes until their own files land; each does the least the rest of the terrain needs.
#include "engine/landscape/Landscape.h"

#include "engine/core/RendererReach.h"
#include "platform/renderer/IRenderer.h"

namespace tln {

// Placeholder: no script rows yet.
const ScriptEntry g_landscapeScriptEntries[] = {{nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr}};

// Placeholder: the node's members as their declarations set them, plus the cell-group indices.
Landscape::Landscape() {
  m_lockVis.Init("lockVis", "0", CVar::kBool, 1);
  FillCellGroupIndices();
}
// Placeholder: an empty node.
Landscape::Landscape(const Landscape& other) : SgNode(other), IConHandler() { m_lockVis.Init("lockVis", "0", CVar::kBool, 1); }
// Placeholder: unloads and releases the cell-group indices.
Landscape::~Landscape() {
  Unload();
  if (IRenderer* r = CurrentRenderer(); r && m_cellGroupIndexBuffer >= 0) r->ReleaseIndexBuffer(m_cellGroupIndexBuffer);
}
Object* Landscape::Clone() const { return new Landscape(*this); }
int Landscape::DebugDraw() { return 0; }
int Landscape::OnConsoleCommand(int, ConsoleArgs*) { return 0; }
bool Landscape::OnConsoleVariable(CVar*, ConsoleArgs*) { return false; }
int Landscape::CreateCollision() {
  BuildCollision();
  return 1;
}
void Landscape::ToggleWireframe() {}
void Landscape::RecalculateLighting() {}
void Landscape::UpdateLandscape(float) {}

// Placeholder: no colour maps are read; every block keeps its handles and slots.
bool Landscape::LoadColorMaps(const CStr&) {
  m_blockCount = (m_cellsPerSide / 128) * (m_cellsPerSide / 128);
  m_hasLightMaps = false;
  return false;
}
void Landscape::SaveColorMaps(const CStr&) {}
void Landscape::ApplyLightMap() {}
void Landscape::BakeWaterDepth() {}
void Landscape::ComputeDominantDetails(int) {}
uint32_t Landscape::GetLandscapeColor(const CVector&) { return 0; }
int Landscape::GetMaxDetail(const CVector&, int* intensity) {
  if (intensity) *intensity = 0;
  return 0;
}
int Landscape::GetDetailMap(int, int) const { return -1; }
void Landscape::ChangeDetailInColorMap(int, int, int) {}
void Landscape::SetDetailMaterial(int, int, const char*) {}
int Landscape::DrawTerrRadius(int, const CVector&, float, float, int, uint32_t, float, const char*) { return 0; }
void Landscape::PaintBlockTexture(int, float, float, float, float, float, float, uint32_t, int, int, int) {}

}  // namespace tln
