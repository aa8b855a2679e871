// Scripted random() values for hand-checked tests of code that draws: the draws are
// given as the uniform values u they should produce, and the holder counts how many
// were taken.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <vector>

#include "core/random.h"

class ScriptedDraws {
 public:
  explicit ScriptedDraws(std::initializer_list<double> uniforms)
      : ScriptedDraws(std::vector<double>(uniforms)) {}
  explicit ScriptedDraws(const std::vector<double> &uniforms) {
    values().clear();
    // random() = u * 2147483647 + 1 makes RandomUniform() return u (to 5e-10).
    for (double u : uniforms) values().push_back(std::lround(u * 2147483647.0 + 1.0));
    next() = 0;
    random_source_override = &Source;
  }
  ~ScriptedDraws() { random_source_override = nullptr; }
  ScriptedDraws(const ScriptedDraws &) = delete;
  ScriptedDraws &operator=(const ScriptedDraws &) = delete;

  // Number of draws taken so far.
  size_t used() const { return next(); }

 private:
  static std::vector<long> &values() {
    static std::vector<long> v;
    return v;
  }
  static size_t &next() {
    static size_t n = 0;
    return n;
  }
  static long Source() {
    if (next() >= values().size()) {
      ADD_FAILURE() << "more draws than scripted";
      next()++;
      return 1;  // u = 0
    }
    return values()[next()++];
  }
};
