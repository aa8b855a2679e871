// Logistic regression (learner "LR").
//
// A two-class model is one weight vector w with an intercept b (entry n_features of
// the vector), h(x) = 1 / (1 + e^-(w.x + b)), trained by full-batch gradient descent
// on the log-loss for a fixed number of epochs: (w, b) -= rate * mean over the
// instances of (h(x) - target) (x, 1). More classes train one
// such model per pair of classes (one-vs-one) and predict by pairwise votes.
#pragma once

struct GlobalParameters;

// The trained model. The single-learner interface allocates the record; FreeLR
// releases its weights. Weight vector k belongs to the class pair (j, i), j < i,
// k = i (i - 1) / 2 + j, in the order (0,1), (0,2), (1,2), (0,3), ...; its positive
// class (target 1) is i. With two classes the one vector has class 1 as positive.
struct LRModel {
  int count;         // n_classes (n_classes - 1) / 2 weight vectors
  double **weights;  // count rows of n_features + 1: the features', then the intercept
};

// Sets count, allocates the weights and trains every pair model on the instances
// whose subset entry is not 0 (all when subset is NULL), with the options
// "LR number of epochs" and "LR learning coefficient". The feature mask scales the
// inputs of the logistic output (a masked feature never influences an output); the
// gradient itself is not masked.
void TrainLogisticRegressionClassifier(const GlobalParameters *options, LRModel *model, int n,
                                       const int *labels, int n_features, double **data,
                                       int n_classes, const int *subset, const int *features,
                                       int **index_rows);

// Trains one weight vector w (n_features + 1 entries, the intercept last) in place
// from targets 0 or 1. With no selected instance the weights stay at 0.
void TrainLogisticRegressionClassifierFor2Classes(const GlobalParameters *options, double *w, int n,
                                                  const int *targets, int n_features, double **data,
                                                  const int *subset, const int *features,
                                                  int **index_rows);

// The logistic output of w (n_features weights and the intercept) for x: the
// intercept's output for an instance that stores no value.
double hx(const double *x, const double *w, int n_features, const int *features,
          const int *x_index);

// Two classes: class 1 when h >= 0.5, else 0, with out = (1 - h, h). More classes:
// the class with the most pairwise votes (the lowest index on equal votes), with out
// the summed pair probabilities normalised to sum 1.
int LROutput(const LRModel *model, const double *x, int n_features, int n_classes, double *out,
             const int *features, const int *x_index);

// One two-class weight vector: class 1 when h >= 0.5, else 0; *h receives the output
// when h is not NULL, and out = (1 - h, h) when out is not NULL.
int LR2ClassOutput(const double *w, const double *x, int n_features, double *out,
                   const int *features, const int *x_index, double *h = nullptr);

// The true class's score minus the best score of another class (best starting at
// -1.0); for two classes 2h - 1 for class 1 and 1 - 2h for class 0.
double LRMargin(const LRModel *model, const double *x, int n_features, int n_classes,
                const int *features, int true_class, const int *x_index);

// Releases the weights (not the record).
void FreeLR(LRModel *model);

// The record of "LR" in the learner table (single/learner-family.h).
struct LearnerFamily;
extern const LearnerFamily kLRLearners;
