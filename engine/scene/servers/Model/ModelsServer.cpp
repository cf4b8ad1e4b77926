/*
 * Ties the material manager's loaded contents to this object's lifetime; while Get returns null,
 * construction and destruction do nothing.
 */
#include "engine/scene/servers/Model/ModelsServer.h"

#include "engine/scene/servers/Model/MaterialManager.h"

namespace tln {

ModelsServerPlaceholder::ModelsServerPlaceholder() {
  if (MaterialManager* materials = MaterialManager::Get()) materials->Init();
}

ModelsServerPlaceholder::~ModelsServerPlaceholder() {
  if (MaterialManager* materials = MaterialManager::Get()) materials->Clear();
}

}  // namespace tln
