/*
 * Builds, loads, steps and tears down the AI side of a level. Init creates the path graph, object
 * grid, container and tolerance table and publishes them through globals; Load then fills them
 * from the level's files, and Unload releases them in an order that respects who still points to
 * whom. Between the two, Tick turns the timer's last frame into a capped step and Step passes it
 * to the container. Unload must run before the next level's Init, because a stored level is not
 * replaced.
 */
#include "ai/AIServer.h"

#include <atomic>
#include <memory>
#include <new>

#include "ai/AIScriptClass.h"
#include "ai/GameLogic.h"
#include "ai/GraphBrush.h"
#include "ai/Obj.h"
#include "ai/ObjContainer.h"
#include "ai/ObjScript.h"
#include "ai/Path.h"
#include "ai/ServerScript.h"
#include "ai/PathGraphScript.h"
#include "ai/PathSide.h"
#include "core/ClassManager.h"
#include "core/Kernel.h"
#include "core/ref_ptr.h"
#include "engine/console/EngineConfig.h"
#include "engine/console/IConsole.h"
#include "engine/core/Log.h"
#include "engine/core/StaticInit.h"
#include "engine/core/Timer.h"
#include "engine/file/FileServer.h"
#include "engine/file/XmlFile.h"
#include "engine/scene/SceneGraph.h"
#include "engine/landscape/Landscape.h"
#include "engine/world/World.h"
#include "engine/script/Profiler.h"
#include "engine/script/ScriptServer.h"

namespace ai {
namespace {

// Stored with release and read with acquire, so a thread that sees a new listener also sees what
// was written before it was installed.
std::atomic<PauseListener> g_pauseListener{nullptr};

void Say(const CStr& text, unsigned kind = tln::kLogInfo) { tln::KernelLog("AIServer", 0, text.c_str(), kind); }

// The last frame's length in milliseconds, scaled or not: the timer's history holds it
// unclamped, so that a long frame reaches the server's own cap.
double LastFrameMs(const tln::cmn::Timer& timer, bool unscaled) {
  // The history is a ring whose newest entry lies just before the current position. Adding
  // kFrameHistory before the modulo keeps the index from going negative: position 0 gives the last
  // slot. With no history yet, the timer's own last frame values serve instead.
  const int count = timer.GetFrameTimeHistoryCount();
  if (count <= 0) return unscaled ? timer.GetLastFrameTimeUnscaled() : timer.GetLastFrameTime();
  const int last = (timer.GetFrameTimeHistoryPos() + tln::cmn::Timer::kFrameHistory - 1) % tln::cmn::Timer::kFrameHistory;
  const double ms = timer.GetFrameTimeHistory(last);
  // The history is taken as unscaled, so only the scaled reading is multiplied: 20 ms at a time
  // scale of 0.5 gives 10 ms.
  return unscaled ? ms : ms * static_cast<double>(timer.GetTimeScale());
}

}  // namespace

// The order must match ProfilerId, since the constructor uses one counter for both the name and
// the slot in m_profilers.
const char* const AIServer::kProfilerNames[kProfilerCount] = {
    "AI physic step",
    "AI full update",
    " - AI objects update",
    " -  - AI script update",
    " - AI objects apply modifiers",
    " - AI objects transfer params",
    " - AI World profiler",
    " - AI Pathfinding",
    " - AI PathfindingIsCellBlocked",
    " - AI GetEntityById",
    " - AI TraceLine",
    " - AI TempProfiler",
};

void RegisterAIClasses() {
  tln::ClassManager* classes = g_Kernel ? g_Kernel->m_classManager : nullptr;
  if (!classes) return;
  classes->RegisterClass(&Obj::StaticClass());
  classes->RegisterClass(&ObjContainer::StaticClass());
  classes->RegisterClass(&CPathGraph::StaticClass());
  classes->RegisterClass(&CAIPoint::StaticClass());
  classes->RegisterClass(&CCreatureType::StaticClass());
  classes->RegisterClass(&GraphBrush::StaticClass());
  classes->RegisterClass(&Path::StaticClass());
}

void SetPauseListener(PauseListener listener) { g_pauseListener.store(listener, std::memory_order_release); }

namespace {

constinit std::vector<AIDebugLine> g_debugLines;
TLN_STATIC_ROW(44, "game logic", "vector of debug lines", [] { return g_debugLines.empty(); });

}  // namespace

std::vector<AIDebugLine>& GetAIDebugLines() { return g_debugLines; }

// Without a profiler stack the slots stay null, and Step hands that null to its profiler scope.
// The path graph's script function is registered here, once per server, while the server's own
// functions are registered by each Init.
AIServer::AIServer(tln::ProfilerStack* profilers) {
  if (profilers) {
    for (int i = 0; i < kProfilerCount; ++i) {
      const unsigned index = profilers->AddProfiler(kProfilerNames[i], 30, 10.0, i == kProfFullUpdate ? 1 : 0);
      m_profilers[i] = profilers->GetProfiler(index);
    }
  }
  if (tln::ScriptServer* scripts = g_Kernel ? g_Kernel->GetScriptServer() : nullptr) {
    if (scripts->IsInitialised()) RegisterPathGraphFunction(*scripts);
  }
}

// Clears the global only if it still names this server, so destroying one server does not hide
// another. The level's objects are not released here; that is Unload's work.
AIServer::~AIServer() {
  if (g_AIServer == this) g_AIServer = nullptr;
}

void AIServer::Init(tln::World* world) {
  // 1. The path graph.
  delete g_PathGraph;
  g_PathGraph = new (std::nothrow) CPathGraph();
  // 2.
  m_cinematicMode = false;
  m_world = world;
  // The world's weather follows the game clock; without a container the time is 00:00:00.
  if (world) {
    // The hook captures nothing and looks up the container at each call, so it stays valid when
    // the container is replaced or released.
    world->GetWeatherManager().SetGameDateHook([](int out[3]) {
      out[0] = out[1] = out[2] = 0;
      if (g_ObjContainerInstance) g_ObjContainerInstance->GetTimeOfDay(out);
    });
  }
  // Must come before the grid is sized, because GetLevelSize reads both m_level and m_world.
  SetLevelInfo(world ? world->GetCurrentLevel() : nullptr);
  // 3. The object grid over the level; none for a level size out of range.
  const float sizeX = GetLevelSize();
  const float sizeZ = GetLevelSize();
  delete ObjectGrid::GetInstance();
  ObjectGrid* grid = nullptr;
  // Without a level the size tested is 0. A refused size, a failed allocation or a failed Init all
  // end with a null grid being published, so users of the grid must allow for none.
  if (ObjectGrid::AcceptLevelSize(m_level ? m_level->GetLevelSize() : 0)) {
    grid = new (std::nothrow) ObjectGrid();
    if (grid && !grid->Init(8.0f, 8.0f, 8.0f, sizeX, 500.0f, sizeZ)) {
      delete grid;
      grid = nullptr;
    }
  }
  ObjectGrid::SetInstance(grid);
  // 4. The container, also the kernel's named object "g_ObjContainer". A second Init lets the
  // first one's go, so that it does not outlive every holder.
  ReleaseContainer();
  tln::IScriptable* made = g_Kernel ? g_Kernel->New("ObjContainer") : nullptr;
  // The kernel returns a general scriptable object, so its class is checked before the static_cast
  // below relies on it.
  if (made && !made->IsKindOf(&ObjContainer::StaticClass())) {
    delete made;
    made = nullptr;
  }
  m_container = static_cast<ObjContainer*>(made);
  if (g_Kernel) {
    // The name is freed even when this server had no container to release, so an entry left under
    // it cannot stand in for the new container.
    g_Kernel->UnregisterObject("g_ObjContainer");
    if (m_container) g_Kernel->RegisterObject(m_container, "g_ObjContainer");
  }
  // This is the server's own reference, given back in ReleaseContainer.
  if (m_container) m_container->AddRef();
  g_ObjContainerInstance = m_container;
  // 5. The server's script functions.
  if (tln::ScriptServer* scripts = g_Kernel ? g_Kernel->GetScriptServer() : nullptr) {
    if (scripts->IsInitialised()) RegisterServerScriptFunctions(*scripts);
  }
  // 6. The tolerance table.
  delete g_ToleranceTable;
  g_ToleranceTable = new (std::nothrow) ToleranceTable();
  // 7. The server script, anew for every level.
  if (g_Kernel) {
    // Runs after the container, the script functions and the tolerance table are set up, so the
    // script can already use them while it loads.
    if (tln::IConsole* console = g_Kernel->GetEngineCfg().GetConsole()) {
      console->ExecuteCommand(CStr("/conScript %data_engine%/scripts/server.lua"));
    }
  }
  // 8.
  GetCommandLog().ClearPending();
  // 9.
  GetAIScriptClass(CStr("Landscape"));
}

// The steps build on each other: properties and path graph are read before the scene's objects are
// made, the level's script runs once those objects exist, and AfterLoadRituals closes the load.
void AIServer::Load(const CStr& savedScene, bool fromSave) {
  // Without a world, file names are used as they stand.
  const auto mapFile = [this](const CStr& name) { return m_world ? m_world->GetMapFilePath(name) : name; };
  Say(CStr("AI: Loading Server..."));
  if (m_container) m_container->OnStartLoad(mapFile(CStr()), fromSave);
  Say(CStr("\tAI: Loading GlobalProperties"));
  // This path is not resolved against the map folder, unlike those of the path graph, the scene
  // and the level's script.
  LoadGlobalProperties(m_level ? m_level->GetServerGlobProp() : CStr("data/gamedata/GlobalProperties.xml"));
  if (g_PathGraph) {
    Say(CStr("\tAI: Loading PathGraph"));
    g_PathGraph->Load(mapFile(CStr("pathGraph.xml")));
  }
  Say(CStr("\tAI: Loading DynamicScene"));
  const CStr dynamic = mapFile(m_level ? m_level->GetServerDyn() : CStr("DynamicScene.lua"));
  if (!savedScene.IsEmpty()) {
    if (m_container) m_container->LoadMap(savedScene, dynamic);
    // Only a load from a saved scene resumes the game here; it also notifies the pause listener. A
    // plain load leaves the pause flag alone.
    SetPause(false);
  } else if (m_container) {
    m_container->LoadMap(dynamic);
  }
  Say(CStr("\tAI: DynamicScene loaded"));
  // The level's trigger file is not the server's to read.
  Say(CStr("\tAI: Loading Triggers"));
  Say(CStr("\tAI: Triggers loaded"));
  if (m_level && !m_level->GetTriggersScript().IsEmpty()) {
    Say(CStr("\tAI: Loading script file"));
    tln::ScriptServer* server = g_Kernel ? g_Kernel->GetScriptServer() : nullptr;
    if (server) server->ExecuteFile(mapFile(m_level->GetTriggersScript()).c_str());
    Say(CStr("\tAI: Script file loaded"));
  }
  Say(CStr("\tAI: Loading Object Names"));
  if (m_container) m_container->AfterLoadRituals();
  Say(CStr("AI: Finished Loading Server"));
}

// The container goes first, while the grid, graph and script classes its objects may refer to
// still exist. Script classes follow only then, since objects keep plain pointers to those
// records. Clearing m_level at the end is what lets the next Init store a new level.
void AIServer::Unload() {
  // A recording outlives the level in its file.
  GetCommandLog().SaveRecording();
  // 1.
  if (m_container) m_container->Clear();
  ReleaseContainer();
  // 2.
  ClearAIScriptClasses();
  // 3.
  if (g_ToleranceTable) g_ToleranceTable->Clear();
  delete g_ToleranceTable;
  g_ToleranceTable = nullptr;
  // 4.
  if (ObjectGrid* grid = ObjectGrid::GetInstance()) grid->FreeCells();
  delete ObjectGrid::GetInstance();
  ObjectGrid::SetInstance(nullptr);
  // 5.
  delete g_PathGraph;
  g_PathGraph = nullptr;
  // 6.
  m_level = nullptr;
}

// Does nothing without a container, so Init and Unload can both call it. The container may be
// destroyed by Release, so the member must not be used after that call.
void AIServer::ReleaseContainer() {
  if (!m_container) return;
  // The server forgets the container with its reference, also while others still hold it: a
  // pointer kept without a reference would outlive the object. The kernel's name goes too.
  m_container->Release();
  m_container = nullptr;
  g_ObjContainerInstance = nullptr;
  if (g_Kernel) g_Kernel->UnregisterObject("g_ObjContainer");
}

// At the rate of 15 the cap is about 0.067 s: a 200 ms frame is cut to that, while a 16 ms frame
// passes unchanged. A forced dt is capped as well. Pausing does not stop the update here; it only
// switches the timer reading to unscaled time.
void AIServer::Tick(bool forced, float dt) {
  const float cap = 1.0f / static_cast<float>(m_minUpdateRate);
  if (!forced) {
    tln::cmn::Timer* timer = g_Kernel ? g_Kernel->GetTimer() : nullptr;
    dt = timer ? static_cast<float>(LastFrameMs(*timer, m_paused) / 1000.0) : 0.0f;
  }
  if (dt > cap) dt = cap;
  m_frameDt = dt;
  Step(dt);
}

// The debug lines are emptied before the update, so those added during it last until the next
// step, and a step of 0 empties them too. A direct call bypasses the cap and leaves m_frameDt as
// it was.
void AIServer::Step(float dt) {
  GetAIDebugLines().clear();
  tln::ProfilerScope scope(m_profilers[kProfFullUpdate]);
  if (dt > 0.0f && m_container) m_container->Update(dt, 2, m_cinematicMode);
}

// The flag is set before the call, so a listener that asks IsPaused gets the new state. It is
// notified at every call, even when the state did not change. The pointer is read once, so the one
// tested is the one called.
void AIServer::SetPause(bool paused) {
  m_paused = paused;
  if (PauseListener listener = g_pauseListener.load(std::memory_order_acquire)) listener(paused);
}

void AIServer::SetLevelInfo(tln::Level* level) {
  if (!m_level) {
    m_level = level;
    return;
  }
  Say(CStr("Error: attempt to assign level info twice"), tln::kLogError);
}

// A level size of 16 with cells of 2 units gives 16 x 2 x 16 = 512. Without a landscape the scene
// grid's tile size stands in for the cell size; without a level the result is 0.
float AIServer::GetLevelSize() const {
  if (!m_level) return 0.0f;
  const tln::Landscape* landscape = m_world ? m_world->GetLandscape() : nullptr;
  const float cell = landscape ? landscape->GetCellSize() : tln::GetSceneGridScale().tile;
  return static_cast<float>(m_level->GetLevelSize()) * cell * 16.0f;
}

// Each failure returns early and leaves the container's properties untouched. Only a failure to
// open or parse the file is logged.
void AIServer::LoadGlobalProperties(const CStr& path) {
  tln::fs::FileServer* files = g_Kernel ? g_Kernel->GetFileServer() : nullptr;
  std::unique_ptr<tln::fs::FileStream> stream(files ? files->CreateStream() : nullptr);
  if (!stream || !stream->Open(path, 1)) {
    Say(CStr("Error: cannot open ") + path, tln::kLogError);
    return;
  }
  // g_Kernel needs no test here: a stream exists only if the kernel supplied a file server.
  ref_ptr<tln::cmn::XmlFile> xml(g_Kernel->CreateXmlFile());
  if (!xml) return;
  if (!xml->Load(stream.get(), false) || xml->GetError()) {
    // Load can fail without an error text, so a null is replaced before it is put into the
    // message.
    const char* error = xml->GetError();
    Say(CStr("Error: cannot parse ") + path + CStr(" (") + CStr(error ? error : "") + CStr(") "), tln::kLogError);
    return;
  }
  stream->Close();
  ref_ptr<tln::cmn::XmlNode> root(xml->CreateNode(0, nullptr));
  if (!root) return;
  xml->FirstChild(root.get(), "Properties");
  if (m_container) m_container->properties.LoadFromXml(xml.get(), root.get());
}

}  // namespace ai
