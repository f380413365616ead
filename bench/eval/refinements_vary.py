def f(x, scale=False, k=None, shift=False, d=None):
    if scale:
        x = x * k
    if shift:
        x = x + d
    return x

t = 0
for i in range(1, 2000001):
    m = i % 4
    if m == 0:
        t = t + f(i) % 1000
    elif m == 1:
        t = t + f(i, scale=True, k=3) % 1000
    elif m == 2:
        t = t + f(i, shift=True, d=i % 5) % 1000
    else:
        t = t + f(i, scale=True, k=2, shift=True, d=7) % 1000
print(t)
