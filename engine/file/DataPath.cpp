/*
 * Judges a name by its text alone, and explains a failed read by asking the file server first and
 * then the disk.
 */
#include "engine/file/DataPath.h"

#include <sys/stat.h>

#include <cstring>

#include "engine/file/FileServer.h"

namespace tln::fs {

bool LeavesDataFolder(const CStr& name) {
  const char* p = name.c_str();
  if (p[0] == '/' || p[0] == '\\' || p[0] == ':' || (p[0] && p[1] == ':')) return true;
  for (const char* part = p; *part;) {
    const char* end = part + std::strcspn(part, "/\\");
    // Only a whole segment counts: "a/../b" is refused, "a..b" is not.
    if (end - part == 2 && part[0] == '.' && part[1] == '.') return true;
    part = *end ? end + 1 : end;
  }
  return false;
}

const char* ReadFailureReason(FileServer* server, const CStr& name) {
  if (!server || !server->FileExists(name.c_str())) return "not found";
  CStr disk;
  struct stat st;
  // Without a disk path, or when stat fails, the general answer below is given.
  if (server->GetDiskPath(name, disk) && ::stat(disk.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return "is not a regular file";
  return "cannot be opened";
}

}  // namespace tln::fs
