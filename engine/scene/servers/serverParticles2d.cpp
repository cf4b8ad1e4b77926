/*
 * Loads Pyro effect files as model items and creates emitters from them. The constructor sets up
 * the device and then the library that uses it, and the destructor takes them down in the opposite
 * order after the items are gone. ReadItemInfo loads an item as soon as its description is read,
 * so the emitter calls mostly just look up the finished effect. Without a library the server still
 * runs, but its items end up failed.
 */
#include "engine/scene/servers/serverParticles2d.h"

#include <cstring>

#include "engine/file/XmlFile.h"
#include "engine/pyroParticles/PyroD3D9.h"
#include "engine/scene/servers/ServerCommon.h"

namespace tln {
namespace {

constexpr const char kSource[] = ".\\scene\\servers\\serverParticles2d";

void Say(unsigned line, const CStr& text) { ServerLog(kSource, line, text); }

// Only a '.' that is not the first character, followed by "PYRO" in any case.
bool IsPyroFile(const CStr& file) {
  // The last dot decides: "rain.old.pyro" passes, "rain.pyro.bak" does not.
  const char* dot = std::strrchr(file.c_str(), '.');
  if (!dot || dot == file.c_str()) return false;
  CStr ext(dot + 1);
  ext.MakeUpper();
  return ext == "PYRO";
}

}  // namespace

Particle2dModel::~Particle2dModel() { Particle2dModel::Unload(); }

void Particle2dModel::Unload() {
  // Textures are released through the effect, so that has to happen before the effect is deleted.
  if (effect) {
    effect->DestroyTextures();
    delete effect;
    effect = nullptr;
  }
  state = kNotLoaded;
}

Particles2dServer::Particles2dServer() {
  Say(__LINE__, CStr("Particle2dServer: Initializing"));
  m_device = std::make_unique<CGraphics_Corvex>();
  m_library = CreateParticleLibrary(PyroParticles::kPyroVersion);
  if (m_library) m_library->Init(m_device.get());
}

Particles2dServer::~Particles2dServer() {
  // The items' effects came from the library, so they are deleted while it still exists. The
  // device outlives both, because m_device is destroyed after this body and the library was given
  // its raw pointer.
  Clear();
  if (m_library) {
    m_library->Done();
    DestroyParticleLibrary(m_library);
    m_library = nullptr;
  }
  Release();
}

bool Particles2dServer::ReadItemInfo(Model* model, cmn::XmlFile* file, cmn::XmlNode* node) {
  Say(__LINE__, CStr("Particle2dServer: Loading model info"));
  if (!DataServer::ReadItemInfo(model, file, node)) return false;
  auto* item = static_cast<Particle2dModel*>(model);
  // Has to come before LoadItem, which falls back to the item's name when emitterFile is empty.
  ReadXmlString(&item->emitterFile, node, "file");
  LoadItem(item);
  return true;
}

bool Particles2dServer::LoadItem(Model* model) {
  auto* item = static_cast<Particle2dModel*>(model);
  Say(__LINE__, CStr("Particle2dServer: Loading model data"));
  if (item->state == Model::kLoaded) {
    Say(__LINE__, CStr("Particle2dServer: Model loaded "));
    return true;
  }
  if (item->state == Model::kFailed) {
    Say(__LINE__, CStr("Particle2dServer: Model ERROR! "));
    return false;
  }
  if (item->emitterFile.IsEmpty()) item->emitterFile = item->name;
  Say(__LINE__, CStr("Particle2dServer: Adding emitter file ") + item->emitterFile);
  const bool pyro = IsPyroFile(item->emitterFile);
  {
    // The reader lives only while the library reads the file.
    CPyroFileIO_Corvex reader(item->emitterFile);
    if (pyro && m_library) {
      item->effect = m_library->LoadPyroFile(&reader);
      if (item->effect) {
        Say(__LINE__, CStr("Particle2dServer: Creating textures ") + item->emitterFile);
        item->effect->CreateTextures();
      }
    }
  }
  // Another extension, a null library and an unreadable file all end in the failed state below,
  // which later calls do not retry until Unload.
  if (pyro && item->effect) {
    item->state = Model::kLoaded;
    return true;
  }
  item->state = Model::kFailed;
  Say(__LINE__, CStr("Particle2dServer: cannot add emitter file ") + item->emitterFile);
  return false;
}

PyroParticles::IPyroParticleEmitter* Particles2dServer::CreateEmitter(int handle, const CStr& emitter) {
  auto* item = static_cast<Particle2dModel*>(PeekItem(handle));
  if (!item) return nullptr;
  if (item->state == Model::kNotLoaded) LoadItem(item);
  if (item->state != Model::kLoaded || !item->effect) return nullptr;
  return item->effect->CreateEmitter(emitter.c_str());
}

PyroParticles::IPyroParticleEmitter* Particles2dServer::CreateEmitterByName(const CStr& name, const CStr& emitter) {
  // The search ends at the first match, even if that item gives no emitter.
  for (int i = 0; i < GetItemCount(); ++i) {
    if (PeekItem(i)->name == name) return CreateEmitter(i, emitter);
  }
  return nullptr;
}

PyroParticles::IPyroParticleEmitter* Particles2dServer::CreateFirstEmitter(const CStr& name) {
  for (int i = 0; i < GetItemCount(); ++i) {
    auto* item = static_cast<Particle2dModel*>(PeekItem(i));
    // Unlike CreateEmitter, this does not load anything: an unloaded or failed item is passed
    // over, and a later one of the same name can still be taken.
    if (item->state != Model::kLoaded || !item->effect || !(item->name == name)) continue;
    const char* first = item->effect->GetEmitterName(0);
    return first ? item->effect->CreateEmitter(first) : nullptr;
  }
  return nullptr;
}

}  // namespace tln
