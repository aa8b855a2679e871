// Learner 23 "FCNNSVM": the SVM trained on the CNN-condensed training set.
#include <gtest/gtest.h>

#include <algorithm>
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

}  // namespace
