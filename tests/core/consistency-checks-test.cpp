// The consistency checks after loading: one row per check that ends a run,
// corrects a field or warns. Each row loads a parameter file in a child process and
// compares the exit status, standard output (the messages, then the probed fields
// as the child prints them) and the correction lines that follow the echo's
// closing rules in the output file.
#include <gtest/gtest.h>

#include <string>

#include "core/parameter-file.h"
#include "support/test-support.h"

namespace {

// Prints fields of the loaded record ("name=value ...") on standard output.
using Probe = void (*)(const GlobalParameters &);

// A row is aggregate-initialised by position, so a new or moved field has to be matched in all the
// entries of kCases. Status, messages and corrections are compared exactly; the probe adds its
// text to the messages.
struct CheckCase {
  // Goes into the failure trace, which is how a failing row is told from its neighbours, since all
  // rows run inside one test.
  const char *label;
  // Appended as it stands to the two fixed lines RunCase writes, so each setting needs its own
  // closing newline. An empty string loads the fixed lines alone, as the first row does.
  const char *lines;        // the parameter file after its tag line
  // The table expects 0 for a load that passes, 6 together with an "Invalid arguments:" message
  // and 1 together with the "Not yet implemented:" one.
  int status;               // exit status of the load
  // The order counts: what the load reports comes first and the probe's line last. The "DE
  // multi-selection" row, for example, expects its warning followed by "multi=1".
  const char *messages;     // standard output: messages, then what the probe prints
  // Can be non-empty for a load that ends early, because corrections made before the failing check
  // are already in the file. "obsWagging without weights" ends with 6 and still expects
  // "Resampling => FALSE".
  const char *corrections;  // lines of the output file after the closing rules
  // A plain function pointer, so a probe has to be a lambda without captures. It prints instead of
  // returning values because the loaded record exists in the child process and the parent sees
  // just its output. Rows with a nonzero status carry nullptr, since their load never returns to
  // run it.
  Probe probe;              // fields of a load that passed, or none
};

// One rule line with its newline. RunCase searches for two of them back to back, byte for byte, so
// a change to the rule the loader writes has to be made here too, or every row stops at the
// search.
const std::string kRule =
    "\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2"
    "\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94"
    "\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80"
    "\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\n";

// Runs one row: writes the parameter file, loads it in a child that also runs the probe, then
// checks status, standard output and the tail of the output file in the parent. It has to return
// void, because ASSERT_NE leaves the function with a plain return.
void RunCase(const CheckCase &c) {
  // Attaches the label to any failure below until the function returns, so the trace of one row
  // does not carry over to the next.
  SCOPED_TRACE(c.label);
  // A directory per row, so the two files of one row cannot be mistaken for those of another. It
  // has to stay in scope until the parent has read the output file back.
  TempDir dir;
  // One method is switched on, so no row meets the warning of a run without one.
  const std::string parameters = dir.Write(
      "p.params", std::string("Program: multi-label\nEvaluate ML with ML-kNN: true\n") + c.lines);
  // Named before the child starts because both sides use it: the child opens it for writing and
  // the parent reads it afterwards.
  const std::string output = dir.path() + "/out.txt";
  // The load has to run in a child because a failing check ends the process, which would otherwise
  // take the remaining rows with it.
  const ChildResult result = RunInChild([&] {
    // Static storage starts zeroed, and as the body runs in a fresh child for each row, nothing a
    // former row loaded is left in the record.
    static GlobalParameters p;
    // Set before the load, which writes its echo and its correction lines to this stream while it
    // runs.
    p.output_file = fopen(output.c_str(), "w");
    LoadGlobalParameters(&p, parameters.c_str(), "multi-label");
    // Reached only when the load returns, so the probe sees the fields after all corrections, not
    // the values given in the file.
    if (c.probe != nullptr) c.probe(p);
  });
  // EXPECT rather than ASSERT, so a wrong status still lets the messages and corrections be
  // compared and all differences of a row show up at once.
  EXPECT_EQ(result.status, c.status);
  // Full equality, so a warning the row does not list fails it as well. That is what gives the
  // rows with empty messages their meaning: they state that the load stays silent.
  EXPECT_EQ(result.output, c.messages);
  const std::string file = ReadFile(output);
  // Searches from the end, so rules printed earlier in the echo do not matter and the last
  // adjacent pair is taken as its close.
  const size_t end = file.rfind(kRule + kRule);
  // Must stop the row here: npos plus the length of two rules wraps round to a small offset, and
  // the comparison below would then read from an arbitrary place in the file or throw.
  ASSERT_NE(end, std::string::npos);
  // Skips both rules and takes the rest. With no corrections the offset equals the file's length,
  // which substr accepts and answers with an empty string, matching "".
  EXPECT_EQ(file.substr(end + 2 * kRule.size()), c.corrections);
}

// Some rows pin the order of the checks: k 0 is refused by itself, but with MSS it becomes 1 first
// and passes. Odd Individuals are raised to even, 51 to 52, so the row that fits uses 1073741822,
// whose double is 2147483644. With 1073741823 the value would become 1073741824, whose double no
// longer fits an int.
const CheckCase kCases[] = {
    {"defaults pass silently", "", 0, "", "", nullptr},
    // 1
    {"partial cooperative selection, negative index",
     "ML instance selection algorithm: CooperativeCoevolution\n"
     "ML instance selection per label: true\n"
     "ML CC allow negative subpopulation individual index: true\n",
     6,
     "Invalid arguments: Partial cooperative selection cannot evolve with negative "
     "subpopulations\n",
     "", nullptr},
    {"partial cooperative selection, memetic mutation",
     "ML instance selection algorithm: CooperativeCoevolution\n"
     "ML instance selection per label: true\nML CC memetic mutation: 0.5\n",
     6,
     "Invalid arguments: Partial cooperative selection cannot evolve with negative "
     "subpopulations\n",
     "", nullptr},
    // 2, 18, 19
    {"MSS sets k and resampling", "Instance selection algorithm: MSS\nResampling: false\n", 0,
     "k=1 resampling=1\n", "k set to 1\nResampling => TRUE\nk => 1\n",
     [](const GlobalParameters &p) { printf("k=%d resampling=%d\n", p.k_nn_k, p.resampling); }},
    {"IB3 sets k and resampling", "Instance selection algorithm: IB3\n", 0, "k=1\n",
     "k set to 1\nResampling => TRUE\nk => 1\n",
     [](const GlobalParameters &p) { printf("k=%d\n", p.k_nn_k); }},
    {"RNN sets k and resampling", "Instance selection algorithm: RNN\nResampling: false\n", 0,
     "k=1 resampling=1\n", "k set to 1\nResampling => TRUE\n",
     [](const GlobalParameters &p) { printf("k=%d resampling=%d\n", p.k_nn_k, p.resampling); }},
    {"PSA with k 1", "Instance selection algorithm: PSA\nk-NN k: 1\n", 6,
     "Invalid arguments: Bad k for PSA\n", "", nullptr},
    {"PSA with k -1", "Instance selection algorithm: PSA\nk-NN k: -1\n", 6,
     "Invalid arguments: Bad k for PSA\n", "", nullptr},
    {"PSA with the default k", "Instance selection algorithm: PSA\n", 0, "", "", nullptr},
    // 3
    {"huge dataset without external partitioning", "Huge dataset: true\n", 6,
     "Invalid arguments: Huge dataset must be stratified\n", "", nullptr},
    // 4
    {"boosting-based selection with bagging",
     "Instance selection algorithm: BoostBased\nEnsemble method: Bagging\n", 6,
     "Invalid arguments: Boost based instance selection only implemented for AdaBoost, "
     "eFloatBoost or eMultiBoost\n",
     "", nullptr},
    {"boosting-based selection with FloatBoost",
     "Instance selection algorithm: BoostBased\nEnsemble method: FloatBoost\n"
     "Heuristic search: SBS\n",
     0, "search=3\n", "",
     [](const GlobalParameters &p) { printf("search=%d\n", p.heuristic_search); }},
    {"boosting-based selection with ReweightBoost",
     "Instance selection algorithm: BoostBased\nEnsemble method: ReweightBoost\n"
     "Heuristic search: SBS\n",
     0, "search=0\n", "",
     [](const GlobalParameters &p) { printf("search=%d\n", p.heuristic_search); }},
    // 5, 17
    {"k 1 with multi-selection", "k-NN k: 1\nMulti-selection of instances: true\n", 0,
     "WARNING: With k=1 multi-instance selection MIGHT make no sense\n"
     "WARNING: Democratic multiple-instance selection MIGHT not be implemented for this selector\n",
     "", nullptr},
    {"multi-selection with CHC",
     "Multi-selection of instances: true\n"
     "Instance selection algorithm: CHC\n",
     0, "", "", nullptr},
    // 6
    {"inputs first with random order",
     "RNN IS+FS mutation: 0.5\nIS+FS inputs first: true\nIS+FS mutation random order: true\n", 0,
     "Inputs first IGNORED if random order\n", "", nullptr},
    // 7
    {"DE multi-selection", "DE Multi-IS and k: true\n", 0,
     "WARNING: Democratic multiple-instance selection MIGHT not be implemented for this selector\n"
     "multi=1\n",
     "", [](const GlobalParameters &p) { printf("multi=%d\n", p.multi_selection_of_instances); }},
    // 8
    {"evolutionary local k with bootstrap",
     "Evolutionary local k: true\nLocal k memetic mutation ratio: 0\n"
     "Local k error estimation method: Bootstrap\nRandom sampling: true\nInstance selection: true\n"
     "External partitioning approach: true\nFeature selection: true\n"
     "Multi-selection of instances: true\n",
     0, "0 0 0 0 0 folds=2\n", "",
     [](const GlobalParameters &p) {
       // The file turns all five switches on and the load must turn them off without a message.
       // Bootstrap gives 2 folds, against 10 in the leave-one-out row. The ratio of 0 in the file
       // gets the row past the memetic check, which refuses the same key on its own.
       printf("%d %d %d %d %d folds=%d\n", p.random_sampling, p.instance_selection,
              p.external_partitioning_approach, p.feature_selection, p.multi_selection_of_instances,
              p.folds_for_training_error_estimation);
     }},
    {"evolutionary local k with leave one out",
     "Evolutionary local k: true\nLocal k memetic mutation ratio: 0\n"
     "Local k error estimation method: Leave One Out\nReevaluate individuals each generation: "
     "true\n",
     0, "reevaluate=0 folds=10\n", "",
     [](const GlobalParameters &p) {
       // The file asks for reevaluation, so the 0 shows that the load cleared it; no message says
       // so, and the probe is the only evidence.
       printf("reevaluate=%d folds=%d\n", p.reevaluate_individuals_each_generation,
              p.folds_for_training_error_estimation);
     }},
    {"evolutionary local k with memetic CHC", "Evolutionary local k: true\n", 6,
     "Invalid arguments: No memetic mutation with CHC or SS genetic algorithms\n", "", nullptr},
    {"evolutionary local k with memetic GGA",
     "Evolutionary local k: true\nEvolutionary scheme: GGA\n", 0, "", "", nullptr},
    // 9
    {"evolutionary local k with instance selection",
     "Evolutionary local k+IS: true\nAdd IS mutation: 0.1\nDROP3 mutation: 0.2\n"
     "Evolutionary local k: true\nLocal k memetic mutation ratio: 0\n",
     0, "0 0 0\n", "",
     [](const GlobalParameters &p) {
       // With both evolutionary keys on, the variant with instance selection wins and the plain
       // one is cleared. The mutations given as 0.1 and 0.2 must come back as exactly 0, since %g
       // would print any remainder.
       printf("%d %g %g\n", p.evolutionary_local_k, p.add_is_mutation, p.drop3_mutation);
     }},
    {"evolutionary and optimal local k",
     "Optimal local k: true\nEvolutionary local k: true\nLocal k memetic mutation ratio: 0\n", 6,
     "Invalid arguments: Evolutionary and optimal local k incompatible\n", "", nullptr},
    // 10
    {"optimal local k minimum", "Optimal local k: true\nMinimum local k: 0\n", 6,
     "Invalid arguments: Optimal local k minimum must be at least 1\n", "", nullptr},
    {"optimal local k switches off",
     "Optimal local k: true\nPopulate for optimal k: true\n"
     "Feature selection: true\n",
     0, "0 0\n", "",
     [](const GlobalParameters &p) {
       // Both fields are set to true in the file and cleared silently, so without this probe the
       // row would pass even if the load left them on.
       printf("%d %d\n", p.populate_for_optimal_k, p.feature_selection);
     }},
    // 11
    {"auROC margin weight", "Performance measure: auROC\nLocal k alpha margin: 0.5\n", 0,
     "For auROC estimation margin weight is set to 0\nmargin=0\n", "",
     [](const GlobalParameters &p) { printf("margin=%g\n", p.local_k_alpha_margin); }},
    // 12
    {"weighted symmetric k-NN", "Symmetric k-NN: true\nk-NN with weighted votes: true\n", 6,
     "Invalid arguments: Weighted votes and symmetric k-NN are incompatible\n", "", nullptr},
    // 13
    {"use all data", "Use all data: true\nFeature selection: true\nInstance selection: true\n", 0,
     "0 0\n", "",
     [](const GlobalParameters &p) {
       // Using all the data overrides both selections requested in the file, again without a
       // message.
       printf("%d %d\n", p.feature_selection, p.instance_selection);
     }},
    // 14, 15
    {"CHC wrapper other than k-NN", "CHC wrapper: C4.5\n", 0, "cv=0\n", "",
     [](const GlobalParameters &p) {
       // The file never mentions this field: choosing a wrapper other than k-NN is enough to clear
       // it. The next row adds CHC as the selector and meets a warning instead.
       printf("cv=%d\n", p.democratic_evaluation_of_threshold_with_cv);
     }},
    {"CHC wrapper and votes evaluator differ",
     "CHC wrapper: C4.5\nInstance selection algorithm: CHC\n", 0,
     "WARNING: CHC wrapper and votes evaluator differ\n", "", nullptr},
    // 16, 25
    {"huge dataset partitions randomly",
     "Huge dataset: true\nExternal partitioning approach: true\nInternal partitioning method: "
     "Board\n"
     "External partitioning method: Equal\nThreshold evaluation iterations: 5\n"
     "Update w iterations: 4\n",
     0, "0 0 1 1\n", "",
     [](const GlobalParameters &p) {
       // Board and Equal are both replaced by method 0, and the 5 and 4 iterations both drop to 1.
       // The external approach is switched on in the file because a huge dataset without it is
       // refused.
       printf("%d %d %d %d\n", p.internal_partitioning_method, p.external_partitioning_method,
              p.threshold_evaluation_iterations, p.update_w_iterations);
     }},
    // 20, 32
    {"random selection with bagging",
     "Instance selection algorithm: RANDOM\nEnsemble method: Bagging\n", 6,
     "Invalid arguments: Random algorithm only make sense with boosting\n", "", nullptr},
    {"bagging with T 1", "Ensemble method: Bagging\nResampling: false\n", 0,
     "WARNING: Ensemble method makes no sense with T = 1 and no partitions, IGNORED\n"
     "ensemble=0 resampling=1\n",
     "Resampling => TRUE (bagging method)\n",
     [](const GlobalParameters &p) {
       // Two effects in two places: the ensemble is dropped with a warning on standard output, yet
       // bagging has still forced resampling on and logged that in the output file.
       printf("ensemble=%d resampling=%d\n", p.ensemble_method, p.resampling);
     }},
    {"obsWagging with DROP3", "Ensemble method: obsWagging\nT: 5\n", 0, "resampling=0\n",
     "Resampling => FALSE\n",
     [](const GlobalParameters &p) { printf("resampling=%d\n", p.resampling); }},
    {"obsWagging without weights",
     "Ensemble method: obsWagging\nT: 5\n"
     "Instance selection algorithm: ICF\n",
     6, "Invalid arguments: obsWagging not valid without weights\n", "Resampling => FALSE\n",
     nullptr},
    {"random subsampling", "Ensemble method: RandomSubsampling\nT: 5\nResampling: false\n", 0,
     "resampling=1\n", "Resampling => TRUE (random subsampling)\n",
     [](const GlobalParameters &p) { printf("resampling=%d\n", p.resampling); }},
    {"ensemble kept with MABUSE",
     "Ensemble method: AdaBoost\nFeature selection algorithm: MABUSE\n", 0, "ensemble=1\n", "",
     [](const GlobalParameters &p) { printf("ensemble=%d\n", p.ensemble_method); }},
    // 21
    {"consider list with MSS", "Use consider list: true\nInstance selection algorithm: MSS\n", 6,
     "Invalid arguments: Consider list only implemented for CNN, Drop3, CHC and ICF\n",
     "k set to 1\nResampling => TRUE\nk => 1\n", nullptr},
    {"consider list with obsWagging",
     "Use consider list: true\nEnsemble method: obsWagging\nT: 5\n", 6,
     "Invalid arguments: obsWagging not compatible with consider list\n", "Resampling => FALSE\n",
     nullptr},
    {"consider list turns resampling off", "Use consider list: true\n", 0,
     "Resampling => FALSE (consider list is true)\nresampling=0\n", "",
     [](const GlobalParameters &p) { printf("resampling=%d\n", p.resampling); }},
    {"consider list with partitioning",
     "Use consider list: true\nInternal partitioning approach: true\n", 6,
     "Resampling => FALSE (consider list is true)\n"
     "Invalid arguments: Consider list and partitioning approach are incompatibles\n",
     "", nullptr},
    // 22
    {"ICF filters noise", "Instance selection algorithm: ICF\nFilter noise: false\n", 0,
     "filter=1\n", "", [](const GlobalParameters &p) { printf("filter=%d\n", p.filter_noise); }},
    // 23
    {"individuals 51", "Individuals: 51\n", 0, "52\n", "",
     [](const GlobalParameters &p) { printf("%d\n", p.individuals); }},
    {"individuals 1", "Individuals: 1\n", 0, "2\n", "",
     [](const GlobalParameters &p) { printf("%d\n", p.individuals); }},
    {"individuals 0", "Individuals: 0\n", 0, "0\n", "",
     [](const GlobalParameters &p) { printf("%d\n", p.individuals); }},
    // The largest int is not made even (no overflow), and is then refused: a
    // population with its offspring would not fit an int.
    {"individuals at the largest int", "Individuals: 2147483647\n", 6,
     "Invalid arguments: Individuals x Generations overflows an int\n", "", nullptr},
    // 24
    {"FloatBoost with internal partitioning",
     "Internal partitioning approach: true\nEnsemble method: FloatBoost\n", 0,
     "WARNING: eFloatBoost does not use internal partitioning for weight updating\n", "", nullptr},
    // 26, 27, 28
    {"add k with replacement", "Add k neighbors: 2\nBoosting resampling method: WithReplacement\n",
     6, "Invalid arguments: Add k and sampling with replacement are incompatible\n", "", nullptr},
    {"reweighting", "Ensemble implementation: Reweighting\n", 6,
     "Invalid arguments: Reweighting not yet implemented\n", "", nullptr},
    {"validation data", "Use validation data for votes threshold: true\n", 6,
     "Invalid arguments: Use of validation data not yet implemented\n", "", nullptr},
    // 29, 30
    {"undersampling with EasyEnsemble",
     "Ensemble method: EasyEnsemble\nT: 5\nRandom undersampling: true\n"
     "Random undersampling for training: true\n",
     0,
     "Random undersampling deactivated for BalanceCascade, EasyEnsemble or AsymmetricAdaBoost\n"
     "0 1\n",
     "",
     [](const GlobalParameters &p) {
       // Only the first switch is cleared for EasyEnsemble, so undersampling for training survives
       // as 1. The next row, without that ensemble, expects the reverse.
       printf("%d %d\n", p.random_undersampling, p.random_undersampling_for_training);
     }},
    {"undersampling before training",
     "Random undersampling: true\nRandom undersampling for training: true\n", 0, "1 0\n", "",
     [](const GlobalParameters &p) {
       // With both switches on and no such ensemble, undersampling beforehand wins and the one for
       // training is cleared silently, giving "1 0".
       printf("%d %d\n", p.random_undersampling, p.random_undersampling_for_training);
     }},
    // 31
    {"GA evaluated by k-NN", "Feature selection algorithm: GA\nEvaluator: k-NN\n", 6,
     "Invalid arguments: LoadGlobalParameters: Inconsistency between learner and evaluator\n\n", "",
     nullptr},
    {"GA evaluated by C4.5", "Feature selection algorithm: GA\n", 0, "", "", nullptr},
    {"GA evaluated beyond C4.5", "Feature selection algorithm: GA\nEvaluator: MLP\n", 0, "", "",
     nullptr},
    // 33
    {"votes evaluator replaces the boosting learner", "T: 5\nVotes evaluator learner: C4.5\n", 0,
     "classifier=2\n", "",
     [](const GlobalParameters &p) { printf("classifier=%d\n", p.classifier_2); }},
    {"votes evaluator replaced aloud", "T: 5\nVotes evaluator learner: C4.5\nVerbose: 1\n", 0,
     "Votes evaluator and boosting learner must be the same, CORRECTED\n", "", nullptr},
    // 34
    {"geometric and harmonic mean",
     "Coefficient as geometric mean: true\nCoefficient as harmonic mean: true\n", 0,
     "WARNING: Geometric mean and harmonic mean cannot be both true\n", "", nullptr},
    // 35
    {"training set size with feature selection",
     "Maximum training set size: 10\nFeature selection: true\n", 1,
     "Not yet implemented: More than one training set for feature selection\n", "", nullptr},
    // 36
    {"ML-kNN k 0", "ML-kNN k: 0\n", 6, "Invalid arguments: ML-kNN k <= 0\n", "", nullptr},
    // Values no method can work with, each refused by its key.
    {"k-NN k 0", "k-NN k: 0\n", 6, "Invalid arguments: k-NN k <= 0\n", "", nullptr},
    {"k-NN k 0 with MSS is set to 1 first", "k-NN k: 0\nInstance selection algorithm: MSS\n", 0,
     "k=1\n", "k set to 1\nResampling => TRUE\nk => 1\n",
     [](const GlobalParameters &p) { printf("k=%d\n", p.k_nn_k); }},
    {"ML-kNN s negative", "ML-kNN s: -0.5\n", 6,
     "Invalid arguments: ML-kNN s < 0 or not a number\n", "", nullptr},
    {"ML-kNN s not a number", "ML-kNN s: nan\n", 6,
     "Invalid arguments: ML-kNN s < 0 or not a number\n", "", nullptr},
    {"ML-kNN s 0", "ML-kNN s: 0\n", 0, "", "", nullptr},
    // 2 x 1,073,741,824 x 1 = 2^31 does not fit; 2 x 1,073,741,823 x 1 does.
    {"individuals and generations overflow", "Individuals: 1073741824\nGenerations: 1\n", 6,
     "Invalid arguments: Individuals x Generations overflows an int\n", "", nullptr},
    {"individuals and generations fit", "Individuals: 1073741822\nGenerations: 1\n", 0, "", "",
     nullptr},
    {"population and inner generations overflow",
     "Population size: 100000\nEvolutionary self-training inner generations: 20000\n", 6,
     "Invalid arguments: Population size x Evolutionary self-training inner generations "
     "overflows an int\n",
     "", nullptr},
    {"MASSIVE drops more labelsets than it has", "Massive drop minimum percentage: 1.5\n", 6,
     "Invalid arguments: Massive drop minimum percentage must lie between 0 and 1\n", "",
     nullptr},
    {"MASSIVE drops every labelset", "Massive drop minimum percentage: 1\n", 0, "", "", nullptr},
};

// A single test covers the whole table, so a new check needs just a new row in kCases.
TEST(ApplyConsistencyChecks, EachCheckEndsCorrectsOrWarns) {
  // A fatal failure leaves RunCase but not this loop, so the rows after a broken one are still
  // checked.
  for (const CheckCase &c : kCases) RunCase(c);
}

}  // namespace
