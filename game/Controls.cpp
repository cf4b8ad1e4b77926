// The game's camera and controls dispatch: the pointer and the movement keys handed to the
// script camera, the drag selection and the action pick posted as player commands, the
// camera-drag capture and the debug keys.
#include <cmath>
#include <vector>

#include "ai/AIServer.h"
#include "ai/GameLogic.h"
#include "ai/Obj.h"
#include "ai/ObjContainer.h"
#include "core/Kernel.h"
#include "engine/app/GameImpulse.h"
#include "engine/client/Client.h"
#include "engine/console/EngineConfig.h"
#include "engine/landscape/Landscape.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/SgNode.h"
#include "engine/scene/VisibilityObject.h"
#include "engine/scene/nodes/sgNodeModel.h"
#include "engine/world/World.h"
#include "game/Controls.h"
#include "game/impulses/PlanetImpulse.h"
#include "game/Talon3d.h"
#include "render/IRenderer.h"

namespace game {
namespace {

// Routes pointer, key and button events to the script camera and to numbered player commands. In
// control mode 2 GameSelect opens a drag through BeginSelection, OnGameMouse moves its end corner
// while m_selectionPending is set, and SelectInRect closes it and posts the ids of the objects
// found. GameAction posts a terrain point or an object id from the current pick. Scene and
// renderer questions go through m_controlParts, while the handlers share the control mode, the
// game state and the station's mouse capture.
constexpr int kCommandSelect = 0;
constexpr int kCommandSelectionBegins = 2;
constexpr int kCommandAction = 7;
constexpr int kCommandActionOnObject = 8;
constexpr int kCommandSelectPressed = 11;
// A press and release closer than this (screen units) is a click.
constexpr float kClickDistance = 8.0f;
// Scales the direction from RayDirection to place the far end of the click segment; models beyond
// that end cannot be clicked.
constexpr float kPickRayLength = 20000.0f;
constexpr int kTraceFlags = 4;

tln::SceneGraph* SceneOf(const CTalon3d& game) {
  tln::World* world = game.GetClient() ? game.GetClient()->GetWorld() : nullptr;
  return world ? world->GetSceneGraph() : nullptr;
}

// Gives -1 when there is no current container, and Post sends that number on as the player.
int PlayerId() { return ai::g_CurrentContainer ? ai::g_CurrentContainer->playerId : -1; }

void Post(int type, tln::AIParam param1 = tln::AIParam()) {
  ai::PostPlayerCommand(PlayerId(), type, -1, std::move(param1), tln::AIParam(), tln::AIParam());
}

// Limits both the line trace and the rectangle query to model nodes, so a click and a drag choose
// among the same kind of node.
tln::ObjectSet<const tln::Class> ModelClasses() {
  tln::ObjectSet<const tln::Class> classes;
  classes.Insert(&tln::SgModelNode::StaticClass());
  return classes;
}

// Accepts a null node. The stored pointer counts only if GetParam reports success, so nodes
// without an AI object give null.
ai::Obj* AiObjectOf(tln::SgNode* node) {
  ai::Obj* obj = nullptr;
  return node && node->GetParam(tln::SgNode::kParamAiObject, &obj) ? obj : nullptr;
}

bool DebugMode() { return g_Kernel && g_Kernel->GetEngineCfg().debugMode.GetBool(); }

}  // namespace

// ---- the scene questions ---------------------------------------------------------------------

tln::SgNode* ControlParts::Pick(CVector* hitPoint) { return m_game.GetPickResult(hitPoint); }

tln::SgNode* ControlParts::TraceModels(const CVector& from, const CVector& to, float coeff) {
  tln::SceneGraph* scene = SceneOf(m_game);
  if (!scene) return nullptr;
  // Receives the hit point for TraceLine and is then dropped; callers get only the node.
  CVector hit;
  return scene->TraceLine(&hit, &from, &to, ModelClasses(), kTraceFlags, nullptr, coeff);
}

void ControlParts::ModelsInRect(std::vector<tln::SgNode*>* out, const CVector2& a, const CVector2& b) {
  // Without a scene the output vector stays as it was.
  if (tln::SceneGraph* scene = SceneOf(m_game)) scene->SelectNodesInRect(out, a, b, ModelClasses());
}

CVector ControlParts::RayDirection(float x, float y) {
  // This preset along z is what callers get when there is no renderer.
  CVector direction(0.0f, 0.0f, 1.0f);
  if (tln::IRenderer* renderer = m_game.GetRenderer()) renderer->UnprojectToDirection(&direction, x, y);
  return direction;
}

// ---- the handlers ----------------------------------------------------------------------------

int CTalon3d::OnGameMouse(const tln::InputEvent& event) {
  if (!event.state) return 1;
  float x = 0.0f, y = 0.0f, dx = 0.0f, dy = 0.0f;
  event.GetMouse(&x, &y, &dx, &dy);
  // The corner is updated ahead of the modal and game state tests, so the selection rectangle
  // follows the pointer even when the camera is not told of the movement.
  if (m_selectionPending) m_selectionEnd = CVector2(x, y);
  if (GetStation().HasModal()) return 1;
  if (g_GameState != GS_GAME && g_GameState != GS_SLOWMO) return 1;
  // A capture held by any window is moved to the station itself; with no capture, none is started.
  if (GetStation().GetCapture()) GetStation().SetCapture(&GetStation());
  tln::GameImpulse* impulses = GetImpulses();
  tln::FuncArg drag;
  drag.SetBool(impulses && impulses->GetImpulseState(IM_GAME_DRAG_CAMERA));
  // The casts cut fractions off towards zero: a movement of 0.9 reaches the script as 0 and -1.7
  // as -1.
  CallScriptMethod("CameraManager", "OnGameMouse",
                   {tln::FuncArg(static_cast<int>(x)), tln::FuncArg(static_cast<int>(y)), tln::FuncArg(static_cast<int>(dx)),
                    tln::FuncArg(static_cast<int>(dy)), drag,
                    tln::FuncArg(static_cast<tln::IScriptable*>(&Application::GetCamera()))});
  return 1;
}

int CTalon3d::OnGameControls() {
  if (!m_client || (g_GameState != GS_GAME && g_GameState != GS_SLOWMO) || GetStation().HasModal()) return 1;
  tln::GameImpulse* impulses = GetImpulses();
  // The impulse is consumed before the AI server is tested, so a pause press is spent even when
  // there is no server to pause.
  if (impulses && impulses->ConsumeImpulse(IM_PAUSE) && ai::g_AIServer) {
    ai::g_AIServer->SetPause(!ai::g_AIServer->IsPaused());
  }
  // Reads as false when the impulse object is missing, so the script still receives all four
  // arguments.
  auto state = [impulses](int id) {
    tln::FuncArg arg;
    arg.SetBool(impulses && impulses->GetImpulseState(id));
    return arg;
  };
  CallScriptMethod("CameraManager", "OnGameControls", {state(IM_FWD), state(IM_BK), state(IM_RIGHT), state(IM_LEFT)});
  return 1;
}

// In mode 2 a press opens a drag, a press during an open drag only moves its end corner, and a
// release closes it; a release with no drag open is ignored. Mode 1 keeps no drag state and posts
// press and release alike.
int CTalon3d::GameSelect(bool pressed, float x, float y) {
  if (m_controlMode == 2) {
    if (pressed && !m_selectionPending) {
      BeginSelection(x, y);
    } else if (m_selectionPending) {
      m_selectionEnd = CVector2(x, y);
      if (!pressed) SelectInRect(x, y);
    }
  } else if (m_controlMode == 1) {
    Post(kCommandSelectPressed, tln::AIParam(pressed));
  }
  return 1;
}

void CTalon3d::BeginSelection(float x, float y) {
  m_selectionPending = true;
  m_selectionStart = CVector2(x, y);
  GetStation().SetCapture(&GetStation());
}

void CTalon3d::SelectInRect(float x, float y) {
  m_selectionEnd = CVector2(x, y);
  // Cleared before the query, so a later release cannot close the same drag twice.
  m_selectionPending = false;
  GetStation().SetCapture(nullptr);
  std::vector<tln::SgNode*> nodes;
  // The distance decides between click and rectangle: from (100,100) to (103,104) it is 5, a
  // single ray pick; to (106,108) it is 10, a rectangle query.
  const float d = (m_selectionEnd - m_selectionStart).Length();
  if (d < kClickDistance) {
    const CVector from = Application::GetCamera().GetWorldOrigin();
    const CVector to = from + m_controlParts->RayDirection(x, y) * kPickRayLength;
    ai::ObjContainer* container = ai::g_AIServer ? ai::g_AIServer->GetContainer() : nullptr;
    // Without a container the factor 1 leaves the bounding boxes at their own size.
    const float coeff = container ? container->properties.AABBSelectCoeff : 1.0f;
    if (tln::SgNode* hit = m_controlParts->TraceModels(from, to, coeff)) nodes.push_back(hit);
  } else {
    // Also when d is not a number: the rectangle's own test then finds what it finds.
    m_controlParts->ModelsInRect(&nodes, m_selectionStart, m_selectionEnd);
  }
  // Posted ahead of the ids, and also when no node was found.
  Post(kCommandSelectionBegins);
  std::vector<int> ids;
  for (tln::SgNode* node : nodes) {
    if (ai::Obj* obj = AiObjectOf(node)) ids.push_back(obj->id);
  }
  // The list may be empty, as when a click hits no model; the command is posted all the same.
  Post(kCommandSelect, tln::AIParam(ids));
}

int CTalon3d::GameAction(bool pressed, float /*x*/, float /*y*/) {
  CVector hit(0.0f, 0.0f, 0.0f);
  tln::SgNode* node = m_controlParts->Pick(&hit);
  if (!node) return 1;
  // Terrain is handled first and posts the hit point whatever the control mode.
  if (node->IsKindOf(&tln::Landscape::StaticClass())) {
    if (pressed) Post(kCommandAction, tln::AIParam(hit));
    return 1;
  }
  ai::Obj* obj = AiObjectOf(node);
  // Up the parents, asking only the model nodes.
  for (tln::Object* parent = node->GetParent(); !obj && parent; parent = parent->GetParent()) {
    // This kind test is what makes the downcast valid, as a parent is only known to be an Object.
    if (parent->IsKindOf(&tln::SgModelNode::StaticClass())) obj = AiObjectOf(static_cast<tln::SgNode*>(parent));
  }
  if (!obj || !pressed) return 1;
  const int id = obj->id;
  if (m_controlMode == 2) {
    Post(kCommandActionOnObject, tln::AIParam(id));
  } else if (m_controlMode == 1) {
    // Uses the same command number as the terrain action but carries an id instead of a point, so
    // the receiver must tell them apart by the parameter.
    Post(kCommandAction, tln::AIParam(id));
  }
  return 1;
}

int CTalon3d::OnDragCamera(const tln::InputEvent& event) {
  if (GetStation().GetMouseOverWnd() != &GetStation()) {
    // Clearing the impulse stops a press made over another window from counting as a camera drag.
    if (tln::GameImpulse* impulses = GetImpulses()) impulses->ClearImpulse(event.impulse);
    return 1;
  }
  // A press takes the capture and the release gives it up.
  GetStation().SetCapture(event.state ? &GetStation() : nullptr);
  return 0;
}

int CTalon3d::OnDebugKey(const tln::InputEvent& event) {
  if (!event.state) return 1;
  const int id = event.impulse;
  if (id == IM_DEBUG_WIREFRAME || id == IM_DEBUG_STOP_REPLAY) {
    if (id == IM_DEBUG_WIREFRAME && DebugMode()) {
      tln::World* world = m_client ? m_client->GetWorld() : nullptr;
      if (tln::Landscape* landscape = world ? world->GetLandscape() : nullptr) landscape->ToggleWireframe();
    }
    ai::GetCommandLog().StartRecording();
  } else if (id >= IM_DEBUG_0 && id <= IM_DEBUG_9) {
    // Relies on the ten ids being consecutive: IM_DEBUG_3 sets entry 3. This handler only sets
    // entries and does not reset them.
    m_debugKeys[id - IM_DEBUG_0] = true;
  }
  return 1;
}

}  // namespace game
