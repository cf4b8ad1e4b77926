local t = {}
for i = 1, 10 do t[i] = i * i end
if t[10] ~= 100 then error("bad square") end
