// The optimal local k and the artificial population of its estimate.
#include "selection/local-k.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "core/distance.h"
#include "core/error.h"
#include "core/names.h"
#include "core/parameters.h"
#include "core/random.h"
#include "core/vector.h"
#include "resampling/resampling-common.h"
#include "selection/large-cache-knn.h"
#include "selection/neighbour-rows.h"
#include "single/knn-cv.h"
#include "data/metrics-class.h"
#include "single/evaluation.h"
#include "single/knn.h"
#include "single/reverse-knn.h"

namespace {

// The cache of OptimalLocalK and what it was built from: reused only for the same
// rows (a cache of another set would hand out its neighbours silently), and with
// the largest distance of its build, the normaliser of one margin method.
struct LocalKCache {
  NeighbourRows rows;
  // Taken over the rows without their weights; compared together with n before the cache is
  // reused.
  unsigned long long fingerprint = 0;
  // No set has -1 instances, so an empty cache never matches and the first call builds it.
  int n = -1;
  double largest = 0.0;
};
// Shared by all calls in the process; read and written only with cache_lock held.
LocalKCache cache;
std::mutex cache_lock;

// Half of this machine's memory: a cache above it could not be held beside the
// data and the search.
void RequireCacheFits(double bytes, int n) {
  const double physical =
      static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGE_SIZE));
  // A memory size that comes out as 0 or less skips the check instead of refusing the run.
  if (physical > 0 && bytes > physical / 2) {
    char message[200];
    snprintf(message, sizeof message,
             "OptimalLocalK: the neighbour cache of %d instances needs %.1lf GB, more than half "
             "of this machine's %.1lf GB",
             n, bytes / 1e9, physical / 1e9);
    OnErrorExit(kMemoryError, message);
  }
}

// The counts of one candidate k over an evaluation set.
struct Tally {
  // Only kappa reads this table; the other measures use the counters below.
  std::vector<int> confusion;  // C x C, [true][predicted]
  int C;
  int correct = 0, count = 0, tp = 0, tn = 0, fp = 0, fn = 0;
  double margin = 0.0;
  explicit Tally(int classes) : confusion(classes * classes, 0), C(classes) {}
  void Add(int true_class, int predicted, double m, int positive) {
    // Classes outside the table are left out of it but still enter count and the margin sum.
    if (true_class >= 0 && true_class < C && predicted >= 0 && predicted < C)
      confusion[true_class * C + predicted]++;
    margin += m;
    count++;
    // With more than two classes, tn holds the right answers for all classes but the positive one,
    // and fp the wrong answers for instances that are not positive.
    if (predicted == true_class) {
      correct++;
      (predicted == positive ? tp : tn)++;
    } else {
      (true_class == positive ? fn : fp)++;
    }
  }
  // The measure of "Performance measure": Accuracy, GMean, Kappa, else the
  // number of correct answers. An empty tally scores 0.
  double Measure(int measure) const {
    // Returning here also keeps the divisions by count below from dividing by 0.
    if (count == 0) return 0.0;
    switch (measure) {
      case PERFORMANCE_ACCURACY:
        return static_cast<double>(correct) / count;
      case PERFORMANCE_GMEAN: {
        // A class without instances contributes the factor 1 instead of 0. With tp 3, fn 1, tn 2
        // and fp 2 the result is sqrt(0.75 x 0.5), about 0.61.
        double g = tp + fn > 0 ? static_cast<double>(tp) / (tp + fn) : 1.0;
        if (tn + fp > 0) g *= static_cast<double>(tn) / (tn + fp);
        return std::sqrt(g);
      }
      case PERFORMANCE_KAPPA: {
        // chance sums row total times column total over the classes. The table 4 1 / 1 4 has N =
        // 10, diagonal 8 and chance 50, so kappa is (80 - 50) / (100 - 50) = 0.6.
        double diagonal = 0.0, chance = 0.0;
        for (int c = 0; c < C; c++) {
          diagonal += confusion[c * C + c];
          double row = 0.0, column = 0.0;
          for (int d = 0; d < C; d++) {
            row += confusion[c * C + d];
            column += confusion[d * C + c];
          }
          chance += row * column;
        }
        const double N = count;
        const double denominator = N * N - chance;
        // Every answer in one cell: chance explains everything.
        return denominator != 0.0 ? (N * diagonal - chance) / denominator : 0.0;
      }
      default:
        // A count and not a share, so it is on another scale than the margin and regularization
        // terms it is combined with.
        return correct;
    }
  }
};

}  // namespace

double OptimalLocalKCacheBytes(int n) {
  // n rows of n + 1 entries, each a number and a distance. The product is formed in double because
  // it leaves the int range early: 100000 instances need about 120 GB with 4-byte int and 8-byte
  // double.
  return static_cast<double>(n) * (static_cast<double>(n) + 1.0) * (sizeof(int) + sizeof(double));
}

void ReleaseOptimalLocalKCache() {
  // Waits for a running OptimalLocalK, which works on pointers into the cache. The mutex is not
  // recursive, so a call from inside that function would block for good.
  std::lock_guard<std::mutex> hold(cache_lock);
  cache = LocalKCache();
}

// For each instance admitted by the mask, finds its k_a nearest others and places `copies` new
// points between it and each of them, up to and including the first neighbour of another class.
// New points take the class of the instance they start from. The caller owns the result and frees
// each row, then both arrays.
void SMOTEPopulate(double ***data, int **labels, int *count, double **rows, int n,
                   const int *classes_of, int features, int copies, int classes, int k_a,
                   const char *mask) {
  // The upper bound of new instances, computed in 64 bits because *count is an int: 1000
  // instances, 2 copies and 5 neighbours reserve 10000 places.
  const long long room = static_cast<long long>(n) * (copies > 0 ? copies : 0) *
                         (k_a > 0 ? k_a : 0);
  if (room > 2147483647LL) OnErrorExit(kInvalidArguments, "SMOTEPopulate: too many instances");
  AllocateOrExit(data, static_cast<uint32_t>(room), "SMOTEPopulate", "*data");
  AllocateOrExit(labels, static_cast<uint32_t>(room), "SMOTEPopulate", "*labels");
  *count = 0;
  if (room == 0) return;
  std::vector<int> S(n, 1), neighbours(k_a);
  for (int i = 0; i < n; i++) {
    // A masked-out instance produces no points but stays selected in S, so it can still be a
    // neighbour of others.
    if (mask != nullptr && mask[i] == 0) continue;
    // Taken out for its own search, or it would be its own nearest neighbour at distance 0 and the
    // new points would only repeat it.
    S[i] = 0;
    kNNCategory(rows[i], rows, nullptr, n, k_a, features, classes_of, classes, neighbours.data(),
                S.data(), nullptr, nullptr, 0, nullptr, nullptr);
    S[i] = 1;
    for (int t : neighbours) {
      // An unfilled slot ends the list: there were fewer than k_a other instances.
      if (t < 0) break;
      // Towards a neighbour of another class the step is halved, which keeps the new point on the
      // side of instance i. From value 2 towards 6, a draw of 0.5 gives 4 for the same class and 3
      // for another.
      const double gap = classes_of[t] == classes_of[i] ? 1.0 : 0.5;
      for (int c = 0; c < copies; c++) {
        double *row;
        AllocateOrExit(&row, static_cast<uint32_t>(features), "Populate", "(*data)[n]");
        // Each feature has a draw of its own, so the point lies in the box spanned by the two
        // instances, not necessarily on the line between them.
        for (int f = 0; f < features; f++)
          row[f] = rows[i][f] + RandomUniform() * gap * (rows[t][f] - rows[i][f]);
        (*data)[*count] = row;
        (*labels)[*count] = classes_of[i];
        (*count)++;
      }
      // Neighbours behind the first one of another class are not used: classes same, same, other,
      // same give points for three neighbours.
      if (classes_of[t] != classes_of[i]) break;
    }
  }
  // Cuts the arrays from the upper bound down to the number of instances really made.
  ResizeOrExit(data, static_cast<size_t>(*count), "SMOTEPopulate", "*data");
  ResizeOrExit(labels, static_cast<size_t>(*count), "SMOTEPopulate", "*labels");
}

// For each selected instance i, gathers the instances that have i among their own near neighbours,
// classifies them with each candidate k from "Minimum local k" to "Maximum local k", and stores
// the best k in local_k[i]. S is changed during the leave-one-out and fold runs and put back after
// each step, so nobody else may read it during the call.
void OptimalLocalK(GlobalParameters *params, int *local_k, double **rows, int n,
                   const int *labels, int build, int features, int classes, int positive_class,
                   int *S, int rebuild, const double *weights, int **index) {
  // Held to the end of the function, since the row pointers taken from the cache are used
  // throughout; calls therefore run one after another.
  std::lock_guard<std::mutex> hold(cache_lock);
  const int measure = params->performance_measure;
  const int method = params->local_k_error_estimation_method;
  const int min_k = params->minimum_local_k, max_k = params->maximum_local_k;
  FILE *out = params->output_file;
  if (measure == PERFORMANCE_GMEAN && classes != 2)
    OnErrorExit(kInvalidArguments, "Cannot use G measure with more than 2 classes");
  if (measure == PERFORMANCE_AUROC && method != ESTIMATION_RESUBSTITUTION)
    OnErrorExit(kInvalidArguments, "auROC only compatible with resubstitution error estimation");
  // This test and the one on S below go by the numeric order of the estimation constants, so a new
  // constant needs its place chosen with care.
  if (method > ESTIMATION_K_FOLDCV && params->symmetric_k_nn)
    OnErrorExit(kInvalidArguments,
                "Symmetric k-NN only compatible with LOO and k-FOLDS error estimations");
  // Backs S when the caller gives none; it must live as long as the function, because S points
  // into it.
  std::vector<int> own_selection;
  if (S == nullptr) {
    own_selection.assign(n, 1);
    S = own_selection.data();
  } else if (method > ESTIMATION_K_FOLDCV) {
    OnErrorExit(kInvalidArguments, "S only taken into account for LOO or kFOLDCV");
  }
  // Estimation methods that this function cannot run are refused before any work.
  switch (method) {
    case ESTIMATION_LEAVE_ONE_OUT:
    case ESTIMATION_K_FOLDCV:
      break;
    case ESTIMATION_RESUBSTITUTION:
      if (classes != 2) OnErrorExit(kInvalidArguments, "auROC only valid for 2 classes");
      if (measure != PERFORMANCE_AUROC)
        OnErrorExit(kInvalidArguments,
                    "Resubstitution not available for other measure than auROC");
      break;
    case ESTIMATION_BOOTSTRAP:
    case ESTIMATION_E632:
    case ESTIMATION_HOLD_OUT:
      // No break follows, because OnErrorExit ends the run.
      OnErrorExit(kNotYetImplemented, "BS, E632 or HOLDOUT error estimation");
    case ESTIMATION_ARTIFICIAL_DATA:
      OnErrorExit(kInvalidArguments, "Not applicable to optimal k");
    default:
      OnErrorExit(kInvalidArguments, "Bad error estimation method");
  }
  if (params->populate_for_optimal_k && index != nullptr)
    OnErrorExit(kInvalidArguments, "Adding artificial instance incompatible with sparse format");

  // The default k: "Local k lambda", or the cross-validated k of k-NN.
  const int reg_size = (max_k > 0 ? max_k : 0) + 1;
  std::vector<double> reg_values(reg_size, 0.0);
  int default_k = params->local_k_lambda;
  if (default_k != 0) {
    for (int k = min_k > 0 ? min_k : 0; k <= max_k; k++) reg_values[k] = default_k;
  } else {
    if (measure == PERFORMANCE_AUROC)
      OnErrorExit(kNotYetImplemented, "auROC for performance evaluation");
    // The measure travels through the params, so the default k is chosen by the same measure as
    // the local ones.
    params->cross_validation_performance_measure = measure;
    default_k = ObtainkCrossValidation(params, S, rows, n, labels, features, classes, index,
                                       nullptr);
    if (params->verbose >= 0)
      fprintf(out, "Minimum k: %d Lambda: %d Maximum k: %d\n", min_k, default_k, max_k);
  }
  // 0 means that the artificial instances use the default k as their number of neighbours.
  const int artificial_k =
      params->artificial_data_number_of_neighbors != 0 ? params->artificial_data_number_of_neighbors
                                                       : default_k;

  // The cache, kept for the same rows unless a rebuild is asked for.
  double largest = cache.largest;
  // Weights are left out: a reused cache keeps the weights of its build.
  const unsigned long long fingerprint = SetFingerprint(rows, n, features, index, nullptr);
  const bool same_set = cache.n == n && cache.fingerprint == fingerprint;
  // Another data set always forces a build; for the same rows both flags must be set.
  if (!same_set || (build && rebuild)) {
    RequireCacheFits(OptimalLocalKCacheBytes(n), n);
    // Emptied before the new build, so that two caches are not held at once, and marked with n and
    // fingerprint only after Build has returned.
    cache = LocalKCache();
    cache.rows.Build(n, rows, index, rows, n, features, weights, index, n, true);
    // Capped at n - 1, the last position in a row over n instances.
    largest = cache.rows.Largest(max_k < n - 1 ? max_k : n - 1);
    cache.fingerprint = fingerprint;
    cache.n = n;
    cache.largest = largest;
  }
  // These point into the cache and stay valid only while the lock is held and no new build takes
  // place.
  int **neighbors_cache = cache.rows.order_rows();
  double **distance_cache = cache.rows.distance_rows();

  // The artificial population and its rows over the training instances.
  double **ad_data = nullptr;
  int *ad_labels = nullptr, ad_count = 0;
  NeighbourRows ad;
  if (params->populate_for_optimal_k) {
    SMOTEPopulate(&ad_data, &ad_labels, &ad_count, rows, n, labels, features,
                  params->artificial_data_copies_per_instance, classes, artificial_k, nullptr);
    if (params->verbose > 1) fprintf(out, "Added %d artificial instances\n", ad_count);
    int m;
    // m is the length of the artificial instances' rows, kept as short as the estimation method
    // allows.
    if (params->evolutionary_local_k_is) {
      m = n;
    } else if (method == ESTIMATION_K_FOLDCV) {
      const int folds = params->folds_for_training_error_estimation;
      // A fold clears at most n / folds + 1 instances, so this length still leaves more than max_k
      // entries when S selects all. With n = 100, 10 folds and max_k 20 it is 10 + 20 + 2 = 32.
      const long long wanted = (folds > 0 ? n / folds : n) + static_cast<long long>(max_k) + 2;
      m = n <= wanted - 1 ? n : static_cast<int>(wanted);
    } else {
      m = n <= max_k ? n : max_k + 1;
    }
    if (m < 0) m = 0;
    ad.Build(ad_count, ad_data, nullptr, rows, n, features, weights, nullptr, m, true);
    const double ad_largest = ad.Largest(m - 1 < max_k ? m - 1 : max_k);
    // Real and artificial instances share one normaliser. cache.largest is not raised, so the
    // artificial rows of this call do not affect the next one.
    if (ad_largest > largest) largest = ad_largest;
  }
  // Truncated to a whole number: 7.9 becomes 7.
  const int normalizer = static_cast<int>(largest);
  // This k only decides whose neighbourhoods must contain i; the candidates for local_k[i] are the
  // k of the loops below.
  const int knn_k = params->k_nn_k;
  const int folds = params->folds_for_training_error_estimation > 0
                        ? params->folds_for_training_error_estimation
                        : 1;
  std::vector<int> no_neighbors;
  // One buffer for all classifications, large enough for the largest candidate; the calls run one
  // after another, so sharing it does no harm.
  std::vector<int> slots(max_k > 0 ? max_k : 1);

  // Classifies training instance j (its S entry as the caller left it) or
  // artificial instance a, and tallies the answer.
  auto classify_training = [&](int j, int k, Tally *tally) {
    double margin = 0.0;
    const int predicted = kNearestNeighbourLargeCache(
        params, j, S, n, slots.data(), labels, k, neighbors_cache, distance_cache, classes,
        &margin, features, labels[j], normalizer, rows, weights, index);
    tally->Add(labels[j], predicted, margin, positive_class);
  };
  auto classify_artificial = [&](int a, int k, Tally *tally) {
    double margin = 0.0;
    // Number a selects a row of the artificial caches, but rows[a] is a training instance;
    // ad_data[a] is therefore passed as the query, which the symmetric votes measure from.
    const int predicted = kNearestNeighbourLargeCache(
        params, a, S, n, slots.data(), labels, k, ad.order_rows(), ad.distance_rows(), classes,
        &margin, features, ad_labels[a], normalizer, rows, weights, index, ad_data[a], nullptr);
    tally->Add(ad_labels[a], predicted, margin, positive_class);
  };
  // Who has instance i among entries first .. last of its row.
  auto reverse_neighbours = [&](int i, int first, int last, std::vector<int> *training,
                                std::vector<int> *artificial) {
    // Goes position by position, so nearer relations are listed first. A short row's -1 never
    // equals i.
    for (int p = first; p <= last && p < n; p++)
      for (int j = 0; j < n; j++)
        if (neighbors_cache[j][p] == i) training->push_back(j);
    for (int a = 0; a < ad_count; a++) {
      // Starts at 0 whatever `first` is: these rows hold training instances only, so there is no
      // entry for the artificial instance itself to step over.
      for (int p = 0; p <= last && ad.order[a][p] != -1; p++) {
        if (ad.order[a][p] == i) {
          artificial->push_back(a);
          break;
        }
      }
    }
  };

  // Nothing to estimate instance i from: unless "Leave no neighbors unchanged", the
  // default k, and i joins the no-neighbour list. True when i is settled so.
  auto no_estimate = [&](int i) {
    if (params->leave_no_neighbors_unchanged) return false;
    local_k[i] = default_k;
    no_neighbors.push_back(i);
    return true;
  };

  std::vector<int> fold_order;
  int fold_size = 0;
  if (method == ESTIMATION_K_FOLDCV) {
    // Shuffled once and then kept, so that all instances and all candidate k are compared on the
    // same folds.
    fold_order.resize(n);
    for (int i = 0; i < n; i++) fold_order[i] = i;
    RandomizeVector(fold_order.data(), n);
    // Rounded up, so the last folds may be smaller or empty: 10 instances in 3 folds give 4, 4 and
    // 2, and 5 in 4 folds give 2, 2, 1 and 0.
    fold_size = n / folds + (n % folds != 0 ? 1 : 0);
  }

  // Resubstitution: the k-NN learner trained on the whole set with each candidate k,
  // scored by its auROC on the instances that have i among their first "k-NN k" + 1
  // entries.
  GlobalParameters candidate = *params;
  // The copy takes the changes of this block and each candidate k, so the caller's "k-NN k" keeps
  // its value.
  candidate.maximum_number_of_instances_for_training = 0;
  std::vector<double *> test_rows;
  std::vector<int *> test_index;
  std::vector<int> test_labels;

  for (int i = 0; i < n; i++) {
    // Nothing is written for an unselected instance; its local_k keeps what the caller put there.
    if (S[i] == 0) continue;
    std::vector<int> training, artificial;
    if (method == ESTIMATION_RESUBSTITUTION) {
      test_rows.clear();
      test_index.clear();
      test_labels.clear();
      // Collected by rank, so the limit of n test rows cuts off the more distant relations first.
      for (int p = 0; p <= knn_k && p < n && static_cast<int>(test_rows.size()) < n; p++) {
        for (int j = 0; j < n && static_cast<int>(test_rows.size()) < n; j++) {
          if (neighbors_cache[j][p] != i) continue;
          test_rows.push_back(rows[j]);
          test_index.push_back(index != nullptr ? index[j] : nullptr);
          test_labels.push_back(labels[j]);
        }
        for (int a = 0; a < ad_count && static_cast<int>(test_rows.size()) < n; a++) {
          // Artificial rows may be shorter than "k-NN k" + 1 entries, so the length is tested
          // before the entry is read.
          if (p >= static_cast<int>(ad.order[a].size()) || ad.order[a][p] != i) continue;
          test_rows.push_back(ad_data[a]);
          test_index.push_back(nullptr);
          test_labels.push_back(ad_labels[a]);
        }
      }
      int positives = 0;
      for (int c : test_labels) positives += c == positive_class;
      const int size = static_cast<int>(test_labels.size());
      // An auROC needs both classes among the test instances.
      if (size == 0 || positives == 0 || positives == size) {
        if (no_estimate(i)) continue;
      }
      // A score must exceed 0 to be taken, otherwise the default k is used; equal scores keep the
      // smaller k.
      double best = 0.0;
      int best_k = -1;
      for (int k = min_k; k <= max_k; k++) {
        candidate.k_nn_k = k;
        const double auroc = ClassifierAUROC(
            &candidate, LEARNER_K_NN, test_rows.data(), size, test_labels.data(), rows, n, nullptr,
            nullptr, labels, features, positive_class, false, nullptr, true, nullptr, classes,
            index != nullptr ? test_index.data() : nullptr, index, nullptr, nullptr, nullptr,
            true);
        const double score = auroc * params->local_k_alpha_accuracy +
                             params->local_k_alpha_regularization * (k >= 0 ? reg_values[k] : 0.0);
        if (score > best) {
          best = score;
          best_k = k;
        }
      }
      local_k[i] = best_k >= 0 ? best_k : default_k;
    } else if (method == ESTIMATION_LEAVE_ONE_OUT) {
      // Instance i always belongs to its own set, which therefore is never empty. The search
      // starts at entry 1 because entry 0 is normally the row's own instance.
      training.push_back(i);
      reverse_neighbours(i, 1, knn_k, &training, &artificial);
      // Sets the artificial instances of the set at entries 0 .. "k-NN k".
      double best_performance = -1.0, best_margin = 0.0, best_regularization = 0.0;
      int best_k = -1;
      for (int k = min_k; k <= max_k; k++) {
        Tally tally(classes);
        for (int j : training) {
          // Each instance is taken out while it is classified, or it would vote for itself. The
          // old value is saved because it may be a multiplicity above 1.
          const int saved = S[j];
          S[j] = 0;
          classify_training(j, k, &tally);
          S[j] = saved;
        }
        for (int a : artificial) classify_artificial(a, k, &tally);
        const double performance = tally.Measure(measure) * params->local_k_alpha_accuracy;
        const double set_size = static_cast<double>(training.size() + artificial.size());
        // The mean margin over real and artificial instances, so that it does not grow with the
        // size of the set.
        const double margin = tally.margin / set_size * params->local_k_alpha_margin;
        const double regularization =
            params->local_k_alpha_regularization * (k >= 0 ? reg_values[k] : 0.0);
        // Ranks by performance, then margin, then regularization, with differences below 1e-6
        // counting as equal. If k = 3 has performance 0.9 and margin 0.2 and k = 5 has 0.9 and
        // 0.5, then 5 wins; a later k equal in all three does not replace it.
        const bool better =
            performance > best_performance ||
            (std::fabs(performance - best_performance) < 1e-6 &&
             (margin > best_margin ||
              (std::fabs(margin - best_margin) < 1e-6 && regularization > best_regularization)));
        if (better) {
          best_performance = performance;
          best_margin = margin;
          best_regularization = regularization;
          best_k = k;
        }
      }
      // The default k also covers an empty range, with min_k above max_k.
      local_k[i] = best_k >= 0 ? best_k : default_k;
    } else {
      if (knn_k >= 0) reverse_neighbours(i, 0, knn_k, &training, &artificial);
      if (training.empty() && artificial.empty()) {
        // The result is not needed here: with "Leave no neighbors unchanged" local_k[i] simply
        // keeps the caller's value, and either way the loop moves on.
        no_estimate(i);
        continue;
      }
      double best = 0.0;
      int best_k = -1;
      for (int k = min_k; k <= max_k; k++) {
        Tally tally(classes);
        for (int f = 0; f < folds; f++) {
          const int first = f * fold_size;
          const int last = (f + 1) * fold_size < n ? (f + 1) * fold_size : n;
          // Holds the fold's selection values in fold order, so position p - first puts each one
          // back where it came from.
          std::vector<int> saved;
          for (int p = first; p < last; p++) {
            saved.push_back(S[fold_order[p]]);
            // The whole fold is cleared together, so its members cannot vote for one another
            // either.
            S[fold_order[p]] = 0;
          }
          for (int j : training)
            if (S[j] == 0) classify_training(j, k, &tally);
          // Artificial instances belong to no fold and are classified again in each one, against a
          // different remaining selection.
          for (int a : artificial) classify_artificial(a, k, &tally);
          for (int p = first; p < last; p++) S[fold_order[p]] = saved[p - first];
        }
        // Matches the number of classifications: 5 folds with 2 artificial and 6 training
        // instances make 5 x 2 + 6 = 16.
        const double divisor =
            static_cast<double>(folds) * artificial.size() + static_cast<double>(training.size());
        // Unlike leave-one-out, the three terms are added, so a better margin can outweigh a
        // slightly lower performance. Here too a score must exceed 0 to replace the default k.
        const double score = tally.margin / divisor * params->local_k_alpha_margin +
                             params->local_k_alpha_regularization *
                                 (k >= 0 ? reg_values[k] : 0.0) +
                             tally.Measure(measure) * params->local_k_alpha_accuracy;
        if (score > best) {
          best = score;
          best_k = k;
        }
      }
      local_k[i] = best_k >= 0 ? best_k : default_k;
    }
  }
  if (params->local_k_assign_nearest_value_to_no_neighbors_instances &&
      !params->leave_no_neighbors_unchanged) {
    // Runs after the main loop, when the estimates are complete. Entry 1 is the nearest other
    // instance, entry 0 normally being i itself; with n = 1 there is no such entry.
    for (int i : no_neighbors)
      if (n > 1) local_k[i] = local_k[neighbors_cache[i][1]];
  }
  if (params->verbose >= 0 && !params->leave_no_neighbors_unchanged)
    fprintf(out, "@Instances with no neighbors: %lf\n",
            n > 0 ? static_cast<double>(no_neighbors.size()) / n : 0.0);
  // Only the artificial population is released; the cache stays for the next call on the same
  // rows.
  for (int a = 0; a < ad_count; a++) FREE(ad_data[a]);
  if (ad_data != nullptr) FREE(ad_data);
  if (ad_labels != nullptr) FREE(ad_labels);
}

// Each test instance looks up its nearest selected training instance, borrows that one's local k
// and is then classified by k-NN with this k.
void ClassifyWithLocalK(const GlobalParameters *params, double **rows, int n, const int *labels,
                        const int *local_k, const int *S, const int *order, const double *weights,
                        int **index, double **test_rows, int test_n, int **test_index,
                        int features, int classes, int *predicted) {
  // A copy reduced to 0 and 1: a multiplicity above 1 in S gives no extra votes here, and S itself
  // stays unchanged.
  std::vector<int> selection(n, 1);
  if (S != nullptr)
    for (int j = 0; j < n; j++) selection[j] = S[j] != 0 ? 1 : 0;
  // With symmetric votes: per k met, every selected instance's distance to its k-th
  // nearest other selected instance (the instance itself takes one of k + 1 slots).
  std::vector<std::vector<double>> reach;
  if (params->symmetric_k_nn) {
    int largest = 0;
    for (int j = 0; j < n; j++)
      if (selection[j] && local_k[j] > largest) largest = local_k[j];
    // Indexed by k; only the values of k held by selected instances are filled, the others stay
    // empty.
    reach.resize(largest + 1);
    for (int j = 0; j < n; j++) {
      const int k = local_k[j];
      // Each distinct k is computed once, at the first selected instance that has it, since a pass
      // over all instances for one k is costly.
      if (!selection[j] || k <= 0 || !reach[k].empty()) continue;
      reach[k].assign(n, 0.0);
      for (int m = 0; m < n; m++)
        if (selection[m])
          reach[k][m] = GetDistanceTokNeighbor(k + 1, rows[m], n, selection.data(), rows, features,
                                               index, index != nullptr ? index[m] : nullptr,
                                               nullptr);
    }
  }
#pragma omp parallel for schedule(dynamic, 1)
  // Iterations share only data they read, and each writes just predicted[t], so the result does
  // not depend on the number of threads.
  for (int t = 0; t < test_n; t++) {
    const double *x = test_rows[t];
    const int *x_index = test_index != nullptr ? test_index[t] : nullptr;
    int nearest = -1;
    double best = 1e21;
    for (int q = 0; q < n; q++) {
      // The comparison below is strict, so among equally distant instances the first one in
      // `order` lends its k.
      const int j = order != nullptr ? order[q] : q;
      if (!selection[j]) continue;
      double d = EuclideanDistanceSparseData(x, rows[j], features, x_index,
                                             index != nullptr ? index[j] : nullptr);
      // Weights affect which instance is nearest, and so which k is used; the votes further down
      // are not given them.
      if (weights != nullptr) d /= weights[j];
      if (d < best) {
        best = d;
        nearest = j;
      }
    }
    // With nothing selected there is no nearest instance and k is 0.
    const int k = nearest >= 0 ? local_k[nearest] : 0;
    std::vector<int> neighbours(k > 0 ? k : 1), votes(classes > 0 ? classes : 1, 0);
    int answer = kNNCategory(x, rows, nullptr, n, k, features, labels, classes, neighbours.data(),
                             selection.data(), votes.data(), nullptr, -1, index, x_index);
    if (params->symmetric_k_nn && k > 0 && k < static_cast<int>(reach.size()) &&
        !reach[k].empty()) {
      // Adds to the votes that kNNCategory left in `votes`, which is why the answer must be worked
      // out again afterwards.
      for (int m = 0; m < n; m++) {
        if (!selection[m]) continue;
        const double d = EuclideanDistanceSparseData(x, rows[m], features, x_index,
                                                     index != nullptr ? index[m] : nullptr);
        if (d < reach[k][m]) votes[labels[m]]++;
      }
      answer = 0;
      for (int c = 1; c < classes; c++)
        if (votes[c] > votes[answer]) answer = c;
    }
    predicted[t] = answer;
  }
}

double KappaForLocalK(const GlobalParameters *params, double **rows, int n, const int *labels,
                      const int *local_k, double **test_rows, int test_n, const int *test_labels,
                      int **confusion, int classes, int features, const int *S,
                      const double *weights, int **index, int **test_index, FILE *stream,
                      double *accuracy, double *g_measure) {
  std::vector<int> predicted(test_n > 0 ? test_n : 1);
  ClassifyWithLocalK(params, rows, n, labels, local_k, S, nullptr, weights, index, test_rows,
                     test_n, test_index, features, classes, predicted.data());
  // The caller owns the matrix and may pass it filled, so it is cleared before counting.
  for (int a = 0; a < classes; a++)
    for (int b = 0; b < classes; b++) confusion[a][b] = 0;
  // A test label outside the classes is left out of the table, though test_n still counts it.
  for (int t = 0; t < test_n; t++)
    if (test_labels[t] >= 0 && test_labels[t] < classes) confusion[test_labels[t]][predicted[t]]++;
  if (stream != nullptr) {
    auto rule = [&] {
      // A row starts with 9 characters and each cell takes 8, so two classes give a line of 25.
      for (int i = 0; i < 9 + 8 * classes; i++) fputc('-', stream);
      fputc('\n', stream);
    };
    fprintf(stream, "Test contingency table\n");
    fprintf(stream, "        | Predicted\n");
    fprintf(stream, "Actual  |");
    for (int c = 0; c < classes; c++) fprintf(stream, "   %5d", c);
    fprintf(stream, "\n");
    rule();
    for (int r = 0; r < classes; r++) {
      fprintf(stream, "%3d     |", r);
      for (int c = 0; c < classes; c++) fprintf(stream, "   %5d", confusion[r][c]);
      fprintf(stream, "\n");
    }
    rule();
  }
  // Without test instances the record keeps its initial values, and these are what the caller
  // receives.
  PerformanceMeasures record{};
  if (test_n > 0) PrintMulticlassMeasures(params, confusion, classes, test_n, nullptr, nullptr, &record);
  if (accuracy != nullptr) *accuracy = record.accuracy;
  // With a number of classes other than 2, *g_measure is not written.
  if (g_measure != nullptr && classes == 2) {
    double g = 1.0;
    for (int c = 0; c < 2; c++) {
      const double total = confusion[c][0] + confusion[c][1];
      // A class without test instances leaves the product as it is. The rows 8 2 and 5 5 give 0.8
      // x 0.5 = 0.4, whose root is about 0.63.
      if (total > 1e-6) g *= confusion[c][c] / total;
    }
    *g_measure = std::sqrt(g);
  }
  return record.kappa;
}
