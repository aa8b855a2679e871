// Rows with appended features (see the header for the layout).
#include "multilabel/appended-features.h"

#include <cmath>

#include "core/constants.h"
#include "core/error.h"

void AllocateExtendedInstance(const double *x, const int *index, int features, int extra,
                              double **copy, int **copy_index, const char *function,
                              const char *values_name, const char *index_name) {
  if (index == nullptr) {
    AllocateOrExit(copy, static_cast<uint32_t>(features + extra), function, values_name);
    for (int f = 0; f < features; f++) (*copy)[f] = x[f];
    // Zeros make the dense copy well defined before SetAppendedFeatures fills the tail; the sparse
    // copy instead ends at its own entries, leaving the spare cells unset.
    for (int c = 0; c < extra; c++) (*copy)[features + c] = 0.0;
    *copy_index = nullptr;
    return;
  }
  const int m = index[0];
  AllocateOrExit(copy, static_cast<uint32_t>(m + extra + 2), function, values_name);
  // With m = 3 and extra = 2, a full append puts the terminator in slot 6, within the 8 index
  // cells.
  AllocateOrExit(copy_index, static_cast<uint32_t>(m + extra + 3), function, index_name);
  (*copy)[0] = 0.0;
  (*copy_index)[0] = m;
  for (int q = 1; q <= m; q++) {
    (*copy)[q] = x[q];
    (*copy_index)[q] = index[q];
  }
  (*copy_index)[m + 1] = -1;
}

void AllocateExtendedRows(double **data, int **index, int n, int features, int extra,
                          double ***copy, int ***copy_index, const char *function) {
  AllocateOrExit(copy, static_cast<uint32_t>(n), function, "data");
  *copy_index = nullptr;
  if (index != nullptr) AllocateOrExit(copy_index, static_cast<uint32_t>(n), function, "index");
  for (int i = 0; i < n; i++) {
    // For dense data *copy_index is null and has no element to point at, so a local receives the
    // row's index pointer.
    int *row_index = nullptr;
    AllocateExtendedInstance(data[i], index != nullptr ? index[i] : nullptr, features, extra,
                             &(*copy)[i], &row_index, function, "data[i]", "index[i]");
    if (index != nullptr) (*copy_index)[i] = row_index;
  }
}

void FreeExtendedRows(double ***copy, int ***copy_index, int n) {
  for (int i = 0; i < n; i++) {
    FREE((*copy)[i]);
    if (*copy_index != nullptr) FREE((*copy_index)[i]);
  }
  FREE(*copy);
  if (*copy_index != nullptr) FREE(*copy_index);
}

void SetAppendedFeatures(double *x, int *x_index, int features, int own_entries,
                         const double *values, int count, bool presence_flags) {
  if (x_index == nullptr) {
    for (int c = 0; c < count; c++) x[features + c] = values[c];
    return;
  }
  // Pass the count from before any append: x_index[0] grows below, and starting from it would
  // stack new entries behind old ones.
  int q = own_entries;
  for (int c = 0; c < count; c++) {
    if (std::fabs(values[c]) <= kSparsePresenceMinimum) continue;
    q++;
    // Numbering follows c, not q, so skipped values leave gaps: features = 10, own_entries = 3 and
    // values {0.5, 0, 2} fill slots 4 and 5 with features 11 and 13, giving count 5.
    x_index[q] = features + 1 + c;
    x[q] = presence_flags ? 1.0 : values[c];
  }
  x_index[0] = q;
  x_index[q + 1] = -1;
}
