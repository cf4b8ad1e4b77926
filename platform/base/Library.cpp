/*
 * Turns a library name into a path beside the executable, loads it with dlopen and looks up
 * symbols in it. An object holds one handle at a time: loading again unloads the previous library,
 * which makes symbols taken from it invalid.
 */
#include "platform/base/Library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

namespace tln {

std::string ExecutableFolder() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return ".";
  // readlink adds no terminating zero, so the length comes from its result.
  std::string path(buf, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Drops any folder and a .dll ending in either case: "bin\Foo.DLL" gives "Foo.so" in the
// executable's folder.
std::string Library::ResolvePath(const std::string& name) {
  std::string base = name;
  size_t slash = base.find_last_of("/\\");
  if (slash != std::string::npos) base = base.substr(slash + 1);
  if (base.size() > 4) {
    std::string ext = base.substr(base.size() - 4);
    for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (ext == ".dll") base.resize(base.size() - 4);
  }
  return ExecutableFolder() + "/" + base + ".so";
}

bool Library::Load(const std::string& name) { return LoadPath(ResolvePath(name)); }

bool Library::LoadPath(const std::string& path) {
  Unload();
  m_path = path;
  m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!m_handle) {
    const char* err = dlerror();
    m_error = err ? err : "cannot load library";
    return false;
  }
  m_error.clear();
  return true;
}

void Library::Unload() {
  if (m_handle) {
    dlclose(m_handle);
    m_handle = nullptr;
  }
}

void* Library::GetSymbol(const char* name) {
  if (!m_handle) return nullptr;
  // Clears any older error, so the message read below belongs to this lookup.
  dlerror();
  void* sym = dlsym(m_handle, name);
  if (!sym) {
    const char* err = dlerror();
    m_error = err ? err : "symbol not found";
  }
  return sym;
}

}  // namespace tln
