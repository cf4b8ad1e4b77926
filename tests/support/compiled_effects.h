#pragma once
// A copied data folder's compiledshaders/ as a start of this build finds it: the sample's
// effects as one run of the game compiled them before the tests (the folder named by
// TLN_COMPILED_EFFECTS, which CTest sets), or none, so that the start compiles them itself.
// What the source folder holds there may come from an earlier build and goes either way.
#include <cstdlib>
#include <filesystem>

namespace tln_test {

inline void UseCompiledSampleEffects(const std::filesystem::path& shaders) {
  namespace stdfs = std::filesystem;
  std::error_code ec;
  stdfs::remove_all(shaders / "compiledshaders", ec);
  const char* made = std::getenv("TLN_COMPILED_EFFECTS");
  if (made == nullptr || *made == '\0' || !stdfs::is_directory(made, ec)) return;
  stdfs::copy(made, shaders / "compiledshaders", stdfs::copy_options::recursive, ec);
}

}  // namespace tln_test
