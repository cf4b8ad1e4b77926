#pragma once
// The engine value classes and script tools that the server opens in its state. Each opener
// builds its metatables or library in the state (it may raise: the server runs it protected)
// and keeps their registry references; each reset forgets them when the state closes, so a
// later state builds its own.
#include "engine/script/lua/lua.h"

class StrW;

namespace tln {

// The "profiler" library (ScriptProfiler.cpp).
void OpenScriptProfiler(lua_State* L);
void ResetScriptProfiler();

// CVector and Quaternion (ScriptVector.cpp).
void OpenVectorClasses(lua_State* L);
void ResetVectorClasses();

// TexHandle and the camera bindings (ScriptTexHandle.cpp).
void OpenTexHandleClass(lua_State* L);
void ResetTexHandleClass();

// BitMask (ScriptBitMask.cpp).
void OpenBitMaskClass(lua_State* L);
void ResetBitMaskClass();

// StrW (ScriptStrW.cpp).
void OpenStrWClass(lua_State* L);
void ResetStrWClass();

// Script file streams (LuaFileStream.cpp): their userdata live in the registry until the state
// closes.
void OpenFileStreamClass(lua_State* L);
void ResetFileStreamClass();

}  // namespace tln
