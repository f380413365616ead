# The benchmark text, the same as bench/strings/text.oru makes: megabytes of
# lower-case words (a 100,000-character chunk of words picked by a small
# generator, repeated); and the best of three timed runs of a function.
import time

WORDS = [
    "the", "of", "and", "to", "in", "is", "you", "that", "it", "he", "was", "for", "on", "are", "as", "with",
    "his", "they", "at", "be", "this", "have", "from", "or", "one", "had", "by", "word", "but", "not", "what",
    "all", "were", "we", "when", "your", "can", "said", "there", "use", "an", "each", "which", "she", "do",
]


def bench_text(megabytes):
    seed, count, parts, length = 1, 0, [], 0
    while length < 100000:
        seed = (seed * 75 + 74) % 65537
        w = WORDS[seed % len(WORDS)]
        count += 1
        parts.append(w + ("\n" if count % 12 == 0 else " "))
        length += len(w) + 1
    return "".join(parts) * int(megabytes * 1000000 / 100000)


def seconds(fn):
    best = float("inf")
    for _ in range(3):
        t0 = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t0)
    return best
