// Random draws. All randomness comes from the C library's random() through one
// uniform rule, u = (random() - 1) / 2147483647, so the sequence of every run is a
// function of the seed and of the order of draws (one thread reproduces a run).
//   index in [lo, hi): (int)(lo + u * (hi - lo));  event of probability p: p > u.
//
// Parallel loops whose iterations draw (the evaluations and mutations of the
// evolutionary searches) give every iteration a private stream instead: its seed is
// drawn from the shared state before the loop, in iteration order
// (DrawStreamSeeds), and a ScopedRandomStream routes the iteration's draws to it.
// The draws of an iteration then no longer depend on which thread runs it or on
// what the other threads draw, so a fixed seed gives the same result with any
// number of threads.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "core/error.h"

// Test hook: when set, RandomDraw returns this function's values instead of random().
using RandomSource = long (*)();
extern RandomSource random_source_override;

// A private random() generator: glibc's reentrant state with its own table, of the
// size of random()'s default one, so a stream seeded with s draws what random()
// draws after srandom(s).
struct RandomStream {
  random_data data;
  char table[128];
};
// The stream of the calling thread, NULL when it draws from the shared state.
extern thread_local RandomStream *thread_random_stream;

inline long RandomDraw() {
  if (random_source_override) return random_source_override();
  if (thread_random_stream != nullptr) {
    int32_t r;
    random_r(&thread_random_stream->data, &r);
    return r;
  }
  return random();
}

// Draws n stream seeds from the calling thread's generator, one draw each, in order.
void DrawStreamSeeds(unsigned *seeds, int n);

// Seeds a private stream with `seed` and routes the calling thread's draws to it
// until it goes out of scope; the thread's previous stream (or the shared state) is
// restored then. Scopes nest.
class ScopedRandomStream {
 public:
  explicit ScopedRandomStream(unsigned seed);
  ~ScopedRandomStream();
  ScopedRandomStream(const ScopedRandomStream &) = delete;
  ScopedRandomStream &operator=(const ScopedRandomStream &) = delete;

 private:
  RandomStream stream_;
  RandomStream *previous_;
};

// Runs body(i) for i = first .. last - 1 in an OpenMP loop (dynamic schedule, one
// iteration a step), every iteration drawing from its own stream, seeded from the
// calling thread's generator before the loop in iteration order. The loop of the
// evolutionary searches that score or mutate individuals: its draws, and so its
// result, are those of a one-thread run whatever the number of threads. With
// `parallel` false the iterations run in order on the calling thread (the same
// result), for bodies too cheap to pay for waking a team.
template <typename Body>
void ForEachWithOwnStream(int first, int last, Body body, bool parallel = true) {
  if (last <= first) return;
  unsigned *seeds;
  AllocateOrExit(&seeds, static_cast<uint32_t>(last - first), "ForEachWithOwnStream", "seeds");
  DrawStreamSeeds(seeds, last - first);
#pragma omp parallel for schedule(dynamic, 1) if (parallel)
  for (int i = first; i < last; i++) {
    ScopedRandomStream stream(seeds[i - first]);
    body(i);
  }
  FREE(seeds);
}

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
