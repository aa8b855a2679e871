// The multi-label experiment program: multi-label [-n] problem parameters output.
#include "core/error.h"
#include "programs/start-up.h"

int main(int argc, char **argv) {
  static GlobalParameters parameters;
  StartUp(argc, argv, PROGRAM_MULTI_LABEL, &parameters);
  OnErrorExit(kNotYetImplemented, "Reading the datasets and running the experiment");
}
