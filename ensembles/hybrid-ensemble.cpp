// WHMBoost, the weighted hybrid ensemble: boosting with decision-tree and SVM
// members on randomly rebalanced, roulette-resampled training sets.
#include "ensembles/hybrid-ensemble.h"

#include <cmath>
#include <vector>

#include "core/error.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/random.h"
#include "core/vector.h"
#include "ensembles/distance-order.h"
#include "ensembles/kappa-error.h"
#include "ensembles/members.h"
#include "ensembles/random-balance.h"
#include "ensembles/shared-set.h"
#include "ensembles/trainer-frame.h"
#include "ensembles/tree-members.h"
#include "single/learner.h"
#include "svm/kernel.h"
#include "svm/svm-adapter.h"

bool hybrid_keeps_neighbours = true;
bool hybrid_trees_read_set_index = true;
bool hybrid_numbers_support_vectors = true;

namespace {

constexpr const char *kTrainer = "TrainWeightedHybridEnsemble";
// A class needs more instances than this to be rebalanced.
constexpr int kRebalanceMinimumClass = 5;

// The training set of one member: the rebalanced rows, labels and weights (owned
// when `owned`), or the trainer's own set.
struct MemberSet {
  double **data;
  int *labels;
  double *w;
  int n;
  bool owned;
};

// The kind of the next member: DT(C4.5) with probability "Weighted Hybrid Ensemble
// DT probability", else SVM.
int DrawMemberKind(const GlobalParameters *params) {
  return params->weighted_hybrid_ensemble_dt_probability > RandomUniform() ? LEARNER_DT_C4_5
                                                                           : LEARNER_SVM;
}

void FreeMemberSet(MemberSet *s) {
  if (!s->owned) return;
  FreeScalarMatrix(&s->data, s->n);
  FREE(s->labels);
  FREE(s->w);
}

// The dot products of the set's SVM rows (no mask), shared by every label's
// trainer of a set with the same values: an SVM member's rows are mostly the
// set's, so its kernel table takes their dot products from here instead of
// computing them (a member may not find them: table NULL).
// Beside it, the kept dot products of the members' numbered support vectors with
// the set's rows (numbered, NULL when the rows do not allow it), and the set's
// node rows, which the members' trainings take instead of building their own.
struct SetDots {
  KernelTable *table;
  SupportVectorDots *numbered;
  SetSupportVectorRows *rows;
};
SharedSetPlace shared_set_dots;

// The node rows of the set's rows under no mask, each of n_features + 1 nodes,
// released with FREE.
std::vector<svm_node *> NodeRowsOf(double *const *data, int n, int n_features) {
  std::vector<svm_node *> rows(n);
  for (int i = 0; i < n; i++) {
    ALLOCATE(rows[i], n_features + 1);
    BuildSupportVectorRow(rows[i], n_features + 1, data[i], nullptr, n_features, nullptr);
  }
  return rows;
}

void *BuildSetDots(const EnsembleSet &s) {
  SetSupportVectorRows *rows = CreateSetSupportVectorRows(s.data, s.n, s.n_features);
  SetDots *dots = new SetDots{KernelTable::CreateDots(s.n, rows->rows.data()),
                              CreateSupportVectorDots(s.n, rows->rows.data()), rows};
  return dots;
}

void FreeSetDots(void *value, int) {
  SetDots *dots = static_cast<SetDots *>(value);
  delete dots->table;
  FreeSupportVectorDots(dots->numbered);
  FreeSetSupportVectorRows(dots->rows);
  delete dots;
}

// The kept dot products of numbered support vectors with the rows SVM members
// answer after training (the test rows under binary relevance), shared by every
// label's ensemble answering rows of the same values.
SharedSetPlace answered_rows_dots;

void *BuildAnsweredRowsDots(const EnsembleSet &s) {
  std::vector<svm_node *> rows = NodeRowsOf(s.data, s.n, s.n_features);
  SupportVectorDots *dots = CreateSupportVectorDots(s.n, rows.data());
  for (svm_node *row : rows) FREE(row);
  return dots;
}

void FreeAnsweredRowsDots(void *value, int) {
  FreeSupportVectorDots(static_cast<SupportVectorDots *>(value));
}

// Whether SVM members' tables may take the set's dot products: kernels of dot
// products over a set whose table stays within the tables' bound.
bool MembersTakeSetDots(const GlobalParameters *params, int n) {
  const int kernel = params->kernel;
  return svm_fills_from_set_dots && svm_kernel_tables && n > 1 &&
         (kernel == LINEAR || kernel == POLY || kernel == RBF || kernel == SIGMOID) &&
         static_cast<double>(n) * n * sizeof(double) <= static_cast<double>(kKernelTableBytes);
}

// Whether each of the n rows stores every value as an SVM row, found out once
// for every SVM member that answers them (into *flags, left as it is when full).
const unsigned char *RowsStoringEveryValue(double *const *rows, int n, int n_features,
                                           std::vector<unsigned char> *flags) {
  if (flags->empty()) {
    flags->resize(n > 0 ? n : 1);
    for (int i = 0; i < n; i++) (*flags)[i] = SupportVectorRowStoresEveryValue(rows[i], n_features);
  }
  return flags->data();
}

// MemberAnswers, with an SVM member's answers taken in batches of rows (*stores_every
// the rows' flags, found out at the first), their dot products from the set's table
// where the trainer holds one (dots) and the member's support vectors are rows of it.
// With the member's support vectors' numbers, those with kept dot products take
// them by number (and the rows' flags, read only by the rows' own products, are
// not found out for them).
void AnswersOfMember(const GlobalParameters *params, int base, LearnerModel *member,
                     const EnsembleSet &set, int *classes, double *scores,
                     std::vector<unsigned char> *stores_every, const SetDots *dots,
                     const int *numbers) {
  SupportVectorDots *numbered = dots != nullptr ? dots->numbered : nullptr;
  if (base == LEARNER_SVM &&
      SupportVectorMachineOutputsOfRows(
          member->svm, set.data, set.n, set.n_features, set.n_classes, classes, scores,
          numbered != nullptr && numbers != nullptr
              ? nullptr
              : RowsStoringEveryValue(set.data, set.n, set.n_features, stores_every),
          dots != nullptr ? dots->table : nullptr, numbered, numbers))
    return;
  MemberAnswers(params, base, member, set, classes, scores);
}

}  // namespace

HybridEnsemble *TrainWeightedHybridEnsemble(const GlobalParameters *params, double **data, int n,
                                            const int *labels, int n_features, int n_classes,
                                            int **sparse, const int *subset, const int *features) {
  RefuseUnlessTwoClasses(n_classes,
                         "TrainWeightedHybridEnsemble only valid for two class problems");
  RefuseSparseData(sparse, "Sparse format for TrainWeightedHybridEnsemble method");
  RefusePartialInstanceMask(subset, n, "TrainWeightedHybridEnsemble for subset selection");
  RefusePartialFeatureMask(features, n_features,
                           "TrainWeightedHybridEnsemble for subspace selection");

  HybridEnsemble *hybrid;
  AllocateOrExit(&hybrid, 1, kTrainer, "hybrid");
  hybrid->T = params->ensemble_size > 0 ? params->ensemble_size : 0;
  const int T = hybrid->T;
  AllocateOrExit(&hybrid->alpha, static_cast<uint32_t>(T), kTrainer, "hybrid->alpha");
  AllocateOrExit(&hybrid->bcs, static_cast<uint32_t>(T), kTrainer, "hybrid->bcs");
  AllocateOrExit(&hybrid->base, static_cast<uint32_t>(T), kTrainer, "hybrid->base");
  AllocateOrExit(&hybrid->sv_numbers, static_cast<uint32_t>(T), kTrainer, "hybrid->sv_numbers");
  for (int t = 0; t < T; t++) {
    hybrid->alpha[t] = 1.0;
    hybrid->bcs[t].any = nullptr;
    hybrid->sv_numbers[t] = nullptr;
  }

  // The trainer's own labels: a class without instances gets one drawn instance,
  // so every member sees two classes; the caller's labels stay as they are.
  std::vector<int> own(labels, labels + n);
  int count[2] = {0, 0};
  for (int i = 0; i < n; i++) count[own[i] == 1]++;
  for (int c = 0; c < 2 && n > 0; c++)
    if (count[c] == 0) {
      own[RandomIndex(0, n)] = c;
      count[c] = 1;
      break;
    }
  const bool balanceable = std::min(count[0], count[1]) > kRebalanceMinimumClass;
  const EnsembleSet set = {data, n, own.data(), n_features, 2, nullptr, nullptr, nullptr};

  double *w, *h_t;
  AllocateOrExit(&w, static_cast<uint32_t>(n), kTrainer, "w");
  AllocateOrExit(&h_t, static_cast<uint32_t>(n), kTrainer, "h_t");
  for (int i = 0; i < n; i++) w[i] = 1.0 / n;
  std::vector<int> classes(n > 0 ? n : 1);
  std::vector<double> scores(2 * (n > 0 ? n : 1));
  std::vector<unsigned char> stores_every;
  const double p1 = params->weighted_hybrid_ensemble_p1;
  const double p2 = params->weighted_hybrid_ensemble_p2;
  // Every balancing of the set searches its rows' SMOTE neighbours among the same
  // rows: each row's list is searched once, walked from the distances between the
  // rows, computed and ordered when first needed and shared by every label's set
  // under binary relevance.
  HeldDistances held;
  RandomBalanceNeighbours neighbours;
  bool distances_held = false;
  // Every round resamples rows of the set and synthetic rows between them: tree
  // members read the set's column index (shared by every label of binary
  // relevance) extended by the synthetic rows drawn alone, instead of an index of
  // a copied set; the other members read the places' rows, copied from no one.
  // The rows are only read: the distances and the index are held by one
  // fingerprint of the set.
  const SharedSetTold told = TellSharedSetFingerprint(set);
  DTColumns *columns = hybrid_trees_read_set_index && T > 0 &&
                               params->weighted_hybrid_ensemble_dt_probability > 0.0 &&
                               TreeMembersReadColumns(params, LEARNER_DT_C4_5, n)
                           ? HoldSharedColumns(set)
                           : nullptr;
  // Synthetic rows differ from their first end only where one of the ends lists an
  // entry of the index, and only those drawn into a round's sample are written.
  neighbours.columns = columns;
  BalancedPlaces b;
  b.defer = columns != nullptr;
  PlacesRound round;
  // Held at the first SVM member, and referred to the tables made on this thread.
  SetDots *dots = nullptr;
  bool dots_held = false;
  const KernelTable *referred = nullptr;
  const SetSupportVectorRows *referred_rows = nullptr;
  auto ReferSetDotsBefore = [&](int base) {
    if (base != LEARNER_SVM || dots_held || !MembersTakeSetDots(params, n)) return;
    dots = static_cast<SetDots *>(
        HoldSharedSetValue(&shared_set_dots, set, BuildSetDots, FreeSetDots));
    dots_held = true;
    referred = KernelTable::ReferDots(dots != nullptr ? dots->table : nullptr);
    // The set's node rows are found by their rows' addresses: taken only when
    // they were built over this very set's rows (a set of equal values held
    // from before may lie elsewhere, and other rows at its addresses).
    bool same_rows = dots != nullptr && static_cast<int>(dots->rows->rows.size()) == n;
    for (int i = 0; i < n && same_rows; i++) {
      const auto at = dots->rows->of.find(data[i]);
      same_rows = at != dots->rows->of.end() && at->second == i;
    }
    referred_rows = ReferSetSupportVectorRows(same_rows ? dots->rows : nullptr);
  };
  // An SVM member's support vectors are numbered once, for its answers here and
  // for those after training.
  auto NumberSupportVectorsOf = [&](int t) {
    if (hybrid->base[t] == LEARNER_SVM && hybrid_numbers_support_vectors)
      hybrid->sv_numbers[t] = NumberSupportVectors(hybrid->bcs[t].svm);
    return hybrid->sv_numbers[t];
  };

  for (int t = 0; t < T; t++) {
    const double u = RandomUniform();
    const bool undersampled = p1 > u;
    const bool rebalanced = !undersampled && p1 + p2 > u && balanceable;
    if (rebalanced && hybrid_keeps_neighbours && !distances_held) {
      held = HoldDistances(set);
      neighbours.order = held.order;
      distances_held = true;
    }
    RandomBalanceNeighbours *kept = hybrid_keeps_neighbours ? &neighbours : nullptr;
    int base;
    if (columns) {
      if (undersampled && balanceable)
        RandomUndersamplePlaces(n, w, own.data(), &b);
      else if (rebalanced)
        RandomBalancePlaces(params, data, n, w, own.data(), n_features, false, kept, &b);
      else
        WholeSetPlaces(n, w, own.data(), &b);
      // As many roulette draws over the places' weights as there are places.
      MemberArrays m{};
      AllocateMemberSample(&m, set, static_cast<int>(b.origin.size()), kTrainer);
      const EnsembleSet places = DrawFromPlaces(data, n_features, &b, &m, &round);
      base = DrawMemberKind(params);
      hybrid->base[t] = base;
      ReferSetDotsBefore(base);
      if (TreeMembersReadColumns(params, base, m.n)) {
        const EnsembleSet extended = GivePlacesColumns(set, columns, kept, &b, &m, &round);
        TrainMember(params, base, m, extended, &hybrid->bcs[t], nullptr);
        KeptMemberAnswers(params, base, &hybrid->bcs[t], m, set, classes.data(), scores.data());
      } else {
        FormDrawnSyntheticRows(data, n_features, kept, m, &b);
        TrainMember(params, base, m, places, &hybrid->bcs[t], nullptr);
        AnswersOfMember(params, base, &hybrid->bcs[t], set, classes.data(), scores.data(),
                        &stores_every, dots, NumberSupportVectorsOf(t));
      }
      FreeMemberArrays(&m);
    } else {
      MemberSet s = {data, own.data(), w, n, false};
      if (undersampled && balanceable) {
        RandomUndersample(data, n, w, own.data(), n_features, &s.data, &s.labels, &s.n, &s.w);
        s.owned = true;
      } else if (rebalanced) {
        AdjustableRandomBalance(params, data, n, w, own.data(), n_features, &s.data, &s.labels,
                                &s.n, &s.w, false, kept);
        s.owned = true;
      }
      // As many roulette draws over the set's weights as it has instances.
      const EnsembleSet drawn = {s.data, s.n, s.labels, n_features, 2, nullptr, nullptr, nullptr};
      MemberArrays m{};
      AllocateMemberArrays(&m, drawn, kTrainer);
      double *cdf;
      AllocateOrExit(&cdf, static_cast<uint32_t>(s.n), kTrainer, "cdf");
      RunningSums(s.w, cdf, s.n);
      DrawMemberArrays(&m, drawn, cdf);
      FREE(cdf);
      base = DrawMemberKind(params);
      hybrid->base[t] = base;
      ReferSetDotsBefore(base);
      TrainMember(params, base, m, drawn, &hybrid->bcs[t], nullptr);
      FreeMemberArrays(&m);
      FreeMemberSet(&s);
      AnswersOfMember(params, base, &hybrid->bcs[t], set, classes.data(), scores.data(),
                      &stores_every, dots, NumberSupportVectorsOf(t));
    }
    double err = 0.0;
    for (int i = 0; i < n; i++) {
      if (classes[i] != own[i]) err += w[i];
      h_t[i] = 2.0 * scores[2 * i + 1] - 1.0;
    }
    const double alpha = LogRatioAlpha(params, err, err >= 0.5, 0.5);
    hybrid->alpha[t] = alpha;
    for (int i = 0; i < n; i++) w[i] *= std::exp(-alpha * (2.0 * own[i] - 1.0) * h_t[i]);
    NormalizeVector(w, n);
  }
  if (dots_held) {
    KernelTable::ReferDots(referred);
    ReferSetSupportVectorRows(referred_rows);
    if (dots != nullptr) ReleaseSharedSetValue(&shared_set_dots);
  }
  if (columns) ReleaseSharedColumns();
  ReleaseDistances(&held);
  RestoreSharedSetFingerprint(told);
  FREE(w);
  FREE(h_t);
  return hybrid;
}

namespace {

// Member t's class of x (the training arrays handed on as the caller gave them).
int MemberClassOf(const GlobalParameters *params, const HybridEnsemble *hybrid, int t,
                  const LearnerQuery &q) {
  return ClassifierOutput(params, hybrid->base[t], q.x, q.F, q.C, q.x_index, q.mask, q.T, q.nT,
                          q.TL, q.TM, &hybrid->bcs[t], q.y, nullptr, -1, q.TI, nullptr);
}

// The answer of the weighted vote `score` (n_classes summed alphas), see HybridOutput.
int VoteAnswer(const double *score, int n_classes, int true_label, double *probabilities,
               double *margin) {
  const int answer = IndexOfMaximumOfScalarVector(score, n_classes);
  if (margin) *margin = ScoreMargin(score, n_classes, answer, true_label);
  if (probabilities) {
    for (int c = 0; c < n_classes; c++) probabilities[c] = score[c];
    NormalizeVector(probabilities, n_classes);
  }
  return answer;
}

// Whether an SVM member may answer rows through its batches: they build the rows of
// dense instances over every feature, as the one-row road does for dense rows under
// no mask or a mask keeping every feature.
bool RowsAnswerInBatches(const LearnerQuery &q, int *const *x_index, int n) {
  for (int i = 0; x_index != nullptr && i < n; i++)
    if (x_index[i] != nullptr) return false;
  for (int f = 0; q.mask != nullptr && f < q.F; f++)
    if (q.mask[f] == 0) return false;
  return true;
}

// The two-class outputs of rows (see LearnerTwoClassRowsOp): each member answers
// every row before the next member, an SVM member through its batches over the
// packed support vectors; each row's alphas are added in member order, as one row
// at a time adds them.
bool HybridTwoClassOutputsOfRows(const GlobalParameters *params, const LearnerRow &,
                                 const LearnerQuery &q, double *const *x, int *const *x_index,
                                 int n, const LearnerModel *, void *const *ensemble, int *classes,
                                 double *scores) {
  const HybridEnsemble *hybrid = static_cast<const HybridEnsemble *>(*ensemble);
  const int C = q.C;
  const size_t rows = n > 0 ? static_cast<size_t>(n) : 1;
  std::vector<double> score(rows * C, 0.0), probabilities(rows * C);
  std::vector<int> member(rows);
  const bool batches = RowsAnswerInBatches(q, x_index, n);
  std::vector<unsigned char> stores_every;
  // Members with numbered support vectors take their dot products with the rows
  // from one store of the rows' (held while they answer).
  bool numbered = false;
  for (int t = 0; t < hybrid->T && hybrid->sv_numbers != nullptr; t++)
    numbered = numbered || hybrid->sv_numbers[t] != nullptr;
  SupportVectorDots *dots = nullptr;
  if (batches && numbered && hybrid_numbers_support_vectors && n > 1) {
    const EnsembleSet rows = {
        const_cast<double **>(x), n, nullptr, q.F, C, nullptr, nullptr, nullptr};
    dots = static_cast<SupportVectorDots *>(
        HoldSharedSetValue(&answered_rows_dots, rows, BuildAnsweredRowsDots, FreeAnsweredRowsDots));
  }
  for (int t = 0; t < hybrid->T; t++) {
    const int *numbers = hybrid->sv_numbers != nullptr ? hybrid->sv_numbers[t] : nullptr;
    const bool batched =
        batches && hybrid->base[t] == LEARNER_SVM &&
        SupportVectorMachineOutputsOfRows(hybrid->bcs[t].svm, const_cast<double **>(x), n, q.F, C,
                                          member.data(), probabilities.data(),
                                          dots != nullptr && numbers != nullptr
                                              ? nullptr
                                              : RowsStoringEveryValue(x, n, q.F, &stores_every),
                                          nullptr, dots, numbers);
    for (int i = 0; i < n && !batched; i++) {
      LearnerQuery one = q;
      one.x = x[i];
      one.x_index = x_index != nullptr ? x_index[i] : nullptr;
      member[i] = MemberClassOf(params, hybrid, t, one);
    }
    for (int i = 0; i < n; i++)
      if (member[i] >= 0 && member[i] < C)
        score[static_cast<size_t>(i) * C + member[i]] += hybrid->alpha[t];
  }
  if (dots != nullptr) ReleaseSharedSetValue(&answered_rows_dots);
  for (int i = 0; i < n; i++) {
    std::vector<double> v(C, 0.0);
    classes[i] = VoteAnswer(&score[static_cast<size_t>(i) * C], C, q.y, v.data(), nullptr);
    scores[i] = TwoClassScoreOfProbabilities(v.data());
  }
  return true;
}

}  // namespace

int HybridOutput(const GlobalParameters *params, const HybridEnsemble *hybrid, const double *x,
                 int n_features, int n_classes, const int *x_index, const int *features,
                 double **train_data, int n_train, const int *train_labels, const int *train_subset,
                 int true_label, int **train_sparse, double *probabilities, double *margin) {
  std::vector<double> score(n_classes > 0 ? n_classes : 1, 0.0);
  const LearnerQuery q = {x,       n_features,   n_classes,    x_index,      features,   train_data,
                          n_train, train_labels, train_subset, train_sparse, true_label, nullptr,
                          -1};
  for (int t = 0; t < hybrid->T; t++) {
    const int c = MemberClassOf(params, hybrid, t, q);
    if (c >= 0 && c < n_classes) score[c] += hybrid->alpha[t];
  }
  return VoteAnswer(score.data(), n_classes, true_label, probabilities, margin);
}

void FreeHybrid(HybridEnsemble *hybrid, const GlobalParameters *params, int n_classes,
                int n_features) {
  FREE(hybrid->alpha);
  for (int t = 0; t < hybrid->T; t++)
    ClassifierFree(params, &hybrid->bcs[t], hybrid->base[t], n_classes, n_features, nullptr);
  for (int t = 0; t < hybrid->T && hybrid->sv_numbers != nullptr; t++)
    if (hybrid->sv_numbers[t] != nullptr) FREE(hybrid->sv_numbers[t]);
  if (hybrid->sv_numbers != nullptr) FREE(hybrid->sv_numbers);
  FREE(hybrid->base);
  FREE(hybrid->bcs);
}

void HybridKappaError(const GlobalParameters *params, const HybridEnsemble *hybrid, int n_features,
                      int n_classes, int **sparse, const int *features, double **data, int n,
                      const int *labels, double *kappa, double *error, const char *file_name,
                      bool append) {
  const int T = hybrid->T;
  const EnsembleSet set = {data, n, labels, n_features, n_classes, sparse, nullptr, features};
  int **predictions = nullptr;
  AllocateIntegerMatrix(&predictions, T, n);
  for (int t = 0; t < T; t++)
    for (int i = 0; i < n; i++)
      predictions[t][i] = MemberClass(params, hybrid->base[t], &hybrid->bcs[t], set, features, i);
  KappaErrorOfPredictions(predictions, T, n, labels, n_classes, kappa, error, file_name, append);
  FreeIntegerMatrix(&predictions, T);
}

// ---- The record of the learner table ----------------------------------------------

namespace {

// The frame's record with the road for many rows.
constexpr LearnerFamily HybridFamily() {
  LearnerFamily family = EnsembleFamily(
      "WHMBoost", TrainFrameLearner<TrainWeightedHybridEnsemble>, FrameLearnerOutput<HybridOutput>,
      FrameLearnerMargin<HybridOutput>, FreeFrameLearner<FreeHybrid>);
  family.two_class_rows = HybridTwoClassOutputsOfRows;
  return family;
}

}  // namespace

const LearnerFamily kHybridEnsembleLearners = HybridFamily();
