# 1M instances of a plain class with two attributes (no __slots__), kept in a list.
class O:
    def __init__(self, a, b):
        self.a = a
        self.b = b


b = []
for i in range(1, 1000001):
    b.append(O(i, i * 2))
o = b[-1]
print(len(b), o.a, o.b)
