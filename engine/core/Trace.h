#pragma once
// Scope tracing: a traced function or block writes an enter line on construction, which
// deepens the log's indentation, and a leave line on destruction.
#include <string>

#include "core/Kernel.h"
#include "core/stringtln.h"
#include "engine/core/Log.h"

namespace tln {

template <const char* Enter, const char* Exit>
class ScopeTrace {
 public:
  explicit ScopeTrace(const char* name) : m_name(name ? name : "") {
    if (g_Kernel && g_Kernel->m_Log) g_Kernel->m_Log->WriteEnter(CStr((Enter + m_name).c_str()), 4);
  }
  ~ScopeTrace() {
    if (g_Kernel && g_Kernel->m_Log) g_Kernel->m_Log->WriteLeave(CStr((Exit + m_name).c_str()), 4);
  }
  ScopeTrace(const ScopeTrace&) = delete;
  ScopeTrace& operator=(const ScopeTrace&) = delete;

 private:
  std::string m_name;
};

inline constexpr char kEnterFunction[] = "Enter function: ";
inline constexpr char kExitFunction[] = "Exit function: ";
inline constexpr char kEnterBlock[] = "Enter block: ";
inline constexpr char kExitBlock[] = "Exit block: ";

using FunctionTrace = ScopeTrace<kEnterFunction, kExitFunction>;
using BlockTrace = ScopeTrace<kEnterBlock, kExitBlock>;

}  // namespace tln
