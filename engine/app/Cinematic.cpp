// The cinematic object: the script table's methods, game-mode requests, the exclusive paint
// window and the capture frames' names.
#include "engine/app/Cinematic.h"

#include <climits>
#include <filesystem>
#include <system_error>

#include "core/Kernel.h"
#include "engine/app/Application.h"
#include "engine/app/ApplicationRows.h"
#include "engine/app/GameImpulse.h"
#include "engine/core/Log.h"
#include "engine/file/DiskFs.h"
#include "engine/file/FileServer.h"
#include "engine/script/lua/lua.h"
#include "engine/ui/Wnd.h"

namespace tln {

namespace {

const char kSource[] = ".\\tlnapp\\cinematic";

void LogInfo(unsigned line, const CStr& text) { KernelLog(kSource, line, text.c_str(), kLogInfo); }

FuncArg FunctionArg(const LuaFunction& function) {
  FuncArg arg;
  arg.SetFunction(function);
  return arg;
}

// The most numbered folders a capture run tries before it gives up.
constexpr int kMaxCaptureRuns = 99999;

}  // namespace

// ---- the object ----------------------------------------------------------------------------

Cinematic::~Cinematic() { Clear(); }

// The clone is a fresh object: file name, track and capture state are not carried over. The caller
// owns it.
Object* Cinematic::Clone() const { return new Cinematic(); }

// Looks the global up anew, so a script that has replaced its Cinematic table is picked up. Clear,
// Stop and the start methods do this; Update, Render and GetCamera keep to the table bound last.
// If the global is no table, an empty Table takes its place.
void Cinematic::BindScript() {
  FuncArg global;
  global.FromGlobal(CStr("Cinematic"));
  m_script = global.GetType() == kArgTable ? global.GetTable() : Table();
}

// The table goes in as the first argument, as in a Lua colon call, so the script methods receive
// their self.
FuncArg Cinematic::Call(const char* method) { return m_script.Call1(CStr(method), FuncArg(m_script)); }

FuncArg Cinematic::Call(const char* method, const FuncArg& a) {
  return m_script.Call2(CStr(method), FuncArg(m_script), a);
}

FuncArg Cinematic::Call(const char* method, const FuncArg& a, const FuncArg& b) {
  return m_script.Call3(CStr(method), FuncArg(m_script), a, b);
}

// Null when the script answers with something other than a window, so callers have to test the
// result.
ui::Wnd* Cinematic::CinematicWnd() {
  const FuncArg answer = Call("GetCinematicWnd");
  // The class check as the bindings make it: the application's object answers as its station.
  IScriptable* object = ScriptObjectAs(answer.GetObjectPtr(), &ui::Wnd::StaticClass());
  return object ? static_cast<ui::Wnd*>(object) : nullptr;
}

// Mode changes are only asked for here, as an input event handed to the application. Without an
// application the request is dropped.
void Cinematic::RequestGameMode(int kind) {
  if (!g_App) return;
  InputEvent request(kind, true, -1, 0, 0);
  g_App->RequestGameMode(request);
}

// Resets the script's side and switches capture off, but keeps m_fileName, which Reload and
// SaveToLua rely on. The destructor comes through here too, so the script's Clear also runs as the
// object goes.
void Cinematic::Clear() {
  m_menuTrack = false;
  BindScript();
  Call("Clear");
  m_captureState = 0;
}

int Cinematic::LoadFromLua(const CStr& fileName) {
  Clear();
  // Clear has already run by now, so a failed load leaves the script emptied while m_fileName
  // still names the last file that loaded or saved.
  if (!Call("LoadFromLua", FuncArg(fileName)).ToBool()) return 0;
  m_fileName = fileName;
  return 1;
}

int Cinematic::SaveToLua(const CStr& fileName) {
  // An empty name means the file last loaded or saved. A new name is remembered only once the
  // write has succeeded, so a failed save does not redirect later ones.
  const CStr target = fileName.IsEmpty() ? m_fileName : fileName;
  if (target.IsEmpty()) {
    LogInfo(__LINE__, CStr("Error: No file for Cinematic::SaveToLua"));
    return 0;
  }
  if (!Call("SaveToLua", FuncArg(target)).ToBool()) {
    LogInfo(__LINE__, CStr("Error: Cinematic::SaveToLua can't write to ") + target);
    return 0;
  }
  m_fileName = target;
  return 1;
}

int Cinematic::Reload() {
  Stop();
  // A copy: LoadFromLua assigns the name it is given.
  const CStr fileName(m_fileName);
  return LoadFromLua(fileName);
}

bool Cinematic::StartTrack(const CStr& trackName, const LuaFunction& eventer) {
  BindScript();
  m_menuTrack = false;
  // The script decides whether the track exists. Only after its yes are the paint window and the
  // game mode touched, so a refused start changes neither.
  if (!Call("StartTrack", FuncArg(trackName), FunctionArg(eventer)).ToBool()) {
    m_trackName = CStr();
    return false;
  }
  // A negative counter marks a run without a folder yet; NextCaptureFileName picks one when the
  // first frame is captured.
  m_frameCounter = -1;
  m_trackName = trackName;
  ui::Wnd* window = CinematicWnd();
  // The station is given the window of the track just started, so this has to follow the script's
  // StartTrack. The window may be null.
  if (g_App) g_App->GetStation().SetExclusivePaintWnd(window);
  RequestGameMode(kRequestTrack);
  return true;
}

bool Cinematic::StartMenuTrack(const CStr& trackName, const LuaFunction& eventer) {
  BindScript();
  if (!Call("StartTrack", FuncArg(trackName), FunctionArg(eventer)).ToBool()) {
    m_trackName = CStr();
    return false;
  }
  m_frameCounter = -1;
  m_trackName = trackName;
  // Tells Stop not to send the track-ended request. A menu track also takes no exclusive paint
  // window, unlike StartTrack.
  m_menuTrack = true;
  RequestGameMode(kRequestMenuTrack);
  return true;
}

// The window is hidden and released before the script's own Stop runs, while the script can still
// name it. m_menuTrack must be read before it is reset, as it decides whether the ended request
// goes out.
void Cinematic::Stop() {
  BindScript();
  if (ui::Wnd* window = CinematicWnd()) window->Show(false, 0);
  if (g_App) g_App->GetStation().SetExclusivePaintWnd(nullptr);
  m_trackName = CStr();
  m_dialogSetName = CStr();
  if (!m_menuTrack) RequestGameMode(kRequestTrackEnded);
  m_menuTrack = false;
  Call("Stop");
}

void Cinematic::Update(int time) {
  // A false answer from the script means the track is over, so playback ends from inside the
  // update and callers need no check of their own.
  if (!Call("Update", FuncArg(time)).ToBool()) Stop();
}

void Cinematic::Render() { Call("Render"); }

bool Cinematic::GetCamera(IScriptable* camera) { return Call("GetCamera", FuncArg(camera)).ToBool(); }

bool Cinematic::StartDialogSet(const CStr& name) {
  BindScript();
  const bool started = Call("StartDialogSet", FuncArg(name)).ToBool();
  if (started) {
    m_dialogSetName = name;
    // The set's name also serves as the track name, without which NextCaptureFileName would return
    // nothing during a dialog.
    m_trackName = name;
  }
  return started;
}

void Cinematic::UpdateDialogSet(int time) {
  // With no set running the script is not called. Otherwise its false answer finishes the set, as
  // Update does for a track.
  if (m_dialogSetName.IsEmpty()) return;
  if (!Call("UpdateDialogSet", FuncArg(time)).ToBool()) FinishDialogSet();
}

void Cinematic::FinishDialogSet() {
  Call("FinishDialogSet");
  m_dialogSetName = CStr();
}

Table Cinematic::GetDialogInfo(const CStr& id) {
  // Without an application a default entry is used, so the script still gets a table with all five
  // fields assigned.
  const DialogEntry entry = g_App ? g_App->GetDialog(id) : DialogEntry();
  Table info;
  info.SetByName(CStr("Text"), FuncArg(entry.text));
  info.SetByName(CStr("Header"), FuncArg(entry.header));
  info.SetByName(CStr("Sound"), FuncArg(entry.sound));
  FuncArg image;
  image.SetTexHandle(entry.leftImage);
  info.SetByName(CStr("ImageLeft"), image);
  image.SetTexHandle(entry.rightImage);
  info.SetByName(CStr("ImageRight"), image);
  return info;
}

Cinematic* CreateRegisteredCinematic() {
  if (!g_Kernel) return nullptr;
  IScriptable* made = g_Kernel->New("Cinematic");
  if (!made) return nullptr;
  // The object is made by name, so its class has to be checked before the cast. One of another
  // class is deleted, not registered. A non-null result is meant to go back through
  // DeleteRegisteredCinematic.
  if (made->GetClass() != &Cinematic::StaticClass()) {
    delete made;
    return nullptr;
  }
  auto* cinematic = static_cast<Cinematic*>(made);
  g_Kernel->RegisterObject(cinematic, "Cinematic");
  return cinematic;
}

void DeleteRegisteredCinematic(Cinematic*& cinematic) {
  if (!cinematic) return;
  // Unregistered before the delete, so the kernel is not left with a pointer to a dead object. The
  // comparison spares another object that has since taken the name.
  if (g_Kernel && g_Kernel->FindObject("Cinematic") == cinematic) g_Kernel->UnregisterObject("Cinematic");
  delete cinematic;
  cinematic = nullptr;
}

// ---- frame capture ---------------------------------------------------------------------------

CStr SafeTrackFolderName(const CStr& trackName) {
  // Turns a track name into a single folder name: separators and pairs of dots each become one
  // underscore, so "../intro" gives "__intro" and cannot lead out of the capture folder. A lone
  // dot stays. Looking one character ahead reaches the terminator at most.
  std::string out;
  const char* s = trackName.c_str();
  for (size_t i = 0; s[i]; ++i) {
    if (s[i] == '.' && s[i + 1] == '.') {
      out += '_';
      ++i;
    } else if (s[i] == '/' || s[i] == '\\') {
      out += '_';
    } else {
      out += s[i];
    }
  }
  return CStr(out.c_str());
}

// Returns the name for the next frame, or an empty string when there is no track, no capture or no
// usable folder. The first call of a run also creates the folder; later calls only count.
CStr Cinematic::NextCaptureFileName() {
  if (m_trackName.IsEmpty() || m_captureState == 0) return CStr();
  if (m_frameCounter < 0) {
    fs::FileServer* files = g_Kernel ? g_Kernel->GetFileServer() : nullptr;
    if (!files) return CStr();
    CStr real;
    files->GetRealPath(real, CStr("CapturedCinematics"));
    std::string posix;
    if (real.IsEmpty() || !fs::disk::ToPosix(real.c_str(), posix)) return CStr();
    // An existing folder is found whatever the case of its name.
    std::string located;
    fs::disk::Locate(posix, located);
    const CStr base(located.c_str());
    std::error_code error;
    const std::filesystem::path basePath(located);
    if (!std::filesystem::is_directory(basePath, error)) {
      std::filesystem::create_directory(basePath, error);
      // The folder is tested again instead of trusting the error code, so one that came into being
      // in the meantime still counts.
      if (!std::filesystem::is_directory(basePath, error)) return CStr();
    }
    const CStr path = base + "/" + SafeTrackFolderName(m_trackName);
    CStr folder = path;
    int run = 0;
    // Finds the first free name, so earlier captures are not overwritten: "intro", then
    // "intro_001", "intro_002" and so on.
    while (std::filesystem::exists(std::filesystem::path(folder.c_str()), error)) {
      if (++run > kMaxCaptureRuns) {
        LogInfo(__LINE__, CStr("Cinematic: no free capture folder for ") + path);
        return CStr();
      }
      folder = path + FormatStr("_%03i", run);
    }
    std::filesystem::create_directory(std::filesystem::path(folder.c_str()), error);
    m_captureFolder = folder;
    // Set only once a folder has been chosen. The early returns above leave the counter negative,
    // so the next frame tries again from the start.
    m_frameCounter = 0;
  }
  const CStr name = m_captureFolder + FormatStr("/frame_%06i.tga", m_frameCounter);
  // Frames are numbered from frame_000000.tga. At INT_MAX the counter stays put, since one more
  // step would overflow a signed int.
  if (m_frameCounter < INT_MAX) ++m_frameCounter;
  return name;
}

// ---- script functions ------------------------------------------------------------------------

namespace {

// Both start functions share this body. Argument 2 is the track name, empty if Lua can't give it
// as text; argument 3 is used only if it is a function, otherwise the eventer stays empty.
int ScriptStartTrackOf(lua_State* L, bool menu) {
  Cinematic* self = GetScriptSelf<Cinematic>(L);
  if (!self) return 0;
  const char* name = lua_tostring(L, 2);
  LuaFunction eventer;
  if (lua_type(L, 3) == LUA_TFUNCTION) eventer.FromStack(L, 3);
  const CStr track(name ? name : "");
  const bool started = menu ? self->StartMenuTrack(track, eventer) : self->StartTrack(track, eventer);
  lua_pushboolean(L, started);
  return 1;
}

int ScriptStartTrack(lua_State* L) { return ScriptStartTrackOf(L, false); }
int ScriptStartMenuTrack(lua_State* L) { return ScriptStartTrackOf(L, true); }

int ScriptReload(lua_State* L) {
  Cinematic* self = GetScriptSelf<Cinematic>(L);
  if (!self) return 0;
  // Pushes 1 or 0 as a number. In Lua 0 counts as true, so scripts must compare the value, unlike
  // the booleans of the start functions.
  lua_pushnumber(L, self->Reload());
  return 1;
}

int ScriptStop(lua_State* L) {
  if (Cinematic* self = GetScriptSelf<Cinematic>(L)) self->Stop();
  return 0;
}

// Starts nothing: it checks the receiver, reads the time without using it and answers 1.
int ScriptStart(lua_State* L) {
  if (!GetScriptSelf<Cinematic>(L)) return 0;
  (void)lua_tonumber(L, 2);
  lua_pushnumber(L, 1);
  return 1;
}

int ScriptUpdate(lua_State* L) {
  // A Lua number may lie outside the range of int, and a plain cast would then be undefined, hence
  // SaturatedInt.
  if (Cinematic* self = GetScriptSelf<Cinematic>(L)) self->Update(SaturatedInt(lua_tonumber(L, 2)));
  return 0;
}

int ScriptEnableCapture(lua_State* L) {
  if (Cinematic* self = GetScriptSelf<Cinematic>(L)) self->SetCaptureState(SaturatedInt(lua_tonumber(L, 2)));
  return 0;
}

int ScriptGetCaptureState(lua_State* L) {
  Cinematic* self = GetScriptSelf<Cinematic>(L);
  if (!self) return 0;
  lua_pushnumber(L, self->IsCapturing());
  return 1;
}

// Accepts strings and numbers; nil, tables and the rest become an empty string. The text is copied
// into a CStr because Lua owns the original and may free it once it leaves the stack.
CStr TextArg(lua_State* L, int index) {
  const int type = lua_type(L, index);
  const char* text = type == LUA_TSTRING || type == LUA_TNUMBER ? lua_tostring(L, index) : nullptr;
  return CStr(text ? text : "");
}

int ScriptStartDialogSet(lua_State* L) {
  Cinematic* self = GetScriptSelf<Cinematic>(L);
  if (!self) return 0;
  lua_pushboolean(L, self->StartDialogSet(TextArg(L, 2)));
  return 1;
}

int ScriptFinishDialogSet(lua_State* L) {
  if (Cinematic* self = GetScriptSelf<Cinematic>(L)) self->FinishDialogSet();
  return 0;
}

int ScriptGetDialogInfo(lua_State* L) {
  Cinematic* self = GetScriptSelf<Cinematic>(L);
  if (!self) return 0;
  Table info = self->GetDialogInfo(TextArg(L, 2));
  info.Push(L);
  return 1;
}

constexpr char kTrackArgs[] = "const char* trackName, function eventer";

// These rows are plain functions that fetch their own receiver, while the camera's table uses
// binding templates. The texts give return type and arguments, and the row of nulls ends the
// table.
constinit const ScriptEntry kCinematicEntries[] = {
    {"StartTrack", 0, &ScriptStartTrack, nullptr, "bool", kTrackArgs, ""},
    {"StartMenuTrack", 0, &ScriptStartMenuTrack, nullptr, "bool", kTrackArgs, ""},
    {"Reload", 0, &ScriptReload, nullptr, "int", "", ""},
    {"Stop", 0, &ScriptStop, nullptr, "void", "", ""},
    {"Start", 0, &ScriptStart, nullptr, "int", "int time", ""},
    {"Update", 0, &ScriptUpdate, nullptr, "void", "int time", ""},
    {"EnableCapture", 0, &ScriptEnableCapture, nullptr, "void", "int state", ""},
    {"GetCaptureState", 0, &ScriptGetCaptureState, nullptr, "int", "", ""},
    {"StartDialogSet", 0, &ScriptStartDialogSet, nullptr, "bool", "const CStr& name", ""},
    {"FinishDialogSet", 0, &ScriptFinishDialogSet, nullptr, "void", "", ""},
    {"GetDialogInfo", 0, &ScriptGetDialogInfo, nullptr, "Table", "CStr name", ""},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};

const Class* ParentObject() { return &Object::StaticClass(); }

// Unlike the camera classes, this one has a creation function, which lets
// g_Kernel->New("Cinematic") in CreateRegisteredCinematic make it by name.
constinit Class g_classCinematic =
    MakeClass("Cinematic", sizeof(Cinematic), &CreateInstance<Cinematic>, &ParentObject, kCinematicEntries);

}  // namespace

Class& Cinematic::StaticClass() { return g_classCinematic; }

}  // namespace tln
