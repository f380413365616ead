# 300,000 small code texts made at run time, each evaluated once.
t = 0
for i in range(1, 300001):
    exec("t = t + " + str(i % 7) + " + 2")
print(t)
