// The option record of a run.
//
// GlobalParameters holds one field per parameter-file key, the fields without a
// key, the four arrays of evaluation switches and the run's output stream. A
// program entry owns one record for the whole run; LoadGlobalParameters
// (core/parameter-file.h) fills it. The record is a plain value that owns no
// memory, so parallel candidates copy it whole and change their copy; a copy shares
// only what `output_file` and `c45_instance_weights` (always null) point to.
//
// Field types: a Boolean key is a one-byte bool, an integer an int32_t, a real a
// double, an enumeration the int index of a name in its table (core/names.h), the
// three time limits int64_t seconds, and the texts fixed zero-terminated buffers of
// 4,096 bytes ("Data directory", "Performance file", "k values for local k") and
// 8 bytes ("HBoost models"). The fields are listed in core/parameters.def.
#pragma once

#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "core/names.h"

#define PARAM_DECLARE_DECLARE(type, field) type field;
#define PARAM_DECLARE_AGAIN(type, field)
#define PARAM_BOOL(role, field, key, value) PARAM_DECLARE_##role(bool, field)
#define PARAM_INT(role, field, key, value) PARAM_DECLARE_##role(int32_t, field)
#define PARAM_REAL(role, field, key, value) PARAM_DECLARE_##role(double, field)
#define PARAM_TIME(role, field, key, value) PARAM_DECLARE_##role(int64_t, field)
#define PARAM_BOOL_AS_REAL(role, field, key, value) PARAM_DECLARE_##role(double, field)
#define PARAM_INT_AS_REAL(role, field, key, value) PARAM_DECLARE_##role(double, field)
#define PARAM_BOOL_AS_INT(role, field, key, value) PARAM_DECLARE_##role(int32_t, field)
#define PARAM_INT_AS_BOOL(role, field, key, value) PARAM_DECLARE_##role(bool, field)
#define PARAM_TEXT(role, field, key, capacity, value) PARAM_DECLARE_##role(char, field[capacity])
#define PARAM_ENUM(role, field, key, table, count, value) PARAM_DECLARE_##role(int32_t, field)
#define PARAM_STEP(step)
#define PARAM_FIELD(type, field, value) type field;
#define PARAM_ARRAY(field, size) bool field[size];

struct GlobalParameters {
  // The run's output stream: the echo, log lines and result lines. Set by the
  // program entry before loading; SetDefaultsParameterValues leaves it alone.
  FILE *output_file;
#include "core/parameters.def"
};

#undef PARAM_DECLARE_DECLARE
#undef PARAM_DECLARE_AGAIN

static_assert(std::is_trivially_copyable<GlobalParameters>::value,
              "GlobalParameters is copied whole by parallel candidates");
static_assert(sizeof(bool) == 1 && sizeof(int) == 4, "one-byte Booleans and 32-bit ints");
