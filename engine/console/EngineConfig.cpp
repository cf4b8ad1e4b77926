/*
 * Creates the console, fills the table of configuration variables with their defaults and
 * registers each variable with that console. The constructor goes through the header's list, then
 * the video texts and marker colours, and the destructor takes the same three groups out again.
 * Log lines reach the console through a sink that finds this table through the kernel, so g_Kernel
 * and its class manager must exist before construction. Model and ground-height queries go to a
 * replaceable set of function pointers, with fixed results when none is installed.
 */
#include "engine/console/EngineConfig.h"

#include "core/ClassManager.h"
#include "core/Kernel.h"
#include "engine/console/ConsoleImp.h"
#include "engine/core/Log.h"

namespace tln {
namespace {

// The marker colours' defaults, 0xRRGGBB; alpha 0.
constexpr uint32_t kMarkerColors[EngineConfig::kMarkerColorCount] = {
    0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080, 0x808000, 0x808080,
    0x808080, 0x0000FF, 0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF,
};

constexpr int kBoxModel = 0x1000000;

// The log's echo: written lines reach the console while the kernel's table says so.
bool EchoLogLine(const char* text, size_t, bool always) {
  EngineConfig* cfg = g_Kernel ? g_Kernel->m_engineCfg : nullptr;  // null while the kernel builds it
  if (!cfg) return false;
  const bool on = cfg->LogToConsole();
  // A line marked always is printed even with the echo switched off, but the result still reports
  // the switch alone.
  if (text && (on || always)) {
    if (IConsole* console = cfg->GetConsole()) console->Print(CStr(text) + CStr("\n"));
  }
  return on;
}

}  // namespace

EngineConfig::EngineConfig() {
  g_Kernel->m_classManager->RegisterClass(&IConsole::StaticClass());
  ConsoleImp* console = new ConsoleImp();
  if (console) {
    // This reference belongs to the table and is given back by the Release that ends the
    // destructor.
    console->AddRef();
    g_Kernel->RegisterObject(console, "console");
  }
  m_console = console;
  Log::SetEchoSink(&EchoLogLine);

  auto add = [console](CVar& var, const char* name, const char* text, int kind, int flags) {
    // Init comes first so that the console is handed a variable that already has its name and
    // default.
    var.Init(name, text, kind, flags);
    if (console) console->RegisterVariable(&var, nullptr);
  };
// The member's own name becomes its console name, and a kind such as Bool becomes CVar::kBool.
#define TLN_REGISTER_ENGINE_CVAR(name, kind, text, flags) add(name, #name, text, CVar::k##kind, flags);
  TLN_ENGINE_CONFIG_VARIABLES(TLN_REGISTER_ENGINE_CVAR)
#undef TLN_REGISTER_ENGINE_CVAR

  char name[32];
  for (int i = 0; i < kVideoCount; ++i) {
    str_detail::FormatC(name, sizeof name, "video%02d", i);
    add(video[i], name, "", CVar::kText, CVar::kFlagNormal);
  }
  for (int i = 0; i < kMarkerColorCount; ++i) {
    const uint32_t c = kMarkerColors[i];
    char text[64];
    // Written as red, green, blue, alpha in decimal: 0x000080 becomes "0 0 128 0".
    str_detail::FormatC(text, sizeof text, "%d %d %d %d", static_cast<int>((c >> 16) & 0xFF),
                        static_cast<int>((c >> 8) & 0xFF), static_cast<int>(c & 0xFF), static_cast<int>(c >> 24));
    str_detail::FormatC(name, sizeof name, "markerColor%d", i);
    add(markerColor[i], name, text, CVar::kColor, CVar::kFlagNormal);
  }
}

EngineConfig::~EngineConfig() {
  IConsole* console = m_console;
  // Cleared first: the log's echo must not reach a console that is going away.
  m_console = nullptr;
  if (!console) return;
  // The console may outlive this table (another holder of a reference): it must not keep
  // pointers to the variables destroyed with it.
#define TLN_UNREGISTER_ENGINE_CVAR(name, kind, text, flags) console->UnregisterVariable(&name);
  TLN_ENGINE_CONFIG_VARIABLES(TLN_UNREGISTER_ENGINE_CVAR)
#undef TLN_UNREGISTER_ENGINE_CVAR
  for (CVar& v : video) console->UnregisterVariable(&v);
  for (CVar& v : markerColor) console->UnregisterVariable(&v);
  // The name is removed only while it still stands for this console; another object registered
  // under it stays.
  if (g_Kernel->FindObject("console") == console) g_Kernel->UnregisterObject("console");
  console->Release();
}

namespace {
constinit const EngineConfigAnswers* g_answers = nullptr;
}  // namespace

// Only the pointer is kept, so the structure must stay alive while installed; null brings back the
// fixed results.
void SetEngineConfigAnswers(const EngineConfigAnswers* answers) { g_answers = answers; }

int EngineConfig::GetModelId(const char* name) {
  // An installed function gets empty names too, with null turned into ""; the -1 below applies
  // only without one.
  if (g_answers && g_answers->modelId) return g_answers->modelId(CStr(name ? name : ""));
  if (!name || !*name) return -1;
  if (g_Kernel && g_Kernel->m_Log) {
    const CStr text = CStr("Warning: Unknown model '") + CStr(name) + CStr("' use BOX_MODEL");
    g_Kernel->m_Log->WriteAt(".\\core\\EngineConfig", 0, text.c_str(), 20);
  }
  return kBoxModel;
}

float EngineConfig::GetGroundHeight(float x, float z) {
  return g_answers && g_answers->groundHeight ? g_answers->groundHeight(x, z) : 0.0f;
}

int EngineConfig::LoadVariables(const CStr& fileName) { return m_console ? m_console->LoadVariables(fileName) : 0; }

int EngineConfig::SaveVariables(const CStr& fileName) { return m_console ? m_console->SaveVariables(fileName) : 0; }

}  // namespace tln
