local function count(n)
    local i, a, b = 0, 0, 0
    while i < n do
        if i % 3 == 0 then a = a + 1 else b = b + i % 7 end
        i = i + 1
    end
    return a + b
end

print(count(10000000))
