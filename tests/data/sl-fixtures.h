// Fixture helpers of the single-label data tests: an owning holder of a dataset's
// arrays as the readers return them, and builders of binary dataset twins.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// The arrays of one single-label dataset; released with the holder. Rows may be
// NULL (sparse text with no inputs), so the holder frees them one by one.
struct SingleLabelHolder {
  double **data = nullptr;
  int *labels = nullptr;
  int **index = nullptr;
  int instances = 0;
  int inputs = 0;
  int classes = 0;
  // The readers of sparse storage allocate room for every line of the file but
  // return only the kept instances: `rows` is the number of row slots to release.
  int rows = -1;

  SingleLabelHolder() = default;
  SingleLabelHolder(const SingleLabelHolder &) = delete;
  SingleLabelHolder &operator=(const SingleLabelHolder &) = delete;
  ~SingleLabelHolder() {
    const int n = rows >= 0 ? rows : instances;
    if (data != nullptr) {
      for (int i = 0; i < n; i++) free(data[i]);
      free(data);
    }
    if (index != nullptr) {
      for (int i = 0; i < n; i++) free(index[i]);
      free(index);
    }
    free(labels);
  }

  // The value of feature f (0-based) of instance i, for dense and sparse rows alike.
  double Value(int i, int f) const {
    if (index == nullptr) return data[i][f];
    for (int k = 1; index[i][k] != -1; k++)
      if (index[i][k] == f + 1) return data[i][k];
    return 0.0;
  }
};

// Appends raw bytes of a binary twin in native byte order.
class BinaryBuilder {
 public:
  BinaryBuilder &Tag(const char *tag) {
    char padded[7] = {0};
    memcpy(padded, tag, strlen(tag) < 7 ? strlen(tag) : 7);
    bytes_.append(padded, 7);
    return *this;
  }
  BinaryBuilder &Int(int32_t v) {
    bytes_.append(reinterpret_cast<const char *>(&v), sizeof v);
    return *this;
  }
  BinaryBuilder &Double(double v) {
    bytes_.append(reinterpret_cast<const char *>(&v), sizeof v);
    return *this;
  }
  const std::string &bytes() const { return bytes_; }

 private:
  std::string bytes_;
};
