/*
 * Fills one global settings record for crash reports and installs the crash handler along the way.
 * The support strings live outside that record because SetupCrashReporter resets it, so
 * SetCrashSupport must run before the set-up to have an effect on it.
 */
#include "engine/app/CrashReporter.h"

#include "core/Kernel.h"
#include "engine/app/Application.h"
#include "engine/core/CrashHandler.h"
#include "engine/core/Log.h"

namespace tln {
namespace {

CrashReporterSettings g_settings;
std::string g_supportEmail;
std::string g_supportHost;

}  // namespace

CrashReporterSettings& GetCrashReporterSettings() { return g_settings; }

void SetCrashSupport(const std::string& email, const std::string& host) {
  g_supportEmail = email;
  g_supportHost = host;
}

void CrashPostErrorHandler() {}

void CrashPreErrorHandler() {
  // The log under the name and folder it was really opened with.
  const Log* log = g_Kernel ? g_Kernel->m_Log : nullptr;
  if (log && log->logStarted() && log->getLogFileName()[0]) g_settings.logFiles.push_back(log->getLogFileName());
}

void SetupCrashReporter() {
  CrashReporterSettings& s = g_settings;
  // Also empties logFiles, so a second set-up does not keep the first one's log name.
  s = CrashReporterSettings{};
  InstallCrashHandler(0, true);
  s.filterInstalled = CrashSignalHandlersInstalled();
  s.appName = "Corvex";
  s.supportEmail = g_supportEmail;
  s.flags = 0x35;
  s.reportFormat = 2;
  s.dumpType = 1;
  CStr profile;
  if (g_App) g_App->GetProfileFolder(profile);
  s.reportFolder = profile.c_str();
  s.dialogMessage = 2;
  s.dialogText = "Please press the 'Close' button and then get the latest generated file \n"
                 " from <Game's folder>\\exceptions and send it to " +
                 s.supportEmail;
  s.postErrorHandler = true;
  s.preErrorHandler = true;
  // Must follow the reset above, which would otherwise discard the name added here.
  CrashPreErrorHandler();
  s.supportHost = g_supportHost;
  s.supportPort = 9999;
  s.terminateHandler = true;
}

}  // namespace tln
