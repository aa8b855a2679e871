// The neighbour cache of an evolutionary selection search.
#include "selection/search-cache.h"

#include "core/parameters.h"
#include "single/knn-cache.h"

namespace {

constexpr double kGigabyte = 1073741824.0;

}  // namespace

double SearchCacheGigabytes(int n) {
  return (static_cast<double>(n) + 2.0) * n * 4.0 / kGigabyte;
}

bool BuildSearchCache(const GlobalParameters *params, double **data, int n, int features,
                      int **index, int ***cache, int *rows) {
  *cache = nullptr;
  *rows = 0;
  if (!params->use_neighbors_cache || !NeighborsCacheFits(SearchCacheGigabytes(n) * kGigabyte))
    return false;
  ConstructAllNeighborsCache(data, n, features, nullptr, cache, nullptr, index, rows, nullptr,
                             params->ml_evaluate_with_leave_one_out);
  return true;
}
