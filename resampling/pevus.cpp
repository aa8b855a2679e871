// PEVUS: CHC (Eshelman, 1991) over the per-label selections of PRUS (Charte et
// al., "Addressing imbalance in multilabel classification", Neurocomputing 2015).
// Crossed children always keep every instance on the minority side of each label;
// the fitness asks every label's kept instances to be at most x times more on one
// side than on the other, and rewards instances dropped by every label.
#include "resampling/pevus.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "core/error.h"
#include "core/genetic.h"
#include "core/matrix.h"
#include "core/parameters.h"
#include "core/random.h"
#include "core/vector.h"
#include "multilabel/label-models.h"
#include "resampling/ml-random-resampling.h"
#include "resampling/resampling-common.h"

namespace {

// A side count at most this is empty.
constexpr double kEmptySide = 1e-6;
// A restarted matrix keeps the best matrix's entry with this probability.
constexpr double kRestartKeep = 0.35;

// Counts, per label, the instances in which it is relevant (into relevant[l]).
void CountRelevant(int **labels, const int *n_labels, int L, int n, int *relevant) {
  for (int l = 0; l < L; l++) relevant[l] = 0;
  for (int i = 0; i < n; i++) {
    for (int j = 0; j < n_labels[i]; j++) relevant[labels[i][j]]++;
  }
}

// "(%d,%d) --> (%d,%d) " per label over the first n instances, then a newline.
void WriteSides(FILE *out, const char *title, int **labels, const int *n_labels, int L, int n,
                int **selection) {
  int *relevant, *kept_relevant, *kept;
  ALLOCATE(relevant, std::max(L, 1));
  ALLOCATE(kept_relevant, std::max(L, 1));
  ALLOCATE(kept, std::max(L, 1));
  CountRelevant(labels, n_labels, L, n, relevant);
  for (int l = 0; l < L; l++) {
    kept_relevant[l] = 0;
    kept[l] = 0;
    for (int i = 0; i < n; i++) kept[l] += selection[l][i] != 0 ? 1 : 0;
  }
  for (int i = 0; i < n; i++) {
    for (int j = 0; j < n_labels[i]; j++) {
      const int l = labels[i][j];
      kept_relevant[l] += selection[l][i] != 0 ? 1 : 0;
    }
  }
  fprintf(out, "%s", title);
  for (int l = 0; l < L; l++) {
    // The kept instances without the label are found by subtraction. With 10 instances, 3 of them
    // relevant, and a row that keeps those 3 and 2 others, this prints (3,7) --> (3,2).
    fprintf(out, "(%d,%d) --> (%d,%d) ", relevant[l], n - relevant[l], kept_relevant[l],
            kept[l] - kept_relevant[l]);
  }
  fprintf(out, "\n");
  FREE(relevant);
  FREE(kept_relevant);
  FREE(kept);
}

}  // namespace

// Gathers all counts in one pass over the instances and then scores label by label. The result
// lies between 0 and 1, with half the weight on balance and half on reduction. It draws no random
// numbers and writes only its own buffers, which lets the caller run it from several threads.
double UndersamplingFitness(int **M, int L, int n, int **labels, const int *n_labels, double x) {
  if (n <= 0) return 0.0;
  int *relevant, *kept_relevant, *kept_all;
  ALLOCATE(relevant, std::max(L, 1));
  ALLOCATE(kept_relevant, std::max(L, 1));
  ALLOCATE(kept_all, std::max(L, 1));
  CountRelevant(labels, n_labels, L, n, relevant);
  int kept = 0;
  for (int l = 0; l < L; l++) {
    kept_relevant[l] = 0;
    kept_all[l] = 0;
  }
  for (int i = 0; i < n; i++) {
    bool any = false;
    for (int l = 0; l < L; l++) {
      if (M[l][i] != 0) {
        kept_all[l]++;
        any = true;
      }
    }
    // An instance counts once here however many rows select it, while kept_all counts it once for
    // each of those rows.
    kept += any ? 1 : 0;
    for (int j = 0; j < n_labels[i]; j++) {
      const int l = labels[i][j];
      kept_relevant[l] += M[l][i] != 0 ? 1 : 0;
    }
  }
  double S = 0.0;
  int usable = 0;
  bool zero = false;
  for (int l = 0; l < L && !zero; l++) {
    if (relevant[l] == 0 || relevant[l] == n) continue;
    const double pos = kept_relevant[l], neg = kept_all[l] - kept_relevant[l];
    // The counts are whole numbers, so this catches exactly the empty sides, and it also protects
    // the division below. One such label ends the scoring, but the buffers are still freed before
    // the return.
    if (pos <= kEmptySide || neg <= kEmptySide) {
      zero = true;
      break;
    }
    // Being more balanced than the target earns nothing extra. With x = 1.5, sides of 20 and 60
    // add 3.0 and sides of 20 and 25 add 1.5 instead of 1.25. S / usable is then 2.25 and the
    // balance term about 0.415; keeping 90 of 100 instances adds 0.05, for about 0.46.
    S += std::max(std::max(pos, neg) / std::min(pos, neg), x);
    usable++;
  }
  FREE(relevant);
  FREE(kept_relevant);
  FREE(kept_all);
  if (zero) return 0.0;
  const double balance = usable > 0 ? 0.5 * std::exp(-0.25 * std::fabs(S / usable - x)) : 0.5;
  return balance + 0.5 * (1.0 - static_cast<double>(kept) / n);
}

void GetMinorityTemplate(int **labels, const int *n_labels, int L, int n, int **template_matrix) {
  int *relevant;
  AllocateOrExit(&relevant, static_cast<uint32_t>(std::max(L, 1)), "GetMinorityTemplate",
                 "count_r");
  CountRelevant(labels, n_labels, L, n, relevant);
  for (int l = 0; l < L; l++) {
    // The relevant side is the minority side only when strictly smaller.
    const int minority_relevant = relevant[l] < n - relevant[l] ? 1 : 0;
    for (int i = 0; i < n; i++) template_matrix[l][i] = minority_relevant ? 0 : 1;
  }
  // The loop above gave every cell the value for not holding the label, and this one overwrites
  // the cells of instances that do. With 10 instances, a label held by 3 ends with 1 in those 3
  // cells; a label held by 5 ends with 1 in the 5 cells of the others.
  for (int i = 0; i < n; i++) {
    for (int j = 0; j < n_labels[i]; j++) {
      const int l = labels[i][j];
      template_matrix[l][i] = relevant[l] < n - relevant[l] ? 1 : 0;
    }
  }
  FREE(relevant);
}

// Runs in three stages: build and score P matrices, evolve them for the given number of
// generations, then copy one out and delete the instances it drops. The labels and instance count
// must not change during the first two stages, because the template and each fitness value refer
// to the instances by position.
void PartialEvolutionaryUndersampling(const GlobalParameters *params, int ***labels, int **n_labels,
                                      int L, int *instances, int **label_selection,
                                      double ***data, int ***in_index) {
  const GlobalParameters &p = *params;
  FILE *out = p.output_file;
  const int n = *instances;
  const double x = p.ml_random_undersampling_m_m_ratio;
  // Pairs of parents make two children each: an odd population is raised by one.
  const int P = std::max(2, p.population_size + p.population_size % 2);
  // Slots 0 to P - 1 hold the parents and the rest hold the children, at most P per generation. A
  // population size of 7 gives P = 8 and 16 slots.
  const int slots = 2 * P;
  int ***population;
  double *fitness;
  int *list;
  AllocateOrExit(&population, static_cast<uint32_t>(slots), "PartialEvolutionaryUndersampling",
                 "population");
  for (int i = 0; i < slots; i++) AllocateIntegerMatrix(&population[i], L, n);
  AllocateOrExit(&fitness, static_cast<uint32_t>(slots), "PartialEvolutionaryUndersampling",
                 "fitness");
  AllocateOrExit(&list, static_cast<uint32_t>(P), "PartialEvolutionaryUndersampling", "list");
  int **minority_template;
  AllocateIntegerMatrix(&minority_template, L, n);
  GetMinorityTemplate(*labels, *n_labels, L, n, minority_template);

  auto evaluate = [&](int first, int last) {
    // The evaluations draw nothing: any number of threads gives the same values.
#pragma omp parallel for schedule(dynamic, 1)
    for (int i = first; i < last; i++) {
      fitness[i] = UndersamplingFitness(population[i], L, n, *labels, *n_labels, x);
    }
  };

  for (int i = 0; i < P; i++) {
    int **M = population[i];
    FillMatrix(nullptr, M, L, n, 1.0);
    if (p.pevus_random_initialization) {
      for (int l = 0; l < L; l++) {
        for (int j = 0; j < n; j++) M[l][j] = p.ml_chc_initialization_probability > RandomUniform();
      }
      // The random draws may have cleared minority entries; the OR sets them again, so here the
      // draws decide only over the majority side.
      OrIntegerMatrix(M, minority_template, L, n);
    } else {
      PartialRandomUndersampling(params, *labels, *n_labels, L, n, M, x);
    }
    list[i] = i;
  }
  // The parents need their scores before the first generation, since survivors are chosen from
  // parents and children together.
  evaluate(0, P);

  const int G = p.generations;
  const int width = CounterWidth(G), children_width = CounterWidth(P);
  // Two rows must differ in more than this many positions to be crossed, starting at 250 for 1,000
  // instances. Each generation without children lowers the bar by one, and reaching 0 triggers the
  // restart.
  const int threshold0 = n / 4;
  int threshold = threshold0;
  for (int g = 0; g < G;) {
    // Only the list of slot numbers is shuffled, so that neighbouring entries form random pairs
    // and the matrices stay in place.
    RandomizeVector(list, P);
    int c = P;
    for (int m = 0; m + 1 < P; m += 2) {
      int **A = population[list[m]], **B = population[list[m + 1]];
      int **C = population[c], **D = population[c + 1];
      bool crossed = false;
      for (int l = 0; l < L; l++) {
        // The test is made for each label separately, so one pair can cross some rows and inherit
        // others unchanged. A single crossed row is enough for both children to count.
        if (HammingDistance(A[l], B[l], n) > threshold) {
          HuxCrossover(B[l], A[l], C[l], D[l], n);
          crossed = true;
        } else {
          // A row too close to cross is inherited as the crossover would start it.
          CopyIntegerVector(B[l], C[l], n);
          CopyIntegerVector(A[l], D[l], n);
        }
      }
      // Without a crossed row the children merely repeat their parents. Leaving c where it is lets
      // the next pair overwrite these two slots.
      if (!crossed) continue;
      // Parents may lack minority entries because the restart below can clear them; the OR
      // restores them before the children are scored.
      OrIntegerMatrix(C, minority_template, L, n);
      OrIntegerMatrix(D, minority_template, L, n);
      c += 2;
    }
    evaluate(P, c);
    if (c == P) {
      threshold--;
    } else {
      // A partial selection sort over parents and children: place k receives the pick from
      // positions k to c - 1, and k is added since the result is relative to fitness + k. Matrices
      // move by pointer, together with their fitness. Those that do not make the first P places
      // end in the child slots and are overwritten later.
      for (int k = 0; k < P; k++) {
        const int b = k + OrderedSelection(fitness + k, 0, c - k);
        std::swap(population[k], population[b]);
        std::swap(fitness[k], fitness[b]);
      }
    }
    g++;
    if (threshold == 0) {
      const int b = OrderedSelection(fitness, 0, P);
      // Matrix b survives unchanged and the others are derived from it: each entry is copied with
      // probability 0.35 and otherwise flipped, which puts them far from b and allows crossing
      // again. The loop stays sequential because the order of the draws determines the result.
      for (int k = 0; k < P; k++) {
        if (k == b) continue;
        for (int l = 0; l < L; l++) {
          for (int j = 0; j < n; j++) {
            const int v = population[b][l][j];
            population[k][l][j] = kRestartKeep > RandomUniform() ? v : (v != 0 ? 0 : 1);
          }
        }
      }
      // Their old scores belong to the overwritten matrices. Matrix b did not change, so its score
      // remains valid.
      for (int k = 0; k < P; k++) {
        if (k != b) fitness[k] = UndersamplingFitness(population[k], L, n, *labels, *n_labels, x);
      }
      threshold = threshold0;
      if (p.show_progress >= 1) printf("\nPopulation reinitialized at generation %d\n", g);
    }
    if (p.show_progress >= 1) {
      printf("PEVUS %*d g's best P(MEAN): %6.4lf(%6.4lf) New individuals: %*d\r", width, g,
             fitness[0], AverageScalarVector(fitness, P), children_width, c - P);
      fflush(stdout);
    }
  }
  if (p.show_progress >= 1) printf("\n");
  fflush(stdout);
  // The selection needs its own copy because the removal below rearranges its columns.
  CopyIntegerMatrix(population[0], label_selection, L, n);
  WriteSides(out, "Majority class UNDER-sampling: ", *labels, *n_labels, L, n, label_selection);

  int **index = in_index != nullptr ? *in_index : nullptr;
  int j = 0;
  while (j < *instances) {
    bool keep = false;
    if (p.pevus_remove_null_label_instances) {
      // Only the rows of the instance's own labels count here, so an instance without labels is
      // removed. An instance holding only label 2 is also removed when row 2 drops it, even if row
      // 5 selects it; the other branch would keep it.
      for (int h = 0; h < (*n_labels)[j] && !keep; h++) keep = label_selection[(*labels)[j][h]][j] != 0;
    } else {
      for (int l = 0; l < L && !keep; l++) keep = label_selection[l][j] != 0;
    }
    if (keep) {
      j++;
      continue;
    }
    // Read before the deletion, which lowers *instances. The column copy needs the old last
    // position to keep the selection in step with the moved instance. j does not advance, because
    // the instance now at j has not been checked: after deleting 2 of 6 instances, the former
    // number 5 is tested at position 2.
    const int last = *instances - 1;
    DeleteInstanceMovingLast(*data, *labels, *n_labels, index, instances, j);
    for (int l = 0; l < L; l++) label_selection[l][j] = label_selection[l][last];
  }
  // The arrays are shrunk once, after the loop, so index stays valid while rows are being moved.
  const size_t count = static_cast<size_t>(*instances);
  ResizeOrExit(data, count, "PartialEvolutionaryUndersampling", "*data");
  ResizeOrExit(labels, count, "PartialEvolutionaryUndersampling", "*labels");
  ResizeOrExit(n_labels, count, "PartialEvolutionaryUndersampling", "*n_labels");
  if (index != nullptr) ResizeOrExit(in_index, count, "PartialEvolutionaryUndersampling", "*index");
  WriteSides(out, "Majority class UNDER-sampling AFTER removing instances: ", *labels, *n_labels, L,
             *instances, label_selection);
  // n is still the count at entry, so going from 1,000 to 820 instances reports 0.180000.
  fprintf(out, "@PEVUS instance reduction: %lf\n",
          n > 0 ? static_cast<double>(n - *instances) / n : 0.0);
  fflush(out);

  // The swaps only exchanged pointers between slots, so freeing each slot once releases every
  // matrix.
  for (int i = 0; i < slots; i++) FreeIntegerMatrix(&population[i], L);
  FREE(population);
  FREE(fitness);
  FREE(list);
  FreeIntegerMatrix(&minority_template, L);
}
