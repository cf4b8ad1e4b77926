#include "engine/file/FileServer.h"
#include "engine/file/Package.h"

namespace tln::fs {

// What the file server attaches: a closed package bound to it (or null when memory is out).
Package* CreateDiskPackage(FileServer* server) { return new (std::nothrow) Package(server); }

}  // namespace tln::fs
