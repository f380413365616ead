-- table lookups of 1M integer keys, put and looked up in several orders:
-- the twin of lookups.oru (the same cases, keys and output).
local n = 1000000

local function key(case, i)
    if case == "seq" or case == "absent" then return i end
    if case == "shuffled" then return i * 7919 % 1000003 end
    if case == "stride" then return i * 1000 end
    return i * 40503 % 2147483647
end

for _, case in ipairs({"seq", "shuffled", "stride", "spread", "absent"}) do
    local keys = {}
    for i = 1, n do keys[i] = key(case, i) end
    local m = {}
    for j = 1, n do local k = keys[j]; m[k] = k end
    if case == "absent" then for i = 1, n do keys[i] = -i end end
    local best, found
    for _ = 1, 3 do
        found = 0
        local t0 = os.clock()
        for j = 1, n do
            if m[keys[j]] ~= nil then found = found + 1 end
        end
        local t = os.clock() - t0
        if best == nil or t < best then best = t end
    end
    print(case, found, best)
end
