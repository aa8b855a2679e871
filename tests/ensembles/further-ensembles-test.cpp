// The ensembles of the common frame with records or rules of their own: HBoost,
// the cluster-based ensemble and DELAK, AdaBoost-P, DECORATE, A-Bagging and
// LocalBoost, and AdaBoost.ERP and MSmoothBoost, each on its edge cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gsl/gsl_statistics_double.h>
#include <omp.h>

#include "core/gsl-bridge.h"
#include "core/random.h"
#include "ensemble-fixtures.h"
#include "ensembles/adaboost-erp.h"
#include "ensembles/adaboost-p.h"
#include "ensembles/cluster-ensembles.h"
#include "ensembles/decorate.h"
#include "ensembles/hboost.h"
#include "ensembles/local-ensembles.h"
#include "ensembles/msmooth-boost.h"
#include "ensembles/output-codes.h"
#include "ensembles/trainer-frame.h"
#include "single/elm.h"
#include "single/knn-blocks.h"
#include "support/test-support.h"
#include "trees/tree-fixtures.h"

namespace {

// Two tight groups per class on a line, far apart: k-means with four clusters
// finds them, and every cluster is pure.
SmallSet FourGroups() {
  return OnLine({0.0, 0.1, 0.2, 10.0, 10.1, 10.2, 20.0, 20.1, 20.2, 30.0, 30.1, 30.2},
                {0, 0, 0, 1, 1, 1, 0, 0, 0, 1, 1, 1}, 2);
}

template <typename Record>
void Release(const GlobalParameters &o,
             void (*release)(Record *, const GlobalParameters *, int, int), Record *record, int C,
             int F) {
  void *slot = record;
  ReleaseFrameRecord(release, &o, &slot, C, F);
}

}  // namespace

// ---- HBoost -----------------------------------------------------------------------

// The default models train three sub-ensembles (NBC, DT(C4.5), LR); no model
// switched on leaves an empty record that answers class 0 with no scores; with one
// sub-ensemble its members keep their weights.
TEST(FurtherEnsemblesTest, HBoostModels) {
  GlobalParameters o = EnsembleOptions();
  o.ensemble_size = 3;
  SmallSet d = ThreeClasses();
  srandom(2);
  HBoostEnsemble *h =
      TrainHBoost(&o, d.Rows(), d.n, d.Labels(), d.F, d.C, nullptr, nullptr, nullptr);
  ASSERT_EQ(h->count, 3);
  EXPECT_EQ(h->boost[0]->base, LEARNER_NBC);
  EXPECT_EQ(h->boost[1]->base, LEARNER_DT_C4_5);
  EXPECT_EQ(h->boost[2]->base, LEARNER_LR);
  // Rank by rank the chosen members share the rank's mean weight, the others 0.
  for (int i = 0; i < h->count; i++)
    for (int t = 0; t < h->boost[i]->T; t++) EXPECT_GE(h->boost[i]->alpha[t], 0.0);
  Release(o, FreeHBoost, h, d.C, d.F);

  strcpy(o.hboost_models, "0000000");
  HBoostEnsemble *none =
      TrainHBoost(&o, d.Rows(), d.n, d.Labels(), d.F, d.C, nullptr, nullptr, nullptr);
  EXPECT_EQ(none->count, 0);
  double p[3] = {0.5, 0.5, 0.5}, margin = 1.0;
  EXPECT_EQ(HBoostOutput(&o, none, d.rows[5], d.F, d.C, nullptr, nullptr, d.Rows(), d.n, d.Labels(),
                         nullptr, 1, nullptr, p, &margin),
            0);
  EXPECT_EQ(p[0] + p[1] + p[2], 0.0);
  Release(o, FreeHBoost, none, d.C, d.F);

  strcpy(o.hboost_models, "0000101");  // position 7 is not read
  HBoostEnsemble *one =
      TrainHBoost(&o, d.Rows(), d.n, d.Labels(), d.F, d.C, nullptr, nullptr, nullptr);
  ASSERT_EQ(one->count, 1);
  EXPECT_EQ(one->boost[0]->base, LEARNER_DT_C4_5);
  for (int t = 0; t < one->boost[0]->T; t++) EXPECT_GT(one->boost[0]->alpha[t], 0.0);
  Release(o, FreeHBoost, one, d.C, d.F);
}

// A pair of members that agree on every instance scores 0, one that disagrees on
// every instance 1: the search chooses the disagreeing pair.
TEST(FurtherEnsemblesTest, HBoostCombinationSearch) {
  GlobalParameters o = EnsembleOptions();
  SmallSet d = OnLine({0.5, 1.5, 2.5, 3.5}, {0, 1, 0, 1}, 2);
  HBoostEnsemble h;
  h.count = 3;
  BoostEnsemble *subs[3] = {HandEnsemble(o, {0}, {1.0}, 2), HandEnsemble(o, {0}, {1.0}, 2),
                            HandEnsemble(o, {1}, {1.0}, 2)};
  h.boost = subs;
  const int members[] = {0, 0, 0};
  int choice[3] = {0, 0, 0};
  GetBestCombinationUsingEntropy(&o, &h, members, d.Rows(), nullptr, d.n, d.Labels(), nullptr,
                                 nullptr, 1, 2, choice);
  // Patterns 3 (0 and 1: agree, 0), 5 (0 and 2: disagree everywhere, 1), 6, 7.
  EXPECT_EQ(choice[0], 1);
  EXPECT_EQ(choice[1], 0);
  EXPECT_EQ(choice[2], 1);
  for (BoostEnsemble *e : subs) ReleaseEnsemble(o, e, 2);
}

// ---- The cluster-based ensemble and DELAK ---------------------------------------------

// Pure clusters train no member and answer their class with certainty (margin
// -1 for another label); more clusters than distinct instances keep only the
// non-empty ones.
TEST(FurtherEnsemblesTest, ClusterBasedPureClusters) {
  GlobalParameters o = EnsembleOptions();
  o.ensemble_size = 4;
  SmallSet d = FourGroups();
  srandom(8);
  ClusterEnsemble *e =
      TrainClusterBasedEnsemble(&o, d.Rows(), d.n, d.Labels(), 1, 2, nullptr, nullptr, nullptr);
  ASSERT_EQ(e->count, 4);
  for (int t = 0; t < 4; t++) {
    EXPECT_GE(e->cluster_class[t], 0);
    EXPECT_EQ(e->bcs[t].any, nullptr);
  }
  const double x[] = {19.0};
  double p[2], margin = 0.0;
  EXPECT_EQ(ClusterBasedEnsembleOutput(&o, e, x, 1, 2, nullptr, nullptr, d.Rows(), d.n, d.Labels(),
                                       nullptr, 1, nullptr, p, &margin),
            0);
  EXPECT_EQ(p[0], 1.0);
  EXPECT_EQ(p[1], 0.0);
  EXPECT_EQ(margin, -1.0);
  Release(o, FreeClusterBasedEnsemble, e, 2, 1);

  o.ensemble_size = 20;
  SmallSet twice = OnLine({1.0, 1.0, 2.385, 2.385, 7.0}, {0, 1, 1, 1, 0}, 2);
  ClusterEnsemble *few = TrainClusterBasedEnsemble(&o, twice.Rows(), twice.n, twice.Labels(), 1, 2,
                                                   nullptr, nullptr, nullptr);
  EXPECT_LE(few->count, 3);
  EXPECT_GE(few->count, 1);
  Release(o, FreeClusterBasedEnsemble, few, 2, 1);
}

// DELAK with phi 1: every member learns all instances; an instance on a centroid
// gives that member's class a vote of 100000; phi 0 trains no member and answers
// class 0.
TEST(FurtherEnsemblesTest, Delak) {
  GlobalParameters o = EnsembleOptions();
  o.ensemble_size = 4;
  o.delak_phi = 1.0;
  SmallSet d = FourGroups();
  srandom(8);
  DelakEnsemble *e = TrainDelak(&o, d.Rows(), d.n, d.Labels(), 1, 2, nullptr, nullptr, nullptr);
  ASSERT_EQ(e->count, 4);
  EXPECT_EQ(e->cluster_class, nullptr);
  for (int t = 0; t < 4; t++) EXPECT_NE(e->bcs[t].any, nullptr);
  const double centre[] = {e->centroids[0][0]};
  double p[2];
  const int answer = DelakOutput(&o, e, centre, 1, 2, nullptr, nullptr, d.Rows(), d.n, d.Labels(),
                                 nullptr, -1, nullptr, p, nullptr);
  EXPECT_GT(p[answer], 0.99);
  Release(o, FreeClusterBasedEnsemble, e, 2, 1);

  o.delak_phi = 0.0;
  DelakEnsemble *empty = TrainDelak(&o, d.Rows(), d.n, d.Labels(), 1, 2, nullptr, nullptr, nullptr);
  for (int t = 0; t < empty->count; t++) EXPECT_EQ(empty->bcs[t].any, nullptr);
  EXPECT_EQ(DelakOutput(&o, empty, centre, 1, 2, nullptr, nullptr, d.Rows(), d.n, d.Labels(),
                        nullptr, -1, nullptr, nullptr, nullptr),
            0);
  Release(o, FreeClusterBasedEnsemble, empty, 2, 1);
}

// ---- AdaBoost-P ---------------------------------------------------------------------

// A class absent from the training set has no density and no score; a constant
// feature (a singular covariance) still gives finite densities that pick the
// right class.
TEST(FurtherEnsemblesTest, AdaBoostPClassModel) {
  GlobalParameters o = EnsembleOptions();
  SmallSet d({{0.1, 5.0}, {0.3, 5.0}, {0.2, 5.0}, {2.1, 5.0}, {2.385, 5.0}, {1.9, 5.0}},
             {0, 0, 0, 1, 1, 1}, 3);
  srandom(1);
  PBoostEnsemble *p =
      TrainAdaBoostP(&o, d.Rows(), d.n, d.Labels(), 2, 3, nullptr, nullptr, nullptr);
  EXPECT_TRUE(std::isinf(p->log_factor[2]));
  EXPECT_TRUE(std::isfinite(p->log_factor[0]));
  for (int i = 0; i < d.n; i++) {
    double g[3];
    RelativeClassDensities(p, d.rows[i], 2, 3, g);
    EXPECT_EQ(g[2], 0.0);
    EXPECT_EQ(g[d.labels[i]], 1.0);
    double q[3];
    EXPECT_EQ(AdaBoostPOutput(&o, p, d.rows[i], 2, 3, nullptr, nullptr, d.Rows(), d.n, d.Labels(),
                              nullptr, d.labels[i], nullptr, q, nullptr),
              d.labels[i]);
    EXPECT_EQ(q[2], 0.0);
  }
  Release(o, FreeAdaBoostP, p, 3, 2);
}

// The class model on binary features, one of them constant within class 1: each
// class's inverse and log factor are those of the pseudo-inverse and the LU
// determinant of the ridged covariance (but for rounding).
TEST(FurtherEnsemblesTest, AdaBoostPClassModelMatchesPseudoInverse) {
  GlobalParameters o = EnsembleOptions();
  o.ensemble_size = 1;
  SmallSet d({{1, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 1, 0, 0, 0}, {0, 0, 1, 0, 0, 0, 0, 1},
              {1, 1, 0, 0, 0, 0, 1, 0}, {0, 0, 0, 1, 0, 0, 0, 0}, {1, 0, 1, 1, 0, 1, 0, 0},
              {0, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 1, 0, 0, 0, 1, 0}, {0, 0, 0, 0, 1, 1, 0, 0},
              {0, 0, 0, 0, 1, 0, 0, 1}, {0, 0, 0, 0, 1, 1, 0, 1}, {0, 0, 0, 0, 0, 1, 0, 1}},
             {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1}, 2);
  const int F = d.F;
  srandom(4);
  PBoostEnsemble *p = TrainAdaBoostP(&o, d.Rows(), d.n, d.Labels(), F, 2, nullptr, nullptr, nullptr);
  for (int c = 0; c < 2; c++) {
    SCOPED_TRACE(c);
    std::vector<double *> rows;
    for (int i = 0; i < d.n; i++)
      if (d.labels[i] == c) rows.push_back(d.rows[i]);
    const int m = static_cast<int>(rows.size());
    std::vector<std::vector<double>> cov(F, std::vector<double>(F, 0.0)), inv = cov;
    std::vector<double *> cov_rows, inv_rows;
    double trace = 0.0;
    for (int f = 0; f < F; f++) {
      std::vector<double> a(m), b(m);
      for (int g = 0; g < F; g++) {
        for (int r = 0; r < m; r++) a[r] = rows[r][f], b[r] = rows[r][g];
        cov[f][g] = gsl_stats_covariance(a.data(), 1, b.data(), 1, m);
      }
      trace += cov[f][f];
      cov_rows.push_back(cov[f].data());
      inv_rows.push_back(inv[f].data());
    }
    const double ridge = 1e-6 * std::max(trace / F, 1.0);
    for (int f = 0; f < F; f++) cov[f][f] += ridge;
    MoorePenroseGeneralizedInverse(cov_rows.data(), inv_rows.data(), F, F);
    const double log_factor =
        -0.5 * F * std::log(2.0 * M_PI) - 0.5 * MatrixLogDeterminant(cov_rows.data(), F);
    EXPECT_NEAR(p->log_factor[c], log_factor, 1e-9 * std::fabs(log_factor));
    std::vector<std::vector<double>> kept(F, std::vector<double>(F, -1.0));
    std::vector<double *> kept_rows;
    for (int f = 0; f < F; f++) kept_rows.push_back(kept[f].data());
    UnpackInverseCovariance(p, c, F, kept_rows.data());
    for (int f = 0; f < F; f++)
      for (int g = 0; g < F; g++)
        EXPECT_NEAR(kept[f][g], inv[f][g], 1e-9 / ridge) << f << " " << g;
    // Only the features that vary within the class are kept as a block; class 1
    // has features 0-3 and 6 constant.
    EXPECT_EQ(p->block_size[c], c == 0 ? F : F - 5);
    for (int f = 0; f < F; f++) {
      const int i = p->block_position[c][f];
      EXPECT_EQ(i < 0, c == 1 && (f < 4 || f == 6)) << f;
      if (i >= 0) {
        EXPECT_EQ(p->block_features[c][i], f);
      }
    }
    // The class's log density over the kept block is bit for bit that over the
    // full inverse, for rows near the common rows and far from them.
    for (int i = 0; i < d.n; i++) {
      std::vector<double> x(d.rows[i], d.rows[i] + F);
      x[i % F] += 0.37;
      EXPECT_EQ(ClassLogGaussian(p, c, x.data(), F),
                LogGaussian(x.data(), p->mean[c], kept_rows.data(), F, p->log_factor[c]))
          << i;
    }
  }
  Release(o, FreeAdaBoostP, p, 2, F);
}

// Rows near a common row (the most frequent values, ones here, or the second most
// frequent, zeros) take their densities through its terms, and rows far from both
// by LogGaussian: the same log densities but for rounding.
TEST(FurtherEnsemblesTest, AdaBoostPDensitiesNearCommonRows) {
  GlobalParameters o = EnsembleOptions();
  o.ensemble_size = 1;
  std::vector<std::vector<double>> rows;
  std::vector<int> labels;
  for (int v = 0; v < 16; v++) {
    const std::vector<double> bits = {double(v & 1), double(v >> 1 & 1), double(v >> 2 & 1),
                                      double(v >> 3 & 1)};
    rows.push_back(bits);
    labels.push_back(0);
    if (__builtin_popcount(v) >= 2) {
      rows.push_back(bits);
      labels.push_back(1);
    }
  }
  SmallSet d(rows, labels, 2);
  srandom(4);
  PBoostEnsemble *p = TrainAdaBoostP(&o, d.Rows(), d.n, d.Labels(), 4, 2, nullptr, nullptr, nullptr);
  std::vector<std::vector<double>> inverse(2, std::vector<double>(16));
  std::vector<std::vector<double *>> inverse_rows(2);
  for (int c = 0; c < 2; c++) {
    for (int f = 0; f < 4; f++) inverse_rows[c].push_back(&inverse[c][4 * f]);
    UnpackInverseCovariance(p, c, 4, inverse_rows[c].data());
  }
  const std::vector<std::vector<double>> xs = {
      {1, 1, 1, 1}, {1, 0, 1, 1}, {0, 0, 0, 1}, {0.5, 0.5, 0.5, 0.5}, {0.2, 1, 0.7, 0}};
  for (const auto &x : xs) {
    double g[2], expected[2];
    RelativeClassDensities(p, x.data(), 4, 2, g);
    for (int c = 0; c < 2; c++)
      expected[c] = LogGaussian(x.data(), p->mean[c], inverse_rows[c].data(), 4, p->log_factor[c]);
    const double top = std::max(expected[0], expected[1]);
    for (int c = 0; c < 2; c++) {
      ASSERT_GT(g[c], 0.0);
      EXPECT_NEAR(std::log(g[c]), expected[c] - top, 1e-12) << x[0] << x[1] << x[2] << x[3];
    }
  }
  Release(o, FreeAdaBoostP, p, 2, 4);
}

// The quadratic form is summed row by row, each row's products in order, whatever
// the number of rows (four at a time and the rest): bit for bit the plain sums.
TEST(FurtherEnsemblesTest, AdaBoostPLogGaussianSumsRowByRow) {
  for (int d : {1, 4, 7, 9}) {
    std::vector<std::vector<double>> s(d, std::vector<double>(d));
    std::vector<double *> rows;
    std::vector<double> x(d), mean(d);
    for (int f = 0; f < d; f++) {
      x[f] = std::sin(1.3 * f + 0.2) * 3.1;
      mean[f] = std::cos(0.7 * f) * 0.9;
      for (int g = 0; g < d; g++) s[f][g] = 1.0 / (1.0 + f + g) + (f == g ? 0.37 * f : 1e-3 * g);
      rows.push_back(s[f].data());
    }
    double q = 0.0;
    for (int f = 0; f < d; f++) {
      double row = 0.0;
      for (int g = 0; g < d; g++) row += s[f][g] * (x[g] - mean[g]);
      q += (x[f] - mean[f]) * row;
    }
    EXPECT_EQ(LogGaussian(x.data(), mean.data(), rows.data(), d, -1.25), -1.25 - 0.5 * q) << d;
  }
}

// The bytes of an AdaBoost-P record's class model, common rows and member weights.
std::string PBoostModelBytes(const PBoostEnsemble *p, int C, int F) {
  std::string b;
  const auto add = [&b](const void *v, size_t bytes) {
    b.append(static_cast<const char *>(v), bytes);
  };
  add(p->alpha, sizeof(double) * p->T);
  for (int c = 0; c < C; c++) {
    const int k = p->block_size[c];
    add(p->mean[c], sizeof(double) * F);
    add(&p->log_factor[c], sizeof(double));
    add(&p->inverse_ridge[c], sizeof(double));
    add(&k, sizeof k);
    add(p->block_features[c], sizeof(int) * k);
    add(p->block_position[c], sizeof(int) * F);
    add(p->inverse_block[c], sizeof(double) * k * (k + 1) / 2);
  }
  for (int r = 0; r < 2; r++) {
    add(p->common[r], sizeof(double) * F);
    add(p->common_form[r], sizeof(double) * C);
    for (int c = 0; c < C; c++) add(p->common_product[r][c], sizeof(double) * F);
  }
  return b;
}

// The class models formed from each class's covariance block, the common rows
// from counted columns and the training rows' densities feature by feature over
// the rows are those of full d x d covariances, sorted columns and one row at a
// time, bit for bit: binary rows near either common row, far from both, and with
// features constant within a class; real columns of many values, a column of
// zeros of both signs, columns whose values tie in count, a class of one instance
// and an absent one; with and without an instance mask. Enough rows to be split
// among threads. The block road forms the same records with the common rows'
// class terms taken one row at a time as both in one pass, and the same
// densities with the rows' sums four rows at a time, the longer finished alone,
// as with lanes refilled, and with binary rows' departures read beside their
// features as with which of two values in them (a wide case of scaled binary
// features, where the rows leave the common rows in many features of different
// counts), and with the class means summed as the set's fingerprint reads the
// rows as in a pass of their own, with the rows of a class where every feature
// varies centred as whole rows as through the list of its features, and with
// the common rows' class terms summed as the inverses are packed (in tiles
// below the diagonal in the wide case) as in a pass of their own, and with the
// quadratic forms of rows far from both common rows taken four rows at a time
// as one at a time, and with the covariance blocks on huge pages as on plain ones,
// and with the products of a row of the inverse formed once for a feature's rows
// (eight or two at a time) as each row's own, and with the class means' sums and
// whole centred rows in wide lanes as in two, and with a feature's rows taken by
// their departures before it as in order.
TEST(FurtherEnsemblesTest, AdaBoostPBlockModelMatchesFullModel) {
  struct Case {
    const char *name;
    bool binary, masked;
    int F;
  };
  for (const Case &k : {Case{"binary", true, false, 14}, Case{"real", false, false, 7},
                        Case{"binary masked", true, true, 14}, Case{"real masked", false, true, 7},
                        Case{"binary wide", true, false, 48}}) {
    SCOPED_TRACE(k.name);
    std::vector<std::vector<double>> rows;
    std::vector<int> labels, mask;
    const int n = 300, F = k.F, C = k.binary ? 2 : 4;
    for (int i = 0; i < n; i++) {
      std::vector<double> x(F);
      const int y = k.binary ? (i % 5 == 0) : (i == 7 ? 2 : i % 2);
      for (int f = 0; f < F; f++) {
        const unsigned h = (i * 2654435761u) ^ (f * 40503u);
        if (k.binary)
          // Mostly zeros, some rows mostly ones, a few half and half, the last
          // feature as many ones as zeros; class 1 never has features 0-2 and 5.
          x[f] = (y == 1 && (f < 3 || f == 5)) ? 0.0
                 : f == F - 1      ? double(i % 2)
                 : i % 37 == 0     ? double(f % 2)
                 : i % 11 == 0     ? double(h % 7 != 0)
                                   : double(h % 5 == 0);
        else
          x[f] = f == 0   ? (h % 3 == 0 ? -0.0 : h % 3 == 1 ? 0.0 : 1.5)
                 : f == 1 ? double(i % 4) - 1.0
                 : i % 3 == 0 ? std::sin(0.37 * i + 1.1 * f) * (1.0 + f) + 0.2 * y
                              : 0.5 * f;
      }
      // The wide case's binary features scaled, each by its own factor and shift.
      for (int f = 0; k.F > 14 && f < F; f++) x[f] = x[f] * (0.5 + 0.1 * f) - 0.3;
      rows.push_back(x);
      labels.push_back(y);
      mask.push_back(i % 7 != 3);
    }
    SmallSet d(rows, labels, C);
    GlobalParameters o = EnsembleOptions();
    o.ensemble_size = 3;
    // The roads: full model, row by row; then blocks with both common rows' terms
    // together or not, rows' sums with lanes refilled or not, two-valued
    // departures read as which value in the features or not, class means summed
    // with the fingerprint's pass or in their own.
    struct Way {
      int blocks, together, refilled, paired, with_fingerprint, whole_rows, with_packing,
          far_together, huge_pages, scaled_rows, in_lanes, wide_lanes, by_rank;
    };
    const Way ways[14] = {
        {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
        {1, 0, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1}, {1, 1, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1},
        {1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1},
        {1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1},
        {1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1},
        {1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1},
        {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}};
    PBoostEnsemble *p[14];
    std::vector<std::vector<double>> prior_rows[14];
    for (int way = 0; way < 14; way++) {
      adaboost_p_model_from_blocks = ways[way].blocks;
      adaboost_p_common_terms_together = ways[way].together;
      adaboost_p_densities_lanes_refilled = ways[way].refilled;
      adaboost_p_densities_paired_steps = ways[way].paired;
      adaboost_p_means_with_fingerprint = ways[way].with_fingerprint;
      adaboost_p_centres_whole_rows = ways[way].whole_rows;
      adaboost_p_terms_with_packing = ways[way].with_packing;
      adaboost_p_far_rows_together = ways[way].far_together;
      adaboost_p_blocks_on_huge_pages = ways[way].huge_pages;
      adaboost_p_densities_scaled_rows = ways[way].scaled_rows;
      adaboost_p_scaled_rows_in_lanes = ways[way].in_lanes;
      adaboost_p_row_loops_in_wide_lanes = ways[way].wide_lanes;
      adaboost_p_entries_by_rank = ways[way].by_rank;
      // The ways of forming a class model anew form their own, not taking the
      // first block way's.
      adaboost_p_shares_class_blocks = ways[way].whole_rows && ways[way].with_packing &&
                                       ways[way].huge_pages && ways[way].wide_lanes;
      srandom(11);
      p[way] = TrainAdaBoostP(&o, d.Rows(), n, d.Labels(), F, C, nullptr, nullptr, nullptr);
      prior_rows[way].assign(n, std::vector<double>(C, -1.0));
      std::vector<double *> prior;
      for (auto &r : prior_rows[way]) prior.push_back(r.data());
      GetGaussianPrior(d.Rows(), n, d.Labels(), C, F, k.masked ? mask.data() : nullptr,
                       prior.data(), p[way]);
    }
    adaboost_p_model_from_blocks = adaboost_p_common_terms_together = 1;
    adaboost_p_densities_lanes_refilled = adaboost_p_densities_paired_steps = 1;
    adaboost_p_means_with_fingerprint = adaboost_p_centres_whole_rows = 1;
    adaboost_p_terms_with_packing = adaboost_p_shares_class_blocks = 1;
    adaboost_p_far_rows_together = adaboost_p_blocks_on_huge_pages = 1;
    adaboost_p_densities_scaled_rows = adaboost_p_scaled_rows_in_lanes = 1;
    adaboost_p_row_loops_in_wide_lanes = adaboost_p_entries_by_rank = 1;
    for (int way : {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13})
      EXPECT_EQ(PBoostModelBytes(p[way], C, F), PBoostModelBytes(p[1], C, F)) << way;
    for (int i = 0; i < n; i++)
      for (int way : {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13})
        EXPECT_EQ(0, std::memcmp(prior_rows[way][i].data(), prior_rows[1][i].data(),
                                 sizeof(double) * C))
            << i << " " << way;
    int near = 0, far = 0;
    for (int i = 0; i < n; i++) {
      double g[4];
      RelativeClassDensities(p[1], d.rows[i], F, C, g);
      EXPECT_EQ(0, std::memcmp(prior_rows[0][i].data(), prior_rows[1][i].data(),
                               sizeof(double) * C))
          << i;
      EXPECT_EQ(0, std::memcmp(g, prior_rows[1][i].data(), sizeof(double) * C)) << i;
      int away = 0;
      for (int f = 0; f < F; f++) away += d.rows[i][f] != p[1]->common[0][f];
      (2 * away <= F ? near : far)++;
    }
    EXPECT_GT(near, 0);
    if (k.binary) {
      EXPECT_GT(far, 0);
      EXPECT_LT(p[1]->block_size[1], F);
    }
    for (int way = 0; way < 14; way++) Release(o, FreeAdaBoostP, p[way], C, F);
  }
}

// The answers to the queries of an open block, whose densities are worked out
// for the block's queries together and kept, are those of each query alone, bit
// for bit: three records asked in turn (two of one set, sharing the queries'
// departures from its common rows, and one of a set of other common rows), the
// queries asked out of order and again (near either common row and far from
// both), a row that is no query of the block, a record whose class model is
// formed again while the block is open, and a block within another.
TEST(FurtherEnsemblesTest, AdaBoostPDensitiesByQueryBlock) {
  const int n = 90, F = 10;
  std::vector<std::vector<double>> rows, shifted;
  std::vector<int> first_labels, second_labels, mask;
  for (int i = 0; i < n; i++) {
    std::vector<double> x(F);
    for (int f = 0; f < F; f++) {
      const unsigned h = (i * 2654435761u) ^ (f * 40503u);
      x[f] = f == F - 1 ? std::sin(0.3 * i) : i % 13 == 0 ? double(f % 2) : double(h % 4 == 0);
    }
    rows.push_back(x);
    for (int f = 0; f < F; f += 2) x[f] = 1.0 - x[f];
    shifted.push_back(x);
    first_labels.push_back(i % 3 == 0);
    second_labels.push_back(i % 4 == 1 ? 2 : i % 2);
    mask.push_back(i % 5 != 2);
  }
  SmallSet first(rows, first_labels, 2), second(rows, second_labels, 3),
      third(shifted, first_labels, 2);
  GlobalParameters o = EnsembleOptions();
  o.ensemble_size = 3;
  srandom(5);
  SmallSet *sets[3] = {&first, &second, &third};
  const int classes[3] = {2, 3, 2};
  PBoostEnsemble *p[3];
  for (int k = 0; k < 3; k++)
    p[k] = TrainAdaBoostP(&o, sets[k]->Rows(), n, sets[k]->Labels(), F, classes[k], nullptr,
                          nullptr, nullptr);
  // The queries: training rows, rows moved off them in one feature, and rows far
  // from both common rows.
  std::vector<std::vector<double>> query_values;
  for (int i = 0; i < 24; i++) {
    std::vector<double> x = rows[(7 * i) % n];
    if (i % 3 == 1) x[i % F] += 0.5;
    if (i % 3 == 2)
      for (int f = 0; f < F; f++) x[f] = 0.25 * f + 0.1 * i;
    query_values.push_back(x);
  }
  std::vector<double *> queries;
  for (auto &x : query_values) queries.push_back(x.data());
  std::vector<double> outside = rows[3];
  // The asks: record and query (-1 the outside row); record 0's class model is
  // formed again from the masked rows before the ask marked so.
  struct Ask {
    int record, query;
    bool reform;
  };
  std::vector<Ask> asks;
  for (int q : {5, 0, 1, 2, 5, 3, 4})
    for (int r = 0; r < 3; r++) asks.push_back({r, q, false});
  for (int q = 6; q < 24; q++) asks.push_back({q % 3, q, false});
  asks.push_back({0, -1, false});
  asks.push_back({0, 20, true});
  for (int q = 0; q < 24; q += 5) asks.push_back({q % 2 ? 2 : 0, q, false});
  const auto reform = [&](const int *masked) {
    std::vector<std::vector<double>> prior_rows(n, std::vector<double>(2));
    std::vector<double *> prior;
    for (auto &row : prior_rows) prior.push_back(row.data());
    GetGaussianPrior(first.Rows(), n, first.Labels(), 2, F, masked, prior.data(), p[0]);
  };
  const auto answers = [&](int by_block) {
    adaboost_p_densities_by_query_block = by_block;
    std::string bytes;
    NeighbourSet *set = OpenNeighbourSet(first.Rows(), nullptr, n, F);
    NeighbourBlock *outer = OpenNeighbourBlock(set, queries.data(), nullptr, 24);
    NeighbourBlock *inner = OpenNeighbourBlock(set, queries.data() + 8, nullptr, 4);
    for (const Ask &a : asks) {
      if (a.reform) reform(mask.data());
      const int k = a.record;
      double probabilities[3], margin = 0.0;
      const double *x = a.query < 0 ? outside.data() : queries[a.query];
      const int answer =
          AdaBoostPOutput(&o, p[k], x, F, classes[k], nullptr, nullptr, sets[k]->Rows(), n,
                          sets[k]->Labels(), nullptr, 1, nullptr, probabilities, &margin);
      bytes.append(reinterpret_cast<const char *>(&answer), sizeof answer);
      bytes.append(reinterpret_cast<const char *>(probabilities), sizeof(double) * classes[k]);
      bytes.append(reinterpret_cast<const char *>(&margin), sizeof margin);
    }
    CloseNeighbourBlock(inner);
    CloseNeighbourBlock(outer);
    CloseNeighbourSet(set);
    adaboost_p_densities_by_query_block = 1;
    return bytes;
  };
  const std::string alone = answers(0);
  reform(nullptr);
  EXPECT_EQ(answers(1), alone);
  for (int k = 0; k < 3; k++) Release(o, FreeAdaBoostP, p[k], classes[k], F);
}

// The answers to the queries of a run of blocks, whose densities are formed for
// the run's queries in pieces at a record's first ask and shared by the threads,
// are those of each query alone, bit for bit: three records (two of one set and
// one of a set of other common rows) asked in turns that differ by query (near
// either common row, off them in one feature, far from both), with one, two and
// five threads (a run of one, two and three pieces, blocks across their
// bounds) and the run road or the block road.
TEST(FurtherEnsemblesTest, AdaBoostPDensitiesByQueryRun) {
  const int n = 70, F = 9, Q = 300;
  std::vector<std::vector<double>> rows, shifted, query_values;
  std::vector<int> first_labels, second_labels;
  for (int i = 0; i < n; i++) {
    std::vector<double> x(F);
    for (int f = 0; f < F; f++) {
      const unsigned h = (i * 2654435761u) ^ (f * 40503u);
      x[f] = f == F - 1 ? std::cos(0.4 * i) : double(h % 3 == 0);
    }
    rows.push_back(x);
    for (int f = 1; f < F; f += 2) x[f] = 1.0 - x[f];
    shifted.push_back(x);
    first_labels.push_back(i % 3 == 0);
    second_labels.push_back(i % 4 == 1 ? 2 : i % 2);
  }
  for (int i = 0; i < Q; i++) {
    std::vector<double> x = rows[(11 * i) % n];
    if (i % 4 == 1) x[i % F] += 0.25;
    if (i % 4 == 3)
      for (int f = 0; f < F; f++) x[f] = 0.2 * f - 0.01 * i;
    query_values.push_back(x);
  }
  std::vector<double *> queries;
  for (auto &x : query_values) queries.push_back(x.data());
  SmallSet first(rows, first_labels, 2), second(rows, second_labels, 3),
      third(shifted, first_labels, 2);
  SmallSet *sets[3] = {&first, &second, &third};
  const int classes[3] = {2, 3, 2};
  GlobalParameters o = EnsembleOptions();
  o.ensemble_size = 2;
  srandom(9);
  PBoostEnsemble *p[3];
  for (int k = 0; k < 3; k++)
    p[k] = TrainAdaBoostP(&o, sets[k]->Rows(), n, sets[k]->Labels(), F, classes[k], nullptr,
                          nullptr, nullptr);
  const auto answers = [&](int threads, int by_block, int by_run) {
    adaboost_p_densities_by_query_block = by_block;
    adaboost_p_densities_by_query_run = by_run;
    omp_set_num_threads(threads);
    std::vector<std::string> bytes(Q);
    ForEachQueryInBlocks(queries.data(), nullptr, Q, first.Rows(), nullptr, n, F, [&](int i) {
      for (int t = 0; t < 3; t++) {
        const int k = (i + t) % 3;
        double probabilities[3], margin = 0.0;
        const int answer =
            AdaBoostPOutput(&o, p[k], queries[i], F, classes[k], nullptr, nullptr,
                            sets[k]->Rows(), n, sets[k]->Labels(), nullptr, 1, nullptr,
                            probabilities, &margin);
        bytes[i].append(reinterpret_cast<const char *>(&answer), sizeof answer);
        bytes[i].append(reinterpret_cast<const char *>(probabilities),
                        sizeof(double) * classes[k]);
        bytes[i].append(reinterpret_cast<const char *>(&margin), sizeof margin);
      }
    });
    adaboost_p_densities_by_query_block = adaboost_p_densities_by_query_run = 1;
    omp_set_num_threads(omp_get_num_procs());
    std::string all;
    for (const std::string &b : bytes) all += b;
    return all;
  };
  const std::string alone = answers(1, 0, 0);
  for (int threads : {1, 2, 5}) {
    EXPECT_EQ(answers(threads, 1, 1), alone) << threads;
    EXPECT_EQ(answers(threads, 1, 0), alone) << threads;
  }
  for (int k = 0; k < 3; k++) Release(o, FreeAdaBoostP, p[k], classes[k], F);
}

// Records of classes with the same rows of one set share their class models, and
// the records of one set its common rows and its rows' departures from them; the
// records and the training rows' densities are bit for bit those formed anew: a
// label and its classes swapped, another
// split, a label like the first trained after the first is released (its class
// models taken from the swapped one), and the swapped one's class models formed
// again from masked rows while another record keeps a share.
TEST(FurtherEnsemblesTest, AdaBoostPSharesClassBlocks) {
  const int n = 60, F = 6;
  std::vector<std::vector<double>> rows;
  std::vector<int> first, swapped, other, mask;
  for (int i = 0; i < n; i++) {
    std::vector<double> x(F);
    // Binary features but for two, so that most rows are near a common row.
    for (int f = 0; f < F; f++)
      x[f] = f < 4 ? double((i * 7 + f * 3) % 5 == 0) : std::sin(0.7 * i + 1.3 * f);
    rows.push_back(x);
    first.push_back(i % 3 == 0);
    swapped.push_back(i % 3 != 0);
    other.push_back(i % 4 == 0);
    mask.push_back(i % 7 != 2);
  }
  SmallSet a(rows, first, 2), b(rows, swapped, 2), c(rows, other, 2);
  GlobalParameters o = EnsembleOptions();
  o.ensemble_size = 2;
  std::string bytes[2];
  const auto prior_bytes = [&](SmallSet &set, PBoostEnsemble *p, const int *masked) {
    std::vector<std::vector<double>> prior_rows(n, std::vector<double>(2));
    std::vector<double *> prior;
    for (auto &row : prior_rows) prior.push_back(row.data());
    GetGaussianPrior(set.Rows(), n, set.Labels(), 2, F, masked, prior.data(), p);
    std::string b;
    for (auto &row : prior_rows) b.append(reinterpret_cast<const char *>(row.data()), 16);
    return b;
  };
  for (int way = 0; way < 2; way++) {
    adaboost_p_shares_class_blocks = adaboost_p_shares_row_terms = way;
    srandom(3);
    PBoostEnsemble *pa = TrainAdaBoostP(&o, a.Rows(), n, a.Labels(), F, 2, nullptr, nullptr, nullptr);
    PBoostEnsemble *pb = TrainAdaBoostP(&o, b.Rows(), n, b.Labels(), F, 2, nullptr, nullptr, nullptr);
    PBoostEnsemble *pc = TrainAdaBoostP(&o, c.Rows(), n, c.Labels(), F, 2, nullptr, nullptr, nullptr);
    Release(o, FreeAdaBoostP, pa, 2, F);
    PBoostEnsemble *pd = TrainAdaBoostP(&o, a.Rows(), n, a.Labels(), F, 2, nullptr, nullptr, nullptr);
    EXPECT_EQ(pd->inverse_block[0] == pb->inverse_block[1], way == 1);
    EXPECT_EQ(pd->inverse_block[1] == pb->inverse_block[0], way == 1);
    EXPECT_NE(pc->inverse_block[0], pb->inverse_block[1]);
    bytes[way] = PBoostModelBytes(pb, 2, F) + PBoostModelBytes(pc, 2, F) +
                 prior_bytes(c, pc, nullptr) + prior_bytes(b, pb, mask.data()) +
                 PBoostModelBytes(pb, 2, F) + PBoostModelBytes(pd, 2, F);
    Release(o, FreeAdaBoostP, pb, 2, F);
    bytes[way] += PBoostModelBytes(pd, 2, F);
    Release(o, FreeAdaBoostP, pc, 2, F);
    Release(o, FreeAdaBoostP, pd, 2, F);
  }
  adaboost_p_shares_class_blocks = adaboost_p_shares_row_terms = 1;
  EXPECT_EQ(bytes[0], bytes[1]);
}

// ---- DECORATE -----------------------------------------------------------------------

// "Ensemble size" 1 (or less) gives one member and draws nothing; "DECORATE R" 0
// gives members that learn the training set alone; sparse data trains as well.
TEST(FurtherEnsemblesTest, Decorate) {
  GlobalParameters o = EnsembleOptions();
  SmallSet d = ThreeClasses();
  o.ensemble_size = 0;
  srandom(3);
  BoostEnsemble *one =
      TrainDecorate(&o, d.Rows(), d.n, d.Labels(), 2, 3, nullptr, nullptr, nullptr);
  EXPECT_EQ(one->T, 1);
  const long next = random();  // no normal or roulette draw was made
  srandom(3);
  EXPECT_EQ(next, random());
  ReleaseEnsemble(o, one, 3, 2);

  o.ensemble_size = 4;
  o.decorate_r = 0.0;
  BoostEnsemble *plain =
      TrainDecorate(&o, d.Rows(), d.n, d.Labels(), 2, 3, nullptr, nullptr, nullptr);
  EXPECT_EQ(plain->T, 4);
  ReleaseEnsemble(o, plain, 3, 2);

  o.decorate_r = 1.0;
  SparseRows sparse_rows(d);
  double mean[2], stddev[2], dense_mean[2], dense_stddev[2];
  GetDescriptiveStats(sparse_rows.Rows(), d.n, mean, stddev, 2, sparse_rows.Index());
  GetDescriptiveStats(d.Rows(), d.n, dense_mean, dense_stddev, 2, nullptr);
  for (int f = 0; f < 2; f++) {
    EXPECT_NEAR(mean[f], dense_mean[f], 1e-12);
    EXPECT_NEAR(stddev[f], dense_stddev[f], 1e-12);
  }
  srandom(3);
  BoostEnsemble *sparse = TrainDecorate(&o, sparse_rows.Rows(), d.n, d.Labels(), 2, 3,
                                        sparse_rows.Index(), nullptr, nullptr);
  EXPECT_EQ(sparse->T, 4);
  ReleaseEnsemble(o, sparse, 3, 2);
}

// ---- A-Bagging and LocalBoost -------------------------------------------------------

// More members than instances: the empty clusters leave no member, the output file
// reports the size kept, and each member weighs its training accuracy.
TEST(FurtherEnsemblesTest, ABaggingDropsEmptyClusters) {
  GlobalParameters o = EnsembleOptions();
  MemoryOutput out;
  o.output_file = out.file;
  o.ensemble_size = 30;
  SmallSet d = FourGroups();
  srandom(4);
  BoostEnsemble *e = TrainA_Bagging(&o, d.Rows(), d.n, d.Labels(), 1, 2, nullptr, nullptr, nullptr);
  EXPECT_LE(e->T, d.n);
  EXPECT_GE(e->T, 1);
  for (int t = 0; t < e->T; t++) {
    EXPECT_NE(e->bcs[t].any, nullptr);
    EXPECT_GT(e->alpha[t], 0.0);
    EXPECT_LE(e->alpha[t], 1.0);
  }
  EXPECT_NE(out.Text().find("@A-Bagging actual ensemble size: " + std::to_string(e->T) + "\n"),
            std::string::npos);
  ReleaseEnsemble(o, e, 2);
  // One cluster: one member on the whole set, weighing its training accuracy (1).
  o.ensemble_size = 1;
  BoostEnsemble *single =
      TrainA_Bagging(&o, d.Rows(), d.n, d.Labels(), 1, 2, nullptr, nullptr, nullptr);
  ASSERT_EQ(single->T, 1);
  EXPECT_EQ(single->alpha[0], 1.0);
  ReleaseEnsemble(o, single, 2);
}

// The local error: the mean over the instances of the wrong share of their
// neighbours' weight; neighbours of no weight add 0 for their instance.
TEST(FurtherEnsemblesTest, LocalError) {
  int rows[3][2] = {{0, 1}, {1, 2}, {2, -1}};
  int *neighbours[] = {rows[0], rows[1], rows[2]};
  const double w[] = {0.5, 0.25, 0.25};
  const char ok[] = {1, 0, 1};
  // Instance 0: 0.25 / 0.75; instance 1: 0.25 / 0.5; instance 2: 0 / 0.25.
  EXPECT_NEAR(LocalError(neighbours, 3, 2, w, ok), (1.0 / 3.0 + 0.5 + 0.0) / 3.0, 1e-12);
  const double none[] = {0.0, 0.0, 0.0};
  EXPECT_EQ(LocalError(neighbours, 3, 2, none, ok), 0.0);
}

// The trainers of one set of rows share its neighbour lists: whatever number of
// neighbours or instance mask the shared lists were searched for, every LocalBoost
// gets the members and weights of its own search. The first pass searches the
// lists of the settings after the first itself; the second takes each setting's
// lists from the shared place, built for it after a trainer of other rows.
TEST(FurtherEnsemblesTest, LocalBoostNeighboursSharedAlike) {
  RepeatedLine line;
  SmallSet other = OnLine({0.0, 1.0, 2.5, 3.0, 4.5, 6.0, 7.5, 9.0}, {0, 1, 0, 1, 1, 0, 1, 0}, 2);
  std::vector<int> mask(line.d.n, 1);
  for (int i = 0; i < line.d.n; i += 5) mask[i] = 0;
  struct Setting {
    int k;
    const int *subset;
  };
  const Setting settings[] = {{5, nullptr}, {3, nullptr}, {3, mask.data()}};
  auto train = [](SmallSet &d, const Setting &setting) {
    GlobalParameters o = EnsembleOptions();
    o.localboost_k = setting.k;
    srandom(21);
    BoostEnsemble *e =
        TrainLocalBoost(&o, d.Rows(), d.n, d.Labels(), 1, 2, nullptr, setting.subset, nullptr);
    std::string members;
    for (int t = 0; t < e->T; t++) {
      char alpha[40];
      std::snprintf(alpha, sizeof alpha, "%.17g ", e->alpha[t]);
      members += alpha;
      AppendExact(static_cast<const DTNode *>(e->bcs[t].dt), 2, &members);
    }
    ReleaseEnsemble(o, e, 2);
    return members;
  };
  train(other, settings[0]);
  std::string first[3];
  for (int s = 0; s < 3; s++) first[s] = train(line.d, settings[s]);
  EXPECT_NE(first[0], first[1]);
  EXPECT_NE(first[1], first[2]);
  for (int s = 2; s >= 0; s--) {
    train(other, settings[0]);
    EXPECT_EQ(train(line.d, settings[s]), first[s]) << "setting " << s;
  }
}

// ---- AdaBoost.ERP -------------------------------------------------------------------

// "Ensemble size" below the class count gives a member per class (AdaBoost.ERP and
// MSmoothBoost); the coding matrix is written before the first member; the member
// weights lie within the bounds; a column whose scores balance for a class codes
// it 0.
TEST(FurtherEnsemblesTest, AdaBoostERP) {
  for (auto train : {TrainAdaBoostERP, TrainMSmoothBoost}) {
    GlobalParameters o = EnsembleOptions();
    MemoryOutput out;
    o.output_file = out.file;
    o.ensemble_size = 2;
    SmallSet d = ThreeClasses();
    srandom(12);
    ECOCEnsemble *e = train(&o, d.Rows(), d.n, d.Labels(), 2, 3, nullptr, nullptr, nullptr);
    EXPECT_EQ(e->T, 3);
    const std::string text = out.Text();
    ASSERT_EQ(text.find("AdaBoost.OC coding matrix\n"), 0u);
    for (int t = 0; t < e->T; t++) {
      EXPECT_GE(e->alpha[t], o.boosting_minimum_alpha);
      EXPECT_LE(e->alpha[t], o.boosting_maximum_alpha);
    }
    Release(o, FreeAdaBoostOC, e, 3, 2);
  }

  // Two instances of class 0 with scores 1 and 0 (s = +1, -1) balance B(0); class 1
  // is scored for, class 2 against.
  double D0[] = {0.0, 0.25, 0.25}, D1[] = {0.0, 0.25, 0.25}, D2[] = {0.25, 0.0, 0.25},
         D3[] = {0.25, 0.25, 0.0};
  double *D[] = {D0, D1, D2, D3};
  const int labels[] = {0, 0, 1, 2};
  const double p[] = {1.0, 0.0, 1.0, 0.0};
  int column[3];
  RecodeColumn(D, labels, p, 4, 3, column);
  // A = (0.25 - 0.25, 0.25 - 0.25 - 0.25, 0.25 - 0.25 + 0.25) = (0, -0.25, 0.25);
  // B = (0.5 - 0.5, 0.5, -0.5).
  EXPECT_EQ(column[0], 0);
  EXPECT_EQ(column[1], 1);
  EXPECT_EQ(column[2], -1);
}

// Two classes take their own road to the column: the same signs as the road of
// any class count, read through a third class of zero weight that adds nothing to
// any sum, over drawn weights and scores and over mirrored pairs whose sums
// cancel but for rounding, so that each sign hangs on the order of the sums.
TEST(FurtherEnsemblesTest, AdaBoostERPTwoClassRecodingIsTheGeneralOne) {
  unsigned seed = 5;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return ((seed >> 8) & 0xffff) / 65536.0;
  };
  int signs[3] = {0, 0, 0};
  for (int trial = 0; trial < 400; trial++) {
    SCOPED_TRACE(trial);
    const bool mirrored = trial % 2 == 1;
    const int n = 2 * (1 + trial % 9);
    std::vector<int> labels(n);
    std::vector<std::vector<double>> two(n), three(n);
    std::vector<double *> D2(n), D3(n);
    std::vector<double> p(n);
    for (int i = 0; i < n; i++) {
      double w = next() / n, v = next() / n;
      if (mirrored && i % 2 == 1) {
        // The pair's class-1 instance gave s w to B(1) through its row; this one
        // takes s w from A(1) with the same score.
        w = two[i - 1][1] + next() / n;
        v = two[i - 1][0];
        p[i] = p[i - 1];
        labels[i] = 0;
      } else {
        p[i] = next();
        labels[i] = mirrored ? 1 : (next() < 0.5 ? 1 : 0);
      }
      two[i] = {w, v};
      three[i] = {w, v, 0.0};
      D2[i] = two[i].data();
      D3[i] = three[i].data();
    }
    int c2[2], c3[3];
    RecodeColumn(D2.data(), labels.data(), p.data(), n, 2, c2);
    RecodeColumn(D3.data(), labels.data(), p.data(), n, 3, c3);
    EXPECT_EQ(c2[0], c3[0]);
    EXPECT_EQ(c2[1], c3[1]);
    signs[c2[1] + 1]++;
  }
  // Both signs and exact ties turn up.
  EXPECT_GT(signs[0], 0);
  EXPECT_GT(signs[1], 0);
  EXPECT_GT(signs[2], 0);
}
