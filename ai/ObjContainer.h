#pragma once
// The object container: the engine's half of the scripts' object world "g_ObjContainer". The
// game objects' table, their ids, the event queue and the game rules live in script; this class
// owns the game clock, the global properties and the local player, and is the bridge through
// which engine code reaches the script members. Each bridge operation calls its member by name
// as a plain function (no self), logs a failing call with the script server's error text at
// kind 24 and gives its failure value (false, 0 or null); script results are converted or
// skipped, never trusted. Main thread only.
#include <set>

#include "ai/GameTime.h"
#include "ai/GlobalProperties.h"
#include "core/stringtln.h"
#include "engine/script/FuncArg.h"
#include "engine/script/Scriptable.h"

namespace tln {
class AIParam;
}

namespace ai {

class Obj;
struct PlayerCommand;

class ObjContainer : public tln::Object {
 public:
  // The clock starts at hour 1, minute 1, day 1, month 1, year 1996.
  ObjContainer();
  // Tells the scripts to clear ("Clear") even when the server did not.
  ~ObjContainer() override;
  TLN_DECLARE_CLASS()
  // Not supported: reports the assertion and gives a fresh container whose clock is at 0.
  tln::Object* Clone() const override;

  // The server's load events: g_ObjContainer.OnStartLoad(map folder, fromSave) and
  // g_ObjContainer.AfterLoadRituals(); the server reports nothing of them.
  void OnStartLoad(const CStr& mapFolder, bool fromSave);
  void AfterLoadRituals();

  // "Clear"(), with the scene graph's clearing flag set around it: nodes the scripts destroy
  // meanwhile go as part of a scene clear.
  void Clear();
  void TransferParamsToSceneGraph();
  // "Update"(dt, mode, cinematic), timed into the server's " -  - AI script update"; then,
  // unless cinematic or the clock is paused, the clock advances by GameTimeMult * dt seconds.
  void Update(float dt, int mode, bool cinematic);

  // Objects[id].Kernel when it is an Obj; null otherwise, without a log line.
  Obj* GetObjById(int id);
  // The Kernel field of the entry "GetEntityByObjName"(name) returns, checked to be an Obj.
  Obj* GetEntityByObjName(const CStr& name);
  // Objects.RemoveInLastFrame, 0 when absent or not a number.
  int GetRemoveInLastFrame();
  // Objects[id] as it is; nil when absent.
  tln::FuncArg GetObjEntry(int id);
  // Empties out, then takes the values under the integer keys of the table
  // "GetOnlyKernelObjects"([filter]) returns (null for a value that is no engine object).
  void GetOnlyKernelObjects(std::set<tln::IScriptable*>& out, const CStr* filter = nullptr);

  // "LoadMap"(server mode, mapPath, savedState) and "LoadMap"(server mode, mapPath).
  bool LoadMap(const CStr& savedState, const CStr& mapPath);
  bool LoadMap(const CStr& mapPath);
  // "SaveMap"(server mode, mapPath).
  bool SaveMap(const CStr& mapPath);
  // "CallApplyCommand"({PlayerId, CommandType, RecipientObjId, Param1, Param2, Param3}).
  bool CallApplyCommand(const PlayerCommand& command);
  // g_ProcessManager.Purge().
  void Purge();

  // The global functions. ChangeConsoleVar is the console's variable listener: its answer is
  // always null.
  static const char* ChangeConsoleVar(const char* name, const char* value);
  bool IsAimMode();
  bool IsMeshGroupAlive(int objId, const CStr& group);
  void SetIntPropertyToObj(int objId, const CStr& property, int value);

  // Once per rendered frame: the gizmos of "GetGizmoDebugInfo"() while ai_gizmo_debug is on,
  // the frame's AI debug lines (then emptied), and "RenderDebugInfo"() every frame.
  void RenderGizmos();

  // The clock as [hours, minutes, days, months, years] and as [hours, minutes, seconds].
  void GetGameDate(tln::AIParam& out) const;
  void GetGameTime(tln::AIParam& out) const;
  // The clock's time of day: hours, minutes, seconds.
  void GetTimeOfDay(int out[3]) const;

  GlobalProperties properties;
  GameTime clock;
  bool clockPaused = false;
  // Set by the scripts' "SetPlayerInfo".
  int playerBelong = -1;
  int playerId = -1;

 private:
  // Update runs every frame: its call block is made once, with the container.
  tln::FuncArgs m_updateArgs;
};

// "PostEvent"(objId, event, value, data): the entry through which the physics side posts an
// event without knowing the container; data goes as a new handle to the same table.
void PostObjEvent(int objId, const CStr& event, int value, const tln::Table& data);

// The physics contact hooks of model nodes: always -1.
int AIContactHook(const void* objLinkA, const void* objLinkB, float, float);
int AIContactHookSingle();

}  // namespace ai
