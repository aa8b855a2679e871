// Parameter check, model file round trip and the reader on malformed files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "support/test-support.h"
#include "svm-fixtures.h"
#include "svm/kernel.h"
#include "svm/svm-adapter.h"
#include "svm/svm.h"

namespace {

TEST(SvmCheckParameter, ReportsTheFirstProblem) {
  struct Case {
    const char *name;
    void (*change)(svm_parameter *);
    const char *expected;
  };
  const Case cases[] = {
      {"usable", [](svm_parameter *) {}, nullptr},
      {"svm type", [](svm_parameter *p) { p->svm_type = 5; }, "unknown svm type"},
      {"kernel type", [](svm_parameter *p) { p->kernel_type = 13; }, "unknown kernel type"},
      {"gamma", [](svm_parameter *p) { p->kernel_type = RBF, p->gamma = -1; }, "gamma < 0"},
      {"degree", [](svm_parameter *p) { p->kernel_type = POLY, p->degree = -1; },
       "degree of polynomial kernel < 0"},
      {"cache", [](svm_parameter *p) { p->cache_size = 0; }, "cache_size <= 0"},
      {"eps", [](svm_parameter *p) { p->eps = 0; }, "eps <= 0"},
      {"C", [](svm_parameter *p) { p->C = 0; }, "C <= 0"},
      {"nu", [](svm_parameter *p) { p->svm_type = NU_SVR, p->nu = 1.5; }, "nu <= 0 or nu > 1"},
      {"p", [](svm_parameter *p) { p->svm_type = EPSILON_SVR, p->p = -0.1; }, "p < 0"},
      {"shrinking", [](svm_parameter *p) { p->shrinking = 2; },
       "shrinking != 0 and shrinking != 1"},
      {"probability", [](svm_parameter *p) { p->probability = 2; },
       "probability != 0 and probability != 1"},
      {"one-class probability",
       [](svm_parameter *p) { p->svm_type = ONE_CLASS, p->probability = 1; },
       "one-class SVM probability output not supported yet"},
      // Classes of 1 and 3 rows: nu (1 + 3) / 2 = 1.6 > 1 at nu 0.8.
      {"nu infeasible", [](svm_parameter *p) { p->svm_type = NU_SVC, p->nu = 0.8; },
       "specified nu is infeasible"},
      {"string kernel parameters are not checked",
       [](svm_parameter *p) { p->kernel_type = SPECTRUM, p->degree = -4, p->gamma = -1; }, nullptr},
      {"hybrid kernel passes", [](svm_parameter *p) { p->kernel_type = HYBRID; }, nullptr},
  };
  Problem problem;
  problem.Add(DenseRow({1}), 1);
  problem.Add(DenseRow({2}), 2);
  problem.Add(DenseRow({3}), 2);
  problem.Add(DenseRow({4}), 2);
  const svm_problem *prob = problem.Get();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    svm_parameter p = DefaultParameter(C_SVC, LINEAR);
    c.change(&p);
    const char *message = svm_check_parameter(prob, &p);
    if (c.expected == nullptr)
      EXPECT_EQ(message, nullptr);
    else
      EXPECT_STREQ(message, c.expected);
  }
}

// Trains a small model of the given kernel on sequences or points.
svm_model *TrainSmall(Problem *problem, int svm_type, int kernel_type, int probability) {
  if (kernel_type >= WD) {
    problem->Add(SequenceRow({0, 1, 2, 1, 0}), 1);
    problem->Add(SequenceRow({0, 1, 2, 2, 0}), 1);
    problem->Add(SequenceRow({2, 2, 0, 0, 1}), 2);
    problem->Add(SequenceRow({2, 0, 0, 1, 1}), 2);
  } else {
    problem->Add(DenseRow({-1, 0.25}), 1);
    problem->Add(DenseRow({-2, 1.5}), 1);
    problem->Add(DenseRow({-2.5, -1}), 1);
    problem->Add(DenseRow({1, 0.125}), 2);
    problem->Add(DenseRow({2, 1}), 2);
    problem->Add(DenseRow({1.5, -0.75}), 2);
  }
  svm_parameter p = DefaultParameter(svm_type, kernel_type);
  if (kernel_type >= WD) {
    p.degree = 2;
    p.gamma = 3;
    p.coef0 = 0.75;
    p.offset = kernel_type == HYBRID ? 2 : 1;
  }
  p.probability = probability;
  srand(7);
  return svm_train(
      problem->Get(kernel_type == SPECTRUM || kernel_type == MISMATCH || kernel_type == WILDCARD),
      &p);
}

TEST(SvmModelFile, RoundTripIsByteForByte) {
  struct Case {
    const char *name;
    int svm_type, kernel_type, probability;
  };
  const Case cases[] = {
      {"linear", C_SVC, LINEAR, 0},         {"rbf with sigmoids", C_SVC, RBF, 1},
      {"polynomial", C_SVC, POLY, 0},       {"sigmoid", NU_SVC, SIGMOID, 0},
      {"epsilon-SVR", EPSILON_SVR, RBF, 1}, {"nu-SVR", NU_SVR, LINEAR, 0},
      {"one-class", ONE_CLASS, RBF, 0},     {"spectrum", C_SVC, SPECTRUM, 0},
      {"mismatch", C_SVC, MISMATCH, 0},     {"smithwaterman", C_SVC, SMITHWATERMAN, 0},
      {"wildcard", C_SVC, WILDCARD, 0},     {"wd", C_SVC, WD, 0},
  };
  TempDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Problem problem;
    svm_model *model = TrainSmall(&problem, c.svm_type, c.kernel_type, c.probability);
    const std::string first = dir.path() + "/first.model";
    const std::string second = dir.path() + "/second.model";
    ASSERT_EQ(svm_save_model(first.c_str(), model), 0);
    svm_model *loaded = svm_load_model(first.c_str());
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(svm_save_model(second.c_str(), loaded), 0);
    EXPECT_EQ(ReadFile(first), ReadFile(second));
    EXPECT_EQ(loaded->owns_rows, 1);
    // Only the kernels with a degree line carry it; the others read back 0.
    const bool has_degree = c.kernel_type == POLY || c.kernel_type >= WD;
    EXPECT_EQ(loaded->parameters.degree, has_degree ? model->parameters.degree : 0);
    EXPECT_EQ(loaded->parameters.offset, model->parameters.kernel_type >= SPECTRUM &&
                                                 model->parameters.kernel_type != SMITHWATERMAN
                                             ? model->parameters.offset
                                             : 0);
    // The loaded model predicts what the trained one predicts.
    for (size_t i = 0; i < problem.rows.size(); i++) {
      std::vector<svm_node> row = problem.rows[i];
      SpectrumCache cache{-1, nullptr, -1.0, nullptr};
      row[0].spectrum = &cache;
      EXPECT_DOUBLE_EQ(svm_predict(loaded, row.data()), svm_predict(model, problem.x[i]));
      FreeSpectrumCache(&cache);
    }
    if (c.svm_type == ONE_CLASS || c.svm_type == EPSILON_SVR || c.svm_type == NU_SVR) {
      const std::string text = ReadFile(first);
      EXPECT_NE(text.find("nr_class 2\n"), std::string::npos);
      EXPECT_EQ(text.find("label"), std::string::npos);
      EXPECT_EQ(text.find("nr_sv"), std::string::npos);
      EXPECT_EQ(text.find("probB"), std::string::npos);
      EXPECT_EQ(text.find("probA") != std::string::npos, c.probability == 1);
      int labels[2] = {17, 19};
      svm_get_labels(loaded, labels);
      EXPECT_EQ(labels[0], 17);
      EXPECT_EQ(labels[1], 19);
    }
    svm_free_and_destroy_model(&loaded);
    svm_free_and_destroy_model(&model);
    EXPECT_EQ(model, nullptr);
  }
}

TEST(SvmModelFile, KernelLinesFollowTheKernel) {
  // A model written by hand: spectrum kernel with every parameter line it carries.
  TempDir dir;
  const std::string path =
      dir.Write("spectrum.model",
                "svm_type c_svc\nkernel_type spectrum\ndegree 3\ngamma 4\ncoef0 0.5\noffset 2\n"
                "nr_class 2\ntotal_sv 2\nrho 0.25\nlabel 1 2\nnr_sv 1 1\nSV\n"
                "1 1:0 2:1 3:2 \n-1 1:2 2:1 3:0 \n");
  svm_model *model = svm_load_model(path.c_str());
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->parameters.kernel_type, SPECTRUM);
  EXPECT_EQ(model->parameters.degree, 3);
  EXPECT_EQ(model->parameters.gamma, 4);
  EXPECT_EQ(model->parameters.coef0, 0.5);
  EXPECT_EQ(model->parameters.offset, 2);
  ASSERT_NE(model->SV[1][0].spectrum, nullptr);
  EXPECT_EQ(model->SV[1][0].spectrum->n, -1);
  EXPECT_EQ(model->SV[1][2].value, 0);
  EXPECT_EQ(model->SV[1][3].index, -1);
  const std::string again = dir.path() + "/again.model";
  ASSERT_EQ(svm_save_model(again.c_str(), model), 0);
  EXPECT_EQ(ReadFile(again),
            "svm_type c_svc\nkernel_type spectrum\ndegree 3\ngamma 4\ncoef0 0.5\noffset 2\n"
            "nr_class 2\ntotal_sv 2\nrho 0.25\nlabel 1 2\nnr_sv 1 1\nSV\n"
            "1 1:0 2:1 3:2 \n-1 1:2 2:1 3:0 \n");
  svm_free_and_destroy_model(&model);
}

TEST(SvmModelFile, PrecomputedRowsAreWrittenAsTheirSerialNumber) {
  svm_node row0[] = {{0, 3.0, nullptr}, {1, 1.0, nullptr}, {-1, 0, nullptr}};
  svm_node *sv[] = {row0};
  double coefficient = 0.5;
  double *coefficients[] = {&coefficient};
  double rho = 0;
  int label[] = {1, 2};
  int nr_sv[] = {1, 0};
  svm_model model{};
  model.parameters = DefaultParameter(C_SVC, PRECOMPUTED);
  model.nr_class = 2;
  model.total_sv = 1;
  model.SV = sv;
  model.coefficients = coefficients;
  model.rho = &rho;
  model.label = label;
  model.nr_sv = nr_sv;
  TempDir dir;
  const std::string path = dir.path() + "/pre.model";
  ASSERT_EQ(svm_save_model(path.c_str(), &model), 0);
  const std::string text = ReadFile(path);
  EXPECT_NE(text.find("SV\n0.5 0:3 \n"), std::string::npos) << text;
}

TEST(SvmModelFile, LongSupportVectorLinesAreReadWhole) {
  // 400 nodes of about 12 characters make a line of several kilobytes.
  std::string line = "0.5";
  for (int i = 1; i <= 400; i++) line += " " + std::to_string(i) + ":0.123456";
  TempDir dir;
  const std::string path =
      dir.Write("long.model",
                "svm_type c_svc\nkernel_type linear\nnr_class 2\ntotal_sv 2\nrho 0\n"
                "label 1 2\nnr_sv 1 1\nSV\n" +
                    line + "\n-0.5 1:1\n");
  svm_model *model = svm_load_model(path.c_str());
  ASSERT_NE(model, nullptr);
  int nodes = 0;
  while (model->SV[0][nodes].index != -1) nodes++;
  EXPECT_EQ(nodes, 400);
  EXPECT_EQ(model->SV[0][399].index, 400);
  EXPECT_EQ(model->SV[1][0].index, 1);
  EXPECT_EQ(model->coefficients[0][1], -0.5);
  svm_free_and_destroy_model(&model);
}

TEST(SvmModelFile, MalformedFilesGiveNoModel) {
  struct Case {
    const char *name;
    const char *text;
    const char *stderr_text;
  };
  const std::string head = "svm_type c_svc\nkernel_type linear\nnr_class 2\ntotal_sv 1\n";
  const Case cases[] = {
      {"unknown word", "svm_type c_svc\nkernel_type linear\nSVX\n",
       "unknown text in model file: [SVX]\nERROR: fscanf failed to read model\n"},
      {"unknown kernel", "svm_type c_svc\nkernel_type gaussian\n",
       "unknown kernel function.\nERROR: fscanf failed to read model\n"},
      {"unknown svm type", "svm_type c_svx\n",
       "unknown svm type.\nERROR: fscanf failed to read model\n"},
      {"end before SV", "svm_type c_svc\nkernel_type linear\nnr_class 2\n",
       "ERROR: fscanf failed to read model\n"},
      {"number that cannot be read", "svm_type c_svc\ndegree three\n",
       "ERROR: fscanf failed to read model\n"},
      {"rho shorter than the pairs", "svm_type c_svc\nnr_class 3\ntotal_sv 0\nrho 1\nSV\n",
       "ERROR: fscanf failed to read model\n"},
      // The arrays sized by nr_class must follow it.
      {"rho before nr_class", "svm_type c_svc\nrho 1\nnr_class 2\ntotal_sv 0\nSV\n",
       "ERROR: fscanf failed to read model\n"},
      {"nr_class changed after the arrays",
       "svm_type c_svc\nnr_class 2\nrho 1\nnr_class 3\nlabel 1 2 3\nnr_sv 0 0 0\ntotal_sv 0\nSV\n",
       "ERROR: fscanf failed to read model\n"},
      // Prediction walks nr_sv over the support vectors: the counts must add up.
      {"class counts above total_sv",
       "svm_type c_svc\nnr_class 2\ntotal_sv 1\nrho 0\n"
       "label 1 2\nnr_sv 5 5\nSV\n0.5 1:1\n",
       "ERROR: fscanf failed to read model\n"},
      {"classification without labels",
       "svm_type c_svc\nnr_class 2\ntotal_sv 1\nrho 0\n"
       "SV\n0.5 1:1\n",
       "ERROR: fscanf failed to read model\n"},
      {"negative total_sv", "svm_type c_svc\nnr_class 2\ntotal_sv -4\n",
       "ERROR: fscanf failed to read model\n"},
      {"huge nr_class", "svm_type c_svc\nnr_class 2000000000\n",
       "ERROR: fscanf failed to read model\n"},
      {"fewer support-vector lines than total_sv",
       "svm_type one_class\nkernel_type rbf\ngamma 1\nnr_class 2\ntotal_sv 3\nrho 0\nSV\n0.5 1:1\n",
       ""},
      {"missing coefficient",
       "svm_type c_svc\nnr_class 3\ntotal_sv 1\nrho 0 0 0\nlabel 1 2 3\n"
       "nr_sv 1 0 0\nSV\n0.5\n",
       ""},
      {"index that is not a number",
       "svm_type c_svc\nnr_class 2\ntotal_sv 1\nrho 0\n"
       "label 1 2\nnr_sv 1 0\nSV\n0.5 x:1\n",
       ""},
  };
  TempDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Write("bad.model", c.text);
    ChildResult r = RunInChild([&] {
      dup2(1, 2);
      svm_model *model = svm_load_model(path.c_str());
      fflush(stderr);
      printf("%s", model == nullptr ? "none" : "model");
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, std::string(c.stderr_text) + "none");
  }
  (void)head;
}

// A valid three-class model file, the start of the random edits.
const char kValidModel[] =
    "svm_type c_svc\nkernel_type rbf\ngamma 0.5\nnr_class 3\ntotal_sv 4\nrho 0.25 -0.5 1\n"
    "label 1 2 3\nprobA -1.5 -2 -1\nprobB 0.1 0.2 0.3\nnr_sv 2 1 1\nSV\n"
    "0.5 0.25 1:0.5 3:-1 \n-0.5 1 2:1 \n1 -1 1:2 2:2 \n-1 -0.25 3:0.75 \n";

// Sends stderr to /dev/null while it lives: the reader's messages are not the
// point of the tests that use it.
class QuietStderr {
 public:
  QuietStderr() {
    fflush(stderr);
    saved_ = dup(2);
    FILE *null_stream = fopen("/dev/null", "w");
    dup2(fileno(null_stream), 2);
    fclose(null_stream);
  }
  ~QuietStderr() {
    fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
  }
  QuietStderr(const QuietStderr &) = delete;
  QuietStderr &operator=(const QuietStderr &) = delete;

 private:
  int saved_;
};

// One to four random edits of text, each a character from pool written over,
// inserted, or a run of up to 8 characters erased.
std::string Mutated(const char *valid, const char *pool, std::mt19937 *generator) {
  std::string text = valid;
  const size_t pool_size = strlen(pool);
  const int edits = 1 + static_cast<int>((*generator)() % 4);
  for (int e = 0; e < edits && !text.empty(); e++) {
    const size_t at = (*generator)() % text.size();
    const char c = pool[(*generator)() % pool_size];
    switch ((*generator)() % 3) {
      case 0:
        text[at] = c;
        break;
      case 1:
        text.erase(at, 1 + (*generator)() % 8);
        break;
      case 2:
        text.insert(at, 1, c);
        break;
    }
  }
  return text;
}

// Random byte edits of a valid file never make the reader or a prediction with
// what it accepts read outside their buffers (checked under the sanitizers).
TEST(SvmModelFile, MutatedFilesAreReadSafely) {
  std::mt19937 generator(2385);
  TempDir dir;
  int accepted = 0;
  // The reader's messages are not the point here.
  const QuietStderr quiet;
  for (int trial = 0; trial < 250; trial++) {
    const std::string path =
        dir.Write("mutated.model", Mutated(kValidModel, "0123456789 :.-\nSVabelnr_xy", &generator));
    svm_model *model = svm_load_model(path.c_str());
    if (model != nullptr) {
      const std::vector<svm_node> x = DenseRow({0.5, -1, 2});
      double prob[3];
      svm_predict_probability(model, x.data(), prob);
      svm_predict(model, x.data());
      svm_free_and_destroy_model(&model);
      accepted++;
    }
  }
  EXPECT_GT(accepted, 0);
}

// Kernel parameters and symbols a model file may carry outside the kernels' domain:
// loading and predicting stay inside the rows and defined arithmetic (checked
// under the sanitizers) and end in reasonable time.
TEST(SvmModelFile, OddKernelParametersPredictSafely) {
  const char *const headers[] = {
      "kernel_type spectrum\ndegree 2000000000\ngamma nan\ncoef0 1\noffset 3\n",
      "kernel_type spectrum\ndegree 2\ngamma 3\ncoef0 1\noffset -1\n",
      "kernel_type mismatch\ndegree 2\ngamma 1\noffset 1\n",
      "kernel_type wildcard\ndegree 2\ngamma -3\ncoef0 0.5\noffset 2\n",
      "kernel_type wildcard\ndegree 40\ngamma 4\ncoef0 0.5\noffset 2\n",
      "kernel_type wds\ndegree 2000000000\ngamma 1e300\n",
      "kernel_type li\ndegree 3\ngamma -1e300\n",
      "kernel_type li\ndegree 3\ngamma nan\n",
      "kernel_type hybrid\ndegree 2\ngamma 1\ncoef0 0\nhktype 7\noffset 99\n",
      "kernel_type polynomial\ndegree 2000000000\ngamma 0.5\ncoef0 0\n",
      "kernel_type precomputed\n",
      "kernel_type smithwaterman\ndegree 0\ngamma nan\ncoef0 -1\n",
  };
  TempDir dir;
  for (const char *header : headers) {
    SCOPED_TRACE(header);
    const std::string path =
        dir.Write("odd.model", std::string("svm_type c_svc\n") + header +
                                   "nr_class 2\ntotal_sv 2\nrho 0\nlabel 1 2\nnr_sv 1 1\nSV\n"
                                   "1 1:nan 2:7 3:-2 4:1e300 \n-1 1:0 2:1 3:1 \n");
    svm_model *model = svm_load_model(path.c_str());
    ASSERT_NE(model, nullptr);
    std::vector<svm_node> x = DenseRow({2, 1, 0, 1, 2});
    SpectrumCache cache{-1, nullptr, -1.0, nullptr};
    x[0].spectrum = &cache;
    const double predicted = svm_predict(model, x.data());
    EXPECT_TRUE(predicted == 1 || predicted == 2);
    FreeSpectrumCache(&cache);
    svm_free_and_destroy_model(&model);
  }
}

TEST(SvmModelFile, HybridKernelNameIsAccepted) {
  TempDir dir;
  const std::string path =
      dir.Write("hybrid.model",
                "svm_type c_svc\nkernel_type hybrid\ndegree 2\ngamma 1\ncoef0 0\n"
                "hktype 1\noffset 2\nnr_class 2\ntotal_sv 0\nrho 0\nlabel 1 2\nnr_sv 0 0\nSV\n");
  svm_model *model = svm_load_model(path.c_str());
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->parameters.kernel_type, HYBRID);
  EXPECT_EQ(model->parameters.hktype, 1);
  EXPECT_EQ(model->parameters.offset, 2);
  svm_free_and_destroy_model(&model);
}

TEST(SvmModelFile, MissingFileAndUnwritableFile) {
  EXPECT_EQ(svm_load_model("/nonexistent/dir/model"), nullptr);
  svm_model model{};
  EXPECT_EQ(svm_save_model("/nonexistent/dir/model", &model), -1);
}

TEST(SvmModelFile, GammaKeepsSixDigits) {
  Problem problem;
  problem.Add(DenseRow({1}), 1);
  problem.Add(DenseRow({-1}), 2);
  svm_parameter p = DefaultParameter(C_SVC, RBF);
  p.gamma = 1.0 / 7;
  svm_model *model = svm_train(problem.Get(), &p);
  TempDir dir;
  const std::string path = dir.path() + "/g.model";
  ASSERT_EQ(svm_save_model(path.c_str(), model), 0);
  svm_model *loaded = svm_load_model(path.c_str());
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->parameters.gamma, 0.142857);
  svm_free_and_destroy_model(&loaded);
  svm_free_and_destroy_model(&model);
}

TEST(SvmAccessors, ProbabilityInformation) {
  svm_model model{};
  model.parameters.svm_type = EPSILON_SVR;
  double scale = 0.75;
  EXPECT_EQ(svm_check_probability_model(&model), 0);
  ChildResult r = RunInChild([&] {
    dup2(1, 2);
    printf("%g\n", svm_get_svr_probability(&model));
  });
  EXPECT_EQ(r.output, "Model doesn't contain information for SVR probability inference\n0\n");
  model.probA = &scale;
  EXPECT_EQ(svm_check_probability_model(&model), 1);
  EXPECT_EQ(svm_get_svr_probability(&model), 0.75);
  model.parameters.svm_type = C_SVC;
  EXPECT_EQ(svm_check_probability_model(&model), 0);
  model.probB = &scale;
  EXPECT_EQ(svm_check_probability_model(&model), 1);
  svm_set_print_string_function(nullptr);
  svm_model *none = nullptr;
  svm_free_and_destroy_model(&none);
  svm_free_and_destroy_model(nullptr);
}

uint64_t Bits(double v) {
  uint64_t b;
  memcpy(&b, &v, sizeof(b));
  return b;
}

double FromBits(uint64_t b) {
  double v;
  memcpy(&v, &b, sizeof(v));
  return v;
}

// Random bit patterns (every exponent, NaNs among them) and the edge values.
std::vector<double> TextValues(int random_count) {
  std::vector<double> values = {0.0,
                                -0.0,
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN(),
                                -std::numeric_limits<double>::quiet_NaN(),
                                std::numeric_limits<double>::denorm_min(),
                                -std::numeric_limits<double>::denorm_min(),
                                std::numeric_limits<double>::min(),
                                std::numeric_limits<double>::max(),
                                -std::numeric_limits<double>::max(),
                                FromBits(0x000fffffffffffffULL),
                                1e-5,
                                9.9999999e-5,
                                0.0001,
                                123456789,
                                1e17,
                                99999999.5,
                                0.5,
                                1.0 / 3};
  std::mt19937_64 generator(9371);
  for (int i = 0; i < random_count; i++) {
    values.push_back(FromBits(generator()));
    // Subnormals, and values of a common size.
    values.push_back(FromBits(generator() >> 12));
    values.push_back(std::ldexp(static_cast<double>(generator() >> 11), -53 - (i % 40)));
  }
  return values;
}

// to_chars with the general format and a precision writes printf's %.*g, and
// from_chars reads what strtod reads, to the bit, for every number a model file
// holds.
TEST(SvmModelText, ToCharsAndFromCharsAgreeWithStdio) {
  int from_chars_read = 0;
  for (const double v : TextValues(100000)) {
    for (const int precision : {17, 8}) {
      char printed[64];
      const int n = snprintf(printed, sizeof(printed), "%.*g", precision, v);
      char written[64];
      const std::to_chars_result w = std::to_chars(written, written + sizeof(written), v,
                                                   std::chars_format::general, precision);
      ASSERT_EQ(std::string(written, w.ptr), std::string(printed, n)) << precision;
      double read;
      const std::from_chars_result r = std::from_chars(printed, printed + n, read);
      const double by_strtod = strtod(printed, nullptr);
      if (std::isnan(v)) continue;  // the reader hands NaN to strtod
      ASSERT_EQ(r.ec, std::errc()) << printed;
      ASSERT_EQ(r.ptr, printed + n) << printed;
      ASSERT_EQ(Bits(read), Bits(by_strtod)) << printed;
      from_chars_read++;
    }
  }
  // Long decimal strings round correctly too, halfway cases among them.
  const char *const longer[] = {"2.2250738585072011e-308",
                                "4.9406564584124654e-324",
                                "2.4703282292062328e-324",
                                "9007199254740993",
                                "1.00000000000000011102230246251565404236316680908203125",
                                "0.1000000000000000055511151231257827021181583404541015625"};
  for (const char *text : longer) {
    double read;
    const std::from_chars_result r = std::from_chars(text, text + strlen(text), read);
    ASSERT_EQ(r.ec, std::errc()) << text;
    EXPECT_EQ(Bits(read), Bits(strtod(text, nullptr))) << text;
  }
  EXPECT_GT(from_chars_read, 500000);
}

// Whether two loaded models hold the same numbers to the bit.
void ExpectSameModel(const svm_model *a, const svm_model *b) {
  ASSERT_EQ(a->nr_class, b->nr_class);
  ASSERT_EQ(a->total_sv, b->total_sv);
  for (int j = 0; j < a->nr_class - 1; j++)
    for (int i = 0; i < a->total_sv; i++)
      ASSERT_EQ(Bits(a->coefficients[j][i]), Bits(b->coefficients[j][i])) << i;
  for (int i = 0; i < a->total_sv; i++) {
    int k = 0;
    for (; a->SV[i][k].index != -1; k++) {
      ASSERT_EQ(a->SV[i][k].index, b->SV[i][k].index) << i << " " << k;
      ASSERT_EQ(Bits(a->SV[i][k].value), Bits(b->SV[i][k].value)) << i << " " << k;
    }
    ASSERT_EQ(b->SV[i][k].index, -1);
  }
}

// Loads path by the stdio road and by the to_chars road, with and without short
// numbers read as an integer and a power of ten: all refuse it, or all give the
// same model.
void ExpectSameLoad(const std::string &path) {
  svm_model_text_by_stdio = 1;
  svm_model *by_stdio = svm_load_model(path.c_str());
  svm_model_text_by_stdio = 0;
  svm_model_reads_short_numbers = 0;
  svm_model *by_from_chars = svm_load_model(path.c_str());
  svm_model_reads_short_numbers = 1;
  svm_model *loaded = svm_load_model(path.c_str());
  ASSERT_EQ(by_stdio == nullptr, loaded == nullptr);
  ASSERT_EQ(by_from_chars == nullptr, loaded == nullptr);
  if (loaded != nullptr) {
    ExpectSameModel(by_stdio, loaded);
    ExpectSameModel(by_from_chars, loaded);
  }
  svm_free_and_destroy_model(&by_stdio);
  svm_free_and_destroy_model(&by_from_chars);
  svm_free_and_destroy_model(&loaded);
}

// The header arrays of a three-class model.
struct ThreeClassArrays {
  double rho[3], probA[3], probB[3];
  int label[3], nr_sv[3];
};

// A three-class C-SVC model of the given kernel over the rows sv, whose arrays
// stay the caller's.
svm_model ThreeClassModel(int kernel_type, std::vector<svm_node *> &sv, double **coefficients,
                          ThreeClassArrays *arrays) {
  svm_model model{};
  model.parameters = DefaultParameter(C_SVC, kernel_type);
  model.nr_class = 3;
  model.total_sv = static_cast<int>(sv.size());
  model.SV = sv.data();
  model.coefficients = coefficients;
  model.rho = arrays->rho;
  model.probA = arrays->probA;
  model.probB = arrays->probB;
  model.label = arrays->label;
  model.nr_sv = arrays->nr_sv;
  return model;
}

// Whether two models have the same parameters and header arrays, to the bit.
void ExpectSameHeader(const svm_model *loaded, const svm_model *read) {
  EXPECT_EQ(memcmp(&loaded->parameters, &read->parameters, sizeof(svm_parameter)), 0);
  ASSERT_EQ(loaded->nr_class, read->nr_class);
  const int k = loaded->nr_class;
  const int pairs = k * (k - 1) / 2;
  for (auto array : {&svm_model::rho, &svm_model::probA, &svm_model::probB}) {
    ASSERT_EQ(loaded->*array == nullptr, read->*array == nullptr);
    for (int i = 0; loaded->*array != nullptr && i < pairs; i++)
      EXPECT_EQ(Bits((loaded->*array)[i]), Bits((read->*array)[i])) << i;
  }
  for (auto array : {&svm_model::label, &svm_model::nr_sv}) {
    ASSERT_EQ(loaded->*array == nullptr, read->*array == nullptr);
    for (int i = 0; loaded->*array != nullptr && i < k; i++)
      EXPECT_EQ((loaded->*array)[i], (read->*array)[i]) << i;
  }
}

// Whether two models have the same pack (or none), to the bit.
void ExpectSamePack(const svm_model *loaded, const svm_model *read) {
  ASSERT_EQ(loaded->packed_sv == nullptr, read->packed_sv == nullptr);
  if (loaded->packed_sv != nullptr) {
    // A pack holding its rows one by one is compared by its blocks laid out.
    const PackedRows &a = BlockPack(*loaded->packed_sv);
    const PackedRows &b = BlockPack(*read->packed_sv);
    ASSERT_EQ(a.l, b.l);
    ASSERT_EQ(a.width, b.width);
    ASSERT_EQ(a.held, b.held);
    EXPECT_EQ(a.held_entries, b.held_entries);
    for (int r = 0; r < a.l; r++) EXPECT_EQ(HeldRowOf(a, r), HeldRowOf(b, r));
    const size_t doubles = static_cast<size_t>((a.held + kPackedKernelRows - 1) /
                                               kPackedKernelRows) *
                           kPackedKernelRows * a.width;
    EXPECT_EQ(memcmp(a.values, b.values, doubles * sizeof(double)), 0);
  }
}

// Whether the model read back with its rows kept only in the pack, written there
// straight, is the model read back, packed and then keeping them only there, to
// the bit: the header, the coefficients, the rows where both keep them, and the
// pack. The straight road takes set_rows and set_number as given.
void ExpectStraightRoadOfModel(const svm_model *model, const double *const *dense = nullptr,
                               int features = 0, ReadBackRows *set_rows = nullptr,
                               const int *set_number = nullptr) {
  svm_model *road[2];
  for (int straight = 0; straight < 2; straight++) {
    svm_read_back_straight_into_pack = straight;
    road[straight] = svm_model_read_back_only_packed(model, dense, features,
                                                     straight ? set_rows : nullptr, set_number);
  }
  svm_read_back_straight_into_pack = 1;
  ASSERT_NE(road[0], nullptr);
  ASSERT_NE(road[1], nullptr);
  ExpectSameHeader(road[0], road[1]);
  ASSERT_EQ(road[0]->owns_rows, road[1]->owns_rows);
  if (road[0]->owns_rows == 2) {
    for (int j = 0; j < road[0]->nr_class - 1; j++)
      for (int i = 0; i < road[0]->total_sv; i++)
        EXPECT_EQ(Bits(road[0]->coefficients[j][i]), Bits(road[1]->coefficients[j][i])) << i;
    for (int i = 0; i < road[1]->total_sv; i++) EXPECT_EQ(road[1]->SV[i], nullptr);
  } else {
    ExpectSameModel(road[0], road[1]);
  }
  ExpectSamePack(road[0], road[1]);
  for (svm_model *&m : road) svm_free_and_destroy_model(&m);
}

// Whether the model read back with its rows kept only in the pack, written there
// straight, is the model read back, packed and then keeping them only there
// (every model's rows counting as large enough), by both straight roads: the
// rows walked once and the entries counted first.
// The rows walked once are also read from dense rows where a row's nodes are
// every value of the widest row's width.
void ExpectReadBackStraightIntoPack(const svm_model *model) {
  const long only_packed_from = svm_rows_only_packed_from;
  svm_rows_only_packed_from = 0;
  for (int once = 0; once < 2; once++) {
    SCOPED_TRACE(once ? "rows walked once" : "entries counted first");
    svm_read_back_walks_rows_once = once;
    ExpectStraightRoadOfModel(model);
  }
  svm_read_back_walks_rows_once = 1;
  std::vector<svm_node> buffer(SupportVectorRowCapacity(model));
  int width = 0;
  for (int i = 0; i < model->total_sv; i++)
    for (const svm_node *p = SupportVectorRow(model, i, buffer.data()); p->index != -1; p++)
      width = std::max(width, p->index + 1);
  std::vector<std::vector<double>> values(model->total_sv);
  std::vector<const double *> dense(model->total_sv > 0 ? model->total_sv : 1, nullptr);
  int dense_rows = 0;
  for (int i = 0; i < model->total_sv && model->owns_rows == 0; i++) {
    int k = 0;
    for (const svm_node *p = model->SV[i]; p->index == k && k < width; p++) k++;
    if (k != width || model->SV[i][k].index != -1) continue;
    for (k = 0; k < width; k++) values[i].push_back(model->SV[i][k].value);
    dense[i] = values[i].data();
    dense_rows++;
  }
  if (dense_rows > 0) {
    SCOPED_TRACE("dense rows");
    ExpectStraightRoadOfModel(model, dense.data(), width);
    // The dense rows as rows of a set (every other one, backwards), read back
    // into the set's kept rows by the first model and taken from there by the
    // next.
    std::vector<int> number(model->total_sv);
    for (int i = 0; i < model->total_sv; i++)
      number[i] = dense[i] != nullptr && i % 2 == 0 ? model->total_sv - 1 - i : -1;
    ReadBackRows *kept = CreateReadBackRows(model->total_sv, width);
    for (const char *pass : {"kept rows read back", "kept rows taken"}) {
      SCOPED_TRACE(pass);
      ExpectStraightRoadOfModel(model, dense.data(), width, kept, number.data());
    }
    // Given a set's rows, a model keeps its rows only packed at any size (as
    // every model does from 0 bytes on), the same pack as keeping them.
    svm_model *any_size = svm_model_read_back_only_packed(model, dense.data(), width);
    svm_rows_only_packed_from = only_packed_from;
    svm_model *kept_size = svm_model_read_back_only_packed(model, dense.data(), width);
    svm_model *member =
        svm_model_read_back_only_packed(model, dense.data(), width, kept, number.data());
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(member->owns_rows, any_size->owns_rows);
    ExpectSameHeader(kept_size, member);
    ExpectSamePack(kept_size, member);
    for (svm_model *m : {any_size, kept_size, member}) svm_free_and_destroy_model(&m);
    svm_rows_only_packed_from = 0;
    FreeReadBackRows(kept);
  }
  svm_rows_only_packed_from = only_packed_from;
}

// Whether a model read back in memory is the model its file loads, to the bit:
// parameters, header arrays, coefficients, rows, their caches and the pack; and
// so is it read back straight into its pack.
void ExpectReadBackAsItsFile(const svm_model *model, const std::string &path) {
  ASSERT_EQ(svm_save_model(path.c_str(), model), 0);
  svm_model *loaded = svm_load_model(path.c_str());
  svm_model *read = svm_model_read_back(model);
  ASSERT_NE(loaded, nullptr);
  ASSERT_NE(read, nullptr);
  ExpectSameHeader(loaded, read);
  ExpectSameModel(loaded, read);
  EXPECT_EQ(read->owns_rows, loaded->owns_rows);
  EXPECT_EQ(read->sv_indices, nullptr);
  for (int i = 0; i < read->total_sv; i++) {
    ASSERT_NE(read->SV[i][0].spectrum, nullptr);
    EXPECT_EQ(read->SV[i][0].spectrum->n, -1);
  }
  ExpectSamePack(loaded, read);
  svm_free_and_destroy_model(&loaded);
  svm_free_and_destroy_model(&read);
  ExpectReadBackStraightIntoPack(model);
}

// Models read back in memory are the models their files load: trained ones of
// every kernel but the precomputed one (which goes through a file), and models
// built of the text values (NaN, infinities, subnormals, more distinct values than
// the reader's memory keeps, each seen many times) and of rows of two values a
// feature, fully dense, as scaled binary features are.
TEST(SvmModelText, ModelsReadBackInMemoryAsFromTheirFiles) {
  TempDir dir;
  const std::string path = dir.path() + "/back.model";
  struct Trained {
    int svm_type, kernel_type, probability;
  };
  const Trained trained[] = {
      {C_SVC, LINEAR, 1},     {C_SVC, RBF, 1},         {C_SVC, POLY, 0},
      {NU_SVC, SIGMOID, 1},   {EPSILON_SVR, RBF, 1},   {NU_SVR, LINEAR, 0},
      {ONE_CLASS, RBF, 0},    {C_SVC, SPECTRUM, 0},    {C_SVC, MISMATCH, 0},
      {C_SVC, WILDCARD, 0},   {C_SVC, SMITHWATERMAN, 0}, {C_SVC, WD, 0},
  };
  for (const Trained &c : trained) {
    SCOPED_TRACE(testing::Message() << "type " << c.svm_type << " kernel " << c.kernel_type);
    Problem problem;
    svm_model *model = TrainSmall(&problem, c.svm_type, c.kernel_type, c.probability);
    ExpectReadBackAsItsFile(model, path);
    svm_free_and_destroy_model(&model);
  }
  const std::vector<double> text_values = TextValues(3000);
  // Values of every decimal exponent the digits are found for, its ends and the
  // doubles around each power of ten, values
  // whose ninth digit is a tie (j / 2^(k+1) times 10^(7-E) is d + 1/2), and
  // values rounding up to a tenth digit.
  std::vector<double> digit_values = {1e-7, std::nextafter(1e-7, 1.0), std::nextafter(1e-7, 0.0),
                                      1e7,  std::nextafter(1e7, 0.0),  9.99999995,
                                      0.999999995, 99999999.5 / 1e8, 1234567.25, 0.5, 1.0};
  for (int power = -7; power <= 7; power++) {
    const double ten = std::pow(10.0, power);
    for (const double v : {std::nextafter(ten, 0.0), ten, std::nextafter(ten, 1e300)})
      digit_values.insert(digit_values.end(), {v, -v});
  }
  std::mt19937_64 digit_generator(4111);
  for (int i = 0; i < 20000; i++) {
    const double magnitude =
        std::pow(10.0, -7.5 + 15.0 * std::ldexp(static_cast<double>(digit_generator() >> 11), -53));
    digit_values.push_back((i % 2 ? -1 : 1) * magnitude);
    // j / 2^(k+1) times 10^k is (5^k j - 1) / 2 + 1/2, eight digits for odd j
    // from 2e7 / 5^k to 2e8 / 5^k.
    const int k = 1 + i % 11;
    const double five = std::pow(5.0, k);
    const uint64_t low = static_cast<uint64_t>(std::ceil(2e7 / five));
    const uint64_t span = static_cast<uint64_t>(2e8 / five) - low;
    const uint64_t j = (low + digit_generator() % span) | 1;
    digit_values.push_back(std::ldexp(static_cast<double>(j), -(k + 1)));
  }
  struct Built {
    const char *name;
    int rows, kernel_type;
    bool scaled_binary;
    const std::vector<double> *pool;
    size_t stride;  // through the pool; 1 takes each value in turn
    bool nan_row;   // a NaN of the bits the column memory marks empty with in one row
  };
  const Built built[] = {{"text values", 400, RBF, false, &text_values, 7919, false},
                         {"digit values", 1200, RBF, false, &digit_values, 1, false},
                         {"scaled binary", 90, LINEAR, true, &text_values, 7919, false},
                         {"scaled binary, a NaN", 90, LINEAR, true, &text_values, 7919, true},
                         {"precomputed", 5, PRECOMPUTED, false, &text_values, 7919, false}};
  for (const Built &c : built) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<svm_node>> nodes(c.rows);
    std::vector<svm_node *> sv(c.rows);
    std::vector<double> first(c.rows), second(c.rows);
    size_t next = 0;
    for (int i = 0; i < c.rows; i++) {
      const int count = c.scaled_binary ? 61 : 1 + i % 70;
      for (int f = 0; f < count; f++, next++) {
        const double value =
            c.scaled_binary ? ((i * 7 + f * 3) % 5 < 2 ? 1.0 / (f + 3) : -2.0 / (f + 7))
                            : (*c.pool)[(next * c.stride) % c.pool->size()];
        // The NaN's column holds one value before it, so that a slot of its
        // column's memory is still empty there.
        const bool nan_column = c.nan_row && f == 13;
        nodes[i].push_back({c.scaled_binary ? f : f * 3 + i % 2,
                            !nan_column ? value
                            : i == 50   ? FromBits(0x7FF8000000000001ULL)
                                        : 0.0625,
                            nullptr});
      }
      nodes[i].push_back({-1, 0, nullptr});
      sv[i] = nodes[i].data();
      first[i] = text_values[(next + 7) % text_values.size()];
      second[i] = c.scaled_binary ? 0.1 * i - 3 : text_values[(next + 11) % text_values.size()];
    }
    double *coefficients[] = {first.data(), second.data()};
    ThreeClassArrays arrays = {{0.25, -1.5, 1.0 / 3},
                               {-1.1, -2e-300, -3},
                               {0.5, 0.1, 1e22},
                               {1, 2, 3},
                               {c.rows / 4, c.rows / 2, c.rows - c.rows / 4 - c.rows / 2}};
    svm_model model = ThreeClassModel(c.kernel_type, sv, coefficients, &arrays);
    model.parameters.gamma = 0.123456789;
    if (c.kernel_type == PRECOMPUTED)
      EXPECT_EQ(svm_model_read_back(&model), nullptr);
    else
      ExpectReadBackAsItsFile(&model, path);
  }
}

TEST(SvmModelText, SupportVectorLinesMatchTheStdioRoad) {
  // Three classes, rows of the text values with indices of every width.
  const std::vector<double> values = TextValues(300);
  const int rows = 40;
  std::vector<std::vector<svm_node>> nodes(rows);
  std::vector<svm_node *> sv(rows);
  std::vector<double> first(rows), second(rows);
  size_t next = 0;
  for (int i = 0; i < rows; i++) {
    for (int k = 0; k < i % 23; k++, next++)
      nodes[i].push_back(
          {k == 0 ? -2147483647 : k * k * 9999 - 5, values[next % values.size()], nullptr});
    nodes[i].push_back({-1, 0, nullptr});
    sv[i] = nodes[i].data();
    first[i] = values[(next + 7) % values.size()];
    second[i] = values[(next + 11) % values.size()];
  }
  double *coefficients[] = {first.data(), second.data()};
  ThreeClassArrays arrays = {
      {0.25, -1.5, 3}, {-1, -2, -3}, {0.5, 0.25, 0.125}, {1, 2, 3}, {10, 20, 10}};
  svm_model model = ThreeClassModel(RBF, sv, coefficients, &arrays);
  TempDir dir;
  const std::string by_stdio = dir.path() + "/stdio.model";
  const std::string written = dir.path() + "/written.model";
  svm_model_text_by_stdio = 1;
  ASSERT_EQ(svm_save_model(by_stdio.c_str(), &model), 0);
  svm_model_text_by_stdio = 0;
  ASSERT_EQ(svm_save_model(written.c_str(), &model), 0);
  EXPECT_EQ(ReadFile(written), ReadFile(by_stdio));
  ExpectSameLoad(written);
  // A precomputed model writes its serial numbers.
  model.parameters.kernel_type = PRECOMPUTED;
  svm_model_text_by_stdio = 1;
  ASSERT_EQ(svm_save_model(by_stdio.c_str(), &model), 0);
  svm_model_text_by_stdio = 0;
  ASSERT_EQ(svm_save_model(written.c_str(), &model), 0);
  EXPECT_EQ(ReadFile(written), ReadFile(by_stdio));

  // Numbers a hand-written file may hold in forms the writer never makes.
  const std::string head =
      "svm_type c_svc\nkernel_type linear\nnr_class 2\ntotal_sv 1\nrho 0\n"
      "label 1 2\nnr_sv 1 0\nSV\n";
  const char *const lines[] = {
      "+0.5 1:+2 \n",
      "0x1p3 1:0x10 \n",
      "0.5 +1:2 \n",
      "0.5 1: 2 \n",
      "0.5 1:nan(12) \n",
      "-nan 1:-nan \n",
      "1e-400 1:1e400 \n",
      "0.5 1:-0 2:.5 3:5. \n",
      "0.5\t1:1.e5\t\r\n",
      "0.5 1:2x 3:4 \n",
      "0.5 1:inf 2:-infinity \n",
      "0.5 01:2 \n",
      "0.5 1:2:3 \n",
      "0.5 1::2 \n",
      "0.5 99999999999:1 \n",
      "0.5 1 :2 \n",
      "0.5 -:2 \n",
      "0.5 1:e5 \n",
      "0.5 1:2e \n",
      "0.5 1:2e+ 3:1 \n",
      "0.5 :::1:2:: \n",
      "INF 1:NaN \n",
      "0.5 1:1e5x \n",
      "0.5 1:123456789012345 2:1234567890123456 3:1e22 4:1e23 5:1.2345678e-22 6:1e-23 \n",
      "0.5 1:-0.0000000000000000000001 2:000000000000000000012 3:1.5E3 4:7e0004 5:7e00004 \n",
      "0.5 1:0.1 2:0.30000001 3:9007199254740993 4:-4.9999999e-05 5:-0 6:0e-30 \n",
  };
  for (const char *line : lines) {
    SCOPED_TRACE(line);
    ExpectSameLoad(dir.Write("hand.model", head + line));
  }
}

// Random edits of a valid file: both roads refuse the same files and read the
// same numbers from the others.
TEST(SvmModelText, MutatedFilesReadAsByStdio) {
  std::mt19937 generator(5113);
  TempDir dir;
  const QuietStderr quiet;
  for (int trial = 0; trial < 2000; trial++) {
    SCOPED_TRACE(trial);
    ExpectSameLoad(
        dir.Write("mutated.model", Mutated(kValidModel, "0123456789 :.-+e\txXn\n", &generator)));
  }
}

}  // namespace
