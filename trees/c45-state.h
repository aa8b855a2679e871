// The C4.5 tree inducer: module state, case table, tree nodes and the functions of
// growing, split evaluation, pruning, soft thresholds, the names file and the
// printer.
//
// The inducer follows Quinlan's C4.5 (C4.5: Programs for Machine Learning, 1993):
// divide-and-conquer growth choosing the test of largest gain ratio, fractional
// cases for unknown values, pessimistic error-based pruning, soft thresholds and
// windowing with several trial trees. It keeps its data and settings in
// process-wide module variables (inside namespace c45, with the capitalised names
// the inducer has always used) which its functions read and write directly. The
// recursive lock C45ModuleLock() guards all of them: every entry point of
// trees/c45-adapter.h and PrintTree hold it for their whole run; callers of the
// functions declared here hold it themselves.
//
// A case row holds MaxAtt + 2 four-byte slots: slot a the value of attribute a (a
// float for a continuous attribute, kUnknownValue meaning unknown; a value number
// 1..MaxAttVal[a] for a discrete one, 0 meaning unknown) and slot MaxAtt + 1 the
// class number.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <type_traits>

#include "core/error.h"
#include "core/parameter-file.h"  // TRIALS, the number of trial trees

// Allocates n zeroed cells (at least one) into p; a failure ends the run with
// status 4 and "<function>: <p>".
#define C45_ALLOCATE_ZEROED(p, n)                           \
  ((p) = static_cast<std::remove_reference_t<decltype(p)>>( \
       AllocateExactZeroed(sizeof(*(p)) * ((n) > 0 ? static_cast<size_t>(n) : 1), __func__, #p)))

// One four-byte slot of a case row.
union C45AttValue {
  float cval;  // continuous attribute value
  int dval;    // discrete value number, or the class number in the class slot
};

// A value set: bit v in byte v / 8 at position v mod 8.
using C45Set = unsigned char *;

// A node of a C4.5 tree. kind 0 is a leaf; 1 branches on every value of a
// discrete attribute; 2 is a threshold test on a continuous attribute (value <=
// cut: branch 1, else branch 2); 3 branches on subsets of discrete values. The
// node owns class_dist, value_sets and its subtrees; ReleaseTree frees them.
struct C45Node {
  short kind;
  short best_class;    // most frequent class at the node
  float items;         // weighted number of training cases at the node
  float *class_dist;   // weighted class counts, one per class of the tree
  float errors;        // training errors while growing, estimated errors after pruning
  int attribute;       // attribute tested
  short forks;         // number of branches
  float cut;           // threshold of kind 2
  float lower, upper;  // soft bounds around cut, equal to cut until softened
  C45Set *value_sets;  // kind 3: forks + 1 entries, entry v the values of branch v
  C45Node **branch;    // forks + 1 entries; slot 0 unused
  short classes;       // number of classes the tree was grown with (MaxClass + 1)
};

// The lock of the inducer's module state; recursive because the grid search
// classifies through the single-learner interface, which re-enters the module.
// A caller that writes TRIALS and then trains holds it across both.
std::recursive_mutex &C45ModuleLock();

// The number of nodes of a tree: 1 for a leaf or a node without branches, 0 for
// no tree. No lock.
int TreeSize(const C45Node *node);
// Frees a tree: its subtrees, branch array, value sets, class counts and the node.
// No lock; a NULL tree is ignored.
void ReleaseTree(C45Node *node);

namespace c45 {

constexpr float kUnknownValue = -999.0f;  // an unknown continuous value
constexpr float kNoGain = -0.001f;        // "no useful test" as a gain or a worth

// ---- Module variables --------------------------------------------------------
extern int MaxAtt;            // index of the last attribute
extern short MaxClass;        // index of the last class
extern int MaxItem;           // index of the last case of Item (-1: none)
extern short MaxDiscrVal;     // largest value count of a discrete attribute read
extern char **ClassName;      // class names, one per class
extern char **AttName;        // attribute names
extern char ***AttValName;    // value names 1..MaxAttVal[a] per attribute
extern int *MaxAttVal;        // value count per attribute (0: continuous)
extern char *SpecialStatus;   // 0 none, 1 ignore, 2 discrete with a declared count
extern C45AttValue **Item;    // the case table, MaxItem + 1 rows
extern float *Weight;         // weight per case
extern int WINDOW;            // initial window size (0: compute at the next windowed training)
extern int INCREMENT;         // most exceptions added per window cycle (0: compute)
extern int MINOBJS;           // minimum weight of a useful branch (2)
extern bool GAINRATIO;        // choose by gain ratio (true)
extern bool SUBSET;           // tests on value subsets (false)
extern bool AllKnown;         // no unknown value met on the current path
extern bool MultiVal;         // every attribute not ignored has many values
extern C45Node **Raw;         // raw tree of each trial
extern C45Node **Pruned;      // pruned tree of each trial
extern int *TargetClassFreq;  // cases per class in the initial window
extern float *ClassSum;       // class weights of the last classification
extern short VERBOSITY;       // diagnostic level (0)
extern char *FileName;        // base name of the names file of the latest training
extern char Delimiter;        // the character that ended the last name read
extern float ConfLimit;       // confidence level of the pessimistic estimate (0.25)
extern bool Changed;          // pruning replaced a subtree

// Work tables (InitialiseTreeData / ReleaseTreeData).
extern char *Tested;
extern float *Gain, *Info, *Bar, *UnknownRate;
extern C45Set **Subset;
extern short *Subsets;
extern float *SplitGain, *SplitInfo;
extern float **Freq;
extern float *ValFreq, *ClassFreq, *Slice1, *Slice2;

// The class number of a case row and the two value readers.
inline int Class(const C45AttValue *c) { return c[MaxAtt + 1].dval; }
inline float CVal(const C45AttValue *c, int a) { return c[a].cval; }
inline int DVal(const C45AttValue *c, int a) { return c[a].dval; }
inline bool In(int v, const unsigned char *s) { return (s[v >> 3] >> (v & 7)) & 1; }
// Base-2 logarithm, 0 for x <= 0.
double Log(double x);

// ---- State, case table, nodes (c45-state.cpp) --------------------------------
void InitialiseTreeData();
void InitialiseWeights(const double *weights);
void ReleaseTreeData();
int Group(int v, int first, int last, const C45Node *node);
float CountItems(int first, int last);
void Swap(int i, int j);
C45Node *Leaf(const float *class_dist, short best_class, float items, float errors);
void Sprout(C45Node *node, short forks);
C45Node *CopyTree(const C45Node *node);
short Category(const C45AttValue *case_row, const C45Node *tree);
void Classify(const C45AttValue *case_row, const C45Node *node, float weight);
// Frees every row of Item and the table; Item becomes NULL, MaxItem -1.
void ReleaseItems();

// ---- Split evaluation (c45-split.cpp) ------------------------------------------
float TotalInfo(const float *counts, int from, int to);
float ComputeGain(float base_info, float unknown_fraction, int max_value, float total);
float Worth(float info, float gain, float min_gain);
void ResetFreq(int max_value);
void EvalContinuousAtt(int a, int first, int last);
void Quicksort(int first, int last, int a, void (*exchange)(int, int));
void ContinTest(C45Node *node, int a);
float GreatestValueBelow(int a, float limit);
void ComputeFrequencies(int a, int first, int last);
float DiscrKnownBaseInfo(float known, int max_value);
void EvalDiscreteAtt(int a, int first, int last, float cases);
void DiscreteTest(C45Node *node, int a);
void EvalSubset(int a, int first, int last, float cases);
void Combine(int x, int y, int last);
void Uncombine(int x, int y);
void SubsetTest(C45Node *node, int a);

// ---- Growing (c45-grow.cpp) ------------------------------------------------------
C45Node *FormTree(int first, int last);
void OneTree(bool prune, FILE *file, const double *weights);
short BestTree(FILE *file, const double *weights);
void FormTarget(int size);
void Shuffle();
void FormInitialWindow();
C45Node *Iterate(int window, int increment, FILE *file, const double *weights);
// Classifies every case with the raw and pruned tree of every trial; with
// confusion_trial >= 0 prints the confusion matrix of that trial's pruned tree.
void Evaluate(int confusion_trial, const double *weights);

// ---- Pruning and soft thresholds (c45-prune.cpp) --------------------------------
bool Prune(C45Node *tree, FILE *file, const double *weights);
float EstimateErrors(C45Node *node, int first, int last, int depth, bool update, FILE *file);
float AddErrs(float n, float e);
void CheckPossibleValues(C45Node *node);
void SoftenThresh(C45Node *tree, FILE *file, const double *weights);
void ScanTree(C45Node *node, int first, int last, FILE *file);

// ---- Names file, printer, tree files (c45-names.cpp) ----------------------------
void GetNames();
bool ReadName(FILE *file, char *buffer);
char *CopyString(const char *text);
short Which(const char *text, char **names, short first, short last);
void Error(int kind, const char *text1, const char *text2);
void Show(const C45Node *node, short depth, FILE *file);
void ShowBranch(short depth, const C45Node *node, short v, FILE *file);
short MaxLine(const C45Node *node);
void SaveTree(const C45Node *tree, const char *extension, const char *base);
C45Node *GetTree(const char *extension, const char *base);
void OutTree(const C45Node *node);
C45Node *InTree();
void StreamOut(const void *bytes, int n);
void StreamIn(void *buffer, int n);
void SaveDiscreteNames();
void RecoverDiscreteNames();
void PrintDistribution(int attribute, int max_value, bool named);
void PrintSubset(int attribute, const unsigned char *set);
void PrintConfusionMatrix(int **matrix);
void Indent(short depth, const char *mark, FILE *file);
// Frees the names tables of the latest GetNames.
void ReleaseNames();

}  // namespace c45

// Writes a C4.5 tree ("Decision Tree:", its branch lines, the subtrees set aside)
// with the names of the latest training (numbered names for classes and
// attributes beyond them); nothing for no tree. Holds the module lock.
void PrintTree(const C45Node *tree, FILE *file);
