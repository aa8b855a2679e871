// ML-TREE and ML-FOREST: growth of the tree of binary classifiers (label fixing,
// binary models, routing of the instances), classification, counts and release;
// the bagged forest with its majority and MLCut votes.
#include "multilabel/ml-tree.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/dataset-search.h"
#include "core/error.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/openmp.h"
#include "core/parameters.h"
#include "core/random.h"
#include "core/vector.h"
#include "multilabel/label-models.h"
#include "multilabel/ml-method-family.h"
#include "single/learner.h"
#include "trees/decision-tree.h"
#include "trees/tree-columns.h"

int ml_tree_models_train_on_columns = 1;
int ml_tree_routes_by_growth_leaves = 1;
int ml_tree_models_seeded_when_drawing = 1;

namespace {

// Active levels of nested parallelism while a single tree grows: the binary models
// or children of a node and the binary models of a child's node run in parallel;
// deeper loops run in their thread, which keeps the threads near the core count.
constexpr int kMLTreeActiveLevels = 2;
// While a forest grows, its trees already occupy every thread.
constexpr int kMLForestActiveLevels = 1;
// Routing a node's instances runs in parallel from this many instances on; below,
// starting the threads costs more than the classifications.
constexpr int kParallelRoutingInstances = 256;

// The single-learner interface scores a two-class model by s = P(0) - P(1); the
// probability that the label is present is then (1 - s) / 2.
double LabelProbability(double two_class_score) { return 0.5 - 0.5 * two_class_score; }

// What every node of one tree's growth shares.
struct MLTreeGrowth {
  const GlobalParameters *params;
  double **rows;
  int **labels;
  int *n_labels;
  int **index;
  int L;
  int n_features;
  const int *mask;
  bool cross_validate;
  int base;
  // The column index of the training set the rows were drawn from (NULL: the
  // models train on the node's rows), row k being instance source[k] of it (source
  // NULL: instance k), and the index's name for the trees grown over it.
  const DTColumns *columns;
  const int *source;
  unsigned long long token;
};

// A node's rows as instances of the index: the distinct instances, ascending, and
// per row of the node its place among them.
struct NodeInstances {
  int count = 0;
  int *instance = nullptr;
  int *place = nullptr;  // s
};

void ListNodeInstances(const MLTreeGrowth &g, const int *list, int s, NodeInstances *out) {
  const int n = g.columns->n;
  int *place_of = nullptr;
  ALLOCATE(place_of, n);
  std::fill(place_of, place_of + n, -1);
  ALLOCATE(out->instance, s);
  ALLOCATE(out->place, s);
  for (int j = 0; j < s; j++) {
    const int i = g.source != nullptr ? g.source[list[j]] : list[j];
    place_of[i] = 0;
  }
  int count = 0;
  for (int i = 0; i < n; i++)
    if (place_of[i] == 0) {
      place_of[i] = count;
      out->instance[count++] = i;
    }
  for (int j = 0; j < s; j++)
    out->place[j] = place_of[g.source != nullptr ? g.source[list[j]] : list[j]];
  out->count = count;
  FREE(place_of);
}

// Trains the label's model over the index: the node's rows that the label's subset
// keeps, counted per instance (an instance's rows share its labels). False where
// the learner takes the rows instead.
bool TrainLabelModelOnColumns(const MLTreeGrowth &g, const NodeInstances &node, int s,
                              const int *targets, const int *subset, LearnerModel *model,
                              double *known) {
  int *counts = nullptr, *classes = nullptr;
  ALLOCATE(counts, node.count);
  ALLOCATE(classes, node.count);
  std::fill(counts, counts + node.count, 0);
  int held = 0;
  for (int j = 0; j < s; j++) {
    classes[node.place[j]] = targets[j];
    if (subset[j] != 0) {
      counts[node.place[j]]++;
      held++;
    }
  }
  const bool trained =
      held > 0 && ClassifierTrainingOnColumns(g.params, g.base, s, g.columns, node.count,
                                              node.instance, classes, counts, 2, g.token, model,
                                              known);
  FREE(counts);
  FREE(classes);
  return trained;
}

// The result of SplitTest: the surviving children, their instance lists and the
// node's label frequencies. Models and lists of dropped children are released.
struct NodeSplit {
  int count = 0;       // surviving children
  int candidates = 0;  // binary models trained (slots allocated)
  LearnerModel *models = nullptr;
  void **ensembles = nullptr;
  int **targets = nullptr;     // nearest-neighbour bases only
  int **selections = nullptr;  // nearest-neighbour bases only
  int **next_list = nullptr;   // candidates lists of room s
  int *next_size = nullptr;
  double *freq = nullptr;  // L
};

// The position of the largest label probability over the node's models, the first
// on ties; row data belong to the caller, the node supplies the rows its
// nearest-neighbour models vote with. known (count rows, or NULL): per model the
// scores of the node's instances its growth told (NaN, or a NULL row: ask the
// model), x being instance `place` of them.
int RouteInstance(const GlobalParameters *params, int base, const double *x, const int *x_index,
                  int n_features, const int *mask, int count, const LearnerModel *models,
                  void *const *ensembles, double **rows, int n_rows, int **targets,
                  int **selections, int **index_rows, const double *const *known = nullptr,
                  int place = 0) {
  int best = 0;
  double best_p = 0.0;
  for (int t = 0; t < count; t++) {
    double score = 0.0;
    if (known != nullptr && known[t] != nullptr && !std::isnan(known[t][place]))
      score = known[t][place];
    else
      Classifier2ClassOutput(params, base, x, n_features, 2, x_index, mask, rows, n_rows,
                             targets != nullptr ? targets[t] : nullptr,
                             selections != nullptr ? selections[t] : nullptr, &models[t], -1,
                             &score, index_rows, &ensembles[t]);
    const double p = LabelProbability(score);
    if (t == 0 || p > best_p) {
      best = t;
      best_p = p;
    }
  }
  return best;
}

void FreeNodeModel(const MLTreeGrowth &g, NodeSplit *split, int t) {
  ClassifierFree(g.params, &split->models[t], g.base, 2, g.n_features, &split->ensembles[t]);
  if (split->targets != nullptr) FREE(split->targets[t]);
  if (split->selections != nullptr) FREE(split->selections[t]);
}

// Fixes the frequent labels of the node (fixed[] updated in place), trains one
// binary model per other label on the node's s instances, routes the instances to
// the model of their highest label probability and drops the children that got
// none. split->count is 0 when no label is left to model.
void SplitTest(const MLTreeGrowth &g, const int *list, int s, int *fixed, double **node_rows,
               int **node_index, NodeSplit *split) {
  const GlobalParameters *params = g.params;
  const int L = g.L;
  ALLOCATE(split->freq, L);
  std::fill(split->freq, split->freq + L, 0.0);
  for (int j = 0; j < s; j++) {
    const int i = list[j];
    for (int q = 0; q < g.n_labels[i]; q++) split->freq[g.labels[i][q]] += 1.0;
  }
  int *candidates = nullptr;
  ALLOCATE(candidates, L);
  int nc = 0;
  for (int l = 0; l < L; l++) {
    if (s > 0) split->freq[l] /= s;
    if (s > 0 && split->freq[l] >= params->ml_tree_lambda) fixed[l] = 1;
    if (!fixed[l]) candidates[nc++] = l;
  }
  if (s == 0 || nc == 0) {
    FREE(candidates);
    return;
  }
  split->candidates = nc;
  AllocateOrExit(&split->models, static_cast<uint32_t>(nc), "SplitTest", "node->models");
  AllocateOrExit(&split->ensembles, static_cast<uint32_t>(nc), "SplitTest", "node->ensembles");
  for (int t = 0; t < nc; t++) {
    split->models[t].any = nullptr;
    split->ensembles[t] = nullptr;
  }
  int **blabels = nullptr, **subsets = nullptr;
  AllocateOrExit(&blabels, static_cast<uint32_t>(nc), "SplitTest", "blabels");
  AllocateOrExit(&subsets, static_cast<uint32_t>(nc), "SplitTest", "subset");
  // Each model draws (undersampling, a randomised base learner) from its own
  // generator, seeded here in model order: the same seed gives the same models
  // with any number of threads.
  unsigned *seeds = nullptr;
  AllocateOrExit(&seeds, static_cast<uint32_t>(nc), "SplitTest", "seeds");
  DrawMemberSeeds(seeds, nc);
  const int model_width = CounterWidth(nc), label_width = CounterWidth(L);
  NodeInstances instances;
  const bool on_columns = g.columns != nullptr && !g.cross_validate;
  // Per model trained over the index, the scores of the node's instances (NULL:
  // the model is asked for every row).
  double **known = nullptr;
  if (on_columns) {
    ListNodeInstances(g, list, s, &instances);
    if (ml_tree_routes_by_growth_leaves != 0) {
      ALLOCATE(known, nc);
      std::fill(known, known + nc, nullptr);
    }
  }
  // A tree trained over the index without thinning the label's rows draws nothing:
  // its generator is left unseeded (seeding costs more than a small tree's growth).
  const bool models_draw = ml_tree_models_seeded_when_drawing == 0 || !on_columns ||
                           params->multi_label_undersample_binary_learners ||
                           !ClassifierTrainsOnGivenRows(params, g.base, s);
#pragma omp parallel for schedule(dynamic, 1)
  for (int t = 0; t < nc; t++) {
    MemberRandomState state;
    if (models_draw) SeedMemberRandomState(&state, seeds[t]);
    MemberRandomScope scope(models_draw ? &state : CurrentMemberRandomState());
    AllocateOrExit(&blabels[t], static_cast<uint32_t>(s), "SplitTest", "blabels");
    AllocateOrExit(&subsets[t], static_cast<uint32_t>(s), "SplitTest", "subset");
    for (int j = 0; j < s; j++) {
      const int i = list[j];
      blabels[t][j] = LabelInList(candidates[t], g.labels[i], g.n_labels[i]) ? 1 : 0;
      subsets[t][j] = 1;
    }
    ThinLabelSubset(params, blabels[t], subsets[t], s);
    if (params->show_progress > 0) {
      printf("ML-TREE training binary model %*d/%d for label %*d\r", model_width, t + 1, nc,
             label_width, candidates[t] + 1);
      fflush(stdout);
    }
    double *scores = nullptr;
    if (known != nullptr) ALLOCATE(scores, instances.count);
    const bool indexed =
        on_columns &&
        TrainLabelModelOnColumns(g, instances, s, blabels[t], subsets[t], &split->models[t], scores);
    if (known != nullptr && indexed)
      known[t] = scores;
    else if (scores != nullptr)
      FREE(scores);
    if (!indexed)
      TrainTwoClassLabelModel(params, g.base, node_rows, s, blabels[t], g.n_features, node_index,
                              const_cast<int *>(g.mask), subsets[t], g.cross_validate,
                              &split->models[t], &split->ensembles[t]);
    if (params->show_progress > 0) {
      printf("ML-TREE finished binary model %*d/%d for label %*d\r", model_width, t + 1, nc,
             label_width, candidates[t] + 1);
      fflush(stdout);
    }
  }
  if (params->show_progress > 0) printf("\n");
  fflush(stdout);
  FREE(seeds);
  if (LearnerReadsTrainingClasses(params, g.base)) {
    split->targets = blabels;
    split->selections = subsets;
  } else {
    for (int t = 0; t < nc; t++) {
      FREE(blabels[t]);
      FREE(subsets[t]);
    }
    FREE(blabels);
    FREE(subsets);
  }
  FREE(candidates);

  int *route = nullptr;
  ALLOCATE(route, s);
#pragma omp parallel for schedule(dynamic, 1) if (s >= kParallelRoutingInstances)
  for (int j = 0; j < s; j++) {
    route[j] =
        RouteInstance(params, g.base, node_rows[j], node_index != nullptr ? node_index[j] : nullptr,
                      g.n_features, g.mask, nc, split->models, split->ensembles, node_rows, s,
                      split->targets, split->selections, node_index, known,
                      on_columns ? instances.place[j] : 0);
  }
  if (known != nullptr) {
    for (int t = 0; t < nc; t++)
      if (known[t] != nullptr) FREE(known[t]);
    FREE(known);
  }
  if (on_columns) {
    FREE(instances.instance);
    FREE(instances.place);
  }
  AllocateOrExit(&split->next_list, static_cast<uint32_t>(nc), "MLTreeBuild", "next_list");
  AllocateOrExit(&split->next_size, static_cast<uint32_t>(nc), "MLTreeBuild", "next_list");
  for (int t = 0; t < nc; t++) {
    AllocateOrExit(&split->next_list[t], static_cast<uint32_t>(s), "SplitTest", "next_list[i]");
    split->next_size[t] = 0;
  }
  for (int j = 0; j < s; j++) {
    const int t = route[j];
    split->next_list[t][split->next_size[t]++] = list[j];
  }
  FREE(route);
  // An empty child takes the last child's place and is examined again.
  int count = nc;
  for (int t = 0; t < count;) {
    if (split->next_size[t] > 0) {
      t++;
      continue;
    }
    FreeNodeModel(g, split, t);
    FREE(split->next_list[t]);
    count--;
    split->models[t] = split->models[count];
    split->ensembles[t] = split->ensembles[count];
    split->next_list[t] = split->next_list[count];
    split->next_size[t] = split->next_size[count];
    if (split->targets != nullptr) {
      split->targets[t] = split->targets[count];
      split->selections[t] = split->selections[count];
    }
  }
  split->count = count;
}

void MakeLeafNode(const MLTreeGrowth &g, MLTreeNode *node, const int *fixed, const double *freq) {
  node->count = 0;
  node->models = nullptr;
  node->ensembles = nullptr;
  node->children = nullptr;
  node->rows = nullptr;
  node->index_rows = nullptr;
  node->n_rows = 0;
  node->targets = nullptr;
  node->selections = nullptr;
  AllocateOrExit(&node->b, static_cast<uint32_t>(g.L), "MLTreeBuild", "node->b");
  AllocateOrExit(&node->p, static_cast<uint32_t>(g.L), "MLTreeBuild", "node->p");
  std::copy(fixed, fixed + g.L, node->b);
  std::copy(freq, freq + g.L, node->p);
}

// Grows node from its instance list; fixed (L flags) is the node's own copy of the
// labels fixed above it. Returns the number of children (0 for a leaf).
int MLTreeBuild(const MLTreeGrowth &g, MLTreeNode *node, const int *list, int s, int *fixed,
                int level) {
  const GlobalParameters *params = g.params;
  // The node's rows, in list order: the binary models train and vote on them.
  double **node_rows = nullptr;
  int **node_index = nullptr;
  AllocateOrExit(&node_rows, static_cast<uint32_t>(s), "SplitTest", "bdata");
  if (g.index != nullptr)
    AllocateOrExit(&node_index, static_cast<uint32_t>(s), "SplitTest", "bindex");
  for (int j = 0; j < s; j++) {
    node_rows[j] = g.rows[list[j]];
    if (node_index != nullptr) node_index[j] = g.index[list[j]];
  }
  NodeSplit split;
  SplitTest(g, list, s, fixed, node_rows, node_index, &split);
  const int depth_limit = params->ml_tree_maximum_depth;
  const bool internal = split.count >= 2 && (depth_limit == 0 || level < depth_limit);
  if (internal) {
    node->count = split.count;
    node->models = split.models;
    node->ensembles = split.ensembles;
    node->b = nullptr;
    node->p = nullptr;
    node->targets = split.targets;
    node->selections = split.selections;
    node->rows = nullptr;
    node->index_rows = nullptr;
    node->n_rows = 0;
    if (LearnerReadsTrainingClasses(params, g.base)) {
      node->rows = node_rows;
      node->index_rows = node_index;
      node->n_rows = s;
      node_rows = nullptr;
      node_index = nullptr;
    }
    AllocateOrExit(&node->children, static_cast<uint32_t>(split.count), "MLTreeBuild",
                   "node->children");
    if (params->show_progress > 0) {
      printf("MLTREE adding %d INTERNAL nodes at level %d\n", split.count, level);
      fflush(stdout);
    }
    // Every child grows with a generator of its own (see SplitTest).
    unsigned *seeds = nullptr;
    AllocateOrExit(&seeds, static_cast<uint32_t>(split.count), "MLTreeBuild", "seeds");
    DrawMemberSeeds(seeds, split.count);
#pragma omp parallel for schedule(dynamic, 1)
    for (int c = 0; c < split.count; c++) {
      MemberRandomState state;
      SeedMemberRandomState(&state, seeds[c]);
      MemberRandomScope scope(&state);
      int *child_fixed = nullptr;
      AllocateOrExit(&child_fixed, static_cast<uint32_t>(g.L), "MLTreeBuild", "fixed");
      std::copy(fixed, fixed + g.L, child_fixed);
      MLTreeBuild(g, &node->children[c], split.next_list[c], split.next_size[c], child_fixed,
                  level + 1);
      FREE(child_fixed);
      FREE(split.next_list[c]);
    }
    FREE(seeds);
  } else {
    if (params->show_progress > 0) {
      printf("MLTREE adding LEAF node at level %d\n", level);
      fflush(stdout);
    }
    for (int t = 0; t < split.count; t++) {
      FreeNodeModel(g, &split, t);
      FREE(split.next_list[t]);
    }
    if (split.candidates > 0) {
      FREE(split.models);
      FREE(split.ensembles);
      if (split.targets != nullptr) {
        FREE(split.targets);
        FREE(split.selections);
      }
    }
    MakeLeafNode(g, node, fixed, split.freq);
  }
  if (split.next_list != nullptr) {
    FREE(split.next_list);
    FREE(split.next_size);
  }
  FREE(split.freq);
  if (node_rows != nullptr) FREE(node_rows);
  if (node_index != nullptr) FREE(node_index);
  return internal ? node->count : 0;
}

// Grows tree; a root without children is kept as a leaf when leaf_root is set,
// else it ends the run.
void TrainMLTreeGeneric(const GlobalParameters *params, double **rows, int n, int **labels,
                        int *n_labels, int L, int n_features, MLTreeClassifier *tree,
                        const int *mask, bool cross_validate, int base, const int *S, int **iss,
                        int **index, bool leaf_root, const DTColumns *columns,
                        const int *source, unsigned long long token) {
  if (base == LEARNER_IBT || base == LEARNER_OVO) {
    OnErrorExit(kNotYetImplemented, "ML-TREE classification method");
  }
  if (S != nullptr && iss != nullptr) {
    OnErrorExit(kInvalidArguments,
                "Label dependent instance selection and standard instance selection are "
                "incompatible");
  }
  int *list = nullptr;
  AllocateOrExit(&list, static_cast<uint32_t>(n), "TrainMLTreeModels", "list");
  int count = 0;
  for (int i = 0; i < n; i++) {
    if (S == nullptr || S[i] != 0) list[count++] = i;
  }
  tree->base = base;
  AllocateOrExit(&tree->root, 1, "TrainMLTreeModels", "mltree->root");
  int *fixed = nullptr;
  AllocateOrExit(&fixed, static_cast<uint32_t>(L), "MLTreeBuild", "fixed");
  std::fill(fixed, fixed + L, 0);
  const MLTreeGrowth g{params, rows, labels,         n_labels, index,  L,     n_features,
                       mask,   cross_validate, base, columns,  source, token};
  const int children = MLTreeBuild(g, tree->root, list, count, fixed, 0);
  FREE(fixed);
  FREE(list);
  if (children == 0 && !leaf_root) OnErrorExit(kUnexpectedResult, "ML-TREE empty");
  if (params->show_progress > 0) {
    const int nodes = MLTreeCountNodes(tree);
    printf("ML-TREE number of nodes: %d\n", nodes);
    fprintf(params->output_file, "@ML-TREE number of nodes: %d\n", nodes);
    fflush(stdout);
    fflush(params->output_file);
  }
}

void RecursiveFreeMLTree(const GlobalParameters *params, MLTreeNode *node, int n_features,
                         int base) {
  if (node->count == 0) {
    FREE(node->b);
    FREE(node->p);
    return;
  }
  for (int i = 0; i < node->count; i++) {
    RecursiveFreeMLTree(params, &node->children[i], n_features, base);
    ClassifierFree(params, &node->models[i], base, 2, n_features, &node->ensembles[i]);
    if (node->targets != nullptr) {
      FREE(node->targets[i]);
      FREE(node->selections[i]);
    }
  }
  FREE(node->children);
  FREE(node->models);
  FREE(node->ensembles);
  if (node->targets != nullptr) {
    FREE(node->targets);
    FREE(node->selections);
  }
  if (node->rows != nullptr) FREE(node->rows);
  if (node->index_rows != nullptr) FREE(node->index_rows);
}

}  // namespace

// ---------------------------------------------------------------- ML-TREE ----

void TrainMLTreeModels(const GlobalParameters *params, double **rows, int n, int **labels,
                       int *n_labels, int L, int n_features, MLTreeClassifier *tree,
                       const int *mask, bool cross_validate, int base, const int *S, int **iss,
                       int **index) {
  ActiveLevels levels(kMLTreeActiveLevels);
  DTColumns *columns = ml_tree_models_train_on_columns != 0 && LearnerTrainsOnColumns(base) &&
                               !cross_validate
                           ? BuildDTColumns(rows, n, n_features, index, mask)
                           : nullptr;
  TrainMLTreeGeneric(params, rows, n, labels, n_labels, L, n_features, tree, mask, cross_validate,
                     base, S, iss, index, false, columns, nullptr,
                     columns != nullptr ? NewDTColumnsToken() : 0);
  if (columns != nullptr) FreeDTColumns(columns);
}

void MLTreeClassifyInstance(const GlobalParameters *params, const double *x, int *predicted,
                            double *scores, bool *classification, bool *ranking,
                            double **train_rows, int n_train, int L, int *n_predicted,
                            int n_features, const int *x_index, const MLTreeClassifier *tree,
                            const int *mask, const int *train_S, int **train_index) {
  const MLTreeNode *node = tree->root;
  while (node->count > 0) {
    const bool own_rows = node->rows != nullptr;
    const int c = RouteInstance(params, tree->base, x, x_index, n_features, mask, node->count,
                                node->models, node->ensembles, own_rows ? node->rows : train_rows,
                                own_rows ? node->n_rows : n_train, node->targets,
                                own_rows ? node->selections : nullptr,
                                own_rows ? node->index_rows : train_index);
    (void)train_S;  // the nearest-neighbour models keep their own selections
    node = &node->children[c];
  }
  std::copy(node->p, node->p + L, scores);
  *n_predicted = 0;
  for (int l = 0; l < L; l++) {
    if (node->b[l] == 1) predicted[(*n_predicted)++] = l;
  }
  NormalizeVector(scores, L);
  *classification = true;
  *ranking = true;
}

void FreeMLTree(const GlobalParameters *params, MLTreeClassifier *tree, int n_features) {
  if (tree->root == nullptr) OnErrorExit(kMemoryError, "Attempt to free NULL pointer");
  RecursiveFreeMLTree(params, tree->root, n_features, tree->base);
  FREE(tree->root);
}

void MLTreeCountAllNodes(const MLTreeNode *node, int *count) {
  *count += node->count;
  for (int i = 0; i < node->count; i++) MLTreeCountAllNodes(&node->children[i], count);
}

int MLTreeCountNodes(const MLTreeClassifier *tree) {
  int count = 0;
  if (tree->root != nullptr) MLTreeCountAllNodes(tree->root, &count);
  return count;
}

// ---------------------------------------------------------------- ML-FOREST ----

double MLCut(const double *values, int count) {
  if (count < 2) return 0.0;
  double *sorted = nullptr;
  ALLOCATE(sorted, count);
  std::copy(values, values + count, sorted);
  SortDoubles(sorted, count);
  double cut = 0.0, largest = -1.0;
  for (int i = 1; i < count; i++) {
    const double gap = sorted[i] - sorted[i - 1];
    if (gap > largest) {
      largest = gap;
      cut = (sorted[i - 1] + sorted[i]) * 0.5;
    }
  }
  FREE(sorted);
  return cut;
}

void MLForestTrain(const GlobalParameters *params, double **rows, int n, int **labels,
                   int n_features, MLForestClassifier *forest, const int *S, const int *mask, int L,
                   int **index, int *n_labels) {
  ActiveLevels levels(kMLForestActiveLevels);
  forest->n_trees = params->ml_forest_number_of_trees;
  AllocateOrExit(&forest->trees, static_cast<uint32_t>(forest->n_trees), "MLForestTrain",
                 "forest->trees");
  // Every tree draws its bootstrap (and its models their draws) from a generator of
  // its own, seeded here in tree order: the forest does not depend on how the
  // threads take the trees.
  unsigned *seeds = nullptr;
  AllocateOrExit(&seeds, static_cast<uint32_t>(forest->n_trees), "MLForestTrain", "seeds");
  DrawMemberSeeds(seeds, forest->n_trees);
  const int width = CounterWidth(forest->n_trees);
  // One index of the training set serves the models of every node of every tree.
  const int base = params->ml_tree_classification_model;
  const bool cross_validate = params->cross_validate_hyper_parameters;
  DTColumns *columns =
      ml_tree_models_train_on_columns != 0 && LearnerTrainsOnColumns(base) && !cross_validate
          ? BuildDTColumns(rows, n, n_features, index, mask)
          : nullptr;
  const unsigned long long token = columns != nullptr ? NewDTColumnsToken() : 0;
#pragma omp parallel for schedule(dynamic, 1)
  for (int t = 0; t < forest->n_trees; t++) {
    MemberRandomState state;
    SeedMemberRandomState(&state, seeds[t]);
    MemberRandomScope scope(&state);
    double **l_data = nullptr;
    int **l_labels = nullptr, *l_n_labels = nullptr, *l_subset = nullptr, **l_index = nullptr;
    AllocateOrExit(&l_data, static_cast<uint32_t>(n), "MLForestTrain", "l_data");
    AllocateOrExit(&l_labels, static_cast<uint32_t>(n), "MLForestTrain", "l_labels");
    AllocateOrExit(&l_n_labels, static_cast<uint32_t>(n), "MLForestTrain", "l_n_labels");
    AllocateOrExit(&l_subset, static_cast<uint32_t>(n), "MLForestTrain", "l_subset");
    if (index != nullptr)
      AllocateOrExit(&l_index, static_cast<uint32_t>(n), "MLForestTrain", "l_index");
    int *l_source = nullptr;
    if (columns != nullptr) ALLOCATE(l_source, n);
    for (int j = 0; j < n; j++) {
      const int i = static_cast<int>(RandomUniform() * n);
      if (l_source != nullptr) l_source[j] = i;
      l_data[j] = rows[i];
      l_labels[j] = labels[i];
      l_n_labels[j] = n_labels[i];
      l_subset[j] = S != nullptr ? S[i] : 1;
      if (l_index != nullptr) l_index[j] = index[i];
    }
    if (params->show_progress > 1) {
      printf("Adding tree %*d/%d ", width, t + 1, forest->n_trees);
      fflush(stdout);
    }
    TrainMLTreeGeneric(params, l_data, n, l_labels, l_n_labels, L, n_features, &forest->trees[t],
                       mask, cross_validate, base, l_subset, nullptr, l_index, true, columns,
                       l_source, token);
    if (params->show_progress > 1) {
      printf("with %d nodes\n", MLTreeCountNodes(&forest->trees[t]));
      fflush(stdout);
    }
    FREE(l_data);
    FREE(l_labels);
    FREE(l_n_labels);
    FREE(l_subset);
    if (l_index != nullptr) FREE(l_index);
    if (l_source != nullptr) FREE(l_source);
  }
  FREE(seeds);
  if (columns != nullptr) FreeDTColumns(columns);
  fprintf(params->output_file, "@ML-FOREST number of nodes: %d\n", MLForestCountNodes(forest));
  fprintf(params->output_file, "@ML-FOREST number of trees: %d\n", forest->n_trees);
  fflush(params->output_file);
}

void MLForestClassify(const GlobalParameters *params, const MLForestClassifier *forest,
                      const double *x, double *scores, int L, const int *x_index, int *predicted,
                      int *n_predicted, bool *classification, bool *ranking, double **train_rows,
                      int n_train, int n_features, const int *mask, int **train_index) {
  double *tree_scores = nullptr;
  int *tree_predicted = nullptr;
  ALLOCATE(tree_scores, L);
  ALLOCATE(tree_predicted, L);
  std::fill(scores, scores + L, 0.0);
  for (int t = 0; t < forest->n_trees; t++) {
    int m = 0;
    bool a, b;
    MLTreeClassifyInstance(params, x, tree_predicted, tree_scores, &a, &b, train_rows, n_train, L,
                           &m, n_features, x_index, &forest->trees[t], mask, nullptr, train_index);
    for (int q = 0; q < m; q++) scores[tree_predicted[q]] += 1.0;
  }
  *n_predicted = 0;
  if (params->ml_forest_use_mlcut) {
    NormalizeVector(scores, L);
    const double cut = MLCut(scores, L);
    for (int l = 0; l < L; l++) {
      if (scores[l] >= cut) predicted[(*n_predicted)++] = l;
    }
  } else {
    const int needed = forest->n_trees / 2;
    for (int l = 0; l < L; l++) {
      if (scores[l] >= needed) predicted[(*n_predicted)++] = l;
    }
    NormalizeVector(scores, L);
  }
  *classification = true;
  *ranking = true;
  FREE(tree_scores);
  FREE(tree_predicted);
}

void FreeMLForest(const GlobalParameters *params, MLForestClassifier *forest, int n_features) {
  for (int t = 0; t < forest->n_trees; t++) FreeMLTree(params, &forest->trees[t], n_features);
  FREE(forest->trees);
  forest->n_trees = 0;
}

int MLForestCountNodes(const MLForestClassifier *forest) {
  int total = 0;
  for (int t = 0; t < forest->n_trees; t++) total += MLTreeCountNodes(&forest->trees[t]);
  return total;
}

// ---- The records of the method table (multilabel/ml-method-family.h) ----

namespace {

void TrainMLTreeMethod(GlobalParameters *params, const MLMethodRow &, const MLTrainingCall &c) {
  TrainMLTreeModels(params, c.data, c.n, c.labels, c.n_labels, c.L, c.features, &c.model->mltree,
                    c.subspace, params->cross_validate_hyper_parameters,
                    params->ml_tree_classification_model, c.S, c.label_selection, c.index);
}
void ClassifyMLTreeMethod(const GlobalParameters *params, const MLMethodRow &,
                          const MLClassifyCall &c) {
  MLTreeClassifyInstance(params, c.x, c.predicted, c.scores, c.classification, c.ranking,
                         c.train_data, c.n_train, c.L, c.n_predicted, c.features, c.x_index,
                         &c.model->mltree, c.subspace, c.S, c.train_index);
}
void FreeMLTreeMethod(GlobalParameters *params, const MLMethodRow &, MLClassifier *model, int,
                      int features, int, MLEnsemble *) {
  FreeMLTree(params, &model->mltree, features);
}

void TrainMLForestMethod(GlobalParameters *params, const MLMethodRow &, const MLTrainingCall &c) {
  MLForestTrain(params, c.data, c.n, c.labels, c.features, &c.model->mlforest, c.S, c.subspace,
                c.L, c.index, c.n_labels);
}
void ClassifyMLForestMethod(const GlobalParameters *params, const MLMethodRow &,
                            const MLClassifyCall &c) {
  MLForestClassify(params, &c.model->mlforest, c.x, c.scores, c.L, c.x_index, c.predicted,
                   c.n_predicted, c.classification, c.ranking, c.train_data, c.n_train, c.features,
                   c.subspace, c.train_index);
}
void FreeMLForestMethod(GlobalParameters *params, const MLMethodRow &, MLClassifier *model, int,
                        int features, int, MLEnsemble *) {
  FreeMLForest(params, &model->mlforest, features);
}

}  // namespace

const MLMethodFamily kMLTreeMethods = {"ML-TREE",         TrainMLTreeMethod,
                                       ClassifyMLTreeMethod, FreeMLTreeMethod,
                                       ML_BIPARTITION_AND_RANKING, kNoRefusal};
const MLMethodFamily kMLForestMethods = {"ML-FOREST",         TrainMLForestMethod,
                                         ClassifyMLForestMethod, FreeMLForestMethod,
                                         ML_BIPARTITION_AND_RANKING, kNoRefusal};
