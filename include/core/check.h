#pragma once
// Checks of the core headers. They stay active in release builds: a failed check is
// reported with its expression text, the header name and the line, then the program stops,
// because every caller relies on the checked precondition.

namespace tln {

// Prints "Assertion failed: <expr>, file <file>, line <line>" to the standard error stream
// and aborts.
[[noreturn]] void CoreCheckFailed(const char* expression, const char* file, int line);

}  // namespace tln

#define TLN_CHECK_AT(expr, file) \
  ((expr) ? (void)0 : ::tln::CoreCheckFailed(#expr, file, __LINE__))
