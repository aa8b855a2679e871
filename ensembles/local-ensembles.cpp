// A-Bagging and LocalBoost.
#include "ensembles/local-ensembles.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "core/error.h"
#include "core/matrix.h"
#include "core/parameters.h"
#include "core/vector.h"
#include "data/kmeans.h"
#include "ensembles/ensemble.h"
#include "ensembles/members.h"
#include "ensembles/shared-set.h"
#include "ensembles/trainer-frame.h"
#include "ensembles/tree-members.h"
#include "single/knn-blocks.h"
#include "single/knn.h"

namespace {

// LocalBoost's weights stay within [0, this].
constexpr double kLocalWeightCeiling = 100000.0;

// The k nearest instances of every instance of a set (its rows, feature mask and
// instance mask), which depend on neither labels nor weights: the labels of
// binary relevance search them once for all.
struct LocalNeighbours {
  // Row count of the lists, kept here because FreeLocalNeighbours frees the matrix by it and
  // SearchedAlike compares it.
  int n = 0, k = 0;
  std::vector<int> subset;  // the instance mask searched with (empty: none)
  int **neighbours = nullptr;
};

// The caller owns the result. The instance mask is copied into it, so a later comparison does not
// rely on the set's own array still existing.
LocalNeighbours *FindLocalNeighbours(const EnsembleSet &s, int k) {
  LocalNeighbours *found = new LocalNeighbours;
  found->n = s.n;
  found->k = k;
  if (s.subset) found->subset.assign(s.subset, s.subset + s.n);
  AllocateIntegerMatrix(&found->neighbours, s.n, k);
  int **neighbours = found->neighbours;
  // Every instance searches the same set: the searches of a block of instances rule
  // out most rows from one product of the block (single/knn-blocks.h).
  ForEachQueryInBlocks(s.data, s.sparse, s.n, s.data, s.sparse, s.n, s.n_features, [&](int i) {
    kNNCategory(s.data[i], s.data, s.features, s.n, k, s.n_features, s.labels, s.n_classes,
                neighbours[i], s.subset, nullptr, nullptr, -1, s.sparse,
                s.sparse ? s.sparse[i] : nullptr);
  });
  return found;
}

// The unnamed int is ignored: the row count comes from the lists themselves, so the shared place
// and a direct caller free them alike.
void FreeLocalNeighbours(void *value, int) {
  LocalNeighbours *held = static_cast<LocalNeighbours *>(value);
  FreeIntegerMatrix(&held->neighbours, held->n);
  delete held;
}

// The lists last searched, with the k the next build searches for (set by the
// thread that holds the place while it builds).
SharedSetPlace shared_neighbours;
// The build callback receives only the set, so k reaches it through this variable, which must be
// set before HoldSharedSetValue is called. Lists already held may have been built for another k,
// hence the check with SearchedAlike.
thread_local int neighbours_wanted = 0;

void *BuildSharedNeighbours(const EnsembleSet &s) {
  return FindLocalNeighbours(s, neighbours_wanted);
}

// Whether the lists were searched for k neighbours with the set's instance mask.
bool SearchedAlike(const LocalNeighbours *held, const EnsembleSet &s, int k) {
  // Masks are compared by content, not by address. Lists enter the shared place only for n > 0, so
  // an empty copy means that the search had no mask.
  if (held->k != k || held->n != s.n || held->subset.empty() != (s.subset == nullptr)) return false;
  return s.subset == nullptr || std::equal(held->subset.begin(), held->subset.end(), s.subset);
}

}  // namespace

BoostEnsemble *TrainA_Bagging(const GlobalParameters *params, double **data, int n,
                              const int *labels, int n_features, int n_classes, int **sparse,
                              const int *subset, const int *features) {
  const EnsembleSet set = {data, n, labels, n_features, n_classes, sparse, subset, features};
  // With no instances the size is 0, which skips the clustering and the accuracy loop that divides
  // by n.
  const int size = params->ensemble_size > 0 && n > 0 ? params->ensemble_size : 0;
  BoostEnsemble *a_bagging =
      NewBoostEnsemble(size, params->multi_classifier_base_learner, "TrainA_Bagging", "a_bagging");
  int *partition, *sizes;
  AllocateOrExit(&partition, static_cast<uint32_t>(n), "TrainA_Bagging", "partition");
  AllocateOrExit(&sizes, static_cast<uint32_t>(size), "TrainA_Bagging", "sizes");
  if (size > 0)
    kMeans(params, partition, sizes, data, n, size, n_features, params->k_means_maximum_iterations,
           sparse, nullptr, nullptr, nullptr);

  // The instances grouped by cluster, each group in training-set order.
  MemberArrays local{};
  // Each instance lies in one cluster, so n entries hold all the groups together.
  AllocateMemberSample(&local, set, n, "TrainA_Bagging");
  std::vector<MemberJob> jobs;
  std::vector<char> dropped(size > 0 ? size : 1, 0);
  int first = 0;
  // Lays the groups end to end and makes one job per non-empty cluster. Cluster sizes 3, 0, 2 give
  // the jobs (start 0, length 3) and (start 3, length 2), and cluster 1 is marked dropped.
  for (int t = 0; t < size; t++) {
    if (sizes[t] == 0) {
      dropped[t] = 1;
      continue;
    }
    int k = first;
    for (int i = 0; i < n; i++)
      if (partition[i] == t) SetMemberEntry(&local, set, k++, i);
    // The job keeps the address of the member's slot, so the slots must stay in place until
    // training has returned; the compaction therefore comes last.
    jobs.push_back(MemberJobOf(local, first, k - first, &a_bagging->bcs[t]));
    first = k;
  }
  TrainMembersInParallel(params, a_bagging->base, set, jobs.data(), static_cast<int>(jobs.size()));
  std::vector<int> classes(n > 0 ? n : 1);
  for (int t = 0; t < size; t++) {
    if (dropped[t]) continue;
    MemberAnswers(params, a_bagging->base, &a_bagging->bcs[t], set, classes.data(), nullptr);
    int right = 0;
    for (int i = 0; i < n; i++) right += classes[i] == labels[i];
    // The accuracy counts instances outside the member's own cluster too: 80 right of 100 gives
    // the weight 0.8.
    a_bagging->alpha[t] = static_cast<double>(right) / n;
  }

  // Compaction: a dropped cluster's place receives the last member.
  int T = size;
  // p stays put after a move, because the member moved in may itself be dropped. With four slots
  // and 1 and 3 dropped, slot 3 moves into 1, then slot 2 does, leaving members 0 and 2 with T =
  // 2. The members' order may change.
  for (int p = 0; p < T;) {
    if (dropped[p] || a_bagging->bcs[p].any == nullptr) {
      T--;
      a_bagging->bcs[p] = a_bagging->bcs[T];
      a_bagging->alpha[p] = a_bagging->alpha[T];
      dropped[p] = dropped[T];
      // The moved model now belongs to slot p alone; clearing the old pointer keeps two slots from
      // owning it.
      a_bagging->bcs[T].any = nullptr;
    } else {
      p++;
    }
  }
  a_bagging->T = T;
  if (params->output_file) fprintf(params->output_file, "@A-Bagging actual ensemble size: %d\n", T);
  FreeMemberArrays(&local);
  FREE(partition);
  FREE(sizes);
  return a_bagging;
}

// Neighbours weighing 0.2, 0.1 and 0.1, with one of the lighter ones wrong, give the share 0.1 /
// 0.4 = 0.25. Instances whose neighbours weigh nothing still count in the divisor n.
double LocalError(int **neighbours, int n, int k, const double *w, const char *ok) {
  double e = 0.0;
  for (int i = 0; i < n; i++) {
    double wrong = 0.0, total = 0.0;
    for (int p = 0; p < k; p++) {
      const int j = neighbours[i][p];
      if (j < 0) continue;
      total += w[j];
      if (!ok[j]) wrong += w[j];
    }
    // Weights can reach zero, and 0 / 0 would turn the whole mean into NaN.
    if (total > 0.0) e += wrong / total;
  }
  return n > 0 ? e / n : 0.0;
}

BoostEnsemble *TrainLocalBoost(const GlobalParameters *params, double **data, int n,
                               const int *labels, int n_features, int n_classes, int **sparse,
                               const int *subset, const int *features) {
  const EnsembleSet set = {data, n, labels, n_features, n_classes, sparse, subset, features};
  BoostEnsemble *boost = NewBoostEnsemble(
      params->ensemble_size, params->multi_classifier_base_learner, "TrainLocalBoost", "boost");
  MemberArrays m{};
  AllocateMemberArrays(&m, set, "TrainLocalBoost");
  // A k of zero or less gives empty lists, so the local error is 0 in every round.
  const int k = params->localboost_k > 0 ? params->localboost_k : 0;
  // The lists of the shared place when they were searched alike, else the set's own.
  neighbours_wanted = k;
  LocalNeighbours *held =
      n > 0 ? static_cast<LocalNeighbours *>(HoldSharedSetValue(
                  &shared_neighbours, set, BuildSharedNeighbours, FreeLocalNeighbours))
            : nullptr;
  LocalNeighbours *own = nullptr;
  // The place is released at once, since these lists are of no use here, and held is cleared so
  // that the end of the function frees the own lists and does not release a second time.
  if (held && !SearchedAlike(held, set, k)) {
    ReleaseSharedSetValue(&shared_neighbours);
    held = nullptr;
  }
  if (!held) own = FindLocalNeighbours(set, k);
  int **neighbours = held ? held->neighbours : own->neighbours;
  double *w, *cdf;
  char *ok;
  AllocateOrExit(&w, static_cast<uint32_t>(n), "TrainLocalBoost", "w");
  AllocateOrExit(&cdf, static_cast<uint32_t>(n), "TrainLocalBoost", "w");
  AllocateOrExit(&ok, static_cast<uint32_t>(n), "TrainLocalBoost", "ok");
  for (int i = 0; i < n; i++) w[i] = 1.0 / n;
  const double beat = params->localboost_beat;
  std::vector<int> classes(n > 0 ? n : 1);
  for (int t = 0; t < boost->T; t++) {
    TrainMember(params, boost->base, m, set, &boost->bcs[t], nullptr);
    KeptMemberAnswers(params, boost->base, &boost->bcs[t], m, set, classes.data(), nullptr);
    for (int i = 0; i < n; i++) ok[i] = classes[i] == labels[i];
    // The error uses the weights as they stood before this round's update, indexed by training-set
    // position like ok and the neighbour lists, not by position in the drawn sample.
    const double e = LocalError(neighbours, n, k, w, ok);
    bool restart;
    const double a = boost->alpha[t] = LogRatioAlpha(params, e, e > 0.5, 0.5, &restart);
    if (restart) {
      PoissonWeights(w, n);
    } else {
      // With a = 1 and beat = 2 a correct instance's weight is multiplied by exp(-0.5), about
      // 0.61, and a wrong one's by about 1.65. A larger beat gives gentler changes. The bounds
      // apply before the normalisation.
      for (int i = 0; i < n; i++)
        w[i] = AssignWithinBoundsScalar(0.0, w[i] * std::exp((ok[i] ? -a : a) / beat),
                                        kLocalWeightCeiling);
    }
    NormalizeVector(w, n);
    // The sums must follow the normalisation, and the draw must follow the sums: it fills m with
    // the sample that the next round's member trains on.
    RunningSums(w, cdf, n);
    DrawMemberArrays(&m, set, cdf);
  }
  if (held)
    ReleaseSharedSetValue(&shared_neighbours);
  else
    FreeLocalNeighbours(own, n);
  FREE(w);
  FREE(cdf);
  FREE(ok);
  FreeMemberArrays(&m);
  return boost;
}

// ---- The records of the learner table ---------------------------------------------

const LearnerFamily kABaggingLearners = WithVoteRows(
    EnsembleFamily("A-Bagging", TrainFrameLearner<TrainA_Bagging>, VoteEnsembleOutput,
                   VoteEnsembleMargin, FreeVoteEnsemble));
// Differs from the A-Bagging record only in name and trainer; output, margin and freeing go
// through the same functions, so both trainers must return the same kind of ensemble.
const LearnerFamily kLocalBoostLearners = WithVoteRows(
    EnsembleFamily("LocalBoost", TrainFrameLearner<TrainLocalBoost>, VoteEnsembleOutput,
                   VoteEnsembleMargin, FreeVoteEnsemble));
