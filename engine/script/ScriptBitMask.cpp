// The BitMask script type.
#include "engine/script/ScriptClasses.h"

namespace tln {

void OpenBitMaskClass(lua_State*) {}

void ResetBitMaskClass() {}

}  // namespace tln
