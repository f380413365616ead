calls = 0

local function fib(n)
    calls = calls + 1
    if n < 2 then return n else return fib(n - 1) + fib(n - 2) end
end

print(fib(27) .. " " .. calls)
