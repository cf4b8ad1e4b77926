#pragma once
// A client, the program's g_Client while it lives, whose world holds a terrain node on the heap;
// taken down in the reverse order, the world's level unset.
#include <memory>

#include "engine/client/Client.h"
#include "engine/landscape/Landscape.h"
#include "engine/world/World.h"

namespace tln_test {

inline void MakeTerrainWorld(std::unique_ptr<tln::CClient>& client, std::unique_ptr<tln::Landscape>& land) {
  client = std::make_unique<tln::CClient>();
  client->CreateWorld();
  tln::g_Client = client.get();
  land = std::make_unique<tln::Landscape>();
  land->SetWorld(client->GetWorld());
  client->GetWorld()->SetLandscape(land.get());
}

inline void DropTerrainWorld(std::unique_ptr<tln::CClient>& client, std::unique_ptr<tln::Landscape>& land) {
  if (!client) return;
  client->GetWorld()->SetLandscape(nullptr);
  land.reset();
  client->GetWorld()->SetCurrentLevel(nullptr);
  tln::g_Client = nullptr;
  client.reset();
}

}  // namespace tln_test
