#include "engine/file/FileServer.h"

namespace tln::fs {

// The package reader replaces this: until then no package can be attached.
Package* CreateDiskPackage(FileServer*) { return nullptr; }

}  // namespace tln::fs
