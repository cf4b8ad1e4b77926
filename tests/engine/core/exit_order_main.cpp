// The kernel is built before every global object of a program that links GoogleTest, and is
// destroyed after all of them: a global built here allocates through the hooks and frees
// at exit, when the kernel's services must still be there.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "core/ClassManager.h"
#include "core/Kernel.h"

namespace {

struct LateGlobal {
  std::vector<int>* blocks;
  bool kernelAtConstruction;
  LateGlobal() : blocks(new std::vector<int>(1000, 1)), kernelAtConstruction(g_Kernel != nullptr) {}
  ~LateGlobal() {
    bool alive = g_Kernel && g_Kernel->m_classManager && g_Kernel->FindObject("console") &&
                 g_Kernel->FindObject("script server");
    delete blocks;
    std::printf("%s\n", kernelAtConstruction && alive ? "kernel outlived the globals" : "kernel order broken");
    std::fflush(stdout);
  }
};
LateGlobal g_late;

TEST(ExitOrder, KernelExistsInMain) { EXPECT_NE(g_Kernel, nullptr); }

}  // namespace
