-- The network profilers: the sample has no network sessions, so it only tells that it ran.
print("netProfilers.lua: profilers stack " .. tostring(GetProfilersStack() ~= nil))
