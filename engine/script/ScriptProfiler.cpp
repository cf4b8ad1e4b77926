// The "profiler" script library.
#include "engine/script/ScriptClasses.h"

namespace tln {

void OpenScriptProfiler(lua_State*) {}

void ResetScriptProfiler() {}

}  // namespace tln
