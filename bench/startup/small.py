# The twin of small.oru.
total = 0
def add_up(n, twice=False):
    global total
    total += n * 2 if twice else n
class Point:
    def __init__(self): self.x, self.y = 3, 4
point = Point()
for i in range(1, 101):
    add_up(i, twice=True)
    add_up(point.x)
counts = {}
for w in "a b a c b a".split(" "):
    counts[w] = 1 + counts.get(w, 0)
print("total " + str(total) + " a " + str(counts["a"]) + " " + "done".upper())
