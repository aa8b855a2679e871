// Name tables: sizes, counts, ids against names, and the irregular entries kept
// from the system (duplicates, counts smaller than their tables).
#include "core/names.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// One row ties an id to the spelling expected at that index of its table. The label plays no part
// in the check; it only tells which row failed, since all rows run through the same two lines
// below.
struct NameCase {
  const char *label;
  const char *const *table;
  int id;
  const char *name;
};

TEST(NameTables, IdsNameTheDocumentedEntries) {
  const NameCase cases[] = {
      {"learner first", learner, LEARNER_SVM, "SVM"},
      {"learner k-NN", learner, LEARNER_K_NN, "k-NN"},
      {"learner C4.5", learner, LEARNER_C4_5, "C4.5"},
      {"learner base limit", learner, LEARNER_FCNNSVM, "FCNNSVM"},
      {"learner OVO", learner, LEARNER_OVO, "OVO"},
      {"learner OVA", learner, LEARNER_OVA, "OVA"},
      {"learner last", learner, LEARNER_CRAZIERFOREST, "CrazierForest"},
      {"ml first", ml_method, ML_ML_KNN, "ML-kNN"},
      {"ml base default", ml_method, ML_ML_DT, "ML-DT"},
      {"ml IBLR-ML+", ml_method, ML_IBLR_ML_PLUS, "IBLR-ML+"},
      {"ml last base", ml_method, ML_CRAZYEDT, "CRAZYEDT"},
      {"ml last", ml_method, ML_DISCRETEADABOOST_MH, "DiscreteAdaBoost.MH"},
      {"external default", external, EXTERNAL_DECISIONTREE, "DecisionTree"},
      {"external CHAID*", external, EXTERNAL_CHAID_STAR, "CHAID*"},
      {"external last", external, EXTERNAL_PURF, "PURF"},
      {"ml external default", ml_ext_method, ML_EXT_BINARYRELEVANCE, "BinaryRelevance"},
      {"margin duplicate", margin_method, MARGIN_METHOD_ORDERED_VOTES_DIFFERENCE_2,
       "Ordered Votes Difference"},
      {"margin beyond count", margin_method, MARGIN_METHOD_NEAREST_NEIGHBOR_ENEMY_DISTANCE,
       "Nearest Neighbor Enemy Distance"},
      {"subset evaluation beyond count", subset_evaluation, SUBSET_EVALUATION_CF, "Cf"},
      {"smote last", smote_variant, SMOTE_VARIANT_CLUSTER_SMOTE, "cluster_SMOTE"},
      {"performance last", performance, PERFORMANCE_MCC, "MCC"},
      {"transfer", transfer_functions, TRANSFER_HYPTAN, "HypTan"},
      {"undersampling", undersampling_methods, UNDERSAMPLING_CLUSTER_BASED, "Cluster based"},
  };
  for (const NameCase &c : cases) {
    SCOPED_TRACE(c.label);
    // The id is used directly as the index, so an entry inserted into a table without the same
    // change to its ids shifts the later names and fails here. The comparison is by characters,
    // not by pointer.
    EXPECT_STREQ(c.table[c.id], c.name);
  }
  // The base learners come first in the table, so a loader given n_base_classifier as its limit
  // accepts FCNNSVM as the last name and does not reach OVO at 24.
  EXPECT_EQ(LEARNER_FCNNSVM, n_base_classifier - 1);
  EXPECT_EQ(ML_CRAZYEDT, n_ml_base_classifier - 1);
  EXPECT_EQ(LEARNER_OVO, 24);
  EXPECT_EQ(LEARNER_OVA, 45);
}

// table_size is the number of ids of a table, and count is the limit handed to loaders. They are
// separate fields because they may differ: margin_method has 9 entries and a count of 8, so index
// 8 exists but no lookup limited by the count finds it.
struct CountCase {
  const char *label;
  int table_size;
  int count;
  int expected_size;
  int expected_count;
};

TEST(NameTables, CountsAreThoseOfTheSystem) {
  const CountCase cases[] = {
      {"learner", LEARNER_COUNT, n_classifier, 113, 113},
      {"ml_method", ML_METHOD_COUNT, n_mlmethod, 68, 68},
      {"external", EXTERNAL_COUNT, EXTERNAL_COUNT, 369, 369},
      {"ml_ext_method", ML_EXT_METHOD_COUNT, n_ml_ext_method, 59, 59},
      {"isalgorithm", ISALGORITHM_COUNT, n_isalgorithm, 28, 28},
      {"smote_variant", SMOTE_VARIANT_COUNT, n_smote_variant, 85, 85},
      {"performance", PERFORMANCE_COUNT, n_performance, 16, 16},
      {"margin_method", MARGIN_METHOD_COUNT, n_margin_method, 9, 8},
      {"subset_evaluation", SUBSET_EVALUATION_COUNT, n_subset_evaluation, 7, 4},
      {"regressor", REGRESSOR_COUNT, n_regressors, 2, 2},
  };
  for (const CountCase &c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.table_size, c.expected_size);
    EXPECT_EQ(c.count, c.expected_count);
  }
}

// Only margin_method repeats a name; every other table holds distinct names
// (compared without letter case, as the enumeration loader compares them).
TEST(NameTables, OnlyMarginMethodRepeatsAName) {
  struct Table {
    const char *const *names;
    int size;
    // Counts equal pairs, not names: two equal entries give 1, three would give 3.
    int expected_repeats;
  };
  const Table tables[] = {{learner, LEARNER_COUNT, 0},
                          {ml_method, ML_METHOD_COUNT, 0},
                          {external, EXTERNAL_COUNT, 0},
                          {ml_ext_method, ML_EXT_METHOD_COUNT, 0},
                          {smote_variant, SMOTE_VARIANT_COUNT, 0},
                          {margin_method, MARGIN_METHOD_COUNT, 1}};
  for (const Table &t : tables) {
    int repeats = 0;
    // Comparing entry i only with the entries before it meets each pair once and never compares an
    // entry with itself.
    for (int i = 0; i < t.size; i++)
      for (int j = 0; j < i; j++)
        if (strcasecmp(t.names[i], t.names[j]) == 0) repeats++;
    // The first name of the table is printed on failure, because the rows carry no label.
    EXPECT_EQ(repeats, t.expected_repeats) << t.names[0];
  }
}

}  // namespace
