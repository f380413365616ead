# 1M two-key dicts, kept in a list.
b = []
for i in range(1, 1000001):
    b.append({'a': i, 'b': i * 2})
m = b[-1]
print(len(b), m['a'], m['b'])
