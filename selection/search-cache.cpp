// The neighbour cache of an evolutionary selection search.
#include "selection/search-cache.h"

#include <unistd.h>

#include "core/parameters.h"
#include "single/knn-cache.h"

namespace {

// The neighbour cache is built only below this size, in units of 2^30 bytes.
constexpr double kCacheLimitGigabytes = 256.0;
constexpr double kGigabyte = 1073741824.0;

}  // namespace

double SearchCacheGigabytes(int n) {
  return (static_cast<double>(n) + 2.0) * n * 4.0 / kGigabyte;
}

bool BuildSearchCache(const GlobalParameters *params, double **data, int n, int features,
                      int **index, int ***cache, int *rows) {
  *cache = nullptr;
  *rows = 0;
  const double size = SearchCacheGigabytes(n);
  // Half the machine's memory bounds the cache too: a larger one could not be
  // allocated, or would push the evaluations out of memory.
  const double physical = static_cast<double>(sysconf(_SC_PHYS_PAGES)) *
                          static_cast<double>(sysconf(_SC_PAGE_SIZE)) / kGigabyte;
  const bool fits = size < kCacheLimitGigabytes && (physical <= 0 || size < physical / 2);
  if (!params->use_neighbors_cache || !fits) return false;
  ConstructAllNeighborsCache(data, n, features, nullptr, cache, nullptr, index, rows, nullptr,
                             params->ml_evaluate_with_leave_one_out);
  return true;
}
