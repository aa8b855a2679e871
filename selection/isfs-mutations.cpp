// Local-search mutations of joint instance and feature selection.
#include "selection/isfs-mutations.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/distance.h"
#include "core/error.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/random.h"
#include "core/vector.h"
#include "selection/instance-selection.h"
#include "selection/isfs-individual.h"
#include "selection/rfe.h"
#include "single/knn.h"

namespace {

// Counts the genes that are not 0, so an instance held in several copies still counts once: {2, 0,
// 1} gives 2. The si and sf handed to Fitness start from these counts.
int CountSet(const int *genes, int count) {
  int set = 0;
  for (int i = 0; i < count; i++) set += genes[i] != 0 ? 1 : 0;
  return set;
}

// The name of a mutation by what it touches.
const char *Scope(const char *prefix, bool features, bool instances, std::string *text) {
  *text = std::string(prefix) + (features && instances ? " IS+FS" : features ? " FS" : " IS");
  // The returned pointer belongs to *text, so the string must stay alive while the name is in use;
  // the callers keep theirs in a local until the line is printed.
  return text->c_str();
}

// The line of a remove or add pass, with "Verbose" above 2.
void ReportRNN(const GlobalParameters *params, bool features, bool instances, const char *verb,
               int changed_instances, int n, int changed_features, int f) {
  if (params->verbose <= 2) return;
  std::string name;
  fprintf(params->output_file, "%s %s %3d/%3d instances and %d/%d features\n",
          Scope("RNN", features, instances, &name), verb, changed_instances, n, changed_features, f);
}

// The fraction correct, or with GMean the square root of the product of the rates
// of the class of interest and of the others.
double Measure(const GlobalParameters *params, const std::vector<char> &ok, const int *labels,
               int n, int positive) {
  // ok[i] and labels[i] must describe the same instance, so a caller that measures a subset passes
  // labels gathered in the order of that subset.
  int tp = 0, fn = 0, tn = 0, fp = 0;
  for (int i = 0; i < n; i++) {
    if (labels[i] == positive)
      (ok[i] ? tp : fn)++;
    else
      (ok[i] ? tn : fp)++;
  }
  if (params->performance_measure == PERFORMANCE_GMEAN) {
    // A class without instances gets rate 0, which avoids a division by zero and makes the whole
    // GMean 0. With 8 of 10 right in the class of interest and 45 of 90 in the others, the result
    // is sqrt(0.8 x 0.5) = 0.632.
    const double tpr = tp + fn > 0 ? static_cast<double>(tp) / (tp + fn) : 0.0;
    const double tnr = tn + fp > 0 ? static_cast<double>(tn) / (tn + fp) : 0.0;
    return std::sqrt(tpr * tnr);
  }
  return n > 0 ? static_cast<double>(tp + tn) / n : 0.0;
}

// The genes a remove or add pass visits, in order: the instance block shuffled;
// the feature block shuffled, or by RFE over the set features (the first
// eliminated first) with `ranking`; the feature block first with "IS+FS inputs
// first"; all shuffled as one block with "IS+FS mutation random order".
std::vector<int> GeneOrder(GlobalParameters *params, const int *individual, int n,
                           const int *labels, double **rows, int f, bool features, bool instances,
                           bool ranking) {
  // An entry is a position in the individual: 0 .. n - 1 for instances, n .. n + f - 1 for
  // features. The passes tell the two apart by p < n, hence the n added to each feature number.
  std::vector<int> instance_block, feature_block, order;
  if (instances) {
    for (int i = 0; i < n; i++) instance_block.push_back(i);
    RandomizeVector(instance_block.data(), n);
  }
  if (features && f > 0) {
    if (ranking) {
      std::vector<RFERanking> ranks(f);
      RFE(params, ranks.data(), f, rows, n, const_cast<int *>(labels), individual + n);
      StableSort(ranks.data(), f, sizeof(RFERanking), CompareRanking);
      // The ranks are read from the last to the first. Features whose gene is 0 are listed too;
      // the passes skip a gene that is already in the state they want.
      for (int r = f - 1; r >= 0; r--) feature_block.push_back(n + ranks[r].index);
    } else {
      for (int j = 0; j < f; j++) feature_block.push_back(n + j);
      RandomizeVector(feature_block.data(), f);
    }
  }
  // A block that was not asked for is empty, so this choice matters only when instances and
  // features both take part.
  const bool features_first = params->is_fs_inputs_first;
  const auto &first = features_first ? feature_block : instance_block;
  const auto &second = features_first ? instance_block : feature_block;
  order.insert(order.end(), first.begin(), first.end());
  order.insert(order.end(), second.begin(), second.end());
  // This shuffle comes last and so undoes both the block order above and an RFE ranking.
  if (instances && features && params->is_fs_mutation_random_order)
    RandomizeVector(order.data(), static_cast<int>(order.size()));
  return order;
}

}  // namespace

// Gathers the chosen rows into a local set, runs the method on it and maps the result back through
// `members`. With "LS only use selected" and instance genes {1, 0, 2, 0, 1}, `members` is {0, 2,
// 4} and S starts as {1, 1, 1}; a result of {1, 0, 1} turns the genes into {1, 0, 0, 0, 1}, and 3
// is returned.
int InstanceSelectionMutation(const GlobalParameters *params, int *individual, int n,
                              const int *labels, double **rows, int f, int method, int classes,
                              int **index, const int *feature_mask) {
  // SMOTE replaces the rows it is given, and the local set shares the caller's.
  if (method == ISALGORITHM_SMOTE)
    OnErrorExit(kInvalidArguments, "SMOTE is not an instance selection mutation");
  const bool with_features = params->feature_selection;
  const int *genes = individual + n;
  const int sf = with_features ? CountSet(genes, f) : f;
  // Leaves before anything is allocated, so there is nothing to release on this path.
  if (with_features && sf == 0) return 0;
  // The shortened rows are built by reading rows[i][j] by feature number, which needs dense rows;
  // the index array of a sparse row would no longer match its shortened copy.
  if (with_features && index != nullptr)
    OnErrorExit(kNotYetImplemented, "Instance selection mutation of sparse rows with features");
  const bool only_selected = params->ls_only_use_selected;
  std::vector<int> members;
  for (int i = 0; i < n; i++)
    if (!only_selected || individual[i] != 0) members.push_back(i);
  int m = static_cast<int>(members.size());
  if (CountSet(individual, n) == 0 || m == 0) return 0;
  const int before = CountSet(individual, n);
  double **l_data;
  int *l_labels, *S;
  int **l_index = nullptr;
  AllocateOrExit(&l_data, static_cast<uint32_t>(m), "InstanceSelectionMutation", "l_data");
  AllocateOrExit(&l_labels, static_cast<uint32_t>(m), "InstanceSelectionMutation", "l_label");
  AllocateOrExit(&S, static_cast<uint32_t>(m), "InstanceSelectionMutation", "l_individual");
  if (index != nullptr)
    AllocateOrExit(&l_index, static_cast<uint32_t>(m), "InstanceSelectionMutation", "l_index");
  for (int k = 0; k < m; k++) {
    const int i = members[k];
    if (with_features) {
      // A row of the set features only, in feature order.
      AllocateOrExit(&l_data[k], static_cast<uint32_t>(sf), "InstanceSelectionMutation",
                     "l_data[i]");
      // q advances only on set features: with genes {1, 0, 1} a row {5, 6, 7} becomes {5, 7}.
      int q = 0;
      for (int j = 0; j < f; j++)
        if (genes[j] != 0) l_data[k][q++] = rows[i][j];
    } else {
      // Without feature genes the rows are borrowed from the caller, not copied. Only the pointer
      // array belongs to this function, which is why the rows themselves are freed at the end only
      // for the shortened copies.
      l_data[k] = rows[i];
      if (index != nullptr) l_index[k] = index[i];
    }
    l_labels[k] = labels[i];
    // Copy counts are flattened to 1 when only selected instances take part; otherwise the method
    // starts from the counts as they are.
    S[k] = only_selected ? 1 : individual[i];
  }
  const int listed = m;
  // The set, rows, labels and size go by address, so a method could change them; the size check
  // that follows keeps a resampled set from being mapped back through `members`. Shortened rows
  // already leave out the unset features, so they get no mask.
  InstanceSelectionAlgorithm(params, method, &S, &l_data, &m, with_features ? sf : f, 0.0,
                             &l_labels, classes, l_index, nullptr, nullptr, -1, nullptr, nullptr,
                             nullptr, nullptr, nullptr, false, nullptr, false,
                             with_features ? nullptr : feature_mask);
  // The methods that may run here keep the set; one that resamples it cannot.
  if (m != listed) OnErrorExit(kUnexpectedResult, "Selected instances do not match");
  // Instances outside `members` keep their gene, which is 0 already, since a selected instance is
  // always a member.
  for (int k = 0; k < m; k++) individual[members[k]] = S[k];
  if (params->verbose > 2)
    fprintf(params->output_file, "Instance selection method (%s) removed %3d instances\n",
            method >= 0 && method < n_isalgorithm ? isalgorithm[method] : "",
            before - CountSet(individual, n));
  if (with_features)
    for (int k = 0; k < m; k++) FREE(l_data[k]);
  FREE(l_data);
  FREE(l_labels);
  FREE(S);
  if (l_index != nullptr) FREE(l_index);
  return listed;
}

int AddIorFMutation(GlobalParameters *params, int *individual, int n, const int *labels,
                    double **rows, int f, bool add_features, bool add_instances,
                    double *evaluations, int class_of_interest, int classes) {
  // These two learners have to be retrained for each tried gene, while the code below relies on
  // k-NN votes that can be retaken one instance at a time. The last argument selects adding.
  if (params->chc_wrapper == LEARNER_SVM || params->chc_wrapper == LEARNER_C4_5)
    return RNNMutationISFSForLearners(params, individual, n, labels, rows, f, add_features,
                                      add_instances, false, evaluations, class_of_interest,
                                      classes, true);
  const bool with_features = params->feature_selection || add_features;
  int *genes = individual + n;
  int si = CountSet(individual, n);
  int sf = add_features ? CountSet(genes, f) : f;
  // With no selected instance or no feature there is nothing to vote with, so there is no starting
  // fitness to improve on and the individual is left alone.
  if ((add_features && f == 0) || si == 0 || sf == 0) return 0;
  const int *mask = with_features ? genes : nullptr;
  const int k = params->k_nn_k;
  // Scratch space that each vote overwrites. It keeps one entry even for k below 1, so that its
  // address stays usable.
  std::vector<int> neighbours(k > 0 ? k : 1);
  std::vector<char> ok_so_far(n), ok(n);
  // 1e21 stands for a missing k-th neighbour: an instance with fewer than k neighbours accepts a
  // newcomer at any ordinary distance.
  std::vector<double> furthest(n, 1e21);
  long classifications = 0;
  // Leave-one-out vote of instance i over the present genes.
  auto vote = [&](int i) {
    // Clearing its own gene stops an instance from being its own neighbour at distance 0. The
    // saved value is put back rather than 1, because a gene may hold several copies.
    const int saved = individual[i];
    individual[i] = 0;
    const int predicted = kNNCategory(rows[i], rows, mask, n, k, f, labels, classes,
                                      neighbours.data(), individual, nullptr, nullptr, 0, nullptr,
                                      nullptr);
    individual[i] = saved;
    classifications++;
    if (add_instances && k > 0)
      furthest[i] = neighbours[k - 1] >= 0
                        ? EuclideanDistanceSubspace(rows[i], rows[neighbours[k - 1]], f, mask)
                        : 1e21;
    return predicted == labels[i] ? 1 : 0;
  };
  for (int i = 0; i < n; i++) ok_so_far[i] = static_cast<char>(vote(i));
  double R = 0.0;
  double best = Fitness(params, sf, f, si, n, &R,
                        Measure(params, ok_so_far, labels, n, class_of_interest));
  std::vector<int> instance_block(n), feature_block(f), order;
  for (int i = 0; i < n; i++) instance_block[i] = i;
  for (int j = 0; j < f; j++) feature_block[j] = n + j;
  RandomizeVector(instance_block.data(), n);
  RandomizeVector(feature_block.data(), f);
  if (add_instances) order.insert(order.end(), instance_block.begin(), instance_block.end());
  if (add_features) order.insert(order.end(), feature_block.begin(), feature_block.end());
  // Replaces the order built above, instances before features, with one shuffle over all n + f
  // gene positions.
  if (add_instances && add_features && params->is_fs_mutation_random_order) {
    for (int p = 0; p < n + f; p++) order[p] = p;
    RandomizeVector(order.data(), n + f);
  }
  int added_instances = 0, added_features = 0;
  for (int p : order) {
    if (individual[p] != 0) continue;
    if (p < n) {
      // With several copies allowed the count is drawn at random: for k = 5 and a draw of 0.5 it
      // is 3 x 0.5 + 1 = 2.5, cut to 2. With k = 1 one copy is set.
      individual[p] = params->multi_selection_of_instances && k != 1
                          ? static_cast<int>((k / 2 + 1) * RandomUniform() + 1)
                          : 1;
      ok = ok_so_far;
      for (int i = 0; i < n; i++) {
        // A vote clears the voter's own gene, so selecting p cannot change the vote of p itself.
        if (i == p) continue;
        if (EuclideanDistanceSubspace(rows[i], rows[p], f, mask) < furthest[i])
          ok[i] = static_cast<char>(vote(i));
      }
    } else {
      individual[p] = 1;
      // A new feature changes the distances between the rows, so all n instances vote again, at
      // the price of one full evaluation.
      for (int i = 0; i < n; i++) ok[i] = static_cast<char>(vote(i));
    }
    // si and sf still hold the accepted counts here; the tried gene is added for this call and
    // enters them only once it is kept.
    const double candidate =
        Fitness(params, p < n ? sf : sf + 1, f, p < n ? si + 1 : si, n, &R,
                Measure(params, ok, labels, n, class_of_interest));
    // A tie is turned down, since a gene that gains nothing would only enlarge the individual. The
    // loops that clear genes keep a tie instead.
    if (candidate > best) {
      best = candidate;
      if (p < n) {
        si++;
        added_instances++;
      } else {
        sf++;
        added_features++;
      }
    } else {
      individual[p] = 0;
    }
  }
  if (params->verbose > 2) {
    std::string name;
    fprintf(params->output_file, "%s mutation added %d/%d instances and %d/%d features\n",
            Scope("ADD", add_features, add_instances, &name), added_instances, n, added_features,
            f);
  }
  // n votes make one evaluation: 250 votes over 100 instances add 2.5.
  if (evaluations != nullptr && n > 0) *evaluations += static_cast<double>(classifications) / n;
  return added_instances + added_features;
}

int RNNMutationISFSForLearners(GlobalParameters *params, int *individual, int n,
                               const int *labels, double **rows, int f, bool features,
                               bool instances, bool ranking, double *evaluations,
                               int class_of_interest, int classes, bool add) {
  // The individual carries feature genes exactly when features take part.
  GlobalParameters local = *params;
  // The evaluation reads from this flag whether feature genes are present. It is set on a copy, so
  // the caller's parameters stay as they were.
  local.feature_selection = features || params->feature_selection;
  double measure = 0.0, reduction = 0.0;
  // The reference for the first change. The null arguments mean that no instance weights,
  // neighbour cache or sparse index take part.
  double best = EvaluateISFSIndividual(&local, individual, &measure, &reduction, rows, n, f,
                                       labels, nullptr, evaluations, class_of_interest, nullptr,
                                       classes, nullptr);
  const std::vector<int> order =
      GeneOrder(&local, individual, n, labels, rows, f, features, instances, ranking);
  int changed_instances = 0, changed_features = 0;
  for (int p : order) {
    const int old = individual[p];
    if (add ? old != 0 : old == 0) continue;
    // Adding sets a single copy here, also when several copies per instance are allowed.
    individual[p] = add ? 1 : 0;
    const double fitness =
        EvaluateISFSIndividual(&local, individual, &measure, &reduction, rows, n, f, labels,
                               nullptr, evaluations, class_of_interest, nullptr, classes, nullptr);
    if (evaluations != nullptr) *evaluations += 1.0;
    // Only a real loss is undone, so a tie keeps the change. An individual left without a selected
    // instance or feature scores 0, so clearing the last one is undone whenever the best fitness
    // is above 0.
    if (fitness < best) {
      individual[p] = old;
    } else {
      best = fitness;
      (p < n ? changed_instances : changed_features)++;
    }
  }
  ReportRNN(params, features, instances, add ? "added" : "removed", changed_instances, n,
            changed_features, f);
  return changed_instances + changed_features;
}

int RNNMutationISFS(GlobalParameters *params, int *individual, int n, const int *labels,
                    double **rows, int f, bool features, bool instances, bool ranking,
                    double *evaluations, int class_of_interest, int classes) {
  if (params->chc_wrapper == LEARNER_SVM)
    return RNNMutationISFSForLearners(params, individual, n, labels, rows, f, features,
                                      instances, ranking, evaluations, class_of_interest, classes,
                                      false);
  int *genes = individual + n;
  const int *mask = features ? genes : nullptr;
  int si = CountSet(individual, n);
  int sf = features ? CountSet(genes, f) : f;
  if (si == 0 || sf == 0) return 0;
  // The local set: the instances classified and measured.
  std::vector<int> local;
  // The local set is fixed before the pass. An instance whose gene is cleared later stays in it
  // and goes on counting in the measure, so the values compared cover the same instances
  // throughout.
  for (int i = 0; i < n; i++)
    if (!params->ls_only_use_selected || individual[i] != 0) local.push_back(i);
  const int m = static_cast<int>(local.size());
  std::vector<int> local_labels(m);
  for (int q = 0; q < m; q++) local_labels[q] = labels[local[q]];
  const int k = params->k_nn_k > 0 ? params->k_nn_k : 1;
  // -1 marks an unfilled place and equals no gene position, so it can never cause a new vote.
  std::vector<std::vector<int>> neighbours(m, std::vector<int>(k, -1));
  std::vector<char> ok(m, 0);
  long classifications = 0;
  // q is a place in the local set and i the instance it stands for. The search still runs over all
  // n instances and their genes, and the list it leaves in neighbours[q] decides later who has to
  // vote again.
  auto vote = [&](int q) {
    const int i = local[q];
    const int saved = individual[i];
    individual[i] = 0;
    const int predicted = kNNCategory(rows[i], rows, mask, n, k, f, labels, classes,
                                      neighbours[q].data(), individual, nullptr, nullptr, 0,
                                      nullptr, nullptr);
    individual[i] = saved;
    ok[q] = predicted == labels[i] ? 1 : 0;
    classifications++;
  };
  for (int q = 0; q < m; q++) vote(q);
  double R = 0.0;
  // Reads si, sf and ok at the moment of the call, so a tried change must be entered in all of
  // them first.
  auto value = [&]() {
    const double measure = Measure(params, ok, local_labels.data(), m, class_of_interest);
    return params->is_fs_use_fitness ? Fitness(params, sf, f, si, n, &R, measure) : measure;
  };
  double best = value();
  const std::vector<int> order =
      GeneOrder(params, individual, n, labels, rows, f, features, instances, ranking);
  int removed_instances = 0, removed_features = 0;
  for (int p : order) {
    if (individual[p] == 0) continue;
    const int old = individual[p];
    // A vote overwrites its list and its result in place, so both are copied whole before the
    // change to make it reversible.
    const std::vector<std::vector<int>> saved_neighbours = neighbours;
    const std::vector<char> saved_ok = ok;
    individual[p] = 0;
    if (p < n) {
      si--;
      // Only its associates can change their vote.
      for (int q = 0; q < m; q++)
        for (int t : neighbours[q])
          if (t == p) {
            // A voter with neighbours {4, 9, 17} votes again when 9 is cleared but not when 5 is,
            // as its nearest instances are then unchanged. The vote rewrites the very list being
            // walked, so the walk has to end here.
            vote(q);
            break;
          }
    } else {
      sf--;
      // Dropping a feature alters the distances themselves, so the old lists say nothing about who
      // is affected and the whole local set votes again.
      for (int q = 0; q < m; q++) vote(q);
    }
    const double candidate = value();
    // A tie keeps the removal: the same value with fewer genes is preferred.
    if (candidate < best) {
      individual[p] = old;
      (p < n ? si : sf)++;
      // The lists must go back together with the votes; otherwise they would describe a search
      // without p, and later removals would pick the wrong voters.
      neighbours = saved_neighbours;
      ok = saved_ok;
    } else {
      best = candidate;
      (p < n ? removed_instances : removed_features)++;
    }
  }
  ReportRNN(params, features, instances, "removed", removed_instances, n, removed_features, f);
  if (evaluations != nullptr && n > 0) *evaluations += static_cast<double>(classifications) / n;
  return removed_instances + removed_features;
}
