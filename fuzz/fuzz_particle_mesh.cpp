// Any bytes as a particle mesh file: the reader gives a mesh whose counts fit the bytes, whose
// every index names one of its vertices and whose copies stay within 16-bit indices, or refuses
// the bytes with a reason and leaves no mesh.
#include <cstdint>
#include <cstdio>

#include "engine/scene/particles/RenderTypes.h"

namespace {

void CheckAt(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_particle_mesh: check at line %d failed\n", line);
  __builtin_trap();
}
#define Check(ok) CheckAt((ok), __LINE__)

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tln::ParticleMesh mesh;
  const char* why = nullptr;
  if (!tln::ParseParticleMesh(data, size, &mesh, &why)) {
    Check(why != nullptr);
    Check(mesh.vertices.empty() && mesh.indices.empty());
    return 0;
  }
  const size_t n = mesh.vertices.size();
  Check(n > 0 && 9 + 32 * n + 2 * mesh.indices.size() <= size);
  Check(mesh.indices.size() % 3 == 0);
  for (uint16_t index : mesh.indices) Check(index < n);
  Check(mesh.copies > 0 && mesh.copies <= 200 && size_t(mesh.copies) * n <= 65536);
  return 0;
}
