// Arbitrary bytes as "data/FileServer.cfg": loading must give true or false (with the log
// lines), never crash, hang or touch memory it does not own; names then resolve through
// whatever folders were read.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/Kernel.h"
#include "core/stringtln.h"
#include "engine/file/FileServer.h"

namespace {

// A folder of this process's own holding the configuration, removed at exit.
char g_root[] = "/tmp/TlnFuzzCfg_XXXXXX";

void RemoveRoot() {
  const std::string root(g_root);
  ::unlink((root + "/Data/FileServer.cfg").c_str());
  ::rmdir((root + "/Data").c_str());
  ::rmdir(root.c_str());
}

const char* Root() {
  static const bool made = [] {
    if (!mkdtemp(g_root)) return false;
    ::mkdir((std::string(g_root) + "/Data").c_str(), 0777);
    std::atexit(&RemoveRoot);
    return true;
  }();
  return made ? g_root : "/tmp";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const std::string file = std::string(Root()) + "/Data/FileServer.cfg";
  FILE* f = std::fopen(file.c_str(), "wb");
  if (!f) return 0;
  if (size) std::fwrite(bytes, 1, size, f);
  std::fclose(f);

  tln::fs::FileServer server;
  server.LoadConfig(CStr("data/FileServer.cfg"), CStr(Root()));
  // A second load over the first, as the reload command does.
  server.LoadConfig(CStr("data/FileServer.cfg"), CStr(Root()));

  for (const auto& folder : server.GetFolders()) {
    tln::fs::FileServer::ResolvedName r;
    const CStr name = CStr("%") + folder.name + CStr("%/x.txt");
    server.ResolveName(r, name);
    CStr out;
    server.GetAliasedName(out, r.packagePath);
    server.GetAliasedName(out, r.diskPath);
  }
  return 0;
}
