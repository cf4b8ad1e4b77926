/*
 * Binds Lua calls to game objects and to the object container, and adds three global functions for
 * finding objects, tracing a segment and reading the ground height. A row in the two tables takes
 * its receiver at stack index 1 and its arguments from index 2, while the global functions count
 * their arguments from 1. The physics rows work in steps: a script makes a controller or
 * activator, runs a sweep, intersection or ray test, and then reads the results by index through
 * separate rows. Those results stay with the object or its activator between calls, so a new test
 * must not come between a test and its reads.
 */
#include "ai/ObjScript.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cmath>
#include <new>
#include <vector>

#include "ai/AIScriptClass.h"
#include "ai/CreatureType.h"
#include "ai/AIServer.h"
#include "ai/ContainerScript.h"
#include "ai/GameLogic.h"
#include "ai/ToleranceTable.h"
#include "ai/Obj.h"
#include "ai/ObjBlend.h"
#include "ai/ObjContainer.h"
#include "ai/ObjModel.h"
#include "ai/ObjectGrid.h"
#include "ai/ScriptArgs.h"
#include "engine/landscape/Landscape.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/SceneHost.h"
#include "engine/scene/SceneTrace.h"
#include "engine/scene/SgNode.h"
#include "engine/scene/nodes/sgNodeLight.h"
#include "engine/scene/nodes/sgNodeModel.h"
#include "engine/scene/servers/Model/MaterialManager.h"
#include "engine/script/Binder.h"
#include "engine/script/FuncArg.h"
#include "engine/script/Profiler.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/ScriptVector.h"
#include "engine/script/lua/lua.h"
#include "engine/world/World.h"
#include "physics/IPhysicActivator.h"
#include "physics/IPhysicCharacterController.h"
#include "physics/IPhysicEngine.h"
#include "physics/IPhysicMaterial.h"

namespace ai {
namespace {

namespace bind = tln::bind;

// A row whose receiver is absent gives the neutral result: Neutral's value, or nothing for a
// row that returns none.
template <auto F, auto Neutral>
int WithNeutral(lua_State* L) {
  // The receiver is tested first, so F is not reached without an object. Neutral is a function
  // whose return type settles what is pushed: NoId gives the script a number, NoVector a vector,
  // so the caller gets the same kind of value on both paths.
  if (!tln::GetScriptSelf<Obj>(L)) return bind::Push(L, Neutral());
  return bind::Method<F>(L);
}
// These four are the neutral results named in the table rows. The one chosen has to match what the
// bound method returns, for instance NoId for GetId; -1 is also what the probe rows give when a
// hit belongs to no game object.
CVector NoVector() { return CVector(0.0f, 0.0f, 0.0f); }
bool NoBool() { return false; }
int NoId() { return -1; }
tln::Object* NoObject() { return nullptr; }

// Release deletes the object; its script value then names none, so later calls see no
// receiver.
void Release(Obj& obj) { delete &obj; }
// Returns the node as tln::Object*, the same type NoObject gives, so that WithNeutral pushes one
// kind of value whether or not there is a receiver. GetNodeChildByName below does the same for a
// child node.
tln::Object* GetNode(const Obj& obj) { return obj.GetNode(); }

// The effect node's name, or nil when none was made.
int RowAddEffect(lua_State* L) {
  Obj* self = tln::GetScriptSelf<Obj>(L);
  const CStr name = self ? self->AddEffect(bind::Arg<CStr>::Get(L, 2), bind::Arg<CStr>::Get(L, 3)) : CStr();
  // An empty name stands for two cases, no receiver and no effect made, and the script sees nil
  // for both. A name that comes back is what RemoveEffect and StopEmittingEffect take as their
  // argument.
  if (name.IsEmpty()) {
    lua_pushnil(L);
  } else {
    lua_pushstring(L, name.c_str());
  }
  return 1;
}

// Whether the container knows a game object of that id; no visibility test.
bool IsObjVisible(const Obj&, int objId) {
  // The receiver plays no part in the answer; only the id is looked up. Without a container the
  // answer is false, the same as for an unknown id.
  return g_ObjContainerInstance && g_ObjContainerInstance->GetObjById(objId) != nullptr;
}
tln::Object* GetNodeChildByName(const Obj& obj, const CStr& name) { return obj.GetNodeChildByName(name); }
// Rows that take the object and change nothing.
void Nothing(const Obj&) {}
// The unused parameters give bind::Method the argument list that the script passes, a position, a
// velocity, a radius and a time, so the call is accepted and has no effect.
void Destruct(const Obj&, const CVector&, const CVector&, float, float) {}

int RowSelectNodeColored(lua_State* L) {
  Obj* self = tln::GetScriptSelf<Obj>(L);
  if (!self) return 0;
  // The arguments are read by hand because the colour goes through tln::LuaToColor, the reader
  // RowColorSmooth uses too. A radius that is not a number reads as 0, since lua_tonumber gives 0
  // for what it cannot convert.
  self->SelectNodeColored(bind::Arg<CStr>::Get(L, 2), static_cast<float>(lua_tonumber(L, 3)),
                          static_cast<unsigned>(tln::LuaToColor(L, 4)));
  return 0;
}

// ---- the container's row ----

int RowCreateKernelObj(lua_State* L) {
  // With nothrow a failed allocation gives null instead of an exception, which must not pass
  // through Lua's C frames. A null object then takes the same way out as a failed push, and the
  // script gets nil.
  Obj* obj = new (std::nothrow) Obj();
  const int top = lua_gettop(L);
  if (obj) obj->PushToScript(L);
  // The stack height tells whether PushToScript put a value there. If it did not, no script value
  // refers to the object, so it is deleted here instead of leaking. On success it lives on, and
  // the script's Release row deletes it.
  if (lua_gettop(L) == top) {
    delete obj;
    lua_pushnil(L);
  }
  return 1;
}

// ---- the container's clock, players, tolerances and colours ----

int RowGetCurrentFrame(lua_State* L) {
  // The frame is cut to 32 unsigned bits before it becomes a Lua number, so a count of -1 would
  // reach the script as 4294967295. The receiver is not needed, as the frame comes from the
  // command log.
  lua_pushnumber(L, static_cast<uint32_t>(GetCommandLog().GetCurrentFrame()));
  return 1;
}

int RowSetPlayerInfo(lua_State* L) {
  if (ObjContainer* self = tln::GetScriptSelf<ObjContainer>(L)) {
    // Both values are stored as they come, with no range check, and nothing else is told of the
    // change here. Without a container as receiver the call does nothing.
    self->playerId = IntArg(L, 2);
    self->playerBelong = IntArg(L, 3);
  }
  return 0;
}

int RowSetTolerance(lua_State* L) {
  // The tolerance table is global, so the receiver at index 1 is not consulted. The two player ids
  // are passed in the order given, and this row does not set the reverse pair itself.
  if (g_ToleranceTable) g_ToleranceTable->SetTolerance(IntArg(L, 2), IntArg(L, 3), static_cast<float>(lua_tonumber(L, 4)));
  return 0;
}

int RowGetTolerance(lua_State* L) {
  // Without a table the script still gets a number, 0. That cannot be told apart from a stored
  // tolerance of 0.
  lua_pushnumber(L, g_ToleranceTable ? g_ToleranceTable->GetTolerance(IntArg(L, 2), IntArg(L, 3)) : 0.0f);
  return 1;
}

int RowSetGameTime(lua_State* L) {
  if (ObjContainer* self = tln::GetScriptSelf<ObjContainer>(L)) {
    // The five integers go to the clock in the order the script passes them, which the help text
    // gives as hour, minute, day, month and year. Swapping two of them here would still compile
    // and would set a different date.
    self->clock.SetDate(IntArg(L, 2), IntArg(L, 3), IntArg(L, 4), IntArg(L, 5), IntArg(L, 6));
  }
  return 0;
}

int RowPauseGameTime(lua_State* L) {
  // Only the flag changes; the date held by the clock stays as it is. The flag does not count
  // calls, so one RowUnpauseGameTime undoes several pauses.
  if (ObjContainer* self = tln::GetScriptSelf<ObjContainer>(L)) self->clockPaused = true;
  return 0;
}

int RowUnpauseGameTime(lua_State* L) {
  if (ObjContainer* self = tln::GetScriptSelf<ObjContainer>(L)) self->clockPaused = false;
  return 0;
}

// The global GetHeight without its argument checks.
int RowGetHeight(lua_State* L) {
  const tln::World* world = tln::GetClientWorld();
  const tln::Landscape* terrain = world ? world->GetLandscape() : nullptr;
  // The coordinates are at 2 and 3 because the receiver is at 1. Anything that is not a number
  // reads as 0, so a wrong call gives the height at that coordinate, where ScriptGetHeight would
  // return no value.
  const float x = static_cast<float>(lua_tonumber(L, 2));
  const float z = static_cast<float>(lua_tonumber(L, 3));
  // The last two arguments are the same as in ScriptGetHeight and should stay so, or the row and
  // the global function could disagree about the same point. Without a world or terrain the height
  // is 0.
  lua_pushnumber(L, terrain ? terrain->GetGroundHeight(x, z, -1, true) : 0.0f);
  return 1;
}

int RowCreateNewToleranceTable(lua_State* L) {
  // Sets up the existing global table anew with the given belong range and default. When there is
  // no table this makes none, so SetTolerance keeps doing nothing and GetTolerance keeps giving 0.
  if (g_ToleranceTable) g_ToleranceTable->Init(IntArg(L, 2), IntArg(L, 3), IntArg(L, 4));
  return 0;
}

int RowSetMapConstraint(lua_State*) { return 0; }

// Each byte of the two colours blended on its own.
int RowColorSmooth(lua_State* L) {
  const auto a = static_cast<uint32_t>(tln::LuaToColor(L, 2));
  const auto b = static_cast<uint32_t>(tln::LuaToColor(L, 3));
  // Held to 0..1, so the blend cannot run past either colour: a value of 2 gives the second
  // colour, and -1 gives the first.
  const double t = std::clamp(lua_tonumber(L, 4), 0.0, 1.0);
  uint32_t out = 0;
  // Each byte is worked out as a double, so that y - x may be negative; unsigned values would wrap
  // round. Bytes 100 and 200 at t = 0.25 give 125, and 200 and 100 give 175. The cast drops the
  // fraction, so 0 and 255 at 0.5 give 127.
  for (int shift = 0; shift < 32; shift += 8) {
    const double x = (a >> shift) & 0xFFu;
    const double y = (b >> shift) & 0xFFu;
    out |= static_cast<uint32_t>(std::clamp(x + (y - x) * t, 0.0, 255.0)) << shift;
  }
  lua_pushnumber(L, out);
  return 1;
}

// ---- the container's physics rows ----

// A text argument, empty when it is none.
CStr TextArg(lua_State* L, int index) {
  // The type is tested first because lua_tostring would accept a number and turn the stack value
  // itself into text. A number passed as a name therefore counts as no text and gives an empty
  // name.
  const char* text = lua_type(L, index) == LUA_TSTRING ? lua_tostring(L, index) : nullptr;
  return CStr(text ? text : "");
}

// AddPhysicMaterial(name, properties): the material with the game's defaults, then the
// properties table's numbers over them; false when the engine makes none.
int RowAddPhysicMaterial(lua_State* L) {
  tln::IPhysicEngine* physics = tln::GetScenePhysics();
  tln::IPhysicMaterial* material = physics ? physics->CreateMaterial(TextArg(L, 2).c_str()) : nullptr;
  if (material) {
    // The defaults go in first, so that a property the script leaves out keeps a known value. With
    // {restitution = 0.5} the frictions stay at 0.9, the density at 1000, and only the restitution
    // changes.
    material->SetStaticFriction(0.9f);
    material->SetDynamicFriction(0.9f);
    material->SetRestitution(0.1f);
    material->SetDensity(1000.0f);
    using Setter = void (tln::IPhysicMaterial::*)(float);
    // Pairs each property key with its setter, so one loop reads them all. A further float
    // property needs just one more entry here, and a default above if it is to have one.
    const struct {
      const char* key;
      Setter set;
    } keys[] = {{"staticFriction", &tln::IPhysicMaterial::SetStaticFriction},
                {"dynamicFriction", &tln::IPhysicMaterial::SetDynamicFriction},
                {"restitution", &tln::IPhysicMaterial::SetRestitution},
                {"density", &tln::IPhysicMaterial::SetDensity}};
    for (const auto& k : keys) {
      // The table is optional: with anything else at index 3 the loop ends at once and the
      // defaults stand.
      if (!lua_istable(L, 3)) break;
      lua_pushstring(L, k.key);
      // lua_gettable puts the value in the key's place, so the single pop below returns the stack
      // to its former height on each round. A value given as text, such as "0.5", is passed over,
      // since only true numbers are taken.
      lua_gettable(L, 3);
      if (lua_type(L, -1) == LUA_TNUMBER) (material->*k.set)(static_cast<float>(lua_tonumber(L, -1)));
      lua_pop(L, 1);
    }
  }
  lua_pushboolean(L, material != nullptr);
  return 1;
}

int RowRemovePhysicMaterial(lua_State* L) {
  // Gives the script no result, so a name the engine does not know and an absent engine look alike
  // to the caller.
  if (tln::IPhysicEngine* physics = tln::GetScenePhysics()) physics->ReleaseMaterialByName(TextArg(L, 2).c_str());
  return 0;
}

int RowAddPhysicCollisionGroup(lua_State* L) {
  tln::IPhysicEngine* physics = tln::GetScenePhysics();
  // True only when the engine returned a group. No engine gives false, so a script can tell
  // whether it may go on to name the group in colliding pairs.
  lua_pushboolean(L, physics && physics->CreateCollisionGroup(TextArg(L, 2).c_str()) != nullptr);
  return 1;
}

int RowAddPhysicCollidingGroupPair(lua_State* L) {
  if (tln::IPhysicEngine* physics = tln::GetScenePhysics()) {
    // The pair is passed by name, and a missing or non-text argument goes in as an empty name. The
    // script gets no sign of whether the engine took the pair.
    physics->SetGroupsCollide(TextArg(L, 2).c_str(), TextArg(L, 3).c_str());
  }
  return 0;
}

int RowRemoveAllPhysicCollisionGroups(lua_State*) {
  if (tln::IPhysicEngine* physics = tln::GetScenePhysics()) physics->ReleaseAllCollisionGroups();
  return 0;
}

int RowStartPhysicLoading(lua_State*) {
  // The start and end rows call different engine functions, ClearLoadedNames here and
  // ResetLoadedNames at the end, so the two are not interchangeable. Without an engine both do
  // nothing.
  if (tln::IPhysicEngine* physics = tln::GetScenePhysics()) physics->ClearLoadedNames();
  return 0;
}

int RowEndPhysicLoading(lua_State*) {
  if (tln::IPhysicEngine* physics = tln::GetScenePhysics()) physics->ResetLoadedNames();
  return 0;
}

// ---- GetIntersectedObjects ----

// The integer keys of the table at index, ascending.
std::vector<double> IntegerKeys(lua_State* L, int index) {
  // The index must count from the bottom of the stack: lua_next is called with a key on top, so an
  // index counted from the top would point elsewhere. Callers pass 3 or 4.
  std::vector<double> keys;
  lua_pushnil(L);
  while (lua_next(L, index) != 0) {
    // Takes off the value and leaves the key on top, both for the tests below and because lua_next
    // needs it to find the next entry. Popping the key as well would break the walk.
    lua_pop(L, 1);
    if (lua_type(L, -1) != LUA_TNUMBER) continue;
    const double key = lua_tonumber(L, -1);
    // Infinity equals its own truncation, so it has to be ruled out separately. Of the keys 1,
    // 2.5, "3" and 4 only 1 and 4 are kept; the text key falls to the type test above.
    if (std::isfinite(key) && std::trunc(key) == key) keys.push_back(key);
  }
  // lua_next visits keys in no set order, so sorting makes the class list follow the script's
  // numbering on each run.
  std::sort(keys.begin(), keys.end());
  return keys;
}

// The classes the filter at index names under its integer keys; false when it has none.
bool FilterClasses(lua_State* L, int index, std::vector<const AIScriptClass*>& out) {
  const std::vector<double> keys = IntegerKeys(L, index);
  for (double key : keys) {
    lua_pushnumber(L, key);
    // The raw read puts the value in the key's place and calls no metamethod. The pop at the end
    // of the round then takes off that one value, whatever its type.
    lua_rawget(L, index);
    if (lua_type(L, -1) == LUA_TSTRING) {
      // A name that fits no script class is skipped without any sign to the script. It still
      // counts as part of the filter, because the result depends on the keys and not on the
      // classes found.
      if (const AIScriptClass* cls = GetAIScriptClass(CStr(lua_tostring(L, -1)))) out.push_back(cls);
    }
    lua_pop(L, 1);
  }
  // An empty table gives false, which the caller takes as no filter. A table holding only unknown
  // names gives true with out empty, so the caller then tests objects against an empty list.
  return !keys.empty();
}

// ---- the physics probes' rows ----

tln::IPhysicActivator* ActivatorOf(lua_State* L) {
  // Null means either no receiver or a receiver without an activator; the rows that use this treat
  // the two alike. The pointer should be fetched anew in each call, because RemoveActivator and
  // CreateActivator release the activator behind it.
  Obj* self = tln::GetScriptSelf<Obj>(L);
  return self ? self->GetActivator() : nullptr;
}
// The same for the character controller, which CreateCharacterController and
// RemoveCharacterController replace or release.
tln::IPhysicCharacterController* ControllerOf(lua_State* L) {
  Obj* self = tln::GetScriptSelf<Obj>(L);
  return self ? self->GetController() : nullptr;
}
// A null name becomes empty text, so the script gets a string also when there is no controller or
// activator to ask.
int PushName(lua_State* L, const char* name) { return bind::Push(L, CStr(name ? name : "")); }
// These short readers go through bind::Arg, whereas TextArg above tests the Lua type itself. The
// physics setup rows use TextArg and the probe rows use Text, so the two are not simply
// interchangeable.
CStr Text(lua_State* L, int index) { return bind::Arg<CStr>::Get(L, index); }
float Num(lua_State* L, int index) { return bind::Arg<float>::Get(L, index); }
Quaternion Rot(lua_State* L, int index) { return bind::Arg<Quaternion>::Get(L, index); }
// Whether index is a hit of a list of count.
bool InList(int index, int count) { return index >= 0 && index < count; }


int RowCreateCharacterControllerKinematicCapsule(lua_State* L) {
  if (tln::IPhysicCharacterController* c = ControllerOf(L)) {
    // The controller must exist first; without one the call does nothing. The group is set after
    // the capsule is made, and the activator's capsule row uses the same group name, so the
    // kinematic capsules of both probes start in one group.
    c->CreateKinematicCapsule(Num(L, 2), Num(L, 3));
    c->SetKinematicCollisionGroup("CharacterKinematic");
  }
  return 0;
}
int RowSetControllerKinematicGroup(lua_State* L) {
  if (tln::IPhysicCharacterController* c = ControllerOf(L)) c->SetKinematicCollisionGroup(Text(L, 2).c_str());
  return 0;
}
int RowGetControllerKinematicGroup(lua_State* L) {
  tln::IPhysicCharacterController* c = ControllerOf(L);
  return PushName(L, c ? c->GetKinematicCollisionGroupName() : nullptr);
}
// Replaces the group that CreateCharacterController gave. It belongs to the present controller
// only, so a script that makes a new controller has to set its own group again.
int RowSetControllerGroup(lua_State* L) {
  if (tln::IPhysicCharacterController* c = ControllerOf(L)) c->SetCollisionGroup(Text(L, 2).c_str());
  return 0;
}
int RowGetControllerGroup(lua_State* L) {
  tln::IPhysicCharacterController* c = ControllerOf(L);
  return PushName(L, c ? c->GetCollisionGroupName() : nullptr);
}
int RowSetSweepCollisionGroupName(lua_State* L) {
  if (tln::IPhysicActivator* a = ActivatorOf(L)) {
    // One name is set for both sweeps and intersections, while the ray trace group stays as it
    // was. The rows named SetActivator... set one of the two at a time.
    a->SetSweepCollisionGroup(Text(L, 2).c_str());
    a->SetIntersectCollisionGroup(Text(L, 2).c_str());
  }
  return 0;
}
int RowGetSweepCollisionGroupName(lua_State* L) {
  Obj* self = tln::GetScriptSelf<Obj>(L);
  // Reads the sweep group only, so after the intersection group was set by itself this name does
  // not describe it.
  return bind::Push(L, self ? self->GetSweepCollisionGroupName() : CStr());
}
// 0 when nothing was touched, 2 when the ground was, 1 for any other touch; 0 without a target.
int RowMoveCharacterController(lua_State* L) {
  tln::IPhysicCharacterController* c = ControllerOf(L);
  // The stack height is tested so that a call without a target moves nothing; it gives 0, the same
  // answer as a move that touched nothing.
  if (lua_gettop(L) < 2 || !c) return bind::Push(L, 0);
  const CVector target = bind::Arg<CVector>::Get(L, 2);
  // A third argument is optional and missing from the help text; -1 is passed in its place when
  // the script gives two values.
  const float minDistance = lua_gettop(L) >= 3 ? Num(L, 3) : -1.0f;
  int32_t flags = 0;
  c->Move(target.x, target.y, target.z, &flags, minDistance);
  // Bit 1 wins over the others: flags of 0 give 0, 1 gives 2, 4 gives 1, and 5 gives 2 because its
  // lowest bit is set.
  return bind::Push(L, flags == 0 ? 0 : (flags & 1) != 0 ? 2 : 1);
}
int RowSetControllerOrigin(lua_State* L) {
  if (tln::IPhysicCharacterController* c = ControllerOf(L)) {
    const CVector p = bind::Arg<CVector>::Get(L, 2);
    // Only the controller is placed. The object's own position does not change here, so the script
    // has to bring the two together itself.
    c->SetPosition(p.x, p.y, p.z);
  }
  return 0;
}
int RowGetControllerPos(lua_State* L) {
  Obj* self = tln::GetScriptSelf<Obj>(L);
  // The object's position is the starting value, and the controller's overwrites it when there is
  // one. A script can therefore ask for the position without first checking that a controller
  // exists.
  CVector p = self ? self->GetPosition() : CVector();
  if (tln::IPhysicCharacterController* c = ControllerOf(L)) c->GetPosition(p);
  return bind::Push(L, p);
}
int RowSetControllerPushForce(lua_State* L) {
  if (tln::IPhysicCharacterController* c = ControllerOf(L)) c->SetPushForce(Num(L, 2));
  return 0;
}
int RowGetControllerNumContacts(lua_State* L) {
  tln::IPhysicCharacterController* c = ControllerOf(L);
  // Here -1 means that there is no controller, while 0 means a controller without contacts.
  return bind::Push(L, c ? c->GetContactCount() : -1);
}
int RowGetControllerContactOrigin(lua_State* L) {
  tln::IPhysicCharacterController* c = ControllerOf(L);
  const int i = bind::Arg<int>::Get(L, 2);
  // Contact indices run from 0 to one less than the count. The index is tested before the
  // controller is asked, and one outside the range gives a default vector.
  return bind::Push(L, c && InList(i, c->GetContactCount()) ? c->GetContactPoint(i) : CVector());
}
int RowGetControllerContactNormal(lua_State* L) {
  tln::IPhysicCharacterController* c = ControllerOf(L);
  const int i = bind::Arg<int>::Get(L, 2);
  // The same range test as for the contact's point, so an index that is valid for one is valid for
  // the other as long as the controller does not move in between.
  return bind::Push(L, c && InList(i, c->GetContactCount()) ? c->GetContactNormal(i) : CVector());
}
int RowGetControllerContactObjId(lua_State* L) {
  tln::IPhysicCharacterController* c = ControllerOf(L);
  const int i = bind::Arg<int>::Get(L, 2);
  return bind::Push(L,
                    c && InList(i, c->GetContactCount()) ? Obj::HitObjId(c->GetContactObject(i), c->GetContactId(i)) : -1);
}
int RowRemoveControllerKinematic(lua_State* L) {
  if (tln::IPhysicCharacterController* c = ControllerOf(L)) c->RemoveKinematicCapsule();
  return 0;
}

int RowCreateActivatorKinematicCapsule(lua_State* L) {
  if (tln::IPhysicActivator* a = ActivatorOf(L)) {
    // Needs an activator made before, as CreateActivator does. The group is set after the capsule
    // is made and can be changed later through the kinematic group row.
    a->CreateKinematicCapsule(Num(L, 2), Num(L, 3));
    a->SetKinematicCollisionGroup("CharacterKinematic");
  }
  return 0;
}
int RowDestroyActivatorKinematic(lua_State* L) {
  if (tln::IPhysicActivator* a = ActivatorOf(L)) a->DestroyKinematicCapsule();
  return 0;
}
// The setter is a template argument, so one body serves the rows for the kinematic, sweep and
// intersection groups, and each instance is a plain function that fits a script table entry.
template <void (tln::IPhysicActivator::*Set)(const char*)>
int RowSetActivatorGroup(lua_State* L) {
  if (tln::IPhysicActivator* a = ActivatorOf(L)) (a->*Set)(Text(L, 2).c_str());
  return 0;
}
// The reading side of the same three groups. An absent activator gives empty text through
// PushName.
template <const char* (tln::IPhysicActivator::*Get)()>
int RowGetActivatorGroup(lua_State* L) {
  tln::IPhysicActivator* a = ActivatorOf(L);
  return PushName(L, a ? (a->*Get)() : nullptr);
}
int RowMoveActivator(lua_State* L) {
  // Moves the activator and not the object. SweepCapsule and SweepBox start from the activator's
  // position, so this also sets where their next sweep begins.
  if (Obj* self = tln::GetScriptSelf<Obj>(L)) self->MoveActivator(bind::Arg<CVector>::Get(L, 2));
  return 0;
}
// Placeholder: the model node lends no mesh or physics geometry to an activator yet.
int RowAddActivatorGeometryFromNode(lua_State*) { return 0; }
// Box and capsule pieces, scaled as the object's node is.
CVector NodeScale(lua_State* L) {
  Obj* self = tln::GetScriptSelf<Obj>(L);
  // Without a node the scale is 1 on each axis, so the sizes a script gives are passed on with a
  // neutral scale.
  return self && self->GetNode() ? self->GetNode()->GetScale() : CVector(1.0f, 1.0f, 1.0f);
}
int RowAddActivatorGeometryAsBox(lua_State* L) {
  tln::IPhysicActivator* a = ActivatorOf(L);
  if (!a) return 0;
  // The node's scale is read now and handed over beside the unscaled sizes. A later change of that
  // scale does not reach this piece through this row, so the script would have to deal with it.
  const CVector s = NodeScale(L);
  const CVector o = bind::Arg<CVector>::Get(L, 6);
  const Quaternion q = Rot(L, 7);
  // The order of the values matters, as nearly all are floats and a swap would compile: name,
  // scale, the three sizes, origin, then the rotation with w last.
  a->AddGeometryAsBox(Text(L, 2).c_str(), s.x, s.y, s.z, Num(L, 3), Num(L, 4), Num(L, 5), o.x, o.y, o.z, q.x, q.y,
                      q.z, q.w);
  return 0;
}
int RowAddActivatorGeometryAsCapsule(lua_State* L) {
  tln::IPhysicActivator* a = ActivatorOf(L);
  if (!a) return 0;
  const CVector s = NodeScale(L);
  // A capsule has two sizes, radius and height, where a box has three, so its origin and rotation
  // sit one index earlier, at 5 and 6.
  const CVector o = bind::Arg<CVector>::Get(L, 5);
  const Quaternion q = Rot(L, 6);
  a->AddGeometryAsCapsule(Text(L, 2).c_str(), s.x, s.y, s.z, Num(L, 3), Num(L, 4), o.x, o.y, o.z, q.x, q.y, q.z,
                          q.w);
  return 0;
}
// Serves the trigger and the custom sweep, which are linked by separate calls. The argument is a
// geometry name, the same kind of name the rows that add box and capsule pieces pass first.
template <void (tln::IPhysicActivator::*Link)(const char*)>
int RowActivatorLink(lua_State* L) {
  if (tln::IPhysicActivator* a = ActivatorOf(L)) (a->*Link)(Text(L, 2).c_str());
  return 0;
}
// Serves the four calls without arguments: clearing the linkage and deleting the volume, for the
// trigger and for the custom sweep.
template <void (tln::IPhysicActivator::*Call)()>
int RowActivatorCall(lua_State* L) {
  if (tln::IPhysicActivator* a = ActivatorOf(L)) (a->*Call)();
  return 0;
}
// Serves the making of the trigger and of the custom sweep, which both take a starting origin and
// a rotation from indices 2 and 3.
template <void (tln::IPhysicActivator::*Create)(CVector, Quaternion)>
int RowActivatorVolume(lua_State* L) {
  if (tln::IPhysicActivator* a = ActivatorOf(L)) (a->*Create)(bind::Arg<CVector>::Get(L, 2), Rot(L, 3));
  return 0;
}
int RowSetActivatorTriggerOrigin(lua_State* L) {
  if (tln::IPhysicActivator* a = ActivatorOf(L)) a->SetTriggerOrigin(bind::Arg<CVector>::Get(L, 2));
  return 0;
}
int RowSetActivatorTriggerRotation(lua_State* L) {
  if (tln::IPhysicActivator* a = ActivatorOf(L)) a->SetTriggerRotation(Rot(L, 2));
  return 0;
}
int RowGetNumTriggerIntersections(lua_State* L) {
  tln::IPhysicActivator* a = ActivatorOf(L);
  // The count comes from the activator's trigger and is separate from the intersection records,
  // which the Intersect rows fill and IntersectGetNumCollisions counts.
  return bind::Push(L, a ? a->GetTriggerIntersectionCount() : 0);
}
int RowGetTriggerIntersectionId(lua_State* L) {
  tln::IPhysicActivator* a = ActivatorOf(L);
  // The index goes to the activator unchecked, and 0 is also the answer without one, so a script
  // should first ask for the number of trigger intersections.
  return bind::Push(L, a ? a->GetTriggerIntersectionId(bind::Arg<int>::Get(L, 2)) : 0);
}

// Sweeps: the last move is kept also without an activator.
int RowSweepCapsule(lua_State* L) {
  Obj* self = tln::GetScriptSelf<Obj>(L);
  if (!self) return 0;
  const CVector target = bind::Arg<CVector>::Get(L, 4);
  tln::IPhysicActivator* a = self->GetActivator();
  // The sweep starts at the activator when there is one and at the object otherwise. With the
  // activator at (1, 0, 0) and a target of (4, 0, 0) the move is (3, 0, 0).
  const CVector start = a ? a->GetPosition() : self->GetPosition();
  if (a) a->SweepCapsule(start, Quaternion(), Num(L, 2), Num(L, 3), target - start);
  // Kept for ProcessLatestSweepTest, which scales this move by the nearest blocking hit. Leaving
  // it out would make that row combine new hits with the move of an earlier sweep.
  self->SetLastMove(target - start);
  return 0;
}
int RowSweepCapsuleFromPoint(lua_State* L) {
  if (Obj* self = tln::GetScriptSelf<Obj>(L)) {
    // The sixth argument, absent from the help text, is a group for this one sweep; an empty name
    // leaves the current groups in force. The object itself stores the last move here, so the row
    // does not.
    self->SweepCapsuleFromPoint(Num(L, 2), Num(L, 3), bind::Arg<CVector>::Get(L, 4), bind::Arg<CVector>::Get(L, 5),
                                Text(L, 6));
  }
  return 0;
}
int RowSweepBox(lua_State* L) {
  Obj* self = tln::GetScriptSelf<Obj>(L);
  if (!self) return 0;
  const CVector target = bind::Arg<CVector>::Get(L, 5);
  tln::IPhysicActivator* a = self->GetActivator();
  // The same choice of start as in RowSweepCapsule. The three sizes sit at 2 to 4, so the target
  // is at 5, and the box is swept without a turn.
  const CVector start = a ? a->GetPosition() : self->GetPosition();
  if (a) a->SweepBox(start, Quaternion(), CVector(Num(L, 2), Num(L, 3), Num(L, 4)), target - start);
  self->SetLastMove(target - start);
  return 0;
}
// (rotation at first, sizes, current, next) or (sizes, current, next) with no turn.
int SweepBoxFrom(lua_State* L, int first, const Quaternion& rotation) {
  Obj* self = tln::GetScriptSelf<Obj>(L);
  if (!self) return 0;
  // Positions follow the three sizes. With first = 2 the sizes are at 2 to 4, the current point at
  // 5 and the next at 6; with first = 3 each moves up by one to make room for the rotation at 2.
  const CVector from = bind::Arg<CVector>::Get(L, first + 3);
  const CVector move = bind::Arg<CVector>::Get(L, first + 4) - from;
  // Set before the activator is looked for, so the move is kept when there is none.
  self->SetLastMove(move);
  if (tln::IPhysicActivator* a = self->GetActivator()) {
    a->SweepBox(from, rotation, CVector(Num(L, first), Num(L, first + 1), Num(L, first + 2)), move);
  }
  return 0;
}
int RowSweepBoxFromPoint(lua_State* L) { return SweepBoxFrom(L, 2, Quaternion()); }
// The rotation is taken from index 2 here, which is why the sizes start at 3.
int RowSweepBoxRotatedFromPoint(lua_State* L) { return SweepBoxFrom(L, 3, Rot(L, 2)); }
int RowSweepCustomFromPoint(lua_State* L) {
  Obj* self = tln::GetScriptSelf<Obj>(L);
  if (!self) return 0;
  const CVector from = bind::Arg<CVector>::Get(L, 2);
  // The script gives two points, and the sweep wants a displacement, so the first is taken from
  // the second. The rotation comes after the points, at index 4, unlike in the turned box sweep.
  const CVector move = bind::Arg<CVector>::Get(L, 3) - from;
  self->SetLastMove(move);
  if (tln::IPhysicActivator* a = self->GetActivator()) a->SweepCustom(from, Rot(L, 4), move);
  return 0;
}
int RowSweepGeometriesFromCustomSweep(lua_State* L) {
  Obj* self = tln::GetScriptSelf<Obj>(L);
  if (!self) return 0;
  // Here the script passes the displacement itself, so nothing is subtracted. Giving an end point
  // instead would make the sweep, and the result of ProcessLatestSweepTest, too long or too short.
  const CVector move = bind::Arg<CVector>::Get(L, 6);
  self->SetLastMove(move);
  if (tln::IPhysicActivator* a = self->GetActivator()) {
    a->SweepCustomSweepGeometries(bind::Arg<CVector>::Get(L, 2), Rot(L, 3), bind::Arg<CVector>::Get(L, 4), Rot(L, 5),
                                  move);
  }
  return 0;
}
int RowSweepGetNumContacts(lua_State* L) {
  Obj* self = tln::GetScriptSelf<Obj>(L);
  // Counts each hit of the sweep, including those without a physics object or body that
  // ProcessLatestSweepTest passes over. A count above 0 therefore does not mean that the move was
  // shortened.
  return bind::Push(L, self ? self->GetSweepHitCount() : 0);
}
int RowSweepGetContactHitTime(lua_State* L) {
  Obj* self = tln::GetScriptSelf<Obj>(L);
  // The value is the fraction of the move at which the hit lies: 0.5 on a move of length 6 is 3
  // units along. Without a receiver or activator it is 1, the whole move.
  return bind::Push(L, self ? self->GetSweepHitFraction(bind::Arg<int>::Get(L, 2)) : 1.0f);
}
int RowSweepGetContactOrigin(lua_State* L) {
  tln::IPhysicActivator* a = ActivatorOf(L);
  return bind::Push(L, a ? a->GetSweepHitPoint(bind::Arg<int>::Get(L, 2)) : CVector());
}
int RowSweepGetContactNormal(lua_State* L) {
  tln::IPhysicActivator* a = ActivatorOf(L);
  const int i = bind::Arg<int>::Get(L, 2);
  return bind::Push(L, a && InList(i, a->GetSweepHitCount()) ? a->GetSweepHitNormal(i) : CVector(1.0f, 0.0f, 0.0f));
}
int RowSweepGetContactObjId(lua_State* L) {
  tln::IPhysicActivator* a = ActivatorOf(L);
  const int i = bind::Arg<int>::Get(L, 2);
  // When the hit has a physics object its node decides the id, and the stored id is used only when
  // it has none. Without an activator the result is -1.
  return bind::Push(L, a ? Obj::HitObjId(a->GetSweepHitObject(i), a->GetSweepHitId(i)) : -1);
}
int RowProcessLatestSweepTest(lua_State* L) {
  Obj* self = tln::GetScriptSelf<Obj>(L);
  // Gives a position and moves nothing. The script decides whether to place the object there.
  return bind::Push(L, self ? self->ProcessLatestSweepTest() : CVector());
}

// Intersections empty the earlier records first, also without an activator.
template <class Test>
int Intersect(lua_State* L, Test&& test) {
  Obj* self = tln::GetScriptSelf<Obj>(L);
  if (!self) return 0;
  // The order is what keeps the records right: the old ones are emptied, the test runs, and the
  // hits are then gathered. CollectIntersections only adds, so without the clearing the records of
  // two tests would be mixed.
  self->ClearIntersections();
  if (tln::IPhysicActivator* a = self->GetActivator()) {
    test(*a);
    self->CollectIntersections();
  }
  return 0;
}
int RowIntersectSphere(lua_State* L) {
  return Intersect(L, [L](tln::IPhysicActivator& a) {
    const CStr group = Text(L, 4);
    const char* earlier = a.GetIntersectCollisionGroupName();
    // The earlier name is stored before the group is changed, because it has to be put back after
    // the test. The records are gathered once the group is restored, by Intersect and not by this
    // function.
    const CStr before(earlier ? earlier : "");
    if (!group.IsEmpty()) a.SetIntersectCollisionGroup(group.c_str());
    a.IntersectSphere(bind::Arg<CVector>::Get(L, 2), Num(L, 3));
    if (!group.IsEmpty()) a.SetIntersectCollisionGroup(before.c_str());
  });
}
int RowIntersectCapsule(lua_State* L) {
  if (Obj* self = tln::GetScriptSelf<Obj>(L)) {
    // Does not go through Intersect, because Obj::IntersectCapsule already clears and collects.
    // Wrapping it would collect the same hits a second time and list each geometry id twice.
    self->IntersectCapsule(bind::Arg<CVector>::Get(L, 2), Rot(L, 3), Num(L, 4), Num(L, 5));
  }
  return 0;
}
int RowIntersectBox(lua_State* L) {
  return Intersect(L, [L](tln::IPhysicActivator& a) {
    // The rotation comes before the three sizes here, while the turned box sweep takes its
    // rotation first of all and its points last.
    a.IntersectBox(bind::Arg<CVector>::Get(L, 2), Rot(L, 3), CVector(Num(L, 4), Num(L, 5), Num(L, 6)));
  });
}
int RowIntersectGeometriesInTrigger(lua_State* L) {
  return Intersect(L, [L](tln::IPhysicActivator& a) {
    // Two poses are passed in the order the script gives them, the starting origin and rotation
    // and then the current ones. The help text names them in that order too.
    a.IntersectTriggerGeometries(bind::Arg<CVector>::Get(L, 2), Rot(L, 3), bind::Arg<CVector>::Get(L, 4), Rot(L, 5));
  });
}
int RowIntersectGeometriesInCustomSweep(lua_State* L) {
  return Intersect(L, [L](tln::IPhysicActivator& a) {
    a.IntersectCustomSweepGeometries(bind::Arg<CVector>::Get(L, 2), Rot(L, 3), bind::Arg<CVector>::Get(L, 4),
                                     Rot(L, 5));
  });
}
int RowIntersectGetNumCollisions(lua_State* L) {
  Obj* self = tln::GetScriptSelf<Obj>(L);
  // Counts objects and not hits, since the records are joined by object id: five hits on two
  // objects give 2. Hits whose object id cannot be found are not counted.
  return bind::Push(L, self ? self->GetIntersectionCount() : 0);
}
int RowIntersectGetCollisionObjId(lua_State* L) {
  Obj* self = tln::GetScriptSelf<Obj>(L);
  // The index counts from 0, and one outside the records gives -1, as does a missing receiver.
  return bind::Push(L, self ? self->GetIntersectionObjId(bind::Arg<int>::Get(L, 2)) : -1);
}
int RowIntersectGetCollisionGeometryIds(lua_State* L) {
  Obj* self = tln::GetScriptSelf<Obj>(L);
  // The table is made before the receiver is looked at, so the script can walk the result in each
  // case; it is just empty without a receiver or for an index out of range.
  lua_newtable(L);
  if (!self) return 1;
  int key = 0;
  for (int geometry : self->GetIntersectionGeometryIds(bind::Arg<int>::Get(L, 2))) {
    lua_pushnumber(L, geometry);
    // The value on top is stored under the next key and popped, so the table is back on top for
    // the next round. Keys start at 1 as Lua lists do, although the collision index counts from 0.
    lua_rawseti(L, -2, ++key);
  }
  return 1;
}

// Ray traces: a non-empty group serves the call only.
template <bool kClosest>
int RowRayTrace(lua_State* L) {
  tln::IPhysicActivator* a = ActivatorOf(L);
  if (!a) return 0;
  const CStr group = Text(L, 4);
  const char* earlier = a->GetRayTraceCollisionGroupName();
  // Stored before the group is replaced, so that it can be set again below. Without this a group
  // given for one trace would stay in force for later ones.
  const CStr before(earlier ? earlier : "");
  if (!group.IsEmpty()) a->SetRayTraceCollisionGroup(group.c_str());
  // Fixed at compile time, so the two rows differ only in the engine call. The hits of either are
  // read through the same RayTraceGet... rows.
  if (kClosest) {
    a->RayTraceClosest(bind::Arg<CVector>::Get(L, 2), bind::Arg<CVector>::Get(L, 3));
  } else {
    a->RayTrace(bind::Arg<CVector>::Get(L, 2), bind::Arg<CVector>::Get(L, 3));
  }
  if (!group.IsEmpty()) a->SetRayTraceCollisionGroup(before.c_str());
  return 0;
}
int RowRayTraceGetNumContacts(lua_State* L) {
  tln::IPhysicActivator* a = ActivatorOf(L);
  return bind::Push(L, a ? a->GetRayHitCount() : 0);
}
int RowRayTraceGetContactHitDistance(lua_State* L) {
  tln::IPhysicActivator* a = ActivatorOf(L);
  // Without an activator the distance is -1, which no hit in front of the origin can have, so a
  // script can tell it from a hit at distance 0.
  return bind::Push(L, a ? a->GetRayHitDistance(bind::Arg<int>::Get(L, 2)) : -1.0f);
}
int RowRayTraceGetContactHitOrigin(lua_State* L) {
  tln::IPhysicActivator* a = ActivatorOf(L);
  return bind::Push(L, a ? a->GetRayHitPoint(bind::Arg<int>::Get(L, 2)) : CVector());
}
int RowRayTraceGetContactHitNormal(lua_State* L) {
  tln::IPhysicActivator* a = ActivatorOf(L);
  return bind::Push(L, a ? a->GetRayHitNormal(bind::Arg<int>::Get(L, 2)) : CVector(0.0f, 0.0f, 1.0f));
}
int RowRayTraceGetContactId(lua_State* L) {
  tln::IPhysicActivator* a = ActivatorOf(L);
  const int i = bind::Arg<int>::Get(L, 2);
  // Follows the same rule as the sweep's id row: the physics object's node first, the stored id
  // only without a physics object.
  return bind::Push(L, a ? Obj::HitObjId(a->GetRayHitObject(i), a->GetRayHitId(i)) : -1);
}

}  // namespace

// Takes a position and radius, then optionally an outer radius, a class filter table, or both in
// that order. The result is a table from object id to object, so its keys may have gaps and a
// script should walk it with pairs.
int ScriptGetIntersectedObjects(lua_State* L) {
  const int n = lua_gettop(L);
  // Wrong arguments give the caller no values.
  if (n < 2 || n > 4 || !tln::ToCVector(L, 1) || lua_type(L, 2) != LUA_TNUMBER) return 0;
  const CVector pos = *tln::ToCVector(L, 1);
  const float radius = static_cast<float>(lua_tonumber(L, 2));
  bool ring = false;
  // Holds the stack index of the filter table, and 0 for none, as Lua has no stack index 0.
  int filter = 0;
  if (n == 4) {
    if (lua_type(L, 3) != LUA_TNUMBER || !lua_istable(L, 4)) return 0;
    ring = true;
    filter = 4;
  } else if (n == 3) {
    // With three arguments the type of the last decides its meaning: a number is the outer radius,
    // a table is the filter, and anything else makes the call fail without values.
    if (lua_type(L, 3) == LUA_TNUMBER) {
      ring = true;
    } else if (lua_istable(L, 3)) {
      filter = 3;
    } else {
      return 0;
    }
  }
  ObjectGrid::ObjectList found;
  // Without a grid the list stays empty and the script gets an empty table, not the missing result
  // that wrong arguments give.
  if (ObjectGrid* grid = ObjectGrid::GetInstance()) {
    if (ring) {
      grid->CollectObjectsInRing(found, pos, radius, static_cast<float>(lua_tonumber(L, 3)));
    } else {
      grid->CollectObjectsInSphere(found, pos, radius);
    }
  }
  std::vector<const AIScriptClass*> classes;
  // A filter table without integer keys counts as no filter, so passing {} gives all the objects
  // found.
  const bool filtered = filter != 0 && FilterClasses(L, filter, classes);
  lua_newtable(L);
  // The table's index is kept as a fixed number, because the key and the object pushed later would
  // shift an index counted from the top.
  const int result = lua_gettop(L);
  for (Obj* obj : found) {
    if (filtered && !IsObjOfAnyScriptClass(obj, classes)) continue;
    lua_pushnumber(L, obj->GetId());
    obj->PushToScript(L);
    // Two values above the table mean that the object was pushed, and the raw set then uses up
    // both. Otherwise the stack is cut back to the table, which drops the lone id and leaves that
    // object out.
    if (lua_gettop(L) == result + 2) {
      lua_rawset(L, result);
    } else {
      lua_settop(L, result);
    }
  }
  return 1;
}

namespace {

// A hit's record for the script: where along the segment, where the node reports it, and the
// mesh it lies on.
void PushTraceHit(lua_State* L, const tln::TraceHit& hit, const CVector& from, const CVector& direction) {
  lua_newtable(L);
  // Stores the value on top of the stack under key. The key is pushed and then moved below the
  // value, since lua_rawset wants the key under the value; it pops both and leaves the table on
  // top. Each push must therefore be followed by its own field call.
  const auto field = [L](const char* key) {
    lua_pushstring(L, key);
    lua_insert(L, -2);
    lua_rawset(L, -3);
  };
  lua_pushnumber(L, hit.id);
  field("ObjId");
  lua_pushnumber(L, hit.distance);
  field("tPos");
  // This point is worked out from the distance, which needs a direction of length 1: from (0, 0,
  // 0) along (0, 0, 1) at distance 5 it is (0, 0, 5). RealHitPoint below is the node's own report,
  // and the two need not be equal.
  tln::PushNewCVector(L, from + direction * hit.distance);
  field("Point");
  tln::PushNewCVector(L, hit.point);
  field("RealHitPoint");
  tln::PushNewCVector(L, hit.normal);
  field("Normal");
  lua_pushboolean(L, hit.exact);
  field("GeometryIntersection");
  lua_pushnumber(L, hit.partId);
  field("MeshId");
  const tln::MaterialManager* materials = tln::MaterialManager::Get();
  const tln::Material* material = materials ? materials->GetMaterial(hit.meshMaterial) : nullptr;
  // An unknown material gives empty text, so the field is present in each record and a script need
  // not test it for nil.
  lua_pushstring(L, material ? material->name.c_str() : "");
  field("MeshMaterialName");
  tln::PushNewCVector(L, hit.partPoint);
  field("RelativeHitPoint");
  tln::PushNewCVector(L, hit.partNormal);
  field("RelativeHitNormal");
}

}  // namespace

int ScriptRayIntersect(lua_State* L) {
  const int n = lua_gettop(L);
  // A wrong number of arguments gives no values, while a trace that hits nothing gives an empty
  // table, so a script can tell the two apart.
  if (n < 2 || n > 5) return 0;
  const CVector from = VectorArg(L, 1);
  const CVector to = VectorArg(L, 2);
  const bool lightsOnly = n >= 4 && lua_toboolean(L, 4) != 0;
  const bool precise = n >= 5 && lua_toboolean(L, 5) != 0;
  // The classes limit which nodes are traced: lights alone when the fourth argument is true,
  // otherwise terrain and models. A light is thus not found by an ordinary trace.
  tln::ObjectSet<const tln::Class> classes;
  if (lightsOnly) {
    classes.Insert(&tln::SgLightNode::StaticClass());
  } else {
    classes.Insert(&tln::Landscape::StaticClass());
    classes.Insert(&tln::SgModelNode::StaticClass());
  }
  CVector direction = to - from;
  // Brought to length 1 because PushTraceHit multiplies it by the hit's distance. The trace itself
  // takes the two end points and does not use this vector.
  direction.Normalize();
  tln::LuaFunction predicate;
  // The third argument may be anything but counts only when it is a function. The flag guards both
  // pointers passed to the trace, so the callback is never given without its predicate. The
  // predicate is declared outside the block and so outlives the trace that points to it.
  const bool asks = lua_type(L, 3) == LUA_TFUNCTION && predicate.FromStack(L, 3);
  std::vector<tln::TraceHit> hits;
  tln::SceneGraph* scene = tln::GetSceneGraph();
  if (scene) {
    // Measures until the end of this block, so the sorting and the building of the table are left
    // out. Without a server the scope gets a null profiler.
    const tln::ProfilerScope timing(g_AIServer ? g_AIServer->GetProfiler(AIServer::kProfTraceLine) : nullptr);
    scene->TraceNodes(&from, &to, 0.0f, precise ? 1 : 0, classes, &hits, 0, asks ? &AskTracePredicate : nullptr,
                      asks ? &predicate : nullptr, !asks && lightsOnly ? 1 : 0, 0);
  }
  // Nearest first, so a script can take entry 1 as the closest hit. The stable sort keeps hits at
  // equal distance in the order the scene gave them.
  std::stable_sort(hits.begin(), hits.end(),
                   [](const tln::TraceHit& a, const tln::TraceHit& b) { return a.distance < b.distance; });
  lua_newtable(L);
  int key = 0;
  for (const tln::TraceHit& hit : hits) {
    PushTraceHit(L, hit, from, direction);
    // Stores the record under the next key, from 1 on, and pops it, leaving the result table on
    // top for the next hit and for the return.
    lua_rawseti(L, -2, ++key);
  }
  return 1;
}

// A global function, so x and z are at 1 and 2. Refused arguments give no values at all, which the
// caller sees as nil, while the container's GetHeight row gives a number in each case.
int ScriptGetHeight(lua_State* L) {
  // Numbers only: a numeric text is refused, as is any other count.
  if (lua_gettop(L) != 2 || lua_type(L, 1) != LUA_TNUMBER || lua_type(L, 2) != LUA_TNUMBER) return 0;
  const float x = static_cast<float>(lua_tonumber(L, 1));
  const float z = static_cast<float>(lua_tonumber(L, 2));
  // Without a world or terrain the ground is 0, as outside a heightfield.
  const tln::World* world = tln::GetClientWorld();
  const tln::Landscape* terrain = world ? world->GetLandscape() : nullptr;
  lua_pushnumber(L, terrain ? terrain->GetGroundHeight(x, z, -1, true) : 0.0f);
  return 1;
}

// Registers just the three global functions; the rows of the two tables below are not passed on
// here. The help strings name fewer arguments than are accepted: the class filter of
// GetIntersectedObjects and the last two flags of RayIntersect are not in them.
void RegisterObjScriptFunctions(tln::ScriptServer& server) {
  server.RegisterFunction(&ScriptGetIntersectedObjects, "GetIntersectedObjects", "Table of obj ptrs",
                          "CVector Pos, float Radius[, float OuterRadius]", "Register ScriptClass");
  server.RegisterFunction(&ScriptRayIntersect, "RayIntersect", "Table",
                          "CVector Pos, CVector IntermediatePos, function Predicate", "Register ScriptClass");
  server.RegisterFunction(&ScriptGetHeight, "GetHeight", "float y", "float x, float z", "Return Height of Landscape");
}

// In the order of registration; the texts are the console's help, kept as they were written
// also where they do not match the arguments a row reads.
const tln::ScriptEntry g_objScriptEntries[] = {
    {"GetAnimations", 0, &RowGetAnimations, nullptr, "", "", ""},
    {"GetAnimationIndex", 0, &RowGetAnimationIndex, nullptr, "", "", ""},
    {"GetAnimationName", 0, &RowGetAnimationName, nullptr, "", "", ""},
    {"CreateEmptyNode", 0, bind::Method<&Obj::CreateEmptyNode>, nullptr, "void", "", ""},
    {"SetModelNode", 0, WithNeutral<&Obj::SetModelNode, &NoVector>, nullptr, "CVector", "CStr ModelName", ""},
    {"FindLoadedNodeByPtr", 0, WithNeutral<&Obj::FindLoadedNodeByPtr, &NoVector>, nullptr, "CVector", "int ptr", ""},
    {"Release", 0, bind::Method<&Release>, nullptr, "void", "", ""},
    {"HasNode", 0, WithNeutral<&Obj::HasNode, &NoBool>, nullptr, "bool", "void", ""},
    {"TransferParamsToSceneGraphNode", 0, bind::Method<&Obj::TransferParamsToSceneGraphNode>, nullptr, "void", "CVector pos, Quaternion quat, CVector scale, bool ForcedMoved", ""},
    {"HideNode", 0, bind::Method<&Obj::HideNode>, nullptr, "void", "void", "Hide unit node"},
    {"ShowNode", 0, bind::Method<&Obj::ShowNode>, nullptr, "void", "void", "Show unit node"},
    {"DeleteNode", 0, bind::Method<&Obj::DeleteNode>, nullptr, "void", "void", "delete node"},
    {"IsHiddenNode", 0, WithNeutral<&Obj::IsHiddenNode, &NoBool>, nullptr, "bool", "void", "Return node status"},
    {"HasBone", 0, &RowHasBone, nullptr, "string", "bool", "Returns true if node has bone"},
    {"GetBoneAbsPos", 0, WithNeutral<&Obj::GetBoneAbsPos, &NoVector>, nullptr, "string", "CVector", "Returns bone absolute pos"},
    {"GetBoneAbsDir", 0, &RowGetBoneAbsDir, nullptr, "string", "CVector", "Returns bone absolute dir"},
    {"GetBoneAbsRot", 0, &RowGetBoneAbsRot, nullptr, "string", "Quaternion", "Returns bone absolute rot"},
    {"GetBoneRelPos", 0, &RowGetBoneRelPos, nullptr, "string", "CVector", "Returns bone relative pos"},
    {"GetBoneRelDir", 0, &RowGetBoneRelDir, nullptr, "string", "CVector", "Returns bone relative dir"},
    {"SetBoneDir", 0, &RowSetBoneDir, nullptr, "void", "CStr Name, CVector Dir, CVector Axis", ""},
    {"SetBoneTransformation", 0, &RowSetBoneTransformation, nullptr, "void", "CStr BoneName, Quaternion quat", ""},
    {"SetBoneAngle", 0, &RowSetBoneAngle, nullptr, "void", "CStr BoneName, float angle, CVector Axis", ""},
    {"SetBoneAngle2", 0, &RowSetBoneAngle2, nullptr, "void", "CStr BoneName, float angle, CVector Axis, float angle, CVector Axis", ""},
    {"AllocateByBoundCube", 0, bind::Method<&Obj::AllocateByBoundCube>, nullptr, "void", "CVector Pos, float radius", ""},
    {"Deallocate", 0, bind::Method<&Obj::Deallocate>, nullptr, "void", "void", ""},
    {"AddLinkedObj", 0, &RowAddLinkedObj, nullptr, "bool", "Obj*, const CStr& BoneName, CVector Origin, Quaternion Rotation", ""},
    {"RemoveLinkedObj", 0, &RowRemoveLinkedObj, nullptr, "bool", "Obj*", ""},
    {"AddEffect", 0, &RowAddEffect, nullptr, "void", "const CStr& EffectName, const CStr& EffectNodeName", ""},
    {"AddMeshLinkedEffect", 0, &RowAddMeshLinkedEffect, nullptr, "void", "const CStr& EffectName, const CStr& EffectNodeName, CVector Origin, Quaternion Quat", ""},
    {"RemoveEffect", 0, bind::Method<&Obj::RemoveEffect>, nullptr, "void", "const CStr& EffectNodeName, bool removeImmediate", ""},
    {"StopEmittingEffect", 0, bind::Method<&Obj::StopEmittingEffect>, nullptr, "void", "const CStr& EffectNodeName", ""},
    {"RayIntersectNode", 0, &RowRayIntersectNode, nullptr, "bool HasIntersection, CVector IntersectionPoint, CVector IntersectionNormal", "CVector RayOrigin, CVector RayDir, CVector DefaultIntersectionPoint, CVector DefaultIntersectionNormal", ""},
    {"StartPhysic", 0, bind::Method<&Nothing>, nullptr, "void", "void", ""},
    {"Destruct", 0, bind::Method<&Destruct>, nullptr, "void", "CVector Pos, CVector Velocity, float Radius, float Time", ""},
    {"IsObjVisible", 0, WithNeutral<&IsObjVisible, &NoBool>, nullptr, "bool", "ObjId Id", ""},
    {"GetBoundBox", 0, WithNeutral<&Obj::GetBoundBox, &NoVector>, nullptr, "CVector", "", ""},
    {"SetAnimation", 0, bind::Method<&Obj::SetAnimation>, nullptr, "void", "CStr, bool, bool", ""},
    {"SetAnimationWithoutAutoupdate", 0, &RowSetAnimationWithoutAutoupdate, nullptr, "void", "CStr, bool, bool", ""},
    {"GetAnimationLength", 0, &RowGetAnimationLength, nullptr, "float", "CStr", ""},
    {"StartVertexAnimation", 0, &RowStartVertexAnimation, nullptr, "void", "CStr", ""},
    {"GetVertexAnimationLength", 0, &RowGetVertexAnimationLength, nullptr, "float", "CStr", ""},
    {"SetBelong", 0, bind::Method<&Obj::SetBelong>, nullptr, "void", "int", "Set belong for use in minimap and etc."},
    {"SetAliveStatus", 0, bind::Method<&Obj::SetAliveStatus>, nullptr, "void", "bool", "Set unit alive status for use in minimap"},
    {"SetId", 0, bind::Method<&Obj::SetId>, nullptr, "void", "int", "Set id for use in command manager"},
    {"GetId", 0, WithNeutral<&Obj::GetId, &NoId>, nullptr, "int", "void", "Get id"},
    {"SelectNodeColored", 0, &RowSelectNodeColored, nullptr, "void", "CStr SelectionEffect, float Radius, color", ""},
    {"SelectNode", 0, bind::Method<&Obj::SelectNode>, nullptr, "void", "CStr SelectionEffect, float Radius", ""},
    {"DeselectNode", 0, bind::Method<&Obj::DeselectNode>, nullptr, "void", "void", ""},
    {"SetTheme", 0, &RowSetTheme, nullptr, "void", "CStr", ""},
    {"GetNode", 0, WithNeutral<&GetNode, &NoObject>, nullptr, "Object", "", "returns node"},
    {"GetNodeChildByName", 0, WithNeutral<&GetNodeChildByName, &NoObject>, nullptr, "void", "CStr ChildNodeName", "return child Node by name"},
    {"RenderDebugInfo", 0, bind::Method<&Nothing>, nullptr, "void", "void", ""},
    {"SetStartProperties", 0, bind::Method<&Obj::SetStartProperties>, nullptr, "void", "CStr ClassName, float radius, CVector Pos, Quaternion quat, CVector Scale, CVector BoundBox, CVector Displacement", ""},
    {"SetBoundBox", 0, bind::Method<&Obj::SetBoundBox>, nullptr, "void", "CVector bbox", ""},
    {"SetDirection", 0, bind::Method<&Obj::SetDirection>, nullptr, "void", "CVector direction", ""},
    {"CreateCharacterController", 0, bind::Method<&Obj::CreateCharacterController>, nullptr, "void", "float y, float radius, float height, float stepOffset, float slopeLimit, float additionalBoundingSpace", ""},
    {"CreateCharacterControllerKinematicCapsule", 0, &RowCreateCharacterControllerKinematicCapsule, nullptr, "void", "float radius, float height", ""},
    {"SetCharacterControllerKinematicCollisionGroupName", 0, &RowSetControllerKinematicGroup, nullptr, "void", "CStr groupName", ""},
    {"GetCharacterControllerKinematicCollisionGroupName", 0, &RowGetControllerKinematicGroup, nullptr, "CStr groupName", "", ""},
    {"SetCharacterControllerCollisionGroupName", 0, &RowSetControllerGroup, nullptr, "void", "CStr groupName", ""},
    {"GetCharacterControllerCollisionGroupName", 0, &RowGetControllerGroup, nullptr, "CStr groupName", "", ""},
    {"SetSweepCollisionGroupName", 0, &RowSetSweepCollisionGroupName, nullptr, "void", "CStr groupName", ""},
    {"GetSweepCollisionGroupName", 0, &RowGetSweepCollisionGroupName, nullptr, "CStr groupName", "", ""},
    {"MoveCharacterController", 0, &RowMoveCharacterController, nullptr, "int", "CVector position", ""},
    {"SetCharacterControllerOrigin", 0, &RowSetControllerOrigin, nullptr, "void", "CVector position", ""},
    {"GetCharacterControllerPos", 0, &RowGetControllerPos, nullptr, "CVector", "", ""},
    {"SetCharacterControllerPushForce", 0, &RowSetControllerPushForce, nullptr, "void", "float force", ""},
    {"GetCharacterControllerNumContacts", 0, &RowGetControllerNumContacts, nullptr, "int", "", ""},
    {"GetCharacterControllerContactOrigin", 0, &RowGetControllerContactOrigin, nullptr, "CVector", "int", ""},
    {"GetCharacterControllerContactNormal", 0, &RowGetControllerContactNormal, nullptr, "CVector", "int", ""},
    {"GetCharacterControllerContactObjId", 0, &RowGetControllerContactObjId, nullptr, "int", "int", ""},
    {"CreateActivator", 0, bind::Method<&Obj::CreateActivator>, nullptr, "void", "void", ""},
    {"CreateActivatorKinematicCapsule", 0, &RowCreateActivatorKinematicCapsule, nullptr, "void", "float radius, float height", ""},
    {"DestroyActivatorKinematic", 0, &RowDestroyActivatorKinematic, nullptr, "void", "void", ""},
    {"SetActivatorKinematicCollisionGroupName", 0, &RowSetActivatorGroup<&tln::IPhysicActivator::SetKinematicCollisionGroup>, nullptr, "void", "CStr groupName", ""},
    {"GetActivatorKinematicCollisionGroupName", 0, &RowGetActivatorGroup<&tln::IPhysicActivator::GetKinematicCollisionGroupName>, nullptr, "CStr", "", ""},
    {"RemoveCharacterControllerKinematic", 0, &RowRemoveControllerKinematic, nullptr, "void", "void", ""},
    {"RemoveCharacterController", 0, bind::Method<&Obj::RemoveCharacterController>, nullptr, "void", "void", ""},
    {"RemoveActivator", 0, bind::Method<&Obj::RemoveActivator>, nullptr, "void", "void", ""},
    {"SetActivatorSweepCollisionGroupName", 0, &RowSetActivatorGroup<&tln::IPhysicActivator::SetSweepCollisionGroup>, nullptr, "void", "CStr groupName", ""},
    {"GetActivatorSweepCollisionGroupName", 0, &RowGetActivatorGroup<&tln::IPhysicActivator::GetSweepCollisionGroupName>, nullptr, "CStr", "", ""},
    {"SetActivatorIntersectCollisionGroupName", 0, &RowSetActivatorGroup<&tln::IPhysicActivator::SetIntersectCollisionGroup>, nullptr, "void", "CStr groupName", ""},
    {"GetActivatorIntersectCollisionGroupName", 0, &RowGetActivatorGroup<&tln::IPhysicActivator::GetIntersectCollisionGroupName>, nullptr, "CStr", "", ""},
    {"MoveActivator", 0, &RowMoveActivator, nullptr, "void", "CVector position", ""},
    {"AddActivatorGeometryFromOwnNode", 0, &RowAddActivatorGeometryFromNode, nullptr, "void", "CStr geometryName", ""},
    {"AddActivatorGeometryFromNode", 0, &RowAddActivatorGeometryFromNode, nullptr, "void", "SgModelNode * modelNode, CStr geometryName", ""},
    {"AddActivatorGeometryAsBox", 0, &RowAddActivatorGeometryAsBox, nullptr, "void", "CStr geometryName, float sizeX, float sizeY, float sizeZ, CVector origin, Quaternion rotation", ""},
    {"AddActivatorGeometryAsCapsule", 0, &RowAddActivatorGeometryAsCapsule, nullptr, "void", "CStr geometryName, float radius, float height, CVector origin, Quaternion rotation", ""},
    {"LinkActivatorTriggerGeometryByName", 0, &RowActivatorLink<&tln::IPhysicActivator::LinkTriggerGeometry>, nullptr, "void", "CStr geometryName", ""},
    {"ClearActivatorTriggerGeometryLinkage", 0, &RowActivatorCall<&tln::IPhysicActivator::ClearTriggerGeometryLinkage>, nullptr, "void", "void", ""},
    {"CreateActivatorTrigger", 0, &RowActivatorVolume<&tln::IPhysicActivator::CreateTrigger>, nullptr, "void", "CVector iniOrigin, Quaternion iniRotation", ""},
    {"SetActivatorTriggerOrigin", 0, &RowSetActivatorTriggerOrigin, nullptr, "void", "CVector origin", ""},
    {"SetActivatorTriggerRotation", 0, &RowSetActivatorTriggerRotation, nullptr, "void", "Quaternion rotation", ""},
    {"DeleteActivatorTrigger", 0, &RowActivatorCall<&tln::IPhysicActivator::DeleteTrigger>, nullptr, "void", "void", ""},
    {"GetNumActivatorTriggerIntersections", 0, &RowGetNumTriggerIntersections, nullptr, "int", "void", ""},
    {"GetActivatorTriggerIntersectionId", 0, &RowGetTriggerIntersectionId, nullptr, "int", "int triggerIntersectionIndex", ""},
    {"LinkActivatorCustomSweepGeometryByName", 0, &RowActivatorLink<&tln::IPhysicActivator::LinkCustomSweepGeometry>, nullptr, "void", "CStr geometryName", ""},
    {"ClearActivatorCustomSweepGeometryLinkage", 0, &RowActivatorCall<&tln::IPhysicActivator::ClearCustomSweepGeometryLinkage>, nullptr, "void", "void", ""},
    {"CreateActivatorCustomSweep", 0, &RowActivatorVolume<&tln::IPhysicActivator::CreateCustomSweep>, nullptr, "void", "CVector iniOrigin, Quaternion iniRotation", ""},
    {"DeleteActivatroCustomSweep", 0, &RowActivatorCall<&tln::IPhysicActivator::DeleteCustomSweep>, nullptr, "void", "void", ""},
    {"SweepCapsule", 0, &RowSweepCapsule, nullptr, "void", "float radius, float height, CVector position", ""},
    {"SweepCapsuleFromPoint", 0, &RowSweepCapsuleFromPoint, nullptr, "void", "float radius, float height, CVector curPosition, CVector nextPosition", ""},
    {"SweepBox", 0, &RowSweepBox, nullptr, "void", "float sizeX, float sizeY, float sizeZ, CVector position", ""},
    {"SweepBoxFromPoint", 0, &RowSweepBoxFromPoint, nullptr, "void", "float sizeX, float sizeY, float sizeZ, CVector curPosition, CVector nextPosition", ""},
    {"SweepBoxRotatedFromPoint", 0, &RowSweepBoxRotatedFromPoint, nullptr, "void", "Quaternion rotation, float sizeX, float sizeY, float sizeZ, CVector curPosition, CVector nextPosition", ""},
    {"SweepCustomFromPoint", 0, &RowSweepCustomFromPoint, nullptr, "void", "CVector curPosition, CVector nextPosition, Quaternion rotation", ""},
    {"SweepGeometriesFromCustomSweep", 0, &RowSweepGeometriesFromCustomSweep, nullptr, "void", "CVector iniOrigin, Quaternion iniRotation, CVector origin, Quaternion rotation, CVector move", ""},
    {"SweepGetNumContacts", 0, &RowSweepGetNumContacts, nullptr, "int", "void", ""},
    {"SweepGetContactHitTime", 0, &RowSweepGetContactHitTime, nullptr, "float", "int contactIndex", ""},
    {"SweepGetContactOrigin", 0, &RowSweepGetContactOrigin, nullptr, "CVector", "int contactIndex", ""},
    {"SweepGetContactNormal", 0, &RowSweepGetContactNormal, nullptr, "CVector", "int contactIndex", ""},
    {"SweepGetContactObjId", 0, &RowSweepGetContactObjId, nullptr, "int", "int contactIndex", ""},
    {"ProcessLatestSweepTest", 0, &RowProcessLatestSweepTest, nullptr, "CVector", "void", ""},
    {"IntersectSphere", 0, &RowIntersectSphere, nullptr, "void", "CVector sphereOrigin, float sphereRadius", ""},
    {"IntersectCapsule", 0, &RowIntersectCapsule, nullptr, "void", "CVector capsuleOrigin, Quaternion capsuleRotation, float capsuleRadius, float capsuleHeight", ""},
    {"IntersectBox", 0, &RowIntersectBox, nullptr, "void", "CVector boxOrigin, Quaternion boxRotation, float boxSizeX, float boxSizeY, float boxSizeZ", ""},
    {"IntersectGeometriesInTrigger", 0, &RowIntersectGeometriesInTrigger, nullptr, "void", "CVector iniOrigin, Quaternion iniRotation, CVector origin, Quaternion rotation", ""},
    {"IntersectGeometriesInCustomSweep", 0, &RowIntersectGeometriesInCustomSweep, nullptr, "void", "CVector iniOrigin, Quaternion iniRotation, CVector origin, Quaternion rotation", ""},
    {"IntersectGetNumCollisions", 0, &RowIntersectGetNumCollisions, nullptr, "int", "void", ""},
    {"IntersectGetCollisionObjId", 0, &RowIntersectGetCollisionObjId, nullptr, "int", "int collisionIndex", ""},
    {"IntersectGetCollisionGeometryIds", 0, &RowIntersectGetCollisionGeometryIds, nullptr, "Lua::Table", "int collisionIndex", ""},
    {"RayTrace", 0, &RowRayTrace<false>, nullptr, "void", "CVector origin, CVector to", ""},
    {"RayTraceClosest", 0, &RowRayTrace<true>, nullptr, "void", "CVector origin, CVector to", ""},
    {"RayTraceGetNumContacts", 0, &RowRayTraceGetNumContacts, nullptr, "int", "void", ""},
    {"RayTraceGetContactHitDistance", 0, &RowRayTraceGetContactHitDistance, nullptr, "float", "int contactIndex", ""},
    {"RayTraceGetContactHitOrigin", 0, &RowRayTraceGetContactHitOrigin, nullptr, "CVector", "int contactIndex", ""},
    {"RayTraceGetContactHitNormal", 0, &RowRayTraceGetContactHitNormal, nullptr, "CVector", "int contactIndex", ""},
    {"RayTraceGetContactId", 0, &RowRayTraceGetContactId, nullptr, "int", "int contactIndex", ""},
    {"GetNearestPointOnModelToSegment", 0, &RowNearestPointToSegment<false>, nullptr, "Lua::Table", "CVector p0, CVector p1, float distanceEpsilon", ""},
    {"GetNearestPointOnModelToSegmentWithinRadius", 0, &RowNearestPointToSegmentWithinRadius<false>, nullptr, "Lua::Table", "CVector p0, CVector p1, float distanceEpsilon, float radius, Lua::Table geometryIds", ""},
    {"GetNearestPointOnGeometryToSegment", 0, &RowNearestPointToSegment<true>, nullptr, "Lua::Table", "CVector p0, CVector p1, float distanceEpsilon", ""},
    {"GetNearestPointOnGeometryToSegmentWithinRadius", 0, &RowNearestPointToSegmentWithinRadius<true>, nullptr, "Lua::Table", "CVector p0, CVector p1, float distanceEpsilon, float radius, Lua::Table geometryIds", ""},
    {"GetNearestBoneToArrow", 0, &RowGetNearestBoneToArrow, nullptr, "Lua::Table", "CVector arrowOrigin, Quaternion arrowRotation, float arrowLength, float arrowWidth", ""},
    {"GetNearestBoneToArrowInList", 0, &RowGetNearestBoneToArrowInList, nullptr, "Lua::Table", "Lua::Table stoppingBones, CVector arrowOrigin, Quaternion arrowRotation, float arrowLength, float arrowWidth", ""},
    {"HasPhysicGeometries", 0, &RowHasPhysicGeometries, nullptr, "bool", "", ""},
    {"GetNearestPointToPoint", 0, &RowGetNearestPointToPoint, nullptr, "Table", "CVector, bool", ""},
    {"CreateBlendMask", 0, &RowCreateBlendMask, nullptr, "void", "CStr", ""},
    {"DeleteBlendMask", 0, &RowDeleteBlendMask, nullptr, "void", "cAnimationBlendMask *", ""},
    {"SetTrajectoryBoneName", 0, &RowSetTrajectoryBoneName, nullptr, "void", "CStr", ""},
    {"CreateBlendNode", 0, &RowCreateBlendNode, nullptr, "void", "CStr", ""},
    {"DeleteBlendNode", 0, &RowDeleteBlendNode, nullptr, "void", "cAnimationBlendNode *", ""},
    {"DeleteBlendNodeAndChildren", 0, &RowDeleteBlendNodeAndChildren, nullptr, "void", "cAnimationBlendNode *", ""},
    {"SetCurrentRootBlendNode", 0, &RowSetCurrentRootBlendNode, nullptr, "void", "cAnimationBlendNode *", ""},
    {"GetCurrentRootBlendNode", 0, &RowGetCurrentRootBlendNode, nullptr, "cAnimationBlender", "void", ""},
    {"UpdateRootBlendNode", 0, &RowUpdateRootBlendNode, nullptr, "void", "float dt", ""},
    {"SetIgnoreUpdateBonesFrustumCheck", 0, &RowSetIgnoreUpdateBonesFrustumCheck, nullptr, "void", "int isIgnore", ""},
    {"CalculateRootBaseMove", 0, &RowCalculateRootBaseMove, nullptr, "CVector", "void", ""},
    {"CalculateRootMove", 0, &RowCalculateRootMove, nullptr, "CVector", "void", ""},
    {"CalculateRootLinearMove", 0, &RowCalculateRootLinearMove, nullptr, "CVector", "void", ""},
    {"CalculateRootOrigin", 0, &RowCalculateRootOrigin, nullptr, "CVector", "void", ""},
    {"CalculateRootBaseTurning", 0, &RowCalculateRootBaseTurning, nullptr, "Quaternion", "void", ""},
    {"CalculateRootTurning", 0, &RowCalculateRootTurning, nullptr, "Quaternion", "void", ""},
    {"CalculateNodeMove", 0, &RowCalculateNodeMove, nullptr, "void", "CStr", ""},
    {"CalculateNodeOrigin", 0, &RowCalculateNodeOrigin, nullptr, "void", "CStr", ""},
    {"AddToTraceArray", 0, bind::Method<&Nothing>, nullptr, "void", "", ""},
    {"RemoveFromTraceArray", 0, bind::Method<&Nothing>, nullptr, "void", "", ""},
    {"ClearTraceArray", 0, bind::Method<&Nothing>, nullptr, "void", "", ""},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};

// In the order of registration; the texts are the console's help.
const tln::ScriptEntry g_objContainerScriptEntries[] = {
    {"GetCurrentFrame", 0, &RowGetCurrentFrame, nullptr, "void", "int", "Get current frame from Command Manager"},
    {"SetPlayerInfo", 0, &RowSetPlayerInfo, nullptr, "void", "int playerId, int playerBelong",
     "set player belong for use in minimap, etc."},
    {"SetTolerance", 0, &RowSetTolerance, nullptr, "void", "int PlayerID1, int PlayerID2, float Tolerance", ""},
    {"GetTolerance", 0, &RowGetTolerance, nullptr, "float", "int PlayerID1, int PlayerID2", ""},
    {"SetGameTime", 0, &RowSetGameTime, nullptr, "void", "int hour, int minute, int day, int month, int year",
     "Sets game time"},
    {"PauseGameTime", 0, &RowPauseGameTime, nullptr, "void", "", "pause game time"},
    {"UnpauseGameTime", 0, &RowUnpauseGameTime, nullptr, "void", "", "resume game time"},
    {"GetHeight", 0, &RowGetHeight, nullptr, "float", "float x, float z", "Get height at point"},
    {"CreateKernelObj", 0, &RowCreateKernelObj, nullptr, "Obj*", "", ""},
    {"CreateNewToleranceTable", 0, &RowCreateNewToleranceTable, nullptr, "", "int minBelong, int maxBelong, int defaultTolerance", ""},
    {"SetMapConstraint", 0, &RowSetMapConstraint, nullptr, "", "int minBelong, int maxBelong, int defaultTolerance", ""},
    {"ColorSmooth", 0, &RowColorSmooth, nullptr, "uint", "uint color1, uint color2, float value", ""},
    {"AddPhysicMaterial", 0, &RowAddPhysicMaterial, nullptr, "bool", "CStr materialName, Table properties", ""},
    {"RemovePhysicMaterial", 0, &RowRemovePhysicMaterial, nullptr, "void", "CStr materialName", ""},
    {"AddPhysicCollisionGroup", 0, &RowAddPhysicCollisionGroup, nullptr, "bool", "CStr groupName", ""},
    {"AddPhysicCollidingGroupPair", 0, &RowAddPhysicCollidingGroupPair, nullptr, "void",
     "CStr groupName1, CStr groupName2", ""},
    {"RemoveAllPhysicCollisionGroups", 0, &RowRemoveAllPhysicCollisionGroups, nullptr, "void", "void", ""},
    {"DebugText", 0, &RowDebugText, nullptr, "", "CVector pos, float size, uint color, CStr text, uint bgColor", ""},
    {"DebugPath", 0, &RowDebugPath, nullptr, "", "Path* pPath, unsigned Color", ""},
    {"DebugLine", 0, &RowDebugLine, nullptr, "", "CVector, CVector, color", ""},
    {"DebugLine2D", 0, &RowDebugLine2D, nullptr, "", "CVector, CVector, color", ""},
    {"DebugLineOnGround", 0, &RowDebugLineOnGround, nullptr, "", "CVector, CVector, color", ""},
    {"DebugCone", 0, &RowDebugCone, nullptr, "", "CVector center, CVector normal, float height, float radius, color", ""},
    {"DebugCircle", 0, &RowDebugCircle, nullptr, "", "CVector center, float radius, color", ""},
    {"DebugCircleOnGround", 0, &RowDebugCircleOnGround, nullptr, "", "CVector center, CVector normal, float radius, color", ""},
    {"GetLightModelInfo", 0, &RowGetLightModelInfo, nullptr, "", "", ""},
    {"SetLightModelInfo", 0, &RowSetLightModelInfo, nullptr, "", "", ""},
    {"SaveLightServer", 0, &RowSaveLightServer, nullptr, "", "", ""},
    {"CreateNewLightType", 0, &RowCreateNewLightType, nullptr, "", "", ""},
    {"GetLightNodeProps", 0, &RowGetLightNodeProps, nullptr, "", "", ""},
    {"SetLightNodeProps", 0, &RowSetLightNodeProps, nullptr, "", "", ""},
    {"CreateVisibilityObject", 0, &RowCreateVisibilityObject, nullptr, "", "", ""},
    {"RemoveVisibilityObject", 0, &RowRemoveVisibilityObject, nullptr, "", "", ""},
    {"TransformVisibilityObject", 0, &RowTransformVisibilityObject, nullptr, "", "", ""},
    {"ImportGeometryData", 0, &RowImportGeometryData, nullptr, "", "", ""},
    {"SaveNodesToFile", 0, &RowSaveNodesToFile, nullptr, "", "CStr& fileName", ""},
    {"LoadNodesFromFile", 0, &RowLoadNodesFromFile, nullptr, "", "CStr& fileName", ""},
    {"ClearSaveLoadMap", 0, &RowClearSaveLoadMap, nullptr, "", "", ""},
    {"SaveDecalsToFile", 0, &RowSaveDecalsToFile, nullptr, "", "CStr& fileName", ""},
    {"LoadDecalsFromFile", 0, &RowLoadDecalsFromFile, nullptr, "", "CStr& fileName", ""},
    {"StartPhysicLoading", 0, &RowStartPhysicLoading, nullptr, "void", "void", ""},
    {"EndPhysicLoading", 0, &RowEndPhysicLoading, nullptr, "void", "void", ""},
    {"MakeScreenShot", 0, &RowMakeScreenShot, nullptr, "", "Cstr& fileName, int width, int height", ""},
    {"MakeMiniMap", 0, &RowMakeMiniMap, nullptr, "", "Cstr& miniMapName, int miniMapSize", ""},
    {"RenderToCubeMap", 0, &RowRenderToCubeMap, nullptr, "", "CVector& pos, float size, int cubeSize", ""},
    {"RenderLightMap", 0, &RowRenderLightMap, nullptr, "", "void", ""},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace ai
