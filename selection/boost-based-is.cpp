// Boosting-based instance selection: a sequential search over instances scored
// by the boosting-weighted accuracy of the k-NN.
#include "selection/boost-based-is.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <numeric>
#include <vector>

#include "core/constants.h"
#include "core/distance.h"
#include "core/error.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/random.h"
#include "single/evaluation.h"
#include "single/knn-cv.h"
#include "single/knn-votes.h"
#include "single/knn.h"

namespace {

// Distances and neighbour order of all pairs, each pair divided by the scale
// entry of its lower-numbered instance; the instance itself stands first.
void BuildCaches(double **data, int n, int n_features, const double *scale, int **index,
                 const int *subspace, double ***dist, int ***neighbors) {
  // Both matrices are allocated here and belong to the caller, which has to free them with n rows
  // each.
  AllocateScalarMatrix(dist, n, n);
  AllocateIntegerMatrix(neighbors, n, n);
  double **d = *dist;
  for (int i = 0; i < n; i++) {
    d[i][i] = 0.0;
    for (int j = i + 1; j < n; j++) {
      double v = EuclideanDistanceSparseDataSubspace(data[i], data[j], n_features,
                                                     index ? index[i] : nullptr,
                                                     index ? index[j] : nullptr, subspace);
      // The scale of the lower-numbered instance serves both directions, so the matrix stays
      // symmetric and d[i][j] can be read either way round. A scale of 0 leaves the distance
      // undivided.
      if (scale && scale[i] != 0) v /= scale[i];
      d[i][j] = d[j][i] = v;
    }
  }
  std::vector<int> order(n);
  for (int i = 0; i < n; i++) {
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
      // Puts i ahead of duplicates that also lie at distance 0. When a and b are both i the result
      // is false, as a strict ordering requires. Other ties keep ascending instance order, because
      // the sort is stable and starts from 0 .. n-1.
      if (a == i || b == i) return a == i && b != i;
      return d[i][a] < d[i][b];
    });
    std::copy(order.begin(), order.end(), (*neighbors)[i]);
  }
}

// Instance weights are kept summing to 1.
void NormaliseWeights(double *w, int n) {
  double sum = 0.0;
  for (int i = 0; i < n; i++) sum += w[i];
  // When all weights are 0 they are left as they are, which avoids a division by zero.
  if (sum > 0)
    for (int i = 0; i < n; i++) w[i] /= sum;
}

// A boosting restart: every weight drawn anew (normalised by the caller).
void RestartWeights(const GlobalParameters *p, double *w, int n, double e) {
  if (p->show_progress > 1 && p->verbose > 0) printf("Reinitializing weights with error %lf\n", e);
  for (int i = 0; i < n; i++) w[i] = Poisson();
}

// The AdaBoost step for the weighted error e in (0, 0.5): the right instances
// shrink by sqrt(e/(1-e)), the wrong ones grow by sqrt((1-e)/e) unless MadaBoost
// keeps them as they are.
template <typename Flag>
void AdaBoostStep(double *w, int n, const Flag *correct, double e, bool madaboost) {
  // For e = 0.2 the factors are up = 2 and down = 0.5. With weights summing to 1, the right
  // instances go from 0.8 to 0.4 and the wrong ones from 0.2 to 0.4, so both groups weigh the same
  // afterwards. The caller must keep e away from 0 and 1, where a quotient divides by zero.
  const double up = std::sqrt((1 - e) / e), down = std::sqrt(e / (1 - e));
  for (int i = 0; i < n; i++) {
    if (correct[i])
      w[i] *= down;
    else if (!madaboost)
      w[i] *= up;
  }
}

// eReweightBoost's step: the instances `wrong` flags are multiplied by
// exp(-0.5 ln((1-e)/e)); the right ones keep their weight.
template <typename Wrong>
void ReweightStep(double *w, int n, double e, Wrong wrong) {
  // The factor equals sqrt(e/(1-e)), so e = 0.2 gives 0.5. Below an error of 0.5 the wrong
  // instances therefore lose weight, the opposite direction to AdaBoostStep.
  const double factor = std::exp(-0.5 * std::log((1 - e) / e));
  for (int i = 0; i < n; i++)
    if (wrong(i)) w[i] *= factor;
}

// The vote weight of a member with weighted error e, and whether its weights
// restart: e from 0.5 - `half_band` up gives 0.1, e within 1e-6 of 0 gives 10,
// both with a restart; otherwise `scale` ln((1-e)/e), at most 10.
double MemberAlpha(double e, double scale, double half_band, bool *restart) {
  *restart = true;
  if (e >= 0.5 - half_band) return 0.1;
  if (e <= 1e-6) return 10.0;
  *restart = false;
  // With scale 1, e = 0.3 gives ln(0.7/0.3), about 0.85, and with scale 0.5 about 0.42. The cap
  // matters for scale 1, where an error just above 1e-6 would give about 13.8. The two tests above
  // keep the logarithm finite and positive.
  return std::min(scale * std::log((1 - e) / e), 10.0);
}

// The weight rule of "Boosting-Based IS ensemble method" for weighted error e at
// iteration t: `correct` flags the instances the current classifier gets right,
// `margin(i)` gives GentleBoost the margin of instance i's class and `wrong(i)`
// tells ReweightBoost which instances its vote gets wrong. The weights end
// normalised.
template <typename Margin, typename Wrong>
void ApplyWeightRule(const GlobalParameters *p, double *w, int n, const char *correct, double e,
                     int t, Margin margin, Wrong wrong) {
  const int method = p->boosting_based_is_ensemble_method;
  switch (method) {
    case ENSEMBLES_NOBOOST:
      break;
    case ENSEMBLES_ADABOOST:
    case ENSEMBLES_MULTIBOOST:
    case ENSEMBLES_MADABOOST: {
      const int every = p->multiboost_reinitialization_iterations;
      // Testing `every` > 0 first protects the remainder from a zero divisor. Iterations count
      // from 0, so with `every` = 10 the restarts fall at t = 0, 10, 20 and so on, for each call
      // made in such an iteration.
      const bool restart = method == ENSEMBLES_MULTIBOOST && every > 0 && t % every == 0;
      // These limits keep e inside the open range AdaBoostStep needs. An error of 0.5 or more, or
      // of 0, has no usable factor, so the weights are drawn anew.
      if (e >= 0.5 || e <= 0 || restart)
        RestartWeights(p, w, n, e);
      else
        AdaBoostStep(w, n, correct, e, method == ENSEMBLES_MADABOOST);
      break;
    }
    case ENSEMBLES_OBSWAGGING:
      RestartWeights(p, w, n, e);
      break;
    case ENSEMBLES_GENTLEBOOST:
      // A positive margin shrinks the weight and a negative one raises it; e plays no part in this
      // rule. The margin callbacks do not read w, so changing it during the loop does not disturb
      // later margins.
      for (int i = 0; i < n; i++) w[i] *= std::exp(-margin(i));
      break;
    case ENSEMBLES_REWEIGHTBOOST: {
      if (e >= 0.5 || e <= 1e-6) {
        RestartWeights(p, w, n, e);
        break;
      }
      ReweightStep(w, n, e, wrong);
      break;
    }
    case ENSEMBLES_BAGGING:
    case ENSEMBLES_RANDOMSUBSAMPLING:
      // The cases that end the run have no break: they rely on OnErrorExit not returning,
      // otherwise control would run on into the next case.
      OnErrorExit(kInvalidArguments, "Ensemble method not valid");
    case ENSEMBLES_FLOATBOOST:
      OnErrorExit(kNotYetImplemented, "eFloatBoost for Boosted-Based IS");
    default:
      OnErrorExit(kInvalidArguments, "Boosting method not valid");
  }
  // Reached by every rule that returns, including the one that changes nothing, so callers can
  // take 1 minus a weighted accuracy as the error in the next step.
  NormaliseWeights(w, n);
}

// The working state of one search. Pointers are borrowed from the caller or the cache builder and
// are not freed here. A step follows a fixed order: change S, call Commit to refresh predictions
// and `ok`, then UpdateWeights, which reads both.
struct BoostSearch {
  const GlobalParameters *p;
  double **data;
  int n, n_features, n_classes, k;
  const int *labels;
  int **index;
  const int *subspace;
  int **nc;
  double **dc;
  const double *scale;
  // S holds a count per instance: 0 means not selected, and a larger number lets the instance vote
  // that often. prev_pred belongs to the last committed S, tmp_pred to the latest trial. `added`
  // lists inclusions in order and is not shortened when the exclusion phase removes an instance.
  std::vector<int> S, prev_pred, tmp_pred, added, neighbours;
  std::vector<double> w, prev_dist, tmp_dist;
  // `ok` flags the instances the committed S classifies correctly; `marked` flags those the search
  // must not select, set by the noise filter.
  std::vector<char> ok, marked;

  int Vote(int i, const int *selection, int kk) {
    // The buffer grows on demand because the noise filter may vote with a larger k than the
    // search; it is not shrunk again.
    if (static_cast<int>(neighbours.size()) < kk) neighbours.resize(kk);
    return kNearestNeighbourCache(i, selection, n, neighbours.data(), labels, kk, nc, data,
                                  n_features, n_classes, false, scale, nullptr, index, subspace);
  }

  // The weighted accuracy of the current S with instance c just added
  // (`adding`) or just removed (c = -1: every vote anew); the predictions go
  // into tmp_pred / tmp_dist.
  double Tentative(int c, bool adding) {
    // S must already contain the change when this is called, and a caller that only tries a step
    // has to restore S itself. The committed predictions stay untouched, so many candidates can be
    // compared from the same starting point.
    return EvaluatekWithWeights(k, S.data(), n, labels, n_classes, w.data(), c, adding,
                                prev_pred.data(), prev_dist.data(), tmp_pred.data(),
                                tmp_dist.data(), nullptr, nc, dc, data, n_features, index,
                                subspace);
  }
  // Brings the predictions up to date after a step on instance c (-1: all anew).
  double Commit(int c, bool adding) {
    // The result is measured with the weights as they were before any update that follows, so it
    // equals Accuracy() only until UpdateWeights runs.
    const double accuracy = Tentative(c, adding);
    prev_pred = tmp_pred;
    prev_dist = tmp_dist;
    for (int i = 0; i < n; i++) ok[i] = prev_pred[i] == labels[i];
    return accuracy;
  }
  // Sums the current weights over the stored flags without voting again, which makes it the cheap
  // way to get the error after the weights have changed.
  double Accuracy() const {
    double a = 0.0;
    for (int i = 0; i < n; i++)
      if (ok[i]) a += w[i];
    return a;
  }
  int Selected() const {
    // Counts distinct instances; one with count 3 still adds 1.
    int s = 0;
    for (int i = 0; i < n; i++) s += S[i] != 0;
    return s;
  }

  void UpdateWeights(double e, int t) {
    // ReweightBoost judges right and wrong by the k-NN over the first members
    // added only.
    std::vector<int> first;
    if (p->boosting_based_is_ensemble_method == ENSEMBLES_REWEIGHTBOOST) {
      first.assign(n, 0);
      const int r = std::min<int>(p->ereweightboost_r, static_cast<int>(added.size()));
      // An early member that has since been removed from S still votes here, with count 1; one
      // still selected votes with its current count.
      for (int t2 = 0; t2 < r; t2++) first[added[t2]] = S[added[t2]] ? S[added[t2]] : 1;
    }
    ApplyWeightRule(
        p, w.data(), n, ok.data(), e, t,
        [&](int i) {
          // The margin is computed against the current S, so S must already hold the step being
          // rewarded or punished.
          return kNearestNeighbourMargin(data[i], labels[i], subspace, data, n, n_features, k,
                                         labels, n_classes, S.data(),
                                         index ? index[i] : nullptr, index);
        },
        [&](int i) { return Vote(i, first.data(), k) != labels[i]; });
  }
  double Performance() {
    // Without leave-one-out the stored predictions are scored directly, so a Commit must come
    // first. With leave-one-out those predictions do not apply, since instances vote on themselves
    // there, and a null pointer makes every vote run again.
    return PerformanceWithCache(k, S.data(), nc, labels, n, n_classes, data, n_features, false,
                                scale,
                                p->evaluate_with_leave_one_out ? nullptr : prev_pred.data(),
                                p->evaluate_with_leave_one_out, p->performance_measure,
                                interest, index, subspace);
  }
  int interest = 0;
};

}  // namespace

double PerformanceWithCache(int k, const int *S, int **neighbors_cache, const int *labels, int n,
                            int n_classes, double **data, int n_features, bool weighted,
                            const double *distance_scale, const int *predictions, bool loo,
                            int measure, int p, int **index, const int *subspace) {
  if (measure == 6 || measure > 8)
    OnErrorExit(kNotYetImplemented, "Performance metric with cache");
  std::vector<std::vector<long>> confusion(n_classes, std::vector<long>(n_classes, 0));
  // A private copy of the selection lets leave-one-out blank one entry at a time without touching
  // the caller's array.
  std::vector<int> own(S, S + n), neighbours(k > 0 ? k : 1);
  for (int i = 0; i < n; i++) {
    int predicted;
    if (predictions) {
      predicted = predictions[i];
    } else {
      const int saved = own[i];
      // Taking i out of the selection stops it from being its own nearest neighbour; its count is
      // put back before the next instance.
      if (loo) own[i] = 0;
      predicted = kNearestNeighbourCache(i, own.data(), n, neighbours.data(), labels, k,
                                         neighbors_cache, data, n_features, n_classes, weighted,
                                         distance_scale, nullptr, index, subspace);
      own[i] = saved;
    }
    // A prediction outside the class range, such as -1, enters no cell. Measure 0 still counts it
    // as an error, since it divides by n, while the other measures work from row sums that leave
    // it out.
    if (predicted >= 0 && predicted < n_classes) confusion[labels[i]][predicted]++;
  }
  std::vector<long> row(n_classes, 0), col(n_classes, 0);
  long trace = 0;
  for (int a = 0; a < n_classes; a++)
    for (int b = 0; b < n_classes; b++) {
      row[a] += confusion[a][b];
      col[b] += confusion[a][b];
      if (a == b) trace += confusion[a][b];
    }
  switch (measure) {
    case 0:
      return n > 0 ? static_cast<double>(trace) / n : 0.0;
    case 1: {
      if (p < 0 || p >= n_classes || n_classes < 2) p = 0;
      const int q = (p + 1) % 2;
      const double tpr = row[p] > 0 ? static_cast<double>(confusion[p][p]) / row[p] : 0.0;
      const double tnr = row[q] > 0 ? static_cast<double>(confusion[q][q]) / row[q] : 0.0;
      // The geometric mean punishes a neglected class: rates of 0.9 and 0.4 give 0.6, and a rate
      // of 0 makes the whole measure 0.
      return std::sqrt(tpr * tnr);
    }
    case 2: {
      // Cohen's kappa multiplied through by n squared. For 10 instances with 8 right, row sums 6
      // and 4 and column sums 6 and 4, chance is 52 and the result (80 - 52) / (100 - 52), about
      // 0.58. The sums are kept in double so large counts do not overflow.
      double chance = 0.0;
      for (int c = 0; c < n_classes; c++) chance += static_cast<double>(row[c]) * col[c];
      const double denominator = static_cast<double>(n) * n - chance;
      return denominator > 1e-6 ? (static_cast<double>(n) * trace - chance) / denominator : 0.0;
    }
    default: {
      // The mean of the per-class hit rates. A class without instances adds 0 but still counts in
      // the divisor: rates 1 and 0.5 plus one empty class give 0.5.
      double sum = 0.0;
      for (int c = 0; c < n_classes; c++)
        if (row[c] > 0) sum += static_cast<double>(confusion[c][c]) / row[c];
      return n_classes > 0 ? sum / n_classes : 0.0;
    }
  }
}

double EvaluatekWithWeights(int k, const int *S, int n, const int *labels, int n_classes,
                            const double *w, int changed, bool added,
                            const int *previous_prediction, const double *previous_dist_to_nn,
                            int *prediction, double *dist_to_nn, char *ok, int **neighbors_cache,
                            double **dist_cache, double **data, int n_features, int **index,
                            const int *subspace) {
  std::vector<int> neighbours(k > 0 ? k : 1, -1);
  // Reuse needs a changed instance and both previous arrays; with any of them missing, every vote
  // is computed, which is how the search fills its first predictions.
  const bool known = changed >= 0 && previous_prediction && previous_dist_to_nn;
  const int c = changed;
  double accuracy = 0.0;
  for (int i = 0; i < n; i++) {
    bool reuse = false;
    if (known) {
      // An added instance changes i's vote only when it is nearer than i's
      // farthest voter and of another class than i's prediction; a removed one
      // only when it was one of i's voters. With one voter a removed instance of
      // another class than the prediction was not it; with more, its place goes
      // to the next instance, which may turn the vote.
      if (added)
        reuse = previous_prediction[i] == labels[c] || !(dist_cache[i][c] < previous_dist_to_nn[i]);
      else
        reuse = (k <= 1 && previous_prediction[i] >= 0 && previous_prediction[i] != labels[c]) ||
                dist_cache[i][c] > previous_dist_to_nn[i];
    }
    // The old distance is carried along with the prediction. After a nearer instance of the
    // predicted class joins, it may be larger than the true farthest voter's, which can cost an
    // unneeded vote later but does not hide a change.
    if (reuse) {
      prediction[i] = previous_prediction[i];
      dist_to_nn[i] = previous_dist_to_nn[i];
    } else {
      prediction[i] = kNearestNeighbourCache(i, S, n, neighbours.data(), labels, k,
                                             neighbors_cache, data, n_features, n_classes, false,
                                             nullptr, nullptr, index, subspace);
      // The farthest voter bounds the instances that can change the vote (any
      // when fewer than k vote): bounded by the nearest one, a change among the
      // other k - 1 voters would go unseen and the search would score stale
      // predictions.
      const int kk = k > 0 ? k : 1;
      int last = -1;
      for (int v = 0; v < kk; v++)
        if (neighbours[v] >= 0) last = neighbours[v];
      // An unfilled last slot means fewer than k voters, so any newcomer would join the vote;
      // kAbsentDistance expresses that there is no bound yet.
      dist_to_nn[i] = last >= 0 && neighbours[kk - 1] >= 0 ? dist_cache[i][last] : kAbsentDistance;
    }
    const bool right = prediction[i] == labels[i];
    if (ok) ok[i] = right;
    // With weights that sum to 1 the returned accuracy is 1 minus the weighted error, and the
    // search uses it in that way.
    if (right) accuracy += w[i];
  }
  return accuracy;
}

namespace {

// The member range that votes: the last `last` members (all when `last` is not
// in 1 .. size).
int FirstVoter(const SelectionEnsemble *ensemble, int last) {
  // With 10 members, `last` = 3 starts at member 7, so 7, 8 and 9 vote; `last` = 0 or 12 starts at
  // 0 and lets all vote.
  return last > 0 && last < ensemble->size ? ensemble->size - last : 0;
}

// The alpha-weighted class votes of the voting members for training instance i;
// returns the total alpha.
double EnsembleVotes(const SelectionEnsemble *ensemble, int last, int i, int k, int n,
                     const int *labels, int n_classes, int **neighbors_cache, double **data,
                     int n_features, int **index, const int *subspace, double *votes) {
  std::vector<int> neighbours(k > 0 ? k : 1, -1);
  std::fill(votes, votes + n_classes, 0.0);
  double total = 0.0;
  for (int t = FirstVoter(ensemble, last); t < ensemble->size; t++) {
    const int c = kNearestNeighbourCache(i, ensemble->members[t], n, neighbours.data(), labels, k,
                                         neighbors_cache, data, n_features, n_classes, false,
                                         nullptr, nullptr, index, subspace);
    // A member that returns no valid class supports nobody, yet its alpha still enters the total
    // below, so an abstention pulls the margin towards 0.
    if (c >= 0 && c < n_classes) votes[c] += ensemble->alpha[t];
    total += ensemble->alpha[t];
  }
  return total;
}

// The first class with the most votes.
int FirstMaximum(const double *votes, int n_classes) {
  int best = 0;
  // The strict comparison gives ties to the lowest class number, and a vote with no weight at all
  // ends at class 0.
  for (int c = 1; c < n_classes; c++)
    if (votes[c] > votes[best]) best = c;
  return best;
}

int NeighbourK(const GlobalParameters *params) { return params->k_nn_k > 0 ? params->k_nn_k : 1; }

}  // namespace

int kNearestNeighbourEnsemble(const SelectionEnsemble *ensemble, int last, int i, int k, int n,
                              const int *labels, int n_classes, int **neighbors_cache,
                              double **data, int n_features, int **index, const int *subspace) {
  if (n_classes < 1) return 0;
  std::vector<double> votes(n_classes);
  EnsembleVotes(ensemble, last, i, k, n, labels, n_classes, neighbors_cache, data, n_features,
                index, subspace, votes.data());
  return FirstMaximum(votes.data(), n_classes);
}

double kNearestNeighbourEnsembleMargin(const SelectionEnsemble *ensemble, int last, int i, int k,
                                       int n, const int *labels, int n_classes,
                                       int **neighbors_cache, double **data, int n_features,
                                       int **index, const int *subspace, bool *right) {
  if (n_classes < 1) {
    if (right) *right = false;
    return 0.0;
  }
  std::vector<double> votes(n_classes);
  const double total = EnsembleVotes(ensemble, last, i, k, n, labels, n_classes, neighbors_cache,
                                     data, n_features, index, subspace, votes.data());
  const int truth = labels[i];
  // Because ties go to the lowest class, an instance with margin 0 can still be flagged right when
  // its class is the lowest of those tied.
  if (right) *right = FirstMaximum(votes.data(), n_classes) == truth;
  double other = 0.0;
  // Only the strongest rival counts. If the true class collects 1.1 of a total alpha of 1.6 and
  // one other class 0.5, the margin is 0.6 / 1.6 = 0.375.
  for (int c = 0; c < n_classes; c++)
    if (c != truth) other = std::max(other, votes[c]);
  // No member with a vote weight leaves the vote undecided.
  return total > 0 ? (votes[truth] - other) / total : 0.0;
}

double kNearestNeighbourEnsembleAccuracy(const SelectionEnsemble *ensemble, int last, int k,
                                         int n, const int *labels, int n_classes,
                                         int **neighbors_cache, double **data, int n_features,
                                         int **index, const int *subspace) {
  if (n <= 0) return 0.0;
  int right = 0;
  for (int i = 0; i < n; i++)
    right += kNearestNeighbourEnsemble(ensemble, last, i, k, n, labels, n_classes,
                                       neighbors_cache, data, n_features, index, subspace) ==
             labels[i];
  return static_cast<double>(right) / n;
}

double UpdateAdaBoostWeightsIS(const GlobalParameters *params, const int *S, double **data,
                               int n, const int *labels, int n_features, int n_classes,
                               const int *subspace, double *w, bool madaboost) {
  // The error below is compared with 0.5 and 1e-6, limits that only make sense for weights summing
  // to 1.
  NormaliseWeights(w, n);
  // The learner trains on the member's selection, an instance repeated by its count.
  std::vector<double *> rows;
  std::vector<int> row_labels;
  // A selection of 2, 0, 1 yields the training rows 0, 0, 2. The list borrows the row pointers
  // from `data`, so it owns nothing.
  for (int i = 0; i < n; i++)
    for (int c = 0; c < S[i]; c++) {
      rows.push_back(data[i]);
      row_labels.push_back(labels[i]);
    }
  // A plain bool array is used because std::vector<bool> cannot supply a bool pointer. It starts
  // out all false, which matches an empty selection getting everything wrong.
  std::unique_ptr<bool[]> correct(new bool[n > 0 ? n : 1]());
  // An empty selection trains nothing and gets every instance wrong.
  const double e =
      rows.empty() ? 1.0
                   : SingleClassifierWeightedError(params, params->classifier, subspace, data,
                                                   n_features, n, labels, n_classes, correct.get(),
                                                   w, nullptr, nullptr, rows.data(),
                                                   static_cast<int>(rows.size()), row_labels.data());
  bool restart;
  const double alpha = MemberAlpha(e, 1.0, 1e-6, &restart);
  // MemberAlpha asks for a restart exactly at the errors AdaBoostStep could not handle well; an
  // empty selection, with e = 1, lands here with alpha 0.1.
  if (restart)
    RestartWeights(params, w, n, e);
  else
    AdaBoostStep(w, n, correct.get(), e, madaboost);
  NormaliseWeights(w, n);
  return alpha;
}

void UpdateGentleBoostWeightsIS(const GlobalParameters *params, const int *S, double **data,
                                int n, const int *labels, int n_features, int n_classes,
                                int **index, const int *subspace, double *w) {
  if (params->classifier != LEARNER_K_NN)
    OnErrorExit(kNotYetImplemented, "eGentleBoost for C4.5 or SVM");
  NormaliseWeights(w, n);
  const int k = NeighbourK(params);
  // Each weight is scaled by the margin of its instance against the selection S and capped at 1,
  // so strongly negative margins cannot blow up a single weight before the final normalisation.
  for (int i = 0; i < n; i++)
    w[i] = std::min(1.0, w[i] * std::exp(-kNearestNeighbourMargin(
                                    data[i], labels[i], subspace, data, n, n_features, k, labels,
                                    n_classes, S, index ? index[i] : nullptr, index)));
  NormaliseWeights(w, n);
}

double UpdateeReweightBoostWeightsIS(const GlobalParameters *params, SelectionEnsemble *ensemble,
                                     double **data, int n, const int *labels, int n_features,
                                     int n_classes, int **neighbors_cache, int **index,
                                     const int *subspace, double *w) {
  if (params->classifier != LEARNER_K_NN)
    OnErrorExit(kNotYetImplemented, "eReweightBoost not yet implemented for C4.5 or SVM");
  // With no member there is nothing to judge, and the weights are left exactly as they came, not
  // even normalised.
  if (ensemble->size < 1) return 0.0;
  NormaliseWeights(w, n);
  const int k = NeighbourK(params);
  const int member = ensemble->size - 1;
  std::vector<int> neighbours(k, -1);
  double e = 0.0;
  for (int i = 0; i < n; i++)
    if (kNearestNeighbourCache(i, ensemble->members[member], n, neighbours.data(), labels, k,
                               neighbors_cache, data, n_features, n_classes, false, nullptr,
                               nullptr, index, subspace) != labels[i])
      e += w[i];
  bool restart;
  // The error is that of the newest member alone. With scale 0.5, e = 0.2 gives 0.5 ln 4, about
  // 0.69.
  const double alpha = MemberAlpha(e, 0.5, 0.0, &restart);
  // The alpha has to be stored before the weights move: the ensemble vote in the step below
  // includes this newest member and reads its alpha from here.
  ensemble->alpha[member] = alpha;
  if (restart)
    RestartWeights(params, w, n, e);
  else
    ReweightStep(w, n, e, [&](int i) {
      return kNearestNeighbourEnsemble(ensemble, params->ereweightboost_r, i, k, n, labels,
                                       n_classes, neighbors_cache, data, n_features, index,
                                       subspace) != labels[i];
    });
  NormaliseWeights(w, n);
  return alpha;
}

int BoostBasedInstanceSelection(const GlobalParameters *params, int *S, double **data, int n,
                                const int *labels, bool use_cache, int n_features, int n_classes,
                                bool weighted, const double *distance_scale, const double *unused,
                                int class_of_interest, bool start_from_s, int **index,
                                double **dist_cache, int **neighbors_cache, const int *subspace) {
  (void)unused;
  if (weighted) OnErrorExit(kNotYetImplemented, "Weighted votes with Boosted IS");
  if (!use_cache) OnErrorExit(kNotYetImplemented, "Boost based instance selection without cache");
  if (n <= 0) return 0;
  // The weight rule is checked before any work.
  switch (params->boosting_based_is_ensemble_method) {
    case ENSEMBLES_BAGGING:
    case ENSEMBLES_RANDOMSUBSAMPLING:
      OnErrorExit(kInvalidArguments, "Ensemble method not valid");
    case ENSEMBLES_FLOATBOOST:
      OnErrorExit(kNotYetImplemented, "eFloatBoost for Boosted-Based IS");
    case ENSEMBLES_NOBOOST:
    case ENSEMBLES_ADABOOST:
    case ENSEMBLES_MULTIBOOST:
    case ENSEMBLES_MADABOOST:
    case ENSEMBLES_OBSWAGGING:
    case ENSEMBLES_GENTLEBOOST:
    case ENSEMBLES_REWEIGHTBOOST:
      break;
    default:
      OnErrorExit(kInvalidArguments, "Boosting method not valid");
  }
  const GlobalParameters &p = *params;
  BoostSearch s;
  s.p = params;
  s.data = data;
  s.n = n;
  s.n_features = n_features;
  s.n_classes = n_classes;
  s.labels = labels;
  s.index = index;
  s.subspace = subspace;
  s.scale = distance_scale;
  s.interest = class_of_interest >= 0 ? class_of_interest : 0;
  s.dc = dist_cache;
  s.nc = neighbors_cache;
  // If either cache is absent both are built, since order and distances must come from the same
  // measure; a single cache that was passed in is then ignored and stays the caller's.
  const bool own_caches = dist_cache == nullptr || neighbors_cache == nullptr;
  if (own_caches)
    BuildCaches(data, n, n_features, distance_scale, index, subspace, &s.dc, &s.nc);
  s.w.assign(n, 1.0 / n);
  s.S.assign(n, 0);
  s.marked.assign(n, 0);
  s.ok.assign(n, 0);
  s.prev_pred.assign(n, -1);
  s.prev_dist.assign(n, kAbsentDistance);
  s.tmp_pred.assign(n, -1);
  s.tmp_dist.assign(n, kAbsentDistance);
  s.neighbours.assign(1, -1);
  // Cross-validation gets a copy of the options, so the caller's own structure is not the one
  // handed over for possible changes.
  GlobalParameters options = p;

  if (p.filter_noise) {
    const time_t start = time(nullptr);
    s.S.assign(S, S + n);
    int kf = p.noise_filtering_k;
    if (kf < 1) {
      kf = ObtainkCrossValidation(&options, s.S.data(), data, n, labels, n_features, n_classes,
                                  index, subspace);
      fprintf(p.output_file, "@Wilson's editing k: %d\n", kf);
    }
    int noisy = 0;
    std::vector<int> vote(s.S);
    for (int i = 0; i < n; i++) {
      // Instances outside the given selection are barred from the search as well, but they are not
      // counted in the noise figure.
      if (vote[i] == 0) {
        s.marked[i] = 1;
        continue;
      }
      // Each instance is judged by the others only and then put back, even when found noisy, so
      // the verdicts do not depend on the order of the loop as long as the counts are 0 or 1.
      vote[i] = 0;
      if (s.Vote(i, vote.data(), kf) != labels[i]) {
        s.marked[i] = 1;
        noisy++;
      }
      vote[i] = 1;
    }
    if (p.verbose > 0) {
      fprintf(p.output_file, "@Wilson's editing reduction: %6.4lf\n",
              static_cast<double>(noisy) / n);
      fprintf(p.output_file, "@Wilson's editing time: %ld\n",
              static_cast<long>(time(nullptr) - start));
    }
  }
  s.k = p.k_nn_k;
  if (s.k < 1) {
    // k is chosen on all instances that survived the noise filter; this use of S is temporary, and
    // the starting selection is set further down.
    for (int i = 0; i < n; i++) s.S[i] = s.marked[i] ? 0 : 1;
    s.k = ObtainkCrossValidation(&options, s.S.data(), data, n, labels, n_features, n_classes,
                                 index, subspace);
    fprintf(p.output_file, "@CV k: %d\n", s.k);
  }
  const int k = s.k;
  // k / 2 + 1 is the smallest majority of k votes: with k = 5 an instance may be given up to 3
  // votes, enough to decide a vote by itself, so higher counts are not tried.
  const int mmax = p.multi_selection_of_instances ? k / 2 + 1 : 1;

  const int search = p.heuristic_search;
  // LRS starts from an empty selection when it adds at least as many as it removes, and from the
  // full one otherwise, so that it has somewhere to go.
  const bool lrs_forward = search == SEARCH_LRS && p.plus_l >= p.minus_r;
  const bool forward = search == SEARCH_SFS || search == SEARCH_SFFS || lrs_forward;
  // One step each way suits the two floating searches. SFS only adds, SBS only removes, and LRS
  // takes its two step counts from the options.
  int adds = 1, removes = 1;
  if (search == SEARCH_SFS) removes = 0;
  if (search == SEARCH_SBS) adds = 0;
  if (search == SEARCH_LRS) {
    adds = p.plus_l;
    removes = p.minus_r;
  }

  if (start_from_s) {
    s.S.assign(S, S + n);
  } else if (forward) {
    s.S.assign(n, 0);
    if (p.boosting_based_is_select_best_instance_from_every_class) {
      std::vector<int> representative(n_classes, -1), count(n_classes, 0);
      for (int m = 0; m < n_classes; m++) {
        // The trial set has all unmarked instances of the other classes with their incoming counts
        // in S, plus a single candidate of class m, so each candidate is scored as the only voice
        // of its class.
        std::vector<int> trial(n, 0);
        for (int i = 0; i < n; i++)
          if (!s.marked[i] && labels[i] != m) trial[i] = S[i];
        double best = -1;
        for (int c = 0; c < n; c++) {
          if (s.marked[c] || labels[c] != m) continue;
          for (int q = 1; q <= mmax; q++) {
            trial[c] = q;
            double accuracy = 0.0;
            for (int i = 0; i < n; i++)
              if (s.Vote(i, trial.data(), k) == labels[i]) accuracy += s.w[i];
            // Starting from -1, the first candidate is accepted even with accuracy 0; later ties
            // keep the earlier instance and the smaller count.
            if (accuracy > best) {
              best = accuracy;
              representative[m] = c;
              count[m] = q;
            }
          }
          trial[c] = 0;
        }
      }
      // The choices are entered only after every class has been tried. A class with no unmarked
      // instance keeps -1 and gets no representative.
      for (int m = 0; m < n_classes; m++)
        if (representative[m] >= 0) {
          s.S[representative[m]] = count[m];
          s.added.push_back(representative[m]);
        }
    }
  } else {
    for (int i = 0; i < n; i++) s.S[i] = s.marked[i] ? 0 : 1;
  }
  // Fills the predictions, distances and flags for the starting selection. The trial steps below
  // reuse them, so starting without this call would compare against placeholders.
  s.Commit(-1, true);

  const bool progress = p.show_progress > 1;
  std::vector<int> best_S(s.S);
  double best_score = -1, averaged = 0.0, previous_score = -1;
  // Each sign of stagnation takes one chance away; with second_chances = 0 the first sign brings
  // patience to 0.
  int patience = p.second_chances + 1;
  int last_removed = -1;
  const int per_iteration = p.boosting_based_maximum_instances_per_iteration;
  for (int t = 0;; t++) {
    double iteration_best = 0.0;
    int selected = s.Selected();
    // Inclusion phase.
    if (adds > 0 && selected < n) {
      // `counted` rises when a step is finally settled, not on each addition: SFBS goes on adding,
      // without counting, for as long as the performance improves.
      for (int counted = 0; counted < adds && selected < n;) {
        std::vector<int> candidates;
        if (per_iteration > 0 && per_iteration < n) {
          // Drawing with replacement may offer the same instance twice; this only repeats its
          // evaluation, since S is restored after each trial.
          for (int c = 0; c < per_iteration; c++) candidates.push_back(RandomIndex(0, n));
        } else {
          candidates.resize(n);
          std::iota(candidates.begin(), candidates.end(), 0);
        }
        double best = -1;
        int winner = -1, winner_count = 1;
        for (int c : candidates) {
          if (s.S[c] != 0 || s.marked[c]) continue;
          for (int q = 1; q <= mmax; q++) {
            // The count is set just for the trial and returned to 0 after the last one, because
            // Tentative reads S as it stands.
            s.S[c] = q;
            const double accuracy = s.Tentative(c, true);
            if (accuracy > best) {
              best = accuracy;
              winner = c;
              winner_count = q;
            }
          }
          s.S[c] = 0;
        }
        if (winner < 0) {
          counted++;
          if (search == SEARCH_SFS || search == SEARCH_SFFS || lrs_forward) patience = 0;
          // Over every instance nothing is left to add, and another round would
          // find nothing either; drawn candidates may do better next time.
          if (!(per_iteration > 0 && per_iteration < n)) break;
          continue;
        }
        // Adding back what was removed last suggests the search is going round in circles, so it
        // costs a chance.
        if (winner == last_removed) patience--;
        s.S[winner] = winner_count;
        s.added.push_back(winner);
        selected++;
        if (progress) printf("Added instance: %d\n", winner);
        s.Commit(winner, true);
        // `best` was measured with weights summing to 1, so 1 - best is the weighted error of the
        // new selection. The Commit above must come first, as the weight rule reads its flags.
        s.UpdateWeights(1 - best, t);
        if (search == SEARCH_SFBS) {
          const double perf = s.Performance();
          if (perf > iteration_best) {
            iteration_best = perf;
            continue;
          }
          // The addition did not raise the performance, so S, the list of additions and the
          // predictions go back to their former state.
          s.S[winner] = 0;
          s.added.pop_back();
          selected--;
          if (progress) printf("Undo added instance: %d\n", winner);
          s.Commit(winner, false);
          // The weights were already changed after the addition, so the error has to be summed
          // again under them; `best` no longer fits.
          s.UpdateWeights(1 - s.Accuracy(), t);
        }
        counted++;
      }
    }
    // The exclusion phase of SFFS must at least match the performance reached after the
    // inclusions.
    if (search == SEARCH_SFFS) iteration_best = s.Performance();
    // Exclusion phase.
    if (removes > 0 && selected > 1) {
      // Stopping at one instance keeps this phase from emptying the selection, which would leave
      // the k-NN without voters.
      for (int counted = 0; counted < removes && selected > 1;) {
        double best = -1;
        int winner = -1;
        for (int c = 0; c < n; c++) {
          if (s.S[c] == 0) continue;
          // The count may be above 1, so it is saved and put back rather than reset to 1.
          const int saved = s.S[c];
          s.S[c] = 0;
          const double accuracy = s.Tentative(c, false);
          s.S[c] = saved;
          if (accuracy > best) {
            best = accuracy;
            winner = c;
          }
        }
        if (winner < 0) {
          if (search == SEARCH_SBS || search == SEARCH_SFBS ||
              (search == SEARCH_LRS && p.plus_l < p.minus_r))
            patience = 0;
          break;
        }
        // Removing the instance added last undoes that step, the mirror case of adding back the
        // last removed one, and costs a chance too.
        if (!s.added.empty() && winner == s.added.back()) patience--;
        const int saved = s.S[winner];
        s.S[winner] = 0;
        selected--;
        last_removed = winner;
        if (progress) printf("Removed instance: %d\n", winner);
        s.Commit(winner, false);
        s.UpdateWeights(1 - best, t);
        if (search == SEARCH_SFFS) {
          const double perf = s.Performance();
          // Equality is enough here, because the same performance with fewer instances is a gain
          // in reduction; each success goes on to another removal without being counted.
          if (perf >= iteration_best) {
            iteration_best = perf;
            continue;
          }
          s.S[winner] = saved;
          selected++;
          if (progress) printf("Undo removed instance: %d\n", winner);
          s.Commit(winner, true);
          s.UpdateWeights(1 - s.Accuracy(), t);
        }
        counted++;
      }
    }
    // Performance and the stop rule.
    const double perf = s.Performance();
    const double reduction = 1.0 - static_cast<double>(selected) / n;
    // For 200 instances with 20 selected the reduction is 0.9; with a performance of 0.8 and both
    // weights at 0.5 the score is 0.85.
    const double score = p.classification_weight * perf + p.reduction_weight * reduction;
    const double before = averaged;
    // A running mean over the iterations, with t counted from 0: an average of 0.8 after one
    // iteration and a new score of 0.9 give 0.85.
    averaged = (t * averaged + score) / (t + 1);
    if (progress)
      printf("Accuracy: %8.6lf Reduction: %8.6lf Performance: %8.6lf Averaged: %8.6lf (%3d, %5d, "
             "%5d)\n",
             perf, reduction, score, averaged, patience, t + 1, selected);
    if (p.use_averaged_accuracy_for_stop) {
      // A change within 1e-6 counts as standing still. The two branches also differ on ties for
      // the best selection: this one keeps the earlier one, the other takes the later.
      if (averaged < before || std::fabs(averaged - before) <= 1e-6) patience--;
      if (score > best_score) {
        best_score = score;
        best_S = s.S;
      }
    } else {
      if (score < previous_score || std::fabs(score - previous_score) <= 1e-6) patience--;
      if (score >= best_score) {
        best_score = score;
        best_S = s.S;
      }
    }
    previous_score = score;

    int addable = 0;
    for (int i = 0; i < n; i++) addable += s.S[i] == 0 && !s.marked[i];
    // With nothing selected and every instance barred, neither phase can do anything, so the loop
    // has to end here.
    if (selected == 0 && addable == 0) break;
    const bool go_on = selected > 1 && selected < n && patience > 0;
    // Too few instances for a k-NN vote keeps the search adding, as long as an
    // instance is left to add.
    const bool too_few = selected < k && adds > 0 && addable > 0;
    if (!go_on && !too_few) break;
  }
  int count = 0;
  for (int i = 0; i < n; i++) {
    // The caller receives the best-scoring selection, not the last one, and S is written only
    // here, after its incoming values have served as the start or the filter's input.
    S[i] = best_S[i];
    count += S[i] != 0;
  }
  // Caches passed in by the caller are left alone; only the pair built for this call is released.
  if (own_caches) {
    FreeScalarMatrix(&s.dc, n);
    FreeIntegerMatrix(&s.nc, n);
  }
  return count;
}

void UpdateWeights(const GlobalParameters *params, double *w, int n, const double *margins,
                   int t, int learner_id, double **T, int nT, const int *TL, double **rows,
                   const int *labels, int n_features, int n_classes, const int *mask) {
  if (n <= 0) return;
  std::vector<double> own;
  if (margins == nullptr) {
    double *m = nullptr;
    AllocateOrExit(&m, static_cast<uint32_t>(n), "UpdateWeights", "margin");
    double minimum = 0.0;
    ClassifierDatasetMargin(params, learner_id, T, nT, TL, rows, n, labels, n_features, n_classes,
                            mask, &minimum, nullptr, m, nullptr, nullptr, false, nullptr,
                            nullptr);
    // The margins move into a vector so the allocated buffer can be freed at once; `margins` then
    // points into `own`, which has to outlive the weight update.
    own.assign(m, m + n);
    FREE(m);
    margins = own.data();
  }
  std::vector<char> correct(n);
  double sum = 0.0, wrong = 0.0;
  for (int i = 0; i < n; i++) {
    // A margin of exactly 0 counts as wrong, so an undecided vote adds to the error.
    correct[i] = margins[i] > 0.0;
    sum += w[i];
    if (!correct[i]) wrong += w[i];
  }
  // The incoming weights need not sum to 1, hence the division. Weights 2, 1, 1 with margins 0.5,
  // -0.2 and 0 give e = 2 / 4 = 0.5, which makes the AdaBoost rules restart.
  const double e = sum > 0.0 ? wrong / sum : 0.0;
  ApplyWeightRule(
      params, w, n, correct.data(), e, t, [&](int i) { return margins[i]; },
      [&](int i) { return !correct[i]; });
}
