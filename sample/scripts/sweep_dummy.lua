-- What the creature types ask of the scripts for their sweep tests: the dummy's prototype
-- "Prot.SweepTestDummy", "_testCreateObj", which makes a dummy AI object of it, and "getObj",
-- which gives the script object of an id (a level object's entry, or a dummy's).
Prot = Prot or {}
Prot.SweepTestDummy = Prot.SweepTestDummy or {ClassName = "Obj"}
local dummies = {}

function _testCreateObj(prototype)
  local o = g_ObjContainer:CreateKernelObj()
  if o == nil then return nil end
  local id = o:GetId()
  dummies[id] = {Kernel = o, Prototype = prototype}
  dummies[id].Remove = function(self)
    self.Kernel:Release()
    dummies[id] = nil
  end
  return o
end

function getObj(id)
  return g_ObjContainer.Objects[id] or dummies[id]
end
