// The parameter file: typed key loaders, the loading sequence of the option record
// and its consistency checks. The reading order, the keys and the defaults come
// from core/parameters.def; the steps that the rows cannot express (the switch
// arrays, the kernel branch, the trial count and a few stored conversions) are
// written out below.
#include "core/parameter-file.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/error.h"

int16_t TRIALS = 1;

namespace {

// A piece holds at most 99 characters of a line and the terminating zero.
constexpr int kPieceSize = 100;
// The tag line is examined over at most this many characters.
constexpr int kTagLineSize = 31268;
// Every rule of the echo: 27 U+2500 (box drawings light horizontal) in UTF-8.
constexpr const char kRule[] =
    "\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80"
    "\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80"
    "\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80"
    "\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\n";
static_assert(sizeof kRule == 27 * 3 + 2, "a rule is 27 three-byte characters and a newline");

const char *DefaultMark(bool found) { return found ? "" : " (*)"; }

// The keys looked up while the loading sequence runs, for the check of the lines
// that name no key; NULL outside it.
thread_local std::vector<std::string> *looked_up_keys = nullptr;
// Set while keys are looked up a second time only to learn their names: the
// warnings of the loaders were given in the real pass.
thread_local bool quiet_loaders = false;

// Records every key looked up while it lives.
class KeyRecording {
 public:
  explicit KeyRecording(std::vector<std::string> *keys) : previous_(looked_up_keys) {
    looked_up_keys = keys;
  }
  ~KeyRecording() { looked_up_keys = previous_; }
  KeyRecording(const KeyRecording &) = delete;
  KeyRecording &operator=(const KeyRecording &) = delete;

 private:
  std::vector<std::string> *previous_;
};

// Silences the loaders' warnings while it lives.
class QuietLoaders {
 public:
  QuietLoaders() : previous_(quiet_loaders) { quiet_loaders = true; }
  ~QuietLoaders() { quiet_loaders = previous_; }
  QuietLoaders(const QuietLoaders &) = delete;
  QuietLoaders &operator=(const QuietLoaders &) = delete;

 private:
  bool previous_;
};

// Every key the last loading sequence could read, for WarnAboutUnreadLines.
thread_local std::vector<std::string> known_keys;

// "Kernel" 12, the hybrid kernels, ends the run; the kernels below it have keys.
constexpr int kHybridKernel = 12;

// Scans `file` from its start for the first piece that begins with `key` and a colon
// (letter case ignored) and copies it into `piece`. Returns the text after the colon
// or NULL when the key is missing; *line receives the line number of the match when
// `line` is given. A last line without a newline is read like any other. A read
// error ends the run with status 5 and `loader`.
const char *FindKey(FILE *file, const char *key, char (&piece)[kPieceSize], const char *loader,
                    int *line = nullptr) {
  if (looked_up_keys != nullptr) looked_up_keys->emplace_back(key);
  rewind(file);
  const size_t n = strlen(key);
  int number = 1;
  for (;;) {
    if (fgets(piece, kPieceSize, file) == nullptr) {
      if (feof(file)) return nullptr;
      OnErrorExit(kReadFailed, loader);
    }
    const size_t length = strlen(piece);
    if (length > n && strncasecmp(piece, key, n) == 0 && piece[n] == ':') {
      if (line != nullptr) *line = number;
      return piece + n + 1;
    }
    // A line longer than a piece goes on in the next piece.
    if (length > 0 && piece[length - 1] == '\n') number++;
  }
}

bool IsTrimmed(char c) { return c == ' ' || c == '\n' || c == '\r'; }

// The second character after the colon, or the end of the text when the value is
// shorter than that.
const char *SecondAfterColon(const char *value) { return value[0] == '\0' ? value : value + 1; }

}  // namespace

void Trim(char *text) {
  size_t n = strlen(text);
  if (n < 2 || !IsTrimmed(text[n - 1])) return;
  text[--n] = '\0';
  // A carriage return counts as a blank, so files with CR-LF line ends read like
  // the others.
  while (n > 1 && IsTrimmed(text[n - 1])) text[--n] = '\0';
}

int LoadInteger(FILE *file, const char *key, int default_value, FILE *output, bool *found) {
  char piece[kPieceSize];
  const char *value = FindKey(file, key, piece, "LoadInteger");
  int result = default_value;
  if (value != nullptr) {
    // Values beyond 32 bits are held at the nearest int rather than wrapped.
    const long read = strtol(value, nullptr, 10);
    result = static_cast<int>(std::clamp<long>(read, INT_MIN, INT_MAX));
  }
  if (found != nullptr) *found = value != nullptr;
  if (output != nullptr) fprintf(output, "%s = %d%s\n", key, result, DefaultMark(value != nullptr));
  return result;
}

bool LoadBoolean(FILE *file, const char *key, bool default_value, FILE *output, bool *found) {
  char piece[kPieceSize];
  int line = 0;
  const char *value = FindKey(file, key, piece, "LoadBoolean", &line);
  bool result = default_value;
  // Only "true" and "false" after one blank say what they mean; anything else (yes,
  // 1, a missing blank) is read by its first letter and must not pass unseen.
  char odd[kPieceSize] = "";
  bool warn = false;
  if (value != nullptr) {
    const char *word = SecondAfterColon(value);
    result = *word == 'T' || *word == 't';
    snprintf(odd, sizeof odd, "%s", word);
    Trim(odd);
    if (strcasecmp(odd, "true") != 0 && strcasecmp(odd, "false") != 0 && !quiet_loaders) {
      warn = true;
      const char *shown = value;
      while (*shown == ' ') shown++;
      snprintf(odd, sizeof odd, "%s", shown);
      Trim(odd);
      if (IsTrimmed(odd[0])) odd[0] = '\0';
    }
  }
  if (found != nullptr) *found = value != nullptr;
  if (output != nullptr)
    fprintf(output, "%s = %s%s\n", key, result ? "true" : "false", DefaultMark(value != nullptr));
  if (warn)
    PrintWarningTo(output,
                   "'%s' on line %d: value '%s' is not true or false (after one blank), read as "
                   "%s\n",
                   key, line, odd, result ? "true" : "false");
  return result;
}

double LoadReal(FILE *file, const char *key, double default_value, FILE *output, bool *found) {
  char piece[kPieceSize];
  const char *value = FindKey(file, key, piece, "LoadReal");
  const double result = value != nullptr ? strtod(value, nullptr) : default_value;
  if (found != nullptr) *found = value != nullptr;
  if (output != nullptr)
    fprintf(output, "%s = %lf%s\n", key, result, DefaultMark(value != nullptr));
  return result;
}

int LoadEnumerate(FILE *file, const char *key, const char *const *names, int count,
                  int default_index, FILE *output, bool *found) {
  char piece[kPieceSize];
  const char *value = FindKey(file, key, piece, "LoadEnumerate");
  int result = default_index;
  bool matched = false;
  if (value != nullptr) {
    const char *start = SecondAfterColon(value);
    while (*start == ' ') start++;
    char text[kPieceSize];
    snprintf(text, sizeof text, "%s", start);
    Trim(text);
    for (int i = 0; i < count && !matched; i++) {
      if (strcasecmp(text, names[i]) == 0) {
        result = i;
        matched = true;
      }
    }
    // The run goes on with the default, but a misspelt name must not pass unseen.
    if (!matched)
      PrintWarning("Unknown value \"%s\" for \"%s\", using \"%s\"\n", text, key,
                   names[default_index]);
  }
  if (found != nullptr) *found = matched;
  // A value that names nothing is echoed as the default's name without the mark.
  if (output != nullptr)
    fprintf(output, "%s = %s%s\n", key, names[result], DefaultMark(value != nullptr));
  return result;
}

void LoadString(FILE *file, const char *key, const char *default_text, char *destination,
                size_t capacity, FILE *output, bool *found) {
  char piece[kPieceSize];
  const char *value = FindKey(file, key, piece, "LoadString");
  const char *open = value != nullptr ? strchr(piece, '"') : nullptr;
  const char *close = open != nullptr ? strchr(open + 1, '"') : nullptr;
  const bool read = close != nullptr;
  const char *text = default_text;
  size_t length = strlen(default_text);
  if (read) {
    text = open + 1;
    length = static_cast<size_t>(close - text);
  }
  // A text longer than the field is cut to it, never written past it.
  if (length + 1 > capacity) length = capacity > 0 ? capacity - 1 : 0;
  if (capacity > 0) {
    memmove(destination, text, length);
    destination[length] = '\0';
  }
  if (found != nullptr) *found = read;
  if (output != nullptr)
    fprintf(output, "%s = \"%.*s\"%s\n", key, static_cast<int>(length), text, DefaultMark(read));
}

int MinimumDistanceFactorDefault(double probability) {
  const double quotient = 2.0 / probability;
  if (quotient >= static_cast<double>(INT_MIN) && quotient < static_cast<double>(INT_MAX) + 1.0)
    return static_cast<int>(quotient);
  // Infinite, not a number or beyond the int range: the nearest int.
  return std::isnan(quotient) ? 0 : quotient > 0 ? INT_MAX : INT_MIN;
}

void SetDefaultsParameterValues(GlobalParameters *p) {
  FILE *const output_file = p->output_file;
  memset(static_cast<void *>(p), 0, sizeof *p);
  p->output_file = output_file;
#define PARAM_BOOL(role, field, key, value)
#define PARAM_INT(role, field, key, value)
#define PARAM_REAL(role, field, key, value)
#define PARAM_TIME(role, field, key, value)
#define PARAM_BOOL_AS_REAL(role, field, key, value)
#define PARAM_INT_AS_REAL(role, field, key, value)
#define PARAM_BOOL_AS_INT(role, field, key, value)
#define PARAM_INT_AS_BOOL(role, field, key, value)
#define PARAM_TEXT(role, field, key, capacity, value)
#define PARAM_ENUM(role, field, key, table, count, value)
#define PARAM_STEP(step)
#define PARAM_FIELD(type, field, value) p->field = value;
#define PARAM_ARRAY(field, size)
#include "core/parameters.def"
}

namespace {

// Records which fields took their value from the file, so that a later row for the
// same field (the key read again, or a second key of the field) does not replace
// that value with its own default.
class ReadLog {
 public:
  void Mark(const void *field) { read_.push_back(field); }
  bool Has(const void *field) const {
    return std::find(read_.begin(), read_.end(), field) != read_.end();
  }

 private:
  std::vector<const void *> read_;
};

enum RowRole { kDeclare, kAgain };

// Whether a read stores its value: always when the file gave it; a default only in
// the first row of a field, or when no earlier row read the field from the file.
bool ShouldStore(RowRole role, ReadLog *log, const void *field, bool found) {
  if (found) {
    log->Mark(field);
    return true;
  }
  return role == kDeclare || !log->Has(field);
}

double BoolAsReal(bool value) { return value ? 1.0 : 0.0; }
double IntAsReal(int value) { return value; }
int32_t BoolAsInt(bool value) { return value ? 1 : 0; }
bool IntAsBool(int value) { return value != 0; }
int64_t IntAsTime(int value) { return value; }

// The defaults of "C+" and "C-" follow the cost-sensitive ensemble chosen before.
double CPlusDefault(int ensemble_method) {
  return ensemble_method == ENSEMBLES_ADACOST || ensemble_method == ENSEMBLES_ADAC1 ||
                 ensemble_method == ENSEMBLES_ADAC3
             ? 1.0
             : 0.0;
}

double CMinusDefault(int ensemble_method) {
  return ensemble_method == ENSEMBLES_ADAC2 || ensemble_method == ENSEMBLES_OBSCSB0 ||
                 ensemble_method == ENSEMBLES_OBSCSB1 || ensemble_method == ENSEMBLES_OBSCSB2
             ? 1.0
             : 0.0;
}

// ---------------------------------------------------------------------------
// Steps at fixed places of the reading order.

// A key whose switch is spelt differently from its table entry.
struct Spelling {
  int id;
  const char *name;
};

void ReadSwitch(FILE *file, FILE *out, const char *prefix, const char *const *table,
                const Spelling *spellings, size_t n_spellings, int id, bool *switches) {
  const char *name = table[id];
  for (size_t i = 0; i < n_spellings; i++)
    if (spellings[i].id == id) name = spellings[i].name;
  char key[160];
  snprintf(key, sizeof key, "%s%s", prefix, name);
  switches[id] = LoadBoolean(file, key, false, out);
}

const Spelling kLearnerSpellings[] = {
    {LEARNER_ADABOOST_ECC, "AdaBoost.EEC"},
    {LEARNER_BOOSTMA, "BoostMA"},
    {LEARNER_ASYMBC, "AsymmBC"},
    {LEARNER_CSBBOOST, "CSBBoostRF"},
};

// Table order, except that the first fourteen learners come in their own order, and
// that CraziestForest and a second read of NoisyForest follow CrazyObliqueForest.
void ReadLearnerSwitches(GlobalParameters *p, FILE *file, FILE *out, ReadLog *) {
  static const int kFirst[] = {
      LEARNER_SVM, LEARNER_C4_5,        LEARNER_K_NN,   LEARNER_MLP,        LEARNER_ELM,
      LEARNER_NBC, LEARNER_DT_ACCURACY, LEARNER_DT_ID3, LEARNER_DT_CART,    LEARNER_DT_C4_5,
      LEARNER_IBT, LEARNER_RF,          LEARNER_1_NN,   LEARNER_GAUSSIANNBC};
  static_assert(sizeof kFirst / sizeof kFirst[0] == LEARNER_LR, "the first fourteen learners");
  auto read = [&](int id) {
    ReadSwitch(file, out, "Evaluate with ", learner, kLearnerSpellings,
               sizeof kLearnerSpellings / sizeof kLearnerSpellings[0], id, p->evaluate_with);
  };
  for (int id : kFirst) read(id);
  for (int id = LEARNER_LR; id < n_classifier; id++) {
    if (id == LEARNER_CRAZIESTFOREST) continue;
    read(id);
    if (id == LEARNER_CRAZYOBLIQUEFOREST) {
      read(LEARNER_CRAZIESTFOREST);
      read(LEARNER_NOISYFOREST);
    }
  }
}

// Table order, except the first six and three pairs that are read the other way round.
void ReadExternalSwitches(GlobalParameters *p, FILE *file, FILE *out, ReadLog *) {
  int order[EXTERNAL_COUNT];
  for (int i = 0; i < EXTERNAL_COUNT; i++) order[i] = i;
  static const int kFirst[] = {EXTERNAL_RANDOMFOREST, EXTERNAL_XGBOOST,      EXTERNAL_NAIVEBAYES,
                               EXTERNAL_DEEPLEARNING, EXTERNAL_DECISIONTREE, EXTERNAL_PLS_DA};
  static_assert(sizeof kFirst / sizeof kFirst[0] == EXTERNAL_SVC, "the first six");
  std::copy(std::begin(kFirst), std::end(kFirst), order);
  static_assert(EXTERNAL_ONEVSALL == EXTERNAL_BROWNBOOST_OVO + 1 &&
                    EXTERNAL_LSLSVC_OVA == EXTERNAL_LSLSVC_OVO + 1 &&
                    EXTERNAL_INSANESTFORESTSKOVO == EXTERNAL_INSANEFORESTSKOVA + 1,
                "each pair read the other way round stands side by side");
  std::swap(order[EXTERNAL_BROWNBOOST_OVO], order[EXTERNAL_ONEVSALL]);
  std::swap(order[EXTERNAL_LSLSVC_OVO], order[EXTERNAL_LSLSVC_OVA]);
  std::swap(order[EXTERNAL_INSANEFORESTSKOVA], order[EXTERNAL_INSANESTFORESTSKOVO]);
  for (int id : order)
    ReadSwitch(file, out, "Evaluate with ", external, nullptr, 0, id, p->evaluate_with_external);
}

const Spelling kMlMethodSpellings[] = {
    {ML_ML_KSNN, "ML-k'sNN"},
    {ML_LAML_KSNN, "LAML-k'sNN"},
};

}  // namespace

const char *LearnerSwitchName(int id) {
  for (const Spelling &s : kLearnerSpellings)
    if (s.id == id) return s.name;
  return learner[id];
}

const char *MlMethodSwitchName(int id) {
  for (const Spelling &s : kMlMethodSpellings)
    if (s.id == id) return s.name;
  return ml_method[id];
}

namespace {

void ReadMlMethodSwitch(GlobalParameters *p, FILE *file, FILE *out, int id) {
  ReadSwitch(file, out, "Evaluate ML with ", ml_method, kMlMethodSpellings,
             sizeof kMlMethodSpellings / sizeof kMlMethodSpellings[0], id, p->evaluate_ml_with);
}

// Table order up to the last five methods, with RAkEL-D before RAkEL-O.
void ReadMlMethodSwitches(GlobalParameters *p, FILE *file, FILE *out, ReadLog *) {
  static_assert(ML_RAKEL_D == ML_RAKEL_O + 1, "RAkEL-O and RAkEL-D stand side by side");
  for (int id = 0; id < ML_BAGGING; id++) {
    const int read = id == ML_RAKEL_O ? ML_RAKEL_D : id == ML_RAKEL_D ? ML_RAKEL_O : id;
    ReadMlMethodSwitch(p, file, out, read);
  }
}

// The last five methods, read after the keys of the dataset report and the label simulations.
void ReadLastMlMethodSwitches(GlobalParameters *p, FILE *file, FILE *out, ReadLog *) {
  static_assert(ML_METHOD_COUNT - ML_BAGGING == 5, "five methods are read last");
  for (int id = ML_BAGGING; id < n_mlmethod; id++) ReadMlMethodSwitch(p, file, out, id);
}

const Spelling kMlExternalSpellings[] = {
    {ML_EXT_LABELPOWERSET, "Label Powerset"},
    {ML_EXT_CLASSIFIERCHAIN, "Classifier Chain"},
    {ML_EXT_BINARYRELEVANCE, "Binary Relevance"},
};

// Table order, except the first seven.
void ReadMlExternalSwitches(GlobalParameters *p, FILE *file, FILE *out, ReadLog *) {
  static const int kFirst[] = {ML_EXT_ML_KNN_PY,    ML_EXT_RAKELD,          ML_EXT_RAKELO,
                               ML_EXT_MLARAM,       ML_EXT_CLASSIFIERCHAIN, ML_EXT_BINARYRELEVANCE,
                               ML_EXT_LABELPOWERSET};
  static_assert(sizeof kFirst / sizeof kFirst[0] == ML_EXT_BRKNNA, "the first seven");
  auto read = [&](int id) {
    ReadSwitch(file, out, "Evaluate ML with ", ml_ext_method, kMlExternalSpellings,
               sizeof kMlExternalSpellings / sizeof kMlExternalSpellings[0], id,
               p->evaluate_ml_with_external);
  };
  for (int id : kFirst) read(id);
  for (int id = ML_EXT_BRKNNA; id < n_ml_ext_method; id++) read(id);
}

void DuplicateInstancesWithNoise(GlobalParameters *p, FILE *, FILE *, ReadLog *) {
  if (p->duplicate_instances_with_noise) p->duplicate_instances = true;
}

// The echo shows the value read; the field holds at least 0.001 (also for a value
// that is not a number, which fmax passes over).
void AngleStepFloor(GlobalParameters *p, FILE *, FILE *, ReadLog *) {
  p->angle_step = std::fmax(p->angle_step, 0.001);
}

// The field holds one node more than the value read (the bias node); the largest
// int stays as it is instead of overflowing.
void NodesPlusOne(GlobalParameters *p, FILE *, FILE *, ReadLog *) {
  if (p->nodes < INT_MAX) p->nodes += 1;
}

// A default of "Subpopulation CHC minimum distance factor" that 2.0 / probability
// cannot give as an int is stated aloud; a value read from the file is not.
void WarnAboutMinimumDistanceFactor(GlobalParameters *p, FILE *, FILE *, ReadLog *log) {
  if (log->Has(&p->subpopulation_chc_minimum_distance_factor)) return;
  const double quotient = 2.0 / p->subpopulations_chc_initialization_probability;
  if (std::isfinite(quotient) && quotient >= static_cast<double>(INT_MIN) &&
      quotient < static_cast<double>(INT_MAX) + 1.0)
    return;
  PrintWarning("Subpopulation CHC minimum distance factor: 2.0 / %lf is not an int, using %d\n",
               p->subpopulations_chc_initialization_probability,
               p->subpopulation_chc_minimum_distance_factor);
}

void ReadTrials(GlobalParameters *, FILE *file, FILE *out, ReadLog *) {
  const int value = LoadInteger(file, "Trials", 1, out);
  TRIALS = static_cast<int16_t>(static_cast<uint16_t>(value));
}

// "R" gives a kernel parameter a value before its kernel key is read: the kernel
// key's default does not replace a value of "R" read from the file.
void ReadKernelR(GlobalParameters *p, FILE *file, FILE *out, ReadLog *log, const char *key,
                 double default_value) {
  bool found = false;
  const double value = LoadReal(file, key, default_value, out, &found);
  if (ShouldStore(kAgain, log, &p->r, found)) p->r = value;
}

// After "SVM Cache size" the kernel chooses its keys; keys of other kernels are not
// read and leave their fields at their values.
void ReadKernelKeys(GlobalParameters *p, FILE *file, FILE *out, ReadLog *log) {
  const int kernel = p->kernel;
  if (kernel >= 0 && kernel <= 4) {
    p->polynomial_degree = LoadInteger(file, "Polynomial degree", 3, out);
    p->gamma = LoadReal(file, "Gamma", 1.0, out);
  } else if (kernel == 5) {
    p->polynomial_degree = LoadInteger(file, "Degree (WD)", 6, out);
  } else if (kernel == 6) {
    p->polynomial_degree = LoadInteger(file, "Degree (WD)", 6, out);
    p->gamma = LoadReal(file, "Sigma (WDS)", 0.5, out);
  } else if (kernel == 7) {
    p->polynomial_degree = LoadInteger(file, "Degree (LI)", 3, out);
    p->gamma = LoadReal(file, "l (LI)", 3.0, out);
  } else if (kernel == 8) {
    p->polynomial_degree = LoadInteger(file, "k (SPECTRUM)", 6, out);
    ReadKernelR(p, file, out, log, "Gamma (SPECTRUM)", 1.0);
  } else if (kernel == 9) {
    p->polynomial_degree = LoadInteger(file, "k (MISMATCH)", 4, out);
  } else if (kernel == 10) {
    p->gamma = LoadReal(file, "Mu (SMITH-WATERMAN)", 0.33, out);
    ReadKernelR(p, file, out, log, "Delta (SMITH-WATERMAN)", 1.33);
    p->polynomial_degree = BoolAsInt(LoadBoolean(file, "Use minimum (SMITH-WATERMAN)", true, out));
  } else if (kernel == 11) {
    p->polynomial_degree = LoadInteger(file, "k (WILDCARD)", 4, out);
    ReadKernelR(p, file, out, log, "lambda (WILDCARD)", 1.0);
  } else if (kernel == kHybridKernel) {
    OnErrorExit(kNotYetImplemented, "Hybrid kernels");
  }
}

}  // namespace

void ReadParameterKeys(GlobalParameters *p, FILE *file) {
  FILE *const out = p->output_file;
  ReadLog log;
  std::vector<std::string> keys;
  KeyRecording recording(&keys);
#define PARAM_ROLE_DECLARE kDeclare
#define PARAM_ROLE_AGAIN kAgain
#define PARAM_READ(role, field, load, convert)                                                  \
  {                                                                                             \
    bool found = false;                                                                         \
    const auto value_read = load;                                                               \
    if (ShouldStore(PARAM_ROLE_##role, &log, &p->field, found)) p->field = convert(value_read); \
  }
#define PARAM_BOOL(role, field, key, value) \
  PARAM_READ(role, field, LoadBoolean(file, key, (value), out, &found), )
#define PARAM_INT(role, field, key, value) \
  PARAM_READ(role, field, LoadInteger(file, key, (value), out, &found), )
#define PARAM_REAL(role, field, key, value) \
  PARAM_READ(role, field, LoadReal(file, key, (value), out, &found), )
#define PARAM_TIME(role, field, key, value) \
  PARAM_READ(role, field, LoadInteger(file, key, (value), out, &found), IntAsTime)
#define PARAM_BOOL_AS_REAL(role, field, key, value) \
  PARAM_READ(role, field, LoadBoolean(file, key, (value), out, &found), BoolAsReal)
#define PARAM_INT_AS_REAL(role, field, key, value) \
  PARAM_READ(role, field, LoadInteger(file, key, (value), out, &found), IntAsReal)
#define PARAM_BOOL_AS_INT(role, field, key, value) \
  PARAM_READ(role, field, LoadBoolean(file, key, (value), out, &found), BoolAsInt)
#define PARAM_INT_AS_BOOL(role, field, key, value) \
  PARAM_READ(role, field, LoadInteger(file, key, (value), out, &found), IntAsBool)
#define PARAM_ENUM(role, field, key, table, count, value) \
  PARAM_READ(role, field, LoadEnumerate(file, key, table, count, (value), out, &found), )
#define PARAM_TEXT(role, field, key, capacity, value)                              \
  static_assert(PARAM_ROLE_##role == kDeclare, "a text field is read once");       \
  static_assert(sizeof p->field == (capacity), "the text field has its capacity"); \
  LoadString(file, key, value, p->field, sizeof p->field, out);
#define PARAM_STEP(step) step(p, file, out, &log);
#define PARAM_FIELD(type, field, value)
#define PARAM_ARRAY(field, size)
#include "core/parameters.def"
#undef PARAM_READ
#undef PARAM_ROLE_DECLARE
#undef PARAM_ROLE_AGAIN
  // Keys of the kernels not chosen are keys of the record all the same.
  {
    QuietLoaders quiet;
    for (int kernel = 0; kernel < kHybridKernel; kernel++) {
      GlobalParameters scratch = *p;
      ReadLog scratch_log;
      scratch.kernel = kernel;
      ReadKernelKeys(&scratch, file, nullptr, &scratch_log);
    }
  }
  known_keys = std::move(keys);
}

void WarnAboutUnreadLines(FILE *file, FILE *output) {
  rewind(file);
  char *text = nullptr;
  size_t capacity = 0;
  // The first line of each key, by the key as the loader spells it.
  std::vector<std::pair<const std::string *, int>> first_lines;
  for (int number = 1; getline(&text, &capacity, file) != -1; number++) {
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // The tag line and blank lines carry no key.
    if (number == 1 || line.find_first_not_of(" \t") == std::string::npos) continue;
    const std::string *key = nullptr;
    for (const std::string &k : known_keys) {
      if (line.size() > k.size() && strncasecmp(line.c_str(), k.c_str(), k.size()) == 0 &&
          line[k.size()] == ':') {
        key = &k;
        break;
      }
    }
    if (key == nullptr) {
      PrintWarningTo(output, "unknown key '%s' on line %d\n",
                     line.substr(0, line.find(':')).c_str(), number);
      continue;
    }
    const auto earlier = std::find_if(
        first_lines.begin(), first_lines.end(),
        [key](const auto &entry) { return strcasecmp(entry.first->c_str(), key->c_str()) == 0; });
    if (earlier == first_lines.end()) {
      first_lines.emplace_back(key, number);
    } else {
      PrintWarningTo(output, "key '%s' on line %d repeats line %d, whose value is used\n",
                     key->c_str(), number, earlier->second);
    }
  }
  free(text);
}

void CheckProgramTag(FILE *file, const char *program_tag) {
  std::vector<char> line(kTagLineSize, '\0');
  rewind(file);
  if (fgets(line.data(), kTagLineSize, file) == nullptr) line[0] = '\0';
  const size_t length = strlen(line.data());
  const size_t tag_length = strlen(program_tag);
  if (length >= 9 + tag_length && strncmp(line.data() + 9, program_tag, tag_length) == 0) return;
  printf("Expected program: %s Found: %s (%s)\n", program_tag, length >= 9 ? line.data() + 9 : "",
         line.data());
  OnErrorExit(kInvalidArguments, "Parameters not for this program");
}

void LoadGlobalParameters(GlobalParameters *p, const char *parameter_file,
                          const char *program_tag) {
  SetDefaultsParameterValues(p);
  // Every lookup rewinds the file, so it must be a regular file; checking before
  // opening also keeps a FIFO from blocking the run.
  struct stat status;
  if (stat(parameter_file, &status) != 0 || !S_ISREG(status.st_mode))
    OnErrorExit(kInvalidArguments, "Cannot open parm file");
  FILE *file = fopen(parameter_file, "r");
  if (file == nullptr) OnErrorExit(kInvalidArguments, "Cannot open parm file");
  if (program_tag != nullptr) CheckProgramTag(file, program_tag);
  fprintf(p->output_file, "Parameters (* = default)\n%s", kRule);
  ReadParameterKeys(p, file);
  fprintf(p->output_file, "%s%s", kRule, kRule);
  WarnAboutUnreadLines(file, p->output_file);
  fclose(file);
  ApplyConsistencyChecks(p);
  WarnWhenNoMethodIsOn(p);
}

void WarnWhenNoMethodIsOn(const GlobalParameters *p) {
  const bool any = std::any_of(std::begin(p->evaluate_ml_with), std::end(p->evaluate_ml_with),
                               [](bool on) { return on; }) ||
                   std::any_of(std::begin(p->evaluate_ml_with_external),
                               std::end(p->evaluate_ml_with_external), [](bool on) { return on; });
  if (!any) PrintWarningTo(p->output_file, "no method is switched on\n");
}

void ApplyConsistencyChecks(GlobalParameters *p) {
  FILE *const out = p->output_file;
  const int is = p->instance_selection_algorithm;
  const auto ensemble_is = [p](std::initializer_list<int> methods) {
    return std::find(methods.begin(), methods.end(), p->ensemble_method) != methods.end();
  };
  // 1. Partial cooperative selection.
  if (p->ml_instance_selection_algorithm == ML_INSTANCE_SELECTION_COOPERATIVECOEVOLUTION &&
      p->ml_instance_selection_per_label &&
      (p->ml_cc_allow_negative_subpopulation_individual_index || p->ml_cc_memetic_mutation > 1e-6 ||
       p->ml_cc_local_optimization_of_best_individual ||
       p->ml_cc_memetic_mutation_for_subpopulations != 0.0))
    OnErrorExit(kInvalidArguments,
                "Partial cooperative selection cannot evolve with negative subpopulations");
  // 2. Selectors that work with k = 1.
  if (is == ISALGORITHM_MSS || is == ISALGORITHM_RNN || is == ISALGORITHM_IB3) {
    fputs("k set to 1\n", out);
    p->k_nn_k = 1;
  } else if (is == ISALGORITHM_PSA && (p->k_nn_k == 1 || p->k_nn_k == -1)) {
    OnErrorExit(kInvalidArguments, "Bad k for PSA");
  }
  // 3.
  if (p->huge_dataset && !p->external_partitioning_approach)
    OnErrorExit(kInvalidArguments, "Huge dataset must be stratified");
  // 4. Boosting-based instance selection.
  if (is == ISALGORITHM_BOOSTBASED) {
    if (!ensemble_is({ENSEMBLES_ADABOOST, ENSEMBLES_OBSWAGGING, ENSEMBLES_GENTLEBOOST,
                      ENSEMBLES_MADABOOST, ENSEMBLES_REWEIGHTBOOST, ENSEMBLES_MULTIBOOST,
                      ENSEMBLES_FLOATBOOST}))
      OnErrorExit(kInvalidArguments,
                  "Boost based instance selection only implemented for AdaBoost, eFloatBoost or "
                  "eMultiBoost");
    if (p->ensemble_method == ENSEMBLES_FLOATBOOST) p->heuristic_search = SEARCH_SFFS;
    if (p->ensemble_method == ENSEMBLES_REWEIGHTBOOST) p->heuristic_search = SEARCH_SFS;
  }
  // 5.
  if (p->k_nn_k == 1 && p->multi_selection_of_instances && !p->evolutionary_local_k_is)
    puts("WARNING: With k=1 multi-instance selection MIGHT make no sense");
  // 6.
  if (p->rnn_is_fs_mutation > 0 && p->is_fs_inputs_first && p->is_fs_mutation_random_order)
    puts("Inputs first IGNORED if random order");
  // 7.
  if (p->de_multi_is_and_k) p->multi_selection_of_instances = true;
  // 8. Evolutionary local k.
  if (p->evolutionary_local_k) {
    p->random_sampling = false;
    p->instance_selection = false;
    p->external_partitioning_approach = false;
    p->feature_selection = false;
    p->multi_selection_of_instances = false;
    const int method = p->local_k_error_estimation_method;
    if (method == ESTIMATION_BOOTSTRAP || method == ESTIMATION_E632)
      p->folds_for_training_error_estimation = 2;
    else if (method == ESTIMATION_LEAVE_ONE_OUT || method == ESTIMATION_RESUBSTITUTION)
      p->reevaluate_individuals_each_generation = false;
    if (p->local_k_memetic_mutation_ratio > 0 &&
        (p->evolutionary_scheme == EVOLUTIONARY_SCHEME_CHCGA ||
         p->evolutionary_scheme == EVOLUTIONARY_SCHEME_SSGA))
      OnErrorExit(kInvalidArguments, "No memetic mutation with CHC or SS genetic algorithms");
  }
  // 9. Evolutionary local k with instance selection.
  if (p->evolutionary_local_k_is) {
    p->random_sampling = false;
    p->feature_selection = false;
    p->evolutionary_local_k = false;
    p->add_is_mutation = 0.0;
    p->rnn_standard_mutation = 0.0;
    p->mss_mutation = 0.0;
    p->ib3_mutation = 0.0;
    p->icf_mutation = 0.0;
    p->drop3_mutation = 0.0;
  } else if (p->optimal_local_k && p->evolutionary_local_k) {
    OnErrorExit(kInvalidArguments, "Evolutionary and optimal local k incompatible");
  }
  // 10. Optimal local k.
  if (p->optimal_local_k) {
    if (p->minimum_local_k <= 0)
      OnErrorExit(kInvalidArguments, "Optimal local k minimum must be at least 1");
    p->populate_for_optimal_k = false;
    p->random_sampling = false;
    p->instance_selection = false;
    p->feature_selection = false;
    p->multi_selection_of_instances = false;
  }
  // 11.
  if (p->performance_measure == PERFORMANCE_AUROC && p->local_k_alpha_margin > 0) {
    puts("For auROC estimation margin weight is set to 0");
    p->local_k_alpha_margin = 0.0;
  }
  // 12.
  if (p->symmetric_k_nn && p->k_nn_with_weighted_votes)
    OnErrorExit(kInvalidArguments, "Weighted votes and symmetric k-NN are incompatible");
  // 13.
  if (p->use_all_data) {
    p->feature_selection = false;
    p->instance_selection = false;
  }
  // 14.
  if (p->chc_wrapper != LEARNER_K_NN) p->democratic_evaluation_of_threshold_with_cv = false;
  // 15.
  if (p->chc_wrapper != p->votes_evaluator && is == ISALGORITHM_CHC)
    puts("WARNING: CHC wrapper and votes evaluator differ");
  // 16.
  if (p->huge_dataset) {
    p->internal_partitioning_method = PARTITIONS_RANDOM;
    p->external_partitioning_method = PARTITIONS_RANDOM;
  }
  // 17.
  if (p->multi_selection_of_instances && is != ISALGORITHM_CHC)
    puts(
        "WARNING: Democratic multiple-instance selection MIGHT not be implemented for this "
        "selector");
  // 18.
  if (is == ISALGORITHM_MSS || is == ISALGORITHM_IB3) {
    fputs("Resampling => TRUE\nk => 1\n", out);
    p->resampling = true;
    p->k_nn_k = 1;
  }
  // 19.
  if (is == ISALGORITHM_RNN) {
    fputs("Resampling => TRUE\n", out);
    p->resampling = true;
  }
  // 20. Random selection needs boosting; bagging-like methods set resampling.
  if (is == ISALGORITHM_RANDOM &&
      ensemble_is({ENSEMBLES_OBSWAGGING, ENSEMBLES_BAGGING, ENSEMBLES_RANDOMSUBSAMPLING}))
    OnErrorExit(kInvalidArguments, "Random algorithm only make sense with boosting");
  if (p->ensemble_method == ENSEMBLES_BAGGING) {
    fputs("Resampling => TRUE (bagging method)\n", out);
    p->resampling = true;
  } else if (p->ensemble_method == ENSEMBLES_OBSWAGGING) {
    fputs("Resampling => FALSE\n", out);
    p->resampling = false;
    if (is != ISALGORITHM_DROP3 && is != ISALGORITHM_CHC)
      OnErrorExit(kInvalidArguments, "obsWagging not valid without weights");
  } else if (p->ensemble_method == ENSEMBLES_RANDOMSUBSAMPLING) {
    fputs("Resampling => TRUE (random subsampling)\n", out);
    p->resampling = true;
  }
  // 21. Consider list.
  if (p->use_consider_list) {
    if (is != ISALGORITHM_DROP3 && is != ISALGORITHM_ICF && is != ISALGORITHM_CHC &&
        is != ISALGORITHM_CNN)
      OnErrorExit(kInvalidArguments, "Consider list only implemented for CNN, Drop3, CHC and ICF");
    if (p->ensemble_method == ENSEMBLES_OBSWAGGING)
      OnErrorExit(kInvalidArguments, "obsWagging not compatible with consider list");
    if (p->resampling) {
      p->resampling = false;
      puts("Resampling => FALSE (consider list is true)");
    }
    if (p->external_partitioning_approach || p->internal_partitioning_approach)
      OnErrorExit(kInvalidArguments, "Consider list and partitioning approach are incompatibles");
  }
  // 22.
  if (is == ISALGORITHM_ICF) p->filter_noise = true;
  // 23. An even population; the largest int stays as it is instead of overflowing.
  if (p->individuals % 2 != 0 && p->individuals < INT_MAX) p->individuals += 1;
  // 24.
  if (p->internal_partitioning_approach && p->ensemble_method == ENSEMBLES_FLOATBOOST)
    puts("WARNING: eFloatBoost does not use internal partitioning for weight updating");
  // 25.
  if (p->external_partitioning_approach) {
    p->threshold_evaluation_iterations = 1;
    p->update_w_iterations = 1;
  }
  // 26.
  if (p->add_k_neighbors != 0 && p->boosting_resampling_method == SAMPLING_WITHREPLACEMENT)
    OnErrorExit(kInvalidArguments, "Add k and sampling with replacement are incompatible");
  // 27.
  if (p->ensemble_implementation == IMPLEMENTATION_REWEIGHTING)
    OnErrorExit(kInvalidArguments, "Reweighting not yet implemented");
  // 28.
  if (p->use_validation_data_for_votes_threshold)
    OnErrorExit(kInvalidArguments, "Use of validation data not yet implemented");
  // 29.
  if (ensemble_is(
          {ENSEMBLES_BALANCECASCADE, ENSEMBLES_EASYENSEMBLE, ENSEMBLES_ASYMMETRICADABOOST}) &&
      p->random_undersampling) {
    p->random_undersampling = false;
    puts("Random undersampling deactivated for BalanceCascade, EasyEnsemble or AsymmetricAdaBoost");
  }
  // 30.
  if (p->random_undersampling) p->random_undersampling_for_training = false;
  // 31. The genetic feature selector evaluates with its own learner.
  if (p->feature_selection_algorithm == FSALGORITHM_GA && p->evaluator >= LEARNER_SVM &&
      p->evaluator <= LEARNER_C4_5 && p->evaluator != p->feature_selection_learner)
    OnErrorExit(kInvalidArguments,
                "LoadGlobalParameters: Inconsistency between learner and evaluator\n");
  // 32.
  if (p->ensemble_method != ENSEMBLES_NOBOOST &&
      p->feature_selection_algorithm != FSALGORITHM_MABUSE && is != ISALGORITHM_BOOSTBASED &&
      p->t == 1 && !p->external_partitioning_approach && !p->internal_partitioning_approach) {
    puts("WARNING: Ensemble method makes no sense with T = 1 and no partitions, IGNORED");
    p->ensemble_method = ENSEMBLES_NOBOOST;
  }
  // 33.
  if (p->votes_evaluator_learner != p->classifier_2 && p->t > 1) {
    if (p->verbose > 0) puts("Votes evaluator and boosting learner must be the same, CORRECTED");
    p->classifier_2 = p->votes_evaluator_learner;
  }
  // 34.
  if (p->coefficient_as_geometric_mean && p->coefficient_as_harmonic_mean)
    puts("WARNING: Geometric mean and harmonic mean cannot be both true");
  // 35.
  if (p->maximum_training_set_size != 0 && p->feature_selection)
    OnErrorExit(kNotYetImplemented, "More than one training set for feature selection");
  // 36.
  if (p->ml_knn_k <= 0) OnErrorExit(kInvalidArguments, "ML-kNN k <= 0");
  // Values that no method can work with: each refusal names its key.
  if (p->k_nn_k <= 0) OnErrorExit(kInvalidArguments, "k-NN k <= 0");
  if (!(p->ml_knn_s >= 0.0)) OnErrorExit(kInvalidArguments, "ML-kNN s < 0 or not a number");
  // The searches hold 2 P individuals and count P evaluations per generation in ints.
  const auto overflows = [](int population, int generations) {
    const long long product = 2LL * std::max(population, 0) * std::max(generations, 1);
    return product > INT_MAX;
  };
  if (overflows(p->individuals, p->generations))
    OnErrorExit(kInvalidArguments, "Individuals x Generations overflows an int");
  if (overflows(p->population_size, p->evolutionary_self_training_inner_generations))
    OnErrorExit(kInvalidArguments,
                "Population size x Evolutionary self-training inner generations overflows an int");
  // MASSIVE drops at least this share of its labelsets at a restart: more
  // than all of them could never be found.
  if (!(p->massive_drop_minimum_percentage >= 0.0 && p->massive_drop_minimum_percentage <= 1.0))
    OnErrorExit(kInvalidArguments, "Massive drop minimum percentage must lie between 0 and 1");
}
