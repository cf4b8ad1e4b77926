// The CVector and Quaternion script classes.
#include "engine/script/ScriptClasses.h"

namespace tln {

void OpenVectorClasses(lua_State*) {}

void ResetVectorClasses() {}

}  // namespace tln
