// The single-learner interface: one switch per operation on the learner id, with
// the ids outside the table handled before the switch and no default branch, so a
// learner left out of a dispatcher is a compile-time warning.
//
// Learners of other folders that are not built yet (some of the ensembles) end the
// run with status 1 and their name.
#include "single/learner.h"

#include <cstdio>
#include <mutex>
#include <vector>

#include "core/error.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/vector.h"
#include "data/sampling.h"
#include "ensembles/adaboost-m2.h"
#include "ensembles/adaboost.h"
#include "ensembles/bagging.h"
#include "ensembles/binary-adaboost.h"
#include "ensembles/bites.h"
#include "ensembles/cost-sensitive.h"
#include "ensembles/ensemble.h"
#include "ensembles/featureboost.h"
#include "ensembles/filterboost.h"
#include "ensembles/floatboost.h"
#include "ensembles/logitboost.h"
#include "ensembles/mpboost.h"
#include "ensembles/output-codes.h"
#include "ensembles/pruning.h"
#include "ensembles/random-subspace.h"
#include "selection/cnn-family.h"
#include "single/bp-network.h"
#include "single/coding.h"
#include "single/elm.h"
#include "single/gaussian-nb.h"
#include "single/knn-cv.h"
#include "single/knn.h"
#include "single/logistic-regression.h"
#include "single/naive-bayes.h"
#include "single/reverse-knn.h"
#include "svm/svm-adapter.h"
#include "svm/svm-grid-search.h"
#include "svm/svm.h"
#include "trees/c45-adapter.h"
#include "trees/c45-grid.h"
#include "trees/c45-state.h"
#include "trees/forest-learners.h"
#include "trees/tree-learners.h"

namespace {

// The ids of the table; ids above 112 (and negative ones) name no learner.
bool NamesLearner(int id) { return id >= 0 && id < n_classifier; }

// A learner whose code lives in a folder that is not built yet.
[[noreturn]] void NotYetBuilt(int id) { OnErrorExit(kNotYetImplemented, learner[id]); }

// The training arguments every trainer receives, after the training-size cap.
struct TrainingSet {
  double **rows;
  int n;
  const int *labels;
  int F;
  int C;
  int **index;
  const int *mask;
  const int *instance_mask;
};

// One instance to apply a model to.
struct Query {
  const double *x;
  int F;
  int C;
  const int *x_index;
  const int *mask;
};

// ---- Base learners of this folder ------------------------------------------------
// Each learner has a trainer, an output (v may be NULL), a margin and a release.

void TrainELMLearner(const GlobalParameters *o, const TrainingSet &t, LearnerModel *m) {
  ALLOCATE(m->elm, 1);
  CreateAndInitializeELM(o, m->elm, t.F, t.C);
  TrainELM(m->elm, t.rows, t.labels, t.n, t.F, t.C, t.instance_mask, t.mask, t.index);
}
int ELMLearnerOutput(const GlobalParameters *, const LearnerModel *m, const Query &q, double *v) {
  return ELMPredictClass(m->elm, q.x, q.F, q.C, q.mask, v, q.x_index);
}
double ELMLearnerMargin(const GlobalParameters *, const LearnerModel *m, const Query &q, int y) {
  return ELMMargin(m->elm, q.x, q.F, q.C, q.mask, y, q.x_index);
}
void FreeELMLearner(const GlobalParameters *, LearnerModel *m, int C, int) {
  DestroyELM(m->elm, C);
  FREE(m->elm);
}

void TrainMLPLearner(const GlobalParameters *o, const TrainingSet &t, LearnerModel *m) {
  m->mlp = TrainMultiLayerPerceptron(o, t.rows, t.n, t.C, t.F, t.labels, t.mask, t.instance_mask,
                                     t.index);
}
int MLPLearnerOutput(const GlobalParameters *o, const LearnerModel *m, const Query &q, double *v) {
  std::vector<double> scratch(q.C > 0 ? q.C : 1);
  return NetworkActualOutput(o, m->mlp, q.x, v ? v : scratch.data(), q.C, q.x_index);
}
double MLPLearnerMargin(const GlobalParameters *o, const LearnerModel *m, const Query &q, int y) {
  return MLPMargin(o, m->mlp, q.x, q.C, y, q.x_index);
}
void FreeMLPLearner(const GlobalParameters *o, LearnerModel *m, int C, int) {
  FreeClassifier(o, m->mlp, C);
  FREE(m->mlp);
}

void TrainNBCLearner(const GlobalParameters *o, const TrainingSet &t, LearnerModel *m) {
  ALLOCATE(m->nbc, 1);
  TrainNBCClassifier(o, m->nbc, t.n, t.labels, t.F, t.rows, t.C, t.instance_mask, t.index);
}
int NBCLearnerOutput(const GlobalParameters *, const LearnerModel *m, const Query &q, double *v) {
  return NBCOutput(m->nbc, q.x, q.F, q.C, v, q.mask, q.x_index);
}
double NBCLearnerMargin(const GlobalParameters *, const LearnerModel *m, const Query &q, int y) {
  return NBCMargin(m->nbc, q.x, q.F, q.C, q.mask, y, q.x_index);
}
void FreeNBCLearner(const GlobalParameters *, LearnerModel *m, int C, int F) {
  FreeNBC(m->nbc, F, C);
  FREE(m->nbc);
}

void TrainGaussianNBCLearner(const GlobalParameters *, const TrainingSet &t, LearnerModel *m) {
  ALLOCATE(m->gnbc, 1);
  TrainGaussianNBCClassifier(m->gnbc, t.n, t.labels, t.F, t.rows, t.C, t.instance_mask, t.index);
}
int GaussianNBCLearnerOutput(const GlobalParameters *o, const LearnerModel *m, const Query &q,
                             double *v) {
  return GaussianNBCOutput(o, m->gnbc, q.x, q.F, q.C, v, q.mask, q.x_index);
}
double GaussianNBCLearnerMargin(const GlobalParameters *o, const LearnerModel *m, const Query &q,
                                int y) {
  return GaussianNBCMargin(o, m->gnbc, q.x, q.F, q.C, q.mask, y, q.x_index);
}
void FreeGaussianNBCLearner(const GlobalParameters *, LearnerModel *m, int C, int) {
  GaussianFreeNBC(m->gnbc, C);  // releases the record too
  m->gnbc = nullptr;
}

void TrainLRLearner(const GlobalParameters *o, const TrainingSet &t, LearnerModel *m) {
  ALLOCATE(m->lr, 1);
  TrainLogisticRegressionClassifier(o, m->lr, t.n, t.labels, t.F, t.rows, t.C, t.instance_mask,
                                    t.mask, t.index);
}
int LRLearnerOutput(const GlobalParameters *, const LearnerModel *m, const Query &q, double *v) {
  return LROutput(m->lr, q.x, q.F, q.C, v, q.mask, q.x_index);
}
double LRLearnerMargin(const GlobalParameters *, const LearnerModel *m, const Query &q, int y) {
  return LRMargin(m->lr, q.x, q.F, q.C, q.mask, y, q.x_index);
}
void FreeLRLearner(const GlobalParameters *, LearnerModel *m, int, int) {
  FreeLR(m->lr);
  FREE(m->lr);
}

// ---- Support vector machines (svm/) and C4.5 (trees/) -------------------------------

// The SVM adapter takes writable options and arrays it does not change.
svm_model *TrainSVMLearner(const GlobalParameters *options, const TrainingSet &t) {
  GlobalParameters copy = *options;
  return TrainSupportVectorMachine(&copy, t.rows, const_cast<int *>(t.mask), t.n,
                                   const_cast<int *>(t.labels), t.F,
                                   const_cast<int *>(t.instance_mask), t.index);
}
// Class of x; the class comes from the probability estimates (into v, or into a
// scratch vector when v is NULL).
int SVMLearnerOutput(const LearnerModel *m, const Query &q, double *v) {
  std::vector<double> scratch(q.C > 0 ? q.C : 1);
  return SupportVectorMachineOutput(m->svm, const_cast<double *>(q.x), q.F,
                                    const_cast<int *>(q.mask), const_cast<int *>(q.x_index),
                                    v ? v : scratch.data());
}
int SVMLearnerTwoClassOutput(const LearnerModel *m, const Query &q, double *score) {
  return SupportVectorMachine2ClassOutput(m->svm, const_cast<double *>(q.x), q.F, score,
                                          const_cast<int *>(q.mask), 0,
                                          const_cast<int *>(q.x_index));
}
double SVMLearnerMargin(const LearnerModel *m, const Query &q, int y) {
  return SupportVectorMachineMargin(m->svm, const_cast<double *>(q.x), y, const_cast<int *>(q.mask),
                                    q.C, q.F, const_cast<int *>(q.x_index));
}

// The two-class score of C4.5 is the difference of the class weights that the
// classification leaves in the inducer's module state, so the lock is held from
// the classification to the read.
int C45TwoClassOutput(const LearnerModel *m, const Query &q, double *score) {
  std::lock_guard<std::recursive_mutex> hold(C45ModuleLock());
  double scratch[2];
  const int cls = C45OutputValues(m->c45, q.x, q.mask, q.F, 2, scratch);
  *score = static_cast<double>(c45::ClassSum[0]) - static_cast<double>(c45::ClassSum[1]);
  return cls;
}

// ---- k-NN family -------------------------------------------------------------------

KNNModel *NewKNNModel() {
  KNNModel *model = nullptr;
  AllocateOrExit(&model, 1, "ClassifierTraining", "learner->knn");
  *model = KNNModel{};
  return model;
}

// Rows of a lazy model's training set to consult: the model's own count, never
// more than the caller hands over (a model trained on a capped sample records the
// sample's size).
int LazyCount(const KNNModel *m, int nT) { return m->n < nT ? m->n : nT; }

int KNNVote(const KNNModel *m, int k, const Query &q, double **T, int nT, const int *TL,
            const int *TM, int **TI, int **cache, int cache_row, int *votes) {
  std::vector<int> neighbours(k > 0 ? k : 1);
  return kNNCategory(q.x, T, q.mask, LazyCount(m, nT), k, q.F, TL, q.C, neighbours.data(), TM,
                     votes, cache, cache_row, TI, q.x_index);
}

void FreeKNNModel(LearnerModel *model) {
  if (model->knn == nullptr) OnErrorExit(kMemoryError, "Attempt to free NULL pointer");
  FREE(model->knn);
}

void FreeReverseKNNModel(LearnerModel *model) {
  if (model->knn == nullptr || model->knn->distance_to_furthest_neighbor == nullptr)
    OnErrorExit(kMemoryError, "Attempt to free NULL pointer");
  FREE(model->knn->distance_to_furthest_neighbor);
  FREE(model->knn);
}

// The k a k-NN-family model votes with: 1 for 1-NN whatever the model holds.
int ModelK(int id, const KNNModel *m) { return id == LEARNER_1_NN ? 1 : m->k; }

// Votes of the k-NN family copied into v (C doubles).
void VotesToScores(const std::vector<int> &votes, double *v, int C) {
  for (int c = 0; c < C; c++) v[c] = votes[c];
}

// The training set after the training-size cap, and what it must release.
struct CappedSet {
  TrainingSet set;
  double **rows = nullptr;
  int *labels = nullptr;
  int *list = nullptr;
  int **index = nullptr;
  int *instance_mask = nullptr;
  std::vector<double> weights;
};

// Draws the class-stratified sample of "Maximum number of instances for training"
// instances when 0 < m < n. The instance mask and the weights of the sample are
// taken from the sampled instances, so every array the trainer sees belongs to
// the sample.
bool DrawTrainingCap(const GlobalParameters *options, const TrainingSet &in, const double *weights,
                     CappedSet *out) {
  const int m = options->maximum_number_of_instances_for_training;
  out->set = in;
  if (m == 0 || m >= in.n || m < 0) return false;
  StratifiedRandomSample(in.rows, in.n, in.labels, &out->rows, &out->labels, m, in.C, &out->list,
                         in.index, in.index ? &out->index : nullptr);
  if (in.instance_mask) {
    ALLOCATE(out->instance_mask, m);
    for (int i = 0; i < m; i++) out->instance_mask[i] = in.instance_mask[out->list[i]];
  }
  if (weights) {
    out->weights.resize(m);
    for (int i = 0; i < m; i++) out->weights[i] = weights[out->list[i]];
  }
  out->set.rows = out->rows;
  out->set.labels = out->labels;
  out->set.n = m;
  out->set.index = in.index ? out->index : nullptr;
  out->set.instance_mask = out->instance_mask;
  return true;
}

void ReleaseTrainingCap(CappedSet *capped) {
  FREE(capped->rows);
  FREE(capped->labels);
  FREE(capped->list);
  if (capped->index) FREE(capped->index);
  if (capped->instance_mask) FREE(capped->instance_mask);
}

bool SlotsEmpty(const LearnerModel *model, void *const *ensemble) {
  return (model == nullptr || model->any == nullptr) &&
         (ensemble == nullptr || *ensemble == nullptr);
}

}  // namespace

bool IsEnsemble(int id) {
  return (id >= 25 && id <= 44) || (id >= 46 && id <= 90) || (id >= 92 && id <= 103) ||
         (id >= 105 && id <= 108);
}

void ClassifierTraining(const GlobalParameters *options, int id, double **rows, int n,
                        const int *labels, int F, int C, int **index, const int *mask,
                        const int *instance_mask, bool release, LearnerModel *model,
                        void **ensemble, const double *weights) {
  const TrainingSet given = {rows, n, labels, F, C, index, mask, instance_mask};
  CappedSet capped;
  const bool sampled = DrawTrainingCap(options, given, weights, &capped);
  // The ensemble slot and the weights reach only learners of other folders.
  (void)ensemble;
  if (NamesLearner(id)) {
    const TrainingSet &set = capped.set;
    switch (static_cast<LearnerId>(id)) {
      case LEARNER_SVM:
        model->svm = TrainSVMLearner(options, set);
        break;
      case LEARNER_K_NN:
        model->knn = NewKNNModel();
        model->knn->k = options->k_nn_k;
        model->knn->n = set.n;
        break;
      case LEARNER_C4_5:
        if (set.index) OnErrorExit(kNotYetImplemented, "Sparse data for C4.5");
        model->c45 = TrainC45(options, set.rows, set.mask, set.n, set.labels, set.F, release,
                              set.instance_mask, set.C);
        break;
      case LEARNER_ELM:
        TrainELMLearner(options, set, model);
        break;
      case LEARNER_MLP:
        TrainMLPLearner(options, set, model);
        break;
      case LEARNER_NBC:
        TrainNBCLearner(options, set, model);
        break;
      case LEARNER_DT_ACCURACY:
      case LEARNER_IBT:
        model->dt = TrainTreeLearner(options, id, set.rows, set.n, set.labels, set.F, set.C,
                                     set.index, set.mask, set.instance_mask);
        break;
      case LEARNER_RF:
        model->any = TrainForestLearner(options, id, set.rows, set.n, set.labels, set.F, set.C,
                                        set.index, set.mask, set.instance_mask,
                                        sampled && weights ? capped.weights.data() : weights);
        break;
      case LEARNER_1_NN:
        model->knn = NewKNNModel();
        model->knn->k = 1;
        model->knn->n = set.n;
        break;
      case LEARNER_GAUSSIANNBC:
        TrainGaussianNBCLearner(options, set, model);
        break;
      case LEARNER_DT_CART:
      case LEARNER_DT_C4_5:
      case LEARNER_DT_ID3:
        model->dt = TrainTreeLearner(options, id, set.rows, set.n, set.labels, set.F, set.C,
                                     set.index, set.mask, set.instance_mask);
        break;
      case LEARNER_LR:
        TrainLRLearner(options, set, model);
        break;
      case LEARNER_RFOREST:
      case LEARNER_EXTRATREE:
        model->any = TrainForestLearner(options, id, set.rows, set.n, set.labels, set.F, set.C,
                                        set.index, set.mask, set.instance_mask,
                                        sampled && weights ? capped.weights.data() : weights);
        break;
      case LEARNER_SVM_K:
        model->svm = TrainSVMLearner(options, set);
        break;
      case LEARNER_RK_NN:
        model->knn = NewKNNModel();
        ReversekNNTraining(model->knn, set.rows, set.mask, set.n, options->k_nn_k, set.F,
                           set.instance_mask, set.index);
        break;
      case LEARNER_CRAZYTREE:
      case LEARNER_CRAZYOBLIQUETREE:
      case LEARNER_NOISYFOREST:
      case LEARNER_CRAZIESTFOREST:
        model->any = TrainForestLearner(options, id, set.rows, set.n, set.labels, set.F, set.C,
                                        set.index, set.mask, set.instance_mask,
                                        sampled && weights ? capped.weights.data() : weights);
        break;
      case LEARNER_FCNNSVM: {
        // Hart's 1-NN condensation of all n instances replaces any instance mask;
        // it goes into a mask of our own, the caller's (read-only) one is kept.
        std::vector<int> condensed(set.n > 0 ? set.n : 1);
        CondensedNearestNeighborRule(condensed.data(), set.rows, set.n, set.labels, set.F, false,
                                     -1, nullptr, nullptr, 1, set.C, set.index, set.mask);
        TrainingSet reduced = set;
        reduced.instance_mask = condensed.data();
        model->svm = TrainSVMLearner(options, reduced);
        break;
      }
      case LEARNER_OVO:
        model->ocoder = CreateOutputCodingClassifier(options, set.C, true, false);
        OutputCodingTraining(options, set.rows, set.n, set.labels, set.F, set.C, set.index,
                             set.mask, set.instance_mask, release, model);
        break;
      case LEARNER_ADABOOST_M1:
        *ensemble =
            TrainAdaBoostVariant(options, set.rows, set.n, set.labels, set.F, set.C, set.index,
                                 set.instance_mask, set.mask, ADABOOST_FLAG_ADABOOST_M1);
        break;
      case LEARNER_MADABOOST:
        *ensemble =
            TrainAdaBoostVariant(options, set.rows, set.n, set.labels, set.F, set.C, set.index,
                                 set.instance_mask, set.mask, ADABOOST_FLAG_MADABOOST);
        break;
      case LEARNER_MULTIBOOST:
        *ensemble =
            TrainAdaBoostVariant(options, set.rows, set.n, set.labels, set.F, set.C, set.index,
                                 set.instance_mask, set.mask, ADABOOST_FLAG_MULTIBOOST);
        break;
      case LEARNER_BAGGING:
        *ensemble = TrainBagging(options, set.rows, set.n, set.labels, set.F, set.C, set.index,
                                 set.instance_mask, set.mask, false);
        break;
      case LEARNER_GENTLEBOOST:
        *ensemble =
            TrainAdaBoostVariant(options, set.rows, set.n, set.labels, set.F, set.C, set.index,
                                 set.instance_mask, set.mask, ADABOOST_FLAG_GENTLEBOOST);
        break;
      case LEARNER_REWEIGHTBOOST:
        *ensemble =
            TrainAdaBoostVariant(options, set.rows, set.n, set.labels, set.F, set.C, set.index,
                                 set.instance_mask, set.mask, ADABOOST_FLAG_REWEIGHTBOOST);
        break;
      case LEARNER_FLOATBOOST:
        *ensemble = TrainFloatBoost(options, set.rows, set.n, set.labels, set.F, set.C, set.index,
                                    set.instance_mask, set.mask);
        break;
      case LEARNER_FEATUREBOOST:
        *ensemble = TrainFeatureBoostEnsemble(options, set.F, set.rows, set.n, set.labels, set.C,
                                              set.index, set.instance_mask);
        break;
      case LEARNER_ARCING:
        *ensemble =
            TrainAdaBoostVariant(options, set.rows, set.n, set.labels, set.F, set.C, set.index,
                                 set.instance_mask, set.mask, ADABOOST_FLAG_ARCING);
        break;
      case LEARNER_LOGITBOOST:
        *ensemble = TrainLogitBoost(options, set.rows, set.n, set.labels, set.F, set.C, set.index,
                                    set.instance_mask, set.mask);
        break;
      case LEARNER_LEARNINGFROMBITES:
        *ensemble =
            ConstructLearningFromBitesEnsemble(options, set.F, set.rows, set.n, set.labels, set.C,
                                               set.instance_mask, set.mask, set.index);
        break;
      case LEARNER_RSM:
        *ensemble = TrainRandomSubspaceMethod(options, set.rows, set.n, set.labels, set.F, set.C,
                                              set.index, set.instance_mask, set.mask);
        break;
      case LEARNER_FILTERBOOST:
        *ensemble = ConstructFilterBoostEnsemble(options, set.F, set.rows, set.n, set.labels, set.C,
                                                 set.index, set.mask, set.instance_mask);
        break;
      case LEARNER_ADAC1:
        *ensemble = TrainAdaC(options, set.rows, set.n, set.labels, set.F, set.C, set.index,
                              set.instance_mask, set.mask, 1);
        break;
      case LEARNER_ADAC2:
        *ensemble = TrainAdaC(options, set.rows, set.n, set.labels, set.F, set.C, set.index,
                              set.instance_mask, set.mask, 2);
        break;
      case LEARNER_ADAC3:
        *ensemble = TrainAdaC(options, set.rows, set.n, set.labels, set.F, set.C, set.index,
                              set.instance_mask, set.mask, 3);
        break;
      case LEARNER_CSB0:
        *ensemble = TrainCSB(options, set.rows, set.n, set.labels, set.F, set.C, set.index,
                             set.instance_mask, set.mask, 0);
        break;
      case LEARNER_CSB1:
        *ensemble = TrainCSB(options, set.rows, set.n, set.labels, set.F, set.C, set.index,
                             set.instance_mask, set.mask, 1);
        break;
      case LEARNER_CSB2:
        *ensemble = TrainCSB(options, set.rows, set.n, set.labels, set.F, set.C, set.index,
                             set.instance_mask, set.mask, 2);
        break;
      case LEARNER_ADABOOST:
        *ensemble = TrainAdaBoostVariant(options, set.rows, set.n, set.labels, set.F, set.C,
                                         set.index, set.instance_mask, set.mask, ADABOOST_NO_FLAG);
        break;
      case LEARNER_OVA:
        model->ocoder = CreateOutputCodingClassifier(options, set.C, false, true);
        OutputCodingTraining(options, set.rows, set.n, set.labels, set.F, set.C, set.index,
                             set.mask, set.instance_mask, release, model);
        break;
      case LEARNER_DISCRETEADABOOST:
        *ensemble = TrainBinaryAdaBoostVariant(options, set.rows, set.n, set.labels, set.F, set.C,
                                               set.index, set.instance_mask, set.mask,
                                               BINARY_RULE_DISCRETE);
        break;
      case LEARNER_REALADABOOST:
        *ensemble =
            TrainBinaryAdaBoostVariant(options, set.rows, set.n, set.labels, set.F, set.C,
                                       set.index, set.instance_mask, set.mask, BINARY_RULE_REAL);
        break;
      case LEARNER_ADABOOST_NC:
        *ensemble =
            TrainAdaBoostVariant(options, set.rows, set.n, set.labels, set.F, set.C, set.index,
                                 set.instance_mask, set.mask, ADABOOST_FLAG_ADABOOST_NC);
        break;
      case LEARNER_MODESTADABOOST:
        *ensemble =
            TrainBinaryAdaBoostVariant(options, set.rows, set.n, set.labels, set.F, set.C,
                                       set.index, set.instance_mask, set.mask, BINARY_RULE_MODEST);
        break;
      case LEARNER_MPBOOST:
        *ensemble = TrainMPBoost(options, set.rows, set.n, set.labels, set.F, set.C, set.index,
                                 set.instance_mask, set.mask);
        break;
      case LEARNER_ADABOOST_OC:
        *ensemble = TrainAdaBoostOC(options, set.rows, set.n, set.labels, set.F, set.C, 1.0,
                                    set.index, set.instance_mask, set.mask, false);
        break;
      case LEARNER_ADABOOST_ECC:
        *ensemble = TrainAdaBoostOC(options, set.rows, set.n, set.labels, set.F, set.C, 1.0,
                                    set.index, set.instance_mask, set.mask, true);
        break;
      case LEARNER_ADABOOST_M2:
        *ensemble = TrainAdaBoostM1(options, set.rows, set.n, set.labels, set.F, set.C, set.index,
                                    set.instance_mask, set.mask, false);
        break;
      case LEARNER_ECOC:
        *ensemble = TrainECOC(options, set.rows, set.n, set.labels, set.F, set.C, set.index,
                              set.instance_mask, set.mask, false);
        break;
      case LEARNER_ECOC_SPARSE:
        *ensemble = TrainECOC(options, set.rows, set.n, set.labels, set.F, set.C, set.index,
                              set.instance_mask, set.mask, true);
        break;
      case LEARNER_ADABOOST_MH:
        *ensemble = TrainAdaBoostM1(options, set.rows, set.n, set.labels, set.F, set.C, set.index,
                                    set.instance_mask, set.mask, true);
        break;
      case LEARNER_EMPHASISBOOST:
        NotYetBuilt(id);  // ensembles/
      case LEARNER_ADABOOST_M1W:
        *ensemble =
            TrainAdaBoostVariant(options, set.rows, set.n, set.labels, set.F, set.C, set.index,
                                 set.instance_mask, set.mask, ADABOOST_FLAG_ADABOOST_M1W);
        break;
      case LEARNER_BOOSTMA:
        *ensemble =
            TrainAdaBoostVariant(options, set.rows, set.n, set.labels, set.F, set.C, set.index,
                                 set.instance_mask, set.mask, ADABOOST_FLAG_BOOSTMA);
        break;
      case LEARNER_CASCADEVOTING:
        *ensemble = TrainBagging(options, set.rows, set.n, set.labels, set.F, set.C, set.index,
                                 set.instance_mask, set.mask, false);
        break;
      case LEARNER_ADABOOSTEPIC:
        *ensemble = TrainAdaBoostVariant(options, set.rows, set.n, set.labels, set.F, set.C,
                                         set.index, set.instance_mask, set.mask, ADABOOST_NO_FLAG);
        EnsembleEPICPrune(options, id, ensemble, set.rows, set.n, set.labels, options->epic_p,
                          set.F, set.C, set.index, set.instance_mask, set.mask);
        break;
      case LEARNER_AVEBOOST:
        *ensemble =
            TrainAdaBoostVariant(options, set.rows, set.n, set.labels, set.F, set.C, set.index,
                                 set.instance_mask, set.mask, ADABOOST_FLAG_AVEBOOST);
        break;
      case LEARNER_A_BOOSTING:
        *ensemble =
            TrainAdaBoostVariant(options, set.rows, set.n, set.labels, set.F, set.C, set.index,
                                 set.instance_mask, set.mask, ADABOOST_FLAG_A_BOOSTING);
        break;
      case LEARNER_VOTING_BOOST:
      case LEARNER_HBOOST:
        NotYetBuilt(id);  // ensembles/
      case LEARNER_BBOB:
        *ensemble = TrainBagging(options, set.rows, set.n, set.labels, set.F, set.C, set.index,
                                 set.instance_mask, set.mask, true);
        break;
      case LEARNER_BCEI:
        *ensemble =
            TrainBinaryAdaBoostVariant(options, set.rows, set.n, set.labels, set.F, set.C,
                                       set.index, set.instance_mask, set.mask, BINARY_RULE_BCEI);
        break;
      case LEARNER_MARGINBOOST:
        *ensemble = TrainBinaryAdaBoostVariant(options, set.rows, set.n, set.labels, set.F, set.C,
                                               set.index, set.instance_mask, set.mask,
                                               BINARY_RULE_MARGINBOOST);
        break;
      case LEARNER_WEIGHTBOOST:
        *ensemble = TrainBinaryAdaBoostVariant(options, set.rows, set.n, set.labels, set.F, set.C,
                                               set.index, set.instance_mask, set.mask,
                                               BINARY_RULE_WEIGHTBOOST);
        break;
      case LEARNER_ADABOOST_SECC:
        *ensemble = TrainAdaBoostOC(options, set.rows, set.n, set.labels, set.F, set.C,
                                    options->adaboost_secc_eta, set.index, set.instance_mask,
                                    set.mask, true);
        break;
      case LEARNER_SMOOTHBOOST:
      case LEARNER_EPIBOOST:
      case LEARNER_FLEXBOOST:
      case LEARNER_LIUBOOST:
      case LEARNER_DBUBOOST:
      case LEARNER_WAGGING:
      case LEARNER_JOUSBOOSTOS:
      case LEARNER_JOUSBOOSTUS:
      case LEARNER_CLUSTERBASED:
      case LEARNER_GRPLOSS:
      case LEARNER_NNBOOST:
      case LEARNER_ADABOOST_P:
      case LEARNER_DECORATE:
      case LEARNER_DELAK:
        NotYetBuilt(id);  // ensembles/
      case LEARNER_VADABOOST:
        *ensemble =
            TrainAdaBoostVariant(options, set.rows, set.n, set.labels, set.F, set.C, set.index,
                                 set.instance_mask, set.mask, ADABOOST_FLAG_VADABOOST);
        break;
      case LEARNER_M_ADABOOST:
      case LEARNER_A_BAGGING:
      case LEARNER_SSADABOOST:
      case LEARNER_LOCALBOOST:
      case LEARNER_ADABOOST_ERP:
        NotYetBuilt(id);  // ensembles/
      case LEARNER_IBRF:
        model->any = TrainForestLearner(options, id, set.rows, set.n, set.labels, set.F, set.C,
                                        set.index, set.mask, set.instance_mask,
                                        sampled && weights ? capped.weights.data() : weights);
        break;
      case LEARNER_TLUSBOOST:
      case LEARNER_SIBAG:
      case LEARNER_MIBAG:
      case LEARNER_SIBOOST:
      case LEARNER_MIBOOST:
      case LEARNER_DPF_EL:
      case LEARNER_SBOOST_1:
      case LEARNER_SBOOST_2:
      case LEARNER_MSMOOTHBOOST:
      case LEARNER_MPSUBOOST:
      case LEARNER_CUSBOOST:
      case LEARNER_ASYMBC:
        NotYetBuilt(id);  // ensembles/
      case LEARNER_CSBBOOST:
        NotYetBuilt(id);  // grown by its imbalance trainer (ensembles/)
      case LEARNER_WHMBOOST:
      case LEARNER_RBBOOST:
      case LEARNER_EXTREMEBOOST:
      case LEARNER_EXTREMEBOOSTC:
        NotYetBuilt(id);  // ensembles/
      case LEARNER_CRAZYFOREST:
      case LEARNER_CRAZYOBLIQUEFOREST:
      case LEARNER_BITCRAZIERFOREST:
      case LEARNER_CRAZIERFOREST:
        model->any = TrainForestLearner(options, id, set.rows, set.n, set.labels, set.F, set.C,
                                        set.index, set.mask, set.instance_mask,
                                        sampled && weights ? capped.weights.data() : weights);
        break;
      case LEARNER_COUNT:  // outside the table, handled above
        break;
    }
  }
  if (sampled) ReleaseTrainingCap(&capped);
}

void SetCrossValidatedParameters(GlobalParameters *options, double **rows, int n, const int *labels,
                                 const int *mask, int F, int C, int id, int positive_class,
                                 int *instance_mask, int **index) {
  if (!NamesLearner(id)) return;
  switch (static_cast<LearnerId>(id)) {
    case LEARNER_SVM:
      CrossValidatedParametersSupportVectorMachine(options, rows, n, const_cast<int *>(labels),
                                                   const_cast<int *>(mask), F, C, positive_class,
                                                   instance_mask, index, false);
      return;
    case LEARNER_K_NN:
      CrossValidatedParameterskNN(options, rows, n, labels, mask, F, C, positive_class,
                                  instance_mask, index);
      return;
    case LEARNER_C4_5:
      CrossValidatedParametersC45(options, rows, n, labels, mask, F, C, positive_class,
                                  instance_mask, index);
      return;
    case LEARNER_ELM:
    case LEARNER_MLP:
    case LEARNER_NBC:
    case LEARNER_DT_ACCURACY:
    case LEARNER_IBT:
    case LEARNER_RF:
      if (options->verbose > 0)
        printf("WARNING: No hyper-parameters CV available for %s\n", learner[id]);
      return;
    case LEARNER_1_NN:
      return;
    case LEARNER_GAUSSIANNBC:
    case LEARNER_DT_CART:
    case LEARNER_DT_C4_5:
    case LEARNER_DT_ID3:
    case LEARNER_LR:
    case LEARNER_RFOREST:
    case LEARNER_EXTRATREE:
      if (options->verbose > 0)
        printf("WARNING: No hyper-parameters CV available for %s\n", learner[id]);
      return;
    case LEARNER_SVM_K:
      CrossValidatedParametersSupportVectorMachine(options, rows, n, const_cast<int *>(labels),
                                                   const_cast<int *>(mask), F, C, positive_class,
                                                   instance_mask, index, true);
      return;
    case LEARNER_RK_NN:
      CrossValidateRkNN(options, rows, n, labels, mask, F, C, positive_class, instance_mask, index);
      return;
    case LEARNER_CRAZYTREE:
    case LEARNER_CRAZYOBLIQUETREE:
    case LEARNER_NOISYFOREST:
    case LEARNER_CRAZIESTFOREST:
      if (options->verbose > 0)
        printf("WARNING: No hyper-parameters CV available for %s\n", learner[id]);
      return;
    case LEARNER_FCNNSVM: {
      // The search runs on the condensed set, written into the caller's mask when
      // there is one (as training does), else into a mask of our own.
      std::vector<int> own(instance_mask ? 1 : (n > 0 ? n : 1));
      int *condensed = instance_mask ? instance_mask : own.data();
      CondensedNearestNeighborRule(condensed, rows, n, labels, F, false, -1, nullptr, nullptr, 1,
                                   C, index, mask);
      CrossValidatedParametersSupportVectorMachine(options, rows, n, const_cast<int *>(labels),
                                                   const_cast<int *>(mask), F, C, positive_class,
                                                   condensed, index, false);
      return;
    }
    case LEARNER_OVO:
    case LEARNER_ADABOOST_M1:
    case LEARNER_MADABOOST:
    case LEARNER_MULTIBOOST:
    case LEARNER_BAGGING:
    case LEARNER_GENTLEBOOST:
    case LEARNER_REWEIGHTBOOST:
    case LEARNER_FLOATBOOST:
    case LEARNER_FEATUREBOOST:
    case LEARNER_ARCING:
    case LEARNER_LOGITBOOST:
    case LEARNER_LEARNINGFROMBITES:
    case LEARNER_RSM:
    case LEARNER_FILTERBOOST:
    case LEARNER_ADAC1:
    case LEARNER_ADAC2:
    case LEARNER_ADAC3:
    case LEARNER_CSB0:
    case LEARNER_CSB1:
    case LEARNER_CSB2:
    case LEARNER_ADABOOST:
    case LEARNER_OVA:
    case LEARNER_DISCRETEADABOOST:
    case LEARNER_REALADABOOST:
    case LEARNER_ADABOOST_NC:
    case LEARNER_MODESTADABOOST:
    case LEARNER_MPBOOST:
    case LEARNER_ADABOOST_OC:
    case LEARNER_ADABOOST_ECC:
    case LEARNER_ADABOOST_M2:
    case LEARNER_ECOC:
    case LEARNER_ECOC_SPARSE:
    case LEARNER_ADABOOST_MH:
    case LEARNER_EMPHASISBOOST:
    case LEARNER_ADABOOST_M1W:
    case LEARNER_BOOSTMA:
    case LEARNER_CASCADEVOTING:
    case LEARNER_ADABOOSTEPIC:
    case LEARNER_AVEBOOST:
    case LEARNER_A_BOOSTING:
    case LEARNER_VOTING_BOOST:
    case LEARNER_HBOOST:
    case LEARNER_BBOB:
    case LEARNER_BCEI:
    case LEARNER_MARGINBOOST:
    case LEARNER_WEIGHTBOOST:
    case LEARNER_ADABOOST_SECC:
    case LEARNER_SMOOTHBOOST:
    case LEARNER_EPIBOOST:
    case LEARNER_FLEXBOOST:
    case LEARNER_LIUBOOST:
    case LEARNER_DBUBOOST:
    case LEARNER_WAGGING:
    case LEARNER_JOUSBOOSTOS:
    case LEARNER_JOUSBOOSTUS:
    case LEARNER_CLUSTERBASED:
    case LEARNER_GRPLOSS:
    case LEARNER_NNBOOST:
    case LEARNER_ADABOOST_P:
    case LEARNER_DECORATE:
    case LEARNER_DELAK:
    case LEARNER_VADABOOST:
    case LEARNER_M_ADABOOST:
    case LEARNER_A_BAGGING:
    case LEARNER_SSADABOOST:
    case LEARNER_LOCALBOOST:
    case LEARNER_ADABOOST_ERP:
    case LEARNER_IBRF:
    case LEARNER_TLUSBOOST:
    case LEARNER_SIBAG:
    case LEARNER_MIBAG:
    case LEARNER_SIBOOST:
    case LEARNER_MIBOOST:
    case LEARNER_DPF_EL:
    case LEARNER_SBOOST_1:
    case LEARNER_SBOOST_2:
    case LEARNER_MSMOOTHBOOST:
    case LEARNER_MPSUBOOST:
    case LEARNER_CUSBOOST:
    case LEARNER_ASYMBC:
    case LEARNER_CSBBOOST:
    case LEARNER_WHMBOOST:
    case LEARNER_RBBOOST:
    case LEARNER_EXTREMEBOOST:
    case LEARNER_EXTREMEBOOSTC:
    case LEARNER_CRAZYFOREST:
    case LEARNER_CRAZYOBLIQUEFOREST:
    case LEARNER_BITCRAZIERFOREST:
    case LEARNER_CRAZIERFOREST:
      if (options->verbose > 0)
        printf("WARNING: No hyper-parameters CV available for %s\n", learner[id]);
      return;
    case LEARNER_COUNT:  // outside the table, handled above
      break;
  }
}

int ClassifierOutput(const GlobalParameters *options, int id, const double *x, int F, int C,
                     const int *x_index, const int *mask, double **T, int nT, const int *TL,
                     const int *TM, const LearnerModel *model, int y, int **neighbors_cache,
                     int cache_row, int **TI, void *const *ensemble) {
  if (!NamesLearner(id)) return -1;
  (void)y;
  (void)ensemble;
  const Query q = {x, F, C, x_index, mask};
  switch (static_cast<LearnerId>(id)) {
    case LEARNER_SVM:
      return SVMLearnerOutput(model, q, nullptr);
    case LEARNER_K_NN:
      return KNNVote(model->knn, ModelK(id, model->knn), q, T, nT, TL, TM, TI, neighbors_cache,
                     cache_row, nullptr);
    case LEARNER_C4_5:
      if (x_index) OnErrorExit(kNotYetImplemented, "Sparse data for C4.5");
      return C45Output(model->c45, x, mask, F);
    case LEARNER_ELM:
      return ELMLearnerOutput(options, model, q, nullptr);
    case LEARNER_MLP:
      return MLPLearnerOutput(options, model, q, nullptr);
    case LEARNER_NBC:
      return NBCLearnerOutput(options, model, q, nullptr);
    case LEARNER_DT_ACCURACY:
    case LEARNER_IBT:
      return TreeLearnerOutput(options, id, model->dt, x, C, x_index, nullptr);
    case LEARNER_RF:
      return ForestLearnerOutput(options, id, model->any, x, F, mask, C, x_index, nullptr);
    case LEARNER_1_NN:
      return KNNVote(model->knn, ModelK(id, model->knn), q, T, nT, TL, TM, TI, neighbors_cache,
                     cache_row, nullptr);
    case LEARNER_GAUSSIANNBC:
      return GaussianNBCLearnerOutput(options, model, q, nullptr);
    case LEARNER_DT_CART:
    case LEARNER_DT_C4_5:
    case LEARNER_DT_ID3:
      return TreeLearnerOutput(options, id, model->dt, x, C, x_index, nullptr);
    case LEARNER_LR:
      return LRLearnerOutput(options, model, q, nullptr);
    case LEARNER_RFOREST:
    case LEARNER_EXTRATREE:
      return ForestLearnerOutput(options, id, model->any, x, F, mask, C, x_index, nullptr);
    case LEARNER_SVM_K:
      return SVMLearnerOutput(model, q, nullptr);
    case LEARNER_RK_NN:
      return ReversekNNCategory(model->knn, x, T, mask, nT, F, TL, C, TM, TI, x_index, -1, nullptr,
                                nullptr);
    case LEARNER_CRAZYTREE:
    case LEARNER_CRAZYOBLIQUETREE:
    case LEARNER_NOISYFOREST:
    case LEARNER_CRAZIESTFOREST:
      return ForestLearnerOutput(options, id, model->any, x, F, mask, C, x_index, nullptr);
    case LEARNER_FCNNSVM:
      return SVMLearnerOutput(model, q, nullptr);
    case LEARNER_OVO:
      return OneVsOneOutput(options, model->ocoder, x, mask, F, C, T, nT, TL, TM, x_index, TI,
                            nullptr);
    case LEARNER_ADABOOST_M1:
    case LEARNER_MADABOOST:
    case LEARNER_MULTIBOOST:
    case LEARNER_BAGGING:
    case LEARNER_GENTLEBOOST:
      return AdaBoostOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT, TL,
                            TM, y, TI, nullptr);
    case LEARNER_REWEIGHTBOOST:
      return ReweightBoostOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT,
                                 TL, TM, y, TI, nullptr);
    case LEARNER_FLOATBOOST:
      return AdaBoostOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT, TL,
                            TM, y, TI, nullptr);
    case LEARNER_FEATUREBOOST:
      return FeatureBoostOutput(options, FeatureBoostEnsembleOf(ensemble), x, F, C, x_index, T, nT,
                                TL, TM, y, TI, nullptr);
    case LEARNER_ARCING:
      return AdaBoostOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT, TL,
                            TM, y, TI, nullptr);
    case LEARNER_LOGITBOOST:
      return LogitBoostOutput(options, LogitBoostEnsembleOf(ensemble), x, F, C, x_index, nullptr,
                              mask);
    case LEARNER_LEARNINGFROMBITES:
      return AdaBoostOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT, TL,
                            TM, y, TI, nullptr);
    case LEARNER_RSM:
      return RSMOutput(options, RSMEnsembleOf(ensemble), x, F, C, x_index, T, nT, TL, TM, y, TI,
                       nullptr);
    case LEARNER_FILTERBOOST:
      return AdaBoostOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT, TL,
                            TM, y, TI, nullptr);
    case LEARNER_ADAC1:
    case LEARNER_ADAC2:
    case LEARNER_ADAC3:
    case LEARNER_CSB0:
    case LEARNER_CSB1:
    case LEARNER_CSB2:
      return AdaBoostOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT, TL,
                            TM, y, TI, nullptr);
    case LEARNER_ADABOOST:
      return AdaBoostOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT, TL,
                            TM, y, TI, nullptr);
    case LEARNER_OVA:
      return OneVsAllOutput(options, model->ocoder, x, mask, F, C, T, nT, TL, TM, x_index, TI,
                            nullptr);
    case LEARNER_DISCRETEADABOOST:
      return DiscreteAdaBoostOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T,
                                    nT, TL, TM, y, TI, nullptr, nullptr);
    case LEARNER_REALADABOOST:
      return RealAdaBoostOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT,
                                TL, TM, y, TI, nullptr, nullptr);
    case LEARNER_ADABOOST_NC:
      return AdaBoostOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT, TL,
                            TM, y, TI, nullptr);
    case LEARNER_MODESTADABOOST:
      return ModestAdaBoostOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT,
                                  TL, TM, y, TI, nullptr, nullptr);
    case LEARNER_MPBOOST:
      return RSMOutput(options, RSMEnsembleOf(ensemble), x, F, C, x_index, T, nT, TL, TM, y, TI,
                       nullptr);
    case LEARNER_ADABOOST_OC:
    case LEARNER_ADABOOST_ECC:
    case LEARNER_ECOC:
    case LEARNER_ECOC_SPARSE:
      return AdaBoostOCOutput(options, ECOCEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT, TL,
                              TM, y, TI, nullptr, nullptr);
    case LEARNER_ADABOOST_M2:
    case LEARNER_ADABOOST_MH:
      return AdaBoostOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT, TL,
                            TM, y, TI, nullptr);
    case LEARNER_EMPHASISBOOST:
      NotYetBuilt(id);  // ensembles/
    case LEARNER_ADABOOST_M1W:
    case LEARNER_BOOSTMA:
      return AdaBoostOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT, TL,
                            TM, y, TI, nullptr);
    case LEARNER_CASCADEVOTING:
      return CascadeVotingOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT,
                                 TL, TM, y, TI, nullptr, nullptr,
                                 options->cascade_voting_threshold);
    case LEARNER_ADABOOSTEPIC:
    case LEARNER_AVEBOOST:
    case LEARNER_A_BOOSTING:
      return AdaBoostOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT, TL,
                            TM, y, TI, nullptr);
    case LEARNER_VOTING_BOOST:
    case LEARNER_HBOOST:
      NotYetBuilt(id);  // ensembles/
    case LEARNER_BBOB:
      return AdaBoostOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT, TL,
                            TM, y, TI, nullptr);
    case LEARNER_BCEI:
      return RealAdaBoostOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT,
                                TL, TM, y, TI, nullptr, nullptr);
    case LEARNER_MARGINBOOST:
      return MarginBoostOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT,
                               TL, TM, y, TI, nullptr, nullptr);
    case LEARNER_WEIGHTBOOST:
      return MarginBoostOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT,
                               TL, TM, y, TI, nullptr, nullptr);
    case LEARNER_ADABOOST_SECC:
      return AdaBoostOCOutput(options, ECOCEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT, TL,
                              TM, y, TI, nullptr, nullptr);
    case LEARNER_SMOOTHBOOST:
    case LEARNER_EPIBOOST:
    case LEARNER_FLEXBOOST:
    case LEARNER_LIUBOOST:
    case LEARNER_DBUBOOST:
    case LEARNER_WAGGING:
    case LEARNER_JOUSBOOSTOS:
    case LEARNER_JOUSBOOSTUS:
    case LEARNER_CLUSTERBASED:
    case LEARNER_GRPLOSS:
    case LEARNER_NNBOOST:
    case LEARNER_ADABOOST_P:
    case LEARNER_DECORATE:
    case LEARNER_DELAK:
      NotYetBuilt(id);  // ensembles/
    case LEARNER_VADABOOST:
      return AdaBoostOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT, TL,
                            TM, y, TI, nullptr);
    case LEARNER_M_ADABOOST:
    case LEARNER_A_BAGGING:
    case LEARNER_SSADABOOST:
    case LEARNER_LOCALBOOST:
    case LEARNER_ADABOOST_ERP:
      NotYetBuilt(id);  // ensembles/
    case LEARNER_IBRF:
      return ForestLearnerOutput(options, id, model->any, x, F, mask, C, x_index, nullptr);
    case LEARNER_TLUSBOOST:
    case LEARNER_SIBAG:
    case LEARNER_MIBAG:
    case LEARNER_SIBOOST:
    case LEARNER_MIBOOST:
    case LEARNER_DPF_EL:
    case LEARNER_SBOOST_1:
    case LEARNER_SBOOST_2:
    case LEARNER_MSMOOTHBOOST:
    case LEARNER_MPSUBOOST:
    case LEARNER_CUSBOOST:
    case LEARNER_ASYMBC:
      NotYetBuilt(id);  // ensembles/
    case LEARNER_CSBBOOST:
      return ForestLearnerOutput(options, id, model->any, x, F, mask, C, x_index, nullptr);
    case LEARNER_WHMBOOST:
    case LEARNER_RBBOOST:
    case LEARNER_EXTREMEBOOST:
    case LEARNER_EXTREMEBOOSTC:
      NotYetBuilt(id);  // ensembles/
    case LEARNER_CRAZYFOREST:
    case LEARNER_CRAZYOBLIQUEFOREST:
    case LEARNER_BITCRAZIERFOREST:
    case LEARNER_CRAZIERFOREST:
      return ForestLearnerOutput(options, id, model->any, x, F, mask, C, x_index, nullptr);
    case LEARNER_COUNT:  // outside the table, handled above
      break;
  }
  return -1;
}

int ClassifierProbabilities(const GlobalParameters *options, int id, const double *x, int F, int C,
                            const int *x_index, const int *mask, double **T, int nT, const int *TL,
                            const int *TM, const LearnerModel *model, int y, int **neighbors_cache,
                            int cache_row, int **TI, double *v, void *const *ensemble) {
  if (!NamesLearner(id)) return -1;
  (void)y;
  (void)ensemble;
  const Query q = {x, F, C, x_index, mask};
  std::vector<int> votes(C > 0 ? C : 1, 0);
  int cls = -1;
  switch (static_cast<LearnerId>(id)) {
    case LEARNER_SVM:
      cls = SVMLearnerOutput(model, q, v);
      break;
    case LEARNER_K_NN:
      cls = KNNVote(model->knn, ModelK(id, model->knn), q, T, nT, TL, TM, TI, neighbors_cache,
                    cache_row, votes.data());
      VotesToScores(votes, v, C);
      break;
    case LEARNER_C4_5:
      if (x_index) OnErrorExit(kNotYetImplemented, "Sparse data for C4.5");
      cls = C45OutputValues(model->c45, x, mask, F, C, v);
      break;
    case LEARNER_ELM:
      cls = ELMLearnerOutput(options, model, q, v);
      break;
    case LEARNER_MLP:
      cls = MLPLearnerOutput(options, model, q, v);
      break;
    case LEARNER_NBC:
      cls = NBCLearnerOutput(options, model, q, v);
      break;
    case LEARNER_DT_ACCURACY:
    case LEARNER_IBT:
      cls = TreeLearnerOutput(options, id, model->dt, x, C, x_index, v);
      break;
    case LEARNER_RF:
      cls = ForestLearnerOutput(options, id, model->any, x, F, mask, C, x_index, v);
      break;
    case LEARNER_1_NN:
      cls = KNNVote(model->knn, ModelK(id, model->knn), q, T, nT, TL, TM, TI, neighbors_cache,
                    cache_row, votes.data());
      VotesToScores(votes, v, C);
      break;
    case LEARNER_GAUSSIANNBC:
      cls = GaussianNBCLearnerOutput(options, model, q, v);
      break;
    case LEARNER_DT_CART:
    case LEARNER_DT_C4_5:
    case LEARNER_DT_ID3:
      cls = TreeLearnerOutput(options, id, model->dt, x, C, x_index, v);
      break;
    case LEARNER_LR:
      cls = LRLearnerOutput(options, model, q, v);
      break;
    case LEARNER_RFOREST:
    case LEARNER_EXTRATREE:
      cls = ForestLearnerOutput(options, id, model->any, x, F, mask, C, x_index, v);
      break;
    case LEARNER_SVM_K:
      cls = SVMLearnerOutput(model, q, v);
      break;
    case LEARNER_RK_NN:
      cls = ReversekNNCategory(model->knn, x, T, mask, nT, F, TL, C, TM, TI, x_index, -1, nullptr,
                               votes.data());
      VotesToScores(votes, v, C);
      break;
    case LEARNER_CRAZYTREE:
    case LEARNER_CRAZYOBLIQUETREE:
    case LEARNER_NOISYFOREST:
    case LEARNER_CRAZIESTFOREST:
      cls = ForestLearnerOutput(options, id, model->any, x, F, mask, C, x_index, v);
      break;
    case LEARNER_FCNNSVM:
      cls = SVMLearnerOutput(model, q, v);
      break;
    case LEARNER_OVO:
      cls = OneVsOneOutput(options, model->ocoder, x, mask, F, C, T, nT, TL, TM, x_index, TI, v);
      break;
    case LEARNER_ADABOOST_M1:
    case LEARNER_MADABOOST:
    case LEARNER_MULTIBOOST:
    case LEARNER_BAGGING:
    case LEARNER_GENTLEBOOST:
      cls = AdaBoostOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT, TL,
                           TM, y, TI, v);
      break;
    case LEARNER_REWEIGHTBOOST:
      cls = ReweightBoostOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT,
                                TL, TM, y, TI, v);
      break;
    case LEARNER_FLOATBOOST:
      cls = AdaBoostOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT, TL,
                           TM, y, TI, v);
      break;
    case LEARNER_FEATUREBOOST:
      cls = FeatureBoostOutput(options, FeatureBoostEnsembleOf(ensemble), x, F, C, x_index, T, nT,
                               TL, TM, y, TI, v);
      break;
    case LEARNER_ARCING:
      cls = AdaBoostOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT, TL,
                           TM, y, TI, v);
      break;
    case LEARNER_LOGITBOOST:
      cls = LogitBoostOutput(options, LogitBoostEnsembleOf(ensemble), x, F, C, x_index, v, mask);
      break;
    case LEARNER_LEARNINGFROMBITES:
      cls = AdaBoostOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT, TL,
                           TM, y, TI, v);
      break;
    case LEARNER_RSM:
      cls = RSMOutput(options, RSMEnsembleOf(ensemble), x, F, C, x_index, T, nT, TL, TM, y, TI, v);
      break;
    case LEARNER_FILTERBOOST:
      cls = AdaBoostOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT, TL,
                           TM, y, TI, v);
      break;
    case LEARNER_ADAC1:
    case LEARNER_ADAC2:
    case LEARNER_ADAC3:
    case LEARNER_CSB0:
    case LEARNER_CSB1:
    case LEARNER_CSB2:
      cls = AdaBoostOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT, TL,
                           TM, y, TI, v);
      break;
    case LEARNER_ADABOOST:
      cls = AdaBoostOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT, TL,
                           TM, y, TI, v);
      break;
    case LEARNER_OVA:
      cls = OneVsAllOutput(options, model->ocoder, x, mask, F, C, T, nT, TL, TM, x_index, TI, v);
      break;
    case LEARNER_DISCRETEADABOOST:
      cls = DiscreteAdaBoostOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T,
                                   nT, TL, TM, y, TI, v, nullptr);
      break;
    case LEARNER_REALADABOOST:
      cls = RealAdaBoostOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT,
                               TL, TM, y, TI, v, nullptr);
      break;
    case LEARNER_ADABOOST_NC:
      cls = AdaBoostOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT, TL,
                           TM, y, TI, v);
      break;
    case LEARNER_MODESTADABOOST:
      cls = ModestAdaBoostOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT,
                                 TL, TM, y, TI, v, nullptr);
      break;
    case LEARNER_MPBOOST:
      cls = RSMOutput(options, RSMEnsembleOf(ensemble), x, F, C, x_index, T, nT, TL, TM, y, TI, v);
      break;
    case LEARNER_ADABOOST_OC:
    case LEARNER_ADABOOST_ECC:
    case LEARNER_ECOC:
    case LEARNER_ECOC_SPARSE:
      cls = AdaBoostOCOutput(options, ECOCEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT, TL,
                             TM, y, TI, v, nullptr);
      break;
    case LEARNER_ADABOOST_M2:
    case LEARNER_ADABOOST_MH:
      cls = AdaBoostOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT, TL,
                           TM, y, TI, v);
      break;
    case LEARNER_EMPHASISBOOST:
      NotYetBuilt(id);  // ensembles/
    case LEARNER_ADABOOST_M1W:
    case LEARNER_BOOSTMA:
      cls = AdaBoostOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT, TL,
                           TM, y, TI, v);
      break;
    case LEARNER_CASCADEVOTING:
      cls = CascadeVotingOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT,
                                TL, TM, y, TI, v, nullptr, options->cascade_voting_threshold);
      break;
    case LEARNER_ADABOOSTEPIC:
    case LEARNER_AVEBOOST:
    case LEARNER_A_BOOSTING:
      cls = AdaBoostOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT, TL,
                           TM, y, TI, v);
      break;
    case LEARNER_VOTING_BOOST:
    case LEARNER_HBOOST:
      NotYetBuilt(id);  // ensembles/
    case LEARNER_BBOB:
      cls = AdaBoostOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT, TL,
                           TM, y, TI, v);
      break;
    case LEARNER_BCEI:
      cls = RealAdaBoostOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT,
                               TL, TM, y, TI, v, nullptr);
      break;
    case LEARNER_MARGINBOOST:
      cls = MarginBoostOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT, TL,
                              TM, y, TI, v, nullptr);
      break;
    case LEARNER_WEIGHTBOOST:
      cls = MarginBoostOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT, TL,
                              TM, y, TI, v, nullptr);
      break;
    case LEARNER_ADABOOST_SECC:
      cls = AdaBoostOCOutput(options, ECOCEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT, TL,
                             TM, y, TI, v, nullptr);
      break;
    case LEARNER_SMOOTHBOOST:
    case LEARNER_EPIBOOST:
    case LEARNER_FLEXBOOST:
    case LEARNER_LIUBOOST:
    case LEARNER_DBUBOOST:
    case LEARNER_WAGGING:
    case LEARNER_JOUSBOOSTOS:
    case LEARNER_JOUSBOOSTUS:
    case LEARNER_CLUSTERBASED:
    case LEARNER_GRPLOSS:
    case LEARNER_NNBOOST:
    case LEARNER_ADABOOST_P:
    case LEARNER_DECORATE:
    case LEARNER_DELAK:
      NotYetBuilt(id);  // ensembles/
    case LEARNER_VADABOOST:
      cls = AdaBoostOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT, TL,
                           TM, y, TI, v);
      break;
    case LEARNER_M_ADABOOST:
    case LEARNER_A_BAGGING:
    case LEARNER_SSADABOOST:
    case LEARNER_LOCALBOOST:
    case LEARNER_ADABOOST_ERP:
      NotYetBuilt(id);  // ensembles/
    case LEARNER_IBRF:
      cls = ForestLearnerOutput(options, id, model->any, x, F, mask, C, x_index, v);
      break;
    case LEARNER_TLUSBOOST:
    case LEARNER_SIBAG:
    case LEARNER_MIBAG:
    case LEARNER_SIBOOST:
    case LEARNER_MIBOOST:
    case LEARNER_DPF_EL:
    case LEARNER_SBOOST_1:
    case LEARNER_SBOOST_2:
    case LEARNER_MSMOOTHBOOST:
    case LEARNER_MPSUBOOST:
    case LEARNER_CUSBOOST:
    case LEARNER_ASYMBC:
      NotYetBuilt(id);  // ensembles/
    case LEARNER_CSBBOOST:
      cls = ForestLearnerOutput(options, id, model->any, x, F, mask, C, x_index, v);
      break;
    case LEARNER_WHMBOOST:
    case LEARNER_RBBOOST:
    case LEARNER_EXTREMEBOOST:
    case LEARNER_EXTREMEBOOSTC:
      NotYetBuilt(id);  // ensembles/
    case LEARNER_CRAZYFOREST:
    case LEARNER_CRAZYOBLIQUEFOREST:
    case LEARNER_BITCRAZIERFOREST:
    case LEARNER_CRAZIERFOREST:
      cls = ForestLearnerOutput(options, id, model->any, x, F, mask, C, x_index, v);
      break;
    case LEARNER_COUNT:  // outside the table, handled above
      break;
  }
  NormalizeVector(v, C);
  return cls;
}

int Classifier2ClassOutput(const GlobalParameters *options, int id, const double *x, int F, int C,
                           const int *x_index, const int *mask, double **T, int nT, const int *TL,
                           const int *TM, const LearnerModel *model, int /*ignored*/, double *score,
                           int **TI, void *const *ensemble) {
  if (C != 2) OnErrorExit(kInvalidArguments, "Using 2-class classifier for M-class problem");
  if (SlotsEmpty(model, ensemble)) {
    *score = 0.0;
    return 0;
  }
  if (!NamesLearner(id)) return -1;
  const Query q = {x, F, C, x_index, mask};
  std::vector<int> votes(2, 0);
  double v[2] = {0.0, 0.0};
  int cls = -1;
  switch (static_cast<LearnerId>(id)) {
    case LEARNER_SVM:
      return SVMLearnerTwoClassOutput(model, q, score);
    case LEARNER_K_NN:
      cls = KNNVote(model->knn, ModelK(id, model->knn), q, T, nT, TL, TM, TI, nullptr, -1,
                    votes.data());
      *score = static_cast<double>(votes[0] - votes[1]) / ModelK(id, model->knn);
      return cls;
    case LEARNER_C4_5:
      if (x_index) OnErrorExit(kNotYetImplemented, "Sparse data for C4.5");
      return C45TwoClassOutput(model, q, score);
    case LEARNER_ELM:
      cls = ELMLearnerOutput(options, model, q, v);
      break;
    case LEARNER_MLP:
      cls = MLPLearnerOutput(options, model, q, v);
      break;
    case LEARNER_NBC:
      cls = NBCLearnerOutput(options, model, q, v);
      break;
    case LEARNER_DT_ACCURACY:
    case LEARNER_IBT:
      cls = TreeLearnerOutput(options, id, model->dt, x, C, x_index, v);
      break;
    case LEARNER_RF:
      cls = ForestLearnerOutput(options, id, model->any, x, F, mask, C, x_index, v);
      break;
    case LEARNER_1_NN:
      cls = KNNVote(model->knn, ModelK(id, model->knn), q, T, nT, TL, TM, TI, nullptr, -1,
                    votes.data());
      *score = static_cast<double>(votes[0] - votes[1]) / ModelK(id, model->knn);
      return cls;
    case LEARNER_GAUSSIANNBC:
      cls = GaussianNBCLearnerOutput(options, model, q, v);
      break;
    case LEARNER_DT_CART:
    case LEARNER_DT_C4_5:
    case LEARNER_DT_ID3:
      cls = TreeLearnerOutput(options, id, model->dt, x, C, x_index, v);
      break;
    case LEARNER_LR:
      cls = LRLearnerOutput(options, model, q, v);
      break;
    case LEARNER_RFOREST:
    case LEARNER_EXTRATREE:
      cls = ForestLearnerOutput(options, id, model->any, x, F, mask, C, x_index, v);
      break;
    case LEARNER_SVM_K:
      return SVMLearnerTwoClassOutput(model, q, score);
    case LEARNER_RK_NN:
      cls = ReversekNNCategory(model->knn, x, T, mask, nT, F, TL, C, TM, TI, x_index, -1, nullptr,
                               votes.data());
      *score = static_cast<double>(votes[0] - votes[1]) / model->knn->k;
      return cls;
    case LEARNER_CRAZYTREE:
    case LEARNER_CRAZYOBLIQUETREE:
    case LEARNER_NOISYFOREST:
    case LEARNER_CRAZIESTFOREST:
      cls = ForestLearnerOutput(options, id, model->any, x, F, mask, C, x_index, v);
      break;
    case LEARNER_FCNNSVM:
      return SVMLearnerTwoClassOutput(model, q, score);
    case LEARNER_OVO:
      cls = OneVsOneOutput(options, model->ocoder, x, mask, F, C, T, nT, TL, TM, x_index, TI, v);
      break;
    case LEARNER_ADABOOST_M1:
    case LEARNER_MADABOOST:
    case LEARNER_MULTIBOOST:
    case LEARNER_BAGGING:
    case LEARNER_GENTLEBOOST:
      cls = AdaBoostOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT, TL,
                           TM, -1, TI, v);
      break;
    case LEARNER_REWEIGHTBOOST:
      cls = ReweightBoostOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT,
                                TL, TM, -1, TI, v);
      break;
    case LEARNER_FLOATBOOST:
      cls = AdaBoostOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT, TL,
                           TM, -1, TI, v);
      break;
    case LEARNER_FEATUREBOOST:
      cls = FeatureBoostOutput(options, FeatureBoostEnsembleOf(ensemble), x, F, C, x_index, T, nT,
                               TL, TM, -1, TI, v);
      break;
    case LEARNER_ARCING:
      cls = AdaBoostOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT, TL,
                           TM, -1, TI, v);
      break;
    case LEARNER_LOGITBOOST:
      cls = LogitBoostOutput(options, LogitBoostEnsembleOf(ensemble), x, F, C, x_index, v, mask);
      break;
    case LEARNER_LEARNINGFROMBITES:
      cls = AdaBoostOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT, TL,
                           TM, -1, TI, v);
      break;
    case LEARNER_RSM:
      cls = RSMOutput(options, RSMEnsembleOf(ensemble), x, F, C, x_index, T, nT, TL, TM, -1, TI, v);
      break;
    case LEARNER_FILTERBOOST:
      cls = AdaBoostOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT, TL,
                           TM, -1, TI, v);
      break;
    case LEARNER_ADAC1:
    case LEARNER_ADAC2:
    case LEARNER_ADAC3:
    case LEARNER_CSB0:
    case LEARNER_CSB1:
    case LEARNER_CSB2:
      cls = AdaBoostOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT, TL,
                           TM, -1, TI, v);
      break;
    case LEARNER_ADABOOST:
      cls = AdaBoostOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT, TL,
                           TM, -1, TI, v);
      break;
    case LEARNER_OVA:
      cls = OneVsAllOutput(options, model->ocoder, x, mask, F, C, T, nT, TL, TM, x_index, TI, v);
      break;
    case LEARNER_DISCRETEADABOOST:
      cls = DiscreteAdaBoostOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T,
                                   nT, TL, TM, -1, TI, v, nullptr);
      break;
    case LEARNER_REALADABOOST:
      cls = RealAdaBoostOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT,
                               TL, TM, -1, TI, v, nullptr);
      break;
    case LEARNER_ADABOOST_NC:
      cls = AdaBoostOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT, TL,
                           TM, -1, TI, v);
      break;
    case LEARNER_MODESTADABOOST:
      cls = ModestAdaBoostOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT,
                                 TL, TM, -1, TI, v, nullptr);
      break;
    case LEARNER_MPBOOST:
      cls = RSMOutput(options, RSMEnsembleOf(ensemble), x, F, C, x_index, T, nT, TL, TM, -1, TI, v);
      break;
    case LEARNER_ADABOOST_OC:
    case LEARNER_ADABOOST_ECC:
    case LEARNER_ECOC:
    case LEARNER_ECOC_SPARSE:
      cls = AdaBoostOCOutput(options, ECOCEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT, TL,
                             TM, -1, TI, v, nullptr);
      break;
    case LEARNER_ADABOOST_M2:
    case LEARNER_ADABOOST_MH:
      cls = AdaBoostOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT, TL,
                           TM, -1, TI, v);
      break;
    case LEARNER_EMPHASISBOOST:
      NotYetBuilt(id);  // ensembles/
    case LEARNER_ADABOOST_M1W:
    case LEARNER_BOOSTMA:
      cls = AdaBoostOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT, TL,
                           TM, -1, TI, v);
      break;
    case LEARNER_CASCADEVOTING:
      cls = CascadeVotingOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT,
                                TL, TM, -1, TI, v, nullptr, options->cascade_voting_threshold);
      break;
    case LEARNER_ADABOOSTEPIC:
    case LEARNER_AVEBOOST:
    case LEARNER_A_BOOSTING:
      cls = AdaBoostOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT, TL,
                           TM, -1, TI, v);
      break;
    case LEARNER_VOTING_BOOST:
    case LEARNER_HBOOST:
      NotYetBuilt(id);  // ensembles/
    case LEARNER_BBOB:
      cls = AdaBoostOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT, TL,
                           TM, -1, TI, v);
      break;
    case LEARNER_BCEI:
      cls = RealAdaBoostOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT,
                               TL, TM, -1, TI, v, nullptr);
      break;
    case LEARNER_MARGINBOOST:
      cls = MarginBoostOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT, TL,
                              TM, -1, TI, v, nullptr);
      break;
    case LEARNER_WEIGHTBOOST:
      cls = MarginBoostOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT, TL,
                              TM, -1, TI, v, nullptr);
      break;
    case LEARNER_ADABOOST_SECC:
      cls = AdaBoostOCOutput(options, ECOCEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT, TL,
                             TM, -1, TI, v, nullptr);
      break;
    case LEARNER_SMOOTHBOOST:
    case LEARNER_EPIBOOST:
    case LEARNER_FLEXBOOST:
    case LEARNER_LIUBOOST:
    case LEARNER_DBUBOOST:
    case LEARNER_WAGGING:
    case LEARNER_JOUSBOOSTOS:
    case LEARNER_JOUSBOOSTUS:
    case LEARNER_CLUSTERBASED:
    case LEARNER_GRPLOSS:
    case LEARNER_NNBOOST:
    case LEARNER_ADABOOST_P:
    case LEARNER_DECORATE:
    case LEARNER_DELAK:
      NotYetBuilt(id);  // ensembles/
    case LEARNER_VADABOOST:
      cls = AdaBoostOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT, TL,
                           TM, -1, TI, v);
      break;
    case LEARNER_M_ADABOOST:
    case LEARNER_A_BAGGING:
    case LEARNER_SSADABOOST:
    case LEARNER_LOCALBOOST:
    case LEARNER_ADABOOST_ERP:
      NotYetBuilt(id);  // ensembles/
    case LEARNER_IBRF:
      cls = ForestLearnerOutput(options, id, model->any, x, F, mask, C, x_index, v);
      break;
    case LEARNER_TLUSBOOST:
    case LEARNER_SIBAG:
    case LEARNER_MIBAG:
    case LEARNER_SIBOOST:
    case LEARNER_MIBOOST:
    case LEARNER_DPF_EL:
    case LEARNER_SBOOST_1:
    case LEARNER_SBOOST_2:
    case LEARNER_MSMOOTHBOOST:
    case LEARNER_MPSUBOOST:
    case LEARNER_CUSBOOST:
    case LEARNER_ASYMBC:
      NotYetBuilt(id);  // ensembles/
    case LEARNER_CSBBOOST:
      cls = ForestLearnerOutput(options, id, model->any, x, F, mask, C, x_index, v);
      break;
    case LEARNER_WHMBOOST:
    case LEARNER_RBBOOST:
    case LEARNER_EXTREMEBOOST:
    case LEARNER_EXTREMEBOOSTC:
      NotYetBuilt(id);  // ensembles/
    case LEARNER_CRAZYFOREST:
    case LEARNER_CRAZYOBLIQUEFOREST:
    case LEARNER_BITCRAZIERFOREST:
    case LEARNER_CRAZIERFOREST:
      cls = ForestLearnerOutput(options, id, model->any, x, F, mask, C, x_index, v);
      break;
    case LEARNER_COUNT:  // outside the table, handled above
      break;
  }
  NormalizeVector(v, 2);
  *score = v[0] - v[1];
  return cls;
}

double ClassifierMargin(const GlobalParameters *options, int id, const double *x, int F, int C,
                        const int *x_index, const int *mask, int y, double **T, int nT,
                        const int *TL, const int *TM, const LearnerModel *model,
                        void *const *ensemble, int **TI) {
  if (!NamesLearner(id)) return -1.0;
  (void)ensemble;
  const Query q = {x, F, C, x_index, mask};
  double result = 0.0;
  switch (static_cast<LearnerId>(id)) {
    case LEARNER_SVM:
      return SVMLearnerMargin(model, q, y);
    case LEARNER_K_NN:
      return kNearestNeighbourMargin(x, y, mask, T, LazyCount(model->knn, nT), F, model->knn->k, TL,
                                     C, TM, x_index, TI);
    case LEARNER_C4_5:
      if (x_index) OnErrorExit(kNotYetImplemented, "Sparse data for C4.5");
      return C45Margin(model->c45, x, y, C, F, mask);
    case LEARNER_ELM:
      return ELMLearnerMargin(options, model, q, y);
    case LEARNER_MLP:
      return MLPLearnerMargin(options, model, q, y);
    case LEARNER_NBC:
      return NBCLearnerMargin(options, model, q, y);
    case LEARNER_DT_ACCURACY:
    case LEARNER_IBT:
      return TreeLearnerMargin(options, id, model->dt, x, y, C, x_index);
    case LEARNER_RF:
      return ForestLearnerMargin(options, id, model->any, x, y, F, mask, C, x_index);
    case LEARNER_1_NN:
      return NearestNeighbourMargin(x, y, mask, T, LazyCount(model->knn, nT), F, TL, TM, x_index,
                                    TI);
    case LEARNER_GAUSSIANNBC:
      return GaussianNBCLearnerMargin(options, model, q, y);
    case LEARNER_DT_CART:
    case LEARNER_DT_C4_5:
    case LEARNER_DT_ID3:
      return TreeLearnerMargin(options, id, model->dt, x, y, C, x_index);
    case LEARNER_LR:
      return LRLearnerMargin(options, model, q, y);
    case LEARNER_RFOREST:
    case LEARNER_EXTRATREE:
      return ForestLearnerMargin(options, id, model->any, x, y, F, mask, C, x_index);
    case LEARNER_SVM_K:
      return SVMLearnerMargin(model, q, y);
    case LEARNER_RK_NN:
      ReversekNNCategory(model->knn, x, T, mask, nT, F, TL, C, TM, TI, x_index, y, &result,
                         nullptr);
      return result;
    case LEARNER_CRAZYTREE:
    case LEARNER_CRAZYOBLIQUETREE:
    case LEARNER_NOISYFOREST:
    case LEARNER_CRAZIESTFOREST:
      return ForestLearnerMargin(options, id, model->any, x, y, F, mask, C, x_index);
    case LEARNER_FCNNSVM:
      return SVMLearnerMargin(model, q, y);
    case LEARNER_OVO:
      return OutputCodingMargin(options, model->ocoder, x, mask, F, C, T, nT, TL, TM, x_index, TI,
                                y, true, false);
    case LEARNER_ADABOOST_M1:
    case LEARNER_MADABOOST:
    case LEARNER_MULTIBOOST:
    case LEARNER_BAGGING:
    case LEARNER_GENTLEBOOST:
      return AdaBoostMargin(options, BoostEnsembleOf(ensemble), x, y, C, F, mask, x_index, T, nT,
                            TL, TM, TI, false);
    case LEARNER_REWEIGHTBOOST:
      return AdaBoostMargin(options, BoostEnsembleOf(ensemble), x, y, C, F, mask, x_index, T, nT,
                            TL, TM, TI, true);
    case LEARNER_FLOATBOOST:
      return AdaBoostMargin(options, BoostEnsembleOf(ensemble), x, y, C, F, mask, x_index, T, nT,
                            TL, TM, TI, false);
    case LEARNER_FEATUREBOOST:
      return FeatureBoostMargin(options, FeatureBoostEnsembleOf(ensemble), x, y, C, F, x_index, T,
                                nT, TL, TM, TI);
    case LEARNER_ARCING:
      return AdaBoostMargin(options, BoostEnsembleOf(ensemble), x, y, C, F, mask, x_index, T, nT,
                            TL, TM, TI, false);
    case LEARNER_LOGITBOOST:
      return LogitBoostMargin(options, LogitBoostEnsembleOf(ensemble), x, C, F, x_index, y, mask);
    case LEARNER_LEARNINGFROMBITES:
      return AdaBoostMargin(options, BoostEnsembleOf(ensemble), x, y, C, F, mask, x_index, T, nT,
                            TL, TM, TI, false);
    case LEARNER_RSM:
      return RSMMargin(options, RSMEnsembleOf(ensemble), x, y, C, F, x_index, T, nT, TL, TM, TI);
    case LEARNER_FILTERBOOST:
      return AdaBoostMargin(options, BoostEnsembleOf(ensemble), x, y, C, F, mask, x_index, T, nT,
                            TL, TM, TI, false);
    case LEARNER_ADAC1:
    case LEARNER_ADAC2:
    case LEARNER_ADAC3:
    case LEARNER_CSB0:
    case LEARNER_CSB1:
    case LEARNER_CSB2:
      return AdaBoostMargin(options, BoostEnsembleOf(ensemble), x, y, C, F, mask, x_index, T, nT,
                            TL, TM, TI, false);
    case LEARNER_ADABOOST:
      return AdaBoostMargin(options, BoostEnsembleOf(ensemble), x, y, C, F, mask, x_index, T, nT,
                            TL, TM, TI, false);
    case LEARNER_OVA:
      return OutputCodingMargin(options, model->ocoder, x, mask, F, C, T, nT, TL, TM, x_index, TI,
                                y, false, true);
    case LEARNER_DISCRETEADABOOST:
      DiscreteAdaBoostOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT, TL,
                             TM, y, TI, nullptr, &result);
      return result;
    case LEARNER_REALADABOOST:
      RealAdaBoostOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT, TL, TM,
                         y, TI, nullptr, &result);
      return result;
    case LEARNER_ADABOOST_NC:
      return AdaBoostMargin(options, BoostEnsembleOf(ensemble), x, y, C, F, mask, x_index, T, nT,
                            TL, TM, TI, false);
    case LEARNER_MODESTADABOOST:
      ModestAdaBoostOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT, TL,
                           TM, y, TI, nullptr, &result);
      return result;
    case LEARNER_MPBOOST:
      return RSMMargin(options, RSMEnsembleOf(ensemble), x, y, C, F, x_index, T, nT, TL, TM, TI);
    case LEARNER_ADABOOST_OC:
    case LEARNER_ADABOOST_ECC:
    case LEARNER_ECOC:
    case LEARNER_ECOC_SPARSE:
      AdaBoostOCOutput(options, ECOCEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT, TL, TM, y,
                       TI, nullptr, &result);
      return result;
    case LEARNER_ADABOOST_M2:
    case LEARNER_ADABOOST_MH:
      return AdaBoostMargin(options, BoostEnsembleOf(ensemble), x, y, C, F, mask, x_index, T, nT,
                            TL, TM, TI, false);
    case LEARNER_EMPHASISBOOST:
      NotYetBuilt(id);  // ensembles/
    case LEARNER_ADABOOST_M1W:
    case LEARNER_BOOSTMA:
      return AdaBoostMargin(options, BoostEnsembleOf(ensemble), x, y, C, F, mask, x_index, T, nT,
                            TL, TM, TI, false);
    case LEARNER_CASCADEVOTING:
      CascadeVotingOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT, TL, TM,
                          y, TI, nullptr, &result, options->cascade_voting_threshold);
      return result;
    case LEARNER_ADABOOSTEPIC:
    case LEARNER_AVEBOOST:
    case LEARNER_A_BOOSTING:
      return AdaBoostMargin(options, BoostEnsembleOf(ensemble), x, y, C, F, mask, x_index, T, nT,
                            TL, TM, TI, false);
    case LEARNER_VOTING_BOOST:
    case LEARNER_HBOOST:
      NotYetBuilt(id);  // ensembles/
    case LEARNER_BBOB:
      return AdaBoostMargin(options, BoostEnsembleOf(ensemble), x, y, C, F, mask, x_index, T, nT,
                            TL, TM, TI, false);
    case LEARNER_BCEI:
      RealAdaBoostOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT, TL, TM,
                         y, TI, nullptr, &result);
      return result;
    case LEARNER_MARGINBOOST:
      MarginBoostOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT, TL, TM,
                        y, TI, nullptr, &result);
      return result;
    case LEARNER_WEIGHTBOOST:
      MarginBoostOutput(options, BoostEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT, TL, TM,
                        y, TI, nullptr, &result);
      return result;
    case LEARNER_ADABOOST_SECC:
      AdaBoostOCOutput(options, ECOCEnsembleOf(ensemble), x, F, C, x_index, mask, T, nT, TL, TM, y,
                       TI, nullptr, &result);
      return result;
    case LEARNER_SMOOTHBOOST:
    case LEARNER_EPIBOOST:
    case LEARNER_FLEXBOOST:
    case LEARNER_LIUBOOST:
    case LEARNER_DBUBOOST:
    case LEARNER_WAGGING:
    case LEARNER_JOUSBOOSTOS:
    case LEARNER_JOUSBOOSTUS:
    case LEARNER_CLUSTERBASED:
    case LEARNER_GRPLOSS:
    case LEARNER_NNBOOST:
    case LEARNER_ADABOOST_P:
    case LEARNER_DECORATE:
    case LEARNER_DELAK:
      NotYetBuilt(id);  // ensembles/
    case LEARNER_VADABOOST:
      return AdaBoostMargin(options, BoostEnsembleOf(ensemble), x, y, C, F, mask, x_index, T, nT,
                            TL, TM, TI, false);
    case LEARNER_M_ADABOOST:
    case LEARNER_A_BAGGING:
    case LEARNER_SSADABOOST:
    case LEARNER_LOCALBOOST:
    case LEARNER_ADABOOST_ERP:
      NotYetBuilt(id);  // ensembles/
    case LEARNER_IBRF:
      return ForestLearnerMargin(options, id, model->any, x, y, F, mask, C, x_index);
    case LEARNER_TLUSBOOST:
    case LEARNER_SIBAG:
    case LEARNER_MIBAG:
    case LEARNER_SIBOOST:
    case LEARNER_MIBOOST:
    case LEARNER_DPF_EL:
    case LEARNER_SBOOST_1:
    case LEARNER_SBOOST_2:
    case LEARNER_MSMOOTHBOOST:
    case LEARNER_MPSUBOOST:
    case LEARNER_CUSBOOST:
    case LEARNER_ASYMBC:
      NotYetBuilt(id);  // ensembles/
    case LEARNER_CSBBOOST:
      return ForestLearnerMargin(options, id, model->any, x, y, F, mask, C, x_index);
    case LEARNER_WHMBOOST:
    case LEARNER_RBBOOST:
    case LEARNER_EXTREMEBOOST:
    case LEARNER_EXTREMEBOOSTC:
      NotYetBuilt(id);  // ensembles/
    case LEARNER_CRAZYFOREST:
    case LEARNER_CRAZYOBLIQUEFOREST:
    case LEARNER_BITCRAZIERFOREST:
    case LEARNER_CRAZIERFOREST:
      return ForestLearnerMargin(options, id, model->any, x, y, F, mask, C, x_index);
    case LEARNER_COUNT:  // outside the table, handled above
      break;
  }
  return result;
}

void ClassifierFree(const GlobalParameters *options, LearnerModel *model, int id, int C, int F,
                    void **ensemble) {
  if (!NamesLearner(id)) return;
  switch (static_cast<LearnerId>(id)) {
    case LEARNER_SVM:
      svm_free_and_destroy_model(&model->svm);  // an empty slot is released quietly
      break;
    case LEARNER_K_NN:
      FreeKNNModel(model);
      break;
    case LEARNER_C4_5:
      ReleaseTree(model->c45);
      break;
    case LEARNER_ELM:
      FreeELMLearner(options, model, C, F);
      break;
    case LEARNER_MLP:
      FreeMLPLearner(options, model, C, F);
      break;
    case LEARNER_NBC:
      FreeNBCLearner(options, model, C, F);
      break;
    case LEARNER_DT_ACCURACY:
    case LEARNER_IBT:
      FreeTreeLearner(&model->dt);
      break;
    case LEARNER_RF:
      FreeForestLearner(options, id, &model->any);
      break;
    case LEARNER_1_NN:
      FreeKNNModel(model);
      break;
    case LEARNER_GAUSSIANNBC:
      FreeGaussianNBCLearner(options, model, C, F);
      break;
    case LEARNER_DT_CART:
    case LEARNER_DT_C4_5:
    case LEARNER_DT_ID3:
      FreeTreeLearner(&model->dt);
      break;
    case LEARNER_LR:
      FreeLRLearner(options, model, C, F);
      break;
    case LEARNER_RFOREST:
    case LEARNER_EXTRATREE:
      FreeForestLearner(options, id, &model->any);
      break;
    case LEARNER_SVM_K:
      svm_free_and_destroy_model(&model->svm);  // an empty slot is released quietly
      break;
    case LEARNER_RK_NN:
      FreeReverseKNNModel(model);
      break;
    case LEARNER_CRAZYTREE:
    case LEARNER_CRAZYOBLIQUETREE:
    case LEARNER_NOISYFOREST:
    case LEARNER_CRAZIESTFOREST:
      FreeForestLearner(options, id, &model->any);
      break;
    case LEARNER_FCNNSVM:
      svm_free_and_destroy_model(&model->svm);  // an empty slot is released quietly
      break;
    case LEARNER_OVO:
      FreeOutputCoder(options, model, C, F);
      break;
    case LEARNER_ADABOOST_M1:
    case LEARNER_MADABOOST:
    case LEARNER_MULTIBOOST:
    case LEARNER_BAGGING:
    case LEARNER_GENTLEBOOST:
    case LEARNER_REWEIGHTBOOST:
      FreeBoostEnsembleSlot(ensemble, options, C, F);
      break;
    case LEARNER_FLOATBOOST:
      FreeBoostEnsembleSlot(ensemble, options, C, F);
      break;
    case LEARNER_FEATUREBOOST:
      FreeFeatureBoostSlot(ensemble, options, C, F);
      break;
    case LEARNER_ARCING:
      FreeBoostEnsembleSlot(ensemble, options, C, F);
      break;
    case LEARNER_LOGITBOOST:
      FreeLogitBoostSlot(ensemble, C);
      break;
    case LEARNER_LEARNINGFROMBITES:
      FreeBoostEnsembleSlot(ensemble, options, C, F);
      break;
    case LEARNER_RSM:
      FreeRSMSlot(ensemble, options, C, F);
      break;
    case LEARNER_FILTERBOOST:
      FreeBoostEnsembleSlot(ensemble, options, C, F);
      break;
    case LEARNER_ADAC1:
    case LEARNER_ADAC2:
    case LEARNER_ADAC3:
    case LEARNER_CSB0:
    case LEARNER_CSB1:
    case LEARNER_CSB2:
      FreeBoostEnsembleSlot(ensemble, options, C, F);
      break;
    case LEARNER_ADABOOST:
      FreeBoostEnsembleSlot(ensemble, options, C, F);
      break;
    case LEARNER_OVA:
      FreeOutputCoder(options, model, C, F);
      break;
    case LEARNER_DISCRETEADABOOST:
      FreeBoostEnsembleSlot(ensemble, options, C, F);
      break;
    case LEARNER_REALADABOOST:
      FreeBoostEnsembleSlot(ensemble, options, C, F);
      break;
    case LEARNER_ADABOOST_NC:
      FreeBoostEnsembleSlot(ensemble, options, C, F);
      break;
    case LEARNER_MODESTADABOOST:
      FreeBoostEnsembleSlot(ensemble, options, C, F);
      break;
    case LEARNER_MPBOOST:
      FreeRSMSlot(ensemble, options, C, F);
      break;
    case LEARNER_ADABOOST_OC:
    case LEARNER_ADABOOST_ECC:
    case LEARNER_ECOC:
    case LEARNER_ECOC_SPARSE:
      FreeAdaBoostOCSlot(ensemble, options, C, F);
      break;
    case LEARNER_ADABOOST_M2:
    case LEARNER_ADABOOST_MH:
      FreeBoostEnsembleSlot(ensemble, options, C, F);
      break;
    case LEARNER_EMPHASISBOOST:
      NotYetBuilt(id);  // ensembles/
    case LEARNER_ADABOOST_M1W:
    case LEARNER_BOOSTMA:
    case LEARNER_CASCADEVOTING:
    case LEARNER_ADABOOSTEPIC:
    case LEARNER_AVEBOOST:
    case LEARNER_A_BOOSTING:
      FreeBoostEnsembleSlot(ensemble, options, C, F);
      break;
    case LEARNER_VOTING_BOOST:
    case LEARNER_HBOOST:
      NotYetBuilt(id);  // ensembles/
    case LEARNER_BBOB:
      FreeBoostEnsembleSlot(ensemble, options, C, F);
      break;
    case LEARNER_BCEI:
      FreeBoostEnsembleSlot(ensemble, options, C, F);
      break;
    case LEARNER_MARGINBOOST:
      FreeBoostEnsembleSlot(ensemble, options, C, F);
      break;
    case LEARNER_WEIGHTBOOST:
      FreeBoostEnsembleSlot(ensemble, options, C, F);
      break;
    case LEARNER_ADABOOST_SECC:
      FreeAdaBoostOCSlot(ensemble, options, C, F);
      break;
    case LEARNER_SMOOTHBOOST:
    case LEARNER_EPIBOOST:
    case LEARNER_FLEXBOOST:
    case LEARNER_LIUBOOST:
    case LEARNER_DBUBOOST:
    case LEARNER_WAGGING:
    case LEARNER_JOUSBOOSTOS:
    case LEARNER_JOUSBOOSTUS:
    case LEARNER_CLUSTERBASED:
    case LEARNER_GRPLOSS:
    case LEARNER_NNBOOST:
    case LEARNER_ADABOOST_P:
    case LEARNER_DECORATE:
    case LEARNER_DELAK:
      NotYetBuilt(id);  // ensembles/
    case LEARNER_VADABOOST:
      FreeBoostEnsembleSlot(ensemble, options, C, F);
      break;
    case LEARNER_M_ADABOOST:
    case LEARNER_A_BAGGING:
    case LEARNER_SSADABOOST:
    case LEARNER_LOCALBOOST:
    case LEARNER_ADABOOST_ERP:
      NotYetBuilt(id);  // ensembles/
    case LEARNER_IBRF:
      FreeForestLearner(options, id, &model->any);
      break;
    case LEARNER_TLUSBOOST:
    case LEARNER_SIBAG:
    case LEARNER_MIBAG:
    case LEARNER_SIBOOST:
    case LEARNER_MIBOOST:
    case LEARNER_DPF_EL:
    case LEARNER_SBOOST_1:
    case LEARNER_SBOOST_2:
    case LEARNER_MSMOOTHBOOST:
    case LEARNER_MPSUBOOST:
    case LEARNER_CUSBOOST:
    case LEARNER_ASYMBC:
      NotYetBuilt(id);  // ensembles/
    case LEARNER_CSBBOOST:
      FreeForestLearner(options, id, &model->any);
      break;
    case LEARNER_WHMBOOST:
    case LEARNER_RBBOOST:
    case LEARNER_EXTREMEBOOST:
    case LEARNER_EXTREMEBOOSTC:
      NotYetBuilt(id);  // ensembles/
    case LEARNER_CRAZYFOREST:
    case LEARNER_CRAZYOBLIQUEFOREST:
    case LEARNER_BITCRAZIERFOREST:
    case LEARNER_CRAZIERFOREST:
      FreeForestLearner(options, id, &model->any);
      break;
    case LEARNER_COUNT:  // outside the table, handled above
      break;
  }
  // Neither slot may be used again until the next training fills it.
  if (model) model->any = nullptr;
  if (ensemble && IsEnsemble(id)) *ensemble = nullptr;
}
