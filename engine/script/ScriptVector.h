#pragma once
// The C++ face of the CVector and Quaternion script classes: bindings push new values and read
// their arguments through these. A script CVector is a full userdata of three floats tagged
// kTagVector, a Quaternion one of four floats (x, y, z, w) tagged kTagQuaternion; both carry
// their class metatable (once OpenVectorClasses has run in the state).
#include "core/maths.h"
#include "engine/script/lua/lua.h"

class CStr;

namespace tln {

// Build the class metatables in the state and set the globals "CVector", "Quaternion" and
// "SLerp" (OpenVectorClasses, run by the script server, calls both).
void RegisterCVectorClass(lua_State* L);
void RegisterQuaternionClass(lua_State* L);

// Pushes a new value (tagged, with the class metatable) and returns its block for the caller
// to fill; it stays on the stack. A failed allocation raises the memory error.
CVector* PushNewCVector(lua_State* L);
Quaternion* PushNewQuaternion(lua_State* L);
// The same, filled with v / q.
void PushNewCVector(lua_State* L, const CVector& v);
void PushNewQuaternion(lua_State* L, const Quaternion& q);

// The block of the value at index when it is a CVector / Quaternion (engine tag checked), else
// null. Never raises.
CVector* ToCVector(lua_State* L, int index);
Quaternion* ToQuaternion(lua_State* L, int index);
// The same, raising the argument error ("CVector expected" / "Quaternion expected") instead of
// giving null.
CVector* CheckCVector(lua_State* L, int index);
Quaternion* CheckQuaternion(lua_State* L, int index);

// The three floats of the value at index when it is a CVector, otherwise (0, 0, 0); never an
// error. (The Quaternion reader, GetQuaternionArg, is in FuncArg.h: the identity otherwise.)
CVector GetVectorArg(lua_State* L, int index);

// out = "%.3f<sep>%.3f<sep>%.3f" of x, y, z (a null separator is the empty text).
void CVectorToString(CStr& out, const CVector& v, const char* separator);

// GetMatrixYPR (the SetRotationYXZ angles of a rotation matrix) is declared in core/maths.h.

}  // namespace tln
