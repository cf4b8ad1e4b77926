#include "game/impulses/PlanetImpulse.h"

#include "core/Kernel.h"
#include "engine/app/Application.h"
#include "engine/core/Log.h"

namespace game {

namespace {

struct Mode {
  const char* name;
  int id;
};
constexpr Mode kModes[] = {{"GS_GAME", 0},     {"GS_FOLLOW", 1},  {"GS_SLOW_MOTION", 3},       {"GS_CINEMATIC", 2},
                           {"GS_MAINMENU", 5}, {"GS_NETWAIT", 6}, {"GS_INITIALIZATION", 7}, {"GS_WINDOW", 8}};

const tln::Class* ParentImpulse() { return &tln::GameImpulse::StaticClass(); }

constinit tln::Class g_classPlanetImpulse = tln::MakeClass("PlanetImpulse", sizeof(PlanetImpulse),
                                                           &tln::CreateInstance<PlanetImpulse>, &ParentImpulse);

}  // namespace

tln::Class& PlanetImpulse::StaticClass() { return g_classPlanetImpulse; }

int PlanetImpulse::GetImpulseId(const CStr& name) {
  auto it = m_ids.find(name.c_str());
  return it == m_ids.end() ? -1 : it->second;
}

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
  m_names[id] = name.c_str();
  return id;
}

void PlanetImpulse::GetImpulseName(CStr& out, int impulse) {
  auto it = m_names.find(impulse);
  out = it == m_names.end() ? CStr() : CStr(it->second.c_str());
}

int PlanetImpulse::GetGameModeId(const CStr& name) {
  if (name.IsEmpty()) return -1;
  for (const Mode& m : kModes) {
    if (name == CStr(m.name)) return m.id;
  }
  return -1;
}

void PlanetImpulse::GetGameModeName(CStr& out, int mode) {
  out = CStr();
  for (const Mode& m : kModes) {
    if (m.id == mode) out = CStr(m.name);
  }
}

int PlanetImpulse::OnImpulse(const tln::InputEvent& /*e*/, tln::ui::Wnd* /*target*/) { return 1; }

void PlanetImpulse::GetImpulseProfileFolder(CStr& out) {
  out = CStr();
  if (tln::g_App) tln::g_App->GetProfileFolder(out);
}

}  // namespace game
