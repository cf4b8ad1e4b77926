// The server's own global functions of the scripts: the pause, a forced tick, the server
// mode, the cinematic mode, script class reloads, the terrain's normal and water, and the AI
// debug lines.
#include "ai/ServerScript.h"

#include <cmath>

#include "ai/AIScriptClass.h"
#include "ai/AIServer.h"
#include "ai/ObjContainer.h"
#include "ai/ObjScript.h"
#include "ai/ScriptArgs.h"
#include "core/stringtln.h"
#include "engine/core/RendererReach.h"
#include "engine/landscape/Landscape.h"
#include "engine/script/FuncArg.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/ScriptVector.h"
#include "engine/script/lua/lua.h"
#include "engine/world/World.h"
#include "render/IRenderer.h"

namespace ai {

namespace {

// Null without a client world or when that world has no landscape; both callers then fall back to
// a fixed answer.
const tln::Landscape* ClientTerrain() {
  const tln::World* world = tln::GetClientWorld();
  return world ? world->GetLandscape() : nullptr;
}

// Strict on types: lua_type does not convert, so a numeric string such as "3" is refused, and so
// is a third argument.
bool TwoNumbers(lua_State* L) {
  return lua_gettop(L) == 2 && lua_type(L, 1) == LUA_TNUMBER && lua_type(L, 2) == LUA_TNUMBER;
}

}  // namespace

// An explicit nil counts as an argument and unpauses, as false does; by Lua's rules the number 0
// is true and pauses. The value handed back is the requested flag, not one read back from the
// server. Without a server the script gets no value at all.
int ScriptSetPause(lua_State* L) {
  if (!g_AIServer) return 0;
  const bool paused = lua_gettop(L) >= 1 ? lua_toboolean(L, 1) != 0 : !g_AIServer->IsPaused();
  g_AIServer->SetPause(paused);
  lua_pushboolean(L, paused);
  return 1;
}

// False without a server, so unlike SetPause it hands back a boolean in either case.
int ScriptGetPause(lua_State* L) {
  lua_pushboolean(L, g_AIServer && g_AIServer->IsPaused());
  return 1;
}

// The default step applies when the argument is absent. A value that is no number is read by
// lua_tonumber as 0 and gives a tick of length 0.
int ScriptForceUpdateServer(lua_State* L) {
  const float dt = lua_gettop(L) >= 1 ? static_cast<float>(lua_tonumber(L, 1)) : 0.01f;
  if (g_AIServer) g_AIServer->Tick(true, dt);
  return 0;
}

int ScriptCreateLocalMap(lua_State* L) {
  lua_pushboolean(L, lua_gettop(L) == 2);
  return 1;
}

namespace {

// The point (x, y) through one of the renderer's in-place conversions; without a renderer it
// comes back as it went in.
int ConvertScreenPoint(lua_State* L, void (tln::IRenderer::*convert)(float*, float*)) {
  if (lua_gettop(L) != 2) return 0;
  float x = static_cast<float>(lua_tonumber(L, 1));
  float y = static_cast<float>(lua_tonumber(L, 2));
  // Both coordinates go in and come out through the same two locals, so the member pointer is the
  // one thing in which the two script functions differ.
  if (tln::IRenderer* renderer = tln::CurrentRenderer()) (renderer->*convert)(&x, &y);
  lua_pushnumber(L, x);
  lua_pushnumber(L, y);
  return 2;
}

}  // namespace

int ScriptRelToAbs(lua_State* L) { return ConvertScreenPoint(L, &tln::IRenderer::UIToScreen); }

int ScriptAbsToRel(lua_State* L) { return ConvertScreenPoint(L, &tln::IRenderer::ScreenToUI); }

int ScriptGetServerMode(lua_State* L) {
  // Without a server the script still gets a number, 1.
  lua_pushnumber(L, g_AIServer ? g_AIServer->GetServerMode() : 1);
  return 1;
}

int ScriptReloadSAIC(lua_State* L) {
  // The type is tested before lua_tostring because that call would also accept a number, turning
  // it into a string on the stack.
  if (lua_gettop(L) != 1 || lua_type(L, 1) != LUA_TSTRING) return 0;
  ReloadAIScriptClass(CStr(lua_tostring(L, 1)));
  return 0;
}

// Finds the object by id, name or value and does nothing more: the cinematic update list keeps
// every object already.
int ScriptAddToCinematic(lua_State* L) {
  const int n = lua_gettop(L);
  if (n < 1 || n > 2 || !g_ObjContainerInstance) return 0;
  // The actual type decides, not whether the value could convert: the string "12" is looked up as
  // a name, the number 12 as an id.
  if (lua_type(L, 1) == LUA_TNUMBER) {
    g_ObjContainerInstance->GetObjById(IntArg(L, 1));
  } else if (lua_type(L, 1) == LUA_TSTRING) {
    g_ObjContainerInstance->GetEntityByObjName(CStr(lua_tostring(L, 1)));
  }
  return 0;
}

// Switches the mode off whatever it was before, and does nothing without a server.
int ScriptEndCinematic(lua_State*) {
  if (g_AIServer) g_AIServer->SetCinematicMode(false);
  return 0;
}

// x and z are the ground plane's coordinates and y is up, hence (0, 1, 0) as the normal of flat
// ground.
int ScriptGetLandscapeNormal(lua_State* L) {
  if (!TwoNumbers(L)) return 0;
  const float x = static_cast<float>(lua_tonumber(L, 1));
  const float z = static_cast<float>(lua_tonumber(L, 2));
  // The registered answer is the normal: without terrain the ground is flat.
  const tln::Landscape* terrain = ClientTerrain();
  tln::PushNewCVector(L, terrain ? terrain->GetNormal(x, z) : CVector(0.0f, 1.0f, 0.0f));
  return 1;
}

int ScriptGetWaterHeight(lua_State* L) {
  if (!TwoNumbers(L)) return 0;
  const tln::Landscape* terrain = ClientTerrain();
  float height = 0.0f;
  // The cell size is divided by below, so zero or less is turned away here; height then keeps its
  // 0, the same answer as without terrain.
  if (terrain && terrain->GetCellSize() > 0.0f) {
    // Water is looked up by blocks of four cells a side. With a cell size of 2 a block is 8 wide,
    // so x = 20 gives 2.5 and is read from column 2.
    const double block = static_cast<double>(terrain->GetCellSize()) * 4.0;
    const double column = lua_tonumber(L, 1) / block;
    const double row = lua_tonumber(L, 2) / block;
    // Far outside any terrain: no column to read.
    if (column > -2147483648.0 && column < 2147483647.0 && row > -2147483648.0 && row < 2147483647.0) {
      // A NaN coordinate fails the comparisons above as well, so both casts get values that an int
      // can hold.
      height = terrain->GetWaterHeight(static_cast<int>(column), static_cast<int>(row));
    }
  }
  lua_pushnumber(L, height);
  return 1;
}

// Puts the point p1 + t d into the sphere's equation and solves a t² + b t + c = 0 for t, where 0
// is p1 and 1 is p2. For a unit sphere at the origin and a segment from (-3, 0, 0) to (3, 0, 0), a
// is 36, b is -36 and c is 8; the discriminant is 144, so t is 1/3 and 2/3 and the points are (-1,
// 0, 0) and (1, 0, 0).
int ScriptCheckSolidSphereSegmentIntersection(lua_State* L) {
  // The vectors are checked for null here because the copies below dereference them without
  // another test.
  if (lua_gettop(L) != 4 || !tln::ToCVector(L, 1) || lua_type(L, 2) != LUA_TNUMBER || !tln::ToCVector(L, 3) ||
      !tln::ToCVector(L, 4)) {
    return 0;
  }
  const CVector centre = *tln::ToCVector(L, 1);
  const float r = static_cast<float>(lua_tonumber(L, 2));
  const CVector p1 = *tln::ToCVector(L, 3);
  const CVector p2 = *tln::ToCVector(L, 4);
  const CVector d = p2 - p1;
  const CVector m = p1 - centre;
  const float a = DotProduct(d, d);
  const float b = 2.0f * DotProduct(d, m);
  const float c = DotProduct(m, m) - r * r;
  const float disc = b * b - 4.0f * a * c;
  int count = 0;
  float t[2] = {0.0f, 0.0f};
  CVector at[2];
  // a is the squared length of the segment: 0 when p1 equals p2, which would divide by zero, so
  // such a segment reports no points. A negative discriminant means that the line misses the
  // sphere.
  if (a > 0.0f && disc >= 0.0f) {
    // So small a discriminant counts as a tangent: the two roots have practically merged and one
    // point is reported.
    if (disc < 1.1920929e-7f) {
      t[0] = -b / (2.0f * a);
      if (t[0] >= 0.0f) count = 1;
    } else {
      const float root = std::sqrt(disc);
      const float tFar = (-b + root) / (2.0f * a);
      // tFar is the larger root, as a is positive. When it is negative the whole sphere lies
      // behind p1.
      if (tFar >= 0.0f) {
        const float tNear = (-b - root) / (2.0f * a);
        // A start inside the solid sphere is its own first point.
        t[0] = tNear > 0.0f ? tNear : 0.0f;
        t[1] = tFar;
        count = 2;
      }
    }
  }
  // The first point lies beyond p2, so the segment stops short of the sphere.
  if (count >= 1 && t[0] > 1.0f) count = 0;
  // The segment ends inside the sphere, so p2 becomes the second point, copied below rather than
  // computed so that rounding cannot shift it. From (-3, 0, 0) to the origin with radius 1 the
  // roots are 2/3 and 4/3; the second is cut to 1.
  if (count == 2 && t[1] >= 1.0f) t[1] = 1.0f;
  for (int i = 0; i < count; ++i) at[i] = i == 1 && t[1] == 1.0f ? p2 : p1 + d * t[i];
  lua_newtable(L);
  // The absolute index stays right while keys and values are pushed above the table; each
  // lua_rawset pops its pair again.
  const int table = lua_gettop(L);
  lua_pushstring(L, "Num");
  lua_pushnumber(L, count);
  lua_rawset(L, table);
  // Fields past the count are left out: with Num 1 there is no p2 or t2, and with Num 0 just Num.
  // Scripts have to read Num first.
  for (int i = 0; i < count; ++i) {
    lua_pushstring(L, i == 0 ? "p1" : "p2");
    tln::PushNewCVector(L, at[i]);
    lua_rawset(L, table);
    lua_pushstring(L, i == 0 ? "t1" : "t2");
    lua_pushnumber(L, t[i]);
    lua_rawset(L, table);
  }
  return 1;
}

int ScriptIsEngineLite(lua_State* L) {
  lua_pushboolean(L, 0);
  return 1;
}

// A line is added whatever the arguments are, since VectorArg turns an end that is no vector into
// the origin.
int ScriptAddDebugLine(lua_State* L) {
  AIDebugLine line;
  const CVector from = VectorArg(L, 1);
  const CVector to = VectorArg(L, 2);
  line.from[0] = from.x, line.from[1] = from.y, line.from[2] = from.z;
  line.to[0] = to.x, line.to[1] = to.y, line.to[2] = to.z;
  line.colour = static_cast<unsigned>(tln::LuaToColor(L, 3));
  GetAIDebugLines().push_back(line);
  return 0;
}

// The strings after a name only describe the function. What it accepts is decided by the checks in
// its own body, so a change there needs its text here changed too.
void RegisterServerScriptFunctions(tln::ScriptServer& server) {
  server.RegisterFunction(&ScriptSetPause, "SetPause", "bool", "[bool paused]", "");
  server.RegisterFunction(&ScriptGetPause, "GetPause", "bool", "[bool paused]", "");
  server.RegisterFunction(&ScriptForceUpdateServer, "ForceUpdateServer", "void", "", "");
  server.RegisterFunction(&ScriptCreateLocalMap, "CreateLocalMap", "", "", "");
  server.RegisterFunction(&ScriptRelToAbs, "RelToAbs", "float, float", "float, float", "");
  server.RegisterFunction(&ScriptAbsToRel, "AbsToRel", "float, float", "float, float", "");
  server.RegisterFunction(&ScriptGetServerMode, "GetServerMode", "SERVER_MODE", "void", "");
  server.RegisterFunction(&ScriptAddToCinematic, "AddToCinematic", "void", "Object, [bool WithChildren]",
                          "adds object to update list for cinematic state.");
  server.RegisterFunction(&ScriptReloadSAIC, "ReloadSAIC", "void", "const char* ClassName", "Reloads ScriptAIClass");
  server.RegisterFunction(&ScriptEndCinematic, "EndCinematic", "void", "void", "Revert Server to normal update mode");
  // Called in the middle of the list, not after it, to keep the registration order that the header
  // promises.
  RegisterObjScriptFunctions(server);
  server.RegisterFunction(&ScriptGetLandscapeNormal, "GetLandscapeNormal", "CVector Normal", "float x, float z",
                          "Return Normal of Landscape");
  server.RegisterFunction(&ScriptGetWaterHeight, "GetWaterHeight", "float y", "float x, float z",
                          "Return Height of Water");
  server.RegisterFunction(&ScriptCheckSolidSphereSegmentIntersection, "CheckSolidSphereSegmentIntersection",
                          "CVector v1, CVector v2", "CVector Centre, float r, CVector p1, CVector p2",
                          "Returns intersections");
  server.RegisterFunction(&ScriptIsEngineLite, "IsEngineLite", "", "", "");
  server.RegisterFunction(&ScriptAddDebugLine, "AddDebugLine", "void", "CVector from, CVector to, int colour", "");
}

}  // namespace ai
