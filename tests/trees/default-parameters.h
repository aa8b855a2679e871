// The option record with every key at its built-in default, for tests that call
// learners and methods directly.
#pragma once

#include <cstdio>
#include <cstring>

#include "core/parameter-file.h"
#include "core/parameters.h"

inline GlobalParameters DefaultParameters() {
  static const char kTag[] = "Program: multi-label\n";
  GlobalParameters p;
  std::memset(&p, 0, sizeof p);
  FILE *in = fmemopen(const_cast<char *>(kTag), sizeof kTag - 1, "r");
  FILE *sink = fopen("/dev/null", "w");
  p.output_file = sink;
  SetDefaultsParameterValues(&p);
  ReadParameterKeys(&p, in);
  fclose(in);
  fclose(sink);
  p.output_file = nullptr;
  return p;
}
