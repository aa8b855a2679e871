// Option records for tests: the defaults of the parameter file with a few settings.
#pragma once

#include <initializer_list>
#include <utility>
#include <vector>

#include "core/parameters.h"

// The record that a parameter file holding only `settings` ("Key", "value" pairs,
// written as "Key: value" lines) loads, before the consistency checks. Booleans take
// "true"/"false", enumerations a name, texts a quoted value ("\"/tmp\"").
// Example: MakeParameters({{"Evaluate ML with ML-kNN", "true"}, {"ML-kNN k", "5"}}).
// The echo is discarded; `output_file` is a sink that discards what it is given
// (set your own stream to capture result lines).
GlobalParameters MakeParameters(
    std::initializer_list<std::pair<const char *, const char *>> settings = {});
// The same from a list built at run time.
GlobalParameters MakeParameters(const std::vector<std::pair<const char *, const char *>> &settings);
