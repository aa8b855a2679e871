#!/usr/bin/env python3
"""Writes the small synthetic multi-label dataset that `make demo` runs on.

The dataset is generated, not collected: 8 features drawn around three cluster
centres, 5 labels, each label relevant when a fixed linear score of the features
plus a little noise is positive (an instance with no such label gets the label of
its highest score). Everything comes from one linear congruential generator with
a fixed seed, so the files are the same on every machine and Python version.

Usage: scripts/make-sample-data.py [output folder]   (default: data/samples)
Writes <folder>/synthetic.train (240 instances) and <folder>/synthetic.gen (120).
"""
import os
import sys

FEATURES = 8
LABELS = 5


class Lcg:
    """Numerical Recipes' 32-bit generator; uniform() is in [0, 1)."""

    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFF

    def uniform(self):
        self.state = (1664525 * self.state + 1013904223) & 0xFFFFFFFF
        return self.state / 4294967296.0

    def normal(self):
        # Sum of twelve uniforms minus six: mean 0, variance 1, no transcendental calls.
        return sum(self.uniform() for _ in range(12)) - 6.0


CENTRES = [
    [1.0, 0.5, -0.5, 0.0, 1.5, -1.0, 0.25, 0.0],
    [-1.0, 1.0, 0.5, -1.5, 0.0, 0.5, -0.5, 1.0],
    [0.0, -1.0, 1.0, 1.0, -1.0, 0.0, 1.0, -0.5],
]

# One weight row and bias per label.
WEIGHTS = [
    ([1.0, 0.0, 0.0, 0.0, 0.8, -0.5, 0.0, 0.0], -0.2),
    ([0.0, 1.0, 0.5, -0.8, 0.0, 0.0, 0.0, 0.6], -0.3),
    ([0.0, -0.7, 0.9, 0.6, -0.4, 0.0, 0.8, 0.0], -0.1),
    ([-0.6, 0.0, 0.0, 0.0, 0.0, 0.9, -0.5, 0.7], -0.4),
    ([0.3, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3], 0.0),
]


def instance(rng):
    centre = CENTRES[int(rng.uniform() * len(CENTRES))]
    x = [c + 0.6 * rng.normal() for c in centre]
    scores = [sum(w * v for w, v in zip(weights, x)) + bias + 0.3 * rng.normal()
              for weights, bias in WEIGHTS]
    flags = [1 if s > 0 else 0 for s in scores]
    if not any(flags):
        flags[scores.index(max(scores))] = 1
    return x, flags


def write(path, rng, count):
    with open(path, "w", newline="\n") as f:
        f.write("[MULTILABEL, DENSE]\n$ %d\n$ %d\n$ %d\n" % (count, FEATURES, LABELS))
        for _ in range(count):
            x, flags = instance(rng)
            f.write(" ".join("%.4f" % v for v in x))
            f.write(" [ " + " ".join(str(b) for b in flags) + " ]\n")


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join("data", "samples")
    os.makedirs(folder, exist_ok=True)
    rng = Lcg(20261214)
    write(os.path.join(folder, "synthetic.train"), rng, 240)
    write(os.path.join(folder, "synthetic.gen"), rng, 120)


if __name__ == "__main__":
    main()
