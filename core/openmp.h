// Scoped settings of the OpenMP runtime for the code between a guard's construction
// and its end. Both leave the settings of an enclosing parallel region alone: a
// guard made inside one does nothing.
#pragma once

#include <omp.h>

// Sets the maximum number of active levels of nested parallelism (for algorithms
// whose parallel loops nest, such as trees that grow their children in parallel)
// and puts the previous value back.
class ActiveLevels {
 public:
  explicit ActiveLevels(int levels) : set_(!omp_in_parallel()) {
    if (!set_) return;
    saved_ = omp_get_max_active_levels();
    omp_set_max_active_levels(levels);
  }
  ~ActiveLevels() {
    if (set_) omp_set_max_active_levels(saved_);
  }
  ActiveLevels(const ActiveLevels &) = delete;
  ActiveLevels &operator=(const ActiveLevels &) = delete;

 private:
  bool set_;
  int saved_ = 1;
};

// Runs the calling thread's later parallel regions, and so the BLAS of OpenBLAS's
// OpenMP build, with one thread: sequential algorithms that call the BLAS many
// times on small matrices (a network's batch of a few rows) lose far more to
// starting threads for every product than the threads give back.
class OneThread {
 public:
  OneThread() : set_(!omp_in_parallel()) {
    if (!set_) return;
    saved_ = omp_get_max_threads();
    omp_set_num_threads(1);
  }
  ~OneThread() {
    if (set_) omp_set_num_threads(saved_);
  }
  OneThread(const OneThread &) = delete;
  OneThread &operator=(const OneThread &) = delete;

 private:
  bool set_;
  int saved_ = 1;
};
