// The SVM adapter of the single-learner interface: the only road from the rest of
// the system into the SVM library.
//
// It turns the system's instances (dense rows under a feature mask, or SparseRow
// index and value rows) into svm_node rows, fills an svm_parameter from the option
// record, trains, and hands back a model that owns all of its data (saved to a
// temporary file in the current directory and loaded again). It fixes the settings
// that the parameter file does not reach: nu 0.5, p 0.1, shrinking on, probability
// estimates on, no class weights, hktype 0, and the k-mer kernels' offset (the
// spectrum kernel's plain variant 0, one mismatch, one wildcard).
#pragma once

#include <unordered_map>
#include <vector>

#include "core/parameters.h"
#include "svm/svm.h"

// Trains an SVM on the instances whose subset entry is not 0 (all without subset)
// over the features whose mask entry is not 0 (all without mask). `sparse` holds the
// SparseRow index rows (NULL: dense rows). Returns a loaded model that shares nothing
// with the caller's data, released with svm_free_and_destroy_model; NULL when
// n_features <= 0 or the mask selects no feature. Ends the run with status 6 for a
// k-mer kernel on dense data without an alphabet size, with status 1 and the
// library's message for unusable parameters, and with status 1 "Error loading SVM
// model" when the model cannot be saved and loaded again.
svm_model *TrainSupportVectorMachine(GlobalParameters *params, double **data, int *features, int n,
                                     int *labels, int n_features, int *subset, int **sparse);

// The predicted class of one instance (x_index its index row, NULL for dense); with
// a non-NULL `probabilities` (one entry per class of the caller) also the class
// probabilities, written at the model's class numbers and normalised by their sum.
// A model trained on one class answers that class with probability 1.
int SupportVectorMachineOutput(svm_model *model, double *x, int n_features, int *features,
                               int *x_index, double *probabilities);

// SupportVectorMachineOutput with probabilities for each of the n dense rows (no
// feature mask), the probabilities then normalised as the learner table's
// probability call does: classes[i] and probabilities[i * n_classes ..]. Rows are
// taken in batches through the model's packed support vectors where it has them,
// with the same bits as one at a time. False, with nothing written, for a model that
// predicts no probabilities by that road.
// With `stores_every`, stores_every[i] says whether row i stores every value
// (SupportVectorRowStoresEveryValue), for a caller answering the same rows by
// many models; without, each batch finds it out.
// With `row_dots` (a table of KernelTable::CreateDots over the node rows of the n
// rows, row i its row i), the dot products with the support vectors come from its
// DotsOfRows, kept there for the models that share support vectors.
// With `numbered_dots` (made over the node rows of the n rows, row i its row i) and
// the model's `numbers` (NumberSupportVectors), they come from its kept values
// instead, found by the vectors' numbers.
class KernelTable;
struct SupportVectorDots;
bool SupportVectorMachineOutputsOfRows(svm_model *model, double **rows, int n, int n_features,
                                       int n_classes, int *classes, double *probabilities,
                                       const unsigned char *stores_every = nullptr,
                                       const KernelTable *row_dots = nullptr,
                                       SupportVectorDots *numbered_dots = nullptr,
                                       const int *numbers = nullptr);
// Whether a dense row's node row under no mask keeps every one of its n values:
// none left out as too small, every one finite. A value whose square overflows
// counts as not kept (its row takes the road of nodes, which answers it alike).
bool SupportVectorRowStoresEveryValue(const double *x, int n);
// Test switch: false makes SupportVectorMachineOutputsOfRows and
// SupportVectorMachine2ClassOutputsOfRows refuse every model.
extern bool svm_outputs_in_batches;
// Test switch: false makes SupportVectorMachineOutputsOfRows compute every dot
// product, a table of the rows' or not.
extern bool svm_outputs_from_row_dots;

// Models trained on rows of one set (an ensemble's members, binary relevance's
// labels) share support vectors: rounded copies of the same rows. Each model's
// vectors are numbered once by their values, so that a vector's dot products
// with a set of rows are kept under its number and found again without reading
// its values.
//
// The numbers of the model's support vectors (total_sv of them, released with
// FREE): vectors whose values are equal bit for bit (absent entries +0) have one
// number in every model of the process, given from the second model holding
// them on (-1 before, and once the numbered values reach kKernelTableBytes).
// NULL for a model without packed support vectors.
int *NumberSupportVectors(const svm_model *model);
// The dot products of numbered support vectors with the l rows x (node rows), each
// vector's kept under its number for every model while the kept values stay
// within kKernelTableBytes: NULL when the rows cannot be packed for the dense
// road. A dot product is a function of its two rows' entries alone, so a value
// kept has the bits of one computed. Safe to use from several threads at once.
SupportVectorDots *CreateSupportVectorDots(int l, svm_node *const *x);
void FreeSupportVectorDots(SupportVectorDots *dots);
// Test switch: false makes SupportVectorMachineOutputsOfRows take no dot product
// from a SupportVectorDots.
extern bool svm_outputs_from_numbered_dots;
// Test switch: false makes SupportVectorMachineOutputsOfRows answer rows from
// their dot products (a table's or numbered) one row at a time, gathering each
// row's values from the columns, instead of summing the decision values of the
// rows of a batch together along each support vector's column.
extern bool svm_decisions_along_columns;

// The node rows of a set's dense rows under no mask (row i of n_features + 1
// nodes, BuildSupportVectorRow's), built once for the trainings over rows of the
// set (an ensemble's members): a training on a thread referring them takes an
// instance's row from here when the instance is one of the set's rows (the same
// address) and the training's features are the set's, instead of building it.
struct ReadBackRows;
struct SetSupportVectorRows {
  int n_features;
  std::vector<svm_node *> rows;
  std::vector<unsigned char> stores_every;  // row i stores every value of the set's row
  std::unordered_map<const double *, int> of;  // each set row's number, by address
  // The set's rows read back as the models trained on them are (see
  // svm_model_read_back_only_packed), each by the first model meeting it.
  ReadBackRows *read_back = nullptr;
};
SetSupportVectorRows *CreateSetSupportVectorRows(double *const *data, int n, int n_features);
void FreeSetSupportVectorRows(SetSupportVectorRows *rows);
// Makes `rows` (or nullptr) the set's rows that trainings on the calling thread
// take; returns the one it replaces. The caller keeps rows alive, unchanged, until
// it is replaced and every model trained meanwhile is read back.
const SetSupportVectorRows *ReferSetSupportVectorRows(const SetSupportVectorRows *rows);
// Test switch: false makes every training build its instances' rows.
extern bool svm_rows_from_set;

// The predicted class and, in *score, the probability of positive_class minus that
// of the other class (+1 or -1 for a model trained on one class).
int SupportVectorMachine2ClassOutput(svm_model *model, double *x, int n_features, double *score,
                                     int *features, int positive_class, int *x_index);

// SupportVectorMachine2ClassOutput of each of the n rows x[i] (index rows x_index[i],
// or x_index NULL for dense rows) into classes[i] and scores[i]: rows are taken in
// batches through the model's packed support vectors where it has them, with the
// same bits as one at a time. False, with nothing written, for a model that
// predicts no probabilities by that road (or with svm_outputs_in_batches false).
bool SupportVectorMachine2ClassOutputsOfRows(svm_model *model, double *const *x,
                                             int *const *x_index, int n, int n_features,
                                             int *features, int positive_class, int *classes,
                                             double *scores);

// The vote margin of the true class (two classes: the decision value minus 0.5,
// oriented by the model's first label).
double SupportVectorMachineMargin(svm_model *model, double *x, int true_class, int *features,
                                  int n_classes, int n_features, int *x_index);

// The alphabet size of sparse sequence data: the largest stored value plus 1 over
// every instance; 0 for n <= 0 or all-empty data. Dense data (no index rows) end the
// run with status 6.
double NumberOfSymbolsSparseData(double **data, int **sparse, int n);

// The row of one instance (x_index its index row, NULL for dense) over the
// features whose mask entry is not 0 (all without mask) into `row` of `capacity`
// nodes, terminator included: dense values whose square is at most 1e-12 are left
// out. Returns the node count; never writes beyond the capacity.
int BuildSupportVectorRow(svm_node *row, int capacity, const double *x, const int *x_index,
                          int n_features, const int *features);
// Test switch: false builds dense rows by a walk that branches on each value.
extern bool svm_rows_built_without_branches;
// Test switch: false makes training build a row for every listed dense instance,
// rather than one row for the listings of the same instance.
extern bool svm_rows_shared_by_instance;

// svm_model_read_back (svm/kernel.h) followed by KeepSupportVectorsOnlyPacked: rows
// kept only in the pack are written there straight from the model's, without
// being laid out as the load's rows first (the same pack, bit for bit).
// With `dense`, support vector j whose dense[j] is not NULL has as its row the
// nodes of every one of the `features` values there (index k value dense[j][k]),
// which are read there rather than through the nodes (a third of the bytes).
// With `set_rows` and `set_number`, support vector j with dense[j] whose
// set_number[j] is not -1 is row set_number[j] of the set's rows, whose values
// read back are kept there by the first model that reads them back, for every
// later one (ReadBack is a function of a value's bits alone).
struct ReadBackRows;
svm_model *svm_model_read_back_only_packed(const svm_model *model,
                                           const double *const *dense = nullptr, int features = 0,
                                           ReadBackRows *set_rows = nullptr,
                                           const int *set_number = nullptr);
// Test switch: 0 makes svm_model_read_back_only_packed lay out the rows and pack
// them before keeping them only in the pack.
extern int svm_read_back_straight_into_pack;
// Test switch: 0 makes the road straight into the pack count the model's entries
// by a walk of their own and read the rows' indices again to fill the pack,
// instead of gathering indices and values read back in one walk of the rows.
extern int svm_read_back_walks_rows_once;
// Test switch: 0 makes svm_model_read_back_only_packed read every row through its
// nodes, dense rows given or not.
extern int svm_read_back_from_dense_rows;

// The dense twin for recursive feature elimination: every instance, the required
// feature mask, no probability estimates and no k-mer caches.
svm_model *TrainSVMClassifierRealInputs(GlobalParameters *params, double **data, int *features,
                                        int n, int *labels, int n_features);

// The records of "SVM", "SVM-k" and "FCNNSVM" in the learner table (single/learner-family.h).
struct LearnerFamily;
extern const LearnerFamily kSVMLearners;
extern const LearnerFamily kFCNNSVMLearners;

// The read-back values of a set's n dense rows of `features` values each (see
// svm_model_read_back_only_packed), kept as models meet them; safe to use from
// several threads at once.
ReadBackRows *CreateReadBackRows(int n, int features);
void FreeReadBackRows(ReadBackRows *rows);
// Test switch: 0 makes svm_model_read_back_only_packed read back every row of its
// own, kept rows of a set given or not.
extern int svm_read_back_rows_kept_by_set;
// Test switch: 0 makes svm_model_read_back_only_packed's pack zeroed before its
// rows' entries are written (1: each row written whole, zeros where it has no
// entry, and the lanes past the last row zeroed).
extern int svm_read_back_packs_rows_whole;
// Test switch: 0 makes svm_model_read_back_only_packed keep the rows of models
// given a set's rows (an ensemble's members) only packed from
// svm_rows_only_packed_from bytes on, as any other model's (1: at any size).
extern int svm_members_rows_only_packed;

// Counts the values of the model's support vectors j with set_number[j] not -1
// (rows of a set, which recur in the models trained on its rows) as met, so
// that NumberSupportVectors numbers them from the first model holding them on.
void MeetSetSupportVectors(const svm_model *model, const int *set_number);
// Test switch: 0 makes MeetSetSupportVectors count nothing as met (rows of a set
// numbered from the second model holding them on, as any others).
extern int svm_set_rows_numbered_at_first;
// Test switch: 0 makes the packs of models given a set's kept rows (an
// ensemble's members) hold copies of the rows taken there in blocks of their
// own (1: such rows held where the set keeps them, the pack's rows one by one).
extern int svm_members_refer_set_rows;
// Test switch: 0 makes SupportVectorMachineOutputsOfRows answer rows from their
// dot products in batches of as many rows as the road of packs, each row's sum
// along a linear kernel's columns taken one row at a time (1: longer batches,
// the rows' sums taken in lanes).
extern int svm_columns_in_long_batches;
