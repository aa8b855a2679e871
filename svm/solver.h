// SMO solvers of the SVM library.
//
// Solver minimises 1/2 a'Qa + p'a subject to y'a = constant and 0 <= a_i <= C_i by
// sequential minimal optimisation with second-order working-set selection (Fan,
// Chen and Lin, JMLR 6, 2005), shrinking and gradient reconstruction. Solver_NU
// solves the nu formulations, whose two extra constraints keep the sum of each
// sign's variables, by choosing both variables of a pair from one sign.
#pragma once

#include <cmath>

#include "svm/kernel.h"

class Solver {
 public:
  Solver() {}
  virtual ~Solver() {}
  Solver(const Solver &) = delete;
  Solver &operator=(const Solver &) = delete;

  struct SolutionInfo {
    double objective;
    double rho;
    double upper_bound_positive;
    double upper_bound_negative;
    double r;  // Solver_NU only
  };

  // alpha brings a feasible start and receives the solution in the caller's order.
  void Solve(int l, QMatrix &Q, const double *p_, const schar *y_, double *alpha_, double Cp,
             double Cn, double eps, SolutionInfo *si, int shrinking);

 protected:
  int active_count;
  schar *y;
  double *gradient;
  enum { LOWER_BOUND, UPPER_BOUND, FREE };
  char *bound_state;
  double *alpha;
  QMatrix *Q;
  const double *q_diagonal;
  double eps;
  double c_positive, c_negative;
  double *linear_term;
  int *active_order;
  double *bounded_gradient;
  double *rise_sign;
  double *fall_sign;
  double *twice_y;  // 2 y_i, for the second scan's curvatures
  int l;
  bool unshrunk;
  // The first scan that the last gradient step took on the way (over its first
  // next_scanned entries), valid while the active set has next_scan_count
  // entries and nothing has moved them (-1 otherwise).
  int next_scan_count;
  int next_scanned;
  int next_gmax_idx;
  double next_gmax;
  // Row i of the pair select_working_set chose last, at the active length, or
  // nullptr when it leaves the row to be fetched.
  const Qfloat *row_of_i;
  // The entries a lane vector of the scans holds in this solve (4 or 8).
  int scan_lanes;

  // Copies of a row (a drawn sample repeats many; Q's row numbers tell them) with
  // the same label and the same gradient bits keep the same gradient while they
  // are active: every step adds the same products to each. Between two shrinks,
  // Solver's scans and gradient steps may then take each group of such copies
  // once (EnterGroups), at the place of its last copy that the scan may take, and
  // choose the pairs the scans over every entry choose.
  struct CopyGroups;
  CopyGroups *groups;
  // Builds the groups of the active entries when they pay; whether they are taken.
  bool EnterGroups();
  // Writes each group's gradient back to its copies and stops taking groups until
  // the next EnterGroups (the active set or its gradients are about to change).
  void LeaveGroups();
  // Row i of Q over the groups (entry g: Q_i at group g's copies), kept until the
  // groups are left; `keep` is a group whose row must stay where it is.
  const Qfloat *GroupRow(int i, int keep);
  const Qfloat *TakeGroupRow(int i, int keep);  // GroupRow of a row not kept
  // EnterGroups' rows of Q over the new groups gathered from the rows kept in the
  // stretch before (each group's group before in `before`, every one found),
  // written over them (none where the rows grew longer); the rows gathered.
  int GatherRowsInPlace(int room_before);
  // The factors and places of entry i's group after i's bound state changed.
  void RefreshGroup(int i);
  int SelectOverGroups(int &out_i, int &out_j);

  double get_C(int i) const { return (y[i] > 0) ? c_positive : c_negative; }
  void update_alpha_status(int i) {
    if (alpha[i] >= get_C(i))
      bound_state[i] = UPPER_BOUND;
    else if (alpha[i] <= 0)
      bound_state[i] = LOWER_BOUND;
    else
      bound_state[i] = FREE;
    set_scan_signs(i);
  }
  // The lane scans' factors of entry i: -y_i when it may enter the first scan (its
  // -y G may rise), y_i when it may enter the second, NaN otherwise, so that a
  // product with the gradient is the scan's value or a NaN that no compare takes.
  void set_scan_signs(int i) {
    const double sign = y[i] > 0 ? 1.0 : -1.0;
    const bool rises = y[i] > 0 ? bound_state[i] != UPPER_BOUND : bound_state[i] != LOWER_BOUND;
    const bool falls = y[i] > 0 ? bound_state[i] != LOWER_BOUND : bound_state[i] != UPPER_BOUND;
    rise_sign[i] = rises ? -sign : NAN;
    fall_sign[i] = falls ? sign : NAN;
  }
  bool is_upper_bound(int i) const { return bound_state[i] == UPPER_BOUND; }
  bool is_lower_bound(int i) const { return bound_state[i] == LOWER_BOUND; }
  bool is_free(int i) const { return bound_state[i] == FREE; }
  void swap_index(int i, int j);
  void reconstruct_gradient();
  virtual int select_working_set(int &i, int &j);
  virtual double calculate_rho();
  virtual void do_shrinking();

 private:
  bool be_shrunk(int i, double Gmax1, double Gmax2);
};

class Solver_NU : public Solver {
 public:
  Solver_NU() {}
  void Solve(int l, QMatrix &Q, const double *p, const schar *y, double *alpha, double Cp,
             double Cn, double eps, SolutionInfo *si, int shrinking) {
    this->info = si;
    Solver::Solve(l, Q, p, y, alpha, Cp, Cn, eps, si, shrinking);
  }

 private:
  SolutionInfo *info;
  int select_working_set(int &i, int &j) override;
  double calculate_rho() override;
  bool be_shrunk(int i, double Gmax1, double Gmax2, double Gmax3, double Gmax4);
  void do_shrinking() override;
};

// Test switch: 0 keeps Solver's working-set scans and gradient steps scalar (1:
// four entries at a time, the same choices and sums).
extern int svm_scan_in_lanes;
// Test switch: 0 keeps the lane scans at four entries a vector on processors with
// 512-bit registers (1: eight there; the same choices and sums).
extern int svm_scan_lanes_wide;
// Test switch: 0 makes the second scan form every group's divisors and masked
// squares before its bound test (1: only in blocks that divide; the same choices).
extern int svm_scan_divisors_on_division;
// Test switch: 0 leaves the scans' last entries after the whole vectors (fewer than
// eight) to scalar loops on the 512-bit road (1: a group of their lanes, read and
// written under a mask; the same choices and sums).
extern int svm_scan_ends_in_lanes;

// Test switch: 0 makes Solver's scans and gradient steps take every copy of a row
// (1: each group of copies with equal gradients once; the same choices and sums).
extern int svm_scans_copies_once;
// The bytes of rows of Q over the groups a solve keeps at most (at least two rows);
// tests make it small, so that rows are dropped and taken again.
extern long svm_copy_group_row_bytes;
// Test switch: 0 makes a stretch gather the rows of Q over its groups from the
// stretch before into a second block kept beside the first (1: over the rows
// before, in the one block; the same rows).
extern int svm_group_rows_gathered_in_place;

// Test switch: 0 makes a stretch whose groups are those of the stretch before, in
// their order, gather its rows of Q over them as any stretch does (1: keeps the
// rows where they lie; the same rows).
extern int svm_group_rows_kept_unmoved;

// Test switch: 0 makes a step refresh the groups of both entries it moved (1: of
// those whose bound state changed; the same factors and places).
extern int svm_groups_refresh_on_change;

// Whether the solver writes its iteration-limit warning: on in the partlab program,
// off (the default) in multi-label.
void SetSolverIterationWarning(bool on);

// Test switch: 0 makes the gradient step over groups of copies run its first scan
// in two chains of lanes (1: four; the same choices and sums).
extern int svm_group_steps_in_four_chains;

// Test switch: 0 makes the gradient step over every active entry run its first
// scan in two chains of lanes (1: four; the same choices and sums).
extern int svm_steps_in_four_chains;
