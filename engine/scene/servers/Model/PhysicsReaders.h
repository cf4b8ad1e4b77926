#pragma once
// Installs what the physics layer's compound objects read of a model instance and of a skeleton
// (the layer sits below the models and cannot include them).
namespace tln {

void InstallPhysicsObjectReaders();

}  // namespace tln
