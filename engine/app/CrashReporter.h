#pragma once
// The crash reporter's settings, made once at start-up. Placeholder: the reporter is a stand-in
// that records what it is told and sends nothing; the fault itself is reported by the crash
// handler (engine/core/CrashHandler.h), which start-up installs here.
#include <string>
#include <vector>

namespace tln {

struct CrashReporterSettings {
  bool filterInstalled = false;
  std::string appName;
  std::string supportEmail;  // a setting with no built-in value
  unsigned flags = 0;
  int reportFormat = 0;
  int dumpType = 0;
  std::string reportFolder;
  int dialogMessage = 0;
  std::string dialogText;
  bool postErrorHandler = false;
  bool preErrorHandler = false;
  std::vector<std::string> logFiles;  // what the pre-error handler adds to a report
  std::string supportHost;            // a setting with no built-in value
  int supportPort = 0;
  bool terminateHandler = false;
};

// The settings made so far (empty before SetupCrashReporter).
CrashReporterSettings& GetCrashReporterSettings();
// The support address and host the next set-up gives the reporter (empty by default).
void SetCrashSupport(const std::string& email, const std::string& host);
// Installs the crash handler and makes the reporter's settings in their order.
void SetupCrashReporter();
// Saves a snapshot with no file name (the stand-in records nothing more).
void CrashPostErrorHandler();
// Adds the log file the kernel actually writes to the report.
void CrashPreErrorHandler();

}  // namespace tln
