// Cross-validated k for the k-NN family. The dataset is put in stratified order
// once; every k from "Minimum k" to "Maximum k" is then validated on the same
// consecutive folds, so the values of different k are comparable. The search works
// on its own copy of the row-pointer, label, index-row and instance-mask arrays, so
// the caller's dataset and the arrays kept in step with it stay as they were.
#include "single/knn-cv.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "core/constants.h"
#include "core/error.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "data/kmeans.h"
#include "data/metrics-class.h"
#include "data/partitions.h"
#include "data/sampling.h"
#include "single/evaluation.h"
#include "single/knn-blocks.h"
#include "single/knn.h"
#include "single/learner.h"
#include "single/reverse-knn.h"

namespace {

// The search's working copy of the dataset, possibly a pre-sample of it.
struct SearchSet {
  std::vector<double *> rows;
  std::vector<int> labels;
  std::vector<int *> index;  // empty for dense data
  std::vector<int> mask;     // empty when every instance is selected
  int n = 0;
  int **Index() { return index.empty() ? nullptr : index.data(); }
};

// Rows and labels of a k-means pre-sample: fresh copies released after the search.
struct SampleRows {
  double **rows = nullptr;
  int *labels = nullptr;
  int n = 0;
  ~SampleRows() {
    if (rows) FreeScalarMatrix(&rows, n);
    if (labels) FREE(labels);
  }
};

// One fold: the validation part and the training part (selected instances only).
struct Fold {
  std::vector<double *> data_v, data_t;
  std::vector<int> label_v, label_t;
  std::vector<int *> index_v, index_t;
};

// The fold whose d validation instances start at position offset of the working
// copy (cyclically); the training part holds the other selected instances.
Fold MakeFold(SearchSet &set, int d, int offset) {
  Fold fold;
  int **set_index = set.Index();
  for (int i = 0; i < d; i++) {
    const int p = (offset + i) % set.n;
    fold.data_v.push_back(set.rows[p]);
    fold.label_v.push_back(set.labels[p]);
    if (set_index) fold.index_v.push_back(set_index[p]);
  }
  for (int i = 0; i < set.n - d; i++) {
    const int p = (offset + d + i) % set.n;
    if (!set.mask.empty() && set.mask[p] == 0) continue;
    fold.data_t.push_back(set.rows[p]);
    fold.label_t.push_back(set.labels[p]);
    if (set_index) fold.index_t.push_back(set_index[p]);
  }
  return fold;
}

// The nearest training rows of every validation instance of every fold, searched
// once for the largest k; the lists of the smaller k follow from them
// (NearestListFromLongerList), or from a search anew where rows tie at the end.
struct FoldNeighbours {
  int width = 0;                              // the largest k
  std::vector<std::vector<int>> rows;         // [fold][v * width + s], in increasing row
  std::vector<std::vector<double>> distance;  // [fold][v * width + s]
  std::vector<std::vector<int>> filled;       // [fold][v]
};

// Entries of all lists together above which the folds are searched once per k.
constexpr size_t kMaximumFoldNeighbourEntries = size_t{1} << 21;

void SearchFoldNeighbours(SearchSet &set, int folds, int d, int width, const int *mask,
                          int features, FoldNeighbours *out) {
  out->width = width;
  out->rows.assign(folds, {});
  out->distance.assign(folds, {});
  out->filled.assign(folds, {});
  int **set_index = set.Index();
  for (int f = 0; f < folds; f++) {
    Fold fold = MakeFold(set, d, f * d);
    int **index_v = set_index ? fold.index_v.data() : nullptr;
    int **index_t = set_index ? fold.index_t.data() : nullptr;
    const int nt = static_cast<int>(fold.data_t.size());
    std::vector<int> &rows = out->rows[f];
    std::vector<double> &distance = out->distance[f];
    std::vector<int> &filled = out->filled[f];
    rows.assign(static_cast<size_t>(d) * width, -1);
    distance.assign(static_cast<size_t>(d) * width, 0.0);
    filled.assign(d, 0);
    // Each validation instance writes only its own list.
    ForEachQueryInBlocks(fold.data_v.data(), index_v, d, fold.data_t.data(), index_t, nt,
                         features, [&](int v) {
                           int *slot = &rows[static_cast<size_t>(v) * width];
                           double *slot_distance = &distance[static_cast<size_t>(v) * width];
                           const int count = SearchNearestList(
                               fold.data_v[v], fold.data_t.data(), mask, nt, width, features,
                               nullptr, index_t, index_v ? index_v[v] : nullptr, slot,
                               slot_distance);
                           std::vector<std::pair<int, double>> by_row(count);
                           for (int s = 0; s < count; s++) by_row[s] = {slot[s], slot_distance[s]};
                           std::sort(by_row.begin(), by_row.end());
                           for (int s = 0; s < count; s++) {
                             slot[s] = by_row[s].first;
                             slot_distance[s] = by_row[s].second;
                           }
                           filled[v] = count;
                         });
  }
}

// Reorders the working copy into the stratified order of StratifyDataset. The
// permutation is read off by stratifying pointers to the instance numbers, so the
// instance mask follows its rows exactly.
void StratifySearchSet(SearchSet *set, int classes) {
  const int n = set->n;
  std::vector<double> number(n);
  std::vector<double *> order(n);
  std::vector<int> labels = set->labels;
  for (int i = 0; i < n; i++) {
    number[i] = i;
    order[i] = &number[i];
  }
  StratifyDataset(order.data(), n, labels.data(), nullptr, classes);
  SearchSet sorted = *set;
  for (int j = 0; j < n; j++) {
    const int i = static_cast<int>(*order[j]);
    sorted.rows[j] = set->rows[i];
    sorted.labels[j] = set->labels[i];
    if (!set->index.empty()) sorted.index[j] = set->index[i];
    if (!set->mask.empty()) sorted.mask[j] = set->mask[i];
  }
  *set = sorted;
}

// The pre-sample of at most c instances that replaces the dataset when
// "Sampling size for cross-validation of hyper-parameters" c is neither 0 nor
// above n: k-means representatives (KMeans; dense data only, the sampler refuses
// index rows) or the first stratum of a random partition into ceil(n / c) strata
// (Stratified; its index rows go with it). The instance mask only chooses the
// instances sampled from. Rows drawn by k-means are fresh copies kept in *owned.
void DrawSearchSample(const GlobalParameters *options, SearchSet *set, int classes, int features,
                      const char *prefix, SampleRows *owned) {
  const int c = options->sampling_size_for_cross_validation_of_hyper_parameters;
  const int method = options->sampling_for_cross_validation_of_hyper_parameters;
  if (c <= 0 || c >= set->n) return;
  if (method != SAMPLINGMETHOD_KMEANS && method != SAMPLINGMETHOD_STRATIFIED) return;

  // The selected instances, gathered in order.
  SearchSet selected;
  for (int i = 0; i < set->n; i++) {
    if (!set->mask.empty() && set->mask[i] == 0) continue;
    selected.rows.push_back(set->rows[i]);
    selected.labels.push_back(set->labels[i]);
    if (!set->index.empty()) selected.index.push_back(set->index[i]);
  }
  selected.n = static_cast<int>(selected.rows.size());
  (void)prefix;

  SearchSet sample;
  if (method == SAMPLINGMETHOD_KMEANS) {
    double **data = selected.rows.data();
    int *labels = selected.labels.data();
    if (options->stratified_sampling)
      kMeansStratifiedSample(options, &data, selected.n, &labels, &owned->rows, &owned->labels,
                             &owned->n, classes, features, c, selected.Index(), false);
    else
      kMeansSample(options, &data, selected.n, &labels, &owned->rows, &owned->labels, &owned->n,
                   classes, features, c, selected.Index(), false);
    sample.rows.assign(owned->rows, owned->rows + owned->n);
    sample.labels.assign(owned->labels, owned->labels + owned->n);
  } else {
    int strata = (set->n + c - 1) / c;
    double ***stratum_data = nullptr;
    int *stratum_instances = nullptr, **stratum_labels = nullptr, **stratum_list = nullptr;
    int ***stratum_index = nullptr;
    const bool sparse = !selected.index.empty();
    AllocateOrExit(&stratum_data, static_cast<uint32_t>(strata), prefix, "ext_str_data");
    AllocateOrExit(&stratum_list, static_cast<uint32_t>(strata), prefix, "ext_str_list");
    AllocateOrExit(&stratum_labels, static_cast<uint32_t>(strata), prefix, "ext_str_labels");
    AllocateOrExit(&stratum_instances, static_cast<uint32_t>(strata), prefix, "ext_str_instances");
    if (sparse)
      AllocateOrExit(&stratum_index, static_cast<uint32_t>(strata), prefix, "ext_str_index");
    for (int s = 0; s < strata; s++) {
      AllocateOrExit(&stratum_data[s], static_cast<uint32_t>(c), prefix, "ext_str_data[i]");
      AllocateOrExit(&stratum_labels[s], static_cast<uint32_t>(c), prefix, "ext_str_labels[i]");
      AllocateOrExit(&stratum_list[s], static_cast<uint32_t>(c), prefix, "ext_str_list[i]");
      if (sparse)
        AllocateOrExit(&stratum_index[s], static_cast<uint32_t>(c), prefix, "ext_str_index[i]");
    }
    // A partition of the selected instances needs no more strata than these.
    DataPartition(options, selected.rows.data(), selected.n, selected.labels.data(), nullptr,
                  &strata, &stratum_data, &stratum_instances, &stratum_labels, classes,
                  &stratum_list, selected.Index(), sparse ? &stratum_index : nullptr, features, c,
                  PARTITIONS_RANDOM, options->stratified_sampling, nullptr);
    if (strata > 0) {
      const int m = stratum_instances[0];
      sample.rows.assign(stratum_data[0], stratum_data[0] + m);
      sample.labels.assign(stratum_labels[0], stratum_labels[0] + m);
      if (sparse) sample.index.assign(stratum_index[0], stratum_index[0] + m);
    }
    for (int s = 0; s < strata; s++) {
      FREE(stratum_data[s]);
      FREE(stratum_labels[s]);
      FREE(stratum_list[s]);
      if (sparse) FREE(stratum_index[s]);
    }
    FREE(stratum_data);
    FREE(stratum_labels);
    FREE(stratum_list);
    FREE(stratum_instances);
    if (sparse) FREE(stratum_index);
  }
  sample.n = static_cast<int>(sample.rows.size());
  // A partition that dropped every stratum leaves nothing to sample from: the
  // search then runs on the whole dataset.
  if (sample.n > 0) *set = sample;
}

// Majority class of the filled slots; ties to the lowest class, 0 with one class.
int SlotMajority(const int *slot, int filled, const int *labels, int classes) {
  std::vector<int> counts(classes > 0 ? classes : 1, 0);
  for (int s = 0; s < filled; s++) counts[labels[slot[s]]]++;
  int best = 0;
  for (int c = 1; c < classes; c++)
    if (counts[c] > counts[best]) best = c;
  return best;
}

// The value of k under the chosen measure, or the fatal refusal of the measure.
double ValueOfK(const GlobalParameters *options, int **confusion, int classes, int n,
                int positive_class, double margin_sum, double auroc_sum) {
  PerformanceMeasures record{};
  PrintMulticlassMeasures(options, confusion, classes, n, nullptr, nullptr, &record);
  const int measure = options->cross_validation_performance_measure;
  auto two_class = [&]() {
    if (classes != 2) OnErrorExit(kInvalidArguments, "Two-class measure for multi-class problem");
    const int p = positive_class == 0 ? 0 : 1, q = (p + 1) % 2;
    PrintTwoClassMeasures(nullptr, nullptr, &record, confusion[p][p], confusion[q][q],
                          confusion[q][p], confusion[p][q]);
  };
  if (measure < 0 || measure >= n_performance)
    OnErrorExit(kNotYetImplemented, "Metric for cross-validation of parameters");
  switch (static_cast<PerformanceId>(measure)) {
    case PERFORMANCE_ACCURACY:
      return record.accuracy;
    case PERFORMANCE_GMEAN:
      two_class();
      return record.g_mean;
    case PERFORMANCE_KAPPA:
      return record.kappa;
    case PERFORMANCE_AUROC:
      return auroc_sum / options->cv_folds;
    case PERFORMANCE_AUPRC:
    case PERFORMANCE_PRECISIONMACRO:
    case PERFORMANCE_F1MACRO:
      OnErrorExit(kNotYetImplemented, "Metric for cross-validation of parameters");
    case PERFORMANCE_RECALLMACRO:
      return record.recall_macro;
    case PERFORMANCE_RECALLMACROGMEAN:
      return record.recall_macro_gmean;
    case PERFORMANCE_MARGIN:
      return margin_sum / options->cv_folds;
    case PERFORMANCE_AVERAGEACCURACY:
      return record.accuracy_macro;
    case PERFORMANCE_CC:
      two_class();
      return record.mcc;
    case PERFORMANCE_F1:
      two_class();
      return record.f1_score;
    case PERFORMANCE_CEN:
      return record.cen;
    case PERFORMANCE_F1MICRO:
      return record.f1_micro;
    case PERFORMANCE_MCC:
      return record.mcc;
    case PERFORMANCE_COUNT:
      break;
  }
  OnErrorExit(kNotYetImplemented, "Metric for cross-validation of parameters");
}

}  // namespace

void CrossValidateKGeneric(GlobalParameters *options, double **rows, int n, const int *labels,
                           const int *mask, int features, int classes, int positive_class,
                           const int *instance_mask, int **index, KSearchVariant variant) {
  SearchSet set;
  set.n = n;
  set.rows.assign(rows, rows + n);
  set.labels.assign(labels, labels + n);
  if (index) set.index.assign(index, index + n);
  if (instance_mask) set.mask.assign(instance_mask, instance_mask + n);
  SampleRows sample_rows;
  DrawSearchSample(options, &set, classes, features,
                   variant == kSearchKNN ? "CrossValidatedParameterskNN" : "CrossValidateRkNN",
                   &sample_rows);

  // A fold count below 1 would divide by zero: nothing can be validated then.
  const int folds = options->cv_folds;
  const int d = folds >= 1 ? set.n / folds : 0;
  if (set.n > 0) StratifySearchSet(&set, classes);
  int **confusion = nullptr;
  AllocateIntegerMatrix(&confusion, classes, classes);

  const int measure = options->cross_validation_performance_measure;
  const bool undersample = options->random_undersampling_for_training &&
                           !options->weighted_sampling_for_training && classes == 2;
  const int minority = positive_class == 0 ? 0 : 1;
  const int configured_k = options->k_nn_k;
  double best_value = -1.0;
  int best_k = -1;
  int **set_index = set.Index();
  // Without undersampling (which draws anew for every k) the folds are the same
  // for every k: their searches are made once, for the largest k.
  FoldNeighbours shared;
  const int width = options->maximum_k;
  if (variant == kSearchKNN && !undersample && folds >= 1 && set.n > 0 && width >= 1 &&
      options->minimum_k <= width &&
      static_cast<size_t>(set.n) * static_cast<size_t>(width) <= kMaximumFoldNeighbourEntries)
    SearchFoldNeighbours(set, folds, d, width, mask, features, &shared);
  for (int k = options->minimum_k; k <= options->maximum_k && folds >= 1 && set.n > 0; k++) {
    options->k_nn_k = k;
    ZeroIntegerMatrix(confusion, classes, classes);
    double margin_sum = 0.0, auroc_sum = 0.0;
    int offset = 0;
    for (int f = 0; f < folds; f++) {
      if (variant == kSearchReverseKNN &&
          (measure == PERFORMANCE_MARGIN || measure == PERFORMANCE_AUROC))
        OnErrorExit(kNotYetImplemented, "Margin or AUC for CV k for ReversekNN");
      Fold fold = MakeFold(set, d, offset);
      offset += d;
      int nt = static_cast<int>(fold.data_t.size());
      int **index_v = set_index ? fold.index_v.data() : nullptr;
      int **index_t = set_index ? fold.index_t.data() : nullptr;

      // The fold's training data after undersampling (shared row pointers).
      double **train_rows = fold.data_t.data();
      int *train_labels = fold.label_t.data();
      int train_n = nt;
      double **under_rows = nullptr;
      int *under_labels = nullptr;
      if (undersample) {
        if (set_index)
          OnErrorExit(kNotYetImplemented, "Undersampling for training with sparse data");
        TemporalUndersampleDataForTraining(fold.data_t.data(), nt, 2, fold.label_t.data(),
                                           static_cast<int>(options->random_undersampling_ratio),
                                           &under_rows, &under_labels, &train_n, minority);
        train_rows = under_rows;
        train_labels = under_labels;
      }

      if (variant == kSearchKNN && measure == PERFORMANCE_MARGIN) {
        LearnerModel model{};
        AllocateOrExit(&model.knn, 1, "CrossValidatedParameterskNN", "learner.knn");
        *model.knn = KNNModel{};
        model.knn->k = k;
        model.knn->n = nt;
        double minimum;
        margin_sum += ClassifierDatasetMargin(
            options, LEARNER_K_NN, fold.data_t.data(), nt, fold.label_t.data(), fold.data_v.data(),
            d, fold.label_v.data(), features, classes, mask, &minimum, &model, nullptr, nullptr,
            nullptr, true, index_v, index_t);
        FREE(model.knn);
      }
      if (variant == kSearchKNN && measure == PERFORMANCE_AUROC) {
        LearnerModel model{};
        AllocateOrExit(&model.knn, 1, "CrossValidatedParameterskNN", "learner.knn");
        *model.knn = KNNModel{};
        model.knn->k = k;
        model.knn->n = nt;
        auroc_sum += ClassifierAUROC(
            options, LEARNER_K_NN, fold.data_v.data(), d, fold.label_v.data(), fold.data_t.data(),
            nt, nullptr, mask, fold.label_t.data(), features, positive_class, false, &model, false,
            nullptr, classes, index_v, index_t, nullptr, nullptr, nullptr, true);
        FREE(model.knn);
      }

      KNNModel rknn{};
      if (variant == kSearchReverseKNN)
        ReversekNNTraining(&rknn, train_rows, mask, train_n, k, features, nullptr, index_t);

      // Each validation instance writes only its own prediction. The instances
      // search the fold's training rows in blocks (single/knn-blocks.h).
      std::vector<int> predicted(d > 0 ? d : 1, 0);
      ForEachQueryInBlocks(fold.data_v.data(), index_v, d, train_rows, index_t, train_n, features,
                           [&](int v) {
        const int *xi = index_v ? index_v[v] : nullptr;
        if (variant == kSearchReverseKNN) {
          predicted[v] =
              ReversekNNCategory(&rknn, fold.data_v[v], train_rows, mask, train_n, features,
                                 train_labels, classes, nullptr, index_t, xi, -1, nullptr, nullptr);
        } else if (k > 0) {
          std::vector<int> slot(k);
          std::vector<double> distance(k);
          const size_t at = static_cast<size_t>(v) * shared.width;
          int filled = shared.width > 0 ? NearestListFromLongerList(
                                              &shared.rows[f][at], &shared.distance[f][at],
                                              shared.filled[f][v], shared.width, k, slot.data(),
                                              distance.data())
                                        : -1;
          if (filled < 0)
            filled = SearchNearestList(fold.data_v[v], train_rows, mask, train_n, k, features,
                                       nullptr, index_t, xi, slot.data(), distance.data());
          predicted[v] = SlotMajority(slot.data(), filled, train_labels, classes);
        }
      });
      for (int v = 0; v < d; v++) confusion[fold.label_v[v]][predicted[v]]++;

      if (variant == kSearchReverseKNN) FreeOrExit(&rknn.distance_to_furthest_neighbor);
      if (undersample) {
        FREE(under_rows);
        FREE(under_labels);
      }
    }

    const double value =
        ValueOfK(options, confusion, classes, set.n, positive_class, margin_sum, auroc_sum);
    if (value > best_value) {
      best_value = value;
      best_k = k;
    }
    if (options->show_progress >= 2) printf("%s: %lf\tk = %d\n", performance[measure], value, k);
    fflush(stdout);
  }

  // No k tried (or none scored): the configured k stays, never -1.
  options->k_nn_k = best_k != -1 ? best_k : configured_k;
  if (options->output_file) {
    if (options->show_progress >= 1)
      fprintf(options->output_file, "Best k: %d (from cross-validation)\n", options->k_nn_k);
    fflush(options->output_file);
  }
  FreeIntegerMatrix(&confusion, classes);
}

void CrossValidatedParameterskNN(GlobalParameters *options, double **rows, int n, const int *labels,
                                 const int *mask, int features, int classes, int positive_class,
                                 const int *instance_mask, int **index) {
  CrossValidateKGeneric(options, rows, n, labels, mask, features, classes, positive_class,
                        instance_mask, index, kSearchKNN);
}

void CrossValidateRkNN(GlobalParameters *options, double **rows, int n, const int *labels,
                       const int *mask, int features, int classes, int positive_class,
                       const int *instance_mask, int **index) {
  CrossValidateKGeneric(options, rows, n, labels, mask, features, classes, positive_class,
                        instance_mask, index, kSearchReverseKNN);
}

int ObtainkCrossValidation(GlobalParameters *options, const int *instance_mask, double **rows,
                           int n, const int *labels, int features, int classes, int **index,
                           const int *mask) {
  if (index) OnErrorExit(kNotYetImplemented, "Sparse format for cross-validated k");
  const int saved = options->k_nn_k;
  CrossValidatedParameterskNN(options, rows, n, labels, mask, features, classes, -1, instance_mask,
                              nullptr);
  const int chosen = options->k_nn_k;
  options->k_nn_k = saved;
  return chosen;
}
