#include "core/random.h"

#include <cmath>
#include <mutex>
#include <utility>

RandomSource random_source_override = nullptr;
thread_local unsigned long long *member_random_state = nullptr;

void DrawMemberSeeds(unsigned long long *seeds, int count) {
  // Two draws per seed, so that the 64-bit states of the members differ widely.
  for (int m = 0; m < count; m++) {
    const unsigned long long high = static_cast<unsigned long long>(RandomDraw());
    seeds[m] = (high << 31) ^ static_cast<unsigned long long>(RandomDraw());
  }
}

int RouletteSelection(const double *cumulative, int n) {
  const double x = RandomUniform() * cumulative[n - 1];
  for (int i = 0; i < n; i++)
    if (x <= cumulative[i]) return i;
  return n - 1;
}

void RandomizeVector(int *v, int n) {
  if (!random_source_override && member_random_state) {
    // The forests shuffle their candidate features at every node: the member's
    // state stays in a register for the whole shuffle (the same draws).
    unsigned long long state = *member_random_state;
    auto index = [&state, n] {
      return static_cast<int>((static_cast<double>(MemberRandomNext(&state)) - 1.0) /
                              2147483647.0 * n);
    };
    for (int s = 0; s < n; s++) {
      const int a = index();
      const int b = index();
      std::swap(v[a], v[b]);
    }
    *member_random_state = state;
    return;
  }
  for (int s = 0; s < n; s++) {
    const int a = RandomIndex(0, n);
    const int b = RandomIndex(0, n);
    std::swap(v[a], v[b]);
  }
}

void RandomizeScalarVector(double *v, int n) {
  for (int s = 0; s < n; s++) {
    const int a = RandomIndex(0, n);
    const int b = RandomIndex(0, n);
    std::swap(v[a], v[b]);
  }
}

void GetRandomisedVector(int *v, int n) {
  for (int i = 0; i < n; i++) v[i] = i;
  for (int p = 0; p < n; p++) std::swap(v[p], v[RandomIndex(0, n)]);
}

void GenerateRandomPopulation(int **population, int individuals, int genes, double p) {
  for (int i = 0; i < individuals; i++) {
    int ones = 0;
    for (int g = 0; g < genes; g++) {
      population[i][g] = RandomEvent(p) ? 1 : 0;
      ones += population[i][g];
    }
    if (ones == 0) population[i][static_cast<int>(RandomUniform() * genes)] = 1;
  }
}

void InitVectorRandomly(double *v, int *iv, int n, double lo, double hi) {
  for (int i = 0; i < n; i++) {
    const double x = lo + RandomUniform() * (hi - lo);
    if (v != nullptr)
      v[i] = x;
    else
      iv[i] = static_cast<int>(x);
  }
}

void randvec(int n, double *v) {
  for (int i = 0; i < n; i++) v[i] = RandomUniform();
}

void randvecOfAngles(int n, double *v) {
  for (int i = 0; i < n; i++) v[i] = RandomUniform() * 2.0 * 3.141592653589793;
}

int PoissonRandomNumber(int lambda) {
  const double limit = exp(-static_cast<double>(lambda));
  double product = 1.0;
  int count = 0;
  do {
    count++;
    product *= RandomUniform();
  } while (product > limit);
  return count - 1;
}

double Poisson() { return -log10((1.0 + 999.0 * RandomUniform()) / 1000.0); }

namespace {
std::mutex normal_mutex;
bool normal_has_spare = false;
double normal_spare = 0.0;
}  // namespace

double Normal(double mean, double sd) {
  std::lock_guard<std::mutex> lock(normal_mutex);
  if (normal_has_spare) {
    normal_has_spare = false;
    return normal_spare * sd + mean;
  }
  double a, b, s;
  do {
    a = 2.0 * RandomUniform() - 1.0;
    b = 2.0 * RandomUniform() - 1.0;
    s = a * a + b * b;
  } while (s >= 1.0 || s == 0.0);  // s == 0 would make log(s) / s undefined
  const double f = sqrt(-2.0 * log(s) / s);
  normal_spare = a * f;
  normal_has_spare = true;
  return b * f * sd + mean;
}

void ResetNormalSpare() {
  std::lock_guard<std::mutex> lock(normal_mutex);
  normal_has_spare = false;
  normal_spare = 0.0;
}

double ExponentialDist(double rate) { return log(1.0 - RandomUniform()) - 1.0 / rate; }

double Exponential() {
  const double m = log10(RandomUniform() + 1e-9);
  return RandomUniform() < 0.5 ? m : -m;
}
