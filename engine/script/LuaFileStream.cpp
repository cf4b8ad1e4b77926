// Script file streams.
#include "engine/script/ScriptClasses.h"

namespace tln {

void OpenFileStreamClass(lua_State*) {}

void ResetFileStreamClass() {}

}  // namespace tln
