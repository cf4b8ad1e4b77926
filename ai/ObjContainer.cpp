#include "ai/ObjContainer.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "ai/AIServer.h"
#include "ai/ContainerScript.h"
#include "ai/GameLogic.h"
#include "ai/Obj.h"
#include "ai/ObjScript.h"
#include "core/ClassManager.h"
#include "core/Kernel.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/Log.h"
#include "engine/core/RendererReach.h"
#include "engine/scene/RenderHelpers.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/SgNode.h"
#include "engine/scene/VisibilityObject.h"
#include "engine/script/ErrorRepeats.h"
#include "engine/script/Profiler.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/lua/lua.h"
#include "engine/ui/StationHost.h"
#include "render/IRenderer.h"
#include "script/AIParam.h"

namespace ai {
namespace {

constexpr const char* kSource = "ObjContainer";
constexpr char kContainer[] = "g_ObjContainer";
constexpr char kObjects[] = "g_ObjContainer.Objects";
constexpr char kKernel[] = "Kernel";
constexpr char kRemoveInLastFrame[] = "RemoveInLastFrame";
constexpr char kProcessManager[] = "g_ProcessManager";
// The script members called.
constexpr char kAfterLoadRituals[] = "AfterLoadRituals";
constexpr char kCallApplyCommand[] = "CallApplyCommand";
constexpr char kChangeConsoleVar[] = "ChangeConsoleVar";
constexpr char kClear[] = "Clear";
constexpr char kGetEntityByObjName[] = "GetEntityByObjName";
constexpr char kGetGizmoDebugInfo[] = "GetGizmoDebugInfo";
constexpr char kGetOnlyKernelObjects[] = "GetOnlyKernelObjects";
constexpr char kIsAimMode[] = "IsAimMode";
constexpr char kIsMeshGroupAlive[] = "IsMeshGroupAlive";
constexpr char kLoadMap[] = "LoadMap";
constexpr char kOnStartLoad[] = "OnStartLoad";
constexpr char kPostEvent[] = "PostEvent";
constexpr char kPurge[] = "Purge";
constexpr char kRenderDebugInfo[] = "RenderDebugInfo";
constexpr char kSaveMap[] = "SaveMap";
constexpr char kSetIntPropertyToObj[] = "SetIntPropertyToObj";
constexpr char kTransferParamsToSceneGraph[] = "TransferParamsToSceneGraph";
constexpr char kUpdate[] = "Update";

const tln::Class* ParentObject() { return &tln::Object::StaticClass(); }

constinit tln::Class g_classObjContainer =
    tln::MakeClass("ObjContainer", sizeof(ObjContainer), &tln::CreateInstance<ObjContainer>, &ParentObject,
                   g_objContainerScriptEntries);

tln::ScriptServer* Scripts() { return g_Kernel ? g_Kernel->GetScriptServer() : nullptr; }

// A name the bridge calls by, made on its first use and kept: engine code calls the same
// members every frame.
template <const char* kText>
const CStr& Member() {
  static const CStr* text = new CStr(kText);  // never destroyed: containers may clear at exit
  return *text;
}

// One call of a script member: table.member, or the global function member when table is
// null. A failure is logged with the calling operation's own line and the server's text for
// the code (repeats from one operation collapse into a count now and then). True when the
// call succeeded.
bool CallScript(const CStr* table, const CStr& member, tln::FuncArgs& args, unsigned line) {
  tln::ScriptServer* server = Scripts();
  if (!server) return false;
  const int code = table ? server->CallMethod(*table, member, args) : server->CallFunction(member, args);
  if (code == tln::kScriptSuccess) return true;
  tln::LogScriptFailure(kSource, line, server->FormatError(code), tln::kLogError);
  return false;
}

bool CallContainer(const CStr& member, tln::FuncArgs& args, unsigned line) {
  return CallScript(&Member<kContainer>(), member, args, line);
}

// The first result of a successful call read as a boolean; no result reads false.
bool FirstResultTrue(bool called, tln::FuncArgs& args) { return called && args.NextResult().ToBool(); }

tln::FuncArg Bool(bool value) {
  tln::FuncArg arg;
  arg.SetBool(value);
  return arg;
}

tln::FuncArg Param(const tln::AIParam& value) {
  tln::FuncArg arg;
  arg.SetAIParam(value);
  return arg;
}

int ServerMode() { return g_AIServer ? g_AIServer->GetServerMode() : 1; }

// The numeric keys of the table, truncated to integers, ascending and each once; other keys
// are skipped. Keys past the int range are skipped too: no entry the scripts make is there.
std::vector<int> IntKeys(tln::Table& table) {
  std::vector<int> keys;
  lua_State* L = tln::ScriptServer::GetState();
  if (!L || table.IsEmpty() || !lua_checkstack(L, 4)) return keys;
  const int top = lua_gettop(L);
  table.Push(L);
  if (lua_istable(L, -1)) {
    lua_pushnil(L);
    while (lua_next(L, top + 1) != 0) {
      lua_pop(L, 1);
      if (lua_type(L, -1) == LUA_TNUMBER) {
        const double key = std::trunc(lua_tonumber(L, -1));
        if (key >= -2147483648.0 && key <= 2147483647.0) keys.push_back(static_cast<int>(key));
      }
    }
  }
  lua_settop(L, top);
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

// The script table of a player command, the one argument of "CallApplyCommand".
tln::Table CommandTable(const PlayerCommand& command) {
  tln::Table table;
  table.SetByName(CStr("PlayerId"), tln::FuncArg(command.playerId));
  table.SetByName(CStr("CommandType"), tln::FuncArg(command.commandType));
  table.SetByName(CStr("RecipientObjId"), tln::FuncArg(command.recipientObjId));
  table.SetByName(CStr("Param1"), Param(command.param1));
  table.SetByName(CStr("Param2"), Param(command.param2));
  table.SetByName(CStr("Param3"), Param(command.param3));
  return table;
}

// The clock's units: a month is 32 days, a year 13 months.
constexpr int64_t kMinute = 60000;
constexpr int64_t kHour = 60 * kMinute;
constexpr int64_t kDay = 24 * kHour;
constexpr int64_t kMonth = 32 * kDay;
constexpr int64_t kYear = 13 * kMonth;

bool On(const tln::CVar& var) { return var.GetInt() > 0; }

// One gizmo entry drawn: a texture handle, a vector "Pos" and a number "Size" are required;
// an entry lacking one of them, or of another type, is skipped.
void DrawGizmo(tln::IRenderer* renderer, tln::Table entry) {
  const tln::FuncArg texture = entry.GetByName(CStr("TexHandle"));
  const tln::FuncArg pos = entry.GetByName(CStr("Pos"));
  const tln::FuncArg size = entry.GetByName(CStr("Size"));
  if (texture.GetType() != tln::kArgTexHandle || pos.GetType() != tln::kArgVector) return;
  if (size.GetType() != tln::kArgNumber && size.GetType() != tln::kArgInt) return;
  const tln::FuncArg colourArg = entry.GetByName(CStr("DesignateGizmoColor"));
  const uint32_t colour =
      colourArg.GetType() == tln::kArgString ? static_cast<uint32_t>(colourArg.ToColor()) : 0xFFFFFFFFu;
  const int handle = texture.GetTexHandle();
  renderer->SetTexture(0, &handle, -1.0);
  CVector world;
  pos.GetVector(world);
  const CVector screen = renderer->ProjectPoint(world - renderer->GetCameraPosition());
  // Only what lies in front of the camera.
  if (screen.z > 0.0f) tln::DrawTexturedSquare(screen.x, screen.y, static_cast<float>(size.ToNumber()) / 2.0f, colour);
}

}  // namespace

tln::Class& ObjContainer::StaticClass() { return g_classObjContainer; }

ObjContainer::ObjContainer() { clock.SetDate(1, 1, 1, 1, 1996); }

ObjContainer::~ObjContainer() { Clear(); }

tln::Object* ObjContainer::Clone() const {
  if (g_Kernel) {
    g_Kernel->ReportAssertion(CStr(kSource) + CStr(":") + CStr(__LINE__),
                              CStr("!\"Not implemented\""));
  }
  auto* copy = new ObjContainer();
  copy->clock.Set(0);
  return copy;
}

void ObjContainer::OnStartLoad(const CStr& mapFolder, bool fromSave) {
  tln::ScriptServer* server = Scripts();
  if (!server) return;
  tln::FuncArgs args;
  args.AddArg(tln::FuncArg(mapFolder));
  args.AddArg(Bool(fromSave));
  server->CallMethod(Member<kContainer>(), Member<kOnStartLoad>(), args);
}

void ObjContainer::AfterLoadRituals() {
  tln::ScriptServer* server = Scripts();
  if (!server) return;
  tln::FuncArgs args;
  server->CallMethod(Member<kContainer>(), Member<kAfterLoadRituals>(), args);
}

void ObjContainer::Clear() {
  tln::SceneGraph* scene = tln::GetSceneGraph();
  if (scene) scene->SetClearing(true);
  tln::FuncArgs args;
  tln::ScriptServer* server = Scripts();
  const int code = server ? server->CallMethod(Member<kContainer>(), Member<kClear>(), args) : tln::kScriptSuccess;
  if (scene) scene->SetClearing(false);
  if (code != tln::kScriptSuccess) tln::LogScriptFailure(kSource, __LINE__, server->FormatError(code), tln::kLogError);
}

void ObjContainer::TransferParamsToSceneGraph() {
  tln::FuncArgs args;
  CallContainer(Member<kTransferParamsToSceneGraph>(), args, __LINE__);
}

void ObjContainer::Update(float dt, int mode, bool cinematic) {
  // The container's own block, emptied for each call. An update inside the script's own (a
  // script forcing a server step) may take it meanwhile: the outer call's arguments are on the
  // script stack by then, and its results are not read.
  tln::FuncArgs& args = m_updateArgs;
  args.argCount = 0;
  args.pushCursor = 0;
  args.args[args.argCount++].SetNumber(static_cast<double>(dt));
  args.args[args.argCount++].SetInt(mode);
  args.args[args.argCount++].SetBool(cinematic);
  {
    tln::ProfilerScope timed(g_AIServer ? g_AIServer->GetProfiler(AIServer::kProfScriptUpdate) : nullptr);
    CallContainer(Member<kUpdate>(), args, __LINE__);
  }
  // Nothing the script returned outlives the call.
  for (int i = 0; i < args.resultCount && i < tln::FuncArgs::kMaxValues; ++i) args.results[i].Clear();
  args.resultCount = 0;
  args.readCursor = 0;
  if (!cinematic && !clockPaused) clock.Advance(properties.GameTimeMult * dt);
}

Obj* ObjContainer::GetObjById(int id) {
  tln::ScriptServer* server = Scripts();
  if (!server) return nullptr;
  tln::FuncArg entry;
  if (server->GetField(Member<kObjects>(), tln::FuncArg(id), entry) != tln::kScriptSuccess) return nullptr;
  // A value that is no table holds no Kernel field.
  if (entry.GetType() != tln::kArgTable) return nullptr;
  // Only an Obj: an engine object of another class from script data is not one.
  tln::IScriptable* object = entry.GetTable().GetByName(Member<kKernel>()).GetObjectPtr();
  return object && object->IsKindOf(&Obj::StaticClass()) ? static_cast<Obj*>(object) : nullptr;
}

Obj* ObjContainer::GetEntityByObjName(const CStr& name) {
  tln::FuncArgs args;
  args.AddArg(tln::FuncArg(name));
  if (!CallContainer(Member<kGetEntityByObjName>(), args, __LINE__)) return nullptr;
  const tln::FuncArg& entry = args.NextResult();
  if (entry.GetType() != tln::kArgTable) return nullptr;
  return entry.GetTable().GetByName(Member<kKernel>()).ToObject<Obj>();
}

int ObjContainer::GetRemoveInLastFrame() {
  tln::ScriptServer* server = Scripts();
  tln::FuncArg value;
  if (!server ||
      server->GetField(Member<kObjects>(), tln::FuncArg(Member<kRemoveInLastFrame>()), value) != tln::kScriptSuccess) {
    return 0;
  }
  return value.ToInt();
}

tln::FuncArg ObjContainer::GetObjEntry(int id) {
  tln::FuncArg entry;
  if (tln::ScriptServer* server = Scripts()) server->GetField(Member<kObjects>(), tln::FuncArg(id), entry);
  return entry;
}

void ObjContainer::GetOnlyKernelObjects(std::set<tln::IScriptable*>& out, const CStr* filter) {
  out.clear();
  tln::FuncArgs args;
  if (filter) args.AddArg(tln::FuncArg(*filter));
  if (!CallContainer(Member<kGetOnlyKernelObjects>(), args, __LINE__)) return;
  const tln::FuncArg& result = args.NextResult();
  if (result.GetType() != tln::kArgTable) return;
  tln::Table objects = result.GetTable();
  for (int key : IntKeys(objects)) out.insert(objects.GetByIndex(static_cast<float>(key)).GetObjectPtr());
}

bool ObjContainer::LoadMap(const CStr& savedState, const CStr& mapPath) {
  tln::FuncArgs args;
  args.AddArg(tln::FuncArg(ServerMode()));
  args.AddArg(tln::FuncArg(mapPath));
  args.AddArg(tln::FuncArg(savedState));
  return FirstResultTrue(CallContainer(Member<kLoadMap>(), args, __LINE__), args);
}

bool ObjContainer::LoadMap(const CStr& mapPath) {
  tln::FuncArgs args;
  args.AddArg(tln::FuncArg(ServerMode()));
  args.AddArg(tln::FuncArg(mapPath));
  return FirstResultTrue(CallContainer(Member<kLoadMap>(), args, __LINE__), args);
}

bool ObjContainer::SaveMap(const CStr& mapPath) {
  tln::FuncArgs args;
  args.AddArg(tln::FuncArg(ServerMode()));
  args.AddArg(tln::FuncArg(mapPath));
  return FirstResultTrue(CallContainer(Member<kSaveMap>(), args, __LINE__), args);
}

bool ObjContainer::CallApplyCommand(const PlayerCommand& command) {
  tln::FuncArgs args;
  args.AddArg(tln::FuncArg(CommandTable(command)));
  return FirstResultTrue(CallContainer(Member<kCallApplyCommand>(), args, __LINE__), args);
}

void ObjContainer::Purge() {
  tln::FuncArgs args;
  CallScript(&Member<kProcessManager>(), Member<kPurge>(), args, __LINE__);
}

const char* ObjContainer::ChangeConsoleVar(const char* name, const char* value) {
  tln::FuncArgs args;
  args.AddArg(tln::FuncArg(CStr(name ? name : "")));
  args.AddArg(tln::FuncArg(CStr(value ? value : "")));
  CallScript(nullptr, Member<kChangeConsoleVar>(), args, __LINE__);
  return nullptr;
}

bool ObjContainer::IsAimMode() {
  tln::FuncArgs args;
  return FirstResultTrue(CallScript(nullptr, Member<kIsAimMode>(), args, __LINE__), args);
}

bool ObjContainer::IsMeshGroupAlive(int objId, const CStr& group) {
  tln::FuncArgs args;
  args.AddArg(tln::FuncArg(objId));
  args.AddArg(tln::FuncArg(group));
  return FirstResultTrue(CallScript(nullptr, Member<kIsMeshGroupAlive>(), args, __LINE__), args);
}

void ObjContainer::SetIntPropertyToObj(int objId, const CStr& property, int value) {
  tln::FuncArgs args;
  args.AddArg(tln::FuncArg(objId));
  args.AddArg(tln::FuncArg(property));
  args.AddArg(tln::FuncArg(value));
  CallScript(nullptr, Member<kSetIntPropertyToObj>(), args, __LINE__);
}

namespace {

// The ray from the camera through the cursor, 20000 long: where it first meets a game unit or
// the landscape, a ground circle of radius 1.
void DrawMouseGroundCircle(tln::IRenderer* renderer) {
  tln::SceneGraph* scene = tln::GetSceneGraph();
  const tln::ui::StationHost* host = tln::ui::GetStationHost();
  tln::ClassManager* classes = g_Kernel ? g_Kernel->m_classManager : nullptr;
  if (!scene || !host || !host->getMousePos || !classes) return;
  tln::ObjectSet<const tln::Class> accepted;
  for (const char* name : {"SgGameUnitNode", "Landscape"}) {
    if (const tln::Class* cls = classes->FindClass(CStr(name))) accepted.Insert(cls);
  }
  int x = 0;
  int y = 0;
  host->getMousePos(&x, &y);
  CVector direction(0.0f, 0.0f, 1.0f);
  renderer->UnprojectToDirection(&direction, static_cast<float>(x), static_cast<float>(y));
  const CVector from = renderer->GetCameraPosition();
  const CVector to = from + direction * 20000.0f;
  CVector hit;
  if (scene->TraceLine(&hit, &from, &to, accepted, 0, nullptr, 1.0f)) DrawCircleOnGround(hit, 1.0f, 0xFFFFFF00u);
}

}  // namespace

void ObjContainer::RenderGizmos() {
  bool gizmos = false;
  bool mouse = false;
  bool any = false;
  if (g_Kernel && g_Kernel->m_engineCfg) {
    tln::EngineConfig& cfg = g_Kernel->GetEngineCfg();
    gizmos = On(cfg.ai_gizmo_debug);
    mouse = On(cfg.ai_mouse_debug);
    any = gizmos || mouse || On(cfg.ai_RenderDebug) || On(cfg.ai_location_debug);
  }
  tln::IRenderer* renderer = tln::CurrentRenderer();
  const bool states = any && renderer;
  // Alpha blending for the overlays; the set keeps the state its restore puts back.
  if (states) renderer->SetBlendMode(2);
  if (gizmos) {
    tln::FuncArgs args;
    if (CallContainer(Member<kGetGizmoDebugInfo>(), args, __LINE__)) {
      const tln::FuncArg& result = args.NextResult();
      if (result.GetType() == tln::kArgTable && renderer) {
        tln::Table entries = result.GetTable();
        for (int key : IntKeys(entries)) {
          const tln::FuncArg entry = entries.GetByIndex(static_cast<float>(key));
          if (entry.GetType() == tln::kArgTable) DrawGizmo(renderer, entry.GetTable());
        }
      }
    }
  }
  std::vector<AIDebugLine>& lines = GetAIDebugLines();
  for (const AIDebugLine& line : lines) {
    tln::DrawLine3D(CVector(line.from[0], line.from[1], line.from[2]), CVector(line.to[0], line.to[1], line.to[2]),
                    line.colour);
  }
  lines.clear();
  if (mouse && renderer) DrawMouseGroundCircle(renderer);
  if (states) renderer->RestoreBlendMode();
  tln::FuncArgs args;
  CallContainer(Member<kRenderDebugInfo>(), args, __LINE__);
}

void ObjContainer::GetGameDate(tln::AIParam& out) const {
  const int64_t t = clock.Get();
  out = std::vector<int>{static_cast<int>((t % kDay) / kHour), static_cast<int>((t % kHour) / kMinute),
                         static_cast<int>((t % kMonth) / kDay), static_cast<int>((t % kYear) / kMonth),
                         static_cast<int>(t / kYear)};
}

void ObjContainer::GetGameTime(tln::AIParam& out) const {
  int time[3];
  GetTimeOfDay(time);
  out = std::vector<int>{time[0], time[1], time[2]};
}

void ObjContainer::GetTimeOfDay(int out[3]) const {
  const int64_t t = clock.Get();
  out[0] = static_cast<int>((t % kDay) / kHour);
  out[1] = static_cast<int>((t % kHour) / kMinute);
  out[2] = static_cast<int>((t % kMinute) / 1000);
}

void PostObjEvent(int objId, const CStr& event, int value, const tln::Table& data) {
  // Events come many a frame: one block serves them all, emptied after each call as a block's
  // end empties it (the results, then the arguments, each from the last). An event posted
  // while the scripts handle one takes it meanwhile: the outer call's arguments are on the
  // script stack by then, and its results are not read. The name and the table are read
  // where the caller keeps them, through the caller's own reference.
  static tln::FuncArgs block;
  tln::FuncArgs& args = block;
  args.argCount = 0;
  args.pushCursor = 0;
  args.args[args.argCount++].SetInt(objId);
  args.args[args.argCount++].SetStringInPlace(event);
  args.args[args.argCount++].SetInt(value);
  args.args[args.argCount++].SetTableInPlace(data);
  CallContainer(Member<kPostEvent>(), args, __LINE__);
  for (int i = std::min(args.resultCount, tln::FuncArgs::kMaxValues); i-- > 0;) args.results[i].Clear();
  for (int i = std::min(args.argCount, tln::FuncArgs::kMaxValues); i-- > 0;) args.args[i].Clear();
  args.argCount = 0;
  args.resultCount = 0;
  args.pushCursor = 0;
  args.readCursor = 0;
}

int AIContactHook(const void*, const void*, float, float) { return -1; }

int AIContactHookSingle() { return -1; }

}  // namespace ai
