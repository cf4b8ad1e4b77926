-- The physics the sample's levels share: the terrain's group, the bodies' group, the pair that
-- collides, and the ground's material. Run at every level's start, when the engine's container
-- ("g_ObjContainer") exists: before the server has made it, the kernel knows no such object.
-- The physics scene outlives its levels, so a later level finds them made (the calls then
-- answer false and change nothing).
local container = GET_GLOBAL_OBJECT("g_ObjContainer")
if container ~= nil then
  local landscape = container:AddPhysicCollisionGroup("Landscape")
  local dynamic = container:AddPhysicCollisionGroup("Dynamic")
  container:AddPhysicCollidingGroupPair("Landscape", "Dynamic")
  local material = container:AddPhysicMaterial("terrain_material",
                                               {staticFriction = 0.8, dynamicFriction = 0.7, restitution = 0.1})
  LOG(string.format("physics_groups.lua: Landscape %s, Dynamic %s, terrain_material %s", tostring(landscape),
                    tostring(dynamic), tostring(material)))
end
