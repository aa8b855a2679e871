// SVM records: name tables, the parameter check, the model text file, the release
// functions and the accessors.
//
// The model file is plain text under the "C" number format: the header lines
// (svm_type, kernel_type, the kernel's parameter lines, nr_class, total_sv, rho,
// label, probA, probB, nr_sv), the line "SV", then one line per support vector: its
// nr_class - 1 coefficients and its nodes as "index:value". The number format is
// switched per thread (uselocale), never for the whole process, so other threads
// keep theirs while a model is saved or loaded.
#include <locale.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "svm/kernel.h"
#include "svm/string-kernels.h"
#include "svm/svm-adapter.h"
#include "svm/svm.h"

const char *const svm_type_table[] = {"c_svc",       "nu_svc", "one_class",
                                      "epsilon_svr", "nu_svr", nullptr};

const char *const kernel_type_table[] = {
    "linear", "polynomial", "rbf",      "sigmoid",       "precomputed", "wd",     "wds",
    "li",     "spectrum",   "mismatch", "smithwaterman", "wildcard",    "hybrid", nullptr};

int svm_model_text_by_stdio = 0;
int svm_read_back_by_digits = 1;
int svm_model_reads_short_numbers = 1;

namespace {

// The parameter lines each kernel type carries in the model file.
enum KernelLines { kDegree = 1, kGamma = 2, kCoef0 = 4, kHktype = 8, kOffset = 16 };
const int kernel_lines[] = {
    0,                                              // linear
    kDegree | kGamma | kCoef0,                      // polynomial
    kGamma,                                         // rbf
    kGamma | kCoef0,                                // sigmoid
    0,                                              // precomputed
    kDegree,                                        // wd
    kDegree | kGamma,                               // wds
    kDegree | kGamma,                               // li
    kDegree | kGamma | kCoef0 | kOffset,            // spectrum
    kDegree | kGamma | kOffset,                     // mismatch
    kDegree | kGamma | kCoef0,                      // smithwaterman
    kDegree | kGamma | kCoef0 | kOffset,            // wildcard
    kDegree | kGamma | kCoef0 | kHktype | kOffset,  // hybrid
};

// The largest class count a model file may declare: k(k-1)/2 pairs must fit an int.
constexpr long kMaxClasses = 46340;

// Switches the calling thread to the "C" number format and back.
class CNumericLocale {
 public:
  CNumericLocale() {
    static locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
    previous_ = c_locale ? uselocale(c_locale) : static_cast<locale_t>(0);
  }
  ~CNumericLocale() {
    if (previous_) uselocale(previous_);
  }
  CNumericLocale(const CNumericLocale &) = delete;
  CNumericLocale &operator=(const CNumericLocale &) = delete;

 private:
  locale_t previous_;
};

// The reader's line buffer. Each load has its own, so concurrent loads share nothing.
struct LineBuffer {
  char *line = nullptr;
  int max_line_len = 0;
};

// Reads one whole line into the buffer, doubling it until the line's newline fits;
// returns the buffer, or NULL when no line could be read.
char *readline(FILE *input, LineBuffer *buffer) {
  if (fgets(buffer->line, buffer->max_line_len, input) == nullptr) return nullptr;
  while (strrchr(buffer->line, '\n') == nullptr) {
    const int len = static_cast<int>(strlen(buffer->line));
    if (len < buffer->max_line_len - 1) break;  // the end of the file without a newline
    char *grown = static_cast<char *>(realloc(buffer->line, 2 * buffer->max_line_len));
    if (grown == nullptr) OnErrorExit(kMemoryError, "readline: line");
    buffer->line = grown;
    buffer->max_line_len *= 2;
    if (fgets(buffer->line + len, buffer->max_line_len - len, input) == nullptr) break;
  }
  return buffer->line;
}

int PairCount(int k) { return k * (k - 1) / 2; }

// The support-vector lines are most of a model file and every trained SVM writes
// and reads one, so they go through to_chars and from_chars: to_chars with the
// general format and a precision gives the characters of printf's %.*g in the "C"
// format, and from_chars rounds a decimal number correctly, as strtod does.

// Room for one %.17g number and its separator ("-1.2345678901234567e-308 ").
constexpr size_t kCoefficientChars = 26;
// Room for one "index:%.8g " node ("-2147483648:-1.2345678e-308 ").
constexpr size_t kNodeChars = 30;

char *PutNumber(char *out, char *end, double v, int precision) {
  return std::to_chars(out, end, v, std::chars_format::general, precision).ptr;
}

// Writes support vector i's line with one fwrite.
void WriteSupportVectorLine(FILE *fp, const svm_model *model, int i, const svm_node *p,
                            std::vector<char> *text) {
  const int m = model->nr_class - 1;
  const bool precomputed = model->parameters.kernel_type == PRECOMPUTED;
  size_t nodes = 1;
  if (!precomputed)
    for (const svm_node *q = p; q->index != -1; q++) nodes++;
  const size_t need = (m > 0 ? m : 0) * kCoefficientChars + nodes * kNodeChars + 1;
  if (text->size() < need) text->resize(need);
  char *out = text->data();
  char *end = out + text->size();
  for (int j = 0; j < m; j++) {
    out = PutNumber(out, end, model->coefficients[j][i], 17);
    *out++ = ' ';
  }
  if (precomputed) {
    *out++ = '0';
    *out++ = ':';
    out = std::to_chars(out, end, TruncateToInt(p->value)).ptr;
    *out++ = ' ';
  } else {
    for (; p->index != -1; p++) {
      out = std::to_chars(out, end, p->index).ptr;
      *out++ = ':';
      out = PutNumber(out, end, p->value, 8);
      *out++ = ' ';
    }
  }
  *out++ = '\n';
  fwrite(text->data(), 1, static_cast<size_t>(out - text->data()), fp);
}

bool IsNumberEnd(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\0'; }

// The number at p when it is "[-]digits[.digits][e[+|-]digits]" followed by a
// number's end, with at most 15 significant digits and a decimal exponent of at
// most 22 either way once they are an integer m (the numbers of the
// support-vector lines, written with 8 digits): m and 10^|e| are exact doubles,
// so m * 10^e or m / 10^-e is rounded once, to the nearest double, as strtod
// rounds the decimal number. False, with nothing read, for any other form.
bool ReadShortNumber(char *p, char **end, double *value) {
  static const double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const char *q = p;
  const bool negative = *q == '-';
  if (negative) q++;
  uint64_t m = 0;
  int digits = 0, significant = 0, exponent = 0;
  for (; *q >= '0' && *q <= '9'; q++, digits++) {
    if (m == 0 && *q == '0') continue;
    if (++significant > 15) return false;
    m = m * 10 + static_cast<uint64_t>(*q - '0');
  }
  if (*q == '.') {
    for (q++; *q >= '0' && *q <= '9'; q++, digits++) {
      exponent--;
      if (m == 0 && *q == '0') continue;
      if (++significant > 15) return false;
      m = m * 10 + static_cast<uint64_t>(*q - '0');
    }
  }
  if (digits == 0) return false;
  if (*q == 'e' || *q == 'E') {
    q++;
    const bool below = *q == '-';
    if (*q == '-' || *q == '+') q++;
    int power = 0, power_digits = 0;
    for (; *q >= '0' && *q <= '9'; q++)
      if (++power_digits > 4) return false;
      else power = power * 10 + (*q - '0');
    if (power_digits == 0) return false;
    exponent += below ? -power : power;
  }
  if (!IsNumberEnd(*q) || exponent < -22 || exponent > 22) return false;
  const double magnitude = exponent >= 0 ? static_cast<double>(m) * kPowers[exponent]
                                         : static_cast<double>(m) / kPowers[-exponent];
  *value = negative ? -magnitude : magnitude;
  *end = p + (q - p);
  return true;
}

// strtod of the number at p, which ends the line at last. from_chars reads it where
// strtod would stop at the same place: a decimal number or an infinity followed by
// a blank, a line end or the line's end. Anything else (a sign '+', leading
// blanks, hexadecimal, NaN with its payload, a value out of range) goes to strtod.
double ReadNumber(char *p, const char *last, char **end) {
  double v;
  if (!svm_model_text_by_stdio && svm_model_reads_short_numbers && ReadShortNumber(p, end, &v))
    return v;
  if (!svm_model_text_by_stdio) {
    const std::from_chars_result r = std::from_chars(p, last, v);
    const char c = *r.ptr;
    if (r.ec == std::errc() && !std::isnan(v) &&
        (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\0')) {
      *end = p + (r.ptr - p);
      return v;
    }
  }
  return strtod(p, end);
}

// The nodes a support-vector line announces: one fewer than its runs of characters
// other than ':' (the pieces strtok would cut at ':').
long NodesOnLine(const char *line) {
  if (svm_model_text_by_stdio) {
    long count = 0;
    char *save = nullptr;
    char *piece = strtok_r(const_cast<char *>(line), ":", &save);
    while (piece != nullptr) {
      piece = strtok_r(nullptr, ":", &save);
      if (piece != nullptr) count++;
    }
    return count;
  }
  long runs = 0;
  bool in_run = false;
  for (const char *c = line; *c != '\0'; c++) {
    const bool colon = *c == ':';
    if (!colon && !in_run) runs++;
    in_run = !colon;
  }
  return runs > 0 ? runs - 1 : 0;
}

// Reads `count` doubles into a fresh array, growing as the values arrive so that a
// malformed count cannot make a huge block before the file runs out.
bool ReadDoubleArray(FILE *fp, long count, double **out) {
  std::vector<double> values;
  for (long i = 0; i < count; i++) {
    double v;
    if (fscanf(fp, "%lf", &v) != 1) return false;
    values.push_back(v);
  }
  if (*out != nullptr) FREE(*out);
  ALLOCATE(*out, values.size());
  for (size_t i = 0; i < values.size(); i++) (*out)[i] = values[i];
  return true;
}

bool ReadIntArray(FILE *fp, long count, int **out) {
  std::vector<int> values;
  for (long i = 0; i < count; i++) {
    int v;
    if (fscanf(fp, "%d", &v) != 1) return false;
    values.push_back(v);
  }
  if (*out != nullptr) FREE(*out);
  ALLOCATE(*out, values.size());
  for (size_t i = 0; i < values.size(); i++) (*out)[i] = values[i];
  return true;
}

// Reads the header up to and including the line "SV"; false on an unknown word, a
// number that cannot be read or the end of the file.
bool read_model_header(FILE *fp, svm_model *model) {
  svm_parameter &param = model->parameters;
  param.weight_count = 0;
  param.weight_labels = nullptr;
  param.weight = nullptr;
  char cmd[81];
  // The arrays sized by nr_class must follow it, and nr_class may not change after
  // them, so that every array holds as many entries as the model's class count says.
  bool arrays_read = false;
  bool nr_class_read = false;
  for (;;) {
    if (fscanf(fp, "%80s", cmd) != 1) return false;
    if (strcmp(cmd, "svm_type") == 0) {
      if (fscanf(fp, "%80s", cmd) != 1) return false;
      int i = 0;
      while (svm_type_table[i] && strcmp(svm_type_table[i], cmd) != 0) i++;
      if (svm_type_table[i] == nullptr) {
        fprintf(stderr, "unknown svm type.\n");
        return false;
      }
      param.svm_type = i;
    } else if (strcmp(cmd, "kernel_type") == 0) {
      if (fscanf(fp, "%80s", cmd) != 1) return false;
      int i = 0;
      while (kernel_type_table[i] && strcmp(kernel_type_table[i], cmd) != 0) i++;
      if (kernel_type_table[i] == nullptr) {
        fprintf(stderr, "unknown kernel function.\n");
        return false;
      }
      param.kernel_type = i;
    } else if (strcmp(cmd, "degree") == 0) {
      if (fscanf(fp, "%d", &param.degree) != 1) return false;
    } else if (strcmp(cmd, "hktype") == 0) {
      if (fscanf(fp, "%d", &param.hktype) != 1) return false;
    } else if (strcmp(cmd, "offset") == 0) {
      if (fscanf(fp, "%d", &param.offset) != 1) return false;
    } else if (strcmp(cmd, "gamma") == 0) {
      if (fscanf(fp, "%lf", &param.gamma) != 1) return false;
    } else if (strcmp(cmd, "coef0") == 0) {
      if (fscanf(fp, "%lf", &param.coef0) != 1) return false;
    } else if (strcmp(cmd, "nr_class") == 0) {
      const int before = model->nr_class;
      if (fscanf(fp, "%d", &model->nr_class) != 1) return false;
      // A model trained on no rows has no class at all.
      if (model->nr_class < 0 || model->nr_class > kMaxClasses) return false;
      if (arrays_read && model->nr_class != before) return false;
      nr_class_read = true;
    } else if (strcmp(cmd, "total_sv") == 0) {
      if (fscanf(fp, "%d", &model->total_sv) != 1) return false;
      if (model->total_sv < 0) return false;
    } else if (strcmp(cmd, "rho") == 0) {
      if (!nr_class_read) return false;
      arrays_read = true;
      if (!ReadDoubleArray(fp, PairCount(model->nr_class), &model->rho)) return false;
    } else if (strcmp(cmd, "probA") == 0) {
      if (!nr_class_read) return false;
      arrays_read = true;
      if (!ReadDoubleArray(fp, PairCount(model->nr_class), &model->probA)) return false;
    } else if (strcmp(cmd, "probB") == 0) {
      if (!nr_class_read) return false;
      arrays_read = true;
      if (!ReadDoubleArray(fp, PairCount(model->nr_class), &model->probB)) return false;
    } else if (strcmp(cmd, "label") == 0) {
      if (!nr_class_read) return false;
      arrays_read = true;
      if (!ReadIntArray(fp, model->nr_class, &model->label)) return false;
    } else if (strcmp(cmd, "nr_sv") == 0) {
      if (!nr_class_read) return false;
      arrays_read = true;
      if (!ReadIntArray(fp, model->nr_class, &model->nr_sv)) return false;
    } else if (strcmp(cmd, "SV") == 0) {
      int c;
      do {
        c = getc(fp);
      } while (c != EOF && c != '\n');
      return true;
    } else {
      fprintf(stderr, "unknown text in model file: [%s]\n", cmd);
      return false;
    }
  }
}

// Whether the header read describes a model that prediction can use without
// reading outside its arrays: rho present, and for classification the labels and
// class counts present and adding up to total_sv.
bool HeaderIsConsistent(const svm_model *model) {
  const int k = model->nr_class;
  if (model->rho == nullptr) return false;
  const int type = model->parameters.svm_type;
  if (type == ONE_CLASS || type == EPSILON_SVR || type == NU_SVR) return k == 2;
  if (model->label == nullptr || model->nr_sv == nullptr) return false;
  long sum = 0;
  for (int i = 0; i < k; i++) {
    if (model->nr_sv[i] < 0) return false;
    sum += model->nr_sv[i];
  }
  return sum == model->total_sv;
}

void FreeIfPresent(double **p) {
  if (*p != nullptr) FREE(*p);
}
void FreeIfPresent(int **p) {
  if (*p != nullptr) FREE(*p);
}

// Releases a model of which only the header was read.
void FreeHeaderOnly(svm_model **model) {
  FreeIfPresent(&(*model)->rho);
  FreeIfPresent(&(*model)->probA);
  FreeIfPresent(&(*model)->probB);
  FreeIfPresent(&(*model)->label);
  FreeIfPresent(&(*model)->nr_sv);
  FREE(*model);
}

// Parses one support-vector line into the node block from position *next, never
// beyond `capacity` nodes; false when a coefficient is missing or the nodes would
// overflow the block.
bool ParseSupportVectorLine(char *line, svm_model *model, int i, svm_node *x_space, long capacity,
                            long *next) {
  const int m = model->nr_class - 1;
  const char *last = line + strlen(line);
  char *p = line;
  for (int k = 0; k < m; k++) {
    while (*p == ' ' || *p == '\t') p++;
    char *end = nullptr;
    model->coefficients[k][i] = ReadNumber(p, last, &end);
    if (end == p) return false;
    p = end;
  }
  for (;;) {
    while (*p == ' ' || *p == '\t') p++;
    // An index of digits right before its colon is what strtol reads up to the
    // first colon; every other form takes strchr and strtol.
    long index = 0;
    char *colon = nullptr;
    if (!svm_model_text_by_stdio) {
      const std::from_chars_result r = std::from_chars(p, last, index);
      if (r.ec == std::errc() && *r.ptr == ':') colon = p + (r.ptr - p);
    }
    if (colon == nullptr) {
      colon = strchr(p, ':');
      if (colon == nullptr) break;
      char *end = nullptr;
      index = strtol(p, &end, 10);
      if (end != colon) return false;
    }
    if (index < -2147483647L || index > 2147483647L) return false;
    char *value = colon + 1;
    char *end = nullptr;
    const double v = ReadNumber(value, last, &end);
    if (end == value) break;                  // no value follows
    if (*next >= capacity - 1) return false;  // keep room for the terminator
    x_space[*next].index = static_cast<int>(index);
    x_space[*next].value = v;
    x_space[*next].spectrum = nullptr;
    ++*next;
    p = end;
  }
  if (*next >= capacity) return false;
  x_space[*next].index = -1;
  x_space[*next].value = 0.0;
  x_space[*next].spectrum = nullptr;
  ++*next;
  return true;
}

}  // namespace

// ----------------------------------------------------------------------------
// Parameter check

const char *svm_check_parameter(const svm_problem *prob, const svm_parameter *param) {
  const int svm_type = param->svm_type;
  if (svm_type < C_SVC || svm_type > NU_SVR) return "unknown svm type";
  const int kernel_type = param->kernel_type;
  if (kernel_type < LINEAR || kernel_type > HYBRID) return "unknown kernel type";
  if ((kernel_type == POLY || kernel_type == RBF || kernel_type == SIGMOID) && param->gamma < 0)
    return "gamma < 0";
  if (kernel_type == POLY && param->degree < 0) return "degree of polynomial kernel < 0";
  if (param->cache_size <= 0) return "cache_size <= 0";
  if (param->eps <= 0) return "eps <= 0";
  if ((svm_type == C_SVC || svm_type == EPSILON_SVR || svm_type == NU_SVR) && param->C <= 0)
    return "C <= 0";
  if ((svm_type == NU_SVC || svm_type == ONE_CLASS || svm_type == NU_SVR) &&
      (param->nu <= 0 || param->nu > 1))
    return "nu <= 0 or nu > 1";
  if (svm_type == EPSILON_SVR && param->p < 0) return "p < 0";
  if (param->shrinking != 0 && param->shrinking != 1) return "shrinking != 0 and shrinking != 1";
  if (param->probability != 0 && param->probability != 1)
    return "probability != 0 and probability != 1";
  if (param->probability == 1 && svm_type == ONE_CLASS)
    return "one-class SVM probability output not supported yet";
  if (svm_type == NU_SVC) {
    std::vector<int> label;
    std::vector<int> count;
    label.reserve(16);
    count.reserve(16);
    for (int i = 0; i < prob->l; i++) {
      const int this_label = static_cast<int>(prob->y[i]);
      size_t j = 0;
      while (j < label.size() && label[j] != this_label) j++;
      if (j == label.size()) {
        label.push_back(this_label);
        count.push_back(1);
      } else {
        count[j]++;
      }
    }
    for (size_t i = 0; i < label.size(); i++) {
      for (size_t j = i + 1; j < label.size(); j++) {
        const int n1 = count[i];
        const int n2 = count[j];
        if (param->nu * (n1 + n2) / 2 > (n1 < n2 ? n1 : n2)) return "specified nu is infeasible";
      }
    }
  }
  return nullptr;
}

// ----------------------------------------------------------------------------
// Model file

namespace {

// The model file's lines up to and including "SV", under the "C" number format.
void WriteModelHeader(FILE *fp, const svm_model *model) {
  const svm_parameter &param = model->parameters;
  fprintf(fp, "svm_type %s\n", svm_type_table[param.svm_type]);
  fprintf(fp, "kernel_type %s\n", kernel_type_table[param.kernel_type]);
  const int lines = kernel_lines[param.kernel_type];
  if (lines & kDegree) fprintf(fp, "degree %d\n", param.degree);
  if (lines & kGamma) fprintf(fp, "gamma %g\n", param.gamma);
  if (lines & kCoef0) fprintf(fp, "coef0 %g\n", param.coef0);
  if (lines & kHktype) fprintf(fp, "hktype %d\n", param.hktype);
  if (lines & kOffset) fprintf(fp, "offset %d\n", param.offset);

  const int nr_class = model->nr_class;
  const int l = model->total_sv;
  fprintf(fp, "nr_class %d\n", nr_class);
  fprintf(fp, "total_sv %d\n", l);
  fprintf(fp, "rho");
  for (int i = 0; i < PairCount(nr_class); i++) fprintf(fp, " %.17g", model->rho[i]);
  fprintf(fp, "\n");
  if (model->label) {
    fprintf(fp, "label");
    for (int i = 0; i < nr_class; i++) fprintf(fp, " %d", model->label[i]);
    fprintf(fp, "\n");
  }
  if (model->probA) {
    fprintf(fp, "probA");
    for (int i = 0; i < PairCount(nr_class); i++) fprintf(fp, " %.17g", model->probA[i]);
    fprintf(fp, "\n");
  }
  if (model->probB) {
    fprintf(fp, "probB");
    for (int i = 0; i < PairCount(nr_class); i++) fprintf(fp, " %.17g", model->probB[i]);
    fprintf(fp, "\n");
  }
  if (model->nr_sv) {
    fprintf(fp, "nr_sv");
    for (int i = 0; i < nr_class; i++) fprintf(fp, " %d", model->nr_sv[i]);
    fprintf(fp, "\n");
  }
  fprintf(fp, "SV\n");
}

}  // namespace

int svm_save_model(const char *model_file_name, const svm_model *model) {
  FILE *fp = fopen(model_file_name, "w");
  if (fp == nullptr) return -1;
  CNumericLocale c_numbers;
  const svm_parameter &param = model->parameters;
  const int nr_class = model->nr_class;
  const int l = model->total_sv;
  WriteModelHeader(fp, model);
  std::vector<svm_node> buffer(SupportVectorRowCapacity(model));
  std::vector<char> text;
  for (int i = 0; i < l; i++) {
    const svm_node *p = SupportVectorRow(model, i, buffer.data());
    if (!svm_model_text_by_stdio) {
      WriteSupportVectorLine(fp, model, i, p, &text);
      continue;
    }
    for (int j = 0; j < nr_class - 1; j++) fprintf(fp, "%.17g ", model->coefficients[j][i]);
    if (param.kernel_type == PRECOMPUTED) {
      fprintf(fp, "0:%d ", TruncateToInt(p->value));
    } else {
      for (; p->index != -1; p++) fprintf(fp, "%d:%.8g ", p->index, p->value);
    }
    fprintf(fp, "\n");
  }
  const bool write_error = ferror(fp) != 0;
  const bool close_error = fclose(fp) != 0;
  return (write_error || close_error) ? -1 : 0;
}

svm_model *svm_load_model(const char *model_file_name) {
  FILE *fp = fopen(model_file_name, "rb");
  if (fp == nullptr) return nullptr;
  CNumericLocale c_numbers;

  svm_model *model;
  ALLOCATE(model, 1);
  memset(model, 0, sizeof(*model));
  model->nr_class = 0;
  if (!read_model_header(fp, model) || !HeaderIsConsistent(model)) {
    fprintf(stderr, "ERROR: fscanf failed to read model\n");
    FreeHeaderOnly(&model);
    fclose(fp);
    return nullptr;
  }

  // Count the nodes and the lines of the support-vector part.
  LineBuffer buffer;
  buffer.max_line_len = 1024;
  buffer.line = static_cast<char *>(malloc(buffer.max_line_len));
  if (buffer.line == nullptr) OnErrorExit(kMemoryError, "svm_load_model: line");
  long elements = 0;
  long lines = 0;
  const long position = ftell(fp);
  while (readline(fp, &buffer) != nullptr) {
    lines++;
    elements += NodesOnLine(buffer.line);
  }
  fseek(fp, position, SEEK_SET);

  const int m = model->nr_class - 1;
  const int l = model->total_sv;
  // A file short of support-vector lines is refused before anything is allocated.
  bool ok = lines >= l;
  int parsed = 0;
  svm_node *x_space = nullptr;
  if (ok) {
    ALLOCATE(model->coefficients, m > 0 ? m : 1);
    for (int i = 0; i < m; i++) ALLOCATE(model->coefficients[i], l);
    ALLOCATE(model->SV, l);
    const long capacity = elements + l;
    if (l > 0) ALLOCATE(x_space, capacity);
    long next = 0;
    for (; parsed < l; parsed++) {
      if (readline(fp, &buffer) == nullptr) break;
      model->SV[parsed] = &x_space[next];
      if (!ParseSupportVectorLine(buffer.line, model, parsed, x_space, capacity, &next)) break;
      ALLOCATE(model->SV[parsed][0].spectrum, 1);
      ClearSpectrumCache(model->SV[parsed][0].spectrum);
    }
    ok = parsed == l;
  }
  free(buffer.line);
  const bool read_error = ferror(fp) != 0;
  const bool close_error = fclose(fp) != 0;
  if (!ok || read_error || close_error) {
    for (int i = 0; i < parsed; i++) FREE(model->SV[i][0].spectrum);
    if (x_space != nullptr) FREE(x_space);
    if (model->coefficients == nullptr) model->nr_class = 1;  // no coefficient arrays made
    model->owns_rows = 0;
    svm_free_and_destroy_model(&model);
    return nullptr;
  }
  model->owns_rows = 1;
  PackSupportVectors(model);
  return model;
}

namespace {

// The bits the reader gives v once written with `precision` digits: the writer's
// characters, then the line's blank and end, read by the reader.
double ReadBack(double v, int precision) {
  char text[kCoefficientChars + 2];
  char *end = PutNumber(text, text + kCoefficientChars, v, precision);
  end[0] = ' ';
  end[1] = '\0';
  char *after = nullptr;
  return ReadNumber(text, end + 1, &after);
}

// ReadBack(v, 8) for 1e-7 <= |v| < 1e7 without the characters: the 8 digits are
// the integer d nearest v * 10^(7 - E), E the decimal exponent of v (ties to even,
// as the writer rounds the exact binary value), found in exact integer arithmetic;
// the reader gives the double nearest d * 10^(E - 7) whichever way the digits are
// written (from_chars and the short-number road both round it once, correctly),
// which one division of exact operands gives. False outside the range.
bool ReadBackEightDigits(double v, double *value) {
  const double a = std::fabs(v);
  if (!(a >= 1e-7 && a < 1e7)) return false;
  typedef unsigned __int128 Wide;
  static const uint64_t kTens[] = {1,         10,         100,         1000,        10000,
                                   100000,    1000000,    10000000,    100000000,   1000000000,
                                   10000000000ULL, 100000000000ULL, 1000000000000ULL,
                                   10000000000000ULL, 100000000000000ULL};
  int exponent2;
  const uint64_t m = static_cast<uint64_t>(std::ldexp(std::frexp(a, &exponent2), 53));
  const int shift = 53 - exponent2;  // a = m / 2^shift, shift from 30 to 77
  // E: 10^E <= a < 10^(E+1), from the estimate by comparing exactly.
  int e = static_cast<int>(std::floor(std::log10(a)));
  auto at_least = [&](int power) {  // a >= 10^power, power from -8 to 7
    return power >= 0 ? Wide{m} >= (Wide{kTens[power]} << shift)
                      : Wide{m} * kTens[-power] >= (Wide{1} << shift);
  };
  while (e > -8 && !at_least(e)) e--;
  while (e < 7 && at_least(e + 1)) e++;
  if (e < -7 || e > 6) return false;  // the double 1e-7 lies below 10^-7
  const Wide scaled = Wide{m} * kTens[7 - e];
  uint64_t digits = static_cast<uint64_t>(scaled >> shift);
  const Wide rest = scaled & ((Wide{1} << shift) - 1);
  const Wide half = Wide{1} << (shift - 1);
  if (rest > half || (rest == half && (digits & 1) != 0)) digits++;
  const double magnitude = static_cast<double>(digits) / static_cast<double>(kTens[7 - e]);
  *value = v < 0 ? -magnitude : magnitude;
  return true;
}

// ReadBack of values written with 8 digits, remembered by their bits: the rows of a
// model repeat few values (a scaled binary feature holds two), and ReadBack is
// a function of the bits alone. NaN is never kept (its key marks an empty slot).
class ReadBackMemo {
 public:
  ReadBackMemo() : key_(kSlots, kEmpty), value_(kSlots) {}
  double Of(double v) {
    uint64_t bits;
    memcpy(&bits, &v, sizeof bits);
    if (std::isnan(v)) return ReadBack(v, 8);
    const size_t slot = (bits * 0x9E3779B97F4A7C15ULL) >> (64 - kSlotBits);
    if (key_[slot] != bits) {
      key_[slot] = bits;
      if (!svm_read_back_by_digits || !ReadBackEightDigits(v, &value_[slot]))
        value_[slot] = ReadBack(v, 8);
    }
    return value_[slot];
  }

 private:
  static constexpr int kSlotBits = 12;
  static constexpr size_t kSlots = size_t{1} << kSlotBits;
  static constexpr uint64_t kEmpty = 0x7FF8000000000001ULL;  // a NaN
  std::vector<uint64_t> key_;
  std::vector<double> value_;
};

}  // namespace

int svm_models_read_back_in_memory = 1;
int svm_read_back_straight_into_pack = 1;
int svm_read_back_walks_rows_once = 1;
int svm_read_back_from_dense_rows = 1;

int svm_members_refer_set_rows = 1;

// A further hold on a set's rows read back, given back by FreeReadBackRows.
ReadBackRows *HoldReadBackRows(ReadBackRows *rows);

namespace {

// The pack of the l rows read back (row i's values from start[i] to start[i + 1]
// in row_values, entry k's index index_of(i, k), hash hash[i]), width wide: rows
// of equal entries (indices and values read back) are held once, each by the
// first of them. `model` is the model being read back (rows at one address are
// equal).
// With `refer` (a set's rows read back, width values each), the rows are held
// one by one: a row whose kept_of(i) is not NULL (its values there, width of
// them) is held there, the others in rows of the pack's own.
template <typename IndexOf, typename ValuesOf, typename KeptOf>
PackedRows *PackRowsReadBack(const svm_model *model, int width, const long *start,
                             const uint64_t *hash, IndexOf index_of, ValuesOf values_of,
                             KeptOf kept_of, ReadBackRows *refer) {
  const int l = model->total_sv;
  auto same = [&](int a, int b) {
    if (model->SV[a] == model->SV[b]) return true;
    const long count = start[a + 1] - start[a];
    if (count != start[b + 1] - start[b]) return false;
    // An empty row has no place in row_values to point at.
    if (count > 0 && memcmp(values_of(a), values_of(b), sizeof(double) * count) != 0)
      return false;
    for (long k = 0; k < count; k++)
      if (index_of(a, k) != index_of(b, k)) return false;
    return true;
  };
  std::vector<int> of(l);
  std::vector<int> first_of_held;
  std::unordered_multimap<uint64_t, int> held_by_hash;
  for (int i = 0; i < l; i++) {
    of[i] = -1;
    const auto range = held_by_hash.equal_range(hash[i]);
    for (auto k = range.first; k != range.second && svm_packs_repeats_once; ++k)
      if (same(first_of_held[k->second], i)) {
        of[i] = k->second;
        break;
      }
    if (of[i] >= 0) continue;
    of[i] = static_cast<int>(first_of_held.size());
    held_by_hash.emplace(hash[i], of[i]);
    first_of_held.push_back(i);
  }
  const int held = static_cast<int>(first_of_held.size());
  PackedRows *packed;
  ALLOCATE(packed, 1);
  packed->l = l;
  packed->width = width;
  packed->held = held;
  packed->of = nullptr;
  packed->row_at = nullptr;
  packed->own = nullptr;
  packed->set_rows = nullptr;
  packed->laid = nullptr;
  if (held < l) {
    ALLOCATE(packed->of, l);
    memcpy(packed->of, of.data(), sizeof(int) * l);
  }
  // A row of its own is written whole, zeros where it has no entry.
  auto write_whole = [&](int i, long count, double *row, long stride) {
    const double *v = values_of(i);
    int f = 0;
    for (long k = 0; k < count; k++, f++) {
      const int index = index_of(i, k);
      for (; f < index; f++) row[f * stride] = 0;
      row[f * stride] = v[k];
    }
    for (; f < width; f++) row[f * stride] = 0;
  };
  if (refer != nullptr) {
    packed->values = nullptr;
    packed->held_entries = 0;
    ALLOCATE(packed->row_at, held);
    int own = 0;
    for (int h = 0; h < held; h++) own += kept_of(first_of_held[h]) == nullptr;
    if (own > 0) ALLOCATE(packed->own, static_cast<long>(own) * width);
    double *next = packed->own;
    for (int h = 0; h < held; h++) {
      const int i = first_of_held[h];
      const long count = start[i + 1] - start[i];
      packed->held_entries += count;
      if (kept_of(i) != nullptr) {
        packed->row_at[h] = kept_of(i);
        continue;
      }
      write_whole(i, count, next, 1);
      packed->row_at[h] = next;
      next += width;
    }
    if (own < held) packed->set_rows = HoldReadBackRows(refer);
    return packed;
  }
  const long blocks = (held + kPackedKernelRows - 1) / kPackedKernelRows;
  // Written whole, each row's lanes without an entry and the lanes past the last
  // row set to zero, the pack holds the values of a zeroed one.
  const bool whole = svm_read_back_packs_rows_whole != 0;
  packed->values = static_cast<double *>(
      AllocateLines(sizeof(double) * static_cast<size_t>(blocks * kPackedKernelRows * width),
                    !whole, "PackKernelRows", "values"));
  if (whole && held % kPackedKernelRows != 0) {
    double *tail = packed->values + (blocks - 1) * static_cast<long>(width) * kPackedKernelRows;
    for (int f = 0; f < width; f++)
      for (int r = held % kPackedKernelRows; r < kPackedKernelRows; r++)
        tail[static_cast<long>(f) * kPackedKernelRows + r] = 0;
  }
  packed->held_entries = 0;
  for (int h = 0; h < held; h++) {
    const int i = first_of_held[h];
    const long count = start[i + 1] - start[i];
    packed->held_entries += count;
    double *block = packed->values +
                    (h / kPackedKernelRows) * static_cast<long>(width) * kPackedKernelRows +
                    h % kPackedKernelRows;
    if (!whole) {
      const double *v = values_of(i);
      for (long k = 0; k < count; k++)
        block[static_cast<long>(index_of(i, k)) * kPackedKernelRows] = v[k];
      continue;
    }
    write_whole(i, count, block, kPackedKernelRows);
  }
  return packed;
}

// Whether ReadBackStraightIntoPack may take the model at all (its kind and kernel).
bool StraightIntoPackTakes(const svm_model *model) {
  const int type = model->parameters.svm_type;
  return model->total_sv > 0 && (type == C_SVC || type == NU_SVC) && model->nr_class >= 1 &&
         PredictionKernelOfDots(model->parameters.kernel_type) && svm_kernel_tables;
}

// The rows of `read`, the model read back from `model`, written straight into its
// pack, as svm_model_read_back's rows are packed and KeepSupportVectorsOnlyPacked
// keeps them only there (owns_rows 2): false, with nothing written, when that
// would keep the rows (a value 0 among them, fewer bytes than
// svm_rows_only_packed_from, or no pack). The model's rows hold `elements`
// entries in all; each value is the one the reader gives (values), and rows of
// equal entries are held once, each by the first of them.
bool ReadBackStraightIntoPack(const svm_model *model, long elements, svm_model *read,
                              ReadBackMemo *values) {
  const int l = model->total_sv;
  if (!StraightIntoPackTakes(model) ||
      (elements + l) * static_cast<long>(sizeof(svm_node)) < svm_rows_only_packed_from)
    return false;
  // Each row's values read back (row i's from start[i] on), each read once.
  std::vector<double> row_values(elements > 0 ? elements : 1);
  std::vector<long> start(l + 1);
  std::vector<uint64_t> hash(l);
  int width = 0;
  long next = 0;
  for (int i = 0; i < l; i++) {
    start[i] = next;
    int previous = -1;
    uint64_t h = 0;
    for (const svm_node *p = model->SV[i]; p->index != -1; p++) {
      const double v = values->Of(p->value);
      if (p->index <= previous || !std::isfinite(v) || v == 0) return false;
      previous = p->index;
      row_values[next++] = v;
      uint64_t bits;
      memcpy(&bits, &v, sizeof bits);
      h += (bits ^ (bits >> 29)) * (2 * static_cast<uint64_t>(p->index) + 1);
    }
    hash[i] = h ^ static_cast<uint64_t>(next - start[i]);
    if (previous + 1 > width) width = previous + 1;
  }
  start[l] = next;
  if (!PackedRowsWithinBound(l, width, next)) return false;
  read->packed_sv = PackRowsReadBack(
      model, width, start.data(), hash.data(), [&](int i, long k) { return model->SV[i][k].index; },
      [&](int i) { return &row_values[start[i]]; }, [](int) -> const double * { return nullptr; },
      nullptr);
  ALLOCATE(read->SV, l);
  for (int i = 0; i < l; i++) read->SV[i] = nullptr;
  read->owns_rows = 2;
  return true;
}

// The rows of a model read back, gathered in one walk of its rows for
// ReadBackStraightIntoPack's pack: each entry's index and value read back, row
// i's from start[i] on, and each row's hash.
struct RowsReadBack {
  std::unique_ptr<double[]> values;
  std::unique_ptr<int[]> index;
  long room = 0;
  std::vector<long> start;
  std::vector<uint64_t> hash;
  int width = 0;
  // Row i's values where they are a set's row read back and kept there (value k
  // of index k), else nullptr: they are not gathered (start[i + 1] - start[i]
  // counts them all the same).
  std::vector<const double *> kept;

  // Room for `more` entries past the first `used`, the gathered kept.
  void Grow(long used, long more) {
    if (used + more <= room) return;
    const long grown = std::max(2 * room, used + more);
    std::unique_ptr<double[]> v(new double[grown]);
    std::unique_ptr<int[]> k(new int[grown]);
    if (used > 0) {
      memcpy(v.get(), values.get(), sizeof(double) * used);
      memcpy(k.get(), index.get(), sizeof(int) * used);
    }
    values = std::move(v);
    index = std::move(k);
    room = grown;
  }
};

// The hash term of entry `index` of value-bits `bits` in a row's hash (see
// GatherRowsReadBack); the terms are added, so in any order.
inline uint64_t HashTerm(uint64_t bits, int index) {
  return (bits ^ (bits >> 29)) * (2 * static_cast<uint64_t>(index) + 1);
}

// ReadBackMemo::Of of dense rows' values, remembered column by column: a column
// of a set's rows holds few values (a scaled binary feature two), so the last
// two of each column are kept at its place, with their hash terms, and a row's
// columns are read four at a time.
class ColumnReadBackMemo {
 public:
  explicit ColumnReadBackMemo(int columns) : columns_(columns) {
    const size_t room = static_cast<size_t>(columns) + 4;
    for (int w = 0; w < 2; w++) {
      key_[w].assign(room, kEmpty);
      value_[w].assign(room, 0);
      term_[w].assign(room, 0);
    }
  }
  // Row x's values read back into out (features of them) and their indices into
  // at, with *hash taking their terms: false at a value not finite or 0 (the
  // straight road's refusal), with out, at and *hash then of no use.
  bool Row(const double *x, ReadBackMemo *values, double *out, int *at, uint64_t *hash) {
    return RowInLanes(x, columns_, values, key_[0].data(), key_[1].data(), value_[0].data(),
                      value_[1].data(), term_[0].data(), term_[1].data(), out, at, hash);
  }

 private:
  // An empty slot's key is a NaN's bits; a value of those bits is never taken
  // from a slot but read back by the memory (a NaN, so refused).
  static constexpr uint64_t kEmpty = 0x7FF8000000000001ULL;
  int columns_;
  std::vector<uint64_t> key_[2];
  std::vector<double> value_[2];
  std::vector<uint64_t> term_[2];

  // Column k's value v (bits `bits`) read back into *out, kept in the column's
  // newer slot: false when it is not finite or 0 (and then not kept).
  static bool Miss(int k, double v, uint64_t bits, ReadBackMemo *values, uint64_t *key0,
                   uint64_t *key1, double *value0, double *value1, uint64_t *term0, uint64_t *term1,
                   double *out, uint64_t *term) {
    const double back = values->Of(v);
    if (!(std::fabs(back) > 0 && std::fabs(back) <= DBL_MAX)) return false;
    uint64_t back_bits;
    memcpy(&back_bits, &back, sizeof back_bits);
    key1[k] = key0[k];
    value1[k] = value0[k];
    term1[k] = term0[k];
    key0[k] = bits;
    value0[k] = back;
    term0[k] = HashTerm(back_bits, k);
    *out = back;
    *term = term0[k];
    return true;
  }

  // Row's values four at a time: where every one of the four is one of its
  // column's two kept values, they are taken without a branch.
  __attribute__((target_clones("arch=x86-64-v3", "default"))) static bool RowInLanes(
      const double *x, int n, ReadBackMemo *values, uint64_t *key0, uint64_t *key1, double *value0,
      double *value1, uint64_t *term0, uint64_t *term1, double *out, int *at, uint64_t *hash) {
    typedef uint64_t Four __attribute__((vector_size(4 * sizeof(uint64_t))));
    Four sum = {0, 0, 0, 0};
    uint64_t h = 0;
    int k = 0;
    for (; k + 4 <= n; k += 4) {
      Four bits, k0, k1, v0, v1, t0, t1;
      memcpy(&bits, x + k, sizeof bits);
      memcpy(&k0, key0 + k, sizeof k0);
      memcpy(&k1, key1 + k, sizeof k1);
      const Four empty = {kEmpty, kEmpty, kEmpty, kEmpty};
      const Four first = bits == k0, second = bits == k1;
      const Four either = (first | second) & (bits != empty);
      for (int j = 0; j < 4; j++) at[k + j] = k + j;
      if ((either[0] & either[1] & either[2] & either[3]) != 0) {
        memcpy(&v0, value0 + k, sizeof v0);
        memcpy(&v1, value1 + k, sizeof v1);
        memcpy(&t0, term0 + k, sizeof t0);
        memcpy(&t1, term1 + k, sizeof t1);
        const Four v = (v0 & first) | (v1 & ~first);
        memcpy(out + k, &v, sizeof v);
        sum += (t0 & first) | (t1 & ~first);
        continue;
      }
      for (int j = k; j < k + 4; j++) {
        uint64_t b;
        memcpy(&b, x + j, sizeof b);
        const int which = b == key1[j];
        uint64_t term;
        if (b != kEmpty && b == (which ? key1[j] : key0[j])) {
          out[j] = which ? value1[j] : value0[j];
          term = which ? term1[j] : term0[j];
        } else if (!Miss(j, x[j], b, values, key0, key1, value0, value1, term0, term1, out + j,
                         &term)) {
          return false;
        }
        h += term;
      }
    }
    for (; k < n; k++) {
      uint64_t b, term;
      memcpy(&b, x + k, sizeof b);
      at[k] = k;
      if (b != kEmpty && b == key0[k]) {
        out[k] = value0[k];
        term = term0[k];
      } else if (b != kEmpty && b == key1[k]) {
        out[k] = value1[k];
        term = term1[k];
      } else if (!Miss(k, x[k], b, values, key0, key1, value0, value1, term0, term1, out + k,
                       &term)) {
        return false;
      }
      h += term;
    }
    *hash += h + sum[0] + sum[1] + sum[2] + sum[3];
    return true;
  }
};

}  // namespace

int svm_read_back_rows_kept_by_set = 1;
int svm_read_back_packs_rows_whole = 1;
int svm_members_rows_only_packed = 1;

// Each row's state: 0 not read back, 1 being read back by a thread, 2 read back
// (its values and the sum of its hash terms kept), 3 refused.
// The set holds them, and so does every pack holding rows there.
struct ReadBackRows {
  std::atomic<int> holders{1};
  int n = 0;
  int features = 0;
  std::unique_ptr<double[]> values;  // row r's from r * features on, written once read back
  std::unique_ptr<uint64_t[]> hash;
  std::unique_ptr<std::atomic<unsigned char>[]> state;
};

ReadBackRows *CreateReadBackRows(int n, int features) {
  ReadBackRows *rows = new ReadBackRows;
  rows->n = n > 0 ? n : 0;
  rows->features = features;
  // Pages of rows never read back are never touched.
  rows->values.reset(new double[static_cast<size_t>(rows->n) * (features > 0 ? features : 0) + 1]);
  rows->hash.reset(new uint64_t[rows->n + 1]);
  rows->state.reset(new std::atomic<unsigned char>[rows->n + 1]);
  for (int r = 0; r < rows->n; r++) rows->state[r].store(0, std::memory_order_relaxed);
  return rows;
}

void FreeReadBackRows(ReadBackRows *rows) {
  if (rows != nullptr && rows->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete rows;
}

ReadBackRows *HoldReadBackRows(ReadBackRows *rows) {
  rows->holders.fetch_add(1, std::memory_order_relaxed);
  return rows;
}

namespace {

// Row r of the set's kept rows (dense values x) read back, its hash terms added
// to *h: the kept row, read back by the first model to meet it. Else nullptr:
// with *refused, the row is refused (ColumnReadBackMemo::Row's false); without,
// another thread is reading it back meanwhile, and the caller reads it itself.
const double *KeptRowReadBack(ReadBackRows *rows, int r, const double *x,
                              ColumnReadBackMemo *columns, ReadBackMemo *memo, uint64_t *h,
                              bool *refused) {
  *refused = false;
  unsigned char now = rows->state[r].load(std::memory_order_acquire);
  double *row = &rows->values[static_cast<size_t>(r) * rows->features];
  if (now == 0 && rows->state[r].compare_exchange_strong(now, 1, std::memory_order_acq_rel)) {
    std::vector<int> at(rows->features > 0 ? rows->features : 1);
    uint64_t terms = 0;
    const bool read = columns->Row(x, memo, row, at.data(), &terms);
    rows->hash[r] = terms;
    rows->state[r].store(read ? 2 : 3, std::memory_order_release);
    now = read ? 2 : 3;
  }
  *refused = now == 3;
  if (now != 2) return nullptr;
  *h += rows->hash[r];
  return row;
}

// ReadBackStraightIntoPack's refusals and gathering, with the model's rows walked
// once (its count of entries found on the way, not by a walk of its own), into
// *rows: false when that road would refuse the model. Row j with dense[j] (dense
// given) is walked there: its `features` values, value k its entry of index k.
bool GatherRowsReadBack(const svm_model *model, const double *const *dense, int features,
                        ReadBackMemo *values, RowsReadBack *rows, ReadBackRows *set_rows,
                        const int *set_number) {
  const int l = model->total_sv;
  if (!StraightIntoPackTakes(model)) return false;
  rows->start.resize(l + 1);
  rows->hash.resize(l);
  rows->kept.assign(l, nullptr);
  const bool from_set = set_rows != nullptr && set_number != nullptr && dense != nullptr &&
                        svm_read_back_rows_kept_by_set && set_rows->features == features;
  // Room for rows as long as the first (they are mostly of one length).
  long first = features;
  if (dense == nullptr || dense[0] == nullptr)
    for (first = 0; model->SV[0][first].index != -1;) first++;
  rows->Grow(0, static_cast<long>(l) * (first + 1));
  ColumnReadBackMemo column_values(dense != nullptr ? features : 0);
  long next = 0;
  int width = 0;
  // The next entry of a row walked through its nodes: its index and its value
  // read back v, added to the row's hash *h.
  auto take = [&](int index, double v, uint64_t *h) {
    if (next == rows->room) rows->Grow(next, 1024);
    rows->values[next] = v;
    rows->index[next] = index;
    next++;
    uint64_t bits;
    memcpy(&bits, &v, sizeof bits);
    *h += HashTerm(bits, index);
  };
  for (int i = 0; i < l; i++) {
    rows->start[i] = next;
    int previous = -1;
    uint64_t h = 0;
    const int kept = from_set && dense[i] != nullptr ? set_number[i] : -1;
    bool refused = false;
    const double *row =
        kept >= 0 ? KeptRowReadBack(set_rows, kept, dense[i], &column_values, values, &h, &refused)
                  : nullptr;
    if (refused) return false;
    if (row != nullptr) {
      rows->kept[i] = row;
      next += features;
      previous = features - 1;
    } else if (dense != nullptr && dense[i] != nullptr) {
      rows->Grow(next, features);
      if (!column_values.Row(dense[i], values, rows->values.get() + next, rows->index.get() + next,
                             &h))
        return false;
      next += features;
      previous = features - 1;
    } else {
      for (const svm_node *p = model->SV[i]; p->index != -1; p++) {
        const double v = values->Of(p->value);
        if (p->index <= previous || !std::isfinite(v) || v == 0) return false;
        previous = p->index;
        take(p->index, v, &h);
      }
    }
    rows->hash[i] = h ^ static_cast<uint64_t>(next - rows->start[i]);
    if (previous + 1 > width) width = previous + 1;
  }
  rows->start[l] = next;
  rows->width = width;
  // A set's members are held many at once: their rows are kept only packed at
  // any size.
  const long only_packed_from =
      set_rows != nullptr && svm_members_rows_only_packed ? 0 : svm_rows_only_packed_from;
  return (next + l) * static_cast<long>(sizeof(svm_node)) >= only_packed_from &&
         PackedRowsWithinBound(l, width, next);
}

// ReadBackStraightIntoPack from the rows gathered.
// With svm_members_refer_set_rows, rows taken from the set's kept rows (set_rows)
// stay there, the pack holding its rows one by one.
void StraightIntoPackGathered(const svm_model *model, const RowsReadBack &rows, svm_model *read,
                              ReadBackRows *set_rows) {
  const int l = model->total_sv;
  const long *start = rows.start.data();
  const int *index = rows.index.get();
  const double *const *kept = rows.kept.data();
  bool any_kept = false;
  for (int i = 0; i < l && !any_kept; i++) any_kept = kept[i] != nullptr;
  ReadBackRows *refer = svm_members_refer_set_rows && any_kept && set_rows != nullptr &&
                                rows.width == set_rows->features
                            ? set_rows
                            : nullptr;
  read->packed_sv = PackRowsReadBack(
      model, rows.width, start, rows.hash.data(),
      [&](int i, long k) { return kept[i] != nullptr ? static_cast<int>(k) : index[start[i] + k]; },
      [&](int i) { return kept[i] != nullptr ? kept[i] : rows.values.get() + start[i]; },
      [&](int i) { return kept[i]; }, refer);
  ALLOCATE(read->SV, l);
  for (int i = 0; i < l; i++) read->SV[i] = nullptr;
  read->owns_rows = 2;
}

// svm_model_read_back; with only_packed, followed by KeepSupportVectorsOnlyPacked,
// the rows it keeps only in the pack written there straight where they can be.
svm_model *ReadBackModel(const svm_model *model, bool only_packed,
                         const double *const *dense = nullptr, int features = 0,
                         ReadBackRows *set_rows = nullptr, const int *set_number = nullptr) {
  if (model->parameters.kernel_type == PRECOMPUTED) return nullptr;
  const int m = model->nr_class - 1;
  const int l = model->total_sv;
  std::vector<svm_node> buffer(SupportVectorRowCapacity(model));
  // Rows going straight into the pack are walked once, their values read back on
  // the way (their indices rise from 0, so the reader takes every one); the
  // others are counted first.
  ReadBackMemo values;
  RowsReadBack gathered;
  const bool straight = only_packed && svm_read_back_straight_into_pack && model->owns_rows == 0;
  const bool once = straight && svm_read_back_walks_rows_once &&
                    GatherRowsReadBack(model, svm_read_back_from_dense_rows ? dense : nullptr,
                                       features, &values, &gathered, set_rows, set_number);
  long elements = 0;
  bool readable = true;  // the reader refuses the index INT_MIN
  for (int i = 0; i < l && !once; i++)
    for (const svm_node *p = SupportVectorRow(model, i, buffer.data()); p->index != -1; p++) {
      readable = readable && p->index >= -2147483647;
      elements++;
    }
  if (!readable) return nullptr;
  CNumericLocale c_numbers;
  // The header goes through the writer's and the reader's own lines, in memory.
  char *header = nullptr;
  size_t header_size = 0;
  FILE *out = open_memstream(&header, &header_size);
  if (out == nullptr) return nullptr;
  WriteModelHeader(out, model);
  const bool written = fclose(out) == 0;
  FILE *in = written ? fmemopen(header, header_size, "r") : nullptr;
  svm_model *read;
  ALLOCATE(read, 1);
  memset(read, 0, sizeof(*read));
  const bool header_read = in != nullptr && read_model_header(in, read) && HeaderIsConsistent(read);
  if (in != nullptr) fclose(in);
  free(header);
  if (!header_read || read->nr_class != model->nr_class || read->total_sv != model->total_sv) {
    FreeHeaderOnly(&read);
    return nullptr;
  }
  // The support-vector lines: each number as the reader reads its characters.
  ALLOCATE(read->coefficients, m > 0 ? m : 1);
  for (int k = 0; k < m; k++) ALLOCATE(read->coefficients[k], l);
  for (int i = 0; i < l; i++)
    for (int k = 0; k < m; k++) read->coefficients[k][i] = ReadBack(model->coefficients[k][i], 17);
  if (once) {
    StraightIntoPackGathered(model, gathered, read, set_rows);
    return read;
  }
  if (straight && ReadBackStraightIntoPack(model, elements, read, &values)) return read;
  ALLOCATE(read->SV, l);
  svm_node *x_space = nullptr;
  if (l > 0) ALLOCATE(x_space, elements + l);
  long next = 0;
  for (int i = 0; i < l; i++) {
    read->SV[i] = &x_space[next];
    for (const svm_node *p = SupportVectorRow(model, i, buffer.data()); p->index != -1; p++) {
      x_space[next].index = p->index;
      x_space[next].value = values.Of(p->value);
      x_space[next].spectrum = nullptr;
      next++;
    }
    x_space[next].index = -1;
    x_space[next].value = 0.0;
    x_space[next].spectrum = nullptr;
    next++;
    ALLOCATE(read->SV[i][0].spectrum, 1);
    ClearSpectrumCache(read->SV[i][0].spectrum);
  }
  read->owns_rows = 1;
  PackSupportVectors(read);
  if (only_packed) KeepSupportVectorsOnlyPacked(read);
  return read;
}

}  // namespace

svm_model *svm_model_read_back(const svm_model *model) { return ReadBackModel(model, false); }

svm_model *svm_model_read_back_only_packed(const svm_model *model, const double *const *dense,
                                           int features, ReadBackRows *set_rows,
                                           const int *set_number) {
  return ReadBackModel(model, true, dense, features, set_rows, set_number);
}

// ----------------------------------------------------------------------------
// Release and accessors

void ClearSpectrumCache(SpectrumCache *cache) {
  cache->n = -1;
  cache->list = nullptr;
  cache->norm = -1.0;
  cache->count = nullptr;
}

void FreeSpectrumCache(SpectrumCache *cache) {
  if (cache == nullptr) return;
  if (cache->list != nullptr) FREE(cache->list);
  if (cache->count != nullptr) FREE(cache->count);
  ClearSpectrumCache(cache);
}

void svm_free_model_content(svm_model *model) {
  // Rows kept only in the pack (owns_rows 2) went with their block.
  FreeSupportVectorPack(model);
  if (model->owns_rows == 1 && model->total_sv > 0 && model->SV != nullptr) {
    // A loaded model owns the caches hung on its rows and the lists the k-mer
    // kernels attached to them; nothing refers to them once the model goes.
    for (int i = 0; i < model->total_sv; i++) {
      if (model->SV[i] != nullptr && model->SV[i][0].spectrum != nullptr) {
        FreeSpectrumCache(model->SV[i][0].spectrum);
        FREE(model->SV[i][0].spectrum);
      }
    }
    svm_node *block = model->SV[0];
    FREE(block);
  }
  if (model->coefficients != nullptr) {
    for (int i = 0; i < model->nr_class - 1; i++) FreeIfPresent(&model->coefficients[i]);
  }
  if (model->SV != nullptr) FREE(model->SV);
  if (model->coefficients != nullptr) FREE(model->coefficients);
  FreeIfPresent(&model->rho);
  FreeIfPresent(&model->label);
  FreeIfPresent(&model->probA);
  FreeIfPresent(&model->probB);
  FreeIfPresent(&model->sv_indices);
  FreeIfPresent(&model->nr_sv);
}

void svm_free_and_destroy_model(svm_model **model) {
  if (model == nullptr || *model == nullptr) return;
  svm_free_model_content(*model);
  FREE(*model);
}

void svm_destroy_param(svm_parameter *param) {
  if (param->weight_labels != nullptr) FREE(param->weight_labels);
  if (param->weight != nullptr) FREE(param->weight);
}

int svm_get_svm_type(const svm_model *model) { return model->parameters.svm_type; }

int svm_get_nr_class(const svm_model *model) { return model->nr_class; }

void svm_get_labels(const svm_model *model, int *label) {
  if (model->label != nullptr)
    for (int i = 0; i < model->nr_class; i++) label[i] = model->label[i];
}

void svm_get_sv_indices(const svm_model *model, int *indices) {
  if (model->sv_indices != nullptr)
    for (int i = 0; i < model->total_sv; i++) indices[i] = model->sv_indices[i];
}

int svm_get_nr_sv(const svm_model *model) { return model->total_sv; }

double svm_get_svr_probability(const svm_model *model) {
  const int type = model->parameters.svm_type;
  if ((type == EPSILON_SVR || type == NU_SVR) && model->probA != nullptr) return model->probA[0];
  fprintf(stderr, "Model doesn't contain information for SVR probability inference\n");
  return 0;
}

int svm_check_probability_model(const svm_model *model) {
  const int type = model->parameters.svm_type;
  return ((type == C_SVC || type == NU_SVC) && model->probA != nullptr &&
          model->probB != nullptr) ||
         ((type == EPSILON_SVR || type == NU_SVR) && model->probA != nullptr);
}

void svm_set_print_string_function(void (*)(const char *)) {}
