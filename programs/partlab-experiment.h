// The experiment of the `partlab` program after its start-up.
#pragma once

#include <ctime>

#include "programs/start-up.h"

struct GlobalParameters;

// Runs one semi-supervised experiment on the problem of `operands` with the loaded
// option record
// (params->output_file open, random generators seeded): reads, standardises,
// shuffles, describes and checks "<problem>.train" and "<problem>.gen" as the
// multi-label program does; re-seeds random() and rand() with "Semi-supervised
// seed"; hides the labels of a "Semi-supervised ratio" share of the training
// instances; labels them again with "Semi-supervised multi-label method"; removes
// the instances still hidden ("Removed %d unlabeled instances"); evaluates every
// switched-on method on the test set with k = "ML-kNN k"; and ends the output file
// with "@Total time: %ld" and "@Ok". Every failure ends the run through
// OnErrorExit, so the output file then never ends with "@Ok". A "Semi-supervised
// ratio" outside [0, 1] (or not a number) is refused before the datasets are read
// (status 6). When no training instance is left to learn from, the run ends with
// status 8, "No labeled training instances left". Options whose subsystem is not
// part of this build end the run with status 1, "Not yet implemented: <option or
// method>".
void RunPartlabExperiment(GlobalParameters *params, const ProgramOperands &operands,
                          time_t start_time);
