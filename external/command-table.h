// The command table of the outside single-label learners (`external`, 369 ids):
// per method the file tag of its training and test files, the program and its
// command line, and the checks that stop a run before any file is written.
#pragma once

#include <string>

struct GlobalParameters;

// How the runner goes on with a method's case.
enum ExternalCaseKind {
  EXTERNAL_CASE_COMMAND,       // one command; data files by the usual writers
  EXTERNAL_CASE_WEKA,          // one command; single-label ARFF data files
  EXTERNAL_CASE_ABCBOOST,      // a training and a prediction command, then renames
  EXTERNAL_CASE_BOOSTING_OVA,  // handed to the one-vs-all boosting runner
  EXTERNAL_CASE_BOOSTING_OVO,  // handed to the one-vs-one boosting runner
};

// One method's case: file names (unquoted) and commands (file names quoted).
struct ExternalCommand {
  ExternalCaseKind kind = EXTERNAL_CASE_COMMAND;
  std::string training;            // TR: prefix.tag.training (TwinSVM: .training.csv)
  std::string test;                // TE: prefix.tag.test (TwinSVM: .test.csv)
  std::string command;             // the command (abcboost: the training command)
  std::string prediction_command;  // abcboost only
  std::string model;               // abcboost only: the model name
  std::string abc_method;          // abcboost only: the method word
};

// Chooses the case of external method `method` for a problem of `classes`
// classes and `inputs` inputs (sparse: the training set is sparse) with file names
// from `prefix`. Every file name reaches the command single-quoted. Prints the
// method's warning when it has one. The checks end the run: two-class methods on
// more classes (status 6, e.g. "SnapBoost only available for two classes, use OVO
// or OVA"), "Kernel not supported in Python SVC" / "Kernel not supported in TSVM"
// (6), "KD-Trees and Ball-Trees not valid for sparse data" (6), "Not valid for
// tabular data" (LSTM, 1), "SVMTF does not work" (2) and "Sparse format for Rust
// implemented methods" (boosting-program methods on sparse data, 1).
ExternalCommand BuildExternalSingleLabelCommand(const GlobalParameters *params, int method,
                                                const std::string &prefix, int classes, int inputs,
                                                bool sparse);

// The tag of an external method: it names the parameters file
// ("<training file>.<tag>.parameters") and is the Weka group's model name; empty
// for most methods and NULL for PURF (368), which has none.
const char *ExternalMethodTag(int method);
