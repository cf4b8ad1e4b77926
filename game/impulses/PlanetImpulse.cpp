/*
 * Translates between names and numbers for impulses and game modes, and routes each impulse change
 * to whatever acts on it. The constructor loads the fixed impulse table into a map that AddImpulse
 * can extend, while game modes are looked up in a constant table. OnImpulse joins the two sides: a
 * window gets the impulse by the name found for its id, and the application and game handlers are
 * chosen by number. Unknown names give -1 and unknown ids an empty string.
 */
#include "game/impulses/PlanetImpulse.h"

#include <cstdint>

#include "core/Kernel.h"
#include "engine/app/Application.h"
#include "engine/core/Log.h"
#include "engine/ui/Wnd.h"
#include "game/Talon3d.h"

namespace game {

namespace {

struct Named {
  int id;
  const char* name;
};

// Ids 0 to 5 are the engine's game-mode impulses; the gaps stay unused.
constexpr Named kImpulses[] = {
    {6, "IM_FWD"},
    {7, "IM_BK"},
    {8, "IM_LEFT"},
    {9, "IM_RIGHT"},
    {10, "IM_RUN"},
    {11, "IM_GAME_MS_MOVE"},
    {12, "IM_GAME_MS_MOVE_ON_UI"},
    {13, "IM_GAME_ZOOM_CAMERA"},
    {14, "IM_GAME_DRAG_CAMERA"},
    {15, "IM_DEBUG_0"},
    {16, "IM_DEBUG_1"},
    {17, "IM_DEBUG_2"},
    {18, "IM_DEBUG_3"},
    {19, "IM_DEBUG_4"},
    {20, "IM_DEBUG_5"},
    {21, "IM_DEBUG_6"},
    {22, "IM_DEBUG_7"},
    {23, "IM_DEBUG_8"},
    {24, "IM_DEBUG_9"},
    {25, "IM_DEBUG_WIREFRAME"},
    {26, "IM_DEBUG_STOP_REPLAY"},
    {27, "IM_CREATE_CAMERA"},
    {28, "IM_CHANGE_CAMERA"},
    {29, "IM_FOLLOW_CAMERA"},
    {30, "IM_BREAK_CAM_FOLLOW"},
    {31, "IM_SWITCHCAMERA"},
    {32, "IM_GAME_SELECT"},
    {33, "IM_GAME_ACTION"},
    {34, "IM_USE_PRIMARY_WEAPON"},
    {35, "IM_USE_PRIMARY_ABILITY"},
    {36, "IM_USE_SECONDARY_ABILITY"},
    {37, "IM_USE_TERTIARY_ABILITY"},
    {38, "IM_USE_QUATERNARY_ABILITY"},
    {39, "IM_CINEMATIC_SKIP"},
    {40, "IM_UI_INVENTORY"},
    {41, "IM_UI_MENUBOOK"},
    {42, "IM_UI_QUESTLOG"},
    {43, "IM_UI_JOURNAL"},
    {44, "IM_UI_MAP"},
    {45, "IM_UI_CHARACTERISTICS"},
    {46, "IM_PAUSE"},
    {47, "IM_PLAYER_PAUSE"},
    {48, "IM_UI_TOGGLE_INTERFACE"},
};

// The game's states as key bindings name them; GS_SLOW_MOTION is the slow-motion state.
constexpr Named kModes[] = {{0, "GS_GAME"},     {1, "GS_FOLLOW"},         {2, "GS_CINEMATIC"},   {5, "GS_MAINMENU"},
                            {6, "GS_NETWAIT"}, {7, "GS_INITIALIZATION"}, {3, "GS_SLOW_MOTION"}, {8, "GS_WINDOW"}};

const tln::Class* ParentImpulse() { return &tln::GameImpulse::StaticClass(); }

// constinit rejects an initialiser that would have to run at start-up, so the class record can
// already be used by other files' static initialisers.
constinit tln::Class g_classPlanetImpulse = tln::MakeClass("PlanetImpulse", sizeof(PlanetImpulse),
                                                           &tln::CreateInstance<PlanetImpulse>, &ParentImpulse);

}  // namespace

tln::Class& PlanetImpulse::StaticClass() { return g_classPlanetImpulse; }

PlanetImpulse::PlanetImpulse() {
  // The numbers have to match the enum that OnImpulse switches on: IM_GAME_SELECT is 32 in the
  // table and in the enum.
  for (const Named& n : kImpulses) m_ids[n.name] = n.id;
  // Added impulses count up from 50, above the table's highest id of 48, so they cannot collide
  // with a fixed one.
  m_next = 50;
}

int PlanetImpulse::GetImpulseId(const CStr& name) {
  auto it = m_ids.find(name.c_str());
  return it == m_ids.end() ? -1 : it->second;
}

// A known name keeps its id and only causes a log line: IM_FWD returns 6. The first new name gets
// 50, the next 51.
int PlanetImpulse::AddImpulse(const CStr& name) {
  auto it = m_ids.find(name.c_str());
  if (it != m_ids.end()) {
    if (g_Kernel && g_Kernel->m_Log) {
      g_Kernel->m_Log->Write(CStr("Warning: AddImpulse - Impulse alredy exist ") + name, tln::kLogInfo);
    }
    return it->second;
  }
  const int id = m_next++;
  m_ids[name.c_str()] = id;
  return id;
}

// The map is keyed by name, so finding an id means walking the entries one by one.
void PlanetImpulse::GetImpulseName(CStr& out, int impulse) {
  for (const auto& [name, id] : m_ids) {
    if (id == impulse) {
      out = CStr(name.c_str());
      return;
    }
  }
  out = CStr();
}

int PlanetImpulse::GetGameModeId(const CStr& name) {
  if (name.IsEmpty()) return -1;
  for (const Named& m : kModes) {
    if (name == CStr(m.name)) return m.id;
  }
  return -1;
}

void PlanetImpulse::GetGameModeName(CStr& out, int mode) {
  out = CStr();
  // Id 4 passes this check but has no entry in the table, so out stays empty for it too.
  if (mode < 0 || mode > 8) return;
  for (const Named& m : kModes) {
    if (m.id == mode) out = CStr(m.name);
  }
}

int PlanetImpulse::OnImpulse(const tln::InputEvent& e, tln::ui::Wnd* target) {
  const int id = e.impulse;
  if (id < 0) return 0;
  tln::Application* app = tln::g_App;
  tln::ui::Wnd* station = app ? static_cast<tln::ui::Wnd*>(&app->GetStation()) : nullptr;
  if (target && target != station && id != tln::IM_PLAYER_PAUSE) {
    CStr name;
    GetImpulseName(name, id);
    // The window takes pointer-sized arguments, so the two integer values travel inside pointers:
    // they are numbers to cast back, not addresses to follow.
    return target->OnImpulse(name, e.state ? 1 : 0, reinterpret_cast<void*>(static_cast<intptr_t>(e.value1)),
                             reinterpret_cast<void*>(static_cast<intptr_t>(e.value2)))
               ? 1
               : 0;
  }
  // Handlers are given a copy, so the caller's event keeps its values whatever they do with it.
  tln::InputEvent event = e;
  // Null when there is no application or it is not a CTalon3d; the game's cases below then return
  // 1 without doing anything.
  CTalon3d* game = dynamic_cast<CTalon3d*>(app);
  float x = 0.0f;
  float y = 0.0f;
  switch (id) {
    case 5:
      return app ? app->RequestGameMode(event) : 1;
    case IM_GAME_MS_MOVE:
    case IM_GAME_MS_MOVE_ON_UI:
      return game ? game->OnGameMouse(event) : 1;
    case IM_GAME_DRAG_CAMERA:
      return game ? game->OnDragCamera(event) : 1;
    case IM_GAME_SELECT:
      event.GetMouse(&x, &y, nullptr, nullptr);
      return game ? game->GameSelect(event.state, x, y) : 1;
    case IM_GAME_ACTION:
      event.GetMouse(&x, &y, nullptr, nullptr);
      return game ? game->GameAction(event.state, x, y) : 1;
    case tln::IM_PLAYER_PAUSE:
      return tln::OnPlayerPauseImpulse(&event);
    default:
      break;
  }
  // Both range tests rely on consecutive numbering. This one spans 15 to 26, so it takes the
  // wireframe and stop-replay impulses along with the ten numbered debug keys.
  if (id >= IM_DEBUG_0 && id <= IM_DEBUG_STOP_REPLAY) return game ? game->OnDebugKey(event) : 1;
  if (id >= tln::IM_USE_PRIMARY_WEAPON && id <= tln::IM_USE_QUATERNARY_ABILITY) return tln::OnUseAbilityImpulse(&event);
  return 1;
}

void PlanetImpulse::GetImpulseProfileFolder(CStr& out) {
  out = CStr();
  if (tln::g_App) tln::g_App->GetProfileFolder(out);
}

}  // namespace game
