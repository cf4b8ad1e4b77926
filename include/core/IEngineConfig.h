#pragma once
// The head of the engine configuration as a plug-in reaches it. Kernel::GetEngineCfg hands
// out the engine's EngineConfig, which has this as its first base, so a plug-in, which does
// not link the engine, finds the fields below at the configuration's own address. Their
// order is part of the plug-ins' binary boundary.
namespace tln {

class IEngineConfig {
 public:
  IEngineConfig(const IEngineConfig&) = delete;
  IEngineConfig& operator=(const IEngineConfig&) = delete;
  virtual ~IEngineConfig() = default;

  // The application's main window; the input plug-in checks it at initialisation.
  void* m_mainWnd = nullptr;

 protected:
  IEngineConfig() = default;
};

}  // namespace tln
