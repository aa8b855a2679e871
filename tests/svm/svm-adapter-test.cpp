// The SVM adapter: rows from dense and sparse instances, parameters from the
// option record, the save-and-reload pass, classification, score and margin.
#include "svm/svm-adapter.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <omp.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/vector.h"
#include "support/parameters-fixture.h"
#include "support/test-support.h"
#include "svm/kernel.h"
#include "svm-fixtures.h"

namespace {

// Runs the test body with the current directory in a fresh temporary directory,
// where the adapter writes its temporary model files.
class InTempDir {
 public:
  InTempDir() {
    char *here = getcwd(nullptr, 0);
    previous_ = here;
    free(here);
    EXPECT_EQ(chdir(dir_.path().c_str()), 0);
  }
  ~InTempDir() { EXPECT_EQ(chdir(previous_.c_str()), 0); }
  int Entries() const {
    int count = 0;
    DIR *d = opendir(".");
    while (dirent *e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") count++;
    closedir(d);
    return count;
  }

 private:
  TempDir dir_;
  std::string previous_;
};

// Dense instances as row pointers.
struct Dense {
  std::vector<std::vector<double>> values;
  std::vector<double *> rows;
  std::vector<int> labels;
  void Add(std::vector<double> v, int label) {
    values.push_back(std::move(v));
    labels.push_back(label);
  }
  double **Rows() {
    rows.clear();
    for (auto &v : values) rows.push_back(v.data());
    return rows.data();
  }
};

// Sparse instances: value rows with slot 0 unused and index rows [m, f..., -1].
struct Sparse {
  std::vector<std::vector<double>> values;
  std::vector<std::vector<int>> index;
  std::vector<double *> value_rows;
  std::vector<int *> index_rows;
  std::vector<int> labels;
  // A sequence of symbols stored at features 1, 2, ...
  void AddSequence(const std::vector<double> &symbols, int label) {
    std::vector<double> v = {0};
    std::vector<int> ix = {static_cast<int>(symbols.size())};
    for (size_t p = 0; p < symbols.size(); p++) {
      v.push_back(symbols[p]);
      ix.push_back(static_cast<int>(p) + 1);
    }
    ix.push_back(-1);
    values.push_back(v);
    index.push_back(ix);
    labels.push_back(label);
  }
  void Finish() {
    value_rows.clear();
    index_rows.clear();
    for (size_t i = 0; i < values.size(); i++) {
      value_rows.push_back(values[i].data());
      index_rows.push_back(index[i].data());
    }
  }
};

void AddMirrored(Dense *d) {
  d->Add({-1, 0}, 0);
  d->Add({-2, 1}, 0);
  d->Add({-2, -1}, 0);
  d->Add({1, 0}, 1);
  d->Add({2, 1}, 1);
  d->Add({2, -1}, 1);
}

TEST(SvmAdapter, TrainsALoadedModelAndClassifies) {
  InTempDir cwd;
  Dense d;
  AddMirrored(&d);
  GlobalParameters params = MakeParameters();
  srand(1);
  svm_model *model = TrainSupportVectorMachine(&params, d.Rows(), nullptr, 6, d.labels.data(), 2,
                                               nullptr, nullptr);
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->owns_rows, 1);
  EXPECT_NE(model->probA, nullptr);
  EXPECT_EQ(cwd.Entries(), 0);  // the temporary model file is gone
  for (int i = 0; i < 6; i++) {
    double prob[2] = {-1, -1};
    EXPECT_EQ(SupportVectorMachineOutput(model, d.rows[i], 2, nullptr, nullptr, prob), d.labels[i]);
    EXPECT_NEAR(prob[0] + prob[1], 1.0, 1e-12);
    EXPECT_GT(prob[d.labels[i]], 0.5);
    double score;
    EXPECT_EQ(SupportVectorMachine2ClassOutput(model, d.rows[i], 2, &score, nullptr, 0, nullptr),
              d.labels[i]);
    EXPECT_NEAR(score, prob[0] - prob[1], 1e-12);
    // The two-class margin does not depend on the true class.
    EXPECT_EQ(SupportVectorMachineMargin(model, d.rows[i], 0, nullptr, 2, 2, nullptr),
              SupportVectorMachineMargin(model, d.rows[i], 1, nullptr, 2, 2, nullptr));
  }
  svm_free_and_destroy_model(&model);
}

TEST(SvmAdapter, NoFeaturesGiveNoModel) {
  InTempDir cwd;
  Dense d;
  AddMirrored(&d);
  GlobalParameters params = MakeParameters();
  int mask[2] = {0, 0};
  EXPECT_EQ(
      TrainSupportVectorMachine(&params, d.Rows(), mask, 6, d.labels.data(), 2, nullptr, nullptr),
      nullptr);
  EXPECT_EQ(TrainSupportVectorMachine(&params, d.Rows(), nullptr, 6, d.labels.data(), 0, nullptr,
                                      nullptr),
            nullptr);
  EXPECT_EQ(cwd.Entries(), 0);
}

TEST(SvmAdapter, GammaZeroBecomesOneOverTheFeatures) {
  InTempDir cwd;
  Dense d;
  for (int i = 0; i < 6; i++) {
    std::vector<double> v(20, 0.0);
    v[i % 20] = i < 3 ? 1.5 : -1.5;
    v[19] = 0.25 * i;
    d.Add(v, i < 3 ? 0 : 1);
  }
  GlobalParameters params = MakeParameters({{"Kernel", "2"}, {"Gamma", "0"}});
  svm_model *model = TrainSupportVectorMachine(&params, d.Rows(), nullptr, 6, d.labels.data(), 20,
                                               nullptr, nullptr);
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->parameters.gamma, 0.05);
  svm_free_and_destroy_model(&model);
}

TEST(SvmAdapter, DenseRowsDropTinyValuesAndHonourTheMask) {
  InTempDir cwd;
  Dense d;
  d.Add({-1, 1e-7, 3}, 0);
  d.Add({1, -1e-6, 3}, 1);
  GlobalParameters params = MakeParameters();
  int mask[3] = {1, 1, 0};
  svm_model *model =
      TrainSupportVectorMachine(&params, d.Rows(), mask, 2, d.labels.data(), 3, nullptr, nullptr);
  ASSERT_NE(model, nullptr);
  ASSERT_EQ(model->total_sv, 2);
  for (int i = 0; i < 2; i++) {
    // Only feature 0 (numbered from 0) is stored: 1e-7 and -1e-6 are dropped and
    // feature 2 is masked out.
    EXPECT_EQ(model->SV[i][0].index, 0);
    EXPECT_EQ(model->SV[i][1].index, -1);
  }
  svm_free_and_destroy_model(&model);
}

// Dense rows built without branches are the branching walk's rows node for node,
// and neither road writes past the terminator: values at and around the square
// bound, zeros of both signs, values that are not finite, under no mask or a
// partial one, with room for every value or cut short.
TEST(SvmAdapter, RowsBuiltWithoutBranchesAreTheBranchingWalksRows) {
  const double x[] = {0.0, -0.0, 1e-6, -1e-6, 1.0000001e-6, 2.5, NAN, -HUGE_VAL, 1e-7, -3, 0.0};
  const int n = static_cast<int>(sizeof x / sizeof x[0]);
  int partial[n];
  for (int k = 0; k < n; k++) partial[k] = k % 3 != 1;
  for (const int *mask : {static_cast<const int *>(nullptr), static_cast<const int *>(partial)}) {
    for (const int capacity : {n + 1, 4, 1}) {
      SCOPED_TRACE(testing::Message() << "mask " << (mask != nullptr) << " capacity " << capacity);
      svm_node rows[2][n + 4];
      int counts[2];
      for (int way = 0; way < 2; way++) {
        memset(rows[way], 0x5a, sizeof rows[way]);
        svm_rows_built_without_branches = way == 1;
        counts[way] = BuildSupportVectorRow(rows[way], capacity, x, nullptr, n, mask);
      }
      svm_rows_built_without_branches = true;
      EXPECT_EQ(counts[0], counts[1]);
      for (int k = 0; k < n + 4; k++) {
        EXPECT_EQ(rows[0][k].index, rows[1][k].index) << k;
        EXPECT_EQ(memcmp(&rows[0][k].value, &rows[1][k].value, sizeof(double)), 0) << k;
        EXPECT_EQ(rows[0][k].spectrum, rows[1][k].spectrum) << k;
      }
    }
  }
  // The branching walk keeps 1.0000001e-6, 2.5, -inf and -3 (NaN's square is no
  // larger than the bound).
  svm_node row[n + 1];
  EXPECT_EQ(BuildSupportVectorRow(row, n + 1, x, nullptr, n, nullptr), 4);
}

// A sample listing instances once per draw trains the model of a row built per
// listing when its draws share one row: the same saved model and probabilities,
// without a mask and with one, for a kernel whose rows are packed and for RBF.
TEST(SvmAdapter, DrawsOfAnInstanceShareItsRow) {
  InTempDir cwd;
  Dense d;
  for (int i = 0; i < 23; i++) {
    std::vector<double> v(9);
    for (int f = 0; f < 9; f++) v[f] = std::cos(0.7 * i + 1.3 * f) + (f == i % 9 ? 0 : 1e-7);
    d.Add(v, (i % 4 == 0) != (v[1] > 0.2) ? 1 : 0);
  }
  double **rows = d.Rows();
  std::vector<double *> drawn;
  std::vector<int> labels;
  for (int k = 0; k < 61; k++) {
    const int i = (k * 7 + k / 5) % 23;
    drawn.push_back(rows[i]);
    labels.push_back(d.labels[i]);
  }
  int mask[9] = {1, 1, 0, 1, 1, 1, 0, 1, 1};
  for (const int kernel : {LINEAR, RBF}) {
    for (int *features : {static_cast<int *>(nullptr), mask}) {
      SCOPED_TRACE(testing::Message() << "kernel " << kernel << " mask " << (features != nullptr));
      GlobalParameters params = MakeParameters();
      params.kernel = kernel;
      std::string saved[2];
      std::vector<double> probabilities[2];
      for (int way = 0; way < 2; way++) {
        svm_rows_shared_by_instance = way == 1;
        srand(7);
        svm_model *model = TrainSupportVectorMachine(&params, drawn.data(), features, 61,
                                                     labels.data(), 9, nullptr, nullptr);
        ASSERT_NE(model, nullptr);
        const std::string name = "way" + std::to_string(way) + ".model";
        ASSERT_EQ(svm_save_model(name.c_str(), model), 0);
        saved[way] = ReadFile(name);
        for (int i = 0; i < 23; i++) {
          double p[2] = {0, 0};
          SupportVectorMachineOutput(model, rows[i], 9, features, nullptr, p);
          probabilities[way].insert(probabilities[way].end(), p, p + 2);
        }
        svm_free_and_destroy_model(&model);
      }
      svm_rows_shared_by_instance = true;
      EXPECT_EQ(saved[0], saved[1]);
      EXPECT_EQ(memcmp(probabilities[0].data(), probabilities[1].data(),
                       probabilities[0].size() * sizeof(double)),
                0);
    }
  }
}

// Support vectors whose rows store every value of their instances are read back
// from the instances' dense rows: the same pack, coefficients and held rows to
// the bit as read back through their nodes, for a drawn sample (instances listed
// more than once) among which some rows leave a value out.
TEST(SvmAdapter, SupportVectorsReadBackFromDenseRowsAsFromTheirNodes) {
  InTempDir cwd;
  Dense d;
  for (int i = 0; i < 40; i++) {
    std::vector<double> v(9);
    for (int f = 0; f < 9; f++) v[f] = std::sin(0.61 * i + 0.7 * f) + (f % 3 == 0 ? 2.0 : -0.5);
    if (i % 7 == 3) v[i % 9] = 0;  // left out of the row
    d.Add(v, (v[1] + v[4] > 0.2) != (i % 6 == 0) ? 1 : 0);
  }
  double **rows = d.Rows();
  std::vector<double *> drawn;
  std::vector<int> labels;
  for (int k = 0; k < 64; k++) {
    const int i = (k * 17 + k / 5) % 40;
    drawn.push_back(rows[i]);
    labels.push_back(d.labels[i]);
  }
  const long only_packed_from = svm_rows_only_packed_from;
  svm_rows_only_packed_from = 0;
  GlobalParameters params = MakeParameters({{"Kernel", "0"}});
  svm_model *models[2];
  for (int way = 0; way < 2; way++) {
    svm_read_back_from_dense_rows = way;
    srand(5);
    models[way] = TrainSupportVectorMachine(&params, drawn.data(), nullptr, 64, labels.data(), 9,
                                            nullptr, nullptr);
    ASSERT_NE(models[way], nullptr);
  }
  svm_read_back_from_dense_rows = 1;
  svm_rows_only_packed_from = only_packed_from;
  const svm_model &a = *models[0], &b = *models[1];
  ASSERT_EQ(a.total_sv, b.total_sv);
  ASSERT_EQ(b.owns_rows, 2);
  ASSERT_EQ(a.owns_rows, 2);
  for (int i = 0; i < a.total_sv; i++)
    EXPECT_EQ(memcmp(&a.coefficients[0][i], &b.coefficients[0][i], sizeof(double)), 0);
  ASSERT_EQ(a.packed_sv->width, b.packed_sv->width);
  ASSERT_EQ(a.packed_sv->held, b.packed_sv->held);
  EXPECT_EQ(a.packed_sv->held_entries, b.packed_sv->held_entries);
  for (int r = 0; r < a.total_sv; r++)
    EXPECT_EQ(HeldRowOf(*a.packed_sv, r), HeldRowOf(*b.packed_sv, r));
  const size_t doubles =
      static_cast<size_t>((a.packed_sv->held + kPackedKernelRows - 1) / kPackedKernelRows) *
      kPackedKernelRows * a.packed_sv->width;
  EXPECT_EQ(memcmp(a.packed_sv->values, b.packed_sv->values, doubles * sizeof(double)), 0);
  for (svm_model *&m : models) svm_free_and_destroy_model(&m);
}

// Training reads its model back in memory as the file would give it: the same
// coefficients, rows and probabilities to the bit as the model saved and loaded,
// for the kernels of dot products and a k-mer kernel, and no file is left.
TEST(SvmAdapter, ModelsReadBackInMemoryAreTheReloadedFiles) {
  InTempDir cwd;
  Dense d;
  for (int i = 0; i < 31; i++) {
    std::vector<double> v(7);
    for (int f = 0; f < 7; f++) v[f] = std::cos(0.37 * i + 1.1 * f) / (f + 1) + 1e-9 * i;
    d.Add(v, (i % 5 == 0) != (v[2] > 0.1) ? 1 : 0);
  }
  Sparse s;
  for (int i = 0; i < 12; i++)
    s.AddSequence({static_cast<double>(i % 3), 1, static_cast<double>(i % 4), 2, 0, 1}, i % 2);
  s.Finish();
  for (const char *kernel : {"0", "2", "8"}) {
    SCOPED_TRACE(kernel);
    GlobalParameters params = MakeParameters({{"Kernel", kernel}, {"Gamma", "0.3"}});
    const bool sequences = std::string(kernel) == "8";
    svm_model *models[2];
    for (int way = 0; way < 2; way++) {
      svm_models_read_back_in_memory = way;
      srand(3);
      models[way] =
          sequences ? TrainSupportVectorMachine(&params, s.value_rows.data(), nullptr, 12,
                                                s.labels.data(), 6, nullptr, s.index_rows.data())
                    : TrainSupportVectorMachine(&params, d.Rows(), nullptr, 31, d.labels.data(), 7,
                                                nullptr, nullptr);
      ASSERT_NE(models[way], nullptr);
    }
    svm_models_read_back_in_memory = 1;
    ASSERT_EQ(models[0]->total_sv, models[1]->total_sv);
    ASSERT_EQ(models[0]->packed_sv == nullptr, models[1]->packed_sv == nullptr);
    for (int i = 0; i < models[0]->total_sv; i++) {
      EXPECT_EQ(memcmp(&models[0]->coefficients[0][i], &models[1]->coefficients[0][i],
                       sizeof(double)),
                0);
      const svm_node *a = models[0]->SV[i];
      const svm_node *b = models[1]->SV[i];
      for (; a->index != -1; ++a, ++b) {
        ASSERT_EQ(a->index, b->index);
        ASSERT_EQ(memcmp(&a->value, &b->value, sizeof(double)), 0);
      }
      ASSERT_EQ(b->index, -1);
    }
    for (int i = 0; i < (sequences ? 12 : 31); i++) {
      double p[2][2] = {{0, 0}, {0, 0}};
      for (int way = 0; way < 2; way++)
        SupportVectorMachineOutput(models[way], sequences ? s.value_rows[i] : d.Rows()[i],
                                   sequences ? 6 : 7, nullptr,
                                   sequences ? s.index_rows[i] : nullptr, p[way]);
      EXPECT_EQ(memcmp(p[0], p[1], sizeof(p[0])), 0) << i;
    }
    svm_free_and_destroy_model(&models[0]);
    svm_free_and_destroy_model(&models[1]);
  }
  EXPECT_EQ(cwd.Entries(), 0);
}

TEST(SvmAdapter, FatalSettings) {
  struct Case {
    const char *name;
    const char *kernel;
    const char *svm_type;
    int status;
    const char *output;
  };
  const Case cases[] = {
      {"k-mer kernel on dense data", "8", "0", 6,
       "Invalid arguments: String kernel only available for sparse data\n"},
      {"mismatch on dense data", "9", "0", 6,
       "Invalid arguments: String kernel only available for sparse data\n"},
      {"one-class", "0", "2", 1,
       "Not yet implemented: one-class SVM probability output not supported yet\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    InTempDir cwd;
    Dense d;
    AddMirrored(&d);
    GlobalParameters params = MakeParameters({{"Kernel", c.kernel}, {"SVM type", c.svm_type}});
    ChildResult r = RunInChild([&] {
      TrainSupportVectorMachine(&params, d.Rows(), nullptr, 6, d.labels.data(), 2, nullptr,
                                nullptr);
    });
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output, c.output);
  }
}

TEST(SvmAdapter, UnwritableDirectoryEndsTheRun) {
  Dense d;
  AddMirrored(&d);
  GlobalParameters params = MakeParameters();
  ChildResult r = RunInChild([&] {
    if (chdir("/proc") != 0) return;
    TrainSupportVectorMachine(&params, d.Rows(), nullptr, 6, d.labels.data(), 2, nullptr, nullptr);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "Not yet implemented: Error loading SVM model\n");
}

TEST(SvmAdapter, AlphabetComesFromEveryInstance) {
  InTempDir cwd;
  Sparse s;
  // Eight symbols: longer than the default k of every k-mer kernel.
  s.AddSequence({1, 2, 1, 2, 3, 1, 2, 1}, 0);
  s.AddSequence({1, 2, 2, 2, 3, 1, 2, 2}, 0);
  s.AddSequence({3, 3, 1, 0, 2, 3, 0, 0}, 1);
  s.AddSequence({3, 0, 1, 1, 2, 3, 0, 1}, 1);
  s.AddSequence({20, 20, 1}, 1);  // outside the subset
  s.Finish();
  EXPECT_EQ(NumberOfSymbolsSparseData(s.value_rows.data(), s.index_rows.data(), 5), 21);
  EXPECT_EQ(NumberOfSymbolsSparseData(s.value_rows.data(), s.index_rows.data(), 0), 0);
  int subset[5] = {1, 1, 1, 1, 0};
  for (const char *kernel : {"8", "9", "11"}) {
    SCOPED_TRACE(kernel);
    GlobalParameters params = MakeParameters({{"Kernel", kernel}});
    svm_model *model = TrainSupportVectorMachine(&params, s.value_rows.data(), nullptr, 5,
                                                 s.labels.data(), 8, subset, s.index_rows.data());
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->parameters.gamma, 21);
    for (int i = 0; i < 4; i++)
      EXPECT_EQ(
          SupportVectorMachineOutput(model, s.value_rows[i], 8, nullptr, s.index_rows[i], nullptr),
          s.labels[i]);
    svm_free_and_destroy_model(&model);
  }
  ChildResult r = RunInChild([&] { NumberOfSymbolsSparseData(s.value_rows.data(), nullptr, 5); });
  EXPECT_EQ(r.status, 6);
  EXPECT_EQ(r.output, "Invalid arguments: String kernel only available for sparse data\n");
}

TEST(SvmAdapter, SparseFeatureNumbersOutsideTheMaskAreNotLookedUp) {
  InTempDir cwd;
  // Feature number 50 lies beyond the 2 features of the mask: it is dropped, never
  // read from the mask; the others are kept as stored, 1e-9 included.
  std::vector<std::vector<double>> values = {{0, -1, 1e-9, 7}, {0, 1, 0.5, 7}};
  std::vector<std::vector<int>> index = {{3, 1, 2, 50, -1}, {3, 1, 2, 50, -1}};
  double *value_rows[2] = {values[0].data(), values[1].data()};
  int *index_rows[2] = {index[0].data(), index[1].data()};
  int labels[2] = {0, 1};
  int mask[2] = {1, 1};
  GlobalParameters params = MakeParameters();
  svm_model *model =
      TrainSupportVectorMachine(&params, value_rows, mask, 2, labels, 2, nullptr, index_rows);
  ASSERT_NE(model, nullptr);
  ASSERT_EQ(model->total_sv, 2);
  EXPECT_EQ(model->SV[0][1].index, 2);
  EXPECT_EQ(model->SV[0][1].value, 1e-9);
  EXPECT_EQ(model->SV[0][2].index, -1);
  EXPECT_EQ(SupportVectorMachineOutput(model, value_rows[1], 2, mask, index_rows[1], nullptr), 1);
  svm_free_and_destroy_model(&model);
}

TEST(SvmAdapter, ProbabilitiesGoToTheModelsClasses) {
  InTempDir cwd;
  Dense d;
  d.Add({-1, 0}, 0);
  d.Add({-2, 0.5}, 0);
  d.Add({-1.5, -1}, 0);
  d.Add({1, 0}, 2);
  d.Add({2, 0.5}, 2);
  d.Add({1.5, -1}, 2);
  GlobalParameters params = MakeParameters();
  svm_model *model = TrainSupportVectorMachine(&params, d.Rows(), nullptr, 6, d.labels.data(), 2,
                                               nullptr, nullptr);
  double prob[3] = {-7, -7, -7};
  EXPECT_EQ(SupportVectorMachineOutput(model, d.rows[4], 2, nullptr, nullptr, prob), 2);
  EXPECT_NEAR(prob[0] + prob[2], 1.0, 1e-12);
  EXPECT_EQ(prob[1], -7);
  svm_free_and_destroy_model(&model);
}

TEST(SvmAdapter, MulticlassMargin) {
  // A four-class model whose support vectors have zero coefficients: every decision
  // value is -rho = 1, so class i beats every later class. Votes: 3, 2, 1, 0.
  svm_node rows[4][2] = {{{0, 1, nullptr}, {-1, 0, nullptr}},
                         {{0, 1, nullptr}, {-1, 0, nullptr}},
                         {{0, 1, nullptr}, {-1, 0, nullptr}},
                         {{0, 1, nullptr}, {-1, 0, nullptr}}};
  svm_node *sv[4] = {rows[0], rows[1], rows[2], rows[3]};
  double zeros[3][4] = {};
  double *coefficients[3] = {zeros[0], zeros[1], zeros[2]};
  double rho[6] = {-1, -1, -1, -1, -1, -1};
  int label[4] = {0, 1, 2, 3};
  int nr_sv[4] = {1, 1, 1, 1};
  svm_model model{};
  model.parameters = DefaultParameter(C_SVC, LINEAR);
  model.nr_class = 4;
  model.total_sv = 4;
  model.SV = sv;
  model.coefficients = coefficients;
  model.rho = rho;
  model.label = label;
  model.nr_sv = nr_sv;
  double x[1] = {0.5};
  // The true class wins with 3 votes against 2; it loses with 1 vote against 3.
  EXPECT_EQ(SupportVectorMachineMargin(&model, x, 0, nullptr, 4, 1, nullptr), 1);
  EXPECT_EQ(SupportVectorMachineMargin(&model, x, 2, nullptr, 4, 1, nullptr), -2);
  // A class the model does not have counts as its first class.
  EXPECT_EQ(SupportVectorMachineMargin(&model, x, 9, nullptr, 4, 1, nullptr), 0);
}

TEST(SvmAdapter, RealInputsTwin) {
  InTempDir cwd;
  Dense d;
  AddMirrored(&d);
  GlobalParameters params = MakeParameters({{"Kernel", "8"}});
  int mask[2] = {1, 0};
  // The twin never asks for an alphabet, so a k-mer kernel setting trains as well.
  params.kernel = 0;
  svm_model *model = TrainSVMClassifierRealInputs(&params, d.Rows(), mask, 6, d.labels.data(), 2);
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->probA, nullptr);
  EXPECT_EQ(model->SV[0][1].index, -1);  // only feature 0
  for (int i = 0; i < 6; i++)
    EXPECT_EQ(SupportVectorMachineOutput(model, d.rows[i], 2, mask, nullptr, nullptr), d.labels[i]);
  svm_free_and_destroy_model(&model);
  EXPECT_EQ(cwd.Entries(), 0);
}

// One class (1) gives no pair and no support vector; the model still answers its
// class with certainty.
TEST(SvmAdapter, ModelOfOneClass) {
  InTempDir cwd;
  Dense d;
  d.Add({1, 2}, 1);
  d.Add({2, 1}, 1);
  GlobalParameters params = MakeParameters();
  svm_model *model = TrainSupportVectorMachine(&params, d.Rows(), nullptr, 2, d.labels.data(), 2,
                                               nullptr, nullptr);
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->total_sv, 0);
  double prob[2] = {0.5, 0.5};
  EXPECT_EQ(SupportVectorMachineOutput(model, d.rows[0], 2, nullptr, nullptr, prob), 1);
  EXPECT_EQ(prob[1], 1.0);
  EXPECT_EQ(prob[0], 0.5);  // not a class of the model: left as the caller set it
  double score = 3;
  EXPECT_EQ(SupportVectorMachine2ClassOutput(model, d.rows[0], 2, &score, nullptr, 1, nullptr), 1);
  EXPECT_EQ(score, 1.0);
  EXPECT_EQ(SupportVectorMachine2ClassOutput(model, d.rows[0], 2, &score, nullptr, 0, nullptr), 1);
  EXPECT_EQ(score, -1.0);
  EXPECT_EQ(SupportVectorMachineMargin(model, d.rows[0], 1, nullptr, 2, 2, nullptr), 0);
  svm_free_and_destroy_model(&model);
}

TEST(SvmAdapter, EmptySubsetGivesAModelOfNoClass) {
  InTempDir cwd;
  Dense d;
  AddMirrored(&d);
  GlobalParameters params = MakeParameters();
  int subset[6] = {0, 0, 0, 0, 0, 0};
  svm_model *model =
      TrainSupportVectorMachine(&params, d.Rows(), nullptr, 6, d.labels.data(), 2, subset, nullptr);
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->nr_class, 0);
  EXPECT_EQ(SupportVectorMachineOutput(model, d.rows[0], 2, nullptr, nullptr, nullptr), 0);
  svm_free_and_destroy_model(&model);
}

// Trains one model per "label" in parallel (each its own temporary file) and
// classifies in parallel; the same result with one and two threads.
std::vector<int> ParallelTraining(int threads) {
  omp_set_num_threads(threads);
  Sparse s;
  const std::vector<double> sequences[] = {{1, 2, 1, 2, 3, 1}, {1, 2, 2, 2, 3, 1},
                                           {1, 1, 2, 1, 3, 3}, {3, 3, 1, 0, 2, 0},
                                           {3, 0, 1, 1, 2, 0}, {0, 3, 1, 0, 2, 2}};
  for (int i = 0; i < 6; i++) s.AddSequence(sequences[i], i < 3 ? 0 : 1);
  s.Finish();
  std::vector<int> out(4 * 6);
  const char *kernels[4] = {"8", "9", "11", "10"};
#pragma omp parallel for schedule(dynamic, 1)
  for (int m = 0; m < 4; m++) {
    GlobalParameters params = MakeParameters({{"Kernel", kernels[m]}});
    srand(1);
    svm_model *model = TrainSupportVectorMachine(&params, s.value_rows.data(), nullptr, 6,
                                                 s.labels.data(), 6, nullptr, s.index_rows.data());
    for (int i = 0; i < 6; i++)
      out[m * 6 + i] =
          SupportVectorMachineOutput(model, s.value_rows[i], 6, nullptr, s.index_rows[i], nullptr);
    svm_free_and_destroy_model(&model);
  }
  return out;
}

TEST(SvmAdapter, SameResultWithOneAndTwoThreads) {
  InTempDir cwd;
  const std::vector<int> one = ParallelTraining(1);
  const std::vector<int> two = ParallelTraining(2);
  EXPECT_EQ(one, two);
  EXPECT_EQ(cwd.Entries(), 0);
  omp_set_num_threads(1);
}

}  // namespace

namespace {

// Rows kept only in a model's pack give the kernel values, decisions,
// probabilities, margins and saved file of the model that keeps its rows, on the
// dense road and on the scalar one (a query with an infinite value, rows out of
// order), for the kernels whose support vectors are packed.
TEST(SvmAdapter, RowsKeptOnlyInThePackPredictAsTheRows) {
  InTempDir cwd;
  Dense d;
  for (int i = 0; i < 40; i++) {
    std::vector<double> v(12);
    for (int f = 0; f < 12; f++) v[f] = std::sin(1.7 * i + 0.9 * f) + (f == i % 12 ? 0 : 0.25);
    d.Add(v, (i % 3 == 0) != (v[0] > 0.3) ? 1 : 0);
  }
  std::vector<std::vector<double>> queries = d.values;
  queries.push_back(std::vector<double>(12, 0.0));
  queries.push_back(d.values[5]);
  queries.back()[3] = INFINITY;
  for (const char *kernel : {"0", "1"}) {
    SCOPED_TRACE(kernel);
    GlobalParameters params = MakeParameters({{"Kernel", kernel}, {"Gamma", "0.1"}});
    svm_model *models[2];
    for (int way = 0; way < 2; way++) {
      svm_rows_only_packed_from = way == 0 ? LONG_MAX : 0;
      srand(1);
      models[way] = TrainSupportVectorMachine(&params, d.Rows(), nullptr, 40, d.labels.data(),
                                              12, nullptr, nullptr);
      ASSERT_NE(models[way], nullptr);
    }
    svm_rows_only_packed_from = 1L << 20;
    EXPECT_EQ(models[0]->owns_rows, 1);
    EXPECT_EQ(models[1]->owns_rows, 2);
    for (auto &q : queries) {
      double prob[2][2], dec[2], margin[2];
      int label[2];
      for (int way = 0; way < 2; way++) {
        label[way] = SupportVectorMachineOutput(models[way], q.data(), 12, nullptr, nullptr,
                                                prob[way]);
        margin[way] = SupportVectorMachineMargin(models[way], q.data(), 1, nullptr, 2, 12, nullptr);
        std::vector<svm_node> row(13);
        int m = 0;
        for (int f = 0; f < 12; f++)
          if (q[f] != 0) row[m++] = {f, q[f], nullptr};
        row[m] = {-1, 0, nullptr};
        // Out of order, the row takes the scalar road.
        if (m > 3) std::swap(row[m - 2], row[m - 1]);
        svm_predict_values(models[way], row.data(), &dec[way]);
      }
      EXPECT_EQ(label[0], label[1]);
      EXPECT_EQ(memcmp(prob[0], prob[1], sizeof(prob[0])), 0);
      EXPECT_EQ(memcmp(&dec[0], &dec[1], sizeof(double)), 0);
      EXPECT_EQ(memcmp(&margin[0], &margin[1], sizeof(double)), 0);
    }
    std::string text[2];
    for (int way = 0; way < 2; way++) {
      const std::string name = "saved" + std::to_string(way);
      ASSERT_EQ(svm_save_model(name.c_str(), models[way]), 0);
      text[way] = ReadFile(name);
      remove(name.c_str());
      svm_free_and_destroy_model(&models[way]);
    }
    EXPECT_EQ(text[0], text[1]);
  }
}

// Rows answered in batches, each over its own entries, give the classes and
// normalised probabilities of the rows scattered and answered one by one, to the
// bit: two and three classes, the kernels
// whose values come from dot products, rows that cannot take the dense road (an
// infinity, a lone last row) and enough rows for the parallel loop.
TEST(SvmAdapter, OutputsOfRowsMatchOneByOne) {
  InTempDir cwd;
  struct Case {
    const char *kernel;
    int classes;
  };
  const Case cases[] = {{"0", 2}, {"0", 3}, {"1", 2}, {"3", 3}};
  srand(7);
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("kernel ") + c.kernel + ", classes " + std::to_string(c.classes));
    const int F = 9;
    Dense train, query;
    for (int i = 0; i < 60; i++) {
      std::vector<double> v(F);
      const int label = i % c.classes;
      for (int f = 0; f < F; f++)
        v[f] = (f % 3 == 0 ? 0.0 : (rand() % 2001 - 1000) / 700.0) + (f == label ? 1.5 : 0.0);
      train.Add(v, label);
    }
    for (int i = 0; i < 301; i++) {
      std::vector<double> v(F);
      for (int f = 0; f < F; f++) v[f] = f % 4 == 1 ? 0.0 : (rand() % 2001 - 1000) / 500.0;
      if (i % 37 == 5) v[i % F] = INFINITY;
      query.Add(v, 0);
    }
    GlobalParameters params = MakeParameters({{"Kernel", c.kernel}});
    svm_model *model = TrainSupportVectorMachine(&params, train.Rows(), nullptr, 60,
                                                 train.labels.data(), F, nullptr, nullptr);
    ASSERT_NE(model, nullptr);
    ASSERT_NE(model->packed_sv, nullptr);
    const int n = static_cast<int>(query.values.size());
    std::vector<int> classes(n, -1);
    std::vector<double> prob(static_cast<size_t>(n) * c.classes, 0.0);
    ASSERT_TRUE(SupportVectorMachineOutputsOfRows(model, query.Rows(), n, F, c.classes,
                                                  classes.data(), prob.data()));
    // One by one, each row over its own entries and scattered over the pack's width.
    for (int entries = 1; entries >= 0; entries--) {
      svm_dots_over_entries = entries;
      for (int i = 0; i < n; i++) {
        std::vector<double> one(c.classes, 0.0);
        const int cls = SupportVectorMachineOutput(model, query.rows[i], F, nullptr, nullptr,
                                                   one.data());
        NormalizeVector(one.data(), c.classes);
        ASSERT_EQ(classes[i], cls) << i;
        ASSERT_EQ(memcmp(one.data(), &prob[static_cast<size_t>(i) * c.classes],
                         sizeof(double) * c.classes),
                  0)
            << i << " entries " << entries;
      }
    }
    svm_dots_over_entries = 1;
    svm_outputs_in_batches = false;
    EXPECT_FALSE(SupportVectorMachineOutputsOfRows(model, query.Rows(), n, F, c.classes,
                                                   classes.data(), prob.data()));
    svm_outputs_in_batches = true;
    svm_free_and_destroy_model(&model);
  }
}

// Rows of a set answered with the dot products a table of the set's keeps for the
// support vectors it met give the classes and normalised probabilities of the
// rows' own products, to the bit: support vectors met for the first time and
// again (by a second model sharing rows with the first), one that is no row of
// the set, support vectors held only packed, two and three classes, and the
// kernels of dot products. So do the products kept under the vectors' numbers,
// the decision values summed along the columns or gathered row by row.
TEST(SvmAdapter, OutputsOfSetRowsFromKeptDotsMatch) {
  InTempDir cwd;
  struct Case {
    const char *kernel;
    int classes;
    long only_packed_from;
  };
  const Case cases[] = {{"0", 2, LONG_MAX}, {"1", 3, LONG_MAX}, {"3", 2, 0}, {"0", 3, 0}};
  srand(11);
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("kernel ") + c.kernel + ", classes " + std::to_string(c.classes) +
                 ", only packed from " + std::to_string(c.only_packed_from));
    svm_rows_only_packed_from = c.only_packed_from;
    const int F = 7;
    const int n = 150;
    Dense set;
    for (int i = 0; i < n; i++) {
      std::vector<double> v(F);
      const int label = i % c.classes;
      for (int f = 0; f < F; f++)
        v[f] = (f % 3 == 2 ? 0.0 : (rand() % 2001 - 1000) / 700.0) + (f == label ? 1.2 : 0.0);
      set.Add(v, label);
    }
    std::vector<std::vector<svm_node>> nodes(n, std::vector<svm_node>(F + 1));
    std::vector<svm_node *> node_rows(n);
    double **rows = set.Rows();
    for (int i = 0; i < n; i++) {
      BuildSupportVectorRow(nodes[i].data(), F + 1, rows[i], nullptr, F, nullptr);
      node_rows[i] = nodes[i].data();
    }
    KernelTable *dots = KernelTable::CreateDots(n, node_rows.data());
    ASSERT_NE(dots, nullptr);
    // The first model on the set's first rows; the second on rows sharing many of
    // them, and one row of its own.
    Dense first, second;
    for (int i = 0; i < 90; i++) first.Add(set.values[i], set.labels[i]);
    for (int i = 40; i < n; i++) second.Add(set.values[i], set.labels[i]);
    second.values[0][0] += 0.375;
    svm_model *models[2];
    Dense *trained[2] = {&first, &second};
    GlobalParameters params = MakeParameters({{"Kernel", c.kernel}});
    for (int k = 0; k < 2; k++) {
      models[k] = TrainSupportVectorMachine(&params, trained[k]->Rows(), nullptr,
                                            static_cast<int>(trained[k]->values.size()),
                                            trained[k]->labels.data(), F, nullptr, nullptr);
      ASSERT_NE(models[k], nullptr);
    }
    // The third road finds the vectors' dot products by their numbers: the first
    // model's are met for the first time, then numbered (the second model's shared
    // ones kept before); the fourth gathers each row's products from the columns
    // for its decision values rather than summing them along the columns; the
    // fifth is the third in batches as short as the packs' road.
    SupportVectorDots *numbered = CreateSupportVectorDots(n, node_rows.data());
    ASSERT_NE(numbered, nullptr);
    for (int k = 0; k < 2; k++)
      for (int again = 0; again < 2; again++) {
        SCOPED_TRACE("model " + std::to_string(k) + (again ? ", kept" : ""));
        int *numbers = NumberSupportVectors(models[k]);
        ASSERT_NE(numbers, nullptr);
        std::vector<int> classes[5];
        std::vector<double> prob[5];
        for (int road = 0; road < 5; road++) {
          svm_outputs_from_row_dots = road == 1;
          svm_outputs_from_numbered_dots = road >= 2;
          svm_decisions_along_columns = road != 3;
          svm_columns_in_long_batches = road != 4;
          classes[road].assign(n, -1);
          prob[road].assign(static_cast<size_t>(n) * c.classes, 0.0);
          ASSERT_TRUE(SupportVectorMachineOutputsOfRows(models[k], set.Rows(), n, F, c.classes,
                                                        classes[road].data(), prob[road].data(),
                                                        nullptr, dots, numbered, numbers));
        }
        for (int road = 1; road < 5; road++) {
          EXPECT_EQ(classes[0], classes[road]);
          EXPECT_EQ(memcmp(prob[0].data(), prob[road].data(), sizeof(double) * prob[0].size()),
                    0);
        }
        FREE(numbers);
      }
    svm_outputs_from_row_dots = true;
    svm_outputs_from_numbered_dots = true;
    svm_decisions_along_columns = true;
    svm_columns_in_long_batches = 1;
    svm_rows_only_packed_from = 1L << 20;
    for (svm_model *&model : models) svm_free_and_destroy_model(&model);
    delete dots;
    FreeSupportVectorDots(numbered);
  }
}

// Dense rows that store every value are answered in batches without their nodes,
// with the classes, probabilities and scores of the rows' nodes to the bit: two
// and three classes, the kernels of dot products, support vectors repeated (held
// once) and narrower than the rows (a last feature too small to store), rows
// narrower than the support vectors, rows of several spans of features, and
// batches holding a row that leaves a value out or holds an infinity, a NaN or a
// value whose square overflows.
TEST(SvmAdapter, DenseRowsAnswerWithoutTheirNodes) {
  InTempDir cwd;
  struct Case {
    const char *kernel;
    int classes;
    bool narrow_support;
    int query_features;
  };
  // Wider than a span of features read for every row of a batch.
  const int F = 211;
  const Case cases[] = {{"0", 2, false, F},    {"0", 3, true, F},    {"1", 2, true, F},
                        {"1", 2, false, F - 3}, {"3", 3, false, F},  {"0", 2, true, F - 1}};
  srand(11);
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "kernel " << c.kernel << " classes " << c.classes
                                    << " narrow " << c.narrow_support << " features "
                                    << c.query_features);
    Dense train, query;
    for (int i = 0; i < 50; i++) {
      std::vector<double> v(F);
      const int label = i % c.classes;
      for (int f = 0; f < F; f++)
        v[f] = ((rand() % 2 == 0 ? 0.4 : -0.3) + (f == label ? 1.0 : 0.0)) / (f + 1);
      if (c.narrow_support) v[F - 1] = 1e-7;
      train.Add(v, label);
      if (i % 3 == 0) train.Add(v, label);  // drawn twice
    }
    for (int i = 0; i < 290; i++) {
      std::vector<double> v(F);
      for (int f = 0; f < F; f++) v[f] = (rand() % 2 == 0 ? 0.4 : -0.3) / (f + 1);
      if (i == 40) v[3] = 0.0;
      if (i == 77) v[F - 1] = INFINITY;
      if (i == 150) v[0] = 1e-7;
      if (i == 200) v[5] = 1e200;  // finite, though its square is not
      if (i == 230) v[F - 2] = NAN;
      query.Add(v, 0);
    }
    GlobalParameters params = MakeParameters({{"Kernel", c.kernel}});
    const int n_train = static_cast<int>(train.values.size());
    svm_model *model = TrainSupportVectorMachine(&params, train.Rows(), nullptr, n_train,
                                                 train.labels.data(), F, nullptr, nullptr);
    ASSERT_NE(model, nullptr);
    ASSERT_NE(model->packed_sv, nullptr);
    EXPECT_EQ(model->packed_sv->width, c.narrow_support ? F - 1 : F);
    const int n = static_cast<int>(query.values.size());
    // The road of nodes, then rows found to store every value batch by batch, then
    // by the caller.
    std::vector<unsigned char> stores_every(n);
    double **query_rows = query.Rows();
    for (int i = 0; i < n; i++)
      stores_every[i] = SupportVectorRowStoresEveryValue(query_rows[i], c.query_features);
    if (c.query_features == F) {
      EXPECT_EQ(stores_every[40] + stores_every[77] + stores_every[150] + stores_every[200] +
                    stores_every[230],
                0);
    }
    EXPECT_EQ(stores_every[41], 1);
    std::vector<int> classes[3], two_class[3];
    std::vector<double> prob[3], scores[3];
    for (int way = 0; way < 3; way++) {
      svm_dense_rows_unbuilt = way > 0;
      classes[way].assign(n, -1);
      prob[way].assign(static_cast<size_t>(n) * c.classes, 0.0);
      ASSERT_TRUE(SupportVectorMachineOutputsOfRows(
          model, query.Rows(), n, c.query_features, c.classes, classes[way].data(),
          prob[way].data(), way == 2 ? stores_every.data() : nullptr));
      two_class[way].assign(n, -1);
      scores[way].assign(n, 0.0);
      if (c.classes == 2) {
        ASSERT_TRUE(SupportVectorMachine2ClassOutputsOfRows(
            model, query.Rows(), nullptr, n, c.query_features, nullptr, 1, two_class[way].data(),
            scores[way].data()));
      }
    }
    svm_dense_rows_unbuilt = 1;
    for (int way = 1; way < 3; way++) {
      EXPECT_EQ(classes[0], classes[way]);
      EXPECT_EQ(two_class[0], two_class[way]);
      EXPECT_EQ(memcmp(prob[0].data(), prob[way].data(), prob[0].size() * sizeof(double)), 0);
      EXPECT_EQ(memcmp(scores[0].data(), scores[way].data(), scores[0].size() * sizeof(double)),
                0);
    }
    svm_free_and_destroy_model(&model);
  }
}

}  // namespace
