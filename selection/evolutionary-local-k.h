// The evolutionary local k: a genetic search for one k per training instance (gene
// 0 = instance not selected), scored by an estimate of k-NN accuracy with those
// local k values (the k of the nearest selected instance), a regularisation term
// and the mean margin of the votes; and the evaluations it uses: the full one, the
// partial one that re-scores only the instances depending on one changed gene, and
// the one on an artificial SMOTE-style population.
//
// The regularisation of a k is 0 for every k (no accuracy-by-k table is kept), so
// "Local k alpha regularization" has no effect. The evaluation state (fold order,
// artificial population) belongs to the training set it was made for and is made
// again for another; calls are serialised.
#pragma once

struct GlobalParameters;

// The search (no caller in the programs). `best` (n ints) receives the best
// individual. The neighbour cache is built when `cache` and `build` are set and "CHC
// wrapper" is k-NN, and released at the end when `cache` and `release` are set;
// without one every evaluation ends the run (status 1). `scheme` (CHCGA, SSGA,
// SSMA, GGA) makes the offspring and decides the replacement (GGA: the offspring
// take over; else the best of all) and the restarts (CHCGA, which then mates from
// the first threshold again). Writes "Minimum k", "Maximum k", "k-NN k" and
// (below 1) "Local k lambda" into the record. With "Verbose" above 0 it writes the
// "@kNN with local k best ..." and "@kNN with k = ..." lines and returns.
void EvolutionaryLocalK(GlobalParameters *params, int *best, double **rows, int n,
                        const int *labels, const double *accuracy_weights, int build, int release,
                        int cache, int features, int *generation, double *evaluations,
                        int classes, int positive_class, int scheme, const double *weights,
                        int **index);

// The fitness of an individual: "Local k alpha accuracy" x accuracy + "Local k alpha
// regularization" x regularisation + "Local k alpha margin" x margin, estimated by
// "Local k error estimation method" over the neighbour rows (every method of the
// table; auROC is refused). The three scores go through their addresses.
double EvaluateLocalKIndividual(GlobalParameters *params, const int *individual, double **rows,
                                int n, const int *labels, const double *accuracy_weights,
                                int positive_class, int **neighbors_cache, int features,
                                int classes, double *accuracy, double *regularization,
                                double **distance_cache, double *margin, const double *weights,
                                int **index);

// BLX-0.5 of every gene, clamped to ["Minimum local k", "Maximum local k"].
void Crossover(const GlobalParameters *params, int *child1, int *child2, const int *parent1,
               const int *parent2, int n);

// Each gene, with probability p, becomes (int)(low + u (high - low)).
void RandomIntegerMutation(int *individual, int n, int low, int high, double p);

// The number of positions where two individuals differ.
int PseudoHammingDistance(const int *a, const int *b, int n);

// Tries share x n random genes: each is set to `default_value`, then to every value
// low .. high in a random order, re-scored partially; it keeps the best (later
// values win ties). Adds the evaluations spent, in full-evaluation units, to
// *evaluations and returns them.
double MemeticIntegerMutation(GlobalParameters *params, int *individual, int n, int low, int high,
                              double **rows, double share, const double *accuracy_weights,
                              const int *labels, int **neighbors_cache, int features, int classes,
                              int positive_class, double *evaluations, double **distance_cache,
                              int default_value, const double *weights, int **index);

// k-FOLDCV (one fold order per training set) or "Artificial Data" score of an
// individual. A full call (`previous` -1) sets the scores; a partial call, after
// gene `gene` changed from `previous` to its present value, updates them in place
// by re-classifying only the instances whose nearest selected instance is that
// gene. *counter grows by one per classification. Refuses accuracy weights, a
// missing cache, GMean and auROC (status 1), and the "External partitioning
// approach".
double PartialEvaluationOfLocalKIndividual(GlobalParameters *params, const int *individual,
                                           double **rows, int n, const int *labels,
                                           const double *accuracy_weights, int positive_class,
                                           int **neighbors_cache, int features, int classes,
                                           double *accuracy, double *regularization,
                                           double **distance_cache, double *margin, int previous,
                                           int gene, int *counter, const double *weights,
                                           int **index);

// Scores an individual on an artificial population made from the training set
// ("Artificial data number of neighbors", "Artificial data copies per instance"):
// each artificial instance is classified with the k of its nearest training
// instance. Full and partial calls as above.
void EvaluateWithArtificialPopulation(const GlobalParameters *params, const int *individual,
                                      double **rows, int n, const int *labels, int features,
                                      double *accuracy, double *margin, int classes, int previous,
                                      int gene, int *counter, const double *weights);

// Scores a local-k vector (gene 0: instance not selected) on a test set: every test
// instance is classified by the k-NN vote among the selected training instances
// with the k of its nearest selected one (ClassifyWithLocalK of selection/local-k.h,
// the training instances visited in a random order, so equal distances are broken
// at random). Returns the G measure (the square root of the positive class's recall
// times the other class's, a factor without instances left out; 0 when nothing is
// right and the positive class is present, 1 when it is absent) for "Performance
// measure" GMean, the accuracy otherwise; auROC ends the run with status 1,
// "Evaluate with AUC not yet implemented".
double EvaluateLocalK(const GlobalParameters *params, const int *individual, double **rows, int n,
                      const int *labels, double **test_rows, int test_n, const int *test_labels,
                      int **test_index, int features, int classes, int positive_class,
                      const double *weights, int **index);
