#pragma once
// The engine configuration: the table of the engine's configuration variables, each a
// console variable with a fixed default, so a fresh installation runs without a
// configuration file. It creates the in-game console and registers every variable with it.
//
// Engine code reads a variable as a member (cfg.r_width.GetInt(), cfg.u_logToConsole ...).
// Any thread may read a variable's value word (GetInt/GetFloat/GetBool/GetColor); texts and
// sets belong to the main thread.
#include "core/IEngineConfig.h"
#include "engine/console/CVar.h"

namespace tln {

class IConsole;

// Every variable with its kind, default text and flags, in registration order; the members
// below and the registration in the constructor are both made from this one list. The
// four video texts and the sixteen marker colours are arrays, registered after the list.
// V(name, kind, default text, flags)
#define TLN_ENGINE_CONFIG_VARIABLES(V) \
  /* Game logic, AI and cinematics */ \
  V(UseCinematicUpdate, Bool, "yes", 1) \
  V(CommonTroopLife, Bool, "no", 1) \
  V(GodMode, Int, "0", 1) \
  V(StepMode, Int, "0", 1) \
  V(IDDebug, Int, "0", 1) \
  V(ai_EnemySuicideMode, Int, "0", 1) \
  V(ai_RenderDebug, Int, "0", 1) \
  V(ai_DistOfRenderDebug, Int, "20", 1) \
  V(ai_UnitDebugState, Int, "0", 1) \
  V(ai_UnitDebugPath, Int, "0", 1) \
  V(ai_MaxPathFindCountPerFrame, Int, "2", 1) \
  V(ai_ShowIds, Int, "0", 1) \
  V(ai_ShowObjectsInfo, Int, "0", 1) \
  V(ai_ShowDependences, Int, "0", 1) \
  V(ai_ShowTapSensors, Int, "0", 1) \
  V(ai_DebugObstacle, Int, "0", 1) \
  V(ai_personal_obj_debug, Int, "0", 1) \
  V(ai_enemy_invisibility, Int, "0", 1) \
  V(ai_gizmo_debug, Int, "0", 1) \
  V(ai_location_debug, Int, "0", 1) \
  V(ai_mouse_debug, Int, "0", 1) \
  V(ai_min_frame_time, Float, "0.05", 1) \
  V(ai_need_replay, Int, "0", 1) \
  V(srv_updateEveryFrame, Bool, "0", 1) \
  V(ai_physicstep, Int, "0", 1) \
  V(ai_physicstep_numiterations, Int, "5", 1) \
  V(ai_physicstep_w, Float, "1.0", 1) \
  V(ai_physicstep_erp, Float, "0.1", 1) \
  V(ai_physicstep_cfm, Float, "0.0001", 1) \
  V(ai_physicstep_surfacelayer, Float, "0.01", 1) \
  V(ai_physicstep_lineardamping, Float, "0.1", 1) \
  V(ai_physicstep_angulardamping, Float, "0.1", 1) \
  V(ai_geomobjcollider_mu, Float, "0.3", 1) \
  V(ai_geomobjcollider_cfm, Float, "0.01", 1) \
  V(ai_geomobjcollider_erp, Float, "0.2", 1) \
  /* Debugging and profiler display */ \
  V(debugMode, Bool, "no", 1) \
  V(camInfo, Bool, "no", 1) \
  V(dbg_doNotUpdateAI, Bool, "no", 1) \
  V(dbg_ThinkDisable, Bool, "no", 1) \
  V(dbg_PhysicsDisable, Bool, "no", 1) \
  V(dbg_doNotRender, Bool, "no", 1) \
  V(dbg_intVar1, Int, "0", 1) \
  V(dbg_intVar2, Int, "0", 1) \
  V(dbg_intVar3, Int, "0", 1) \
  V(dbg_boolVar1, Bool, "false", 1) \
  V(dbg_boolVar2, Bool, "false", 1) \
  V(dbg_boolVar3, Bool, "false", 1) \
  V(dbg_floatVar1, Float, "0.0", 1) \
  V(dbg_floatVar2, Float, "0.0", 1) \
  V(dbg_floatVar3, Float, "0.8", 1) \
  V(sg_debugNodes, Int, "0", 1) \
  V(sg_debugBones, Text, "", 1) \
  V(sg_debugBonesSize, Float, "1.0", 1) \
  V(sg_debugMeshes, Text, "", 1) \
  V(sg_debugGeometries, Text, "", 1) \
  V(sg_debugVis, Int, "0", 1) \
  V(sg_drawNodes, Int, "1", 1) \
  V(sg_showVisObjects, Int, "0", 1) \
  V(sg_useVisObjects, Bool, "true", 1) \
  V(dbg_drawRoadInfo, Int, "0", 1) \
  V(globalProfilerFrame, Int, "1000", 1) \
  V(globalProfilerLineCount, Int, "10", 1) \
  V(mesh_DrawAabb, Int, "0", 1) \
  V(gsmed_debugVar1, Int, "0", 1) \
  V(gsmed_debugVar2, Int, "0", 1) \
  V(gsmed_debugVar3, Int, "0", 1) \
  V(gsmed_fpsMax, Int, "25", 1) \
  /* Interface, log echo and console */ \
  V(consoleScreenSize, Float, "0.5", 1) \
  V(ui_pathToSchema, Text, "data/gamedata/Interface/frames/uiSchema2.xml", 1) \
  V(ui_pathToFrames, Text, "data/gamedata/Interface/frames/frames.xml", 1) \
  V(ui_pathToFonts, Text, "data/gamedata/Interface/fonts/fonts.xml", 1) \
  V(ui_pathToLanguageTable, Text, "data/gamedata/Interface/fonts/LanguageTable.txt", 1) \
  V(ui_pathToCharDictionary, Text, "data/gamedata/Interface/fonts/charDictionary.xml", 1) \
  V(ui_pathToLocalizedResources, Text, "data/gamedata/Interface/localized/resources.xml", 1) \
  V(ui_pathToKeyNames, Text, "data/gamedata/Interface/localized/keys.xml", 1) \
  V(ui_pathToActions, Text, "data/gamedata/Interface/localized/actions.xml", 1) \
  V(ui_codePageName, Text, "windows-1251", 1) \
  V(ui_dblClickDelay, Int, "300", 1) \
  V(ui_forceHieroglyphicFont, Bool, "yes", 1) \
  V(ui_textHeader, Text, "text", 1) \
  V(ui_killFocus, Bool, "true", 1) \
  V(u_logToConsole, Bool, "1", 1) \
  V(u_consoleEnable, Bool, "1", 1) \
  V(uiFadingMsgShowTime, Float, "5", 1) \
  V(uiFadingMsgFadeTime, Float, "1", 1) \
  V(uiFadingMsgNumOfMsg, Int, "5", 1) \
  /* Weather */ \
  V(WeatherDensity, Int, "5", 1) \
  V(WeatherDist, Float, "20.0", 1) \
  V(fadeLs, Float, "0.4", 1) \
  V(fadeSky, Float, "0.4", 1) \
  V(fadeFog, Float, "0.4", 1) \
  V(fadeModels, Float, "0.4", 1) \
  V(fadeSpeed, Float, "20.0", 1) \
  V(minThunderPeriod, Int, "30000", 1) \
  V(maxThunderPeriod, Int, "60000", 1) \
  V(minThunderDuty, Int, "75", 1) \
  V(maxThunderDuty, Int, "300", 1) \
  V(fadeBlackPeriod, Int, "40", 1) \
  V(fadePeriod, Int, "50", 1) \
  V(weather_ConfigFile, Text, "data/Weather.xml", 1) \
  V(weather_PathToTextures, Text, "data/weatherTexs/", 1) \
  V(weather_FogStart, Float, "0.5", 1) \
  V(weather_FogEnd, Float, "0.9", 1) \
  V(weather_SkydomeDivider, Float, "8.0", 1) \
  V(weather_AtmoRadius, Float, "20000.0", 1) \
  /* Renderer and display */ \
  V(r_d3dVersion, Int, "9", 2) \
  V(r_width, Int, "1024", 2) \
  V(r_height, Int, "768", 2) \
  V(r_allowPS30, Bool, "yes", 1) \
  V(r_autoAspect, Bool, "yes", 1) \
  V(r_behavior, Int, "80", 2) \
  V(r_bpp, Int, "32", 2) \
  V(r_compressedTextures, Int, "1", 2) \
  V(r_cursorShow, Bool, "yes", 1) \
  V(r_clipCursorToWindow, Bool, "no", 1) \
  V(r_depthBias, Int, "8", 1) \
  V(r_depthBpp, Int, "32", 2) \
  V(r_doNotLoadModelTextures, Bool, "no", 1) \
  V(r_dxcursor, Bool, "no", 1) \
  V(r_enableDiffuseColor, Bool, "yes", 1) \
  V(r_enableFog, Bool, "yes", 1) \
  V(r_enableGPUSync, Bool, "0", 1) \
  V(r_enableMapStartFader, Bool, "yes", 1) \
  V(r_enableSgRender, Bool, "yes", 4) \
  V(r_enableTexturing, Bool, "yes", 1) \
  V(r_enableUnderwaterFog, Bool, "no", 1) \
  V(r_enableFFP, Bool, "no", 1) \
  V(r_frustumClipping, Bool, "yes", 1) \
  V(r_fullScreen, Bool, "yes", 2) \
  V(r_lazyCompressedTextures, Int, "0", 2) \
  V(r_minDefaultPoolLimit, Int, "350000000", 1) \
  V(r_maxLights, Int, "8", 1) \
  V(r_multiSampling, Int, "0", 2) \
  V(r_needStencil, Bool, "no", 2) \
  V(r_renderToNull, Bool, "no", 1) \
  V(r_renderZGuard, Bool, "yes", 1) \
  V(r_resolutionSelector, Bool, "no", 1) \
  V(r_texLodBias, Float, "0.0", 1) \
  V(r_useDefaultPool, Bool, "yes", 1) \
  V(r_sshotWantZbuffer, Bool, "no", 1) \
  /* Graphics effects */ \
  V(g_detailLandscape, Bool, "yes", 1) \
  V(g_stencilShadows, Bool, "yes", 1) \
  V(g_twoSidedStencil, Bool, "yes", 1) \
  V(g_stencilShadowsDebug, Int, "0", 1) \
  V(g_showReflRefrMaps, Bool, "no", 1) \
  V(g_ps11_water_reflection_amount, Float, "0.012", 1) \
  V(g_ps11_water_refraction_amount, Float, "0.014", 1) \
  V(g_grassBrightness, Float, "1.0", 1) \
  V(g_grassDrawDist, Float, "150.0", 1) \
  V(g_grassAlphatest, Int, "70", 1) \
  V(g_grassFrequency, Float, "1.0", 1) \
  V(g_grassAmplitude, Float, "1.0", 1) \
  V(g_reflectionDrawDistModifier, Float, "3.0", 1) \
  V(g_refractionDrawDistModifier, Float, "1.0", 1) \
  V(g_drawReflectedTerrain, Bool, "yes", 1) \
  V(g_drawRefractedTerrain, Bool, "yes", 1) \
  V(g_drawReflectedModels, Bool, "yes", 1) \
  V(g_drawRefractedModels, Bool, "yes", 1) \
  V(g_effectsBrightness, Float, "1.0", 1) \
  V(g_drawSky, Bool, "yes", 1) \
  V(g_drawSun, Bool, "yes", 1) \
  V(g_drawLandscape, Bool, "yes", 1) \
  V(g_drawRoads, Bool, "yes", 1) \
  V(g_drawWheelTraces, Bool, "yes", 1) \
  V(g_drawShores, Bool, "yes", 1) \
  V(g_drawDecals, Bool, "yes", 1) \
  V(g_staticLight, Bool, "yes", 1) \
  V(g_dynamicLight, Bool, "yes", 1) \
  V(g_dynamicLightHighQuality, Bool, "no", 1) \
  V(g_impostorThreshold, Float, "500.0", 1) \
  V(g_showEffectsStats, Bool, "no", 1) \
  V(g_hardwareSkinning, Bool, "yes", 1) \
  V(g_lightMaps, Bool, "yes", 1) \
  V(g_shoresDeep, Float, "3.0", 1) \
  V(g_shoresWidth, Float, "7.0", 1) \
  V(g_shoresElevation, Float, "1.0", 1) \
  V(g_shoresOpaque, Int, "192", 1) \
  V(g_treesAmplitude, Float, "0.025", 1) \
  V(g_treesTimeMultiplier, Float, "2.0", 1) \
  V(g_shakeLinearAmplitude, Float, "1.0", 1) \
  V(g_shakeAngleAmplitude, Float, "0.3", 1) \
  V(g_shakeMinRange, Float, "20.0", 1) \
  V(g_motionBlur, Bool, "no", 1) \
  V(g_motionBlurAlpha, Float, "0.4", 1) \
  V(g_bloom, Bool, "no", 1) \
  V(g_bloomOrigTerm, Float, "0.7", 1) \
  V(g_bloomBlurTerm, Float, "0.4", 1) \
  V(g_mistOfWar, Bool, "no", 1) \
  V(g_glow, Int, "3", 1) \
  V(g_colorCorrection, Bool, "no", 1) \
  V(g_alphaCutting, Bool, "0", 1) \
  V(g_alphaTime, Float, "1.0", 1) \
  V(g_alphaShowEnemy, Bool, "0", 1) \
  V(g_tmp_refractionTint, Color, "255 255 255 255", 1) \
  V(g_tmp_reflectionTint, Color, "255 255 255 255", 1) \
  V(g_forceWaterPSVersion, Int, "0", 2) \
  V(g_simpleWater, Bool, "no", 1) \
  V(g_waterRTSize, Int, "256", 2) \
  V(g_waterReflectionCoeff, Float, "1.0", 1) \
  /* World, landscape, shadows, lights, skid marks, ambient occlusion, gamma */ \
  V(NPatchLevel, Float, "0.0", 1) \
  V(levFileName, Text, "", 2) \
  V(alphaTestWorld, Int, "32", 1) \
  V(alphaTestInterface, Int, "8", 1) \
  V(worldDynamicShadowDistance, Float, "50.0", 1) \
  V(worldMinFogDistance, Float, "0.1", 1) \
  V(worldMinViewDistance, Float, "0.1", 1) \
  V(worldViewDistance, Float, "100.0", 1) \
  V(worldWaterReflectionDistance, Float, "20.f", 1) \
  V(ttledObjectFadeoutTime, Int, "1000", 1) \
  V(lsDrawFeature, Bool, "yes", 1) \
  V(lsShadows, Bool, "yes", 1) \
  V(lsWireframe, Bool, "no", 1) \
  V(lsShadowDisapearDistance, Float, "0.5", 1) \
  V(lsTau, Float, "5.0", 1) \
  V(lsScaleMultiplier, Float, "1.0", 1) \
  V(lsCloudsEnable, Int, "0", 1) \
  V(lsCloudsSpeed, Float, "1.0", 1) \
  V(lsCloudsAngle, Float, "0.0", 1) \
  V(FogOfWar, Bool, "yes", 1) \
  V(clampCells, Int, "2", 1) \
  V(selectOrigin, Float, "5", 1) \
  V(skidMaxLength, Int, "200", 1) \
  V(skidMinDist, Float, "2.0", 1) \
  V(skidTexName, Text, "data/fx/protector.tga", 1) \
  V(skidDeltaSpeed, Float, "5.0", 1) \
  V(skidOpaque, Int, "127", 1) \
  V(ssRender, Bool, "yes", 1) \
  V(ssShadows, Bool, "yes", 1) \
  V(dsRender, Bool, "yes", 1) \
  V(dsShadows, Int, "2", 1) \
  V(dsShadowsSmooth, Int, "1", 1) \
  V(dsSuperpositionShadows, Bool, "no", 1) \
  V(esRender, Bool, "yes", 1) \
  V(esShadows, Bool, "yes", 1) \
  V(lgtRender, Bool, "yes", 1) \
  V(lgtHalos, Bool, "yes", 1) \
  V(lgtFlares, Bool, "yes", 1) \
  V(lgtShadows, Bool, "yes", 1) \
  V(lgtShadowTexSz, Int, "512", 1) \
  V(ao_raylength, Float, "1.0", 1) \
  V(ao_smoothcone, Float, "0.9", 1) \
  V(ao_numsamples, Int, "32", 1) \
  V(ao_usejitter, Bool, "true", 1) \
  V(ao_enablesmooth, Bool, "false", 1) \
  V(ao_enableoutline, Bool, "false", 1) \
  V(gammaGamma, Float, "0.5", 2) \
  V(gammaBrightness, Float, "0.5", 2) \
  V(gammaContrast, Float, "0.5", 2) \
  /* Sound and music (the video texts are an array, below) */ \
  V(gsnd_Volume, Float, "1.0", 1) \
  V(snd_Enable, Bool, "yes", 2) \
  V(snd_Volume, Float, "1.0", 1) \
  V(snd_MaxSounds, Int, "16", 2) \
  V(snd_SampleRate, Int, "44100", 2) \
  V(snd_BitsPerSample, Int, "16", 2) \
  V(snd_MinDistance, Float, "300", 2) \
  V(snd_MaxDistance, Float, "1000", 2) \
  V(mus_Enable, Bool, "yes", 2) \
  V(mus_Volume, Float, "1.0", 1) \
  V(trackMenu, Text, "", 1) \
  V(voices_Enable, Bool, "yes", 2) \
  V(voices_Volume, Int, "1", 1) \
  V(subtitles_Enable, Bool, "yes", 1) \
  V(autoPlayVideo, Bool, "yes", 1) \
  /* Camera */ \
  V(cameraTrackCatmull, Int, "0", 1) \
  V(cameraSmoothLevel, Int, "5", 1) \
  V(cameraRangingDist, Float, "30", 1) \
  V(cameraMaxDist, Float, "100", 1) \
  V(cameraMinDist, Float, "10", 1) \
  V(cameraPointHover, Float, "10", 1) \
  V(cameraMinPitch, Float, "-1.5", 1) \
  V(cameraMaxPitch, Float, "-0.2", 1) \
  V(cameraOrtho, Bool, "false", 1) \
  V(cameraFovMax, Int, "100", 1) \
  V(cameraFovColor, Color, "255 255 0 0", 1) \
  /* Network */ \
  V(net_DefaultPort, Int, "3322", 1) \
  V(net_LocatorPort, Int, "3320", 1) \
  V(net_NickName, Text, "", 1) \
  V(net_LastIP, Text, "", 1) \
  V(net_LastPort, Int, "3322", 1) \
  V(net_statTimeOut, Int, "3000", 1) \
  V(net_LocatorAddress, Text, "255.255.255.255", 1) \
  V(net_ListenAddress, Text, "0.0.0.0", 1) \
  V(net_ConnectTimeOut, Int, "3000", 1) \
  /* Game, profile and data files */ \
  V(g_gameName, Text, "Corvex", 2) \
  V(demoPlaybackSpeed, Int, "200", 1) \
  V(profile, Text, "", 1) \
  V(campaign, Text, "c1", 1) \
  V(pathToDefaultKeyBindings, Text, "scripts/DefaultKeyBindings.lua", 1) \
  V(pathToUserKeyBindings, Text, "scripts/UserKeyBindings.lua", 1) \
  V(pathToMusicBlocks, Text, "data/music/blocks/MusicBlocks.xml", 1) \
  V(showStartVideo, Bool, "true", 1) \
  V(DoNotLoadMainmenuLevel, Bool, "false", 1) \
  V(UseGdpBeforeNativeFiles, Bool, "false", 1) \
  /* Physics */ \
  V(physics_module, Text, "physx", 1) \
  V(physics_outputEvents, Bool, "false", 1) \
  V(physics_useHardware, Bool, "false", 1) \
  V(physics_useCCD, Bool, "true", 1) \
  V(physics_multiThreaded, Bool, "true", 1) \
  V(physics_updatesPerSecond, Int, "0", 1) \
  V(physics_drawDebugInfo, Bool, "false", 1) \
  V(physics_debugDrawDistance, Float, "5.0", 1) \
  V(physics_drawDebugInfoScale, Float, "0.125f", 1) \
  V(physics_disableSleeping, Bool, "true", 1) \
  V(physics_voxelizationResolution, Int, "32", 1) \
  V(physics_voxelizeWithBoxes, Bool, "true", 1) \
  V(physics_decorationDynamicTimeout, Float, "50.0", 1) \
  V(physics_decorationNoSleepingCheckTimeout, Float, "10.0", 1) \
  V(physics_decorationDynamicSleepingTimeout, Float, "10.0", 1) \
  V(physics_ragdollDynamicTimeout, Float, "10.0", 1) \
  V(physics_ragdollNoSleepingCheckTimeout, Float, "2.0", 1) \
  V(physics_ragdollDynamicSleepingTimeout, Float, "2.0", 1) \
  V(physics_sendContactsToScript, Bool, "true", 1) \
  V(physics_warmupFrames, Int, "100", 1)

// Plug-ins read the main window through IEngineConfig, its first base.
// What answers the configuration's two operations: the engine's composition installs the
// client's (the lower layers do not see the client).
struct EngineConfigAnswers {
  int (*modelId)(const CStr& name);
  float (*groundHeight)(float x, float z);
};
void SetEngineConfigAnswers(const EngineConfigAnswers* answers);

class EngineConfig : public IEngineConfig {
 public:
  static constexpr int kVideoCount = 4;
  static constexpr int kMarkerColorCount = 16;
#define TLN_COUNT_ENGINE_CVAR(name, kind, text, flags) +1
  // Registered variables: the list, the videos and the marker colours.
  static constexpr int kVariableCount =
      0 TLN_ENGINE_CONFIG_VARIABLES(TLN_COUNT_ENGINE_CVAR) + kVideoCount + kMarkerColorCount;
#undef TLN_COUNT_ENGINE_CVAR

  EngineConfig();
  virtual ~EngineConfig();
  EngineConfig(const EngineConfig&) = delete;
  EngineConfig& operator=(const EngineConfig&) = delete;

  // Model identifier by name: a global resource handle, a box model for unknown names
  // (with a warning), -1 for "". The client answers it; without the client's layer, a stand-in
  // that knows no names.
  virtual int GetModelId(const char* name);
  // The terrain's ground height at (x, z), from the client's world; without the client's
  // layer, 0.
  virtual float GetGroundHeight(float x, float z);

  // Forward to the console's variable file reading and writing.
  int LoadVariables(const CStr& fileName);
  int SaveVariables(const CStr& fileName);

  // The console this table created; null only when it could not be created.
  IConsole* GetConsole() const { return m_console; }

  // Whether the log echoes its lines to the console; safe on any thread.
  bool LogToConsole() const { return u_logToConsole.GetBool(); }

 private:
  IConsole* m_console = nullptr;

 public:
#define TLN_DECLARE_ENGINE_CVAR(name, kind, text, flags) CVar name;
  TLN_ENGINE_CONFIG_VARIABLES(TLN_DECLARE_ENGINE_CVAR)
#undef TLN_DECLARE_ENGINE_CVAR
  CVar video[kVideoCount];               // "video00" to "video03"
  CVar markerColor[kMarkerColorCount];   // "markerColor0" to "markerColor15"
};

}  // namespace tln
