def count(n):
    i = 0
    a = 0
    b = 0
    while i < n:
        if i % 3 == 0:
            a = a + 1
        else:
            b = b + i % 7
        i = i + 1
    return a + b

print(count(10000000))
