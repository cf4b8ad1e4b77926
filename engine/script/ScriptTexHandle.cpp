// The TexHandle script type (a full userdata, tag 1004, holding the renderer's int handle) and
// the camera bindings.
#include "engine/script/ScriptClasses.h"
#include "engine/script/ScriptServer.h"

namespace tln {

void OpenTexHandleClass(lua_State*) {}

void ResetTexHandleClass() {}

int* PushNewTexHandle(lua_State* L) {
  int* block = static_cast<int*>(lua_newuserdata(L, sizeof(int)));
  *block = -1;
  ext_setTagToUData(L, -1, kTagTexHandle);
  return block;
}

}  // namespace tln
