/*
 * Checks the engine's configuration against a table that is written out independently of it. The
 * table is matched by name with the variables registered in the kernel's console, then counted per
 * kind and flag; after that a selection is read through the configuration's own members. The tests
 * share the kernel's single configuration and console, so one that changes a value has to put it
 * back, or those that expect defaults fail. The console's first state is captured during static
 * initialisation because later calls change it.
 */
#include "engine/console/EngineConfig.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "core/ClassManager.h"
#include "core/Kernel.h"
#include "engine/console/ConsoleImp.h"

namespace {

// One expected variable. The kind is a word, not CVar's code, which keeps the table readable and
// independent of the order of the codes; KindCode() translates it.
struct Expected {
  const char* name;
  const char* kind;
  // Not necessarily what the variable shows: a bool given as "1" shows "true", which ShownText()
  // accounts for.
  const char* text;  // the default text as written
  // Compared as a plain number. The 2 on r_width is what makes it refuse an unforced set further
  // down; 4 occurs once, on r_enableSgRender.
  int flags;
};

// Every engine variable, group by group, written out apart from the list the configuration
// is built from (and in another order), so a slip in either shows.
const Expected kTable[] = {
    {"r_d3dVersion", "int", "9", 2},
    {"r_width", "int", "1024", 2},
    {"r_height", "int", "768", 2},
    {"r_allowPS30", "bool", "yes", 1},
    {"r_autoAspect", "bool", "yes", 1},
    {"r_behavior", "int", "80", 2},
    {"r_bpp", "int", "32", 2},
    {"r_compressedTextures", "int", "1", 2},
    {"r_cursorShow", "bool", "yes", 1},
    {"r_clipCursorToWindow", "bool", "no", 1},
    {"r_depthBias", "int", "8", 1},
    {"r_depthBpp", "int", "32", 2},
    {"r_doNotLoadModelTextures", "bool", "no", 1},
    {"r_dxcursor", "bool", "no", 1},
    {"r_enableDiffuseColor", "bool", "yes", 1},
    {"r_enableFog", "bool", "yes", 1},
    {"r_enableGPUSync", "bool", "0", 1},
    {"r_enableMapStartFader", "bool", "yes", 1},
    {"r_enableSgRender", "bool", "yes", 4},
    {"r_enableTexturing", "bool", "yes", 1},
    {"r_enableUnderwaterFog", "bool", "no", 1},
    {"r_enableFFP", "bool", "no", 1},
    {"r_frustumClipping", "bool", "yes", 1},
    {"r_fullScreen", "bool", "yes", 2},
    {"r_lazyCompressedTextures", "int", "0", 2},
    {"r_minDefaultPoolLimit", "int", "350000000", 1},
    {"r_maxLights", "int", "8", 1},
    {"r_multiSampling", "int", "0", 2},
    {"r_needStencil", "bool", "no", 2},
    {"r_renderToNull", "bool", "no", 1},
    {"r_renderZGuard", "bool", "yes", 1},
    {"r_resolutionSelector", "bool", "no", 1},
    {"r_texLodBias", "float", "0.0", 1},
    {"r_useDefaultPool", "bool", "yes", 1},
    {"r_sshotWantZbuffer", "bool", "no", 1},
    {"g_detailLandscape", "bool", "yes", 1},
    {"g_stencilShadows", "bool", "yes", 1},
    {"g_twoSidedStencil", "bool", "yes", 1},
    {"g_stencilShadowsDebug", "int", "0", 1},
    {"g_showReflRefrMaps", "bool", "no", 1},
    {"g_ps11_water_reflection_amount", "float", "0.012", 1},
    {"g_ps11_water_refraction_amount", "float", "0.014", 1},
    {"g_grassBrightness", "float", "1.0", 1},
    {"g_grassDrawDist", "float", "150.0", 1},
    {"g_grassAlphatest", "int", "70", 1},
    {"g_grassFrequency", "float", "1.0", 1},
    {"g_grassAmplitude", "float", "1.0", 1},
    {"g_reflectionDrawDistModifier", "float", "3.0", 1},
    {"g_refractionDrawDistModifier", "float", "1.0", 1},
    {"g_drawReflectedTerrain", "bool", "yes", 1},
    {"g_drawRefractedTerrain", "bool", "yes", 1},
    {"g_drawReflectedModels", "bool", "yes", 1},
    {"g_drawRefractedModels", "bool", "yes", 1},
    {"g_effectsBrightness", "float", "1.0", 1},
    {"g_drawSky", "bool", "yes", 1},
    {"g_drawSun", "bool", "yes", 1},
    {"g_drawLandscape", "bool", "yes", 1},
    {"g_drawRoads", "bool", "yes", 1},
    {"g_drawWheelTraces", "bool", "yes", 1},
    {"g_drawShores", "bool", "yes", 1},
    {"g_drawDecals", "bool", "yes", 1},
    {"g_staticLight", "bool", "yes", 1},
    {"g_dynamicLight", "bool", "yes", 1},
    {"g_dynamicLightHighQuality", "bool", "no", 1},
    {"g_impostorThreshold", "float", "500.0", 1},
    {"g_showEffectsStats", "bool", "no", 1},
    {"g_hardwareSkinning", "bool", "yes", 1},
    {"g_lightMaps", "bool", "yes", 1},
    {"g_shoresDeep", "float", "3.0", 1},
    {"g_shoresWidth", "float", "7.0", 1},
    {"g_shoresElevation", "float", "1.0", 1},
    {"g_shoresOpaque", "int", "192", 1},
    {"g_treesAmplitude", "float", "0.025", 1},
    {"g_treesTimeMultiplier", "float", "2.0", 1},
    {"g_shakeLinearAmplitude", "float", "1.0", 1},
    {"g_shakeAngleAmplitude", "float", "0.3", 1},
    {"g_shakeMinRange", "float", "20.0", 1},
    {"g_motionBlur", "bool", "no", 1},
    {"g_motionBlurAlpha", "float", "0.4", 1},
    {"g_bloom", "bool", "no", 1},
    {"g_bloomOrigTerm", "float", "0.7", 1},
    {"g_bloomBlurTerm", "float", "0.4", 1},
    {"g_mistOfWar", "bool", "no", 1},
    {"g_glow", "int", "3", 1},
    {"g_colorCorrection", "bool", "no", 1},
    {"g_alphaCutting", "bool", "0", 1},
    {"g_alphaTime", "float", "1.0", 1},
    {"g_alphaShowEnemy", "bool", "0", 1},
    {"g_tmp_refractionTint", "colour", "255 255 255 255", 1},
    {"g_tmp_reflectionTint", "colour", "255 255 255 255", 1},
    {"g_forceWaterPSVersion", "int", "0", 2},
    {"g_simpleWater", "bool", "no", 1},
    {"g_waterRTSize", "int", "256", 2},
    {"g_waterReflectionCoeff", "float", "1.0", 1},
    {"NPatchLevel", "float", "0.0", 1},
    {"levFileName", "text", "", 2},
    {"alphaTestWorld", "int", "32", 1},
    {"alphaTestInterface", "int", "8", 1},
    {"worldDynamicShadowDistance", "float", "50.0", 1},
    {"worldMinFogDistance", "float", "0.1", 1},
    {"worldMinViewDistance", "float", "0.1", 1},
    {"worldViewDistance", "float", "100.0", 1},
    {"worldWaterReflectionDistance", "float", "20.f", 1},
    {"ttledObjectFadeoutTime", "int", "1000", 1},
    {"lsDrawFeature", "bool", "yes", 1},
    {"lsShadows", "bool", "yes", 1},
    {"lsWireframe", "bool", "no", 1},
    {"lsShadowDisapearDistance", "float", "0.5", 1},
    {"lsTau", "float", "5.0", 1},
    {"lsScaleMultiplier", "float", "1.0", 1},
    {"lsCloudsEnable", "int", "0", 1},
    {"lsCloudsSpeed", "float", "1.0", 1},
    {"lsCloudsAngle", "float", "0.0", 1},
    {"FogOfWar", "bool", "yes", 1},
    {"clampCells", "int", "2", 1},
    {"selectOrigin", "float", "5", 1},
    {"skidMaxLength", "int", "200", 1},
    {"skidMinDist", "float", "2.0", 1},
    {"skidTexName", "text", "data/fx/protector.tga", 1},
    {"skidDeltaSpeed", "float", "5.0", 1},
    {"skidOpaque", "int", "127", 1},
    {"ssRender", "bool", "yes", 1},
    {"ssShadows", "bool", "yes", 1},
    {"dsRender", "bool", "yes", 1},
    {"dsShadows", "int", "2", 1},
    {"dsShadowsSmooth", "int", "1", 1},
    {"dsSuperpositionShadows", "bool", "no", 1},
    {"esRender", "bool", "yes", 1},
    {"esShadows", "bool", "yes", 1},
    {"lgtRender", "bool", "yes", 1},
    {"lgtHalos", "bool", "yes", 1},
    {"lgtFlares", "bool", "yes", 1},
    {"lgtShadows", "bool", "yes", 1},
    {"lgtShadowTexSz", "int", "512", 1},
    {"ao_raylength", "float", "1.0", 1},
    {"ao_smoothcone", "float", "0.9", 1},
    {"ao_numsamples", "int", "32", 1},
    {"ao_usejitter", "bool", "true", 1},
    {"ao_enablesmooth", "bool", "false", 1},
    {"ao_enableoutline", "bool", "false", 1},
    {"gammaGamma", "float", "0.5", 2},
    {"gammaBrightness", "float", "0.5", 2},
    {"gammaContrast", "float", "0.5", 2},
    {"WeatherDensity", "int", "5", 1},
    {"WeatherDist", "float", "20.0", 1},
    {"fadeLs", "float", "0.4", 1},
    {"fadeSky", "float", "0.4", 1},
    {"fadeFog", "float", "0.4", 1},
    {"fadeModels", "float", "0.4", 1},
    {"fadeSpeed", "float", "20.0", 1},
    {"minThunderPeriod", "int", "30000", 1},
    {"maxThunderPeriod", "int", "60000", 1},
    {"minThunderDuty", "int", "75", 1},
    {"maxThunderDuty", "int", "300", 1},
    {"fadeBlackPeriod", "int", "40", 1},
    {"fadePeriod", "int", "50", 1},
    {"weather_ConfigFile", "text", "data/Weather.xml", 1},
    {"weather_PathToTextures", "text", "data/weatherTexs/", 1},
    {"weather_FogStart", "float", "0.5", 1},
    {"weather_FogEnd", "float", "0.9", 1},
    {"weather_SkydomeDivider", "float", "8.0", 1},
    {"weather_AtmoRadius", "float", "20000.0", 1},
    {"gsnd_Volume", "float", "1.0", 1},
    {"snd_Enable", "bool", "yes", 2},
    {"snd_Volume", "float", "1.0", 1},
    {"snd_MaxSounds", "int", "16", 2},
    {"snd_SampleRate", "int", "44100", 2},
    {"snd_BitsPerSample", "int", "16", 2},
    {"snd_MinDistance", "float", "300", 2},
    {"snd_MaxDistance", "float", "1000", 2},
    {"mus_Enable", "bool", "yes", 2},
    {"mus_Volume", "float", "1.0", 1},
    {"trackMenu", "text", "", 1},
    {"voices_Enable", "bool", "yes", 2},
    {"voices_Volume", "int", "1", 1},
    {"subtitles_Enable", "bool", "yes", 1},
    {"autoPlayVideo", "bool", "yes", 1},
    {"video00", "text", "", 1},
    {"video01", "text", "", 1},
    {"video02", "text", "", 1},
    {"video03", "text", "", 1},
    {"consoleScreenSize", "float", "0.5", 1},
    {"ui_pathToSchema", "text", "data/gamedata/Interface/frames/uiSchema2.xml", 1},
    {"ui_pathToFrames", "text", "data/gamedata/Interface/frames/frames.xml", 1},
    {"ui_pathToFonts", "text", "data/gamedata/Interface/fonts/fonts.xml", 1},
    {"ui_pathToLanguageTable", "text", "data/gamedata/Interface/fonts/LanguageTable.txt", 1},
    {"ui_pathToCharDictionary", "text", "data/gamedata/Interface/fonts/charDictionary.xml", 1},
    {"ui_pathToLocalizedResources", "text", "data/gamedata/Interface/localized/resources.xml", 1},
    {"ui_pathToKeyNames", "text", "data/gamedata/Interface/localized/keys.xml", 1},
    {"ui_pathToActions", "text", "data/gamedata/Interface/localized/actions.xml", 1},
    {"ui_codePageName", "text", "windows-1251", 1},
    {"ui_dblClickDelay", "int", "300", 1},
    {"ui_forceHieroglyphicFont", "bool", "yes", 1},
    {"ui_textHeader", "text", "text", 1},
    {"ui_killFocus", "bool", "true", 1},
    {"u_logToConsole", "bool", "1", 1},
    {"u_consoleEnable", "bool", "1", 1},
    {"uiFadingMsgShowTime", "float", "5", 1},
    {"uiFadingMsgFadeTime", "float", "1", 1},
    {"uiFadingMsgNumOfMsg", "int", "5", 1},
    {"cameraTrackCatmull", "int", "0", 1},
    {"cameraSmoothLevel", "int", "5", 1},
    {"cameraRangingDist", "float", "30", 1},
    {"cameraMaxDist", "float", "100", 1},
    {"cameraMinDist", "float", "10", 1},
    {"cameraPointHover", "float", "10", 1},
    {"cameraMinPitch", "float", "-1.5", 1},
    {"cameraMaxPitch", "float", "-0.2", 1},
    {"cameraOrtho", "bool", "false", 1},
    {"cameraFovMax", "int", "100", 1},
    {"cameraFovColor", "colour", "255 255 0 0", 1},
    {"net_DefaultPort", "int", "3322", 1},
    {"net_LocatorPort", "int", "3320", 1},
    {"net_NickName", "text", "", 1},
    {"net_LastIP", "text", "", 1},
    {"net_LastPort", "int", "3322", 1},
    {"net_statTimeOut", "int", "3000", 1},
    {"net_LocatorAddress", "text", "255.255.255.255", 1},
    {"net_ListenAddress", "text", "0.0.0.0", 1},
    {"net_ConnectTimeOut", "int", "3000", 1},
    {"g_gameName", "text", "Corvex", 2},
    {"demoPlaybackSpeed", "int", "200", 1},
    {"profile", "text", "", 1},
    {"campaign", "text", "c1", 1},
    {"pathToDefaultKeyBindings", "text", "scripts/DefaultKeyBindings.lua", 1},
    {"pathToUserKeyBindings", "text", "scripts/UserKeyBindings.lua", 1},
    {"pathToMusicBlocks", "text", "data/music/blocks/MusicBlocks.xml", 1},
    {"showStartVideo", "bool", "true", 1},
    {"DoNotLoadMainmenuLevel", "bool", "false", 1},
    {"UseGdpBeforeNativeFiles", "bool", "false", 1},
    {"UseCinematicUpdate", "bool", "yes", 1},
    {"CommonTroopLife", "bool", "no", 1},
    {"GodMode", "int", "0", 1},
    {"StepMode", "int", "0", 1},
    {"IDDebug", "int", "0", 1},
    {"ai_EnemySuicideMode", "int", "0", 1},
    {"ai_RenderDebug", "int", "0", 1},
    {"ai_DistOfRenderDebug", "int", "20", 1},
    {"ai_UnitDebugState", "int", "0", 1},
    {"ai_UnitDebugPath", "int", "0", 1},
    {"ai_MaxPathFindCountPerFrame", "int", "2", 1},
    {"ai_ShowIds", "int", "0", 1},
    {"ai_ShowObjectsInfo", "int", "0", 1},
    {"ai_ShowDependences", "int", "0", 1},
    {"ai_ShowTapSensors", "int", "0", 1},
    {"ai_DebugObstacle", "int", "0", 1},
    {"ai_personal_obj_debug", "int", "0", 1},
    {"ai_enemy_invisibility", "int", "0", 1},
    {"ai_gizmo_debug", "int", "0", 1},
    {"ai_location_debug", "int", "0", 1},
    {"ai_mouse_debug", "int", "0", 1},
    {"ai_min_frame_time", "float", "0.05", 1},
    {"ai_need_replay", "int", "0", 1},
    {"srv_updateEveryFrame", "bool", "0", 1},
    {"ai_physicstep", "int", "0", 1},
    {"ai_physicstep_numiterations", "int", "5", 1},
    {"ai_physicstep_w", "float", "1.0", 1},
    {"ai_physicstep_erp", "float", "0.1", 1},
    {"ai_physicstep_cfm", "float", "0.0001", 1},
    {"ai_physicstep_surfacelayer", "float", "0.01", 1},
    {"ai_physicstep_lineardamping", "float", "0.1", 1},
    {"ai_physicstep_angulardamping", "float", "0.1", 1},
    {"ai_geomobjcollider_mu", "float", "0.3", 1},
    {"ai_geomobjcollider_cfm", "float", "0.01", 1},
    {"ai_geomobjcollider_erp", "float", "0.2", 1},
    {"physics_module", "text", "physx", 1},
    {"physics_outputEvents", "bool", "false", 1},
    {"physics_useHardware", "bool", "false", 1},
    {"physics_useCCD", "bool", "true", 1},
    {"physics_multiThreaded", "bool", "true", 1},
    {"physics_updatesPerSecond", "int", "0", 1},
    {"physics_drawDebugInfo", "bool", "false", 1},
    {"physics_debugDrawDistance", "float", "5.0", 1},
    {"physics_drawDebugInfoScale", "float", "0.125f", 1},
    {"physics_disableSleeping", "bool", "true", 1},
    {"physics_voxelizationResolution", "int", "32", 1},
    {"physics_voxelizeWithBoxes", "bool", "true", 1},
    {"physics_decorationDynamicTimeout", "float", "50.0", 1},
    {"physics_decorationNoSleepingCheckTimeout", "float", "10.0", 1},
    {"physics_decorationDynamicSleepingTimeout", "float", "10.0", 1},
    {"physics_ragdollDynamicTimeout", "float", "10.0", 1},
    {"physics_ragdollNoSleepingCheckTimeout", "float", "2.0", 1},
    {"physics_ragdollDynamicSleepingTimeout", "float", "2.0", 1},
    {"physics_sendContactsToScript", "bool", "true", 1},
    {"physics_warmupFrames", "int", "100", 1},
    {"debugMode", "bool", "no", 1},
    {"camInfo", "bool", "no", 1},
    {"dbg_doNotUpdateAI", "bool", "no", 1},
    {"dbg_ThinkDisable", "bool", "no", 1},
    {"dbg_PhysicsDisable", "bool", "no", 1},
    {"dbg_doNotRender", "bool", "no", 1},
    {"dbg_intVar1", "int", "0", 1},
    {"dbg_intVar2", "int", "0", 1},
    {"dbg_intVar3", "int", "0", 1},
    {"dbg_boolVar1", "bool", "false", 1},
    {"dbg_boolVar2", "bool", "false", 1},
    {"dbg_boolVar3", "bool", "false", 1},
    {"dbg_floatVar1", "float", "0.0", 1},
    {"dbg_floatVar2", "float", "0.0", 1},
    {"dbg_floatVar3", "float", "0.8", 1},
    {"sg_debugNodes", "int", "0", 1},
    {"sg_debugBones", "text", "", 1},
    {"sg_debugBonesSize", "float", "1.0", 1},
    {"sg_debugMeshes", "text", "", 1},
    {"sg_debugGeometries", "text", "", 1},
    {"sg_debugVis", "int", "0", 1},
    {"sg_drawNodes", "int", "1", 1},
    {"sg_showVisObjects", "int", "0", 1},
    {"sg_useVisObjects", "bool", "true", 1},
    {"dbg_drawRoadInfo", "int", "0", 1},
    {"globalProfilerFrame", "int", "1000", 1},
    {"globalProfilerLineCount", "int", "10", 1},
    {"mesh_DrawAabb", "int", "0", 1},
    {"gsmed_debugVar1", "int", "0", 1},
    {"gsmed_debugVar2", "int", "0", 1},
    {"gsmed_debugVar3", "int", "0", 1},
    {"gsmed_fpsMax", "int", "25", 1},
    {"markerColor0", "colour", "0 0 0 0", 1},
    {"markerColor1", "colour", "0 0 128 0", 1},
    {"markerColor2", "colour", "0 128 0 0", 1},
    {"markerColor3", "colour", "0 128 128 0", 1},
    {"markerColor4", "colour", "128 0 0 0", 1},
    {"markerColor5", "colour", "128 0 128 0", 1},
    {"markerColor6", "colour", "128 128 0 0", 1},
    {"markerColor7", "colour", "128 128 128 0", 1},
    {"markerColor8", "colour", "128 128 128 0", 1},
    {"markerColor9", "colour", "0 0 255 0", 1},
    {"markerColor10", "colour", "0 255 0 0", 1},
    {"markerColor11", "colour", "0 255 255 0", 1},
    {"markerColor12", "colour", "255 0 0 0", 1},
    {"markerColor13", "colour", "255 0 255 0", 1},
    {"markerColor14", "colour", "255 255 0 0", 1},
    {"markerColor15", "colour", "255 255 255 0", 1},
};

// Translates a kind word of the table into CVar's code. A misspelt word yields -1, so it fails the
// kind comparison instead of passing for text.
int KindCode(const std::string& kind) {
  if (kind == "int") return tln::CVar::kInt;
  if (kind == "float") return tln::CVar::kFloat;
  if (kind == "bool") return tln::CVar::kBool;
  if (kind == "text") return tln::CVar::kText;
  if (kind == "colour") return tln::CVar::kColor;
  return -1;
}

// The value text a default shows: bools written as numbers show as true/false.
std::string ShownText(const Expected& e) {
  // The rewriting is for bools alone: an int "1" shows as typed. Bool words keep their spelling
  // too, so r_allowPS30 shows "yes" while r_enableGPUSync, given as "0", shows "false".
  if (std::string(e.kind) == "bool") {
    if (std::strcmp(e.text, "1") == 0) return "true";
    if (std::strcmp(e.text, "0") == 0) return "false";
  }
  return e.text;
}

// The state of the kernel's console as the program starts, before any test lays it out (the
// log's tests and others do, on this same console).
const int g_consoleStateAtStart = [] {
  // C++ sets no order between the static initialisers of different source files, so the kernel is
  // tested before it is used.
  const auto* console = g_Kernel ? static_cast<tln::ConsoleImp*>(g_Kernel->GetEngineCfg().GetConsole()) : nullptr;
  // The cast leaves a null console null, and -1 then stands for a state that could not be read.
  return console ? console->GetState() : -1;
}();

// Gives the tests the kernel's configuration and console by reference and pointer, not as copies,
// so a change made in one test is still there in the next.
class EngineConfigTest : public ::testing::Test {
 protected:
  // Has to stay above console: members are initialised in order of declaration, and the next one
  // is obtained through this reference.
  tln::EngineConfig& cfg = g_Kernel->GetEngineCfg();
  // The static_cast isn't checked at run time; it relies on the kernel's console being a
  // ConsoleImp.
  tln::ConsoleImp* console = static_cast<tln::ConsoleImp*>(cfg.GetConsole());
};

// Equal counts and unique names make this an exact match. With 333 different names in the table,
// each found among 333 registered variables, there is no room for an unlisted one.
TEST_F(EngineConfigTest, EveryVariableHasItsNameKindDefaultAndFlags) {
  ASSERT_NE(console, nullptr);
  constexpr int kCount = sizeof kTable / sizeof kTable[0];
  // The count is spelled out as a number, so that dropping a variable from both the table and the
  // configuration still fails. It is an assertion because the rest means little with a wrong
  // table.
  ASSERT_EQ(kCount, 333);
  EXPECT_EQ(tln::EngineConfig::kVariableCount, 333);
  EXPECT_EQ(console->GetVariables().size(), 333u);

  std::set<std::string> names;
  for (const Expected& e : kTable) {
    SCOPED_TRACE(e.name);
    // insert() reports false in second for a name already present. Without this check a doubled
    // row could hide a missing variable, as the counts would still agree.
    EXPECT_TRUE(names.insert(e.name).second) << "listed twice";
    const tln::CVar* v = console->FindVariable(e.name);
    // An assertion, since v is dereferenced from here on; the test ends at the first name the
    // console doesn't know.
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->GetKind(), KindCode(e.kind));
    EXPECT_EQ(v->GetFlags(), e.flags);
    ASSERT_NE(v->GetDefault(), nullptr);
    // Default and current text are compared separately. The second comparison also needs the
    // variable to be unchanged since the program started.
    EXPECT_EQ(std::string(v->GetDefault()), ShownText(e));
    EXPECT_EQ(std::string(v->GetText().c_str()), ShownText(e));
    // A variable of the configuration starts with no handler attached.
    EXPECT_EQ(v->GetHandler(), nullptr);

    const std::string kind = e.kind;
    if (kind == "int") {
      // The expected number comes from the C library, not from CVar's own scanner, so an error in
      // that scanner can't appear on both sides.
      EXPECT_EQ(v->GetInt(), static_cast<int>(std::strtol(e.text, nullptr, 10)));
    } else if (kind == "float") {
      // strtof() stops at a trailing f just as the variable's scan must: "20.f" gives 20 and
      // "0.125f" gives 0.125.
      EXPECT_FLOAT_EQ(v->GetFloat(), std::strtof(e.text, nullptr));
    } else if (kind == "bool") {
      const std::string t = e.text;
      // Guards the line below, which would otherwise expect false for a word it doesn't know.
      ASSERT_TRUE(t == "yes" || t == "true" || t == "1" || t == "no" || t == "false" || t == "0") << t;
      EXPECT_EQ(v->GetBool(), t == "yes" || t == "true" || t == "1");
    } else if (kind == "colour") {
      // The -1 values are placeholders; the assertion that four numbers were read means they don't
      // reach the packing.
      int r = -1, g = -1, b = -1, a = -1;
      ASSERT_EQ(std::sscanf(e.text, "%d %d %d %d", &r, &g, &b, &a), 4);
      // Packs alpha, red, green and blue from the high byte down, although the text begins with
      // red. The casts come before the shifts because 255 << 24 doesn't fit a signed int.
      EXPECT_EQ(v->GetColor(), static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(r) << 16 |
                                   static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b));
    }
  }
}

// Both sets of totals add up to the full table: 101 + 91 + 89 + 33 + 19 = 333 by kind, and 306 +
// 26 + 1 = 333 by flag. Adding a variable means changing one number in each set, besides the 333
// itself.
TEST_F(EngineConfigTest, CountsPerKindAndFlag) {
  // Counted by hand.
  std::map<std::string, int> kinds;
  std::map<int, int> flags;
  for (const Expected& e : kTable) {
    // operator[] creates a missing entry as 0, so a kind or flag needs no preparation before it is
    // counted.
    ++kinds[e.kind];
    ++flags[e.flags];
  }
  EXPECT_EQ(kinds["bool"], 101);
  EXPECT_EQ(kinds["int"], 91);
  EXPECT_EQ(kinds["float"], 89);
  EXPECT_EQ(kinds["text"], 33);
  EXPECT_EQ(kinds["colour"], 19);
  EXPECT_EQ(flags[1], 306);
  EXPECT_EQ(flags[2], 26);
  EXPECT_EQ(flags[4], 1);

  // The same totals, taken this time from the registered variables by their codes. They don't pass
  // through the table or KindCode(), so they hold apart from both.
  std::map<int, int> registered;
  for (const tln::CVar* v : console->GetVariables()) ++registered[v->GetKind()];
  EXPECT_EQ(registered[tln::CVar::kBool], 101);
  EXPECT_EQ(registered[tln::CVar::kInt], 91);
  EXPECT_EQ(registered[tln::CVar::kFloat], 89);
  EXPECT_EQ(registered[tln::CVar::kText], 33);
  EXPECT_EQ(registered[tln::CVar::kColor], 19);
}

// The table test finds variables by name and would not notice two members initialised under each
// other's names; reading through the members does. The values are the defaults, which requires
// that earlier tests have restored what they set.
TEST_F(EngineConfigTest, MembersHoldTheirDefaults) {
  // Read through the members, as engine code does.
  EXPECT_EQ(cfg.r_width.GetInt(), 1024);
  EXPECT_EQ(cfg.r_height.GetInt(), 768);
  EXPECT_EQ(cfg.r_bpp.GetInt(), 32);
  EXPECT_EQ(cfg.r_d3dVersion.GetInt(), 9);
  EXPECT_EQ(cfg.r_minDefaultPoolLimit.GetInt(), 350000000);
  EXPECT_EQ(cfg.snd_SampleRate.GetInt(), 44100);
  EXPECT_EQ(cfg.net_DefaultPort.GetInt(), 3322);
  EXPECT_EQ(cfg.maxThunderPeriod.GetInt(), 60000);
  EXPECT_EQ(cfg.ui_dblClickDelay.GetInt(), 300);
  // Its kind is checked because it departs from its neighbours: gsnd_Volume, snd_Volume and
  // mus_Volume are floats, this one is an int.
  EXPECT_EQ(cfg.voices_Volume.GetKind(), tln::CVar::kInt);
  EXPECT_EQ(cfg.g_waterRTSize.GetInt(), 256);
  EXPECT_EQ(cfg.g_waterRTSize.GetFlags(), 2);
  EXPECT_TRUE(cfg.u_logToConsole.GetBool());
  // LogToConsole() has to agree with the u_logToConsole variable read just above.
  EXPECT_TRUE(cfg.LogToConsole());
  EXPECT_TRUE(cfg.u_consoleEnable.GetBool());
  // This and the next three defaults are written as "0", not "no", so they go through the numeric
  // side of bool parsing.
  EXPECT_FALSE(cfg.r_enableGPUSync.GetBool());
  EXPECT_FALSE(cfg.g_alphaCutting.GetBool());
  EXPECT_FALSE(cfg.g_alphaShowEnemy.GetBool());
  EXPECT_FALSE(cfg.srv_updateEveryFrame.GetBool());
  // Written as "true", and the next as "false", which covers the word side with other words than
  // yes and no.
  EXPECT_TRUE(cfg.ao_usejitter.GetBool());
  EXPECT_FALSE(cfg.ao_enablesmooth.GetBool());
  EXPECT_STREQ(cfg.ui_codePageName.GetText().c_str(), "windows-1251");
  EXPECT_STREQ(cfg.skidTexName.GetText().c_str(), "data/fx/protector.tga");
  EXPECT_STREQ(cfg.physics_module.GetText().c_str(), "physx");
  EXPECT_STREQ(cfg.g_gameName.GetText().c_str(), "Corvex");
  EXPECT_EQ(cfg.g_gameName.GetFlags(), 2);
  // An empty default is still a text, read back as "" and not as null.
  EXPECT_STREQ(cfg.levFileName.GetText().c_str(), "");
  EXPECT_EQ(cfg.levFileName.GetFlags(), 2);
  EXPECT_EQ(cfg.r_enableSgRender.GetFlags(), 4);
  EXPECT_EQ(cfg.gammaGamma.GetFlags(), 2);
  // The number is read up to the f while the text keeps it, so the value is 20 and the next line
  // still sees "20.f".
  EXPECT_FLOAT_EQ(cfg.worldWaterReflectionDistance.GetFloat(), 20.0f);
  EXPECT_STREQ(cfg.worldWaterReflectionDistance.GetText().c_str(), "20.f");
  EXPECT_FLOAT_EQ(cfg.physics_drawDebugInfoScale.GetFloat(), 0.125f);
  EXPECT_FLOAT_EQ(cfg.snd_MaxDistance.GetFloat(), 1000.0f);
  EXPECT_FLOAT_EQ(cfg.snd_MinDistance.GetFloat(), 300.0f);
  EXPECT_FLOAT_EQ(cfg.selectOrigin.GetFloat(), 5.0f);
  EXPECT_FLOAT_EQ(cfg.weather_AtmoRadius.GetFloat(), 20000.0f);
  // 0.0001 has no exact binary form; EXPECT_FLOAT_EQ accepts a difference of a few units in the
  // last place.
  EXPECT_FLOAT_EQ(cfg.ai_physicstep_cfm.GetFloat(), 0.0001f);
  EXPECT_FLOAT_EQ(cfg.cameraMinPitch.GetFloat(), -1.5f);
  EXPECT_FLOAT_EQ(cfg.consoleScreenSize.GetFloat(), 0.5f);
  EXPECT_FLOAT_EQ(cfg.r_texLodBias.GetFloat(), 0.0f);
  // The default "255 255 0 0" is full red and green with alpha 0, hence 00 FF FF 00.
  EXPECT_EQ(cfg.cameraFovColor.GetColor(), 0x00FFFF00u);
  EXPECT_EQ(cfg.g_tmp_refractionTint.GetColor(), 0xFFFFFFFFu);
  // The index in the array is the number in the variable's name, so element 1 must hold
  // markerColor1: blue 128, packed as 0x80.
  EXPECT_STREQ(cfg.markerColor[1].GetText().c_str(), "0 0 128 0");
  EXPECT_EQ(cfg.markerColor[1].GetColor(), 0x00000080u);
  EXPECT_STREQ(cfg.markerColor[4].GetText().c_str(), "128 0 0 0");
  // The table gives markerColor7 this same text.
  EXPECT_STREQ(cfg.markerColor[8].GetText().c_str(), "128 128 128 0");
  EXPECT_EQ(cfg.markerColor[15].GetColor(), 0x00FFFFFFu);
  // Marker names carry the bare index, while video names, checked next, pad it to two digits:
  // element 3 is video03.
  EXPECT_STREQ(cfg.markerColor[15].GetName().c_str(), "markerColor15");
  EXPECT_STREQ(cfg.video[3].GetName().c_str(), "video03");
  EXPECT_EQ(cfg.video[0].GetKind(), tln::CVar::kText);
  // No main window is set in this test program, so the handle is still null.
  EXPECT_EQ(cfg.m_mainWnd, nullptr);
}

// Compares addresses, not values: the console must hand out the configuration's own members, so
// that a set made through the console is seen by code reading the member. First and last elements
// are checked for both arrays.
TEST_F(EngineConfigTest, ConsoleFindsTheArraysByName) {
  EXPECT_EQ(console->FindVariable("markerColor15"), &cfg.markerColor[15]);
  EXPECT_EQ(console->FindVariable("markerColor0"), &cfg.markerColor[0]);
  EXPECT_EQ(console->FindVariable("video03"), &cfg.video[3]);
  EXPECT_EQ(console->FindVariable("video00"), &cfg.video[0]);
  // One past the last marker; an unknown name gives null, which callers have to test for.
  EXPECT_EQ(console->FindVariable("markerColor16"), nullptr);
  // Lookup is case-sensitive: r_width is registered, yet its capital spelling isn't found.
  EXPECT_EQ(console->FindVariable("R_WIDTH"), nullptr);
}

TEST_F(EngineConfigTest, ReadOnlyVariableIgnoresAnUnforcedSet) {
  // r_width has flag 2, so without force the call leaves the value at 1024.
  cfg.r_width.SetFromText("800", false);
  EXPECT_EQ(cfg.r_width.GetInt(), 1024);
  cfg.r_width.SetFromText("800", true);
  EXPECT_EQ(cfg.r_width.GetInt(), 800);
  // A forced set changes the value but not the default fixed at initialisation.
  EXPECT_STREQ(cfg.r_width.GetDefault(), "1024");
  // Restores the shared variable for the tests that expect 1024. It has to be forced as well, or
  // the read-only flag would leave 800 in place.
  cfg.r_width.SetFromText("1024", true);
}

// (Its interface's class index, 9, comes from the engine's composition: the kernel's tests.)
TEST_F(EngineConfigTest, ConsoleIsRegisteredWithItsInterface) {
  // The cast selects the IScriptable base, whose address can differ from that of another base of
  // the same object.
  EXPECT_EQ(g_Kernel->FindObject("console"), static_cast<tln::IScriptable*>(console));
  // The class found by name must be the very object StaticClass() returns, so the addresses are
  // compared.
  EXPECT_EQ(g_Kernel->m_classManager->FindClass(CStr("IConsole")), &tln::IConsole::StaticClass());
  // Read after the lookup by name above, so it also shows that FindObject() adds no reference that
  // the caller would have to release.
  EXPECT_EQ(console->GetRefCount(), 1);
  // Uses the state captured at program start, because Init() may have run on this console by now
  // and moved it on.
  EXPECT_EQ(g_consoleStateAtStart, tln::ConsoleImp::kStateNone);
}

// An empty name and a null one both give -1, so callers can pass a missing name without checking
// it first. A real name gets a fixed id although this test loads no model, and the ground is level
// at 0 even away from the origin.
TEST_F(EngineConfigTest, ModelAndTerrainStandIns) {
  EXPECT_EQ(cfg.GetModelId(""), -1);
  EXPECT_EQ(cfg.GetModelId(nullptr), -1);
  EXPECT_EQ(cfg.GetModelId("tank"), 0x1000000);
  EXPECT_EQ(cfg.GetGroundHeight(10.0f, -3.0f), 0.0f);
}

}  // namespace
