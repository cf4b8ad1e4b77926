#pragma once
// Where the kernel's assertion reports go. The application's wiring installs its handler; until
// then a report is written to the log (or to the standard error stream when there is no
// log yet). A report never stops the program or releases anything: stopping is the
// separate, explicit FatalStop.
class CStr;

namespace tln {

using AssertionHandler = void (*)(const CStr& location, const CStr& expression);

// Installs a handler (null restores the default); returns the previous one.
AssertionHandler SetAssertionHandler(AssertionHandler handler);
AssertionHandler GetAssertionHandler();

// Writes "Assertion failed at <location>\nexpression <expression>" as an information line
// (source ".\tlnapp", line 3516), or to stderr when no log exists.
void WriteAssertionReport(const CStr& location, const CStr& expression);

// Reports the message and ends the process with status 1.
[[noreturn]] void FatalStop(const char* message);

}  // namespace tln
