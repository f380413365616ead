# A code text built at run time and changed before each of its 300,000
# evaluations.
t = 0
code = ["t = t + ", "0"]
for i in range(1, 300001):
    code[1] = str(i % 5)
    if i % 1000 == 0:
        code = list(code)
    exec("".join(code))
print(t)
