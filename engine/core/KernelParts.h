#pragma once
// The kernel's own parts that its composition (which builds the kernel with the services of
// the layers above the core) sets up and tears down.

namespace tln {

// The registry of named objects: made once (true when it exists), emptied and freed at the end.
bool OpenNamedObjects();
void CloseNamedObjects();

}  // namespace tln
