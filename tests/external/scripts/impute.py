#!/usr/bin/env python3
# Stand-in for the imputation script "impute.py" of the tests: reads the
# comma-separated rows of the file named by the last argument (an empty field is a
# missing value), fills every missing value with the mean of the present values of
# its column (0.0 when the column has none), writes every value of every row back
# into the same file, separated by blanks, and exits with status 1, which the
# system's family of scripts uses for success. "-m" (multiple imputation) before
# the path is accepted and changes nothing here. When IMPUTE_LOG names a file, the
# arguments and the number of rows read are appended to it.
import os
import sys


def main():
    path = sys.argv[-1]
    with open(path) as f:
        # One line per row; a row of one missing value is an empty line.
        rows = [line.split(",") for line in f.read().split("\n")[:-1]]
    # Present values go back as they came; each blank takes its column's mean.
    means = []
    for column in zip(*rows):
        present = [float(v) for v in column if v != ""]
        means.append(repr(sum(present) / len(present)) if present else "0.0")
    with open(path, "w") as f:
        for r in rows:
            f.write(" ".join(v if v != "" else means[c] for c, v in enumerate(r)) + "\n")
    log = os.environ.get("IMPUTE_LOG")
    if log:
        with open(log, "a") as f:
            f.write(" ".join(sys.argv[1:-1]) + "|%d\n" % len(rows))
    return 1


if __name__ == "__main__":
    sys.exit(main())
