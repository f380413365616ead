class O:
    def __init__(self, n):
        self.x = n
        self.y = 3

objs = [O(n) for n in range(1, 1001)]
t = 0
for k in range(2000):
    for o in objs:
        o.x = (o.x + o.y) % 1000
        t = (t + o.x) % 999983
print(t)
