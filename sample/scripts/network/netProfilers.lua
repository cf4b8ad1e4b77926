-- The network profilers: the sample has no network sessions, so it only tells that it ran.
LOG("netProfilers.lua: profilers stack " .. tostring(GetProfilersStack() ~= nil))
