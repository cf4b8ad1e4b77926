#pragma once
// Hands the physics layer the reader of a model's cloth data: the render mesh's vertices
// (skinned by the bone matrices a cloth is given as its skinning data) and triangles, and the
// cloth geometry's settings, attachments and wind.
namespace tln {

void InstallClothSourceReader();

}  // namespace tln
