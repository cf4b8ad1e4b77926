#pragma once
// The game-logic server: owns a level's AI side (the object container whose script drives every
// game object, the path graph, the object grid and the tolerance table), keeps the game's pause
// flag and the AI profiler sections, and once per frame hands the frame's step, capped at
// 1/15 s, to the container's script update. It does not step physics.
#include <vector>

#include "core/stringtln.h"

namespace tln {
class Level;
class Profiler;
class ProfilerStack;
class World;
}  // namespace tln

namespace ai {

class ObjContainer;

// Registers "Obj" (made only by the container), "ObjContainer" and "CPathGraph" with the class
// manager.
void RegisterAIClasses();

// Who hears that the game logic paused or resumed: the application, which installs it when it
// is built. Null: nobody.
using PauseListener = void (*)(bool paused);
void SetPauseListener(PauseListener listener);

class AIServer {
 public:
  static constexpr int kProfilerCount = 12;
  // The sections, in the order they are added.
  enum ProfilerId {
    kProfPhysicStep,
    kProfFullUpdate,
    kProfObjectsUpdate,
    kProfScriptUpdate,
    kProfApplyModifiers,
    kProfTransferParams,
    kProfWorld,
    kProfPathfinding,
    kProfCellBlocked,
    kProfGetEntityById,
    kProfTraceLine,
    kProfTemp,
  };
  static const char* const kProfilerNames[kProfilerCount];

  // Adds the twelve sections to profilers (none without one).
  explicit AIServer(tln::ProfilerStack* profilers = nullptr);
  AIServer(const AIServer&) = delete;
  AIServer& operator=(const AIServer&) = delete;
  ~AIServer();

  // An empty AI side for the world's level; see the steps in the body.
  void Init(tln::World* world);
  // The level's AI side: the container's script, the global properties, the path graph and
  // the dynamic scene (the saved one when savedScene is not empty).
  void Load(const CStr& savedScene, bool fromSave);
  // Releases the level's AI side.
  void Unload();
  // Run only in the cinematic frame, around Tick.
  void BeginFrame() {}
  void EndFrame() {}
  // One update: unless forced, the timer's last frame (unscaled while paused) in seconds;
  // capped at 1 / m_minUpdateRate.
  void Tick(bool forced, float dt);
  void Step(float dt);

  bool IsPaused() const { return m_paused; }
  // Stores the flag, then has the pause listener (the application) pause (true) or resume
  // (false).
  void SetPause(bool paused);
  // Stores the level when none is stored; otherwise logs and keeps the stored one.
  void SetLevelInfo(tln::Level* level);
  // The level's side in world units: LevelSize x the heightfield's cell size x 16.
  float GetLevelSize() const;
  // Reads the global properties file into the container's properties.
  void LoadGlobalProperties(const CStr& path);

  float GetFrameDt() const { return m_frameDt; }
  tln::World* GetWorld() const { return m_world; }
  tln::Level* GetLevel() const { return m_level; }
  ObjContainer* GetContainer() const { return m_container; }
  int GetServerMode() const { return m_serverMode; }
  bool GetCinematicMode() const { return m_cinematicMode; }
  void SetCinematicMode(bool on) { m_cinematicMode = on; }
  tln::Profiler* GetProfiler(int id) const { return id >= 0 && id < kProfilerCount ? m_profilers[id] : nullptr; }

 private:
  // Releases the server's reference to the container and forgets it.
  void ReleaseContainer();

  float m_frameDt = 0.0f;
  bool m_paused = false;
  tln::World* m_world = nullptr;
  tln::Level* m_level = nullptr;
  ObjContainer* m_container = nullptr;
  int m_serverMode = 1;
  bool m_cinematicMode = false;
  tln::Profiler* m_profilers[kProfilerCount] = {};
  int m_minUpdateRate = 15;
};

// Set by the application when it creates the server; null before.
inline AIServer* g_AIServer = nullptr;
// The server's container, null while none exists.
inline ObjContainer* g_ObjContainerInstance = nullptr;

}  // namespace ai

namespace ai {

// One line of the AI's debug drawing, added by the scripts during a frame.
struct AIDebugLine {
  float from[3];
  float to[3];
  unsigned colour;
};
// The lines of the current frame (the scripts add them with AddDebugLine); each server step
// empties it.
std::vector<AIDebugLine>& GetAIDebugLines();

}  // namespace ai
