// MLRS and MLRS-LC: neighbourhood rough-set verdicts with label correlations.
#include "multilabel/mlrs.h"

#include <cstdio>

#include "core/error.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/vector.h"
#include "data/kmeans.h"
#include "data/ml-metrics.h"
#include "multilabel/ml-method-family.h"
#include "multilabel/mlknn.h"

namespace {

// Below this a cluster's label total counts as none.
constexpr double kEmptyTotal = 1e-6;

// The cast drops the fraction before the test, so 5.9 becomes 5, while 0.9 becomes 0 and ends the
// run. Both training functions call this before they allocate anything, and the classifiers rely
// on the result: they size the neighbour list by k, and MLRS-LC also divides by it.
int ReadK(const GlobalParameters *params) {
  const int k = static_cast<int>(params->mlrs_k);
  // With k = 0 every label would pass the certainty test c >= k beta.
  if (k < 1) OnErrorExit(kInvalidArguments, "MLRS k must be at least 1");
  return k;
}

// Adds the co-occurrences of one ascending label list above the diagonal.
void AddLabelList(double **correlation, double *count, const int *list, int size) {
  // The list must ascend: e runs behind d, so list[d] < list[e] and each pair lands above the
  // diagonal. The list {1, 4, 6} raises the counts of 1, 4 and 6 and the cells [1][4], [1][6] and
  // [4][6]. NormaliseCorrelation reads that upper half alone.
  for (int d = 0; d < size; d++) {
    count[list[d]] += 1.0;
    for (int e = d + 1; e < size; e++) correlation[list[d]][list[e]] += 1.0;
  }
}

// Turns the co-occurrence counts above the diagonal into smoothed shares.
void NormaliseCorrelation(double **correlation, const double *count, int L, double s) {
  // Works in place and visits each pair b < a once. A cell is divided by the count of its column's
  // label, so the matrix is not symmetric. With 3 co-occurrences, count[a] = 4, count[b] = 9 and s
  // = 1, cell [b][a] becomes 3 / 5 = 0.6 and cell [a][b] becomes 3 / 10 = 0.3.
  for (int a = 0; a < L; a++) {
    correlation[a][a] = 1.0;
    for (int b = 0; b < a; b++) {
      // The raw count has to be saved first, because the second assignment below overwrites the
      // cell it came from.
      const double c = correlation[b][a];
      correlation[a][b] = c / (count[b] + s);
      correlation[b][a] = c / (count[a] + s);
    }
  }
}

// The rough-set verdict of one label from its neighbour count c.
double Verdict(double c, int k, double beta, const double *correlation_row, const double *p,
               int L) {
  // With k = 8 and beta = 0.75 a count of 6 or more gives 1, a count of 2 or less gives 0, and 3
  // to 5 go on to the weighted sum. The order of the tests matters when both hold: with beta = 0.5
  // and c = 4 the label counts as relevant.
  if (c >= k * beta) return 1.0;
  if (c <= (1.0 - beta) * k) return 0.0;
  double sum = 0.0;
  // The diagonal is 1, so the label's own share enters in full and the other shares are scaled by
  // their correlation. An own share of 0.3 and another label's 0.5 at correlation 0.4 give 0.3 +
  // 0.2 = 0.5.
  for (int j = 0; j < L; j++) sum += correlation_row[j] * p[j];
  return sum;
}

// The best of the thresholds 0.05, 0.10, ... 0.95 by the number of (instance,
// label) pairs decided correctly over the instances `use` admits (all when NULL);
// ties keep the smaller threshold, and with no correct pair the result is 0.
double CalibrateThreshold(double **scores, int n, int L, int **labels, const int *n_labels,
                          const int *use) {
  double best_t = 0.0;
  long best = 0;
  for (int step = 1; step < 20; step++) {
    // Computed from the step instead of by repeated addition, so rounding errors do not pile up
    // over the 19 candidates.
    const double t = 0.05 * step;
    long correct = 0;
    for (int i = 0; i < n; i++) {
      if (use != nullptr && use[i] == 0) continue;
      for (int l = 0; l < L; l++) {
        const bool carried = ValueInVector(l, labels[i], n_labels[i]);
        // Both kinds of right answer count: a carried label that reaches t and an absent label
        // that stays below it. The comparison is >=, the same as in Decide, so a calibrated
        // threshold decides the training scores exactly as it was counted here.
        if (carried == (scores[i][l] >= t)) correct++;
      }
    }
    if (correct > best) {
      best = correct;
      best_t = t;
    }
  }
  return best_t;
}

void Decide(double *scores, int L, double threshold, int *out_labels, int *out_count,
            bool *classification, bool *ranking) {
  // The scores are normalised in place before the comparison. The training functions keep these
  // very rows, so the threshold is calibrated on the same scale on which it is applied later.
  NormalizeVector(scores, L);
  *out_count = 0;
  // out_labels needs room for L entries, since every label may pass. Walking l upwards gives the
  // ascending order that the label lists of this code have.
  for (int l = 0; l < L; l++) {
    if (scores[l] >= threshold) out_labels[(*out_count)++] = l;
  }
  *classification = true;
  *ranking = true;
}

}  // namespace

void TrainMLBasedOnNeighborhoodRoughSets(const GlobalParameters *params, MLRSClassifier *mlrs,
                                         int **labels, const int *n_labels, int L, int n,
                                         const int *S, double **data, int **index,
                                         const int *subspace, int n_features) {
  mlrs->k = ReadK(params);
  mlrs->beta = params->mlrs_beta;
  AllocateScalarMatrix(&mlrs->correlation, L, L);
  ZeroScalarMatrix(mlrs->correlation, L, L);
  double *count;
  AllocateOrExit(&count, static_cast<uint32_t>(L), "MLBasedOnNeighborhoodRoughSets", "count");
  for (int l = 0; l < L; l++) count[l] = 0.0;
  for (int i = 0; i < n; i++) {
    // An admitted instance adds its list once, whatever positive value S holds for it.
    if (n_labels[i] < 1 || (S != nullptr && S[i] == 0)) continue;
    AddLabelList(mlrs->correlation, count, labels[i], n_labels[i]);
  }
  NormaliseCorrelation(mlrs->correlation, count, L, params->mlrs_s);

  // A provisional value: MLRSClassify below already compares against the threshold while it scores
  // the training set. The label lists made with it are thrown away and just the score rows are
  // used, so its size does not affect the calibration.
  mlrs->threshold = 0.5;
  double **scores;
  AllocateScalarMatrix(&scores, n, L);
  int *out;
  ALLOCATE(out, L);
  for (int i = 0; i < n; i++) {
    int out_count;
    bool c, r;
    MLRSClassify(mlrs, data[i], scores[i], L, index, out, &out_count, &c, &r, data, n, n_features,
                 index != nullptr ? index[i] : nullptr, subspace, S, labels, n_labels);
  }
  // Every one of the n rows was scored above, also those that S leaves out, so no selection is
  // passed and all of them count towards the threshold.
  mlrs->threshold = CalibrateThreshold(scores, n, L, labels, n_labels, nullptr);
  if (params->show_progress > 1) {
    fprintf(params->output_file, "MLRS calibrated threshold: %lf\n", mlrs->threshold);
  }
  fflush(params->output_file);
  FREE(out);
  FreeScalarMatrix(&scores, n);
  FREE(count);
}

void MLRSClassify(const MLRSClassifier *mlrs, const double *x, double *out_scores, int L,
                  int **index, int *out_labels, int *out_count, bool *out_classification_flag,
                  bool *out_ranking_flag, double **data, int n, int n_features, const int *x_index,
                  const int *subspace, const int *S, int **labels, const int *n_labels) {
  const int k = mlrs->k;
  int *neighbours;
  double *c;
  double *p;
  // The work arrays belong to the call and the model is const, so classifying leaves no state
  // behind in the model.
  ALLOCATE(neighbours, k);
  ALLOCATE(c, L);
  ALLOCATE(p, L);
  GetkNeighborsForML(x, data, n, index, n_features, x_index, k, neighbours, S, nullptr, -1, false,
                     nullptr, L, nullptr, -1, subspace);
  for (int l = 0; l < L; l++) c[l] = 0.0;
  for (int j = 0; j < k; j++) {
    const int nb = neighbours[j];
    // A negative entry is an empty slot. Verdict still measures against the full k, so missing
    // neighbours weigh against a label: with k = 5 and beta = 0.6 a label needs 3 carriers even if
    // just 3 neighbours were found.
    if (nb < 0) continue;
    for (int m = 0; m < n_labels[nb]; m++) c[labels[nb][m]] += 1.0;
  }
  // The total counts label occurrences, not neighbours. Neighbours carrying {0, 1}, {1} and
  // nothing give c = {1, 2}, a total of 3 and p = {1/3, 2/3}.
  double total = 0.0;
  for (int l = 0; l < L; l++) total += c[l];
  // Neighbours without any label leave no distribution: p stays 0.
  for (int l = 0; l < L; l++) p[l] = total > 0.0 ? c[l] / total : 0.0;
  for (int l = 0; l < L; l++) {
    out_scores[l] = Verdict(c[l], k, mlrs->beta, mlrs->correlation[l], p, L);
  }
  Decide(out_scores, L, mlrs->threshold, out_labels, out_count, out_classification_flag,
         out_ranking_flag);
  FREE(neighbours);
  FREE(c);
  FREE(p);
}

void MLRSFree(MLRSClassifier *mlrs, int L) { FreeScalarMatrix(&mlrs->correlation, L); }

void TrainMLBasedOnNeighborhoodRoughSetsLocalCorrelation(const GlobalParameters *params,
                                                         MLRSLCClassifier *mlrslc, int **labels,
                                                         const int *n_labels, int L, int n,
                                                         const int *S, double **data, int **index,
                                                         const int *subspace, int n_features) {
  mlrslc->k = ReadK(params);
  mlrslc->beta = params->mlrs_beta;
  // The bound by n keeps k-means from being asked for more clusters than there are instances: n =
  // 5 and L = 20 give 5 clusters. With no instances or no labels the number is 0, and the
  // clustering below is skipped.
  mlrslc->n_clusters = n < L ? n : L;
  const int clusters = mlrslc->n_clusters;

  AllocateOrExit(&mlrslc->partition, static_cast<uint32_t>(n),
                 "TrainMLBasedOnNeighborhoodRoughSetsLocalCorrelation", "partition");
  // The mark -1 means "in no cluster". It is tested before the partition is used as an index, both
  // in the counting loop below and in MLRSLCClassify.
  for (int i = 0; i < n; i++) mlrslc->partition[i] = -1;
  if (clusters > 0) {
    double **label_rows;
    AllocateScalarMatrix(&label_rows, n, L);
    ZeroScalarMatrix(label_rows, n, L);
    for (int i = 0; i < n; i++) {
      // The rows given to k-means are 0/1 label vectors, so clusters gather instances with similar
      // label sets; the features play no part in the partition.
      for (int m = 0; m < n_labels[i]; m++) label_rows[i][labels[i][m]] = 1.0;
    }
    int *sizes;
    ALLOCATE(sizes, clusters);
    kMeans(params, mlrslc->partition, sizes, label_rows, n, clusters, L,
           params->k_means_maximum_iterations, nullptr, S, nullptr, nullptr);
    FREE(sizes);
    FreeScalarMatrix(&label_rows, n);
  }

  // At least one matrix is allocated even without clusters. MLRSLCFree derives the same number
  // from n_clusters, so the two expressions must change together.
  Allocate3DScalarMatrix(&mlrslc->correlation, clusters > 0 ? clusters : 1, L, L);
  Zero3DScalarMatrix(mlrslc->correlation, clusters > 0 ? clusters : 1, L, L);
  double **count;
  AllocateScalarMatrix(&count, clusters > 0 ? clusters : 1, L);
  ZeroScalarMatrix(count, clusters > 0 ? clusters : 1, L);
  for (int i = 0; i < n; i++) {
    const int c = mlrslc->partition[i];
    if (n_labels[i] < 1 || (S != nullptr && S[i] == 0) || c < 0) continue;
    AddLabelList(mlrslc->correlation[c], count[c], labels[i], n_labels[i]);
  }
  // Each cluster is smoothed with its own counts. For a label that no member of the cluster
  // carries, a positive s gives 0 / s = 0 off the diagonal, so it has no tie to other labels
  // there.
  for (int c = 0; c < clusters; c++) {
    NormaliseCorrelation(mlrslc->correlation[c], count[c], L, params->mlrs_s);
  }

  mlrslc->threshold = 0.5;
  double **scores;
  AllocateScalarMatrix(&scores, n, L);
  int *out;
  ALLOCATE(out, L);
  // Unlike in MLRS, instances left out by S are not classified. Their rows stay 0, and passing S
  // to CalibrateThreshold keeps those rows out of the count.
  for (int i = 0; i < n; i++) {
    for (int l = 0; l < L; l++) scores[i][l] = 0.0;
    if (S != nullptr && S[i] == 0) continue;
    int out_count;
    bool cf, rf;
    MLRSLCClassify(mlrslc, data[i], scores[i], L, index, out, &out_count, &cf, &rf, data, n,
                   n_features, index != nullptr ? index[i] : nullptr, subspace, S, labels,
                   n_labels);
  }
  mlrslc->threshold = CalibrateThreshold(scores, n, L, labels, n_labels, S);
  if (params->show_progress > 1) printf("MLRS calibrated threshold: %lf\n", mlrslc->threshold);
  fflush(stdout);
  FREE(out);
  FreeScalarMatrix(&scores, n);
  FreeScalarMatrix(&count, clusters > 0 ? clusters : 1);
}

void MLRSLCClassify(const MLRSLCClassifier *mlrslc, const double *x, double *out_scores, int L,
                    int **index, int *out_labels, int *out_count, bool *out_classification_flag,
                    bool *out_ranking_flag, double **data, int n, int n_features,
                    const int *x_index, const int *subspace, const int *S, int **labels,
                    const int *n_labels) {
  const int k = mlrslc->k;
  const int clusters = mlrslc->n_clusters > 0 ? mlrslc->n_clusters : 1;
  int *neighbours;
  double *p_t;
  double **C;
  double **P;
  double **R;
  ALLOCATE(neighbours, k);
  ALLOCATE(p_t, clusters);
  AllocateScalarMatrix(&C, clusters, L);
  AllocateScalarMatrix(&P, clusters, L);
  AllocateScalarMatrix(&R, clusters, L);
  ZeroScalarMatrix(C, clusters, L);
  for (int c = 0; c < clusters; c++) p_t[c] = 0.0;
  GetkNeighborsForML(x, data, n, index, n_features, x_index, k, neighbours, S, nullptr, -1, false,
                     nullptr, L, nullptr, -1, subspace);
  for (int j = 0; j < k; j++) {
    const int nb = neighbours[j];
    if (nb < 0) continue;
    const int c = mlrslc->partition[nb];
    if (c < 0) continue;  // an instance outside every cluster judges nothing
    // Each neighbour brings 1/k to its cluster. With k = 5, three neighbours in cluster 0, one in
    // cluster 1 and an empty slot, the shares are 0.6 and 0.2; they add up to 1 only when all k
    // slots hold clustered neighbours.
    p_t[c] += 1.0 / k;
    for (int m = 0; m < n_labels[nb]; m++) C[c][labels[nb][m]] += 1.0;
  }
  for (int c = 0; c < mlrslc->n_clusters; c++) {
    double total = 0.0;
    for (int l = 0; l < L; l++) total += C[c][l];
    // The total is a sum of whole counts, so the test separates "no label at all" from 1 or more
    // and avoids dividing by 0.
    for (int l = 0; l < L; l++) P[c][l] = total > kEmptyTotal ? C[c][l] / total : 0.0;
    for (int l = 0; l < L; l++) {
      // The count of one cluster is measured against the whole k, not against the cluster's own
      // neighbours. With k = 10 and beta = 0.7, a cluster holding 4 of them cannot reach the 7
      // needed for certainty.
      R[c][l] = Verdict(C[c][l], k, mlrslc->beta, mlrslc->correlation[c][l], P[c], L);
    }
  }
  // The correlations are applied a second time, now to the verdicts, so a label ruled out in a
  // cluster can still gain from correlated labels there. With shares 0.6 and 0.4 and cluster sums
  // 1.2 and 0.5, the score is 0.72 + 0.2 = 0.92. A cluster sum may exceed 1; Decide normalises
  // afterwards.
  for (int l = 0; l < L; l++) {
    double score = 0.0;
    for (int c = 0; c < mlrslc->n_clusters; c++) {
      double sum = 0.0;
      for (int j = 0; j < L; j++) sum += mlrslc->correlation[c][l][j] * R[c][j];
      score += p_t[c] * sum;
    }
    out_scores[l] = score;
  }
  Decide(out_scores, L, mlrslc->threshold, out_labels, out_count, out_classification_flag,
         out_ranking_flag);
  FREE(neighbours);
  FREE(p_t);
  FreeScalarMatrix(&C, clusters);
  FreeScalarMatrix(&P, clusters);
  FreeScalarMatrix(&R, clusters);
}

// Needs n_clusters as training left it, and the same L, to release what was allocated.
void MLRSLCFree(MLRSLCClassifier *mlrslc, int L) {
  Free3DScalarMatrix(&mlrslc->correlation, mlrslc->n_clusters > 0 ? mlrslc->n_clusters : 1, L);
  FREE(mlrslc->partition);
}

// ---- The records of the method table (multilabel/ml-method-family.h) ----

namespace {

void TrainMLRSMethod(GlobalParameters *params, const MLMethodRow &, const MLTrainingCall &c) {
  TrainMLBasedOnNeighborhoodRoughSets(params, &c.model->mlrs, c.labels, c.n_labels, c.L, c.n, c.S,
                                      c.data, c.index, c.subspace, c.features);
}
void ClassifyMLRSMethod(const GlobalParameters *, const MLMethodRow &, const MLClassifyCall &c) {
  MLRSClassify(&c.model->mlrs, c.x, c.scores, c.L, c.train_index, c.predicted, c.n_predicted,
               c.classification, c.ranking, c.train_data, c.n_train, c.features, c.x_index,
               c.subspace, c.S, c.train_labels, c.train_n_labels);
}
void FreeMLRSMethod(GlobalParameters *, const MLMethodRow &, MLClassifier *model, int L, int, int,
                    MLEnsemble *) {
  MLRSFree(&model->mlrs, L);
}

void TrainMLRSLCMethod(GlobalParameters *params, const MLMethodRow &, const MLTrainingCall &c) {
  TrainMLBasedOnNeighborhoodRoughSetsLocalCorrelation(params, &c.model->mlrslc, c.labels,
                                                      c.n_labels, c.L, c.n, c.S, c.data, c.index,
                                                      c.subspace, c.features);
}
// The partition is indexed by training row, so train_data must hold the same instances in the same
// order as at training; otherwise neighbours would be booked to the wrong clusters.
void ClassifyMLRSLCMethod(const GlobalParameters *, const MLMethodRow &, const MLClassifyCall &c) {
  MLRSLCClassify(&c.model->mlrslc, c.x, c.scores, c.L, c.train_index, c.predicted, c.n_predicted,
                 c.classification, c.ranking, c.train_data, c.n_train, c.features, c.x_index,
                 c.subspace, c.S, c.train_labels, c.train_n_labels);
}
void FreeMLRSLCMethod(GlobalParameters *, const MLMethodRow &, MLClassifier *model, int L, int, int,
                      MLEnsemble *) {
  MLRSLCFree(&model->mlrslc, L);
}

}  // namespace

const MLMethodFamily kMLRSMethods = {
    "MLRS",      TrainMLRSMethod, ClassifyMLRSMethod, FreeMLRSMethod, ML_BIPARTITION_AND_RANKING,
    kNoRefusal};
const MLMethodFamily kMLRSLCMethods = {
    "MLRS-LC",        TrainMLRSLCMethod,          ClassifyMLRSLCMethod,
    FreeMLRSLCMethod, ML_BIPARTITION_AND_RANKING, kNoRefusal};
