#include "multilabel/ml-ensembles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ensembles-fixture.h"
#include "multilabel/adaboost-mh.h"
#include "support/test-support.h"

namespace {

// Runs the method with the output file captured and returns what it wrote there.
std::string OutputLines(GlobalParameters *p, int method, LabelledSet &set, int threads = 1,
                        MethodResult *result = nullptr) {
  FILE *out = tmpfile();
  p->output_file = out;
  const MethodResult r = RunMethod(p, method, set, nullptr, threads);
  if (result != nullptr) *result = r;
  fflush(out);
  rewind(out);
  std::string text;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, out) != nullptr) text += buffer;
  fclose(out);
  p->output_file = nullptr;
  return text;
}

}  // namespace

TEST(MultiLabelEnsembles, SeparableGroupsAreLearnt) {
  struct Case {
    int method;
    int member;  // "ML base classifier" for Bagging and AdaBoost.RE
  } cases[] = {{ML_EPS, -1},
               {ML_BAGGING, ML_CLR},
               {ML_REALADABOOST_RE, ML_CLR},
               {ML_DISCRETEADABOOST_RE, ML_STA},
               {ML_REALADABOOST_MH, -1},
               {ML_DISCRETEADABOOST_MH, -1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(ml_method[c.method]);
    GlobalParameters p = TestOptions();
    if (c.member >= 0) p.ml_base_classifier = c.member;
    // Score the candidate thresholds by subset accuracy.
    p.evaluation_weight_eb_subset_accuracy = 1.0;
    LabelledSet set = FourGroups();
    MethodResult r;
    OutputLines(&p, c.method, set, 1, &r);
    for (int i = 0; i < set.n; i++) EXPECT_EQ(r.predicted[i], set.label_rows[i]) << i;
    EXPECT_TRUE(r.classification && r.ranking);
  }
}

TEST(MultiLabelEnsembles, ResubstitutionThresholdLine) {
  struct Case {
    const char *name;
    int method;
    bool cross_validate;
    const char *expected;
  } cases[] = {
      // Scored by subset accuracy, the first candidate of the best score stays:
      // lower candidates let labels with few member votes through.
      {"Bagging", ML_BAGGING, false, "@ML ensemble best cross-validated threshold: 0.3\n"},
      {"EPS", ML_EPS, false, "@ML ensemble best cross-validated threshold: 0.5\n"},
      {"RealAdaBoost.MH", ML_REALADABOOST_MH, false,
       "@ML ensemble best cross-validated threshold: 0.1\n"},
      {"DiscreteAdaBoost.MH", ML_DISCRETEADABOOST_MH, false,
       "@ML ensemble best cross-validated threshold: 0.3\n"},
      // No search while the multi-label hyper-parameters are cross-validated.
      {"Bagging under cross-validation", ML_BAGGING, true, ""},
      {"AdaBoost.MH under cross-validation", ML_REALADABOOST_MH, true, ""},
      // AdaBoost.RE keeps "ML ensemble threshold".
      {"AdaBoost.RE", ML_REALADABOOST_RE, false, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    GlobalParameters p = TestOptions();
    p.ml_base_classifier = ML_CLR;
    p.evaluation_weight_eb_subset_accuracy = 1.0;
    p.cross_validate_multi_label_hyper_parameters = c.cross_validate;
    LabelledSet set = FourGroups();
    EXPECT_EQ(OutputLines(&p, c.method, set), c.expected);
  }
}

// With every evaluation weight 0 each candidate threshold would score 0 and the
// lowest would win, predicting nearly every label: no search runs, the ensembles
// vote with the threshold of their options ("ML ensemble threshold" 0.5, which
// recovers the groups; EPS keeps "EPS t") and a warning says why (once per run:
// an earlier test of this process may have printed it already).
TEST(MultiLabelEnsembles, NoEvaluationWeightKeepsTheOptionsThreshold) {
  const ChildResult child = RunInChild([] {
    for (int method : {ML_BAGGING, ML_EPS, ML_REALADABOOST_MH, ML_DISCRETEADABOOST_MH}) {
      GlobalParameters p = TestOptions();
      p.ml_base_classifier = ML_CLR;
      LabelledSet set = FourGroups();
      MethodResult r;
      printf("|%s", OutputLines(&p, method, set, 1, &r).c_str());
      bool recovered = true;
      for (int i = 0; i < set.n; i++) recovered = recovered && r.predicted[i] == set.label_rows[i];
      if (method != ML_EPS) printf("%d", recovered ? 1 : 0);
    }
  });
  EXPECT_EQ(child.status, 0);
  const std::string warning =
      "WARNING: Every evaluation weight is 0: the threshold search by resubstitution has "
      "nothing to optimise and keeps the threshold of the options\n";
  EXPECT_TRUE(child.output == warning + "|1||1|1" || child.output == "|1||1|1") << child.output;
}

TEST(MultiLabelEnsembles, ThresholdSearchIsTheSameWithAnyThreadCount) {
  for (int method : {ML_EPS, ML_BAGGING, ML_REALADABOOST_MH, ML_DISCRETEADABOOST_MH}) {
    SCOPED_TRACE(ml_method[method]);
    GlobalParameters p = TestOptions();
    p.ml_base_classifier = ML_CLR;
    p.evaluation_weight_eb_f1 = 1.0;
    p.evaluation_weight_lb_f1_macro = 0.5;
    LabelledSet set = FourGroups();
    MethodResult one, four;
    const std::string a = OutputLines(&p, method, set, 1, &one);
    const std::string b = OutputLines(&p, method, set, 4, &four);
    EXPECT_EQ(a, b);
    EXPECT_EQ(one, four);
    EXPECT_EQ(a.rfind("@ML ensemble best cross-validated threshold: ", 0), 0u) << a;
  }
}

TEST(MultiLabelEnsembles, MembersTrainOnACopyOfTheOptions) {
  // Each RAkEL member lowers "RAkEL k" (6, above L = 3) in the options it trains
  // with; the run's own record keeps 6.
  GlobalParameters p = TestOptions();
  p.ml_base_classifier = ML_RAKEL_O;
  p.rakel_k = 6;
  p.evaluation_weight_eb_subset_accuracy = 1.0;  // Bagging's threshold search runs
  LabelledSet set = FourGroups();
  const ChildResult child = RunInChild([&] {
    for (int method : {ML_BAGGING, ML_REALADABOOST_RE}) {
      RunMethod(&p, method, set);
      printf("|%d", p.rakel_k);
    }
  });
  EXPECT_EQ(child.status, 0);
  // Each run's members print their warnings before the run's "|k" mark.
  const std::string warning = "WARNING: k greater than number of labels for RAkEL, adjusting";
  std::string marks = child.output;
  for (size_t at; (at = marks.find(warning)) != std::string::npos;) marks.erase(at, warning.size());
  EXPECT_EQ(marks, "|6|6");
}

TEST(MultiLabelEnsembles, Refusals) {
  const std::string member_refusal =
      "Invalid arguments: ML base classifier EPS cannot be an ensemble member (it needs an "
      "ensemble of its own)\n";
  struct Case {
    const char *name;
    int method;
    std::function<void(GlobalParameters *)> set_up;
    int status;
    std::string line;
  } cases[] = {
      {"Bagging of EPS", ML_BAGGING, [](GlobalParameters *p) { p->ml_base_classifier = ML_EPS; }, 6,
       member_refusal},
      {"AdaBoost.RE of EPS", ML_DISCRETEADABOOST_RE,
       [](GlobalParameters *p) { p->ml_base_classifier = ML_EPS; }, 6, member_refusal},
      {"partial resampling", ML_REALADABOOST_RE,
       [](GlobalParameters *p) {
         p->ml_base_classifier = ML_CLR;
         p->ml_resampling_method = ML_RESAMPLING_RESAMPLINGPARTIAL;
       },
       1, "Not yet implemented: Partial resampling for AdaBoost.RE\n"},
      {"AdaBoost.MH of k-NN", ML_REALADABOOST_MH,
       [](GlobalParameters *p) { p->multi_classifier_base_learner = LEARNER_K_NN; }, 6,
       "Invalid arguments: Invalid base learner for AdaBoost.MH/AdaBoost.MR\n"},
      {"AdaBoost.MH of OVO", ML_DISCRETEADABOOST_MH,
       [](GlobalParameters *p) { p->multi_classifier_base_learner = LEARNER_OVO; }, 6,
       "Invalid arguments: Invalid base learner for AdaBoost.MH/AdaBoost.MR\n"},
      {"AdaBoost.MH of an ensemble", ML_REALADABOOST_MH,
       [](GlobalParameters *p) { p->multi_classifier_base_learner = LEARNER_ADABOOST_M1; }, 6,
       "Invalid arguments: Base learner for AdaBoost.MH/AdaBoost.MR cannot be an ensemble\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    GlobalParameters p = TestOptions();
    c.set_up(&p);
    LabelledSet set = FourGroups();
    const ChildResult child = RunInChild([&] { RunMethod(&p, c.method, set); });
    EXPECT_EQ(child.status, c.status);
    EXPECT_EQ(child.output, c.line);
  }
}

TEST(MultiLabelEnsembles, SelectionRefusals) {
  struct Case {
    const char *name;
    bool adaboost_re;
    bool zero_in_S;
    bool label_selection;
    int status;
    const char *line;
  } cases[] = {
      {"Bagging, per-label selection", false, false, true, 1,
       "Not yet implemented: VAZUR for bagging ensembles\n"},
      {"AdaBoost.RE, per-label selection", true, false, true, 6,
       "Invalid arguments: Partial selection not valid for AdaBoost.RE\n"},
      {"AdaBoost.RE, selection with a zero", true, true, false, 6,
       "Invalid arguments: Selection not valid for AdaBoost.RE\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    GlobalParameters p = TestOptions();
    p.ml_base_classifier = ML_CLR;
    LabelledSet set = FourGroups();
    const ChildResult child = RunInChild([&] {
      std::vector<int> S(set.n, 1);
      if (c.zero_in_S) S[3] = 0;
      std::vector<std::vector<int>> rows(3, std::vector<int>(set.n, 1));
      std::vector<int *> ls = {rows[0].data(), rows[1].data(), rows[2].data()};
      MLEnsemble ensemble{};
      int **selection = c.label_selection ? ls.data() : nullptr;
      if (c.adaboost_re) {
        TrainAdaBoostByResampling(&p, &ensemble, set.data(), set.n, set.labels.data(),
                                  set.n_labels.data(), 3, set.features, S.data(), nullptr,
                                  selection, nullptr, true);
      } else {
        TrainMultiLabelBagging(&p, &ensemble, set.data(), set.n, set.labels.data(),
                               set.n_labels.data(), 3, set.features, S.data(), nullptr, selection,
                               nullptr, 3, ML_CLR, true);
      }
    });
    EXPECT_EQ(child.status, c.status);
    EXPECT_EQ(child.output, c.line);
  }
}

TEST(MultiLabelEnsembles, AnEnsembleNeedsItsRecord) {
  GlobalParameters p = TestOptions();
  LabelledSet set = FourGroups();
  const ChildResult child = RunInChild([&] {
    TrainAdaBoostMH(&p, nullptr, set.data(), set.n, set.labels.data(), set.n_labels.data(), 3,
                    set.features, nullptr, nullptr, nullptr, nullptr, true, false);
  });
  EXPECT_EQ(child.status, 6);
  EXPECT_EQ(child.output, "Invalid arguments: RealAdaBoost.MH needs an ensemble record\n");
}

TEST(MultiLabelEnsembles, RoundZeroOfAdaBoostMHUsesTheWholeSet) {
  // With one round the members are trained on all instances in dataset order, so
  // AdaBoost.MH with T = 1 and threshold 1 votes exactly as its round's members;
  // on the separable groups they reproduce every training label set.
  GlobalParameters p = TestOptions();
  p.ml_ensemble_size = 1;
  p.ml_ensemble_set_threshold_by_resubstitution = false;
  p.ml_ensemble_threshold = 1.0;
  LabelledSet set = FourGroups();
  const MethodResult r = RunMethod(&p, ML_REALADABOOST_MH, set);
  for (int i = 0; i < set.n; i++) EXPECT_EQ(r.predicted[i], set.label_rows[i]) << i;
}
