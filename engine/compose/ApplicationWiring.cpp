// The application's wiring: the hooks through which the layers below reach the application
// (its renderer, localisation table, console drawing, window station, scene host, pause and
// assertion reports), installed while an application exists. Programs that make an
// application link this with the engine's composition.
#include "ai/AIServer.h"
#include "ai/GameLogic.h"
#include "ai/Obj.h"
#include "ai/ObjContainer.h"
#include "core/stringtln.h"
#include "engine/app/Application.h"
#include "engine/app/ApplicationWiring.h"
#include "engine/client/Client.h"
#include "engine/console/ConsoleDrawing.h"
#include "engine/core/Assertion.h"
#include "engine/core/RendererReach.h"
#include "engine/scene/SceneHost.h"
#include "engine/ui/StationHost.h"
#include "engine/ui/WndStation.h"
#include "script/AIParam.h"

namespace tln {
namespace {

// What the layers below the application reach of it, while there is one: its renderer, its
// localisation table, and its pause and resume when the game logic pauses.
IRenderer* ApplicationRenderer() { return g_App ? g_App->GetRenderer() : nullptr; }
LocalisationTable* ApplicationLocalisation() { return g_App ? &g_App->GetLocalisation() : nullptr; }
void ApplicationPause(bool paused) {
  if (!g_App) return;
  if (paused) {
    g_App->OnPause();
  } else {
    g_App->OnResume();
  }
}

// The console window's text goes through the station's current font, its rectangles through
// the application's flat 2D quads.
bool ConsoleCanDrawText() {
  ui::WndStation* station = ui::GetWndStation();
  return g_App && station && station->GetCurrentFont();
}
void ConsoleDrawText(float x, float y, unsigned colour, const char* text, int flags, float cellWidth,
                     float cellHeight) {
  if (g_App) g_App->DrawText2D(x, y, static_cast<int>(colour), CStr(text), flags, -1, cellWidth, cellHeight);
}
void ConsoleSelectFont(const char* faceName, float size) {
  if (ui::WndStation* station = ui::GetWndStation()) station->SetFontByName(CStr(faceName), size, 0);
}
constexpr ConsoleDrawing kConsoleDrawing{&ConsoleCanDrawText, &ConsoleDrawText, &DrawTexturedRectUV,
                                         &ConsoleSelectFont};

// The scene tells the application and the game objects of nodes it destroys and keeps its
// counters, screen lines and profilers in the application's.
void SceneForgetNode(SgNode* node) {
  if (g_App) g_App->ForgetNode(node);
}
NameRegistry* SceneNameRegistry() { return g_App ? &g_App->GetNameRegistry() : nullptr; }
ProfilerStack* SceneProfilers() { return g_App ? &g_App->GetProfilerStack() : nullptr; }
snd::ISound* SceneSound() { return g_App ? g_App->GetSound() : nullptr; }
IPhysicEngine* ScenePhysics() { return g_App ? g_App->GetPhysicEngine() : nullptr; }
const char* SceneApplicationClass() { return g_App ? g_App->GetClassName() : ""; }
int SceneAiObjId(ai::Obj* obj) { return obj ? obj->id : -1; }
float SceneDisapearTimeout() { return ai::g_ObjContainerInstance ? ai::g_ObjContainerInstance->properties.DisapearTimeout : 0.0f; }
bool SceneRenderStatsOn() { return g_App && g_App->IsRenderStatsOn(); }
bool SceneAiObjIsOfScriptClass(ai::Obj* obj, const char* name) { return obj && obj->IsOfScriptClass(name); }
void SceneStepLoadingProgress() {
  if (g_App) g_App->StepLoadingProgress();
}
SgNode* SceneGameObjectNode(IScriptable* object) {
  return object && object->IsKindOf(&ai::Obj::StaticClass()) ? static_cast<ai::Obj*>(object)->GetNode() : nullptr;
}
void SceneRenderGizmos() {
  if (ai::g_ObjContainerInstance) ai::g_ObjContainerInstance->RenderGizmos();
}
void ScenePostObjEvent(int objId, const char* event, int value, const Table& data) {
  ai::PostObjEvent(objId, CStr(event), value, data);
}
SgNode* SceneAiObjNodeById(int objId) {
  ai::Obj* obj = ai::g_ObjContainerInstance ? ai::g_ObjContainerInstance->GetObjById(objId) : nullptr;
  return obj ? obj->GetNode() : nullptr;
}
void ScenePostPlayerCommand(int playerId, int commandType, int recipientObjId) {
  ai::PostPlayerCommand(playerId, commandType, recipientObjId, AIParam(), AIParam(), AIParam());
}
const SceneHost kSceneHost{&SceneForgetNode, &SceneNameRegistry, &SceneProfilers, &ai::ForgetObjNode,
                           nullptr,          &SceneSound,      &ScenePhysics,   &SceneApplicationClass,
                           &SceneAiObjId,    &SceneDisapearTimeout, &SceneRenderStatsOn, &SceneAiObjIsOfScriptClass,
                           &SceneStepLoadingProgress, &SceneGameObjectNode, &SceneRenderGizmos,
                           &ClientSpawnDetachedNode, &ScenePostObjEvent, &SceneAiObjNodeById,
                           &ScenePostPlayerCommand};

void Connect(Application&) {
  SetAssertionHandler(&ApplicationAssertionHandler);
  SetRendererQuery(&ApplicationRenderer);
  ui::WndStation::SetLocalisationQuery(&ApplicationLocalisation);
  SetConsoleDrawing(&kConsoleDrawing);
  ui::SetStationHost(ApplicationStationHost());
  SetSceneHost(&kSceneHost);
  ai::SetPauseListener(&ApplicationPause);
}

// The renderer, localisation, console drawing and pause hooks stay: they answer nothing
// without an application.
void Disconnect(Application&) {
  if (ui::GetStationHost() == ApplicationStationHost()) ui::SetStationHost(nullptr);
  if (GetSceneHost() == &kSceneHost) SetSceneHost(nullptr);
  if (GetAssertionHandler() == &ApplicationAssertionHandler) SetAssertionHandler(nullptr);
}

const ApplicationWiring kWiring{&Connect, &Disconnect};

// Installed before main: the layer is linked whole into every program that makes an
// application.
struct InstallWiring {
  InstallWiring() { SetApplicationWiring(&kWiring); }
} g_installWiring;

}  // namespace
}  // namespace tln
