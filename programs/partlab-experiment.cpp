// The experiment driver of the `partlab` program: the shared reading and checks,
// the semi-supervised steps, the evaluation loops and the closing lines.
#include "programs/partlab-experiment.h"

#include "external/ml-external.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/error.h"
#include "core/parameters.h"
#include "multilabel/test-all.h"
#include "programs/multi-label-experiment.h"
#include "programs/partlab-front.h"
#include "resampling/label-simulations.h"

void RunPartlabExperiment(GlobalParameters *params, const ProgramOperands &operands,
                          time_t start_time) {
  FILE *out = params->output_file;
  const char *problem = operands.problem;
  // A share of the instances: the hiding would otherwise hide all of them or none
  // without saying so.
  if (!(params->semi_supervised_ratio >= 0.0 && params->semi_supervised_ratio <= 1.0))
    OnErrorExit(kInvalidArguments, "Semi-supervised ratio outside [0, 1]");
  MultiLabelSet train, test;
  ReadExperimentSets(params, operands, &train, &test);
  DescribeExperimentSets(params, train, test, out, nullptr);
  if (params->simulate_missing_labels_ratio > 0) {
    const double effective = MissLabels(train.labels, train.n_labels, train.n,
                                        params->simulate_missing_labels_ratio);
    fprintf(out, "@Missing labels effective ratio: %lf\n", effective);
  }
  char *prefix = nullptr;
  if (params->save_outputs) {
    // Room for the outputs-file suffixes that the test-all loop appends.
    AllocateOrExit(&prefix, static_cast<uint32_t>(strlen(problem) + 9), "main", "outputs");
    strcpy(prefix, problem);
  }
  CheckExperimentSets(train, test);

  srandom(static_cast<unsigned>(params->semi_supervised_seed));
  srand(static_cast<unsigned>(params->semi_supervised_seed));
  SemiSuperviseDataset(train.n_labels, train.n, params->semi_supervised_ratio);
  SemiSupervisedMultiLabel(params, &train.n, &train.data, &train.labels, &train.n_labels, train.L,
                           train.features, &train.index);
  const int before = train.n;
  RemoveUnlabeledInstances(&train.data, &train.labels, &train.n_labels, &train.index, &train.n);
  fprintf(out, "Removed %d unlabeled instances\n", before - train.n);
  // Every method would learn from an empty set.
  if (train.n == 0) OnErrorExit(kNumericalError, "No labeled training instances left");

  TestAllMultiLabelClassifiers(params, test.data, test.labels, test.n_labels, train.data, train.n,
                               train.labels, train.n_labels, train.L, train.features, test.index,
                               train.index, test.n, nullptr, nullptr, nullptr, prefix,
                               params->ml_knn_k, nullptr, nullptr, nullptr, nullptr);
  TestAllExternalMultiLabelClassifiers(params, test.data, test.labels, test.n_labels, train.data,
                                       train.n, train.labels, train.n_labels, train.L,
                                       train.features, test.index, train.index, test.n, nullptr,
                                       problem, nullptr, nullptr);
  FinishExperiment(params, start_time);
  if (prefix != nullptr) FREE(prefix);
  // The datasets live until the process ends, right after this returns.
}
