// Mr.KNN and the label-wise fuzzy c-means that gives its neighbours' votes.
#include "multilabel/mr-knn.h"

#include <cmath>
#include <cstdio>

#include "core/distance.h"
#include "core/error.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/vector.h"
#include "data/ml-metrics.h"
#include "multilabel/ml-method-family.h"
#include "multilabel/mlknn.h"

namespace {

// Below this a sum of memberships (or of their squares) counts as empty.
constexpr double kMembershipFloor = 1e-6;

// The grid of k and f: candidate c takes kGridK[c / 4] and kGridF[c % 4].
constexpr int kGridK[] = {5, 10, 15, 20, 25, 30, 35, 40};
constexpr double kGridF[] = {1.0, 2.0, 4.0, 6.0};
// Must equal the 8 values of k times the 4 values of f. Candidate 13, for example, has 13 / 4 = 3
// and 13 % 4 = 1, which is k = 20 and f = 2.
constexpr int kGridSize = 32;

// Adds weight * x (dense, or the present values of a sparse row) to the dense row v.
void AddScaledRow(double *v, const double *x, const int *x_index, int features, double weight) {
  if (x_index == nullptr) {
    for (int j = 0; j < features; j++) v[j] += weight * x[j];
    return;
  }
  // In a sparse row x_index[0] holds the number of present values, the entries start at 1 and
  // feature numbers are 1-based. The index row {2, 3, 7} adds x[1] to column 2 and x[2] to column
  // 6. Numbers outside the feature range are skipped, so v is not written beyond its end.
  for (int m = 1; m <= x_index[0]; m++) {
    const int feature = x_index[m] - 1;
    if (feature >= 0 && feature < features) v[feature] += weight * x[m];
  }
}

// Passes NULL on for dense data, which is how AddScaledRow and the distance calls tell a dense row
// from a sparse one.
const int *IndexRow(int **index, int i) { return index != nullptr ? index[i] : nullptr; }

// The neighbours of training instance i: k entries of other instances when
// `leave_out` (a list of k + S[i] slots searched, i skipped), else the plain
// search in which i takes part. Writes at most k entries into out, -1 after.
void TrainingNeighbours(double **data, int n, int **index, int features, int k, const int *S,
                        int **cache, int i, int L, const int *subspace, bool leave_out,
                        int *scratch, int *out) {
  // S[i] is the number of slots that i itself may take up in the result. With k = 5 and S[i] = 2
  // the search asks for 7 slots, so 5 remain for others after both copies of i are dropped.
  const int own = S != nullptr ? (S[i] > 0 ? S[i] : 0) : 1;
  const int slots = leave_out ? k + own : k;
  GetkNeighborsForML(data[i], data, n, index, features, IndexRow(index, i), slots, scratch, S,
                     cache, cache != nullptr ? i : -1, false, nullptr, L, nullptr, -1, subspace);
  int filled = 0;
  for (int j = 0; j < slots && filled < k; j++) {
    // The first negative slot ends the list. The padding below keeps that convention for the
    // output, so callers can stop at the first -1.
    if (scratch[j] < 0) break;
    if (leave_out && scratch[j] == i) continue;
    out[filled++] = scratch[j];
  }
  for (int j = filled; j < k; j++) out[j] = -1;
}

// The average voting margin of one (k, f) pair with memberships M over the n
// training instances (instances left out by S add nothing but still count in n).
double AverageMargin(double **data, int n, int **labels, const int *n_labels, int **index, int L,
                     const int *S, const int *subspace, int features, int **cache, int k, double f,
                     double **M, bool leave_out) {
  int *scratch;
  int *neighbours;
  double *votes;
  // Sized for the largest S value, so one buffer serves every instance: TrainingNeighbours asks
  // for at most k plus that many slots.
  ALLOCATE(scratch, k + (S != nullptr ? MaximumOfIntegerVector(S, n) : 1) + 1);
  ALLOCATE(neighbours, k);
  ALLOCATE(votes, L);
  double sum = 0.0;
  for (int i = 0; i < n; i++) {
    if (S != nullptr && S[i] == 0) continue;
    TrainingNeighbours(data, n, index, features, k, S, cache, i, L, subspace, leave_out, scratch,
                       neighbours);
    for (int l = 0; l < L; l++) votes[l] = 0.0;
    for (int j = 0; j < k && neighbours[j] >= 0; j++) {
      const int nb = neighbours[j];
      // The weight falls from 1 at distance 0 to about 0.37 at distance 1. MrKNNClassify votes by
      // the same formula; the two must stay alike, or the grid search would rate votes that the
      // classifier does not cast.
      const double weight = std::exp(-MinkowskiDistanceSparse(
          data[i], data[nb], features, subspace, IndexRow(index, i), IndexRow(index, nb), f));
      for (int l = 0; l < L; l++) votes[l] += weight * M[l][nb];
    }
    // An instance without labels has no smallest true vote: it contributes
    // minus its largest wrong vote.
    double lowest_true = n_labels[i] > 0 ? votes[labels[i][0]] : 0.0;
    // Votes are sums of non-negative terms, so 0 is a proper floor. It also stands when the
    // instance holds every label and there is no wrong vote.
    double highest_false = 0.0;
    int m = 0;
    // Walks the label list alongside l, which requires the list to ascend. Votes {0.9, 0.2, 0.5}
    // with labels {0, 2} give a lowest true vote of 0.5, a highest wrong one of 0.2 and a margin
    // of 0.3.
    for (int l = 0; l < L; l++) {
      const bool holds = m < n_labels[i] && labels[i][m] == l;
      if (holds) {
        m++;
        if (votes[l] < lowest_true) lowest_true = votes[l];
      } else if (votes[l] > highest_false) {
        highest_false = votes[l];
      }
    }
    sum += lowest_true - highest_false;
  }
  FREE(scratch);
  FREE(neighbours);
  FREE(votes);
  return sum / n;
}

}  // namespace

void MultiLabelFuzzyCMeans(double **data, int n, int **labels, const int *n_labels, int L,
                           int features, double f, double **memberships, const int *S,
                           int iterations, const int *subspace, int **index) {
  ZeroScalarMatrix(memberships, L, n);
  if (iterations <= 0) return;
  // One centroid per label: the clusters are the labels themselves, so their number is fixed and
  // their start is not random.
  double **V;
  AllocateScalarMatrix(&V, L, features);
  ZeroScalarMatrix(V, L, features);
  int *counter;
  ALLOCATE(counter, L);
  for (int l = 0; l < L; l++) counter[l] = 0;
  // The starting centroid of a label is the plain mean of the admitted instances that hold it. An
  // instance with several labels enters several means.
  for (int i = 0; i < n; i++) {
    if (S != nullptr && S[i] == 0) continue;
    for (int m = 0; m < n_labels[i]; m++) {
      counter[labels[i][m]]++;
      AddScaledRow(V[labels[i][m]], data[i], IndexRow(index, i), features, 1.0);
    }
  }
  for (int l = 0; l < L; l++) {
    // A label without holders keeps a centroid of 0 instead of being divided by 0.
    if (counter[l] == 0) continue;
    for (int j = 0; j < features; j++) V[l][j] /= counter[l];
  }
  FREE(counter);

  for (int t = 0; t < iterations; t++) {
    for (int i = 0; i < n; i++) {
      double sum = 0.0;
      int m = 0;
      for (int l = 0; l < L; l++) {
        const bool holds = m < n_labels[i] && labels[i][m] == l;
        if (holds) m++;
        double u = 0.0;
        // Labels the instance does not hold stay at 0, so its membership is shared out among its
        // own labels alone. That is what makes a neighbour vote for nothing but labels it carries.
        if (holds) {
          const double d = MinkowskiDistanceSparseDense(data[i], V[l], features, subspace,
                                                        IndexRow(index, i), f);
          // Nearer centroids weigh more. Distances 2 and 4 give 0.5 and 0.25, which the division
          // below turns into 2/3 and 1/3; a single label ends at 1. An instance lying on its
          // centroid takes 1.0, as 1 / d has no value there.
          u = d > 0.0 ? 1.0 / d : 1.0;
        }
        memberships[l][i] = u;
        sum += u;
      }
      // An instance without labels has a sum of 0 and keeps its zero memberships, so it casts no
      // vote later.
      if (sum > kMembershipFloor) {
        for (int l = 0; l < L; l++) memberships[l][i] /= sum;
      }
    }
    // Runs after all memberships of the round are known. Each centroid becomes the mean weighted
    // by squared memberships: memberships 1 and 0.5 weigh 1 and 0.25, giving (x1 + 0.25 x2) /
    // 1.25. The centroids of the last round are not used again, since the memberships are the
    // result.
    for (int l = 0; l < L; l++) {
      for (int j = 0; j < features; j++) V[l][j] = 0.0;
      double weight_sum = 0.0;
      for (int i = 0; i < n; i++) {
        const double w = memberships[l][i] * memberships[l][i];
        // Most useful when labels are sparse: a zero weight would change nothing, and skipping it
        // saves a walk over the row.
        if (w == 0.0) continue;
        weight_sum += w;
        AddScaledRow(V[l], data[i], IndexRow(index, i), features, w);
      }
      if (weight_sum > kMembershipFloor) {
        for (int j = 0; j < features; j++) V[l][j] /= weight_sum;
      } else {
        for (int j = 0; j < features; j++) V[l][j] = 0.0;
      }
    }
  }
  FreeScalarMatrix(&V, L);
}

void MrKNNClassify(const MrKNNClassifier *model, const double *x, const int *x_index, double **data,
                   int n, int **index, int L, const int *S, const int *subspace, int features,
                   int **cache, int cache_row, double *scores, int *predicted, int *n_predicted) {
  const int k = model->k;
  // Set before the test of k, so that every score is defined even when no neighbour is searched.
  for (int l = 0; l < L; l++) scores[l] = 0.0;
  if (k > 0) {
    int *neighbours;
    ALLOCATE(neighbours, k);
    // The cache is used only together with a valid row. A query without one is passed on as "no
    // cache, row -1" and its neighbours are searched directly.
    const bool use_cache = cache != nullptr && cache_row >= 0;
    GetkNeighborsForML(x, data, n, index, features, x_index, k, neighbours, S,
                       use_cache ? cache : nullptr, use_cache ? cache_row : -1, false, nullptr, L,
                       nullptr, -1, subspace);
    for (int j = 0; j < k && neighbours[j] >= 0; j++) {
      const int nb = neighbours[j];
      const double d = MinkowskiDistanceSparse(x, data[nb], features, subspace, x_index,
                                               IndexRow(index, nb), model->f);
      const double weight = std::exp(-d);
      for (int l = 0; l < L; l++) scores[l] += weight * model->memberships[l][nb];
    }
    FREE(neighbours);
  }
  NormalizeVector(scores, L);
  *n_predicted = 0;
  for (int l = 0; l < L; l++) {
    // The comparison is strict: with threshold 0 a label without votes is not predicted if its
    // normalised score is 0. TrainMrKNN uses the same strict test on the same normalised scores
    // when it picks the threshold.
    if (scores[l] > model->threshold) predicted[(*n_predicted)++] = l;
  }
}

void TrainMrKNN(const GlobalParameters *params, MrKNNClassifier *model, double **data, int n,
                int **labels, const int *n_labels, int **index, int L, const int *S,
                const int *subspace, int features, int **cache) {
  const int iterations = params->k_means_maximum_iterations;
  // Without an iteration the memberships would all be 0 and every vote empty.
  if (iterations < 1) {
    OnErrorExit(kInvalidArguments, "k-Means maximum iterations must be at least 1 for Mr.KNN");
  }
  // Allocated ahead of both branches: with fixed parameters the clustering writes straight into
  // it, while the grid search copies the best candidate's memberships there.
  AllocateScalarMatrix(&model->memberships, L, n);
  const bool leave_out = params->mr_knn_loo;

  if (!params->cross_validate_hyper_parameters) {
    model->k = params->ml_knn_k;
    model->f = params->mr_knn_f;
    if (params->show_progress > 1) {
      printf("Mr.KNN clustering for k = %d, f = %g\n", model->k, model->f);
    }
    fflush(stdout);
    MultiLabelFuzzyCMeans(data, n, labels, n_labels, L, features, model->f, model->memberships, S,
                          iterations, subspace, index);
  } else {
    // Starts far below realistic margins, so the first candidate to finish is normally taken and
    // k, f and the memberships get set.
    double kept_margin = -1e21;
    int kept = -1;
#pragma omp parallel for schedule(dynamic, 1)
    for (int c = 0; c < kGridSize; c++) {
      const int k = kGridK[c / 4];
      const double f = kGridF[c % 4];
      if (params->show_progress > 1) {
        printf("Mr.KNN clustering for k = %d, f = %g\n", k, f);
        fflush(stdout);
      }
      double **M;
      // Each candidate clusters into a matrix of its own, so threads do not disturb one another;
      // the model is written just in the critical section.
      AllocateScalarMatrix(&M, L, n);
      MultiLabelFuzzyCMeans(data, n, labels, n_labels, L, features, f, M, S, iterations, subspace,
                            index);
      // A NaN margin would fail both comparisons below and the candidate would drop out unnoticed;
      // the run ends here instead.
      if (MatrixNaNorInf(M, L, n)) {
        OnErrorExit(kUnexpectedResult, "Centroids contain NaN or Infinite values");
      }
      const double margin = AverageMargin(data, n, labels, n_labels, index, L, S, subspace,
                                          features, cache, k, f, M, leave_out);
      if (params->show_progress > 1) {
        printf("Average margin for k = %2d, f %g: %lf\n", k, f, margin);
        fflush(stdout);
      }
      // Guards the kept margin and candidate and the model's k, f and memberships.
#pragma omp critical
      {
        // Equal margins go to the earlier grid pair, whichever thread ends first.
        if (margin > kept_margin || (margin == kept_margin && c < kept)) {
          kept_margin = margin;
          kept = c;
          // Memberships, k and f are replaced in the same critical section, so the model cannot
          // end up with the memberships of one candidate and the parameters of another.
          CopyScalarMatrix(M, model->memberships, L, n);
          model->k = k;
          model->f = f;
        }
      }
      FreeScalarMatrix(&M, L);
    }
    fprintf(params->output_file, "BEST k = %d for Mr.KNN with average margin %lf\n", model->k,
            kept_margin);
    fflush(params->output_file);
    fprintf(params->output_file, "BEST f = %g for Mr.KNN\n", model->f);
    fflush(params->output_file);
  }

  // The threshold: the training set is classified once, then 50 thresholds are
  // scored by example-based F1 over its predicted lists.
  int **predicted;
  double **scores;
  int *n_h;
  int *selection;
  AllocateIntegerMatrix(&predicted, n, L);
  AllocateScalarMatrix(&scores, n, L);
  ALLOCATE(n_h, n);
  AllocateOrExit(&selection, static_cast<uint32_t>(n), "TrainMrKNN", "S");
  // A private copy, because the leave-one-out loop below changes entries and S is const.
  for (int i = 0; i < n; i++) selection[i] = S != nullptr ? S[i] : 1;
  model->threshold = 0.0;
  for (int i = 0; i < n; i++) {
    const int saved = selection[i];
    // Setting the entry to 0 takes i out of its own search, and it is restored before the next
    // instance, which may need i as a neighbour. Without leave-one-out, i can vote for itself with
    // weight exp(0) = 1.
    if (leave_out) selection[i] = 0;
    MrKNNClassify(model, data[i], IndexRow(index, i), data, n, index, L, selection, subspace,
                  features, cache, cache != nullptr ? i : -1, scores[i], predicted[i], &n_h[i]);
    selection[i] = saved;
  }
  // F1 is not negative, so the first threshold, 0, beats this start value. Later ones must be
  // strictly better, which keeps the smallest of equal thresholds.
  double best = -1.0;
  double t = 0.0;
  for (int step = 0; step < 50; step++) {
    // The lists are rebuilt from the stored scores for each t, overwriting those of the
    // classification pass. No new neighbour search is needed, so trying 50 thresholds stays cheap.
    for (int i = 0; i < n; i++) {
      n_h[i] = 0;
      for (int l = 0; l < L; l++) {
        if (scores[i][l] > t) predicted[i][n_h[i]++] = l;
      }
    }
    MultiLabelMetrics metrics{};
    PrintClassificationMetrics(&metrics, labels, n_labels, predicted, n_h, n, L, true, nullptr,
                               nullptr, false);
    if (params->show_progress > 1) {
      printf("Mr.KNN evaluating threshold: %lf ", t);
      printf("with F1: %lf\n", metrics.f1);
    }
    if (metrics.f1 > best) {
      best = metrics.f1;
      model->threshold = t;
    }
    // Fifty steps of 0.01 from 0 cover the range up to about 0.49.
    t += 0.01;
  }
  if (params->show_progress > 1) {
    fprintf(params->output_file, "Mr.KNN optimum threshold: %lf with F1 %lf\n", model->threshold,
            best);
  }
  fflush(params->output_file);
  FreeIntegerMatrix(&predicted, n);
  FreeScalarMatrix(&scores, n);
  FREE(n_h);
  FREE(selection);
}

// The matrix has one row per label, not per instance, hence L as the row count.
void FreeMrKNN(MrKNNClassifier *model, int L) { FreeScalarMatrix(&model->memberships, L); }

// ---- The record of the method table (multilabel/ml-method-family.h) ----

namespace {

void TrainMrKNNMethod(GlobalParameters *params, const MLMethodRow &, const MLTrainingCall &c) {
  TrainMrKNN(params, &c.model->mrknn, c.data, c.n, c.labels, c.n_labels, c.index, c.L, c.S,
             c.subspace, c.features, c.cache);
}
// The query's instance number serves as its cache row. The memberships are indexed by training
// row, so train_data must keep the order it had at training.
void ClassifyMrKNNMethod(const GlobalParameters *, const MLMethodRow &, const MLClassifyCall &c) {
  MrKNNClassify(&c.model->mrknn, c.x, c.x_index, c.train_data, c.n_train, c.train_index, c.L, c.S,
                c.subspace, c.features, c.cache, c.instance, c.scores, c.predicted, c.n_predicted);
}
void FreeMrKNNMethod(GlobalParameters *, const MLMethodRow &, MLClassifier *model, int L, int, int,
                     MLEnsemble *) {
  FreeMrKNN(&model->mrknn, L);
}

}  // namespace

const MLMethodFamily kMrKNNMethods = {
    "Mr.KNN",        TrainMrKNNMethod,           ClassifyMrKNNMethod,
    FreeMrKNNMethod, ML_BIPARTITION_AND_RANKING, kNoRefusal};
