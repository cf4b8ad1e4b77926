#pragma once
// The in-game console's script-visible interface and the handler interface of console
// commands and variables.
//
// Thread use: Print (and ClearText, the scrolling operations, Resize) may be called from any
// thread; they take the console's own lock and never write to the log, so a caller holding
// the log's lock may print (lock order: log, then console). The log echoes its lines with
//   EngineConfig* cfg = g_Kernel->m_engineCfg;
//   if (cfg && cfg->LogToConsole()) if (IConsole* c = cfg->GetConsole()) c->Print(text + "\n");
// Registration, ExecuteCommand and the line editor belong to the main thread.
#include "engine/core/AppEvent.h"
#include "engine/console/CVar.h"
#include "engine/console/ConsoleArgs.h"
#include "engine/script/Scriptable.h"

namespace tln {

class IConHandler {
 public:
  IConHandler() = default;
  IConHandler(const IConHandler&) = default;
  IConHandler& operator=(const IConHandler&) = default;

  // A registered command was entered; the result is not used by the console.
  virtual int OnConsoleCommand(int id, ConsoleArgs* args) = 0;
  // A variable registered with this handler was entered: true lets the console set it (when
  // the line carries a value) or show it; false makes the console only show it.
  virtual bool OnConsoleVariable(CVar* var, ConsoleArgs* args) = 0;

 protected:
  ~IConHandler() = default;
};

class IConsole : public Object, public IEventHandler {
 public:
  TLN_DECLARE_CLASS()

  virtual void RegisterCommand(const char* name, int id, IConHandler* handler) = 0;
  virtual void RegisterVariable(CVar* var, IConHandler* handler) = 0;
  virtual void UnregisterVariable(CVar* var) = 0;
  virtual int Init(int width, int height) = 0;
  virtual void ClearText() = 0;
  virtual int Resize(int width, int height) = 0;
  virtual void Print(const CStr& text) = 0;
  virtual int Render() = 0;
  virtual void Draw() = 0;
  virtual void SetOverlay(bool on) = 0;
  virtual void SetOverlayLines(int count) = 0;
  virtual bool DumpText(const char* fileName) = 0;
  virtual void ScrollUp(int lines) = 0;
  virtual void ScrollDown(int lines) = 0;
  virtual void ScrollToStart() = 0;
  virtual void ScrollToEnd() = 0;
  virtual bool IsOpen() = 0;
  virtual bool Show(bool open) = 0;
  virtual bool Toggle() = 0;
  virtual void SetScreenSize(float fraction) = 0;
  virtual int InputLine(const CStr& line) = 0;
  virtual void ExecuteCommand(const CStr& line) = 0;
  virtual int LoadVariables(const CStr& fileName) = 0;
  virtual int SaveVariables(const CStr& fileName) = 0;
  // Forgets every command registered with this handler (a handler that goes away before
  // the console); null does nothing.
  virtual void UnregisterCommands(IConHandler* handler) = 0;
};

}  // namespace tln
