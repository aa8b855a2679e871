// "Instance selection" in front of a base learner's training.
#include "selection/training-selection.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/matrix.h"
#include "core/names.h"
#include "selection/ml-selection-fixtures.h"
#include "selection/selection-fixtures.h"
#include "single/knn.h"
#include "single/learner.h"
#include "support/test-support.h"

namespace {

// Class 0 around the origin, class 1 around 5, and instance 12 labelled 1 among
// class 0: the consensus filter drops it.
SelectionSet NoisyLine() {
  // The order fixes the numbers the tests use: 0 to 5 are class 0 at 0.0 to 1.0, 6 to 11 are class
  // 1 at 5.0 to 6.0, and the noise comes last as 12.
  std::vector<std::vector<double>> v;
  std::vector<int> l;
  for (int i = 0; i < 6; i++) {
    v.push_back({0.2 * i});
    l.push_back(0);
  }
  for (int i = 0; i < 6; i++) {
    v.push_back({5.0 + 0.2 * i});
    l.push_back(1);
  }
  // At 0.5 the noise lies midway between instances 2 (0.4) and 3 (0.6), so its nearest neighbours
  // are of the other class.
  v.push_back({0.5});
  l.push_back(1);
  return SelectionSet(v, l);
}

// Switches selection on with the given method, on top of the one-neighbour settings of
// SelectionOptions. Tests override single fields afterwards.
GlobalParameters WithSelection(int algorithm) {
  GlobalParameters o = SelectionOptions();
  o.instance_selection = true;
  o.instance_selection_algorithm = algorithm;
  o.resampling = true;
  return o;
}

// A null result stands for "no selection" and leaves nothing to free. It is expected in two cases:
// the option is off, or the mask leaves no instance to select from.
TEST(TrainingSelectionTest, OffOrEmptyGivesNoSelection) {
  SelectionSet set = NoisyLine();
  GlobalParameters o = SelectionOptions();
  o.instance_selection = false;
  EXPECT_EQ(SelectTrainingInstances(&o, set.data(), set.n(), set.labels.data(), 1, 2, nullptr,
                                    nullptr, nullptr),
            nullptr);
  o = WithSelection(ISALGORITHM_CFILTER);
  const std::vector<int> none(set.n(), 0);
  EXPECT_EQ(SelectTrainingInstances(&o, set.data(), set.n(), set.labels.data(), 1, 2, nullptr,
                                    nullptr, none.data()),
            nullptr);
}

// The mask holds a count per instance, and the result has the same form: a kept instance carries
// its mask count over, a dropped one gets 0.
TEST(TrainingSelectionTest, SelectsAmongTheMaskedInstancesAndKeepsTheirMultiplicity) {
  SelectionSet set = NoisyLine();
  GlobalParameters o = WithSelection(ISALGORITHM_CFILTER);
  std::vector<int> mask(set.n(), 1);
  mask[0] = 0;  // left out: stays 0
  mask[7] = 2;  // drawn twice by a bag: kept twice
  const int every_feature[] = {1};
  int *s = SelectTrainingInstances(&o, set.data(), set.n(), set.labels.data(), 1, 2, nullptr,
                                   every_feature, mask.data());
  ASSERT_NE(s, nullptr);
  std::vector<int> got(s, s + set.n());
  // The returned array belongs to the caller.
  FREE(s);
  std::vector<int> expected(set.n(), 1);
  expected[0] = 0;
  expected[7] = 2;
  // The one change against the mask. Instances 2 and 3 have the noise as their nearest neighbour,
  // at 0.1 against 0.2 for their own class, and must still stay.
  expected[12] = 0;
  EXPECT_EQ(got, expected);
}

TEST(TrainingSelectionTest, NearestNeighbourVotesOverTheKeptInstances) {
  SelectionSet set = NoisyLine();
  // The nearest instance is the noise at distance 0.02. Once it is dropped, instance 3 at 0.6 is
  // nearest, at 0.08, and the answer turns from class 1 to class 0.
  const double near_noise = 0.52;
  for (bool select : {false, true}) {
    SCOPED_TRACE(select);
    GlobalParameters o = WithSelection(ISALGORITHM_CFILTER);
    o.instance_selection = select;
    LearnerModel model{};
    ClassifierTraining(&o, LEARNER_1_NN, set.data(), set.n(), set.labels.data(), 1, 2, nullptr,
                       nullptr, nullptr, true, &model, nullptr, nullptr);
    ASSERT_NE(model.knn, nullptr);
    // With selection off the model holds a null selection, and the vote runs over all the rows.
    EXPECT_EQ(model.knn->selection != nullptr, select);
    // The training rows and labels are passed again because the vote is taken over the caller's
    // data, so the set must stay alive as long as the model is used.
    EXPECT_EQ(ClassifierOutput(&o, LEARNER_1_NN, &near_noise, 1, 2, nullptr, nullptr, set.data(),
                               set.n(), set.labels.data(), nullptr, &model, -1, nullptr, -1,
                               nullptr, nullptr),
              select ? 0 : 1);
    ClassifierFree(&o, &model, LEARNER_1_NN, 2, 1, nullptr);
  }
}

TEST(TrainingSelectionTest, OneNeighbourLearnerSelectsForItsOwnVote) {
  // DROP3 edits and prunes by "k-NN k" neighbours; a 1-NN learner's selection
  // is the one made for a single neighbour, not for "k-NN k".
  SelectionSet set = ClustersWithNoise();
  // Gives the DROP3 selection made directly with "k-NN k" set to k, as the reference for the
  // trained model below.
  auto select = [&](int k) {
    GlobalParameters o = WithSelection(ISALGORITHM_DROP3);
    o.k_nn_k = k;
    int *s = SelectTrainingInstances(&o, set.data(), set.n(), set.labels.data(), 2, 2, nullptr,
                                     nullptr, nullptr);
    std::vector<int> got(s, s + set.n());
    FREE(s);
    return got;
  };
  const std::vector<int> one = select(1), five = select(5);
  // Guards the last comparison: if both values of k gave the same selection, it could not tell
  // which one the training had used.
  EXPECT_NE(one, five);
  GlobalParameters o = WithSelection(ISALGORITHM_DROP3);
  // Set to 5 on purpose: the learner must select as for one neighbour in spite of it.
  o.k_nn_k = 5;
  LearnerModel model{};
  ClassifierTraining(&o, LEARNER_1_NN, set.data(), set.n(), set.labels.data(), 2, 2, nullptr,
                     nullptr, nullptr, true, &model, nullptr, nullptr);
  ASSERT_NE(model.knn, nullptr);
  ASSERT_NE(model.knn->selection, nullptr);
  // Read before ClassifierFree, which ends the use of the model.
  EXPECT_EQ(std::vector<int>(model.knn->selection, model.knn->selection + set.n()), one);
  ClassifierFree(&o, &model, LEARNER_1_NN, 2, 2, nullptr);
}

TEST(TrainingSelectionTest, MethodsThatRefuseSubspacesRunUnderAFullFeatureMask) {
  SelectionSet set = NoisyLine();
  GlobalParameters o = WithSelection(ISALGORITHM_CNNTL);
  // A mask that holds all the features is no subspace, so the method must accept it like a null
  // mask.
  const int every_feature[] = {1};
  int *s = SelectTrainingInstances(&o, set.data(), set.n(), set.labels.data(), 1, 2, nullptr,
                                   every_feature, nullptr);
  ASSERT_NE(s, nullptr);
  FREE(s);
  ChildResult r = RunInChild([&] {
    // SMOTE creates new rows, which a count per existing instance cannot express. The feature mask
    // is null here, so the refusal comes from the method and not from a subspace.
    GlobalParameters smote = WithSelection(ISALGORITHM_SMOTE);
    SelectTrainingInstances(&smote, set.data(), set.n(), set.labels.data(), 1, 2, nullptr,
                            nullptr, nullptr);
  });
  EXPECT_EQ(r.status, 6);
  EXPECT_EQ(r.output, "Invalid arguments: SMOTE does not select instances for a base learner\n");
}

TEST(TrainingSelectionTest, SMOTEGivesEagerLearnersASetOfTheirOwn) {
  // 12 instances of class 0 and 4 of class 1; without undersampling the
  // oversampling adds 2 per minority instance.
  std::vector<std::vector<double>> v;
  std::vector<int> l;
  for (int i = 0; i < 16; i++) {
    // The minority starts at i = 12 with x = 8.6, well away from the majority, which ends at 1.1.
    v.push_back({i < 12 ? 0.1 * i : 5.0 + 0.3 * i, static_cast<double>(i % 3)});
    l.push_back(i < 12 ? 0 : 1);
  }
  SelectionSet set(v, l);
  // With four minority instances, k = 3 is the number of other minority rows that one of them can
  // have.
  CapturedParameters cp({{"Instance selection", "true"},
                         {"Instance selection algorithm", "SMOTE"},
                         {"Smote k", "3"},
                         {"SMOTE undersampling ratio", "0"},
                         {"Verbose", "1"}});
  ResampledSet resampled;
  const std::vector<int> mask(set.n(), 1);
  ASSERT_TRUE(SMOTETrainingSet(&cp.params, set.data(), set.n(), set.labels.data(), 2, 2, nullptr,
                               nullptr, mask.data(), &resampled));
  EXPECT_EQ(resampled.n, 16 + 2 * 4);
  int minority = 0;
  // The 4 original minority rows plus 8 synthetic ones make 12, level with the 12 majority rows,
  // which all stay.
  for (int i = 0; i < resampled.n; i++) minority += resampled.labels[i] == 1;
  EXPECT_EQ(minority, 12);
  EXPECT_TRUE(cp.Has("Instance selection SMOTE: 24 instances from 16")) << cp.Text();
  // The resampled set has storage of its own and is released apart from the caller's set.
  ReleaseResampledSet(&resampled);
  // The caller's rows are untouched.
  EXPECT_EQ(set.values[15][0], 5.0 + 0.3 * 15);

  // Through the training dispatch: a tree trains on the resampled set; a
  // nearest-neighbour learner, which votes over the caller's rows, refuses.
  LearnerModel model{};
  ClassifierTraining(&cp.params, LEARNER_C4_5, set.data(), set.n(), set.labels.data(), 2, 2,
                     nullptr, nullptr, nullptr, true, &model, nullptr, nullptr);
  EXPECT_NE(model.any, nullptr);
  ClassifierFree(&cp.params, &model, LEARNER_C4_5, 2, 2, nullptr);
  ChildResult r = RunInChild([&] {
    LearnerModel knn{};
    ClassifierTraining(&cp.params, LEARNER_1_NN, set.data(), set.n(), set.labels.data(), 2, 2,
                       nullptr, nullptr, nullptr, true, &knn, nullptr, nullptr);
  });
  EXPECT_EQ(r.status, 6);
  EXPECT_EQ(r.output, "Invalid arguments: SMOTE instances for a nearest-neighbour learner\n");
  // A changed copy, so the captured parameters keep selection on. With it off the function returns
  // false and the learner has no resampled set to use.
  GlobalParameters off = cp.params;
  off.instance_selection = false;
  EXPECT_FALSE(SMOTETrainingSet(&off, set.data(), set.n(), set.labels.data(), 2, 2, nullptr,
                                nullptr, nullptr, &resampled));
}

}  // namespace
