// Position kernels (weighted degree, with shifts, locality improved, hybrid) and
// k-mer kernels (spectrum, mismatch, wildcard) over sequences in svm_node rows.
//
// Weighted degree: Raetsch and Sonnenburg, "Accurate splice site prediction for
// Caenorhabditis elegans", 2004; with shifts: Raetsch, Sonnenburg and Schoelkopf,
// Bioinformatics 21, 2005; locality improved: Zien et al., Bioinformatics 16, 2000;
// spectrum and mismatch: Leslie, Eskin and Noble, PSB 2002, and Leslie et al.,
// Bioinformatics 20, 2004; wildcard: Leslie and Kuang, JMLR 5, 2004.
//
// Known results: x = (1, 2, 3), y = (1, 2, 4), d = 2 gives weighted degree 0.625;
// (1, 2, 1, 2) against (2, 1, 2, 3) with k = 2 over 4 symbols gives spectrum
// 3 / sqrt(15).
#include "svm/string-kernels.h"

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "core/error.h"

// ============================================================================
// Position kernels
// ============================================================================

namespace {

int RowLength(const svm_node *x) {
  int n = 0;
  while (x[n].index != -1) n++;
  return n;
}

// The first `limit` symbols of a row (all of them for a negative limit).
std::vector<double> Symbols(const svm_node *x, int limit) {
  std::vector<double> s;
  for (int p = 0; x[p].index != -1 && (limit < 0 || p < limit); p++) s.push_back(x[p].value);
  return s;
}

// Weighted degree over two symbol sequences compared in lockstep.
double WeightedDegree(const std::vector<double> &x, const std::vector<double> &y, int d) {
  const int L = static_cast<int>(x.size() < y.size() ? x.size() : y.size());
  bool identical = true;
  for (int p = 0; p < L && identical; p++) identical = x[p] == y[p];
  if (identical) return 1.0;
  double numerator = 0;
  for (int s = 0; s < L; s++) {
    // Every window of length k <= run starting at s matches.
    int run = 0;
    while (run < d && s + run < L && x[s + run] == y[s + run]) run++;
    for (int k = 1; k <= run; k++) numerator += d - k + 1;
  }
  double denominator = 0;
  for (int k = 1; k <= d && k <= L; k++)
    denominator += static_cast<double>(d - k + 1) * (L - k + 1);
  return numerator / denominator;
}

// The sparse dot product of two rows by matching index.
double dot(const svm_node *x, const svm_node *y) {
  double sum = 0;
  while (x->index != -1 && y->index != -1) {
    if (x->index == y->index) {
      sum += x->value * y->value;
      ++x;
      ++y;
    } else if (x->index > y->index) {
      ++y;
    } else {
      ++x;
    }
  }
  return sum;
}

// The real-valued part of a hybrid row: the nodes from position split on, or the
// terminator when the row is shorter.
const svm_node *RealPart(const svm_node *x, int split) {
  int p = 0;
  while (p < split && x[p].index != -1) p++;
  return x + p;
}

}  // namespace

double WeightedDegreeKernel(const svm_node *x, const svm_node *y, int d) {
  return WeightedDegree(Symbols(x, -1), Symbols(y, -1), d);
}

int S(int p, double sigma) { return TruncateToInt(abs(p) * sigma); }

double WDSf(const svm_node *x, const svm_node *y, int d, int L, double sigma) {
  if (d <= 0) return 0;
  const std::vector<double> xs = Symbols(x, L);
  const std::vector<double> ys = Symbols(y, L);
  // Positions beyond either row are never compared.
  if (static_cast<int>(xs.size()) < L) L = static_cast<int>(xs.size());
  if (static_cast<int>(ys.size()) < L) L = static_cast<int>(ys.size());
  double sum = 0;
  // Windows longer than L have no start position and add nothing.
  for (int k = 1; k <= d && k <= L; k++) {
    double inner = 0;
    for (int s = 0; s + k <= L; s++) {
      const int max_shift = S(s, sigma);
      for (int t = 0; t <= max_shift && s + t < L; t++) {
        bool a = true;
        bool b = true;
        for (int i = 0; i < k && s + t + i < L && (a || b); i++) {
          if (xs[s + t + i] != ys[s + i]) a = false;
          if (xs[s + i] != ys[s + t + i]) b = false;
        }
        inner += ((a ? 1 : 0) + (b ? 1 : 0)) / (2.0 * (t + 1));
      }
    }
    sum += (d - k + 1) * inner;
  }
  return sum;
}

double WeightedDegreeKernelWithShifts(const svm_node *x, const svm_node *y, int d, double sigma) {
  const std::vector<double> xs = Symbols(x, -1);
  const std::vector<double> ys = Symbols(y, -1);
  const int L = static_cast<int>(xs.size() < ys.size() ? xs.size() : ys.size());
  bool identical = true;
  for (int p = 0; p < L && identical; p++) identical = xs[p] == ys[p];
  if (identical) return 1.0;
  return WDSf(x, y, d, L, sigma) / sqrt(WDSf(x, x, d, L, sigma) * WDSf(y, y, d, L, sigma));
}

double WinP(const svm_node *x, const svm_node *y, int p, int l, int d) {
  int matches = 0;
  if (l > 0) {
    const int nx = RowLength(x);
    const int ny = RowLength(y);
    for (int q = p - l; q <= p + l - 1; q++) {
      // A position outside either row counts as a mismatch.
      if (q >= 0 && q < nx && q < ny && x[q].value == y[q].value) matches++;
    }
  }
  return pow(static_cast<double>(matches) / (2 * l + 1), d);
}

double LocalityImprovedKernel(const svm_node *x, const svm_node *y, int d, double l) {
  const int N = RowLength(x);
  const int half = TruncateToInt(l);
  // A negative half window would put the positions outside the sequence, where no
  // symbol matches: it adds nothing.
  if (half < 0) return 0;
  if (static_cast<long>(half) + 1 >= static_cast<long>(N) - half) return 0;
  double sum = 0;
  for (int p = half + 1; p <= N - half - 1; p++) {
    const int weight = p <= N / 2 ? p - half : N - half + 1 - p;
    sum += weight * WinP(x, y, p, half, d);
  }
  return sum;
}

double WeightedDegreeTimesLinearHybridKernel(const svm_node *x, const svm_node *y, int split,
                                             int d) {
  const double wd = WeightedDegree(Symbols(x, split), Symbols(y, split), d);
  return wd * dot(RealPart(x, split), RealPart(y, split));
}

double WeightedDegreePlusLinearHybridKernel(const svm_node *x, const svm_node *y, int split,
                                            int d) {
  const double wd = WeightedDegree(Symbols(x, split), Symbols(y, split), d);
  const svm_node *xr = RealPart(x, split);
  const int m = RowLength(xr);
  // A row without a real part is outside the kernel's domain; it adds nothing.
  if (m == 0) return wd;
  return wd + dot(xr, RealPart(y, split)) / m;
}

double WeightedDegreeTimesGaussianHybridKernel(const svm_node *x, const svm_node *y, int split,
                                               int d, double gamma) {
  const double wd = WeightedDegree(Symbols(x, split), Symbols(y, split), d);
  const svm_node *xr = RealPart(x, split);
  const svm_node *yr = RealPart(y, split);
  return wd * exp(-gamma * (dot(xr, xr) + dot(yr, yr) - 2 * dot(xr, yr)));
}

double HybridKernel(const svm_node *x, const svm_node *y, int hktype, int offset, double gamma,
                    int degree) {
  // A model file may carry any hktype; only the three kernels of the table exist.
  switch (hktype) {
    case 0:
      return WeightedDegreeTimesLinearHybridKernel(x, y, offset, degree);
    case 1:
      return WeightedDegreePlusLinearHybridKernel(x, y, offset, degree);
    case 2:
      return WeightedDegreeTimesGaussianHybridKernel(x, y, offset, degree, gamma);
    default:
      return 0;
  }
}

// ============================================================================
// k-mer kernels
// ============================================================================

namespace {

// Serialises the filling of the row caches: a cache is filled completely by one
// thread and only read afterwards.
std::mutex cache_fill_lock;

// The powers base^0 .. base^(k-1), computed per call so that no table is shared.
double *AllocatePowers(int k, int base, const char *kernel) {
  double *powers =
      static_cast<double *>(AllocateBlock(k > 0 ? k : 1, sizeof(double), kernel, "powers"));
  for (int j = 0; j < k; j++) powers[j] = pow(static_cast<double>(base), j);
  return powers;
}

// The row's distinct k-mer codes, ascending, with their counts, into the cache.
void BuildKmerList(const svm_node *row, SpectrumCache *cache, int k, const double *powers,
                   const char *kernel, const char *which) {
  const int N = RowLength(row);
  const std::string list_name = std::string(which) + "[0].spectrum->list";
  const std::string count_name = std::string(which) + "[0].spectrum->count";
  cache->list =
      static_cast<double *>(AllocateBlock(N + 1, sizeof(double), kernel, list_name.c_str()));
  cache->count =
      static_cast<double *>(AllocateBlock(N + 1, sizeof(double), kernel, count_name.c_str()));
  int n = 0;
  if (k >= 1) {
    for (int i = 0; i + k <= N; i++) {
      double code = 0;
      for (int j = 0; j < k; j++) code += row[i + j].value * powers[j];
      int t = 0;
      while (t < n && cache->list[t] != code) t++;
      if (t < n)
        cache->count[t] += 1;
      else
        InsertOrdered(cache->list, &n, cache->count, code, 1);
    }
  }
  cache->n = n;
}

double CountNorm(const SpectrumCache *cache) {
  double sum = 0;
  for (int i = 0; i < cache->n; i++) sum += cache->count[i] * cache->count[i];
  return sqrt(sum);
}

// The product of the counts of the codes present in both lists over the norms.
double NormalisedProduct(const SpectrumCache *a, const SpectrumCache *b) {
  double sum = 0;
  int i = 0, j = 0;
  while (i < a->n && j < b->n) {
    if (a->list[i] == b->list[j]) {
      sum += a->count[i] * b->count[j];
      i++;
      j++;
    } else if (a->list[i] < b->list[j]) {
      i++;
    } else {
      j++;
    }
  }
  // A row shorter than k has no k-mers (norm 0) and shares none with any row.
  if (a->norm == 0 || b->norm == 0) return 0;
  return sum / (a->norm * b->norm);
}

enum KmerKind { kSpectrum, kMismatch, kWildcard };

// Builds a cache: the k-mer list, then the kind's additions and the norm.
void BuildCache(const svm_node *row, SpectrumCache *cache, int k, int alphabet, int m,
                double lambda, KmerKind kind, const char *which) {
  const char *kernel = kind == kSpectrum ? "SpectrumKernel" : "MismatchKernel";
  const int base = kind == kWildcard ? alphabet + 1 : alphabet;
  if (k < 1 || k > RowLength(row)) {
    // No k-mer fits the row: an empty list of norm 0.
    cache->list = nullptr;
    cache->count = nullptr;
    cache->norm = 0;
    __atomic_store_n(&cache->n, 0, __ATOMIC_RELEASE);
    return;
  }
  double *powers = AllocatePowers(k, base, kernel);
  SpectrumCache built;
  ClearSpectrumCache(&built);
  BuildKmerList(row, &built, k, powers, kernel, which);
  if (kind == kMismatch && built.n > 0) {
    double *add_to;
    ALLOCATE(add_to, built.n);
    for (int i = 0; i < built.n; i++) add_to[i] = 0;
    for (int i = 0; i < built.n; i++) {
      for (int j = i + 1; j < built.n; j++) {
        if (InNeighborhood(alphabet, m, built.list[i], built.list[j])) {
          add_to[i] += built.count[j];
          add_to[j] += built.count[i];
        }
      }
    }
    for (int i = 0; i < built.n; i++) built.count[i] += add_to[i];
    FREE(add_to);
  } else if (kind == kWildcard && built.n > 0) {
    AddWildCardPatterns(&built.list, &built.count, &built.n, k, alphabet, m, lambda, powers);
  }
  built.norm = CountNorm(&built);
  FREE(powers);
  cache->list = built.list;
  cache->count = built.count;
  cache->norm = built.norm;
  __atomic_store_n(&cache->n, built.n, __ATOMIC_RELEASE);
}

// The filled cache of a row: its own, filled once under the lock, or, for a row
// built without one, `local`, filled for this value only (the caller releases it).
const SpectrumCache *FilledCache(const svm_node *row, SpectrumCache *local, int k, int alphabet,
                                 int m, double lambda, KmerKind kind, const char *which) {
  SpectrumCache *cache = row[0].spectrum;
  if (cache == nullptr) {
    BuildCache(row, local, k, alphabet, m, lambda, kind, which);
    return local;
  }
  if (__atomic_load_n(&cache->n, __ATOMIC_ACQUIRE) >= 0) return cache;
  std::lock_guard<std::mutex> hold(cache_fill_lock);
  if (cache->n < 0) BuildCache(row, cache, k, alphabet, m, lambda, kind, which);
  return cache;
}

// The normalised product of two rows' filled caches.
double KmerKernel(const svm_node *x, const svm_node *y, int k, int alphabet, int m, double lambda,
                  KmerKind kind, double *norm_product_out, int *nx = nullptr, int *ny = nullptr) {
  SpectrumCache local_x, local_y;
  ClearSpectrumCache(&local_x);
  ClearSpectrumCache(&local_y);
  const SpectrumCache *cx = FilledCache(x, &local_x, k, alphabet, m, lambda, kind, "x");
  const SpectrumCache *cy = FilledCache(y, &local_y, k, alphabet, m, lambda, kind, "y");
  const double value = NormalisedProduct(cx, cy);
  if (nx != nullptr) *nx = cx->n;
  if (ny != nullptr) *ny = cy->n;
  FreeSpectrumCache(&local_x);
  FreeSpectrumCache(&local_y);
  *norm_product_out = value;
  return value;
}

// The symbol frequencies of a row: occurrences of each symbol over n, the row's
// number of distinct k-mers. Symbols outside the alphabet are not counted.
std::vector<double> SymbolFrequencies(const svm_node *row, int alphabet, int n,
                                      const char *message) {
  double *converted = static_cast<double *>(
      AllocateBlock(alphabet > 0 ? alphabet : 1, sizeof(double), "SpectrumKernel", "converted"));
  for (int s = 0; s < alphabet; s++) converted[s] = 0;
  for (int p = 0; row[p].index != -1; p++) {
    const double v = row[p].value;
    if (v >= 0 && v < alphabet) converted[static_cast<int>(v)] += 1;
  }
  double *freq = static_cast<double *>(
      AllocateBlock(alphabet > 0 ? alphabet : 1, sizeof(double), "SpectrumKernel", message));
  std::vector<double> result(alphabet > 0 ? alphabet : 0);
  for (int s = 0; s < alphabet; s++) {
    freq[s] = n > 0 ? converted[s] / n : 0;
    result[s] = freq[s];
  }
  FREE(freq);
  FREE(converted);
  return result;
}

}  // namespace

void InsertOrdered(double *list, int *n, double *count, double code, double weight) {
  int position = 0;
  while (position < *n && list[position] < code) position++;
  for (int i = *n; i > position; i--) {
    list[i] = list[i - 1];
    count[i] = count[i - 1];
  }
  list[position] = code;
  count[position] = weight;
  ++*n;
}

bool InNeighborhood(int alphabet, int m, double a, double b) {
  if (m < 0) return false;
  // Codes outside the digit decoding's domain are neighbours only when equal.
  if (alphabet < 2 || !std::isfinite(a) || !std::isfinite(b)) return a == b;
  int differ = 0;
  while (a > 0 || b > 0) {
    const int da = static_cast<int>(fmod(a, alphabet));
    const int db = static_cast<int>(fmod(b, alphabet));
    if (da != db && ++differ > m) return false;
    a = floor(a / alphabet);
    b = floor(b / alphabet);
  }
  return true;
}

bool MatchWithWildcard(const int *pattern, const int *wildcard, int k, int base, double code) {
  if (base < 2 || !std::isfinite(code) || code < 0) return false;
  for (int j = 0; j < k; j++) {
    const int digit = static_cast<int>(fmod(code, base));
    code = floor(code / base);
    if (!wildcard[j] && digit != pattern[j]) return false;
  }
  return true;
}

void AddWildCardPatterns(double **list_x, double **count_x, int *n, int k, int alphabet, int w,
                         double lambda, const double *powers) {
  const int base = alphabet + 1;
  // Masks are bit sets over the k digits; longer k-mers have no patterns here.
  if (k < 1 || k > 30 || w < 1 || alphabet < 1) return;
  const int kmers = *n;
  int capacity = kmers + 1;
  int new_n = 0;
  double *list, *count;
  ALLOCATE(list, capacity);
  ALLOCATE(count, capacity);
  std::vector<int> digits(k), pattern(k), wildcard(k);
  for (int t = 0; t < kmers; t++) {
    double code = (*list_x)[t];
    // Symbols outside the alphabet (a model file may hold any value) give codes
    // that have no digits to decode.
    if (!std::isfinite(code) || code < 0) continue;
    for (int j = 0; j < k; j++) {
      digits[j] = static_cast<int>(fmod(code, base));
      code = floor(code / base);
    }
    for (long mask = 1; mask < (1L << k); mask++) {
      const int b = __builtin_popcountl(mask);
      if (b > w) continue;
      double pattern_code = 0;
      for (int j = 0; j < k; j++) {
        wildcard[j] = (mask >> j) & 1;
        pattern[j] = wildcard[j] ? alphabet : digits[j];
        pattern_code += pattern[j] * powers[j];
      }
      bool seen = false;
      for (int i = 0; i < new_n && !seen; i++) seen = list[i] == pattern_code;
      if (seen) continue;
      double weight = 0;
      for (int u = 0; u < kmers; u++)
        if (MatchWithWildcard(pattern.data(), wildcard.data(), k, base, (*list_x)[u]))
          weight += (*count_x)[u];
      if (new_n == capacity) {
        capacity *= 2;
        double *grown_list, *grown_count;
        ALLOCATE(grown_list, capacity);
        ALLOCATE(grown_count, capacity);
        for (int i = 0; i < new_n; i++) {
          grown_list[i] = list[i];
          grown_count[i] = count[i];
        }
        FREE(list);
        FREE(count);
        list = grown_list;
        count = grown_count;
      }
      list[new_n] = pattern_code;
      count[new_n] = pow(lambda, b) * weight;
      new_n++;
    }
  }
  double *grown_list, *grown_count;
  ALLOCATE(grown_list, kmers + new_n);
  ALLOCATE(grown_count, kmers + new_n);
  for (int i = 0; i < kmers; i++) {
    grown_list[i] = (*list_x)[i];
    grown_count[i] = (*count_x)[i];
  }
  FREE(*list_x);
  FREE(*count_x);
  *list_x = grown_list;
  *count_x = grown_count;
  for (int i = 0; i < new_n; i++) InsertOrdered(*list_x, n, *count_x, list[i], count[i]);
  FREE(list);
  FREE(count);
}

double SpectrumKernel(const svm_node *x, const svm_node *y, int k, int alphabet, int variant,
                      double c) {
  if (x == y) return 1.0;
  double s;
  int nx = 0, ny = 0;
  KmerKernel(x, y, k, alphabet, 0, 0, kSpectrum, &s, &nx, &ny);
  if (variant == 0) return s;
  const std::vector<double> fx = SymbolFrequencies(x, alphabet, nx, "x_freq");
  const std::vector<double> fy = SymbolFrequencies(y, alphabet, ny, "y_freq");
  double xy = 0, xx = 0, yy = 0;
  for (size_t i = 0; i < fx.size(); i++) {
    xy += fx[i] * fy[i];
    xx += fx[i] * fx[i];
    yy += fy[i] * fy[i];
  }
  const double cosine = xx * yy > 0 ? xy / sqrt(xx * yy) : 0;
  const double gaussian = exp(-c * (xx + yy - 2 * xy));
  switch (variant) {
    case 1:
      return s * cosine;
    case 2:
      return s + cosine;
    case 3:
      return s * gaussian;
    default:
      return s + gaussian;
  }
}

double MismatchKernel(const svm_node *x, const svm_node *y, int k, int alphabet, int m) {
  if (x == y) return 1.0;
  double value;
  return KmerKernel(x, y, k, alphabet, m, 0, kMismatch, &value);
}

double WildcardKernel(const svm_node *x, const svm_node *y, int k, int alphabet, int w,
                      double lambda) {
  if (x == y) return 1.0;
  double value;
  return KmerKernel(x, y, k, alphabet, w, lambda, kWildcard, &value);
}
