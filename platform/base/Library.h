#pragma once
// Loading plug-in libraries. Names keep the original form ("tactor.dll"); the loader maps
// them to the shared object of the same base name in the executable's own folder and loads
// it by full path, never through a search path.
#include <string>

namespace tln {

class Library {
 public:
  Library() = default;
  ~Library() { Unload(); }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // "name.dll" (or "name") -> "<executable folder>/name.so". False on failure; LastError()
  // then says why.
  bool Load(const std::string& name);
  // Loads an exact path (tests use it).
  bool LoadPath(const std::string& path);
  void Unload();
  bool IsLoaded() const { return m_handle != nullptr; }
  // The exported symbol, or null.
  void* GetSymbol(const char* name);
  const std::string& LastError() const { return m_error; }
  const std::string& Path() const { return m_path; }

  // The full path that Load would open for a name.
  static std::string ResolvePath(const std::string& name);

 private:
  void* m_handle = nullptr;
  std::string m_path;
  std::string m_error;
};

// The folder of the running executable (no trailing '/').
std::string ExecutableFolder();

}  // namespace tln
