// RAkEL, random k-labelsets (Tsoumakas and Vlahavas, "Random k-labelsets: an
// ensemble method for multilabel classification", ECML 2007).
//
// Member j sees only its labelset h[j] of k[j] labels and learns the label
// combination of an instance as one class out of 2^k[j] (the class code sums
// 2^p over the relevant positions p). At classification every member's class is
// decoded back into votes for its labels, and label l is predicted when its votes
// reach threshold[l]: half the number of members holding it (RAkEL-O) or 0.5
// (RAkEL-D, one member per label). Example: with "RAkEL k" 3 and L = 10, RAkEL-D
// builds ceil(10 / 3) = 4 labelsets of 3, 3, 2 and 2 labels.
#include "multilabel/rakel.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/dataset-search.h"
#include "core/error.h"
#include "core/matrix.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/random.h"
#include "core/vector.h"
#include "data/metrics-class.h"
#include "multilabel/label-models.h"
#include "multilabel/ml-method-family.h"
#include "single/learner.h"

namespace {

// A label's threshold below this means that no labelset holds the label.
constexpr double kNoLabelsetThreshold = 1e-6;

// The largest "RAkEL k" whose class codes still fit an int.
constexpr int kMaximumLabelsetSize = 29;

// Trains member j of the ensemble on its labelset's class codes.
void TrainRAkELMember(const GlobalParameters *params, double **data, int n, int **labels,
                      int *n_labels, int n_features, RAkELClassifier *rakel, int *mask,
                      bool cross_validate, int *S, int **label_selection, int **index, int j) {
  const int classes = 1 << rakel->k[j];
  int *l_labels;
  int *s;
  ALLOCATE(l_labels, n);
  ALLOCATE(s, n);
  GetSingleLabelFromPowerset(labels, n_labels, n, rakel->k[j], rakel->h[j], l_labels);
  for (int i = 0; i < n; i++) {
    if (label_selection != nullptr) {
      s[i] = 0;
      for (int p = 0; p < rakel->k[j]; p++) {
        if (label_selection[rakel->h[j][p]][i] != 0) s[i] = 1;
      }
    } else {
      s[i] = S != nullptr ? S[i] : 1;
    }
  }
  GlobalParameters copy = *params;
  if (cross_validate) {
    SetCrossValidatedParameters(&copy, data, n, l_labels, mask, n_features, classes, rakel->base, 1,
                                s, index);
  }
  if (params->show_progress > 2) {
    printf("Training RAkEL classifier %*d/%d\r", CounterWidth(rakel->m), j + 1, rakel->m);
    fflush(stdout);
  }
  ClassifierTraining(&copy, rakel->base, data, n, l_labels, n_features, classes, index, mask, s,
                     true, &rakel->models[j], &rakel->ensembles[j], nullptr);
  if (params->ml_print_base_learner_training_error) {
    // One member's measure blocks stay together in the output file. A named
    // section: the printer guards its own counts with the unnamed one.
#pragma omp critical(rakel_member_measures)
    PrintClassifierPerformanceMetrics(&copy, n, n_features, data, classes, index, mask, s, l_labels,
                                      rakel->base, &rakel->models[j], &rakel->ensembles[j], -1);
  }
  // A lazy member classifies by the class codes of its training instances.
  if (rakel->classes)
    rakel->classes[j] = l_labels;
  else
    FREE(l_labels);
  FREE(s);
}

}  // namespace

void GetSingleLabelFromPowerset(int **labels, const int *n_labels, int n, int k,
                                const int *labelset, int *codes) {
  for (int i = 0; i < n; i++) {
    codes[i] = 0;
    for (int p = 0; p < k; p++) {
      if (LabelInList(labelset[p], labels[i], n_labels[i])) codes[i] += 1 << p;
    }
  }
}

void DecodifyAndAddVotes(int code, int k, const int *labelset, double *votes) {
  for (int p = 0; p < k; p++) {
    if (code % 2 == 1) votes[labelset[p]] += 1.0;
    code /= 2;
  }
}

void GeneratePowersetsForRakel(const GlobalParameters *params, RAkELClassifier *rakel, int L,
                               bool overlapping) {
  if (params->fixed_seed_for_rakel_powersets) srandom(static_cast<unsigned>(params->seed));
  const int room = params->rakel_k > L ? params->rakel_k : L;
  AllocateOrExit(&rakel->h, static_cast<uint32_t>(rakel->m), "GeneratePowersetsForRakel",
                 "rakel->h");
  for (int j = 0; j < rakel->m; j++) {
    // A RAkEL-D labelset can grow by left-over labels beyond "RAkEL k", so every
    // row has room for all labels.
    AllocateOrExit(&rakel->h[j], static_cast<uint32_t>(room), "GeneratePowersetsForRakel",
                   "rakel->h[i]");
  }
  AllocateOrExit(&rakel->threshold, static_cast<uint32_t>(L), "GeneratePowersetsForRakel",
                 "rakel->threshold");
  ZeroVector(rakel->threshold, nullptr, L);
  if (!overlapping) {
    int *list;
    ALLOCATE(list, L);
    for (int l = 0; l < L; l++) list[l] = l;
    RandomizeVector(list, L);
    int next = 0;
    for (int j = 0; j < rakel->m; j++) {
      rakel->k[j] = L / rakel->m;
      for (int p = 0; p < rakel->k[j]; p++) rakel->h[j][p] = list[next++];
    }
    int b = RandomIndex(0, rakel->m);
    while (next < L) {
      rakel->h[b][rakel->k[b]++] = list[next++];
      b = (b + 1) % rakel->m;
    }
    FREE(list);
    for (int l = 0; l < L; l++) rakel->threshold[l] = 0.5;
  } else {
    int *binary;
    AllocateOrExit(&binary, static_cast<uint32_t>(L), "GeneratePowersetsForRakel", "binary");
    for (int j = 0; j < rakel->m; j++) {
      rakel->k[j] = params->rakel_k;
      ZeroVector(nullptr, binary, L);
      for (int drawn = 0; drawn < rakel->k[j];) {
        const int l = RandomIndex(0, L);
        if (binary[l]) continue;  // already in the labelset: draw again
        binary[l] = 1;
        drawn++;
      }
      int p = 0;
      for (int l = 0; l < L; l++) {
        if (!binary[l]) continue;
        rakel->h[j][p++] = l;
        rakel->threshold[l] += 1.0;
      }
    }
    FREE(binary);
    for (int l = 0; l < L; l++) rakel->threshold[l] *= 0.5;
  }
  if (params->show_progress > 2) {
    fprintf(params->output_file, "RAkEL matrix\n");
    for (int j = 0; j < rakel->m; j++) {
      for (int p = 0; p < rakel->k[j]; p++) fprintf(params->output_file, "%3d ", rakel->h[j][p]);
      fprintf(params->output_file, "\n");
    }
  }
}

void TrainRAkELModels(GlobalParameters *params, double **data, int n, int **labels, int *n_labels,
                      int L, int n_features, RAkELClassifier *rakel, int *subspace,
                      bool cross_validate, int base, int *S, int **label_selection, int **index,
                      bool overlapping) {
  if (base == LEARNER_IBT || base == LEARNER_OVO) {
    OnErrorExit(kNotYetImplemented, "RAkEL classification method");
  }
  rakel->base = base;
  if (params->rakel_k >= L) {
    printf("WARNING: k greater than number of labels for RAkEL, adjusting");
    // A single label still makes one labelset of one label.
    params->rakel_k = L > 1 ? L - 1 : 1;
  }
  // A member has 2^k classes (2^(k + 1) for a RAkEL-D labelset that takes a
  // left-over label), which must stay a count of int.
  if (params->rakel_k < 1 || params->rakel_k > kMaximumLabelsetSize) {
    OnErrorExit(kInvalidArguments, "RAkEL k must lie between 1 and 29");
  }
  if (overlapping) {
    rakel->m = params->rakel_m > 0 ? params->rakel_m : 2 * L;
    if (params->rakel_m <= 0 && params->show_progress > 2) {
      fprintf(params->output_file, "@RAkEL m set to: %d\n", rakel->m);
    }
  } else {
    rakel->m = static_cast<int>(std::ceil(static_cast<double>(L) / params->rakel_k));
    if (params->show_progress > 2)
      fprintf(params->output_file, "@RAkEL-D m set to: %d\n", rakel->m);
  }
  fflush(params->output_file);
  AllocateOrExit(&rakel->k, static_cast<uint32_t>(rakel->m), "TrainRAkELModels", "rakel->k");
  GeneratePowersetsForRakel(params, rakel, L, overlapping);

  int *l_subspace = subspace;
  if (subspace == nullptr) {
    ALLOCATE(l_subspace, n_features);
    FillVector(nullptr, l_subspace, n_features, 1.0);
  }
  if (S != nullptr && label_selection != nullptr) {
    OnErrorExit(kInvalidArguments,
                "Label dependent instance selection and standard instance selection are "
                "incompatible");
  }
  if (params->show_progress > 2) {
    printf("RAkEL%c m: %d, k: %d\n", overlapping ? 'o' : 'd', rakel->m, params->rakel_k);
    fflush(stdout);
  }
  AllocateOrExit(&rakel->models, static_cast<uint32_t>(rakel->m), "TrainRAkELModels",
                 "rakel->models");
  AllocateOrExit(&rakel->ensembles, static_cast<uint32_t>(rakel->m), "TrainRAkELModels",
                 "rakel->models");
  for (int j = 0; j < rakel->m; j++) {
    rakel->models[j].any = nullptr;
    rakel->ensembles[j] = nullptr;
  }
  rakel->classes = nullptr;
  if (LearnerReadsTrainingClasses(params, rakel->base)) {
    AllocateOrExit(&rakel->classes, static_cast<uint32_t>(rakel->m), "TrainRAkELModels",
                   "rakel->classes");
    std::fill(rakel->classes, rakel->classes + rakel->m, nullptr);
  }
  const GlobalParameters *read_only = params;
  ForEachWithMemberState(0, rakel->m, [&](int j) {
    TrainRAkELMember(read_only, data, n, labels, n_labels, n_features, rakel, l_subspace,
                     cross_validate, S, label_selection, index, j);
  });
  if (params->show_progress > 2) printf("\n");
  fflush(stdout);
  if (subspace == nullptr) FREE(l_subspace);
}

void ClassifierRAkELInstance(const GlobalParameters *params, double *x, int *predicted,
                             double *scores, bool *classification, bool *ranking,
                             double **train_data, int n_train, int L, int *n_predicted,
                             int n_features, int *x_index, const RAkELClassifier *rakel,
                             int *subspace, int *train_S, int **train_index) {
  double *votes;
  ALLOCATE(votes, L);
  ZeroVector(votes, nullptr, L);
  for (int j = 0; j < rakel->m; j++) {
    const int classes = 1 << rakel->k[j];
    double *probabilities;
    ALLOCATE(probabilities, classes);
    const int *member_labels = rakel->classes ? rakel->classes[j] : nullptr;
    const int code =
        ClassifierProbabilities(params, rakel->base, x, n_features, classes, x_index, subspace,
                                train_data, n_train, member_labels, train_S, &rakel->models[j], -1,
                                nullptr, -1, train_index, probabilities, &rakel->ensembles[j]);
    FREE(probabilities);
    if (code >= 0) DecodifyAndAddVotes(code, rakel->k[j], rakel->h[j], votes);
  }
  *classification = true;
  *ranking = true;
  *n_predicted = 0;
  for (int l = 0; l < L; l++) {
    // A label that no labelset holds has no votes to judge it by: it is never
    // predicted (a zero threshold would predict it for every instance).
    if (rakel->threshold[l] <= kNoLabelsetThreshold) {
      scores[l] = 0.0;
      continue;
    }
    if (votes[l] >= rakel->threshold[l]) predicted[(*n_predicted)++] = l;
    scores[l] = votes[l] / rakel->threshold[l];
  }
  NormalizeVector(scores, L);
  FREE(votes);
}

void FreeRAkEL(const GlobalParameters *params, RAkELClassifier *rakel, int n_features) {
  for (int j = 0; j < rakel->m; j++) FREE(rakel->h[j]);
  FREE(rakel->h);
  FREE(rakel->threshold);
  for (int j = 0; j < rakel->m; j++) {
    if (rakel->classes) FREE(rakel->classes[j]);
    ClassifierFree(params, &rakel->models[j], rakel->base, 1 << rakel->k[j], n_features,
                   &rakel->ensembles[j]);
  }
  FREE(rakel->k);
  if (rakel->classes) FREE(rakel->classes);
  FREE(rakel->models);
  FREE(rakel->ensembles);
}

// ---- The record of the method table (multilabel/ml-method-family.h) ----

namespace {

void TrainRAkELMethod(GlobalParameters *params, const MLMethodRow &row, const MLTrainingCall &c) {
  c.model->rakel.h = nullptr;  // labelsets are always drawn anew
  TrainRAkELModels(params, c.data, c.n, c.labels, c.n_labels, c.L, c.features, &c.model->rakel,
                   c.subspace, params->cross_validate_hyper_parameters,
                   params->rakel_classification_model, c.S, c.label_selection, c.index,
                   row.id == ML_RAKEL_O);
}
void ClassifyRAkELMethod(const GlobalParameters *params, const MLMethodRow &,
                         const MLClassifyCall &c) {
  ClassifierRAkELInstance(params, c.x, c.predicted, c.scores, c.classification, c.ranking,
                          c.train_data, c.n_train, c.L, c.n_predicted, c.features, c.x_index,
                          &c.model->rakel, c.subspace, c.S, c.train_index);
}
void FreeRAkELMethod(GlobalParameters *params, const MLMethodRow &, MLClassifier *model, int,
                     int features, int, MLEnsemble *) {
  FreeRAkEL(params, &model->rakel, features);
}

}  // namespace

const MLMethodFamily kRAkELMethods = {
    "RAkEL",         TrainRAkELMethod,           ClassifyRAkELMethod,
    FreeRAkELMethod, ML_BIPARTITION_AND_RANKING, kNoRefusal};
