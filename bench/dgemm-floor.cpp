// The arithmetic floor of a neighbour search: the time of one dgemm of
// m x n x k (C = A B^T with A m x k and B n x k, as a block of distances is formed),
// the best of several runs on OMP_NUM_THREADS threads. Prints the seconds.
//
// Usage: dgemm-floor M N K [repeats]
#include <gsl/gsl_cblas.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char **argv) {
  if (argc < 4) {
    fprintf(stderr, "Usage: dgemm-floor M N K [repeats]\n");
    return 2;
  }
  const int m = atoi(argv[1]), n = atoi(argv[2]), k = atoi(argv[3]);
  const int repeats = argc > 4 ? atoi(argv[4]) : 7;
  if (m <= 0 || n <= 0 || k <= 0 || repeats <= 0) {
    fprintf(stderr, "dgemm-floor: sizes and repeats must be positive\n");
    return 2;
  }
  std::vector<double> a(static_cast<size_t>(m) * k), b(static_cast<size_t>(n) * k),
      c(static_cast<size_t>(m) * n);
  // Values of no special form, so that no shortcut of the library applies.
  unsigned state = 12345;
  auto draw = [&]() {
    state = state * 1103515245u + 12345u;
    return static_cast<double>((state >> 8) & 0xffff) / 65536.0 + 0.1;
  };
  for (double &v : a) v = draw();
  for (double &v : b) v = draw();
  double best = 1e30;
  // The first run starts the library's threads and is not counted.
  for (int r = 0; r <= repeats; r++) {
    const auto t0 = std::chrono::steady_clock::now();
    cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasTrans, m, n, k, 1.0, a.data(), k, b.data(), k,
                0.0, c.data(), n);
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (r > 0 && s < best) best = s;
  }
  printf("%.4f\n", best);
  return 0;
}
