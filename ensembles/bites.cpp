// Learning from bites: random partition into subsets, importance-sampled bites
// by out-of-bag votes, and the smoothed error rate e = (1 - p) r + p e.
#include "ensembles/bites.h"

#include <vector>

#include "core/error.h"
#include "core/parameters.h"
#include "core/random.h"
#include "ensembles/ensemble.h"
#include "ensembles/members.h"
#include "single/learner-family.h"
#include "single/learner.h"

namespace {

// Weight of the previous error rate in the smoothed one.
constexpr double kSmoothing = 0.75;
// Draws per subset instance after which a bite that the acceptance rule cannot
// fill is completed by uniform draws.
constexpr int kDrawsPerInstance = 100;

// One subset: the instances dealt to it, as the arrays members learn and answer with.
struct Subset {
  std::vector<double *> data;
  std::vector<int> labels;
  std::vector<int> sel;
  std::vector<int *> index;
  int n = 0;
};

// Deals the n instances, shuffled, into S subsets cyclically from a random start.
void RandomPartitionBites(double **data, int n, const int *labels, const int *sel, int **sparse,
                          int S, std::vector<Subset> *subsets) {
  std::vector<int> list(n > 0 ? n : 1);
  for (int i = 0; i < n; i++) list[i] = i;
  RandomizeVector(list.data(), n);
  int b = RandomIndex(0, S);
  for (int i = 0; i < n; i++) {
    Subset &s = (*subsets)[b];
    const int j = list[i];
    s.data.push_back(data[j]);
    s.labels.push_back(labels[j]);
    s.sel.push_back(sel[j]);
    s.index.push_back(sparse ? sparse[j] : nullptr);
    s.n++;
    b = (b + 1) % S;
  }
}

// The set a subset's members answer with.
EnsembleSet SetOf(Subset &s, int n_features, int n_classes, bool sparse, const int *features) {
  return {s.data.data(), s.n,       s.labels.data(),
          n_features,    n_classes, sparse ? s.index.data() : nullptr,
          s.sel.data(),  features};
}

// Whether the unweighted vote of the members first .. first + count - 1 whose
// out-of-bag flag for instance j is set gives j's class (no vote: class 0).
bool EnsembleVotingWithMask(const GlobalParameters *params, const BoostEnsemble *boost, int first,
                            int count, const std::vector<std::vector<char>> &out_of_bag,
                            const EnsembleSet &s, int j) {
  std::vector<int> votes(s.n_classes > 0 ? s.n_classes : 1, 0);
  for (int k = 0; k < count; k++) {
    if (!out_of_bag[j][k]) continue;
    const int c = MemberClass(params, boost->base, &boost->bcs[first + k], s, s.features, j);
    if (c >= 0 && c < s.n_classes) votes[c]++;
  }
  int best = 0;
  for (int c = 1; c < s.n_classes; c++)
    if (votes[c] > votes[best]) best = c;
  return best == s.labels[j];
}

}  // namespace

double AverageScalarVectorWithList(const double *v, const int *list, int count) {
  if (count <= 0) return 0.0;
  double sum = 0.0;
  for (int i = 0; i < count; i++) sum += v[list ? list[i] : i];
  return sum / count;
}

BoostEnsemble *ConstructLearningFromBitesEnsemble(const GlobalParameters *params, int n_features,
                                                  double **data, int n, const int *labels,
                                                  int n_classes, const int *subset,
                                                  const int *features, int **sparse) {
  int subset_size = params->learning_from_bites_subset_size;
  int bite_size = params->learning_from_bites_bite_size;
  const int iterations =
      params->learning_from_bites_iterations > 0 ? params->learning_from_bites_iterations : 0;
  int S = 1;
  if (n < subset_size) {
    subset_size = n;
    if (n < bite_size) bite_size = n;
  } else {
    S = subset_size > 0 ? (n + subset_size - 1) / subset_size : 1;
    if (bite_size > subset_size) bite_size = subset_size;
  }
  if (bite_size < 1) bite_size = 1;
  std::vector<int> sel(n > 0 ? n : 1, 1);
  for (int i = 0; subset && i < n; i++) sel[i] = subset[i];
  std::vector<Subset> subsets(S);
  RandomPartitionBites(data, n, labels, sel.data(), sparse, S, &subsets);

  BoostEnsemble *boost = NewBoostEnsemble(S * iterations, params->multi_classifier_base_learner,
                                          "ConstructLearningFromBitesEnsemble", "boost");
  boost->T = 0;
  const int base = boost->base;
  std::vector<double *> bite_data(bite_size);
  std::vector<int> bite_labels(bite_size), bite_sel(bite_size);
  std::vector<int *> bite_index(bite_size);
  for (Subset &sub : subsets) {
    // A subset without instances has nothing for its members to learn.
    if (sub.n == 0) continue;
    const EnsembleSet s = SetOf(sub, n_features, n_classes, sparse != nullptr, features);
    std::vector<std::vector<char>> out_of_bag(sub.n, std::vector<char>(iterations, 0));
    const int first = boost->T;
    double e = 0.0;
    for (int k = 0; k < iterations; k++) {
      const int t = boost->T++;
      for (int j = 0; j < sub.n; j++) out_of_bag[j][k] = 1;
      int filled = 0;
      long draws = 0;
      const long give_up = static_cast<long>(kDrawsPerInstance) * sub.n;
      while (filled < bite_size) {
        const int j = RandomIndex(0, sub.n);
        bool take = true;
        if (k > 0 && draws++ < give_up) {
          const bool right = EnsembleVotingWithMask(params, boost, first, k, out_of_bag, s, j);
          take = !right || (e < 1.0 && RandomUniform() < e / (1.0 - e));
        }
        if (!take) continue;
        bite_data[filled] = sub.data[j];
        bite_labels[filled] = sub.labels[j];
        bite_sel[filled] = sub.sel[j];
        bite_index[filled] = sub.index[j];
        out_of_bag[j][k] = 0;
        filled++;
      }
      ClassifierTraining(params, base, bite_data.data(), bite_size, bite_labels.data(), n_features,
                         n_classes, sparse ? bite_index.data() : nullptr, features, bite_sel.data(),
                         true, &boost->bcs[t], nullptr, nullptr);
      int wrong = 0;
      for (int j = 0; j < sub.n; j++)
        if (MemberClass(params, base, &boost->bcs[t], s, features, j) != sub.labels[j]) wrong++;
      const double r = static_cast<double>(wrong) / sub.n;
      e = k == 0 ? r : (1.0 - kSmoothing) * r + kSmoothing * e;
    }
  }
  return boost;
}

// ---- The record of the learner table ----------------------------------------------

static void TrainLearningFromBitesLearner(const GlobalParameters *o, const LearnerRow &,
                                          const LearnerTrainingSet &t, LearnerModel *,
                                          void **ensemble) {
  *ensemble = ConstructLearningFromBitesEnsemble(o, t.F, t.rows, t.n, t.labels, t.C,
                                                 t.instance_mask, t.mask, t.index);
}

const LearnerFamily kLearningFromBitesLearners = {
    "LearningFromBites", LEARNER_ENSEMBLE_SLOT, TrainLearningFromBitesLearner,
    VoteEnsembleOutput,  VoteEnsembleOutput,    TwoClassFromProbabilities,
    VoteEnsembleMargin,  FreeVoteEnsemble,      WarnNoHyperParameterSearch,
    kNoRefusal};
