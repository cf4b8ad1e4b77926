#pragma once
// The object's rows that build and drive its model's blend tree and read its root motion.
struct lua_State;

namespace ai {

int RowCreateBlendMask(lua_State* L);
int RowDeleteBlendMask(lua_State* L);
int RowCreateBlendNode(lua_State* L);
int RowDeleteBlendNode(lua_State* L);
int RowDeleteBlendNodeAndChildren(lua_State* L);
int RowSetCurrentRootBlendNode(lua_State* L);
int RowGetCurrentRootBlendNode(lua_State* L);
int RowUpdateRootBlendNode(lua_State* L);
int RowCalculateRootMove(lua_State* L);

}  // namespace ai
