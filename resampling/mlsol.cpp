// MLSOL: synthetic oversampling guided by the local label distribution.
//
// Seeds are drawn with probability proportional to w (Part of the local label
// distribution shared with MLUL): instances on the minority side of labels whose
// neighbours disagree with them weigh most. Each label of a synthetic instance is
// taken from the seed or the partner by the seed's type for that label (safe,
// borderline, rare, outlier) and the new instance's relative distance to the two.
#include "resampling/mlsol.h"

#include <cmath>
#include <cstdint>
#include <utility>

#include "core/constants.h"
#include "core/dataset-search.h"
#include "core/distance.h"
#include "core/error.h"
#include "core/matrix.h"
#include "core/random.h"
#include "multilabel/mlknn.h"
#include "resampling/remedial.h"
#include "resampling/resampling-common.h"

namespace {

// Label thresholds by instance type; the majority type takes its partner's.
constexpr double kTypeThreshold[] = {0.5, 0.75, 1.00001, -0.00001};

// Smallest magnitude of a value stored in a sparse row.
constexpr double kSparsePresence = 1e-6;

// The comparisons are strict, so a boundary value falls into the harder type: 0.3 is borderline,
// 0.7 is rare and 1.0 is an outlier. The side is tested first, so c has no effect on the majority
// side.
int TypeOf(int minority_side, double c) {
  if (!minority_side) return MLSOL_MAJORITY;
  if (c < 0.3) return MLSOL_SAFE;
  if (c < 0.7) return MLSOL_BORDERLINE;
  if (c < 1.0) return MLSOL_RARE;
  return MLSOL_OUTLIER;
}

// The result is compared with a relative distance between 0 and 1. The rare threshold lies above
// that range, so a rare reference always passes on its own value; the outlier threshold lies below
// it, so an outlier reference always yields to the other instance. The range check keeps
// MLSOL_MAJORITY, whose value is 4, from indexing past the four entries.
double Threshold(int type) {
  return type >= 0 && type < MLSOL_MAJORITY ? kTypeThreshold[type] : 0.0;
}

}  // namespace

// The features come first because the labels depend on the distances from the finished row x to s
// and c. T has rows only for the instances it was built from, so s and c must be among those and
// not synthetic ones.
void CreateInstance(int s, int c, int **T, double ***data, int ***labels, int ***in_index,
                    int **n_labels, int x, int features, const int *feature_mask, int label_count) {
  const bool sparse = in_index != nullptr && *in_index != nullptr;
  const size_t grown = static_cast<size_t>(x) + 1;
  ResizeOrExit(data, grown, "CreateInstance", "*data");
  if (sparse) {
    ResizeOrExit(in_index, grown, "CreateInstance", "*index");
    AllocateOrExit(&(*data)[x], static_cast<uint32_t>(features) + 1, "CreateInstance",
                   "(*data)[instances]");
    // Position 0 holds the count and a -1 closes the list, hence two more ints than features. With
    // 4 features, a full row uses positions 0 to 5, while its values use 0 to 4.
    AllocateOrExit(&(*in_index)[x], static_cast<uint32_t>(features) + 2, "CreateInstance",
                   "(*index)[instances]");
    const int *a = (*in_index)[s];
    const int *b = (*in_index)[c];
    double *values = (*data)[x];
    int *index = (*in_index)[x];
    int i = 1, j = 1, stored = 0;
    while (i <= a[0] || j <= b[0]) {
      const int fa = i <= a[0] ? a[i] : features + 1;
      const int fb = j <= b[0] ? b[j] : features + 1;
      const int f = fa < fb ? fa : fb;
      // A row advances only when it holds feature f; otherwise it contributes 0. If s holds
      // feature 3 with value 2 and c lacks it, u = 0.25 gives 2 + 0.25 (0 - 2) = 1.5.
      const double vs = fa == f ? (*data)[s][i++] : 0.0;
      const double vc = fb == f ? (*data)[c][j++] : 0.0;
      const double u = RandomUniform();
      double value = vs + u * (vc - vs);
      // A mask entry of 0 brings the value below the storage limit, so the feature is left out of
      // the row. The random number is drawn before this, so the mask does not change how many
      // draws are used.
      if (feature_mask != nullptr) value *= feature_mask[f - 1];
      // Negative values are kept as well: a SparseRow holds every value of
      // magnitude 1e-6 or more.
      if (std::fabs(value) >= kSparsePresence) {
        stored++;
        values[stored] = value;
        index[stored] = f;
      }
    }
    values[0] = 0.0;
    index[0] = stored;
    index[stored + 1] = -1;
  } else {
    AllocateOrExit(&(*data)[x], static_cast<uint32_t>(features), "CreateInstance",
                   "(*data)[instances+i]");
    for (int f = 0; f < features; f++) {
      const double u = RandomUniform();
      (*data)[x][f] = (*data)[s][f] + u * ((*data)[c][f] - (*data)[s][f]);
    }
  }
  ResizeOrExit(labels, grown, "CreateInstance", "*labels");
  ResizeOrExit(n_labels, grown, "CreateInstance", "*n_labels");
  AllocateOrExit(&(*labels)[x], static_cast<uint32_t>(label_count), "CreateInstance",
                 "(*labels)[instances]");

  // Taken only now, after the resize above that may have moved the array.
  int **index = sparse ? *in_index : nullptr;
  const double d1 = EuclideanDistanceSparseDataSubspace((*data)[s], (*data)[x], features,
                                                        sparse ? index[s] : nullptr,
                                                        sparse ? index[x] : nullptr, feature_mask);
  const double d2 = EuclideanDistanceSparseDataSubspace((*data)[c], (*data)[x], features,
                                                        sparse ? index[c] : nullptr,
                                                        sparse ? index[x] : nullptr, feature_mask);
  // Runs from 0 at the seed to 1 at the partner: d1 = 1 and d2 = 3 give 0.25. Both distances are
  // zero when, for example, the seed is its own partner, and the test then avoids dividing by
  // zero.
  double cd = d1 + d2 > 0.0 ? d1 / (d1 + d2) : 0.0;
  int seed = s, partner = c;
  int count = 0;
  for (int j = 0; j < label_count; j++) {
    const bool vs = LabelInList(j, (*labels)[seed], (*n_labels)[seed]) != 0;
    const bool vc = LabelInList(j, (*labels)[partner], (*n_labels)[partner]) != 0;
    bool value;
    if (vs == vc) {
      value = vs;
    } else if (T[seed][j] == MLSOL_MAJORITY) {
      // The minority instance becomes the reference, and cd is measured from it.
      const double threshold = Threshold(T[partner][j]);
      // cd and the two roles must change together, and the change lasts for the remaining labels.
      // The threshold, vs and vc were read before the swap, so vc belongs to the new reference.
      // With cd = 0.25 and a borderline partner, cd becomes 0.75, which its threshold of 0.75
      // still reaches, so x takes vc.
      cd = 1.0 - cd;
      std::swap(seed, partner);
      value = threshold >= cd ? vc : vs;
    } else {
      value = Threshold(T[seed][j]) >= cd ? vs : vc;
    }
    if (value) (*labels)[x][count++] = j;
  }
  if (count == 0 && label_count > 0) {
    (*labels)[x][0] = static_cast<int>(label_count * RandomUniform());
    count = 1;
  }
  (*n_labels)[x] = count;
}

// Everything that describes the neighbourhoods (knns, T, w) is computed once over the n instances
// at entry, before the first row is added. Later appends leave the positions of those instances
// unchanged, so the tables stay valid throughout the sampling loop.
void MLSOLOversampling(int *instances, double ***data, int ***labels, int **n_labels,
                       int label_count, int features, double p, int ***in_index, int k,
                       const int *feature_mask) {
  const int n = *instances;
  const int L = label_count;
  if (k < 0) k = 0;
  // Good only until the first CreateInstance call, which may move the array; the neighbour
  // searches that use it are all finished by then.
  int **index = in_index != nullptr ? *in_index : nullptr;
  int **knns;
  // One extra column makes room for the instance itself. With k = 3 a row (i, a, b, c) becomes (c,
  // a, b, c), and later code reads just its first k entries.
  AllocateIntegerMatrix(&knns, n, k + 1);
  for (int i = 0; i < n; i++) {
    GetkNeighborsForML((*data)[i], *data, n, index, features, index != nullptr ? index[i] : nullptr,
                       k + 1, knns[i], nullptr, nullptr, i, false, nullptr, L, nullptr, 0,
                       feature_mask);
    // The search returns the instance itself first.
    knns[i][0] = knns[i][k];
  }
  int *minority;
  double **C, **S;
  double *w;
  ALLOCATE(minority, L);
  AllocateScalarMatrix(&C, n, L);
  AllocateScalarMatrix(&S, n, L);
  AllocateOrExit(&w, static_cast<uint32_t>(n), "MLULUndersampling", "w");
  ComputeLocalLabelDistribution(n, *labels, *n_labels, L, knns, k, minority, C, S, w);
  int **T;
  AllocateOrExit(&T, static_cast<uint32_t>(n), "MLSOlOversampling", "T");
  for (int i = 0; i < n; i++) {
    AllocateOrExit(&T[i], static_cast<uint32_t>(L), "MLSOlOversampling", "T");
    for (int j = 0; j < L; j++) {
      const int value = LabelInList(j, (*labels)[i], (*n_labels)[i]) ? 1 : 0;
      // An instance is on the minority side of label j when its 0 or 1 equals minority[j], so
      // lacking a label can be the minority side too.
      T[i][j] = TypeOf(value == minority[j], C[i][j]);
    }
  }
  FreeScalarMatrix(&C, n);
  FreeScalarMatrix(&S, n);
  // Turns the weights into running totals for the roulette: 0.2, 0.5, 0.3 become 0.2, 0.7, 1.0.
  // The individual weights are gone after this.
  for (int i = 1; i < n; i++) w[i] += w[i - 1];

  // The product is truncated, so 150 instances with p = 0.25 give 37.
  const int synthetic = n > 0 ? static_cast<int>(n * p) : 0;
  int *held;
  ALLOCATE(held, k > 0 ? k : 1);
  for (int t = 0; t < synthetic; t++) {
    const int seed = RouletteSelection(w, n);
    const double u = RandomUniform();
    int found = 0;
    for (int m = 0; m < k; m++) {
      // A missing neighbour can stand in front, since the last entry of the row was copied into
      // position 0, so the valid ones are gathered first. For a row (-1, 8, 12), held is 8, 12 and
      // u = 0.6 picks 12. The number u is drawn even when no neighbour exists.
      if (knns[seed][m] >= 0) held[found++] = knns[seed][m];
    }
    int partner = seed;
    if (found == k && k > 0) {
      partner = knns[seed][static_cast<int>(u * k)];
    } else if (found > 0) {
      partner = held[static_cast<int>(u * found)];
    }
    CreateInstance(seed, partner, T, data, labels, in_index, n_labels, *instances, features,
                   feature_mask, L);
    (*instances)++;
  }
  FREE(held);
  // T and knns have one row per instance at entry, so n is used here and not the raised
  // *instances.
  FreeIntegerMatrix(&T, n);
  FreeIntegerMatrix(&knns, n);
  FREE(minority);
  FREE(w);
}
