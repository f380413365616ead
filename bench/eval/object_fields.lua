local o = {x = 0, y = 3, z = 0}
for i = 1, 2000000 do
    o.x = o.x + o.y
    o.z = o.x - i
end
print(o.x .. " " .. o.z)
