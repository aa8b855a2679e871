// Nothing in a parameter file is ignored silently: every line that names no key of
// the record, every repeated key, every boolean that is not true or false and a run
// without a method give one "WARNING: " line, on standard output and in the output
// file, while the reading rules (and so the values taken) stay as they were.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/parameter-file.h"
#include "support/test-support.h"

namespace {

struct WarningCase {
  const char *label;
  std::string lines;     // the parameter file after its tag line
  const char *warnings;  // every warning line, in order
  const char *probe;     // what the probe prints of the loaded record
};

// The probe: the fields the rows set.
void PrintFields(const GlobalParameters &p) {
  printf("seed=%d t=%d sparse=%d typify=%d\n", p.seed, p.t, p.sparse_format, p.typify);
}

const char kMethod[] = "Evaluate ML with ML-kNN: true\n";

TEST(ParameterFileWarnings, EachOddLineIsNamedAndItsValueKept) {
  const WarningCase cases[] = {
      {"a clean file", std::string(kMethod) + "Seed: 5\n\n  \nT: 3\n", "",
       "seed=5 t=3 sparse=0 typify=1"},
      {"a misspelt key", std::string(kMethod) + "Sed: 5\n",
       "WARNING: unknown key 'Sed' on line 3\n", "seed=0 t=1 sparse=0 typify=1"},
      {"a blank before the key", std::string(kMethod) + " Seed: 5\n",
       "WARNING: unknown key ' Seed' on line 3\n", "seed=0 t=1 sparse=0 typify=1"},
      {"a blank before the colon", std::string(kMethod) + "Seed : 5\n",
       "WARNING: unknown key 'Seed ' on line 3\n", "seed=0 t=1 sparse=0 typify=1"},
      {"no colon", std::string(kMethod) + "Seed 5\n", "WARNING: unknown key 'Seed 5' on line 3\n",
       "seed=0 t=1 sparse=0 typify=1"},
      {"a repeated key", std::string(kMethod) + "T: 5\nseed: 2\nt: 7\n",
       "WARNING: key 'T' on line 5 repeats line 3, whose value is used\n",
       "seed=2 t=5 sparse=0 typify=1"},
      {"yes is no boolean", std::string(kMethod) + "Sparse format: yes\n",
       "WARNING: 'Sparse format' on line 3: value 'yes' is not true or false (after one blank), "
       "read as false\n",
       "seed=0 t=1 sparse=0 typify=1"},
      {"a missing blank", std::string(kMethod) + "Typify:true\n",
       "WARNING: 'Typify' on line 3: value 'true' is not true or false (after one blank), read as "
       "false\n",
       "seed=0 t=1 sparse=0 typify=0"},
      {"T is read as true", std::string(kMethod) + "Sparse format: T\n",
       "WARNING: 'Sparse format' on line 3: value 'T' is not true or false (after one blank), "
       "read as true\n",
       "seed=0 t=1 sparse=1 typify=1"},
      {"a last line without newline", std::string(kMethod) + "Seed: 9", "",
       "seed=9 t=1 sparse=0 typify=1"},
      {"carriage returns", std::string("Evaluate ML with ML-kNN: true\r\n") + "Seed: 4\r\n", "",
       "seed=4 t=1 sparse=0 typify=1"},
      // Keys of a kernel other than the chosen one are keys of the record all the same.
      {"a key of another kernel", std::string(kMethod) + "Gamma (SPECTRUM): 2\n", "",
       "seed=0 t=1 sparse=0 typify=1"},
      {"no method", "Seed: 1\n", "WARNING: no method is switched on\n",
       "seed=1 t=1 sparse=0 typify=1"},
      {"an external method is a method", "Evaluate ML with BRkNNa: true\n", "",
       "seed=0 t=1 sparse=0 typify=1"},
  };
  for (const WarningCase &c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const std::string parameters = dir.Write("p.params", "Program: multi-label\n" + c.lines);
    const std::string output = dir.path() + "/out.txt";
    const ChildResult result = RunInChild([&] {
      static GlobalParameters p;
      p.output_file = fopen(output.c_str(), "w");
      LoadGlobalParameters(&p, parameters.c_str(), "multi-label");
      PrintFields(p);
    });
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, std::string(c.warnings) + c.probe + "\n");
    // The same lines stand in the output file, after the echo of the key that a
    // boolean warning is about, or after the closing rules.
    const std::string file = ReadFile(output);
    std::string rest = c.warnings;
    for (size_t at = 0; !rest.empty(); rest.erase(0, at + 1)) {
      at = rest.find('\n');
      EXPECT_NE(file.find(rest.substr(0, at + 1)), std::string::npos) << rest.substr(0, at);
    }
  }
}

}  // namespace
