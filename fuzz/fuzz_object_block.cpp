// Any bytes as an object's binary block: loading must neither crash nor read past the bytes
// given, and must either refuse (0 used, the name kept) or use exactly 8 + length + 1 bytes
// (8 for an empty name) and give a name that saves back to the same leading bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/script/Scriptable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so the address sanitizer sees any read past the end.
  std::vector<uint8_t> block(data, data + size);
  tln::Object obj;
  obj.SetName(CStr("kept"));
  int used = -1;
  obj.LoadFromMemory(block.empty() ? nullptr : block.data(), block.size(), &used);

  if (used == 0) {
    if (!(obj.GetName() == "kept")) std::abort();
    return 0;
  }
  if (used < 8 || static_cast<size_t>(used) > size) std::abort();
  if (used == 8) {
    if (!(obj.GetName() == "kept")) std::abort();
    return 0;
  }
  // A name was taken: saving it again gives a block no longer than the one read, and the
  // same bytes up to its terminator.
  const int saveSize = obj.GetSaveSize();
  if (saveSize > used) std::abort();
  std::vector<uint8_t> out(static_cast<size_t>(saveSize));
  obj.SaveToMemory(out.data());
  if (std::memcmp(out.data(), data, 4) != 0) std::abort();
  if (std::memcmp(out.data() + 8, data + 8, out.size() - 8) != 0) std::abort();
  return 0;
}
