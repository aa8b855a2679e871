// One-vs-one and one-vs-all output coding (Hastie and Tibshirani, "Classification
// by pairwise coupling", 1998; Rifkin and Klautau, "In defense of one-vs-all
// classification", 2004). Column j of the code matrix defines a two-class problem:
// classes coded +1 form its class 0, classes coded -1 its class 1, classes coded 0
// take no part. Each column's member is a complete classifier of the
// single-learner interface, so any learner, an ensemble included, can serve.
#include "single/coding.h"

#include <cmath>
#include <vector>

#include "core/constants.h"
#include "core/error.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/vector.h"
#include "single/learner-family.h"

namespace {

// The score of column j's member for x (positive prefers the column's +1 side);
// false when the column has no member.
bool ColumnScore(const GlobalParameters *options, const OutputCoder *coder, int j, const double *x,
                 const int *mask, int F, const int *x_index, double *score) {
  // Both slots are tested because training allocates them together, whatever the base learner.
  // They are still null only for a column that training skipped for lack of instances, and the
  // caller then keeps its own default for that column.
  if (coder->binary[j] == nullptr && coder->binary_ens[j] == nullptr) return false;
  Classifier2ClassOutput(options, coder->base, x, F, 2, x_index, mask, coder->column_rows[j],
                         coder->column_count[j], coder->column_labels[j], nullptr, coder->binary[j],
                         0, score, coder->column_index[j], coder->binary_ens[j]);
  return true;
}

}  // namespace

// Column c sets class c against all the others, so column and class numbers coincide;
// OneVsAllOutput relies on this when it stores column c's score as class c's. For C = 3, row 1
// reads -1, 1, -1.
int CreateOVAMatrix(OutputCoder *coder, int C) {
  AllocateIntegerMatrix(&coder->code, C, C);
  for (int c = 0; c < C; c++)
    for (int j = 0; j < C; j++) coder->code[c][j] = (c == j) ? 1 : -1;
  return C;
}

// Pairs are numbered with the lower class first: for C = 4 the six columns are (0,1), (0,2),
// (0,3), (1,2), (1,3), (2,3). The lower class of a pair is always the +1 side.
int CreateOVOMatrix(OutputCoder *coder, int C) {
  const int columns = C * (C - 1) / 2;
  AllocateIntegerMatrix(&coder->code, C, columns);
  // The loop below writes just two entries per column, so the zeros must be in place first: they
  // mark the classes that sit the column out.
  ZeroIntegerMatrix(coder->code, C, columns);
  int j = 0;
  for (int a = 0; a < C - 1; a++)
    for (int b = a + 1; b < C; b++, j++) {
      coder->code[a][j] = 1;
      coder->code[b][j] = -1;
    }
  return columns;
}

// The code matrix is built first because its column count sizes every per-column array. If both
// flags are set, one-vs-one wins.
OutputCoder *CreateOutputCodingClassifier(const GlobalParameters *options, int C, bool one_vs_one,
                                          bool one_vs_all) {
  OutputCoder *coder = nullptr;
  AllocateOrExit(&coder, 1, "CreateOutputCodingClassifier", "coder");
  *coder = OutputCoder{};
  coder->n_classes = C;
  if (one_vs_one)
    coder->n_columns = CreateOVOMatrix(coder, C);
  else if (one_vs_all)
    coder->n_columns = CreateOVAMatrix(coder, C);
  else
    OnErrorExit(kUnspecifiedError, "I should not be here");
  ALLOCATE(coder->binary, coder->n_columns);
  ALLOCATE(coder->binary_ens, coder->n_columns);
  ALLOCATE(coder->column_rows, coder->n_columns);
  ALLOCATE(coder->column_labels, coder->n_columns);
  ALLOCATE(coder->column_index, coder->n_columns);
  ALLOCATE(coder->column_count, coder->n_columns);
  for (int j = 0; j < coder->n_columns; j++) {
    // Training leaves the entries of a column without instances untouched, so these nulls and the
    // zero count are what the output and release functions later see for it.
    coder->binary[j] = nullptr;
    coder->binary_ens[j] = nullptr;
    coder->column_rows[j] = nullptr;
    coder->column_labels[j] = nullptr;
    coder->column_index[j] = nullptr;
    coder->column_count[j] = 0;
  }
  coder->base = options->multi_classifier_output_coding_base_learner;
  if (coder->base == LEARNER_K_NN) OnErrorExit(kNotYetImplemented, "k-NN for OVO method");
  return coder;
}

// Works column by column: count the instances taking part, gather their row pointers and 0/1
// labels, then train a two-class member on them. The rows are not copied, so the caller's rows and
// index rows must stay alive as long as members may consult them.
void OutputCodingTraining(const GlobalParameters *options, double **rows, int n, const int *labels,
                          int F, int C, int **index, const int *mask, const int *instance_mask,
                          bool release, LearnerModel *model) {
  OutputCoder *coder = model->ocoder;
  // An instance takes part in a column when it is selected, its class is one of
  // the coder's classes and that class is coded in the column.
  auto takes_part = [&](int i, int j) {
    // The range tests on the label must come before the matrix lookup, which uses the label as a
    // row number. An instance with a negative or too large label is left out of every column.
    return (instance_mask == nullptr || instance_mask[i] != 0) && labels[i] >= 0 && labels[i] < C &&
           labels[i] < coder->n_classes && coder->code[labels[i]][j] != 0;
  };
  for (int j = 0; j < coder->n_columns; j++) {
    // This pass only sizes the arrays. The filling pass below applies the same test, so b ends
    // exactly at h.
    int h = 0;
    for (int i = 0; i < n; i++)
      if (takes_part(i, j)) h++;
    if (h == 0) continue;  // no member for this column, ever

    double **local_data = nullptr;
    int *local_labels = nullptr;
    int **local_index = nullptr;
    AllocateOrExit(&local_data, h, "OutputCodingTraining", "local_data");
    AllocateOrExit(&local_labels, h, "OutputCodingTraining", "local_labels");
    if (index) AllocateOrExit(&local_index, h, "OutputCodingTraining", "local_index");
    int b = 0;
    for (int i = 0; i < n; i++) {
      if (!takes_part(i, j)) continue;
      local_data[b] = rows[i];
      // Code 0 cannot reach this line, so anything other than 1 is -1. In one-vs-all column 2, an
      // instance of class 2 gets label 0 and one of class 0 gets label 1.
      local_labels[b] = coder->code[labels[i]][j] == 1 ? 0 : 1;
      if (index) local_index[b] = index[i];
      b++;
    }
    // From here the coder owns these arrays. They are not released after training, because
    // ColumnScore hands them to the member at each prediction; FreeOutputCoder releases them.
    coder->column_rows[j] = local_data;
    coder->column_labels[j] = local_labels;
    coder->column_index[j] = local_index;
    coder->column_count[j] = h;

    AllocateOrExit(&coder->binary[j], 1, "OutputCodingTraining", "learner->ocoder->binary[b]");
    AllocateOrExit(&coder->binary_ens[j], 1, "OutputCodingTraining",
                   "learner->ocoder->binary_ens[b]");
    // Both slots start out empty, since only one of them is used, depending on whether the base
    // learner is an ensemble.
    coder->binary[j]->any = nullptr;
    *coder->binary_ens[j] = nullptr;

    // Each column's search writes only its own copy of the options.
    GlobalParameters column_options = *options;
    // The search must run before training, which reads the settings it leaves in column_options.
    // It sees only this column's instances and two classes, so columns can end up with different
    // settings.
    if (options->cross_validate_hyper_parameters ||
        options->cross_validate_hyper_parameters_for_testing)
      SetCrossValidatedParameters(&column_options, local_data, h, local_labels, mask, F, 2,
                                  coder->base, -1, nullptr, local_index);
    // No instance mask is passed on, because the selection was already applied while gathering;
    // the feature mask still has to be, as the rows keep all F features.
    ClassifierTraining(&column_options, coder->base, local_data, h, local_labels, F, 2, local_index,
                       mask, nullptr, release, coder->binary[j], coder->binary_ens[j], nullptr);
  }
}

// With C = 3 and scores 0.4, -0.2 and 0.7 for the pairs (0,1), (0,2) and (1,2), the votes go to
// classes 0, 2 and 1. That is a three-way tie, and the first class, 0, is returned.
int OneVsOneOutput(const GlobalParameters *options, const OutputCoder *coder, const double *x,
                   const int *mask, int F, int C, double **, int, const int *, const int *,
                   const int *x_index, int **, double *v) {
  std::vector<double> votes(C > 0 ? C : 1, 0.0);
  for (int j = 0; j < coder->n_columns; j++) {
    double score = 0.0;
    if (!ColumnScore(options, coder, j, x, mask, F, x_index, &score)) continue;
    // Without this test a NaN would count as a vote for the -1 side, because any comparison with
    // NaN is false.
    if (std::isnan(score)) continue;
    const int wanted = score >= kRatioDenominatorMinimum ? 1 : -1;
    // Exactly one class in the column carries the wanted code, so each member casts one vote;
    // classes coded 0 never match.
    for (int c = 0; c < C; c++)
      if (coder->code[c][j] == wanted) votes[c] += 1.0;
  }
  if (v) {
    for (int c = 0; c < C; c++) v[c] = votes[c];
    NormalizeVector(v, C);
  }
  return MaxVectorIndex(votes.data(), nullptr, C);
}

int OneVsAllOutput(const GlobalParameters *options, const OutputCoder *coder, const double *x,
                   const int *mask, int F, int C, double **, int, const int *, const int *,
                   const int *x_index, int **, double *v) {
  std::vector<double> scores(C > 0 ? C : 1, -1.0);
  for (int c = 0; c < C && c < coder->n_columns; c++) {
    double score = 0.0;
    if (ColumnScore(options, coder, c, x, mask, F, x_index, &score)) scores[c] = score;
  }
  if (v) {
    for (int c = 0; c < C; c++) v[c] = scores[c] + 1.0;
    NormalizeVector(v, C);
  }
  return MaxVectorIndex(scores.data(), nullptr, C);
}

double OutputCodingMargin(const GlobalParameters *options, const OutputCoder *coder,
                          const double *x, const int *mask, int F, int C, double **T, int nT,
                          const int *TL, const int *TM, const int *x_index, int **TI, int y,
                          bool one_vs_one, bool one_vs_all) {
  std::vector<double> v(C > 0 ? C : 1, 0.0);
  int p;
  if (one_vs_one)
    p = OneVsOneOutput(options, coder, x, mask, F, C, T, nT, TL, TM, x_index, TI, v.data());
  else if (one_vs_all)
    p = OneVsAllOutput(options, coder, x, mask, F, C, T, nT, TL, TM, x_index, TI, v.data());
  else
    OnErrorExit(kUnspecifiedError, "I should not be here");
  // A label outside the classes has no entry in v, so it must be caught before v[y] is read.
  if (y < 0 || y >= C) return -1.0;
  // The true class's value is saved first, because the next step overwrites its entry with -1.0 to
  // keep it out of the search for the runner-up.
  const double s = v[y];
  if (p == y) v[y] = -1.0;
  double largest = v[0];
  for (int c = 1; c < C; c++)
    if (v[c] > largest) largest = v[c];
  return s - largest;
}

// Each member's contents go first, then the slots that held them, then the column's arrays and
// finally the coder. Only the arrays of row pointers are released; the rows belong to the caller.
void FreeOutputCoder(const GlobalParameters *options, LearnerModel *model, int C, int F) {
  (void)C;
  OutputCoder *coder = model->ocoder;
  if (coder == nullptr) OnErrorExit(kMemoryError, "Attempt to free NULL pointer");
  // Training allocates both slots for every trained column, so a non-null slot does not tell where
  // the member lives; the kind of base learner decides.
  const bool ensemble = IsEnsemble(coder->base);
  for (int j = 0; j < coder->n_columns; j++) {
    if (ensemble && coder->binary_ens[j] != nullptr)
      ClassifierFree(options, nullptr, coder->base, 2, F, coder->binary_ens[j]);
    else if (!ensemble && coder->binary[j] != nullptr)
      ClassifierFree(options, coder->binary[j], coder->base, 2, F, nullptr);
    if (coder->binary[j]) FREE(coder->binary[j]);
    if (coder->binary_ens[j]) FREE(coder->binary_ens[j]);
    if (coder->column_rows[j]) FREE(coder->column_rows[j]);
    if (coder->column_labels[j]) FREE(coder->column_labels[j]);
    if (coder->column_index[j]) FREE(coder->column_index[j]);
  }
  // The row count comes from the coder itself, since it must equal the one the matrix was
  // allocated with; the C argument is ignored.
  if (coder->code) FreeIntegerMatrix(&coder->code, coder->n_classes);
  FREE(coder->binary);
  FREE(coder->binary_ens);
  FREE(coder->column_rows);
  FREE(coder->column_labels);
  FREE(coder->column_index);
  FREE(coder->column_count);
  FREE(model->ocoder);
}

// For x = 1, a score of -0.2 becomes 0.8; for x = 2, a value of -1 becomes 0.5.
void ShiftVector(double *v, int n, double x) {
  for (int i = 0; i < n; i++) v[i] = (v[i] + x) / x;
}

// ---- The records of the learner table ---------------------------------------------

// One-vs-one (flag true) or one-vs-all (flag false).
template <bool kOneVsOne>
static void TrainOutputCodingLearner(const GlobalParameters *o, const LearnerRow &,
                                     const LearnerTrainingSet &t, LearnerModel *m, void **) {
  // The coder must be in the model slot before training, which fetches it from there. Passing the
  // flag and its negation sets exactly one scheme.
  m->ocoder = CreateOutputCodingClassifier(o, t.C, kOneVsOne, !kOneVsOne);
  OutputCodingTraining(o, t.rows, t.n, t.labels, t.F, t.C, t.index, t.mask, t.instance_mask,
                       t.release, m);
}
static int OneVsOneLearnerOutput(const GlobalParameters *o, const LearnerRow &,
                                 const LearnerQuery &q, const LearnerModel *m, void *const *,
                                 double *v) {
  return OneVsOneOutput(o, m->ocoder, q.x, q.mask, q.F, q.C, q.T, q.nT, q.TL, q.TM, q.x_index, q.TI,
                        v);
}
static int OneVsAllLearnerOutput(const GlobalParameters *o, const LearnerRow &,
                                 const LearnerQuery &q, const LearnerModel *m, void *const *,
                                 double *v) {
  return OneVsAllOutput(o, m->ocoder, q.x, q.mask, q.F, q.C, q.T, q.nT, q.TL, q.TM, q.x_index, q.TI,
                        v);
}
template <bool kOneVsOne>
static double OutputCodingLearnerMargin(const GlobalParameters *o, const LearnerRow &,
                                        const LearnerQuery &q, const LearnerModel *m,
                                        void *const *) {
  return OutputCodingMargin(o, m->ocoder, q.x, q.mask, q.F, q.C, q.T, q.nT, q.TL, q.TM, q.x_index,
                            q.TI, q.y, kOneVsOne, !kOneVsOne);
}
static void FreeOutputCodingLearner(const GlobalParameters *o, const LearnerRow &, LearnerModel *m,
                                    void **, int C, int F) {
  FreeOutputCoder(o, m, C, F);
}

// The entries are positional, so their order must follow the fields of LearnerFamily. The same
// output function fills two adjacent entries.
const LearnerFamily kOneVsOneLearners = {"OVO",
                                         LEARNER_MODEL_SLOT,
                                         TrainOutputCodingLearner<true>,
                                         OneVsOneLearnerOutput,
                                         OneVsOneLearnerOutput,
                                         TwoClassFromProbabilities,
                                         OutputCodingLearnerMargin<true>,
                                         FreeOutputCodingLearner,
                                         WarnNoHyperParameterSearch,
                                         kNoRefusal};
const LearnerFamily kOneVsAllLearners = {"OVA",
                                         LEARNER_MODEL_SLOT,
                                         TrainOutputCodingLearner<false>,
                                         OneVsAllLearnerOutput,
                                         OneVsAllLearnerOutput,
                                         TwoClassFromProbabilities,
                                         OutputCodingLearnerMargin<false>,
                                         FreeOutputCodingLearner,
                                         WarnNoHyperParameterSearch,
                                         kNoRefusal};
