// TLUSBoost and its neighbourhood undersampling TLRUS.
#include "ensembles/tlusboost.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "core/error.h"
#include "core/matrix.h"
#include "core/parameters.h"
#include "core/vector.h"
#include "data/sl-common.h"
#include "ensembles/binary-adaboost.h"
#include "ensembles/distance-order.h"
#include "ensembles/ensemble.h"
#include "ensembles/members.h"
#include "ensembles/trainer-frame.h"
#include "ensembles/tree-members.h"
#include "single/knn-blocks.h"
#include "single/knn.h"

namespace {

// The nearest instances under `mask` to each of the queries (instance numbers),
// skipping the query itself: nearest[q] receives the instance or -1. The searches
// run side by side over blocks of queries and write only their own entry.
void NearestOthers(const std::vector<int> &queries, double **data, int **index, int n,
                   const int *features, int n_features, const int *mask, int *nearest) {
  // The row pointers are gathered first because the block search takes its queries as an array of
  // rows, while the queries here are numbers into data.
  const int count = static_cast<int>(queries.size());
  std::vector<double *> rows(count > 0 ? count : 1);
  std::vector<int *> rows_index(count > 0 ? count : 1);
  for (int q = 0; q < count; q++) {
    rows[q] = data[queries[q]];
    rows_index[q] = index ? index[queries[q]] : nullptr;
  }
  ForEachQueryInBlocks(rows.data(), index ? rows_index.data() : nullptr, count, data, index, n,
                       n_features, [&](int q) {
                         // Two places: the query itself may take one of them.
                         int slot[2];
                         double distance[2];
                         SearchNearestList(rows[q], data, features, n, 2, n_features, mask, index,
                                           rows_index[q], slot, distance);
                         // For query 7 and slots {7, 3} the answer is 3. When the mask excludes
                         // the query itself, as for minority queries, the first slot is the
                         // answer.
                         nearest[q] = slot[0] != queries[q] ? slot[0] : slot[1];
                       });
}

// NearestOthers through the ordered distances of the instances behind the rows
// (source): every instance's list is walked once, through the masked rows.
void WalkNearestOthers(const std::vector<int> &queries, int n, const int *source,
                       CachedDistanceOrder *order, const int *mask, int *nearest) {
  // Maps each instance to the masked rows that were drawn from it. A resample may repeat an
  // instance or leave it out, so a list can hold several rows or none.
  std::vector<std::vector<int>> rows_of(n);
  for (int j = 0; j < n; j++)
    if (mask[j] != 0) rows_of[source[j]].push_back(j);
  // One walk per instance behind the queries: two walks never share an order row.
  std::vector<int> place(n, -1), instances;
  // Queries drawn from the same instance share one walk, and place gives the walk's number for
  // each instance.
  for (int q : queries)
    if (place[source[q]] < 0) {
      place[source[q]] = static_cast<int>(instances.size());
      instances.push_back(source[q]);
    }
  const int count = static_cast<int>(instances.size());
  std::vector<int> slots(2 * static_cast<size_t>(count > 0 ? count : 1));
#pragma omp parallel for schedule(dynamic, 16) if (count >= kParallelInstanceMinimum)
  // Each walk writes its own pair of slots, so the threads need no lock on the results.
  for (int u = 0; u < count; u++) {
    double distance[2];
    WalkNearestList(order, instances[u], 2, rows_of, &slots[2 * static_cast<size_t>(u)], distance);
  }
  for (size_t q = 0; q < queries.size(); q++) {
    // The query is excluded here rather than in the walk because a walk may serve several queries.
    // If rows 4 and 9 come from one instance and its slots are {4, 9}, query 4 gets 9 and query 9
    // gets 4.
    const int *slot = &slots[2 * static_cast<size_t>(place[source[queries[q]]])];
    nearest[q] = slot[0] != queries[q] ? slot[0] : slot[1];
  }
}

}  // namespace

// Works in two passes over the majority rows still in the mask: rows that are nearest to too many
// minority rows are dropped outright, and the less crowded ones are compared with a majority
// neighbour by member t's scores. The mask is both input and result, and member t must already be
// trained.
void TLRUS(const GlobalParameters *params, const int *labels, int n, int *mask, double **data,
           const int *features, int n_features, int **index, int t, const BoostEnsemble *boost,
           const int *source, CachedDistanceOrder *order) {
  int count[2] = {0, 0};
  for (int i = 0; i < n; i++)
    if (mask[i] != 0) count[labels[i] == 1]++;
  // With one class absent there is no majority to thin out, and the mask stays as it was.
  if (count[0] == 0 || count[1] == 0) return;
  const int M = count[0] < count[1] ? 1 : 0;
  std::vector<int> list_maj, list_min;
  for (int i = 0; i < n; i++)
    if (mask[i] != 0) (labels[i] == M ? list_maj : list_min).push_back(i);

  // The majority instance nearest to each minority instance.
  std::vector<int> search_mask(mask, mask + n), minor_x(n, 0);
  std::vector<int> nearest_majority(list_min.size() + 1, -1);
  // Removals are collected here and applied to mask at the very end, so every comparison of the
  // second pass sees the same mask.
  std::vector<char> out(n, 0);
  // With the minority rows masked out, a search from any row can only return majority rows.
  for (int i : list_min) search_mask[i] = 0;
  // The stored order is usable only if it covers n instances and every row names one of them; a
  // single source outside 0 to n - 1 sends both passes to the direct search.
  bool walk = source && order && order->n == n;
  for (int i = 0; walk && i < n; i++) walk = source[i] >= 0 && source[i] < n;
  auto nearest_others = [&](const std::vector<int> &queries, int *nearest) {
    if (walk)
      WalkNearestOthers(queries, n, source, order, search_mask.data(), nearest);
    else
      NearestOthers(queries, data, index, n, features, n_features, search_mask.data(), nearest);
  };
  nearest_others(list_min, nearest_majority.data());
  for (size_t q = 0; q < list_min.size(); q++)
    if (nearest_majority[q] >= 0) minor_x[nearest_majority[q]]++;
  std::vector<int> candidates;
  for (int i : list_maj) {
    // With a limit of 2, a row nearest to 3 minority rows goes at once, one nearest to 1 or 2
    // becomes a candidate, and one nearest to none is not examined, though it can still be dropped
    // as a candidate's neighbour.
    if (minor_x[i] > params->tlusboost_t)
      out[i] = 1;
    else if (minor_x[i] >= 1)
      candidates.push_back(i);
  }

  // Each candidate against its nearest remaining majority instance.
  for (int i : list_maj)
    if (out[i]) search_mask[i] = 0;
  // The extra entry keeps the array non-empty when there are no candidates. The candidates are
  // still in search_mask at this point, so a query can meet itself and the second slot matters.
  std::vector<int> neighbors(candidates.size() + 1, -1);
  nearest_others(candidates, neighbors.data());
  const EnsembleSet local = {data, n, labels, n_features, 2, index, mask, features};
  for (size_t q = 0; q < candidates.size(); q++) {
    const int c = candidates[q], nb = neighbors[q];
    // A candidate with no other majority row left stays in the sample.
    if (nb < 0) continue;
    double p_c[2] = {0.0, 0.0}, p_nb[2] = {0.0, 0.0};
    MemberScores(params, boost->base, &boost->bcs[t], local, c, p_c);
    MemberScores(params, boost->base, &boost->bcs[t], local, nb, p_nb);
    // Of the pair, the row scored higher for the majority class survives: with 0.9 for the
    // candidate and 0.6 for the neighbour, the neighbour goes. A tie drops the candidate.
    out[p_c[M] > p_nb[M] ? nb : c] = 1;
  }
  for (int i = 0; i < n; i++)
    if (out[i]) mask[i] = 0;
}

// Round t trains on the sample prepared by round t - 1, reweights the whole set by the member's
// mistakes, draws the next sample and lets TLRUS thin it with the member just trained. Round 0 has
// no such sample and starts from equal weights.
BoostEnsemble *TrainTLUSBoost(const GlobalParameters *params, double **data, int n,
                              const int *labels, int n_features, int n_classes, int **sparse,
                              const int *subset, const int *features) {
  RefuseUnlessTwoClasses(n_classes, "Boosting method only valid for 2-class problems");
  const EnsembleSet set = {data, n, labels, n_features, n_classes, sparse, subset, features};
  MemberArrays m{};
  AllocateMemberArrays(&m, set, "TrainTLUSBoost", true);
  BoostEnsemble *boost = NewBoostEnsemble(
      params->ensemble_size, params->multi_classifier_base_learner, "TrainTLUSBoost", "boost");
  double *w, *cdf;
  int *e;
  AllocateOrExit(&w, static_cast<uint32_t>(n), "TrainTLUSBoost", "w");
  AllocateOrExit(&cdf, static_cast<uint32_t>(n), "TrainTLUSBoost", "cdf");
  AllocateOrExit(&e, static_cast<uint32_t>(n), "TrainTLUSBoost", "e");
  for (int i = 0; i < n; i++) w[i] = 1.0 / n;
  std::vector<int> classes(n > 0 ? n : 1);
  // Every round's undersampling searches among a resample of the same instances:
  // their distances are computed and ordered once (once for every label's set
  // under binary relevance).
  HeldDistances held = HoldDistances(set);
  const int T = boost->T, width = sldata::CounterWidth(T);
  if (params->show_progress > 1) printf("\n");
  for (int t = 0; t < T; t++) {
    TrainRoundMember(params, boost->base, m, set, w, &boost->bcs[t]);
    if (params->show_progress > 1) {
      printf("Generated classifier %*d/%d\r", width, t + 1, T);
      fflush(stdout);
    }
    // The answers are taken before the redraw below, while m still describes the sample this
    // member learned from.
    KeptMemberAnswers(params, boost->base, &boost->bcs[t], m, set, classes.data(), nullptr);
    double err = 0.0;
    for (int i = 0; i < n; i++) {
      e[i] = classes[i] != labels[i];
      if (e[i]) err += w[i];
    }
    const double alpha = boost->alpha[t] = LogRatioAlpha(params, err, err >= 0.5, 1.0);
    // Only wrong instances are raised; normalizing lowers the rest. For an error of 0.2 and alpha
    // = ln 4, the wrong ones grow from 0.2 to 0.8, level with the right ones, and each group ends
    // at half.
    for (int i = 0; i < n; i++)
      if (e[i]) w[i] *= std::exp(alpha);
    NormalizeVector(w, n);
    RunningSums(w, cdf, n);
    // The draw must precede TLRUS, which clears entries of the fresh sample's subset. The sample's
    // source numbers refer to the set the held distances were computed for, which is what lets
    // TLRUS walk them.
    DrawMemberArrays(&m, set, cdf);
    TLRUS(params, m.labels, m.n, m.subset, m.data, features, n_features, m.index, t, boost,
          m.source, held.order);
  }
  RemoveWorstCrazyTrees(params, boost, set);
  // Gives back what HoldDistances took, once the last TLRUS call has used the order.
  ReleaseDistances(&held);
  FREE(w);
  FREE(cdf);
  FREE(e);
  FreeMemberArrays(&m);
  return boost;
}

// ---- The record of the learner table ----------------------------------------------

const LearnerFamily kTLUSBoostLearners = WithMarginRows(EnsembleFamily(
    "TLUSBoost", TrainFrameLearner<TrainTLUSBoost>, FrameLearnerOutput<MarginBoostOutput>,
    FrameLearnerMargin<MarginBoostOutput>, FreeFrameLearner<FreeAdaBoost>));
