// Tree members over the column index of the resampled set (see
// ensembles/tree-members.h).
#include "ensembles/tree-members.h"

#include <omp.h>

#include <vector>

#include "core/error.h"
#include "core/names.h"
#include "single/learner.h"
#include "trees/tree-columns.h"
#include "trees/tree-learners.h"

// The index of the set the member arrays were drawn from, with the set it indexes.
// A lock guards the first build, as a trainer may train members of one set of
// arrays on several threads.
struct MemberColumns {
  omp_lock_t lock;
  bool built;
  double **data;
  int n;
  int n_features;
  int **sparse;
  const int *features;
  DTColumns *index;  // NULL when the set has none (too large, empty)
};

namespace {

bool SameSet(const MemberColumns *c, const EnsembleSet &s) {
  return c->data == s.data && c->n == s.n && c->n_features == s.n_features &&
         c->sparse == s.sparse && c->features == s.features;
}

// The index of s kept with the arrays, built on first use.
const DTColumns *ColumnsOf(const MemberArrays &m, const EnsembleSet &s) {
  MemberColumns *c = m.columns;
  omp_set_lock(&c->lock);
  if (!c->built || !SameSet(c, s)) {
    if (c->index) FreeDTColumns(c->index);
    c->index = BuildDTColumns(s.data, s.n, s.n_features, s.sparse, s.features);
    c->data = s.data;
    c->n = s.n;
    c->n_features = s.n_features;
    c->sparse = s.sparse;
    c->features = s.features;
    c->built = true;
  }
  const DTColumns *index = c->index;
  omp_unset_lock(&c->lock);
  return index;
}

// Whether every entry is the row of the instance it names.
bool EntriesAreSetRows(const MemberArrays &m, const EnsembleSet &s) {
  if ((m.index != nullptr) != (s.sparse != nullptr)) return false;
  for (int k = 0; k < m.n; k++) {
    const int i = m.source[k];
    if (i < 0 || i >= s.n || m.data[k] != s.data[i] || (m.index && m.index[k] != s.sparse[i]))
      return false;
  }
  return true;
}

}  // namespace

bool TrainTreeMemberOnColumns(const GlobalParameters *params, int base, const MemberArrays &m,
                              const EnsembleSet &s, LearnerModel *slot) {
  if (m.columns == nullptr || m.n <= 0 || m.source == nullptr) return false;
  if (base == LEARNER_IBT || TreeLearnerCriterion(params, base) < 0) return false;
  if (!ClassifierTrainsOnGivenRows(params, base, m.n) || !EntriesAreSetRows(m, s)) return false;
  const DTColumns *columns = ColumnsOf(m, s);
  if (columns == nullptr) return false;

  // The sample as counts per instance: an instance drawn k times is one row held
  // k times, unless its entries carry different classes, when every entry is a
  // row of its own. Entries outside the instance mask are left out.
  std::vector<int> count(s.n, 0), label(s.n, -1);
  bool one_class = true;
  for (int k = 0; k < m.n; k++) {
    if (m.subset && !m.subset[k]) continue;
    const int i = m.source[k];
    if (count[i]++ == 0)
      label[i] = m.labels[k];
    else
      one_class &= label[i] == m.labels[k];
  }
  std::vector<int> instance, labels, counts;
  if (one_class) {
    for (int i = 0; i < s.n; i++)
      if (count[i] > 0) {
        instance.push_back(i);
        labels.push_back(label[i]);
        counts.push_back(count[i]);
      }
  } else {
    for (int k = 0; k < m.n; k++) {
      instance.push_back(m.source[k]);
      labels.push_back(m.labels[k]);
      counts.push_back(m.subset && !m.subset[k] ? 0 : 1);
    }
  }
  if (instance.empty()) return false;
  slot->dt = TrainTreeLearnerOnColumns(params, base, columns, static_cast<int>(instance.size()),
                                       instance.data(), labels.data(), counts.data(), s.n_classes);
  return slot->dt != nullptr;
}

MemberColumns *NewMemberColumns() {
  MemberColumns *columns;
  ALLOCATE(columns, 1);
  omp_init_lock(&columns->lock);
  columns->built = false;
  columns->index = nullptr;
  return columns;
}

void FreeMemberColumns(MemberColumns *columns) {
  if (columns == nullptr) return;
  if (columns->index) FreeDTColumns(columns->index);
  omp_destroy_lock(&columns->lock);
  FREE(columns);
}
