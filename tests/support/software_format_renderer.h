#pragma once
// A renderer that is only a description of the meshes' software vertex format (format 6): its
// flag word and stride are the test's; everything else is the interface's default, for the
// subclasses to take over what they record.
#include "render/IRenderer.h"

#include "tests/support/null_renderer.h"

namespace tln_test {

class SoftwareFormatRenderer : public tln_test::NullRenderer {
 public:
  SoftwareFormatRenderer(unsigned flags, int stride) : softwareFlags(flags), softwareStride(stride) {}
  int Release() override { return 1; }
  int AddRef() override { return 1; }
  void* QueryInterface(int) override { return nullptr; }
  bool GetVertexFormatInfo(int format, unsigned* flags, int* stride) override {
    if (format != 6) return false;
    *flags = softwareFlags;
    *stride = softwareStride;
    return true;
  }

  unsigned softwareFlags;
  int softwareStride;
};

}  // namespace tln_test
