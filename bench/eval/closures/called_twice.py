def make(n):
    def f(x):
        return x + n % 1000
    return f

t = 0
for n in range(1, 200001):
    f = make(n)
    t = t + f(1)
    t = t + f(2)
print(t)
