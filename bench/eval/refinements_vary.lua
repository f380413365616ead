-- Each refinement as a flag followed by its argument.
local function f(x, scale, k, shift, d)
    if scale then x = x * k end
    if shift then x = x + d end
    return x
end

local t = 0
for i = 1, 2000000 do
    local m = i % 4
    if m == 0 then t = t + f(i) % 1000
    elseif m == 1 then t = t + f(i, true, 3) % 1000
    elseif m == 2 then t = t + f(i, false, nil, true, i % 5) % 1000
    else t = t + f(i, true, 2, true, 7) % 1000 end
end
print(t)
