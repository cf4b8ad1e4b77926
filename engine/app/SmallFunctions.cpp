/*
 * Pausing and resuming share one helper that does nothing unless the sound setting is on and the
 * application has a sound object; releasing a script object is a plain delete.
 */
#include "engine/app/SmallFunctions.h"

#include "core/Kernel.h"
#include "engine/app/Application.h"
#include "engine/console/EngineConfig.h"
#include "sound/ISound.h"

namespace tln {

namespace {

void PauseSounds(bool pause) {
  if (!g_Kernel || !g_Kernel->m_engineCfg || !g_Kernel->m_engineCfg->snd_Enable.GetBool()) return;
  if (!g_App) return;
  if (snd::ISound* sound = g_App->GetSound()) sound->PauseAll(0, pause ? 1 : 0);
}

}  // namespace

void PauseAllSounds() { PauseSounds(true); }
void ResumeAllSounds() { PauseSounds(false); }

void SafeRelease(IScriptable* object) { delete object; }

}  // namespace tln
