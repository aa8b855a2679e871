// A value built from a training set (its column index, the distances between its
// instances), shared by every trainer of a set with the same values: the labels of
// binary relevance train on one set of rows, so it is built once for all of them.
// A place is told apart by what its value is built from (the counts, the feature
// mask, every value of the rows), never by where the rows lie, and its value stays
// until a set of other values needs the place while no trainer holds it.
#pragma once

#include <atomic>

#include "ensembles/members.h"

struct SharedSetPlace {
  void *value = nullptr;
  int n = 0, n_features = 0;
  bool sparse = false;
  unsigned long long fingerprint = 0;
  int holders = 0;
  void (*release)(void *value, int n) = nullptr;  // frees value
};

// The value of `place` for s: the one there when it was built from a set of the
// same values, otherwise build(s) (freed later by release(value, s.n)) when no
// trainer holds the place; NULL when another set's value is held there or build
// gives NULL. Each value taken is given back by ReleaseSharedSetValue; it is
// read-only while held. Safe to call from several threads at once.
void *HoldSharedSetValue(SharedSetPlace *place, const EnsembleSet &s,
                         void *(*build)(const EnsembleSet &s),
                         void (*release)(void *value, int n));
void ReleaseSharedSetValue(SharedSetPlace *place);

// What HoldSharedSetValue tells s apart by (everything the shared values read of
// it): a trainer holding several places for one set takes it once and hands it
// to each hold, which then need not read the whole set again.
unsigned long long SharedSetFingerprint(const EnsembleSet &s);
void *HoldSharedSetValue(SharedSetPlace *place, const EnsembleSet &s,
                         unsigned long long fingerprint, void *(*build)(const EnsembleSet &s),
                         void (*release)(void *value, int n));

// A trainer that holds several places for one set, itself and through its
// members on its own thread, takes the set's fingerprint once: from
// TellSharedSetFingerprint(s) until the record it returns is given back to
// RestoreSharedSetFingerprint, SharedSetFingerprint of a set of s's rows array,
// counts, sparse array and feature mask (or another mask, where both keep every
// feature) gives the fingerprint taken when it was told, on the telling thread
// (other threads take their own). The trainer vouches that no row of s is
// written meanwhile. A telling inside another stands in for it until restored.
struct SharedSetOnce;
struct SharedSetTold {
  double *const *data = nullptr;
  int n = 0, n_features = 0;
  int *const *sparse = nullptr;
  const int *features = nullptr;
  unsigned long long fingerprint = 0;
  bool told = false;
  SharedSetOnce *once = nullptr;  // where the fingerprint is taken, when not yet given
};
SharedSetTold TellSharedSetFingerprint(const EnsembleSet &s);
void RestoreSharedSetFingerprint(const SharedSetTold &previous);
// The same telling of a fingerprint of s already taken.
SharedSetTold TellSharedSetFingerprint(const EnsembleSet &s, unsigned long long fingerprint);

// A caller whose several threads train on one set (binary relevance's labels)
// tells each thread's trainers of s a fingerprint taken once for them all: by
// the first trainer that asks for it (while the others wait), none at all when
// no trainer asks. The record lives as long as any thread's telling; a telling
// of s's fingerprint inside it stands in for it as above.
struct SharedSetOnce {
  unsigned long long fingerprint = 0;
  std::atomic<bool> taken{false};
};
SharedSetTold TellSharedSetFingerprintOnce(const EnsembleSet &s, SharedSetOnce *once);

// SharedSetFingerprint of s, calling visit(context, i) for every row i in order
// as soon as the fingerprint has read it: a trainer that reads each row once
// anyway reads it while it is near, rather than the whole set a second time.
unsigned long long SharedSetFingerprintVisitingRows(const EnsembleSet &s,
                                                   void (*visit)(void *context, int i),
                                                   void *context);

// A dense set with every feature inside its mask is told apart by the stream of
// its values mixed in vector lanes (1, the default); 0 mixes them row by row, four
// scalar lanes a row (tests). Either tells apart the same sets.
extern int set_fingerprint_in_lanes;
