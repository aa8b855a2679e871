// The C4.5 adapter: a training writes a names file declaring the classes o1..oC
// and the continuous attributes x0..x(F-1), reads it back through the inducer's
// own reader, fills the case table from the dataset in memory and grows the tree.
#include "trees/c45-adapter.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/error.h"
#include "core/parameters.h"
#include "single/learner-family.h"
#include "trees/c45-grid.h"

using namespace c45;

namespace {
// Size of both the local path buffer and the FileName block that TrainC45 hands to WriteNamesFile
// as base.
constexpr int kFileNameBytes = 100;
}  // namespace

// Creates a uniquely named file in the working directory and returns its name without the suffix
// in base. The caller supplies the buffer, which needs 13 bytes for "./c45-", six drawn characters
// and the terminator.
void c45::WriteNamesFile(int n_classes, int n_features, char *base) {
  char path[kFileNameBytes];
  snprintf(path, sizeof path, "./c45-XXXXXX.names");
  // The 6 is the length of ".names": mkstemps leaves that suffix alone and replaces the X's before
  // it.
  const int fd = mkstemps(path, 6);
  const size_t base_length = strlen(path) - 6;
  memcpy(base, path, base_length);
  base[base_length] = '\0';
  if (fd < 0) return;
  FILE *file = fdopen(fd, "w");
  if (file == nullptr) {
    // Without a stream the descriptor is still ours to close; once fdopen succeeds, fclose closes
    // both.
    close(fd);
    remove(path);
    return;
  }
  // The last class is written apart because it takes no comma: three classes give "o1, o2, o3",
  // then a blank line and the attributes.
  for (int c = 1; c < n_classes; c++) fprintf(file, "o%d, ", c);
  if (n_classes >= 1) fprintf(file, "o%d\n\n", n_classes);
  for (int a = 0; a < n_features; a++) fprintf(file, "x%d: continuous\n", a);
  fclose(file);
}

// Fills Item with the selected instances; MaxItem is the index of the last.
void c45::FillCaseTable(double **data, const int *features, int n, const int *labels,
                        int n_features, const int *subset, int n_classes) {
  ReleaseItems();
  // Sized for all n instances even when subset drops some; the kept rows fill slots 0 to MaxItem
  // without gaps.
  Item = static_cast<C45AttValue **>(
      AllocateBlock(static_cast<uint32_t>(n), sizeof(C45AttValue *), "main", "Item"));
  MaxItem = -1;
  for (int j = 0; j < n; j++) {
    // A null subset keeps every instance. Skipped instances are passed over before the label
    // check, so their labels may lie outside the class range.
    if (subset != nullptr && subset[j] == 0) continue;
    if (labels[j] < 0 || labels[j] >= n_classes)
      OnErrorExit(kInvalidArguments, "C4.5 class out of range");
    // One slot more than there are features: the class sits behind the attributes.
    C45AttValue *row = static_cast<C45AttValue *>(
        AllocateBlock(static_cast<uint32_t>(n_features + 1), sizeof(C45AttValue), "main", "Item"));
    for (int a = 0; a < n_features; a++) {
      // features multiplies rather than selects: a 0 turns a finite column into a constant 0 and
      // attribute numbers stay unchanged. CaseOf must scale and narrow to float in the same way,
      // or a query could fall on the other side of a cut than the equal training row.
      row[a].cval = static_cast<float>(features != nullptr ? features[a] * data[j][a] : data[j][a]);
    }
    row[n_features].dval = labels[j];
    Item[++MaxItem] = row;
  }
}

namespace {

// Releases every tree of Raw and Pruned but `keep`, and the two arrays.
void ReleaseTrials(int trials, const C45Node *keep) {
  for (int t = 0; t < trials; t++) {
    if (Raw != nullptr && Raw[t] != keep) ReleaseTree(Raw[t]);
    if (Pruned != nullptr && Pruned[t] != keep) ReleaseTree(Pruned[t]);
  }
  if (Raw != nullptr) FREE(Raw);
  if (Pruned != nullptr) FREE(Pruned);
}

// Makes the case row of one instance; MaxAtt follows the instance.
std::vector<C45AttValue> CaseOf(const double *x, const int *features, int n_features) {
  std::vector<C45AttValue> row(static_cast<size_t>(n_features) + 2);
  for (int a = 0; a < n_features; a++) {
    row[a].cval = static_cast<float>(features != nullptr ? features[a] * x[a] : x[a]);
  }
  MaxAtt = n_features - 1;
  return row;
}

}  // namespace

C45Node *TrainC45(const GlobalParameters *params, double **data, const int *features, int n,
                  const int *labels, int n_features, bool release, const int *subset,
                  int n_classes) {
  // The inducer works on module-wide variables, so one training holds the lock from start to
  // finish.
  std::lock_guard<std::recursive_mutex> hold(C45ModuleLock());
  // Without a class the names file would start with an attribute and be misread.
  if (n_classes < 1 || n_features < 0)
    OnErrorExit(kInvalidArguments, "C4.5 needs a class and no negative feature count");
  // Highest class index, not a count: three classes give 2.
  MaxClass = static_cast<short>(n_classes - 1);
  MaxAtt = n_features - 1;

  if (FileName != nullptr) FREE(FileName);
  FileName = static_cast<char *>(AllocateBlock(kFileNameBytes, 1, "TrainC45", "FileName"));
  WriteNamesFile(n_classes, n_features, FileName);
  GetNames();
  // The names file is needed only until GetNames has read it.
  remove((std::string(FileName) + ".names").c_str());

  FillCaseTable(data, features, n, labels, n_features, subset, n_classes);
  if (MaxItem < 0) OnErrorExit(kUnexpectedResult, "No items");

  // Fewer than one trial would leave no tree at all; it grows one tree.
  const int trials = TRIALS > 1 ? TRIALS : 1;
  // A single tree is entry 0 of Raw and Pruned, so best needs no change on that path.
  short best = 0;
  if (trials == 1) {
    OneTree(params->prune_tree, params->output_file, params->c45_instance_weights);
  } else {
    best = BestTree(params->output_file, params->c45_instance_weights);
  }
  C45Node *result = params->prune_tree ? Pruned[best] : Raw[best];
  // Softening comes before ReleaseItems, while the case table is still filled.
  if (params->soften_thresholds)
    SoftenThresh(result, params->output_file, params->c45_instance_weights);
  if (release) ReleaseTreeData();
  // The chosen tree survives the clean-up and belongs to the caller, who frees it with
  // ReleaseTree.
  ReleaseTrials(trials, result);
  ReleaseItems();
  return result;
}

int C45Output(const C45Node *tree, const double *x, const int *features, int n_features) {
  std::lock_guard<std::recursive_mutex> hold(C45ModuleLock());
  if (tree == nullptr) return 0;
  const std::vector<C45AttValue> row = CaseOf(x, features, n_features);
  return Category(row.data(), tree);
}

int C45OutputValues(const C45Node *tree, const double *x, const int *features, int n_features,
                    int n_classes, double *values) {
  std::lock_guard<std::recursive_mutex> hold(C45ModuleLock());
  // Cleared first, so a null tree yields class 0 with all zeros, and classes the tree does not
  // know keep 0.
  for (int c = 0; c < n_classes; c++) values[c] = 0;
  if (tree == nullptr) return 0;
  const std::vector<C45AttValue> row = CaseOf(x, features, n_features);
  const int predicted = Category(row.data(), tree);
  // Category leaves the class weights in ClassSum; they must be copied before the lock is
  // released.
  for (int c = 0; c < n_classes && c < tree->classes; c++) values[c] = ClassSum[c];
  return predicted;
}

// Own class value minus the best other one, positive when the label wins. With values 0.7, 0.2,
// 0.1, label 0 gives 0.5 and label 1 gives -0.5.
double C45Margin(const C45Node *tree, const double *x, int label, int n_classes, int n_features,
                 const int *features) {
  std::lock_guard<std::recursive_mutex> hold(C45ModuleLock());
  // At least one element, because q[best] is read even when there are no classes.
  std::vector<double> q(n_classes > 0 ? n_classes : 1, 0.0);
  C45OutputValues(tree, x, features, n_features, n_classes, q.data());
  int best = 0;
  for (int c = 1; c < n_classes; c++) {
    if (q[c] > q[best]) best = c;
  }
  // A label outside the range counts as value 0, so its margin is minus the best value.
  const double own = label >= 0 && label < n_classes ? q[label] : 0.0;
  if (label != best) return own - q[best];
  // Stays in place when there is no other class, which makes the margin of a lone class about
  // 1e21.
  double runner_up = -1e21;
  for (int c = 0; c < n_classes; c++) {
    if (c != label && q[c] > runner_up) runner_up = q[c];
  }
  return own - runner_up;
}

// ---- The record of the learner table ----------------------------------------------
// C4.5 reads dense rows only: every operation refuses index rows.

static void RefuseSparse(const void *index) {
  if (index) OnErrorExit(kNotYetImplemented, "Sparse data for C4.5");
}
static void TrainC45Learner(const GlobalParameters *o, const LearnerRow &,
                            const LearnerTrainingSet &t, LearnerModel *m, void **) {
  // The check precedes training because TrainC45 takes no index rows and would read t.rows as
  // dense.
  RefuseSparse(t.index);
  m->c45 = TrainC45(o, t.rows, t.mask, t.n, t.labels, t.F, t.release, t.instance_mask, t.C);
}
static int C45LearnerOutput(const GlobalParameters *, const LearnerRow &, const LearnerQuery &q,
                            const LearnerModel *m, void *const *, double *) {
  RefuseSparse(q.x_index);
  return C45Output(m->c45, q.x, q.mask, q.F);
}
static int C45LearnerProbabilities(const GlobalParameters *, const LearnerRow &,
                                   const LearnerQuery &q, const LearnerModel *m, void *const *,
                                   double *v) {
  RefuseSparse(q.x_index);
  return C45OutputValues(m->c45, q.x, q.mask, q.F, q.C, v);
}
// The two-class score is the difference of the class weights that the
// classification leaves in the inducer's module state, so the lock is held from
// the classification to the read.
static int C45LearnerTwoClassOutput(const GlobalParameters *, const LearnerRow &,
                                    const LearnerQuery &q, const LearnerModel *m, void *const *,
                                    double *score) {
  RefuseSparse(q.x_index);
  // C45OutputValues takes this lock again on the same thread, which works because the mutex is
  // recursive.
  std::lock_guard<std::recursive_mutex> hold(C45ModuleLock());
  // Receives the copied values but is not read; the score comes from ClassSum. Weights 0.8 and 0.2
  // give 0.6, so a positive score favours class 0.
  double scratch[2];
  const int cls = C45OutputValues(m->c45, q.x, q.mask, q.F, 2, scratch);
  *score = static_cast<double>(ClassSum[0]) - static_cast<double>(ClassSum[1]);
  return cls;
}
static double C45LearnerMargin(const GlobalParameters *, const LearnerRow &, const LearnerQuery &q,
                               const LearnerModel *m, void *const *) {
  RefuseSparse(q.x_index);
  return C45Margin(m->c45, q.x, q.y, q.C, q.F, q.mask);
}
static void FreeC45Learner(const GlobalParameters *, const LearnerRow &, LearnerModel *m, void **,
                           int, int) {
  ReleaseTree(m->c45);
}
static void C45LearnerGrid(GlobalParameters *o, const LearnerRow &, double **rows, int n,
                           const int *labels, const int *mask, int F, int C, int positive_class,
                           int *instance_mask, int **index) {
  CrossValidatedParametersC45(o, rows, n, labels, mask, F, C, positive_class, instance_mask, index);
}

// The entries are matched by position, so their order must follow the fields of LearnerFamily.
const LearnerFamily kC45Learners = {
    "C4.5",           LEARNER_MODEL_SLOT,      TrainC45Learner,
    C45LearnerOutput, C45LearnerProbabilities, C45LearnerTwoClassOutput,
    C45LearnerMargin, FreeC45Learner,          C45LearnerGrid,
    kNoRefusal};
