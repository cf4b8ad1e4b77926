#pragma once
// The 2D particle server: the interface's effect files, read by the Pyro particle library
// through the engine's adaptors; it hands out emitters by item and emitter name.
#include <memory>

#include "engine/scene/DataServer.h"
#include "platform/pyro/Pyro.h"

namespace tln {

class CGraphics_Corvex;

class Particle2dModel : public Model {
 public:
  ~Particle2dModel() override;
  // Releases the effect file's textures and the file.
  void Unload() override;
  PyroParticles::IPyroFile* effect = nullptr;
  // The file as the server file wrote it; empty: the item's name.
  CStr emitterFile;
};

class Particles2dServer : public DataServer {
 public:
  // Creates the library with the engine's device.
  Particles2dServer();
  // Deletes the items, shuts the library down and destroys it, then releases.
  ~Particles2dServer() override;

  const char* GetServerName() const override { return "Particles2dServer"; }
  void RenderItem(int, void*) override {}
  // 2D effects have no scene nodes.
  SgNode* CreateNode(int) override { return nullptr; }
  SgNode* CreateNodeFromState(const void*, size_t) override { return nullptr; }
  bool AcceptsItemName(const CStr&) override { return true; }
  Model* CreateItem() override { return new Particle2dModel(); }
  // The base, the emitter file as written, then the load at once; true whatever it gives.
  bool ReadItemInfo(Model* item, cmn::XmlFile* file, cmn::XmlNode* node) override;
  bool LoadItem(Model* item) override;

  // The effect file's emitter of that name (the caller deletes it), loading the item first;
  // null when the item is (or becomes) failed or has no such emitter.
  PyroParticles::IPyroParticleEmitter* CreateEmitter(int item, const CStr& emitter);
  // The first item of exactly that name.
  PyroParticles::IPyroParticleEmitter* CreateEmitterByName(const CStr& item, const CStr& emitter);
  // The first loaded item of exactly that name, its first emitter.
  PyroParticles::IPyroParticleEmitter* CreateFirstEmitter(const CStr& item);

  CGraphics_Corvex* GetDevice() const { return m_device.get(); }
  PyroParticles::IPyroParticleLibrary* GetLibrary() const { return m_library; }

 private:
  std::unique_ptr<CGraphics_Corvex> m_device;
  PyroParticles::IPyroParticleLibrary* m_library = nullptr;
};

}  // namespace tln
