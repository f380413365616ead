# fib of the number given on the command line, for counting instructions.
import sys


def fib(n):
    return n if n < 2 else fib(n - 1) + fib(n - 2)

print(fib(int(sys.argv[1])))
