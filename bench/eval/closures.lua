local function make(n)
    return function(x) return x + n % 1000 end
end

local t = 0
for n = 1, 200000 do
    local f = make(n)
    t = t + f(1)
end
print(t)
