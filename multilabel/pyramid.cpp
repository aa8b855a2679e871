// PYRAMID, an ensemble of label-powerset models over labelsets arranged in levels.
//
// Level c of the pyramid splits the L labels into c + 1 groups, by clustering the
// labels over the training instances (each label a 0/1 row over the instances) or
// at random, and every group becomes a labelset whose label-powerset model learns
// the combinations of its labels. At classification each active model votes for
// the labels it predicts, w x reps each, and label l is predicted when its votes
// reach threshold[l]. Example: L = 3 with random groups gives at most 1 + 2 + 3 = 6
// labelsets, {0, 1, 2} first and three single labels last; a label held by three
// labelsets and voted for by two of them scores 2 and is predicted when its
// threshold is at most 2. The thresholds are searched on the training set by
// resubstitution (a ratio of the label's coverage) or by the G-mean of sensitivity
// and specificity, and pruning switches off models the training performance does
// not need.
#include "multilabel/pyramid.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <utility>
#include <vector>

#include "core/constants.h"
#include "core/dataset-search.h"
#include "core/error.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/random.h"
#include "core/vector.h"
#include "data/ml-metrics.h"
#include "multilabel/balanced-kmeans.h"
#include "multilabel/label-clustering.h"
#include "multilabel/label-models.h"
#include "multilabel/massive.h"
#include "multilabel/ml-cross-validation.h"
#include "multilabel/ml-method-family.h"

namespace {

// The base learners "PYRAMID random classifiers" draws from.
constexpr int kRandomBaseLearners[] = {LEARNER_SVM, LEARNER_DT_ID3, LEARNER_EXTRATREE,
                                       LEARNER_OVO};
// Must equal the number of entries in kRandomBaseLearners, since TrainPyramidModel scales its
// random draw by it to get an index: a draw of 0.6 gives 2.4, hence entry 2.
constexpr int kRandomBaseLearnerCount = 4;

// The ratios of a label's coverage tried as its threshold by resubstitution.
constexpr double kResubstitutionRatios[] = {0, 0.01, 0.025, 0.05, 0.1, 0.2,
                                            0.3, 0.4, 0.5, 0.6, 0.7, 0.8};

// Sensitivity and specificity count at least this much in the G-mean, so a label
// that one side never shows still ranks its candidates.
constexpr double kGMeanFloor = 0.01;

// Model weights from the training error, 0.5 ln((1 - e) / e), are kept in this range.
constexpr double kMinimumVoteWeight = 0.1;
// With votes weighted by training error, e = 0.2 gives 0.5 ln 4 = 0.69 and is used as it is, e =
// 0.5 gives 0 and is raised to 0.1, and e = 0.1 gives 1.10 and is cut to 1.
constexpr double kMaximumVoteWeight = 1.0;

// Measures wall-clock time in whole seconds, so a phase shorter than a second may be reported as
// 0.
long SecondsSince(time_t start) { return static_cast<long>(time(nullptr) - start); }

// Adds the votes of labelset i for one instance to the L scores.
void AddVotes(const GlobalParameters *params, const PyramidClassifier *pyramid, int i,
              const int *positions, int count, const double *local_scores, double *scores) {
  // The positions count within the labelset, so h[i] turns them into label numbers. Only the
  // predicted labels gain here: with w = 0.7 and reps = 2 each of them gets 1.4.
  if (params->pyramid_voting) {
    for (int t = 0; t < count; t++) scores[pyramid->h[i][positions[t]]] += pyramid->w[i] * pyramid->reps[i];
  } else {
    // Without voting every label of the set receives its local score times reps and w, whether it
    // was predicted or not, and neither positions nor count is read.
    for (int p = 0; p < pyramid->k[i]; p++)
      scores[pyramid->h[i][p]] += local_scores[p] * pyramid->reps[i] * pyramid->w[i];
  }
}

// Per label, the reps of the active labelsets that hold it.
void ActiveCoverage(const PyramidClassifier *pyramid, int L, double *coverage) {
  // The weights w are left out on purpose of the sum: coverage counts labelsets, repeats included,
  // and is the scale on which GetThresholdByResubstitution places its thresholds.
  ZeroVector(coverage, nullptr, L);
  for (int i = 0; i < pyramid->m; i++) {
    // Labelsets that are switched off cast no vote, so counting them would put the thresholds on a
    // scale the scores cannot reach.
    if (!pyramid->s[i]) continue;
    for (int p = 0; p < pyramid->k[i]; p++) coverage[pyramid->h[i][p]] += pyramid->reps[i];
  }
}

// ---- Labelset generation -------------------------------------------------------

// Appends a labelset of `count` labels at `level`; returns its slot.
void AppendLabelset(PyramidClassifier *pyramid, int *next, const int *labels, int count,
                    int level) {
  // The caller's counter is the next free slot. The arrays were sized for all groups of all
  // levels, so the slot exists as long as each group is appended at most once.
  const int i = (*next)++;
  pyramid->k[i] = count;
  pyramid->level[i] = level;
  AllocateOrExit(&pyramid->h[i], static_cast<uint32_t>(count), "GeneratePowersetsForRakel",
                 "pyramid->h[m]");
  // The labelset gets an array of its own, because the callers reuse their buffer for the next
  // group.
  CopyIntegerVector(labels, pyramid->h[i], count);
}

// Levels from a partition matrix: row `row_of(c)` holds the c + 1 groups of level c.
template <typename RowOf>
void LevelsFromPartition(PyramidClassifier *pyramid, int **partition, int L, RowOf row_of,
                         int *next) {
  // One buffer of L entries serves every group, as a group can hold at most all the labels.
  int *members;
  AllocateOrExit(&members, static_cast<uint32_t>(L), "GeneratePowersetsForPyramid", "list");
  for (int c = 0; c < pyramid->n_clusters; c++) {
    // The row's entry for label l is the number of the group that l belongs to, from 0 to c.
    const int *row = partition[row_of(c)];
    for (int g = 0; g <= c; g++) {
      int count = 0;
      for (int l = 0; l < L; l++)
        if (row[l] == g) members[count++] = l;
      if (count == 0) {
        // The caller counted c + 1 labelsets for every level in advance. Taking one off m for each
        // empty group keeps m equal to the number of slots filled, so no later loop over m meets
        // an unset slot.
        pyramid->m--;
        continue;
      }
      // Labels were collected in increasing order, so labelsets made from a partition matrix are
      // sorted.
      AppendLabelset(pyramid, next, members, count, c);
    }
  }
  FREE(members);
}

// Builds the levels from one hierarchical clustering of the labels: the 0/1 rows are set up, the
// chosen method fills a partition matrix, and LevelsFromPartition cuts a labelset out of every
// non-empty group.
void ClusteredLevels(const GlobalParameters *params, PyramidClassifier *pyramid, int **labels,
                     int *n_labels, int L, int n, int *next) {
  double **X;
  AllocateScalarMatrix(&X, L, n);
  // The roles are swapped compared with the training data: here the labels are the points and the
  // instances are their coordinates, so labels that occur in the same instances lie close
  // together.
  for (int l = 0; l < L; l++)
    for (int i = 0; i < n; i++) X[l][i] = LabelInList(l, labels[i], n_labels[i]) ? 1.0 : 0.0;
  const bool bisecting = params->pyramid_clustering_method == CLUSTERING_BISECTING_K_MEANS;
  // Bisecting k-means is asked for n_clusters partitions only, while the linkage methods fill one
  // row for every possible number of groups, L in all. The same row count is needed again to free
  // the matrix.
  const int rows = bisecting ? pyramid->n_clusters : L;
  int **partition;
  AllocateIntegerMatrix(&partition, rows, L);
  switch (params->pyramid_clustering_method) {
    case CLUSTERING_BISECTING_K_MEANS:
      BisectingkMeans(params, partition, X, L, n, pyramid->n_clusters, nullptr, nullptr);
      break;
    case CLUSTERING_SINGLE_LINKAGE:
      SingleLinkageClustering(params, partition, X, L, n, nullptr);
      break;
    case CLUSTERING_COMPLETE_LINKAGE:
      CompleteLinkageClustering(params, partition, X, L, n, nullptr);
      break;
    case CLUSTERING_AVERAGE_LINKAGE:
      AverageLinkageClustering(params, partition, X, L, n, nullptr);
      break;
    // Any method value not listed above ends up with Ward's clustering. The k-means methods do not
    // come here, since GeneratePowersetsForPyramid sends them to KMeansLevels.
    default:
      WardClustering(params, partition, X, L, n, nullptr);
      break;
  }
  FreeScalarMatrix(&X, L);
  if (bisecting) {
    // Bisecting k-means stores the level of c + 1 groups directly in row c.
    LevelsFromPartition(pyramid, partition, L, [](int c) { return c; }, next);
  } else {
    // The linkage rows run the other way, the last one holding a single group. With L = 5, level 0
    // reads row 4 and level 2, with its three groups, reads row 2.
    LevelsFromPartition(pyramid, partition, L, [L](int c) { return L - 1 - c; }, next);
  }
  FreeIntegerMatrix(&partition, rows);
}

// Clusters the labels afresh for every level with c + 1 centres, so unlike the hierarchical
// methods a group of one level need not lie inside a group of the level before.
void KMeansLevels(const GlobalParameters *params, PyramidClassifier *pyramid, int **labels,
                  int *n_labels, int L, int n, int *S, int *next) {
  // A selection of instances is refused because the clustering call below always works on all n
  // instances and has no way to receive it.
  if (S != nullptr) OnErrorExit(kNotYetImplemented, "(Balanced) k-Means for selection");
  const bool balanced = params->pyramid_clustering_method == CLUSTERING_BALANCED_K_MEANS;
  FILE *out = params->output_file;
  int *list, *sizes, **members;
  AllocateOrExit(&list, static_cast<uint32_t>(L), "GeneratePowersetsForPyramid", "list");
  AllocateOrExit(&sizes, static_cast<uint32_t>(L), "GeneratePowersetsForPyramid", "cluster_size");
  // There can be up to L groups and a single group may hold up to L labels, hence the square
  // matrix.
  AllocateIntegerMatrix(&members, L, L);
  for (int l = 0; l < L; l++) list[l] = l;
  fprintf(out, "PYRAMID\n=======\n");
  const int width = CounterWidth(pyramid->n_clusters);
  for (int c = 0; c < pyramid->n_clusters; c++) {
    // Both k-means variants share this call and differ only in the last flag. It refills members
    // and sizes for each level, so the groups must be copied out before the next round.
    BalancedKMeans(c + 1, list, L, labels, n_labels, params->homer_balanced_k_means_iterations, n,
                   members, sizes, balanced);
    fprintf(out, "%*d: ", width, c + 1);
    for (int g = 0; g <= c; g++) {
      // An empty group is shown as "[] " and dropped.
      fprintf(out, "[");
      // Labels are printed counting from 1, while the labelsets store them counting from 0.
      for (int t = 0; t < sizes[g]; t++)
        fprintf(out, t + 1 < sizes[g] ? "%d, " : "%d", members[g][t] + 1);
      fprintf(out, "] ");
      if (sizes[g] == 0) {
        // Keeps m in step with the labelsets really appended, as in LevelsFromPartition.
        pyramid->m--;
        continue;
      }
      AppendLabelset(pyramid, next, members[g], sizes[g], c);
    }
    fprintf(out, "\n");
  }
  fprintf(out, "=======\n");
  FREE(list);
  FREE(sizes);
  FreeIntegerMatrix(&members, L);
}

// Cuts a fresh shuffle of the labels into c + 1 consecutive pieces for each level. As the number
// of levels never exceeds L when TrainPyramidModels sets it, each piece has at least one label and
// m needs no correction.
void RandomLevels(PyramidClassifier *pyramid, int L, int *next) {
  int *list, *sizes;
  AllocateOrExit(&list, static_cast<uint32_t>(L), "GeneratePowersetsForPyramid", "list");
  AllocateOrExit(&sizes, static_cast<uint32_t>(L), "GeneratePowersetsForPyramid", "cluster_size");
  for (int l = 0; l < L; l++) list[l] = l;
  for (int c = 0; c < pyramid->n_clusters; c++) {
    const int groups = c + 1;
    RandomizeVector(list, L);
    // Every group first gets the rounded-down share. With L = 5 and 3 groups that is 1 label each,
    // which leaves 2 labels to hand out.
    for (int g = 0; g < groups; g++) sizes[g] = L / groups;
    // The leftover labels go one by one to neighbouring groups from a random start, so that the
    // first groups are not always the larger ones. Starting at g = 2 in the example, the sizes
    // become 2, 1, 2.
    int g = RandomIndex(0, groups);
    for (int left = L - groups * (L / groups); left > 0; left--) {
      sizes[g]++;
      g = (g + 1) % groups;
    }
    // The pieces follow each other in the shuffled list: sizes 2, 1, 2 start at 0, 2 and 3, so
    // every label falls into exactly one group of the level.
    for (int first = 0, t = 0; t < groups; first += sizes[t], t++)
      AppendLabelset(pyramid, next, list + first, sizes[t], c);
  }
  FREE(list);
  FREE(sizes);
}

// Whether labelsets a and b hold the same labels, in any order.
bool SameLabelset(const PyramidClassifier *pyramid, int a, int b) {
  // With equal sizes and no label repeated inside a labelset, finding each label of a in b is
  // enough to prove the sets equal; b need not be checked against a.
  if (pyramid->k[a] != pyramid->k[b]) return false;
  // The unsorted search is required because random labelsets keep the order of their shuffle.
  for (int p = 0; p < pyramid->k[a]; p++)
    if (!LabelInListUnsorted(pyramid->h[a][p], pyramid->h[b], pyramid->k[b])) return false;
  return true;
}

// Compares every labelset with all later ones and closes each gap with the last labelset, so slots
// 0 to m - 1 stay filled. It runs before training, when there are no models, methods or weights
// that would have to move along.
void MergeDuplicates(const GlobalParameters *params, PyramidClassifier *pyramid) {
  // When redundancy is allowed, equal labelsets stay in separate slots, and each later gets a
  // model of its own.
  if (params->pyramid_allow_redundant_classifiers) {
    printf("WARNING: PYRAMID allows redundant classifiers%c", '\n');
    fflush(stdout);
    return;
  }
  int removed = 0;
  for (int t = 0; t < pyramid->m; t++) {
    // The index j advances only when the pair differs. After a removal slot j holds the former
    // last labelset, which has not been compared with t yet.
    for (int j = t + 1; j < pyramid->m;) {
      if (!SameLabelset(pyramid, t, j)) {
        j++;
        continue;
      }
      const int last = pyramid->m - 1;
      if (j != last) {
        // The array is replaced instead of overwritten because the last labelset may be larger
        // than the one it displaces.
        FREE(pyramid->h[j]);
        AllocateOrExit(&pyramid->h[j], static_cast<uint32_t>(pyramid->k[last]),
                       "GeneratePowersetsForPyramid", "pyramid->h[j]");
        CopyIntegerVector(pyramid->h[last], pyramid->h[j], pyramid->k[last]);
        pyramid->k[j] = pyramid->k[last];
        pyramid->level[j] = pyramid->level[last];
        pyramid->s[j] = pyramid->s[last];
        pyramid->reps[j] = pyramid->reps[last];
      }
      // Frees the last slot in both cases: its content was copied to j, or it was the duplicate
      // itself. Slots from m upwards therefore own nothing, which FreePyramid relies on.
      FREE(pyramid->h[last]);
      pyramid->m--;
      removed++;
      // Either the duplicate vanishes or its vote survives in reps. A labelset {3} produced by
      // three levels then has reps = 3, so one model is trained and its vote counts three times.
      if (!params->pyramid_remove_duplicated_powersets) pyramid->reps[t]++;
    }
  }
  fprintf(params->output_file, "Removed %d duplicated classifiers\n", removed);
  fflush(params->output_file);
}

// ---- Model training ----------------------------------------------------------------

// The options that give every model its own training subset, and their conflicts
// with the instance selection and with "PYRAMID discard zero class".
struct SubsetRule {
  int fixed;       // "PYRAMID training set size" when it applies, else 0
  int low, high;   // the size bounds when they apply, else 0
  bool roulette;
};

// Decides once for all models how large their training subsets are, and stops on options that
// contradict each other. It is called before the parallel loop, so the error comes up before any
// training starts.
SubsetRule TrainingSubsetRule(const GlobalParameters *params, int n, const int *S,
                              bool any_multi_label_labelset) {
  SubsetRule rule{0, 0, 0, false};
  const int T = params->pyramid_training_set_size;
  const int lo = params->pyramid_minimum_training_set_size;
  const int hi = params->pyramid_maximum_training_set_size;
  // A fixed size takes precedence over the bounds, and a size of n or more counts as no limit.
  // With n = 500, T = 200 gives fixed = 200, while T = 500 moves on to test the bounds.
  if (T > 0 && T < n) {
    rule.fixed = T;
  } else if (lo > 0 && hi > 0 && lo < n) {
    // Only the lower bound has to lie below n; a larger upper bound is accepted, and ModelSubset
    // cuts the drawn size to n.
    rule.low = lo;
    rule.high = hi;
    rule.roulette = params->pyramid_roulette_training_set_size;
  }
  // Both a size limit and S determine which instances are used, and ModelSubset would silently
  // ignore S if it had a size to draw.
  if ((rule.fixed > 0 || rule.low > 0) && S != nullptr)
    OnErrorExit(kInvalidArguments, "Subset and PYRAMID training set limit incompatible");
  // Labelsets of one label are exempt from discarding, so the conflicts matter only when some
  // labelset about to be trained has several labels.
  if (params->pyramid_discard_zero_class && any_multi_label_labelset) {
    if (S != nullptr)
      OnErrorExit(kInvalidArguments, "Subset and PYRAMID training set limit incompatible");
    if ((T != 0 && T < n) || (lo > 0 && hi > 0))
      OnErrorExit(kInvalidArguments,
                  "PYRAMID training set limit and discarding zero class incompatible");
  }
  return rule;
}

// The training subset of model i (a fresh array owned by the caller).
int *ModelSubset(const GlobalParameters *params, const PyramidClassifier *pyramid, int i, int n,
                 int **labels, int *n_labels, const int *S, const SubsetRule &rule) {
  int *subset;
  AllocateOrExit(&subset, static_cast<uint32_t>(n), "TrainPyramidModels", "s");
  // The value -1 means that no size limit applies, and the subset then follows S or takes every
  // instance.
  int size = -1;
  if (rule.fixed > 0) {
    size = rule.fixed;
  } else if (rule.low > 0) {
    // Without the roulette the size is uniform between the bounds: low = 100, high = 199 and a
    // draw of 0.5 give 100 x 0.5 + 100 = 150.
    size = rule.roulette ? GetRouletteTrainingSetSize(rule.low, rule.high)
                         : static_cast<int>((rule.high - rule.low + 1) * RandomUniform() + rule.low);
    if (size > n) size = n;
  }
  if (size >= 0) {
    // Sets the first size flags and shuffles them, which draws exactly that many instances without
    // repetition. For n = 5 and size 2 the flags 1, 1, 0, 0, 0 are permuted.
    for (int j = 0; j < n; j++) subset[j] = j < size ? 1 : 0;
    RandomizeVector(subset, n);
  } else {
    for (int j = 0; j < n; j++) subset[j] = S != nullptr ? S[j] : 1;
  }
  // Keeps the instances that have at least one label of the labelset, overwriting the flags set
  // above. A labelset of one label is left alone, because dropping the instances without it would
  // leave a single class to learn.
  if (params->pyramid_discard_zero_class && pyramid->k[i] > 1) {
    int kept = 0;
    for (int j = 0; j < n; j++) {
      subset[j] = 0;
      for (int p = 0; p < pyramid->k[i] && !subset[j]; p++)
        if (LabelInList(pyramid->h[i][p], labels[j], n_labels[j])) subset[j] = 1;
      kept += subset[j];
    }
    if (params->show_progress > 1) {
      printf("Training model %d with %*d/%d instances\n", i + 1, CounterWidth(n), kept, n);
      fflush(stdout);
    }
  }
  return subset;
}

// Trains model i from start to end: local labels, subset, base learner, model, and on request its
// agreement and vote weight. It runs in parallel with the other models, so it writes only entry i
// of the pyramid's arrays and of agreement.
void TrainPyramidModel(const GlobalParameters *params, double **data, int n, int **labels,
                       int *n_labels, int L, int features, PyramidClassifier *pyramid,
                       int *subspace, bool cross_validate, int *S, int **index,
                       double *agreement, const SubsetRule &rule, int i) {
  const int k = pyramid->k[i];
  int **local, *local_n;
  AllocateIntegerMatrix(&local, n, k);
  AllocateOrExit(&local_n, static_cast<uint32_t>(n), "TrainPyramidModels", "local_n_labels");
  // Rewrites the labels as positions in the labelset, which is what the model learns and later
  // predicts. For the labelset {4, 7, 9}, an instance with labels {2, 7, 9} gets the local labels
  // {1, 2}.
  for (int j = 0; j < n; j++) {
    local_n[j] = 0;
    for (int p = 0; p < k; p++)
      if (LabelInList(pyramid->h[i][p], labels[j], n_labels[j])) local[j][local_n[j]++] = p;
  }
  int *subset = ModelSubset(params, pyramid, i, n, labels, n_labels, S, rule);
  if (params->pyramid_random_classifiers) {
    // The draw uses the random state that the caller installed for this model, so the learner does
    // not depend on the order in which threads take the models.
    pyramid->method[i] = kRandomBaseLearners[static_cast<int>(kRandomBaseLearnerCount * RandomUniform())];
  } else if (k >= 50) {
    pyramid->method[i] = params->pyramid_classification_model_50;
  } else if (k >= 25) {
    pyramid->method[i] = params->pyramid_classification_model_25;
  } else if (k >= 10) {
    pyramid->method[i] = params->pyramid_classification_model_10;
  } else {
    pyramid->method[i] = params->pyramid_classification_model_0;
  }
  if (params->show_progress > 1) {
    printf("Training PYRAMID classifier %*d/%d\n", CounterWidth(pyramid->m), i + 1, pyramid->m);
    fflush(stdout);
  }
  double error = -1.0;
  // The training error is requested only if it will be used, for the vote weight or the progress
  // line; otherwise the model gets a null pointer and error stays at -1.
  const bool want_error = params->pyramid_weight_votes || params->show_progress > 1;
  TrainLabelPowersetModel(params, data, n, local, local_n, k, features, &pyramid->models[i],
                          subspace, cross_validate, pyramid->method[i], subset, nullptr, index,
                          false, params->pyramid_train_with_ppt, false,
                          want_error ? &error : nullptr);
  // Measures how well the model's local predictions match the true local labels, over all n
  // instances and not just its training subset.
  if (agreement != nullptr) {
    int *predicted;
    double *scores;
    AllocateOrExit(&predicted, static_cast<uint32_t>(k), "TrainPyramidModels", "h");
    AllocateOrExit(&scores, static_cast<uint32_t>(k), "TrainPyramidModels", "f");
    double sum = 0.0;
    for (int j = 0; j < n; j++) {
      bool classification, ranking;
      int count;
      LabelPowersetClassifyInstance(params, data[j], predicted, scores, &classification, &ranking,
                                    data, n, k, &count, features,
                                    index != nullptr ? index[j] : nullptr, &pyramid->models[i],
                                    subspace, subset, index);
      // Adds intersection over union for the instance: true {1, 2} against predicted {1} adds 1/2.
      // If both sets are empty nothing is added, yet the instance still counts in the division by
      // n.
      const double both = IntersectionCardinality(local[j], predicted, local_n[j], count);
      const double either = UnionCardinality(local[j], predicted, local_n[j], count);
      if (either > kRatioDenominatorMinimum) sum += both / either;
    }
    agreement[i] = sum / n;
    FREE(predicted);
    FREE(scores);
  }
  if (params->pyramid_weight_votes) {
    // A smaller training error gives a heavier vote. The bounds keep a model that is no better
    // than chance from voting with zero or negative weight.
    pyramid->w[i] = AssignWithinBoundsScalar(kMinimumVoteWeight, 0.5 * log((1.0 - error) / error),
                                             kMaximumVoteWeight);
  }
  if (params->show_progress > 1) {
    printf("Trained PYRAMID classifiers %*d/%d of %*d labels with error %6.4lf and weight: %6.4lf\r",
           CounterWidth(pyramid->m), i + 1, pyramid->m, CounterWidth(L), k, error, pyramid->w[i]);
    fflush(stdout);
  }
  FreeIntegerMatrix(&local, n);
  FREE(local_n);
  FREE(subset);
}

// ---- Pruning -----------------------------------------------------------------------

// What every model gives every training instance, kept as compactly as the vote
// rule allows: with voting one flag per labelset position (predicted or not),
// without it the local scores. Entry (j, i) starts at offset[j] + i k[j].
struct StoredOutputs {
  // Tells which of the two arrays below is in use; the other one stays null.
  bool voting;
  // Holds m + 1 entries, the last being the total number of entries stored. The models need their
  // own offsets because their labelsets differ in size.
  long *offset;
  unsigned char *flags;
  double *scores;
};

}  // namespace

// ---- The record --------------------------------------------------------------------

void ClassifierPyramidInstance(const GlobalParameters *params, double *x, int *predicted,
                               double *scores, bool *classification, bool *ranking,
                               double **train_data, int n_train, int L, int *n_predicted,
                               int features, int *x_index, const PyramidClassifier *pyramid,
                               int *subspace, int *S, int **train_index, bool normalise) {
  int *local_h;
  double *local_f;
  // Both buffers have room for L entries, so they fit the labelset of every model and are reused
  // from one model to the next.
  AllocateOrExit(&local_h, static_cast<uint32_t>(L), "ClassifierPyramidInstance", "local_h");
  AllocateOrExit(&local_f, static_cast<uint32_t>(L), "ClassifierPyramidInstance", "local_f");
  ZeroVector(scores, nullptr, L);
  for (int i = 0; i < pyramid->m; i++) {
    // A pruned model keeps its slot and its memory; skipping it here is what removes its vote.
    if (!pyramid->s[i]) continue;
    bool c, r;
    int count;
    LabelPowersetClassifyInstance(params, x, local_h, local_f, &c, &r, train_data, n_train,
                                  pyramid->k[i], &count, features, x_index, &pyramid->models[i],
                                  subspace, S, train_index);
    AddVotes(params, pyramid, i, local_h, count, local_f, scores);
  }
  *classification = true;
  *ranking = true;
  *n_predicted = PredictByThreshold(scores, pyramid->threshold, L, predicted);
  // Scaling has to follow the prediction, because the thresholds are expressed in raw votes.
  if (normalise) NormalizeVector(scores, L);
  FREE(local_h);
  FREE(local_f);
}

// Releases everything up to m, including pruned labelsets, since pruning clears only their flag.
// The value of m must still match the filled slots of h and models.
void FreePyramid(const GlobalParameters *params, PyramidClassifier *pyramid, int features) {
  for (int i = 0; i < pyramid->m; i++) FREE(pyramid->h[i]);
  FREE(pyramid->h);
  FREE(pyramid->threshold);
  FREE(pyramid->k);
  FREE(pyramid->level);
  FREE(pyramid->s);
  FREE(pyramid->reps);
  FREE(pyramid->w);
  FREE(pyramid->method);
  for (int j = 0; j < pyramid->m; j++) FreeLabelPowerset(params, &pyramid->models[j], features);
  FREE(pyramid->models);
}

// Lists the active labelsets only. It reads the method of each one, so it must come after
// training, and it prints model numbers from 1 but labels as stored, from 0.
void SavePyramidPowersets(const PyramidClassifier *pyramid, FILE *stream) {
  fprintf(stream, "PYRAMID powersets\n");
  for (int i = 0; i < pyramid->m; i++) {
    if (!pyramid->s[i]) continue;
    fprintf(stream, "m = %4d  (%2d), level = %3d, k = %3d, %8s [", i + 1, pyramid->reps[i],
            pyramid->level[i], pyramid->k[i], learner[pyramid->method[i]]);
    for (int p = 0; p < pyramid->k[i]; p++)
      fprintf(stream, p + 1 < pyramid->k[i] ? "%d, " : "%d]\n", pyramid->h[i][p]);
  }
}

// Writes the predicted labels in increasing order and returns how many there are, so predicted
// needs room for L entries. Scores {2, 0.5, 1} against thresholds {2, 1, 0.5} give {0, 2}: a score
// equal to its threshold is enough.
int PredictByThreshold(const double *scores, const double *threshold, int L, int *predicted) {
  int count = 0;
  for (int l = 0; l < L; l++)
    if (scores[l] >= threshold[l]) predicted[count++] = l;
  return count;
}

void ClassifyPyramidRawScores(const GlobalParameters *params, const PyramidClassifier *pyramid,
                              double **data, int n, int L, int features, int **index,
                              int *subspace, int *S, double **scores) {
#pragma omp parallel for schedule(dynamic, 1)
  // Instances can be handled in parallel because each one fills only its own row of scores and has
  // its own buffer for the predicted labels.
  for (int i = 0; i < n; i++) {
    int *predicted;
    AllocateOrExit(&predicted, static_cast<uint32_t>(L), "main", "h");
    bool classification, ranking;
    int count;
    // The predictions are thrown away, so thresholds not yet set do no harm here. Normalising is
    // switched off because the threshold searches need raw votes.
    ClassifierPyramidInstance(params, data[i], predicted, scores[i], &classification, &ranking,
                              data, n, L, &count, features, index != nullptr ? index[i] : nullptr,
                              pyramid, subspace, S, index, false);
    FREE(predicted);
  }
}

// ---- Labelset generation -----------------------------------------------------------

void GeneratePowersetsForPyramid(const GlobalParameters *params, PyramidClassifier *pyramid,
                                 int **labels, int *n_labels, int L, int n, int *S) {
  // On entry m is the number of groups of all levels together. The arrays are sized with that
  // count before empty groups and duplicates lower m.
  const int room = pyramid->m;
  AllocateOrExit(&pyramid->h, static_cast<uint32_t>(room), "GeneratePowersetsForRakel",
                 "pyramid->h");
  AllocateOrExit(&pyramid->k, static_cast<uint32_t>(room), "GeneratePowersetsForRakel",
                 "pyramid->k");
  AllocateOrExit(&pyramid->level, static_cast<uint32_t>(room), "GeneratePowersetsForRakel",
                 "pyramid->level");
  AllocateOrExit(&pyramid->threshold, static_cast<uint32_t>(L), "GeneratePowersetsForRakel",
                 "pyramid->threshold");
  // Gives the thresholds a defined value until one of the searches replaces them.
  ZeroVector(pyramid->threshold, nullptr, L);
  int next = 0;
  // Random labelsets take precedence over the clustering method, which is then not looked at.
  if (params->pyramid_random_powersets) {
    RandomLevels(pyramid, L, &next);
  } else if (params->pyramid_clustering_method == CLUSTERING_K_MEANS ||
             params->pyramid_clustering_method == CLUSTERING_BALANCED_K_MEANS) {
    KMeansLevels(params, pyramid, labels, n_labels, L, n, S, &next);
  } else {
    ClusteredLevels(params, pyramid, labels, n_labels, L, n, &next);
  }
  // Has to come last, because equal labelsets can arise at different levels, for instance a small
  // group that stays together when the others are split.
  MergeDuplicates(params, pyramid);
}

// ---- Training and thresholds -------------------------------------------------------

int GetRouletteTrainingSetSize(int low, int high) {
  // log10(1) = 0: the first weight would be infinite and every draw would pick 1
  // (or, for a draw of 0, give a NaN), so the answer is fixed.
  if (low <= 1) return 1;
  // Also covers bounds in the wrong order; no random number is used up in this case.
  if (high <= low) return low;
  // The tables are kept for each pair of bounds, so the logarithms are computed once however many
  // models draw a size.
  static std::map<std::pair<int, int>, std::vector<double>> tables;
  const std::vector<double> *table;
  // Guards the process-wide tables: a table is built once and never changes after.
#pragma omp critical(pyramid_roulette_tables)
  {
    std::vector<double> &t = tables[{low, high}];
    if (t.empty()) {
      t.resize(static_cast<size_t>(high - low + 1));
      // Entry j is the running sum of 1 / log10(size) up to size low + j, so small sizes are more
      // likely. Between 10 and 100, size 10 weighs 1 and size 100 weighs 0.5.
      t[0] = 1.0 / log10(static_cast<double>(low));
      for (int j = 1; j <= high - low; j++) t[j] = t[j - 1] + 1.0 / log10(static_cast<double>(low + j));
    }
    // The pointer stays valid after the critical section, since adding other entries to a std::map
    // does not move existing ones.
    table = &t;
  }
  // The selection returns an index into the table, and adding low turns it back into a size.
  return low + RouletteSelection(table->data(), high - low + 1);
}

// Generates the labelsets unless the caller supplies them, trains the models from first to end,
// and then sets the thresholds and prunes. With labelsets_given the work stops after the training,
// and the thresholds are left to the caller.
void TrainPyramidModels(const GlobalParameters *params, double **data, int n, int **labels,
                        int *n_labels, int L, int features, PyramidClassifier *pyramid,
                        int *subspace, bool cross_validate, int *S, int **label_selection,
                        int **index, bool labelsets_given, double *agreement, const bool *skip,
                        int first, int end, bool allocate) {
  if (label_selection != nullptr)
    OnErrorExit(kNotYetImplemented, "Pyramid for partial instance selection");
  FILE *out = params->output_file;
  if (!labelsets_given) {
    // A fixed depth is limited to L levels, because a level with more groups than labels could not
    // fill them all.
    if (params->pyramid_fixed_depth > 0) {
      pyramid->n_clusters = params->pyramid_fixed_depth < L ? params->pyramid_fixed_depth : L;
    } else {
      // The depth grows with the number of labels: L = 10 and a ratio of 0.5 give 5 + 1 = 6
      // levels, and a ratio of 1 gives 11, which is cut to 10.
      const int x = static_cast<int>(ceil(params->pyramid_depth_ratio * L)) + 1;
      pyramid->n_clusters = x > L ? L : x;
    }
    // A negative ratio still gives the level of all labels.
    if (pyramid->n_clusters < 1) pyramid->n_clusters = 1;
    // Level c contributes c + 1 labelsets, so 6 levels make 6 x 7 / 2 = 21. This is an upper limit
    // that the generation may lower.
    pyramid->m = pyramid->n_clusters * (pyramid->n_clusters + 1) / 2;
    AllocateOrExit(&pyramid->s, static_cast<uint32_t>(pyramid->m), "TrainPyramidModels",
                   "pyramid->s");
    AllocateOrExit(&pyramid->reps, static_cast<uint32_t>(pyramid->m), "TrainPyramidModels",
                   "pyramid->reps");
    AllocateOrExit(&pyramid->method, static_cast<uint32_t>(pyramid->m), "TrainPyramidModels",
                   "pyramid->method");
    AllocateOrExit(&pyramid->w, static_cast<uint32_t>(pyramid->m), "TrainPyramidModels",
                   "pyramid->w");
    // These values must be in place before the labelsets are generated, as merging duplicates
    // moves s and reps and increases reps.
    for (int i = 0; i < pyramid->m; i++) {
      pyramid->s[i] = true;
      pyramid->reps[i] = 1;
      pyramid->w[i] = 1.0;
    }
    GeneratePowersetsForPyramid(params, pyramid, labels, n_labels, L, n, S);
  }
  if (params->show_progress > 1) printf("Pyramid m: %d\n", pyramid->m);
  fprintf(out, "Pyramid m: %d\n", pyramid->m);
  fflush(stdout);
  fflush(out);
  const time_t start = time(nullptr);
  // An end of 0 stands for all models. It is resolved only now because m is final once the
  // generation is over.
  if (end == 0) end = pyramid->m;
  // With a skip list, or when allocate is false, the models array must already exist, and its
  // entries outside the trained range are kept.
  if (skip == nullptr && allocate)
    AllocateOrExit(&pyramid->models, static_cast<uint32_t>(pyramid->m), "TrainPyramidModels",
                   "pyramid->models");
  bool any_multi_label_labelset = false;
  // Looks only at the models this call will train, so a skipped labelset cannot cause a conflict
  // between options.
  for (int i = first; i < end; i++)
    if ((skip == nullptr || !skip[i]) && pyramid->k[i] > 1) any_multi_label_labelset = true;
  const SubsetRule rule = TrainingSubsetRule(params, n, S, any_multi_label_labelset);
  // The roulette's table is in place before any model reads it.
  if (rule.roulette) GetRouletteTrainingSetSize(rule.low, rule.high);
  // Every model draws its subset, size and learner from a generator of its own.
  std::vector<unsigned> seeds(end > 0 ? end : 1);
  // All seeds are drawn before the threads start, including those of skipped models. Model i thus
  // gets the same seed whatever the number of threads and whichever models are skipped.
  DrawMemberSeeds(seeds.data(), end);
#pragma omp parallel for schedule(dynamic, 1)
  for (int i = first; i < end; i++) {
    if (skip != nullptr && skip[i]) continue;
    MemberRandomState state;
    SeedMemberRandomState(&state, seeds[i]);
    // Installs the model's own generator for the duration of this iteration, so the draws inside
    // TrainPyramidModel come from it.
    MemberRandomScope scope(&state);
    TrainPyramidModel(params, data, n, labels, n_labels, L, features, pyramid, subspace,
                      cross_validate, S, index, agreement, rule, i);
  }
  if (params->show_progress > 1) printf("\n");
  fflush(stdout);
  if (labelsets_given) return;

  SavePyramidPowersets(pyramid, out);
  fprintf(out, "PYRAMID training time: %ld\n", SecondsSince(start));
  fprintf(out, "PYRAMID classifier weights: ");
  PrintVector(pyramid->w, nullptr, pyramid->m, out);
  // Unlike ActiveCoverage this counts every labelset without testing s, which makes no difference
  // here because pruning has not begun. The counts are handed to PrunePyramid as its starting
  // point.
  int *coverage;
  AllocateOrExit(&coverage, static_cast<uint32_t>(L), "TrainPyramidModels", "coverage");
  ZeroVector(nullptr, coverage, L);
  for (int i = 0; i < pyramid->m; i++)
    for (int p = 0; p < pyramid->k[i]; p++) coverage[pyramid->h[i][p]] += pyramid->reps[i];
  const time_t threshold_start = time(nullptr);
  // Exactly one of the two methods must be chosen; both and neither are stopped as errors.
  const bool resubstitution = params->pyramid_set_threshold_by_resubstitution;
  const bool g_mean = params->pyramid_set_threshold_by_g_mean;
  if (resubstitution && g_mean)
    OnErrorExit(kInvalidArguments, "Two methods given to set the thresholds");
  if (!resubstitution && !g_mean) OnErrorExit(kInvalidArguments, "No method given to set thresholds");
  if (resubstitution) {
    GetThresholdByResubstitution(params, pyramid, data, n, L, features, index, subspace, S, labels,
                                 n_labels, nullptr);
  } else {
    PyramidGetOptimumThreshold(params, labels, n_labels, n, L, pyramid, data, index, features, S,
                               subspace);
  }
  fprintf(out, "PYRAMID optimum threshold time: %ld\n", SecondsSince(threshold_start));
  fprintf(out, "PYRAMID thresholds: ");
  PrintVector(pyramid->threshold, nullptr, L, out);
  fflush(out);
  // Pruning must follow the threshold search, because it rescales the thresholds found there and
  // judges every removal by the predictions they give.
  if (params->pyramid_prune) {
    if (params->show_progress > 1) printf("Starting pruning of classifiers for %d models\n", pyramid->m);
    fflush(stdout);
    PrunePyramid(params, pyramid, data, index, n, labels, n_labels, features, S, subspace, L,
                 coverage);
  }
  if (params->show_progress > 1) printf("\n");
  fflush(stdout);
  FREE(coverage);
}

// Tries a fixed list of ratios for one label after another and keeps the one with the best
// training performance of the whole pyramid. Raw scores passed by the caller are used directly;
// otherwise they are computed once here, since thresholds do not affect them.
void GetThresholdByResubstitution(const GlobalParameters *params, PyramidClassifier *pyramid,
                                  double **data, int n, int L, int features, int **index,
                                  int *subspace, int *S, int **labels, int *n_labels,
                                  double **scores) {
  int *mask;
  AllocateOrExit(&mask, static_cast<uint32_t>(n), "TrainPyramidModels", "mask");
  // Without a selection every instance is marked, so the calls below get a full mask instead of a
  // null pointer.
  for (int i = 0; i < n; i++) mask[i] = S != nullptr ? S[i] : 1;
  MLClassifier copy{};
  copy.pyramid = *pyramid;
  int **h, *n_h;
  AllocateIntegerMatrix(&h, n, L);
  AllocateOrExit(&n_h, static_cast<uint32_t>(n), "main", "h");
  double **f = scores;
  if (scores == nullptr) {
    AllocateScalarMatrix(&f, n, L);
    ClassifyPyramidRawScores(params, pyramid, data, n, L, features, index, subspace, mask, f);
  }
  double *coverage;
  AllocateOrExit(&coverage, static_cast<uint32_t>(L), "GetThresholdByResubstitution", "coverage");
  ActiveCoverage(pyramid, L, coverage);
  double *threshold = pyramid->threshold;
  for (int l = 0; l < L; l++) {
    // All labels need a threshold before the first one is tuned, and the start is the label's
    // frequency scaled by its coverage. Counting from 1 keeps it above zero for an unseen label:
    // 19 of 100 instances and coverage 3 give 3 x 20 / 100 = 0.6.
    int frequency = 1;
    for (int i = 0; i < n; i++) frequency += LabelInList(l, labels[i], n_labels[i]);
    threshold[l] = coverage[l] * frequency / n;
  }
  // A single pass over the labels: while label l is tuned, earlier labels already have their
  // chosen thresholds and later ones still have their starting values, so the result depends on
  // the label order.
  for (int l = 0; l < L; l++) {
    double best = -1.0, chosen = 0.0;
    for (const double r : kResubstitutionRatios) {
      // The ratio is a share of the largest possible number of votes: with coverage 6 and a ratio
      // of 0.3 the label needs a score of at least 1.8.
      threshold[l] = coverage[l] * r;
      // All labels are predicted again although one threshold changed, because the performance is
      // measured on complete label sets.
      for (int i = 0; i < n; i++) n_h[i] = PredictByThreshold(f[i], threshold, L, h[i]);
      const double performance =
          EvaluateFoldPerformance(params, n, labels, n_labels, L, features, data, S, nullptr,
                                  index, mask, &copy, ML_PYRAMID, subspace, nullptr, h, n_h, f);
      // The ratios increase, so on equal performance the larger one wins: if 0.4 and 0.5 tie, 0.5
      // is kept.
      if (performance >= best) {
        best = performance;
        chosen = r;
      }
    }
    // The loop leaves the threshold at the last ratio tried, so the chosen one has to be written
    // back before the next label is tuned.
    threshold[l] = coverage[l] * chosen;
  }
  FREE(coverage);
  FREE(mask);
  FreeIntegerMatrix(&h, n);
  FREE(n_h);
  // Scores supplied by the caller still belong to the caller.
  if (scores == nullptr) FreeScalarMatrix(&f, n);
}

// Sets the threshold of each label on its own, as the cut on the raw scores with the highest
// G-mean. The labels do not influence each other, so their order is irrelevant.
void PyramidGetOptimumThreshold(const GlobalParameters *params, int **labels, int *n_labels,
                                int n, int L, PyramidClassifier *pyramid, double **data,
                                int **index, int features, int *S, int *subspace) {
  double *F, *thresholds, **scores;
  int *binary;
  AllocateOrExit(&F, static_cast<uint32_t>(n), "PyramidGetOptimumThreshold", "F");
  AllocateOrExit(&thresholds, static_cast<uint32_t>(n), "PyramidGetOptimumThreshold",
                 "thresholds");
  AllocateOrExit(&binary, static_cast<uint32_t>(n), "PyramidGetOptimumThreshold", "binary");
  AllocateScalarMatrix(&scores, n, L);
  // The scores are computed once for all labels, because changing a threshold leaves them as they
  // are.
  ClassifyPyramidRawScores(params, pyramid, data, n, L, features, index, subspace, S, scores);
  for (int l = 0; l < L; l++) {
    for (int i = 0; i < n; i++) {
      // The label's column is copied since sorting would break the link between a score and its
      // instance; the counts below read the unsorted matrix.
      F[i] = scores[i][l];
      binary[i] = LabelInList(l, labels[i], n_labels[i]);
    }
    SortDoubles(F, n);
    int candidates = 0;
    // Only midpoints between different neighbouring scores can separate the instances differently.
    // Sorted scores 0, 0, 1, 3 give the candidates 0.5 and 2. There are at most n - 1, so the
    // array of n suffices.
    for (int i = 0; i + 1 < n; i++)
      if (F[i] != F[i + 1]) thresholds[candidates++] = (F[i] + F[i + 1]) / 2.0;
    // If a label has the same score for every instance there is no candidate; its threshold keeps
    // the value it had, and the progress line shows -1.
    double best = -1.0;
    for (int c = 0; c < candidates; c++) {
      double TP = 0, FN = 0, TN = 0, FP = 0;
      for (int i = 0; i < n; i++) {
        const bool positive = scores[i][l] >= thresholds[c];
        if (binary[i]) {
          (positive ? TP : FN) += 1.0;
        } else {
          (positive ? FP : TN) += 1.0;
        }
      }
      // A label with no positive instances has no defined sensitivity and gets 0 here, which the
      // floor then raises, so specificity alone decides between the candidates. The same holds the
      // other way round.
      const double sensitivity = TP + FN > kRatioDenominatorMinimum ? TP / (TP + FN) : 0.0;
      const double specificity = TN + FP > kRatioDenominatorMinimum ? TN / (TN + FP) : 0.0;
      // For example, 3 of 4 positives and 5 of 6 negatives on the right side give sqrt(0.75 x
      // 0.833) = 0.79.
      const double g = sqrt(fmax(sensitivity, kGMeanFloor) * fmax(specificity, kGMeanFloor));
      // Candidates come in increasing order, so among equal G-means the highest threshold is
      // taken.
      if (g >= best) {
        best = g;
        pyramid->threshold[l] = thresholds[c];
      }
    }
    if (params->show_progress > 1) {
      printf("Threshold for label %3d, %6.4lf, with G-mean %6.4lf from %3d thresholds\n", l + 1,
             pyramid->threshold[l], best, candidates);
      fflush(stdout);
    }
  }
  FREE(F);
  FREE(thresholds);
  FREE(binary);
  FreeScalarMatrix(&scores, n);
}

// ---- Pruning -----------------------------------------------------------------------

namespace {

// Applies every model to every training instance once, in parallel over the
// models (each writes only its own entries).
StoredOutputs StoreModelOutputs(const GlobalParameters *params, const PyramidClassifier *pyramid,
                                double **data, int **index, int n, int features, int *S,
                                int *subspace) {
  StoredOutputs o{params->pyramid_voting, nullptr, nullptr, nullptr};
  const int m = pyramid->m;
  AllocateOrExit(&o.offset, static_cast<uint32_t>(m + 1), "PrunePyramid", "offset");
  o.offset[0] = 0;
  // For labelsets of 3 and 2 labels with n = 100 the offsets are 0, 300 and 500, and instance 7 of
  // the second model starts at 300 + 7 x 2 = 314. The product is formed as a long because it can
  // outgrow an int.
  for (int j = 0; j < m; j++) o.offset[j + 1] = o.offset[j] + static_cast<long>(pyramid->k[j]) * n;
  const size_t entries = static_cast<size_t>(o.offset[m]);
  if (o.voting) {
    // The flags must start at zero, as only predicted positions are written below. At least one
    // entry is requested so that the size is never zero.
    o.flags = static_cast<unsigned char *>(
        AllocateExactZeroed(entries > 0 ? entries : 1, "PrunePyramid", "outputs"));
  } else {
    o.scores = static_cast<double *>(
        AllocateExactZeroed((entries > 0 ? entries : 1) * sizeof(double), "PrunePyramid", "outputs"));
  }
#pragma omp parallel for schedule(dynamic, 1)
  for (int j = 0; j < m; j++) {
    const int k = pyramid->k[j];
    int *positions;
    double *local;
    AllocateOrExit(&positions, static_cast<uint32_t>(k), "PrunePyramid", "h");
    AllocateOrExit(&local, static_cast<uint32_t>(k), "PrunePyramid", "f");
    for (int i = 0; i < n; i++) {
      bool c, r;
      int count;
      // Models that are switched off are applied as well; whether a model counts is decided later,
      // when the stored outputs are summed.
      LabelPowersetClassifyInstance(params, data[i], positions, local, &c, &r, data, n, k, &count,
                                    features, index != nullptr ? index[i] : nullptr,
                                    &pyramid->models[j], subspace, S, index);
      const long at = o.offset[j] + static_cast<long>(i) * k;
      if (o.voting) {
        for (int t = 0; t < count; t++) o.flags[at + positions[t]] = 1;
      } else {
        for (int p = 0; p < k; p++) o.scores[at + p] = local[p];
      }
    }
    FREE(positions);
    FREE(local);
  }
  return o;
}

// Frees whichever of the two arrays StoreModelOutputs allocated, the other being null.
void FreeStoredOutputs(StoredOutputs *o) {
  FREE(o->offset);
  if (o->flags != nullptr) FREE(o->flags);
  if (o->scores != nullptr) FREE(o->scores);
}

// The pyramid's prediction of every training instance from the stored outputs,
// exactly as ClassifierPyramidInstance would give it, with normalised scores.
void PredictFromStoredOutputs(const PyramidClassifier *pyramid, const StoredOutputs &o, int n,
                              int L, int **h, int *n_h, double **f) {
#pragma omp parallel for schedule(dynamic, 64)
  for (int i = 0; i < n; i++) {
    ZeroVector(f[i], nullptr, L);
    for (int j = 0; j < pyramid->m; j++) {
      // Since s is read at every call, pruning can test a pyramid without a model just by clearing
      // its flag, with no model being applied again.
      if (!pyramid->s[j]) continue;
      const int k = pyramid->k[j];
      const long at = o.offset[j] + static_cast<long>(i) * k;
      const double vote = pyramid->w[j] * pyramid->reps[j];
      for (int p = 0; p < k; p++) {
        if (o.voting) {
          if (o.flags[at + p]) f[i][pyramid->h[j][p]] += vote;
        } else {
          // The factors stand in the same order as in AddVotes, so rounding is the same and a
          // score close to its threshold falls on the same side.
          f[i][pyramid->h[j][p]] += o.scores[at + p] * pyramid->reps[j] * pyramid->w[j];
        }
      }
    }
    // The raw votes are compared with the thresholds first; the scaling on the next line would put
    // them on a different scale.
    n_h[i] = PredictByThreshold(f[i], pyramid->threshold, L, h[i]);
    NormalizeVector(f[i], L);
  }
}

}  // namespace

// Tries to switch off each labelset once, in slot order or in reverse, and keeps the change when
// training performance does not drop. Removed labelsets stay allocated and m does not change; only
// s and the thresholds do.
void PrunePyramid(const GlobalParameters *params, PyramidClassifier *pyramid, double **data,
                  int **index, int n, int **labels, int *n_labels, int features, int *S,
                  int *subspace, int L, const int *coverage) {
  const time_t start = time(nullptr);
  FILE *out = params->output_file;
  const int m = pyramid->m;
  if (!AnyEvaluationWeight(params))
    PrintWarning("Every evaluation weight is 0: PYRAMID pruning scores every pyramid alike and "
                 "switches every labelset off\n");
  double *occurrences, *kept, **f;
  int **h, *n_h;
  AllocateOrExit(&occurrences, static_cast<uint32_t>(L), "PrunePyramid", "l_occurences");
  AllocateOrExit(&kept, static_cast<uint32_t>(L), "PrunePyramid", "threshold");
  AllocateOrExit(&n_h, static_cast<uint32_t>(n), "PrunePyramid", "N_H");
  AllocateScalarMatrix(&f, n, L);
  AllocateIntegerMatrix(&h, n, L);
  // Copied to doubles because the counts are lowered during pruning and used in divisions; the
  // caller's array is not changed.
  for (int l = 0; l < L; l++) occurrences[l] = coverage[l];
  StoredOutputs outputs = StoreModelOutputs(params, pyramid, data, index, n, features, S, subspace);
  MLClassifier copy{};
  copy.pyramid = *pyramid;
  // Every call overwrites h, n_h and f with the predictions for the current flags and thresholds,
  // so a trial only has to change those two before calling it.
  auto evaluate = [&]() {
    PredictFromStoredOutputs(pyramid, outputs, n, L, h, n_h, f);
    return EvaluateFoldPerformance(params, n, labels, n_labels, L, features, data, S, nullptr,
                                   index, S, &copy, ML_PYRAMID, subspace, nullptr, h, n_h, f);
  };
  // The performance with nothing removed is the level that the first removal has to reach.
  double best = evaluate();
  int removed = 0;
  const int width = CounterWidth(m);
  for (int step = 0; step < m; step++) {
    const int p = params->pyramid_reverse_prune ? m - 1 - step : step;
    const int *set = pyramid->h[p];
    const int k = pyramid->k[p];
    // The removal is provisional: the flag is cleared and the thresholds lowered, then the result
    // is measured and either kept or undone.
    pyramid->s[p] = false;
    for (int t = 0; t < k; t++) {
      const int l = set[t];
      kept[l] = pyramid->threshold[l];
      // With fewer votes available the threshold is lowered in proportion: 1.5 at a count of 3
      // becomes 1.5 x 2/3 = 1.0, which is still half of the count.
      pyramid->threshold[l] *= (occurrences[l] - 1.0) / occurrences[l];
    }
    const double performance = evaluate();
    // A tie counts as success, so a labelset that makes no difference is removed and the pyramid
    // gets smaller.
    if (performance >= best) {
      fprintf(out, "Remove powerset %d/%*d with performance after removal %6.4lf (<== %6.4lf): ",
              p + 1, width, m, performance, best);
      fflush(out);
      PrintVector(nullptr, set, k, out);
      if (params->show_progress > 1)
        printf("Remove powerset %d/%*d with performance after removal %6.4lf (<== %6.4lf)\n",
               p + 1, width, m, performance, best);
      fflush(stdout);
      removed++;
      // The counts follow only accepted removals, so the next trial scales its thresholds from the
      // current state.
      for (int t = 0; t < k; t++) occurrences[set[t]] -= 1.0;
      // The bar rises with each improvement, so later removals are measured against the best
      // pyramid so far and not against the full one.
      best = performance;
    } else {
      if (params->show_progress > 1) {
        fprintf(out, "DON'T remove powerset %d/%*d with performance after removal %6.4lf (==> %6.4lf): ",
                p + 1, width, m, performance, best);
        PrintVector(nullptr, set, k, out);
        printf("DON'T remove powerset %d/%*d with performance after removal %6.4lf (==> %6.4lf)\n",
               p + 1, width, m, performance, best);
      }
      fflush(out);
      fflush(stdout);
      pyramid->s[p] = true;
      // The saved values are put back instead of reversing the scaling, which could leave rounding
      // errors and is impossible after a factor of 0.
      for (int t = 0; t < k; t++) pyramid->threshold[set[t]] = kept[set[t]];
    }
  }
  FreeStoredOutputs(&outputs);
  FREE(occurrences);
  FREE(kept);
  FREE(n_h);
  FreeScalarMatrix(&f, n);
  FreeIntegerMatrix(&h, n);
  fprintf(out, "@PYRAMID prune ratio: %6.4lf\n", m > 0 ? static_cast<double>(removed) / m : 0.0);
  fprintf(out, "@PYRAMID removed classifiers: %d\n", removed);
  fprintf(out, "PYRAMID pruned thresholds: ");
  PrintVector(pyramid->threshold, nullptr, L, out);
  fprintf(out, "PYRAMID pruning time: %ld\n", SecondsSince(start));
  fflush(out);
}

// ---- The record of the method table (multilabel/ml-method-family.h) ----------------

namespace {

// Trains the plain pyramid directly, or runs one of the two evolutionary searches and takes over
// the pyramid it returns. In each case the result ends up in the model's pyramid field.
void TrainPyramidMethod(GlobalParameters *params, const MLMethodRow &row, const MLTrainingCall &c) {
  if (row.id == ML_PYRAMID) {
    // The two zeros make the range run over all models, and the final true lets the call allocate
    // the models array.
    TrainPyramidModels(params, c.data, c.n, c.labels, c.n_labels, c.L, c.features,
                       &c.model->pyramid, c.subspace, params->cross_validate_hyper_parameters, c.S,
                       c.label_selection, c.index, false, nullptr, nullptr, 0, 0, true);
    return;
  }
  // The searches train through TrainPyramidModels, which takes no per-label
  // selection; it is refused before the pool is drawn.
  if (c.label_selection != nullptr)
    OnErrorExit(kNotYetImplemented, "Pyramid for partial instance selection");
  int generations = 0;
  PyramidClassifier *result =
      row.id == ML_MASSIVE
          ? MassiveEvolutionaryModel(params, c.n, c.data, c.labels, c.n_labels, c.L, c.features,
                                     c.S, c.index, &generations, c.subspace)
          : MassiveCoEvolutionaryModel(params, c.n, c.data, c.labels, c.n_labels, c.L, c.features,
                                       c.S, c.index, &generations, c.subspace);
  // The record is copied into the model and only its container is freed, so the arrays it points
  // to now belong to the model and are released by FreePyramidMethod.
  c.model->pyramid = *result;
  FREE(result);
  fprintf(params->output_file, "%s method actual generations performed: %d\n",
          ml_method[row.id], generations);
  fflush(params->output_file);
}

void ClassifyPyramidMethod(const GlobalParameters *params, const MLMethodRow &,
                           const MLClassifyCall &c) {
  // The last argument asks for normalised scores, unlike the threshold searches, which work on raw
  // votes.
  ClassifierPyramidInstance(params, c.x, c.predicted, c.scores, c.classification, c.ranking,
                            c.train_data, c.n_train, c.L, c.n_predicted, c.features, c.x_index,
                            &c.model->pyramid, c.subspace, c.S, c.train_index, true);
}

void FreePyramidMethod(GlobalParameters *params, const MLMethodRow &, MLClassifier *model, int,
                       int features, int, MLEnsemble *) {
  // The same release serves every method of this family, because the searches also leave an
  // ordinary pyramid in the model.
  FreePyramid(params, &model->pyramid, features);
}

}  // namespace

// The entries are positional, so the training, classification and release functions must stay in
// this order. The output kind matches ClassifierPyramidInstance, which reports both a
// classification and a ranking for every instance.
const MLMethodFamily kPyramidMethods = {
    "labelset ensembles", TrainPyramidMethod,         ClassifyPyramidMethod,
    FreePyramidMethod,    ML_BIPARTITION_AND_RANKING, kNoRefusal};
