// Bagging, cascade voting's ensemble and BBOB's selection.
#include "ensembles/bagging.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ensemble-fixtures.h"
#include "ensembles/ensemble.h"
#include "support/test-support.h"
#include "trees/tree-fixtures.h"

namespace {

std::vector<int> Classes(const GlobalParameters &o, const BoostEnsemble *e, SmallSet &d) {
  std::vector<int> out;
  for (int i = 0; i < d.n; i++)
    out.push_back(AdaBoostOutput(&o, e, d.rows[i], d.F, d.C, nullptr, nullptr, d.Rows(), d.n,
                                 d.Labels(), nullptr, d.labels[i], nullptr, nullptr));
  return out;
}

// One member learns the whole training set: it is the tree the base learner grows.
TEST(BaggingTest, OneMemberIsTheBaseLearner) {
  GlobalParameters o = EnsembleOptions();
  o.ensemble_size = 1;
  SmallSet d = ThreeClasses();
  BoostEnsemble *e =
      TrainBagging(&o, d.Rows(), d.n, d.Labels(), d.F, d.C, nullptr, nullptr, nullptr, false);
  ASSERT_EQ(e->T, 1);
  LearnerModel tree{};
  ClassifierTraining(&o, LEARNER_DT_ID3, d.Rows(), d.n, d.Labels(), d.F, d.C, nullptr, nullptr,
                     nullptr, true, &tree, nullptr, nullptr);
  for (int i = 0; i < d.n; i++)
    EXPECT_EQ(ClassifierOutput(&o, LEARNER_DT_ID3, d.rows[i], d.F, d.C, nullptr, nullptr, d.Rows(),
                               d.n, d.Labels(), nullptr, &tree, 0, nullptr, -1, nullptr, nullptr),
              Classes(o, e, d)[i]);
  ClassifierFree(&o, &tree, LEARNER_DT_ID3, d.C, d.F, nullptr);
  ReleaseEnsemble(o, e, d.C, d.F);
}

TEST(BaggingTest, SameSeedSameEnsemble) {
  omp_set_num_threads(1);
  GlobalParameters o = EnsembleOptions();
  o.ensemble_size = 4;
  o.bbob_maximum_size = 6;
  SmallSet d = ThreeClasses();
  for (bool bbob : {false, true}) {
    SCOPED_TRACE(bbob);
    std::vector<int> classes[2];
    std::vector<double> alphas[2];
    for (int run = 0; run < 2; run++) {
      srandom(2385);
      BoostEnsemble *e =
          TrainBagging(&o, d.Rows(), d.n, d.Labels(), d.F, d.C, nullptr, nullptr, nullptr, bbob);
      EXPECT_EQ(e->T, bbob ? 6 : 4);
      classes[run] = Classes(o, e, d);
      alphas[run].assign(e->alpha, e->alpha + e->T);
      ReleaseEnsemble(o, e, d.C, d.F);
    }
    EXPECT_EQ(classes[0], classes[1]);
    EXPECT_EQ(alphas[0], alphas[1]);
  }
  omp_set_num_threads(omp_get_num_procs());
}

// Two classes split at 5.5: every bootstrap tree errs on at most a little weight,
// so BBOB chooses "Ensemble size" members of its pool of five.
TEST(BaggingTest, BBOBChoosesEnsembleSizeMembers) {
  GlobalParameters o = EnsembleOptions();
  CapturedOutput out;
  o.output_file = out.file;
  o.ensemble_size = 3;
  o.bbob_maximum_size = 5;
  SmallSet d = OnLine({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {0, 0, 0, 0, 0, 1, 1, 1, 1, 1}, 2);
  srandom(5);
  BoostEnsemble *e =
      TrainBagging(&o, d.Rows(), d.n, d.Labels(), 1, 2, nullptr, nullptr, nullptr, true);
  EXPECT_EQ(e->T, 5);
  int voting = 0;
  for (int t = 0; t < e->T; t++) voting += e->alpha[t] != 0.0;
  EXPECT_EQ(voting, 3);
  EXPECT_EQ(out.Text(), "@BBOB actual ensemble size: 3\n");
  ReleaseEnsemble(o, e, 2);
}

// Identical inputs with three classes of two instances: any tree answers one class
// and errs on at least 4 of 6. No member is ever chosen; after two failed passes one
// drawn member votes and the size reported is 0.
TEST(BaggingTest, BBOBWithoutAnyUsefulMember) {
  GlobalParameters o = EnsembleOptions();
  CapturedOutput out;
  o.output_file = out.file;
  o.bbob_maximum_size = 4;
  SmallSet d = OnLine({1, 1, 1, 1, 1, 1}, {0, 0, 1, 1, 2, 2}, 3);
  srandom(9);
  BoostEnsemble *e =
      TrainBagging(&o, d.Rows(), d.n, d.Labels(), 1, 3, nullptr, nullptr, nullptr, true);
  int voting = 0;
  for (int t = 0; t < e->T; t++) voting += e->alpha[t] == 1.0;
  EXPECT_EQ(voting, 1);
  EXPECT_EQ(out.Text(), "@BBOB actual ensemble size: 0\n");
  ReleaseEnsemble(o, e, 3);
}

// BBOB's selection over its members' answers kept from one walk of the rows
// chooses what it chooses asking the members row by row: the same votes, the
// same report and the same next draw, over dense and sparse rows of two and three
// classes, with tree members and with members the rows walk passes over.
TEST(BaggingTest, BBOBKeptAnswersChooseTheAskedMembers) {
  omp_set_num_threads(1);
  for (int C : {2, 3}) {
    TreeData d = MixedColumns(70, 13);
    for (int i = 0; i < d.n(); i++) d.labels[i] = (d.labels[i] + (i % 6 == 0)) % C;
    for (int base : {LEARNER_DT_CART, LEARNER_DT_ID3, LEARNER_NBC})
      for (bool sparse : {false, true}) {
        SCOPED_TRACE(testing::Message() << C << " classes, base " << base
                                        << (sparse ? " sparse" : " dense"));
        GlobalParameters o = EnsembleOptions();
        o.multi_classifier_base_learner = base;
        o.ensemble_size = 6;
        o.bbob_maximum_size = 15;
        double **rows = sparse ? d.sparse_pointers.data() : d.data();
        int **index = sparse ? d.index_pointers.data() : nullptr;
        std::string roads[2];
        for (int kept = 0; kept < 2; kept++) {
          bbob_member_answers_kept = kept != 0;
          for (unsigned seed : {71u, 5u, 33u, 8u}) {
            CapturedOutput out;
            o.output_file = out.file;
            srandom(seed);
            BoostEnsemble *e = TrainBagging(&o, rows, d.n(), d.labels.data(), d.features(), C,
                                            index, nullptr, nullptr, true);
            for (int t = 0; t < e->T; t++) roads[kept] += std::to_string(e->alpha[t]) + " ";
            roads[kept] += out.Text() + std::to_string(random()) + "\n";
            ReleaseEnsemble(o, e, C, d.features());
          }
        }
        bbob_member_answers_kept = true;
        EXPECT_EQ(roads[0], roads[1]);
        EXPECT_NE(roads[0].find("0.000000"), std::string::npos);
      }
  }
  omp_set_num_threads(omp_get_num_procs());
}

TEST(BaggingTest, NegativeSizesAreRefused) {
  struct Case {
    bool bbob;
    const char *output;
  } cases[] = {{false, "Invalid arguments: Ensemble size must be 0 or more\n"},
               {true, "Invalid arguments: BBOB maximum size must be 0 or more\n"}};
  for (const Case &c : cases) {
    ChildResult r = RunInChild([&] {
      GlobalParameters o = EnsembleOptions();
      o.ensemble_size = -2;
      o.bbob_maximum_size = -2;
      SmallSet d = ThreeClasses();
      TrainBagging(&o, d.Rows(), d.n, d.Labels(), d.F, d.C, nullptr, nullptr, nullptr, c.bbob);
    });
    EXPECT_EQ(r.status, 6);
    EXPECT_EQ(r.output, c.output);
  }
}

}  // namespace
