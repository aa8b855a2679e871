// Kernel matrices of the SVM solvers and their row cache.
//
// The solvers see a training problem only as the matrix Q: Q(i, j) = y_i y_j
// K(x_i, x_j) for classification (SVC_Q), K(x_i, x_j) for one-class (ONE_CLASS_Q)
// and a signed 2l x 2l matrix for regression (SVR_Q). Values of Q are rounded to
// single precision and computed lazily up to the length the solver asks for; a
// least-recently-used Cache keeps them.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "svm/svm.h"

// A value of Q: a kernel value rounded to single precision, held as a double so
// that the solver's loops read it without a conversion (every value a float holds
// is a double, and the solver's sums are formed in double either way).
typedef double Qfloat;
// Q's value v rounded to single precision.
inline Qfloat RoundQ(double v) { return static_cast<float>(v); }
typedef signed char schar;

// Test switch: 0 applies every swap to the cached rows at once (one walk of the
// rows a swap) instead of gathering the swaps until a row is next asked for.
extern int svm_cache_swaps_batched;
// Test switch: 0 applies the gathered swaps to every cached row before the next
// row request that misses (1: to each row when it is next asked for; caches made
// while it is 1, with the swaps batched).
extern int svm_cache_swaps_on_fetch;

// Least-recently-used cache of Q rows, accounted in floats.
class Cache {
 public:
  // Room for `size` bytes of rows, but never less than two full rows.
  Cache(int l, long size);
  ~Cache();
  Cache(const Cache &) = delete;
  Cache &operator=(const Cache &) = delete;

  // Hands out row `index` with room for len entries and returns the position from
  // which the caller must compute them (len when the row already holds len).
  int get_data(const int index, Qfloat **data, int len) {
    head_t *h = &heads[index];
    // The solver asks mostly for rows it holds: such a hit only moves the row to
    // the ring's recent end (where it often is already).
    if (h->applied == pending_count && h->len >= len && h->len > 0) {
      if (h->next != &lru_ring) {
        lru_delete(h);
        lru_insert(h);
      }
      *data = h->data;
      return len;
    }
    return fetch(h, data, len);
  }
  // Exchanges rows i and j and entries i and j of every cached row.
  void swap_index(int i, int j);

  long free_space_for_test() {
    apply_pending();
    return free_space;
  }

 private:
  struct head_t {
    head_t *prev, *next;
    Qfloat *data;
    int len;
    int applied;  // the pending pairs the row has taken (on_fetch; 0 otherwise)
  };
  int l;
  long free_space;
  head_t *heads;
  head_t lru_ring;
  // Entry swaps not yet applied to the cached rows, as pairs (smaller, larger)
  // in the order given; a shrink swaps many pairs between two row requests, and
  // one walk of the rows applies them all. With on_fetch, a row instead takes the
  // pairs it lacks when it is next requested: most cached rows are not requested
  // between two shrinks, and the walk waits on every row's entries.
  int *pending;
  int pending_count;
  int pending_room;
  int pending_least;  // the smallest first index among the pending pairs
  bool on_fetch;
  void lru_delete(head_t *h) {
    h->prev->next = h->next;
    h->next->prev = h->prev;
  }
  void lru_insert(head_t *h) {
    h->next = &lru_ring;
    h->prev = lru_ring.prev;
    h->prev->next = h;
    h->next->prev = h;
  }
  void drop(head_t *h);
  void apply_pairs(head_t *h, int from, const Qfloat *ahead);
  void apply_pending();
  int fetch(head_t *h, Qfloat **data, int len);
};

// Rows held dense for the vector kernel roads: blocks of kPackedKernelRows rows,
// feature-major within a block (entry f of row r at
// values[((r / kPackedKernelRows) * width + f) * kPackedKernelRows + r % kPackedKernelRows]),
// absent entries 0 and the last block padded with zero rows.
constexpr int kPackedKernelRows = 32;
// Test switch: 0 keeps every kernel value on the scalar road (no table, no packed
// rows).
extern int svm_kernel_tables;
struct PackedRows {
  int l;
  int width;  // the largest index plus one
  double *values;
  // Rows whose entries repeat an earlier row's bit for bit (a drawn sample holds
  // many) are held once: values holds `held` rows, row r is held row of[r] (of is
  // NULL when every row is held as itself). Every dot product of a row is a
  // function of its entries alone, so a repeat has the bits of its first.
  int held;
  int *of;
  long held_entries;  // stored by the held rows
  // A pack may hold its rows one by one instead of in blocks (values NULL): held
  // row a's width values at row_at[a], in rows of its own (own, one after the
  // other) or in a set's rows read back (set_rows, held as long as the pack).
  // Ensemble members trained on one set hold many of its rows each: held once
  // for all of them. The blocks are laid out (laid) only when a road over blocks
  // takes the pack (BlockPack).
  const double **row_at = nullptr;
  double *own = nullptr;
  struct ReadBackRows *set_rows = nullptr;
  mutable PackedRows *laid = nullptr;
};
// The pack itself when it holds blocks; for a pack holding its rows one by one,
// the same rows laid out in blocks, once for every later call (safe from several
// threads at once).
const PackedRows &BlockPack(const PackedRows &packed);
// Held row a of a pack into dense[packed.width].
void UnpackHeldRow(const PackedRows &packed, int a, double *dense);
// Gives back a hold on a set's rows read back (svm/svm-adapter.h).
void FreeReadBackRows(struct ReadBackRows *rows);
// Test switch: 0 takes packed products four lanes at a time also where the
// processor has 512-bit vectors (the same bits at either width).
extern int svm_packed_dots_wide;
// Test switch: 0 holds every packed row, repeated or not.
extern int svm_packs_repeats_once;
// The held row of packed row r.
inline int HeldRowOf(const PackedRows &packed, int r) {
  return packed.of != nullptr ? packed.of[r] : r;
}

// Whether a row's dot products may be taken dense: its indices rise strictly from
// 0 or more and its values are finite. The products of a dense walk over the
// entries it lacks are then zeros added to a sum that is never -0 (it starts at
// +0, and round-to-nearest gives -0 only from -0 + -0), so the walk adds the same
// nonzero terms in the same order and returns the same bits as Kernel::dot.
bool RowAllowsDenseDot(const svm_node *x);
// Packs the l rows when every one allows the dense dot and the dense block is not
// much larger than the stored entries; false (nothing allocated) otherwise.
// With `hashes`, each row's hash of its entries goes to hashes[r] (rows with equal
// entries hash alike).
bool PackKernelRows(int l, const svm_node *const *x, PackedRows *packed,
                    uint64_t *hashes = nullptr);
void FreeKernelRows(PackedRows *packed);
// Whether PackKernelRows packs l rows (each allowing the dense dot) of `stored`
// entries in all, the widest `width` values wide.
bool PackedRowsWithinBound(int l, int width, long stored);
// Kernel::dot of the dense row xd (packed->width entries) with every packed row,
// into out[packed->l].
void DotsWithPackedRows(const double *xd, const PackedRows &packed, double *out);
// DotsWithPackedRows of the row x (allowing the dense dot) scattered to the pack's
// width, walking only x's entries: the same bits, in time of x's entries rather
// than the width.
void DotsOfRowWithPackedRows(const svm_node *x, const PackedRows &packed, double *out);
// Test switch: 0 makes prediction scatter each row and walk the pack's width.
extern int svm_dots_over_entries;
// Test switch: 0 makes DotsOfRowsWithPackedRows walk each row's entries against a
// whole block at once rather than a span of its features for every row at a time.
extern int svm_dots_in_feature_spans;
// DotsOfRowWithPackedRows of several rows, block by block of the pack, so that a
// block is read from memory once for all of them: row q's values into out[q].
void DotsOfRowsWithPackedRows(const svm_node *const *x, int rows, const PackedRows &packed,
                              double *const *out);
// DotsOfRowsWithPackedRows of dense rows xd[q] that store a finite value at each of
// their first `features` features (no value left out), without their nodes: the
// same products in the same order, so the same bits.
void DotsOfDenseRowsWithPackedRows(const double *const *xd, int features, int rows,
                                   const PackedRows &packed, double *const *out);
// Test switch: 0 makes batch prediction build the nodes of every row.
extern int svm_dense_rows_unbuilt;
// Writes a row allowing the dense dot into xd[width] (entries at or past width are
// left out: a packed row has none there).
void ScatterRow(const svm_node *x, int width, double *xd);
// Packed row a as nodes (its nonzero entries in feature order, no spectrum cache,
// the terminator) into row[packed.width + 1]: the packed row itself when none of
// its stored values was zero.
void PackedRowNodes(const PackedRows &packed, int a, svm_node *row);

// Every kernel value of a fixed set of l rows, taken a whole row at a time by the
// dense road and kept, for the kernels that are functions of dot products (linear,
// polynomial, RBF, sigmoid). Solves over subsets of the same rows (the folds of the
// probability fit, the final solve, the class pairs) share one table: their
// kernel rows are taken once. Each value has the bits of Kernel::kernel_function.
struct NodeRowsDense;
class KernelTable {
 public:
  // nullptr when the kernel, the rows or the memory bound (the cache size, at most
  // kKernelTableBytes) do not allow a table.
  static KernelTable *Create(int l, svm_node *const *x, const svm_parameter &param);
  ~KernelTable();
  KernelTable(const KernelTable &) = delete;
  KernelTable &operator=(const KernelTable &) = delete;

  // The table's number of row r of the rows it was created over: rows that repeat
  // an earlier row share its number. Row and HeldRow take and index by these
  // numbers.
  int Id(int r) const { return HeldRowOf(packed, r); }
  // K(a, b) for every row b.
  const double *Row(int a);
  // Row a when the table has taken it already, else nullptr.
  const double *HeldRow(int a) const { return rows[a]; }
  // Takes every row at once, for a caller that will read them all (a probability
  // fit predicts every row from its fold): two rows at a time against half blocks,
  // each pair of rows once, as K(a, b) and K(b, a) have the same bits.
  // Sparse rows walk their own entries against whole blocks instead (the same
  // bits: the products a dense walk adds beyond them are zeros).
  void FillAll();

  // Filled tables shared by trainings over the same rows (binary relevance trains
  // every label's SVM on the one training set): the table offered, when its
  // kernel is param's and its rows include every row of x (entries equal bit for
  // bit), with each row's number in it written into ids; nullptr otherwise. Its
  // values are those of a table of x's own. A table found is released with
  // Release.
  static KernelTable *FindShared(int l, svm_node *const *x, const svm_parameter &param, int *ids);
  // Offers a filled table for sharing (unless the table offered holds more rows)
  // and takes a user's hold on it: it is released with Release, and freed when it
  // is neither offered nor held. x holds the l rows the table was created over.
  static void Share(KernelTable *table, int l, svm_node *const *x);
  static void Release(KernelTable *table);
  // Offers no table any more (the one offered is freed once no fit holds it), so
  // a later, smaller table can be offered.
  static void Withdraw();

  // The dot products of a set's l rows x, filled, for fits over rows drawn from
  // the set (ensemble members): nullptr when the rows do not allow a table of
  // kKernelTableBytes. Freed with delete.
  static KernelTable *CreateDots(int l, svm_node *const *x);
  // Makes `dots` (of CreateDots, or nullptr) the table that tables created on the
  // calling thread take their rows' dot products from, where the rows are the
  // set's (entries equal bit for bit) and at most a quarter of them are not;
  // returns the one it replaces. The caller keeps dots alive until it is replaced
  // and every table created meanwhile is filled. A dot product is a function of
  // its two rows' entries alone, so a value taken has the bits of one computed.
  static const KernelTable *ReferDots(const KernelTable *dots);
  // In a table of CreateDots over l rows: the dot products of each of the m rows x
  // (every one allowing the dense dot) with the l rows, row q's at columns[q].
  // Fits over rows drawn from the set meet the same rows again (every label's
  // members draw from the one set), synthetic rows hardly ever: a row's values
  // are kept from its second time on, for any thread, while the kept rows and
  // values stay within kKernelTableBytes; the other rows' go to *scratch. A dot
  // product is a function of its two rows' entries alone, so a value kept has the
  // bits of one computed.
  void DotsOfRows(int m, const svm_node *const *x, const double **columns,
                  std::vector<double> *scratch) const;

 private:
  KernelTable() {}
  // Whether held row a's entries are those of x, bit for bit.
  bool HoldsRow(int a, const svm_node *x) const;
  // The held row whose entries are x's (hash WalkPackedRow's of x), or -1; the
  // table must keep its rows for matching (KeepRowsForMatching).
  int MatchRow(const svm_node *x, uint64_t hash) const;
  // Keeps the hashes and dense rows of the l rows x the table was created over.
  void KeepRowsForMatching(int l, svm_node *const *x);
  // The table of the set's dot products referred when this one was created, and
  // each held row's first row and hash, for FillAll to match them.
  const KernelTable *set_dots = nullptr;
  // The dense rows of node rows referred when this one was created (see
  // ReferNodeRowsDense), or nullptr.
  const NodeRowsDense *node_dense = nullptr;
  std::vector<const svm_node *> first_row;
  std::vector<uint64_t> first_hash;
  // Each held row's number among set_dots's rows when its first row lies at one of
  // their addresses (-1 otherwise; empty when the set's rows are not known).
  std::vector<int> first_set_row;
  // Whether the pack's values wait for PackValues (its rows' walks were known).
  bool values_deferred = false;
  // Writes the pack's values from first_row when they wait (a product is taken by
  // the pack); the rows must still be alive, as during the fill and the solves.
  void PackValues();
  // In a table of CreateDots: each of its rows' number by its address, and its
  // walk (WalkPackedRow's hash, entries and width), for tables over rows drawn
  // from the set.
  std::unordered_map<const svm_node *, int> set_row_number;
  std::vector<uint64_t> set_row_hash;
  std::vector<long> set_row_stored;
  std::vector<int> set_row_width;
  // FillAll from set_dots, where rows other than the set's (no number in
  // set_dots: of[a] -1) take their dot products by the dense road.
  void FillAllFromSetDots(const std::vector<bool> &had, const std::vector<int> &of);
  void CopySetPairs(const std::vector<bool> &had, const std::vector<int> &of);
  // FillAllFromSetDots taking each product of a row of their own once (the rows
  // of their own against the set's rows and each other), with any share of them.
  void FillOwnProductsOnce(const std::vector<bool> &had, const std::vector<int> &of);
  // Hashes of the held rows and the rows' numbers, in the order of the hashes, and
  // the held rows one after the other (width values each), for tables shared.
  std::vector<std::pair<uint64_t, int>> by_hash;
  std::vector<double> dense_rows;
  int users = 0;
  // DotsOfRows's kept rows (their nodes), their values (l each), the rows'
  // numbers by hash and the hashes of the rows met once, under kept_lock.
  mutable std::mutex kept_lock;
  mutable std::vector<std::vector<svm_node>> kept_rows;
  mutable std::vector<std::vector<double>> kept_columns;
  mutable std::unordered_multimap<uint64_t, int> kept_by_hash;
  mutable long kept_bytes = 0;  // of the kept rows and values
  mutable std::unordered_set<uint64_t> met_once;
  // The kept values of row x (hash WalkPackedRow's of x), or nullptr.
  const double *KeptColumn(const svm_node *x, uint64_t hash) const;
  // Row a's dot products into kernel values.
  void FromDots(int a);
  // FillAll's dot products of dense rows, two rows at a time against half blocks;
  // rows already taken (had) are left as they are.
  void FillAllDense(const std::vector<bool> &had);
  PackedRows packed;
  double **rows;
  double *self_dot;
  double *scratch;
  int kernel_type;
  int degree;
  double gamma;
  double coef0;
};
constexpr long kKernelTableBytes = 64L << 20;
// Test switch: 0 makes every training that takes a filled table fill its own.
extern int svm_tables_shared;
// Test switch: 0 makes FillAll take no dot product from a set's (ReferDots).
extern int svm_fills_from_set_dots;
// Test switch: 0 makes tables over rows drawn from a set (ReferDots) walk every
// row, pack every value at once and match the set's rows by their entries (1: rows
// at the set's addresses take its walks and numbers, and the values are packed
// only when a product is taken by the pack; the same tables).
extern int svm_tables_know_set_rows;
// Test switch: 0 makes FillAll take a set's products only while at most two
// fifths of the rows are not the set's, each row of its own against every row (1:
// with any share of such rows where the dense road would fill the table, each
// pair with a row of their own once; the same tables).
extern int svm_fills_own_products_once;
// Test switch: 0 makes FillAll take every row's dot products by the dense road, 2
// by the road of entries (1: entries where the rows are sparse).
extern int svm_table_fills_over_entries;

// A solve's view of a shared table: the table row of each of its rows.
struct KernelTableView {
  KernelTable *table;
  const int *ids;
};

// The decision values and prediction of a classification model (svm_predict_values)
// from its kernel values with x, one per support vector.
double PredictFromKernelValues(const svm_model *model, const double *kvalue, double *dec_values);
// The class probabilities of svm_predict_probability from the decision values of a
// classification model with probability fits and at least two classes; returns
// the predicted label.
double ProbabilityFromDecisionValues(const svm_model *model, const double *dec_values,
                                     double *prob_estimates);
// Whether svm_predict_probability of rows allowing the dense dot may go through
// PredictProbabilityOfRows.
bool PredictsProbabilityOfRows(const svm_model *model);
// svm_predict_probability of rows that allow the dense dot, their products taken
// block by block of the pack for all of them: row q's estimates into
// prob_estimates[q * nr_class ..] and its label into predicted[q].
void PredictProbabilityOfRows(const svm_model *model, const svm_node *const *x, int rows,
                              double *prob_estimates, double *predicted);
// PredictProbabilityOfRows of dense rows xd[q] storing every one of their first
// `features` values (see DotsOfDenseRowsWithPackedRows).
void PredictProbabilityOfDenseRows(const svm_model *model, const double *const *xd, int features,
                                   int rows, double *prob_estimates, double *predicted);
// PredictProbabilityOfRows of rows whose dot products with the support vectors are
// given: support vector j's with row q at columns[j][first + q] (KernelTable::DotsOfRows).
void PredictProbabilityOfColumns(const svm_model *model, const double *const *columns, int first,
                                 int rows, double *prob_estimates, double *predicted);
// Whether a model's kernel values with a row are Kernel::FromDot of dot products
// (k_function takes RBF by differences, with other bits).
bool PredictionKernelOfDots(int kernel_type);
// Packs a loaded classification model's support vectors when its kernel and rows
// allow the dense road (model->packed_sv stays NULL otherwise).
void PackSupportVectors(svm_model *model);
void FreeSupportVectorPack(svm_model *model);
// Test switch: a loaded model whose rows take at least this many bytes may keep
// them only in its pack (KeepSupportVectorsOnlyPacked).
extern long svm_rows_only_packed_from;
// Test switch: 1 writes and reads a model file's support-vector lines through
// printf, strtok and strtod instead of to_chars and from_chars.
extern int svm_model_text_by_stdio;
// Test switch: 0 reads every number of a support-vector line through from_chars,
// also the short ones taken as an exact integer times or over an exact power of ten.
extern int svm_model_reads_short_numbers;
// The model svm_load_model reads back from the file svm_save_model writes of
// `model`, the same to the bit, made without a file: NULL for a model it does not
// take (a precomputed kernel), which goes through a file.
svm_model *svm_model_read_back(const svm_model *model);
// Test switch: 0 makes training save every model to its temporary file and load it.
extern int svm_models_read_back_in_memory;
// Test switch: 0 makes svm_model_read_back write and read every node value's
// characters, also those it finds in exact integer arithmetic.
extern int svm_read_back_by_digits;
// Releases a loaded model's rows when its pack holds them exactly (packed, no
// stored value zero) and they take at least svm_rows_only_packed_from bytes:
// owns_rows becomes 2 and every SV entry NULL. Prediction, saving and release
// read such rows back from the pack.
void KeepSupportVectorsOnlyPacked(svm_model *model);
// Support vector i of a model as nodes: the model's row, or, for rows kept only in
// the pack, the row written into buffer (packed_sv->width + 1 nodes).
const svm_node *SupportVectorRow(const svm_model *model, int i, svm_node *buffer);
// The nodes one row needs in SupportVectorRow's buffer (1 for a model with rows).
int SupportVectorRowCapacity(const svm_model *model);

class QMatrix {
 public:
  virtual Qfloat *get_Q(int column, int len) = 0;
  virtual double *get_QD() = 0;
  virtual void swap_index(int i, int j) = 0;
  // A number of each entry (following swap_index) such that entries of equal
  // numbers and signs have equal rows and columns of Q, bit for bit; nullptr when
  // Q does not know them.
  virtual const int *row_numbers() const { return nullptr; }
  virtual ~QMatrix() {}
};

class Kernel : public QMatrix {
 public:
  Kernel(int l, svm_node *const *x, const svm_parameter &param);
  ~Kernel() override;

  // The kernel value of a polynomial, RBF or sigmoid kernel from the dot product
  // (for RBF, with the rows' own dot products); the dot product for the others.
  static double FromDot(int kernel_type, int degree, double gamma, double coef0, double dot,
                        double self_dot_i, double self_dot_j);
  Kernel(const Kernel &) = delete;
  Kernel &operator=(const Kernel &) = delete;

  // The kernel between two rows, the row to predict first.
  static double k_function(const svm_node *x, const svm_node *y, const svm_parameter &param);
  static double dot(const svm_node *px, const svm_node *py);

  void swap_index(int i, int j) override;

 protected:
  typedef double (Kernel::*KernelMember)(int i, int j) const;
  const KernelMember kernel_member;
  // K(x_i, x_j) through kernel_member.
  double kernel_function(int i, int j) const;

 private:
  const svm_node **x;
  double *self_dot;
  const int kernel_type;
  const int degree;
  const double gamma;
  const double coef0;
  const int hktype;
  const int offset;

  static KernelMember SelectMember(int kernel_type);

  double kernel_linear(int i, int j) const;
  double kernel_poly(int i, int j) const;
  double kernel_rbf(int i, int j) const;
  double kernel_sigmoid(int i, int j) const;
  double kernel_precomputed(int i, int j) const;
  double kernel_wd(int i, int j) const;
  double kernel_wds(int i, int j) const;
  double kernel_li(int i, int j) const;
  double kernel_spectrum(int i, int j) const;
  double kernel_mismatch(int i, int j) const;
  double kernel_smithwaterman(int i, int j) const;
  double kernel_wildcard(int i, int j) const;
  double kernel_hybrid(int i, int j) const;
};

class SVC_Q : public Kernel {
 public:
  // Kernel values come from the view's table when it has one, else from a table of
  // the solve's own when the rows allow one, else row by row.
  SVC_Q(const svm_problem &prob, const svm_parameter &param, const schar *y_,
        KernelTableView view = {nullptr, nullptr});
  ~SVC_Q() override;
  Qfloat *get_Q(int i, int len) override;
  double *get_QD() override { return q_diagonal; }
  void swap_index(int i, int j) override;
  // The table's row numbers: a drawn row's copies share their table row.
  const int *row_numbers() const override { return table_id; }

 private:
  schar *y;
  double *y_sign;  // y as doubles, following swap_index
  Cache *cache;
  double *q_diagonal;
  KernelTable *table;
  bool owns_table;
  int *table_id;  // follows swap_index
};
// Test switch: 0 forms the table road's entries of Q one at a time from the
// integer product y_i y_j (1: two at a time from y held as doubles; the same bits).
extern int svm_q_rows_by_sign_bits;

class ONE_CLASS_Q : public Kernel {
 public:
  ONE_CLASS_Q(const svm_problem &prob, const svm_parameter &param);
  ~ONE_CLASS_Q() override;
  Qfloat *get_Q(int i, int len) override;
  double *get_QD() override { return q_diagonal; }
  void swap_index(int i, int j) override;

 private:
  Cache *cache;
  double *q_diagonal;
};

class SVR_Q : public Kernel {
 public:
  SVR_Q(const svm_problem &prob, const svm_parameter &param);
  ~SVR_Q() override;
  Qfloat *get_Q(int i, int len) override;
  double *get_QD() override { return q_diagonal; }
  void swap_index(int i, int j) override;

 private:
  int l;
  Cache *cache;
  schar *signs;
  int *real_index;
  Qfloat *buffers[2];
  int buffer_turn;
  double *q_diagonal;
};
// Test switch: 0 makes FillAll's road taking each product with a row of their own
// once scatter every row and lay out every row again (1: the set's rows read from
// the set's table, and only the blocks read as packed rows laid out).
extern int svm_fills_own_from_set_rows;
// The dense rows (value k at k) of node rows that store every one of their
// `features` values, by the node rows' addresses: what a scatter of such a row
// writes, without its writing.
struct NodeRowsDense {
  int features = 0;
  std::unordered_map<const svm_node *, const double *> of;
};
// Makes `rows` (or nullptr) the dense rows that tables created on the calling
// thread read their rows of their own from, where FillAll takes each product
// with such a row once; returns the one it replaces. The caller keeps rows
// alive, unchanged, until it is replaced and every table created meanwhile is
// filled.
const NodeRowsDense *ReferNodeRowsDense(const NodeRowsDense *rows);
// Test switch: 0 makes FillAll scatter the rows of their own, dense rows
// referred or not.
extern int svm_fills_own_from_dense_rows;
