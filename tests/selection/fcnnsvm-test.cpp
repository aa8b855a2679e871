// Learner 23 "FCNNSVM": the SVM trained on the CNN-condensed training set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "core/names.h"
#include "selection/selection-fixtures.h"
#include "single/learner.h"
#include "svm/svm.h"

namespace {

TEST(FcnnSvmTest, TrainsTheSvmOnTheCondensedSet) {
  // Two far clusters; with every draw u = 0 CNN starts from instance 0 (class 0)
  // and adds only the first class-1 instance (5): the SVM sees two instances,
  // both support vectors, though the caller's mask names all eight.
  SelectionSet set({{0.0}, {0.3}, {0.6}, {0.9}, {1.2}, {10.0}, {10.3}, {10.6}},
                   {0, 0, 0, 0, 0, 1, 1, 1});
  GlobalParameters o = SelectionOptions();
  const std::vector<int> all(set.n(), 1);
  LearnerModel model{};
  {
    FixedDraws draws;
    ClassifierTraining(&o, LEARNER_FCNNSVM, set.data(), set.n(), set.labels.data(), 1, 2, nullptr,
                       nullptr, all.data(), true, &model, nullptr, nullptr);
  }
  ASSERT_NE(model.svm, nullptr);
  EXPECT_EQ(model.svm->total_sv, 2);
  EXPECT_EQ(all, std::vector<int>(set.n(), 1));
  // The support vectors are training instances 0 and 5 (values 0.0 and 10.0).
  std::vector<double> values;
  for (int i = 0; i < model.svm->total_sv; i++) {
    const svm_node *row = model.svm->SV[i];
    values.push_back(row[0].index == -1 ? 0.0 : row[0].value);
  }
  std::sort(values.begin(), values.end());
  EXPECT_EQ(values, std::vector<double>({0.0, 10.0}));
  ClassifierFree(&o, &model, LEARNER_FCNNSVM, 2, 1, nullptr);
  EXPECT_EQ(model.svm, nullptr);
}

TEST(FcnnSvmTest, ProbabilitiesFollowTheDecisionOnEveryTrainingInstance) {
  // Two overlapping classes, 40 and 20 instances. The condensed set holds the
  // instances its own members misclassify, so the sigmoids fitted by a
  // cross-validation inside it come out inverted or flat; they are fitted on
  // all training instances instead, and the class read from the probabilities
  // is that of the decision function away from the overlap.
  std::vector<std::vector<double>> v;
  std::vector<int> l;
  for (int i = 0; i < 40; i++) {
    v.push_back({0.05 * i});
    l.push_back(0);
  }
  for (int i = 0; i < 20; i++) {
    v.push_back({1.5 + 0.05 * i});
    l.push_back(1);
  }
  SelectionSet set(v, l);
  GlobalParameters o = SelectionOptions();
  o.kernel = 2;
  o.gamma = 1.0;
  srandom(7);
  srand(7);
  LearnerModel model{};
  ClassifierTraining(&o, LEARNER_FCNNSVM, set.data(), set.n(), set.labels.data(), 1, 2, nullptr,
                     nullptr, nullptr, true, &model, nullptr, nullptr);
  ASSERT_NE(model.svm, nullptr);
  ASSERT_NE(model.svm->probA, nullptr);
  for (double x : {0.0, 0.3, 0.7, 2.3, 2.45}) {
    SCOPED_TRACE(x);
    double probabilities[2] = {0, 0};
    const int expected = x > 1.5 ? 1 : 0;
    EXPECT_EQ(ClassifierProbabilities(&o, LEARNER_FCNNSVM, &x, 1, 2, nullptr, nullptr, nullptr, 0,
                                      nullptr, nullptr, &model, 0, nullptr, 0, nullptr,
                                      probabilities, nullptr),
              expected);
    EXPECT_GT(probabilities[expected], 0.5);
  }
  ClassifierFree(&o, &model, LEARNER_FCNNSVM, 2, 1, nullptr);
}

}  // namespace
