-- fib of the number given on the command line counting its calls, for counting instructions.
calls = 0

local function fib(n)
    calls = calls + 1
    if n < 2 then return n else return fib(n - 1) + fib(n - 2) end
end

print(fib(tonumber(arg[1])) .. " " .. calls)
