// The typed key loaders, the loading sequence with its computed defaults, the
// fields read by two keys, the tag check and the golden echoes.
#include "core/parameter-file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "core/names.h"
#include "support/test-support.h"

namespace {

// Runs `load` on a parameter file holding `text` and returns its echo.
std::string Echo(const std::string &text, const std::function<void(FILE *, FILE *)> &load) {
  // The text goes through a real temporary stream because the loaders take a FILE and look for
  // their key in it. After the writing the position is at the end, so the rewind is needed before
  // a loader can read; it also makes the switch from writing to reading valid.
  FILE *file = tmpfile();
  fputs(text.c_str(), file);
  rewind(file);
  char *buffer = nullptr;
  size_t size = 0;
  FILE *out = open_memstream(&buffer, &size);
  load(file, out);
  // With open_memstream, buffer and size are only up to date after a flush or a close. The stream
  // must therefore be closed before the string is built, and the buffer, which belongs to the
  // caller, can be freed only after the copy.
  fclose(out);
  std::string echo(buffer, size);
  free(buffer);
  fclose(file);
  return echo;
}

// ---------------------------------------------------------------------------
// Typed loaders.

struct IntegerCase {
  const char *label;
  const char *text;
  const char *key;
  int expected;
  // A trailing "(*)" marks a default. It is the only way to tell a missing key from a converted 0
  // here, because the default passed is also 0: "Kernel: x" echoes "Kernel = 0", while "Seed : 3"
  // echoes "Seed = 0 (*)".
  const char *echo;
};

TEST(LoadInteger, FollowsTheLookupAndConversionRules) {
  // The key must start the line and be followed at once by the colon. A blank before either one
  // means the key is not found, and "A output: 3" does not set "A". Conversion stops at the first
  // character that is not part of the number, so "12abc" gives 12, and numbers too large for an
  // int are held at its limits instead of wrapping.
  const IntegerCase cases[] = {
      {"no blank needed", "Seed:5\n", "Seed", 5, "Seed = 5\n"},
      {"echo of the stored value", "Seed: 007\n", "Seed", 7, "Seed = 7\n"},
      {"key case ignored", "SEED: 9\n", "Seed", 9, "Seed = 9\n"},
      {"first line wins", "seed: 3\nSEED: 4\n", "Seed", 3, "Seed = 3\n"},
      {"two lines for T", "T: 5\nT: 7\n", "T", 5, "T = 5\n"},
      {"blank before colon", "Seed : 3\n", "Seed", 0, "Seed = 0 (*)\n"},
      {"leading blank", " Seed: 3\n", "Seed", 0, "Seed = 0 (*)\n"},
      {"digits then text", "Seed: 12abc\n", "Seed", 12, "Seed = 12\n"},
      {"no digits is 0, not the default", "Kernel: x\n", "Kernel", 0, "Kernel = 0\n"},
      {"value then words", "Kernel: 3 and more\n", "Kernel", 3, "Kernel = 3\n"},
      {"unterminated last line", "Seed: 5", "Seed", 5, "Seed = 5\n"},
      {"unterminated after others", "X: 1\nSeed: 5", "Seed", 5, "Seed = 5\n"},
      {"longer key does not match", "A output: 3\n", "A", 0, "A = 0 (*)\n"},
      {"tag line is a line", "Program: multi-label\nSeed: 8\n", "Seed", 8, "Seed = 8\n"},
      {"carriage return", "Seed: 5\r\n", "Seed", 5, "Seed = 5\n"},
      // The 99 characters of the first piece, then "Seed: 4" as a piece of its own.
      {"held at the largest int", "Seed: 99999999999\n", "Seed", INT_MAX, "Seed = 2147483647\n"},
      {"held at the smallest int", "Seed: -99999999999\n", "Seed", INT_MIN, "Seed = -2147483648\n"},
  };
  for (const IntegerCase &c : cases) {
    SCOPED_TRACE(c.label);
    // No row expects -1, so a load that failed to deliver a value could not pass by chance.
    int value = -1;
    const std::string echo =
        Echo(c.text, [&](FILE *file, FILE *out) { value = LoadInteger(file, c.key, 0, out); });
    EXPECT_EQ(value, c.expected);
    EXPECT_EQ(echo, c.echo);
  }
}

// A line is read in pieces of 99 characters, and each piece is tested as a line:
// the text after the first 99 characters of a long line can set a key.
TEST(LoadInteger, EachPieceOfALongLineIsTestedAsALine) {
  const std::string x99(99, 'x');
  int value = -1;
  std::string echo = Echo(
      x99 + "Seed: 4\n", [&](FILE *file, FILE *out) { value = LoadInteger(file, "Seed", 0, out); });
  // The 99 x's fill the first piece exactly, so the second piece begins with "Seed: 4" and matches
  // like a line of its own.
  EXPECT_EQ(value, 4);
  EXPECT_EQ(echo, "Seed = 4\n");
  // One character less and "Seed" is inside the first piece, not at its start.
  echo = Echo(x99.substr(1) + "Seed: 4\n",
              [&](FILE *file, FILE *out) { value = LoadInteger(file, "Seed", 0, out); });
  // Now 98 x's and the S fill the first piece, and the second begins with "eed: 4". Neither starts
  // with the key, so the default is used and marked.
  EXPECT_EQ(value, 0);
  EXPECT_EQ(echo, "Seed = 0 (*)\n");
}

struct BooleanCase {
  const char *label;
  const char *text;
  // Apart from the row with the missing key, the default is the opposite of the expected value, so
  // falling back to the default cannot be mistaken for a value that was read.
  bool default_value;
  bool expected;
  std::string echo;
};

// A value other than "true" or "false" after one blank is read by its first letter
// and named in a warning line after the echo line.
TEST(LoadBoolean, ReadsTheSecondCharacterAfterTheColon) {
  // These parts are joined with odd as a plain pointer, so the inner brackets in the rows matter:
  // they make a std::string first. Joined from left to right, two character pointers would be
  // added, which does not compile.
  const char *const odd = "WARNING: 'Sparse format' on line 1: value '";
  const std::string as_false = "' is not true or false (after one blank), read as false\n";
  const std::string as_true = "' is not true or false (after one blank), read as true\n";
  const BooleanCase cases[] = {
      {"no blank: r is read", "Sparse format:true\n", true, false,
       "Sparse format = false\n" + (odd + ("true" + as_false))},
      {"true", "Sparse format: true\n", false, true, "Sparse format = true\n"},
      {"TRUE", "Sparse format: TRUE\n", false, true, "Sparse format = true\n"},
      {"False", "Sparse format: False\n", true, false, "Sparse format = false\n"},
      {"T", "Sparse format: T\n", false, true, "Sparse format = true\n" + (odd + ("T" + as_true))},
      {"Tak", "Sparse format: Tak\n", false, true,
       "Sparse format = true\n" + (odd + ("Tak" + as_true))},
      {"yes is false", "Sparse format: yes\n", true, false,
       "Sparse format = false\n" + (odd + ("yes" + as_false))},
      {"1 is false", "Sparse format: 1\n", true, false,
       "Sparse format = false\n" + (odd + ("1" + as_false))},
      {"two blanks", "Sparse format:  true\n", true, false,
       "Sparse format = false\n" + (odd + ("true" + as_false))},
      {"empty value", "Sparse format:\n", true, false,
       "Sparse format = false\n" + (odd + as_false)},
      {"carriage return", "Sparse format: true\r\n", false, true, "Sparse format = true\n"},
      {"missing", "Other: true\n", true, true, "Sparse format = true (*)\n"},
      {"unterminated", "Sparse format: false", true, false, "Sparse format = false\n"},
      {"on a later line", "X: 1\n\nSparse format: no\n", true, false,
       "Sparse format = false\nWARNING: 'Sparse format' on line 3: value 'no" + as_false},
  };
  for (const BooleanCase &c : cases) {
    SCOPED_TRACE(c.label);
    // Starting from the opposite of the expected value makes a load that returns nothing useful
    // fail in each row.
    bool value = !c.expected;
    const std::string echo = Echo(c.text, [&](FILE *file, FILE *out) {
      value = LoadBoolean(file, "Sparse format", c.default_value, out);
    });
    EXPECT_EQ(value, c.expected);
    EXPECT_EQ(echo, c.echo);
  }
}

struct RealCase {
  const char *label;
  const char *text;
  double expected;
  const char *echo;
};

TEST(LoadReal, ConvertsAsStrtodDoes) {
  // The default is 1.0 so that it differs from the 0.0 that text without a number gives: "abc"
  // yields 0 with no mark, while the key "Cx" does not match "C" and yields 1.0 with the mark. The
  // echo has six decimals.
  const RealCase cases[] = {
      {"exponent", "C: 1e3\n", 1000.0, "C = 1000.000000\n"},
      {"no blank", "C:2.5\n", 2.5, "C = 2.500000\n"},
      {"not a number gives 0", "C: abc\n", 0.0, "C = 0.000000\n"},
      {"carriage return", "C: 0.25\r\n", 0.25, "C = 0.250000\n"},
      {"missing", "Cx: 3\n", 1.0, "C = 1.000000 (*)\n"},
  };
  for (const RealCase &c : cases) {
    SCOPED_TRACE(c.label);
    double value = -1;
    const std::string echo =
        Echo(c.text, [&](FILE *file, FILE *out) { value = LoadReal(file, "C", 1.0, out); });
    // Exact comparison works here because the expected values, such as 2.5 and 0.25, have exact
    // binary forms.
    EXPECT_EQ(value, c.expected);
    EXPECT_EQ(echo, c.echo);
  }
}

struct EnumerateCase {
  const char *label;
  const char *text;
  const char *key;
  const char *const *names;
  // The lookup stops after this many names, which may be fewer than the table holds. The same text
  // can therefore succeed or fail by key: "OVO" is beyond n_base_classifier and falls back to
  // DT(ID3), but within n_classifier it gives LEARNER_OVO.
  int count;
  // Used both when the key is missing and when its text matches no name, but only the missing key
  // gets the "(*)" in the echo. Rows that expect a match use a different default, so the two
  // outcomes cannot be confused.
  int default_index;
  int expected;
  const char *echo;
};

TEST(LoadEnumerate, MatchesTheFirstCountNamesIgnoringCase) {
  // One character after the colon is dropped, then blanks at both ends are ignored.
  // "Classifier:C4.5" thus leaves "4.5", which names nothing, and k-NN is used. Where a table
  // repeats a name the lower index wins, as with the two entries "Ordered Votes Difference".
  const EnumerateCase cases[] = {
      {"lower case", "Classifier: c4.5\n", "Classifier", learner, n_classifier, LEARNER_K_NN,
       LEARNER_C4_5, "Classifier = C4.5\n"},
      {"mixed case", "Classifier: K-nN\n", "Classifier", learner, n_classifier, LEARNER_C4_5,
       LEARNER_K_NN, "Classifier = k-NN\n"},
      {"trailing blanks", "Classifier: C4.5   \n", "Classifier", learner, n_classifier,
       LEARNER_K_NN, LEARNER_C4_5, "Classifier = C4.5\n"},
      {"leading blanks", "Classifier:    C4.5\n", "Classifier", learner, n_classifier, LEARNER_K_NN,
       LEARNER_C4_5, "Classifier = C4.5\n"},
      // The first character after the colon is skipped whatever it is.
      {"straight after the colon", "Classifier:C4.5\n", "Classifier", learner, n_classifier,
       LEARNER_K_NN, LEARNER_K_NN, "Classifier = k-NN\n"},
      {"tab as the separator", "Classifier:\tC4.5\n", "Classifier", learner, n_classifier,
       LEARNER_K_NN, LEARNER_C4_5, "Classifier = C4.5\n"},
      {"carriage return trimmed", "Classifier: C4.5\r\n", "Classifier", learner, n_classifier,
       LEARNER_K_NN, LEARNER_C4_5, "Classifier = C4.5\n"},
      {"missing", "\n", "Classifier", learner, n_classifier, LEARNER_K_NN, LEARNER_K_NN,
       "Classifier = k-NN (*)\n"},
      {"beyond the margin count", "Margin method: Nearest Neighbor Enemy Distance\n",
       "Margin method", margin_method, n_margin_method, MARGIN_METHOD_NORMALIZED_VOTES_DIFFERENCE,
       MARGIN_METHOD_NORMALIZED_VOTES_DIFFERENCE, "Margin method = Normalized Votes Difference\n"},
      {"first of two equal names", "Margin method: Ordered Votes Difference\n", "Margin method",
       margin_method, n_margin_method, MARGIN_METHOD_NORMALIZED_VOTES_DIFFERENCE,
       MARGIN_METHOD_ORDERED_VOTES_DIFFERENCE, "Margin method = Ordered Votes Difference\n"},
      {"beyond the subset evaluation count", "Threshold evaluation: Cf\n", "Threshold evaluation",
       subset_evaluation, n_subset_evaluation, SUBSET_EVALUATION_VOOR, SUBSET_EVALUATION_VOOR,
       "Threshold evaluation = Voor\n"},
      {"OVO beyond the base learners", "Multi-classifier base learner: OVO\n",
       "Multi-classifier base learner", learner, n_base_classifier, LEARNER_DT_ID3, LEARNER_DT_ID3,
       "Multi-classifier base learner = DT(ID3)\n"},
      {"OVO for output coding", "Multi-classifier output coding base learner: OVO\n",
       "Multi-classifier output coding base learner", learner, n_classifier, LEARNER_DT_ID3,
       LEARNER_OVO, "Multi-classifier output coding base learner = OVO\n"},
      {"last ML base classifier", "ML base classifier: CRAZYMLRF\n", "ML base classifier",
       ml_method, n_ml_base_classifier, ML_ML_DT, ML_CRAZYMLRF, "ML base classifier = CRAZYMLRF\n"},
      {"beyond the ML base classifiers", "ML base classifier: Bagging\n", "ML base classifier",
       ml_method, n_ml_base_classifier, ML_ML_DT, ML_ML_DT, "ML base classifier = ML-DT\n"},
  };
  for (const EnumerateCase &c : cases) {
    SCOPED_TRACE(c.label);
    int value = -1;
    const std::string echo = Echo(c.text, [&](FILE *file, FILE *out) {
      value = LoadEnumerate(file, c.key, c.names, c.count, c.default_index, out);
    });
    EXPECT_EQ(value, c.expected);
    EXPECT_EQ(echo, c.echo);
  }
}

TEST(LoadEnumerate, WarnsAboutAValueThatNamesNothing) {
  // Unlike the warning of LoadBoolean, this one does not go to the echo stream, as the rows above
  // show. It is caught as output of a child process instead, and the returned echo is ignored. The
  // carriage return in the input checks that the value is trimmed before it is quoted.
  const ChildResult result = RunInChild([] {
    Echo("Classifier: C4.6\r\n", [](FILE *file, FILE *out) {
      LoadEnumerate(file, "Classifier", learner, n_classifier, LEARNER_K_NN, out);
    });
  });
  // A name that is not recognised is not fatal: the load goes on with the default and the process
  // ends normally.
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "WARNING: Unknown value \"C4.6\" for \"Classifier\", using \"k-NN\"\n");
}

struct StringCase {
  const char *label;
  const char *text;
  const char *key;
  // Size of the target field with its terminating zero included. With 8, the text "0123456789" is
  // cut to the 7 characters "0123456", and the echo shows the cut text, not the text of the file.
  size_t capacity;
  const char *expected;
  const char *echo;
};

TEST(LoadString, TakesTheTextBetweenTheFirstTwoQuotes) {
  // A value without a complete pair of quotes is treated like a missing key, with default and
  // mark. An empty pair is a real value: it stores an empty text and carries no mark.
  const StringCase cases[] = {
      {"quoted", "Data directory: \"/tmp/data\"\n", "Data directory", 4096, "/tmp/data",
       "Data directory = \"/tmp/data\"\n"},
      {"no quotes", "Data directory: /tmp/data\n", "Data directory", 4096, "Default",
       "Data directory = \"Default\" (*)\n"},
      {"no closing quote", "Data directory: \"/tmp/data\n", "Data directory", 4096, "Default",
       "Data directory = \"Default\" (*)\n"},
      {"empty text", "Data directory: \"\"\n", "Data directory", 4096, "",
       "Data directory = \"\"\n"},
      {"first pair only", "Data directory: \"a\" \"b\"\n", "Data directory", 4096, "a",
       "Data directory = \"a\"\n"},
      {"carriage return", "Data directory: \"/x\"\r\n", "Data directory", 4096, "/x",
       "Data directory = \"/x\"\n"},
      {"cut to the field", "HBoost models: \"0123456789\"\n", "HBoost models", 8, "0123456",
       "HBoost models = \"0123456\"\n"},
      {"missing", "\n", "Data directory", 4096, "Default", "Data directory = \"Default\" (*)\n"},
  };
  for (const StringCase &c : cases) {
    SCOPED_TRACE(c.label);
    // The 8 extra bytes keep field[c.capacity] inside the array even for the largest capacity,
    // 4096.
    char field[4096 + 8];
    // The filler turns the byte just past the capacity into a guard. A terminator written one
    // place too far would replace the z there, which the check after the load detects.
    memset(field, 'z', sizeof field);
    const std::string echo = Echo(c.text, [&](FILE *file, FILE *out) {
      LoadString(file, c.key, "Default", field, c.capacity, out);
    });
    EXPECT_STREQ(field, c.expected);
    EXPECT_EQ(field[c.capacity], 'z') << "written past the field";
    EXPECT_EQ(echo, c.echo);
  }
}

TEST(Trim, RemovesTrailingBlanksButNeverTheFirstCharacter) {
  // Blanks, newlines and carriage returns are cut from the end, but a tab stops the cutting: "a\t
  // " loses only its last blank. The first character stays even if it is a blank or newline, so
  // "\n\n" becomes "\n", and an empty text stays empty.
  const struct {
    const char *text;
    const char *expected;
  } cases[] = {{"ab  \n", "ab"}, {"  ", " "},    {" ", " "},      {"a\r\n", "a"},
               {"", ""},         {"\n\n", "\n"}, {"a b ", "a b"}, {"a\t ", "a\t"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    // Trim changes its argument in place, and a string literal must not be modified, so each text
    // is copied first. New cases must fit into 15 characters plus the terminator.
    char text[16];
    snprintf(text, sizeof text, "%s", c.text);
    Trim(text);
    EXPECT_STREQ(text, c.expected);
  }
}

TEST(Loaders, AReadErrorEndsTheRunWithTheLoadersName) {
  TempDir dir;
  const std::string path = dir.Write("p.params", "Seed: 1\n");
  const ChildResult result = RunInChild([&] {
    // A stream opened only for writing makes the read fail with an error instead of a plain end of
    // file. The loader must tell the two apart, because at the end of the file it would just use
    // the default.
    FILE *file = fopen(path.c_str(), "w");  // a stream that cannot be read
    LoadInteger(file, "Seed", 0, nullptr);
  });
  // The loader ends the process itself, so the call has to be made in a child; in the test process
  // it would stop the remaining tests as well.
  EXPECT_EQ(result.status, 5);
  EXPECT_EQ(result.output, "Read failed: LoadInteger\n");
}

// ---------------------------------------------------------------------------
// The loading sequence.

// The record after reading every key of a parameter file of `lines` (no tag
// check, no consistency checks), and its echo.
struct Loaded {
  GlobalParameters p;
  std::string echo;
};

Loaded ReadKeys(const std::string &lines) {
  Loaded loaded;
  loaded.echo = Echo("Program: multi-label\n" + lines, [&](FILE *file, FILE *out) {
    // ReadParameterKeys receives no echo stream of its own, so the record must carry it before the
    // call. Echo closes that stream before ReadKeys returns, so a test may use the values and the
    // echo text of the result, but must not write to its output_file.
    loaded.p.output_file = out;
    SetDefaultsParameterValues(&loaded.p);
    ReadParameterKeys(&loaded.p, file);
  });
  return loaded;
}

struct RecordCase {
  const char *label;
  const char *lines;
  // The check is a single yes or no, so a failing row reports its label but not which field
  // differed. That matters for rows that join many conditions.
  std::function<bool(const GlobalParameters &)> check;
};

TEST(ReadParameterKeys, ComputedDefaultsConversionsAndKernelBranches) {
  // Several rows pin limits of the conversions. Nodes is stored plus one, 50 as 51, but 2147483647
  // stays as it is because adding one would overflow. An angle step below the floor becomes 0.001,
  // and so does nan, which a plain "less than" test would let through since comparisons with nan
  // are false.
  const RecordCase cases[] = {
      {"defaults", "",
       [](const GlobalParameters &p) {
         // With no key in the file, a field read twice ends with its later default: k_nn_k is 3
         // although the first reading has 10. TRIALS stands apart from the others because it is a
         // global, not a member of the record.
         return p.k_nn_k == 3 && p.second_chances == 2 && p.alpha == 0.5 && p.alpha_2 == 0.1 &&
                p.kernel == 0 && p.polynomial_degree == 3 && p.gamma == 1.0 && p.r == 0.0 &&
                p.nodes == 101 && p.subpopulation_chc_minimum_distance_factor == 8 &&
                p.filter_noise && p.sampling_with_replacement && p.balancecascade_s_i == 5 &&
                p.evaluate_ml_k_snn_with_leave_one_out && p.ibt_alpha_method == 0 &&
                p.feature_selection_learner == LEARNER_C4_5 && p.erp_repetitions == 5 &&
                p.string_kernel_alphabet_size == -1 &&
                p.learning_from_bites_error_smoothing == 0.75 &&
                p.c45_instance_weights == nullptr && p.input_mask_probability == 1.0 &&
                p.random_input_mask == 0 && TRIALS == 1;
       }},
      {"sparse format follows force", "Force sparse format: true\n",
       [](const GlobalParameters &p) { return p.force_sparse_format && p.sparse_format; }},
      {"sparse format set apart", "Force sparse format: true\nSparse format: false\n",
       [](const GlobalParameters &p) { return !p.sparse_format; }},
      {"duplicate with noise", "Duplicate instances with noise: true\nDuplicate instances: F\n",
       [](const GlobalParameters &p) { return p.duplicate_instances; }},
      {"evaluation subset size ignores sampling size", "Sampling size: 500\n",
       [](const GlobalParameters &p) {
         return p.sampling_size == 500 && p.evaluation_subset_size == 0;
       }},
      {"C+ for AdaCost", "Ensemble method: AdaCost\n",
       [](const GlobalParameters &p) { return p.c_plus == 1.0 && p.c_minus == 0.0; }},
      {"C- for AdaC2", "Ensemble method: AdaC2\n",
       [](const GlobalParameters &p) { return p.c_plus == 0.0 && p.c_minus == 1.0; }},
      {"angle step floor", "Angle step: 0\n",
       [](const GlobalParameters &p) { return p.angle_step == 0.001; }},
      {"angle step not a number", "Angle step: nan\n",
       [](const GlobalParameters &p) { return p.angle_step == 0.001; }},
      {"filter noise for CHC", "Instance selection algorithm: CHC\n",
       [](const GlobalParameters &p) { return !p.filter_noise; }},
      {"nodes plus one", "Nodes: 50\n", [](const GlobalParameters &p) { return p.nodes == 51; }},
      {"nodes at the largest int", "Nodes: 2147483647\n",
       [](const GlobalParameters &p) { return p.nodes == INT_MAX; }},
      // 65541 = 65536 + 5: the low 16 bits are 5.
      {"trials low 16 bits", "Trials: 65541\n",
       [](const GlobalParameters &) { return TRIALS == 5; }},
      {"IBT alpha method follows", "IBT ensemble method: AdaBoost\n",
       [](const GlobalParameters &p) { return p.ibt_alpha_method == ENSEMBLES_ADABOOST; }},
      {"minimum distance factor", "Subpopulations CHC initialization probability: 0.3\n",
       [](const GlobalParameters &p) { return p.subpopulation_chc_minimum_distance_factor == 6; }},
      {"leave one out follows", "ML evaluate with leave-one-out: false\n",
       [](const GlobalParameters &p) { return !p.evaluate_ml_k_snn_with_leave_one_out; }},
      {"Boolean stored as 1.0", "Time all: true\n",
       [](const GlobalParameters &p) { return p.time_all == 1.0; }},
      {"integer stored as double", "DE NP: 7\n",
       [](const GlobalParameters &p) { return p.de_np == 7.0; }},
      {"Boolean stored as 1", "Select with sorted graph: true\n",
       [](const GlobalParameters &p) { return p.select_with_sorted_graph == 1; }},
      {"integer stored as Boolean", "CrazyMLDT k allows repetitions: 5\n",
       [](const GlobalParameters &p) { return p.crazymldt_k_allows_repetitions; }},
      {"time limit as 64 bits", "Inner time limit: 3600\n",
       [](const GlobalParameters &p) { return p.inner_time_limit == 3600; }},
      {"alpha read into two fields", "Alpha: 0.7\n",
       [](const GlobalParameters &p) { return p.alpha == 0.7 && p.alpha_2 == 0.7; }},
      {"classifier read into two fields", "Classifier: C4.5\n",
       [](const GlobalParameters &p) {
         // One key fills two fields, each by a reading of its own. Since the first matching line
         // wins, a second "Classifier" line in the file cannot give them different values.
         return p.classifier == LEARNER_C4_5 && p.classifier_2 == LEARNER_C4_5;
       }},
      {"random selection ratio into two fields", "Random selection ratio: 0.3\n",
       [](const GlobalParameters &p) {
         return p.random_selection_ratio == 0.3 && p.random_selection_ratio_2 == 0.3;
       }},
      {"k-NN k read twice", "k-NN k: 7\n", [](const GlobalParameters &p) { return p.k_nn_k == 7; }},
      {"kernel 5", "Kernel: 5\n",
       [](const GlobalParameters &p) { return p.polynomial_degree == 6 && p.gamma == 1.0; }},
      {"kernel 6", "Kernel: 6\nSigma (WDS): 0.75\n",
       [](const GlobalParameters &p) { return p.polynomial_degree == 6 && p.gamma == 0.75; }},
      {"kernel 7", "Kernel: 7\n",
       [](const GlobalParameters &p) { return p.polynomial_degree == 3 && p.gamma == 3.0; }},
      {"kernel 8", "Kernel: 8\n",
       [](const GlobalParameters &p) {
         // The kernels share the fields polynomial_degree, gamma and r, and each kernel fills them
         // from its own keys and defaults. "Sigma (WDS)" goes into gamma for kernel 6, and "k
         // (WILDCARD)" into polynomial_degree for kernel 11, so a value has a meaning only
         // together with the kernel number.
         return p.polynomial_degree == 6 && p.r == 1.0 && p.gamma == 1.0;
       }},
      {"kernel 9", "Kernel: 9\n",
       [](const GlobalParameters &p) { return p.polynomial_degree == 4; }},
      {"kernel 10", "Kernel: 10\n",
       [](const GlobalParameters &p) {
         // For kernel 10, polynomial_degree holds the Boolean "Use minimum (SMITH-WATERMAN)": 1 by
         // default, and 0 in the next row, where the file says false.
         return p.gamma == 0.33 && p.r == 1.33 && p.polynomial_degree == 1;
       }},
      {"kernel 10 without minimum", "Kernel: 10\nUse minimum (SMITH-WATERMAN): false\n",
       [](const GlobalParameters &p) { return p.polynomial_degree == 0; }},
      {"kernel 11", "Kernel: 11\nk (WILDCARD): 2\n",
       [](const GlobalParameters &p) { return p.polynomial_degree == 2 && p.r == 1.0; }},
      {"kernel 13 reads no kernel key", "Kernel: 13\nPolynomial degree: 9\n",
       [](const GlobalParameters &p) { return p.polynomial_degree == 1 && p.gamma == 1.0; }},
      {"negative kernel reads no kernel key", "Kernel: -1\n",
       [](const GlobalParameters &p) { return p.polynomial_degree == 1; }},
      {"switch spelt differently", "Evaluate with AdaBoost.EEC: true\n",
       [](const GlobalParameters &p) { return p.evaluate_with[LEARNER_ADABOOST_ECC]; }},
      {"table spelling is not a key", "Evaluate with AdaBoost.ECC: true\n",
       [](const GlobalParameters &p) { return !p.evaluate_with[LEARNER_ADABOOST_ECC]; }},
      {"ML-k'sNN switch", "Evaluate ML with ML-k'sNN: true\nEvaluate ML with ML-ksNN: true\n",
       [](const GlobalParameters &p) { return p.evaluate_ml_with[ML_ML_KSNN]; }},
      {"ML-ksNN is not a key", "Evaluate ML with ML-ksNN: true\n",
       [](const GlobalParameters &p) { return !p.evaluate_ml_with[ML_ML_KSNN]; }},
      {"external multi-label switch", "Evaluate ML with Label Powerset: true\n",
       [](const GlobalParameters &p) { return p.evaluate_ml_with_external[ML_EXT_LABELPOWERSET]; }},
      {"external switch", "Evaluate with PURF: true\nEvaluate with NoisyForest: true\n",
       [](const GlobalParameters &p) {
         // Both switches have the prefix "Evaluate with", yet they land in different arrays: the
         // name alone decides whether it is an external classifier or one of the learner table.
         return p.evaluate_with_external[EXTERNAL_PURF] && p.evaluate_with[LEARNER_NOISYFOREST];
       }},
  };
  for (const RecordCase &c : cases) {
    SCOPED_TRACE(c.label);
    // TRIALS outlives each load, so a value left by the row before could satisfy the check. The
    // rows that look at it expect 1 or 5, so 0 shows whether this load set it.
    TRIALS = 0;
    const Loaded loaded = ReadKeys(c.lines);
    EXPECT_TRUE(c.check(loaded.p));
  }
}

// A field written by two keys keeps a value read from the file when the later key
// is missing: the later key's default does not overwrite it.
TEST(ReadParameterKeys, ALaterKeysDefaultKeepsTheValueRead) {
  // The rows cover the first key alone, the second alone and both together; with both, the key
  // read later wins. Kernel 8 shows it with three sources for r: the default is 1.0, "R: 2.5"
  // replaces it and survives a missing "Gamma (SPECTRUM)", and "Gamma (SPECTRUM): 3" replaces it
  // again.
  const RecordCase cases[] = {
      {"second chances, first key", "Second chances: 7\n",
       [](const GlobalParameters &p) { return p.second_chances == 7; }},
      {"second chances, second key", "MABUSE FS second chances: 4\n",
       [](const GlobalParameters &p) { return p.second_chances == 4; }},
      {"second chances, both", "Second chances: 7\nMABUSE FS second chances: 4\n",
       [](const GlobalParameters &p) { return p.second_chances == 4; }},
      {"BalanceCascade s_i", "BalanceCascade s_i: 9\n",
       [](const GlobalParameters &p) { return p.balancecascade_s_i == 9; }},
      {"EasyEnsemble s_i", "BalanceCascade s_i: 9\nEasyEnsemble s_i: 3\n",
       [](const GlobalParameters &p) { return p.balancecascade_s_i == 3; }},
      {"sampling with replacement", "Sampling with replacement: false\n",
       [](const GlobalParameters &p) { return !p.sampling_with_replacement; }},
      {"sampling with replacement, second key",
       "Sampling with replacement: false\nML-k'sNN sampling with replacement: true\n",
       [](const GlobalParameters &p) { return p.sampling_with_replacement; }},
      {"R for kernel 8", "Kernel: 8\nR: 2.5\n",
       [](const GlobalParameters &p) { return p.r == 2.5; }},
      {"R and the kernel key", "Kernel: 8\nR: 2.5\nGamma (SPECTRUM): 3\n",
       [](const GlobalParameters &p) { return p.r == 3.0; }},
      {"R for kernel 10", "Kernel: 10\nR: 2.5\n",
       [](const GlobalParameters &p) { return p.r == 2.5; }},
      {"R for kernel 11", "Kernel: 11\nR: 2.5\n",
       [](const GlobalParameters &p) { return p.r == 2.5; }},
  };
  for (const RecordCase &c : cases) {
    SCOPED_TRACE(c.label);
    const Loaded loaded = ReadKeys(c.lines);
    EXPECT_TRUE(c.check(loaded.p));
  }
  // The echo keeps both lines: the second one shows its default.
  const Loaded loaded = ReadKeys("Second chances: 7\n");
  EXPECT_NE(loaded.echo.find("Second chances = 7\n"), std::string::npos);
  // For such a field the last echo line is not the value in force: the record holds 7 here while
  // this line reports 2. The mark says only that this key was missing.
  EXPECT_NE(loaded.echo.find("MABUSE FS second chances = 2 (*)\n"), std::string::npos);
}

TEST(ReadParameterKeys, KNNKIsEchoedTwice) {
  const Loaded loaded = ReadKeys("");
  const size_t first = loaded.echo.find("k-NN k = 10 (*)\n");
  // Stops the test if the first line is absent, because its position is where the next search
  // starts. Starting there also proves the order, 10 before 3.
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(loaded.echo.find("k-NN k = 3 (*)\n", first), std::string::npos);
}

TEST(MinimumDistanceFactorDefault, GivesADefinedValueForEveryProbability) {
  // An infinite, nan or too large quotient has no int value, and converting it directly is
  // undefined in C++. The function therefore has to sort these cases out first: 2 / 0.0 is plus
  // infinity and gives INT_MAX, 2 / -0.0 is minus infinity and gives INT_MIN, 2 / 1e-300 is far
  // above the int range, and nan gives 0.
  const struct {
    double probability;
    int expected;
  } cases[] = {
      {0.25, 8},  // 2 / 0.25 = 8
      {0.3, 6},   // 2 / 0.3 = 6.67, truncated toward zero
      {-0.5, -4}, {0.0, INT_MAX}, {-0.0, INT_MIN}, {1e-300, INT_MAX}, {std::nan(""), 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.probability);
    EXPECT_EQ(MinimumDistanceFactorDefault(c.probability), c.expected);
  }
}

// The default that cannot be an int is used with a warning; a value from the file
// is used silently.
TEST(ReadParameterKeys, WarnsWhenTheMinimumDistanceFactorHasNoIntDefault) {
  // In the second row the probability is 0 as well, but the factor is in the file, so no warning
  // may appear. The warning thus depends on whether the key was found, not just on the default
  // that was computed.
  const struct {
    const char *lines;
    const char *output;
  } cases[] = {
      {"Subpopulations CHC initialization probability: 0\n",
       "WARNING: Subpopulation CHC minimum distance factor: 2.0 / 0.000000 is not an int, using "
       "2147483647\n2147483647\n"},
      {"Subpopulations CHC initialization probability: 0\n"
       "Subpopulation CHC minimum distance factor: 3\n",
       "3\n"},
      {"", "8\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.lines);
    // The child's output holds the warning and then the printed number, because ReadKeys is
    // finished before printf writes. One comparison covers both the text and the value.
    const ChildResult result = RunInChild(
        [&] { printf("%d\n", ReadKeys(c.lines).p.subpopulation_chc_minimum_distance_factor); });
    EXPECT_EQ(result.output, c.output);
  }
}

// ---------------------------------------------------------------------------
// Whole loads: fatal paths and the golden echoes.

struct LoadResult {
  ChildResult child;
  // The contents of the file the record's output_file wrote to, not its path. Messages to the
  // console are in child.output, so a test can tell which text went where.
  std::string output_file;
};

// Loads `text` in a child process with LoadGlobalParameters and the given tag.
LoadResult LoadInChild(const std::string &text, const char *tag = "multi-label") {
  TempDir dir;
  const std::string parameters = dir.Write("p.params", text);
  const std::string output = dir.path() + "/out.txt";
  LoadResult result;
  // The load can end the process, for example on a wrong tag, so it runs in a child. The file is
  // read afterwards by the parent, which also shows what was echoed before a fatal end.
  result.child = RunInChild([&] {
    // Static storage keeps the record off the stack and starts it at zero, before the load fills
    // it.
    static GlobalParameters p;
    p.output_file = fopen(output.c_str(), "w");
    LoadGlobalParameters(&p, parameters.c_str(), tag);
  });
  result.output_file = ReadFile(output);
  return result;
}

// Reads an expected echo from tests/core/data. A change to a key, a default, a number format or
// the order of reading changes these files too, so they must be updated along with it.
std::string Golden(const char *name) {
  return ReadFile(std::string(WORKBENCH_SOURCE_DIR) + "/tests/core/data/" + name);
}

TEST(LoadGlobalParameters, DefaultEchoMatchesTheGoldenFile) {
  const LoadResult result = LoadInChild("Program: multi-label\n");
  EXPECT_EQ(result.child.status, 0);
  const char warning[] = "WARNING: no method is switched on\n";
  EXPECT_EQ(result.child.output, warning);
  const std::string golden = Golden("default-echo.txt");
  // Must come before the checks that cut pieces out of the text: substr throws when its start lies
  // past the end.
  ASSERT_FALSE(golden.empty());
  // The warning that no method is switched on goes to both places, the console and the end of the
  // output file. The golden file holds the echo alone, so the warning is added here.
  EXPECT_EQ(result.output_file, golden + warning);
  // Heading (107 bytes), 1,531 default lines, two closing rules (164 bytes).
  EXPECT_EQ(golden.compare(0, 107, "Parameters (* = default)\n" + golden.substr(25, 82)), 0);
  // Each default line ends with the mark and a newline, so counting that ending counts the lines.
  // The mark in the heading is followed by other text and is not counted.
  size_t defaults = 0;
  for (size_t at = golden.find(" (*)\n"); at != std::string::npos;
       at = golden.find(" (*)\n", at + 1))
    defaults++;
  // This is the number of echoed lines, not of different keys: "k-NN k" is read twice and adds
  // two. A new key with a default raises the number.
  EXPECT_EQ(defaults, 1531u);
}

// Each loader type, a kernel with its keys, a switch of each array, a text, a
// field of two keys, the computed and converted values, and correction lines.
const char kNonDefaultParameters[] =
    "Program: multi-label\n"
    "Data directory: \"/srv/data\"\n"
    "Seed: 42\n"
    "Sparse format: true\n"
    "Verbose: 2\n"
    "Precision for zero: 1e-3\n"
    "Classifier: c4.5\n"
    "Margin method: Nearest Neighbor Enemy Distance\n"
    "HBoost models: \"0123456789\"\n"
    "Kernel: 10\n"
    "Mu (SMITH-WATERMAN): 0.5\n"
    "Use minimum (SMITH-WATERMAN): false\n"
    "R: 2.5\n"
    "Evaluate with AdaBoost.EEC: true\n"
    "Evaluate with NoisyForest: true\n"
    "Evaluate with OneVsAll: true\n"
    "Evaluate ML with ML-k'sNN: true\n"
    "Evaluate ML with DiscreteAdaBoost.MH: true\n"
    "Evaluate ML with Label Powerset: true\n"
    "Second chances: 7\n"
    "Nodes: 50\n"
    "Angle step: 0\n"
    "Time all: true\n"
    "Inner time limit: 3600\n"
    "k-NN k: 5\n"
    "Ensemble method: AdaC2\n"
    "T: 10\n"
    "Instance selection algorithm: RNN\n"
    "Subpopulations CHC initialization probability: 0.3\n";

// The margin method named in the file is the ninth entry of a table whose count is 8, so it is
// reported as unknown. The second line comes from the consistency corrections. The warning about
// no method being switched on is absent, because the file switches several on.
const char kNonDefaultWarnings[] =
    "WARNING: Unknown value \"Nearest Neighbor Enemy Distance\" for \"Margin method\", using "
    "\"Normalized Votes Difference\"\n"
    "Votes evaluator and boosting learner must be the same, CORRECTED\n";

TEST(LoadGlobalParameters, NonDefaultEchoMatchesTheGoldenFile) {
  const LoadResult result = LoadInChild(kNonDefaultParameters);
  EXPECT_EQ(result.child.status, 0);
  EXPECT_EQ(result.child.output, kNonDefaultWarnings);
  const std::string golden = Golden("nondefault-echo.txt");
  ASSERT_FALSE(golden.empty());
  // Nothing is appended here, unlike in the default test: all that the load writes to its output
  // file must already be in the golden file.
  EXPECT_EQ(result.output_file, golden);
}

// A parameter file edited on Windows reads exactly like its Unix twin.
TEST(LoadGlobalParameters, CarriageReturnLineEndsReadLikeNewlines) {
  std::string crlf;
  for (const char *c = kNonDefaultParameters; *c != '\0'; c++) {
    // The carriage return goes in before the newline is copied, so each line ends in the pair that
    // Windows editors write.
    if (*c == '\n') crlf += '\r';
    crlf += *c;
  }
  const LoadResult result = LoadInChild(crlf);
  EXPECT_EQ(result.child.status, 0);
  // The same texts are expected without change, so no carriage return may slip into the quoted
  // value of the unknown margin method.
  EXPECT_EQ(result.child.output, kNonDefaultWarnings);
  EXPECT_EQ(result.output_file, Golden("nondefault-echo.txt"));
}

struct FatalCase {
  const char *label;
  const char *text;
  int status;
  const char *stdout_text;
  // Tells whether the run got as far as echoing. A wrong tag must stop it before anything reaches
  // the output file, while the hybrid kernel stops it in the middle of the keys.
  bool output_written;
};

TEST(LoadGlobalParameters, TagAndKernelFailures) {
  // The message quotes the rest of the first line and then the whole line, both with their
  // newline, which explains the broken lines in the expected text. A line too short to hold a tag
  // leaves the first quote empty. The tag is compared with letter case, unlike the keys.
  const FatalCase cases[] = {
      {"other program", "Program: partlab\nSeed: 1\n", 6,
       "Expected program: multi-label Found: partlab\n (Program: partlab\n)\n"
       "Invalid arguments: Parameters not for this program\n",
       false},
      {"short first line", "Prog\n", 6,
       "Expected program: multi-label Found:  (Prog\n)\nInvalid arguments: Parameters not for "
       "this program\n",
       false},
      {"letter case of the tag", "Program: Multi-label\n", 6,
       "Expected program: multi-label Found: Multi-label\n (Program: Multi-label\n)\n"
       "Invalid arguments: Parameters not for this program\n",
       false},
      {"empty file", "", 6,
       "Expected program: multi-label Found:  ()\nInvalid arguments: Parameters not for this "
       "program\n",
       false},
      {"hybrid kernels", "Program: multi-label\nKernel: 12\n", 1,
       "Not yet implemented: Hybrid kernels\n", true},
  };
  for (const FatalCase &c : cases) {
    SCOPED_TRACE(c.label);
    const LoadResult result = LoadInChild(c.text);
    EXPECT_EQ(result.child.status, c.status);
    EXPECT_EQ(result.child.output, c.stdout_text);
    EXPECT_EQ(!result.output_file.empty(), c.output_written);
  }
  // The hybrid kernel ends the run right after "SVM Cache size" was echoed.
  const LoadResult hybrid = LoadInChild("Program: multi-label\nKernel: 12\n");
  const std::string last = "SVM Cache size = 1000000 (*)\n";
  // The sizes are unsigned, so with a shorter file the subtraction below would wrap to a huge
  // position and substr would throw.
  ASSERT_GE(hybrid.output_file.size(), last.size());
  EXPECT_EQ(hybrid.output_file.substr(hybrid.output_file.size() - last.size()), last);
  // Characters after the tag are allowed; without a tag the first line is not examined.
  EXPECT_EQ(LoadInChild("Program: multi-label, version 2\n").child.status, 0);
  // A null tag turns the check off, so even a first line without "Program:" loads normally.
  EXPECT_EQ(LoadInChild("anything\n", nullptr).child.status, 0);
}

TEST(LoadGlobalParameters, AParameterFileThatCannotBeReadEndsTheRun) {
  TempDir dir;
  const std::string missing = dir.path() + "/missing.params";
  const std::string output = dir.path() + "/out.txt";
  // The second path is a directory. On Linux, opening one for reading succeeds and only the first
  // read fails, so checking the result of fopen alone would miss it. Both cases must end with the
  // same status and message.
  for (const std::string &path : {missing, dir.path()}) {
    SCOPED_TRACE(path);
    const ChildResult result = RunInChild([&] {
      static GlobalParameters p;
      p.output_file = fopen(output.c_str(), "w");
      LoadGlobalParameters(&p, path.c_str(), "multi-label");
    });
    EXPECT_EQ(result.status, 6);
    EXPECT_EQ(result.output, "Invalid arguments: Cannot open parm file\n");
  }
}

}  // namespace
