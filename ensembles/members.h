// What every ensemble trainer of this folder does with its members: the training
// set as the members are applied to it, the member arrays refilled by resampling,
// member training (one at a time, or side by side with generator states of their
// own) and application through the single-learner interface, the alpha bounds and
// the Poisson restart of the weights.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

struct GlobalParameters;
union LearnerModel;
struct MemberColumns;

// The training set a trainer received. Members are applied to it (its rows are
// also the training-set arguments of lazy members); `features` is the feature
// mask they are applied with, `subset` the instance mask (NULL = all).
struct EnsembleSet {
  double **data;
  int n;
  const int *labels;
  int n_features;
  int n_classes;
  int **sparse;
  const int *subset;
  const int *features;
};

// The training arrays of the next member: `n` entries of row pointers, labels,
// instance-mask entries and sparse index rows of the caller's instances (rows are
// shared, never copied). `subset` exists when the caller gave an instance mask or
// the arrays were made with `always_mask`, `index` when the caller's data are
// sparse; `source` holds the caller's number of each entry. `columns` (made by
// AllocateMemberArrays / AllocateMemberSample, NULL in arrays put together by
// hand) keeps the column index that tree members of the caller's set are grown
// over (ensembles/tree-members.h).
struct MemberArrays {
  double **data;
  int *labels;
  int *subset;
  int **index;
  int *source;
  int n;
  MemberColumns *columns = nullptr;
};

// Allocates the member arrays as copies of the caller's (so the first member
// learns the whole set). With `always_mask` the instance-mask entries exist even
// when the caller gave no mask (1 for every instance, here and after every
// draw), for trainers that undersample through them. Allocation failures end the
// run with status 4 and "<function>: l_data", "l_labels", "l_subset", "l_index"
// or "l_source".
void AllocateMemberArrays(MemberArrays *m, const EnsembleSet &s, const char *function,
                          bool always_mask = false);

// Member arrays of `count` entries (0 or more), for a member that learns a sample
// of another size than the caller's set; every entry starts as instance 0 (none
// when the set is empty) and the caller fills them (DrawMemberArrays,
// SetMemberEntry). Allocation failures as AllocateMemberArrays.
void AllocateMemberSample(MemberArrays *m, const EnsembleSet &s, int count, const char *function,
                          bool always_mask = false);

// Entry k of the member arrays becomes instance i of the caller's set (its row,
// label, mask entry or 1, index row).
void SetMemberEntry(MemberArrays *m, const EnsembleSet &s, int k, int i);

// Refills the m->n entries with draws with replacement: by roulette over the
// running sums `cdf` of the caller's s.n instances (RouletteSelection's draws and
// results), or, with cdf NULL, uniformly by the index rule; one draw per entry.
void DrawMemberArrays(MemberArrays *m, const EnsembleSet &s, const double *cdf);

// The draws of DrawMemberArrays written into m->source alone: the other fields of
// the entries are left as they were until SetMemberEntries fills them from the
// sources (DrawMemberArrays is the two in turn).
void DrawMemberSources(MemberArrays *m, const EnsembleSet &s, const double *cdf);
void SetMemberEntries(MemberArrays *m, const EnsembleSet &s);

// A guide to non-decreasing running sums cdf[0 .. n - 1] of a positive finite
// total: the sums cut into n bands of equal width, first[b] the first place whose
// sum is not below the band's lower edge b * width. A draw x of the band b (b *
// width <= x < (b + 1) * width) has its first sum not below x between first[b]
// and first[b + 1], so the bisection of DrawByCumulativeWeights runs over that
// stretch only: the same place in a step or two instead of log n.
struct SumsGuide {
  const double *cdf = nullptr;
  int n = 0;
  double width = 0.0;
  double inverse = 0.0;  // 1 / width, or 0 where that is not finite
  std::vector<int> first;
  // Each band's lower edge b * width, b = 0 .. n, as Place's steps compare them.
  std::vector<double> edge;

  // False (no guide) for sums of no positive finite total.
  bool Build(const double *sums, int count);
  // DrawByCumulativeWeights(cdf, n): the same draw, the same place.
  int Draw() const;
  // The place of Draw's uniform value u.
  int Place(double u) const;
};

// Whether SumsGuide::Place starts from the band x times the inverse width
// (true, the default) or x over the width; the same band and place (tests).
extern bool sums_guide_band_by_product;

// The roulette of DrawMemberArrays over the running sums cdf of a set's instances
// (NULL: uniform draws), readied once for the draws of any number of members
// while the sums stay as they are.
struct MemberRoulette {
  const double *cdf = nullptr;
  int n = 0;
  bool ascending = true;
  bool guided = false;
  SumsGuide guide;
};
void ReadyMemberRoulette(MemberRoulette *r, const EnsembleSet &s, const double *cdf);

// DrawMemberSources(m, s, cdf) for the set and sums r was readied over.
void DrawMemberSources(MemberArrays *m, const MemberRoulette &r);

// Whether DrawMemberSources' guided draws step a member's generator on the
// thread in place (true, the default) rather than a call a draw; the same
// draws and places (tests).
extern bool member_sources_step_draws;

// Trains member `slot` on arrays whose sources DrawMemberSources drew (or that are
// whole): as SetMemberEntries, then every entry's class set to labels[its
// instance] (labels NULL: the set's own), then TrainMember(params, base, *m, s,
// slot, NULL) would. A tree member TrainMember grows over the column index is
// grown there from the sources' counts per instance, and the entries are then not
// filled (only the sources hold the sample).
void TrainDrawnMember(const GlobalParameters *params, int base, MemberArrays *m,
                      const EnsembleSet &s, const int *labels, LearnerModel *slot);

// Tests only: 0 makes TrainDrawnMember always fill the entries and take
// TrainMember (1, the default, grows tree members from the counts).
extern int drawn_member_counts;

void FreeMemberArrays(MemberArrays *m);

// Trains one member of learner `base` on the m.n entries of the member arrays into
// `slot` with the caller's feature mask, the release flag set and the instance
// weights (or NULL). A decision-tree member without weights is grown over the
// column index of the caller's set where that gives the same tree
// (TrainTreeMemberOnColumns).
void TrainMember(const GlobalParameters *params, int base, const MemberArrays &m,
                 const EnsembleSet &s, LearnerModel *slot, const double *weights);

// Runs body(k, options) for k = 0 .. count - 1 in a parallel loop. Every call gets
// its own copy of the options and draws from a generator state of its own, seeded
// before the loop from one draw of the calling thread's generator
// (DrawMemberSeeds), so whatever the bodies draw and train is the same with any
// number of threads. The bodies write only what belongs to their own k.
void ForEachMemberInParallel(const GlobalParameters *params, int count,
                             const std::function<void(int k, const GlobalParameters *own)> &body);

// One member to train on a set of its own into `slot`: n row pointers, their
// labels, instance-mask entries (or NULL), index rows (or NULL) and instance
// weights (or NULL).
struct MemberJob {
  double **data;
  int n;
  const int *labels;
  const int *subset;
  int **index;
  const double *weights;
  LearnerModel *slot;
};

// The job of learning `count` entries of the member arrays from entry `first` on.
MemberJob MemberJobOf(const MemberArrays &m, int first, int count, LearnerModel *slot);

// Trains the jobs side by side (ForEachMemberInParallel) with learner `base`, the
// release flag set and the set's feature count, class count and feature mask.
void TrainMembersInParallel(const GlobalParameters *params, int base, const EnsembleSet &s,
                            const MemberJob *jobs, int count);

// Trains the P candidates of one boosting iteration in parallel on the member
// arrays, exactly as TrainMember would, and moves the one of lowest weighted error
// on the caller's set into *slot: the summed weight w of the instances with weight
// above 0 that it misclassifies over the total weight, the first of equal ones
// winning. The others are released. Each candidate trains with its own copy of
// the options and its own generator state, seeded before the loop
// (DrawMemberSeeds: one draw of the run's generator), so a fixed seed gives the
// same winner with any number of threads. Allocation failures: status 4,
// "TrainAdaBoost: boost_a", "...->alpha" or "...->bcs".
void TrainCandidatePool(const GlobalParameters *params, int base, int P, const MemberArrays &m,
                        const EnsembleSet &set, const double *w, const double *weights,
                        LearnerModel *slot);

// The member of one boosting round on the member arrays: trained as TrainMember
// does with "CrazyForest iterations" 1 or less, else the best of a candidate pool
// of that many (TrainCandidatePool scored by the caller's weights w), whose
// candidates, with "CrazyBoost use weights", also get the weight of every drawn
// instance (w of the caller's instance behind each entry).
void TrainRoundMember(const GlobalParameters *params, int base, const MemberArrays &m,
                      const EnsembleSet &set, const double *w, LearnerModel *slot);

// The class that `member` (learner `base`) gives instance i of the set, applied
// with `features` and the set itself as the training-set arguments.
int MemberClass(const GlobalParameters *params, int base, const LearnerModel *member,
                const EnsembleSet &s, const int *features, int i);

// MemberClass with the member's class scores (ClassifierProbabilities: s.n_classes
// doubles, normalised) written into v.
int MemberScores(const GlobalParameters *params, int base, const LearnerModel *member,
                 const EnsembleSet &s, int i, double *v);

// Loops over fewer instances than this run on the calling thread: waking the
// threads would cost more than the few answers they share.
inline constexpr int kParallelInstanceMinimum = 128;

// The member applied to every instance of the set with the set's feature mask, in
// a parallel loop over the instances (from kParallelInstanceMinimum on): classes[i] its class and,
// when `scores` is given (s.n rows of s.n_classes doubles, row i at scores + i * s.n_classes), its
// class scores.
void MemberAnswers(const GlobalParameters *params, int base, const LearnerModel *member,
                   const EnsembleSet &s, int *classes, double *scores);

// The summed weight of the instances the member misclassifies (not divided by the
// total). With `skip_unweighted` the instances whose weight is not above 0 are not
// applied and add nothing.
double MemberWeightedError(const GlobalParameters *params, int base, const LearnerModel *member,
                           const EnsembleSet &s, const double *w, bool skip_unweighted);

// alpha within ["Boosting minimum alpha", "Boosting maximum alpha"].
double ClampAlpha(const GlobalParameters *params, double alpha);

// Every weight replaced by an independent Poisson draw, then normalised.
void PoissonWeights(double *w, int n);

// cdf[i] = v[0] + ... + v[i].
void RunningSums(const double *v, double *cdf, int n);

// Whether TreeMemberClassesOfRows answers (true, the default) or leaves the
// rows to be answered one by one (tests).
extern bool tree_members_answer_rows_together;

// Whether TreeMemberClassesOfRows walks a block's rows through a member side by
// side (DecisionTreeClassesOfRows), index rows spread into dense ones (true, the
// default), or row by row, searching each node's value in an index row; the same
// classes (tests).
extern bool tree_members_walk_rows_side_by_side;

// The classes that tree members bcs[0 .. T) of learner `base` give rows x[0 ..
// n) of n_features features (index rows x_index[i], or x_index NULL for dense
// rows), into classes[i * T + t] as ClassifierOutput gives them. The members are
// walked one at a time over blocks of rows: a voting ensemble answering row by
// row walks all its members' nodes for every row, and those of many labels'
// ensembles do not stay in cache.
// False, with nothing written, for any other learner than the plain decision
// trees, an empty member, or when tree_members_answer_rows_together is off.
bool TreeMemberClassesOfRows(int base, const LearnerModel *bcs, int T, double *const *x,
                             int *const *x_index, int n, int n_features, int *classes);

// Whether SumsGuide::Place reads its band's edges from the guide and compares
// the first four sums of a draw's stretch at once (true, the default), or forms
// the edges and bisects the stretch; the same place (tests).
extern bool sums_guide_scans_stretch;

// The uniform values (x - 1) / 2147483647 of the next draws x of the thread's
// member generator, formed in runs after its ring (random_r's additive type at
// its usual lags) and taken in a loop of their own, where a step a draw costs
// more than the rest of a draw's work; when the runs end, the ring is written
// back as the draws taken one by one would leave it. Nothing else may draw from
// the generator while they live. Off (on() false) unless `wanted`, for other
// generators, without a member state, with the test hook, and while other runs
// live on the thread (their buffers are the thread's).
struct random_data;
class MemberDrawRuns {
 public:
  explicit MemberDrawRuns(bool wanted);
  ~MemberDrawRuns();
  MemberDrawRuns(const MemberDrawRuns &) = delete;
  MemberDrawRuns &operator=(const MemberDrawRuns &) = delete;
  bool on() const { return d_ != nullptr; }
  // The uniform values of the next draws, the rest of a run (an even count of
  // them, at least two, while every Take was even) in *count; Take says how
  // many were used.
  const double *Values(int *count) {
    if (at_ == end_) Form();
    *count = end_ - at_;
    return u_ + (at_ - kLag);
  }
  void Take(int count) { at_ += count; }

 private:
  static constexpr int kLag = 31, kShort = 3, kRun = 256;
  void Form();
  random_data *d_ = nullptr;
  int front_ = 0;
  long before_ = 0;  // values of the runs before the one in x_
  int at_ = 0, end_ = 0;
  uint32_t *x_ = nullptr;
  double *u_ = nullptr;
};

// Whether DrawMemberSources' guided draws take their uniform values from
// MemberDrawRuns (true, the default) rather than a step of the generator a
// draw; the same draws, places and generator state after (tests).
extern bool member_sources_draw_in_runs;

// Whether a tree member's classes of the indexed set's instances are found
// through the index's 16-bit ranks where it holds them (true, the default) or
// its int ranks; the same classes and leaves (tests).
extern bool tree_members_classify_narrow_ranks;

// Whether a tree member grown from counts lists the instances it holds in
// buffers the thread keeps, without a branch on the sample (true, the default),
// or in vectors of its own; the same list and member (tests).
extern bool tree_members_list_held_in_place;

// Whether TreeMemberProbabilitiesOfRows answers (true, the default) or leaves the
// rows to be answered one by one (tests).
extern bool tree_members_give_probabilities_of_rows;

// What tree members bcs[0 .. T) of learner `base` give rows x[0 .. n) of two
// classes (index rows x_index[i], or x_index NULL for dense rows) as
// ClassifierProbabilities gives them, normalised: for each block of rows in turn,
// member by member in order, add(t, first, last, p) with p[2 (i - first) + k] the
// probability of class k that member t gives row i, first <= i < last. A row's
// answers thus come in member order, and a member's nodes stay in cache over a
// block. Index rows are read spread into dense ones where they list their
// features in rising order. False, nothing added, for any other learner than the
// plain decision trees, an empty member, or with the switch off.
bool TreeMemberProbabilitiesOfRows(
    int base, const LearnerModel *bcs, int T, double *const *x, int *const *x_index, int n,
    int n_features, const std::function<void(int t, int first, int last, const double *p)> &add);

// Whether TreeMemberProbabilitiesOfRows walks a block's dense rows through a
// member side by side (DecisionTreeFrequenciesOfRows, true, the default) or row by
// row; the same probabilities (tests).
extern bool tree_members_walk_probabilities_side_by_side;
