// The parameter file: typed key loaders, the loading sequence of the option record,
// its echo and the consistency checks after loading.
//
// A parameter file is plain text. Its first line carries the program tag from the
// 10th character on ("Program: multi-label"); every other setting is a line that
// begins with a key, a colon and the value ("Ensemble size: 100"). The file is not
// parsed into a table: each key is looked up on its own by a typed loader, which
// rewinds the file and scans it in pieces of at most 99 characters for the first
// piece whose beginning equals the key and a colon, ignoring letter case (a last line
// without a newline is read too). Each loader writes one echo line "<key> = <value>"
// into its output stream, with " (*)" when the default was used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/parameters.h"

// The trial count of the C4.5 tree inducer (1: one tree from all items; more: that
// many windowed trials). "Trials" stores the low 16 bits of its value here, not in
// the record; the tree inducer and its users read and change it.
extern int16_t TRIALS;

// Each loader returns the value read or the default and echoes it into `output`
// (no echo when `output` is NULL). When `found` is given it receives whether the
// file supplied the value (false when the default was used, also for an
// enumeration value that names nothing and a text without its two quotes).
// A read error of the file ends the run with status 5 and the loader's name.

// The value as strtol converts it in base 10 (12abc gives 12, no digits give 0),
// limited to the int range. Echo "%s = %d".
int LoadInteger(FILE *file, const char *key, int default_value, FILE *output,
                bool *found = nullptr);

// True exactly when the second character after the colon is 'T' or 't' (so "Key: true"
// is true and "Key:true" false). Echo "%s = true" or "%s = false". A value other than
// "true" or "false" there (any letter case) is read the same way but adds the line
// "WARNING: '<key>' on line N: value '<value>' is not true or false (after one
// blank), read as <false|true>" on standard output and after the echo line.
bool LoadBoolean(FILE *file, const char *key, bool default_value, FILE *output,
                 bool *found = nullptr);

// The value as strtod converts it (nothing convertible gives 0.0). Echo "%s = %lf".
double LoadReal(FILE *file, const char *key, double default_value, FILE *output,
                bool *found = nullptr);

// The index of the first of names[0 .. count-1] equal to the value, ignoring letter
// case. The value starts at the second character after the colon; leading blanks are
// skipped and trailing blanks, carriage returns and newlines cut (Trim). A value that
// names nothing gives the default index, echoed without " (*)", and a warning
// naming the key and the value on standard output. `default_index` must be a valid
// index of `names`. Echo "%s = %s" with the name at the result index.
int LoadEnumerate(FILE *file, const char *key, const char *const *names, int count,
                  int default_index, FILE *output, bool *found = nullptr);

// Copies into `destination` (of `capacity` bytes) the characters between the first
// two double quotes of the found piece, or the default text when the key is missing
// or either quote is; a longer text is cut to capacity - 1 characters. Echo
// "%s = \"%s\"".
void LoadString(FILE *file, const char *key, const char *default_text, char *destination,
                size_t capacity, FILE *output, bool *found = nullptr);

// Removes trailing blanks, carriage returns and newlines from `text` in place, but
// never its first character (a one-character text is left as it is).
void Trim(char *text);

// Zeroes the record except `output_file` and stores the built-in values of the
// fields without a key.
void SetDefaultsParameterValues(GlobalParameters *p);

// Fills the record once per run. `p->output_file` must be open. Stores the built-in
// values, opens the parameter file, checks its tag when `program_tag` is not NULL,
// writes the heading "Parameters (* = default)" and a rule into the output file,
// reads and echoes every key in the fixed order, writes the two closing rules and
// the warnings of WarnAboutUnreadLines, closes the file, applies the consistency
// checks (which may correct fields, print warnings, write correction lines into the
// output file, or end the run) and warns when no method is switched on.
// Failures: a parameter file that cannot be opened or is not a regular file ends
// the run with status 6 "Cannot open parm file"; a tag for another program prints
// "Expected program: ..." and ends with status 6 "Parameters not for this program";
// "Kernel" 12 ends with status 1 "Hybrid kernels".
void LoadGlobalParameters(GlobalParameters *p, const char *parameter_file, const char *program_tag);

// The steps of LoadGlobalParameters, for callers that hold the open file (tests and
// the fuzz target).
// Reads the first line and ends the run as above unless it carries `program_tag`
// from its 10th character on (letter case significant).
void CheckProgramTag(FILE *file, const char *program_tag);
// Reads every key in the fixed order into `p`, echoing into `p->output_file`, and
// notes every key of the record for WarnAboutUnreadLines.
void ReadParameterKeys(GlobalParameters *p, FILE *file);
// The checks and corrections after loading, in their fixed order, then the
// refusals of values no method can work with (status 6, naming the key): "k-NN k"
// below 1, "ML-kNN s" negative or not a number, and "Individuals" x "Generations" or
// "Population size" x "Evolutionary self-training inner generations" whose doubled
// product (the population with its offspring over the generations) overflows an int.
void ApplyConsistencyChecks(GlobalParameters *p);
// After ReadParameterKeys on the same file: one "WARNING: " line (standard output and
// `output`) for every line but the first that begins with no key of the record
// ("unknown key '<text before the colon>' on line N"; blank lines are passed over)
// and for every repeated key ("key '<key>' on line N repeats line M, whose value is
// used").
void WarnAboutUnreadLines(FILE *file, FILE *output);
// "WARNING: no method is switched on" (standard output and the output file) when no
// built-in or external multi-label method is switched on.
void WarnWhenNoMethodIsOn(const GlobalParameters *p);

// The built-in value 2.0 / probability of "Subpopulation CHC minimum distance
// factor", truncated toward zero. A quotient that is infinite, not a number or
// outside the int range gives the nearest int (0 for not a number); the loading
// sequence then warns when that default is used.
int MinimumDistanceFactorDefault(double probability);

// The name after "Evaluate with " (learner `id`) or "Evaluate ML with " (method
// `id`) in the key that switches it on: its table name, except for the few keys
// spelt otherwise ("ML-k'sNN", "AdaBoost.EEC", ...).
const char *LearnerSwitchName(int id);
const char *MlMethodSwitchName(int id);
