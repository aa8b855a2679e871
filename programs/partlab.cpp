// The semi-supervised multi-label experiment program: partlab [-n] problem parameters output.
#include <ctime>

#include "programs/partlab-experiment.h"
#include "programs/start-up.h"

int main(int argc, char **argv) {
  RestartForAShortSpin(argv);
  static GlobalParameters parameters;
  const ProgramOperands operands = StartUp(argc, argv, PROGRAM_PARTLAB, &parameters);
  RunPartlabExperiment(&parameters, operands, time(nullptr));
  return 0;
}
