#pragma once
// The kernel: the one service hub of the executable. This header is shared with the
// plug-ins, which receive the kernel's address from their factory and read the three
// allocator hooks directly, so the layout below is part of the plug-in boundary.
#include <cstddef>

class CStr;
class MemoryManager;

namespace tln {

class Class;
class ClassManager;
class EngineConfig;
class IScriptable;
class Log;
class ScriptServer;
namespace fs { class FileServer; }
namespace cmn { class Timer; class XmlFile; }

using AllocHook = void* (*)(size_t size, const char* file, int line);
using ReallocHook = void* (*)(void* p, size_t size, const char* file, int line);
using FreeHook = void (*)(void* p, const char* file, int line);

class Kernel {
 public:
  Kernel();
  Kernel(const Kernel&) = delete;
  Kernel& operator=(const Kernel&) = delete;

  // Virtual operations, in slot order; plug-ins call them by slot.
  virtual ~Kernel();                                                    // 0
  virtual bool InitFileServer(const CStr& dataRoot);                    // 1
  virtual IScriptable* CreateObject(const Class* cls);                  // 2
  virtual IScriptable* New(const char* className);                      // 3
  virtual IScriptable* RegisterObject(IScriptable* obj, const char* name);  // 4
  virtual IScriptable* FindObject(const char* name);                    // 5
  virtual void UnregisterObject(const char* name);                      // 6
  virtual void Reserved7(int);                                          // 7
  virtual int DumpMemoryFootprint(int);                                 // 8
  virtual void Reserved9(int);                                          // 9
  virtual void Reserved10(int);                                         // 10
  virtual int GetUsedBytes();                                           // 11
  virtual int GetReservedBytes();                                       // 12
  virtual int GetOverheadBytes();                                       // 13
  virtual void ReportAssertion(const CStr& location, const CStr& expression);  // 14
  virtual cmn::XmlFile* CreateXmlFile();                                // 15
  virtual cmn::Timer* GetTimer();                                       // 16
  virtual fs::FileServer* GetFileServer();                              // 17
  virtual ScriptServer* GetScriptServer();                              // 18
  virtual EngineConfig& GetEngineCfg();                                 // 19
  virtual CStr GetClipboardText();                                      // 20
  virtual bool SetClipboardText(const char* text);                      // 21
  virtual void LogPrintf(const char* format, ...)                       // 22
      __attribute__((format(printf, 2, 3)));

  // Creates the log; there must not be one yet.
  bool CreateLog(const CStr& name);

  // Builds the process's kernel on first use (the first allocation of the process, or the
  // first static initialiser, whichever comes first) and registers its destruction with the
  // exit list at that moment, so it outlives every global object built after it.
  static Kernel* Bootstrap();

  MemoryManager* m_memory;
  fs::FileServer* m_fileServer;
  cmn::Timer* m_timer;
  EngineConfig* m_engineCfg;
  ScriptServer* m_scriptServer;
  AllocHook m_fnAlloc;
  ReallocHook m_fnRealloc;
  FreeHook m_fnFree;
  Log* m_Log;
  ClassManager* m_classManager;
};

}  // namespace tln

// Each deliverable has its own: the executable's points at its kernel, a plug-in's at the
// kernel its factory was given.
extern tln::Kernel* g_Kernel;

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#endif
// The hooks stand after the five service pointers and before the log pointer.
static_assert(offsetof(tln::Kernel, m_memory) == sizeof(void*));
static_assert(offsetof(tln::Kernel, m_fnAlloc) == 6 * sizeof(void*));
static_assert(offsetof(tln::Kernel, m_fnRealloc) == 7 * sizeof(void*));
static_assert(offsetof(tln::Kernel, m_fnFree) == 8 * sizeof(void*));
static_assert(offsetof(tln::Kernel, m_Log) == 9 * sizeof(void*));
static_assert(offsetof(tln::Kernel, m_classManager) == 10 * sizeof(void*));
static_assert(sizeof(tln::Kernel) == 11 * sizeof(void*));
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
