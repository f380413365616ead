local total = 0
for i = 1, 4500 do
    local j = 0
    while true do
        j = j + 1
        if j > i then break end
        total = total + 1
    end
end
print(total)
