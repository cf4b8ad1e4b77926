// The game's script functions: camera, game mode and time scale, sound and music, effects and
// debug nodes, impulses and the debugger, diagnostics and the physics tests.
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/Kernel.h"
#include "core/random.h"
#include "engine/app/Cinematic.h"
#include "engine/app/GameImpulse.h"
#include "engine/client/Client.h"
#include "engine/console/EngineConfig.h"
#include "engine/console/IConsole.h"
#include "engine/core/Log.h"
#include "engine/core/Timer.h"
#include "engine/landscape/Landscape.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/SceneHost.h"
#include "engine/scene/SgNode.h"
#include "engine/scene/VisibilityObject.h"
#include "engine/scene/nodes/sgNodeSoundSource.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/ScriptVector.h"
#include "engine/script/lua/lua.h"
#include "engine/world/World.h"
#include "game/Talon3d.h"
#include "game/impulses/PlanetImpulse.h"
#include "physics/IPhysicEngine.h"
#include "sound/ISound.h"

namespace game {
namespace {

// The cast gives null both when no application exists and when the running one is not a CTalon3d,
// so callers need a single null test before they use the game.
CTalon3d* Game() { return dynamic_cast<CTalon3d*>(tln::g_App); }
// Null until the kernel exists. Script functions can be called without one, so callers test the
// result or reach it through a null check on something else.
tln::EngineConfig* Cfg() { return g_Kernel ? &g_Kernel->GetEngineCfg() : nullptr; }
tln::cmn::Timer* Timer() { return g_Kernel ? g_Kernel->GetTimer() : nullptr; }
snd::ISound* Sound() { return tln::g_App ? tln::g_App->GetSound() : nullptr; }
// Counts the arguments the script passed, explicit nils included. It reads the stack top, so it
// must be called before the function pushes a result.
int Args(lua_State* L) { return lua_gettop(L); }
// Lua reads a missing or non-numeric argument as 0, so a function that must tell 0 from a wrong
// argument checks the count or the type first.
float Number(lua_State* L, int index) { return static_cast<float>(lua_tonumber(L, index)); }
// Truncated toward zero.
int Whole(lua_State* L, int index) { return static_cast<int>(lua_tonumber(L, index)); }
bool IsVector(lua_State* L, int index) { return tln::ToCVector(L, index) != nullptr; }
// lua_tostring gives null for nil, booleans and tables, and that becomes an empty string here. A
// number is converted in place on the Lua stack, so its type reads as a string afterwards; test
// lua_type before this call, as ModeIndex does.
CStr Text(lua_State* L, int index) {
  const char* text = lua_tostring(L, index);
  return CStr(text ? text : "");
}
// Returns 1, the number of results Lua must take from the stack, so that a script function can end
// with "return PushBool(...)". PushNumber follows the same pattern.
int PushBool(lua_State* L, bool value) {
  lua_pushboolean(L, value ? 1 : 0);
  return 1;
}
int PushNumber(lua_State* L, double value) {
  lua_pushnumber(L, value);
  return 1;
}
tln::World* ClientWorld() { return tln::g_Client ? tln::g_Client->GetWorld() : nullptr; }
// The client world's scene graph, or null when the client, its world or the graph is missing. A
// non-null result therefore also proves that g_Client is set, which DbgCreateNode relies on.
tln::SceneGraph* Scene() {
  tln::World* world = ClientWorld();
  return world ? world->GetSceneGraph() : nullptr;
}
// False when any component is NaN or infinite. Vectors that come from scripts pass through this
// before they reach the camera, the sound system or a scene node, where one bad number would
// spread into every transform computed from it.
bool Finite(const CVector& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// ---- camera, game mode and time --------------------------------------------------------------

int GetCurCamera(lua_State* L) {
  if (!tln::g_App) return 0;
  tln::g_App->GetCamera().PushToScript(L);
  return 1;
}

// The type is tested before the vector is fetched, so a call with anything but a vector leaves the
// camera where it is. A vector with a NaN or infinite component is ignored too, and the script
// gets no result in either case.
int SetCameraPos(lua_State* L) {
  if (Args(L) < 1 || !IsVector(L, 1) || !tln::g_App) return 0;
  const CVector position = tln::GetVectorArg(L, 1);
  if (Finite(position)) tln::g_App->GetCamera().SetWorldOrigin(position);
  return 0;
}

// Writes the look-at point into the player state and leaves the camera object alone. The point is
// stored only after the finite test, so a bad vector keeps the previous target.
int SetCameraLookAt(lua_State* L) {
  CTalon3d* game = Game();
  if (!game || !IsVector(L, 1)) return 0;
  CVector lookAt = tln::GetVectorArg(L, 1);
  if (!Finite(lookAt)) return 0;
  lookAt.y += Cfg()->cameraPointHover.GetFloat();
  game->GetPlayerState().GameLookAt = lookAt;
  return 0;
}

int GetCameraPosCPP(lua_State* L) {
  if (!tln::g_App) return 0;
  tln::PushNewCVector(L, tln::g_App->GetCamera().GetWorldOrigin());
  return 1;
}

// Gives three results in a fixed order: camera position, rotation built from yaw, pitch and roll,
// and the point looked at. The last comes from a line traced against the terrain, and it is the
// zero vector when there is no scene to trace in.
int GetCameraPosAnglesTracePoint(lua_State* L) {
  if (!tln::g_App) return 0;
  const tln::CCamera& camera = tln::g_App->GetCamera();
  const CVector position = camera.GetWorldOrigin();
  Quaternion rotation;
  rotation.FromYawPitchRoll(camera.GetRotYaw(), camera.GetRotPitch(), camera.GetRotRoll());
  CVector lookAt(0.0f, 0.0f, 0.0f);
  if (tln::SceneGraph* scene = Scene()) {
    CVector forward;
    // Turning the +z unit vector by the camera's rotation gives the view direction. The line then
    // ends 20000 units along it, so from the origin with no rotation it runs to (0, 0, 20000).
    rotation.RotateVector(forward, CVector(0.0f, 0.0f, 1.0f));
    const CVector to = position + forward * 20000.0f;
    tln::ObjectSet<const tln::Class> classes;
    // Only the landscape class is in the set, so the trace is asked for terrain and not for models
    // or other nodes standing in front of it.
    classes.Insert(&tln::Landscape::StaticClass());
    scene->TraceLine(&lookAt, &position, &to, classes, 0, nullptr, 1.0f);
  }
  tln::PushNewCVector(L, position);
  tln::PushNewQuaternion(L, rotation);
  tln::PushNewCVector(L, lookAt);
  return 3;
}

// Pushes an explicit nil when there is no cinematic instead of returning no value, so the call
// still yields one value when a script passes it straight on to another function. GetLandscape
// does the same.
int GetCinematic(lua_State* L) {
  tln::Cinematic* cinematic = tln::g_App ? tln::g_App->GetCinematic() : nullptr;
  if (!cinematic) {
    lua_pushnil(L);
  } else {
    cinematic->PushToScript(L);
  }
  return 1;
}

// The game-mode index ChangeMode reads: -1 for an argument that changes nothing.
int ModeIndex(lua_State* L) {
  // lua_type looks at the actual type, so the string "5" is looked up as a name and gives -1,
  // while the number 5 is used as an index. A call with no argument, or with nil, a boolean or a
  // table, falls to the default and gives index 0, the same as "GS_GAME".
  switch (lua_type(L, 1)) {
    case LUA_TNUMBER: {
      const double n = lua_tonumber(L, 1);
      // Only the table's nine indices: a negative number would read before it.
      return n >= 0.0 && n <= 8.0 ? static_cast<int>(n) : -1;
    }
    case LUA_TSTRING: {
      struct Named {
        const char* name;
        int index;
      };
      static constexpr Named kNames[] = {{"GS_GAME", 0},     {"GS_GAME_OVER", 4}, {"GS_INITIALIZATION", 7},
                                         {"GS_NETWAIT", 6},  {"GS_MAINMENU", 5},  {"GS_CINEMATIC", 2},
                                         {"GS_WINDOW", 8}};
      const CStr text = Text(L, 1);
      // The comparison is on the whole name, and an unknown one gives -1, so ChangeMode then does
      // nothing. Indices 1 and 3 have no name here and can be reached by number only.
      for (const Named& n : kNames) {
        if (text == CStr(n.name)) return n.index;
      }
      return -1;
    }
    default:
      return 0;
  }
}

// Does not switch the mode itself: it turns the mode index into an impulse and hands the game a
// pressed input event. For example "GS_GAME_OVER" gives index 4 and so impulse 5, and
// "GS_CINEMATIC" gives index 2 and so impulse 1.
int ChangeMode(lua_State* L) {
  static constexpr int kImpulseOfIndex[9] = {2, 0, 1, 0, 5, 0, 3, 7, 4};
  CTalon3d* game = Game();
  const int index = ModeIndex(L);
  // This test must come before the table lookup, because ModeIndex reports a refused argument as
  // -1, which would read before the table's start.
  if (!game || index < 0) return 0;
  // Index 7 is the one case that sets the global state directly, and it does so before the
  // request, so RequestGameMode already sees GS_INITIALIZATION.
  if (index == 7) g_GameState = GS_INITIALIZATION;
  tln::InputEvent event(kImpulseOfIndex[index], true, -1, 0, 0);
  game->RequestGameMode(event);
  return 0;
}

int GetGameMode(lua_State* L) { return PushNumber(L, g_GameState); }

// Accepts exactly one argument of number type. A numeric string such as "2" is refused, although
// lua_tonumber would convert it, and the time scale then stays as it was.
int SetGameSpeed(lua_State* L) {
  if (Args(L) != 1 || lua_type(L, 1) != LUA_TNUMBER) return 0;
  if (tln::cmn::Timer* timer = Timer()) timer->SetTimeScale(Number(L, 1));
  return 0;
}

// Without a timer the answer is 1, the normal speed, so a script that multiplies by it still gets
// usable numbers.
int GetGameSpeed(lua_State* L) { return PushNumber(L, Timer() ? Timer()->GetTimeScale() : 1.0f); }

// The getter is a template argument, so each instantiation is a separate plain function that fits
// the lua_CFunction slot of a table row. SetScale does the same for the setters.
template <float (CTalon3d::*Get)() const>
int GetScale(lua_State* L) {
  CTalon3d* game = Game();
  return game ? PushNumber(L, (game->*Get)()) : 0;
}

template <void (CTalon3d::*Set)(float)>
int SetScale(lua_State* L) {
  CTalon3d* game = Game();
  if (game && Args(L) == 1) (game->*Set)(Number(L, 1));
  return 0;
}

// A missing, zero or negative argument all become 0. The sign is tested before the cast because a
// negative value cast to unsigned would turn into a huge frame time: -1 would become 4294967295.
int SetFixedFrameTime(lua_State* L) {
  const int ms = Args(L) >= 1 ? Whole(L, 1) : 0;
  if (tln::cmn::Timer* timer = Timer()) timer->SetFixedFrameTime(ms > 0 ? static_cast<unsigned>(ms) : 0u);
  return 0;
}

// ---- sound and music -------------------------------------------------------------------------

int PlaySound(lua_State* L) {
  snd::ISound* sound = Sound();
  if (!sound || Args(L) != 4) return 0;
  const CVector position = tln::GetVectorArg(L, 3);
  if (!Finite(position)) return 0;
  const int group = sound->GetGroupIndex(Text(L, 2));
  tln::SgNode* node =
      CreateModelNode(Text(L, 1), position, Quaternion(0.0f, 0.0f, 0.0f, 1.0f), CVector(1.0f, 1.0f, 1.0f), true);
  if (!node) return 0;
  // The looped flag, then the group.
  const int32_t words[2] = {lua_toboolean(L, 4) ? 1 : 0, group};
  node->SetParam(tln::SgSoundSourceNode::kParamLooped, words);
  lua_pushstring(L, node->GetName().c_str());
  return 1;
}

// Shared by PlayMusic and PlayDialog, which differ in their enabling setting and their group. When
// the setting is off or the argument count is not two, the script gets no value; when the sound
// cannot be added it gets -1; otherwise it gets what Play returns.
int PlayInGroup(lua_State* L, bool enabled, const char* group) {
  snd::ISound* sound = Sound();
  if (!sound || !enabled || Args(L) != 2) return 0;
  const int index = sound->AddSound(Text(L, 1), 1, 1, 128, 0);
  if (index < 0) return PushNumber(L, -1);
  return PushNumber(L, sound->Play(index, sound->GetGroupIndex(CStr(group)), lua_toboolean(L, 2) != 0, 0));
}

int PlayMusic(lua_State* L) { return PlayInGroup(L, Cfg() && Cfg()->mus_Enable.GetBool(), "Music"); }
int PlayDialog(lua_State* L) { return PlayInGroup(L, Cfg() && Cfg()->snd_Enable.GetBool(), "DialogGroup"); }

// Both arguments are cut to whole numbers, so a volume of 63.9 is set as 63 and one of 0.7 as 0.
// SetCueVolume, by contrast, keeps the fraction.
int SetChannelVolume(lua_State* L) {
  snd::ISound* sound = Sound();
  if (!sound || Args(L) != 2) return 0;
  // The volume as a whole number, as the game always passed it.
  return PushBool(L, sound->SetVolume(Whole(L, 1), static_cast<float>(Whole(L, 2)), 0));
}

// With no sound system, or with a count other than one, the script gets no value instead of false,
// so false comes only from the sound system itself. IsChannelPlaying works the same way.
int StopChannel(lua_State* L) {
  snd::ISound* sound = Sound();
  return sound && Args(L) == 1 ? PushBool(L, sound->Stop(Whole(L, 1))) : 0;
}

int IsChannelPlaying(lua_State* L) {
  snd::ISound* sound = Sound();
  return sound && Args(L) == 1 ? PushBool(L, sound->IsPlaying(Whole(L, 1))) : 0;
}

int SetSoundPos(lua_State* L) {
  snd::ISound* sound = Sound();
  if (!sound || Args(L) != 1) return 0;
  const CVector position = tln::GetVectorArg(L, 1);
  if (Finite(position)) sound->Set3D(-1, position, CVector(0.0f, 0.0f, 0.0f));
  return 0;
}

// Registers a sound without playing it and returns the index that PlayCue, SetCueVolume, StopCue
// and DeleteCueIndex take. Too few arguments give -1, which those four recognise as no cue. A true
// second argument passes 0 to AddSound, a false one passes 1.
int CreateCueIndex(lua_State* L) {
  snd::ISound* sound = Sound();
  if (!sound) return 0;
  if (Args(L) < 2) return PushNumber(L, -1);
  return PushNumber(L, sound->AddSound(Text(L, 1), lua_toboolean(L, 2) ? 0 : 1, 1, 128, 0));
}

int PlayCue(lua_State* L) {
  snd::ISound* sound = Sound();
  if (!sound) return 0;
  const int index = Whole(L, 1);
  // An index of -1 is passed back as -1 without a call to the sound system, so a script can hand
  // on a failed CreateCueIndex result unchecked.
  return PushNumber(L, index != -1 ? sound->Play(index, 0, false, 0) : -1);
}

// False means a wrong argument count or the index -1. True means only that the volume was passed
// on, since the sound system's call gives no result here.
int SetCueVolume(lua_State* L) {
  snd::ISound* sound = Sound();
  if (!sound) return 0;
  const int index = Whole(L, 1);
  if (Args(L) != 2 || index == -1) return PushBool(L, false);
  sound->SetCueVolume(index, Number(L, 2));
  return PushBool(L, true);
}

int StopCue(lua_State* L) {
  snd::ISound* sound = Sound();
  if (!sound) return 0;
  const int index = Whole(L, 1);
  if (index == -1) return PushBool(L, false);
  sound->Stop(index);
  return 0;
}

int DeleteCueIndex(lua_State* L) {
  snd::ISound* sound = Sound();
  if (!sound) return 0;
  const int index = Whole(L, 1);
  if (index == -1) return PushBool(L, false);
  sound->ReleaseCue(index);
  return 0;
}

int SetSoundGroupVolume(lua_State* L) {
  snd::ISound* sound = Sound();
  if (sound && Args(L) >= 2) sound->SetGroupVolume(Text(L, 1), Number(L, 2));
  return 0;
}

// ---- effects and nodes -----------------------------------------------------------------------

int DbgCreateNode(lua_State* L) {
  tln::SceneGraph* scene = Scene();
  tln::EngineConfig* cfg = Cfg();
  if (!scene || !cfg || !tln::g_App) return 0;
  tln::SgNode* node = tln::g_Client->CreateNode(cfg->GetModelId(Text(L, 1).c_str()));
  if (!node) return 0;
  if (tln::IConsole* console = cfg->GetConsole()) {
    console->Print(CStr(node->GetClassName()) + CStr(", name = ") + node->GetName());
  }
  CVector hit(0.0f, 0.0f, 0.0f);
  tln::g_App->GetPickResult(&hit);
  // Raises the node 5 units above the picked point, so a pick at height 10 places it at 15.
  hit.y += 5.0f;
  node->SetOriginAbs(hit);
  const int32_t zero = 0;
  node->SetParam(4352, &zero);
  // The transforms are updated after the origin is set and before OnPlaced, so the node's
  // placement code sees the final position. Only then does the node join the root and the scene
  // graph.
  node->UpdateXForms(false, true);
  node->OnPlaced();
  scene->GetRoot().AddChild(node);
  scene->InsertNode(node);
  node->PushToScript(L);
  return 1;
}

// The node is created at the start point, and then both ends are broadcast as a pair, start first.
// Both points are tested before the node is made, so a bad vector leaves nothing behind in the
// scene.
int CreateTraceEffectCPP(lua_State* L) {
  if (Args(L) != 3) return 0;
  const CVector points[2] = {tln::GetVectorArg(L, 2), tln::GetVectorArg(L, 3)};
  if (!Finite(points[0]) || !Finite(points[1])) return 0;
  tln::SgNode* node =
      CreateModelNode(Text(L, 1), points[0], Quaternion(0.0f, 0.0f, 0.0f, 1.0f), CVector(1.0f, 1.0f, 1.0f), true);
  if (!node) return 0;
  node->BroadcastParam(tln::SgParticlesNode::kParamSegment, points);
  node->PushToScript(L);
  return 1;
}

// Removes and deletes the sound sources among the node's children, three levels deep.
void DropSoundSources(tln::SgNode* node, int depth) {
  if (depth == 0) return;
  for (tln::Object* child = node->GetFirstChild(); child;) {
    // The next sibling is taken before the child is handled, because deleting the child would make
    // its sibling link unreadable.
    tln::Object* next = child->GetNextSibling();
    if (tln::SgNode* sg = tln::SgNode::FromObject(child)) {
      if (sg->IsKindOf(&tln::SgSoundSourceNode::StaticClass())) {
        if (tln::SceneGraph* scene = Scene()) scene->DeleteNode(sg, true);
      } else {
        // Only nodes that are not sound sources are searched further, each with one level less.
        // Called with 3, the search reaches children, grandchildren and great-grandchildren, and
        // stops when the depth is 0.
        DropSoundSources(sg, depth - 1);
      }
    }
    child = next;
  }
}

// Takes the effect's name, position and surface normal, then optionally a sound flag and a node
// name. The result is the name of the created node, which is what RemoveEffectCPP looks for later.
int CreateEffectCPP(lua_State* L) {
  if (Args(L) < 3) return 0;
  const CVector position = tln::GetVectorArg(L, 2);
  CVector normal = tln::GetVectorArg(L, 3);
  if (!Finite(position) || !Finite(normal)) return 0;
  normal.Normalize();
  Quaternion rotation(0.0f, 0.0f, 0.0f, 1.0f);
  const CVector axis = CrossProduct(CVector(0.0f, 1.0f, 0.0f), normal);
  const float length = axis.Length();
  // The cross product of the y axis and a unit normal has the sine of the angle between them as
  // its length: for (1, 0, 0) that is 1, a quarter turn. A normal along the y axis gives length 0
  // and no usable axis, so the identity stays. Rounding can push the length just above 1, where
  // asin would give NaN, hence the min.
  if (length > 1.1920929e-7f) rotation.SetAxisAngle(axis, std::asin(std::min(length, 1.0f)));
  tln::SgNode* node = CreateModelNode(Text(L, 1), position, rotation, CVector(1.0f, 1.0f, 1.0f), true);
  if (!node) return 0;
  if (lua_type(L, 5) == LUA_TSTRING) node->SetName(Text(L, 5));
  // Sound is on unless the script turns it off: a missing or nil fourth argument counts as true,
  // so only an explicit false drops the sound sources.
  const bool playSound = Args(L) < 4 || lua_isnil(L, 4) || lua_toboolean(L, 4);
  if (!playSound) DropSoundSources(node, 3);
  lua_pushstring(L, node->GetName().c_str());
  return 1;
}

// Searches only the direct children of the scene root, which is where CreateModelNode puts its
// nodes, and removes at most the first one with the name. With duplicate names the others stay
// until further calls.
int RemoveEffectCPP(lua_State* L) {
  tln::SceneGraph* scene = Scene();
  if (!scene || Args(L) != 1) return 0;
  const CStr name = Text(L, 1);
  for (tln::Object* child = scene->GetRoot().GetFirstChild(); child; child = child->GetNextSibling()) {
    if (child->GetName() == name) {
      tln::SgNode* node = tln::SgNode::FromObject(child);
      if (node) scene->DeleteNode(node, true);
      // The loop must end here, because the child may just have been deleted and its sibling link
      // can no longer be read.
      break;
    }
  }
  return 0;
}

// ---- impulses and debugger -------------------------------------------------------------------

int ImpulseIdArg(lua_State* L, tln::GameImpulse& impulses) {
  return lua_type(L, 1) == LUA_TSTRING ? impulses.GetImpulseId(Text(L, 1)) : Whole(L, 1);
}

int GetImpulseState(lua_State* L) {
  tln::GameImpulse* impulses = tln::g_App ? tln::g_App->GetImpulses() : nullptr;
  if (!impulses) return 0;
  return PushBool(L, impulses->GetImpulseState(ImpulseIdArg(L, *impulses)));
}

// Works in both directions: a name gives its id, and a number gives the impulse's name as a
// string.
int GetImpulseId(lua_State* L) {
  tln::GameImpulse* impulses = tln::g_App ? tln::g_App->GetImpulses() : nullptr;
  if (!impulses) return 0;
  if (lua_type(L, 1) == LUA_TSTRING) return PushNumber(L, impulses->GetImpulseId(Text(L, 1)));
  CStr name;
  impulses->GetImpulseName(name, Whole(L, 1));
  lua_pushstring(L, name.c_str());
  return 1;
}

int EnableDebuggerBreak(lua_State* L) {
  CTalon3d* game = Game();
  DbgWindow* window = game ? game->GetDbgWindow() : nullptr;
  if (!window) return PushBool(L, false);
  if (!window->IsShown()) window->Show(true);
  // The second argument is a script line; the document toggles at a position.
  DbgScriptDocument* document = window->OpenDocument(Text(L, 1));
  // A negative start means that the line has no position in the document, and no breakpoint is
  // toggled then. The function still returns true, since that tells only that a debugger window
  // was there.
  const int start = window->LineStart(document, Whole(L, 2));
  if (start >= 0) document->ToggleBreakpoint(start);
  return PushBool(L, true);
}

// ---- diagnostics and tests -------------------------------------------------------------------

void SetField(lua_State* L, const char* key, int value) {
  lua_pushstring(L, key);
  lua_pushnumber(L, value);
  lua_settable(L, -3);
}
void SetField(lua_State* L, const char* key, const char* value) {
  lua_pushstring(L, key);
  lua_pushstring(L, value);
  lua_settable(L, -3);
}

// Returns one table with the local time as numbers and as ready-made strings. All of it comes from
// a single clock reading, so the fields cannot disagree across a change of second or day.
int GetSystemLocalDate(lua_State* L) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  // The C library counts months from 0 and years from 1900, so a stored month of 0 is January and
  // a stored year of 100 is 2000.
  const int day = local.tm_mday, month = local.tm_mon + 1, year = local.tm_year + 1900;
  lua_newtable(L);
  SetField(L, "day", day);
  SetField(L, "month", month);
  SetField(L, "year", year);
  SetField(L, "hour", local.tm_hour);
  SetField(L, "minute", local.tm_min);
  SetField(L, "second", local.tm_sec);
  // Nanoseconds are cut to whole milliseconds, so 123456789 gives 123 and the field stays within 0
  // to 999.
  SetField(L, "milliseconds", static_cast<int>(now.tv_nsec / 1000000));
  char text[64];
  std::snprintf(text, sizeof text, "%02i.%02i.%04i", day, month, year);
  SetField(L, "dateStr", text);
  // Each part is padded to two digits, so 9 hours, 5 minutes and 7 seconds read "09:05:07", and
  // the form without seconds reads "09:05".
  std::snprintf(text, sizeof text, "%02i:%02i:%02i", local.tm_hour, local.tm_min, local.tm_sec);
  SetField(L, "timeStr", text);
  std::snprintf(text, sizeof text, "%02i:%02i", local.tm_hour, local.tm_min);
  SetField(L, "timeWithoutSecStr", text);
  return 1;
}

// Placeholder: the renderer plug-in has no gamma operation yet; the call changes nothing.
int SetRenderGamma(lua_State*) { return 0; }
// Shared by the rows ResetFogOfWar and SetBelongColor: scripts may call those names, but the call
// changes nothing and returns no value.
int NoEffect(lua_State*) { return 0; }

int DumpSceneGraph(lua_State* L) {
  tln::SceneGraph* scene = Scene();
  if (scene && Args(L) == 1 && lua_type(L, 1) == LUA_TSTRING) scene->DumpNodes(Text(L, 1));
  return 0;
}

int GetLandscape(lua_State* L) {
  tln::World* world = ClientWorld();
  tln::Landscape* landscape = world ? world->GetLandscape() : nullptr;
  if (!landscape) {
    lua_pushnil(L);
  } else {
    landscape->PushToScript(L);
  }
  return 1;
}

// PhysicsSave and PhysicsLoad both take their file name from here, so a save and a load without an
// argument meet in the same default file.
CStr StatesFile(lua_State* L) {
  const CStr name = Text(L, 1);
  return name.IsEmpty() ? CStr("scenegraph.sav") : name;
}

int PhysicsSave(lua_State* L) {
  if (tln::SceneGraph* scene = Scene()) scene->SaveNodeStates(StatesFile(L).c_str());
  return 0;
}

int PhysicsLoad(lua_State* L) {
  if (tln::SceneGraph* scene = Scene()) scene->RestoreNodeStates(StatesFile(L).c_str());
  return 0;
}

// Placeholder: the light-map bake (volume texture, ambient and geometry maps) is not built yet.
int LightBake(lua_State*) { return 0; }

int DumpState(lua_State*) {
  tln::DumpScriptState(true, 0, "=== dump from console (current state of GC)");
  return 0;
}

int DumpCounts(lua_State*) {
  tln::DumpCallCounts(false);
  return 0;
}

// Makes a script function from a plain function on the physics engine, and does nothing while no
// physics engine exists. The small wrappers below give it free functions of one matching type to
// take as template arguments.
template <void (*Call)(tln::IPhysicEngine&)>
int Physics(lua_State*) {
  if (tln::IPhysicEngine* physics = tln::GetScenePhysics()) Call(*physics);
  return 0;
}
void StartTest(tln::IPhysicEngine& physics) { physics.StartTest(); }
void EndTest(tln::IPhysicEngine& physics) { physics.EndTest(); }
void DumpResources(tln::IPhysicEngine& physics) { physics.DumpResources(); }
void UpdateControllers(tln::IPhysicEngine& physics) { physics.UpdateAllCharacterControllers(); }

CVector g_physicsTestPoint(0.0f, 0.0f, 0.0f);

// Placeholder: the physics test bodies need the physics facade's body creation, which has no
// script-free entry yet; the tests remember their point and spawn their effect only.
int PhysicCreateScene(lua_State* L) {
  const CVector point = tln::GetVectorArg(L, 1);
  if (!Finite(point)) return 0;
  g_physicsTestPoint = point;
  CreateModelNode(CStr("ET_PS_eff_steam_physic"), point, Quaternion(0.0f, 0.0f, 0.0f, 1.0f), CVector(1.0f, 1.0f, 1.0f),
                  true);
  return 0;
}

int PhysicUpdateScene(lua_State*) { return 0; }

// A script asks for a fatal error: the crash reporter's path is tried on purpose.
int GenError(lua_State*) {
  tln::KernelLog(".\\game\\GameScriptApi", 0, "GenError: a fatal error asked for by a script", tln::kLogError);
  return 0;
}

// One script function as the script server registers it: the C function, its script name and three
// texts for results, arguments and description. A null function marks the one that
// RegisterGameFunctions must supply.
struct Row {
  lua_CFunction fn;
  const char* name;
  const char* returns;
  const char* arguments;
  const char* description;
};

// The rows are built at compile time, and the pointer for CreateNodeWithoutObj comes from a call
// to CreateNodeWithoutObjFunction, which is not constexpr; its row therefore holds null.
constexpr Row kRows[] = {
    {&GetCurCamera, "GetCurCamera", "CCamera", "", ""},
    {&SetCameraPos, "SetCameraPos", "void", "const CVector& cameraPos", ""},
    {&SetCameraLookAt, "SetCameraLookAt", "CVector lookAt", "", ""},
    {&GetCameraPosCPP, "GetCameraPosCPP", "CVector cameraPos", "", ""},
    {&GetCameraPosAnglesTracePoint, "GetCameraPosAnglesTracePoint", "CVector cameraPos, Quaternion rotation, CVector lookAt",
     "", ""},
    {&GetCinematic, "GetCinematic", "void", "", ""},
    {&ChangeMode, "ChangeMode", "void", "", ""},
    {&GetGameMode, "GetGameMode", "int", "void", ""},
    {&SetGameSpeed, "SetGameSpeed", "", "", ""},
    {&GetGameSpeed, "GetGameSpeed", "", "", ""},
    {&GetScale<&CTalon3d::GetMaxTimescale>, "GetMaxTimescale", "float", "", "returns current max timescale value"},
    {&SetScale<&CTalon3d::SetMaxTimescale>, "SetMaxTimescale", "void", "float newMaxTimescale",
     "sets new max timescale value"},
    {&GetScale<&CTalon3d::GetMinTimescale>, "GetMinTimescale", "float", "", "returns current min timescale value"},
    {&SetScale<&CTalon3d::SetMinTimescale>, "SetMinTimescale", "void", "float newMinTimescale",
     "sets new min timescale value"},
    {&GetScale<&CTalon3d::GetNormalTimescale>, "GetNormalTimescale", "float", "",
     "returns current normal timescale value"},
    {&SetScale<&CTalon3d::SetNormalTimescale>, "SetNormalTimescale", "void", "float newNormalTimescale",
     "sets new normal timescale value"},
    {&SetFixedFrameTime, "SetFixedFrameTime", "void", "uint time", ""},
    {&PlaySound, "PlaySound", "int", "const char* fileName, const char* soundGroupName, CVector pos, bool looped", ""},
    {&PlayMusic, "PlayMusic", "int", "const char* soundName, bool looped", ""},
    {&PlayDialog, "PlayDialog", "int", "const char* soundName, bool looped", ""},
    {&SetChannelVolume, "SetChannelVolume", "bool", "channelIndex, volume", ""},
    {&StopChannel, "StopChannel", "bool", "channelIndex", ""},
    {&IsChannelPlaying, "IsChannelPlaying", "bool", "channelIndex", ""},
    {&SetSoundPos, "SetSoundPos", "void", "CVector pos", ""},
    {&CreateCueIndex, "CreateCueIndex", "int", "const char * cueName", ""},
    {&PlayCue, "PlayCue", "void", "int cueIndex", ""},
    {&SetCueVolume, "SetCueVolume", "void", "int cuePlaying, float volume", ""},
    {&StopCue, "StopCue", "void", "int cuePlaying", ""},
    {&DeleteCueIndex, "DeleteCueIndex", "void", "int cueIndex", ""},
    {&SetSoundGroupVolume, "SetSoundGroupVolume", "void", "CStr groupName, float volume", ""},
    {&DbgCreateNode, "DbgCreateNode", "void", "const char* modelName", ""},
    {nullptr, "CreateNodeWithoutObj", "SgNode* ", "", ""},
    {&CreateTraceEffectCPP, "CreateTraceEffectCPP", "EffectNode", "const char* EffectName, CVector StartPoint, CVector EndPoint",
     ""},
    {&CreateEffectCPP, "CreateEffectCPP", "EffectNode", "const char* EffectName, CVector Pos, CVector Norm, bool PlaySound",
     ""},
    {&RemoveEffectCPP, "RemoveEffectCPP", "void", "const char* EffectName", ""},
    {&GetImpulseState, "GetImpulseState", "", "", ""},
    {&GetImpulseId, "GetImpulseId", "", "", ""},
    {&EnableDebuggerBreak, "EnableDebuggerBreak", "", "void", ""},
    {&GetSystemLocalDate, "GetSystemLocalDate", "", "", ""},
    {&SetRenderGamma, "SetRenderGamma", "void", "", ""},
    {&NoEffect, "ResetFogOfWar", "void", "", ""},
    {&NoEffect, "SetBelongColor", "void", "float StartFade, float EndFade", "remaps given belong to new index"},
    {&DumpSceneGraph, "DumpSceneGraph", "void", "const char* filename", "Dump current scene into file"},
    {&GetLandscape, "GetLandscape", "Landscape*", "", ""},
    {&PhysicsSave, "physics_Save", "void", "CStr fileName", ""},
    {&PhysicsLoad, "physics_Load", "void", "CStr fileName", ""},
    {&LightBake, "CreateVolume", "void", "void", ""},
    {&LightBake, "RenderAmbient", "void", "void", ""},
    {&LightBake, "RenderGeometryMaps", "void", "void", ""},
    {&DumpState, "lua_DumpState", "void", "", ""},
    {&DumpCounts, "lua_DumpCallCounts", "void", "", ""},
    {&Physics<&StartTest>, "physics_StartTest", "void", "", ""},
    {&Physics<&EndTest>, "physics_EndTest", "void", "", ""},
    {&Physics<&DumpResources>, "physics_DumpResources", "void", "", ""},
    {&Physics<&UpdateControllers>, "physic_UpdateAllCharacterControllers", "void", "void", ""},
    {&PhysicCreateScene, "Physic_CreateScene", "void", "", ""},
    {&PhysicUpdateScene, "Physic_UpdateScene", "void", "", ""},
    {&GenError, "GenError", "", "", ""},
};
// Stops the build when a row is added or lost without this count being changed as well, so a
// script function cannot vanish from the table unnoticed.
static_assert(sizeof kRows / sizeof kRows[0] == 58);

}  // namespace

// Must run after the script server is initialised: before that it returns without registering
// anything and without a message, and scripts would then find none of these names.
void CTalon3d::RegisterGameFunctions() {
  tln::ScriptServer* server = g_Kernel ? g_Kernel->GetScriptServer() : nullptr;
  if (!server || !server->IsInitialised()) return;
  for (const Row& row : kRows) {
    lua_CFunction fn = row.fn ? row.fn : CreateNodeWithoutObjFunction();
    server->RegisterFunction(fn, row.name, row.returns, row.arguments, row.description);
  }
}

}  // namespace game
