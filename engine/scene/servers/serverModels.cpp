#include "engine/scene/servers/serverModels.h"

#include <cstring>

#include "engine/scene/servers/Model/MaterialManager.h"
#include "engine/scene/servers/ServerCommon.h"

namespace tln {

ModelsServer::ModelsServer() {
  if (MaterialManager* materials = MaterialManager::Get()) materials->Init();
}

ModelsServer::~ModelsServer() {
  if (MaterialManager* materials = MaterialManager::Get()) materials->Clear();
}

bool ModelsServer::AcceptsItemName(const CStr& name) {
  return std::strchr(name.c_str(), '.') && NameExtension(name) == "xml";
}

bool ModelsServer::LoadItem(Model* item) {
  if (item->state == Model::kFailed) return false;
  item->state = Model::kLoaded;
  return true;
}

}  // namespace tln
