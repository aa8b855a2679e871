#!/usr/bin/env python3
# Stand-in for the density-peaks script "dpca.py" of the tests: reads the
# comma-separated rows of the file named by the first argument, finds the k (second
# argument) density peaks (Rodriguez and Laio 2014: local density rho = rows within
# the cut-off distance, the mean pairwise distance; delta = distance to the nearest
# denser row; peaks = the k largest rho * delta), writes the k peak row numbers and
# then every row's rho into the same file, and exits with status 1, which the
# system's family of scripts uses for success.
import math
import sys


def main():
    path, k = sys.argv[1], int(sys.argv[2])
    with open(path) as f:
        rows = [[float(v) for v in line.split(",")] for line in f if line.strip()]
    n = len(rows)
    dist = [[math.dist(a, b) for b in rows] for a in rows]
    pairs = [dist[i][j] for i in range(n) for j in range(i + 1, n)]
    cutoff = sum(pairs) / len(pairs) if pairs else 0.0
    rho = [sum(1 for j in range(n) if j != i and dist[i][j] < cutoff) for i in range(n)]
    delta = []
    for i in range(n):
        denser = [dist[i][j] for j in range(n) if (rho[j], -j) > (rho[i], -i)]
        delta.append(min(denser) if denser else max(dist[i], default=0.0))
    order = sorted(range(n), key=lambda i: (-rho[i] * delta[i], i))
    with open(path, "w") as f:
        f.write(" ".join(str(i) for i in order[:k]) + "\n")
        f.write(" ".join(repr(float(r)) for r in rho) + "\n")
    return 1


if __name__ == "__main__":
    sys.exit(main())
