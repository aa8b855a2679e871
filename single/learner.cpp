// The single-learner interface: a range check, a look-up of the learner's row in
// the table built from LEARNER_LIST (core/names.h) and a call of the operation of
// the row's family record (single/learner-family.h). The family records live
// beside their families' code; this file keeps what every learner shares: the
// training-size cap, the empty-slot answer of the two-class output, the release
// of the slots and the operations several families use.
#include "single/learner.h"

#include <cmath>
#include <cstdio>
#include <iterator>
#include <vector>

#include "core/error.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/vector.h"
#include "data/sampling.h"
// The family headers declare the records the rows name.
#include "ensembles/adaboost-erp.h"
#include "ensembles/adaboost-m2.h"
#include "ensembles/adaboost-p.h"
#include "ensembles/adaboost.h"
#include "ensembles/bagging.h"
#include "ensembles/binary-adaboost.h"
#include "ensembles/bites.h"
#include "ensembles/cluster-ensembles.h"
#include "ensembles/cost-sensitive.h"
#include "ensembles/decorate.h"
#include "ensembles/dpf-el.h"
#include "ensembles/emphasis-boost.h"
#include "ensembles/extreme-boost.h"
#include "ensembles/hybrid-ensemble.h"
#include "ensembles/featureboost.h"
#include "ensembles/filterboost.h"
#include "ensembles/floatboost.h"
#include "ensembles/grploss.h"
#include "ensembles/hboost.h"
#include "ensembles/local-ensembles.h"
#include "ensembles/logitboost.h"
#include "ensembles/m-adaboost.h"
#include "ensembles/minority-boost.h"
#include "ensembles/mpboost.h"
#include "ensembles/msmooth-boost.h"
#include "ensembles/output-codes.h"
#include "ensembles/random-balance.h"
#include "ensembles/random-subspace.h"
#include "ensembles/sboost.h"
#include "ensembles/smooth-boost.h"
#include "ensembles/synthetic-bagging.h"
#include "ensembles/tlusboost.h"
#include "ensembles/undersampling-boost.h"
#include "ensembles/wagging.h"
#include "selection/training-selection.h"
#include "single/bp-network.h"
#include "single/coding.h"
#include "single/elm.h"
#include "single/gaussian-nb.h"
#include "single/knn.h"
#include "single/learner-family.h"
#include "single/logistic-regression.h"
#include "single/naive-bayes.h"
#include "svm/svm-adapter.h"
#include "trees/c45-adapter.h"
#include "trees/decision-tree.h"
#include "trees/forest-learners.h"
#include "trees/tree-learners.h"

namespace {

// ---- The table -------------------------------------------------------------------

#define WORKBENCH_LEARNER_ROW(id, name, family, flag) {id, &family, flag},
// The table stores only the address of each family record, which is a compile-time constant even
// for a record defined in another file. It therefore needs no start-up code and does not depend on
// the order in which the family files are initialised.
constexpr LearnerRow kLearnerRows[] = {LEARNER_LIST(WORKBENCH_LEARNER_ROW)};
#undef WORKBENCH_LEARNER_ROW

// LearnerRowOf turns an id straight into an index, so a missing row would shift the ids after it
// or let a look-up run past the end.
static_assert(std::size(kLearnerRows) == LEARNER_COUNT, "one row per learner id");
// The count alone would accept two swapped rows. This check catches them, which matters because no
// look-up compares row.id with the id it was asked for.
static_assert(RowsInIdOrder(kLearnerRows), "the rows are in id order");

// The operation `op` of the row's family (or its refusal).
template <typename Op>
Op Operation(const LearnerRow &row, Op LearnerFamily::*op) {
  // The operation is named by a member pointer, so this one template serves every signature in the
  // record. The learner's name goes along because a refusal has to name the learner, and a record
  // may serve several.
  return OperationOrRefusal(*row.family, op, learner[row.id]);
}

// ---- The training-size cap ---------------------------------------------------------

// The training set after the cap, and what it must release.
struct CappedSet {
  // What the trainer reads. It starts as a copy of the caller's pointers, and the cap, SMOTE or
  // the instance selection redirect its fields. The pointers below stay put meanwhile, so cleanup
  // still finds what the sample allocated.
  LearnerTrainingSet set;
  // These arrays are filled only when a sample is drawn; otherwise they stay NULL and there is
  // nothing to release.
  double **rows = nullptr;
  int *labels = nullptr;
  // list[i] is the position in the caller's set of the sample's instance i. Per-instance data is
  // carried over through it.
  int *list = nullptr;
  int **index = nullptr;
  int *instance_mask = nullptr;
  // set.weights may point into this vector, so a copy of the struct would still refer to the
  // original's storage. The vector frees itself, which is why ReleaseTrainingCap leaves it out.
  std::vector<double> weights;
};

// Whether "Maximum number of instances for training" samples a set of n rows.
bool TrainingCapApplies(const GlobalParameters *options, int n) {
  const int m = options->maximum_number_of_instances_for_training;
  // Zero or a negative value means no cap, and a cap equal to n takes the set whole. With m = 500,
  // a set of 500 rows is used as it is and one of 501 is sampled.
  return m > 0 && m < n;
}

// Draws the class-stratified sample of "Maximum number of instances for training"
// instances when 0 < m < n. The instance mask and the weights of the sample are
// taken from the sampled instances, so every array the trainer sees belongs to
// the sample.
bool DrawTrainingCap(const GlobalParameters *options, const LearnerTrainingSet &in,
                     CappedSet *out) {
  const int m = options->maximum_number_of_instances_for_training;
  // Copied before the test, so that on false the set is still complete and ClassifierTraining can
  // read capped.set in both cases.
  out->set = in;
  if (!TrainingCapApplies(options, in.n)) return false;
  StratifiedRandomSample(in.rows, in.n, in.labels, &out->rows, &out->labels, m, in.C, &out->list,
                         in.index, in.index ? &out->index : nullptr);
  if (in.instance_mask) {
    ALLOCATE(out->instance_mask, m);
    // If list[0] is 7, the sample's first instance takes the caller's mask entry 7. Passing the
    // caller's mask on unchanged would apply entry 0 to it.
    for (int i = 0; i < m; i++) out->instance_mask[i] = in.instance_mask[out->list[i]];
  }
  if (in.weights) {
    out->weights.resize(m);
    for (int i = 0; i < m; i++) out->weights[i] = in.weights[out->list[i]];
  }
  // Only the per-instance fields are redirected. The feature mask, F, C and release do not depend
  // on which rows were drawn and stay the caller's.
  out->set.rows = out->rows;
  out->set.labels = out->labels;
  out->set.n = m;
  out->set.index = in.index ? out->index : nullptr;
  out->set.instance_mask = out->instance_mask;
  // The pointer is taken after the resize above; resizing the vector again could leave it
  // dangling.
  out->set.weights = in.weights ? out->weights.data() : nullptr;
  return true;
}

void ReleaseTrainingCap(CappedSet *capped) {
  FREE(capped->rows);
  FREE(capped->labels);
  FREE(capped->list);
  // The index rows and the instance mask exist only when the caller's set had them, hence the
  // tests.
  if (capped->index) FREE(capped->index);
  if (capped->instance_mask) FREE(capped->instance_mask);
}

bool SlotsEmpty(const LearnerModel *model, void *const *ensemble) {
  // Every member of the union shares its storage with `any`, so one test covers all model types. A
  // missing slot counts as empty, and the learner id plays no part: one filled slot is enough to
  // answer false.
  return (model == nullptr || model->any == nullptr) &&
         (ensemble == nullptr || *ensemble == nullptr);
}

}  // namespace

// ---- Shared operations ------------------------------------------------------------

int TwoClassFromProbabilities(const GlobalParameters *options, const LearnerRow &row,
                              const LearnerQuery &q, const LearnerModel *model,
                              void *const *ensemble, double *score) {
  double v[2] = {0.0, 0.0};
  // The class returned is the family's own answer, not the sign of the score, so the family also
  // decides when both classes score alike. A family whose probabilities are NULL reaches its
  // refusal here.
  const int cls =
      Operation(row, &LearnerFamily::probabilities)(options, row, q, model, ensemble, v);
  *score = TwoClassScoreOfProbabilities(v);
  return cls;
}

// Scores {3, 1} become {0.75, 0.25} and give 0.5; {1, 3} gives -0.5. The array is normalised in
// place, so the caller's raw scores are lost.
double TwoClassScoreOfProbabilities(double *v) {
  NormalizeVector(v, 2);
  return v[0] - v[1];
}

void WarnNoHyperParameterSearch(GlobalParameters *options, const LearnerRow &row, double **, int,
                                const int *, const int *, int, int, int, int *, int **) {
  if (options->verbose > 0)
    printf("WARNING: No hyper-parameters CV available for %s\n", learner[row.id]);
}

// A function of its own is needed because a NULL grid entry would lead to the family's refusal
// instead of doing nothing.
void NoHyperParameterSearch(GlobalParameters *, const LearnerRow &, double **, int, const int *,
                            const int *, int, int, int, int *, int **) {}

// The initialisers are positional, so a new field in the middle of LearnerFamily would shift them.
// The six NULL entries make Operation hand back the refusal, and two_class_rows keeps its NULL
// default.
const LearnerFamily kNotYetImplementedLearners = {"Not yet implemented",
                                                  LEARNER_ENSEMBLE_SLOT,
                                                  nullptr,
                                                  nullptr,
                                                  nullptr,
                                                  nullptr,
                                                  nullptr,
                                                  nullptr,
                                                  WarnNoHyperParameterSearch,
                                                  kRefuseNotYetImplemented};

// The pointer refers to the static table, so it stays valid for the whole run and is not to be
// freed. Callers must test for NULL before using the row.
const LearnerRow *LearnerRowOf(int id) {
  return id >= 0 && id < n_classifier ? &kLearnerRows[id] : nullptr;
}

// ---- Entry points -----------------------------------------------------------------

bool IsEnsemble(int id) {
  const LearnerRow *row = LearnerRowOf(id);
  return row != nullptr && row->family->slot == LEARNER_ENSEMBLE_SLOT;
}

bool LearnerReadsTrainingClasses(const GlobalParameters *options, int id) {
  // The base learner option is read only for an ensemble that the first two tests did not already
  // settle; for any other learner its value has no effect.
  return LearnerKeepsTrainingClasses(id) || id == LEARNER_SBOOST_2 ||
         (IsEnsemble(id) && LearnerKeepsTrainingClasses(options->multi_classifier_base_learner));
}

// The set passes through up to two stages before the trainer sees it: the cap first, then either
// SMOTE or the instance selection, each working on what the stage before left in capped.set. The
// temporary arrays are released only after training, except those a lazy model takes over.
void ClassifierTraining(const GlobalParameters *options, int id, double **rows, int n,
                        const int *labels, int F, int C, int **index, const int *mask,
                        const int *instance_mask, bool release, LearnerModel *model,
                        void **ensemble, const double *weights) {
  const LearnerTrainingSet given = {rows,  n,    labels,        F,       C,
                                    index, mask, instance_mask, release, weights};
  CappedSet capped;
  // Drawn before the id is looked up, so an id without a row still uses up the random draws. The
  // result decides at the end whether there are sample arrays to hand over or release.
  const bool sampled = DrawTrainingCap(options, given, &capped);
  // "Instance selection": a base learner trains on what the selection keeps; the
  // lazy nearest-neighbour learners keep the selection for their votes.
  int *selection = nullptr;
  ResampledSet resampled;
  bool smote = false;
  // Only base learners get SMOTE or a selection here; an ensemble id goes on with the capped set
  // unchanged.
  if (id >= 0 && id < n_base_classifier && options->instance_selection &&
      options->instance_selection_algorithm == ISALGORITHM_SMOTE) {
    // The nearest-neighbour learners vote over the caller's rows at prediction
    // time: synthetic rows would never reach them.
    if (LearnerKeepsTrainingClasses(id))
      OnErrorExit(kInvalidArguments, "SMOTE instances for a nearest-neighbour learner");
    // A reference, not a copy: the assignments to capped.set further down change t as well, so t
    // must be read before them.
    const LearnerTrainingSet &t = capped.set;
    smote = SMOTETrainingSet(options, t.rows, t.n, t.labels, t.F, t.C, t.index, t.mask,
                             t.instance_mask, &resampled);
    if (smote) {
      capped.set.rows = resampled.rows;
      capped.set.n = resampled.n;
      capped.set.labels = resampled.labels;
      // The index rows, instance mask and weights describe the rows before resampling. Their
      // entries would not line up with the new set, so the trainer gets none of them.
      capped.set.index = nullptr;
      capped.set.instance_mask = nullptr;
      capped.set.weights = nullptr;
    }
  } else if (id >= 0 && id < n_base_classifier) {
    const LearnerTrainingSet &t = capped.set;
    // The selection serves the learner's own vote: 1-NN votes with one
    // neighbour whatever "k-NN k" says, and a selection searched for a wider
    // vote leaves it too few instances near the class borders.
    GlobalParameters one_neighbour;
    // The changed k goes into a local copy, so the caller's options stay as they are and the
    // trainer below still receives the originals.
    const GlobalParameters *selecting = options;
    if (id == LEARNER_1_NN && options->instance_selection) {
      one_neighbour = *options;
      one_neighbour.k_nn_k = 1;
      selecting = &one_neighbour;
    }
    selection = SelectTrainingInstances(selecting, t.rows, t.n, t.labels, t.F, t.C, t.index,
                                        t.mask, t.instance_mask);
    // The selection takes the place of the instance mask it was computed from. A sampled mask is
    // still held in capped.instance_mask, so it is not lost.
    if (selection) capped.set.instance_mask = selection;
  }
  const LearnerRow *row = LearnerRowOf(id);
  if (row != nullptr)
    Operation(*row, &LearnerFamily::train)(options, *row, capped.set, model, ensemble);
  if (selection && model && (id == LEARNER_K_NN || id == LEARNER_1_NN) && model->knn) {
    // Ownership moves to the model, and clearing the local pointer keeps the FREE below from
    // releasing an array the model still votes with. The id is tested before model->knn because
    // the union holds a KNNModel only for some learners.
    model->knn->selection = selection;
    selection = nullptr;
  }
  if (selection) FREE(selection);
  if (smote) ReleaseResampledSet(&resampled);
  if (sampled && row != nullptr && LearnerKeepsTrainingClasses(id)) {
    // A lazy model votes with the rows it was trained on: it keeps the sample
    // (an instance selection above numbers the sample's rows too).
    KeepTrainingSample(model->knn, capped.rows, capped.labels, capped.index, capped.instance_mask);
    // The list is not handed to KeepTrainingSample with the other arrays, so it is released here.
    FREE(capped.list);
  } else if (sampled) {
    ReleaseTrainingCap(&capped);
  }
}

bool ClassifierTrainsOnGivenRows(const GlobalParameters *options, int learner_id, int n) {
  // This mirrors the id range under which ClassifierTraining selects instances, and the two must
  // change together. It goes by the option alone, so the answer is false even if a selection would
  // keep every row.
  const bool selects =
      learner_id >= 0 && learner_id < n_base_classifier && options->instance_selection;
  return !TrainingCapApplies(options, n) && !selects;
}

void SetCrossValidatedParameters(GlobalParameters *options, double **rows, int n, const int *labels,
                                 const int *mask, int F, int C, int id, int positive_class,
                                 int *instance_mask, int **index) {
  // The grid operation gets the caller's own options, not a copy, because the search leaves its
  // result there.
  if (const LearnerRow *row = LearnerRowOf(id))
    Operation(*row, &LearnerFamily::grid)(options, *row, rows, n, labels, mask, F, C,
                                          positive_class, instance_mask, index);
}

int ClassifierOutput(const GlobalParameters *options, int id, const double *x, int F, int C,
                     const int *x_index, const int *mask, double **T, int nT, const int *TL,
                     const int *TM, const LearnerModel *model, int y, int **neighbors_cache,
                     int cache_row, int **TI, void *const *ensemble) {
  const LearnerRow *row = LearnerRowOf(id);
  if (row == nullptr) return -1;
  // The initialisers follow the field order of LearnerQuery, not the parameter order: TI comes
  // right after TM here but near the end of the argument list. The compiler would not notice two
  // swapped pointers of the same type.
  const LearnerQuery q = {x, F, C, x_index, mask, T, nT, TL, TM, TI, y, neighbors_cache, cache_row};
  return Operation(*row, &LearnerFamily::output)(options, *row, q, model, ensemble, nullptr);
}

int ClassifierProbabilities(const GlobalParameters *options, int id, const double *x, int F, int C,
                            const int *x_index, const int *mask, double **T, int nT, const int *TL,
                            const int *TM, const LearnerModel *model, int y, int **neighbors_cache,
                            int cache_row, int **TI, double *v, void *const *ensemble) {
  const LearnerRow *row = LearnerRowOf(id);
  if (row == nullptr) return -1;
  const LearnerQuery q = {x, F, C, x_index, mask, T, nT, TL, TM, TI, y, neighbors_cache, cache_row};
  const int cls =
      Operation(*row, &LearnerFamily::probabilities)(options, *row, q, model, ensemble, v);
  // Normalised here for every family, so a family may write plain votes or weights: {2, 1, 1}
  // becomes {0.5, 0.25, 0.25}. An id without a row has returned earlier with v untouched.
  NormalizeVector(v, C);
  return cls;
}

int Classifier2ClassOutput(const GlobalParameters *options, int id, const double *x, int F, int C,
                           const int *x_index, const int *mask, double **T, int nT, const int *TL,
                           const int *TM, const LearnerModel *model, int /*ignored*/, double *score,
                           int **TI, void *const *ensemble) {
  if (C != 2) OnErrorExit(kInvalidArguments, "Using 2-class classifier for M-class problem");
  // Tested before the id, so empty slots give class 0 and score 0.0 even for an id that names no
  // learner.
  if (SlotsEmpty(model, ensemble)) {
    *score = 0.0;
    return 0;
  }
  const LearnerRow *row = LearnerRowOf(id);
  if (row == nullptr) return -1;
  const LearnerQuery q = {x, F, C, x_index, mask, T, nT, TL, TM, TI, -1, nullptr, -1};
  return Operation(*row, &LearnerFamily::two_class)(options, *row, q, model, ensemble, score);
}

bool LearnerAnswersRowsTogether(int id) {
  const LearnerRow *row = LearnerRowOf(id);
  // The entry is read directly instead of through Operation, because NULL here means rows are
  // answered one by one, not that the family refuses.
  return row != nullptr && row->family->two_class_rows != nullptr;
}

void Classifier2ClassOutputsOfRows(const GlobalParameters *options, int id, double *const *x,
                                   int *const *x_index, int n, int F, int C, const int *mask,
                                   double **T, int nT, const int *TL, const int *TM,
                                   const LearnerModel *model, double *scores, int *classes,
                                   int **TI, void *const *ensemble) {
  if (C != 2) OnErrorExit(kInvalidArguments, "Using 2-class classifier for M-class problem");
  const LearnerRow *row = LearnerRowOf(id);
  if (row != nullptr && !SlotsEmpty(model, ensemble) && row->family->two_class_rows != nullptr) {
    // The instance fields are NULL because the rows travel as separate arguments; a family's
    // function must take each row from x and x_index, not from q.
    const LearnerQuery q = {nullptr, F, C, nullptr, mask, T, nT, TL, TM, TI, -1, nullptr, -1};
    if (row->family->two_class_rows(options, *row, q, x, x_index, n, model, ensemble, classes,
                                    scores))
      return;
  }
  // Reached for a family without the joint operation, for one that returned false, for empty slots
  // and for an unknown id. The one-row call settles each of these cases, and a false return wrote
  // nothing that could mix with its results.
  for (int i = 0; i < n; i++)
    classes[i] = Classifier2ClassOutput(options, id, x[i], F, C, x_index ? x_index[i] : nullptr,
                                        mask, T, nT, TL, TM, model, 1, &scores[i], TI, ensemble);
}

double ClassifierMargin(const GlobalParameters *options, int id, const double *x, int F, int C,
                        const int *x_index, const int *mask, int y, double **T, int nT,
                        const int *TL, const int *TM, const LearnerModel *model,
                        void *const *ensemble, int **TI) {
  const LearnerRow *row = LearnerRowOf(id);
  if (row == nullptr) return -1.0;
  const LearnerQuery q = {x, F, C, x_index, mask, T, nT, TL, TM, TI, y, nullptr, -1};
  return Operation(*row, &LearnerFamily::margin)(options, *row, q, model, ensemble);
}

void ClassifierFree(const GlobalParameters *options, LearnerModel *model, int id, int C, int F,
                    void **ensemble) {
  const LearnerRow *row = LearnerRowOf(id);
  if (row == nullptr) return;
  Operation(*row, &LearnerFamily::release)(options, *row, model, ensemble, C, F);
  // Neither slot may be used again until the next training fills it.
  if (model) model->any = nullptr;
  // The ensemble slot is cleared only for a learner that lives in it; for any other id its content
  // belongs to someone else.
  if (ensemble && IsEnsemble(id)) *ensemble = nullptr;
}

bool LearnerTrainsOnColumns(int id) {
  const LearnerRow *row = LearnerRowOf(id);
  // Belonging to the family is tested by the address of its record, so a learner moved to another
  // record stops qualifying without any change here. IBT is excluded by id.
  return row != nullptr && row->family == &kTreeLearners && id != LEARNER_IBT;
}

bool ClassifierTrainingOnColumns(const GlobalParameters *options, int id, int n_given,
                                 const DTColumns *columns, int n_rows, const int *instance,
                                 const int *labels, const int *count, int C,
                                 unsigned long long token, LearnerModel *model,
                                 double *row_scores) {
  // The test takes n_given, not n_rows, since the cap must judge the size of the set the rows
  // stand for. Three rows held 4, 0 and 2 times stand for six instances, so a cap of 5 sends the
  // caller to ClassifierTraining although n_rows is 3.
  if (columns == nullptr || model == nullptr || !ClassifierTrainsOnGivenRows(options, id, n_given))
    return false;
  if (!LearnerTrainsOnColumns(id)) return false;
  // The name holds for this tree alone, however its growth ends.
  struct TokenScope {
    bool named;
    // A destructor clears the name on every return below, including those where no tree was grown.
    // With token 0 nothing was set, so nothing is cleared.
    ~TokenScope() {
      if (named) SetDTColumnsToken(nullptr, 0);
    }
  } scope{token != 0};
  if (scope.named) SetDTColumnsToken(columns, token);
  if (row_scores == nullptr || C != 2) {
    void *tree =
        TrainTreeLearnerOnColumns(options, id, columns, n_rows, instance, labels, count, C);
    // Returning before the slot is written lets the caller fall back on ClassifierTraining with
    // the same slot.
    if (tree == nullptr) return false;
    model->dt = tree;
    return true;
  }
  // Two values per row, with row r at v[2r] and v[2r + 1]; row 3 uses entries 6 and 7. The cast
  // comes before the multiplication so that a large n_rows does not overflow int. A NaN in a row's
  // first entry is passed on as its score, not normalised.
  std::vector<double> v(static_cast<size_t>(n_rows) * 2);
  void *tree = TrainTreeLearnerOnColumnsScoringRows(options, id, columns, n_rows, instance, labels,
                                                    count, C, v.data());
  if (tree == nullptr) return false;
  model->dt = tree;
  // The score TwoClassFromProbabilities forms from the leaf's frequencies.
  for (int r = 0; r < n_rows; r++)
    row_scores[r] = std::isnan(v[2 * r]) ? v[2 * r] : TwoClassScoreOfProbabilities(&v[2 * r]);
  return true;
}
