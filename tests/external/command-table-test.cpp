// The single-label external command table: file tags, command lines, switch
// slots, quoting and the checks that stop a run.
#include "external/command-table.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/names.h"
#include "core/parameters.h"
#include "support/parameters-fixture.h"
#include "support/test-support.h"

namespace {

// These tests compare whole command strings, so blanks, quotes and number formats count as much as
// the values. Each one starts from MakeParameters(), changes the options it needs, and passes them
// to BuildExternalSingleLabelCommand with the file prefix, the class count, 4 for F and the sparse
// flag. The returned ExternalCommand holds the kind of run, the training path and the command
// text; the tests run none of these commands. Inputs that print a warning or end the process are
// built inside RunInChild, which hands back the exit status and the printed text.
struct Case {
  const char *name;
  int method;
  // The count reaches some commands directly ("-nc 3" for GPBoost) and also decides whether a
  // method is accepted: RIPPER, IREP and SnapBoost use 2 here because 3 ends the run.
  int classes;
  bool sparse;
  // Called without a check, so a row with nothing to change passes `none`; an empty std::function
  // would throw.
  std::function<void(GlobalParameters *)> set;
  const char *training;
  // An unused switch still leaves its separating blank, so the runs of blanks are part of the
  // expected text.
  const char *command;
};

TEST(BuildExternalSingleLabelCommand, FollowsTheTable) {
  auto none = [](GlobalParameters *) {};
  const Case cases[] = {
      // CV and S empty: three blanks before the training file. M = 0 (accuracy), F = 4.
      {"NaiveBayes", EXTERNAL_NAIVEBAYES, 3, false, none, "p.nb.training",
       "naivebayes.py   'p.nb.training' 'p.nb.test' 0 4"},
      {"DecisionTree prints its tree", EXTERNAL_DECISIONTREE, 3, true,
       [](GlobalParameters *p) { p->dt_print_tree = true; }, "p.dt.training",
       "decisiontree.py  -s -p 'p.dt.training' 'p.dt.test' 30 4 0"},
      // EASE(ovo) runs the one-vs-all command and files of EASE(ova).
      {"EASE(ovo)", EXTERNAL_EASE_OVO, 3, false, none, "p.easeova.training",
       "ova.py  -ea 'p.easeova.training' 'p.easeova.test' 1 -n 50 4"},
      {"EASE(ova)", EXTERNAL_EASE_OVA, 3, false, none, "p.easeova.training",
       "ova.py  -ea 'p.easeova.training' 'p.easeova.test' 1 -n 50 4"},
      // RIPPER and IREP share one command without a switch of their own.
      {"RIPPER", EXTERNAL_RIPPER, 2, false, none, "p.rules.training",
       "rbc.py  'p.rules.training' 'p.rules.test' 2 4"},
      {"IREP", EXTERNAL_IREP, 2, false, none, "p.rules.training",
       "rbc.py  'p.rules.training' 'p.rules.test' 2 4"},
      {"AdaCost uses the RUSBoost tag", EXTERNAL_ADACOST, 3, false, none, "p.rusboost.training",
       "rensemble.py  -c 'p.rusboost.training' 'p.rusboost.test' 50 1 4"},
      // NearestNeighbor: k = 1 and no CV whatever the options say; kNN passes both.
      {"NearestNeighbor", EXTERNAL_NEARESTNEIGHBOR, 3, false,
       [](GlobalParameters *p) {
         // Any value but 1 would do: the expected command still shows 1, which proves that the
         // option was ignored.
         p->k_nn_k = 7;
         p->cross_validate_external_hyper_parameters_for_testing = true;
       },
       "p.nn.training", "knn.py        'p.nn.training' 'p.nn.test' 0 1 1.000000 4"},
      {"kNearestNeighbors", EXTERNAL_KNEARESTNEIGHBORS, 3, true,
       [](GlobalParameters *p) {
         // Here the 7 must come through, as "0 7 1.000000", and the flag on the next line must
         // appear as "-cv".
         p->k_nn_k = 7;
         p->cross_validate_external_hyper_parameters_for_testing = true;
       },
       "p.nn.training", "knn.py  -s     -cv 'p.nn.training' 'p.nn.test' 0 7 1.000000 4"},
      {"MEBoostOVO on two classes", EXTERNAL_MEBOOSTOVO, 2, false, none, "p.me.training",
       "rensemble.py -me  'p.me.training' 'p.me.test' 50 -1 4"},
      {"MEBoostOVA on three classes", EXTERNAL_MEBOOSTOVA, 3, false, none, "p.me.training",
       "ova.py  -m 'p.me.training' 'p.me.test' -1 -n 50 4"},
      // "Show progress" 2: the caret row carries -v twice.
      {"caret row", EXTERNAL_J48, 3, false, [](GlobalParameters *p) { p->show_progress = 2; },
       "p.caret.training", "runR.py -v   -v 'p.caret.training' 'p.caret.test' 3 4  -j48    "},
      {"SnapBoost(py) two blanks", EXTERNAL_SNAPBOOST, 2, false, none, "p.sb.training",
       "heterogeneous.py -sb   'p.sb.training' 'p.sb.test' 50 4"},
      {"TwinSVM csv files", EXTERNAL_TWINSVM, 3, false, none, "p.tsvm.training.csv",
       "tsvm.py   'p.tsvm.training.csv' 'p.tsvm.test.csv' linear 1.000000 1.000000 -gamma "
       "1.000000 0 4"},
      {"GPBoost(ovo)", EXTERNAL_GPBOOST_OVO, 3, false, none, "p.gp.training",
       "rungpboost.py -nc 3  -ovo   'p.gp.training' 'p.gp.test' 50 4"},
      {"CrazyForestR", EXTERNAL_CRAZYFORESTR, 3, false, none, "p.crazyr.training",
       "runR.py -crazy -n 100  'p.crazyr.training' 'p.crazyr.test' 3 4"},
      {"PURF", EXTERNAL_PURF, 3, false, none, "p.purf.training",
       "purf.py  'p.purf.training' 'p.purf.test' 4 30 100 3"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh parameters for each row keep a setting such as k_nn_k = 7 from leaking into the rows
    // after it.
    GlobalParameters params = MakeParameters();
    // The setter has to run before the build, which reads the options from params.
    c.set(&params);
    const ExternalCommand e =
        BuildExternalSingleLabelCommand(&params, c.method, "p", c.classes, 4, c.sparse);
    EXPECT_EQ(e.kind, EXTERNAL_CASE_COMMAND);
    // The path is returned without quotes, while the command holds the same path inside single
    // quotes.
    EXPECT_EQ(e.training, c.training);
    EXPECT_EQ(e.command, c.command);
  }
}

TEST(BuildExternalSingleLabelCommand, GroupedRMethodsFillOnlyTheirSlot) {
  GlobalParameters params = MakeParameters();
  // MLPWD is the 40th switch of the runR group, followed by the run of 21 blanks,
  // the 21 empty slots after it (one blank each) and the blank before TR.
  const ExternalCommand r =
      BuildExternalSingleLabelCommand(&params, EXTERNAL_MLPWD, "p", 3, 4, false);
  // The 43 blanks are 21 + 21 + 1. The quote of the training path must follow them directly, so a
  // switch that wrongly filled a later slot would break the match.
  EXPECT_NE(r.command.find(" -mlpwd" + std::string(43, ' ') + "'p.hmbsvm.training'"),
            std::string::npos)
      << r.command;
  // The one-vs-all twin carries the switch of its one-vs-one method.
  const ExternalCommand a =
      BuildExternalSingleLabelCommand(&params, EXTERNAL_GLM_OVA, "p", 3, 4, false);
  // With a start position of 0, rfind can match only at the beginning, so the result 0 means that
  // the command starts with this text.
  EXPECT_EQ(a.command.rfind("ovaR.py  -C 1.000000 -gamma 1.000000 -degree 3", 0), 0u) << a.command;
  // The blanks on both sides keep a longer switch that merely begins with "-glm" from passing.
  EXPECT_NE(a.command.find(" -glm "), std::string::npos);
  EXPECT_EQ(a.training, "p.svcr.training");
}

TEST(BuildExternalSingleLabelCommand, OtherKindsAndQuoting) {
  GlobalParameters params = MakeParameters();
  const ExternalCommand abc =
      BuildExternalSingleLabelCommand(&params, EXTERNAL_ABCMART, "p", 3, 4, false);
  EXPECT_EQ(abc.kind, EXTERNAL_CASE_ABCBOOST);
  // The name repeats values from the training command below: 3 and 10 as in "-search 3 -gap 10",
  // 100 as in "-J 100" and 0.1 as in "-v 0.1".
  EXPECT_EQ(abc.model, "abcmart3g10_J100_v0.1_w0");
  EXPECT_EQ(abc.command,
            "abcboost_train -method abcmart -data 'p.rl.training' -J 100 -v 0.1 -iter 1000 -search "
            "3 -gap 10");
  // The model path is the training path, "_", the model name and ".model", all within one pair of
  // quotes. A change to the name must therefore show up in both places.
  EXPECT_EQ(abc.prediction_command,
            "abcboost_predict -data 'p.rl.test' -save_prob 1 -no_label 1 -model "
            "'p.rl.training_abcmart3g10_J100_v0.1_w0.model'");
  // For the boosting methods only the kind is checked; one-vs-one and one-vs-all must give
  // different kinds.
  EXPECT_EQ(BuildExternalSingleLabelCommand(&params, EXTERNAL_GBM_OVO, "p", 3, 4, false).kind,
            EXTERNAL_CASE_BOOSTING_OVO);
  EXPECT_EQ(
      BuildExternalSingleLabelCommand(&params, EXTERNAL_CSBBOOSTXG_OVA, "p", 3, 4, false).kind,
      EXTERNAL_CASE_BOOSTING_OVA);
  const ExternalCommand weka =
      BuildExternalSingleLabelCommand(&params, EXTERNAL_CHAID_STAR, "p", 3, 4, false);
  EXPECT_EQ(weka.kind, EXTERNAL_CASE_WEKA);
  EXPECT_EQ(weka.command, "runweka.py   'p.weka.training' 'p.weka.test' 3 chaidstar");
  // A prefix with shell characters stays one word.
  const ExternalCommand q =
      BuildExternalSingleLabelCommand(&params, EXTERNAL_PLS_DA, "a b';x", 3, 4, false);
  // A quote inside a path is written by closing the quoted text, adding an escaped quote and
  // opening it again: b';x becomes b'\'';x. The suffix is added before quoting, so it stays in the
  // same word.
  EXPECT_EQ(q.command, "plsda.py  'a b'\\'';x.pls.training' 'a b'\\'';x.pls.test' 4");
}

// The result has three forms that a caller must tell apart: a name, an empty string and null. The
// name need not match the file tag: NaiveBayes gives "nbc" here but writes "p.nb.training".
TEST(ExternalMethodTag, NamesTheParametersFile) {
  EXPECT_STREQ(ExternalMethodTag(EXTERNAL_NAIVEBAYES), "nbc");
  EXPECT_STREQ(ExternalMethodTag(EXTERNAL_DEEPLEARNING), "");
  EXPECT_STREQ(ExternalMethodTag(EXTERNAL_BITCRAZIERFORESTSK), "cf");
  EXPECT_EQ(ExternalMethodTag(EXTERNAL_PURF), nullptr);
}

TEST(BuildExternalSingleLabelCommand, ChecksEndTheRun) {
  struct Stop {
    const char *name;
    int method;
    int classes;
    bool sparse;
    // Only the SVC and TwinSVM rows depend on this; the others pass 0.
    int kernel;
    int status;
    // Compared whole, so a refused method may print nothing besides its message.
    const char *output;
  };
  const Stop stops[] = {
      {"SnapBoost on 3 classes", EXTERNAL_SNAPBOOST, 3, false, 0, 6,
       "Invalid arguments: SnapBoost only available for two classes, use OVO or OVA\n"},
      {"EASE on 3 classes", EXTERNAL_EASE, 3, false, 0, 6,
       "Invalid arguments: ease only available for two classes, use OVO or OVA\n"},
      {"IREP on 3 classes", EXTERNAL_IREP, 3, false, 0, 6,
       "Invalid arguments: RIPPER only available for two classes, use OVO or OVA\n"},
      {"MKLSSVM on 3 classes", EXTERNAL_MKLSSVM, 3, false, 0, 6,
       "Invalid arguments: MKLSSVM only available for 2 classes\n"},
      {"CALIFOREST on 3 classes", EXTERNAL_CALIFOREST, 3, false, 0, 6,
       "Invalid arguments: CALIFOREST only available for 2 classes\n"},
      {"SVC kernel 4", EXTERNAL_SVC, 2, false, 4, 6,
       "Invalid arguments: Kernel not supported in Python SVC\n"},
      {"TwinSVM kernel 1", EXTERNAL_TWINSVM, 2, false, 1, 6,
       "Invalid arguments: Kernel not supported in TSVM\n"},
      {"kNNKDTREE sparse", EXTERNAL_KNNKDTREE, 2, true, 0, 6,
       "Invalid arguments: KD-Trees and Ball-Trees not valid for sparse data\n"},
      {"LSTM", EXTERNAL_LSTM, 2, false, 0, 1, "Not yet implemented: Not valid for tabular data\n"},
      {"SVMTF", EXTERNAL_SVMTF, 2, false, 0, 2, "Unspecified error: SVMTF does not work\n"},
      {"LPBoost sparse", EXTERNAL_LPBOOST_OVA, 2, true, 0, 1,
       "Not yet implemented: Sparse format for Rust implemented methods\n"},
  };
  for (const Stop &s : stops) {
    SCOPED_TRACE(s.name);
    GlobalParameters params = MakeParameters();
    // Set for every row, so no row relies on the default kernel.
    params.kernel = s.kernel;
    // A failed check exits the process, which would end the whole test program without the child.
    // If a check let its input through, the builder would return and the status would not match.
    ChildResult r = RunInChild(
        [&] { BuildExternalSingleLabelCommand(&params, s.method, "p", s.classes, 4, s.sparse); });
    EXPECT_EQ(r.status, s.status);
    EXPECT_EQ(r.output, s.output);
  }
}

TEST(BuildExternalSingleLabelCommand, WarningsLetTheRunGoOn) {
  GlobalParameters params = MakeParameters();
  ChildResult r = RunInChild([&] {
    const ExternalCommand e =
        BuildExternalSingleLabelCommand(&params, EXTERNAL_CRAZIERFORESTSKOVO, "p", 3, 4, false);
    // The child's result cannot be seen by the parent, so it is printed. The builder has already
    // printed its warning by then, which puts the warning first in the output.
    printf("%s|%s\n", e.training.c_str(), e.command.c_str());
  });
  EXPECT_EQ(r.status, 0);
  // Defaults: T 100, F 4, D 30, M 0; variant 1 (Crazier) is the 9th value, the
  // one-vs-one flag the 17th; "CrazyForest minimum size" 100, "DT minimum samples
  // to split" 10.
  EXPECT_EQ(r.output,
            "WARNING: Very similar to Random Forest\np.cfest.training|runcforest 0 0 "
            "'p.cfest.training' 'p.cfest.test' 100 4 30 0 1 1 0 0 0.000000 0 0 0.000000 1 0 0 0 0 "
            "0 0 100 0 0 0.000000 10\n");
}

}  // namespace
