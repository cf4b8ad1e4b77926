#pragma once
// Facts about the machine and the process for the start-up log: the folders, the system's
// version, the processor's vendor and its feature bits.
#include <string>
#include <utility>
#include <vector>

namespace tln::win {

struct OsVersion {
  int major = 0;
  int minor = 0;
  int build = 0;
};

// The working directory ("" when it cannot be read).
std::string GetWorkingDirectory();
// The running program's own path ("" when it cannot be read).
std::string GetExecutablePath();
// The kernel release's first three numbers ("6.1.0-13-amd64" gives 6, 1, 0); zeros when the
// release cannot be read. ParseOsRelease reads one such text the same way.
OsVersion GetOsVersion();
OsVersion ParseOsRelease(const char* release);
// The processor's 12-character vendor text ("" on a processor that has none).
std::string GetCpuVendor();
// Whether the processor reports the MMX instructions.
bool CpuHasMmx();
// Tells the user of a failure that stops the program, on standard error (a message box would
// wait for a click that a run without a person never gives).
void ShowErrorMessage(const std::string& text, const std::string& caption);
// The (text, caption) pairs told so far, oldest first, for tests.
const std::vector<std::pair<std::string, std::string>>& ShownErrorMessages();
void ClearShownErrorMessages();

}  // namespace tln::win
