// The places of values shared by the trainers of sets with the same values (see
// ensembles/shared-set.h).
#include "ensembles/shared-set.h"

#include <omp.h>

#include <cstring>

int set_fingerprint_in_lanes = 1;

namespace {

// One lock guards every place: a build is rare and the trainers waiting for it
// need its value anyway.
omp_lock_t shared_lock;
bool shared_lock_ready = false;

void Mix(unsigned long long *h, unsigned long long v) {
  *h ^= v + 0x9e3779b97f4a7c15ULL + (*h << 6) + (*h >> 2);
  *h *= 0xff51afd7ed558ccdULL;
}

unsigned long long Bits(double v) {
  unsigned long long b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// Four 64-bit lanes, read at any double's place.
typedef unsigned long long FingerprintLanes
    __attribute__((vector_size(4 * sizeof(unsigned long long)), aligned(sizeof(double))));

// The values of a dense set with every feature inside the mask mixed into sixteen
// lanes, four chains of multiplications at once rather than one: the k-th of a
// row's blocks of four values goes to chain k mod 4 while sixteen values are left,
// the rest of the row's blocks to chains 0, 1, 2, its last values (fewer than
// four, filled up with zeros) to chain 3. Every chain takes its values in row
// order, and the rows' width is part of the place.
__attribute__((target_clones("arch=x86-64-v3", "default"))) void MixDenseRows(
    double *const *data, int n, int n_features, unsigned long long *h,
    void (*visit)(void *context, int i), void *context) {
  FingerprintLanes l0 = {1, 2, 3, 4}, l1 = {5, 6, 7, 8}, l2 = {9, 10, 11, 12},
                   l3 = {13, 14, 15, 16};
  const FingerprintLanes multiplier = {0x9e3779b97f4a7c15ULL, 0x9e3779b97f4a7c15ULL,
                                       0x9e3779b97f4a7c15ULL, 0x9e3779b97f4a7c15ULL};
  auto step = [&multiplier](FingerprintLanes *l, const double *values) {
    const FingerprintLanes x = (*l ^ *reinterpret_cast<const FingerprintLanes *>(values)) * multiplier;
    *l = x ^ (x >> 29);
  };
  for (int i = 0; i < n; i++) {
    const double *row = data[i];
    int f = 0;
    // The set is read once from far caches: the next row's first lines and the
    // lines a kilobyte ahead are asked for before they are mixed.
    if (i + 1 < n) {
      __builtin_prefetch(data[i + 1]);
      __builtin_prefetch(data[i + 1] + 8);
    }
    for (; f + 16 <= n_features; f += 16) {
      __builtin_prefetch(row + f + 128);
      __builtin_prefetch(row + f + 136);
      step(&l0, row + f);
      step(&l1, row + f + 4);
      step(&l2, row + f + 8);
      step(&l3, row + f + 12);
    }
    if (f + 4 <= n_features) step(&l0, row + f), f += 4;
    if (f + 4 <= n_features) step(&l1, row + f), f += 4;
    if (f + 4 <= n_features) step(&l2, row + f), f += 4;
    if (f < n_features) {
      double last[4] = {0.0, 0.0, 0.0, 0.0};
      std::memcpy(last, row + f, (n_features - f) * sizeof(double));
      step(&l3, last);
    }
    if (visit) visit(context, i);
  }
  for (const FingerprintLanes &l : {l0, l1, l2, l3})
    for (int k = 0; k < 4; k++) Mix(h, l[k]);
}

// The fingerprint read from every value of s; visit (when given) is called with
// each row in order once it is mixed.
unsigned long long MixSet(const EnsembleSet &s, void (*visit)(void *context, int i) = nullptr,
                          void *context = nullptr) {
  unsigned long long h = 0x243f6a8885a308d3ULL;
  bool whole = true;  // every feature inside the mask
  for (int f = 0; f < s.n_features; f++) {
    Mix(&h, s.features ? (s.features[f] != 0) : 1);
    whole &= !s.features || s.features[f] != 0;
  }
  if (!s.sparse && whole && set_fingerprint_in_lanes) {
    MixDenseRows(s.data, s.n, s.n_features, &h, visit, context);
    return h;
  }
  for (int i = 0; i < s.n; i++) {
    if (s.sparse) {
      Mix(&h, static_cast<unsigned long long>(s.sparse[i][0]));
      for (int k = 1; k <= s.sparse[i][0]; k++) {
        Mix(&h, static_cast<unsigned long long>(s.sparse[i][k]));
        Mix(&h, Bits(s.data[i][k]));
      }
    } else {
      // Four independent lanes a row: the values of a wide dense set are mixed
      // four at a time instead of in one long chain of multiplications; a
      // feature outside the mask counts as 0.
      const double *row = s.data[i];
      const int *features = s.features;
      unsigned long long lane[4] = {1, 2, 3, 4};
      auto step = [](unsigned long long *l, unsigned long long v) {
        const unsigned long long x = (*l ^ v) * 0x9e3779b97f4a7c15ULL;
        *l = x ^ (x >> 29);
      };
      int f = 0;
      if (whole) {
        // With every feature inside the mask (the common case) no value needs its
        // mask entry read.
        for (; f + 4 <= s.n_features; f += 4) {
          step(&lane[0], Bits(row[f]));
          step(&lane[1], Bits(row[f + 1]));
          step(&lane[2], Bits(row[f + 2]));
          step(&lane[3], Bits(row[f + 3]));
        }
      }
      auto value = [&](int f) { return features && !features[f] ? 0ULL : Bits(row[f]); };
      for (; f + 4 <= s.n_features; f += 4) {
        step(&lane[0], value(f));
        step(&lane[1], value(f + 1));
        step(&lane[2], value(f + 2));
        step(&lane[3], value(f + 3));
      }
      for (; f < s.n_features; f++) step(&lane[f & 3], value(f));
      for (unsigned long long v : lane) Mix(&h, v);
    }
    if (visit) visit(context, i);
  }
  return h;
}

// The fingerprint this thread's trainer told for the set it trains on.
thread_local SharedSetTold told_set;

bool KeepsEveryFeature(const int *features, int n_features) {
  for (int f = 0; features && f < n_features; f++)
    if (features[f] == 0) return false;
  return true;
}

// A mask keeping every feature is read as no mask at all: a trainer's own sets
// (CSBBoost's k-means lists) may leave out the caller's mask of all features.
bool IsToldSet(const EnsembleSet &s) {
  return told_set.told && told_set.data == s.data && told_set.n == s.n &&
         told_set.n_features == s.n_features && told_set.sparse == s.sparse &&
         (told_set.features == s.features || (KeepsEveryFeature(told_set.features, s.n_features) &&
                                              KeepsEveryFeature(s.features, s.n_features)));
}

// The fingerprint told for s (IsToldSet): taken here by the first thread that
// asks where it was told to be taken once, visiting the rows as it goes
// (*visited then true); s tells the same values as the told set, so its
// fingerprint is the told set's.
unsigned long long ToldFingerprint(const EnsembleSet &s, void (*visit)(void *context, int i),
                                   void *context, bool *visited) {
  *visited = false;
  SharedSetOnce *once = told_set.once;
  if (!once) return told_set.fingerprint;
  if (!once->taken.load(std::memory_order_acquire)) {
#pragma omp critical(shared_set_once)
    if (!once->taken.load(std::memory_order_relaxed)) {
      once->fingerprint = MixSet(s, visit, context);
      *visited = visit != nullptr;
      once->taken.store(true, std::memory_order_release);
    }
  }
  return once->fingerprint;
}

}  // namespace

unsigned long long SharedSetFingerprint(const EnsembleSet &s) {
  bool visited;
  return IsToldSet(s) ? ToldFingerprint(s, nullptr, nullptr, &visited) : MixSet(s);
}

unsigned long long SharedSetFingerprintVisitingRows(const EnsembleSet &s,
                                                   void (*visit)(void *context, int i),
                                                   void *context) {
  if (!IsToldSet(s)) return MixSet(s, visit, context);
  bool visited;
  const unsigned long long fingerprint = ToldFingerprint(s, visit, context, &visited);
  for (int i = 0; i < s.n && !visited; i++) visit(context, i);
  return fingerprint;
}

SharedSetTold TellSharedSetFingerprintOnce(const EnsembleSet &s, SharedSetOnce *once) {
  const SharedSetTold previous = told_set;
  told_set = SharedSetTold{s.data, s.n, s.n_features, s.sparse, s.features, 0, true, once};
  return previous;
}

SharedSetTold TellSharedSetFingerprint(const EnsembleSet &s, unsigned long long fingerprint) {
  const SharedSetTold previous = told_set;
  told_set =
      SharedSetTold{s.data, s.n, s.n_features, s.sparse, s.features, fingerprint, true, nullptr};
  return previous;
}

SharedSetTold TellSharedSetFingerprint(const EnsembleSet &s) {
  // Taken before the record changes: an outer telling of s serves it.
  return TellSharedSetFingerprint(s, SharedSetFingerprint(s));
}

void RestoreSharedSetFingerprint(const SharedSetTold &previous) { told_set = previous; }

void *HoldSharedSetValue(SharedSetPlace *place, const EnsembleSet &s,
                         void *(*build)(const EnsembleSet &s),
                         void (*release)(void *value, int n)) {
  return HoldSharedSetValue(place, s, SharedSetFingerprint(s), build, release);
}

void *HoldSharedSetValue(SharedSetPlace *place, const EnsembleSet &s,
                         unsigned long long fingerprint, void *(*build)(const EnsembleSet &s),
                         void (*release)(void *value, int n)) {
#pragma omp critical(shared_set_lock)
  if (!shared_lock_ready) {
    omp_init_lock(&shared_lock);
    shared_lock_ready = true;
  }
  SharedSetPlace &c = *place;
  void *value = nullptr;
  omp_set_lock(&shared_lock);
  const bool same = c.value && c.n == s.n && c.n_features == s.n_features &&
                    c.sparse == (s.sparse != nullptr) && c.fingerprint == fingerprint;
  if (!same && c.holders == 0) {
    if (c.value) c.release(c.value, c.n);
    c.value = build(s);
    c.release = release;
    c.n = s.n;
    c.n_features = s.n_features;
    c.sparse = s.sparse != nullptr;
    c.fingerprint = fingerprint;
  }
  if (c.value && (same || c.holders == 0)) {
    c.holders++;
    value = c.value;
  }
  omp_unset_lock(&shared_lock);
  return value;
}

void ReleaseSharedSetValue(SharedSetPlace *place) {
  omp_set_lock(&shared_lock);
  place->holders--;
  omp_unset_lock(&shared_lock);
}
