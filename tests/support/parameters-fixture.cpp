/*
 * Turns settings into parameter-file text in memory, then loads it over the defaults with the
 * parameter-file reader.
 */
#include "support/parameters-fixture.h"

#include <cstdio>
#include <string>

#include "core/parameter-file.h"

GlobalParameters MakeParameters(
    std::initializer_list<std::pair<const char *, const char *>> settings) {
  return MakeParameters(std::vector<std::pair<const char *, const char *>>(settings));
}

GlobalParameters MakeParameters(
    const std::vector<std::pair<const char *, const char *>> &settings) {
  // Opened once and left open, because returned records still point to it.
  static FILE *sink = fopen("/dev/null", "w");
  std::string text = "Program: multi-label\n";
  for (const auto &setting : settings)
    text += std::string(setting.first) + ": " + setting.second + "\n";
  // The stream reads the buffer of `text`, which must stay unchanged until fclose.
  FILE *file = fmemopen(&text[0], text.size(), "r");
  GlobalParameters p;
  p.output_file = sink;
  SetDefaultsParameterValues(&p);
  ReadParameterKeys(&p, file);
  fclose(file);
  return p;
}
