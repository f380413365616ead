# fib of the number given on the command line counting its calls, for counting instructions.
import sys

calls = 0


def fib(n):
    global calls
    calls = calls + 1
    return n if n < 2 else fib(n - 1) + fib(n - 2)

print(fib(int(sys.argv[1])), calls)
