// External multi-label methods: ARFF writer, command table, run and read-back,
// and the external test-all loop.
#include "external/ml-external.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "core/dataset-search.h"
#include "core/error.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/program.h"
#include "core/vector.h"
#include "data/ml-metrics.h"
#include "external/shell.h"
#include "multilabel/test-all.h"

// ---------------------------------------------------------------------------
// ARFF writer
// ---------------------------------------------------------------------------

static int RepetitionsOf(int i, int **in_index, const int *S, int **label_selection,
                         int label_count) {
  // Slot 0 of a sparse row is a marker, not a feature: -1 there drops the instance from the file,
  // whatever S says. The feature entries start at slot 1, where WriteSparseRow begins.
  if (in_index != nullptr && in_index[i][0] == -1) return 0;
  // S holds counts, not flags: 0 leaves the instance out and 3 writes its row three times in a
  // row.
  if (S != nullptr) return S[i];
  // The selection matrix is indexed by label first and instance second, so instance i is a column
  // of it. An instance picked for no label at all gets no row.
  if (label_selection != nullptr && EmptyColumn(label_selection, label_count, i)) return 0;
  return 1;
}

// Decides the value of label j for both row writers. The label must be in the instance's list and,
// when a per-label selection is given, also be picked for this instance. A relevant label that is
// not picked is written as 0, and the row itself stays as long as another label picks it.
static bool LabelWritten(int j, int i, int **labels, const int *n_labels, int **label_selection) {
  if (!LabelInList(j, labels[i], n_labels[i])) return false;
  return label_selection == nullptr || label_selection[j][i] != 0;
}

// Writes the features in attribute order and then a 0 or 1 for each label. Two features 0.5 and 2
// with mask 1, 0 and only the second of two labels relevant give "0.5, 0 , 0, 1".
static void WriteDenseRow(FILE *f, int i, int features, double **data, int **labels,
                          const int *n_labels, int label_count, int **label_selection,
                          const int *mask) {
  for (int k = 0; k < features; k++) {
    // A masked feature is written as 0 instead of being dropped, because the number of columns
    // must match the attributes declared in the header. "%g" keeps six significant digits.
    fprintf(f, "%g", data[i][k] * mask[k]);
    // The last feature ends with a blank only, since each label below writes its own comma in
    // front.
    fputs(k < features - 1 ? ", " : " ", f);
  }
  for (int j = 0; j < label_count; j++) {
    fprintf(f, ", %d", LabelWritten(j, i, labels, n_labels, label_selection) ? 1 : 0);
  }
  fputc('\n', f);
}

// Writes one "{index value, ...}" row. Feature numbers in in_index count from 1 while ARFF
// attributes count from 0, and labels follow the features. With four features, an entry for
// feature 3 of value 0.5 and label 1 relevant, the row is "{2 0.5, 5 1}".
static void WriteSparseRow(FILE *f, int i, int features, double **data, int **in_index,
                           int **labels, const int *n_labels, int label_count,
                           int **label_selection, const int *mask) {
  fputc('{', f);
  // Tells whether a comma is due. It is shared by both loops, so a row whose features are all
  // masked still starts correctly with a label, and a row with nothing to write becomes "{}".
  bool first = true;
  // The index list ends at -1, and data[i][k] is the value belonging to in_index[i][k]. The
  // position k is therefore not the feature number.
  for (int k = 1; in_index[i][k] != -1; k++) {
    const int feature = in_index[i][k];
    // Leaving the entry out is enough here, as sparse ARFF reads an absent attribute as 0, the
    // same value the dense writer puts down for a masked feature.
    if (mask[feature - 1] == 0) continue;
    fprintf(f, "%s%d %g", first ? "" : ", ", feature - 1, data[i][k]);
    first = false;
  }
  for (int j = 0; j < label_count; j++) {
    if (!LabelWritten(j, i, labels, n_labels, label_selection)) continue;
    fprintf(f, "%s%d 1", first ? "" : ", ", features + j);
    first = false;
  }
  fputs("}\n", f);
}

// Declares the attributes and then writes each instance as often as RepetitionsOf says, dense or
// sparse depending on whether in_index is given. The header depends only on the numbers of
// features and labels, not on the mask, so training and test files of one problem declare the same
// attributes.
void SaveDatasetAsMLARFF(const char *path, int features, double **data, int instances,
                         int **in_index, int **labels, const int *n_labels, int label_count,
                         const int *S, int **label_selection, const int *subspace) {
  int *lsubspace = nullptr;
  const int *mask = subspace;
  // Without a subspace a mask of ones stands in, so that the row writers can use the mask without
  // testing for NULL.
  if (subspace == nullptr) {
    ALLOCATE(lsubspace, features);
    for (int k = 0; k < features; k++) lsubspace[k] = 1;
    mask = lsubspace;
  }
  // Together they would contradict each other: RepetitionsOf would follow S alone for the number
  // of rows, while LabelWritten would still blank labels by the per-label selection.
  if (S != nullptr && label_selection != nullptr) {
    OnErrorExit(kUnexpectedResult, "Selection and per-label selection are incompatible");
  }
  FILE *f = fopen(path, "w");
  if (f == nullptr) OnErrorExit(kFileError, "Cannot open dataset file");
  fprintf(f, "@relation TRAINING\n\n");
  for (int k = 1; k <= features; k++) fprintf(f, "@attribute INPUT%d numeric\n", k);
  // The order {0,1} matters for sparse rows: ARFF takes an absent nominal attribute as its first
  // declared value, so a label that is not listed reads as 0.
  for (int j = 1; j <= label_count; j++) fprintf(f, "@attribute LABEL%d {0,1}\n", j);
  fprintf(f, "\n@data\n");
  for (int i = 0; i < instances; i++) {
    const int repetitions = RepetitionsOf(i, in_index, S, label_selection, label_count);
    for (int r = 0; r < repetitions; r++) {
      if (in_index == nullptr) {
        WriteDenseRow(f, i, features, data, labels, n_labels, label_count, label_selection, mask);
      } else {
        WriteSparseRow(f, i, features, data, in_index, labels, n_labels, label_count,
                       label_selection, mask);
      }
    }
  }
  fclose(f);
  // Only the mask made here is freed; a subspace passed in stays with the caller.
  if (lsubspace != nullptr) FREE(lsubspace);
}

// ---------------------------------------------------------------------------
// Command table
// ---------------------------------------------------------------------------

std::string BuildExternalMultiLabelCommand(const GlobalParameters *params, int method,
                                           const std::string &stem, const std::string &testing,
                                           int label_count, int k, bool sparse, bool cross_validate,
                                           bool *has_scores) {
  // Every file name travels as one quoted word: B.N stands where the table has
  // "%s.%s", so a prefix holding blanks or shell characters stays one argument.
  const std::string bn = ShellQuote(stem + "." + ml_ext_method[method]);
  // NameExternalFiles builds the same names for the files that are really written and read. A
  // change to a suffix must be made in both places, or the script and this program use different
  // files.
  const std::string training = ShellQuote(stem + "." + ml_ext_method[method] + ".training");
  const std::string test = ShellQuote(testing);
  const std::string preds = ShellQuote(testing + ".preds");
  const char *B = bn.c_str();
  const int L = label_count;
  const int M = params->ml_external_base_method;
  // An option that is off becomes a blank or an empty string. The shell drops extra blanks between
  // unquoted words, so one format string serves both settings without passing an empty argument.
  const char *SP = sparse ? "-sparse" : " ";
  const char *CV = cross_validate ? "-cv" : "";
  const char *V = params->show_progress > 1 ? "-v" : "";
  const int cdn_i = params->cdn_iterations;
  const int cdn_c = params->cdn_collection_iterations;
  // Cases that provide no scores clear this flag.
  bool scores = true;
  std::string command;
  // The order of arguments belongs to each script and differs between cases, for example SP before
  // CV in lp.py but CV before SP in dl.py. Cases that look alike cannot be merged without checking
  // that order.
  switch (static_cast<MlExtMethodId>(method)) {
    case ML_EXT_LABELPOWERSET:
      command = FormatText("lp.py %s %d %d %s %s", B, L, M, SP, CV);
      break;
    case ML_EXT_CLASSIFIERCHAIN:
      command = FormatText("cc.py %s %d %d %s %s %s", B, L, M, SP, CV,
                           params->cc_random_order_of_labels ? "-r" : " ");
      break;
    case ML_EXT_RAKELD:
      command = FormatText("rakel.py %s %d %s %d %s", B, L, SP, M, CV);
      break;
    case ML_EXT_RAKELO:
      command = FormatText("rakel.py -o %s %d %d %s %s", B, L, M, SP, CV);
      scores = false;
      break;
    case ML_EXT_MLARAM:
      command = FormatText("mlaram.py %s %d %s %s", B, L, SP, CV);
      break;
    case ML_EXT_BINARYRELEVANCE:
      command = FormatText("br.py %s %d %d %s %s", B, L, M, SP, CV);
      break;
    case ML_EXT_ML_KNN_PY:
      // Only this case uses the parameter k, which ClassifyExternalDataset has already lowered to
      // the number of training instances on offer.
      command = FormatText("mlknn.py %s %d %d %s -s %f %s", B, k, L, SP, params->ml_knn_s, CV);
      break;
    case ML_EXT_BRKNNA:
    case ML_EXT_BRKNNB:
      command = FormatText("brknn.py %s %c %d %d %s %s", B, method == ML_EXT_BRKNNA ? 'a' : 'b',
                           params->ml_knn_k, L, SP, CV);
      scores = false;
      break;
    case ML_EXT_MLTSVM:
      command = FormatText("mltsvm.py %s %d %s %s", B, L, CV, SP);
      break;
    case ML_EXT_MLMLP:
      command = FormatText("mlp.py %s %d %d %s %s", B, L, params->mlmlp_hidden_nodes, CV, SP);
      break;
    case ML_EXT_DL:
      command = FormatText("dl.py %s %d %s %s", B, L, CV, SP);
      break;
    case ML_EXT_BOOMER:
      command = FormatText("boomer.py %s %d %s %s", B, L, CV, SP);
      break;
    case ML_EXT_BCC:
    case ML_EXT_HASEL:
    case ML_EXT_CT:
    case ML_EXT_MCC:
    case ML_EXT_SCC:
    case ML_EXT_LC:
    case ML_EXT_FW:
    case ML_EXT_MANIAC:
    case ML_EXT_PCC:
    case ML_EXT_PMCC: {
      // These ten share one layout; only the script differs.
      const char *script = method == ML_EXT_BCC      ? "bcc.py"
                           : method == ML_EXT_HASEL  ? "hasel.py"
                           : method == ML_EXT_CT     ? "ct.py"
                           : method == ML_EXT_MCC    ? "mcc.py"
                           : method == ML_EXT_SCC    ? "scc.py"
                           : method == ML_EXT_LC     ? "lc.py"
                           : method == ML_EXT_FW     ? "fw.py"
                           : method == ML_EXT_MANIAC ? "maniac.py"
                           : method == ML_EXT_PCC    ? "pcc.py"
                                                     : "pmcc.py";
      command = FormatText("%s %s %d %d %s %s", script, B, L, M, CV, SP);
      scores = false;
      break;
    }
    case ML_EXT_CDN:
    case ML_EXT_CDT:
      command =
          FormatText("%s %s %d %d %s %s -I %d -Ic %d", method == ML_EXT_CDN ? "cdn.py" : "cdt.py",
                     B, L, M, CV, SP, cdn_i, cdn_c);
      scores = false;
      break;
    case ML_EXT_PST:
    case ML_EXT_PS:
      command =
          FormatText("pst.py %s %s %d %d %s %s", method == ML_EXT_PST ? "-t" : "", B, L, M, CV, SP);
      scores = false;
      break;
    case ML_EXT_NSR:
      command = FormatText("nsr.py %s %d %d %s %s -P %d -N %d", B, L, M, CV, SP, params->nsr_p,
                           params->nsr_n);
      scores = false;
      break;
    case ML_EXT_DBPNN:
      // OnErrorExit ends the run, so control does not fall into the next case. The data files
      // exist by now, because ClassifyExternalDataset writes them before it asks for the command.
      OnErrorExit(kUnexpectedResult, "It does not work");
    case ML_EXT_M3SVM:
      command = FormatText("m3svm.py %s %d %d %s %s", B, L, M, SP, CV);
      break;
    case ML_EXT_ENN:
      command = FormatText("neural_networks.py %s %d %s %s", B, L, SP, CV);
      break;
    case ML_EXT_MLRBF:
      command = FormatText("rbf.py %s %d %s %s", B, L, SP, CV);
      break;
    case ML_EXT_COCOA:
      command = FormatText("cocoa.py %s %d %s %s", B, L, SP, CV);
      break;
    case ML_EXT_VW_MLKNN:
      command = FormatText("vwmlknn.py %s %d %s %s", B, L, SP, CV);
      break;
    case ML_EXT_CCRU:
    case ML_EXT_ECCRU:
    case ML_EXT_ECCRU2:
      // Plain CCRU passes neither switch; the other two each pass their own, ahead of the file
      // name.
      command = FormatText("ccru.py %s %s %s %d %s %s", method == ML_EXT_ECCRU ? "-ecc" : "",
                           method == ML_EXT_ECCRU2 ? "-ecc2" : "", B, L, SP, CV);
      break;
    case ML_EXT_EML:
      command = FormatText("eml.py %s %d %s %s", B, L, SP, CV);
      break;
    case ML_EXT_HPSLPRED:
      command = FormatText("hpslpred.py %s %d %s %s", B, L, SP, CV);
      break;
    case ML_EXT_IRUS:
      command = FormatText("irus.py %s %d %s %s", B, L, SP, CV);
      break;
    case ML_EXT_STACKED_MLKNN:
      command = FormatText("Stacked-MLkNN.py %s %d %s %s", B, L, SP, CV);
      break;
    case ML_EXT_CPNL:
      // There is no CV in this format, so cross_validate has no effect on this method. The same
      // holds for the other cases below whose format leaves it out.
      command = FormatText("CPNL.py %s %d %s", B, L, SP);
      break;
    case ML_EXT_SOSHF:
      command = FormatText("SOSHF.py %s %d %s", B, L, SP);
      break;
    case ML_EXT_FCSMI:
      command = FormatText("fcsmi.py %s %d %s", B, L, SP);
      break;
    case ML_EXT_MLHC1:
    case ML_EXT_MLHC2:
      command = FormatText("mlhc.py %s %s %d %s", method == ML_EXT_MLHC2 ? "-mlhc2" : "", B, L, SP);
      break;
    case ML_EXT_JFSC:
      command = FormatText("jfsc.py %s %d %s", B, L, SP);
      break;
    case ML_EXT_LW_EML:
      command = FormatText("lw_eml.py %s %d %s", B, L, SP);
      break;
    case ML_EXT_ECC_LW_EML:
      command = FormatText("ecc_lw_eml.py %s %d %s", B, L, SP);
      break;
    case ML_EXT_IMLSF:
      command = FormatText("imlsf.py %s %d %s", B, L, SP);
      break;
    case ML_EXT_EMLS:
      command = FormatText("emls.py %s %d %s %s", B, L, SP, CV);
      break;
    case ML_EXT_CRF:
    case ML_EXT_CBMLR:
    case ML_EXT_CBMGB:
    case ML_EXT_CBMEN:
    case ML_EXT_BRRERANK:
      // One script serves five methods, and exactly one of the last five words is non-empty. V is
      // used here only: "-v" needs show_progress above 1, which is also when
      // ClassifyExternalDataset lets the program's output through.
      command =
          FormatText("runbinary.py %s %s %d %s %s %s %s %s %s %s", V, B, L, SP, CV,
                     method == ML_EXT_CRF ? "-crf" : "", method == ML_EXT_CBMLR ? "-cbmlr" : "",
                     method == ML_EXT_CBMGB ? "-cbmgb" : "", method == ML_EXT_CBMEN ? "-cbmen" : "",
                     method == ML_EXT_BRRERANK ? "-brrerank" : "");
      break;
    case ML_EXT_LTN:
      // This script takes the full names of the training, test and predictions files instead of
      // the common base B, so the suffixes are spelled out in the command.
      command =
          FormatText("run_ltn.py %s %s %d %s", training.c_str(), test.c_str(), L, preds.c_str());
      break;
    case ML_EXT_SEMANTICLOSS:
      command = FormatText("run_malvoren-semanticloss.py %s %s %d %s", training.c_str(),
                           test.c_str(), L, preds.c_str());
      break;
    case ML_EXT_MLGNN:
      // "--cv" follows the option itself, whatever the caller passes.
      command =
          FormatText("run_mlgcn.py %s --data_format arff %s %s %d %s",
                     params->cross_validate_external_hyper_parameters_for_testing ? "--cv" : "",
                     training.c_str(), test.c_str(), L, preds.c_str());
      scores = false;
      break;
    // The switch has no default label, so a compiler that warns about unhandled enumerators can
    // point out a new method that was given no case here.
    case ML_EXT_METHOD_COUNT:
      OnErrorExit(kUnexpectedResult, "Unknown external multi-label method");
  }
  // The flag is only ever lowered. The caller has to set *has_scores to true beforehand, as a
  // method with scores leaves it untouched.
  if (!scores) *has_scores = false;
  return command;
}

// ---------------------------------------------------------------------------
// One run
// ---------------------------------------------------------------------------

namespace {

// The names of one run's exchange files.
struct ExternalFiles {
  std::string stem;         // B
  std::string training;     // B.N.training
  std::string testing;      // T = B.N.testing
  std::string predictions;  // T.preds
  std::string scores;       // T.probs or T_scores.preds
  std::string parameters;   // B.N.parameters
};

// For these two the scores name is formed from the testing name, not from the predictions name:
// "x.testing" gives "x.testing.preds" for the labels and "x.testing_scores.preds" for the scores.
bool WritesScoresBesidePredictions(int method) {
  return method == ML_EXT_LTN || method == ML_EXT_SEMANTICLOSS;
}

// The file names of one run from its reserved base name B.
ExternalFiles NameExternalFiles(const std::string &stem, int method) {
  // With stem "run" and the method name "X" the files are "run.X.training", "run.X.testing",
  // "run.X.testing.preds", "run.X.testing.probs" and "run.X.parameters".
  ExternalFiles files;
  files.stem = stem;
  const std::string bn = files.stem + "." + ml_ext_method[method];
  files.training = bn + ".training";
  files.testing = bn + ".testing";
  files.predictions = files.testing + ".preds";
  files.scores =
      files.testing + (WritesScoresBesidePredictions(method) ? "_scores.preds" : ".probs");
  files.parameters = bn + ".parameters";
  return files;
}

// A result file that is missing, short or holds something that is not a number
// ends the run; OnErrorExit removes the exchange files, so a broken script leaves no
// litter behind.
[[noreturn]] void EndWithResultFileError(FILE *f, const char *message) {
  // The pointer is NULL when the file could not be opened at all; the readers use one message for
  // that and for bad contents.
  if (f != nullptr) fclose(f);
  OnErrorExit(kFileError, message);
}

// Turns commas into blanks in place, because the readers use fscanf, which skips white space but
// not commas. From "1,0,1" it would read the 1 and then fail. If sed fails the commas remain, and
// the reader ends the run on them.
void RewriteCommas(const std::string &path) {
  // The exit status of sed is not examined.
  RunShellCommand("sed -i 's/,/ /g' " + ShellQuote(path));
}

// Turns the 0/1 table of the script into label lists. The row "0 1 1" gives the labels 1 and 2
// with n_h[i] = 2. A row of predicted_labels needs room for label_count entries, since every label
// may be predicted. Line ends count as white space, so only the order of the numbers matters.
void ReadPredictions(const ExternalFiles &files, int test_instances, int label_count,
                     int **predicted_labels, int *n_h) {
  FILE *f = fopen(files.predictions.c_str(), "r");
  if (f == nullptr) EndWithResultFileError(f, "Cannot open predictions file");
  for (int i = 0; i < test_instances; i++) {
    n_h[i] = 0;
    for (int j = 0; j < label_count; j++) {
      int value = 0;
      // Whole numbers are expected. From "1.0" this takes the 1 and leaves ".0", on which the next
      // read fails and ends the run.
      if (fscanf(f, "%d", &value) != 1) EndWithResultFileError(f, "Cannot open predictions file");
      if (value != 0) predicted_labels[i][n_h[i]++] = j;
    }
  }
  fclose(f);
}

// Reads one real per label for each test instance, in label order. It runs only for methods that
// provide scores; for the others the matrix keeps whatever it held, so callers must look at
// has_scores first.
void ReadScores(const ExternalFiles &files, int test_instances, int label_count, double **scores) {
  FILE *f = fopen(files.scores.c_str(), "r");
  if (f == nullptr) EndWithResultFileError(f, "Cannot open probabilities file");
  for (int i = 0; i < test_instances; i++) {
    for (int j = 0; j < label_count; j++) {
      if (fscanf(f, "%lf", &scores[i][j]) != 1)
        EndWithResultFileError(f, "Cannot open probabilities file");
    }
  }
  fclose(f);
}

void EchoParameters(const GlobalParameters *params, const ExternalFiles &files, int method) {
  // A method that writes no parameters file is a normal case, not an error.
  if (access(files.parameters.c_str(), F_OK) != 0) return;
  FILE *f = fopen(files.parameters.c_str(), "r");
  if (f == nullptr) OnErrorExit(kFileError, "Cannot open parameters file");
  // Only the first line is reported, cut at 999 characters. An empty file gives an empty text.
  char line[1000] = "";
  if (fgets(line, sizeof line, f) == nullptr) line[0] = '\0';
  fclose(f);
  fprintf(params->output_file, "External %s parameters: %s\n", ml_ext_method[method], line);
  fflush(params->output_file);
  remove(files.parameters.c_str());
}

}  // namespace

// Runs one method from start to end: reserve names, write both ARFF files, build and run the
// command, read the results. The caller provides predicted_labels and scores with test_instances
// rows of label_count entries and n_h with test_instances entries. Any failure ends the run, so a
// return means that the predictions are complete.
void ClassifyExternalDataset(GlobalParameters *params, int method, double **test_data,
                             int **predicted_labels, double **scores, double **training_data,
                             int training_instances, int **training_labels, int *training_n_labels,
                             int label_count, int *n_h, int features, int **test_in_index,
                             int **training_in_index, int test_instances, int *S,
                             bool *has_bipartitions, bool *has_scores, const char *prefix,
                             int **test_labels, int *test_n_labels, bool cross_validate,
                             int **label_selection, int *subspace) {
  // B is reserved (mkstemp) in the prefix's folder: concurrent runs, even of the same
  // problem with the same seed, never share an exchange file.
  ExchangeFiles exchange(params->external_classifiers_keep_files);
  const std::string stem = ReserveExchangeStem(prefix);
  const ExternalFiles files = NameExternalFiles(stem, method);
  // All six names are registered before the first data file is written, so that a run ending at
  // any later step has them on the list, including those that only the script creates.
  for (const std::string *path : {&files.stem, &files.training, &files.testing, &files.predictions,
                                  &files.scores, &files.parameters})
    exchange.Add(*path);
  // A maximum of 0 means no limit. Otherwise the first rows are taken: a maximum of 1000 with 5000
  // instances writes from instances 0 to 999. The limit counts instances, so repetitions from S
  // can still make the file longer.
  int written = training_instances;
  if (params->maximum_training_set_size != 0 && params->maximum_training_set_size < written) {
    written = params->maximum_training_set_size;
  }
  SaveDatasetAsMLARFF(files.training.c_str(), features, training_data, written, training_in_index,
                      training_labels, training_n_labels, label_count, S, label_selection,
                      subspace);
  // Selections apply to training only. The test file must hold its instances once and in order,
  // since the results are matched to them by position. The subspace is passed again so that both
  // files mask the same features.
  SaveDatasetAsMLARFF(files.testing.c_str(), features, test_data, test_instances, test_in_index,
                      test_labels, test_n_labels, label_count, nullptr, nullptr, subspace);
  *has_bipartitions = true;
  *has_scores = true;

  // ML-kNN-py cannot ask for more neighbours than there are training instances.
  int k = params->ml_knn_k;
  // Counts different instances, not copies: S = {2, 0, 1} offers 2, so a wanted k of 10 becomes 2.
  int available = training_instances;
  if (S != nullptr) {
    available = 0;
    for (int i = 0; i < training_instances; i++) available += S[i] != 0;
  }
  if (available < k) k = available;

  // has_scores was set to true above because the builder only clears it. Whether the script is
  // told "-sparse" depends on the training set.
  std::string command =
      BuildExternalMultiLabelCommand(params, method, files.stem, files.testing, label_count, k,
                                     training_in_index != nullptr, cross_validate, has_scores);
  // The order of the two redirections matters: standard error follows standard output to where
  // that points at the time, so "2>&1" has to come last to be silenced too.
  if (params->show_progress < 2) command += " >/dev/null 2>&1";
  // Under the family rule a non-zero exit status means success, and 0 counts as a failure.
  if (!RunOutsideProgram(command, kFamilyRule))
    OnErrorExit(kUnspecifiedError, "Python learning method failed");

  // This must happen before ReadPredictions, which cannot read past a comma.
  if (method == ML_EXT_LTN || method == ML_EXT_SEMANTICLOSS || method == ML_EXT_MLGNN) {
    RewriteCommas(files.predictions);
  }
  ReadPredictions(files, test_instances, label_count, predicted_labels, n_h);
  if (*has_scores) {
    // MLGNN does not get here, as the builder has cleared has_scores for it.
    if (method == ML_EXT_LTN) RewriteCommas(files.scores);
    ReadScores(files, test_instances, label_count, scores);
  }
  EchoParameters(params, files, method);
  // The results are in memory now, so the exchange files have served their purpose.
  exchange.Remove();
}

// ---------------------------------------------------------------------------
// Test-all loop
// ---------------------------------------------------------------------------

void TestAllExternalMultiLabelClassifiers(
    GlobalParameters *params, double **test_data, int **test_labels, int *test_n_labels,
    double **training_data, int training_instances, int **training_labels, int *training_n_labels,
    int label_count, int features, int **test_in_index, int **training_in_index, int test_instances,
    int *S, const char *problem, int **label_selection, int *subspace) {
  FILE *out = params->output_file;
  double **scores;
  int **predicted_labels;
  int *n_h;
  // One set of result buffers serves all methods in turn. Each run overwrites the label lists and
  // their counts, but the scores only if the method has them.
  AllocateScalarMatrix(&scores, test_instances, label_count);
  AllocateIntegerMatrix(&predicted_labels, test_instances, label_count);
  AllocateOrExit(&n_h, static_cast<uint32_t>(test_instances), "TestAllMultiLabelClassifiers",
                 "n_h");
  // The time lines carry a leading "@" everywhere but in the partlab program.
  const char *at = GetProgramIdentity() == PROGRAM_PARTLAB ? "" : "@";

  // The index m is also the method number handed to the command table, so the names in
  // ml_ext_method, the switches in evaluate_ml_with_external and the MlExtMethodId values must
  // keep the same order.
  for (int m = 0; m < n_ml_ext_method; m++) {
    // The clock covers the whole run, with writing the data files and reading the results, in
    // whole seconds.
    const time_t start = time(nullptr);
    const char *name = ml_ext_method[m];
    // A method that is switched off leaves no line in the output file, not even "@ok".
    if (!params->evaluate_ml_with_external[m]) {
      if (params->show_progress > 1) printf("NOT evaluating %s\n", name);
      fflush(stdout);
      continue;
    }
    if (params->show_progress > 0) printf("Training and evaluating %s\n", name);
    fflush(stdout);
    bool has_bipartitions = false;
    bool has_scores = false;
    ClassifyExternalDataset(params, m, test_data, predicted_labels, scores, training_data,
                            training_instances, training_labels, training_n_labels, label_count,
                            n_h, features, test_in_index, training_in_index, test_instances, S,
                            &has_bipartitions, &has_scores, problem, test_labels, test_n_labels,
                            params->cross_validate_external_hyper_parameters_for_testing,
                            label_selection, subspace);
    fprintf(out, "%s%s evaluation time: %ld\n", at, name, static_cast<long>(time(nullptr) - start));
    // Totals over all test instances for the two averages below: predicted counts of 2, 0 and 1 on
    // three instances print as 1.00.
    long predicted = 0;
    long actual = 0;
    for (int i = 0; i < test_instances; i++) {
      predicted += n_h[i];
      actual += test_n_labels[i];
    }
    fprintf(out, "@%s average number of PREDICTED relevant labels: %.2lf\n", name,
            static_cast<double>(predicted) / test_instances);
    fprintf(out, "@%s average number of ACTUAL relevant labels: %.2lf\n", name,
            static_cast<double>(actual) / test_instances);
    // Cleared for each method, so no figure of the previous one carries over. Both metric printers
    // below work on the same structure.
    MultiLabelMetrics metrics{};
    if (has_bipartitions) {
      PrintClassificationMetrics(&metrics, test_labels, test_n_labels, predicted_labels, n_h,
                                 test_instances, label_count, true, out, name, true);
    }
    // Without this test a method that has no scores would be ranked by those left in the matrix
    // from an earlier method.
    if (has_scores) {
      PrintRankingMetrics(&metrics, test_labels, test_n_labels, scores, test_instances, label_count,
                          out, name, true);
    }
    // The name is built from the problem, not from the reserved stem: problem "data" and method
    // "X" give "data.testing.X.outputs". It is not on the list of exchange files.
    if (params->save_outputs) {
      const std::string path = std::string(problem) + ".testing." + name + ".outputs";
      SaveMLOutputs(path.c_str(), test_instances, label_count, predicted_labels, n_h, test_labels,
                    test_n_labels);
    }
    // Marks this method as finished. A failing script ends the run inside ClassifyExternalDataset,
    // so the mark is then missing. The flush puts the finished results into the file before the
    // next, possibly long, method starts.
    fprintf(out, "@ok\n");
    fflush(out);
  }

  FreeScalarMatrix(&scores, test_instances);
  FreeIntegerMatrix(&predicted_labels, test_instances);
  FREE(n_h);
}
