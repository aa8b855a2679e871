// Feeds arbitrary parameter files to the loading sequence: every typed loader reads
// every key of the record from the input, after a valid tag line. The loads must
// never crash, hang, read or write out of bounds, or reach undefined behaviour.
//
// The fatal paths end the process by design and are left out: "Kernel" 12 (checked
// first with the loader itself) and the consistency checks, which compare loaded
// values only.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/parameter-file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static FILE *sink = [] {
    // The echo and the loaders' warnings go nowhere.
    if (freopen("/dev/null", "w", stdout) == nullptr) return static_cast<FILE *>(nullptr);
    return fopen("/dev/null", "w");
  }();
  std::string text = "Program: multi-label\n";
  text.append(reinterpret_cast<const char *>(data), size);
  FILE *file = fmemopen(&text[0], text.size(), "r");
  if (file == nullptr) return 0;
  if (LoadInteger(file, "Kernel", 0, nullptr) != 12) {
    static GlobalParameters p;
    p.output_file = sink;
    SetDefaultsParameterValues(&p);
    CheckProgramTag(file, "multi-label");
    ReadParameterKeys(&p, file);
    char hboost[8];
    LoadString(file, "HBoost models", "0010111", hboost, sizeof hboost, sink);
  }
  fclose(file);
  return 0;
}
