// The per-label k search of ML-ksNN (see mlksnn-search.h).
//
// Every search scores k vectors on an MLksNNNeighbourhood: the neighbours of every
// searched instance are ordered once, up to the largest k the search tries, and a
// score reads holder counts from it instead of training and classifying a model:
// the fitness of ML-ksNN (method 4) on the searched set, leave-one-out through the
// neighbour cache when there is one (the model trained without the instance).
#include "multilabel/mlksnn-search.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

#include "core/dataset-search.h"
#include "core/error.h"
#include "core/genetic.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/random.h"
#include "core/vector.h"
#include "multilabel/label-models.h"
#include "multilabel/ml-cross-validation.h"
#include "multilabel/ml-fitness.h"
#include "multilabel/mlknn.h"
#include "multilabel/mlksnn-evaluation.h"
#include "multilabel/mlksnn.h"
#include "single/knn-cache.h"

namespace {

// Scores start below any fitness.
constexpr double kNoScore = -1e21;
// Two scores closer than this are a near tie, which the tie rule may resolve
// towards the cross-validated k.
constexpr double kNearTie = 1e-6;
// A penalty sum or weight row sum not above this counts as 0.
constexpr double kSearchEpsilon = 1e-6;

// Set once the no-weights warning has been printed in this run.
std::atomic<bool> warned_no_fitness{false};

// The neighbour-order matrix of n instances takes n (n + 2) ints; it is built only
// below 256 GiB.
bool NeighbourCacheFits(int n) {
  // The product is taken in double because n (n + 2) leaves the range of int from about n = 46340
  // on. With 4 bytes per entry the largest n accepted is 262143: 262143 * 262145 is one below 2^36
  // entries.
  return static_cast<double>(n) * (static_cast<double>(n) + 2.0) * 4.0 <
         256.0 * 1024.0 * 1024.0 * 1024.0;
}

// The neighbour-order matrix of the n instances (instance itself last with
// `exclude_self`), or NULL when the option is off or it would not fit.
int **BuildSearchCache(const GlobalParameters *params, double **data, int n, int features,
                       int **index, bool exclude_self) {
  // A null result means "no cache" to the callers, not a failure. The leave-one-out path of
  // DifferentialEvolutionMLksNN is the exception: it stops on it.
  if (!params->use_neighbors_cache || !NeighbourCacheFits(n) || n <= 0) return nullptr;
  int **cache = nullptr;
  int size = 0;
  ConstructAllNeighborsCache(data, n, features, nullptr, &cache, nullptr, index, &size, nullptr,
                             exclude_self);
  return cache;
}

// The fitness of a k vector minus its penalty.
double PenalisedScore(const GlobalParameters *params, const MLksNNNeighbourhood *nb,
                      const int *ks, int L) {
  // The evaluation itself knows nothing of the penalty, so whoever prints a plain fitness from
  // this score has to add RegularizationTerm back.
  return EvaluateMLksNNOnNeighbourhood(params, nb, ks, nullptr, L, nullptr, nullptr) -
         RegularizationTerm(params, ks, L);
}

// Starts from 0, so an empty vector or one of negative entries gives 0, which is still usable as a
// neighbourhood width.
int LargestOf(const int *v, int n) {
  int m = 0;
  for (int i = 0; i < n; i++) m = std::max(m, v[i]);
  return m;
}

// The seconds elapsed since `start` (time()).
long SecondsSince(time_t start) { return static_cast<long>(time(nullptr) - start); }

// ---- Samples ----

// One sample of a training set: row pointers into the caller's arrays, its
// selection entries and its neighbour cache.
struct Sample {
  // The number of positions in use, which may be below the allocated length after sampling without
  // replacement. It must stay in step with `cache`, since ReleaseSample frees the cache by this
  // count.
  int n = 0;
  // Only the array of pointers belongs to the sample. The rows stay the caller's, and two
  // positions may share one row after drawing with replacement.
  double **data = nullptr;
  // `index` stays null for dense data. `S` holds copied values, not pointers, with 1 for every
  // position when the caller has no selection.
  int **index = nullptr, **labels = nullptr, *n_labels = nullptr, *S = nullptr;
  // Built from the sample's own rows, so it has to be rebuilt whenever the sample is redrawn.
  int **cache = nullptr;
};

// Allocates the arrays only. The caller sets s->n itself, because the length asked for here may be
// larger than the number of positions used.
void AllocateSample(Sample *s, int n, bool sparse) {
  AllocateOrExit(&s->data, static_cast<uint32_t>(n), "GetKPerLabel", "s_data");
  if (sparse) AllocateOrExit(&s->index, static_cast<uint32_t>(n), "GetKPerLabel", "s_index");
  AllocateOrExit(&s->labels, static_cast<uint32_t>(n), "GetKPerLabel", "s_labels");
  AllocateOrExit(&s->n_labels, static_cast<uint32_t>(n), "GetKPerLabel", "s_n_labels");
  AllocateOrExit(&s->S, static_cast<uint32_t>(n), "GetKPerLabel", "s_selection");
}

void ReleaseSample(Sample *s) {
  // s->n must still be the count the cache was built with, so a caller that redraws a sample frees
  // the old cache before changing n.
  FreeCacheMatrix(&s->cache, s->n);
  FREE(s->data);
  if (s->index != nullptr) FREE(s->index);
  FREE(s->labels);
  FREE(s->n_labels);
  FREE(s->S);
}

// The draws of one sample: `drawn` gets the instance of every sample position in
// order and the count is returned. AdaBoostMH draws by the roulette over the
// weights (label -1: their column sums), anything else uniformly; without
// replacement the distinct drawn instances are kept in their training order.
int DrawSample(const GlobalParameters *params, int n, double **weights, int L, int label,
               int *drawn) {
  // Running sums of the weights, filled only for the roulette; weights 0.2, 0.5, 0.3 become 0.2,
  // 0.7, 1.0. The total need not be 1.
  double *v = nullptr;
  // Without weights AdaBoostMH also falls back to uniform draws, as the searches do in their first
  // round.
  const bool roulette = params->ml_ensemble_method == ML_ENSEMBLE_METHODS_ADABOOSTMH &&
                        weights != nullptr;
  if (roulette) {
    AllocateOrExit(&v, static_cast<uint32_t>(n), "MLksNNSampling", "v");
    double sum = 0.0;
    for (int i = 0; i < n; i++) {
      if (label < 0) {
        // For a sample shared by all labels, an instance counts with the sum of its weights over
        // the labels.
        for (int l = 0; l < L; l++) sum += weights[l][i];
      } else {
        sum += weights[label][i];
      }
      v[i] = sum;
    }
  }
  auto draw = [&]() { return roulette ? RouletteSelection(v, n) : RandomIndex(0, n); };
  int count = 0;
  if (params->sampling_with_replacement) {
    // Exactly n draws, so the sample keeps the size of the training set and may hold an instance
    // several times.
    for (int i = 0; i < n; i++) drawn[count++] = draw();
  } else {
    unsigned char *selected = nullptr;
    AllocateOrExit(&selected, static_cast<uint32_t>(n), "MLksNNSampling", "selected");
    for (int i = 0; i < n; i++) selected[i] = 0;
    // Still n draws, but repeats collapse into one flag: for n = 4 the draws 2, 0, 2, 3 leave
    // instances 0, 2, 3 and a count of 3. `drawn` therefore never needs more than n entries.
    for (int i = 0; i < n; i++) selected[draw()] = 1;
    for (int i = 0; i < n; i++) {
      if (selected[i]) drawn[count++] = i;
    }
    FREE(selected);
  }
  if (v != nullptr) FREE(v);
  return count;
}

// Fills the sample's arrays from its draws and builds its cache.
void FillSample(const GlobalParameters *params, double **data, int **labels, int *n_labels,
                int **index, const int *S, const int *drawn, int count, int features,
                double **out_data, int **out_labels, int *out_n_labels, int **out_index,
                int *out_S, int ***out_cache) {
  // j is the position in the sample and i the training instance behind it. Pointers are copied
  // rather than rows, so the training data must outlive the sample.
  for (int j = 0; j < count; j++) {
    const int i = drawn[j];
    out_data[j] = data[i];
    if (out_index != nullptr) out_index[j] = index[i];
    out_labels[j] = labels[i];
    out_n_labels[j] = n_labels[i];
    // A caller without a selection gets 1 for each position, so the sample always has a usable S
    // array.
    out_S[j] = S != nullptr ? S[i] : 1;
  }
  *out_cache = BuildSearchCache(params, out_data, count, features,
                                index != nullptr ? out_index : nullptr,
                                params->ml_evaluate_with_leave_one_out);
}

// A label's own sample of the scans (per-label sampling), made from draws taken
// before the parallel loop.
void MakeLabelSample(const GlobalParameters *params, double **data, int **labels, int *n_labels,
                     int **index, const int *S, const std::vector<int> &drawn, int features,
                     Sample *s) {
  // Set before the allocation and the fill, since FillSample builds the cache for this count and
  // ReleaseSample later frees by it.
  s->n = static_cast<int>(drawn.size());
  // At least one entry is allocated, so that an empty draw does not ask for a block of size 0.
  AllocateSample(s, std::max(s->n, 1), index != nullptr);
  FillSample(params, data, labels, n_labels, index, S, drawn.data(), s->n, features, s->data,
             s->labels, s->n_labels, s->index, s->S, &s->cache);
}

// The per-label draws of a scan, one label after another on the calling thread, so
// that they do not depend on the threads. Empty when the labels share the data.
std::vector<std::vector<int>> DrawLabelSamples(const GlobalParameters *params, int n,
                                               double **weights, int L) {
  std::vector<std::vector<int>> draws;
  // The empty result is also the switch ScanLabels tests to choose the shared neighbourhood.
  // Weights are null in the first round, so per-label samples begin with the second one at the
  // earliest.
  if (!params->ml_k_snn_per_label_sampling || weights == nullptr) return draws;
  draws.resize(L);
  std::vector<int> drawn(std::max(n, 1));
  for (int j = 0; j < L; j++) {
    // Passing j makes the roulette use label j's weight row alone, so each label gets a sample
    // that follows its own weights.
    const int count = DrawSample(params, n, weights, L, j, drawn.data());
    // Only the first `count` entries belong to this label; the buffer is reused and may hold
    // leftovers of an earlier draw behind them.
    draws[j].assign(drawn.begin(), drawn.begin() + count);
  }
  return draws;
}

// ---- Output lines of the frame ----

void PrintKs(FILE *out, const char *title, const int *ks, int L, int width) {
  // The title brings the opening parenthesis. The closing one comes with the last value, or from
  // the extra line below when there are no labels.
  fprintf(out, "%s", title);
  for (int l = 0; l < L; l++) fprintf(out, l + 1 < L ? "%*d, " : "%*d)\n", width, ks[l]);
  if (L == 0) fprintf(out, ")\n");
}

// The 24 blanks reach up to the opening parenthesis of the titles in GetKPerLabel, and each label
// takes width + 2 characters. With width 2 and 3 labels, 12 dashes lie exactly under "( 5,  7,
// 12)".
void PrintRule(FILE *out, int width, int L) {
  fprintf(out, "%24s", "");
  for (int c = 0; c < (width + 2) * L; c++) fputc('-', out);
  fputc('\n', out);
}

// ---- Regularisation on a neighbourhood ----

int Regularize(const GlobalParameters *params, const MLksNNNeighbourhood *nb, int *ks, int L,
               int kcv) {
  // Goes through the labels in order and changes ks in place, so a later label is judged with the
  // earlier substitutions in force. With ks = {3, 9} and kcv = 5, {5, 9} is compared with {3, 9};
  // if it wins, {5, 5} is then compared with {5, 9}.
  const int wk = CounterWidth(params->ml_k_snn_maximum_k);
  const int wl = CounterWidth(L);
  const bool show = params->show_progress > 0;
  int replaced = 0;
  for (int i = 0; i < L; i++) {
    // Substituting an equal value cannot change the score, so both evaluations are saved.
    if (ks[i] == kcv) {
      if (show) {
        printf("ML-ksNN k = %*d for label %*d EQUAL to global k value %d\n", wk, ks[i], wl, i + 1,
               kcv);
      }
    } else {
      // The score of the whole vector as it stands, not of label i alone, and without the penalty
      // term.
      const double own = EvaluateMLksNNOnNeighbourhood(params, nb, ks, nullptr, L, nullptr,
                                                       nullptr);
      const int old = ks[i];
      ks[i] = kcv;
      const double global = EvaluateMLksNNOnNeighbourhood(params, nb, ks, nullptr, L, nullptr,
                                                          nullptr);
      // The global k has to be strictly better; on a tie the label keeps the k its search found
      // and the old value is put back.
      if (global <= own) {
        ks[i] = old;
        if (show) {
          printf("ML-ksNN k = %*d for label %*d KEPT: %6.4lf >= %6.4lf\n", wk, old, wl, i + 1,
                 own, global);
        }
      } else {
        replaced++;
        if (show) {
          printf("ML-ksNN k = %*d for label %*d SUBSTITUTED by global k value %d: %6.4lf < "
                 "%6.4lf\n",
                 wk, old, wl, i + 1, kcv, own, global);
        }
      }
    }
    fflush(stdout);
  }
  printf("Regularization for ML-ksNN removed %d k's\n", replaced);
  fflush(stdout);
  return replaced;
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared pieces
// ---------------------------------------------------------------------------

GlobalParameters MLksNNSearchOptions(const GlobalParameters *params) {
  // The change is made on a copy, so the caller's record keeps its zero weights. Pointers in the
  // record, such as the output file, are still shared with it.
  GlobalParameters copy = *params;
  if (!FitnessHasTerms(params)) {
    copy.evaluation_weight_eb_hamming_loss = 1.0;
    // exchange returns the earlier value and sets the flag in one step, so a single caller prints
    // the warning even if several threads arrive together.
    if (!warned_no_fitness.exchange(true)) {
      PrintWarning("Every evaluation weight is 0: the k search of ML-ksNN scores k's by Hamming "
                   "loss\n");
    }
  }
  return copy;
}

bool MLksNNImprovesOnBest(const GlobalParameters *params, double score, double best, int k,
                          int best_k, int kcv) {
  if (score > best) return true;
  return params->ml_k_snn_resolve_ties_with_closer_to_cross_validated_k &&
         std::fabs(score - best) < kNearTie && std::abs(k - kcv) < std::abs(best_k - kcv);
}

// Charges a k vector for having many distinct values and for spreading around its mean. For ks =
// {2, 2, 4, 8} the mean is 4, the mean absolute deviation (2 + 2 + 0 + 4) / 4 = 2 and the distinct
// share 3 / 4, so the term is 0.75 * different + 2 * rubber.
double RegularizationTerm(const GlobalParameters *params, const int *ks, int L) {
  const double different = params->ml_k_snn_different_k_s_penalty;
  const double rubber = params->ml_k_snn_rubber_band_penalty;
  // Both terms vanish with their weights: nothing to count.
  if ((different == 0.0 && rubber == 0.0) || L <= 0) return 0.0;
  double mean = 0.0;
  for (int l = 0; l < L; l++) mean += ks[l];
  mean /= L;
  double spread = 0.0;
  for (int l = 0; l < L; l++) spread += std::fabs(ks[l] - mean);
  // Averaged over the labels, like the distinct share below, so that the penalty of a subset in
  // the greedy search is on the same scale as that of a full vector.
  spread /= L;
  // Distinct values counted by sorting: k's bounded by another option than the
  // table sizes must not index a table.
  std::vector<int> sorted(ks, ks + L);
  // std::unique drops only neighbouring duplicates, so the count below is right only on sorted
  // values.
  std::sort(sorted.begin(), sorted.end());
  const double distinct =
      static_cast<double>(std::unique(sorted.begin(), sorted.end()) - sorted.begin()) / L;
  return distinct * different + spread * rubber;
}

// Picks the k whose surrounding window has the highest mean fitness, which favours a plateau over
// a lone peak. With window 3 and fitness 0.2, 0.9, 0.1, 0.6, 0.7 for k = 1 to 5 the means are
// 0.55, 0.4, 0.53, 0.47, 0.65, so 5 wins although 2 has the highest single value. `fitness` is
// indexed by k itself and must reach `end`.
int BestWindowedValue(int start, int end, int window, const double *fitness) {
  // Integer halving makes the window symmetric: 3 covers three values, 4 covers five, and 0 or 1
  // leaves the plain maximum.
  const int h = window / 2;
  // A mean must exceed -1 to be chosen; with an empty range or no such mean the result stays 0.
  double best = -1.0;
  int result = 0;
  for (int i = start; i <= end; i++) {
    const int lo = std::max(start, i - h), hi = std::min(end, i + h);
    double sum = 0.0;
    for (int k = lo; k <= hi; k++) sum += fitness[k];
    // Divides by the number of values really inside the range, so windows cut off at either end
    // are not pulled down.
    const double mean = sum / (hi - lo + 1);
    // The strict comparison keeps the smallest k among equal means.
    if (mean > best) {
      result = i;
      best = mean;
    }
  }
  printf("Best window [%d, %d, %d] with averaged fitness: %lf\n", std::max(start, result - h),
         result, std::min(end, result + h), best);
  fflush(stdout);
  return result;
}

void MLksNNSampling(const GlobalParameters *params, double **data, int n, int **labels,
                    int *n_labels, int **index, const int *S, double **out_data, int *out_n,
                    int **out_labels, int *out_n_labels, int **out_index, int *out_S,
                    double **weights, int L, int label, int ***out_cache, int features) {
  // The draws fit in n entries, and so must the caller's output arrays. The cache pointer is
  // overwritten without being freed, so an earlier cache has to be released first.
  std::vector<int> drawn(std::max(n, 1));
  *out_n = DrawSample(params, n, weights, L, label, drawn.data());
  // The rows are taken from the arrays passed in here, so a caller wanting a fresh resample passes
  // the full training set, not the previous sample.
  FillSample(params, data, labels, n_labels, index, S, drawn.data(), *out_n, features, out_data,
             out_labels, out_n_labels, index != nullptr ? out_index : nullptr, out_S, out_cache);
}

void UpdateAdaBoostMHMLWeights(const GlobalParameters *params, double **weights, double **data,
                               int n, int *n_labels, int **labels, int **index, int L,
                               int features, int *S, int method, const MLksNNClassifier *model) {
  // Refused before anything is allocated, because the classification below needs an ML-ksNN model.
  if (method != ML_ML_KSNN) {
    OnErrorExit(kNotYetImplemented, "AdaBoost.MH for a classifier other than ML-ksNN");
  }
  // f receives the scores and h the predicted label lists, one row per instance with room for L
  // labels; both serve only this call.
  double **f;
  int **h;
  int *n_h;
  double *alpha;
  AllocateScalarMatrix(&f, n, L);
  AllocateIntegerMatrix(&h, n, L);
  AllocateOrExit(&n_h, static_cast<uint32_t>(n), "UpdateAdaBoostMHMLWeights", "n_h");
  AllocateOrExit(&alpha, static_cast<uint32_t>(L), "UpdateAdaBoostMHMLWeights", "alpha");
  for (int l = 0; l < L; l++) alpha[l] = 1.0;
  // Each iteration writes its own rows.
#pragma omp parallel for schedule(dynamic, 1)
  for (int i = 0; i < n; i++) {
    // The whole training set is classified with the given model before a weight changes, so the
    // new weights do not depend on the order of the instances.
    MLksNNClassifyInstance(params, data[i], data, n, labels, n_labels, L, h[i], &n_h[i], S, f[i],
                           features, index != nullptr ? index[i] : nullptr, index, nullptr, i,
                           model, nullptr);
  }
  for (int l = 0; l < L; l++) {
    double Z = 0.0;
    for (int i = 0; i < n; i++) {
      // Truth and prediction are coded as 1 and -1, so y * hl is 1 when they agree on the label
      // and -1 when they differ.
      const double y = LabelInList(l, labels[i], n_labels[i]) ? 1.0 : -1.0;
      const double hl = LabelInList(l, h[i], n_h[i]) ? 1.0 : -1.0;
      weights[l][i] += std::exp(-alpha[l] * y * hl);
      Z += weights[l][i];
    }
    // Each label's row is divided by its own sum, so that it adds up to 1 afterwards; the test
    // keeps a vanishing sum from being a divisor.
    if (Z > kSearchEpsilon) {
      for (int i = 0; i < n; i++) weights[l][i] /= Z;
    }
  }
  FreeScalarMatrix(&f, n);
  FreeIntegerMatrix(&h, n);
  FREE(n_h);
  FREE(alpha);
}

// Stand-alone form of the substitution for a caller without a neighbourhood of its own; ks is
// updated in place.
int RegularizeMLksNN(const GlobalParameters *params, int n, double **data, int **labels,
                     int *n_labels, int L, int features, int **index, int *ks, int *S,
                     int **cache, int kcv) {
  MLksNNNeighbourhood nb;
  // The width has to cover the current k's and kcv, since both are scored. Without a cache the
  // last argument is true, the setting in which an instance also sees itself.
  BuildMLksNNNeighbourhood(params, &nb, data, n, index, features, labels, n_labels, L, S, cache,
                           std::max(LargestOf(ks, L), kcv), cache == nullptr);
  const int replaced = Regularize(params, &nb, ks, L, kcv);
  FreeMLksNNNeighbourhood(&nb);
  return replaced;
}

// ---------------------------------------------------------------------------
// Single-label and perpendicular scans
// ---------------------------------------------------------------------------

namespace {

// The two scans share their frame: a parallel loop over labels, each label scanned
// on the shared neighbourhood or on a sample of its own, its fitness per k kept
// for the window, and the best k chosen by the near-tie rule or by the window.
enum class ScanKind { kSingleLabel, kPerpendicular };

// Finds each label's k independently of what the other labels get. The single-label scan measures
// label j alone, while the perpendicular one scores a whole vector in which only entry j moves.
void ScanLabels(const GlobalParameters *params, ScanKind kind, int n, double **data, int **labels,
                int *n_labels, int L, int features, int **index, int *ks, const int *S,
                double **weights, int **cache, int kcv) {
  const int lo = params->ml_k_snn_minimum_k, hi = params->ml_k_snn_maximum_k;
  // The k that all other labels keep during a perpendicular scan.
  const int others = params->ml_knn_k;
  // The neighbour order must reach the largest k that is read. With a maximum k of 20 and an
  // ML-kNN k of 30 the perpendicular scan needs 30, the single-label scan just 20.
  const int width = std::max(hi, kind == ScanKind::kPerpendicular ? others : 0);
  const int wl = CounterWidth(L), wk = CounterWidth(hi);
  const int progress = params->show_progress;
  // Taken before the parallel loop. Whether this is empty decides below between one shared
  // neighbourhood and one per label.
  const std::vector<std::vector<int>> draws = DrawLabelSamples(params, n, weights, L);
  MLksNNNeighbourhood shared;
  if (draws.empty()) {
    BuildMLksNNNeighbourhood(params, &shared, data, n, index, features, labels, n_labels, L, S,
                             cache, width, false);
    // Only the perpendicular scan scores full vectors through EvaluateMLksNNOnNeighbourhood, so
    // only it gets the tabulated columns.
    if (kind == ScanKind::kPerpendicular) TabulateMLksNNColumns(params, &shared);
  }
  // Each label writes only its own k.
#pragma omp parallel for schedule(dynamic, 1)
  for (int j = 0; j < L; j++) {
    // Declared inside the loop, so each iteration has its own sample and neighbourhood; the shared
    // one is only read.
    Sample sample;
    MLksNNNeighbourhood own;
    const MLksNNNeighbourhood *nb = &shared;
    if (!draws.empty()) {
      MakeLabelSample(params, data, labels, n_labels, index, S, draws[j], features, &sample);
      BuildMLksNNNeighbourhood(params, &own, sample.data, sample.n, sample.index, features,
                               sample.labels, sample.n_labels, L, sample.S, sample.cache, width,
                               false);
      if (kind == ScanKind::kPerpendicular) {
        // The other labels keep "ML-kNN k": one column each; this label, all of them.
        std::vector<int> only(L, others);
        // -1 asks for all columns of label j, the one label whose k varies in this iteration.
        only[j] = -1;
        TabulateMLksNNColumns(params, &own, only.data());
      }
      nb = &own;
    }
    // Indexed by k itself, as BestWindowedValue expects, hence hi + 1 entries; those below lo stay
    // 0 and are not read.
    std::vector<double> fitness(std::max(hi, 0) + 1, 0.0);
    // The vector under test: ML-kNN's k everywhere, with entry j overwritten for each k by the
    // perpendicular scan.
    std::vector<int> row(L, others);
    int best_k = -1;
    double best = kNoScore;
    for (int k = lo; k <= hi; k++) {
      double score;
      if (kind == ScanKind::kSingleLabel) {
        score = OneLabelkNNPerformance(nb, j, k, params->cross_validation_performance_measure);
      } else {
        row[j] = k;
        score = EvaluateMLksNNOnNeighbourhood(params, nb, row.data(), nullptr, L, nullptr,
                                              nullptr);
      }
      fitness[k] = score;
      // The tie rule works against the best so far, so the ascending order of k is part of the
      // result.
      if (MLksNNImprovesOnBest(params, score, best, k, best_k, kcv)) {
        best_k = k;
        best = score;
      }
      if (progress > 1) {
        if (kind == ScanKind::kSingleLabel) {
          printf("Label %*d PERFORMANCE for k = %*d: %6.4lf\n", wl, j + 1, wk, k, score);
        } else {
          printf("Performance for %*d label for k = %*d: %6.4lf\n", wl, j + 1, wk, k, score);
        }
      }
      fflush(stdout);
    }
    if (kind == ScanKind::kSingleLabel && progress > 0) {
      printf("Label %*d PERFORMANCE for BEST k = %*d: %6.4lf\n", wl, j + 1, wk, best_k, best);
    } else if (kind == ScanKind::kPerpendicular && progress > 1) {
      printf("Global PERFORMANCE for %*d label BEST k = %*d: %6.4lf\n", wl, j + 1, wk, best_k,
             best);
    }
    // With the window option the near-tie choice is dropped, so the k stored can differ from the
    // BEST k printed above.
    ks[j] = params->ml_k_snn_use_window_for_best_k
                ? BestWindowedValue(lo, hi, params->ml_k_snn_window_size, fitness.data())
                : best_k;
    if (!draws.empty()) {
      // The neighbourhood goes first, because it was built on the arrays and the cache that
      // ReleaseSample frees next.
      FreeMLksNNNeighbourhood(&own);
      ReleaseSample(&sample);
    }
  }
  if (draws.empty()) FreeMLksNNNeighbourhood(&shared);
}

}  // namespace

void CrossValidateKPerLabel(const GlobalParameters *params, int n, double **data, int **labels,
                            int *n_labels, int L, int features, int **index, int *ks, int *S,
                            int **cache, double **weights, int kcv) {
  // The scan scores on the neighbourhood without folds, so a run that asks for folds is stopped
  // instead of silently ignoring them.
  if (params->cv_folds != 0) {
    OnErrorExit(kNotYetImplemented, "MLksNN.SL using cross-validation and OpenMP");
  }
  ScanLabels(params, ScanKind::kSingleLabel, n, data, labels, n_labels, L, features, index, ks, S,
             weights, cache, kcv);
}

void PerpendicularSearchPerLabel(const GlobalParameters *params, int n, double **data,
                                 int **labels, int *n_labels, int L, int features, int **index,
                                 int *ks, int *S, double **weights, int **cache, int kcv) {
  // Weights come before the cache in this signature, whereas CrossValidateKPerLabel takes them the
  // other way round; both reach ScanLabels in the same order.
  ScanLabels(params, ScanKind::kPerpendicular, n, data, labels, n_labels, L, features, index, ks,
             S, weights, cache, kcv);
}

// ---------------------------------------------------------------------------
// Greedy search
// ---------------------------------------------------------------------------

void MaskLabels(const int *n_labels, int **labels, int *out_n_labels, int **out_labels, int n,
                const int *mask, int L) {
  // Reduces every label list to the masked labels and renumbers these without gaps. With mask {1,
  // 0, 1, 1} the table is {0, -1, 1, 2}, so an instance with labels 1 and 3 ends up with the
  // single label 2.
  int *translate = nullptr;
  AllocateOrExit(&translate, static_cast<uint32_t>(L), "MaskLabels", "translate");
  for (int l = 0, rank = 0; l < L; l++) translate[l] = mask[l] != 0 ? rank++ : -1;
  for (int i = 0; i < n; i++) {
    out_n_labels[i] = 0;
    for (int j = 0; j < n_labels[i]; j++) {
      const int l = labels[i][j];
      // The kept labels stay in their original order. An output row needs room for all masked
      // labels of its instance; the greedy search gives each row L entries.
      if (mask[l] != 0) out_labels[i][out_n_labels[i]++] = translate[l];
    }
  }
  FREE(translate);
}

void GreedyKPerLabel(const GlobalParameters *params, int n, double **data, int **labels,
                     int *n_labels, int L, int features, int **index, int *ks_out, int *S,
                     int **cache, int kcv) {
  // Checked, like the window option below, before any allocation.
  if (!params->ml_evaluate_with_leave_one_out) {
    OnErrorExit(kNotYetImplemented, "Greedy approach without LOO");
  }
  if (params->ml_k_snn_use_window_for_best_k) {
    OnErrorExit(kNotYetImplemented, "Window for greedy ML-ksNN");
  }
  // Each attempt shuffles the labels and places them one by one, choosing each k with the k's
  // placed earlier held fixed. As the outcome depends on that order, several attempts are made and
  // the best complete vector is kept.
  const int lo = params->ml_k_snn_minimum_k, hi = params->ml_k_snn_maximum_k;
  const int attempts = params->ml_k_snn_stepwise_attempts;
  int *list, *mask, *ks, *subset_ks, *columns, *subset_n_labels;
  AllocateOrExit(&list, static_cast<uint32_t>(L), "GreedyKPerLabel", "list");
  AllocateOrExit(&mask, static_cast<uint32_t>(L), "GreedyKPerLabel", "mask");
  AllocateOrExit(&ks, static_cast<uint32_t>(L), "GreedyKPerLabel", "ks");
  AllocateOrExit(&subset_ks, static_cast<uint32_t>(L), "GreedyKPerLabel", "subset_ks");
  AllocateOrExit(&columns, static_cast<uint32_t>(L), "GreedyKPerLabel", "columns");
  AllocateOrExit(&subset_n_labels, static_cast<uint32_t>(n), "GreedyKPerLabel", "subset_n_labels");
  int **subset_labels;
  AllocateIntegerMatrix(&subset_labels, n, std::max(L, 1));
  for (int l = 0; l < L; l++) list[l] = l;
  MLksNNNeighbourhood nb;
  BuildMLksNNNeighbourhood(params, &nb, data, n, index, features, labels, n_labels, L, S, cache,
                           std::max(hi, 0), false);
  TabulateMLksNNColumns(params, &nb);
  // Indexed by k - lo here, unlike the array of ScanLabels, which is indexed by k.
  std::vector<double> fitness(std::max(hi - lo + 1, 1));
  const int wl = CounterWidth(L), wk = CounterWidth(hi), wa = CounterWidth(attempts);
  const time_t start = time(nullptr);
  // An attempt must score above -1 to be stored; otherwise ks_out keeps whatever the caller put
  // there.
  double best_overall = -1.0;
  for (int a = 1; a <= attempts; a++) {
    // Shuffles the previous order further; `list` stays a permutation of the labels, so each one
    // is placed once per attempt.
    RandomizeVector(list, L);
    for (int l = 0; l < L; l++) ks[l] = mask[l] = 0;
    double best = kNoScore;
    for (int p = 1; p <= L; p++) {
      const int j = list[p - 1];
      mask[j] = 1;
      int position = 0, count = 0;
      // Collects the labels placed so far in ascending label order, the same order in which
      // MaskLabels numbers them, so column, k and renumbered label agree. If label 2 was placed
      // first and label 0 is being placed now, columns is {0, 2} and position is 0. Afterwards
      // count equals p.
      for (int l = 0; l < L; l++) {
        if (mask[l] == 0) continue;
        if (l == j) position = count;
        columns[count] = l;
        subset_ks[count++] = ks[l];
      }
      MaskLabels(n_labels, labels, subset_n_labels, subset_labels, n, mask, L);
      // The k's of one step are scored independently; the choice below walks them
      // in k order, so it does not depend on the threads.
#pragma omp parallel for schedule(dynamic, 1)
      for (int k = lo; k <= hi; k++) {
        // Each k works on its own copy, so the threads do not overwrite each other's vector; the 0
        // held for label j is replaced at `position`.
        std::vector<int> trial(subset_ks, subset_ks + p);
        trial[position] = k;
        // Fitness and penalty both cover only the p labels placed so far, so scores of different
        // steps are not comparable.
        fitness[k - lo] = EvaluateMLksNNOnNeighbourhood(params, &nb, trial.data(), columns, p,
                                                        subset_labels, subset_n_labels) -
                          RegularizationTerm(params, trial.data(), p);
      }
      int best_k = -1;
      best = kNoScore;
      for (int k = lo; k <= hi; k++) {
        if (MLksNNImprovesOnBest(params, fitness[k - lo], best, k, best_k, kcv)) {
          best_k = k;
          best = fitness[k - lo];
        }
      }
      if (params->show_progress > 1) {
        // The penalty added back is that of the vector as the scan left it.
        if (hi >= lo) subset_ks[position] = hi;
        printf("Subset of %*d labels PERFORMANCE for k = %*d: %6.4lf\n", wl, p, wk, best_k,
               best + RegularizationTerm(params, subset_ks, p));
      }
      fflush(stdout);
      // Fixed for the rest of this attempt: later labels are fitted to this k, and it is not
      // revisited.
      ks[j] = best_k;
    }
    // `best` was reset at each step, so here it belongs to the last one, the only step that scored
    // all L labels. With no labels it is still kNoScore and nothing is copied.
    if (best > best_overall) {
      CopyIntegerVector(ks, ks_out, L);
      best_overall = best;
    }
    if (params->show_progress > 0) {
      printf("Best stepwise PERFORMANCE after %*d attempts: %6.4lf\n", wa, a, best_overall);
    }
    fflush(stdout);
    // Tested between attempts, so a running attempt is finished and its result counted before the
    // search stops; 0 means no limit.
    if (params->time_limit != 0 && SecondsSince(start) > params->time_limit) {
      fprintf(params->output_file, "Time limit exceeded after %d attempts\n", a);
      fflush(params->output_file);
      break;
    }
  }
  FreeMLksNNNeighbourhood(&nb);
  FreeIntegerMatrix(&subset_labels, n);
  FREE(list);
  FREE(mask);
  FREE(ks);
  FREE(subset_ks);
  FREE(columns);
  FREE(subset_n_labels);
}

// ---------------------------------------------------------------------------
// Evolutionary search
// ---------------------------------------------------------------------------

namespace {

// The penalty sum and evaluation count of one evolutionary search.
struct PenaltyTally {
  // Covers the rows that go through ScoreRows, again for each rescoring; the vectors tried inside
  // the memetic and local search mutations are not included.
  double sum = 0.0;
  long evaluations = 0;
};

// Scores the listed rows in parallel; each writes its own fitness entry.
void ScoreRows(const GlobalParameters *params, const MLksNNNeighbourhood *nb, int **population,
               const std::vector<int> &rows, double *fitness, int L, PenaltyTally *tally) {
  const int count = static_cast<int>(rows.size());
  // Penalties are kept per row, so that the threads share no running sum.
  std::vector<double> penalty(count);
#pragma omp parallel for schedule(dynamic, 1)
  for (int r = 0; r < count; r++) {
    // `rows` must not list a row twice, since each entry of `fitness` is written by the one thread
    // that has its row.
    const int *v = population[rows[r]];
    penalty[r] = RegularizationTerm(params, v, L);
    fitness[rows[r]] =
        EvaluateMLksNNOnNeighbourhood(params, nb, v, nullptr, L, nullptr, nullptr) - penalty[r];
  }
  // Summed in row order, so that the sum does not depend on the threads.
  for (int r = 0; r < count; r++) tally->sum += penalty[r];
  tally->evaluations += count;
}

// Draws one label and replaces its k by the best of the whole range, the other labels staying as
// they are. If the old k lies in the range it is among the candidates, so the returned score
// cannot be worse than before.
double MemeticMutation(const GlobalParameters *params, const MLksNNNeighbourhood *nb, int *v,
                       int L) {
  const int j = static_cast<int>(RandomUniform() * L);
  const int lo = params->ml_k_snn_minimum_k, hi = params->ml_k_snn_maximum_k;
  std::vector<double> score(std::max(hi - lo + 1, 1), kNoScore);
  // Every k of the label is scored on its own copy of v; the choice walks them in
  // k order.
#pragma omp parallel for schedule(dynamic, 1)
  for (int k = lo; k <= hi; k++) {
    std::vector<int> c(v, v + L);
    c[j] = k;
    score[k - lo] = PenalisedScore(params, nb, c.data(), L);
  }
  double best = kNoScore;
  int best_k = -1;
  for (int k = lo; k <= hi; k++) {
    // Strictly greater, so the smallest k wins a tie; kcv plays no part here.
    if (score[k - lo] > best) {
      best = score[k - lo];
      best_k = k;
    }
  }
  v[j] = best_k;
  return best;
}

// Hill climbing by single steps: a random label moves up or down by one, and the move is undone if
// the score falls. The result is therefore never below the starting score.
double LocalSearchMutation(const GlobalParameters *params, const MLksNNNeighbourhood *nb, int *v,
                           int L) {
  std::vector<int> c(v, v + L);
  auto score = [&]() { return PenalisedScore(params, nb, c.data(), L); };
  double current = score();
  const double wanted = params->ml_k_snn_local_search_mutation_steps;
  // A positive setting below 1 still gives one step: 0.5 becomes 1, 3.7 becomes 3, and 0 or less
  // gives none.
  const int steps = wanted > 0.0 ? std::max(1, static_cast<int>(wanted)) : 0;
  for (int step = 0; step < steps; step++) {
    // Label and direction are drawn before the move is tested, so a move that is skipped still
    // uses up a step.
    const int l = static_cast<int>(RandomUniform() * L);
    const bool up = RandomUniform() < 0.5;
    if ((up && c[l] >= params->ml_k_snn_maximum_k) || (!up && c[l] <= 1)) continue;
    c[l] += up ? 1 : -1;
    const double s = score();
    // Equal scores are accepted too, which lets the search walk across a plateau instead of
    // staying at its edge.
    if (s >= current) {
      current = s;
    } else {
      c[l] -= up ? 1 : -1;
    }
  }
  // v is written only here, once the walk is over, together with the score that belongs to it.
  std::copy(c.begin(), c.end(), v);
  return current;
}

}  // namespace

namespace {

// One mutation of v on a neighbourhood of the n instances made for the call.
using Mutation = double (*)(const GlobalParameters *, const MLksNNNeighbourhood *, int *, int);
// Lets either mutation run for a caller that holds no neighbourhood. Building one costs far more
// than a score read from it, so EvolveKPerLabel calls the mutations directly on its own.
double MutateOnce(Mutation mutation, const GlobalParameters *params, int *v, double **data,
                  int n, int **labels, int *n_labels, int **index, int features, int L,
                  int **cache) {
  MLksNNNeighbourhood nb;
  // The width also covers the k's already in v, which may lie above the maximum k of the options.
  BuildMLksNNNeighbourhood(params, &nb, data, n, index, features, labels, n_labels, L, nullptr,
                           cache, std::max(params->ml_k_snn_maximum_k, LargestOf(v, L)), false);
  const double fitness = mutation(params, &nb, v, L);
  FreeMLksNNNeighbourhood(&nb);
  return fitness;
}

}  // namespace

// Changes v in place and returns its fitness with the penalty already subtracted.
double MLksNNMemeticMutation(const GlobalParameters *params, int *v, double **data, int n,
                             int **labels, int *n_labels, int **index, int features, int L,
                             int **cache) {
  return MutateOnce(MemeticMutation, params, v, data, n, labels, n_labels, index, features, L,
                    cache);
}

double MLksNNLocalSearchMutation(const GlobalParameters *params, int *v, double **data, int n,
                                 int **labels, int *n_labels, int **index, int features, int L,
                                 int **cache) {
  return MutateOnce(LocalSearchMutation, params, v, data, n, labels, n_labels, index, features, L,
                    cache);
}

void EvolveKPerLabel(const GlobalParameters *params, int n, double **data, int **labels,
                     int *n_labels, int L, int features, int **index, int *ks, int **cache) {
  const int P = params->population_size;
  // Parents are mated in pairs, so an odd population would leave one without a partner.
  if (P < 2 || P % 2 != 0) {
    OnErrorExit(kInvalidArguments, "Population size must be even and at least 2");
  }
  const int lo = params->ml_k_snn_minimum_k, hi = params->ml_k_snn_maximum_k;
  const int G = params->generations;
  const int progress = params->show_progress;
  const int wg = CounterWidth(G);
  int **population;
  // Rows 0 to P - 1 are the parents and rows P to 2P - 1 the children. Selection swaps row
  // pointers between the halves, so the memory is reused in each generation.
  AllocateIntegerMatrix(&population, 2 * P, std::max(L, 1));
  double *fitness;
  int *list;
  AllocateOrExit(&fitness, static_cast<uint32_t>(2 * P), "EvolveKPerLabel", "fitness");
  AllocateOrExit(&list, static_cast<uint32_t>(P), "EvolveKPerLabel", "list");
  for (int p = 0; p < P; p++) list[p] = p;
  MLksNNNeighbourhood nb;
  BuildMLksNNNeighbourhood(params, &nb, data, n, index, features, labels, n_labels, L, nullptr,
                           cache, std::max(hi, 0), false);
  TabulateMLksNNColumns(params, &nb);
  PenaltyTally tally;

  for (int p = 0; p < P; p++) {
    for (int l = 0; l < L; l++) {
      // The + 1 gives hi the same chance as the other values: for 1 to 20, a draw of 0.97 gives
      // 20.4 and so 20. As lo is not negative, the cast rounds down.
      population[p][l] = static_cast<int>((hi - lo + 1) * RandomUniform() + lo);
    }
  }
  std::vector<int> rows;
  for (int p = 0; p < P; p++) rows.push_back(p);
  ScoreRows(params, &nb, population, rows, fitness, L, &tally);
  const time_t start = time(nullptr);
  for (int g = 1; g <= G; g++) {
    if (progress > 0) printf("Generation: %*d/%d\r", wg, g, G);
    fflush(stdout);
    RandomizeVector(list, P);
    // Neighbours in the shuffled list are mated, so each parent takes part in exactly one pair and
    // has two children.
    for (int p = 0; p + 1 < P; p += 2) {
      const int *a = population[list[p]], *b = population[list[p + 1]];
      for (int child = 0; child < 2; child++) {
        int *c = population[P + p + child];
        for (int l = 0; l < L; l++) {
          // The child is drawn from the parents' interval widened by half its length on both
          // sides. Parents 4 and 8 give d = 2 and a range from 2 to 10, then kept within lo and
          // hi. Where both parents agree d is 0 and the child inherits the value, so new values
          // there have to come from mutation.
          const double low = std::min(a[l], b[l]), high = std::max(a[l], b[l]);
          const double d = 0.5 * (high - low);
          const double x = (low - d) + RandomUniform() * (high - low + 2.0 * d);
          c[l] = static_cast<int>(AssignWithinBoundsScalar(lo, x, hi));
        }
      }
    }
    rows.clear();
    for (int p = P; p < 2 * P; p++) rows.push_back(p);
    ScoreRows(params, &nb, population, rows, fitness, L, &tally);
    if (params->ml_chc_random_mutation > 0.0) {
      // Mutations are drawn here, on this thread; the mutated rows are scored after.
      rows.clear();
      // The selection of the previous generation left the best rows in front, so starting at P *
      // ml_elitism spares them: with P = 50 and 0.1, rows 0 to 4. In the first generation the
      // parents are still in random order.
      for (int i = static_cast<int>(P * params->ml_elitism); i < 2 * P; i++) {
        if (RandomEvent(params->ml_chc_random_mutation)) {
          NonUniformMutation(population[i], L, g - 1, G, lo, hi, params->bit_mutation);
          // The row has just changed, so its stored fitness is stale until ScoreRows has run on
          // this list.
          rows.push_back(i);
        }
      }
      ScoreRows(params, &nb, population, rows, fitness, L, &tally);
    }
    if (params->ml_k_snn_memetic_mutation > 0.0) {
      for (int i = 0; i < 2 * P; i++) {
        // Any row may be drawn, the elite included; that costs nothing, as the best k of the label
        // is taken.
        if (!RandomEvent(params->ml_k_snn_memetic_mutation)) continue;
        const double old = fitness[i];
        // The mutation returns the score of the changed row, so no rescoring is needed.
        fitness[i] = MemeticMutation(params, &nb, population[i], L);
        if (progress > 1) printf("Memetic mutation fitness: %6.4lf --> %6.4lf\n", old, fitness[i]);
      }
    }
    if (params->ml_k_snn_local_search_mutation > 0.0) {
      for (int i = 0; i < 2 * P; i++) {
        if (!RandomEvent(params->ml_k_snn_local_search_mutation)) continue;
        const double old = fitness[i];
        fitness[i] = LocalSearchMutation(params, &nb, population[i], L);
        if (progress > 1) {
          printf("Local search mutation fitness: %6.4lf --> %6.4lf\n", old, fitness[i]);
        }
      }
    }
    if (progress > 2) printf("New individuals at generation %d: %d\n", g, P);
    // A selection sort stopped after P rows: parents and children compete together and the P best
    // move to the front in order. The best vector found is thus never lost.
    for (int i = 0; i < P; i++) {
      // The search starts at entry i and its result counts from there, hence the added i.
      const int b = i + OrderedSelection(fitness + i, 0, 2 * P - i);
      std::swap(fitness[i], fitness[b]);
      // Fitness and row must be swapped together, or the scores would no longer belong to their
      // vectors.
      std::swap(population[i], population[b]);
    }
    if (progress > 1) {
      const int b = OrderedSelection(fitness, 0, P);
      // The stored fitness already has the penalty taken off; it is recomputed here to print the
      // two apart.
      const double pen = RegularizationTerm(params, population[b], L);
      printf("%*d g's best FITNESS, PENALTY: %6.4lf, %6.4lf\n", wg, g, fitness[b] + pen, -pen);
      if (progress > 2) {
        double mean = 0.0;
        for (int i = 0; i < P; i++) mean += fitness[i];
        fprintf(params->output_file,
                "%*d generation best individual FITNESS (MEAN), PENALTY: %6.4lf (%6.4lf), "
                "%6.4lf\n",
                wg, g, fitness[b] + pen, mean / P, -pen);
      }
    }
    fflush(params->output_file);
    // Checked after selection, so the first P rows are a complete, scored generation when the loop
    // ends early.
    if (params->time_limit != 0 && SecondsSince(start) > params->time_limit) {
      fprintf(params->output_file, "Time limit exceeded after %d generations\n", g);
      fflush(params->output_file);
      break;
    }
  }
  if (progress > 0) printf("\n");
  // Selected again rather than taking row 0, because with no generations the population was never
  // sorted.
  const int b = OrderedSelection(fitness, 0, P);
  CopyIntegerVector(population[b], ks, L);
  if (progress > 0) {
    printf("FINAL BEST performance: %6.4lf\n",
           EvaluateMLksNNOnNeighbourhood(params, &nb, ks, nullptr, L, nullptr, nullptr));
  }
  // Without penalties the sum stays 0 and the line is left out; the test also keeps the division
  // away from a tally without evaluations.
  if (tally.sum > kSearchEpsilon) {
    fprintf(params->output_file, "Average penalty per evaluation for %ld evaluations: %lf\n",
            tally.evaluations, tally.sum / tally.evaluations);
    fflush(params->output_file);
  }
  if (progress > 0) {
    MLksNNNeighbourhood whole;
    // Built with the last argument true, so the second figure shows the same vector when an
    // instance may count itself as a neighbour.
    BuildMLksNNNeighbourhood(params, &whole, data, n, index, features, labels, n_labels, L,
                             nullptr, cache, std::max(hi, 0), true);
    printf("FINAL BEST (no LOO) performance: %6.4lf\n",
           EvaluateMLksNNOnNeighbourhood(params, &whole, ks, nullptr, L, nullptr, nullptr));
    FreeMLksNNNeighbourhood(&whole);
  }
  fflush(stdout);
  FreeMLksNNNeighbourhood(&nb);
  // Rows were only exchanged within the matrix, so all 2P pointers are still there to be freed.
  FreeIntegerMatrix(&population, 2 * P);
  FREE(fitness);
  FREE(list);
}

// ---------------------------------------------------------------------------
// Differential evolution
// ---------------------------------------------------------------------------

void DifferentialMutation(double *out, const double *base, const double *x1, const double *x2,
                          int count, double F, double lo, double hi) {
  // Moves the base vector by F times the difference of two others and clamps the result. With base
  // 5, x1 = 9, x2 = 3 and F = 0.5 an entry becomes 5 + 0.5 * 6 = 8.
  for (int i = 0; i < count; i++) {
    out[i] = base[i] + F * (x1[i] - x2[i]);
    if (out[i] < lo) out[i] = lo;
    if (out[i] > hi) out[i] = hi;
  }
}

void Recombination(double *trial, const double *target, const double *mutant, int count,
                   double CR, double lo, double hi) {
  // One position always comes from the mutant, so that even with CR = 0 the trial is not simply a
  // copy of its target.
  const int jr = static_cast<int>(RandomUniform() * count);
  for (int i = 0; i < count; i++) {
    // Drawn for each entry, also at jr where it is not needed, so a call uses the same number of
    // random draws whatever it chooses.
    const double u = RandomUniform();
    trial[i] = (CR > u || i == jr) ? mutant[i] : target[i];
  }
  // Clamping matters for target entries too, since a starting value may lie between hi and hi + 1.
  // With hi = 20, an entry of 20.7 becomes 20 and still stands for the same k.
  for (int i = 0; i < count; i++) {
    if (trial[i] < lo) trial[i] = lo;
    if (trial[i] > hi) trial[i] = hi;
  }
}

namespace {

// The k vector of an individual: its entries truncated.
void Truncate(const double *x, int L, int *v) {
  // The entries are at least 0, so truncation rounds down: 7.9 stands for k = 7.
  for (int l = 0; l < L; l++) v[l] = static_cast<int>(x[l]);
}

double IndividualScore(const GlobalParameters *params, const MLksNNNeighbourhood *nb,
                       const double *x, int L) {
  // A vector of its own per call, which is what lets several threads score individuals at once.
  std::vector<int> v(std::max(L, 1));
  Truncate(x, L, v.data());
  return PenalisedScore(params, nb, v.data(), L);
}

// The search on the neighbour cache `cache` of the n instances (NULL: none).
void DifferentialEvolution(const GlobalParameters *params, int n, double **data, int **labels,
                           int *n_labels, int L, int features, int **index, int *ks,
                           int **cache) {
  const int NP = static_cast<int>(params->de_np);
  // This search is bounded by the ML-kNN limits, not by the ml_k_snn ones the other searches read,
  // so the neighbourhood width and the checks use the same pair.
  const double lo = params->ml_knn_minimum_k, hi = params->ml_knn_maximum_k;
  const int G = params->generations;
  const int progress = params->show_progress;
  const int wg = CounterWidth(G);
  double **x, **mutant, **trial;
  AllocateScalarMatrix(&x, NP, std::max(L, 1));
  AllocateScalarMatrix(&mutant, NP, std::max(L, 1));
  AllocateScalarMatrix(&trial, NP, std::max(L, 1));
  for (int i = 0; i < NP; i++) {
    // Individuals stay real numbers in the search. The range reaches almost hi + 1, so that after
    // truncation hi is as likely as any other k.
    for (int l = 0; l < L; l++) x[i][l] = (hi - lo + 1.0) * RandomUniform() + lo;
  }
  MLksNNNeighbourhood nb;
  BuildMLksNNNeighbourhood(params, &nb, data, n, index, features, labels, n_labels, L, nullptr,
                           cache, params->ml_knn_maximum_k, false);
  TabulateMLksNNColumns(params, &nb);
  double *f;
  AllocateOrExit(&f, static_cast<uint32_t>(NP), "DifferentialEvolutionMLksNN", "f");
  // Each individual writes its own fitness.
#pragma omp parallel for schedule(dynamic, 1)
  for (int i = 0; i < NP; i++) f[i] = IndividualScore(params, &nb, x[i], L);
  const time_t start = time(nullptr);
  for (int g = 1; g <= G; g++) {
    // Tested before a generation begins, so x and f always describe the last completed one.
    if (params->time_limit != 0 && SecondsSince(start) > params->time_limit) {
      fprintf(params->output_file, "Reached time limit at generation: %d\n", g);
      break;
    }
    // All mutants are made from x before any individual is replaced, so each generation builds
    // only on the one before it.
    for (int i = 0; i < NP; i++) {
      int r1, r2, r3;
      // Redraws until the three partners differ from i and from each other. With fewer than 4
      // individuals this would not end, which is why CheckDifferentialEvolution has to run first.
      do r1 = static_cast<int>(RandomUniform() * NP);
      while (r1 == i);
      do r2 = static_cast<int>(RandomUniform() * NP);
      while (r2 == i || r2 == r1);
      do r3 = static_cast<int>(RandomUniform() * NP);
      while (r3 == i || r3 == r1 || r3 == r2);
      DifferentialMutation(mutant[i], x[r1], x[r2], x[r3], L, params->de_f, lo, hi);
    }
    // The crossovers draw here, in individual order, so that the trials do not
    // depend on the threads that score them.
    for (int i = 0; i < NP; i++) Recombination(trial[i], x[i], mutant[i], L, params->de_cr, lo, hi);
    // Each individual scores its own trial and exchanges only its own rows.
#pragma omp parallel for schedule(dynamic, 1)
    for (int i = 0; i < NP; i++) {
      const double s = IndividualScore(params, &nb, trial[i], L);
      // An equal trial replaces its parent, so the population can drift across plateaus, while
      // f[i] never falls.
      if (s >= f[i]) {
        // Only pointers are exchanged; the loser stays in trial[i] and is overwritten by the next
        // generation's crossover.
        std::swap(x[i], trial[i]);
        f[i] = s;
      }
    }
    const int b = OrderedSelection(f, 0, NP);
    if (progress > 0) {
      printf("%*d g's best FITNESS: %6.4lf\n", wg, g, f[b]);
      fflush(stdout);
      if (progress > 1) {
        fprintf(params->output_file,
                "%*d generation best individual FITNESS (MEAN): %6.4lf (%6.4lf)\n", wg, g, f[b],
                AverageScalarVector(f, NP));
      }
    }
    fflush(params->output_file);
  }
  const int b = OrderedSelection(f, 0, NP);
  // ks is written only here, from the real-valued winner, using the same truncation its score was
  // computed with.
  Truncate(x[b], L, ks);
  if (progress > 0) printf("FINAL BEST f: %6.4lf\n", f[b]);
  fflush(stdout);
  FreeMLksNNNeighbourhood(&nb);
  FreeScalarMatrix(&x, NP);
  FreeScalarMatrix(&mutant, NP);
  FreeScalarMatrix(&trial, NP);
  FREE(f);
}

// The refusals of the differential evolution, before any work.
void CheckDifferentialEvolution(const GlobalParameters *params) {
  if (params->ml_k_snn_use_window_for_best_k) {
    OnErrorExit(kNotYetImplemented, "Window for differential evolution ML-ksNN");
  }
  // Tests the truncated value that the search will use: 4.5 counts as 4 and passes, 3.9 counts as
  // 3 and is refused.
  if (static_cast<int>(params->de_np) < 4) {
    // Three partners distinct from each individual and from each other.
    OnErrorExit(kInvalidArguments, "DE NP below 4");
  }
  if (params->ml_knn_minimum_k < 0 || params->ml_knn_minimum_k > params->ml_knn_maximum_k) {
    OnErrorExit(kInvalidArguments, "ML-kNN minimum k must lie in 0 .. ML-kNN maximum k");
  }
}

}  // namespace

// Entry point that brings its own checks and cache, for callers without a cache built in the
// matching way.
void DifferentialEvolutionMLksNN(const GlobalParameters *params, int n, double **data,
                                 int **labels, int *n_labels, int L, int features, int **index,
                                 int *ks) {
  CheckDifferentialEvolution(params);
  const bool loo = params->ml_evaluate_with_leave_one_out;
  int **cache = BuildSearchCache(params, data, n, features, index, loo);
  // The leave-one-out evaluation needs the cache, so the run stops when the option is off, the
  // matrix would not fit or there are no instances.
  if (cache == nullptr && loo) OnErrorExit(kNotYetImplemented, "Evaluation with LOO without cache");
  DifferentialEvolution(params, n, data, labels, n_labels, L, features, index, ks, cache);
  FreeCacheMatrix(&cache, n);
}

// ---------------------------------------------------------------------------
// The frame
// ---------------------------------------------------------------------------

namespace {

// The bounds a search reads must make a range of k's of at least 0.
void CheckSearchRange(const GlobalParameters *params, int method) {
  // Differential evolution does not read the ml_k_snn bounds, so it returns before they are
  // tested.
  if (method == ML_KPERLABEL_METHOD_DIFFERENTIALEVOLUTION) {
    CheckDifferentialEvolution(params);
    return;
  }
  // EvolveKPerLabel tests this as well; here it fails before the cache and the cross-validation
  // have cost any time.
  if (method == ML_KPERLABEL_METHOD_EVOLUTIONARY &&
      (params->population_size < 2 || params->population_size % 2 != 0)) {
    OnErrorExit(kInvalidArguments, "Population size must be even and at least 2");
  }
  // The scans use k as an index into their fitness arrays, so a negative k must not get through.
  if (params->ml_k_snn_minimum_k < 0) {
    OnErrorExit(kInvalidArguments, "ML-k'sNN minimum k below 0");
  }
  if (params->ml_k_snn_minimum_k > params->ml_k_snn_maximum_k) {
    OnErrorExit(kInvalidArguments, "ML-k'sNN minimum k above ML-k'sNN maximum k");
  }
}

}  // namespace

// Runs the chosen search R times, each round after the first on reweighted or resampled data if an
// ensemble method is set, and returns the truncated mean of the k's per label. `params` is not
// const because the bagging branch clears the per-label sampling option in the caller's record.
void GetKPerLabel(GlobalParameters *params, int n, double **data, int **labels, int *n_labels,
                  int L, int features, int **index, int *ks, int *S) {
  const int method = params->ml_k_snn_method;
  if (method == ML_KPERLABEL_METHOD_LAMLKSNNEVOLUTIONARY) {
    OnErrorExit(kUnexpectedResult, "With LAML-k'sNN Evolutionary method you should not be here");
  }
  const int R = params->ml_k_snn_rounds;
  if (R < 1) OnErrorExit(kInvalidArguments, "ML-k'sNN rounds below 1");
  CheckSearchRange(params, method);
  GlobalParameters search = MLksNNSearchOptions(params);
  FILE *out = params->output_file;
  const int progress = search.show_progress;

  // The sample of the first round is the whole training set.
  Sample sample;
  sample.n = n;
  // Sized for n once. Later resamples hold at most n instances, so they are written into the same
  // arrays.
  AllocateSample(&sample, std::max(n, 1), index != nullptr);
  for (int i = 0; i < n; i++) {
    sample.data[i] = data[i];
    if (index != nullptr) sample.index[i] = index[i];
    sample.labels[i] = labels[i];
    sample.n_labels[i] = n_labels[i];
    sample.S[i] = S != nullptr ? S[i] : 1;
  }
  // Remembers how the current cache was built. The first round follows
  // evaluate_ml_k_snn_with_leave_one_out, resamples follow ml_evaluate_with_leave_one_out, and
  // differential evolution may reuse the cache only if it matches the latter.
  bool cache_loo = search.evaluate_ml_k_snn_with_leave_one_out;
  sample.cache = BuildSearchCache(&search, data, n, features, index, cache_loo);

  // Stays 0 when neither option below is set; the tie rule and the substitution, which use it, are
  // then off as well.
  int kcv = 0;
  if (search.ml_k_snn_resolve_ties_with_closer_to_cross_validated_k ||
      search.regularize_ml_k_snn) {
    // ML-kNN's cross-validation leaves its winner in the record it is given.
    GlobalParameters cv = search;
    CrossValidateHyperParametersForMultiLabel(&cv, ML_ML_KNN, data, n, features, n_labels, labels,
                                              L, index, S, nullptr, search.cv_folds);
    kcv = cv.ml_knn_k;
  }

  // The scores of the progress lines and the regularisation: models of the whole
  // training set classifying it without a cache (the instance sees itself).
  MLksNNNeighbourhood whole;
  const bool score_whole = progress > 0 || search.regularize_ml_k_snn;
  if (score_whole) {
    // Must cover each vector scored on `whole`: the search results, ML-kNN's k as the fallback and
    // kcv as the substitute.
    int width = std::max({search.ml_k_snn_maximum_k, search.ml_knn_k, kcv, 0});
    if (method == ML_KPERLABEL_METHOD_DIFFERENTIALEVOLUTION) {
      width = std::max(width, search.ml_knn_maximum_k);
    }
    // Built before the first resampling, while sample.cache still belongs to the full training
    // set; later rounds are scored on it unchanged.
    BuildMLksNNNeighbourhood(&search, &whole, data, n, index, features, labels, n_labels, L, S,
                             sample.cache, width, true);
  }

  double *KS;
  // Sum of the k's per label over the rounds, from which the running and the final means are
  // taken.
  AllocateOrExit(&KS, static_cast<uint32_t>(L), "GetKPerLabel", "KS");
  for (int l = 0; l < L; l++) KS[l] = 0.0;
  double **weights = nullptr;
  if (search.ml_ensemble_method == ML_ENSEMBLE_METHODS_ADABOOSTMH) {
    AllocateScalarMatrix(&weights, L, std::max(n, 1));
    // All entries start equal and add up to 1: 100 instances and 5 labels give 0.002 each.
    FillMatrix(weights, nullptr, L, n, 1.0 / (static_cast<double>(n) * L));
  }
  const int w = CounterWidth(search.ml_k_snn_maximum_k);
  std::vector<int> current(std::max(L, 1));

  for (int r = 1; r <= R; r++) {
    // A search that places no k (greedy without an attempt above -1) leaves ML-kNN's.
    for (int l = 0; l < L; l++) ks[l] = search.ml_knn_k;
    // The first round gets no weights, so the scans use the whole training set as it is.
    double **round_weights = r > 1 ? weights : nullptr;
    switch (method) {
      case ML_KPERLABEL_METHOD_EVOLUTIONARY:
        EvolveKPerLabel(&search, sample.n, sample.data, sample.labels, sample.n_labels, L,
                        features, sample.index, ks, sample.cache);
        break;
      case ML_KPERLABEL_METHOD_SINGLELABEL:
        CrossValidateKPerLabel(&search, sample.n, sample.data, sample.labels, sample.n_labels, L,
                               features, sample.index, ks, sample.S, sample.cache, round_weights,
                               kcv);
        break;
      case ML_KPERLABEL_METHOD_GREEDYPERLABEL:
        GreedyKPerLabel(&search, sample.n, sample.data, sample.labels, sample.n_labels, L,
                        features, sample.index, ks, sample.S, sample.cache, kcv);
        break;
      case ML_KPERLABEL_METHOD_PERPENDICULARSEARCH:
        PerpendicularSearchPerLabel(&search, sample.n, sample.data, sample.labels,
                                    sample.n_labels, L, features, sample.index, ks, sample.S,
                                    round_weights, sample.cache, kcv);
        break;
      case ML_KPERLABEL_METHOD_DIFFERENTIALEVOLUTION:
        // The search's own cache is the round's when it was built the same way.
        if (sample.cache != nullptr && cache_loo == search.ml_evaluate_with_leave_one_out) {
          DifferentialEvolution(&search, sample.n, sample.data, sample.labels, sample.n_labels, L,
                                features, sample.index, ks, sample.cache);
        } else {
          DifferentialEvolutionMLksNN(&search, sample.n, sample.data, sample.labels,
                                      sample.n_labels, L, features, sample.index, ks);
        }
        break;
      // An unknown method changes nothing, so the labels keep ML-kNN's k set at the start of the
      // round.
      default:
        break;
    }
    for (int l = 0; l < L; l++) KS[l] += ks[l];
    PrintKs(out, "LAST iteration ML-ksNN: (", ks, L, w);
    if (progress > 0) {
      fprintf(out, "Last iteration performance: %lf\n",
              EvaluateMLksNNOnNeighbourhood(&search, &whole, ks, nullptr, L, nullptr, nullptr));
    }
    fflush(out);
    PrintRule(out, w, L);
    // Mean over the rounds so far by integer division: sums of 7 + 8 after two rounds give 15 / 2
    // = 7.
    for (int l = 0; l < L; l++) current[l] = static_cast<int>(KS[l]) / r;
    PrintKs(out, "Current BEST ML-ksNN:   (", current.data(), L, w);
    // From here on ks holds the running mean, not this round's result, and the boosting step below
    // trains its model with it.
    CopyIntegerVector(current.data(), ks, L);
    if (progress > 0) {
      fprintf(out, "Current best performance: %lf\n",
              EvaluateMLksNNOnNeighbourhood(&search, &whole, ks, nullptr, L, nullptr, nullptr));
    }
    fflush(out);
    PrintRule(out, w, L);
    // A single round needs no new sample or weights.
    if (R == 1) continue;
    if (search.ml_ensemble_method == ML_ENSEMBLE_METHODS_EBAGGING) {
      // The resamples replace per-label sampling for the rest of the run.
      if (params->ml_k_snn_per_label_sampling) params->ml_k_snn_per_label_sampling = false;
      // `search` is a copy made earlier, so the option has to be cleared here too for the scans to
      // see it.
      search.ml_k_snn_per_label_sampling = false;
      // Must come before the sampling call, which overwrites both the cache pointer and sample.n,
      // the count needed to free it.
      FreeCacheMatrix(&sample.cache, sample.n);
      // Draws from the original training set, not from the previous sample, and uniformly, since
      // no weights are passed.
      MLksNNSampling(&search, data, n, labels, n_labels, index, S, sample.data, &sample.n,
                     sample.labels, sample.n_labels, sample.index, sample.S, nullptr, L, -1,
                     &sample.cache, features);
      cache_loo = search.ml_evaluate_with_leave_one_out;
    } else if (search.ml_ensemble_method == ML_ENSEMBLE_METHODS_ADABOOSTMH) {
      MLksNNClassifier model{};
      // Model and weights refer to the full training set, so the weight columns match the training
      // instances whatever the current sample is.
      TrainMultiLabelKsNearestNeighbors(&search, data, n, labels, n_labels, L, S, features, index,
                                        nullptr, &model, nullptr, ks, true);
      UpdateAdaBoostMHMLWeights(&search, weights, data, n, n_labels, labels, index, L, features,
                                S, ML_ML_KSNN, &model);
      FreeMLksNN(&model, L);
      // With per-label sampling the scans draw from the weights themselves, so `sample` stays the
      // full training set and its positions keep matching the weight columns. Otherwise one sample
      // for all labels is drawn here, label -1 standing for the summed weights.
      if (!search.ml_k_snn_per_label_sampling) {
        FreeCacheMatrix(&sample.cache, sample.n);
        MLksNNSampling(&search, data, n, labels, n_labels, index, S, sample.data, &sample.n,
                       sample.labels, sample.n_labels, sample.index, sample.S, weights, L, -1,
                       &sample.cache, features);
        cache_loo = search.ml_evaluate_with_leave_one_out;
      }
    }
  }
  // The same truncated mean as after the last round.
  for (int l = 0; l < L; l++) ks[l] = static_cast<int>(KS[l]) / R;
  if (search.regularize_ml_k_snn) {
    // Applied to the averaged vector, once, and scored on the full training set rather than on the
    // last sample.
    const int replaced = Regularize(&search, &whole, ks, L, kcv);
    fprintf(out, "@Regularized MLksNN k's: %d\n", replaced);
  }
  fprintf(out, "ML-kNN k per label:");
  double mean = 0.0;
  for (int l = 0; l < L; l++) {
    fprintf(out, " [%d, k=%d]", l + 1, ks[l]);
    mean += ks[l];
  }
  fprintf(out, "\n");
  // The test avoids dividing by zero when there are no labels.
  fprintf(out, "@Average ML-ksNN k's: %lf\n", L > 0 ? mean / L : 0.0);
  fflush(out);

  // Built under the same condition, so it is freed only if it exists.
  if (score_whole) FreeMLksNNNeighbourhood(&whole);
  if (weights != nullptr) FreeScalarMatrix(&weights, L);
  FREE(KS);
  // Frees the pointer arrays and the last cache; the instance rows and label lists belong to the
  // caller and stay.
  ReleaseSample(&sample);
}
