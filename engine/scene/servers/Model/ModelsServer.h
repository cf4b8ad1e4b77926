#pragma once
// Placeholder: the models server's least form until the resource servers land. Being made
// loads the material effects and the default material (MaterialManager::Init); going clears
// every material and effect (MaterialManager::Clear). It holds no models.
#include "engine/scene/DataServer.h"

namespace tln {

class ModelsServerPlaceholder : public DataServer {
 public:
  ModelsServerPlaceholder();
  ~ModelsServerPlaceholder() override;
};

}  // namespace tln
