// Label powerset and pruned sets.
//
// LP maps each distinct label set to one class, numbered in order of first
// appearance, and trains one single-label learner on the classes. Pruned sets
// (Read, Pfahringer and Holmes 2008) first remove the instances whose label set
// occurs at most p times; PRUNEDSETS reintroduces each with its b most
// informative frequent subsets (strategy A) or with every frequent subset of more
// than b labels (strategy B), PPT-n with greedy disjoint frequent subsets, and PPT
// drops them. Example: with p = 1 the set {0, 1, 2} seen once is pruned and, when
// {0, 1} and {2} each occur twice, strategy A with b = 2 adds two copies of the
// instance labelled {0, 1} and {2}.
#include "multilabel/label-powerset.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "core/error.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/random.h"
#include "core/vector.h"
#include "multilabel/ml-method-family.h"

namespace {

using LabelSet = std::vector<int>;

// Most labels of one pruned instance whose subsets are enumerated (2^20 - 2).
constexpr int kMaximumSubsetLabels = 20;

// Sorting gives each label set one canonical key: the lists 2, 0 and 0, 2 both become {0, 2} and
// share one count in the maps below.
LabelSet SortedSet(const int *labels, int count) {
  LabelSet set(labels, labels + count);
  std::sort(set.begin(), set.end());
  return set;
}

// One candidate subset of a pruned instance.
struct SubsetInfo {
  // Borrowed pointer into the block of enumerated subsets, not owned; it is valid only until that
  // block is freed at the end of the instance's turn.
  const int *labels;
  int size;
  // Number of selected instances whose whole label set equals this subset, not of those that
  // merely contain it.
  int count;
};

// Larger subsets first, then more frequent ones.
bool InfoBefore(const SubsetInfo &a, const SubsetInfo &b) {
  // Entries with equal size and count compare as equivalent, so their order is left to the sort,
  // which must be stable to keep results repeatable.
  if (a.size != b.size) return a.size > b.size;
  return a.count > b.count;
}

// Replaces *array (old_count entries, or NULL) by a block of new_count entries
// holding the old ones.
template <typename T>
void GrowArray(T **array, int old_count, int new_count, const char *variable) {
  // The old entries are copied before the old block is freed. For arrays of row pointers only the
  // pointers move, so existing rows keep their addresses. The new last entry stays unset until
  // AddInstance fills it.
  T *grown = static_cast<T *>(AllocateBlock(new_count, sizeof(T), "AddInstance", variable));
  if (*array) {
    std::copy(*array, *array + old_count, grown);
    FREE(*array);
  }
  *array = grown;
}

}  // namespace

// ------------------------------------------------------------ label-set codes ----

int LabelSetWords(int L) { return L > 0 ? (L + 63) / 64 : 1; }

// The caller must provide `words` = LabelSetWords(L) entries and labels within 0 .. L - 1. The
// order of the list does not matter, so equal sets give equal codes.
void LabelsToPowerset(const int *labels, int count, uint64_t *code, int words) {
  std::fill(code, code + words, 0);
  // Label 70 sets bit 6 of word 1. The shifted one has to be 64 bits wide, because a plain int
  // could not reach the upper bits of a word.
  for (int j = 0; j < count; j++) code[labels[j] / 64] |= uint64_t{1} << (labels[j] % 64);
}

// Inverse of LabelsToPowerset: it reads bit l % 64 of word l / 64 for each label, so `code` needs
// LabelSetWords(L) words.
void DecodifyLabelPowerset(int L, int *flags, const uint64_t *code) {
  for (int l = 0; l < L; l++) flags[l] = static_cast<int>((code[l / 64] >> (l % 64)) & 1);
}

int CompareLabelSetCodes(const uint64_t *a, const uint64_t *b, int words) {
  // The highest word carries the most weight, so the first difference found from the top decides
  // and the lower words no longer matter.
  for (int w = words - 1; w >= 0; w--) {
    if (a[w] < b[w]) return -1;
    if (a[w] > b[w]) return 1;
  }
  return 0;
}

// ----------------------------------------------------------------- pruning ----

void CopyMultiLabelDataset(double **data, int **labels, const int *n_labels, int **in_index,
                           double **data_copy, int **labels_copy, int *n_labels_copy,
                           int **in_index_copy, int n, int n_features) {
  for (int i = 0; i < n; i++) {
    n_labels_copy[i] = n_labels[i];
    std::copy(labels[i], labels[i] + n_labels[i], labels_copy[i]);
    if (in_index) {
      // In a sparse row, index entry 0 holds the number m of stored features. The index row
      // therefore has m + 2 entries (count, m indices, end mark) and the value row m + 1, with
      // slot 0 kept parallel to the count.
      const int m = in_index[i][0];
      std::copy(data[i], data[i] + m + 1, data_copy[i]);
      std::copy(in_index[i], in_index[i] + m + 2, in_index_copy[i]);
    } else {
      std::copy(data[i], data[i] + n_features, data_copy[i]);
    }
  }
}

void AddInstance(double ***data, int new_count, int ***labels, int **n_labels, int ***index,
                 const int *subset, int subset_size, int n_features, int source, int **S) {
  // The old number of instances is also the position of the new one. Every array passed in must
  // hold exactly this many entries, since GrowArray copies that many.
  const int instances = new_count - 1;
  GrowArray(data, instances, new_count, "*data");
  GrowArray(labels, instances, new_count, "*labels");
  GrowArray(n_labels, instances, new_count, "*n_labels");
  // A NULL index marks dense data and has to stay NULL, because the copy below and later calls
  // choose the row format by it.
  if (*index) GrowArray(index, instances, new_count, "*index");
  GrowArray(S, instances, new_count, "*subset");
  if (*index) {
    // Reading the source row through the grown arrays is valid, as growing moved the row pointers
    // and not the rows. `source` must be an existing instance.
    const int m = (*index)[source][0];
    ALLOCATE((*data)[instances], m + 1);
    ALLOCATE((*index)[instances], m + 2);
    std::copy((*data)[source], (*data)[source] + m + 1, (*data)[instances]);
    std::copy((*index)[source], (*index)[source] + m + 2, (*index)[instances]);
  } else {
    ALLOCATE((*data)[instances], n_features);
    std::copy((*data)[source], (*data)[source] + n_features, (*data)[instances]);
  }
  // The label list is copied because the caller's subset lies in a temporary block that is
  // released while the new instance lives on.
  ALLOCATE((*labels)[instances], subset_size);
  std::copy(subset, subset + subset_size, (*labels)[instances]);
  (*n_labels)[instances] = subset_size;
  (*S)[instances] = 1;
}

// Each j serves as a bit mask over positions. With m = 3, j runs from 1 to 6 and j = 5 (binary
// 101) picks labels[0] and labels[2]. Leaving out 0 and 2^m - 1 skips the empty and the full set.
// Ascending input gives ascending rows, which the lookup in PruneSubsets depends on.
void GetSubCombinations(const int *labels, int m, int **rows, int *sizes) {
  const int total = (1 << m) - 2;
  for (int j = 1; j <= total; j++) {
    int size = 0;
    for (int i = 0; i < m; i++)
      if (j & (1 << i)) rows[j - 1][size++] = labels[i];
    sizes[j - 1] = size;
  }
}

// Counts whole label sets, marks the rare ones, then deselects the marked instances and, unless
// `ppt` is set, appends copies labelled with frequent subsets. Pruned rows are never removed, only
// given selection 0, so the first n positions keep their meaning for the caller.
int PruneSubsets(int p, int b, int ***labels, int **n_labels, int n, int **S, double ***data,
                 int ***in_index, int strategy, int n_features, int labels_upper_limit, bool ppt,
                 bool ppt_n) {
  // Step 1: how often each label set occurs among the selected instances.
  std::map<LabelSet, int> c;
  // Guards the loop below: with nothing selected, no instance could ever remain and lowering p
  // would not end.
  bool any_selected = false;
  for (int i = 0; i < n; i++) {
    if ((*S)[i] == 0) continue;
    any_selected = true;
    c[SortedSet((*labels)[i], (*n_labels)[i])]++;
  }
  int *pruned;
  ALLOCATE(pruned, n);
  std::fill(pruned, pruned + n, 0);
  // Lowers p until at least one selected instance survives. If the most frequent set occurs twice
  // and p is 3, then p = 3 and p = 2 prune everything and p = 1 keeps that set. Counts are at
  // least 1, so p = 0 always suffices. The lowered p is also the threshold for frequent subsets
  // further down.
  while (any_selected) {
    int remaining = 0;
    for (int i = 0; i < n; i++) {
      // The mark is reset on every pass, since an earlier pass with a higher p may have set it.
      // Unselected instances stay unmarked and so are not reintroduced either.
      pruned[i] = 0;
      if ((*S)[i] == 0) continue;
      pruned[i] = c[SortedSet((*labels)[i], (*n_labels)[i])] <= p;
      remaining += !pruned[i];
    }
    if (remaining > 0) break;
    p--;
  }
  // Here the selection alone changes and no array grows, so the result is 0 appended instances.
  if (ppt) {
    for (int i = 0; i < n; i++)
      if (pruned[i]) (*S)[i] = 0;
    FREE(pruned);
    return 0;
  }

  // `instances` is the running total including appended copies, while the loop stops at the
  // original n. Appended copies are thus not examined, and `pruned` has no entry for them.
  int instances = n;
  for (int i = 0; i < n; i++) {
    if (!pruned[i]) continue;
    (*S)[i] = 0;
    // A set of one label has no proper non-empty subset and an empty set has none at all, so such
    // an instance is dropped without replacement.
    if ((*n_labels)[i] < 2) continue;
    // Works on a copy, because the shuffle and cut below must not alter the label list of the
    // instance itself.
    std::vector<int> chosen((*labels)[i], (*labels)[i] + (*n_labels)[i]);
    // 2^m - 2 subsets are enumerated: a limit of 0 or below, or above
    // kMaximumSubsetLabels, is held at that bound so the count stays representable.
    const int limit = labels_upper_limit > 0 && labels_upper_limit < kMaximumSubsetLabels
                          ? labels_upper_limit
                          : kMaximumSubsetLabels;
    if (static_cast<int>(chosen.size()) > limit) {
      // Shuffling before the cut makes the labels that are kept a random choice instead of the
      // first ones in the list.
      RandomizeVector(chosen.data(), static_cast<int>(chosen.size()));
      chosen.resize(limit);
    }
    // The keys of `c` are ascending, so the labels must be ascending again after the shuffle or
    // the lookups of their subsets would miss.
    std::sort(chosen.begin(), chosen.end());
    const int m = static_cast<int>(chosen.size());
    const int n_subsets = (1 << m) - 2;
    int *n_combs;
    ALLOCATE(n_combs, n_subsets);
    int *flat;
    // One block holds all subsets, m entries for each whatever its size. At the largest m of 20
    // that is 1048574 * 20 = 20971480 entries, still within an int.
    ALLOCATE(flat, n_subsets * m);
    std::vector<int *> rows(n_subsets);
    for (int j = 0; j < n_subsets; j++) rows[j] = flat + j * m;
    GetSubCombinations(chosen.data(), m, rows.data(), n_combs);

    SubsetInfo *info;
    ALLOCATE(info, n_subsets);
    int n_info = 0;
    for (int j = 0; j < n_subsets; j++) {
      // The lookup uses find, so absent subsets are not inserted into the counts. Appended copies
      // are not counted either, which makes the outcome for one instance independent of those
      // handled before it.
      const auto found = c.find(LabelSet(rows[j], rows[j] + n_combs[j]));
      const int count = found == c.end() ? 0 : found->second;
      if (count > p) info[n_info++] = {rows[j], n_combs[j], count};
    }
    // Subsets with the same size and count keep their enumeration order, so the choice between
    // them is the same on each run.
    std::stable_sort(info, info + n_info, InfoBefore);

    // The total is raised before the call because AddInstance expects the new count, not the old
    // one. Every copy takes its features from the pruned instance i, whose row is still present.
    auto append = [&](const SubsetInfo &s) {
      instances++;
      AddInstance(data, instances, labels, n_labels, in_index, s.labels, s.size, n_features, i, S);
    };
    // Greedy choice in sorted order: a subset taken removes all later ones that share a label with
    // it. From {0, 1}, {1, 2} and {2}, the first is taken, {1, 2} is removed for sharing label 1,
    // and {2} is taken as well.
    if (ppt_n) {
      std::vector<char> removed(n_info, 0);
      for (int a = 0; a < n_info; a++) {
        if (removed[a]) continue;
        append(info[a]);
        for (int z = a + 1; z < n_info; z++) {
          if (removed[z]) continue;
          for (int u = 0; u < info[z].size && !removed[z]; u++)
            for (int v = 0; v < info[a].size; v++)
              if (info[z].labels[u] == info[a].labels[v]) removed[z] = 1;
        }
      }
    } else if (strategy == PS_STRATEGY_A) {
      // Takes at most b subsets from the front of the sorted list; b of 0 or less adds nothing.
      for (int a = 0; a < std::min(b, n_info); a++) append(info[a]);
    } else {
      for (int a = 0; a < n_info; a++)
        if (info[a].size > b) append(info[a]);
    }
    // `info` and `rows` point into `flat`, so the blocks can go only after the last append of this
    // instance.
    FREE(info);
    FREE(flat);
    FREE(n_combs);
  }
  FREE(pruned);
  return instances - n;
}

// --------------------------------------------------------------- the method ----

void TrainLabelPowersetModel(const GlobalParameters *params, double **data, int n, int **labels,
                             int *n_labels, int L, int n_features, LPClassifier *lp, int *subspace,
                             bool cross_validate, int base, int *S, int **label_selection,
                             int **in_index, bool ps, bool ppt, bool ppt_n, double *error_out) {
  if (base == LEARNER_IBT) OnErrorExit(kNotYetImplemented, "LP classification method");
  if (label_selection) OnErrorExit(kNotYetImplemented, "LP for partial instance selection");

  // Stays NULL when the caller supplies a mask, which is how the end of the function knows whether
  // there is a mask to free.
  int *l_subspace = nullptr;
  if (!subspace) {
    ALLOCATE(l_subspace, n_features);
    std::fill(l_subspace, l_subspace + n_features, 1);
  }
  const int *mask = subspace ? subspace : l_subspace;

  // A private copy of the selection, as pruning and undersampling write zeros into it and
  // AddInstance may replace the whole block.
  int *s;
  ALLOCATE(s, n);
  for (int i = 0; i < n; i++) s[i] = S ? S[i] : 1;

  // The working set: the caller's arrays, or a copy that pruning may grow.
  double **w_data = data;
  // Without pruning these pointers alias the caller's arrays, so everything that frees them later
  // must stay under the `pruning` condition.
  int **w_labels = labels;
  int *w_n_labels = n_labels;
  int **w_index = in_index;
  int N = n;
  const bool pruning = ps || ppt || ppt_n;
  if (pruning) {
    double **l_data;
    int **l_labels, *l_n_labels, **l_index = nullptr;
    ALLOCATE(l_data, n);
    ALLOCATE(l_labels, n);
    ALLOCATE(l_n_labels, n);
    if (in_index) ALLOCATE(l_index, n);
    for (int i = 0; i < n; i++) {
      const int m = in_index ? in_index[i][0] : n_features;
      ALLOCATE(l_data[i], in_index ? m + 1 : m);
      if (in_index) ALLOCATE(l_index[i], m + 2);
      ALLOCATE(l_labels[i], n_labels[i]);
    }
    CopyMultiLabelDataset(data, labels, n_labels, in_index, l_data, l_labels, l_n_labels, l_index,
                          n, n_features);
    // Passed by address because every appended instance reallocates these arrays. The w_ pointers
    // may therefore be set only after this call.
    const int added =
        PruneSubsets(params->ps_p, params->ps_b, &l_labels, &l_n_labels, n, &s, &l_data, &l_index,
                     params->ps_strategy, n_features, params->ps_labels_upper_limit, ppt, ppt_n);
    if (params->show_progress > 1 && params->output_file) {
      // Sums the first n entries only; the appended instances behind them have selection 1 and are
      // reported separately.
      int kept = 0;
      for (int i = 0; i < n; i++) kept += s[i];
      fprintf(params->output_file, "PS removed, added instances: %d, %d\n", n - kept, added);
    }
    // Positions 0 .. n - 1 remain the original instances in their order, and n .. N - 1 are the
    // appended copies.
    N = n + added;
    w_data = l_data;
    w_labels = l_labels;
    w_n_labels = l_n_labels;
    w_index = l_index;
  }

  // Codes of every working instance, then classes in order of first appearance.
  const int words = LabelSetWords(L);
  uint64_t *sc_labels;
  // One block with `words` consecutive words per instance, so the code of instance i starts at i *
  // words.
  ALLOCATE(sc_labels, N * words);
  for (int i = 0; i < N; i++)
    LabelsToPowerset(w_labels[i], w_n_labels[i], sc_labels + i * words, words);
  int *train_labels;
  ALLOCATE(train_labels, N);
  std::map<std::vector<uint64_t>, int> class_of;
  // first_instance[c] is the first row carrying class c, and its length is the next free class
  // number.
  std::vector<int> first_instance;
  for (int i = 0; i < N; i++) {
    std::vector<uint64_t> key(sc_labels + i * words, sc_labels + (i + 1) * words);
    // The emplace leaves an existing entry alone and returns it, so the sets A, B, A get classes
    // 0, 1, 0. Rows with selection 0 are numbered too, hence every working row has a valid entry
    // in train_labels.
    const auto inserted = class_of.emplace(key, static_cast<int>(first_instance.size()));
    if (inserted.second) first_instance.push_back(i);
    train_labels[i] = inserted.first->second;
  }
  lp->base = base;
  lp->n_classes = static_cast<int>(first_instance.size());
  // The decoded table belongs to the model and lasts until FreeLabelPowerset. It is needed because
  // a predicted class number says nothing about its labels once the codes are freed.
  ALLOCATE(lp->decoded, lp->n_classes);
  for (int c = 0; c < lp->n_classes; c++) {
    if (c == 0)
      ALLOCATE(lp->decoded[0], L);
    else
      AllocateOrExit(&lp->decoded[c], L, "TrainLabelPowersetModel", "lp->decoded[c]");
    DecodifyLabelPowerset(L, lp->decoded[c], sc_labels + first_instance[c] * words);
  }
  FREE(sc_labels);
  if (params->show_progress > 2 && params->output_file)
    fprintf(params->output_file, "LP/PS number of classes: %d\n", lp->n_classes);

  // Thins the largest class towards the size of the second largest. With 60 and 20 selected
  // instances the ratio is 1/3, so each of the 60 stays with that probability and about 20 are
  // expected to remain. At least two classes are needed for a runner-up to exist.
  if (params->lp_undersample_majority_class && lp->n_classes > 1) {
    std::vector<double> sums(lp->n_classes, 0.0);
    for (int i = 0; i < N; i++) sums[train_labels[i]] += s[i];
    const int majority = IndexOfMaximumOfVector(sums.data(), nullptr, lp->n_classes);
    // The search has to start from a class other than the majority; otherwise no sum could exceed
    // the starting one.
    int runner_up = majority == 0 ? 1 : 0;
    for (int c = 0; c < lp->n_classes; c++)
      if (c != majority && sums[c] > sums[runner_up]) runner_up = c;
    // The fallback of 1.0 avoids dividing by zero when no instance is selected.
    const double ratio = sums[majority] > 0 ? sums[runner_up] / sums[majority] : 1.0;
    for (int i = 0; i < N; i++)
      if (s[i] != 0 && train_labels[i] == majority) s[i] = RandomEvent(ratio) ? 1 : 0;
  }

  // The base learner trains on its own copy of the options, so its search never
  // changes the run's record.
  GlobalParameters copy = *params;
  if (cross_validate)
    SetCrossValidatedParameters(&copy, w_data, N, train_labels, mask, n_features, lp->n_classes,
                                base, 1, s, w_index);
  lp->model.any = nullptr;
  lp->ensemble = nullptr;
  ClassifierTraining(&copy, base, w_data, N, train_labels, n_features, lp->n_classes, w_index, mask,
                     s, true, &lp->model, &lp->ensemble, nullptr);

  const bool knn = LearnerReadsTrainingClasses(params, base);

  if (error_out) {
    int errors = 0;
    for (int i = 0; i < n; i++) {
      const int predicted = ClassifierOutput(&copy, base, w_data[i], n_features, lp->n_classes,
                                             w_index ? w_index[i] : nullptr, mask, w_data, N,
                                             train_labels, s, &lp->model,
                                             -1, nullptr, -1, w_index, &lp->ensemble);
      errors += predicted != train_labels[i];
    }
    *error_out = static_cast<double>(errors) / N;
  }

  // A nearest-neighbour vote reads the working rows: keep them (and the final
  // selection) with the model.
  lp->knn_data = nullptr;
  // NULL rows together with non-NULL classes tell the classifier to vote with the rows its caller
  // passes in.
  lp->knn_index = nullptr;
  lp->knn_selection = nullptr;
  lp->knn_classes = nullptr;
  lp->knn_n = N;
  if (knn) {
    // Ownership of the selection and the classes moves to the model. Clearing the local pointers
    // keeps the frees at the end from releasing what the model still uses.
    lp->knn_selection = s;
    s = nullptr;
    lp->knn_classes = train_labels;
    train_labels = nullptr;
  }
  if (pruning) {
    // The copied label lists are released for every base, since from here on the class numbers and
    // the decoded table stand in for them.
    for (int i = 0; i < N; i++) FREE(w_labels[i]);
    FREE(w_labels);
    FREE(w_n_labels);
    // The row copies go to the model for a voting base, which frees them in FreeLabelPowerset; for
    // other bases they are released here.
    if (knn) {
      lp->knn_data = w_data;
      lp->knn_index = w_index;
    } else {
      for (int i = 0; i < N; i++) {
        FREE(w_data[i]);
        if (w_index) FREE(w_index[i]);
      }
      FREE(w_data);
      if (w_index) FREE(w_index);
    }
  }
  if (train_labels) FREE(train_labels);
  if (s) FREE(s);
  if (l_subspace) FREE(l_subspace);
}

namespace {

// The class probabilities of x (lp->n_classes of them, caller-allocated) and the
// predicted class; a nearest-neighbour base votes with the rows and selection it
// was trained on.
int LPClassProbabilities(const GlobalParameters *params, double *x, double **train_data,
                         int n_train, int n_features, int *x_index, const LPClassifier *lp,
                         int *subspace, int *S, int **in_index, double *output) {
  // Non-NULL classes are the mark of a voting base, as training stores them for no other.
  const bool knn = lp->knn_classes != nullptr;
  double **rows = train_data;
  int **rows_index = in_index;
  int n_rows = n_train;
  const int *selection = S;
  if (knn) {
    // The stored selection replaces S even when the caller's rows are used. Selection and classes
    // are indexed by row, so train_data must then be the training rows in their original order.
    selection = lp->knn_selection;
    if (lp->knn_data) {
      rows = lp->knn_data;
      rows_index = lp->knn_index;
      n_rows = lp->knn_n;
    }
  }
  // Starts from zero so that a class the base learner does not write counts as having no
  // probability.
  std::fill(output, output + lp->n_classes, 0.0);
  return ClassifierProbabilities(params, lp->base, x, n_features, lp->n_classes, x_index, subspace,
                                 rows, n_rows, lp->knn_classes, selection,
                                 &lp->model, -1, nullptr, -1, rows_index, output, &lp->ensemble);
}

}  // namespace

// The label set comes from the predicted class alone and the scores from all classes. With
// probabilities 0.5, 0.3 and 0.2 for {0}, {0, 1} and {1}, label 0 sums to 0.8 and label 1 to 0.5,
// about 0.62 and 0.38 after normalising.
void LabelPowersetClassifyInstance(const GlobalParameters *params, double *x, int *out_labels,
                                   double *scores, bool *out_classified, bool *out_ranked,
                                   double **train_data, int n_train, int L, int *out_count,
                                   int n_features, int *x_index, const LPClassifier *lp,
                                   int *subspace, int *S, int **in_index) {
  double *output;
  ALLOCATE(output, lp->n_classes);
  const int c = LPClassProbabilities(params, x, train_data, n_train, n_features, x_index, lp,
                                     subspace, S, in_index, output);
  *out_count = 0;
  // A class number out of range leaves the prediction empty, while the scores are still filled in
  // below.
  if (c >= 0 && c < lp->n_classes)
    for (int l = 0; l < L; l++)
      if (lp->decoded[c][l]) out_labels[(*out_count)++] = l;
  for (int l = 0; l < L; l++) {
    double sum = 0.0;
    for (int k = 0; k < lp->n_classes; k++) sum += output[k] * lp->decoded[k][l];
    scores[l] = sum;
  }
  NormalizeVector(scores, L);
  *out_classified = true;
  *out_ranked = true;
  FREE(output);
}

void PPTcClassifyInstance(const GlobalParameters *params, double *x, int *out_labels,
                          double *scores, bool *out_classified, bool *out_ranked,
                          double **train_data, int n_train, int L, int *out_count, int n_features,
                          int *x_index, const LPClassifier *lp, int *subspace, int *S,
                          int **in_index) {
  double *output;
  AllocateOrExit(&output, static_cast<uint32_t>(lp->n_classes), "PPTcClassifyInstance", "output");
  // The returned class is ignored, because the loop below picks its classes from the
  // probabilities.
  LPClassProbabilities(params, x, train_data, n_train, n_features, x_index, lp, subspace, S,
                       in_index, output);
  std::fill(scores, scores + L, 0.0);
  for (int r = 0; r < params->ppt_c_k; r++) {
    const int c = IndexOfMaximumOfScalarVector(output, lp->n_classes);
    const double p = output[c];
    // A class without probability is not among the most probable label sets
    // (with a tree base learner most classes have none, and the first of them
    // would otherwise be taken by position alone).
    if (!(p > 0.0)) break;
    // The mark is negative, so once every class has been taken the next maximum fails the test
    // above and the loop ends, even when k exceeds the number of classes.
    output[c] = kPPTcTakenProbability;
    for (int l = 0; l < L; l++)
      if (lp->decoded[c][l]) scores[l] += 0.5 + 0.5 * p;
  }
  // Each contribution is at least 0.5, so t is compared with the labels' shares.
  NormalizeVector(scores, L);
  *out_count = 0;
  for (int l = 0; l < L; l++)
    if (scores[l] > params->ppt_c_t) out_labels[(*out_count)++] = l;
  *out_classified = true;
  *out_ranked = true;
  FREE(output);
}

void FreeLabelPowerset(const GlobalParameters *params, LPClassifier *lp, int n_features) {
  // Only a voting base left anything to release here, and the rows only if they were the model's
  // own copy; rows borrowed from the caller are not touched.
  if (lp->knn_classes) {
    FREE(lp->knn_classes);
    if (lp->knn_selection) FREE(lp->knn_selection);
    if (lp->knn_data) {
      // Runs over knn_n and not the caller's instance count, because the kept copy includes the
      // appended instances.
      for (int i = 0; i < lp->knn_n; i++) {
        FREE(lp->knn_data[i]);
        if (lp->knn_index) FREE(lp->knn_index[i]);
      }
      FREE(lp->knn_data);
      if (lp->knn_index) FREE(lp->knn_index);
    }
  }
  for (int c = 0; c < lp->n_classes; c++) FREE(lp->decoded[c]);
  FREE(lp->decoded);
  ClassifierFree(params, &lp->model, lp->base, lp->n_classes, n_features, &lp->ensemble);
}

// ---- The record of the method table (multilabel/ml-method-family.h) ----

namespace {

// PPT-c trains as PPT-n ("PPT-c with no loss") or as PPT, and has its own classifier.
void TrainLabelPowersetMethod(GlobalParameters *params, const MLMethodRow &row,
                              const MLTrainingCall &c) {
  const bool pptc = row.id == ML_PPT_C;
  // For ML_LP all three variant flags are false, so training works directly on the caller's
  // arrays. The final nullptr skips the pass that computes the training error.
  TrainLabelPowersetModel(
      params, c.data, c.n, c.labels, c.n_labels, c.L, c.features, &c.model->lp, c.subspace,
      params->cross_validate_hyper_parameters,
      row.id == ML_LP ? params->lp_classification_model : params->ps_classification_model, c.S,
      c.label_selection, c.index, row.id == ML_PRUNEDSETS,
      row.id == ML_PPT || (pptc && !params->ppt_c_with_no_loss),
      row.id == ML_PPT_N || (pptc && params->ppt_c_with_no_loss), nullptr);
}
void ClassifyLabelPowersetMethod(const GlobalParameters *params, const MLMethodRow &row,
                                 const MLClassifyCall &c) {
  // Only ML_PPT_C combines several classes; the other pruned variants differ in training alone and
  // are classified like plain LP.
  if (row.id == ML_PPT_C) {
    PPTcClassifyInstance(params, c.x, c.predicted, c.scores, c.classification, c.ranking,
                         c.train_data, c.n_train, c.L, c.n_predicted, c.features, c.x_index,
                         &c.model->lp, c.subspace, c.S, c.train_index);
    return;
  }
  LabelPowersetClassifyInstance(params, c.x, c.predicted, c.scores, c.classification, c.ranking,
                                c.train_data, c.n_train, c.L, c.n_predicted, c.features, c.x_index,
                                &c.model->lp, c.subspace, c.S, c.train_index);
}
void FreeLabelPowersetMethod(GlobalParameters *params, const MLMethodRow &, MLClassifier *model,
                             int, int features, int, MLEnsemble *) {
  FreeLabelPowerset(params, &model->lp, features);
}

}  // namespace

// The entries are matched by position, so their order has to follow the declaration of
// MLMethodFamily.
const MLMethodFamily kLabelPowersetMethods = {
    "label powerset",        TrainLabelPowersetMethod,   ClassifyLabelPowersetMethod,
    FreeLabelPowersetMethod, ML_BIPARTITION_AND_RANKING, kNoRefusal};
