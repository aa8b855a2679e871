// The option record's shape: field types, buffer sizes and switch arrays.
#include "core/parameters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>

#include "support/parameters-fixture.h"

namespace {

// Taking the array by reference keeps its bound in the deduced type, so sizeof gives the whole
// buffer rather than a pointer's size: a char[4096] member yields 4096. Only the byte count is
// compared, not the element type.
template <typename Field>
constexpr bool IsType(const Field &, size_t size) {
  return sizeof(Field) == size;
}

// The type checks run at compile time, so a changed field type stops the build instead of failing
// the test. is_same needs an exact match, so a bool that merely converts to double is rejected.
TEST(GlobalParametersRecord, FieldsHaveTheirDocumentedTypes) {
  static_assert(std::is_same<decltype(GlobalParameters::seed), int32_t>::value, "int key");
  static_assert(std::is_same<decltype(GlobalParameters::bias), bool>::value, "Boolean key");
  static_assert(std::is_same<decltype(GlobalParameters::c), double>::value, "real key");
  static_assert(std::is_same<decltype(GlobalParameters::kernel), int32_t>::value, "kernel");
  static_assert(std::is_same<decltype(GlobalParameters::classifier), int32_t>::value, "enum");
  static_assert(std::is_same<decltype(GlobalParameters::time_limit), int64_t>::value, "time");
  static_assert(std::is_same<decltype(GlobalParameters::inner_time_limit), int64_t>::value, "");
  static_assert(std::is_same<decltype(GlobalParameters::outer_time_limit), int64_t>::value, "");
  static_assert(std::is_same<decltype(GlobalParameters::time_all), double>::value,
                "Boolean as double");
  static_assert(std::is_same<decltype(GlobalParameters::de_np), double>::value, "int as double");
  static_assert(std::is_same<decltype(GlobalParameters::select_with_sorted_graph), int32_t>::value,
                "Boolean as int");
  static_assert(
      std::is_same<decltype(GlobalParameters::crazymldt_k_allows_repetitions), bool>::value,
      "int as Boolean");
  static_assert(std::is_same<decltype(GlobalParameters::output_file), FILE *>::value, "stream");
  static_assert(std::is_same<decltype(GlobalParameters::c45_instance_weights), double *>::value,
                "");
  GlobalParameters p{};
  EXPECT_TRUE(IsType(p.data_directory, 4096));
  EXPECT_TRUE(IsType(p.performance_file, 4096));
  EXPECT_TRUE(IsType(p.k_values_for_local_k, 4096));
  EXPECT_TRUE(IsType(p.hboost_models, 8));
  // The switch array sizes are exact: adding or dropping an entry fails here until the number is
  // changed with it.
  EXPECT_TRUE(IsType(p.evaluate_with, 113));
  EXPECT_TRUE(IsType(p.evaluate_with_external, 369));
  EXPECT_TRUE(IsType(p.evaluate_ml_with, 68));
  EXPECT_TRUE(IsType(p.evaluate_ml_with_external, 59));
}

// Covers a plain int and a character buffer held inside the record; the pointer fields, such as
// output_file, are not examined.
TEST(GlobalParametersRecord, ACopyIsIndependent) {
  GlobalParameters a{};
  a.k_nn_k = 3;
  strcpy(a.data_directory, "x");
  GlobalParameters b = a;
  b.k_nn_k = 7;
  // Overwriting one character is enough, because the terminator copied from a still ends the
  // string: "x" becomes "y".
  b.data_directory[0] = 'y';
  EXPECT_EQ(a.k_nn_k, 3);
  EXPECT_STREQ(a.data_directory, "x");
  EXPECT_EQ(b.k_nn_k, 7);
  EXPECT_STREQ(b.data_directory, "y");
}

}  // namespace

namespace {

TEST(MakeParameters, StartsFromTheDefaultsAndAppliesTheSettings) {
  const GlobalParameters defaults = MakeParameters();
  // These defaults differ from the settings applied below (3 against 5, false against true), so
  // the later checks cannot pass on untouched defaults.
  EXPECT_EQ(defaults.ml_knn_k, 3);
  EXPECT_FALSE(defaults.evaluate_ml_with[ML_ML_KNN]);
  EXPECT_STREQ(defaults.data_directory, "Data/MachineLearning/Classification");
  // Settings are pairs of key and value text. The quotes inside the directory value are stripped,
  // leaving /tmp.
  const GlobalParameters p = MakeParameters({{"Evaluate ML with ML-kNN", "true"},
                                             {"ML-kNN k", "5"},
                                             {"Classifier", "C4.5"},
                                             {"Data directory", "\"/tmp\""}});
  EXPECT_TRUE(p.evaluate_ml_with[ML_ML_KNN]);
  EXPECT_EQ(p.ml_knn_k, 5);
  EXPECT_EQ(p.classifier, LEARNER_C4_5);
  EXPECT_STREQ(p.data_directory, "/tmp");
  // No setting names an output file, yet the record must still carry a stream.
  ASSERT_NE(p.output_file, nullptr);
}

}  // namespace
