// SVM adapter: rows from the system's instances, parameters from the option record,
// training through a save-and-reload pass, classification, two-class score and
// margin.
#include "svm/svm-adapter.h"

#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/vector.h"
#include "selection/cnn-family.h"
#include "single/learner-family.h"
#include "svm/kernel.h"
#include "svm/svm-grid-search.h"
#include "svm/svm.h"

namespace {

// Values at or below this square are not stored from dense rows (|v| <= 1e-6).
constexpr double kDenseZeroSquare = 1e-12;

// The spectrum kernel's variant, the mismatch count and the wildcard count that
// the k-mer kernels read from `offset`: no key of the parameter file sets them.
constexpr int kSpectrumVariant = 0;
constexpr int kMismatchCount = 1;
constexpr int kWildcardCount = 1;
// The hybrid kernel is refused by the parameter loader; hktype is fixed.
constexpr int kHybridKernelType = 0;

bool IsKmerKernel(int kernel) {
  return kernel == SPECTRUM || kernel == MISMATCH || kernel == WILDCARD;
}

int KmerOffset(int kernel) {
  switch (kernel) {
    case SPECTRUM:
      return kSpectrumVariant;
    case MISMATCH:
      return kMismatchCount;
    case WILDCARD:
      return kWildcardCount;
    default:
      return 0;
  }
}

svm_parameter ParametersFromOptions(const GlobalParameters *params, int n_features,
                                    int probability) {
  svm_parameter p{};
  p.svm_type = params->svm_type;
  p.kernel_type = params->kernel;
  p.degree = params->polynomial_degree;
  p.gamma = params->gamma;
  if (p.gamma == 0) p.gamma = 1.0 / n_features;
  p.coef0 = params->r;
  p.hktype = kHybridKernelType;
  p.offset = KmerOffset(params->kernel);
  p.cache_size = static_cast<double>(params->svm_cache_size);
  p.eps = params->tolerance;
  p.C = params->c;
  p.weight_count = 0;
  p.weight_labels = nullptr;
  p.weight = nullptr;
  p.nu = 0.5;
  p.p = 0.1;
  p.shrinking = 1;
  p.probability = probability;
  return p;
}

bool Selected(const int *features, int k) { return features == nullptr || features[k] != 0; }

// The nodes of a sparse instance under the mask: the stored entries whose feature
// number is selected. A feature number outside 1..n_features is never looked up in
// the mask (it is kept only when there is no mask).
int SparseNodeCount(const int *index, const int *features, int n_features) {
  int count = 0;
  for (int p = 1; index[p] != -1; p++) {
    const int e = index[p];
    if (features == nullptr || (e >= 1 && e <= n_features && features[e - 1] != 0)) count++;
  }
  return count;
}

}  // namespace

bool svm_rows_built_without_branches = true;
bool svm_rows_shared_by_instance = true;

// Builds an instance's row into `row` of `capacity` nodes (terminator included) and
// returns its node count. Never writes beyond the capacity.
int BuildSupportVectorRow(svm_node *row, int capacity, const double *x, const int *x_index,
                          int n_features, const int *features) {
  int m = 0;
  if (x_index == nullptr && svm_rows_built_without_branches) {
    // Every value is written at the next place and kept by moving past it: a
    // value left out is overwritten by the next one or the terminator, which is
    // never placed beyond the last kept node, so the row is the branching walk's.
    for (int k = 0; k < n_features && m < capacity - 1; k++) {
      const double v = x[k];
      row[m].index = k;
      row[m].value = v;
      row[m].spectrum = nullptr;
      m += (features == nullptr || features[k] != 0) & (v * v > kDenseZeroSquare);
    }
  } else if (x_index == nullptr) {
    for (int k = 0; k < n_features && m < capacity - 1; k++) {
      const double v = x[k];
      if (Selected(features, k) && v * v > kDenseZeroSquare) {
        row[m].index = k;
        row[m].value = v;
        row[m].spectrum = nullptr;
        m++;
      }
    }
  } else {
    for (int p = 1; x_index[p] != -1 && m < capacity - 1; p++) {
      const int e = x_index[p];
      if (features == nullptr || (e >= 1 && e <= n_features && features[e - 1] != 0)) {
        row[m].index = e;
        row[m].value = x[p];
        row[m].spectrum = nullptr;
        m++;
      }
    }
  }
  row[m].index = -1;
  row[m].value = 0;
  row[m].spectrum = nullptr;
  return m;
}

bool svm_rows_from_set = true;

SetSupportVectorRows *CreateSetSupportVectorRows(double *const *data, int n, int n_features) {
  SetSupportVectorRows *set = new SetSupportVectorRows;
  set->n_features = n_features;
  set->rows.resize(n > 0 ? n : 0);
  set->stores_every.resize(n > 0 ? n : 0);
  for (int i = 0; i < n; i++) {
    ALLOCATE(set->rows[i], n_features + 1);
    const int count =
        BuildSupportVectorRow(set->rows[i], n_features + 1, data[i], nullptr, n_features, nullptr);
    set->stores_every[i] = count == n_features;
    set->of.emplace(data[i], i);
  }
  set->read_back = CreateReadBackRows(n, n_features);
  return set;
}

void FreeSetSupportVectorRows(SetSupportVectorRows *rows) {
  if (rows == nullptr) return;
  for (svm_node *row : rows->rows) FREE(row);
  FreeReadBackRows(rows->read_back);
  delete rows;
}

namespace {

// The set's rows referred on this thread (ReferSetSupportVectorRows).
thread_local const SetSupportVectorRows *referred_set_rows = nullptr;

}  // namespace

const SetSupportVectorRows *ReferSetSupportVectorRows(const SetSupportVectorRows *rows) {
  const SetSupportVectorRows *before = referred_set_rows;
  referred_set_rows = rows;
  return before;
}

namespace {

// Saves the trained model to a fresh temporary name in the current directory,
// releases it and loads it back; the load and the removal are serialised across
// threads. Ends the run with status 1 when the model does not come back. The
// model the file would give is read back in memory where it can be (writing and
// reading the text was a large share of a small model's training), still under a
// temporary name, so that a directory taking no file ends the run as before.
// With only_packed, rows KeepSupportVectorsOnlyPacked would keep only in the pack
// may come back kept there already.
// `dense` and `features` as svm_model_read_back_only_packed takes them.
svm_model *ReloadSelfContained(svm_model **trained, bool only_packed = false,
                               const double *const *dense = nullptr, int features = 0,
                               ReadBackRows *set_rows = nullptr, const int *set_number = nullptr) {
  char name[] = "./svm-model-XXXXXX";
  const int fd = mkstemp(name);
  const bool named = fd >= 0;
  if (named) close(fd);
  svm_model *loaded = !named || !svm_models_read_back_in_memory ? nullptr
                      : only_packed ? svm_model_read_back_only_packed(*trained, dense, features,
                                                                  set_rows, set_number)
                                    : svm_model_read_back(*trained);
  const bool saved = named && loaded == nullptr && svm_save_model(name, *trained) == 0;
  svm_free_and_destroy_model(trained);
  // Guards the reload and removal of the temporary SVM model file.
#pragma omp critical
  {
    if (saved) loaded = svm_load_model(name);
    if (named) remove(name);
  }
  if (loaded == nullptr) OnErrorExit(kNotYetImplemented, "Error loading SVM model");
  return loaded;
}

void CheckParameters(const svm_problem *prob, const svm_parameter *param) {
  const char *message = svm_check_parameter(prob, param);
  if (message != nullptr) OnErrorExit(kNotYetImplemented, message);
}

// The row building and training of TrainSupportVectorMachine; its allocation
// messages name this function.
svm_model *TrainSVMClassifierSubspace(GlobalParameters *params, double **data, int *features, int n,
                                      int *labels, int n_features, int *subset, int **sparse) {
  svm_parameter param = ParametersFromOptions(params, n_features, 1);
  const bool kmer = IsKmerKernel(param.kernel_type);
  svm_problem prob;
  prob.l = 0;
  ALLOCATE(prob.x, n);
  ALLOCATE(prob.y, n);
  svm_node *x = nullptr;
  // A drawn sample lists an instance once per draw: its draws share one row (the
  // k-mer kernels keep a cache in each row and take a row per draw).
  const bool share = sparse == nullptr && !kmer && svm_rows_shared_by_instance;
  // Each instance's row, and whether it stores every one of the instance's values.
  std::unordered_map<const double *, std::pair<svm_node *, bool>> row_of;
  std::vector<svm_node *> shared;
  // Each listed instance's dense row where its node row stores every one of its
  // values (value k of index k): the model's support vectors are read back from
  // there, a third of the bytes of their nodes.
  std::vector<const double *> dense_of(share ? n : 0, nullptr);
  // Each listed instance's number among the referred set's rows (-1: none).
  std::vector<int> set_of(share ? n : 0, -1);
  if (sparse == nullptr && !share) {
    for (int i = 0; i < n; i++) ALLOCATE(prob.x[i], n_features + 1);
  } else if (sparse != nullptr) {
    ALLOCATE(x, n_features + 1);
  }
  SpectrumCache *spectrum = nullptr;
  if (kmer) {
    spectrum =
        static_cast<SpectrumCache *>(AllocateBlock(n, sizeof(SpectrumCache), "main", "spectrum"));
    for (int i = 0; i < n; i++) ClearSpectrumCache(&spectrum[i]);
  }

  // The rows of a set referred on this thread, read as they are (never written).
  const SetSupportVectorRows *set_rows =
      share && features == nullptr && svm_rows_from_set && referred_set_rows != nullptr &&
              referred_set_rows->n_features == n_features
          ? referred_set_rows
          : nullptr;
  for (int i = 0; i < n; i++) {
    if (subset != nullptr && subset[i] == 0) continue;
    if (set_rows != nullptr) {
      const auto found = set_rows->of.find(data[i]);
      if (found != set_rows->of.end()) {
        prob.x[prob.l] = set_rows->rows[found->second];
        if (set_rows->stores_every[found->second]) dense_of[prob.l] = data[i];
        set_of[prob.l] = found->second;
        prob.y[prob.l] = static_cast<double>(labels[i]);
        prob.l++;
        continue;
      }
    }
    if (share) {
      std::pair<svm_node *, bool> &row = row_of[data[i]];
      if (row.first == nullptr) {
        ALLOCATE(row.first, n_features + 1);
        const int count = BuildSupportVectorRow(row.first, n_features + 1, data[i], nullptr,
                                                n_features, features);
        row.second = features == nullptr && count == n_features;
        shared.push_back(row.first);
      }
      prob.x[prob.l] = row.first;
      if (row.second) dense_of[prob.l] = data[i];
    } else if (sparse == nullptr) {
      BuildSupportVectorRow(prob.x[prob.l], n_features + 1, data[i], nullptr, n_features, features);
    } else {
      // The scratch row holds n_features nodes; a longer index row is cut there.
      const int count =
          BuildSupportVectorRow(x, n_features + 1, data[i], sparse[i], n_features, features);
      ALLOCATE(prob.x[prob.l], count + 1);
      for (int k = 0; k <= count; k++) prob.x[prob.l][k] = x[k];
    }
    prob.x[prob.l][0].spectrum = kmer ? &spectrum[i] : nullptr;
    prob.y[prob.l] = static_cast<double>(labels[i]);
    prob.l++;
  }

  if (kmer) {
    if (params->string_kernel_alphabet_size >= 0)
      param.gamma = params->string_kernel_alphabet_size;
    else if (sparse == nullptr)
      OnErrorExit(kInvalidArguments, "String kernel only available for sparse data");
    else
      param.gamma = NumberOfSymbolsSparseData(data, sparse, n);
  }
  CheckParameters(&prob, &param);
  // The instances' own dense rows where their rows store every value: the
  // tables over rows drawn from a set read the rows not the set's there.
  NodeRowsDense own_dense;
  own_dense.features = n_features;
  if (set_rows != nullptr)
    for (const auto &row : row_of)
      if (row.second.second) own_dense.of.emplace(row.second.first, row.first);
  const NodeRowsDense *dense_before =
      ReferNodeRowsDense(own_dense.of.empty() ? nullptr : &own_dense);
  svm_model *trained = svm_train(&prob, &param);
  ReferNodeRowsDense(dense_before);
  svm_destroy_param(&param);
  // Ensembles hold many such models until they are evaluated: large rows stay
  // only in the pack that prediction reads.
  std::vector<const double *> dense_sv;
  std::vector<int> set_sv;
  if (share && features == nullptr && trained->sv_indices != nullptr && trained->total_sv > 0) {
    dense_sv.resize(trained->total_sv);
    set_sv.resize(trained->total_sv);
    for (int j = 0; j < trained->total_sv; j++) {
      dense_sv[j] = dense_of[trained->sv_indices[j] - 1];
      set_sv[j] = set_of[trained->sv_indices[j] - 1];
    }
  }
  ReadBackRows *set_read_back = set_rows != nullptr ? set_rows->read_back : nullptr;
  svm_model *model = ReloadSelfContained(
      &trained, true, dense_sv.empty() ? nullptr : dense_sv.data(), n_features,
      set_sv.empty() ? nullptr : set_read_back, set_sv.empty() ? nullptr : set_sv.data());
  // Rows of a set recur in the models of its members (every label's): numbered
  // from the first model holding them, their dot products are kept from there.
  if (set_rows != nullptr && !set_sv.empty()) MeetSetSupportVectors(model, set_sv.data());
  KeepSupportVectorsOnlyPacked(model);

  const int built = share ? 0 : sparse == nullptr ? n : prob.l;
  for (int i = 0; i < built; i++) FREE(prob.x[i]);
  for (svm_node *row : shared) FREE(row);
  FREE(prob.x);
  FREE(prob.y);
  if (x != nullptr) FREE(x);
  if (kmer) {
    for (int i = 0; i < n; i++) FreeSpectrumCache(&spectrum[i]);
    FREE(spectrum);
    model->parameters.gamma = param.gamma;
  }
  return model;
}

// The dense twin's training; its allocation messages name this function.
svm_model *TrainSVMClassifier(GlobalParameters *params, double **data, int *features, int n,
                              int *labels, int n_features) {
  svm_parameter param = ParametersFromOptions(params, n_features, 0);
  int selected = 0;
  for (int k = 0; k < n_features; k++)
    if (features[k] != 0) selected++;
  svm_problem prob;
  prob.l = n;
  ALLOCATE(prob.x, n);
  ALLOCATE(prob.y, n);
  for (int i = 0; i < n; i++) {
    ALLOCATE(prob.x[i], selected + 1);
    BuildSupportVectorRow(prob.x[i], selected + 1, data[i], nullptr, n_features, features);
    prob.y[i] = static_cast<double>(labels[i]);
  }
  CheckParameters(&prob, &param);
  svm_model *trained = svm_train(&prob, &param);
  svm_destroy_param(&param);
  svm_model *model = ReloadSelfContained(&trained);
  for (int i = 0; i < n; i++) FREE(prob.x[i]);
  FREE(prob.x);
  FREE(prob.y);
  return model;
}

// The row of one instance to classify, with an empty cache for the k-mer kernels;
// released with everything the kernels attached to it.
class PredictionRow {
 public:
  PredictionRow(const svm_model *model, double *x, int n_features, int *features, int *x_index) {
    const int capacity =
        (x_index == nullptr ? n_features : SparseNodeCount(x_index, features, n_features)) + 1;
    row_ = static_cast<svm_node *>(AllocateBlock(capacity > 0 ? capacity : 1, sizeof(svm_node),
                                                 "SupportVectorMachineOutput", "x"));
    BuildSupportVectorRow(row_, capacity, x, x_index, n_features, features);
    ClearSpectrumCache(&cache_);
    if (IsKmerKernel(model->parameters.kernel_type)) row_[0].spectrum = &cache_;
  }
  ~PredictionRow() {
    FreeSpectrumCache(&cache_);
    FREE(row_);
  }
  PredictionRow(const PredictionRow &) = delete;
  PredictionRow &operator=(const PredictionRow &) = delete;
  const svm_node *get() const { return row_; }

 private:
  svm_node *row_;
  SpectrumCache cache_;
};

// The model's estimates at its class numbers, normalised by their sum.
void PlaceProbabilities(const svm_model *model, const double *estimates, double *probabilities) {
  double sum = 0;
  for (int i = 0; i < model->nr_class; i++) {
    probabilities[model->label[i]] = estimates[i];
    sum += estimates[i];
  }
  if (sum >= 1e-4)
    for (int i = 0; i < model->nr_class; i++) probabilities[model->label[i]] /= sum;
}

}  // namespace

double NumberOfSymbolsSparseData(double **data, int **sparse, int n) {
  if (sparse == nullptr)
    OnErrorExit(kInvalidArguments, "String kernel only available for sparse data");
  if (n <= 0) return 0;
  double largest = -1.0;
  for (int i = 0; i < n; i++)
    for (int p = 1; sparse[i][p] != -1; p++)
      if (data[i][p] > largest) largest = data[i][p];
  return largest + 1.0;
}

svm_model *TrainSupportVectorMachine(GlobalParameters *params, double **data, int *features, int n,
                                     int *labels, int n_features, int *subset, int **sparse) {
  if (n_features <= 0) return nullptr;
  if (features != nullptr) {
    bool any = false;
    for (int k = 0; k < n_features && !any; k++) any = features[k] != 0;
    if (!any) return nullptr;
  }
  return TrainSVMClassifierSubspace(params, data, features, n, labels, n_features, subset, sparse);
}

svm_model *TrainSVMClassifierRealInputs(GlobalParameters *params, double **data, int *features,
                                        int n, int *labels, int n_features) {
  return TrainSVMClassifier(params, data, features, n, labels, n_features);
}

int SupportVectorMachineOutput(svm_model *model, double *x, int n_features, int *features,
                               int *x_index, double *probabilities) {
  // A model trained on one class has no class pair and so no support vector: it
  // answers its one class with certainty.
  if (model->nr_class == 1) {
    if (probabilities != nullptr) probabilities[model->label[0]] = 1.0;
    return model->label[0];
  }
  if (model->total_sv == 0) {
    if (probabilities != nullptr)
      for (int i = 0; i < model->nr_class; i++) probabilities[i] = 0;
    return 0;
  }
  PredictionRow row(model, x, n_features, features, x_index);
  double predicted;
  if (probabilities != nullptr) {
    std::vector<double> estimates(model->nr_class, 0.0);
    predicted = svm_predict_probability(model, row.get(), estimates.data());
    PlaceProbabilities(model, estimates.data(), probabilities);
  } else {
    predicted = svm_predict(model, row.get());
  }
  return static_cast<int>(predicted);
}

bool svm_outputs_in_batches = true;

namespace {

// Rows per pass over the packed support vectors: a block of the pack stays in
// cache while every row of the batch reads it, and the batch's built rows (24
// bytes a value) stay in the second-level cache while every block reads them;
// 64 rows of a thousand values spilled.
constexpr int kRowsPerPass = 16;
constexpr int kColumnRowsPerPass = 128;

// SupportVectorRowStoresEveryValue, one square and two compares a value, four
// values at a time.
__attribute__((target_clones("arch=x86-64-v3", "default"))) bool RowStoresEveryValue(
    const double *x, int n) {
  typedef double Four __attribute__((vector_size(4 * sizeof(double))));
  typedef long long FourMask __attribute__((vector_size(4 * sizeof(double))));
  FourMask every = {-1, -1, -1, -1};
  int k = 0;
  for (; k + 4 <= n; k += 4) {
    Four v;
    memcpy(&v, x + k, sizeof v);
    const Four square = v * v;
    every &= (square > kDenseZeroSquare) & (square <= DBL_MAX);
  }
  bool stored = (every[0] & every[1] & every[2] & every[3]) != 0;
  for (; k < n; k++) {
    const double square = x[k] * x[k];
    stored = stored && square > kDenseZeroSquare && square <= DBL_MAX;
  }
  return stored;
}

// Predicts rows first .. first + count - 1 (count at most kRowsPerPass), each built
// into its nodes by build(i, nodes) (rows of the caller's, kept from batch to batch
// so that they are not allocated and cleared again): the rows allowing the dense
// dot together through PredictProbabilityOfRows, handed with their estimates (the
// model's order) and label to batched(i, estimates, predicted); the others to
// single(i). With `dense`, the caller's dense rows of `features` values under no
// mask: when every row of the batch stores each of its values (stores_every[i],
// or found out here without it), no node is built and the rows are read as they
// are (enron's scaled binary rows store them all).
template <typename Build, typename Batched, typename Single>
void PredictBatchOfRows(const svm_model *model, int first, int count,
                        std::vector<std::vector<svm_node>> *rows, Build build, Batched batched,
                        Single single, const double *const *dense = nullptr, int features = 0,
                        const unsigned char *stores_every = nullptr) {
  const int nr_class = model->nr_class;
  bool unbuilt = dense != nullptr && svm_dense_rows_unbuilt;
  for (int r = 0; r < count && unbuilt; r++)
    unbuilt = stores_every != nullptr ? stores_every[first + r] != 0
                                      : RowStoresEveryValue(dense[first + r], features);
  if (unbuilt) {
    std::vector<double> estimates(static_cast<size_t>(count) * nr_class, 0.0);
    std::vector<double> predicted(count);
    PredictProbabilityOfDenseRows(model, dense + first, features, count, estimates.data(),
                                  predicted.data());
    for (int k = 0; k < count; k++)
      batched(first + k, &estimates[static_cast<size_t>(k) * nr_class], predicted[k]);
    return;
  }
  std::vector<std::vector<svm_node>> &nodes = *rows;
  if (static_cast<int>(nodes.size()) < count) nodes.resize(count);
  std::vector<const svm_node *> batch;
  std::vector<int> at;
  for (int r = 0; r < count; r++) {
    const int i = first + r;
    build(i, &nodes[r]);
    if (RowAllowsDenseDot(nodes[r].data())) {
      batch.push_back(nodes[r].data());
      at.push_back(i);
    } else {
      single(i);
    }
  }
  const int m = static_cast<int>(batch.size());
  if (m == 0) return;
  std::vector<double> estimates(static_cast<size_t>(m) * nr_class, 0.0);
  std::vector<double> predicted(m);
  PredictProbabilityOfRows(model, batch.data(), m, estimates.data(), predicted.data());
  for (int k = 0; k < m; k++)
    batched(at[k], &estimates[static_cast<size_t>(k) * nr_class], predicted[k]);
}

}  // namespace

bool SupportVectorRowStoresEveryValue(const double *x, int n) { return RowStoresEveryValue(x, n); }

bool svm_outputs_from_row_dots = true;

namespace {

// The dot products of every support vector with the rows of `dots` (columns[j]
// support vector j's, see KernelTable::DotsOfRows; *scratch, *nodes hold what
// they point to): false when a support vector does not allow the dense dot.
bool SupportVectorColumns(const svm_model *model, const KernelTable &dots,
                          std::vector<const double *> *columns, std::vector<double> *scratch,
                          std::vector<svm_node> *nodes) {
  const int l = model->total_sv;
  const size_t capacity = SupportVectorRowCapacity(model);
  if (model->owns_rows == 2) nodes->resize(capacity * l);
  std::vector<const svm_node *> sv(l);
  for (int j = 0; j < l; j++) {
    sv[j] = SupportVectorRow(model, j, model->owns_rows == 2 ? &(*nodes)[capacity * j] : nullptr);
    if (!RowAllowsDenseDot(sv[j])) return false;
  }
  columns->resize(l);
  dots.DotsOfRows(l, sv.data(), columns->data(), scratch);
  return true;
}

uint64_t BitsOf(double v) {
  uint64_t bits;
  memcpy(&bits, &v, sizeof bits);
  return bits;
}

// The process's numbered support vectors: each number's values up to the last
// one that is not +0, found by a hash of them; the hashes of vectors met once.
struct NumberedVectors {
  std::mutex lock;
  std::unordered_multimap<uint64_t, int> by_hash;
  std::vector<std::vector<double>> values;
  std::unordered_set<uint64_t> met_once;
  long bytes = 0;
} numbered_vectors;

// The number of the values v[length] (hash their HashOfValues), or -1 when they
// are met for the first time; under numbered_vectors.lock.
int NumberOfValues(const double *v, int length, uint64_t hash) {
  NumberedVectors &n = numbered_vectors;
  const auto range = n.by_hash.equal_range(hash);
  for (auto k = range.first; k != range.second; ++k) {
    const std::vector<double> &held = n.values[k->second];
    // An all-zero vector holds no values (and no buffer memcmp may be given).
    if (static_cast<int>(held.size()) == length &&
        (length == 0 || memcmp(held.data(), v, sizeof(double) * length) == 0))
      return k->second;
  }
  const long bytes = static_cast<long>(sizeof(double)) * length + 64;
  if (n.bytes + bytes > kKernelTableBytes || n.met_once.insert(hash).second) return -1;
  n.values.emplace_back(v, v + length);
  n.by_hash.emplace(hash, static_cast<int>(n.values.size()) - 1);
  n.bytes += bytes;
  return static_cast<int>(n.values.size()) - 1;
}

// A hash of the bits of v[length]; its terms are independent of each other.
uint64_t HashOfValues(const double *v, int length) {
  uint64_t h = 0;
  for (int f = 0; f < length; f++) {
    const uint64_t bits = BitsOf(v[f]);
    h += (bits ^ (bits >> 29)) * (2 * static_cast<uint64_t>(f) + 1);
  }
  return (h ^ (h >> 31)) * 0x9E3779B97F4A7C15ULL + static_cast<uint64_t>(length);
}

}  // namespace

int svm_set_rows_numbered_at_first = 1;

void MeetSetSupportVectors(const svm_model *model, const int *set_number) {
  if (model == nullptr || set_number == nullptr || model->packed_sv == nullptr ||
      !svm_set_rows_numbered_at_first)
    return;
  const PackedRows &packed = *model->packed_sv;
  std::vector<unsigned char> met(packed.held, 0);
  std::vector<double> row(packed.width > 0 ? packed.width : 1);
  for (int j = 0; j < model->total_sv; j++) {
    const int a = HeldRowOf(packed, j);
    if (set_number[j] < 0 || met[a]) continue;
    met[a] = 1;
    UnpackHeldRow(packed, a, row.data());
    int length = packed.width;
    while (length > 0 && BitsOf(row[length - 1]) == 0) length--;
    const uint64_t hash = HashOfValues(row.data(), length);
    std::lock_guard<std::mutex> hold(numbered_vectors.lock);
    numbered_vectors.met_once.insert(hash);
  }
}

int *NumberSupportVectors(const svm_model *model) {
  if (model == nullptr || model->packed_sv == nullptr || model->total_sv <= 0) return nullptr;
  const PackedRows &packed = *model->packed_sv;
  std::vector<int> held_number(packed.held);
  std::vector<double> row(packed.width > 0 ? packed.width : 1);
  for (int a = 0; a < packed.held; a++) {
    UnpackHeldRow(packed, a, row.data());
    int length = packed.width;
    while (length > 0 && BitsOf(row[length - 1]) == 0) length--;
    const uint64_t hash = HashOfValues(row.data(), length);
    std::lock_guard<std::mutex> hold(numbered_vectors.lock);
    held_number[a] = NumberOfValues(row.data(), length, hash);
  }
  int *numbers;
  ALLOCATE(numbers, model->total_sv);
  for (int j = 0; j < model->total_sv; j++) numbers[j] = held_number[HeldRowOf(packed, j)];
  return numbers;
}

// The rows' pack and each number's kept dot products with them (l values, none
// while not taken), under `lock`; a kept vector's buffer never moves.
struct SupportVectorDots {
  PackedRows rows;
  std::mutex lock;
  std::vector<std::vector<double>> of_number;
  long bytes = 0;
};

bool svm_outputs_from_numbered_dots = true;

SupportVectorDots *CreateSupportVectorDots(int l, svm_node *const *x) {
  PackedRows packed;
  if (!PackKernelRows(l, x, &packed)) return nullptr;
  SupportVectorDots *dots = new SupportVectorDots;
  dots->rows = packed;
  return dots;
}

void FreeSupportVectorDots(SupportVectorDots *dots) {
  if (dots == nullptr) return;
  FreeKernelRows(&dots->rows);
  delete dots;
}

namespace {

// SupportVectorColumns from the kept values of the vectors' numbers (the model's
// `numbers`); the vectors without kept values take theirs by the dense road, in
// batches of rows over the threads (each row's products are its own, whatever
// batch it is in), and keep them where numbered.
void NumberedColumns(const svm_model *model, const int *numbers, SupportVectorDots *dots,
                     std::vector<const double *> *columns, std::vector<double> *scratch) {
  const PackedRows &sv = *model->packed_sv;
  const int l = dots->rows.l;
  std::vector<const double *> of_held(sv.held, nullptr);
  std::vector<int> number(sv.held, -1);
  for (int j = 0; j < model->total_sv; j++) number[HeldRowOf(sv, j)] = numbers[j];
  std::vector<int> missing;
  {
    std::lock_guard<std::mutex> hold(dots->lock);
    for (int a = 0; a < sv.held; a++) {
      const int k = number[a];
      if (k >= 0 && k < static_cast<int>(dots->of_number.size()) && !dots->of_number[k].empty())
        of_held[a] = dots->of_number[k].data();
      else
        missing.push_back(a);
    }
  }
  const int fresh = static_cast<int>(missing.size());
  if (fresh > 0) {
    const int width = sv.width;
    std::vector<double> dense(static_cast<size_t>(fresh) * width);
    std::vector<const double *> rows(fresh);
    std::vector<double *> out(fresh);
    scratch->resize(static_cast<size_t>(fresh) * l);
    for (int k = 0; k < fresh; k++) {
      UnpackHeldRow(sv, missing[k], &dense[static_cast<size_t>(k) * width]);
      rows[k] = &dense[static_cast<size_t>(k) * width];
      out[k] = scratch->data() + static_cast<size_t>(k) * l;
    }
    const int batches = (fresh + kRowsPerPass - 1) / kRowsPerPass;
#pragma omp parallel for schedule(dynamic, 1) if (static_cast<long>(fresh) * l >= 128L * 128)
    for (int c = 0; c < batches; c++) {
      const int first = c * kRowsPerPass;
      DotsOfDenseRowsWithPackedRows(rows.data() + first, width,
                                    std::min(kRowsPerPass, fresh - first), dots->rows,
                                    out.data() + first);
    }
    std::lock_guard<std::mutex> hold(dots->lock);
    for (int k = 0; k < fresh; k++) {
      const int a = missing[k], n = number[a];
      of_held[a] = out[k];
      if (n < 0) continue;
      if (n >= static_cast<int>(dots->of_number.size())) dots->of_number.resize(n + 1);
      std::vector<double> &kept = dots->of_number[n];
      const long bytes = static_cast<long>(sizeof(double)) * l;
      if (kept.empty() && dots->bytes + bytes <= kKernelTableBytes) {
        kept.assign(out[k], out[k] + l);
        dots->bytes += bytes;
      }
      if (!kept.empty()) of_held[a] = kept.data();
    }
  }
  columns->resize(model->total_sv);
  for (int j = 0; j < model->total_sv; j++) (*columns)[j] = of_held[HeldRowOf(sv, j)];
}

// PredictProbabilityOfColumns, each class pair's decision values summed for the
// rows together, support vector by support vector along its column: every row's
// sum takes the same terms in the same order as PredictFromKernelValues.
void PredictProbabilityAlongColumns(const svm_model *model, const double *const *columns, int first,
                                    int rows, double *prob_estimates, double *predicted) {
  const int nr_class = model->nr_class;
  const svm_parameter &param = model->parameters;
  const int pairs = nr_class * (nr_class - 1) / 2;
  std::vector<int> start(nr_class, 0);
  for (int i = 1; i < nr_class; i++) start[i] = start[i - 1] + model->nr_sv[i - 1];
  std::vector<double> dec(static_cast<size_t>(rows) * pairs), sum(rows);
  auto add = [&](int sv, double coef) {
    const double *column = columns[sv] + first;
    if (param.kernel_type == LINEAR && svm_columns_in_long_batches) {
      // Each row's term is its own: taken in lanes, every sum gets the same bits.
      double *into = sum.data();
#pragma omp simd
      for (int q = 0; q < rows; q++) into[q] += coef * column[q];
    } else if (param.kernel_type == LINEAR) {
      for (int q = 0; q < rows; q++) sum[q] += coef * column[q];
    } else {
      for (int q = 0; q < rows; q++)
        sum[q] += coef * Kernel::FromDot(param.kernel_type, param.degree, param.gamma, param.coef0,
                                         column[q], 0, 0);
    }
  };
  int p = 0;
  for (int i = 0; i < nr_class; i++)
    for (int j = i + 1; j < nr_class; j++, p++) {
      std::fill(sum.begin(), sum.end(), 0.0);
      for (int k = 0; k < model->nr_sv[i]; k++)
        add(start[i] + k, model->coefficients[j - 1][start[i] + k]);
      for (int k = 0; k < model->nr_sv[j]; k++)
        add(start[j] + k, model->coefficients[i][start[j] + k]);
      for (int q = 0; q < rows; q++)
        dec[static_cast<size_t>(q) * pairs + p] = sum[q] - model->rho[p];
    }
  for (int q = 0; q < rows; q++)
    predicted[q] =
        ProbabilityFromDecisionValues(model, &dec[static_cast<size_t>(q) * pairs],
                                      prob_estimates + static_cast<size_t>(q) * nr_class);
}

}  // namespace

bool svm_decisions_along_columns = true;
int svm_columns_in_long_batches = 1;

bool SupportVectorMachineOutputsOfRows(svm_model *model, double **rows, int n, int n_features,
                                       int n_classes, int *classes, double *probabilities,
                                       const unsigned char *stores_every,
                                       const KernelTable *row_dots,
                                       SupportVectorDots *numbered_dots, const int *numbers) {
  if (!svm_outputs_in_batches || model == nullptr || model->total_sv == 0 ||
      !PredictsProbabilityOfRows(model))
    return false;
  std::vector<const double *> columns;
  std::vector<double> scratch;
  std::vector<svm_node> sv_nodes;
  const bool numbered = numbered_dots != nullptr && numbers != nullptr &&
                        svm_outputs_from_numbered_dots && numbered_dots->rows.l == n;
  if (numbered) NumberedColumns(model, numbers, numbered_dots, &columns, &scratch);
  const bool from_dots =
      numbered || (row_dots != nullptr && svm_outputs_from_row_dots &&
                   SupportVectorColumns(model, *row_dots, &columns, &scratch, &sv_nodes));
  // Rows answered from their dot products take each support vector's column for
  // many rows at a time.
  const int per_pass =
      from_dots && svm_columns_in_long_batches ? kColumnRowsPerPass : kRowsPerPass;
  const int batches = (n + per_pass - 1) / per_pass;
#pragma omp parallel if (n >= 128)
  {
    std::vector<std::vector<svm_node>> nodes;
#pragma omp for schedule(dynamic, 1)
    for (int c = 0; c < batches; c++) {
      const int first = c * per_pass;
      const int count = std::min(per_pass, n - first);
      if (from_dots) {
        const int nr_class = model->nr_class;
        std::vector<double> estimates(static_cast<size_t>(count) * nr_class, 0.0);
        std::vector<double> predicted(count);
        if (svm_decisions_along_columns)
          PredictProbabilityAlongColumns(model, columns.data(), first, count, estimates.data(),
                                         predicted.data());
        else
          PredictProbabilityOfColumns(model, columns.data(), first, count, estimates.data(),
                                      predicted.data());
        for (int k = 0; k < count; k++) {
          const int i = first + k;
          PlaceProbabilities(model, &estimates[static_cast<size_t>(k) * nr_class],
                             probabilities + static_cast<size_t>(i) * n_classes);
          classes[i] = static_cast<int>(predicted[k]);
          NormalizeVector(probabilities + static_cast<size_t>(i) * n_classes, n_classes);
        }
        continue;
      }
      PredictBatchOfRows(
          model, first, count, &nodes,
          [&](int i, std::vector<svm_node> *nodes) {
            nodes->resize(n_features + 1);
            BuildSupportVectorRow(nodes->data(), n_features + 1, rows[i], nullptr, n_features,
                                  nullptr);
          },
          [&](int i, const double *estimates, double predicted) {
            PlaceProbabilities(model, estimates,
                               probabilities + static_cast<size_t>(i) * n_classes);
            classes[i] = static_cast<int>(predicted);
          },
          [&](int i) {
            classes[i] =
                SupportVectorMachineOutput(model, rows[i], n_features, nullptr, nullptr,
                                           probabilities + static_cast<size_t>(i) * n_classes);
          },
          rows, n_features, stores_every);
      for (int i = first; i < first + count; i++)
        NormalizeVector(probabilities + static_cast<size_t>(i) * n_classes, n_classes);
    }
  }
  return true;
}

namespace {

// The two-class score of a model's estimates (its order): the probability of
// positive_class minus that of the other class.
double TwoClassScore(const svm_model *model, const double *estimates, int positive_class) {
  return model->label[0] == positive_class ? estimates[0] - estimates[1]
                                           : estimates[1] - estimates[0];
}

}  // namespace

int SupportVectorMachine2ClassOutput(svm_model *model, double *x, int n_features, double *score,
                                     int *features, int positive_class, int *x_index) {
  if (model->nr_class == 1) {
    *score = model->label[0] == positive_class ? 1.0 : -1.0;
    return model->label[0];
  }
  if (model->total_sv == 0) {
    *score = 0.0;
    return 0;
  }
  PredictionRow row(model, x, n_features, features, x_index);
  // A model of one class has a single probability; its partner stays 0.
  std::vector<double> estimates(model->nr_class > 2 ? model->nr_class : 2, 0.0);
  const double predicted = svm_predict_probability(model, row.get(), estimates.data());
  *score = TwoClassScore(model, estimates.data(), positive_class);
  return static_cast<int>(predicted);
}

bool SupportVectorMachine2ClassOutputsOfRows(svm_model *model, double *const *x,
                                             int *const *x_index, int n, int n_features,
                                             int *features, int positive_class, int *classes,
                                             double *scores) {
  if (!svm_outputs_in_batches || model == nullptr || model->nr_class < 2 || model->total_sv == 0 ||
      !PredictsProbabilityOfRows(model) || IsKmerKernel(model->parameters.kernel_type))
    return false;
  std::vector<std::vector<svm_node>> nodes;
  for (int first = 0; first < n; first += kRowsPerPass)
    PredictBatchOfRows(
        model, first, std::min(kRowsPerPass, n - first), &nodes,
        [&](int i, std::vector<svm_node> *nodes) {
          // The capacity of the one-row road, so that long index rows are cut alike.
          const int *index = x_index != nullptr ? x_index[i] : nullptr;
          const int capacity =
              (index == nullptr ? n_features : SparseNodeCount(index, features, n_features)) + 1;
          nodes->resize(capacity);
          BuildSupportVectorRow(nodes->data(), capacity, x[i], index, n_features, features);
        },
        [&](int i, const double *estimates, double predicted) {
          scores[i] = TwoClassScore(model, estimates, positive_class);
          classes[i] = static_cast<int>(predicted);
        },
        [&](int i) {
          classes[i] = SupportVectorMachine2ClassOutput(model, x[i], n_features, &scores[i],
                                                        features, positive_class,
                                                        x_index != nullptr ? x_index[i] : nullptr);
        },
        x_index == nullptr && features == nullptr ? x : nullptr, n_features);
  return true;
}

double SupportVectorMachineMargin(svm_model *model, double *x, int true_class, int *features,
                                  int n_classes, int n_features, int *x_index) {
  if (model->total_sv == 0) return 0.0;
  const int k = model->nr_class;
  if (k < 2) return model->label[0] == true_class ? 1e21 : 0;
  PredictionRow row(model, x, n_features, features, x_index);
  std::vector<double> dec(k * (k - 1) / 2);
  svm_predict_values(model, row.get(), dec.data());
  if (n_classes == 2) return model->label[0] > 0 ? dec[0] - 0.5 : 0.5 - dec[0];
  std::vector<double> votes(k, 0);
  int q = 0;
  for (int i = 0; i < k; i++)
    for (int j = i + 1; j < k; j++, q++) votes[dec[q] > 0 ? i : j] += 1;
  int top = 0;
  for (int c = 1; c < k; c++)
    if (votes[c] > votes[top]) top = c;
  if (model->label[top] == true_class) {
    const double top_votes = votes[top];
    votes[top] = -1e21;
    double runner_up = votes[0];
    for (int c = 1; c < k; c++)
      if (votes[c] > runner_up) runner_up = votes[c];
    return top_votes - runner_up;
  }
  int t = 0;
  for (int c = 0; c < k; c++)
    if (model->label[c] == true_class) t = c;
  return votes[t] - votes[top];
}

// ---- The records of the learner table ---------------------------------------------
// SVM (flag 0) and SVM-k (flag 1: the grid search also picks the kernel), and
// FCNNSVM, an SVM trained on the instances kept by Hart's 1-NN condensation.

// The adapter takes writable options and arrays it does not change.
static svm_model *TrainSVMOn(const GlobalParameters *options, const LearnerTrainingSet &t,
                             const int *instance_mask) {
  GlobalParameters copy = *options;
  return TrainSupportVectorMachine(&copy, t.rows, const_cast<int *>(t.mask), t.n,
                                   const_cast<int *>(t.labels), t.F,
                                   const_cast<int *>(instance_mask), t.index);
}
static void TrainSVMLearner(const GlobalParameters *o, const LearnerRow &,
                            const LearnerTrainingSet &t, LearnerModel *m, void **) {
  m->svm = TrainSVMOn(o, t, t.instance_mask);
}
// The class comes from the probability estimates (into v, or into a scratch
// vector when v is NULL).
static int SVMLearnerOutput(const GlobalParameters *, const LearnerRow &, const LearnerQuery &q,
                            const LearnerModel *m, void *const *, double *v) {
  std::vector<double> scratch(q.C > 0 ? q.C : 1);
  return SupportVectorMachineOutput(m->svm, const_cast<double *>(q.x), q.F,
                                    const_cast<int *>(q.mask), const_cast<int *>(q.x_index),
                                    v ? v : scratch.data());
}
static int SVMLearnerTwoClassOutput(const GlobalParameters *, const LearnerRow &,
                                    const LearnerQuery &q, const LearnerModel *m, void *const *,
                                    double *score) {
  return SupportVectorMachine2ClassOutput(m->svm, const_cast<double *>(q.x), q.F, score,
                                          const_cast<int *>(q.mask), 0,
                                          const_cast<int *>(q.x_index));
}
static bool SVMLearnerTwoClassOutputsOfRows(const GlobalParameters *, const LearnerRow &,
                                            const LearnerQuery &q, double *const *x,
                                            int *const *x_index, int n, const LearnerModel *m,
                                            void *const *, int *classes, double *scores) {
  return SupportVectorMachine2ClassOutputsOfRows(m->svm, x, x_index, n, q.F,
                                                 const_cast<int *>(q.mask), 0, classes, scores);
}
static double SVMLearnerMargin(const GlobalParameters *, const LearnerRow &, const LearnerQuery &q,
                               const LearnerModel *m, void *const *) {
  return SupportVectorMachineMargin(m->svm, const_cast<double *>(q.x), q.y,
                                    const_cast<int *>(q.mask), q.C, q.F,
                                    const_cast<int *>(q.x_index));
}
static void FreeSVMLearner(const GlobalParameters *, const LearnerRow &, LearnerModel *m, void **,
                           int, int) {
  svm_free_and_destroy_model(&m->svm);  // an empty slot is released quietly
}
static void SVMLearnerGrid(GlobalParameters *o, const LearnerRow &row, double **rows, int n,
                           const int *labels, const int *mask, int F, int C, int positive_class,
                           int *instance_mask, int **index) {
  CrossValidatedParametersSupportVectorMachine(o, rows, n, const_cast<int *>(labels),
                                               const_cast<int *>(mask), F, C, positive_class,
                                               instance_mask, index, row.flag != 0);
}

static void TrainFCNNSVMLearner(const GlobalParameters *o, const LearnerRow &,
                                const LearnerTrainingSet &t, LearnerModel *m, void **) {
  // The condensation of all n instances replaces any instance mask; it goes into
  // a mask of our own, the caller's (read-only) one is kept.
  std::vector<int> condensed(t.n > 0 ? t.n : 1);
  CondensedNearestNeighborRule(condensed.data(), t.rows, t.n, t.labels, t.F, false, -1, nullptr,
                               nullptr, 1, t.C, t.index, t.mask);
  m->svm = TrainSVMOn(o, t, condensed.data());
  // The probability sigmoids come from a cross-validation inside the condensed
  // set, whose instances are by construction the ones their neighbours in it
  // misclassify: the fit comes out flat or inverted and the class read from the
  // probabilities is almost always the negative one. The decision values on all
  // training instances calibrate them as the full set would.
  if (m->svm == nullptr || m->svm->probA == nullptr || m->svm->total_sv == 0) return;
  const int pairs = m->svm->nr_class * (m->svm->nr_class - 1) / 2;
  if (pairs <= 0) return;
  std::vector<double> values(static_cast<size_t>(t.n) * pairs);
  for (int i = 0; i < t.n; i++) {
    PredictionRow row(m->svm, t.rows[i], t.F, const_cast<int *>(t.mask),
                      t.index ? t.index[i] : nullptr);
    svm_predict_values(m->svm, row.get(), &values[static_cast<size_t>(i) * pairs]);
  }
  svm_refit_probability(m->svm, t.n, values.data(), t.labels);
}
static void FCNNSVMLearnerGrid(GlobalParameters *o, const LearnerRow &, double **rows, int n,
                               const int *labels, const int *mask, int F, int C, int positive_class,
                               int *instance_mask, int **index) {
  // The search runs on the condensed set, written into the caller's mask when
  // there is one (as training does), else into a mask of our own.
  std::vector<int> own(instance_mask ? 1 : (n > 0 ? n : 1));
  int *condensed = instance_mask ? instance_mask : own.data();
  CondensedNearestNeighborRule(condensed, rows, n, labels, F, false, -1, nullptr, nullptr, 1, C,
                               index, mask);
  CrossValidatedParametersSupportVectorMachine(o, rows, n, const_cast<int *>(labels),
                                               const_cast<int *>(mask), F, C, positive_class,
                                               condensed, index, false);
}

const LearnerFamily kSVMLearners = {"SVM",
                                    LEARNER_MODEL_SLOT,
                                    TrainSVMLearner,
                                    SVMLearnerOutput,
                                    SVMLearnerOutput,
                                    SVMLearnerTwoClassOutput,
                                    SVMLearnerMargin,
                                    FreeSVMLearner,
                                    SVMLearnerGrid,
                                    kNoRefusal,
                                    SVMLearnerTwoClassOutputsOfRows};
const LearnerFamily kFCNNSVMLearners = {"FCNNSVM",           LEARNER_MODEL_SLOT,
                                        TrainFCNNSVMLearner, SVMLearnerOutput,
                                        SVMLearnerOutput,    SVMLearnerTwoClassOutput,
                                        SVMLearnerMargin,    FreeSVMLearner,
                                        FCNNSVMLearnerGrid,  kNoRefusal};
