#include "engine/scene/servers/serverModels.h"

#include <cstring>

#include "engine/scene/servers/ServerCommon.h"

namespace tln {

bool ModelsServer::Init() {
  DataServer::Init();
  // Placeholder: MaterialManager::Init goes here once the materials are merged.
  return true;
}

void ModelsServer::Clear() {
  DataServer::Clear();
  // Placeholder: MaterialManager::Clear goes here once the materials are merged.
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
