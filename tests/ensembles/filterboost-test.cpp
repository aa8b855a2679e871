// FilterBoost: the filter weights, the alpha of an edge, training and its size
// line, and AdaBoost's vote with alphas of 0 or below.
#include "ensembles/filterboost.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/random.h"
#include "ensemble-fixtures.h"
#include "support/test-support.h"
#include "trees/decision-tree.h"
#include "trees/tree-fixtures.h"

// The filter weights under one member of alpha 1 answering class 0 with
// probability 1 (scores s = (1, -1)): an instance of class 0 has Q = (0, 1), so
// q = (1/2, 1/(e + 1)); one of class 1 has Q = (-1, 0), so q = (1/(1/e + 1), 1/2).
// With two classes the acceptance q_other + 1/2 never falls below 1/2.
TEST(FilterBoostTest, FilterWeights) {
  GlobalParameters o = EnsembleOptions();
  SmallSet d = OnLine({0.5, 1.5}, {0, 1}, 2);
  BoostEnsemble *e = HandEnsemble(o, {0}, {1.0}, 2);
  double q[2];
  EXPECT_NEAR(
      GetQprimeandPprime(&o, d.Rows(), d.Labels(), 2, e, 1, 2, 0, nullptr, 1, nullptr, nullptr, q),
      0.5 + 1.0 / (std::exp(1.0) + 1.0), 1e-12);
  EXPECT_DOUBLE_EQ(q[0], 0.5);
  EXPECT_NEAR(
      GetQprimeandPprime(&o, d.Rows(), d.Labels(), 2, e, 1, 2, 1, nullptr, 1, nullptr, nullptr, q),
      0.5 + 1.0 / (std::exp(-1.0) + 1.0), 1e-12);
  EXPECT_DOUBLE_EQ(q[1], 0.5);
  // Under no member every q is 1/2.
  EXPECT_DOUBLE_EQ(
      GetQprimeandPprime(&o, d.Rows(), d.Labels(), 2, e, 0, 2, 1, nullptr, 1, nullptr, nullptr, q),
      1.0);
  ReleaseEnsemble(o, e, 2);
}

// Alpha of an edge: 0.5 ln((0.5 + g) / (0.5 - g)) capped at the maximum, with the
// maximum at 0.5 and the minimum above 0.5 or at -0.5 and below.
TEST(FilterBoostTest, AlphaOfEdge) {
  GlobalParameters o = EnsembleOptions();
  const double cases[][2] = {{0.0, 0.0},
                             {0.25, 0.5 * std::log(3.0)},
                             {-0.25, -0.5 * std::log(3.0)},
                             {0.5, 10.0},
                             {0.4999999999, 10.0},
                             {0.6, 0.01},
                             {-0.5, 0.01},
                             {-0.7, 0.01}};
  for (const auto &c : cases) EXPECT_NEAR(FilterBoostAlpha(&o, c[0]), c[1], 1e-12) << c[0];
  double v[3] = {0.0, 0.5, 1.0};
  Scale01ToMinus1Plus1(v, 3);
  EXPECT_EQ(v[0], -1.0);
  EXPECT_EQ(v[1], 0.0);
  EXPECT_EQ(v[2], 1.0);
}

// Training: at least one member, the size line with the final count, a record
// holding exactly that many members, a fit of three classes, and the same
// ensemble for the same seed.
TEST(FilterBoostTest, TrainsAndReportsItsSize) {
  omp_set_num_threads(1);
  std::vector<double> runs[2];
  for (auto &run : runs) {
    SmallSet d = ThreeClasses();
    GlobalParameters o = EnsembleOptions();
    o.filterboost_maximum_size = 6;
    o.filterboost_cn = 40;
    TempDir dir;
    const std::string path = dir.path() + "/out.txt";
    o.output_file = fopen(path.c_str(), "w");
    srandom(19);
    BoostEnsemble *e = ConstructFilterBoostEnsemble(&o, d.F, d.Rows(), d.n, d.Labels(), d.C,
                                                    nullptr, nullptr, nullptr);
    fclose(o.output_file);
    o.output_file = nullptr;
    EXPECT_GE(e->T, 1);
    EXPECT_LE(e->T, 6);
    EXPECT_EQ(ReadFile(path), "@Filter boost actual size: " + std::to_string(e->T) + "\n");
    int right = 0;
    for (int i = 0; i < d.n; i++) {
      double p[3];
      const int c = AdaBoostOutput(&o, e, d.rows[i], d.F, d.C, nullptr, nullptr, d.Rows(), d.n,
                                   d.Labels(), nullptr, d.labels[i], nullptr, p);
      right += c == d.labels[i];
      run.push_back(c);
      run.insert(run.end(), p, p + 3);
    }
    EXPECT_GE(right, 10);
    run.insert(run.end(), e->alpha, e->alpha + e->T);
    ReleaseEnsemble(o, e, d.C, d.F);
  }
  EXPECT_EQ(runs[0], runs[1]);
  omp_set_num_threads(omp_get_num_procs());
}

// The kept acceptances, the leaves a member's growth reached, the filter's
// draws stepped from a member's generator and its tries over draws formed in
// runs give what the filter and the edge computed again at every use, drawing
// call by call, give: on dense and sparse rows of three classes and of two,
// with the run's generator and a member's, with a budget the tries rarely reach
// and one they often do (the members run out), every member (each node to the
// last bit), alpha, answer and the next draw are the same; and so with every
// sample drawn as its sources alone, filled in one loop, and two classes' terms
// added in one loop, and every acceptance found before a sample's tries.
TEST(FilterBoostTest, ShortcutsGiveThePlainRoadsMembers) {
  omp_set_num_threads(1);
  for (int C : {3, 2}) {
    TreeData d = MixedColumns(60, 41);
    for (int i = 0; i < d.n(); i++) d.labels[i] = (d.labels[i] + (i % 5 == 0)) % C;
    for (double epsilon : {0.01, 1.0})
      for (bool member_state : {false, true})
        for (bool sparse : {false, true}) {
          SCOPED_TRACE(testing::Message() << (sparse ? "sparse" : "dense") << ", member state "
                                          << member_state << ", epsilon " << epsilon << ", "
                                          << C << " classes");
          GlobalParameters o = EnsembleOptions();
          o.multi_classifier_base_learner = LEARNER_DT_CART;
          o.filterboost_maximum_size = epsilon < 0.1 ? 7 : 30;
          o.filterboost_cn = 40;
          o.filterboost_mt = 45;
          o.filterboost_epsilon = epsilon;
          double **rows = sparse ? d.sparse_pointers.data() : d.data();
          int **index = sparse ? d.index_pointers.data() : nullptr;
          // 0: every shortcut off; 1: kept acceptances and stepped draws; 2: and runs;
          // 3: and samples drawn as sources, filled in one loop; 4: and two classes'
          // terms added in one loop (those of two classes); 5: and every acceptance
          // found before a sample's tries.
          auto record = [&](int shortcuts) {
            filterboost_shortcuts = shortcuts != 0;
            filterboost_steps_draws = shortcuts != 0;
            filterboost_filters_in_runs = shortcuts >= 2;
            filterboost_samples_sources = shortcuts >= 3;
            filterboost_two_class_terms = shortcuts >= 4;
            filterboost_fills_known = shortcuts >= 5;
            srandom(23);
            MemberRandomState state;
            SeedMemberRandomState(&state, 23);
            MemberRandomScope scope(member_state ? &state : nullptr);
            BoostEnsemble *e = ConstructFilterBoostEnsemble(
                &o, d.features(), rows, d.n(), d.labels.data(), C, index, nullptr, nullptr);
            std::string out;
            char buffer[96];
            for (int t = 0; t < e->T; t++) {
              AppendExact(static_cast<const DTNode *>(e->bcs[t].dt), C, &out);
              snprintf(buffer, sizeof buffer, " %a\n", e->alpha[t]);
              out += buffer;
            }
            for (int i = 0; i < d.n(); i++) {
              double p[3] = {0.0, 0.0, 0.0};
              const int c =
                  AdaBoostOutput(&o, e, rows[i], d.features(), C, index ? index[i] : nullptr,
                                 nullptr, rows, d.n(), d.labels.data(), nullptr, d.labels[i],
                                 index, p);
              snprintf(buffer, sizeof buffer, "%d %a %a %a\n", c, p[0], p[1], p[2]);
              out += buffer;
            }
            snprintf(buffer, sizeof buffer, "%d members, next draw %ld\n", e->T, RandomDraw());
            out += buffer;
            ReleaseEnsemble(o, e, C, d.features());
            return out;
          };
          const std::string plain = record(0);
          const std::string kept = record(1);
          const std::string runs = record(2);
          const std::string sources = record(3);
          const std::string terms = record(4);
          const std::string known = record(5);
          EXPECT_EQ(kept, plain);
          EXPECT_EQ(runs, plain);
          EXPECT_EQ(sources, plain);
          EXPECT_EQ(terms, plain);
          EXPECT_EQ(known, plain);
          // With the wide epsilon the tries of three classes run out after 17 members
          // of 30.
          if (C == 3) {
            EXPECT_NE(plain.find(epsilon < 0.1 ? "\n7 members" : "\n17 members"),
                      std::string::npos)
                << plain;
          }
        }
  }
  omp_set_num_threads(omp_get_num_procs());
}

// AdaBoost's probabilities with alphas of 0 or below, as FilterBoost can give:
// never negative, summing to 1, their best class the answer; all alphas 0 leave
// every class at 1 / C.
TEST(FilterBoostTest, VoteWithNonPositiveAlphas) {
  GlobalParameters o = EnsembleOptions();
  SmallSet d = OnLine({0.5}, {0}, 3);
  const double x = 0.5;
  const struct {
    std::vector<int> classes;
    std::vector<double> alphas;
    int answer;
    double p0, p1, p2;
  } cases[] = {
      // Scores (-0.3, 0.1, 0): S = -0.2; shifted by the lowest: (0, 0.4, 0.3) / 0.7.
      {{0, 1}, {-0.3, 0.1}, 1, 0.0, 0.4 / 0.7, 0.3 / 0.7},
      // Scores (1, -0.8, 0): S = 0.2, but -0.8 + S < 0: (1.8, 0, 0.8) / 2.6.
      {{0, 1}, {1.0, -0.8}, 0, 1.8 / 2.6, 0.0, 0.8 / 2.6},
      {{0, 2}, {0.0, 0.0}, 0, 1.0 / 3, 1.0 / 3, 1.0 / 3},
      // Positive alphas keep the shift by S: (0.5 + 0.8, 0.3 + 0.8, 0.8) / 3.2.
      {{0, 1}, {0.5, 0.3}, 0, 1.3 / 3.2, 1.1 / 3.2, 0.8 / 3.2},
  };
  for (const auto &c : cases) {
    BoostEnsemble *e = HandEnsemble(o, c.classes, c.alphas, 3);
    double p[3];
    EXPECT_EQ(AdaBoostOutput(&o, e, &x, 1, 3, nullptr, nullptr, d.Rows(), 1, d.Labels(), nullptr, 0,
                             nullptr, p),
              c.answer);
    EXPECT_NEAR(p[0], c.p0, 1e-12);
    EXPECT_NEAR(p[1], c.p1, 1e-12);
    EXPECT_NEAR(p[2], c.p2, 1e-12);
    ReleaseEnsemble(o, e, 3);
  }
}
