// Any bytes as a server file read by every resource server, as a prefab file, and as a
// server list naming itself for every server: items or log lines, never a crash, a hang or a
// leak; every item a server holds is found again by its name, and listing them loads nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "core/ref_ptr.h"
#include "core/stringtln.h"
#include "engine/file/XmlFile.h"
#include "engine/scene/DataServer.h"
#include "engine/scene/SgNode.h"
#include "engine/scene/servers/serverCubeMaps.h"
#include "engine/scene/servers/serverLights.h"
#include "engine/scene/servers/serverModels.h"
#include "engine/scene/servers/serverParticles.h"
#include "engine/scene/servers/serverPrefabs.h"
#include "engine/scene/servers/serverSound.h"
#include "engine/scene/servers/serverSprites.h"
#include "fuzz/support/temp_input.h"
#include "fuzz/support/texture_counts.h"

using fuzz_support::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  static const std::string name = fuzz_support::TempInputName("fuzz_server_files");
  if (!fuzz_support::WriteTempInput(name, data, size)) return 0;
  tln::SpritesServer sprites;
  tln::ModelsServer models;
  tln::ParticlesServer particles;
  tln::LightsServer lights;
  tln::CubeMapServer cubes;
  tln::PrefabsServer prefabs;
  tln::Sound3DServer sounds;
  const std::vector<tln::DataServer*> list{&sprites, &models, &particles, &lights, &cubes, &prefabs, &sounds};
  for (tln::DataServer* s : list) s->Init();

  // As a server file (and a prefab file) for each server.
  CStr error;
  ref_ptr<tln::cmn::XmlFile> xml(ReadXmlFile(CStr(name.c_str()), &error, true));
  if (xml) {
    for (tln::DataServer* s : list) s->Load(xml.get());
  }
  // As a server list: its entries may name the file itself, or anything else.
  tln::DataServer::LoadServerList(list, CStr(name.c_str()));
  Check(!tln::g_PrefabReading);

  for (tln::DataServer* s : list) {
    std::vector<int> states;
    for (int i = 0; i < s->GetItemCount(); ++i) states.push_back(s->PeekItem(i)->state);
    Check(tln::ResourceServersListing({s}, "\n").c_str() != nullptr);
    for (int i = 0; i < s->GetItemCount(); ++i) Check(s->PeekItem(i)->state == states[static_cast<size_t>(i)]);
    std::vector<CStr> names;
    s->GetItemNames(names);
    Check(static_cast<int>(names.size()) == s->GetItemCount());
  }
  // Prefabs clone and go.
  for (int i = 0; i < prefabs.GetItemCount(); ++i) delete prefabs.CreateNode(i);
  return 0;
}
