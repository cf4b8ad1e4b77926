#pragma once
// The game's application: the framework's application specialised. It keeps the game state,
// runs the game's frame step (the script camera and controls, the game-logic server, the client
// world, the physics step, the render stages), handles the start-up command and the keys of the
// loading screen and of videos, pauses and resumes game time, zooms the camera's field of view
// and saves its part of a saved game. Named object "TLN", script global "GAME".
#include <initializer_list>

#include "core/stringtln.h"
#include "engine/app/Application.h"
#include "engine/console/CVar.h"
#include "engine/script/FuncArg.h"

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

  // ---- the game's own ----
  bool IsPaused() const { return m_paused; }
  // Writes f with "%.2f" into "fov" (a read-only one keeps its value).
  void SetFov(float fov);
  // The script's global OnApplicationStart().
  void CallOnApplicationStart();
  // Placeholder: until full-screen video lands no video opens, so the finish action runs at
  // once; "logo_start" leads to "intro", whose end starts the application.
  void PlayVideo(const CStr& name, int finishAction);
  // Stops the playing video (its end arrives as event 52).
  void StopVideo();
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
  // The world's scene render, while a client exists.
  void RenderScene(int pass) override;
  // CreateNodeWithoutObj, from InitMedia.
  void RegisterLevelFunctions();
  bool IsFaderPending() const { return m_faderPending; }

  // Takes over level loading's parts (null: the game's own).
  void SetLevelParts(LevelParts* parts);

  // Takes over the frame step's parts (null: the game's own).
  void SetFrameParts(FrameParts* parts);
  FrameParts& GetFrameParts() { return *m_parts; }

  static constexpr int kCameraVarCount = 9;
  static constexpr int kFinishIntro = 1;
  static constexpr int kFinishStart = 2;

 private:
  void CinematicFrame(double timeMs, float dtMs);
  // CameraManager:GetCamera(camera) (the scripts place the camera).
  void AskCamera();

  PlayerState m_player;
  bool m_waitingForAnyKey = false;
  int m_videoTexture = -1;
  tln::IVideoFile* m_video = nullptr;
  bool m_paused = false;
  float m_savedTimeScale = 1.0f;
  bool m_keepSoundPaused = false;
  int m_faderStartFrame = -1;
  bool m_faderPending = false;
  // Set while a playback of PlayDemo owns the timer's fixed step; the step it replaced.
  bool m_demoStepsTimer = false;
  double m_stepBeforeDemo = 0.0;
  tln::CVar m_cameraVars[kCameraVarCount];
  tln::CVar m_physxDriverPage;
  float m_normalTimescale = 1.0f;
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
