#include "engine/ui/GfxServer.h"

#include <new>

namespace tln::ui {

namespace {
GfxServer* g_gfxServer = nullptr;
}  // namespace

bool GfxServer::SetSchema(const CStr& schemaFile) {
  m_schema = schemaFile;
  return true;
}

int GfxServer::Shutdown() {
  m_initialised = false;
  return 1;
}

void GfxServer::GetTextExtent(const CStr& /*text*/, int /*fontId*/, int /*wrapMode*/, int /*widthLimit*/, float* width,
                              float* height) const {
  if (width) *width = 0.0f;
  if (height) *height = 0.0f;
}

GfxServer* GetGfxServer() {
  if (!g_gfxServer) g_gfxServer = new (std::nothrow) GfxServer();
  return g_gfxServer;
}

GfxServer* FindGfxServer() { return g_gfxServer; }

void DeleteGfxServer() {
  delete g_gfxServer;
  g_gfxServer = nullptr;
}

}  // namespace tln::ui
