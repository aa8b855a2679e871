// Joint instance and feature selection: the individual of n instance genes (0
// dropped, a count above 0 selected) followed, when "Feature selection" is on, by
// f feature genes (0 off), and its fitness: "Classification weight" x the wrapper's
// measure plus weighted instance, feature and joint reductions.
//
// Example: with the default weights (0.5 and three zeros) the fitness is half the
// measure, whatever the reductions.
#pragma once

struct GlobalParameters;

// The fitness of a measure x for si of n instances and sf of f features. The joint
// reduction R = 1 - (si/n)(sf/f), the instance reduction 1 - si/n and the feature
// reduction 1 - sf/f, each flattened to tanh(10 a R)/tanh(10 a) by its
// "Exponential reduction ..." key (a = exp(-0.025 x size)); a flattening too weak
// to compute (a vanishing) leaves R as it is, its limit. R goes to *reduction, the
// weighted joint term to *joint_term when given. A count of 0 for n or f reads as
// nothing reduced.
double Fitness(const GlobalParameters *params, int sf, int f, int si, int n, double *reduction,
               double x, double *joint_term = nullptr);

// Trains the "CHC wrapper" learner on the selected instances and features,
// classifies all n training instances and returns the Fitness of its "Performance
// measure" (Accuracy, GMean, Kappa, RecallMacro, RecallMacroGMean, F1 or CEN; any
// other ends the run with status 1). An individual without a selected instance or
// feature scores 0 and counts no evaluation; otherwise *evaluations grows by 1.
// Instance weights end the run with status 1.
double EvaluateISFSIndividual(GlobalParameters *params, const int *individual, double *measure,
                              double *reduction, double **rows, int n, int f, const int *labels,
                              const double *weights, double *evaluations, int positive_class,
                              int **neighbors_cache, int classes, int **index);

// Leave-one-out k-NN ("CHC wrapper" k-NN only, else status 1) of every instance
// over the instances the individual selects and all features: over the neighbour
// cache with "IS+FS use cache" (with "k-NN with weighted votes" and the distance
// scale), else by distance. The rates of the class of interest and of the others go
// to *tp_rate and *tn_rate (0 for a class without instances); returns the weight of
// the correct instances, or their fraction without weights (0 for n < 1).
double EvaluateISFS2ClassError(const GlobalParameters *params, const int *individual, int n,
                               int f, const int *labels, const double *weights, double *tp_rate,
                               double *tn_rate, double **rows, int positive_class,
                               int **neighbors_cache, int classes, const double *scale,
                               int **index);
