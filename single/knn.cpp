// k-nearest-neighbour rule (Cover and Hart, "Nearest neighbor pattern
// classification", 1967): x takes the majority class of its k nearest training
// instances under the Euclidean distance. The sorted nearest list below is the
// search of every member of the k-NN family (the votes from caches, the reverse
// k-NN radii and the k search): k slots kept in increasing distance, a candidate
// entering only when strictly nearer than the k-th.
#include "single/knn.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "core/constants.h"
#include "core/distance.h"
#include "core/error.h"
#include "core/names.h"
#include "core/parameters.h"
#include "single/knn-blocks.h"
#include "single/knn-cv.h"
#include "single/learner-family.h"
#include "single/reverse-knn.h"

bool LearnerKeepsTrainingClasses(int learner_id) {
  return learner_id == LEARNER_K_NN || learner_id == LEARNER_1_NN || learner_id == LEARNER_RK_NN;
}

void ClearNearestList(int *slot_index, double *slot_distance, int k) {
  for (int s = 0; s < k; s++) {
    slot_index[s] = -1;
    slot_distance[s] = kAbsentDistance;
  }
}

double OfferNearest(int *slot_index, double *slot_distance, int k, int i, double d) {
  if (!(d < slot_distance[k - 1])) return slot_distance[k - 1];
  int p = 0;
  while (slot_distance[p] < d) p++;
  for (int s = k - 1; s > p; s--) {
    slot_index[s] = slot_index[s - 1];
    slot_distance[s] = slot_distance[s - 1];
  }
  slot_index[p] = i;
  slot_distance[p] = d;
  return slot_distance[k - 1];
}

int SearchNearestList(const double *x, double **rows, const int *mask_features, int n, int k,
                      int features, const int *instance_mask, int **index, const int *x_index,
                      int *slot_index, double *slot_distance) {
  if (k <= 0) return 0;
  ClearNearestList(slot_index, slot_distance, k);
  double worst = kAbsentDistance;
  auto offer = [&](int i) {
    const double d = EuclideanDistanceSparseDataSubspace(x, rows[i], features, x_index,
                                                         index ? index[i] : nullptr, mask_features);
    if (d < worst) worst = OfferNearest(slot_index, slot_distance, k, i, d);
  };
  auto admissible = [&](int i) { return instance_mask == nullptr || instance_mask[i] != 0; };
  // Within an open block only the rows that can be among the k nearest are
  // offered, still in increasing row order: every row left out is strictly
  // further than the k-th, so it would not have entered the list. A list that the
  // block found for the same query, rows and masks is that list again.
  BlockDistances block;
  const bool served =
      FindBlockDistances(x, x_index, rows, index, n, features, mask_features, &block);
  if (!served || !RecallNearestList(block, k, features, mask_features, instance_mask, slot_index,
                                    slot_distance)) {
    std::unique_ptr<int[]> candidates;
    int m = -1;
    if (served) {
      candidates.reset(new int[n]);
      m = NearestCandidates(block, k, admissible, admissible, candidates.get());
    }
    if (m >= 0) {
      std::unique_ptr<double[]> distance(new double[m > 0 ? m : 1]);
      EuclideanDistancesSparseDataSubspace(x, rows, candidates.get(), m, features, x_index, index,
                                           mask_features, distance.get());
      for (int c = 0; c < m; c++)
        if (distance[c] < worst)
          worst = OfferNearest(slot_index, slot_distance, k, candidates[c], distance[c]);
    } else {
      for (int i = 0; i < n && worst > 0.0; i++)
        if (admissible(i)) offer(i);
    }
    if (served)
      RememberNearestList(block, k, features, mask_features, instance_mask, slot_index,
                          slot_distance);
  }
  int filled = 0;
  while (filled < k && slot_index[filled] != -1) filled++;
  return filled;
}

int NearestListFromLongerList(const int *rows, const double *distances, int filled, int width,
                              int k, int *slot_index, double *slot_distance) {
  if (k <= 0) return 0;
  if (filled >= width && k < width) {
    // A row offered beyond the k-th distance either finds room behind every nearer
    // slot or is dropped again, so leaving such rows out changes nothing; rows at
    // the k-th distance, though, may be missing from a list full at that distance.
    std::vector<double> sorted(distances, distances + filled);
    std::nth_element(sorted.begin(), sorted.begin() + (k - 1), sorted.end());
    const double kth = sorted[k - 1];
    const double largest = *std::max_element(sorted.begin() + (k - 1), sorted.end());
    if (!(kth < largest)) return -1;
  }
  ClearNearestList(slot_index, slot_distance, k);
  for (int s = 0; s < filled; s++)
    if (distances[s] < slot_distance[k - 1])
      OfferNearest(slot_index, slot_distance, k, rows[s], distances[s]);
  int count = 0;
  while (count < k && slot_index[count] != -1) count++;
  return count;
}

namespace {

// First class with the most votes; 0 with one class or fewer.
int MajorityClass(const int *counts, int classes) {
  int best = 0;
  for (int c = 1; c < classes; c++)
    if (counts[c] > counts[best]) best = c;
  return best;
}

}  // namespace

int kNNCategory(const double *x, double **rows, const int *mask, int n, int k, int features,
                const int *labels, int classes, int *neighbours, const int *instance_mask,
                int *votes, int **neighbors_cache, int cache_row, int **index, const int *x_index) {
  std::vector<int> counts(classes > 0 ? classes : 1, 0);
  for (int s = 0; s < k; s++) neighbours[s] = -1;

  if (k > 0 && neighbors_cache != nullptr) {
    const int *order = neighbors_cache[cache_row];
    int taken = 0;
    for (int p = 0; p < n && taken < k; p++) {
      const int j = order[p];
      if (instance_mask && instance_mask[j] == 0) continue;
      neighbours[taken++] = j;
      counts[labels[j]]++;
    }
  } else if (k > 0) {
    std::vector<double> distance(k);
    const int filled = SearchNearestList(x, rows, mask, n, k, features, instance_mask, index,
                                         x_index, neighbours, distance.data());
    for (int s = 0; s < filled; s++) counts[labels[neighbours[s]]]++;
  }

  if (votes)
    for (int c = 0; c < classes; c++) votes[c] = counts[c];
  return MajorityClass(counts.data(), classes);
}

double NearestNeighbourMargin(const double *x, int true_class, const int *mask, double **rows,
                              int n, int features, const int *labels, const int *instance_mask,
                              const int *x_index, int **index) {
  double same = kAbsentDistance, other = kAbsentDistance;
  for (int i = 0; i < n; i++) {
    if (instance_mask && instance_mask[i] == 0) continue;
    const double d = EuclideanDistanceSparseDataSubspace(x, rows[i], features, x_index,
                                                         index ? index[i] : nullptr, mask);
    if (labels[i] == true_class) {
      if (d < same) same = d;
    } else if (d < other) {
      other = d;
    }
  }
  const bool found_same = same < kAbsentDistance, found_other = other < kAbsentDistance;
  if (found_same && found_other) return other - same;
  if (found_other) return other > kRatioDenominatorMinimum ? -1.0 / other : -1.0;
  if (found_same) return same > kRatioDenominatorMinimum ? 1.0 / same : 1.0;
  return 0.0;
}

double kNearestNeighbourMargin(const double *x, int true_class, const int *mask, double **rows,
                               int n, int features, int k, const int *labels, int classes,
                               const int *instance_mask, const int *x_index, int **index) {
  if (k == 1)
    return NearestNeighbourMargin(x, true_class, mask, rows, n, features, labels, instance_mask,
                                  x_index, index);
  if (k <= 0) return 0.0;
  std::vector<int> slot(k);
  std::vector<double> distance(k);
  const int filled = SearchNearestList(x, rows, mask, n, k, features, instance_mask, index, x_index,
                                       slot.data(), distance.data());
  std::vector<double> votes(classes > 0 ? classes : 1, 0.0);
  for (int s = 0; s < filled; s++) votes[labels[slot[s]]] += 1.0;
  double best_other = 0.0;
  for (int c = 0; c < classes; c++)
    if (c != true_class && votes[c] > best_other) best_other = votes[c];
  const double own = (true_class >= 0 && true_class < classes) ? votes[true_class] : 0.0;
  return (own - best_other) / k;
}

void kNNOfOneClass(const double *x, double **rows, int which_class, int n, int k, int features,
                   const int *labels, int *neighbours) {
  double *dist = nullptr;
  ALLOCATE(dist, n);
  if (k > 0) {
    ClearNearestList(neighbours, dist, k);
    double worst = kAbsentDistance;
    for (int i = 0; i < n && worst > 0.0; i++) {
      if (labels[i] != which_class) continue;
      const double d = EuclideanDistance(x, rows[i], features);
      if (d < worst) worst = OfferNearest(neighbours, dist, k, i, d);
    }
  }
  FREE(dist);
}

// ---- The records of the learner table ---------------------------------------------
// k-NN, 1-NN and reverse k-NN keep a KNNModel in the model slot; the first two
// keep only k and n and consult the training set handed to every output.

static KNNModel *NewKNNModel() {
  KNNModel *model = nullptr;
  AllocateOrExit(&model, 1, "ClassifierTraining", "learner->knn");
  *model = KNNModel{};
  return model;
}

// Rows of a lazy model's training set to consult: the model's own count, never
// more than the caller hands over.
static int LazyCount(const KNNModel *m, int nT) { return m->n < nT ? m->n : nT; }

// The labels of the training set a lazy model consults. A caller that hands over
// no labels (the transformations that keep none refuse lazy bases and ensembles of
// lazy members beforehand) cannot have its answer: the run ends with status 1
// instead of reading through a NULL array.
static const int *LazyLabels(const LearnerQuery &q) {
  if (q.TL == nullptr)
    OnErrorExit(kNotYetImplemented,
                "Nearest-neighbour learners answer only with the labels of their training set "
                "(not as members of an ensemble under a multi-label transformation)");
  return q.TL;
}

void KeepTrainingSample(KNNModel *model, double **rows, int *classes, int **index, int *mask) {
  model->sample_rows = rows;
  model->sample_classes = classes;
  model->sample_index = index;
  model->sample_mask = mask;
}

// The training set a lazy model votes with: its own capped sample when it keeps
// one (no neighbour cache then: the cache's rows number the caller's set), else
// the set the caller hands over.
static LearnerQuery ModelTrainingSet(const KNNModel *m, const LearnerQuery &q) {
  if (m->sample_rows == nullptr) return q;
  LearnerQuery own = q;
  own.T = m->sample_rows;
  own.nT = m->n;
  own.TL = m->sample_classes;
  own.TM = m->sample_mask;
  own.TI = m->sample_index;
  own.neighbors_cache = nullptr;
  own.cache_row = -1;
  return own;
}

static void ReleaseTrainingSample(KNNModel *m) {
  if (m->sample_rows) FREE(m->sample_rows);
  if (m->sample_classes) FREE(m->sample_classes);
  if (m->sample_index) FREE(m->sample_index);
  if (m->sample_mask) FREE(m->sample_mask);
}

// The k a model votes with: 1 for 1-NN whatever the model holds.
static int ModelK(const LearnerRow &row, const KNNModel *m) {
  return row.id == LEARNER_1_NN ? 1 : m->k;
}

// The selection over the training rows a vote consults: the caller's, narrowed
// to what instance selection kept at training (built in `kept` when both exist).
static const int *Consulted(const KNNModel *m, const LearnerQuery &q, std::vector<int> &kept) {
  if (m->selection == nullptr) return q.TM;
  const int n = LazyCount(m, q.nT);
  kept.assign(m->selection, m->selection + n);
  if (q.TM)
    for (int i = 0; i < n; i++) kept[i] *= q.TM[i];
  return kept.data();
}

static int KNNVote(const KNNModel *m, int k, const LearnerQuery &given, int *votes) {
  const LearnerQuery q = ModelTrainingSet(m, given);
  std::vector<int> neighbours(k > 0 ? k : 1), kept;
  return kNNCategory(q.x, q.T, q.mask, LazyCount(m, q.nT), k, q.F, LazyLabels(q), q.C,
                     neighbours.data(), Consulted(m, q, kept), votes, q.neighbors_cache,
                     q.cache_row, q.TI, q.x_index);
}

// Votes of the k-NN family copied into v (C doubles).
static void VotesToScores(const std::vector<int> &votes, double *v, int C) {
  for (int c = 0; c < C; c++) v[c] = votes[c];
}

static void TrainKNNLearner(const GlobalParameters *o, const LearnerRow &row,
                            const LearnerTrainingSet &t, LearnerModel *m, void **) {
  m->knn = NewKNNModel();
  m->knn->k = row.id == LEARNER_1_NN ? 1 : o->k_nn_k;
  m->knn->n = t.n;
}
static int KNNLearnerOutput(const GlobalParameters *, const LearnerRow &row, const LearnerQuery &q,
                            const LearnerModel *m, void *const *, double *v) {
  if (v == nullptr) return KNNVote(m->knn, ModelK(row, m->knn), q, nullptr);
  std::vector<int> votes(q.C > 0 ? q.C : 1, 0);
  const int cls = KNNVote(m->knn, ModelK(row, m->knn), q, votes.data());
  VotesToScores(votes, v, q.C);
  return cls;
}
static int KNNLearnerTwoClassOutput(const GlobalParameters *, const LearnerRow &row,
                                    const LearnerQuery &q, const LearnerModel *m, void *const *,
                                    double *score) {
  std::vector<int> votes(2, 0);
  const int cls = KNNVote(m->knn, ModelK(row, m->knn), q, votes.data());
  *score = static_cast<double>(votes[0] - votes[1]) / ModelK(row, m->knn);
  return cls;
}
static double KNNLearnerMargin(const GlobalParameters *, const LearnerRow &,
                               const LearnerQuery &given, const LearnerModel *m, void *const *) {
  const LearnerQuery q = ModelTrainingSet(m->knn, given);
  std::vector<int> kept;
  return kNearestNeighbourMargin(q.x, q.y, q.mask, q.T, LazyCount(m->knn, q.nT), q.F, m->knn->k,
                                 LazyLabels(q), q.C, Consulted(m->knn, q, kept), q.x_index, q.TI);
}
static double NearestNeighbourLearnerMargin(const GlobalParameters *, const LearnerRow &,
                                            const LearnerQuery &given, const LearnerModel *m,
                                            void *const *) {
  const LearnerQuery q = ModelTrainingSet(m->knn, given);
  std::vector<int> kept;
  return NearestNeighbourMargin(q.x, q.y, q.mask, q.T, LazyCount(m->knn, q.nT), q.F, LazyLabels(q),
                                Consulted(m->knn, q, kept), q.x_index, q.TI);
}
static void FreeKNNLearner(const GlobalParameters *, const LearnerRow &, LearnerModel *m, void **,
                           int, int) {
  if (m->knn == nullptr) OnErrorExit(kMemoryError, "Attempt to free NULL pointer");
  ReleaseTrainingSample(m->knn);
  if (m->knn->selection) FREE(m->knn->selection);
  FREE(m->knn);
}
static void KNNLearnerGrid(GlobalParameters *o, const LearnerRow &, double **rows, int n,
                           const int *labels, const int *mask, int F, int C, int positive_class,
                           int *instance_mask, int **index) {
  CrossValidatedParameterskNN(o, rows, n, labels, mask, F, C, positive_class, instance_mask, index);
}

static void TrainReverseKNNLearner(const GlobalParameters *o, const LearnerRow &,
                                   const LearnerTrainingSet &t, LearnerModel *m, void **) {
  m->knn = NewKNNModel();
  ReversekNNTraining(m->knn, t.rows, t.mask, t.n, o->k_nn_k, t.F, t.instance_mask, t.index);
}
static int ReverseKNNLearnerOutput(const GlobalParameters *, const LearnerRow &,
                                   const LearnerQuery &given, const LearnerModel *m, void *const *,
                                   double *v) {
  const LearnerQuery q = ModelTrainingSet(m->knn, given);
  if (v == nullptr)
    return ReversekNNCategory(m->knn, q.x, q.T, q.mask, q.nT, q.F, LazyLabels(q), q.C, q.TM, q.TI,
                              q.x_index, -1, nullptr, nullptr);
  std::vector<int> votes(q.C > 0 ? q.C : 1, 0);
  const int cls = ReversekNNCategory(m->knn, q.x, q.T, q.mask, q.nT, q.F, LazyLabels(q), q.C, q.TM,
                                     q.TI, q.x_index, -1, nullptr, votes.data());
  VotesToScores(votes, v, q.C);
  return cls;
}
static int ReverseKNNLearnerTwoClassOutput(const GlobalParameters *, const LearnerRow &,
                                           const LearnerQuery &given, const LearnerModel *m,
                                           void *const *, double *score) {
  const LearnerQuery q = ModelTrainingSet(m->knn, given);
  std::vector<int> votes(2, 0);
  const int cls = ReversekNNCategory(m->knn, q.x, q.T, q.mask, q.nT, q.F, LazyLabels(q), q.C, q.TM,
                                     q.TI, q.x_index, -1, nullptr, votes.data());
  *score = static_cast<double>(votes[0] - votes[1]) / m->knn->k;
  return cls;
}
static double ReverseKNNLearnerMargin(const GlobalParameters *, const LearnerRow &,
                                      const LearnerQuery &given, const LearnerModel *m,
                                      void *const *) {
  const LearnerQuery q = ModelTrainingSet(m->knn, given);
  double margin = 0.0;
  ReversekNNCategory(m->knn, q.x, q.T, q.mask, q.nT, q.F, LazyLabels(q), q.C, q.TM, q.TI, q.x_index,
                     q.y, &margin, nullptr);
  return margin;
}
static void FreeReverseKNNLearner(const GlobalParameters *, const LearnerRow &, LearnerModel *m,
                                  void **, int, int) {
  if (m->knn == nullptr || m->knn->distance_to_furthest_neighbor == nullptr)
    OnErrorExit(kMemoryError, "Attempt to free NULL pointer");
  FREE(m->knn->distance_to_furthest_neighbor);
  ReleaseTrainingSample(m->knn);
  FREE(m->knn);
}
static void ReverseKNNLearnerGrid(GlobalParameters *o, const LearnerRow &, double **rows, int n,
                                  const int *labels, const int *mask, int F, int C,
                                  int positive_class, int *instance_mask, int **index) {
  CrossValidateRkNN(o, rows, n, labels, mask, F, C, positive_class, instance_mask, index);
}

const LearnerFamily kKNNLearners = {"k-NN",           LEARNER_MODEL_SLOT, TrainKNNLearner,
                                    KNNLearnerOutput, KNNLearnerOutput,   KNNLearnerTwoClassOutput,
                                    KNNLearnerMargin, FreeKNNLearner,     KNNLearnerGrid,
                                    kNoRefusal};
const LearnerFamily kNearestNeighbourLearners = {"1-NN",
                                                 LEARNER_MODEL_SLOT,
                                                 TrainKNNLearner,
                                                 KNNLearnerOutput,
                                                 KNNLearnerOutput,
                                                 KNNLearnerTwoClassOutput,
                                                 NearestNeighbourLearnerMargin,
                                                 FreeKNNLearner,
                                                 NoHyperParameterSearch,
                                                 kNoRefusal};
const LearnerFamily kReverseKNNLearners = {"Rk-NN",
                                           LEARNER_MODEL_SLOT,
                                           TrainReverseKNNLearner,
                                           ReverseKNNLearnerOutput,
                                           ReverseKNNLearnerOutput,
                                           ReverseKNNLearnerTwoClassOutput,
                                           ReverseKNNLearnerMargin,
                                           FreeReverseKNNLearner,
                                           ReverseKNNLearnerGrid,
                                           kNoRefusal};
