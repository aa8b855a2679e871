// Decision-tree members grown over the column index of the set a trainer
// resamples. A boosting or bagging loop draws every member's sample from the same
// training set: the order of each feature is the same in every round, only the
// sample changes. The index sorts the features once (trees/tree-columns.h) and
// every round's tree reads it with the sample as counts per instance, instead of
// sorting the features of each round's rows again.
#pragma once

#include "ensembles/ensemble.h"
#include "ensembles/members.h"
#include "single/learner-family.h"

struct DTColumns;
struct DTNode;

// The column index of s shared by every trainer of a set with the same values (the
// members of every BR label, the forests of every BR label), built when the place
// is free; NULL when another set's index is held there or s has none. Read-only
// while held; each index taken is given back by ReleaseSharedColumns.
DTColumns *HoldSharedColumns(const EnsembleSet &s);
void ReleaseSharedColumns();
// The same, told s's fingerprint (SharedSetFingerprint) by a caller that holds
// other places for s as well.
DTColumns *HoldSharedColumns(const EnsembleSet &s, unsigned long long fingerprint);

// The class and leaf of `tree` that every instance of the set `columns` indexes
// reaches, into classes and leaves: the instances go down together, a node
// parting its own by their ranks in its feature's column.
void ClassifyIndexedSet(const DTNode *tree, const DTColumns *columns, int *classes,
                        const DTNode **leaves);

// Grows member `slot` as TrainMember(params, base, m, s, slot, NULL) would, through
// the column index of s when that gives the same tree: `base` a tree learner
// without weights of its own (DT(Accuracy), DT(CART), DT(C4.5), DT(ID3)), trained on
// the entries as given (ClassifierTrainsOnGivenRows), every entry being the row
// (and index row) of the instance m.source names, an index within
// kColumnRankLimit. The index is built on first use and kept with the member
// arrays until FreeMemberArrays (rebuilt when s is another set). Returns false,
// having trained nothing, otherwise.
bool TrainTreeMemberOnColumns(const GlobalParameters *params, int base, const MemberArrays &m,
                              const EnsembleSet &s, LearnerModel *slot);

// Grows member `slot` as TrainTreeMemberOnColumns would on member arrays of
// `entries` entries (the record `columns` in place of the arrays' own) in which
// instance i of s appears count[i] times (s.n counts; those outside the instance
// mask are left out), each entry with the instance's row, index row, class in
// s.labels and mask entry: the same tree, without the arrays. With keep_classes
// the member's classes and leaves are kept for KeptMemberClasses of arrays whose
// record is `columns`; otherwise none are. Returns false, having trained nothing,
// when TrainTreeMemberOnColumns would (the caller then trains on the arrays).
bool TrainCountedTreeMember(const GlobalParameters *params, int base, MemberColumns *columns,
                            const EnsembleSet &s, const int *count, int entries, bool keep_classes,
                            LearnerModel *slot);

// Whether TrainTreeMemberOnColumns grows members of learner `base` on n entries
// over a column index (a tree learner without weights of its own that trains on
// the entries as given).
bool TreeMembersReadColumns(const GlobalParameters *params, int base, int n);

// Hands the arrays m `index`, the column index of s that the caller built
// (BuildDTColumns, ExtendDTColumns), for the members grown on m for s: m owns it
// from then on and releases it as one it built itself. A trainer whose every round
// draws from a set of its own that mostly repeats the training set's rows indexes
// only what is new (ExtendDTColumns) and hands the index over.
void GiveMemberColumns(const MemberArrays &m, const EnsembleSet &s, DTColumns *index);

// GiveMemberColumns(m, s, index) for a set s whose instances are not those the
// members' answers are asked for: a round's own set of rows (some instances of a
// training set and rows between them), where the training set `answered` is
// indexed by `answered_index`, held by the caller while members grow on m. A
// member grown on m keeps its classes of answered's instances (KeptMemberClasses,
// KeptMemberAnswers for answered), found through answered_index.
void GiveMemberColumnsAnswering(const MemberArrays &m, const EnsembleSet &s, DTColumns *index,
                                const EnsembleSet &answered, const DTColumns *answered_index);

// Hands the arrays m the shared column index of s (HoldSharedColumns) for the
// members grown on m for s, held until they drop it (another index handed over,
// FreeMemberArrays). False when another set's index is held there: the arrays
// then hold none, and their members read the rows.
bool ShareMemberColumns(const MemberArrays &m, const EnsembleSet &s);

// Grows member `slot` as ClassifierTraining(params, base, ...) would on the rows of
// s with the instance weights `weights` (one per instance of s), through the
// column index of s when that gives the same tree: `base` as for
// TrainTreeMemberOnColumns, the arrays m holding every instance of s in order
// (AllocateMemberArrays). Returns false, having trained nothing, otherwise.
bool TrainWeightedTreeMemberOnColumns(const GlobalParameters *params, int base,
                                      const MemberArrays &m, const EnsembleSet &s,
                                      const double *weights, LearnerModel *slot);

// The classes that `member`, when it is the member TrainTreeMemberOnColumns last grew
// on the arrays m for the set s, gives the instances of s (the classes MemberClass
// gives), found through the column index when the member was grown. NULL
// otherwise (another member, or one trained through the learner interface since).
const int *KeptMemberClasses(const MemberArrays &m, const EnsembleSet &s,
                             const LearnerModel *member);

// The leaves of the member that give those classes, each instance's at its
// number; NULL when KeptMemberClasses is.
struct DTNode;
const DTNode *const *KeptMemberLeaves(const MemberArrays &m, const EnsembleSet &s,
                                      const LearnerModel *member);

// The class scores a tree member gives an instance that reaches `leaf`, as
// ClassifierProbabilities gives them (the leaf's n_classes probabilities,
// normalised), into v; returns the leaf's class.
int LeafScores(const DTNode *leaf, int n_classes, double *v);

// p[i] = the second of the two class scores LeafScores(leaves[i], 2, v) gives, for
// the n leaves, without the copies.
void TwoClassLeafScores(const DTNode *const *leaves, int n, double *p);

// MemberAnswers(params, base, member, s, classes, scores), read from what the
// member's growth through the column index kept (its class and leaf for every
// instance) when it is the member TrainTreeMemberOnColumns last grew on the
// arrays m for s or for a set whose first s.n instances are those of s (a
// training set extended by rows of a round's own); otherwise MemberAnswers.
void KeptMemberAnswers(const GlobalParameters *params, int base, const LearnerModel *member,
                       const MemberArrays &m, const EnsembleSet &s, int *classes, double *scores);

// Drops the classes kept on the arrays (a member trained by another road since).
void ForgetKeptMemberClasses(const MemberArrays &m);
void ForgetKeptMemberClasses(MemberColumns *columns);

// A new, empty record of the member arrays' index, and its release (NULL: nothing).
MemberColumns *NewMemberColumns();
void FreeMemberColumns(MemberColumns *columns);

// ClassifyIndexedSet's classes and leaves, taken where a growth handed back the
// leaf its listed rows reached (DecisionTreeTrainOnColumnsWithLeaves: row r of
// n_rows is instance instance[r], row_leaf[r] its leaf or NULL), the instances
// no row reached walked down the tree.
void ClassifyIndexedSetFromRows(const DTNode *tree, const DTColumns *columns, int n_rows,
                                const int *instance, const DTNode *const *row_leaf, int *classes,
                                const DTNode **leaves);

// Whether a tree member whose classes are kept takes the leaves its growth's rows
// reached and walks only the other instances down the tree (true, the default),
// or walks every instance (tests); the same classes and leaves.
extern bool tree_members_leaves_from_growth;

// Whether a tree member's walk of the indexed set holds each node's instances as
// bits and sends a word of them down at once (true, the default), or as a list
// one instance at a time (tests); the same classes and leaves.
extern bool tree_members_classify_by_bits;

// Whether that walk gives a leaf's instances held as bits their class and leaf
// straight from the bits (a word at a time in vector stores where the processor
// has them; true, the default), or lists them first (tests); the same classes
// and leaves.
extern bool tree_members_leaf_words_stored;

// A record of a learner voting its members with VoteEnsembleOutput, made to
// answer a label's test rows together where its members are trees.
constexpr LearnerFamily WithVoteRows(LearnerFamily family) {
  family.two_class_rows = VoteEnsembleTwoClassOutputsOfRows;
  return family;
}
