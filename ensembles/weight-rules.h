// The weight rules of the AdaBoost loop (ensembles/adaboost.h). After member t is
// trained, a rule applies it (or the members so far) to the loop's whole training
// set, sets alpha[t] where the rule has a vote weight, and writes the next instance
// weights into new_w (the loop passes w itself), normalised. All rules are one
// skeleton, GenerateWeightRuleSample, with the variant switch inside its loops;
// the named functions below are its thin public forms.
//
// Arguments shared by the named forms: member (the LearnerModel slot of member t)
// or ensemble (the record being built, when a rule reads more than member t); w
// the current weights and new_w the next ones; alpha_t points to alpha[t]; data,
// labels, n, n_classes, n_features, sparse (or NULL), features (the feature mask
// the members are applied with) and subset (or NULL) the training set; base the
// members' learner id; t the index of member t and t1 = t + 1.
#pragma once

struct GlobalParameters;
struct BoostEnsemble;
union LearnerModel;
struct DTNode;

// The rules, in the order the loop tries their flags.
enum WeightRule : int {
  WEIGHT_RULE_ADABOOST,       // AdaBoost, AdaBoost.M1, MadaBoost, AdaBoost.M1W
  WEIGHT_RULE_GENTLEBOOST,    // w exp(-margin); no alpha
  WEIGHT_RULE_REWEIGHTBOOST,  // window vote of extra + 1 members
  WEIGHT_RULE_ARCING,         // misses^4 + 1; no alpha
  WEIGHT_RULE_ADABOOST_NC,    // negative-correlation penalty
  WEIGHT_RULE_BOOSTMA,        // true-class probabilities against the prior term
  WEIGHT_RULE_AVEBOOST,       // AdaBoost update averaged with the current weights
  WEIGHT_RULE_A_BOOSTING,     // exp(-cumulative alpha of correct votes / t1)
};

// Everything a rule reads or writes. Fields a rule does not use may stay unset.
struct WeightRuleArgs {
  WeightRule rule;
  const GlobalParameters *params;
  BoostEnsemble *ensemble;     // ReweightBoost, Arcing, AdaBoost.NC
  const LearnerModel *member;  // member t
  int base;
  int t;  // index of member t
  double **data;
  int n;
  const int *labels;
  int n_features;
  int n_classes;
  int **sparse;
  const int *features;
  const int *subset;
  const double *w;
  double *new_w;
  double *alpha_t;     // NULL for GentleBoost and Arcing
  double *misses;      // Arcing: misclassifications per instance so far
  double *w_c;         // A-Boosting: summed alphas of correct votes
  double lambda;       // AdaBoost.NC: "AdaBoost.NC lambda"
  double prior;        // BoostMa: sum over classes of the squared frequency
  bool mada, m1, m1w;  // variants of the default rule
  // Per instance the class member t gives it where known from the member's
  // training (KeptMemberClasses), -1 elsewhere; NULL: every instance is applied.
  // Read by the rules that apply member t alone (AdaBoost, Aveboost, A-Boosting,
  // Arcing) and by AdaBoost.NC with its kept votes.
  const int *member_classes = nullptr;
  // AdaBoost.NC: per instance i the unweighted votes of members 0 .. t - 1 for
  // each class (row i at votes + i * n_classes), to which the rule adds member t's,
  // so that no member is applied again in a later round; NULL: members 0 .. t are
  // all applied to every instance.
  double *votes = nullptr;
  // BoostMa, GentleBoost: per instance the leaf of tree member t it reached in the
  // member's training (KeptMemberLeaves), giving its class scores and margin;
  // NULL: member t is applied.
  const DTNode *const *member_leaves = nullptr;
  // ReweightBoost: the classes of the members of the window on every instance, a
  // ring of window_rows rows of n (member j's at row j % window_rows, at least the
  // window's extra + 1 members), to which the rule writes member t's so that no
  // earlier member is applied again; NULL: the window's members are all applied.
  int *window_classes = nullptr;
  int window_rows = 0;
};

// Runs rule args.rule and returns the weighted error of the default rule and
// Aveboost, the unweighted error of A-Boosting, the window vote's weighted error
// of ReweightBoost and 0 for the other rules. Allocation failures end the run with
// status 4 and the rule's own message ("GenerateAdaSample: ok", ...).
double GenerateWeightRuleSample(const WeightRuleArgs &args);

// The default rule: e = weighted error of member t over the instances of weight
// above 0 (the others count as not correct), over the total weight. e > 0.5 (unless
// "Ensemble allow negative weights") gives the minimum alpha, e <= 1e-6 the maximum,
// both with Poisson weights; otherwise alpha = 0.5 ln((1 - e) / e) (times C - 1
// inside the logarithm for AdaBoost.M1W) and the AdaBoost, MadaBoost or AdaBoost.M1
// update. Returns e. member_classes: the member's classes known from its training,
// as WeightRuleArgs::member_classes (NULL: the member is applied).
double GenerateAdaSample(const GlobalParameters *params, const LearnerModel *member,
                         const double *w, double *new_w, double *alpha_t, int n, int n_classes,
                         double **data, const int *labels, int n_features, int base, int **sparse,
                         const int *features, const int *subset, bool mada, bool m1, bool m1w,
                         const int *member_classes = nullptr);

void UpdateGentleBoostWeights(const GlobalParameters *params, int base, int n_features,
                              int n_classes, int **sparse, const int *features, double **data,
                              int n, const int *labels, const int *subset, double *w,
                              const LearnerModel *member);

void GenerateReweightBoostSample(const GlobalParameters *params, BoostEnsemble *ensemble,
                                 const double *w, double *new_w, double *alpha_t, int n,
                                 int n_classes, double **data, const int *labels, int n_features,
                                 int **sparse, const int *features, const int *subset, int t);

void GenerateArcingSample(const GlobalParameters *params, BoostEnsemble *ensemble, double *w, int n,
                          int n_classes, double **data, const int *labels, int n_features, int base,
                          int **sparse, int t, const int *features, const int *subset,
                          double *misses);

void GenerateAdaBoostNCSample(const GlobalParameters *params, int t1, BoostEnsemble *ensemble,
                              const double *w, double *new_w, double *alpha_t, double lambda, int n,
                              int n_classes, double **data, const int *labels, int n_features,
                              int base, int **sparse, const int *features, const int *subset);

void GenerateBoostMASample(const GlobalParameters *params, const LearnerModel *member,
                           const double *w, double *new_w, double *alpha_t, int n, double prior,
                           int n_classes, double **data, const int *labels, int n_features,
                           int base, int **sparse, const int *features, const int *subset);

void GenerateAveboostSample(const GlobalParameters *params, const LearnerModel *member,
                            const double *w, double *new_w, double *alpha_t, int n, int n_classes,
                            double **data, const int *labels, int n_features, int base,
                            int **sparse, const int *features, const int *subset, int t1);

void GenerateABoostingSample(const GlobalParameters *params, const LearnerModel *member,
                             double *w_c, double *w, double *alpha_t, int n, int n_classes,
                             double **data, const int *labels, int n_features, int base,
                             int **sparse, const int *features, const int *subset, int t1,
                             BoostEnsemble *ensemble);
