// The SVM learners through the single-learner interface: training, outputs and
// the hyper-parameter searches of SVM (0) and SVM-k (17).
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/names.h"
#include "single/learner.h"
#include "support/parameters-fixture.h"
#include "support/test-support.h"

namespace {

class InTempDir {
 public:
  InTempDir() {
    char *here = getcwd(nullptr, 0);
    previous_ = here;
    free(here);
    EXPECT_EQ(chdir(dir_.path().c_str()), 0);
  }
  ~InTempDir() { EXPECT_EQ(chdir(previous_.c_str()), 0); }

 private:
  TempDir dir_;
  std::string previous_;
};

// Twelve instances in two well separated groups, classes interleaved.
struct Groups {
  std::vector<std::vector<double>> values;
  std::vector<double *> rows;
  std::vector<int> labels;
  Groups() {
    for (int i = 0; i < 12; i++) {
      const int c = i % 2;
      values.push_back({c * 4.0 + 0.25 * (i % 5), 1.5 - c * 3.0 + 0.125 * (i % 3)});
      labels.push_back(c);
    }
    for (auto &v : values) rows.push_back(v.data());
  }
};

TEST(SvmLearner, TrainsAndClassifiesThroughTheInterface) {
  InTempDir cwd;
  Groups g;
  const GlobalParameters params = MakeParameters({{"Kernel", "2"}});
  for (int id : {LEARNER_SVM, LEARNER_SVM_K}) {
    SCOPED_TRACE(learner[id]);
    LearnerModel model;
    model.any = nullptr;
    void *ensemble = nullptr;
    srand(1);
    ClassifierTraining(&params, id, g.rows.data(), 12, g.labels.data(), 2, 2, nullptr, nullptr,
                       nullptr, true, &model, &ensemble, nullptr);
    ASSERT_NE(model.svm, nullptr);
    for (int i = 0; i < 12; i++) {
      EXPECT_EQ(ClassifierOutput(&params, id, g.rows[i], 2, 2, nullptr, nullptr, nullptr, 0,
                                 nullptr, nullptr, &model, -1, nullptr, -1, nullptr, &ensemble),
                g.labels[i]);
      double score;
      const int cls =
          Classifier2ClassOutput(&params, id, g.rows[i], 2, 2, nullptr, nullptr, nullptr, 0,
                                 nullptr, nullptr, &model, 1, &score, nullptr, &ensemble);
      // A positive score prefers class 0.
      EXPECT_EQ(cls, score > 0 ? 0 : 1);
    }
    ClassifierFree(&params, &model, id, 2, 2, &ensemble);
  }
}

// A label present in every training instance gives its binary relevance model one
// class: the model answers that class, certain of it, whichever class it is.
TEST(SvmLearner, OneClassModelAnswersItsClass) {
  InTempDir cwd;
  Groups g;
  const GlobalParameters params = MakeParameters({{"Kernel", "2"}});
  for (int only : {0, 1}) {
    SCOPED_TRACE(only);
    const std::vector<int> labels(12, only);
    LearnerModel model;
    model.any = nullptr;
    void *ensemble = nullptr;
    ClassifierTraining(&params, LEARNER_SVM, g.rows.data(), 12, labels.data(), 2, 2, nullptr,
                       nullptr, nullptr, true, &model, &ensemble, nullptr);
    ASSERT_NE(model.svm, nullptr);
    for (int i = 0; i < 12; i++) {
      double v[2] = {0.0, 0.0};
      EXPECT_EQ(ClassifierProbabilities(&params, LEARNER_SVM, g.rows[i], 2, 2, nullptr, nullptr,
                                        nullptr, 0, nullptr, nullptr, &model, -1, nullptr, -1,
                                        nullptr, v, &ensemble),
                only);
      EXPECT_EQ(v[only], 1.0);
      EXPECT_EQ(v[1 - only], 0.0);
      double score = 0.0;
      EXPECT_EQ(
          Classifier2ClassOutput(&params, LEARNER_SVM, g.rows[i], 2, 2, nullptr, nullptr, nullptr,
                                 0, nullptr, nullptr, &model, 1, &score, nullptr, &ensemble),
          only);
      // The score favours class 0.
      EXPECT_EQ(score, only == 0 ? 1.0 : -1.0);
    }
    ClassifierFree(&params, &model, LEARNER_SVM, 2, 2, &ensemble);
  }
}

TEST(SvmLearner, HyperParameterSearches) {
  InTempDir cwd;
  Groups g;
  // SVM: the rbf grid writes C and gamma from its rows; the groups are far apart,
  // so the first row of the best score wins.
  GlobalParameters params = MakeParameters({{"Kernel", "2"}});
  srand(1);
  SetCrossValidatedParameters(&params, g.rows.data(), 12, g.labels.data(), nullptr, 2, 2,
                              LEARNER_SVM, 0, nullptr, nullptr);
  EXPECT_TRUE(params.gamma == 0.1 || params.gamma == 1 || params.gamma == 10) << params.gamma;
  // SVM-k: the kernel comes from the grid too.
  GlobalParameters params_k = MakeParameters({{"Kernel", "2"}});
  srand(1);
  SetCrossValidatedParameters(&params_k, g.rows.data(), 12, g.labels.data(), nullptr, 2, 2,
                              LEARNER_SVM_K, 0, nullptr, nullptr);
  EXPECT_GE(params_k.kernel, 0);
  EXPECT_LE(params_k.kernel, 3);
  // Every row scores accuracy 1 here, so the first SVM-k row (linear, C 0.0001) stays.
  EXPECT_EQ(params_k.kernel, 0);
  EXPECT_EQ(params_k.c, 0.0001);
}

}  // namespace
