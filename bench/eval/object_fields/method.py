class O:
    def __init__(self):
        self.x = 0
        self.y = 3
        self.z = 0

    def step(self, i):
        self.x = self.x + self.y
        self.z = self.x - i

o = O()
for i in range(1, 2000001):
    o.step(i)
print(o.x, o.z)
