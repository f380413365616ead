def make(n):
    def f(x):
        return x + n
    return f

fs = []
t = 0
for k in range(200):
    fs.clear()
    for n in range(1, 1001):
        fs.append(make(n))
    for f in fs:
        t = t + f(1)
print(t)
