#pragma once
// The AI object, the engine half of one game object. (Placeholder: least form until the AI
// object lands: its class record, which has no create function, for objects are made only by
// the container.)
#include "engine/script/Scriptable.h"

namespace ai {

class Obj : public tln::Object {
 public:
  TLN_DECLARE_CLASS()
};

}  // namespace ai
