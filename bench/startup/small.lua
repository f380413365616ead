-- The twin of small.oru.
local total = 0
local function add_up(n, twice) if twice then total = total + n * 2 else total = total + n end end
local point = {x = 3, y = 4}
for i = 1, 100 do add_up(i, true) add_up(point.x) end
local counts = {}
for w in string.gmatch("a b a c b a", "%S+") do counts[w] = 1 + (counts[w] or 0) end
print("total " .. total .. " a " .. counts["a"] .. " " .. string.upper("done"))
