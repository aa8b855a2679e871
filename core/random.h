// Random draws. All randomness comes from the C library's random() through one
// uniform rule, u = (random() - 1) / 2147483647, so the sequence of every run is a
// function of the seed and of the order of draws; inside a member of a parallel
// loop the draws come from the member's own generator instead (MemberRandom).
//   index in [lo, hi): (int)(lo + u * (hi - lo));  event of probability p: p > u.
#pragma once

#include <cstdlib>

// Test hook: when set, RandomDraw returns this function's values instead of random().
using RandomSource = long (*)();
extern RandomSource random_source_override;

// The generator state of the member a thread is working on (see MemberRandom), or
// NULL: the thread then draws from the process-wide random().
extern thread_local unsigned long long *member_random_state;

// The next value of a member's own generator (SplitMix64), in the range of random().
inline long MemberRandomNext(unsigned long long *state) {
  unsigned long long z = (*state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return static_cast<long>((z ^ (z >> 31)) >> 33);
}

inline long RandomDraw() {
  if (random_source_override) return random_source_override();
  if (member_random_state) return MemberRandomNext(member_random_state);
  return random();
}

// rand() for the code that the C library's rand() feeds, or the member's generator.
inline int MemberOrRand() {
  if (member_random_state) return static_cast<int>(MemberRandomNext(member_random_state));
  return rand();
}

// Members of a parallel loop (trees of a forest, labels of a transformation) that
// draw random numbers repeat a run only when each draws from its own generator:
// the loop draws one seed per member serially beforehand (DrawMemberSeeds), and each
// iteration installs its member's generator for its lifetime (MemberRandom), so
// every draw below it - RandomDraw and every helper here - comes from the member's
// own state, whichever thread runs it and however many threads there are. Scopes
// nest: a member's own members draw their seeds from the member's generator.
void DrawMemberSeeds(unsigned long long *seeds, int count);

class MemberRandom {
 public:
  explicit MemberRandom(unsigned long long seed) : state_(seed), previous_(member_random_state) {
    member_random_state = &state_;
  }
  ~MemberRandom() { member_random_state = previous_; }
  MemberRandom(const MemberRandom &) = delete;
  MemberRandom &operator=(const MemberRandom &) = delete;

 private:
  unsigned long long state_;
  unsigned long long *previous_;
};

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
