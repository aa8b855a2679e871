// The ensemble record and its vote outputs.
//
// AdaBoost's weighted vote (Freund and Schapire, "A decision-theoretic
// generalization of on-line learning and an application to boosting", 1997):
// H(x) = argmax_c sum_t alpha_t [h_t(x) = c]. ReweightBoost hands each member's
// weight to the majority of a window of members ending at it; cascade voting stops
// asking members once one class has `threshold` votes.
#include "ensembles/ensemble.h"

#include <string>
#include <vector>

#include "core/error.h"
#include "core/vector.h"
#include "ensembles/members.h"
#include "single/learner-family.h"
#include "single/learner.h"

namespace {

// An alpha sum at most this is no sum to shift the scores by.
constexpr double kAlphaSumMinimum = 1e-12;

// A vector of n entries that lives on the stack when n is small, so the outputs
// make no heap allocation per classified instance for ordinary class counts.
template <typename T>
class ScratchVector {
 public:
  explicit ScratchVector(int n) : n_(n > 0 ? n : 0) {
    if (n_ > kInline) heap_.resize(n_);
    data_ = n_ > kInline ? heap_.data() : inline_;
    for (int i = 0; i < n_; i++) data_[i] = T();
  }
  T &operator[](int i) { return data_[i]; }
  T *data() { return data_; }

 private:
  static constexpr int kInline = 64;
  int n_;
  T inline_[kInline];
  std::vector<T> heap_;
  T *data_;
};

// Member t's class for x (no neighbour cache, no ensemble slot).
int MemberOutput(const GlobalParameters *params, const BoostEnsemble *e, int t, const double *x,
                 int n_features, int n_classes, const int *x_index, const int *features,
                 double **train_data, int n_train, const int *train_labels, const int *train_subset,
                 int true_label, int **train_sparse) {
  return ClassifierOutput(params, e->base, x, n_features, n_classes, x_index, features, train_data,
                          n_train, train_labels, train_subset, &e->bcs[t], true_label, nullptr, -1,
                          train_sparse, nullptr);
}

// Adds 1 to votes[c] when c is a class; a member cannot answer outside 0 .. C-1,
// but an id above 112 answers -1, which must not index the vector.
void CountVote(double *votes, int c, int n_classes, double weight) {
  if (c >= 0 && c < n_classes) votes[c] += weight;
}

}  // namespace

BoostEnsemble *NewBoostEnsemble(int T, int base, const char *function, const char *variable) {
  if (T < 0) T = 0;
  const std::string name(variable);
  const std::string alpha_name = name + "->alpha", bcs_name = name + "->bcs";
  BoostEnsemble *boost;
  AllocateOrExit(&boost, 1, function, name.c_str());
  boost->T = T;
  boost->extra = 0;
  boost->base = base;
  boost->ml_bcs = nullptr;
  boost->rounds = nullptr;
  boost->side_vote = nullptr;
  AllocateOrExit(&boost->alpha, static_cast<uint32_t>(T), function, alpha_name.c_str());
  AllocateOrExit(&boost->bcs, static_cast<uint32_t>(T), function, bcs_name.c_str());
  for (int t = 0; t < T; t++) {
    boost->alpha[t] = 1.0;
    boost->bcs[t].any = nullptr;
  }
  return boost;
}

int AdaBoostOutput(const GlobalParameters *params, const BoostEnsemble *ensemble, const double *x,
                   int n_features, int n_classes, const int *x_index, const int *features,
                   double **train_data, int n_train, const int *train_labels,
                   const int *train_subset, int true_label, int **train_sparse,
                   double *probabilities) {
  ScratchVector<double> score(n_classes);
  double S = 0.0;
  for (int t = 0; t < ensemble->T; t++) {
    const int c =
        MemberOutput(params, ensemble, t, x, n_features, n_classes, x_index, features, train_data,
                     n_train, train_labels, train_subset, true_label, train_sparse);
    CountVote(score.data(), c, n_classes, ensemble->alpha[t]);
    S += ensemble->alpha[t];
  }
  if (probabilities) VoteProbabilities(score.data(), S, n_classes, probabilities);
  return IndexOfMaximumOfScalarVector(score.data(), n_classes);
}

void VoteProbabilities(const double *score, double S, int n_classes, double *probabilities) {
  // The shift (score + S) / S needs a positive alpha sum that no class score
  // undercuts; with negative alphas (FilterBoost) or none at all, the scores
  // are shifted so that the lowest is 0 instead, and equal scores give 1 / C.
  bool shifted = S > kAlphaSumMinimum;
  for (int c = 0; shifted && c < n_classes; c++) shifted = score[c] + S >= 0.0;
  double lowest = 0.0;
  for (int c = 0; c < n_classes; c++)
    if (c == 0 || score[c] < lowest) lowest = score[c];
  double sum = 0.0;
  for (int c = 0; c < n_classes; c++) {
    probabilities[c] = shifted ? (score[c] + S) / S : score[c] - lowest;
    sum += probabilities[c];
  }
  for (int c = 0; c < n_classes; c++)
    probabilities[c] = sum > 0.0 ? probabilities[c] / sum : 1.0 / n_classes;
}

int ReweightBoostOutput(const GlobalParameters *params, const BoostEnsemble *ensemble,
                        const double *x, int n_features, int n_classes, const int *x_index,
                        const int *features, double **train_data, int n_train,
                        const int *train_labels, const int *train_subset, int true_label,
                        int **train_sparse, double *probabilities) {
  const int T = ensemble->T;
  const int window = ensemble->extra > 0 ? ensemble->extra : 0;
  ScratchVector<int> pred(T);
  for (int t = 0; t < T; t++)
    pred[t] =
        MemberOutput(params, ensemble, t, x, n_features, n_classes, x_index, features, train_data,
                     n_train, train_labels, train_subset, true_label, train_sparse);
  ScratchVector<double> score(n_classes);
  ScratchVector<double> count(n_classes);
  for (int j = 0; j < T; j++) {
    for (int c = 0; c < n_classes; c++) count[c] = 0.0;
    for (int i = j - window > 0 ? j - window : 0; i <= j; i++)
      CountVote(count.data(), pred[i], n_classes, 1.0);
    score[IndexOfMaximumOfScalarVector(count.data(), n_classes)] += ensemble->alpha[j];
  }
  if (probabilities) {
    for (int c = 0; c < n_classes; c++) probabilities[c] = score[c];
    NormalizeVector(probabilities, n_classes);
  }
  return IndexOfMaximumOfScalarVector(score.data(), n_classes);
}

int CascadeVotingOutput(const GlobalParameters *params, const BoostEnsemble *ensemble,
                        const double *x, int n_features, int n_classes, const int *x_index,
                        const int *features, double **train_data, int n_train,
                        const int *train_labels, const int *train_subset, int true_label,
                        int **train_sparse, double *probabilities, double *margin, int threshold) {
  ScratchVector<double> count(n_classes);
  for (int t = 0; t < ensemble->T; t++) {
    const int c =
        MemberOutput(params, ensemble, t, x, n_features, n_classes, x_index, features, train_data,
                     n_train, train_labels, train_subset, true_label, train_sparse);
    CountVote(count.data(), c, n_classes, 1.0);
    if (c >= 0 && c < n_classes && count[c] >= threshold) break;
  }
  const int predicted = IndexOfMaximumOfScalarVector(count.data(), n_classes);
  if (probabilities) {
    for (int c = 0; c < n_classes; c++) probabilities[c] = count[c];
    NormalizeVector(probabilities, n_classes);
  }
  if (margin) {
    NormalizeVector(count.data(), n_classes);
    if (true_label == predicted)
      // With one class there is no other class to compete with the prediction.
      *margin = n_classes < 2
                    ? count[predicted]
                    : count[predicted] -
                          count[IndexOfSecondMaximumOfScalarVector(count.data(), n_classes)];
    else if (true_label >= 0 && true_label < n_classes)
      *margin = count[true_label] - count[predicted];
    else
      *margin = -count[predicted];
  }
  return predicted;
}

double AdaBoostMargin(const GlobalParameters *params, const BoostEnsemble *ensemble,
                      const double *x, int true_label, int n_classes, int n_features,
                      const int *features, const int *x_index, double **train_data, int n_train,
                      const int *train_labels, const int *train_subset, int **train_sparse,
                      bool reweight) {
  ScratchVector<double> p(n_classes);
  if (reweight)
    ReweightBoostOutput(params, ensemble, x, n_features, n_classes, x_index, features, train_data,
                        n_train, train_labels, train_subset, true_label, train_sparse, p.data());
  else
    AdaBoostOutput(params, ensemble, x, n_features, n_classes, x_index, features, train_data,
                   n_train, train_labels, train_subset, true_label, train_sparse, p.data());
  return ProbabilityMargin(p.data(), true_label, n_classes);
}

double ProbabilityMargin(double *p, int true_label, int n_classes) {
  const int k = IndexOfMaximumOfScalarVector(p, n_classes);
  if (true_label < 0 || true_label >= n_classes) return -p[k];
  if (true_label != k) return p[true_label] - p[k];
  // With one class no other class competes: the margin is the class's own share.
  if (n_classes < 2) return p[k];
  const double best = p[k];
  p[k] = -100000.0;
  return best - MaximumOfVector(p, n_classes);
}

void FreeAdaBoost(BoostEnsemble *ensemble, const GlobalParameters *params, int n_classes,
                  int n_features) {
  FREE(ensemble->alpha);
  if (ensemble->bcs == nullptr) OnErrorExit(kMemoryError, "Attempt to free NULL pointer");
  for (int t = 0; t < ensemble->T; t++)
    ClassifierFree(params, &ensemble->bcs[t], ensemble->base, n_classes, n_features, nullptr);
  FREE(ensemble->bcs);
  if (ensemble->side_vote) FREE(ensemble->side_vote);
}

void FreeBoostEnsembleSlot(void **slot, const GlobalParameters *params, int n_classes,
                           int n_features) {
  if (slot == nullptr || *slot == nullptr)
    OnErrorExit(kMemoryError, "Attempt to free NULL pointer");
  BoostEnsemble *boost = static_cast<BoostEnsemble *>(*slot);
  FreeAdaBoost(boost, params, n_classes, n_features);
  FREE(boost);
  *slot = nullptr;
}

// ---- Operations of the learner table ----------------------------------------------

int VoteEnsembleOutput(const GlobalParameters *o, const LearnerRow &, const LearnerQuery &q,
                       const LearnerModel *, void *const *ensemble, double *v) {
  return AdaBoostOutput(o, BoostEnsembleOf(ensemble), q.x, q.F, q.C, q.x_index, q.mask, q.T, q.nT,
                        q.TL, q.TM, q.y, q.TI, v);
}

double VoteEnsembleMargin(const GlobalParameters *o, const LearnerRow &, const LearnerQuery &q,
                          const LearnerModel *, void *const *ensemble) {
  return AdaBoostMargin(o, BoostEnsembleOf(ensemble), q.x, q.y, q.C, q.F, q.mask, q.x_index, q.T,
                        q.nT, q.TL, q.TM, q.TI, false);
}

// Each row's votes and alpha sum are added in member order, as AdaBoostOutput
// adds them.
bool VoteEnsembleTwoClassOutputsOfRows(const GlobalParameters *, const LearnerRow &,
                                       const LearnerQuery &q, double *const *x, int *const *x_index,
                                       int n, const LearnerModel *, void *const *ensemble,
                                       int *classes, double *scores) {
  const BoostEnsemble *e = BoostEnsembleOf(ensemble);
  const int T = e->T, C = q.C;
  std::vector<int> answers(static_cast<size_t>(n) * T + 1);
  if (C != 2 || !TreeMemberClassesOfRows(e->base, e->bcs, T, x, x_index, n, q.F, answers.data()))
    return false;
  double S = 0.0;
  for (int t = 0; t < T; t++) S += e->alpha[t];
  for (int i = 0; i < n; i++) {
    const int *c = answers.data() + static_cast<size_t>(i) * T;
    double score[2] = {0.0, 0.0}, v[2];
    for (int t = 0; t < T; t++)
      if (c[t] >= 0 && c[t] < 2) score[c[t]] += e->alpha[t];
    VoteProbabilities(score, S, 2, v);
    classes[i] = IndexOfMaximumOfScalarVector(score, 2);
    scores[i] = TwoClassScoreOfProbabilities(v);
  }
  return true;
}

void FreeVoteEnsemble(const GlobalParameters *o, const LearnerRow &, LearnerModel *,
                      void **ensemble, int C, int F) {
  FreeBoostEnsembleSlot(ensemble, o, C, F);
}
