#pragma once
// The game's application: the framework's application specialised. It keeps the game state,
// runs the game's frame step (the script camera and controls, the game-logic server, the client
// world, the physics step, the render stages), handles the start-up command and the keys of the
// loading screen and of videos, pauses and resumes game time, zooms the camera's field of view
// and saves its part of a saved game. Named object "TLN", script global "GAME".
#include <initializer_list>
#include <memory>

#include "core/stringtln.h"
#include "engine/app/Application.h"
#include "engine/console/CVar.h"
#include "engine/script/FuncArg.h"
#include "engine/script/lua/lua.h"
#include "game/Controls.h"
#include "game/Scryer/DbgWindow.h"
#include "game/FrameEffects.h"

namespace tln {
class CClient;
class IVideoFile;
}  // namespace tln

namespace game {

// The process-wide game state.
enum GameState : int {
  GS_GAME = 0,
  GS_CINEMATIC = 2,
  GS_SLOWMO = 3,
  GS_GAME_OVER = 4,
  GS_MAINMENU = 5,
  GS_NETWAIT = 6,
  GS_INITIALIZATION = 7,
  GS_WINDOW = 8,
};
// GS_INITIALIZATION until the game application is built.
inline int g_GameState = GS_INITIALIZATION;

class CTalon3d;

// What the frame step drives besides the scripts, each one step: the physics engine, the
// cinematic, the camera, the client world, the game-logic server and the render stages. A test
// puts a recorder in its place.
class FrameParts {
 public:
  explicit FrameParts(CTalon3d& game) : m_game(game) {}
  virtual ~FrameParts() = default;
  FrameParts(const FrameParts&) = delete;
  FrameParts& operator=(const FrameParts&) = delete;

  // The engine's output of events: started with 0, or stopped.
  virtual void PhysicsOutput(bool start);
  // One step of 0.0 while no level runs.
  virtual void PhysicsIdleStep();
  // The physics debug camera and the physics step, in the "Physic Simulate" scope.
  virtual void PhysicsStep(float dtSec);
  virtual void RenderStages();
  virtual bool CinematicPlaying();
  virtual void CinematicUpdate(int timeMs);
  virtual void CinematicDialogSet(int timeMs);
  virtual void UpdateCamera(bool fromCinematic);
  virtual void ClientUpdate(double timeMs, float dtMs);
  virtual void ServerTick();
  virtual void ServerBeginFrame();
  virtual void ServerEndFrame();
  // The rendering pass's drawing: the client's world, debug geometry in the world, the camera
  // read-out's text and the selection frame on the 1024 x 768 interface screen.
  virtual void WorldRender();
  // Placeholder: the 3D debug lines and triangles are drawn once the application's 3D drawing
  // helpers land; until then they are only culled.
  virtual void DebugLine(const CVector& /*from*/, const CVector& /*to*/, unsigned /*colour*/) {}
  virtual void DebugTriangle(const CVector& /*a*/, const CVector& /*b*/, const CVector& /*c*/, unsigned /*colour*/) {}
  virtual void Text2D(float x, float y, unsigned colour, const CStr& text);
  virtual void Frame2D(const CVector2& a, const CVector2& b, unsigned colour);
  // Whether the particle server holds particle systems in its deferred list 0.
  // Placeholder: none until the particle server's deferred lists land.
  virtual bool HasDeferredParticles() { return false; }

 protected:
  CTalon3d& m_game;
};

// What level loading and cleaning drive besides the scripts, the sound and the application's
// own state, one call each: the resource servers, the world, its terrain, the game-logic
// server, the cinematic, the map's dialogs and quests, the key bindings and the network mode.
// A test puts a recorder in its place.
class LevelParts {
 public:
  explicit LevelParts(CTalon3d& game) : m_game(game) {}
  virtual ~LevelParts() = default;
  LevelParts(const LevelParts&) = delete;
  LevelParts& operator=(const LevelParts&) = delete;

  // The mode the scripts set on the first network manager ("g_Network"); 0: no network game.
  virtual int NetworkMode();
  virtual void ResetUseCounts();
  // The world's load of the level file; the level's camera goes to the application's camera.
  virtual bool WorldLoad(const CStr& path, bool newMap);
  virtual void CreateTriggerMap();
  virtual void ServerInit();
  virtual void ServerLoad(const CStr& dynamicScene, bool fromSave);
  virtual void AfterServerLoad();
  virtual void LoadCinematicTracks(const CStr& file);
  virtual void LoadDialogs(const CStr& file);
  virtual void LoadQuests(const CStr& file);
  virtual void FinishLoading();
  virtual void LoadKeyBindings();
  virtual void ClearCinematic();
  virtual void ClearScreen();
  virtual void ServerUnload();
  virtual void ClientClear();
  virtual void WorldClear(bool full);
  virtual void ReleaseIdleItems();
  virtual void ClearDecals();

 protected:
  CTalon3d& m_game;
};

// The script methods of "CTalon3d" (the script global "GAME"): LoadMap and CleanLevel.
extern const tln::ScriptEntry g_talon3dScriptEntries[];

// object:method(args...) with the object as first argument; a missing object or method does
// nothing.
void CallScriptMethod(const char* object, const char* method, std::initializer_list<tln::FuncArg> args = {});

// The map file of a map name: '\\' becomes '/', a name without ".ssl" becomes "data/maps/" +
// name + ".ssl". Empty for a name that climbs a folder ("..") or is absolute (a leading '/', a
// drive letter, the file server's ':' disk path), which no map is.
CStr MapFileOfName(const CStr& mapName);
// The client's node for the model id of the name (the engine configuration's model lookup),
// with no time to live, not saved, placed under the scene root and in the grid; with
// removeWhenFinished it also goes on the scene's remove list. Null when the id gives no node.
tln::SgNode* CreateModelNode(const CStr& name, const CVector& position, const Quaternion& rotation, const CVector& scale,
                             bool removeWhenFinished = false);
// The script function CreateNodeWithoutObj (model name, position, rotation, scale
// [, properties]) -> the node, or nothing.
lua_CFunction CreateNodeWithoutObjFunction();
// The object inspector's console command "vivisect": made with the media, gone with them.
// A second initialisation only logs; false.
bool VivisectorInit();
bool VivisectorDone();
// The milliseconds of a steady clock, wrapping as a 32-bit tick count does.
unsigned TickCount();

class CTalon3d : public tln::Application {
 public:
  // A saved game's "Player" node.
  struct PlayerState {
    int CameraMode = 1;
    int spare = 0;
    CVector GameLookAt{0.0f, 0.0f, 0.0f};
    Quaternion LastObjQuat{0.0f, 0.0f, 0.0f, 1.0f};
    int ElapsedTime = 0;
  };

  CTalon3d();
  ~CTalon3d() override;
  TLN_DECLARE_CLASS()

  // ---- the framework's slots ----
  // fov := defaultFov / zoom.
  void SetZoom(float zoom) override;
  // fov / defaultFov; the default is the first fov either of the two reads.
  float GetZoom() override;
  int InitMedia() override;
  void DoneMedia() override;
  // The frame step.
  void FrameUpdate() override;
  // CameraManager:OnStartFrame(), after the timer has its own step back when a playback of
  // PlayDemo has ended.
  void StartFrame() override;
  void OnPause() override;
  void OnResume() override;
  int IsCinematicActive() override;
  int GetGameMode() override { return g_GameState; }
  bool IsInGame() override { return g_GameState == GS_GAME; }
  // The hit point of the pick record into hitPoint (when given) and the picked node (null when
  // none).
  tln::SgNode* GetPickResult(CVector* hitPoint) override {
    if (hitPoint) *hitPoint = m_traceHitPoint;
    return m_cameraNode;
  }
  // The game-state machine; always true.
  int RequestGameMode(tln::InputEvent& event) override;
  // The game's PlanetImpulse; false (logged) when it cannot be made or initialised.
  int InitImpulses() override;
  void LoadState(tln::cmn::XmlFile* file, tln::cmn::XmlNode* parent) override;
  void SaveState(tln::cmn::XmlFile* file, tln::cmn::XmlNode* parent) override;
  int OnEvent(const tln::AppEvent& event) override;
  // The window station's hook: the end of a video (event 52) lets the playing video go when it
  // is the one that ended, then reaches the impulses; 0.
  int OnUnhandledEvent(const tln::AppEvent& event) override;
  // The framework's handler, then the game's commands (ids 4096 to 4118); other ids give
  // id - 4096.
  int OnConsoleCommand(int id, tln::ConsoleArgs* args) override;

  // ---- the game's own ----
  bool IsPaused() const { return m_paused; }
  // Writes f with "%.2f" into "fov" (a read-only one keeps its value).
  void SetFov(float fov);
  // The script's global OnApplicationStart().
  void CallOnApplicationStart();
  // Full screen instead of the game: the world is not rendered, the time stands still and the
  // scripts' music template stops until the video ends (StopVideo). A name the catalogue does
  // not hold prints "Error opening video <name>", restores the game and runs the finish
  // action; false.
  bool PlayVideo(const CStr& name, int finishAction);
  // Ends the video and restores the game; the end of "logo_start" plays "intro" instead.
  void StopVideo();
  // The playing video's next frame, drawn full screen: 1 while it goes on, 0 once it ended.
  int PlayVideoFrame();
  bool IsVideoPlaying() const { return m_video != nullptr; }
  // The rows of the 768-unit screen a video covers: letterboxed when the screen's aspect is
  // narrower than the video's.
  static void VideoRows(float screenAspect, float videoAspect, float* top, float* bottom);
  // The press-any-key screen: g_MI:ShowWaitForAnykey(true) and empty queues; its end resets
  // the timer's frame start, calls g_MI:ShowWaitForAnykey(false) and forbids rendering.
  void BeginWaitForAnyKey();
  void EndWaitForAnyKey();
  // Plays the demo file back: the map its header names is loaded; a file that cannot be read
  // (or whose header does not hold a name) stops the demo and loads nothing.
  // While a playback runs the recorded steps drive the timer; the first frame after it ends
  // gives the timer back the step it had before (real frame steps).
  void PlayDemo(const CStr& fileName) override;

  // The address of the PhysX driver download page: the text variable "physx_driverPage",
  // empty unless the configuration sets it.
  const CStr& GetPhysXDriverPage() const { return m_physxDriverPage.GetText(); }
  PlayerState& GetPlayerState() { return m_player; }
  tln::CVar& GetCameraVar(int index) { return m_cameraVars[index]; }
  float GetNormalTimescale() const { return m_normalTimescale; }
  void SetNormalTimescale(float scale) { m_normalTimescale = scale; }
  bool IsWaitingForAnyKey() const { return m_waitingForAnyKey; }
  void SetWaitingForAnyKey(bool on) { m_waitingForAnyKey = on; }
  tln::IVideoFile* GetPlayingVideo() const { return m_video; }
  void SetPlayingVideo(tln::IVideoFile* video) { m_video = video; }
  tln::CClient* GetClient() const { return m_client; }
  void SetClient(tln::CClient* client) { m_client = client; }
  void SetKeepSoundPaused(bool on) { m_keepSoundPaused = on; }
  unsigned GetFrameProfiler(int index) const { return m_frameProfilers[index]; }
  // ---- the client and the level ----
  // The client (with its world) and the global that reaches it; DestroyClient also sets
  // levFileName to "Empty".
  void CreateClient();
  void DestroyClient();
  // The map file of MapFileOfName, opened only through the file server. 0 for a file that
  // cannot be read ("Map <name> not found", or the other reason, on the console and in the
  // log; nothing changed); else the level is cleaned and started (StartLevel), the console
  // hidden and the game's event face made the receiver: StartLevel's result.
  int LoadLevel(const CStr& mapName, const CStr& dynamicScene, bool fromSave);
  // The level's fifteen loading steps; 0 without client or when the world cannot load the
  // level (logged, and the quit event is posted).
  int StartLevel(const CStr& path, bool newMap, const CStr& dynamicScene, bool fromSave);
  // The cinematic cleared, the pick record reset, the screen cleared and, with a client, the
  // level's game logic, client, world (full: also its terrain) and decals emptied; 1.
  int CleanLevel(bool full);
  // The game's rendering pass (Render).
  void RenderScene(int pass) override;
  // The map-start fader (UpdateMapFader).
  int AfterUIRender() override;

  // ---- frame effects ----
  // The rendering pass: debug geometry, the world, the post-processing chain, the camera
  // read-out and the selection frame; true.
  bool Render();
  // Fades the screen in from black over the frames after a level start; true.
  bool UpdateMapFader();
  // Ignored during slow motion.
  void StartSlowMo(float duration, float startDuration, float maxBlur, float timeScale);
  // The envelope advanced by the timer's real frame time (AdvanceSlowMo).
  void UpdateSlowMo();
  // Nothing while paused.
  void AdvanceSlowMo(float realSec);
  // Ignored while a flash runs.
  void StartFlash(float flashTime, float entryFlashTime, const CVector& colour, const CVector& worldPos);
  const SlowMotion& GetSlowMotion() const { return m_slowMo; }
  const Flash& GetFlash() const { return m_flash; }
  void SetMist(MistOfWar* mist) { m_mist = mist; }
  int GetFaderStartFrame() const { return m_faderStartFrame; }
  void SetFaderPending(bool on) { m_faderPending = on; }
  // x of a right-aligned read-out text: 10 units a character from the screen's right edge.
  static float CamInfoX(const char* text);
  // CallSlowMo and StartFlashEffect, from the constructor.
  void RegisterEffectFunctions();
  // The game's script functions, from InitMedia.
  void RegisterGameFunctions();
  float GetMaxTimescale() const { return m_maxTimescale; }
  void SetMaxTimescale(float scale) { m_maxTimescale = scale; }
  float GetMinTimescale() const { return m_minTimescale; }
  void SetMinTimescale(float scale) { m_minTimescale = scale; }
  DbgWindow* GetDbgWindow() { return m_dbgWindow.get(); }
  bool IsFaderPending() const { return m_faderPending; }

  // ---- camera and controls ----
  // Impulses 11 and 12: a pending selection follows the cursor; in play the capture returns to
  // the game surface and CameraManager:OnGameMouse gets the cursor; 1.
  int OnGameMouse(const tln::InputEvent& event);
  // Once per game frame: the pause impulse toggles the game logic's pause, then
  // CameraManager:OnGameControls gets the four movement states; 1.
  int OnGameControls();
  // Mode 2: a drag selection; mode 1: command 11 with the pressed flag; 1.
  int GameSelect(bool pressed, float x, float y);
  // The pick under the cursor: the terrain posts 7 with the point, a game object 7 (mode 1) or
  // 8 (mode 2) with its id; 1.
  int GameAction(bool pressed, float x, float y);
  void BeginSelection(float x, float y);
  // Closes the drag selection: a click picks by a ray from the camera, a drag by rectangle;
  // posts 2, then 0 with the selected objects' ids.
  void SelectInRect(float x, float y);
  // Impulse 14: over an interface window the drag impulse is dropped (1); over the game surface
  // the capture follows the button (0).
  int OnDragCamera(const tln::InputEvent& event);
  // Impulses 15 to 26, on press; 1.
  int OnDebugKey(const tln::InputEvent& event);
  int GetControlMode() const { return m_controlMode; }
  void SetControlMode(int mode) { m_controlMode = mode; }
  bool IsSelectionPending() const { return m_selectionPending; }
  CVector2 GetSelectionStart() const { return m_selectionStart; }
  CVector2 GetSelectionEnd() const { return m_selectionEnd; }
  bool GetDebugKey(int index) const { return m_debugKeys[index]; }
  // Takes over the controls' scene questions (null: the game's own).
  void SetControlParts(ControlParts* parts) { m_controlParts = parts ? parts : &m_ownControlParts; }

  // Takes over level loading's parts (null: the game's own).
  void SetLevelParts(LevelParts* parts);

  // Takes over the frame step's parts (null: the game's own).
  void SetFrameParts(FrameParts* parts);
  FrameParts& GetFrameParts() { return *m_parts; }

  // The game's console commands that act.
  enum ConsoleCommandId : int {
    kCmdMap = 4096,
    kCmdResetUnits = 4103,
    kCmdMiniDump = 4108,
    kCmdNextMap = 4109,
    kCmdRebuildShores = 4110,
    kCmdScriptDebug = 4112,
    kCmdModelsStat = 4113,
    kCmdShowVideo = 4114,
    kCmdNewScriptDebug = 4115,
    kCmdSaveDemo = 4116,
    kCmdPlayDemo = 4117,
    kCmdStopDemo = 4118,
  };
  // The game's 23 commands, with the application as their handler.
  void RegisterConsoleCommands();
  // The first of demo000.dem .. demo999.dem that does not exist; empty when all do.
  static CStr FreeDemoName();

  static constexpr int kCameraVarCount = 9;
  // The finish action that calls OnApplicationStart.
  static constexpr int kFinishStart = 2;

 private:
  void CinematicFrame(double timeMs, float dtMs);
  void DrawPhysicsDebug();
  void RunPostEffects();
  // CameraManager:GetCamera(camera) (the scripts place the camera).
  void AskCamera();

  PlayerState m_player;
  int m_controlMode = 1;
  bool m_selectionPending = false;
  CVector2 m_selectionStart;
  CVector2 m_selectionEnd;
  bool m_debugKeys[10] = {};
  ControlParts m_ownControlParts{*this};
  ControlParts* m_controlParts = &m_ownControlParts;
  bool m_waitingForAnyKey = false;
  int m_videoTexture = -1;
  tln::IVideoFile* m_video = nullptr;
  bool m_paused = false;
  float m_savedTimeScale = 1.0f;
  bool m_keepSoundPaused = false;
  int m_faderStartFrame = -1;
  float m_videoSavedTimeScale = -1.0f;
  int m_finishAction = 0;
  CStr m_videoName;
  tln::Table m_savedMusicTemplate;
  bool m_musicTemplateSaved = false;
  SlowMotion m_slowMo;
  Flash m_flash;
  MistOfWar* m_mist = nullptr;
  std::unique_ptr<MistOfWar> m_ownMist;
  bool m_faderPending = false;
  // Set while a playback of PlayDemo owns the timer's fixed step; the step it replaced.
  bool m_demoStepsTimer = false;
  double m_stepBeforeDemo = 0.0;
  tln::CVar m_cameraVars[kCameraVarCount];
  tln::CVar m_physxDriverPage;
  float m_normalTimescale = 1.0f;
  float m_maxTimescale = 2.0f;
  float m_minTimescale = 0.0f;
  std::unique_ptr<DbgWindow> m_dbgWindow = std::make_unique<DbgWindow>();
  tln::CClient* m_client = nullptr;
  bool m_defaultFovCached = false;
  float m_defaultFov = 90.0f;
  unsigned m_frameProfilers[4] = {};
  FrameParts m_ownParts{*this};
  FrameParts* m_parts = &m_ownParts;
  LevelParts m_ownLevelParts{*this};
  LevelParts* m_levelParts = &m_ownLevelParts;
};

}  // namespace game
