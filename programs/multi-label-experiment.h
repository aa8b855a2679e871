// The experiment of the `multi-label` program after its start-up.
#pragma once

#include <ctime>

struct GlobalParameters;

// Runs one experiment on the problem `problem` with the loaded option record
// (params->output_file open, random generators seeded): finds and reads
// "<problem>.train" and "<problem>.gen" (under "." first, then under
// $HOME/<Data directory>), standardises, shuffles and describes them, applies the
// switched-on label simulations, resampling and selections, rejects NaN or
// infinite values and instances without labels (status 8), evaluates every
// switched-on method and ends the output file with "@Total time: %ld" (seconds
// since start_time) and "@Ok", then closes it. Every failure ends the run through
// OnErrorExit; the output file then never ends with "@Ok". A missing training file
// ends it with status 3 "Training file not found", a missing test file with status
// 3 "Test file not found". Options whose subsystem is not part of this build end
// the run with status 1, "Not yet implemented: <option or method>".
void RunMultiLabelExperiment(GlobalParameters *params, const char *problem, time_t start_time);
