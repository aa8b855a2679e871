// C4.5 pruning and soft thresholds.
//
// Pessimistic pruning (Quinlan 1993, ch. 4) estimates the errors of a node on
// its N training cases with E errors as E + AddErrs(N, E), the upper limit of
// the binomial error rate at confidence ConfLimit; a subtree is replaced by a
// leaf or by its largest branch when that does not raise the estimate by more
// than 0.1. Soft thresholds record, around each cut, the values within which
// the training errors stay within one standard error of the errors at the cut.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "trees/c45-state.h"

namespace c45 {

namespace {

// Prunes a grown tree by comparing estimated errors, and widens each cut into an interval of
// near-equal error. Prune runs EstimateErrors from the root, which works bottom-up and may turn a
// node into a leaf or replace it by its largest branch; with subset tests, CheckPossibleValues
// then drops branches that no value can reach. SoftenThresh walks the tree with ScanTree and fills
// the lower and upper bounds. Both paths regroup the shared case array as they descend and begin
// with InitialiseWeights.
const float kVal[] = {0.0f, 0.001f, 0.005f, 0.01f, 0.05f, 0.10f, 0.20f, 0.40f, 1.00f};
// Entry i belongs to entry i of kVal; AddErrs interpolates between neighbouring pairs.
const float kDev[] = {4.0f, 3.09f, 2.58f, 2.33f, 1.65f, 1.28f, 0.84f, 0.25f, 0.00f};

// One bit set per attribute with the values that can still occur at the node being checked;
// attributes without values keep null.
C45Set *PossibleValues = nullptr;
int possible_values_attributes = 0;

// Work arrays indexed by position in the case array; they exist only while SoftenThresh runs.
float *CVals = nullptr;
char *LHSErr = nullptr;
char *RHSErr = nullptr;
int *ThreshErrs = nullptr;

// Frees a node's subtrees, branch array and value sets; the node becomes a leaf.
void MakeLeaf(C45Node *node) {
  if (node->branch != nullptr) {
    for (int v = 1; v <= node->forks; v++) ReleaseTree(node->branch[v]);
    FREE(node->branch);
  }
  if (node->value_sets != nullptr) {
    for (int v = 0; v <= node->forks; v++) {
      if (node->value_sets[v] != nullptr) FREE(node->value_sets[v]);
    }
    FREE(node->value_sets);
  }
  // Cleared last, since both loops above need forks.
  node->kind = 0;
  node->forks = 0;
}

}  // namespace

// Gives the errors to add to e observed errors among n cases. It has separate forms for no error,
// a fraction of one error, nearly all cases wrong, and the general case.
float AddErrs(float n, float e) {
  static float coeff = 0;
  if (coeff == 0) {
    int i = 0;
    while (i < 8 && ConfLimit > kVal[i]) i++;
    if (i == 0) i = 1;  // a limit of 0 takes the first interval
    // Linear interpolation: a ConfLimit of 0.25 lies between 0.20 and 0.40, giving 0.84 - 0.59 *
    // 0.05 / 0.20 = 0.6925, which is squared to about 0.48.
    coeff =
        kDev[i - 1] + (kDev[i] - kDev[i - 1]) * (ConfLimit - kVal[i - 1]) / (kVal[i] - kVal[i - 1]);
    coeff = coeff * coeff;
  }
  // With no errors the limit has a closed form: for n = 6 and ConfLimit 0.25 it is 6 * (1 -
  // 0.25^(1/6)), about 1.24.
  if (e < 1E-6) return static_cast<float>(n * (1 - exp(log(ConfLimit) / n)));
  if (e < 0.9999) {
    const float v0 = static_cast<float>(n * (1 - exp(log(ConfLimit) / n)));
    // Weighted cases can give less than one error; the result then lies on the line between the
    // values for 0 and 1. The inner call has e = 1 and so does not come back here.
    return v0 + e * (AddErrs(n, 1.0f) - v0);
  }
  if (e + 0.5 >= n) return static_cast<float>(0.67 * (n - e));
  // For n = 10, e = 2 and the coefficient 0.48, pr is about 0.355, so about 1.55 errors are added.
  const float pr = static_cast<float>(
      (e + 0.5 + coeff / 2 + sqrt(coeff * ((e + 0.5) * (1 - (e + 0.5) / n) + coeff / 4))) /
      (n + coeff));
  return n * pr - e;
}

// Returns the estimated errors of the subtree on cases first to last. With update set it also
// stores the counts and prunes; without it the tree is left unchanged, which allows a branch to be
// tried on cases that are not its own.
float EstimateErrors(C45Node *node, int first, int last, int depth, bool update, FILE *file) {
  const float cases = CountItems(first, last);
  float *local_class_dist;
  C45_ALLOCATE_ZEROED(local_class_dist, MaxClass + 1);
  for (int i = first; i <= last; i++) local_class_dist[Class(Item[i])] += Weight[i];

  // Starting from the stored class keeps it when another class merely ties.
  short best_class = node->best_class;
  for (int c = 0; c <= MaxClass; c++) {
    if (local_class_dist[c] > local_class_dist[best_class]) best_class = static_cast<short>(c);
  }
  const float leaf_errors = cases - local_class_dist[best_class];
  const float extra_leaf_errors = AddErrs(cases, leaf_errors);

  if (update) {
    node->best_class = best_class;
    node->items = cases;
    for (int c = 0; c <= MaxClass && c < node->classes; c++)
      node->class_dist[c] = local_class_dist[c];
  }
  FREE(local_class_dist);

  if (node->kind == 0 || node->forks <= 0 || node->branch == nullptr) {
    const float estimate = leaf_errors + extra_leaf_errors;
    if (update) node->errors = estimate;
    return estimate;
  }

  // Cases of unknown value are grouped at the front, first to k - 1, and are shared among all
  // branches that receive known cases.
  const int k = Group(0, first, last, node) + 1;
  const float known = CountItems(k, last);
  const bool prev_all_known = AllKnown;
  if (k != first) AllKnown = false;

  float total = 0;
  float max_factor = 0;
  int max_branch = 0;
  for (int v = 1; v <= node->forks; v++) {
    const int e = Group(v, k, last, node);
    if (k <= e) {
      const float factor = CountItems(k, e) / known;
      // On equal shares the later branch counts as the largest.
      if (factor >= max_factor) {
        max_branch = v;
        max_factor = factor;
      }
      // Each unknown case enters the branch with the branch's share of the known weight: if 6 of 8
      // known cases go there, a weight of 1 becomes 0.75.
      for (int i = first; i < k; i++) Weight[i] *= factor;
      total += EstimateErrors(node->branch[v], first, e, depth + 1, update, file);
      // The recursion may have reordered the range, so the unknown cases are brought back to the
      // front; otherwise the division below would restore the weights of the wrong cases.
      Group(0, first, e, node);
      for (int i = first; i < k; i++) Weight[i] /= factor;
    }
  }
  AllKnown = prev_all_known;
  if (!update) return total;

  // No branch receives a case when every case here has an unknown value of the
  // tested attribute (cases other than those the tree was grown on): nothing
  // then speaks for the subtree, and there is no largest branch to take over, so
  // the node becomes a leaf.
  const float branch_errors =
      max_branch > 0 ? EstimateErrors(node->branch[max_branch], first, last, -1000, false, file)
                     : FLT_MAX;
  const float leaf_estimate = leaf_errors + extra_leaf_errors;

  // The leaf must be close to both rivals. With a leaf at 3.2, the subtree at 3.15 and the branch
  // at 3.4, the leaf wins, since 3.2 is within 3.25 and 3.5.
  if (max_branch == 0 || (leaf_estimate <= branch_errors + 0.1 && leaf_estimate <= total + 0.1)) {
    MakeLeaf(node);
    node->errors = leaf_estimate;
    Changed = true;
  } else if (max_branch > 0 && branch_errors <= total + 0.1) {
    C45Node *kept = node->branch[max_branch];
    // The branch now answers for all cases of this node, so its counts are updated and it may be
    // pruned further before it moves up.
    EstimateErrors(kept, first, last, depth, true, file);
    for (int v = 1; v <= node->forks; v++) {
      if (v != max_branch) ReleaseTree(node->branch[v]);
    }
    FREE(node->branch);
    if (node->value_sets != nullptr) {
      for (int v = 0; v <= node->forks; v++) {
        if (node->value_sets[v] != nullptr) FREE(node->value_sets[v]);
      }
      FREE(node->value_sets);
    }
    // Freed before the copy below overwrites the pointer.
    FREE(node->class_dist);
    *node = *kept;
    // Frees the shell alone; its branches, sets and distribution now belong to node.
    FREE(kept);
    Changed = true;
  } else {
    node->errors = total;
  }
  return node->errors;
}

// Walks down with PossibleValues narrowed to what each branch lets through, so a deeper test on
// the same attribute sees only the values that can still arrive.
void CheckPossibleValues(C45Node *node) {
  if (node->kind == 0 || node->branch == nullptr) return;
  if (node->kind == 3) {
    const int a = node->attribute;
    const int bytes = (MaxAttVal[a] >> 3) + 1;
    unsigned char *last_set = node->value_sets[node->forks];
    bool empty = true;
    for (int b = 0; b < bytes; b++) {
      // Only the last set is trimmed; EvalSubset puts the values too rare to count there.
      last_set[b] &= PossibleValues[a][b];
      if (last_set[b] != 0) empty = false;
    }
    if (empty) {
      // The branch can never be reached: it goes, with its subtree and set.
      ReleaseTree(node->branch[node->forks]);
      node->branch[node->forks] = nullptr;
      FREE(node->value_sets[node->forks]);
      node->forks--;
    }
    unsigned char *hold;
    C45_ALLOCATE_ZEROED(hold, bytes);
    // Each branch overwrites the attribute's set, so it is saved here and restored for the caller
    // after the loop.
    memcpy(hold, PossibleValues[a], bytes);
    for (int v = 1; v <= node->forks; v++) {
      memcpy(PossibleValues[a], node->value_sets[v], bytes);
      CheckPossibleValues(node->branch[v]);
    }
    memcpy(PossibleValues[a], hold, bytes);
    FREE(hold);
    return;
  }
  for (int v = 1; v <= node->forks; v++) CheckPossibleValues(node->branch[v]);
}

// Returns whether a node was replaced by a leaf or a branch. The subset check afterwards does not
// affect the result.
bool Prune(C45Node *tree, FILE *file, const double *weights) {
  InitialiseWeights(weights);
  AllKnown = true;
  Changed = false;
  EstimateErrors(tree, 0, MaxItem, 0, true, file);
  if (SUBSET) {
    if (PossibleValues == nullptr) {
      C45_ALLOCATE_ZEROED(PossibleValues, MaxAtt + 1);
      possible_values_attributes = MaxAtt + 1;
    }
    for (int a = 0; a <= MaxAtt && a < possible_values_attributes; a++) {
      if (MaxAttVal[a] <= 0) continue;
      const int bytes = (MaxAttVal[a] >> 3) + 1;
      if (PossibleValues[a] != nullptr) FREE(PossibleValues[a]);
      C45_ALLOCATE_ZEROED(PossibleValues[a], bytes);
      // Value v is bit v & 7 of byte v >> 3, so value 10 is bit 2 of byte 1.
      for (int v = 1; v <= MaxAttVal[a]; v++)
        PossibleValues[a][v >> 3] |= static_cast<unsigned char>(1 << (v & 7));
    }
    CheckPossibleValues(tree);
  }
  return Changed;
}

// Soft thresholds --------------------------------------------------------------------

void ScanTree(C45Node *node, int first, int last, FILE *file) {
  if (node->kind == 0 || node->branch == nullptr) return;
  const int u = Group(0, first, last, node);

  if (node->kind == 2 && u < last) {
    const int a = node->attribute;
    Quicksort(u + 1, last, a, Swap);
    int errors = 0;
    int base_errors = 0;
    for (int i = u + 1; i <= last; i++) {
      CVals[i] = CVal(Item[i], a);
      // Classifies each case by both branches, whichever side its value is on, so the errors of
      // any other cut can be derived without further classification.
      LHSErr[i] = Category(Item[i], node->branch[1]) != Class(Item[i]) ? 1 : 0;
      RHSErr[i] = Category(Item[i], node->branch[2]) != Class(Item[i]) ? 1 : 0;
      errors += RHSErr[i];
      base_errors += CVals[i] <= node->cut + 0.000001 ? LHSErr[i] : RHSErr[i];
    }
    const int m = last - u;
    // With 4 errors among 20 cases the standard error is sqrt(4.5 * 16.5 / 21), about 1.88, so
    // cuts with up to 5.88 errors are tolerated.
    const double se = sqrt((base_errors + 0.5) * (m - base_errors + 0.5) / (m + 1));
    const double limit = base_errors + se;

    for (int i = u + 1; i <= last; i++) {
      // Starts with every case sent right and moves them left one at a time, so ThreshErrs[i] is
      // the error count of a cut just after case i.
      errors += LHSErr[i] - RHSErr[i];
      ThreshErrs[i] = errors;
    }

    // Without a crossing of the limit the interval covers the whole range of values seen, and the
    // cut itself.
    float lower = node->cut < CVals[u + 1] ? node->cut : CVals[u + 1];
    float upper = node->cut > CVals[last] ? node->cut : CVals[last];
    bool lower_set = false;
    int p = u + 1;
    while (p + 1 <= last && CVals[p + 1] == CVals[u + 1]) p++;
    // p and q are the last cases of neighbouring runs of equal values, because a cut cannot
    // separate equal values.
    while (p < last) {
      int q = p + 1;
      while (q + 1 <= last && CVals[q + 1] == CVals[p + 1]) q++;
      if (!lower_set && ThreshErrs[p] > limit && ThreshErrs[q] <= limit &&
          CVals[q] <= node->cut + 0.000001) {
        // Interpolates where the errors meet the limit: values 10 and 14 with 5 and 3 errors and a
        // limit of 4 give 14 - 4 * 1 / 2 = 12. The first such crossing is kept.
        lower = static_cast<float>(CVals[q] - (CVals[q] - CVals[p]) * (limit - ThreshErrs[q]) /
                                                  (ThreshErrs[p] - ThreshErrs[q]));
        lower_set = true;
      } else if (ThreshErrs[p] <= limit && ThreshErrs[q] > limit &&
                 CVals[q] > node->cut + 0.000001) {
        const float candidate =
            static_cast<float>(CVals[p] + (CVals[q] - CVals[p]) * (limit - ThreshErrs[p]) /
                                              (ThreshErrs[q] - ThreshErrs[p]));
        // Later crossings overwrite earlier ones, so the outermost remains, and the bound does not
        // fall below the cut.
        upper = candidate > node->cut ? candidate : node->cut;
      }
      p = q;
    }
    node->lower = lower;
    node->upper = upper;
  }

  int s = u;
  for (int v = 1; v <= node->forks; v++) {
    const int e = Group(v, s + 1, last, node);
    if (s < e) {
      if (node->branch[v]->kind != 0) ScanTree(node->branch[v], s + 1, e, file);
      s = e;
    }
  }
}

void SoftenThresh(C45Node *tree, FILE *file, const double *weights) {
  const int cases = MaxItem + 1;
  C45_ALLOCATE_ZEROED(CVals, cases);
  C45_ALLOCATE_ZEROED(LHSErr, cases);
  C45_ALLOCATE_ZEROED(RHSErr, cases);
  C45_ALLOCATE_ZEROED(ThreshErrs, cases);
  // Resets the weights before the scan; the arrays above need one entry per case because ScanTree
  // indexes them by case position.
  InitialiseWeights(weights);
  if (tree->kind != 0) ScanTree(tree, 0, MaxItem, file);
  FREE(CVals);
  FREE(LHSErr);
  FREE(RHSErr);
  FREE(ThreshErrs);
}

}  // namespace c45
