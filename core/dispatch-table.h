// What the two dispatch tables share (the learner table of single/learner-family.h
// and the method table of multilabel/ml-method-family.h): the refusal a family
// record declares for the operations it leaves NULL, the look-up of an operation
// that applies it, and the check that the rows stand in id order.
#pragma once

#include <cstddef>

#include "core/error.h"

// What a call of an operation a family leaves NULL does: end the run with
// `status` and `message` (the learner's or method's name when message is NULL).
struct FamilyRefusal {
  int status;
  const char *message;
};
// Every operation is a function.
inline constexpr FamilyRefusal kNoRefusal = {0, nullptr};
// Status 1, "Not yet implemented: <name>".
inline constexpr FamilyRefusal kRefuseNotYetImplemented = {kNotYetImplemented, nullptr};

// The operation `op` of `family`; a NULL operation ends the run with the family's
// refusal, naming `name` when the refusal has no message of its own.
template <typename Family, typename Op>
Op OperationOrRefusal(const Family &family, Op Family::*op, const char *name) {
  Op f = family.*op;
  if (f == nullptr) {
    const FamilyRefusal &refusal = family.refusal;
    OnErrorExit(refusal.status, refusal.message != nullptr ? refusal.message : name);
  }
  return f;
}

// True when every row i holds id i.
template <typename Row, std::size_t N>
constexpr bool RowsInIdOrder(const Row (&rows)[N]) {
  for (std::size_t i = 0; i < N; i++) {
    if (rows[i].id != static_cast<int>(i)) return false;
  }
  return true;
}
