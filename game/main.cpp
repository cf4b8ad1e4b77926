// The program entry. For now it starts the kernel, configures it on the data folder, shows
// the memory counters and the registered classes, and exits.
#include <cstdio>
#include <cstring>

#include "core/ClassManager.h"
#include "core/Kernel.h"
#include "core/stringtln.h"

int main(int argc, char** argv) {
  const char* dataRoot = ".";
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "-path") == 0) dataRoot = argv[i + 1];
  }

  tln::Kernel* kernel = g_Kernel;
  bool configured = kernel->InitFileServer(CStr(dataRoot));
  bool logged = kernel->CreateLog(CStr("Corvex.log"));
  kernel->LogPrintf("Corvex started on data folder %s", dataRoot);

  std::printf("Corvex\n");
  std::printf("data folder: %s (%s)\n", dataRoot, configured ? "configured" : "file server not configured yet");
  std::printf("log: %s\n", logged ? "Corvex.log" : "not started");
  std::printf("memory: used %d bytes, reserved %d bytes, overhead %d bytes\n", kernel->GetUsedBytes(),
              kernel->GetReservedBytes(), kernel->GetOverheadBytes());
  std::printf("classes:\n");
  for (const tln::Class* cls : kernel->m_classManager->GetClasses()) {
    if (cls) std::printf("  %2d 0x%08X %s\n", cls->m_index, static_cast<unsigned>(cls->m_id), cls->m_name);
  }
  std::printf("named objects: script server %s, console %s\n", kernel->FindObject("script server") ? "yes" : "no",
              kernel->FindObject("console") ? "yes" : "no");
  return 0;
}
