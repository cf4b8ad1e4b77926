/*
 * Runs the game as the engine's application: it sets up and tears down media, turns events and
 * requests into game states, and advances the game frame by frame. The state in g_GameState
 * decides which path a frame takes through FrameUpdate. The steps go through m_parts, whose
 * methods pass them on to physics, cinematic, client, AI server and renderer and skip those that
 * do not exist. Scripts are reached by the name of a global table and a method, and outside
 * cinematics they are asked for the camera. The constructor registers the classes that
 * InitImpulses needs, and DoneMedia releases the effects and the mist made by InitMedia.
 */
#include "game/Talon3d.h"

#include <time.h>

#include <algorithm>

#include "ai/AIServer.h"
#include "ai/GameLogic.h"
#include "core/ClassManager.h"
#include "core/Kernel.h"
#include "core/random.h"
#include "core/ref_ptr.h"
#include "engine/app/Cinematic.h"
#include "engine/app/GameImpulse.h"
#include "engine/app/PostEffects.h"
#include "engine/app/VideoManager.h"
#include "engine/client/Client.h"
#include "engine/console/EngineConfig.h"
#include "engine/console/IConsole.h"
#include "engine/core/Log.h"
#include "engine/core/Timer.h"
#include "engine/file/XmlFile.h"
#include "engine/script/FuncArg.h"
#include "engine/script/ScriptServer.h"
#include "engine/ui/UISerialization.h"
#include "engine/world/World.h"
#include "game/MinimapWnd.h"
#include "game/impulses/PlanetImpulse.h"
#include "physics/IPhysicEngine.h"
#include "physics/engine/EngineNovodex.h"
#include "platform/dbgui/DbgUi.h"
#include "platform/win/Window.h"
#include "render/IRenderer.h"
#include "sound/ISound.h"

namespace game {
namespace {

void Say(const CStr& text, unsigned kind = tln::kLogInfo) { tln::KernelLog(".\\game\\Talon3d", 0, text.c_str(), kind); }

// The main menu's layout, which the game shows first.
constexpr const char* kMainMenuLayout = "data/gamedata/Interface/MainMenu/mainMenu.xml";
// The in-game interface's layout (the minimap), hidden until the player gets the level.
constexpr const char* kInGameLayout = "data/gamedata/Interface/InGame/inGame.xml";

// The nine camera variables: name and default, each a float with flags 1.
struct CameraVar {
  const char* name;
  const char* text;
};
constexpr CameraVar kCameraVars[CTalon3d::kCameraVarCount] = {
    {"minDist", "120"},      {"maxDist", "350"},       {"camHeight", "20"},     {"camcolradius", "2"}, {"smoothcamradius", "8"},
    {"camSpeed", "200"},     {"maxAngle", "0.55"},     {"minAngle", "0.2"},     {"fov", "90"}};
// The index of "fov" in kCameraVars. SetFov and the zoom rely on it, so it has to follow the table
// when that is reordered.
constexpr int kFov = 8;
// The console takes them in this order: maxDist, minDist, camSpeed, camHeight, camcolradius,
// smoothcamradius, minAngle, maxAngle, fov.
constexpr int kCameraVarRegistration[CTalon3d::kCameraVarCount] = {1, 0, 5, 2, 3, 4, 7, 6, 8};

constexpr const char* kFrameProfilerNames[4] = {"Client (FrameMove)", " - GetPackets", " - ServerUpdate",
                                                " - ClientUpdate"};

const tln::Class* ParentApplication() { return &tln::Application::StaticClass(); }
// constinit has the record built before any code runs, so it does not depend on the order in which
// files are initialised. The parent is given as a function, to be asked for later.
constinit tln::Class g_classTalon3d =
    tln::MakeClass("CTalon3d", sizeof(CTalon3d), &tln::CreateInstance<CTalon3d>, &ParentApplication, g_talon3dScriptEntries);

tln::EngineConfig* Cfg() { return g_Kernel ? &g_Kernel->GetEngineCfg() : nullptr; }
tln::cmn::Timer* Timer() { return g_Kernel ? g_Kernel->GetTimer() : nullptr; }
// Reads a switch through a member pointer; without a kernel every switch counts as off.
bool CfgOn(tln::CVar tln::EngineConfig::*var) {
  tln::EngineConfig* cfg = Cfg();
  return cfg && (cfg->*var).GetBool();
}

}  // namespace

// Passes the table itself as the first argument, the way a method receives its self. Nothing
// happens while the script server is not initialised or when the global is not a table, so the
// frame code can call it without checks. A result of the script is not handed back.
void CallScriptMethod(const char* object, const char* method, std::initializer_list<tln::FuncArg> args) {
  tln::ScriptServer* server = g_Kernel ? g_Kernel->GetScriptServer() : nullptr;
  if (!server || !server->IsInitialised()) return;
  tln::FuncArg target = tln::FuncArg::Global(CStr(object));
  if (target.GetType() != tln::kArgTable) return;
  tln::Table table = target.GetTable();
  tln::FuncArgs call;
  call.AddArg(target);
  for (const tln::FuncArg& a : args) call.AddArg(a);
  table.Invoke(CStr(method), call);
}

tln::Class& CTalon3d::StaticClass() { return g_classTalon3d; }

// ---- the frame step's parts ------------------------------------------------------------------

void FrameParts::PhysicsOutput(bool start) {
  // FrameUpdate calls this with the current config value, so the output follows a change of the
  // variable while the game runs. EndOutput therefore also runs in frames where no output was
  // started.
  tln::IPhysicEngine* physics = m_game.GetPhysicEngine();
  if (!physics) return;
  if (start) {
    physics->StartOutput(0);
  } else {
    physics->EndOutput();
  }
}

// The engine is called with zero seconds, so no game time passes. Waiting frames use this in place
// of PhysicsStep.
void FrameParts::PhysicsIdleStep() {
  if (tln::IPhysicEngine* physics = m_game.GetPhysicEngine()) physics->Simulate(0.0f, false);
}

void FrameParts::PhysicsStep(float dtSec) {
  tln::ProfilerScope scope(m_game.GetProfilerStack().GetProfiler(tln::g_profPhysicSimulate));
  m_game.StepPhysics(dtSec);
}

// The frame paths call this only while physics_multiThreaded is off.
void FrameParts::RenderStages() {
  for (int stage = 0; stage < 3; ++stage) tln::Application::RenderCallback(stage, false);
}

// A cinematic object may exist without playing; the non-empty track name is what counts.
bool FrameParts::CinematicPlaying() {
  tln::Cinematic* cinematic = m_game.GetCinematic();
  return cinematic && !cinematic->GetTrackName().IsEmpty();
}

void FrameParts::CinematicUpdate(int timeMs) {
  if (tln::Cinematic* cinematic = m_game.GetCinematic()) cinematic->Update(timeMs);
}

void FrameParts::CinematicDialogSet(int timeMs) {
  if (tln::Cinematic* cinematic = m_game.GetCinematic()) cinematic->UpdateDialogSet(timeMs);
}

void FrameParts::UpdateCamera(bool fromCinematic) { m_game.ApplyCamera(fromCinematic); }

void FrameParts::ClientUpdate(double timeMs, float dtMs) {
  if (tln::CClient* client = m_game.GetClient()) client->Update(timeMs, dtMs);
}

void FrameParts::ServerTick() {
  if (!ai::g_AIServer) return;
  // The frame's player commands reach the scripts before their update.
  ai::GetCommandLog().Tick();
  ai::g_AIServer->Tick(false, 0.01f);
}

// CinematicFrame puts BeginFrame and EndFrame around its server tick; the normal path in
// FrameUpdate ticks without them.
void FrameParts::ServerBeginFrame() {
  if (ai::g_AIServer) ai::g_AIServer->BeginFrame();
}

void FrameParts::ServerEndFrame() {
  if (ai::g_AIServer) ai::g_AIServer->EndFrame();
}

// ---- construction ----------------------------------------------------------------------------

CTalon3d::CTalon3d() {
  tln::IConsole* console = Cfg() ? Cfg()->GetConsole() : nullptr;
  // The console gets them with the media.
  for (int i = 0; i < kCameraVarCount; ++i) m_cameraVars[i].Init(kCameraVars[i].name, kCameraVars[i].text, 2, 1);
  // Unlike the camera variables, this one goes to the console at once.
  m_physxDriverPage.Init("physx_driverPage", "", 4, 1);
  if (console) console->RegisterVariable(&m_physxDriverPage, nullptr);
  g_GameState = GS_GAME;
  // InitImpulses makes its object by the name "PlanetImpulse", so the kernel has to know the class
  // before that.
  if (g_Kernel && g_Kernel->m_classManager) {
    g_Kernel->m_classManager->RegisterClass(&tln::GameImpulse::StaticClass());
    g_Kernel->m_classManager->RegisterClass(&PlanetImpulse::StaticClass());
  }
  tln::World::RegisterWeatherClasses();
  tln::RegisterRoadClasses();
  if (g_Kernel && g_Kernel->m_classManager) g_Kernel->m_classManager->RegisterClass(&MinimapWnd::StaticClass());
  for (int i = 0; i < 4; ++i) m_frameProfilers[i] = GetProfilerStack().AddProfiler(kFrameProfilerNames[i], 30, 10.0, 0);
  GetStation().SetCursorVisible(true);
  RegisterEffectFunctions();
  if (g_Kernel) g_Kernel->RegisterObject(this, "TLN");
  m_faderStartFrame = -1;
}

CTalon3d::~CTalon3d() {
  if (m_client) DestroyClient();
  // Made by InitMedia; a game that never reached DoneMedia still gives it back.
  delete GetPostEffects();
  // The application keeps a bare pointer, so it is cleared with the delete. After DoneMedia it is
  // already null and the delete does nothing.
  SetPostEffects(nullptr);
  // The name is given back only while it still stands for this game, so an object registered under
  // it later is not removed.
  if (g_Kernel && g_Kernel->FindObject("TLN") == static_cast<tln::IScriptable*>(this)) {
    g_Kernel->UnregisterObject("TLN");
  }
  tln::IConsole* console = Cfg() ? Cfg()->GetConsole() : nullptr;
  // The variables are members and end with the game, so the console has to let go of them first.
  for (tln::CVar& var : m_cameraVars) {
    if (console) console->UnregisterVariable(&var);
  }
  if (console) console->UnregisterVariable(&m_physxDriverPage);
  if (console) console->UnregisterCommands(this);
  // The debugger's window, then Qt under it, go before the kernel does.
  m_dbgWindow.reset();
  dbgui::Stop();
}

// Null puts the game's own parts back, which lets the frame step use m_parts without a check.
// Parts passed in are not deleted here.
void CTalon3d::SetFrameParts(FrameParts* parts) { m_parts = parts ? parts : &m_ownParts; }

// ---- media -----------------------------------------------------------------------------------

int CTalon3d::InitImpulses() {
  tln::IScriptable* made = g_Kernel ? g_Kernel->New("PlanetImpulse") : nullptr;
  // The kernel makes objects by name and returns the base type; this check is what makes the
  // static_cast below valid. An object of another kind is deleted and counts as none.
  if (made && !made->IsKindOf(&PlanetImpulse::StaticClass())) {
    delete made;
    made = nullptr;
  }
  auto* impulses = static_cast<PlanetImpulse*>(made);
  if (impulses) SetImpulses(impulses);
  // The object is already handed to the application when Init runs, so it stays set even when Init
  // fails and 0 is returned.
  if (!impulses || !impulses->Init()) {
    Say(CStr("Fail to init impulses"));
    return 0;
  }
  return 1;
}

// The result is always 1: an engine, sound or layout that is not available is skipped and the rest
// goes on.
int CTalon3d::InitMedia() {
  Say(CStr("--- Init Media ---"));
  // Deleting first keeps a repeated call from leaking the effects of the previous one.
  delete GetPostEffects();
  SetPostEffects(new tln::PostEffects());
  LoadMistShaders();
  m_ownMist = std::make_unique<MistOfWar>();
  m_ownMist->SetColor(0x7F7F7F7Fu);
  m_ownMist->Configure(256);
  m_ownMist->SetIntensity(0.8f);
  // m_ownMist owns the object, m_mist only points to the one in use. DoneMedia has to treat the
  // two separately for that reason.
  m_mist = m_ownMist.get();
  g_GameState = GS_INITIALIZATION;
  // The game simulates: its engine gets the SDK and a software scene, and writes its logs
  // beside the game's own, in the profile folder.
  if (tln::IPhysicEngine* physics = GetPhysicEngine()) {
    CStr profile;
    GetProfileFolder(profile);
    // The cast requires the engine to be the Novodex one. The folder is set before InitEngine so
    // that it is known while the engine starts, and a scene is made only in an engine that has
    // started.
    static_cast<tln::cEngineNovodex*>(physics)->SetLogFolder(profile.c_str());
    if (physics->InitEngine(0, 0)) physics->CreateScene(false);
  }
  RegisterGameFunctions();
  if (tln::cmn::Timer* timer = Timer()) timer->GetCurTime();
  if (tln::IConsole* console = Cfg() ? Cfg()->GetConsole() : nullptr) {
    for (int index : kCameraVarRegistration) console->RegisterVariable(&m_cameraVars[index], nullptr);
  }
  if (tln::GameImpulse* impulses = GetImpulses()) impulses->LoadProfile();
  RegisterConsoleCommands();
  VivisectorInit();
  if (snd::ISound* sound = GetSound()) {
    tln::EngineConfig& cfg = *Cfg();
    sound->SetGroupVolume(CStr("Global"), cfg.gsnd_Volume.GetFloat());
    if (cfg.mus_Enable.GetBool()) sound->SetGroupVolume(CStr("Music"), cfg.mus_Volume.GetFloat());
    if (cfg.snd_Enable.GetBool()) sound->SetGroupVolume(CStr("Default"), cfg.snd_Volume.GetFloat());
  }
  // Placeholder: the main menu comes from the scripts once the game's script functions land;
  // until then its layout is loaded here.
  if (tln::ui::Wnd* menu = tln::ui::LoadDialog(CStr(kMainMenuLayout))) GetStation().AddChild(menu);
  if (tln::ui::Wnd* hud = tln::ui::LoadDialog(CStr(kInGameLayout))) GetStation().AddChild(hud);
  // The seed comes from the running clock, so the random sequence differs from one start to the
  // next.
  tln::SRand(TickCount());
  GetStation().SetCapture(nullptr);
  return 1;
}

void CTalon3d::DoneMedia() {
  Say(CStr("--- Done Media ---"));
  m_savedMusicTemplate = tln::Table();
  m_musicTemplateSaved = false;
  delete GetPostEffects();
  SetPostEffects(nullptr);
  // The comparison comes before the reset: afterwards m_mist would point to a deleted object. A
  // mist set from elsewhere is left in place.
  if (m_mist == m_ownMist.get()) m_mist = nullptr;
  m_ownMist.reset();
  ReleaseMistShaders();
  if (snd::ISound* sound = GetSound()) sound->StopAll();
  VivisectorDone();
  CleanLevel(true);
  DestroyClient();
  Say(CStr("--- Done Media: Ok ---"));
}

// Milliseconds of a clock that does not jump when the system time is set. 12 s and 345678901 ns
// give 12000 + 345 = 12345. A 32-bit result wraps after about 49.7 days, so compare two readings
// by unsigned subtraction and not by which is larger.
unsigned TickCount() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<unsigned>(static_cast<unsigned long long>(now.tv_sec) * 1000ull +
                               static_cast<unsigned long long>(now.tv_nsec) / 1000000ull);
}

void CTalon3d::RenderScene(int) { Render(); }

int CTalon3d::AfterUIRender() { return UpdateMapFader() ? 1 : 0; }

void FrameParts::WorldRender() {
  tln::CClient* client = m_game.GetClient();
  if (tln::World* world = client ? client->GetWorld() : nullptr) world->Render();
}

void FrameParts::Text2D(float x, float y, unsigned colour, const CStr& text) {
  if (!m_game.GetRenderer()) return;
  m_game.DrawString2D(x, y, colour, text, 0, 0, 0.0f, 0.0f);
}

void FrameParts::Frame2D(const CVector2& a, const CVector2& b, unsigned colour) {
  tln::IRenderer* renderer = m_game.GetRenderer();
  if (!renderer) return;
  // Both texture units are emptied so that the bars show the plain colour and not what was drawn
  // last.
  renderer->SetTexture(0, nullptr, -1.0);
  renderer->SetTexture(1, nullptr, -1.0);
  // The corners may come in any order. For (10, 50) and (30, 20) the box runs from 10 to 30 and
  // from 20 to 50, its top bar from 20 to 21 and its bottom bar from 49 to 50, so the outline
  // stays inside the box.
  const float left = std::min(a.x, b.x), right = std::max(a.x, b.x);
  const float top = std::min(a.y, b.y), bottom = std::max(a.y, b.y);
  // Four one-unit bars: the outline.
  m_game.DrawRectUI(left, top, right, top + 1.0f, colour);
  m_game.DrawRectUI(left, bottom - 1.0f, right, bottom, colour);
  m_game.DrawRectUI(left, top, left + 1.0f, bottom, colour);
  m_game.DrawRectUI(right - 1.0f, top, right, bottom, colour);
}

// ---- events and game states ------------------------------------------------------------------

int CTalon3d::OnEvent(const tln::AppEvent& event) {
  // While waiting, a released key or a mouse button event ends the wait and is used up by it, and
  // other events are dropped. Only activation goes on to the normal handling below.
  if (m_waitingForAnyKey) {
    switch (event.type) {
      case tln::kEventActivate:
        break;
      case tln::kEventKeyUp:
      case tln::kEventMouseButton0:
      case tln::kEventMouseButton1:
      case tln::kEventMouseButton2:
        EndWaitForAnyKey();
        return 1;
      default:
        return 1;
    }
  }
  if (event.type == tln::kEventStartCommand) {
    if (CfgOn(&tln::EngineConfig::showStartVideo)) {
      PlayVideo(CStr("logo_start"), kFinishStart);
    } else {
      CallOnApplicationStart();
    }
    return 1;
  }
  // While a video plays it takes the events: a released key stops it and the others are swallowed,
  // activation included.
  if (!m_video) return tln::Application::OnEvent(event);
  if (event.type == tln::kEventKeyUp) StopVideo();
  return 1;
}

int CTalon3d::OnUnhandledEvent(const tln::AppEvent& event) {
  if (event.type != tln::kEventVideoFinished) return 0;
  // The id test keeps a late message of an earlier video from closing the current one. Clearing
  // m_video is what lets OnEvent and FrameUpdate return to their normal paths.
  if (m_video && event.p1 == m_video->GetEventId()) {
    if (tln::VideoMan* videos = GetVideoManager()) videos->CloseVideo(m_video);
    if (m_videoTexture >= 0 && GetRenderer()) GetRenderer()->ReleaseTexture(&m_videoTexture);
    m_videoTexture = -1;
    m_video = nullptr;
  }
  // The impulses hear of every finished video that arrives here, also one whose id did not match.
  if (tln::GameImpulse* impulses = GetImpulses()) impulses->OnInputEvent(event, nullptr);
  return 0;
}

void CTalon3d::CallOnApplicationStart() {
  tln::ScriptServer* server = g_Kernel ? g_Kernel->GetScriptServer() : nullptr;
  if (!server || !server->IsInitialised()) return;
  tln::FuncArgs args;
  server->CallFunction(CStr("OnApplicationStart"), args);
}


// The ids ask for states: 0 main menu, 1 cinematic, 2 game, 3 net wait, 4 window, 5 game over. An
// event whose state is zero changes nothing, and the answer is 1 in every case. s refers to the
// global, so a script called after an assignment already sees the new state.
int CTalon3d::RequestGameMode(tln::InputEvent& event) {
  if (!event.state) return 1;
  int& s = g_GameState;
  const int id = event.impulse;
  // A repeated request for game over falls through to the switch, which ignores 5, so the camera
  // mode is not set again.
  if (id == 5 && s != GS_GAME_OVER) {
    s = GS_GAME_OVER;
    CallScriptMethod("CameraManager", "SetMode", {tln::FuncArg(2)});
    return 1;
  }
  // Leaving the menu sets GS_GAME before the switch runs. Case 2 then no longer finds GS_NETWAIT,
  // so OnStartLevel is not called on this way.
  if (s == GS_MAINMENU && id == 2) {
    GetStation().SetCapture(nullptr);
    s = GS_GAME;
  } else if (s != GS_MAINMENU && id == 0) {
    GetStation().SetCursorVisible(true);
    tln::win::ShowCursor(true);
    s = GS_MAINMENU;
    if (tln::cmn::Timer* timer = Timer()) timer->SetTimeScale(m_normalTimescale);
    // The saved scale has to change too, or a later OnResume would bring back the one stored by
    // OnPause.
    m_savedTimeScale = m_normalTimescale;
    GetStation().SetCapture(nullptr);
    return 1;
  }
  switch (id) {
    case 1:
      s = GS_CINEMATIC;
      GetStation().SetCursorVisible(false);
      tln::win::ShowCursor(false);
      break;
    case 2:
      // Only the step from net wait to game announces the level. The script runs while the state
      // is still GS_NETWAIT, since the change comes after the call.
      if (s == GS_NETWAIT) {
        // The client's level description; nil while no client exists.
        tln::FuncArg level;
        tln::World* world = m_client ? m_client->GetWorld() : nullptr;
        if (tln::Level* current = world ? world->GetCurrentLevel() : nullptr)
          level = tln::FuncArg(static_cast<tln::IScriptable*>(current));
        CallScriptMethod("CameraManager", "OnStartLevel", {level, tln::FuncArg(static_cast<tln::IScriptable*>(&Application::GetCamera()))});
      }
      s = GS_GAME;
      GetStation().SetCapture(nullptr);
      break;
    case 3:
      s = GS_NETWAIT;
      break;
    case 4:
      s = GS_WINDOW;
      break;
    default:
      break;
  }
  return 1;
}

// A track playing while the main menu is up counts as well, so such a frame takes the cinematic
// path.
int CTalon3d::IsCinematicActive() {
  return g_GameState == GS_CINEMATIC || (g_GameState == GS_MAINMENU && m_parts->CinematicPlaying());
}

// ---- the frame step --------------------------------------------------------------------------

void CTalon3d::StartFrame() {
  // The playback has ended (its file, Escape or a command): real frame steps again.
  if (m_demoStepsTimer && GetDemoMode() != 2) {
    // The frame step from before the playback is put back once; clearing the flag keeps later
    // frames from overwriting a step set since.
    if (tln::cmn::Timer* timer = Timer()) timer->SetFixedFrameTimeMs(m_stepBeforeDemo);
    m_demoStepsTimer = false;
  }
  CallScriptMethod("CameraManager", "OnStartFrame");
  // While the debugger's window is shown and the scripts run, Qt has its turn once a frame.
  if (m_dbgWindow && m_dbgWindow->IsShown()) dbgui::ProcessEvents();
}

// The script receives the game's own camera object, not a description of it. FrameUpdate calls
// this right before UpdateCamera, which applies the camera.
void CTalon3d::AskCamera() {
  CallScriptMethod("CameraManager", "GetCamera", {tln::FuncArg(static_cast<tln::IScriptable*>(&Application::GetCamera()))});
}

// Takes the first path that fits: video, waiting for a key or no client, cinematic, net wait,
// normal play. Each path ends the frame with its own return, so a step that several of them need
// has to stand above the first of those returns or be repeated in each.
void CTalon3d::FrameUpdate() {
  if (m_video && PlayVideoFrame()) return;
  if (g_GameState == GS_SLOWMO) UpdateSlowMo();
  tln::ProfilerScope scope(GetProfilerStack().GetProfiler(m_frameProfilers[0]));
  tln::cmn::Timer* timer = Timer();
  const double t = timer ? timer->GetCurTime() : 0.0;
  const float dt = timer ? static_cast<float>(timer->GetLastFrameTime()) : 0.0f;
  // The timer counts in milliseconds, while the flash and the physics take seconds: 20 ms becomes
  // 0.02.
  const float dtSec = dt / 1000.0f;
  m_flash.Advance(dtSec);
  const bool multiThreaded = CfgOn(&tln::EngineConfig::physics_multiThreaded);
  m_parts->PhysicsOutput(CfgOn(&tln::EngineConfig::physics_outputEvents));
  if (m_waitingForAnyKey || !m_client) {
    m_parts->PhysicsIdleStep();
    if (!multiThreaded) m_parts->RenderStages();
    return;
  }
  CallScriptMethod(g_GameState == GS_MAINMENU ? "MainMenu" : "g_MI", "ShowMouseCursor");
  if (IsCinematicActive()) {
    CinematicFrame(t, dt);
    return;
  }
  // Net wait keeps the camera going, but runs neither the AI server nor the client, and physics
  // gets no time.
  if (g_GameState == GS_NETWAIT) {
    AskCamera();
    m_parts->UpdateCamera(true);
    m_parts->PhysicsIdleStep();
    if (!multiThreaded) m_parts->RenderStages();
    return;
  }
  OnGameControls();
  // The start frame is taken in the first normal frame after the request, so a fade asked for
  // during a cinematic or net wait does not run out unseen. Without a timer it is 0.
  if (m_faderPending) {
    m_faderStartFrame = timer ? timer->GetCurFrame() : 0;
    m_faderPending = false;
  }
  // With this variable on, the server and the command log stand still while camera, client and
  // physics go on.
  if (!CfgOn(&tln::EngineConfig::dbg_doNotUpdateAI)) m_parts->ServerTick();
  // The order counts: the scripts have handled this frame's commands before they are asked for the
  // camera, and the client is updated with that camera already applied.
  AskCamera();
  m_parts->UpdateCamera(false);
  m_parts->CinematicDialogSet(tln::WholeMs(t));
  m_parts->ClientUpdate(t, dt);
  m_parts->PhysicsStep(dtSec);
  if (!multiThreaded) m_parts->RenderStages();
}

// Unlike normal play, the track moves first, the scripts are not asked for a camera, and the
// server ticks even with dbg_doNotUpdateAI on.
void CTalon3d::CinematicFrame(double timeMs, float dtMs) {
  m_parts->CinematicUpdate(tln::WholeMs(timeMs));
  m_parts->ServerBeginFrame();
  m_parts->ServerTick();
  m_parts->ServerEndFrame();
  m_parts->UpdateCamera(true);
  m_parts->ClientUpdate(timeMs, dtMs);
  m_parts->PhysicsStep(dtMs / 1000.0f);
  if (!CfgOn(&tln::EngineConfig::physics_multiThreaded)) m_parts->RenderStages();
}

// ---- pause, zoom and saved state -------------------------------------------------------------

void CTalon3d::OnPause() {
  // A second pause would save the zero scale set below, and resuming would then leave time
  // standing.
  if (m_paused) return;
  if (CfgOn(&tln::EngineConfig::snd_Enable) && GetSound()) GetSound()->PauseAll(0, true);
  tln::cmn::Timer* timer = Timer();
  m_savedTimeScale = timer ? timer->GetTimeScale() : 1.0f;
  if (timer) timer->SetTimeScale(0.0f);
  m_paused = true;
}

void CTalon3d::OnResume() {
  if (!m_paused) return;
  if (tln::cmn::Timer* timer = Timer()) timer->SetTimeScale(m_savedTimeScale);
  // With m_keepSoundPaused set, time runs again while the sounds stay paused.
  if (!m_keepSoundPaused && CfgOn(&tln::EngineConfig::snd_Enable) && GetSound()) GetSound()->PauseAll(0, false);
  m_paused = false;
}

void CTalon3d::SetFov(float fov) {
  char text[64];
  // The variable is set through text with two decimals, so the angle is rounded: 90 / 1.7 = 52.941
  // is kept as 52.94.
  tln::str_detail::FormatC(text, sizeof text, "%.2f", static_cast<double>(fov));
  m_cameraVars[kFov].SetFromText(text, false);
}

void CTalon3d::SetZoom(float zoom) {
  // The default is read once, before a zoom made here has changed the variable. Later zooms start
  // from it and do not add up: with a default of 90, a zoom of 2 gives 45 and a following 3 gives
  // 30, not 15. The zoom divides, so it must not be 0.
  if (!m_defaultFovCached) {
    m_defaultFov = m_cameraVars[kFov].GetFloat();
    m_defaultFovCached = true;
  }
  SetFov(m_defaultFov / zoom);
}

float CTalon3d::GetZoom() {
  if (!m_defaultFovCached) {
    m_defaultFov = m_cameraVars[kFov].GetFloat();
    m_defaultFovCached = true;
  }
  return m_cameraVars[kFov].GetFloat() / m_defaultFov;
}

void CTalon3d::LoadState(tln::cmn::XmlFile* file, tln::cmn::XmlNode* parent) {
  tln::Application::LoadState(file, parent);
  if (!file || !parent || parent->IsNull()) return;
  // Starts as an empty node that FirstChild fills when it finds the element; the ref_ptr gives it
  // back at the end.
  ref_ptr<tln::cmn::XmlNode> player(file->CreateNode(0, nullptr));
  if (player && parent->FirstChild(player.get(), "Player")) {
    ReadXmlInt(&m_player.CameraMode, player.get(), "CameraMode");
    ReadXmlVector(&m_player.GameLookAt, player.get(), "GameLookAt");
    ReadXmlQuaternion(&m_player.LastObjQuat, player.get(), "LastObjQuat");
    ReadXmlInt(&m_player.ElapsedTime, player.get(), "ElapsedTime");
  }
  int mode = 0;
  if (ReadXmlInt(&mode, parent, "CurGameMode")) {
    // Only the states the game runs in; anything else keeps the current one.
    if (mode == GS_GAME || (mode >= GS_CINEMATIC && mode <= GS_WINDOW)) {
      g_GameState = mode;
    } else {
      Say(CStr("Error: saved game mode ") + CStr(mode) + CStr(" is not a game state, the current one is kept"),
          tln::kLogError);
    }
  }
}

void CTalon3d::SaveState(tln::cmn::XmlFile* file, tln::cmn::XmlNode* parent) {
  tln::Application::SaveState(file, parent);
  if (!file || !parent || parent->IsNull()) return;
  ref_ptr<tln::cmn::XmlNode> player(file->CreateNode(2, "Player"));
  // Attributes go only to a node that could be linked. If that fails, the mode and the pause flag
  // are still written to the parent below.
  if (player && parent->LinkEndChild(player.get())) {
    char text[160];
    tln::str_detail::FormatC(text, sizeof text, "%d", m_player.CameraMode);
    player->SetAttribute("CameraMode", text);
    const CVector& v = m_player.GameLookAt;
    // Three decimals are kept, so 12.34567 is saved as 12.346. The largest float takes 44
    // characters with sign and decimals; three of them, two blanks and the end mark need 135 of
    // the 160.
    tln::str_detail::FormatC(text, sizeof text, "%.3f %.3f %.3f", static_cast<double>(v.x), static_cast<double>(v.y),
                             static_cast<double>(v.z));
    player->SetAttribute("GameLookAt", text);
    player->SetAttribute("LastObjQuat", QuaternionToStr(m_player.LastObjQuat, " ").c_str());
    tln::str_detail::FormatC(text, sizeof text, "%d", m_player.ElapsedTime);
    player->SetAttribute("ElapsedTime", text);
  }
  char text[32];
  tln::str_detail::FormatC(text, sizeof text, "%d", g_GameState);
  parent->SetAttribute("CurGameMode", text);
  tln::str_detail::FormatC(text, sizeof text, "%d", m_paused ? 1 : 0);
  parent->SetAttribute("Paused", text);
}

}  // namespace game
