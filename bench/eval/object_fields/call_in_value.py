class O:
    def __init__(self):
        self.x = 0
        self.y = 3
        self.z = 0

def step(a, b):
    return (a + b) % 1000003

o = O()
for i in range(1, 2000001):
    o.x = step(o.x, o.y)
    o.z = o.x - i
print(o.x, o.z)
