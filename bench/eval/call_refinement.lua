-- The refinement as an optional flag and its argument after it.
local function f(x, scale, k)
    if scale then return x * k else return x + 1 end
end

local t = 0
for _ = 1, 10000000 do
    t = t + f(1, true, 2)
end
print(t)
