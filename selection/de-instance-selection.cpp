// Differential-evolution instance selection for ML-kNN.
#include "selection/de-instance-selection.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <utility>

#include "core/error.h"
#include "core/genetic.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/random.h"
#include "core/vector.h"
#include "multilabel/label-models.h"
#include "multilabel/mlksnn-search.h"
#include "selection/candidate-fitness.h"
#include "selection/search-cache.h"

namespace {

// The fewest vectors that give every target three other, distinct partners.
constexpr int kMinimumVectors = 4;

// The upper bound of the instance genes: 1, or with multi-selection a real value
// in [1, "ML-kNN maximum k" / 2) drawn anew.
double InstanceGeneBound(const GlobalParameters &p) {
  // Without multi-selection the bound is exactly 1, so no random number is consumed here.
  if (!p.multi_selection_of_instances) return 1.0;
  // The halving is an integer division: a maximum k of 21 gives 10, and the bound is then 9 x u +
  // 1, somewhere from 1 up to 10.
  return (p.ml_knn_maximum_k / 2 - 1) * RandomUniform() + 1.0;
}

// A partner index other than the ones already drawn.
int DrawPartner(int NP, int a, int b, int c) {
  // Rejection sampling: indexes are redrawn until one differs from a, b and c. Callers with fewer
  // exclusions repeat an index to fill the slots. The loop ends only if a free index exists, so
  // the third draw needs NP of at least 4: with NP = 4 and 0, 1, 2 taken, only 3 can come back.
  int r;
  do {
    r = RandomIndex(0, NP);
  } while (r == a || r == b || r == c);
  return r;
}

// Genes are truncated here exactly as in scoring and in the final selection, so 0.97 counts as
// zero and 1.0 does not. The k gene at index n is left out.
int ZeroCount(const double *genes, int n) {
  int zeros = 0;
  for (int j = 0; j < n; j++) zeros += static_cast<int>(genes[j]) == 0 ? 1 : 0;
  return zeros;
}

}  // namespace

// Each vector holds n real instance genes plus k as a last gene, so the selection and its k evolve
// together. Every target competes only with its own trial, and the best vector at the end is
// truncated into S and "ML-kNN k". The return value is the share of zeros in S, or 0 when n is 0.
double DifferentialEvolutionInstanceSelection(GlobalParameters *params, int n, double **data,
                                              int **labels, int *n_labels, int L, int features,
                                              int **index, int *S, int method) {
  const GlobalParameters &p = *params;
  if (method == ML_BR || method == ML_CC) OnErrorExit(kNotYetImplemented, "CHC IS for BR/CC methods");
  if (method == ML_LAML_KNN || method == ML_ML_KSNN || method == ML_LAML_KSNN) {
    OnErrorExit(kInvalidArguments,
                "LAML-kNN/LAML-k'sNN/ML-k'sNN not suitable for differential evolution instance "
                "selection");
  }
  if (p.ml_instance_selection_per_label) {
    OnErrorExit(kNotYetImplemented, "Differential evolution for instance selection per label");
  }
  const bool multi = p.multi_selection_of_instances;
  if (multi && p.ml_relative_multi_selection) {
    OnErrorExit(kInvalidArguments, "Relative multi-selection should not be here");
  }
  if (multi && p.multi_selection_adjust_initial_percentage) {
    OnErrorExit(kNotYetImplemented, "Adjust of initial percentage for DE MS");
  }
  // "DE NP" is read as a real number; a fraction of a vector means nothing.
  if (p.de_np != std::floor(p.de_np)) OnErrorExit(kInvalidArguments, "DE NP not a whole number");
  if (p.de_np < kMinimumVectors) OnErrorExit(kInvalidArguments, "DE NP below 4");
  const int NP = static_cast<int>(p.de_np);

  const int kmin = p.ml_knn_minimum_k, kmax = p.ml_knn_maximum_k;
  // Mutants and trials keep k within [kmin, kmax / 2] (kmin when that is larger).
  const double trial_kmax = std::max(kmin, kmax / 2);
  double **x, **mutants, **trials;
  // The extra column, index n, is the k gene.
  AllocateScalarMatrix(&x, NP, n + 1);
  AllocateScalarMatrix(&mutants, NP, n + 1);
  AllocateScalarMatrix(&trials, NP, n + 1);
  const double probability = p.ml_chc_initialization_probability;
  for (int i = 0; i < NP; i++) {
    for (int j = 0; j < n; j++) {
      x[i][j] = !RandomEvent(probability) ? 0.0
                                           : (multi ? (kmax / 2 - 1) * RandomUniform() + 1.0 : 1.0);
    }
  }
  // The + 1 gives the largest k a full unit of the range, because k is truncated later: bounds 1
  // and 10 give values from 1 up to 11, hence 1 to 10. This starting range can exceed the trial
  // bound, so a larger k lasts only while its vector survives.
  for (int i = 0; i < NP; i++) x[i][n] = (kmax + 1 - kmin) * RandomUniform() + kmin;

  int **cache = nullptr;
  int cache_rows = 0;
  // The cache is attempted in every case, as the call is the left operand; only leave-one-out
  // evaluation insists on getting it. Otherwise the search goes on with whatever cache holds,
  // possibly null.
  if (!BuildSearchCache(params, data, n, features, index, &cache, &cache_rows) &&
      p.ml_evaluate_with_leave_one_out) {
    OnErrorExit(kNotYetImplemented, "Evaluation with LOO without cache");
  }
  double *fitness, *performance, *trial_fitness, *trial_performance;
  AllocateOrExit(&fitness, static_cast<uint32_t>(NP), "DifferentialEvolutionInstanceSelection", "f");
  AllocateOrExit(&performance, static_cast<uint32_t>(NP), "DifferentialEvolutionInstanceSelection",
                 "f");
  AllocateOrExit(&trial_fitness, static_cast<uint32_t>(NP),
                 "DifferentialEvolutionInstanceSelection", "f");
  AllocateOrExit(&trial_performance, static_cast<uint32_t>(NP),
                 "DifferentialEvolutionInstanceSelection", "f");
  // One integer row per vector, so that members scored in parallel never write to the same working
  // selection.
  int **lsel;
  AllocateOrExit(&lsel, static_cast<uint32_t>(NP), "DifferentialEvolutionInstanceSelection", "lsel");
  for (int i = 0; i < NP; i++) {
    AllocateOrExit(&lsel[i], static_cast<uint32_t>(n), "DifferentialEvolutionInstanceSelection",
                   "lsel[i]");
  }

  // Scores genes `genes` with vector i's working selection; the candidate is always
  // scored with ML-kNN.
  auto score = [&](int i, const double *genes, int generation, double *perf) {
    // The real genes stay untouched; only this integer copy is truncated and scored.
    for (int j = 0; j < n; j++) lsel[i][j] = static_cast<int>(genes[j]);
    CandidateFitness c = FitnessOnTrainingSet(n, data, labels, n_labels, L, features, index);
    c.S = lsel[i];
    c.cache = cache;
    c.performance = perf;
    c.method = ML_ML_KNN;
    c.generation = generation;
    c.k = static_cast<int>(genes[n]);
    c.evaluation_size = p.evolutionary_ml_evaluation_set_size;
    return EvaluateIndividualFitness(params, c);
  };
  const bool parallel = FitnessTrainsModels(params);
  // The starting fitness must be complete before the first generation, since trials are compared
  // against it.
  ForEachWithMemberState(
      0, NP, [&](int i) { fitness[i] = score(i, x[i], 0, &performance[i]); }, parallel);

  const time_t start = time(nullptr);
  const int G = p.generations;
  const int width = CounterWidth(G);
  FILE *out = p.output_file;
  for (int g = 1; g <= G; g++) {
    // Checked only between generations, so a generation that has begun runs to its end. After the
    // break x and fitness still match, and the best vector so far is returned.
    if (TimeLimitExceeded(params, start)) {
      fprintf(out, "Reached time limit at generation: %d\n", g);
      fflush(out);
      break;
    }
    // The mutants of the whole generation, from the population it starts with.
    for (int i = 0; i < NP; i++) {
      // Kept apart from the trial loop because that loop replaces rows of x; mutants built there
      // could mix old and new vectors depending on the order of execution.
      const int r1 = DrawPartner(NP, i, i, i);
      const int r2 = DrawPartner(NP, i, r1, r1);
      const int r3 = DrawPartner(NP, i, r1, r2);
      const double w = InstanceGeneBound(p);
      DifferentialMutation(mutants[i], x[r1], x[r2], x[r3], n, p.de_f, 0.0, w);
      // The k gene is handled as a vector of length one, because its bounds differ from those of
      // the instance genes.
      DifferentialMutation(&mutants[i][n], &x[r1][n], &x[r2][n], &x[r3][n], 1, p.de_f, kmin,
                           trial_kmax);
    }
    ForEachWithMemberState(
        0, NP,
        [&](int i) {
          // With multi-selection this is a fresh draw, independent of the bound used for the
          // mutant.
          const double w = InstanceGeneBound(p);
          Recombination(trials[i], x[i], mutants[i], n, p.de_cr, 0.0, w);
          Recombination(&trials[i][n], &x[i][n], &mutants[i][n], 1, p.de_cr, kmin, trial_kmax);
          trial_fitness[i] = score(i, trials[i], g - 1, &trial_performance[i]);
          // Ties go to the trial. Different genes often truncate to the same selection, such as
          // 0.3 and 0.8, both 0, and accepting equal fitness lets the real values keep moving. A
          // vector's stored fitness never falls, so no separate copy of the best is needed.
          if (trial_fitness[i] >= fitness[i]) {
            fitness[i] = trial_fitness[i];
            performance[i] = trial_performance[i];
            // Only the row pointers change places, not the n + 1 genes. The losing vector becomes
            // the trial buffer of the next generation, and both matrices still own NP rows to
            // free.
            std::swap(x[i], trials[i]);
          }
        },
        parallel);
    // Level 1 prints to the console; the line with the mean fitness goes to the output file only
    // from level 2.
    if (p.show_progress > 0) {
      const int b = OrderedSelection(fitness, 0, NP);
      printf("%*d g's best FITNESS, PERFOMANCE, REDUCTION, k: %6.4lf, %6.4lf, %6.4lf, %2d\n",
             width, g, fitness[b], performance[b], n > 0 ? ZeroCount(x[b], n) / static_cast<double>(n) : 0.0,
             static_cast<int>(x[b][n]));
      fflush(stdout);
      if (p.show_progress > 1) {
        fprintf(out, "%*d generation best individual FITNESS (MEAN): %6.4lf (%6.4lf)\n", width, g,
                fitness[b], AverageScalarVector(fitness, NP));
      }
      fflush(out);
    }
  }

  const int b = OrderedSelection(fitness, 0, NP);
  // Without multi-selection the entries are 0 or 1; with it they can be larger, a gene of 3.7
  // being stored as 3.
  for (int j = 0; j < n; j++) S[j] = static_cast<int>(x[b][j]);
  // Written through params, so the caller finds the evolved k there, replacing the earlier
  // setting.
  params->ml_knn_k = static_cast<int>(x[b][n]);
  const double share = n > 0 ? ZeroCount(x[b], n) / static_cast<double>(n) : 0.0;
  if (p.show_progress > 0) {
    printf("FINAL BEST f, performance, reduction: %6.4lf, %6.4lf, %6.4lf\n", fitness[b],
           performance[b], share);
    fflush(stdout);
  }
  FreeScalarMatrix(&x, NP);
  FreeScalarMatrix(&mutants, NP);
  FreeScalarMatrix(&trials, NP);
  // The row count is the one reported by the cache builder, which need not be assumed equal to n.
  if (cache != nullptr) FreeIntegerMatrix(&cache, cache_rows);
  FreeIntegerMatrix(&lsel, NP);
  FREE(fitness);
  FREE(performance);
  FREE(trial_fitness);
  FREE(trial_performance);
  return share;
}
