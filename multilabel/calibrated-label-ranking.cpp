// Calibrated label ranking (Fürnkranz, Hüllermeier, Loza Mencía and Brinker,
// "Multilabel classification via calibrated label ranking", Machine Learning 2008)
// and the two-stage voting methods built on its models (Madjarov, Gjorgjevikj and
// Džeroski, "Two stage architecture for multi-label learning", Pattern
// Recognition 2012).
//
// CLR trains L "virtual" models (label l against a calibration label that splits
// relevant from irrelevant labels) and L(L-1)/2 pairwise models, the pair (j, i)
// on the instances where exactly one of the two labels is relevant. Every model
// votes; a label is predicted when it beats the calibration label's votes.
// Two-stage voting asks the pairwise models only about pairs of labels that the
// virtual models already consider present. TSCCM and TSPCCM append the virtual
// scores (all L, or the pair's two) to the features the pairwise models see.
#include "multilabel/calibrated-label-ranking.h"

#include <cstdio>

#include "core/error.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/vector.h"
#include "core/random.h"
#include "multilabel/appended-features.h"
#include "multilabel/label-models.h"
#include "multilabel/ml-method-family.h"
#include "single/learner.h"

namespace {

constexpr const char *kTrainer = "TrainCalibratedLabelRankingModels";

// The pair (j, i), j < i, whose number is p.
void PairOfNumber(int p, int *i, int *j) {
  int row = 1;
  while (TriangularOrder(row + 1, 0) <= p) row++;
  *i = row;
  *j = p - TriangularOrder(row, 0);
}

// Everything one training shares between its parallel iterations (read only
// inside the loops, except the model slots, maks bytes and rows each iteration
// owns).
struct CLRTraining {
  const GlobalParameters *params;
  double **rows;  // working rows (TSCCM: extended by the L virtual scores)
  int **index;    // their index rows, NULL for dense data
  int n, L, features;
  int **Y;    // L x n: 1 when label l is relevant for instance k
  int *mask;  // features + L entries
  bool cross_validate;
  int *S;
  int **label_selection;
  double **score;  // TSPCCM: n x L virtual scores, else NULL
  bool tsccm, tspccm;
  CLRClassifier *clr;
};

void TrainVirtualModel(const CLRTraining &t, int l) {
  int *targets;
  AllocateOrExit(&targets, static_cast<uint32_t>(t.n), kTrainer, "b_labels");
  CopyIntegerVector(t.Y[l], targets, t.n);
  int *subset = MakeLabelSubset(t.params, t.label_selection, t.S, l, t.n, targets);
  if (t.params->show_progress > 1) {
    printf("CLR training VIRTUAL model %*d/%d for label %*d\r", CounterWidth(t.L), l + 1, t.L,
           CounterWidth(t.L), l + 1);
  }
  fflush(stdout);
  TrainTwoClassLabelModel(t.params, t.clr->base, t.rows, t.n, targets, t.features, t.index, t.mask,
                          subset, t.cross_validate, &t.clr->models[0][l], &t.clr->ensembles[0][l]);
  FREE(targets);
  FREE(subset);
}

// Trains the model of pair number p on the instances where exactly one of its
// labels is relevant (class 1 = the later label i), or marks the pair untrained
// when there is none.
void TrainPairModel(const CLRTraining &t, int p) {
  int i, j;
  PairOfNumber(p, &i, &j);
  int count = 0;
  for (int k = 0; k < t.n; k++) {
    const bool takes_part = (t.S == nullptr && t.label_selection == nullptr) ||
                            (t.S != nullptr && t.S[k] != 0) ||
                            (t.label_selection != nullptr &&
                             (t.label_selection[i][k] != 0 || t.label_selection[j][k] != 0));
    if (takes_part && t.Y[i][k] != t.Y[j][k]) count++;
  }
  if (count == 0) {
    t.clr->maks[p] = 0;
    return;
  }
  t.clr->maks[p] = 1;
  double **t_data;
  int **t_index = nullptr;
  int *targets, *subset;
  AllocateOrExit(&t_data, static_cast<uint32_t>(count), kTrainer, "t_data");
  if (t.index != nullptr)
    AllocateOrExit(&t_index, static_cast<uint32_t>(count), kTrainer, "t_index");
  AllocateOrExit(&targets, static_cast<uint32_t>(count), kTrainer, "b_labels");
  AllocateOrExit(&subset, static_cast<uint32_t>(count), "TrainBinaryRelevanceModels", "S");
  int c = 0;
  for (int k = 0; k < t.n; k++) {
    const bool takes_part = (t.S == nullptr && t.label_selection == nullptr) ||
                            (t.S != nullptr && t.S[k] != 0) ||
                            (t.label_selection != nullptr &&
                             (t.label_selection[i][k] != 0 || t.label_selection[j][k] != 0));
    if (!takes_part || t.Y[i][k] == t.Y[j][k]) continue;
    targets[c] = t.Y[i][k];
    subset[c] = 1;
    if (t.tspccm) {
      // Each pair sees its own two appended scores, so its rows are fresh copies.
      int *row_index = nullptr;
      AllocateExtendedInstance(t.rows[k], t.index != nullptr ? t.index[k] : nullptr, t.features, 2,
                               &t_data[c], &row_index, kTrainer, "data[i]", "index[i]");
      const double pair_scores[2] = {t.score[k][j], t.score[k][i]};
      SetAppendedFeatures(t_data[c], row_index, t.features, row_index != nullptr ? row_index[0] : 0,
                          pair_scores, 2, false);
      if (t_index != nullptr) t_index[c] = row_index;
    } else {
      t_data[c] = t.rows[k];
      if (t_index != nullptr) t_index[c] = t.index[k];
    }
    c++;
  }
  ThinLabelSubset(t.params, targets, subset, count);
  const int pairs_and_labels = t.L * (t.L + 1) / 2;
  if (t.params->show_progress > 1) {
    printf("CLR training  binary model %*d/%d for label %*d vs %*d with %*d instances\r",
           CounterWidth(pairs_and_labels), p + 1, pairs_and_labels, CounterWidth(t.L), j + 1,
           CounterWidth(t.L), i + 1, CounterWidth(t.n), count);
  }
  fflush(stdout);
  const int F = t.tsccm ? t.features + t.L : t.tspccm ? t.features + 2 : t.features;
  TrainTwoClassLabelModel(t.params, t.clr->base, t_data, count, targets, F, t_index, t.mask, subset,
                          t.cross_validate, &t.clr->models[i][j], &t.clr->ensembles[i][j]);
  if (t.tspccm) {
    for (int q = 0; q < count; q++) {
      FREE(t_data[q]);
      if (t_index != nullptr) FREE(t_index[q]);
    }
  }
  FREE(t_data);
  if (t_index != nullptr) FREE(t_index);
  FREE(targets);
  FREE(subset);
}

// The L virtual scores of working row k (class-0 oriented, as the learners give
// them) into out.
void VirtualScores(const CLRTraining &t, const int *subspace, int k, double *out) {
  for (int l = 0; l < t.L; l++) {
    Classifier2ClassOutput(t.params, t.clr->base, t.rows[k], t.features, 2,
                           t.index != nullptr ? t.index[k] : nullptr, subspace, t.rows, t.n,
                           nullptr, nullptr, &t.clr->models[0][l], 1, &out[l], t.index,
                           &t.clr->ensembles[0][l]);
  }
}

// Asks one two-class model about x; returns its class (0 or 1) and its score.
int AskModel(const GlobalParameters *params, const CLRClassifier *clr, int row, int slot,
             const double *x, int F, const int *x_index, const int *mask, double **train_data,
             int n_train, int **train_index, double *score) {
  double s = 0.0;
  const int c = Classifier2ClassOutput(params, clr->base, x, F, 2, x_index, mask, train_data,
                                       n_train, nullptr, nullptr, &clr->models[row][slot], 1, &s,
                                       train_index, &clr->ensembles[row][slot]);
  if (score != nullptr) *score = s;
  return c;
}

// Predicted labels: votes strictly above the calibration label's v; then the
// votes normalised into scores.
void FinishVote(double *scores, double v, int L, int *predicted, int *n_predicted,
                bool *classification, bool *ranking) {
  *n_predicted = 0;
  for (int l = 0; l < L; l++) {
    if (scores[l] > v) predicted[(*n_predicted)++] = l;
  }
  *classification = true;
  *ranking = true;
  NormalizeVector(scores, L);
}

}  // namespace

// ---- Exported entry points -------------------------------------------------------

int TriangularOrder(int i, int j) { return i < 2 ? j : i * (i - 1) / 2 + j; }

void TrainCalibratedLabelRankingModels(GlobalParameters *params, double **data, int n, int **labels,
                                       int *n_labels, int L, int features, CLRClassifier *clr,
                                       int *subspace, bool cross_validate, int base, int *S,
                                       int **label_selection, int **index, bool tsccm,
                                       bool tspccm) {
  // The models are asked without training labels, which the nearest-neighbour
  // learners need.
  if (RefusedRowBoundBase(params, base)) {
    OnErrorExit(kInvalidArguments, "CLR classification method");
  }
  if (S != nullptr && label_selection != nullptr) {
    OnErrorExit(kInvalidArguments, "Standard and partial instance selection are incompatible");
  }
  const int P = L * (L - 1) / 2;
  CLRTraining t{};
  t.params = params;
  t.n = n;
  t.L = L;
  t.features = features;
  t.cross_validate = cross_validate;
  t.S = S;
  t.label_selection = label_selection;
  t.tsccm = tsccm;
  t.tspccm = tspccm;
  t.clr = clr;
  t.mask = MakeExtendedMask(subspace, features, L, kTrainer);
  clr->base = base;
  AllocateOrExit(&clr->maks, static_cast<uint32_t>(P), kTrainer, "clr->maks");
  AllocateOrExit(&clr->models, static_cast<uint32_t>(L), kTrainer, "clr->models");
  AllocateOrExit(&clr->ensembles, static_cast<uint32_t>(L), kTrainer, "clr->models");
  for (int i = 0; i < L; i++) {
    // Row 0 holds the L virtual models, row i the i pairwise models (j, i).
    const int slots = i == 0 ? L : i;
    if (i == 0) {
      AllocateOrExit(&clr->models[0], static_cast<uint32_t>(L), kTrainer, "clr->models[0]");
      AllocateOrExit(&clr->ensembles[0], static_cast<uint32_t>(L), kTrainer, "clr->models[0]");
    } else {
      AllocateOrExit(&clr->models[i], static_cast<uint32_t>(i), kTrainer, "clr->models[i]");
      AllocateOrExit(&clr->ensembles[i], static_cast<uint32_t>(i), kTrainer, "clr->ensembles[i]");
    }
    for (int s = 0; s < slots; s++) {
      clr->models[i][s].any = nullptr;
      clr->ensembles[i][s] = nullptr;
    }
  }
  AllocateExtendedRows(data, index, n, features, tsccm ? L : 0, &t.rows, &t.index, kTrainer);
  AllocateIntegerMatrix(&t.Y, L, n);
  for (int l = 0; l < L; l++) FillLabelTargets(labels, n_labels, n, l, t.Y[l]);

  if (!tsccm && !tspccm) {
    // The pairwise models do not depend on the virtual ones here, so all
    // L + L(L-1)/2 models share one parallel loop and keep every core busy.
    ForEachWithMemberState(0, L + P, [&](int q) {
      if (q < L) {
        TrainVirtualModel(t, q);
      } else {
        TrainPairModel(t, q - L);
      }
    });
  } else {
    ForEachWithMemberState(0, L, [&](int l) {
      TrainVirtualModel(t, l);
    });
    if (params->show_progress > 1) printf("\n");
    if (tspccm) AllocateScalarMatrix(&t.score, n, L);
#pragma omp parallel for schedule(dynamic, 1)
    for (int k = 0; k < n; k++) {
      double *s;
      AllocateOrExit(&s, static_cast<uint32_t>(L), kTrainer, "count");
      // The scores come from the unextended row, and only then extend it.
      VirtualScores(t, subspace, k, s);
      if (tsccm) {
        SetAppendedFeatures(t.rows[k], t.index != nullptr ? t.index[k] : nullptr, features,
                            t.index != nullptr ? t.index[k][0] : 0, s, L, false);
      } else {
        CopyScalarVector(s, t.score[k], L);
      }
      FREE(s);
    }
    ForEachWithMemberState(0, P, [&](int p) {
      TrainPairModel(t, p);
    });
  }
  if (params->show_progress > 1) printf("\n");
  fflush(stdout);
  if (tspccm) FreeScalarMatrix(&t.score, n);
  FreeIntegerMatrix(&t.Y, L);
  FreeExtendedRows(&t.rows, &t.index, n);
  FREE(t.mask);
}

void CalibratedLabelRankingClassifyInstance(const GlobalParameters *params, double *x,
                                            int *predicted, double *scores, bool *classification,
                                            bool *ranking, double **train_data, int n_train, int L,
                                            int *n_predicted, int n_features, int *x_index,
                                            const CLRClassifier *clr, int *features,
                                            int **train_index) {
  ZeroVector(scores, nullptr, L);
  double v = 0.0;
  for (int l = 0; l < L; l++) {
    const int c = AskModel(params, clr, 0, l, x, n_features, x_index, features, train_data, n_train,
                           train_index, nullptr);
    if (c != 0) {
      scores[l] += 1.0;
    } else {
      v += 1.0;
    }
  }
  for (int i = 1; i < L; i++) {
    for (int j = 0; j < i; j++) {
      if (!clr->maks[TriangularOrder(i, j)]) continue;
      const int c = AskModel(params, clr, i, j, x, n_features, x_index, features, train_data,
                             n_train, train_index, nullptr);
      scores[c != 0 ? i : j] += 1.0;
    }
  }
  FinishVote(scores, v, L, predicted, n_predicted, classification, ranking);
}

void TwoStageVotingMethodClassifyInstance(const GlobalParameters *params, double *x, int *predicted,
                                          double *scores, bool *classification, bool *ranking,
                                          double **train_data, int n_train, int L, int *n_predicted,
                                          int n_features, int *x_index, const CLRClassifier *clr,
                                          int *features, int **train_index, bool tsccm,
                                          bool tspccm) {
  (void)train_data;  // the models here never need their training rows
  ZeroVector(scores, nullptr, L);
  double v = 0.0;
  double *s;
  ALLOCATE(s, L);
  for (int l = 0; l < L; l++) {
    const int c = AskModel(params, clr, 0, l, x, n_features, x_index, features, nullptr, n_train,
                           train_index, &s[l]);
    if (c != 0) {
      scores[l] += 1.0;
    } else {
      v += 1.0;
    }
  }
  double *q = x;
  int *q_index = x_index;
  int *mask = features;
  const int own_entries = x_index != nullptr ? x_index[0] : 0;
  int F = n_features;
  if (tsccm || tspccm) {
    AllocateExtendedInstance(x, x_index, n_features, L, &q, &q_index,
                             "ClassifierChainClassifyInstance", "q", "q_index");
    if (features != nullptr) {
      mask = MakeExtendedMask(features, n_features, L, "TwoStageVotingMethodClassifyInstance");
    }
    F = tsccm ? n_features + L : n_features + 2;
    // The appended features are the class-0 oriented scores, exactly as training
    // appended them.
    if (tsccm) SetAppendedFeatures(q, q_index, n_features, own_entries, s, L, false);
  }
  const double t = params->ml_tsa_threshold;
  for (int i = 1; i < L; i++) {
    for (int j = 0; j < i; j++) {
      // A label is a candidate when the first stage finds it present: its
      // presence score is the negated class-0 score.
      const bool candidate_i = -s[i] > t, candidate_j = -s[j] > t;
      if (clr->maks[TriangularOrder(i, j)] && candidate_i && candidate_j) {
        if (tspccm) {
          const double pair_scores[2] = {s[j], s[i]};
          SetAppendedFeatures(q, q_index, n_features, own_entries, pair_scores, 2, false);
        }
        const int c = AskModel(params, clr, i, j, q, F, q_index, mask, nullptr, n_train,
                               train_index, nullptr);
        scores[c != 0 ? i : j] += 1.0;
      } else if (candidate_i) {
        scores[i] += 1.0;
      } else if (candidate_j) {
        scores[j] += 1.0;
      }
    }
  }
  FinishVote(scores, v, L, predicted, n_predicted, classification, ranking);
  if (tsccm || tspccm) {
    FREE(q);
    if (q_index != nullptr) FREE(q_index);
    if (features != nullptr) FREE(mask);
  }
  FREE(s);
}

void FreeCalibratedLabelRanking(const GlobalParameters *params, CLRClassifier *clr, int L,
                                int n_features) {
  for (int l = 0; l < L; l++) {
    ClassifierFree(params, &clr->models[0][l], clr->base, 2, n_features, &clr->ensembles[0][l]);
  }
  for (int i = 1; i < L; i++) {
    for (int j = 0; j < i; j++) {
      if (!clr->maks[TriangularOrder(i, j)]) continue;
      ClassifierFree(params, &clr->models[i][j], clr->base, 2, n_features, &clr->ensembles[i][j]);
    }
  }
  for (int i = 0; i < L; i++) {
    FREE(clr->models[i]);
    FREE(clr->ensembles[i]);
  }
  FREE(clr->models);
  FREE(clr->ensembles);
  FREE(clr->maks);
}

// ---- The records of the method table (multilabel/ml-method-family.h) ----

namespace {

// CLR and the two-stage voting methods train and release alike.
void TrainCLRMethod(GlobalParameters *params, const MLMethodRow &row, const MLTrainingCall &c) {
  TrainCalibratedLabelRankingModels(
      params, c.data, c.n, c.labels, c.n_labels, c.L, c.features, &c.model->clr, c.subspace,
      params->cross_validate_hyper_parameters, params->clr_classification_model, c.S,
      c.label_selection, c.index, row.id == ML_TSCCM, row.id == ML_TSPCCM);
}
void ClassifyCLRMethod(const GlobalParameters *params, const MLMethodRow &,
                       const MLClassifyCall &c) {
  CalibratedLabelRankingClassifyInstance(
      params, c.x, c.predicted, c.scores, c.classification, c.ranking, c.train_data, c.n_train, c.L,
      c.n_predicted, c.features, c.x_index, &c.model->clr, c.subspace, c.train_index);
}
void FreeCLRMethod(GlobalParameters *params, const MLMethodRow &, MLClassifier *model, int L,
                   int features, int, MLEnsemble *) {
  FreeCalibratedLabelRanking(params, &model->clr, L, features);
}

void ClassifyTwoStageVotingMethod(const GlobalParameters *params, const MLMethodRow &row,
                                  const MLClassifyCall &c) {
  TwoStageVotingMethodClassifyInstance(params, c.x, c.predicted, c.scores, c.classification,
                                       c.ranking, c.train_data, c.n_train, c.L, c.n_predicted,
                                       c.features, c.x_index, &c.model->clr, c.subspace,
                                       c.train_index, row.id == ML_TSCCM, row.id == ML_TSPCCM);
}

}  // namespace

const MLMethodFamily kCLRMethods = {
    "CLR",       TrainCLRMethod, ClassifyCLRMethod, FreeCLRMethod, ML_BIPARTITION_AND_RANKING,
    kNoRefusal};
const MLMethodFamily kTwoStageVotingMethods = {"two-stage voting",           TrainCLRMethod,
                                               ClassifyTwoStageVotingMethod, FreeCLRMethod,
                                               ML_BIPARTITION_AND_RANKING,   kNoRefusal};
