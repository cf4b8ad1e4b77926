// Any bytes as an XML document of the game's state: the global properties file (its
// "Properties" element), a saved game's game-time node and its "Player" node with the game
// mode. Reading must neither crash nor read outside the text; a number outside its range keeps
// its field, and the game state stays one the game runs in.
#include <cstddef>
#include <cstdint>

#include "ai/GameTime.h"
#include "ai/GlobalProperties.h"
#include "core/Kernel.h"
#include "core/ref_ptr.h"
#include "engine/file/XmlFile.h"
#include "game/Talon3d.h"
#include "tests/support/memory_stream.h"

namespace {

using tln_test::MemoryStream;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

bool IsGameState(int s) { return s == game::GS_GAME || (s >= game::GS_CINEMATIC && s <= game::GS_WINDOW); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static game::CTalon3d* app = new game::CTalon3d();  // one for the run: it registers "TLN"
  MemoryStream stream(data, size);
  ref_ptr<tln::cmn::XmlFile> xml(g_Kernel->CreateXmlFile());
  if (!xml || !xml->Load(&stream, false) || xml->GetError()) return 0;
  ref_ptr<tln::cmn::XmlNode> root(xml->CreateNode(0, nullptr));
  if (!root || !xml->FirstChild(root.get())) return 0;

  ref_ptr<tln::cmn::XmlNode> properties(xml->CreateNode(0, nullptr));
  xml->FirstChild(properties.get(), "Properties");
  ai::GlobalProperties p;
  p.LoadFromXml(xml.get(), properties.get());

  ai::GameTime clock;
  clock.Set(42);
  clock.LoadFromXml(xml.get(), root.get());
  const char* seconds = root->GetAttribute("Seconds");
  if (!seconds || !*seconds) Check(clock.Get() == 42);

  game::g_GameState = game::GS_GAME;
  app->LoadState(xml.get(), root.get());
  Check(IsGameState(game::g_GameState));
  return 0;
}
