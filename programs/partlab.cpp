// The semi-supervised multi-label experiment program: partlab [-n] problem parameters output.
#include "core/error.h"
#include "programs/start-up.h"

int main(int argc, char **argv) {
  static GlobalParameters parameters;
  StartUp(argc, argv, PROGRAM_PARTLAB, &parameters);
  OnErrorExit(kNotYetImplemented,
              "Reading the datasets and running the semi-supervised experiment");
}
