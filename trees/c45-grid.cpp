// The C4.5 grid search: chooses TRIALS, soft thresholds and pruning by
// validation on (a sample of) the training data.
//
// The sixteen grid points are TRIALS 1, 3, 5 and 10, each with (soften, prune)
// = (0, 0), (1, 0), (0, 1) and (1, 1). Every point is scored by "CV folds"
// consecutive validation blocks of the class-interleaved data, each judged by a
// tree grown on the instances that follow it cyclically.
#include "trees/c45-grid.h"

#include <cmath>
#include <vector>

#include "core/error.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "data/kmeans.h"
#include "data/metrics-class.h"
#include "data/partitions.h"
#include "data/sampling.h"
#include "single/roc-areas.h"
#include "trees/c45-adapter.h"

using namespace c45;

namespace {

// The search's own copy of the data it works on: row pointers, labels and the
// selection, so that the class interleaving never reorders the caller's arrays.
struct SearchSet {
  // Only this pointer array belongs to the set. The rows it points to belong to the caller or to
  // kmeans_rows and must outlive it.
  double **data = nullptr;
  int *labels = nullptr;
  int *subset = nullptr;  // NULL: every instance may train
  int n = 0;
};

// Copies of the row pointers and labels: with only_selected, of the instances
// whose subset entry is not 0 (all without a subset); otherwise of all
// instances, together with a copy of the subset when there is one.
SearchSet CopySet(double **data, const int *labels, const int *subset, int n, bool only_selected) {
  // A first pass counts the instances to be kept, so the arrays are allocated at their exact size.
  // Its condition must stay the exact opposite of the skip test in the copying loop below, or that
  // loop would write past the end.
  SearchSet set;
  int count = 0;
  for (int i = 0; i < n; i++) count += !only_selected || subset == nullptr || subset[i] != 0;
  AllocateOrExit(&set.data, count, "CrossValidatedParametersC45", "n_data");
  AllocateOrExit(&set.labels, count, "CrossValidatedParametersC45", "n_labels");
  // With only_selected the rows left out are already gone, so no selection is stored and the NULL
  // subset means that every kept row may train.
  if (subset != nullptr && !only_selected)
    AllocateOrExit(&set.subset, count, "CrossValidatedParametersC45", "n_data");
  for (int i = 0; i < n; i++) {
    if (only_selected && subset != nullptr && subset[i] == 0) continue;
    set.data[set.n] = data[i];
    set.labels[set.n] = labels[i];
    // The write index is set.n, not i, so that data, labels and subset stay parallel. The three
    // must go on describing the same instance at the same index.
    if (set.subset != nullptr) set.subset[set.n] = subset[i];
    set.n++;
  }
  return set;
}

// Releases the arrays but not the rows they point to, which other sets may still share.
void FreeSet(SearchSet *set) {
  if (set->data != nullptr) FREE(set->data);
  if (set->labels != nullptr) FREE(set->labels);
  if (set->subset != nullptr) FREE(set->subset);
  set->n = 0;
}

// The first of ceil(n / size) random parts of at most `size` instances. The
// sample's rows are the caller's; its arrays are copies.
SearchSet PartitionSample(const GlobalParameters *params, const SearchSet &from, int size,
                          int n_classes, int n_features) {
  // Rounds up: 1050 instances with size 500 give (1050 + 499) / 500 = 3 parts. An empty set gives
  // 0 parts.
  int parts = (from.n + size - 1) / size;
  double ***ext_str_data = nullptr;
  int *ext_str_count = nullptr;
  int **ext_str_labels = nullptr;
  int **ext_str_list = nullptr;
  AllocateOrExit(&ext_str_data, parts, "CrossValidatedParametersC45", "ext_str_data");
  AllocateOrExit(&ext_str_count, parts, "CrossValidatedParametersC45", "ext_str_list");
  AllocateOrExit(&ext_str_labels, parts, "CrossValidatedParametersC45", "ext_str_labels");
  AllocateOrExit(&ext_str_list, parts, "CrossValidatedParametersC45", "ext_str_list");
  // Each part gets room for the full size, as no part holds more than that.
  for (int i = 0; i < parts; i++) {
    AllocateOrExit(&ext_str_data[i], size, "CrossValidatedParametersC45", "ext_str_data[i]");
    AllocateOrExit(&ext_str_labels[i], size, "CrossValidatedParametersC45", "ext_str_labels[i]");
    AllocateOrExit(&ext_str_list[i], size, "CrossValidatedParametersC45", "ext_str_labels[i]");
  }
  DataPartition(params, from.data, from.n, from.labels, nullptr, &parts, &ext_str_data,
                &ext_str_count, &ext_str_labels, n_classes, &ext_str_list, nullptr, nullptr,
                n_features, size, PARTITIONS_RANDOM, params->stratified_sampling, nullptr);
  // Stays an empty set when there are no parts. Otherwise the first part is copied before the
  // partition's arrays are freed below. The row pointers in the copy stay valid because freeing
  // those arrays does not touch the rows.
  SearchSet sample;
  if (parts > 0) {
    sample = CopySet(ext_str_data[0], ext_str_labels[0], nullptr, ext_str_count[0], false);
  }
  for (int i = 0; i < parts; i++) {
    FREE(ext_str_data[i]);
    FREE(ext_str_labels[i]);
    FREE(ext_str_list[i]);
  }
  FREE(ext_str_data);
  FREE(ext_str_count);
  FREE(ext_str_labels);
  FREE(ext_str_list);
  return sample;
}

}  // namespace

// Trains one tree per grid point and fold, so five folds mean 16 * 5 = 80 trainings. Each point is
// tried by writing it into TRIALS and the option record, where TrainC45 reads it, so both change
// during the search and hold the winner only at the end.
void CrossValidatedParametersC45(GlobalParameters *params, double **data, int n, const int *labels,
                                 const int *features, int n_features, int n_classes,
                                 int positive_class, const int *subset, int **sparse) {
  // The search sets module globals such as TRIALS, MaxClass and the case table between calls, so
  // it needs the lock throughout. The mutex is recursive because TrainC45 and the classification
  // functions take it again on this thread.
  std::lock_guard<std::recursive_mutex> hold(C45ModuleLock());
  if (sparse != nullptr) OnErrorExit(kNotYetImplemented, "Sparse data for C4.5");
  const int measure = params->cross_validation_performance_measure;
  // These measures have no value in the switch at the end of each grid point, so they are refused
  // before any work is done.
  if (measure == PERFORMANCE_AUPRC || measure == PERFORMANCE_PRECISIONMACRO ||
      measure == PERFORMANCE_F1MACRO) {
    OnErrorExit(kNotYetImplemented, "Metric for cross-validation of parameters");
  }
  const bool two_class_measure =
      measure == PERFORMANCE_GMEAN || measure == PERFORMANCE_CC || measure == PERFORMANCE_F1;
  if (two_class_measure && n_classes > 2)
    OnErrorExit(kInvalidArguments, "Two-class measure for multi-class problem");
  const int folds = params->cv_folds;
  // The validation block is n / folds instances: no folds leave it undefined.
  if (folds < 1) OnErrorExit(kInvalidArguments, "CV folds must be at least 1");
  // Undersampling is limited to two classes, matching the fixed class count of 2 passed to it in
  // the fold loop, and it gives way to weighted sampling when both are switched on.
  const bool undersample = params->random_undersampling_for_training &&
                           !params->weighted_sampling_for_training && n_classes == 2;
  const bool positive_known = positive_class == 0 || positive_class == 1;
  // The positive class is later used as an index into the confusion matrix and the class weights,
  // so it must be 0 or 1 wherever one of them needs it.
  if ((two_class_measure || measure == PERFORMANCE_AUROC || undersample) && !positive_known) {
    OnErrorExit(kInvalidArguments, "A two-class measure or undersampling needs a positive class");
  }

  // The set searched: a sample, or a copy of the caller's row pointers and labels.
  SearchSet set;
  double **kmeans_rows = nullptr;
  const int size = params->sampling_size_for_cross_validation_of_hyper_parameters;
  const int sampling = params->sampling_for_cross_validation_of_hyper_parameters;
  // The size is compared with all n instances, not with the selected ones. With n = 1000, size 500
  // and 300 selected instances, PartitionSample makes (300 + 499) / 500 = 1 part.
  if (size > 0 && size < n &&
      (sampling == SAMPLINGMETHOD_KMEANS || sampling == SAMPLINGMETHOD_STRATIFIED)) {
    // Sampling draws from the selected instances only, so the resulting set needs no subset of its
    // own.
    SearchSet selected = CopySet(data, labels, subset, n, true);
    if (sampling == SAMPLINGMETHOD_KMEANS) {
      int *sample_labels = nullptr;
      int sample_n = 0;
      if (params->stratified_sampling) {
        kMeansStratifiedSample(params, &selected.data, selected.n, &selected.labels, &kmeans_rows,
                               &sample_labels, &sample_n, n_classes, n_features, size, nullptr,
                               false);
      } else {
        kMeansSample(params, &selected.data, selected.n, &selected.labels, &kmeans_rows,
                     &sample_labels, &sample_n, n_classes, n_features, size, nullptr, false);
      }
      // Copies the pointers, not the rows: set.data points into kmeans_rows, which therefore has
      // to live until the last fold is done.
      set = CopySet(kmeans_rows, sample_labels, nullptr, sample_n, true);
      // The sample rows are the search's: released at its end.
      FREE(sample_labels);
    } else {
      set = PartitionSample(params, selected, size, n_classes, n_features);
    }
    FreeSet(&selected);
  } else {
    set = CopySet(data, labels, subset, n, false);
  }
  // Keeps the number of k-means rows for their release at the end. It is 0 when the rows are the
  // caller's, which must not be freed here.
  const int kmeans_n = kmeans_rows != nullptr ? set.n : 0;

  // Interleave the classes; the selection follows its rows.
  std::vector<int *> subset_rows;
  if (set.subset != nullptr) {
    for (int i = 0; i < set.n; i++) subset_rows.push_back(&set.subset[i]);
  }
  StratifyDataset(set.data, set.n, set.labels, set.subset != nullptr ? subset_rows.data() : nullptr,
                  n_classes);

  // Integer division: 103 instances and 5 folds give blocks of 20 and training parts of 83. The
  // folds then validate positions 0 to 99, and the last three only ever train. With fewer
  // instances than folds the block is empty.
  const int n_validation = set.n / folds;
  const int n_training = set.n - n_validation;
  int **confusion = nullptr;
  AllocateIntegerMatrix(&confusion, n_classes, n_classes);
  double **data_v = nullptr, **data_t = nullptr;
  int *label_v = nullptr, *label_t = nullptr;
  AllocateOrExit(&label_v, n_validation, "SetCrossValidatedParametersSubspace", "label_v");
  // n_training is an upper bound, since the selection and undersampling can leave fewer rows to
  // train on.
  AllocateOrExit(&label_t, n_training, "SetCrossValidatedParametersSubspace", "label_t");
  AllocateOrExit(&data_v, n_validation, "SetCrossValidatedParametersSubspace", "data_v");
  AllocateOrExit(&data_t, n_training, "SetCrossValidatedParametersSubspace", "data_t");
  std::vector<double> sc_pos, sc_neg, values(n_classes);

  const int grid_trials[4] = {1, 3, 5, 10};
  const bool grid_flags[4][2] = {{false, false}, {true, false}, {false, true}, {true, true}};
  // The starting value lies below any measure that cannot be negative. If no point exceeds it, the
  // defaults of one trial without softening or pruning are kept.
  double best_value = -1.0;
  int best_trials = 1;
  bool best_soften = false, best_prune = false;

  for (int t = 0; t < 4; t++) {
    for (int g = 0; g < 4; g++) {
      TRIALS = static_cast<int16_t>(grid_trials[t]);
      params->soften_thresholds = grid_flags[g][0];
      params->prune_tree = grid_flags[g][1];
      // The matrix gathers the predictions of all folds of one grid point, so it is cleared per
      // point and not per fold. AUROC and margin are summed per fold and averaged instead.
      ZeroIntegerMatrix(confusion, n_classes, n_classes);
      double auroc_sum = 0, margin_sum = 0;
      int validated = 0;

      for (int f = 0; f < folds; f++) {
        // With 103 instances and blocks of 20, fold 2 starts at 40: it validates 40 to 59 and
        // trains on 60 to 102 followed by 0 to 39. The test on set.n avoids a remainder by zero
        // for an empty set.
        const int start = set.n > 0 ? (f * n_validation) % set.n : 0;
        for (int i = 0; i < n_validation; i++) {
          const int j = (start + i) % set.n;
          data_v[i] = set.data[j];
          label_v[i] = set.labels[j];
        }
        int t_n = 0;
        for (int i = 0; i < n_training; i++) {
          const int j = (start + n_validation + i) % set.n;
          // The selection restricts training only. Instances outside it are still validated, as
          // the loop above does not look at the subset.
          if (set.subset != nullptr && set.subset[j] == 0) continue;
          data_t[t_n] = set.data[j];
          label_t[t_n++] = set.labels[j];
        }
        double **train_data = data_t;
        int *train_labels = label_t;
        int train_n = t_n;
        double **under_data = nullptr;
        int *under_labels = nullptr;
        if (undersample) {
          // The ratio is cut to a whole number, so 2.7 acts as 2. The call also replaces train_n,
          // and from here on the training block is train_data, not data_t.
          TemporalUndersampleDataForTraining(data_t, t_n, 2, label_t,
                                             static_cast<int>(params->random_undersampling_ratio),
                                             &under_data, &under_labels, &train_n, positive_class);
          train_data = under_data;
          train_labels = under_labels;
        }

        // The subset is NULL because unselected rows were dropped above. Passing false for release
        // keeps the work tables, which are freed by hand at the end of the fold.
        C45Node *tree = TrainC45(params, train_data, features, train_n, train_labels, n_features,
                                 false, nullptr, n_classes);
        MaxItem = train_n - 1;

        // Margin and AUROC are taken from the tree as TrainC45 returned it, before the second
        // softening and pruning below. The confusion matrix is filled after them.
        if (measure == PERFORMANCE_MARGIN && n_validation > 0) {
          // The mean margin over the block; NaN or infinite margins count as 0.
          double sum = 0;
          for (int i = 0; i < n_validation; i++) {
            const double m =
                C45Margin(tree, data_v[i], label_v[i], n_classes, n_features, features);
            if (std::isfinite(m)) sum += m;
          }
          // All blocks have the same size, so averaging these block means over the folds weighs
          // each validated instance equally.
          margin_sum += sum / n_validation;
        } else if (measure == PERFORMANCE_AUROC) {
          // The lists are reused across folds and must be emptied first. Each instance contributes
          // its weight for the positive class, filed by its true label and in block order.
          sc_pos.clear();
          sc_neg.clear();
          for (int i = 0; i < n_validation; i++) {
            C45OutputValues(tree, data_v[i], features, n_features, n_classes, values.data());
            (label_v[i] == positive_class ? sc_pos : sc_neg).push_back(values[positive_class]);
          }
          sc_pos.push_back(0);  // room for empty lists
          sc_neg.push_back(0);
          auroc_sum += ScoreListAUROC(label_v, n_validation, positive_class, false, true, nullptr,
                                      sc_pos.data(), sc_neg.data());
        }

        // Soften and prune again on the training block the tree was grown on.
        MaxClass = static_cast<short>(n_classes - 1);
        MaxAtt = n_features - 1;
        // Softening and pruning work on the case table, so it is filled with the rows the tree was
        // grown on, after undersampling. Validation rows must not enter it, or they would
        // influence the tree they judge.
        FillCaseTable(train_data, features, train_n, train_labels, n_features, nullptr, n_classes);
        if (params->soften_thresholds)
          SoftenThresh(tree, params->output_file, params->c45_instance_weights);
        if (params->prune_tree) Prune(tree, params->output_file, params->c45_instance_weights);

        for (int i = 0; i < n_validation; i++) {
          // Rows are true classes and columns predicted ones. The two-class counts below rely on
          // this orientation.
          confusion[label_v[i]][C45Output(tree, data_v[i], features, n_features)]++;
        }
        validated += n_validation;
        // Everything allocated for this fold is released here, before the next training builds its
        // own tree and tables.
        ReleaseTree(tree);
        ReleaseTreeData();
        ReleaseItems();
        // Only the arrays made by undersampling are freed; the rows still belong to the set and
        // are used by later folds.
        if (under_data != nullptr) FREE(under_data);
        if (under_labels != nullptr) FREE(under_labels);
      }

      // The measures of the validated instances (all of them are in the matrix).
      PerformanceMeasures measures{};
      // The divisor is at least 1, so a set with fewer instances than folds, which validates
      // nothing, does not divide by zero.
      PrintMulticlassMeasures(params, confusion, n_classes, validated > 0 ? validated : 1, nullptr,
                              nullptr, &measures);
      if (two_class_measure) {
        // The counts go in as true positives, true negatives, false positives and false negatives.
        // With positive class 1, q is 0, and confusion[0][1] holds the negatives predicted as
        // positive.
        const int p = positive_class, q = (positive_class + 1) % 2;
        PrintTwoClassMeasures(nullptr, nullptr, &measures, confusion[p][p], confusion[q][q],
                              confusion[q][p], confusion[p][q]);
      }
      double value = 0;
      switch (static_cast<PerformanceId>(measure)) {
        case PERFORMANCE_ACCURACY:
          value = measures.accuracy;
          break;
        case PERFORMANCE_GMEAN:
          value = measures.g_mean;
          break;
        case PERFORMANCE_KAPPA:
          value = measures.kappa;
          break;
        case PERFORMANCE_AUROC:
          value = auroc_sum / folds;
          break;
        case PERFORMANCE_AUPRC:
          break;
        case PERFORMANCE_RECALLMACRO:
          value = measures.recall_macro;
          break;
        case PERFORMANCE_RECALLMACROGMEAN:
          value = measures.recall_macro_gmean;
          break;
        case PERFORMANCE_MARGIN:
          value = margin_sum / folds;
          break;
        case PERFORMANCE_AVERAGEACCURACY:
          value = measures.accuracy_macro;
          break;
        case PERFORMANCE_PRECISIONMACRO:
          break;
        case PERFORMANCE_F1MACRO:
          break;
        case PERFORMANCE_CC:
          value = measures.cc;
          break;
        case PERFORMANCE_F1:
          value = measures.f1_score;
          break;
        case PERFORMANCE_CEN:
          value = measures.cen;
          break;
        case PERFORMANCE_F1MICRO:
          value = measures.f1_micro;
          break;
        case PERFORMANCE_MCC:
          value = measures.mcc;
          break;
        case PERFORMANCE_COUNT:
          break;
      }
      // On a tie the earlier point stays: 0.91 with one trial is not replaced by 0.91 with ten. A
      // NaN value compares false and so never wins.
      if (value > best_value) {
        best_value = value;
        best_trials = grid_trials[t];
        best_soften = grid_flags[g][0];
        best_prune = grid_flags[g][1];
      }
      // The printed value is that of the chosen measure, although the text calls it accuracy.
      if (params->show_progress > 1) {
        printf("BEST Accuracy: %lf\tTRIALS = %d\tSoften thresholds: %d\tPrune tree: %d\n", value,
               grid_trials[t], grid_flags[g][0] ? 1 : 0, grid_flags[g][1] ? 1 : 0);
      }
      fflush(stdout);
    }
  }

  // The loops leave the last grid point behind, ten trials with softening and pruning, so the
  // winner has to be written back for later trainings.
  TRIALS = static_cast<int16_t>(best_trials);
  params->soften_thresholds = best_soften;
  params->prune_tree = best_prune;
  if (params->show_progress > 0) {
    fprintf(params->output_file,
            "Best parameters (accuracy: %lf): TRIALS = %d\tSoften thresholds: %d\tPrune tree: %d\n",
            best_value, best_trials, best_soften ? 1 : 0, best_prune ? 1 : 0);
  }
  fflush(params->output_file);

  FreeIntegerMatrix(&confusion, n_classes);
  FREE(label_v);
  FREE(label_t);
  FREE(data_v);
  FREE(data_t);
  // The sample rows go only now, when no fold reads them any more. The count comes from kmeans_n,
  // and kmeans_rows still lists every row because the interleaving worked on the set's own pointer
  // array.
  if (kmeans_rows != nullptr) FreeScalarMatrix(&kmeans_rows, kmeans_n);
  FreeSet(&set);
}
