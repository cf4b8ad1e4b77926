-- The light-map bake of the sample level, for a run without a display whose start-up runs this
-- script (a line "/conScript scripts/bake_lightmaps.lua" through the console, which
-- scripts/bake-sample.sh adds to a copy of the sample): the start loads the level, bakes its
-- occlusion and light maps into the level's folder and ends the run.
function OnApplicationStart()
  LOG("bake_lightmaps.lua: OnApplicationStart")
  if not StartSampleLevel() then return end  -- it has said why and ended the run
  local container = GET_GLOBAL_OBJECT("g_ObjContainer")
  if container == nil then
    LOG("bake_lightmaps.lua: no object container, nothing baked")
  else
    container:RenderLightMap(2)
    LOG("bake_lightmaps.lua: the light maps are baked")
  end
  GET_GLOBAL_OBJECT("console"):InputLine("/quit")
end
