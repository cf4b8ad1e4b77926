// Arbitrary bytes as "data/FileServer.cfg": loading must give true or false (with the log
// lines), never crash, hang or touch memory it does not own; names then resolve through
// whatever folders were read, and are looked up, opened, listed and aliased through them and
// through the packages the configuration attached. The data folder holds the configuration,
// a file "a.txt" and a package "p.gdp" holding "a.txt" and "sub/b.txt", for the seeds to name.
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
#include "engine/file/FileStream.h"
#include "engine/file/Package.h"

namespace {

// A folder of this process's own holding the configuration, removed at exit.
char g_root[] = "/tmp/TlnFuzzCfg_XXXXXX";

void RemoveRoot() {
  const std::string root(g_root);
  for (const char* name : {"/Data/FileServer.cfg", "/Data/a.txt", "/Data/p.gdp"}) ::unlink((root + name).c_str());
  ::rmdir((root + "/Data").c_str());
  ::rmdir(root.c_str());
}

// The package, made by the server's own writer.
bool MakePackage(const std::string& path) {
  tln::fs::FileServer server;
  const int id = server.AttachPackage(CStr(path.c_str()), true, true);
  tln::fs::Package* package = id >= 0 ? server.GetPackage(id) : nullptr;
  if (!package) return false;
  for (const char* name : {"a.txt", "sub/b.txt"}) {
    tln::fs::Package::PackFile* file = package->FindFile(name, nullptr, true);
    if (!file || file->WriteAt(package, name, 0, 5) != 5) return false;
  }
  return server.DetachPackageById(id);
}

const char* Root() {
  static const bool made = [] {
    if (!mkdtemp(g_root)) return false;
    const std::string data = std::string(g_root) + "/Data";
    ::mkdir(data.c_str(), 0777);
    std::atexit(&RemoveRoot);
    if (FILE* f = std::fopen((data + "/a.txt").c_str(), "wb")) {
      std::fputs("plain", f);
      std::fclose(f);
    }
    return MakePackage(data + "/p.gdp");
  }();
  return made ? g_root : "/tmp";
}

// A name looked up, opened and read, and its disk path aliased back.
void Reach(tln::fs::FileServer& server, const CStr& name) {
  tln::fs::FileServer::ResolvedName r;
  server.ResolveName(r, name);
  CStr out;
  server.GetAliasedName(out, r.packagePath);
  server.GetAliasedName(out, r.diskPath);
  server.GetAliasedName(out, r.fullPath);
  server.GetRealPath(out, name);
  server.GetDiskPath(name, out);
  server.FileExists(name.c_str());
  tln::fs::FileStream stream(&server);
  if (stream.Open(name, tln::fs::IFileStream::kModeRead)) {
    char bytes[8];
    stream.Read(bytes, sizeof bytes);
    stream.Close();
  }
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

  for (const char* name : {"a.txt", "sub/b.txt", "data/a.txt", "%", "%x", "./a.txt", "/a.txt"}) Reach(server, CStr(name));
  for (const auto& folder : server.GetFolders()) {
    const CStr alias = CStr("%") + folder.name + CStr("%");
    for (const char* tail : {"/x.txt", "/a.txt", "sub/b.txt", ""}) Reach(server, alias + CStr(tail));
    CStrSet found;
    server.FindFiles(alias + CStr("/*.txt"), found, false);
    server.FindFolders(alias, found, false);
  }
  // The data folder is the target's own: listed to the bottom, packages included.
  CStrSet found;
  server.FindFiles(CStr("*.txt"), found, true);
  server.FindFolders(CStr(""), found, true);
  server.DetachPackage(CStr("data/p.gdp"));
  return 0;
}
