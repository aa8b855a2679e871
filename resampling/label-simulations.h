// Simulations of damaged label sets in a training set: missing labels (relevant
// labels removed), noisy labels (labels flipped) and partial multi-label candidates
// (false labels added). Each works in place on the ascending label lists of a
// multi-label dataset, draws from the process-wide random() stream with the
// system's uniform rule, and keeps every list ascending.
#pragma once

// Removes relevant labels: every label of an instance with two or more labels is
// removed with probability `ratio` (one draw per label, the last label moving into
// the removed one's place and drawing next), but no instance loses its last label.
// Returns the labels removed divided by the relevant labels before the call
// (0 when there were none).
double MissLabels(int **labels, int *n_labels, int instances, double ratio);

// Flips every label flag of every instance with probability `ratio` (one draw per
// label in label order) and rebuilds the lists; an instance left without labels
// gets one label drawn uniformly. A failed list allocation ends the run with status
// 4 and "NoiseLabels: labels[i]".
void NoiseLabels(int **labels, int *n_labels, int label_count, int instances, double ratio);

// Adds (int)(R x ratio) false relevant labels at random (instance, label) pairs, R
// being the number of relevant labels, with at most ten times that many draws (a
// draw that meets a relevant pair is spent), then rebuilds every list; an instance
// without labels gets one label drawn uniformly. Failures end the run with status 4
// ("NoiseLabels: labels[i]" or the integer-matrix messages).
void PartialMultiLabelSimulate(int **labels, int *n_labels, int label_count, int instances,
                               double ratio);
