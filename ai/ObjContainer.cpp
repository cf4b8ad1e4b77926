#include "ai/ObjContainer.h"

#include <deque>
#include <mutex>

#include "ai/Obj.h"
#include "core/Kernel.h"
#include "engine/script/ScriptServer.h"

#include "engine/script/lua/lua.h"
#include "engine/ui/UIRect.h"

namespace ai {
namespace {

constexpr size_t kMaxRecorded = 1024;

struct Record {
  std::mutex mutex;
  std::deque<std::pair<CStr, CStr>> changes;
};

Record& TheRecord() {
  static Record* record = new Record();  // never destroyed: consoles may still set at exit
  return *record;
}

// Main thread only: the interface posts from there.
std::vector<ObjContainer::PostedEvent>& Posted() {
  static auto* posted = new std::vector<ObjContainer::PostedEvent>();  // never destroyed, as above
  return *posted;
}

const tln::Class* ParentObject() { return &tln::Object::StaticClass(); }

constinit tln::Class g_classObjContainer = tln::MakeClass("ObjContainer", sizeof(ObjContainer),
                                                          &tln::CreateInstance<ObjContainer>, &ParentObject);

// g_ObjContainer.<function>(args); a missing function or a failing call is the script's to
// report.
void CallScript(const char* function, tln::FuncArgs& args) {
  tln::ScriptServer* server = g_Kernel ? g_Kernel->GetScriptServer() : nullptr;
  if (server && server->IsInitialised()) server->CallMethod(CStr("g_ObjContainer"), CStr(function), args);
}

tln::FuncArg Bool(bool value) {
  tln::FuncArg arg;
  arg.SetBool(value);
  return arg;
}

}  // namespace

tln::Class& ObjContainer::StaticClass() { return g_classObjContainer; }

// Objects are made only by the container.
constinit tln::Class g_classObj = tln::MakeClass("Obj", sizeof(Obj), nullptr, &ParentObject);
tln::Class& Obj::StaticClass() { return g_classObj; }

ObjContainer::ObjContainer() { clock.SetDate(1, 1, 1, 1, 1996); }

void ObjContainer::OnStartLoad(const CStr& mapFolder, bool fromSave) {
  tln::FuncArgs args;
  args.AddArg(tln::FuncArg(mapFolder));
  args.AddArg(Bool(fromSave));
  CallScript("OnStartLoad", args);
}

void ObjContainer::LoadMap(const CStr& savedScene, const CStr& dynamicScene, int serverMode) {
  tln::FuncArgs args;
  args.AddArg(tln::FuncArg(dynamicScene));
  args.AddArg(tln::FuncArg(savedScene));
  args.AddArg(tln::FuncArg(serverMode));
  CallScript("LoadMap", args);
}

void ObjContainer::Update(float dt, int mode, bool cinematic) {
  tln::FuncArgs args;
  args.AddArg(tln::FuncArg(static_cast<double>(dt)));
  args.AddArg(tln::FuncArg(mode));
  args.AddArg(Bool(cinematic));
  CallScript("Update", args);
  if (!clockPaused && !cinematic) clock.Advance(properties.GameTimeMult * dt);
}

void ObjContainer::Clear() {
  tln::FuncArgs args;
  CallScript("Clear", args);
}

void ObjContainer::AfterLoadRituals() {
  tln::FuncArgs args;
  CallScript("AfterLoadRituals", args);
}

const char* ObjContainer::ChangeConsoleVar(const char* name, const char* value) {
  Record& r = TheRecord();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (r.changes.size() >= kMaxRecorded) r.changes.pop_front();
  r.changes.emplace_back(CStr(name ? name : ""), CStr(value ? value : ""));
  return nullptr;
}

std::vector<std::pair<CStr, CStr>> ObjContainer::RecordedConsoleVarChanges() {
  Record& r = TheRecord();
  std::lock_guard<std::mutex> lock(r.mutex);
  return std::vector<std::pair<CStr, CStr>>(r.changes.begin(), r.changes.end());
}

void ObjContainer::ClearRecordedConsoleVarChanges() {
  Record& r = TheRecord();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.changes.clear();
}

void ObjContainer::RegisterScriptObject(lua_State* L) {
  if (!L) return;
  lua_newtable(L);
  lua_pushstring(L, "PostEvent");
  lua_pushcclosure(L, &ScriptPostEvent, 0);
  lua_settable(L, -3);
  lua_setglobal(L, "g_ObjContainer");
}

int ObjContainer::ScriptPostEvent(lua_State* L) {
  PostedEvent event;
  event.objectId = tln::ui::TruncToInt(lua_tonumber(L, 1));
  const char* name = lua_isstring(L, 2) ? lua_tostring(L, 2) : nullptr;
  event.name = CStr(name ? name : "");
  event.targetId = tln::ui::TruncToInt(lua_tonumber(L, 3));
  if (lua_istable(L, 4)) event.data.FromStack(L, 4);
  std::vector<PostedEvent>& posted = Posted();
  if (posted.size() >= kMaxRecorded) posted.erase(posted.begin());
  posted.push_back(std::move(event));
  return 0;
}

const std::vector<ObjContainer::PostedEvent>& ObjContainer::RecordedEvents() { return Posted(); }

void ObjContainer::ClearRecordedEvents() { Posted().clear(); }

}  // namespace ai
