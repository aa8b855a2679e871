// The places of values shared by the trainers of sets with the same values.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "ensembles/shared-set.h"

namespace {

// Each build makes a new value; the test counts them.
int builds = 0;
void *BuildNumbered(const EnsembleSet &) { return new int(++builds); }
void FreeNumbered(void *value, int) { delete static_cast<int *>(value); }

// n rows of width F, each in its own block, and their pointers.
struct Rows {
  std::vector<std::vector<double>> values;
  std::vector<double *> rows;
  explicit Rows(const std::vector<std::vector<double>> &v) : values(v) {
    for (std::vector<double> &r : values) rows.push_back(r.data());
  }
  Rows(const Rows &other) : Rows(other.values) {}
  EnsembleSet Set(const int *features) {
    return EnsembleSet{rows.data(), static_cast<int>(rows.size()), nullptr,
                       static_cast<int>(values[0].size()), 2, nullptr, nullptr, features};
  }
};

// Whether holding the place for the set builds a new value.
bool Builds(SharedSetPlace *place, const EnsembleSet &s) {
  const int before = builds;
  EXPECT_NE(HoldSharedSetValue(place, s, BuildNumbered, FreeNumbered), nullptr);
  ReleaseSharedSetValue(place);
  return builds != before;
}

// n rows of width F of a few repeating values: scale * ((i F + f) mod modulus) + shift.
std::vector<std::vector<double>> PatternedValues(int n, int F, double scale, int modulus,
                                                 double shift) {
  std::vector<std::vector<double>> v(n, std::vector<double>(F));
  for (int i = 0; i < n; i++)
    for (int f = 0; f < F; f++) v[i][f] = scale * ((i * F + f) % modulus) + shift;
  return v;
}

double WithBit(double v, int bit) {
  unsigned long long b;
  std::memcpy(&b, &v, sizeof b);
  b ^= 1ULL << bit;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

}  // namespace

// A place keeps its value for a set of the same values wherever its rows lie, and
// builds anew for a set differing in one bit of one value, at every place of a row
// (in the blocks of sixteen and of four values, among a row's last values; the
// lowest bit, the sign of a zero, a NaN's payload), or in the order of its rows;
// under no mask or a mask keeping every feature, by either fingerprint. Under a
// mask leaving a feature out, a change there keeps the value.
TEST(SharedSetPlace, SetsDifferingInOneBitAreToldApart) {
  const int keep[37] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                        1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  for (const int lanes : {0, 1})
    for (const int F : {3, 23, 37})  // 23 = 16 + 4 + 3 values, 37 = 32 + 4 + 1
      for (const bool masked : {false, true}) {
        SCOPED_TRACE(testing::Message() << "lanes " << lanes << " F " << F << " mask " << masked);
        set_fingerprint_in_lanes = lanes;
        const int *features = masked ? keep : nullptr;
        std::vector<std::vector<double>> v(5, std::vector<double>(F));
        for (int i = 0; i < 5; i++)
          for (int f = 0; f < F; f++) v[i][f] = (i * F + f) % 7 == 0 ? 0.0 : 0.37 * (i * F + f) - 3.0;
        v[2][F - 1] = std::numeric_limits<double>::quiet_NaN();
        Rows base(v), copy(v);
        SharedSetPlace place;
        Builds(&place, base.Set(features));
        EXPECT_FALSE(Builds(&place, copy.Set(features)));
        for (int i = 0; i < 5; i++)
          for (int f = 0; f < F; f++)
            for (const int bit : {0, 63}) {
              Rows changed(v);
              changed.values[i][f] = WithBit(v[i][f], bit);
              EXPECT_TRUE(Builds(&place, changed.Set(features))) << i << " " << f << " " << bit;
              EXPECT_TRUE(Builds(&place, base.Set(features))) << i << " " << f << " " << bit;
            }
        Rows swapped(v);
        std::swap(swapped.rows[0], swapped.rows[3]);
        EXPECT_TRUE(Builds(&place, swapped.Set(features)));
        place.release(place.value, place.n);
      }
  set_fingerprint_in_lanes = 1;
  // A value outside the mask is not read.
  std::vector<std::vector<double>> v(4, std::vector<double>(6, 1.5));
  const int mask[6] = {1, 1, 0, 1, 1, 1};
  Rows base(v), changed(v);
  changed.values[1][2] = 9.0;
  SharedSetPlace place;
  Builds(&place, base.Set(mask));
  EXPECT_FALSE(Builds(&place, changed.Set(mask)));
  EXPECT_TRUE(Builds(&place, changed.Set(nullptr)));
  place.release(place.value, place.n);
}

// A hold told the set's fingerprint finds the value a hold that takes the
// fingerprint itself built, and the other way round, for sets of either
// fingerprint road; a set differing in one value is told apart by its own.
TEST(SharedSetPlace, FingerprintTakenOnceServesEveryHold) {
  for (const int lanes : {0, 1}) {
    SCOPED_TRACE(testing::Message() << "lanes " << lanes);
    set_fingerprint_in_lanes = lanes;
    std::vector<std::vector<double>> v(6, std::vector<double>(21));
    for (int i = 0; i < 6; i++)
      for (int f = 0; f < 21; f++) v[i][f] = 0.25 * ((i * 21 + f) % 11) - 1.0;
    Rows base(v), copy(v), changed(v);
    changed.values[4][19] = WithBit(v[4][19], 0);
    auto builds_told = [](SharedSetPlace *place, const EnsembleSet &s) {
      const int before = builds;
      EXPECT_NE(HoldSharedSetValue(place, s, SharedSetFingerprint(s), BuildNumbered, FreeNumbered),
                nullptr);
      ReleaseSharedSetValue(place);
      return builds != before;
    };
    SharedSetPlace place;
    EXPECT_TRUE(Builds(&place, base.Set(nullptr)));
    EXPECT_FALSE(builds_told(&place, copy.Set(nullptr)));
    EXPECT_TRUE(builds_told(&place, changed.Set(nullptr)));
    EXPECT_FALSE(Builds(&place, changed.Set(nullptr)));
    EXPECT_TRUE(Builds(&place, base.Set(nullptr)));
    EXPECT_NE(SharedSetFingerprint(base.Set(nullptr)), SharedSetFingerprint(changed.Set(nullptr)));
    place.release(place.value, place.n);
  }
  set_fingerprint_in_lanes = 1;
}

// A fingerprint told for a set is served for that set alone: a set differing in its
// rows array, its counts or its mask (other than by a mask keeping every feature)
// takes its own, the same one as with nothing told; only the telling thread is
// served it; a nested telling stands in for the outer one until restored, and the
// last restore ends them. (The told set's rows are written below only to show
// whose fingerprint is served.)
TEST(SharedSetPlace, ToldFingerprintServesItsSetAlone) {
  std::vector<std::vector<double>> v(6, std::vector<double>(21));
  for (int i = 0; i < 6; i++)
    for (int f = 0; f < 21; f++) v[i][f] = 0.5 * ((i * 21 + f) % 13) - 2.0;
  Rows base(v), copy(v), other(v);
  other.values[3][7] = 4.0;
  const int leave_one[21] = {1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  EnsembleSet fewer_rows = base.Set(nullptr), fewer_features = base.Set(nullptr);
  fewer_rows.n--;
  fewer_features.n_features--;
  const EnsembleSet cases[] = {base.Set(nullptr), copy.Set(nullptr), other.Set(nullptr),
                               fewer_rows,        fewer_features,    base.Set(leave_one)};
  std::vector<unsigned long long> own;
  for (const EnsembleSet &s : cases) own.push_back(SharedSetFingerprint(s));
  const SharedSetTold none = TellSharedSetFingerprint(base.Set(nullptr));
  for (int k = 0; k < 6; k++) EXPECT_EQ(SharedSetFingerprint(cases[k]), own[k]) << "case " << k;
  EXPECT_NE(own[2], own[0]);
  EXPECT_NE(own[3], own[0]);
  EXPECT_NE(own[4], own[0]);
  EXPECT_NE(own[5], own[0]);

  base.values[1][2] = 9.0;  // served the told fingerprint, not the rows' own
  EXPECT_EQ(SharedSetFingerprint(base.Set(nullptr)), own[0]);
  // A mask keeping every feature reads as none; one leaving a feature out does not.
  const int keep_all[21] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  EXPECT_EQ(SharedSetFingerprint(base.Set(keep_all)), own[0]);
  EXPECT_NE(SharedSetFingerprint(base.Set(leave_one)), own[0]);
  EXPECT_NE(SharedSetFingerprint(base.Set(leave_one)), own[5]);
  unsigned long long elsewhere = own[0];
  bool other_thread = false;
#pragma omp parallel num_threads(2)
  {
    if (omp_get_thread_num() == 1) {
      elsewhere = SharedSetFingerprint(base.Set(nullptr));
      other_thread = true;
    }
  }
  if (other_thread) {
    EXPECT_NE(elsewhere, own[0]);
  }

  const SharedSetTold base_told = TellSharedSetFingerprint(other.Set(nullptr));
  EXPECT_EQ(SharedSetFingerprint(other.Set(nullptr)), own[2]);
  EXPECT_NE(SharedSetFingerprint(base.Set(nullptr)), own[0]);
  RestoreSharedSetFingerprint(base_told);
  EXPECT_EQ(SharedSetFingerprint(base.Set(nullptr)), own[0]);
  RestoreSharedSetFingerprint(none);
  EXPECT_NE(SharedSetFingerprint(base.Set(nullptr)), own[0]);
}

// The fingerprint taken while visiting the rows is the set's fingerprint, by
// either road, under no mask, one keeping every feature and one leaving a
// feature out, and every row is visited once, in order; under a telling (also
// one given a fingerprint already taken) the told fingerprint is returned and
// every row still visited.
TEST(SharedSetPlace, FingerprintVisitingRowsIsTheSetsFingerprint) {
  Rows base(PatternedValues(7, 23, 0.75, 9, -1.5)), other(base);
  other.values[5][22] = 8.0;
  const int keep_all[23] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  int leave_one[23];
  std::copy(keep_all, keep_all + 23, leave_one);
  leave_one[9] = 0;
  const auto visited = [](const EnsembleSet &s, std::vector<int> *order) {
    order->clear();
    return SharedSetFingerprintVisitingRows(
        s, [](void *list, int i) { static_cast<std::vector<int> *>(list)->push_back(i); }, order);
  };
  std::vector<int> all(7), order;
  for (int i = 0; i < 7; i++) all[i] = i;
  for (const int lanes : {0, 1})
    for (const int *features : {static_cast<const int *>(nullptr), keep_all,
                                static_cast<const int *>(leave_one)}) {
      SCOPED_TRACE(testing::Message() << "lanes " << lanes << " mask " << (features != nullptr));
      set_fingerprint_in_lanes = lanes;
      EXPECT_EQ(visited(base.Set(features), &order), SharedSetFingerprint(base.Set(features)));
      EXPECT_EQ(order, all);
      EXPECT_EQ(visited(other.Set(features), &order), SharedSetFingerprint(other.Set(features)));
      EXPECT_EQ(order, all);
    }
  set_fingerprint_in_lanes = 1;
  const unsigned long long own = SharedSetFingerprint(base.Set(nullptr)),
                           others = SharedSetFingerprint(other.Set(nullptr));
  ASSERT_NE(own, others);
  // Told the other set's fingerprint for base's rows: that one is served.
  const SharedSetTold none = TellSharedSetFingerprint(base.Set(nullptr), others);
  EXPECT_EQ(visited(base.Set(keep_all), &order), others);
  EXPECT_EQ(order, all);
  EXPECT_EQ(visited(other.Set(nullptr), &order), others);
  RestoreSharedSetFingerprint(none);
  EXPECT_EQ(visited(base.Set(nullptr), &order), own);
  EXPECT_EQ(order, all);
}

// A fingerprint told to be taken once serves the told set alone (others take
// their own), is taken at the first ask (none taken while nobody asks) with the
// rows visited by that ask alone, is the set's own fingerprint by either way of
// asking and under a mask keeping every feature, and is then served to every
// thread told the same record (the told set's rows are written below only to
// show that the first fingerprint taken is served).
TEST(SharedSetPlace, FingerprintToldOnceIsTakenAtTheFirstAsk) {
  const std::vector<std::vector<double>> v = PatternedValues(9, 19, 0.25, 11, -1.0);
  Rows base(v), other(v);
  other.values[8][18] = 3.0;
  const int keep_all[19] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  const unsigned long long own = SharedSetFingerprint(base.Set(nullptr)),
                           others = SharedSetFingerprint(other.Set(nullptr));
  ASSERT_NE(own, others);
  std::vector<int> all(9), order;
  for (int i = 0; i < 9; i++) all[i] = i;
  const auto visit = [](void *list, int i) { static_cast<std::vector<int> *>(list)->push_back(i); };
  // What each of `threads` threads told the record for s is served for a set of
  // the same rows under `features`.
  const auto served_to_threads = [](int threads, const EnsembleSet &s, const int *features,
                                    SharedSetOnce *once) {
    std::vector<unsigned long long> served(threads, 0);
#pragma omp parallel for num_threads(threads)
    for (int t = 0; t < threads; t++) {
      const SharedSetTold outer = TellSharedSetFingerprintOnce(s, once);
      EnsembleSet asked = s;
      asked.features = features;
      served[t] = SharedSetFingerprint(asked);
      RestoreSharedSetFingerprint(outer);
    }
    return served;
  };
  for (const bool visiting : {false, true}) {
    SCOPED_TRACE(visiting ? "asked visiting rows" : "asked alone");
    SharedSetOnce once;
    const SharedSetTold none = TellSharedSetFingerprintOnce(base.Set(keep_all), &once);
    EXPECT_EQ(SharedSetFingerprint(other.Set(nullptr)), others);
    EXPECT_FALSE(once.taken.load());
    order.clear();
    EXPECT_EQ(visiting ? SharedSetFingerprintVisitingRows(base.Set(nullptr), visit, &order)
                       : SharedSetFingerprint(base.Set(nullptr)),
              own);
    EXPECT_TRUE(once.taken.load());
    if (visiting) {
      EXPECT_EQ(order, all);
    }
    base.values[4][6] = 7.0;
    order.clear();
    EXPECT_EQ(SharedSetFingerprintVisitingRows(base.Set(nullptr), visit, &order), own);
    EXPECT_EQ(order, all);
    EXPECT_EQ(served_to_threads(3, base.Set(nullptr), keep_all, &once),
              std::vector<unsigned long long>(3, own));
    RestoreSharedSetFingerprint(none);
    EXPECT_NE(SharedSetFingerprint(base.Set(nullptr)), own);
    base.values[4][6] = v[4][6];
  }
  // Threads told one record before anyone asks all get the one fingerprint.
  SharedSetOnce once;
  EXPECT_EQ(served_to_threads(4, other.Set(nullptr), nullptr, &once),
            std::vector<unsigned long long>(4, others));
}
