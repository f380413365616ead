# dict lookups of 1M integer keys, put and looked up in several orders: the
# twin of lookups.oru (the same cases, keys and output).
import time

n = 1000000


def key(case, i):
    if case in ("seq", "absent"):
        return i
    if case == "shuffled":
        return i * 7919 % 1000003
    if case == "stride":
        return i * 1000
    return i * 40503 % 2147483647


for case in ("seq", "shuffled", "stride", "spread", "absent"):
    keys = [key(case, i) for i in range(1, n + 1)]
    m = {}
    for k in keys:
        m[k] = k
    if case == "absent":
        keys = [-i for i in range(1, n + 1)]
    best = None
    for _ in range(3):
        found = 0
        t0 = time.perf_counter()
        for k in keys:
            if m.get(k) is not None:
                found += 1
        t = time.perf_counter() - t0
        if best is None or t < best:
            best = t
    print(case, found, best)
