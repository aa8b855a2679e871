// Random draws. All randomness comes from the C library's random() through one
// uniform rule, u = (random() - 1) / 2147483647, so the sequence of every run is a
// function of the seed and of the order of draws (one thread reproduces a run).
//   index in [lo, hi): (int)(lo + u * (hi - lo));  event of probability p: p > u.
//
// Members trained inside a parallel loop draw from generator states of their own:
// the loop draws their seeds serially from the run's generator first
// (DrawMemberSeeds), and each iteration runs under a MemberRandomScope, so a fixed
// seed gives the same members whatever the number of threads. The scope covers
// every draw of this header (and Normal's spare value) on its thread, and the
// draws of MemberRand, through which the code that rand() would feed (the SVM
// library's shuffles, the small random forest) draws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/error.h"

// Test hook: when set, RandomDraw returns this function's values instead of random().
using RandomSource = long (*)();
extern RandomSource random_source_override;

// One member's generator: random()'s own algorithm (glibc random_r) on a private
// 128-byte state, so a state seeded with s draws what srandom(s) then random()
// would draw, and Normal's spare value.
struct MemberRandomState {
  random_data data;
  alignas(int32_t) char state[128];
  bool normal_has_spare;
  double normal_spare;
};

// The state the draws of the calling thread come from (NULL outside a scope), and
// its replacement; MemberRandomScope is the way to use the second.
MemberRandomState *CurrentMemberRandomState();
void SetMemberRandomState(MemberRandomState *state);

// Seeds (or reseeds) a member state.
void SeedMemberRandomState(MemberRandomState *state, unsigned seed);

// `count` seeds for member states, derived from one draw of the calling thread's
// generator (whatever the count, so that the draws after a parallel loop do not
// depend on how many members it had). Distinct members get distinct seeds.
void DrawMemberSeeds(unsigned *seeds, int count);

// While alive, the draws of the constructing thread come from `state`; the
// previous state (or the run's generator) is restored on destruction.
class MemberRandomScope {
 public:
  explicit MemberRandomScope(MemberRandomState *state) : previous_(CurrentMemberRandomState()) {
    SetMemberRandomState(state);
  }
  ~MemberRandomScope() { SetMemberRandomState(previous_); }
  MemberRandomScope(const MemberRandomScope &) = delete;
  MemberRandomScope &operator=(const MemberRandomScope &) = delete;

 private:
  MemberRandomState *previous_;
};

// The next draw: the test hook's, the member state's on this thread, or random()'s.
long RandomDraw();

// Runs body(i) for i = first .. last - 1 in an OpenMP loop (dynamic schedule, one
// iteration a step), every iteration under a member state of its own, seeded by
// DrawMemberSeeds before the loop. The loop of the evolutionary searches that score
// or mutate individuals: its draws, and so its result, do not depend on the number
// of threads. With `parallel` false the iterations run in order on the calling
// thread (the same result), for bodies too cheap to pay for waking a team.
template <typename Body>
void ForEachWithMemberState(int first, int last, Body body, bool parallel = true) {
  if (last <= first) return;
  const int count = last - first;
  unsigned *seeds = static_cast<unsigned *>(AllocateBlock(
      static_cast<uint32_t>(count), sizeof(unsigned), "ForEachWithMemberState", "seeds"));
  DrawMemberSeeds(seeds, count);
#pragma omp parallel for schedule(dynamic, 1) if (parallel)
  for (int i = first; i < last; i++) {
    MemberRandomState state;
    SeedMemberRandomState(&state, seeds[i - first]);
    MemberRandomScope scope(&state);
    body(i);
  }
  FREE(seeds);
}

// The draw of the code that rand() feeds: the member state's on this thread, or
// rand()'s.
int MemberRand();

// MemberRand's draws in a loop: random_r's additive generator (the 128-byte
// state's type) of the thread's member state stepped in place, where the call and
// its checks cost more than the step; the same draws. Other states, and no
// member state, draw through MemberRand. The stepper holds the generator's place
// until it ends: no other draw may come between its first draw and its end.
class MemberRandStepper {
 public:
  MemberRandStepper()
      : d_(nullptr), front_(nullptr), rear_(nullptr), end_(nullptr), state_(nullptr) {
    MemberRandomState *state = CurrentMemberRandomState();
    if (state && state->data.rand_type == 3 && state->data.rand_deg == 31 &&
        state->data.rand_sep == 3) {
      d_ = &state->data;
      front_ = d_->fptr;
      rear_ = d_->rptr;
      end_ = d_->end_ptr;
      state_ = d_->state;
    }
  }
  ~MemberRandStepper() {
    if (d_) {
      d_->fptr = front_;
      d_->rptr = rear_;
    }
  }
  MemberRandStepper(const MemberRandStepper &) = delete;
  MemberRandStepper &operator=(const MemberRandStepper &) = delete;
  int operator()() {
    if (d_ == nullptr) return MemberRand();
    const uint32_t value = static_cast<uint32_t>(*front_) + static_cast<uint32_t>(*rear_);
    *front_ = static_cast<int32_t>(value);
    ++front_;
    ++rear_;
    if (front_ >= end_)
      front_ = state_;
    else if (rear_ >= end_)
      rear_ = state_;
    return static_cast<int>(value >> 1);
  }

 private:
  random_data *d_;
  int32_t *front_, *rear_, *end_, *state_;
};

// Forms x[from .. end) of random_r's additive generator's stream x[k] = x[k - 3] +
// x[k - 31] mod 2^32 (drawn as x[k] >> 1) from the values before (from >= 31), in
// three register lanes (the short lag's), or in vectors: eight values at a time
// in AVX2's registers where the processor has AVX2 (additive_stream_in_avx2),
// else where it has AVX-512 eight at a time in 256-bit registers
// (additive_stream_in_ymm) or sixteen in 512-bit ones.
void FormAdditiveStream(uint32_t *x, size_t from, size_t end);

// FormAdditiveStream with the AVX-512 roads' width given (where AVX2's road is
// off): `ymm` eight values at a time in 256-bit registers, else sixteen in
// 512-bit ones; the same values.
void FormAdditiveStreamIn(uint32_t *x, size_t from, size_t end, bool ymm);

// FormAdditiveStream's values eight at a time in AVX2's registers with in-half
// shifts only (the processor must have AVX2), whatever the switches say: callers
// whose draws form short runs take it where shifts across the halves cost more.
void FormAdditiveStreamInHalves(uint32_t *x, size_t from, size_t end);

// Whether FormAdditiveStream forms its values in vectors where it can (true) or
// in its three scalar lanes; the same values. For tests.
extern bool additive_stream_in_vectors;

// Whether FormAdditiveStream's vectors are 256-bit ones (true, the default) or
// 512-bit ones; the same values. For tests.
extern bool additive_stream_in_ymm;

// Whether RandomizeVector, drawing from a member state of random_r's additive
// type, forms its draws in runs and takes their indices in a loop of their own
// (true) or steps the generator draw by draw; the same draws, swaps and state
// after. For tests.
extern bool shuffle_forms_draws_in_runs;

// Whether a shuffle formed in runs takes its places as products of the draws by
// n / 2147483647 (true) or as integer quotients checked for exact ones; the same
// places. For tests.
extern bool shuffle_places_by_product;

// The uniform draw u of the system, in [-1/2147483647, 2147483646/2147483647].
inline double RandomUniform() { return (static_cast<double>(RandomDraw()) - 1.0) / 2147483647.0; }

// The uniform value (x - 1) / 2147483647 of a draw x in [0, 2147483647], given k = x
// - 1, by two products and a sum instead of the division. With M = 2^31 - 1, k / M
// = k 2^-31 + k (2^-62 + 2^-93 + ...): the first product is exact, the second holds
// the next two terms, rounded. Its errors could carry the sum across a rounding
// boundary only where k / M lies about as close to one as they are (never on one:
// M is prime); for no draw do they: the sum is the quotient for each of the 2^31
// draws (checked against the division), and so is the sum fused with either
// product.
inline double UniformOfDrawByProduct(double k) { return k * 0x1p-31 + k * (0x1p-62 + 0x1p-93); }

// Whether the interpolations of synthetic rows (ensembles/random-balance) take each
// draw's uniform value by UniformOfDrawByProduct (true) or by the division; the
// same values. For tests.
extern bool uniform_by_product;

// An index in [lo, hi) by the index rule.
inline int RandomIndex(int lo, int hi) {
  return static_cast<int>(lo + RandomUniform() * (hi - lo));
}

// RandomIndex(0, n)'s index (int)((x - 1) / 2147483647.0 * n) of a draw x. Below
// 2^20 places the rounding errors of the two steps stay under 2^-32, less than
// the distance 1/2147483647 of (x - 1) n / 2147483647 to an integer unless it is
// one: the integer quotient gives the same index, and the rule itself is kept
// for x = 0, exact quotients and more places.
inline int IndexOfDraw(long x, int n) {
  if (n < (1 << 20) && x > 0) {
    const uint64_t product = static_cast<uint64_t>(x - 1) * static_cast<uint64_t>(n);
    const uint64_t quotient = product / 2147483647u;
    if (product != quotient * 2147483647u) return static_cast<int>(quotient);
  }
  return static_cast<int>((static_cast<double>(x) - 1.0) / 2147483647.0 * n);
}

// True with probability p (p > u).
inline bool RandomEvent(double p) { return p > RandomUniform(); }

int RouletteSelection(const double *cumulative, int n);
// RouletteSelection on running sums that never decrease, found by bisection:
// the same draw and the same index, in log n steps.
int RouletteSelectionOnRunningSums(const double *cumulative, int n);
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

// Whether a member's shuffle formed in runs forms its draws sixteen at a time in
// 512-bit vectors and takes their places eight at a time, where the processor has
// AVX-512: 1 (the default) on AMD's cores, which keep their clock under 512-bit
// work, 2 on any (tests), 0 never; the same draws and places.
extern int shuffle_draws_in_zmm;

// Whether a shuffle formed in runs reads four swaps' places before making them
// (true, the default) or each swap's as it comes; the same swaps in the same
// order. For tests.
extern bool shuffle_swaps_in_fours;

// Whether a shuffle whose draws are in 512-bit vectors keeps the stream's last
// values in registers from run to run (true, the default) or forms each run
// afresh from the ring's values; the same draws, places and swaps. For tests.
extern bool shuffle_stream_carried;

// Whether FormAdditiveStream forms its values in AVX2's 256-bit registers: 1 (the
// default) where the processor has AVX2, before the AVX-512 roads; 0 never (the
// AVX-512 roads then, where the processor has them; tests); the same values.
extern int additive_stream_in_avx2;
