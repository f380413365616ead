class O:
    def __init__(self):
        self.x = 0
        self.y = 3
        self.z = 0

o = O()
for i in range(1, 2000001):
    o.x = (o.x + o.y) * 2 % 1000003
    o.z = o.x - i + 1
print(o.x, o.z)
