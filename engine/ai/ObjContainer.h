#pragma once
// The game logic's object container, as the console sees it. (Placeholder: least form until the game
// logic exists: it records every console variable change it is told of.)
#include <utility>
#include <vector>

#include "core/stringtln.h"

namespace ai {

class ObjContainer {
 public:
  // Tells the game scripts that a console variable changed; their answer (null here).
  static const char* ChangeConsoleVar(const char* name, const char* value);

  // The recorded (name, value) pairs, oldest first; the record keeps the newest 1024.
  static std::vector<std::pair<CStr, CStr>> RecordedConsoleVarChanges();
  static void ClearRecordedConsoleVarChanges();
};

}  // namespace ai
