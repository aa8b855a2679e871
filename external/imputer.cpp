// Missing values filled in by an outside imputation script (for example an EM
// estimate of a Gaussian model of the rows, Dempster, Laird and Rubin 1977). The
// system only writes the rows with blanks and reads every value back.
#include "external/imputer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/parameters.h"
#include "external/shell.h"

namespace {

// Reads the count x inputs values of the result file into `values`; on failure
// *problem says what is wrong.
bool ReadImputedValues(const std::string &path, int count, int inputs, std::vector<double> *values,
                       std::string *problem) {
  std::vector<std::string> words;
  if (!ReadFileWords(path, &words)) {
    *problem = "cannot be read";
    return false;
  }
  const size_t expected = static_cast<size_t>(count) * static_cast<size_t>(inputs);
  if (words.size() != expected) {
    *problem = "holds " + std::to_string(words.size()) + " numbers instead of " +
               std::to_string(expected) + " (" + std::to_string(count) + " rows of " +
               std::to_string(inputs) + " values)";
    return false;
  }
  values->resize(expected);
  for (size_t k = 0; k < expected; k++) {
    char *end = nullptr;
    (*values)[k] = strtod(words[k].c_str(), &end);
    if (*end != '\0' || !std::isfinite((*values)[k])) {
      *problem = "value " + std::to_string(k + 1) + " is \"" + words[k] + "\", not a number";
      return false;
    }
  }
  return true;
}

[[noreturn]] void Fail(const GlobalParameters *params) {
  // Not "@ok": a collector must not count the failed run as finished.
  if (params->output_file) {
    fprintf(params->output_file, "External imputation failed\n");
    fflush(params->output_file);
  }
  OnErrorExit(kUnspecifiedError, "Python imputation method failed");
}

}  // namespace

void ImputeMissingValuesEM(const GlobalParameters *params, double **rows, int count, int inputs,
                           int **missing, bool multiple) {
  ExchangeFiles exchange(params->external_classifiers_keep_files);
  const std::string path = MakeTemporaryPrefix(".", "impute");
  exchange.Add(path);
  FILE *file = fopen(path.c_str(), "w");
  if (file == nullptr) OnErrorExit(kFileError, "Cannot create data file for external imputer");
  for (int i = 0; i < count; i++) {
    for (int f = 0; f < inputs; f++) {
      if (f > 0) fputc(',', file);
      if (missing[i][f] == 0) fprintf(file, "%lf", rows[i][f]);
    }
    fputc('\n', file);
  }
  if (fclose(file) != 0) OnErrorExit(kFileError, "Cannot create data file for external imputer");
  // "impute.py %s %s": without "-m" two blanks, which the shell reads as one.
  const std::string command =
      std::string("impute.py ") + (multiple ? "-m" : "") + " " + ShellQuote(path);
  if (!RunOutsideProgram(command, kFamilyRule)) Fail(params);
  // A result the script left short or unreadable would leave plain copies of the
  // source rows: that is a failure, not a result.
  std::vector<double> values;
  std::string problem;
  if (!ReadImputedValues(path, count, inputs, &values, &problem)) {
    printf("Imputer result file %s %s\n", path.c_str(), problem.c_str());
    printf("Failed command: %s\n", command.c_str());
    Fail(params);
  }
  exchange.Remove();
  for (int i = 0; i < count; i++)
    for (int f = 0; f < inputs; f++) rows[i][f] = values[static_cast<size_t>(i) * inputs + f];
}
