#pragma once
// The game logic's object container, as the console and the interface see it. (Placeholder: least
// form until the game logic exists: it records every console variable change it is told of, and
// every interface event posted to the script object "g_ObjContainer", for there are no AI
// objects to pass them to.)
#include <utility>
#include <vector>

#include "core/stringtln.h"
#include "engine/script/FuncArg.h"

struct lua_State;

namespace ai {

class ObjContainer {
 public:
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
