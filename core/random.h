// Random draws. All randomness comes from the C library's random() through one
// uniform rule, u = (random() - 1) / 2147483647, so the sequence of every run is a
// function of the seed and of the order of draws (one thread reproduces a run).
//   index in [lo, hi): (int)(lo + u * (hi - lo));  event of probability p: p > u.
#pragma once

#include <cstdlib>

// Test hook: when set, RandomDraw returns this function's values instead of random().
using RandomSource = long (*)();
extern RandomSource random_source_override;

inline long RandomDraw() { return random_source_override ? random_source_override() : random(); }

// The uniform draw u of the system, in [-1/2147483647, 2147483646/2147483647].
inline double RandomUniform() { return (static_cast<double>(RandomDraw()) - 1.0) / 2147483647.0; }

// An index in [lo, hi) by the index rule.
inline int RandomIndex(int lo, int hi) {
  return static_cast<int>(lo + RandomUniform() * (hi - lo));
}

// True with probability p (p > u).
inline bool RandomEvent(double p) { return p > RandomUniform(); }

int RouletteSelection(const double *cumulative, int n);
void RandomizeVector(int *v, int n);
void RandomizeScalarVector(double *v, int n);
void GetRandomisedVector(int *v, int n);
void GenerateRandomPopulation(int **population, int individuals, int genes, double p);
void InitVectorRandomly(double *v, int *iv, int n, double lo, double hi);
void randvec(int n, double *v);
void randvecOfAngles(int n, double *v);
int PoissonRandomNumber(int lambda);
double Poisson();
// Polar method with one process-wide spare value, guarded so that concurrent
// callers never tear it; with one thread the sequence is the plain polar sequence.
double Normal(double mean, double sd);
// Clears Normal's spare value (each run starts without one).
void ResetNormalSpare();
double ExponentialDist(double rate);
double Exponential();
