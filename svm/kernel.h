// Kernel matrices of the SVM solvers and their row cache.
//
// The solvers see a training problem only as the matrix Q: Q(i, j) = y_i y_j
// K(x_i, x_j) for classification (SVC_Q), K(x_i, x_j) for one-class (ONE_CLASS_Q)
// and a signed 2l x 2l matrix for regression (SVR_Q). Rows of Q are single-precision
// and computed lazily up to the length the solver asks for; a least-recently-used
// Cache keeps them.
#pragma once

#include "svm/svm.h"

typedef float Qfloat;
typedef signed char schar;

// Least-recently-used cache of Q rows, accounted in floats.
class Cache {
 public:
  // Room for `size` bytes of rows, but never less than two full rows.
  Cache(int l, long size);
  ~Cache();
  Cache(const Cache &) = delete;
  Cache &operator=(const Cache &) = delete;

  // Hands out row `index` with room for len entries and returns the position from
  // which the caller must compute them (len when the row already holds len).
  int get_data(const int index, Qfloat **data, int len);
  // Exchanges rows i and j and entries i and j of every cached row.
  void swap_index(int i, int j);

  long free_space_for_test() const { return free_space; }

 private:
  struct head_t {
    head_t *prev, *next;
    Qfloat *data;
    int len;
  };
  int l;
  long free_space;
  head_t *heads;
  head_t lru_ring;
  void lru_delete(head_t *h);
  void lru_insert(head_t *h);
};

class QMatrix {
 public:
  virtual Qfloat *get_Q(int column, int len) = 0;
  virtual double *get_QD() = 0;
  virtual void swap_index(int i, int j) = 0;
  virtual ~QMatrix() {}
};

class Kernel : public QMatrix {
 public:
  Kernel(int l, svm_node *const *x, const svm_parameter &param);
  ~Kernel() override;
  Kernel(const Kernel &) = delete;
  Kernel &operator=(const Kernel &) = delete;

  // The kernel between two rows, the row to predict first.
  static double k_function(const svm_node *x, const svm_node *y, const svm_parameter &param);
  static double dot(const svm_node *px, const svm_node *py);

  void swap_index(int i, int j) override;

 protected:
  typedef double (Kernel::*KernelMember)(int i, int j) const;
  const KernelMember kernel_member;
  // K(x_i, x_j) through kernel_member.
  double kernel_function(int i, int j) const;

 private:
  const svm_node **x;
  double *self_dot;
  const int kernel_type;
  const int degree;
  const double gamma;
  const double coef0;
  const int hktype;
  const int offset;

  static KernelMember SelectMember(int kernel_type);

  double kernel_linear(int i, int j) const;
  double kernel_poly(int i, int j) const;
  double kernel_rbf(int i, int j) const;
  double kernel_sigmoid(int i, int j) const;
  double kernel_precomputed(int i, int j) const;
  double kernel_wd(int i, int j) const;
  double kernel_wds(int i, int j) const;
  double kernel_li(int i, int j) const;
  double kernel_spectrum(int i, int j) const;
  double kernel_mismatch(int i, int j) const;
  double kernel_smithwaterman(int i, int j) const;
  double kernel_wildcard(int i, int j) const;
  double kernel_hybrid(int i, int j) const;
};

class SVC_Q : public Kernel {
 public:
  SVC_Q(const svm_problem &prob, const svm_parameter &param, const schar *y_);
  ~SVC_Q() override;
  Qfloat *get_Q(int i, int len) override;
  double *get_QD() override { return q_diagonal; }
  void swap_index(int i, int j) override;

 private:
  schar *y;
  Cache *cache;
  double *q_diagonal;
};

class ONE_CLASS_Q : public Kernel {
 public:
  ONE_CLASS_Q(const svm_problem &prob, const svm_parameter &param);
  ~ONE_CLASS_Q() override;
  Qfloat *get_Q(int i, int len) override;
  double *get_QD() override { return q_diagonal; }
  void swap_index(int i, int j) override;

 private:
  Cache *cache;
  double *q_diagonal;
};

class SVR_Q : public Kernel {
 public:
  SVR_Q(const svm_problem &prob, const svm_parameter &param);
  ~SVR_Q() override;
  Qfloat *get_Q(int i, int len) override;
  double *get_QD() override { return q_diagonal; }
  void swap_index(int i, int j) override;

 private:
  int l;
  Cache *cache;
  schar *signs;
  int *real_index;
  Qfloat *buffers[2];
  int buffer_turn;
  double *q_diagonal;
};
