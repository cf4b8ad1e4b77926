// Disk names for the renderer's own file calls (rename, remove). The engine hands the renderer
// lower-cased names, which the file server's streams find whatever the case on disk; a
// system call given such a name directly misses a folder whose real name has capitals.
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <string>

#include "platform/renderer/RendererFiles.h"

namespace tln::render {

std::string RealCasePath(const std::string& path) {
  std::string real;
  size_t at = 0;
  if (!path.empty() && path[0] == '/') {
    real = "/";
    at = 1;
  }
  while (at < path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(at, end - at);
    std::string next = real + part;
    struct stat st;
    if (!part.empty() && part != "." && part != ".." && lstat(next.c_str(), &st) != 0) {
      // The part as given is missing: take an entry of that name in another case, if any.
      bool found = false;
      if (DIR* dir = opendir(real.empty() ? "." : real.c_str())) {
        while (const dirent* e = readdir(dir)) {
          if (strcasecmp(e->d_name, part.c_str()) == 0) {
            next = real + e->d_name;
            found = true;
            break;
          }
        }
        closedir(dir);
      }
      // Nothing below a missing folder exists: the rest goes as given.
      if (!found) return next + path.substr(end);
    }
    real = next;
    if (end < path.size()) real += "/";
    at = end + 1;
  }
  return real;
}

}  // namespace tln::render
