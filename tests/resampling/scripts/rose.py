#!/usr/bin/env python3
# Stand-in for the outside two-class resampling scripts (rose.py, variants.py, ...)
# of the tests: reads the dense ARFF file named by the last argument, appends one
# copy of every instance of the smaller class (class 0 on a tie), writes the set
# over the same file in the single-label text format ("[ONE LABEL]", the three
# counts, then the values and the class of each instance) and exits with status 1,
# which the system's family of scripts uses for success. Every argument list is
# appended to "resampler.log" in the current folder, one line per run.
import sys


def main():
    path = sys.argv[-1]
    with open("resampler.log", "a") as log:
        log.write(" ".join(sys.argv[1:]) + "\n")
    inputs = 0
    rows = []
    with open(path) as f:
        in_data = False
        for line in f:
            line = line.strip()
            if not in_data:
                if line.startswith("@attribute INPUT"):
                    inputs += 1
                in_data = line == "@data"
                continue
            if line:
                words = [w.strip() for w in line.split(",")]
                rows.append(([float(w) for w in words[:-1]], int(words[-1])))
    counts = [sum(1 for _, c in rows if c == k) for k in (0, 1)]
    minority = 1 if counts[0] > counts[1] else 0
    rows += [r for r in rows if r[1] == minority]
    with open(path, "w") as f:
        f.write("[ONE LABEL]\n$ %d\n$ %d\n$ 2\n" % (len(rows), inputs))
        for values, c in rows:
            f.write(" ".join(repr(v) for v in values) + " %d\n" % c)
    return 1


if __name__ == "__main__":
    sys.exit(main())
