def make(n):
    a = n % 1000
    b = n % 7
    def f(x):
        return x + a - b
    return f

t = 0
for n in range(1, 200001):
    f = make(n)
    t = t + f(1)
print(t)
