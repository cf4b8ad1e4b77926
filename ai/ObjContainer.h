#pragma once
// The game logic's object container, as the server, the console and the interface see it.
// (Placeholder: least form until the container lands: its operations call the functions of the
// script global "g_ObjContainer" by name, without a self argument; it records every console
// variable change it is told of, and every interface event posted to "g_ObjContainer", for
// there are no AI objects to pass them to.)
#include <utility>
#include <vector>

#include "ai/GameTime.h"
#include "ai/GlobalProperties.h"
#include "core/stringtln.h"
#include "engine/script/FuncArg.h"
#include "engine/script/Scriptable.h"

struct lua_State;

namespace ai {

class ObjContainer : public tln::Object {
 public:
  // The clock starts at hour 1, minute 1, day 1, month 1, year 1996.
  ObjContainer();
  TLN_DECLARE_CLASS()

  // g_ObjContainer.OnStartLoad(map folder, fromSave).
  void OnStartLoad(const CStr& mapFolder, bool fromSave);
  // g_ObjContainer.LoadMap(dynamic scene file, saved scene, server mode); the saved scene is
  // empty when the level starts from its map.
  void LoadMap(const CStr& savedScene, const CStr& dynamicScene, int serverMode);
  // g_ObjContainer.Update(dt, mode, cinematic), then the clock advances by GameTimeMult * dt
  // unless it is paused or a cinematic runs.
  void Update(float dt, int mode, bool cinematic);
  // g_ObjContainer.Clear().
  void Clear();
  // g_ObjContainer.AfterLoadRituals().
  void AfterLoadRituals();

  GlobalProperties properties;
  GameTime clock;
  bool clockPaused = false;

  // Tells the game scripts that a console variable changed; their answer (null here).
  static const char* ChangeConsoleVar(const char* name, const char* value);

  // The recorded (name, value) pairs, oldest first; the record keeps the newest 1024.
  static std::vector<std::pair<CStr, CStr>> RecordedConsoleVarChanges();
  static void ClearRecordedConsoleVarChanges();

  // One interface event as "PostEvent" received it: (object id, event name, object id, table).
  struct PostedEvent {
    int objectId = 0;
    CStr name;
    int targetId = 0;
    tln::Table data;
  };
  // Makes the global "g_ObjContainer" with its function "PostEvent" in the state.
  static void RegisterScriptObject(lua_State* L);
  // "PostEvent"(object id, event name, object id, event table): recorded (the newest 1024).
  static int ScriptPostEvent(lua_State* L);
  static const std::vector<PostedEvent>& RecordedEvents();
  static void ClearRecordedEvents();
};

}  // namespace ai
