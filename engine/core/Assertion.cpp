/*
 * Routes assertion reports through one atomically held handler pointer and provides the two ways
 * to end the process. The default handler only writes text, while FatalStop and CoreCheckFailed
 * flush the error stream and do not return.
 */
#include "engine/core/Assertion.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "core/Kernel.h"
#include "core/check.h"
#include "core/stringtln.h"
#include "engine/core/Log.h"

namespace tln {
namespace {

std::atomic<AssertionHandler> g_handler{&WriteAssertionReport};

}  // namespace

AssertionHandler SetAssertionHandler(AssertionHandler handler) {
  // The swap and the read of the old handler are one atomic step, and null is replaced first, so
  // the stored pointer is never null.
  return g_handler.exchange(handler ? handler : &WriteAssertionReport);
}

AssertionHandler GetAssertionHandler() { return g_handler.load(); }

void WriteAssertionReport(const CStr& location, const CStr& expression) {
  CStr text = CStr("Assertion failed at ") + location + CStr("\nexpression ") + expression;
  if (g_Kernel && g_Kernel->m_Log) {
    g_Kernel->m_Log->WriteAt(".\\tlnapp", 3516, text.c_str(), 18);
  } else {
    std::fprintf(stderr, "%s\n", text.c_str());
  }
}

void FatalStop(const char* message) {
  KernelLog(".\\core\\Kernel", 0, message, 24);
  std::fprintf(stderr, "%s\n", message);
  std::fflush(stderr);
  // _Exit runs no static destructors or atexit functions.
  std::_Exit(1);
}

void CoreCheckFailed(const char* expression, const char* file, int line) {
  std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", expression, file, line);
  std::fflush(stderr);
  std::abort();
}

}  // namespace tln
