// The multi-label experiment program: multi-label [-n] problem parameters output.
#include <ctime>

#include "programs/multi-label-experiment.h"
#include "programs/start-up.h"

int main(int argc, char **argv) {
  RestartForAShortSpin(argv);
  static GlobalParameters parameters;
  const ProgramOperands operands = StartUp(argc, argv, PROGRAM_MULTI_LABEL, &parameters);
  RunMultiLabelExperiment(&parameters, operands, time(nullptr));
  return 0;
}
