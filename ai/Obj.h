#pragma once
// The AI object, the engine half of one game object. (Placeholder: least form until the AI
// object lands: its id and its class record, which has no create function, for objects are
// made only by the container.)
#include "engine/script/Scriptable.h"

namespace ai {

class Obj : public tln::Object {
 public:
  TLN_DECLARE_CLASS()

  // The game object's id; -1 none.
  int id = -1;
};

}  // namespace ai
