// Tree members grown over the column index of the resampled set are the members
// the learner interface grows over the member arrays' rows.
#include "ensembles/tree-members.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/random.h"
#include "ensembles/ensemble-fixtures.h"
#include "ensembles/members.h"
#include "single/learner.h"
#include "trees/decision-tree.h"
#include "trees/tree-columns.h"
#include "trees/tree-fixtures.h"

namespace {

std::string TakeTree(const GlobalParameters &o, int base, LearnerModel *model, int C, int F) {
  std::string tree;
  AppendExact(static_cast<const DTNode *>(model->dt), C, &tree);
  ClassifierFree(&o, model, base, C, F, nullptr);
  return tree;
}

// Rows of s (the member arrays' or the set's own) as the learner interface trains
// on them (the old road), with instance weights or none.
std::string TrainOnRows(const GlobalParameters &o, int base, double **rows, int n,
                        const int *labels, int **index, const int *subset, const EnsembleSet &s,
                        const double *weights = nullptr) {
  LearnerModel model{};
  ClassifierTraining(&o, base, rows, n, labels, s.n_features, s.n_classes, index, s.features,
                     subset, true, &model, nullptr, weights);
  return TakeTree(o, base, &model, s.n_classes, s.n_features);
}

std::string TrainOnRows(const GlobalParameters &o, int base, const MemberArrays &m,
                        const EnsembleSet &s) {
  return TrainOnRows(o, base, m.data, m.n, m.labels, m.index, m.subset, s);
}

// The set of d's rows, dense or sparse, with C classes and the masks given.
EnsembleSet SetOf(TreeData &d, int C, bool sparse, const int *subset, const int *features) {
  return {sparse ? d.sparse_pointers.data() : d.data(), d.n(),  d.labels.data(), d.features(), C,
          sparse ? d.index_pointers.data() : nullptr,   subset, features};
}

}  // namespace

// Five rounds of weighted resampling, as a boosting loop draws them, give each
// tree learner the same member on both roads: dense and sparse rows, a feature
// mask, entries outside the instance mask, and an instance drawn twice with two
// classes (every entry then a row of its own).
TEST(TrainTreeMemberOnColumns, GivesTheMembersOfTheRows) {
  for (bool frequent : {false, true}) {
    TreeData d = frequent ? FrequentValueColumns(80, 5) : MixedColumns(70, 6);
    const int n = d.n(), F = d.features(), C = frequent ? 2 : 3;
    std::vector<int> subset(n, 1), mask(F, 1);
    subset[3] = 0;
    mask[1] = 0;
    std::vector<double> w(n), cdf(n);
    for (int i = 0; i < n; i++) w[i] = 1.0 + (i % 7 == 0 ? 6.0 : 0.0);
    RunningSums(w.data(), cdf.data(), n);
    for (bool sparse : {false, true}) {
      for (const int *features :
           {static_cast<const int *>(nullptr), static_cast<const int *>(mask.data())}) {
        const EnsembleSet s = SetOf(d, C, sparse, subset.data(), features);
        MemberArrays m{};
        AllocateMemberArrays(&m, s, "test");
        MemberRandomState state;
        SeedMemberRandomState(&state, 77);
        MemberRandomScope scope(&state);
        for (int round = 0; round < 5; round++) {
          if (round > 0) DrawMemberArrays(&m, s, cdf.data());
          if (round == 4) {
            SetMemberEntry(&m, s, 1, m.source[0]);
            m.labels[1] = (m.labels[0] + 1) % C;
          }
          for (int base : {LEARNER_DT_ACCURACY, LEARNER_DT_CART, LEARNER_DT_C4_5, LEARNER_DT_ID3}) {
            SCOPED_TRACE(std::to_string(base) + " round " + std::to_string(round) +
                         (sparse ? " sparse" : " dense") + (features ? " masked" : "") +
                         (frequent ? " frequent values" : ""));
            GlobalParameters o = EnsembleOptions();
            LearnerModel model{};
            ASSERT_TRUE(TrainTreeMemberOnColumns(&o, base, m, s, &model));
            // The classes kept from training are the member's classes.
            const int *kept = KeptMemberClasses(m, s, &model);
            ASSERT_NE(kept, nullptr);
            int known = 0;
            for (int i = 0; i < n; i++)
              if (kept[i] >= 0) {
                known++;
                EXPECT_EQ(kept[i], MemberClass(&o, base, &model, s, s.features, i)) << i;
              }
            EXPECT_EQ(known, n);
            // So are the scores of the leaves kept with them.
            const DTNode *const *leaves = KeptMemberLeaves(m, s, &model);
            ASSERT_NE(leaves, nullptr);
            std::vector<double> by_leaf(C), applied(C);
            for (int i = 0; i < n; i++) {
              EXPECT_EQ(LeafScores(leaves[i], C, by_leaf.data()), kept[i]) << i;
              MemberScores(&o, base, &model, s, i, applied.data());
              for (int k = 0; k < C; k++) EXPECT_EQ(by_leaf[k], applied[k]) << i << " " << k;
            }
            // The classes and scores of KeptMemberAnswers are MemberAnswers'.
            std::vector<int> classes(n), round_classes(n);
            std::vector<double> scores(static_cast<size_t>(n) * C),
                round_scores(static_cast<size_t>(n) * C);
            MemberAnswers(&o, base, &model, s, classes.data(), scores.data());
            KeptMemberAnswers(&o, base, &model, m, s, round_classes.data(), round_scores.data());
            EXPECT_EQ(round_classes, classes);
            EXPECT_EQ(round_scores, scores);
            const std::string columns = TakeTree(o, base, &model, C, F);
            EXPECT_GT(columns.size(), 200u);
            EXPECT_EQ(columns, TrainOnRows(o, base, m, s));
            // Without what the trees keep from the index's columns from member to
            // member, the same member.
            dt_columns_kept_by_token = 0;
            LearnerModel unkept{};
            ASSERT_TRUE(TrainTreeMemberOnColumns(&o, base, m, s, &unkept));
            dt_columns_kept_by_token = 1;
            EXPECT_EQ(TakeTree(o, base, &unkept, C, F), columns);
            // The sample as counts per instance grows the same member, and keeps
            // its classes on request.
            if (round == 4) continue;
            const std::vector<int> classes_kept(kept, kept + n);
            std::vector<int> count(n, 0);
            for (int k = 0; k < m.n; k++) count[m.source[k]]++;
            for (bool keep : {false, true}) {
              LearnerModel counted{};
              ASSERT_TRUE(TrainCountedTreeMember(&o, base, m.columns, s, count.data(), m.n, keep,
                                                 &counted));
              const int *counted_kept = KeptMemberClasses(m, s, &counted);
              EXPECT_EQ(counted_kept != nullptr, keep);
              if (counted_kept) {
                EXPECT_EQ(std::vector<int>(counted_kept, counted_kept + n), classes_kept);
              }
              EXPECT_EQ(TakeTree(o, base, &counted, C, F), columns);
            }
          }
        }
        FreeMemberArrays(&m);
      }
    }
  }
}

// Where the index would not give the learner's own training, nothing is trained
// and TrainMember takes the learner interface: IBT, a learner other than a tree,
// arrays put together by hand, an entry that is not its instance's row, and a
// training cap or instance selection.
TEST(TrainTreeMemberOnColumns, LeavesOtherMembersToTheLearner) {
  TreeData d = FrequentValueColumns(40, 9);
  const EnsembleSet s = {d.data(), d.n(),   d.labels.data(), d.features(),
                         2,        nullptr, nullptr,         nullptr};
  MemberArrays m{};
  AllocateMemberArrays(&m, s, "test");
  GlobalParameters o = EnsembleOptions();
  LearnerModel model{};
  EXPECT_FALSE(TrainTreeMemberOnColumns(&o, LEARNER_IBT, m, s, &model));
  EXPECT_FALSE(TrainTreeMemberOnColumns(&o, LEARNER_NBC, m, s, &model));
  MemberArrays by_hand = m;
  by_hand.columns = nullptr;
  EXPECT_FALSE(TrainTreeMemberOnColumns(&o, LEARNER_DT_ID3, by_hand, s, &model));
  GlobalParameters capped = o;
  capped.maximum_number_of_instances_for_training = 10;
  EXPECT_FALSE(TrainTreeMemberOnColumns(&capped, LEARNER_DT_ID3, m, s, &model));
  GlobalParameters selecting = o;
  selecting.instance_selection = true;
  EXPECT_FALSE(TrainTreeMemberOnColumns(&selecting, LEARNER_DT_ID3, m, s, &model));
  std::vector<double> synthetic(d.rows[0]);
  double *const kept = m.data[2];
  m.data[2] = synthetic.data();
  EXPECT_FALSE(TrainTreeMemberOnColumns(&o, LEARNER_DT_ID3, m, s, &model));
  EXPECT_EQ(model.dt, nullptr);
  // TrainMember then trains on the rows as given, and keeps no classes.
  TrainMember(&o, LEARNER_DT_ID3, m, s, &model, nullptr);
  EXPECT_EQ(KeptMemberClasses(m, s, &model), nullptr);
  const std::string member = TakeTree(o, LEARNER_DT_ID3, &model, 2, d.features());
  EXPECT_EQ(member, TrainOnRows(o, LEARNER_DT_ID3, m, s));
  m.data[2] = kept;
  FreeMemberArrays(&m);
}

// Trainers of sets with the same values share one index wherever their rows lie,
// and a set of other values, trained while that index is held, gets its own: every
// member is the member of its own rows.
TEST(TrainTreeMemberOnColumns, SetsOfOtherValuesKeepTheirOwnIndex) {
  TreeData a = FrequentValueColumns(60, 21), copy = FrequentValueColumns(60, 21);
  TreeData b = FrequentValueColumns(60, 22);
  const int F = a.features();
  auto set_of = [F](TreeData &d) {
    return EnsembleSet{d.data(), d.n(), d.labels.data(), F, 2, nullptr, nullptr, nullptr};
  };
  const EnsembleSet sets[] = {set_of(a), set_of(b), set_of(copy)};
  MemberArrays m[3];
  for (int k = 0; k < 3; k++) {
    m[k] = MemberArrays{};
    AllocateMemberArrays(&m[k], sets[k], "test");
  }
  GlobalParameters o = EnsembleOptions();
  for (int round = 0; round < 2; round++)
    for (int k : {0, 1, 2}) {
      SCOPED_TRACE("set " + std::to_string(k) + " round " + std::to_string(round));
      LearnerModel model{};
      ASSERT_TRUE(TrainTreeMemberOnColumns(&o, LEARNER_DT_ID3, m[k], sets[k], &model));
      EXPECT_EQ(TakeTree(o, LEARNER_DT_ID3, &model, 2, F),
                TrainOnRows(o, LEARNER_DT_ID3, m[k], sets[k]));
      if (round == 1) FreeMemberArrays(&m[k]);
    }
}

namespace {

// Columns without NaN for weighted members: ordinal, fine steps, a rare binary
// value among zeros, many values among zeros, a default of 0.25 (an index with
// entries where the set is sparse enough), and a constant.
TreeData WeightedColumns(int n, unsigned seed, int C) {
  return DrawnColumns(n, seed, [C](FixtureDraws &draw, int, std::vector<double> &r) {
    r.push_back(static_cast<double>(draw.Next(5)));
    r.push_back(static_cast<double>(draw.Next(300)) * 0.01);
    r.push_back(draw.Next(6) == 0 ? 1.0 : 0.0);
    r.push_back(draw.Next(5) == 0 ? static_cast<double>(draw.Next(40)) * 0.1 - 2.0 : 0.0);
    r.push_back(draw.Next(5) == 0 ? static_cast<double>(draw.Next(4)) : 0.25);
    r.push_back(-3.0);
    const int y = (r[0] + r[2] > 2.5 ? 1 : 0) + (r[3] > 0.5 || r[4] > 1.5 ? 1 : 0);
    return (y + (draw.Next(6) == 0 ? 1 : 0)) % C;
  });
}

// Columns where most instances share a value, without NaN: the index lists the
// other entries, which the nodes of weighted members read once (the node scan).
TreeData FrequentWeightedColumns(int n, unsigned seed, int C) {
  return DrawnColumns(n, seed, [C](FixtureDraws &draw, int i, std::vector<double> &r) {
    r.push_back(draw.Next(6) == 0 ? 1.0 : 0.0);
    r.push_back(draw.Next(5) == 0 ? static_cast<double>(draw.Next(40)) * 0.1 - 2.0 : 0.0);
    r.push_back(draw.Next(5) == 0 ? static_cast<double>(draw.Next(4)) : 0.25);
    r.push_back(draw.Next(4) == 0 ? -2.0 : 3.0);
    r.push_back(draw.Next(7) == 0 ? static_cast<double>(i) * 0.01 : 0.0);
    r.push_back(-3.0);
    const int y = (r[0] > 0.5 ? 1 : 0) + (r[1] > 0.5 || r[3] < 0.0 ? 1 : 0);
    return (y + (draw.Next(7) == 0 ? 1 : 0)) % C;
  });
}

}  // namespace

// Members trained with instance weights (Wagging's Poisson weights, zeros among
// them) are the learner interface's members: every tree learner, dense and sparse
// rows, a feature mask, an instance mask, node weights that stay one per node
// (the default) or follow the boosting rule inside the tree, weights without
// mass (an unweighted tree), and nodes that read their rows' entries once. A set
// with NaN is left to the learner interface.
TEST(TrainWeightedTreeMemberOnColumns, GivesTheMembersOfTheRows) {
  for (int C : {2, 3})
    for (bool frequent : {false, true}) {
      TreeData d = frequent ? FrequentWeightedColumns(C == 2 ? 110 : 95, C == 2 ? 13u : 14u, C)
                            : WeightedColumns(C == 2 ? 90 : 75, C == 2 ? 11u : 12u, C);
      dt_sparse_node_scan = frequent ? 2 : 1;
      const int n = d.n(), F = d.features();
      std::vector<int> subset(n, 1), mask(F, 1);
      subset[4] = 0;
      mask[1] = 0;
      std::vector<double> poisson(n), none(n, 0.0);
      FixtureDraws draw{31};
      for (int i = 0; i < n; i++) poisson[i] = static_cast<double>(draw.Next(4));
      for (bool sparse : {false, true}) {
        for (const int *features :
             {static_cast<const int *>(nullptr), static_cast<const int *>(mask.data())}) {
          const EnsembleSet s = SetOf(d, C, sparse, features ? subset.data() : nullptr, features);
          MemberArrays m{};
          AllocateMemberArrays(&m, s, "test");
          for (int method :
               {static_cast<int>(ENSEMBLES_NOBOOST), static_cast<int>(ENSEMBLES_ADABOOST)})
            for (const double *weights : {poisson.data(), none.data()})
              for (int base :
                   {LEARNER_DT_ACCURACY, LEARNER_DT_CART, LEARNER_DT_C4_5, LEARNER_DT_ID3}) {
                SCOPED_TRACE(std::to_string(base) + (frequent ? " frequent" : "") + " classes " +
                             std::to_string(C) + " method " + std::to_string(method) +
                             (sparse ? " sparse" : " dense") + (features ? " masked" : "") +
                             (weights == none.data() ? " no mass" : ""));
                GlobalParameters o = EnsembleOptions();
                o.ibt_ensemble_method = method;
                o.ibt_alpha_method = method;
                // The boosting rule inside the tree draws fresh weights at times: both
                // roads start from the same generator state.
                MemberRandomState state;
                SeedMemberRandomState(&state, 5);
                MemberRandomScope scope(&state);
                LearnerModel model{};
                ASSERT_TRUE(TrainWeightedTreeMemberOnColumns(&o, base, m, s, weights, &model));
                const std::string columns = TakeTree(o, base, &model, C, F);
                const long next = RandomDraw();
                SeedMemberRandomState(&state, 5);
                EXPECT_GT(columns.size(), 150u);
                EXPECT_EQ(columns, TrainOnRows(o, base, s.data, s.n, s.labels, s.sparse, s.subset,
                                               s, weights));
                EXPECT_EQ(next, RandomDraw());
              }
          FreeMemberArrays(&m);
        }
      }
      dt_sparse_node_scan = 1;
    }
  TreeData with_nan = MixedColumns(40, 6);
  const EnsembleSet s = {
      with_nan.data(), with_nan.n(), with_nan.labels.data(), with_nan.features(), 3, nullptr,
      nullptr,         nullptr};
  MemberArrays m{};
  AllocateMemberArrays(&m, s, "test");
  std::vector<double> weights(with_nan.n(), 1.0);
  GlobalParameters o = EnsembleOptions();
  LearnerModel model{};
  // Again once the thread has looked for NaN in this index (and had found none in
  // the indexes before it).
  for (int again = 0; again < 2; again++) {
    EXPECT_FALSE(TrainWeightedTreeMemberOnColumns(&o, LEARNER_DT_ID3, m, s, weights.data(), &model));
    EXPECT_EQ(model.dt, nullptr);
  }
  FreeMemberArrays(&m);
}

// An index of the training set extended by rows of a round's own (between two
// rows, some equal to a row's values, some NaN, one next to a row's value) is the index of all the
// rows together, and the members grown over it, handed to the member arrays, are the members of the
// rows: dense columns of many values, few values and mostly one.
TEST(ExtendDTColumns, IndexesTheAddedRowsAsTheWholeSet) {
  for (bool frequent : {false, true}) {
    SCOPED_TRACE(frequent ? "frequent values" : "mixed columns");
    TreeData d = frequent ? FrequentValueColumns(70, 31) : MixedColumns(60, 32);
    // More added rows than one band of the copy into columns.
    const int n = d.n(), F = d.features(), C = frequent ? 2 : 3, added = 70;
    std::vector<std::vector<double>> extra(added, std::vector<double>(F));
    for (int t = 0; t < added; t++)
      for (int f = 0; f < F; f++) {
        const double a = d.rows[(7 * t) % n][f], b = d.rows[(11 * t + 3) % n][f];
        extra[t][f] = t % 5 == 0 ? a : t % 11 == 4 && f == 1 ? NAN : a + 0.37 * (b - a);
        // A new value next to one of base's: no cut falls strictly between them.
        if (t == 7 && f == 1) {
          const double up = std::nextafter(a, INFINITY), down = std::nextafter(a, -INFINITY);
          extra[t][f] = (a + up) * 0.5 < up ? down : up;
        }
      }
    std::vector<double *> joined(d.pointers), extra_rows;
    std::vector<int> labels(d.labels);
    for (int t = 0; t < added; t++) {
      extra_rows.push_back(extra[t].data());
      joined.push_back(extra[t].data());
      labels.push_back(t % C);
    }
    DTColumns *base = BuildDTColumns(d.data(), n, F, nullptr, nullptr);
    DTColumns *extended = ExtendDTColumns(base, extra_rows.data(), added);
    DTColumns *whole = BuildDTColumns(joined.data(), n + added, F, nullptr, nullptr);
    ASSERT_NE(extended, nullptr);
    ASSERT_EQ(extended->n, n + added);
    ASSERT_EQ(extended->n_columns, whole->n_columns);
    int cuts_outside = 0;
    for (int j = 0; j < whole->n_columns; j++) {
      ASSERT_EQ(extended->n_distinct[j], whole->n_distinct[j]) << j;
      EXPECT_EQ(extended->cuts_inside[j], whole->cuts_inside[j]) << j;
      cuts_outside += whole->cuts_inside[j] == 0;
      for (int r = 0; r < whole->n_distinct[j]; r++)
        EXPECT_EQ(extended->values[extended->first_value[j] + r],
                  whole->values[whole->first_value[j] + r]);
      for (int i = 0; i < n + added; i++)
        EXPECT_EQ(extended->rank[static_cast<long>(j) * (n + added) + i],
                  whole->rank[static_cast<long>(j) * (n + added) + i])
            << j << " " << i;
    }
    EXPECT_GT(cuts_outside, 0);
    // The entries, where base lists them, are every instance's ranks off the
    // column defaults, columns ascending, with their slots.
    ASSERT_EQ(extended->default_rank != nullptr, base->default_rank != nullptr);
    if (extended->default_rank) {
      for (int i = 0; i < n + added; i++) {
        long e = extended->entry_start[i];
        for (int j = 0; j < extended->n_columns; j++) {
          const int r = extended->rank[static_cast<long>(j) * (n + added) + i];
          if (r == extended->default_rank[j]) continue;
          ASSERT_LT(e, extended->entry_start[i + 1]) << i;
          EXPECT_EQ(extended->entry_column[e], j);
          EXPECT_EQ(extended->entry_rank[e], r);
          EXPECT_EQ(extended->entry_slot[e], extended->first_value[j] + j + r);
          e++;
        }
        EXPECT_EQ(e, extended->entry_start[i + 1]) << i;
      }
    }
    FreeDTColumns(whole);

    const EnsembleSet s = {joined.data(), n + added, labels.data(), F, C,
                           nullptr,       nullptr,   nullptr};
    MemberArrays m{};
    AllocateMemberArrays(&m, s, "test");
    GiveMemberColumns(m, s, extended);
    std::vector<double> cdf(n + added);
    for (int i = 0; i < n + added; i++) cdf[i] = i + 1.0 + (i >= n ? 2.0 * (i - n + 1) : 0.0);
    MemberRandomState state;
    SeedMemberRandomState(&state, 5);
    MemberRandomScope scope(&state);
    for (int round = 0; round < 3; round++) {
      if (round > 0) DrawMemberArrays(&m, s, cdf.data());
      for (int base_learner : {LEARNER_DT_ACCURACY, LEARNER_DT_ID3}) {
        SCOPED_TRACE(std::to_string(base_learner) + " round " + std::to_string(round));
        GlobalParameters o = EnsembleOptions();
        LearnerModel model{};
        ASSERT_TRUE(TrainTreeMemberOnColumns(&o, base_learner, m, s, &model));
        EXPECT_EQ(TakeTree(o, base_learner, &model, C, F), TrainOnRows(o, base_learner, m, s));
      }
    }
    FreeMemberArrays(&m);
    FreeDTColumns(base);
  }
}

// The answers kept from a member's growth through the index are the answers the
// learner interface gives every instance (classes and normalised scores), on the
// set itself and on the first instances of an extended set; a member trained by
// another road gets the interface's answers; whether the member's classes were
// found through the index's int ranks or its 16-bit ones.
TEST(KeptMemberAnswers, AreTheMembersAnswers) {
  TreeData d = MixedColumns(60, 41);
  const int n = d.n(), F = d.features(), C = 3;
  const EnsembleSet s = {d.data(), n, d.labels.data(), F, C, nullptr, nullptr, nullptr};
  // The set's index holds 16-bit ranks, which the member's classes can be read by.
  DTColumns *index = BuildDTColumns(d.data(), n, F, nullptr, nullptr);
  ASSERT_NE(index->narrow_rank, nullptr);
  FreeDTColumns(index);
  std::vector<double> cdf(n);
  for (int i = 0; i < n; i++) cdf[i] = i + 1.0;
  MemberArrays m{};
  AllocateMemberArrays(&m, s, "test");
  MemberRandomState state;
  SeedMemberRandomState(&state, 9);
  MemberRandomScope scope(&state);
  DrawMemberArrays(&m, s, cdf.data());
  GlobalParameters o = EnsembleOptions();
  const EnsembleSet first = {d.data(), n - 10, d.labels.data(), F, C, nullptr, nullptr, nullptr};
  for (int road = 0; road < 3; road++) {
    tree_members_classify_narrow_ranks = road != 2;
    LearnerModel model{};
    TrainMember(&o, LEARNER_DT_ID3, m, s, &model, road == 1 ? cdf.data() : nullptr);
    for (const EnsembleSet *set : {&s, &first}) {
      std::vector<int> kept(set->n), asked(set->n);
      std::vector<double> kept_scores(set->n * C), asked_scores(set->n * C);
      KeptMemberAnswers(&o, LEARNER_DT_ID3, &model, m, *set, kept.data(), kept_scores.data());
      MemberAnswers(&o, LEARNER_DT_ID3, &model, *set, asked.data(), asked_scores.data());
      EXPECT_EQ(kept, asked) << road;
      EXPECT_EQ(kept_scores, asked_scores) << road;
    }
    ClassifierFree(&o, &model, LEARNER_DT_ID3, C, F, nullptr);
  }
  tree_members_classify_narrow_ranks = true;
  FreeMemberArrays(&m);
}

// A member trained on drawn sources is the member of the arrays filled from the
// same draws with the classes given (DrawMemberArrays, classes, TrainMember), with
// the same classes kept and the same next draw: dense and sparse rows, an instance
// mask, and a learner that does not grow over the index, whose entries are then
// filled; the held instances listed in the thread's buffers or in vectors.
TEST(TrainDrawnMember, GivesTheMemberOfTheFilledArrays) {
  TreeData d = MixedColumns(70, 23);
  const int n = d.n(), F = d.features(), C = 2;
  std::vector<int> coded(n), subset(n);
  for (int i = 0; i < n; i++) {
    coded[i] = d.labels[i] == 1 ? 1 : 0;
    subset[i] = i % 7 != 3;
  }
  std::vector<double> cdf(n);
  for (int i = 0; i < n; i++) cdf[i] = (i ? cdf[i - 1] : 0.0) + 1.0 + (i % 5 == 0 ? 3.0 : 0.0);
  GlobalParameters o = EnsembleOptions();
  for (int base : {LEARNER_DT_ID3, LEARNER_DT_CART, LEARNER_NBC})
    for (bool sparse : {false, true})
      for (bool masked : {false, true}) {
        SCOPED_TRACE(std::to_string(base) + (sparse ? " sparse" : " dense") +
                     (masked ? " masked" : ""));
        const EnsembleSet s = SetOf(d, C, sparse, masked ? subset.data() : nullptr, nullptr);
        std::string roads[3];
        for (int road = 0; road < 3; road++) {
          tree_members_list_held_in_place = road != 2;
          MemberArrays m{};
          AllocateMemberArrays(&m, s, "test");
          MemberRandomState state;
          SeedMemberRandomState(&state, 17);
          MemberRandomScope scope(&state);
          LearnerModel model{};
          if (road == 0) {
            DrawMemberArrays(&m, s, cdf.data());
            for (int k = 0; k < m.n; k++) m.labels[k] = coded[m.source[k]];
            TrainMember(&o, base, m, s, &model, nullptr);
          } else {
            DrawMemberSources(&m, s, cdf.data());
            TrainDrawnMember(&o, base, &m, s, coded.data(), &model);
          }
          std::string &text = roads[road];
          if (const int *kept = KeptMemberClasses(m, s, &model))
            for (int i = 0; i < n; i++) text += std::to_string(kept[i]);
          text += " next " + std::to_string(RandomIndex(0, 1000)) + " ";
          if (base == LEARNER_NBC) {
            // Filled entries: each the row, class and mask entry of its source.
            for (int k = 0; k < m.n; k++) {
              const int i = m.source[k];
              EXPECT_EQ(m.data[k], s.data[i]);
              EXPECT_EQ(m.labels[k], coded[i]);
              if (masked) {
                EXPECT_EQ(m.subset[k], subset[i]);
              }
            }
            std::vector<int> classes(n);
            MemberAnswers(&o, base, &model, s, classes.data(), nullptr);
            for (int c : classes) text += std::to_string(c);
            ClassifierFree(&o, &model, base, C, F, nullptr);
          } else {
            text += TakeTree(o, base, &model, C, F);
          }
          FreeMemberArrays(&m);
        }
        tree_members_list_held_in_place = true;
        EXPECT_GT(roads[0].size(), 75u);
        EXPECT_EQ(roads[0], roads[1]);
        EXPECT_EQ(roads[0], roads[2]);
      }
}

// The leaves a growth hands back for its rows, and a walk holding each node's
// instances as bits, give each instance the leaf the list walk gives it: dense
// rows with NaN and sparse rows, int and 16-bit ranks, samples holding every
// instance, about two thirds of them, or a few (small nodes); sets of two and
// three words of instances, the last one part full.
TEST(ClassifyIndexedSet, GrowthLeavesAndBitsGiveTheListsLeaves) {
  for (bool frequent : {false, true}) {
    TreeData d = frequent ? FrequentValueColumns(200, 8) : MixedColumns(150, 3);
    const int n = d.n(), F = d.features(), C = frequent ? 2 : 3;
    DTColumns *index = frequent
                           ? BuildDTColumns(d.sparse_pointers.data(), n, F,
                                            d.index_pointers.data(), nullptr)
                           : BuildDTColumns(d.data(), n, F, nullptr, nullptr);
    ASSERT_NE(index->narrow_rank, nullptr);
    std::vector<int> instance(n);
    for (int i = 0; i < n; i++) instance[i] = i;
    FixtureDraws draw{5};
    for (int sample = 0; sample < 3; sample++) {
      std::vector<int> count(n, 1);
      if (sample > 0)
        for (int i = 0; i < n; i++)
          count[i] = sample == 1 ? static_cast<int>(draw.Next(3)) : (draw.Next(9) == 0) * 2;
      for (int criterion : {kSplitGini, kSplitGainRatio}) {
        SCOPED_TRACE(std::to_string(frequent) + " sample " + std::to_string(sample) +
                     " criterion " + std::to_string(criterion));
        GlobalParameters o = EnsembleOptions();
        std::vector<const DTNode *> row_leaf(n, nullptr);
        DTNode *tree = DecisionTreeTrainOnColumnsWithLeaves(&o, index, n, instance.data(),
                                                            d.labels.data(), count.data(), nullptr,
                                                            C, criterion, nullptr, row_leaf.data());
        DTNode *plain = DecisionTreeTrainOnMaskedColumns(&o, index, n, instance.data(),
                                                         d.labels.data(), count.data(), nullptr, C,
                                                         criterion, nullptr);
        std::string grown, asked;
        AppendExact(tree, C, &grown);
        AppendExact(plain, C, &asked);
        EXPECT_EQ(grown, asked);
        EXPECT_GT(grown.size(), 300u);
        for (bool narrow : {false, true}) {
          tree_members_classify_narrow_ranks = narrow;
          tree_members_classify_by_bits = false;
          std::vector<int> classes(n, -2), other(n, -2);
          std::vector<const DTNode *> leaves(n), other_leaves(n);
          ClassifyIndexedSet(tree, index, classes.data(), leaves.data());
          int known = 0;
          for (int i = 0; i < n; i++) {
            if (row_leaf[i] == nullptr) continue;
            known++;
            EXPECT_EQ(row_leaf[i], leaves[i]) << i;
          }
          EXPECT_GT(known, 0);
          // 0: bits; 1: the growth's leaves, the rest as lists; 2: the growth's
          // leaves, the rest as bits; 3: bits, a leaf's instances listed first.
          for (int road = 0; road < 4; road++) {
            tree_members_classify_by_bits = road != 1;
            tree_members_leaf_words_stored = road != 3;
            if (road == 0 || road == 3)
              ClassifyIndexedSet(tree, index, other.data(), other_leaves.data());
            else
              ClassifyIndexedSetFromRows(tree, index, n, instance.data(), row_leaf.data(),
                                         other.data(), other_leaves.data());
            EXPECT_EQ(other, classes) << road << " " << narrow;
            EXPECT_EQ(other_leaves, leaves) << road << " " << narrow;
          }
        }
        tree_members_classify_narrow_ranks = true;
        tree_members_classify_by_bits = true;
        tree_members_leaf_words_stored = true;
        FreeDecisionTree(tree);
        FREE(tree);
        FreeDecisionTree(plain);
        FREE(plain);
      }
    }
    FreeDTColumns(index);
  }
}

// The second class score of a leaf is LeafScores' to the bit: sums above and
// below the normalisation floor, zeros, and counts rather than frequencies.
TEST(TwoClassLeafScores, AreTheSecondLeafScores) {
  const double cases[][2] = {{0.3, 0.7},   {0.1, 0.2},  {3.0, 1.0},  {0.0, 0.0},
                             {2e-5, 3e-5}, {1e-4, 0.0}, {0.0, 1e-4}, {1.0 / 3, 1e-17},
                             {-0.5, 0.25}, {5e-5, 5e-5}};
  const int n = sizeof cases / sizeof cases[0];
  std::vector<std::vector<double>> probabilities(n);
  std::vector<DTNode> leaves(n);
  std::vector<const DTNode *> listed(n);
  for (int i = 0; i < n; i++) {
    probabilities[i] = {cases[i][0], cases[i][1]};
    leaves[i] = DTNode{};
    leaves[i].leaf = 1;
    leaves[i].node_class = 1;
    leaves[i].probabilities = probabilities[i].data();
    listed[i] = &leaves[i];
  }
  std::vector<double> p(n);
  TwoClassLeafScores(listed.data(), n, p.data());
  for (int i = 0; i < n; i++) {
    double v[2];
    LeafScores(&leaves[i], 2, v);
    EXPECT_EQ(memcmp(&p[i], &v[1], sizeof v[1]), 0) << cases[i][0] << " " << cases[i][1];
  }
}

// The voting ensembles that answer rows together (FilterBoost, AdaBoost.ERP,
// the AdaBoost loop, FloatBoost, the minority boosts, RBBoost, Bagging, BBOB,
// FlexBoost, A-Bagging, LocalBoost, Wagging, ExtremeBoost) give each row the class
// and two-class score, to the bit, that it gets alone: tree members over dense and
// sparse rows, and a member learner the rows together pass over (naive Bayes).
TEST(TreeMemberClassesOfRows, GiveEachRowsOwnAnswer) {
  TreeData d = MixedColumns(90, 31);
  const int n = d.n(), F = d.features();
  for (int i = 0; i < n; i++) d.labels[i] = (d.labels[i] + (i % 7 == 0)) % 2;
  for (int learner :
       {LEARNER_FILTERBOOST, LEARNER_ADABOOST_ERP, LEARNER_ADABOOST, LEARNER_MULTIBOOST,
        LEARNER_FLOATBOOST, LEARNER_CUSBOOST, LEARNER_MPSUBOOST, LEARNER_ASYMBC, LEARNER_RBBOOST,
        LEARNER_BAGGING, LEARNER_BBOB, LEARNER_FLEXBOOST, LEARNER_A_BAGGING, LEARNER_LOCALBOOST,
        LEARNER_WAGGING, LEARNER_EXTREMEBOOST, LEARNER_EXTREMEBOOSTC})
    for (int base : {LEARNER_DT_ID3, LEARNER_DT_CART, LEARNER_NBC})
      for (bool sparse : {false, true}) {
        // The minority boosts and RBBoost take dense rows only.
        const bool dense_only = learner == LEARNER_CUSBOOST || learner == LEARNER_MPSUBOOST ||
                                learner == LEARNER_ASYMBC || learner == LEARNER_RBBOOST;
        if (sparse && dense_only) continue;
        // Wagging weighs its members' instances: trees only.
        if (learner == LEARNER_WAGGING && base == LEARNER_NBC) continue;
        SCOPED_TRACE(std::to_string(learner) + " " + std::to_string(base) +
                     (sparse ? " sparse" : " dense"));
        GlobalParameters o = EnsembleOptions();
        o.multi_classifier_base_learner = base;
        o.ensemble_size = 9;
        o.filterboost_maximum_size = 9;
        o.filterboost_cn = 40;
        o.filterboost_mt = 60;
        double **rows = sparse ? d.sparse_pointers.data() : d.data();
        int **index = sparse ? d.index_pointers.data() : nullptr;
        srandom(29);
        LearnerModel model{};
        void *ensemble = nullptr;
        ClassifierTraining(&o, learner, rows, n, d.labels.data(), F, 2, index, nullptr, nullptr,
                           true, &model, &ensemble, nullptr);
        // Row by row; rows together, a row at a time; rows together side by side.
        std::string roads[3];
        for (int together = 0; together < 3; together++) {
          tree_members_answer_rows_together = together != 0;
          tree_members_walk_rows_side_by_side = together == 2;
          std::vector<int> classes(n, -7);
          std::vector<double> scores(n, -7.0);
          Classifier2ClassOutputsOfRows(&o, learner, rows, index, n, F, 2, nullptr, rows, n,
                                        d.labels.data(), nullptr, &model, scores.data(),
                                        classes.data(), index, &ensemble);
          char buffer[64];
          for (int i = 0; i < n; i++) {
            snprintf(buffer, sizeof buffer, "%d %a\n", classes[i], scores[i]);
            roads[together] += buffer;
          }
        }
        tree_members_answer_rows_together = true;
        EXPECT_EQ(roads[0], roads[1]);
        EXPECT_EQ(roads[0], roads[2]);
        EXPECT_NE(roads[0].find("0 "), std::string::npos);
        EXPECT_NE(roads[0].find("1 "), std::string::npos);
        ClassifierFree(&o, &model, learner, 2, F, &ensemble);
      }
}

// Guided draws of member sources stepped from a member's generator in place, or
// taken from runs of its draws, are those drawn call by call: the same sources
// and the same next draw, over samples that end inside a run and cross runs.
TEST(DrawMemberSources, SteppedDrawsAreTheCalledOnes) {
  const int n = 301;
  std::vector<double> cdf(n);
  for (int i = 0; i < n; i++) cdf[i] = (i ? cdf[i - 1] : 0.0) + (i % 9 == 0 ? 4.5 : 0.25 * (i % 4));
  TreeData d = MixedColumns(n, 5);
  const EnsembleSet s = SetOf(d, 2, false, nullptr, nullptr);
  std::string roads[3];
  for (int road = 0; road < 3; road++) {
    member_sources_step_draws = road != 0;
    member_sources_draw_in_runs = road == 2;
    MemberRandomState state;
    SeedMemberRandomState(&state, 41);
    MemberRandomScope scope(&state);
    for (int size : {2 * n + 5, 7, 256, 1}) {
      MemberArrays m{};
      AllocateMemberSample(&m, s, size, "test");
      MemberRoulette r;
      ReadyMemberRoulette(&r, s, cdf.data());
      ASSERT_TRUE(r.guided);
      for (int round = 0; round < 3; round++) {
        DrawMemberSources(&m, r);
        for (int k = 0; k < m.n; k++) roads[road] += std::to_string(m.source[k]) + " ";
      }
      roads[road] += "next " + std::to_string(RandomDraw()) + " ";
      FreeMemberArrays(&m);
    }
  }
  member_sources_step_draws = true;
  member_sources_draw_in_runs = true;
  EXPECT_EQ(roads[0], roads[1]);
  EXPECT_EQ(roads[0], roads[2]);
}

// A guide's place of a uniform value is the same whether its band starts from
// the product by the inverse width or from the quotient, and whether its
// stretch's first sums are compared at once or bisected, and is the first sum
// not below the drawn point: sums with long flat runs, steep jumps and zeros,
// many light places crowding one band, and of a subnormal total, values on and
// next to the band edges and the ends.
TEST(SumsGuide, BandByProductGivesTheQuotientsPlace) {
  const std::vector<std::vector<double>> weights = {
      {1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0},
      {0.0, 0.0, 5.0, 1e-9, 0.0, 3.0, 0.1, 0.0},
      {1e-12, 1e12, 1e-12, 1.0, 7.0, 0.0, 0.0, 2.5, 1.0 / 3, 1.0 / 7, 0.3},
      // A width whose inverse is not finite.
      {5e-324, 1e-323, 0.0, 2e-323},
      // Light places crowding the bands of heavy ones.
      {1e-9, 2e-9, 1e-9, 1e-9, 3e-9, 1e-9, 1e-9, 1e-9, 5.0, 1e-9, 1e-9, 1e-9, 1e-9, 1e-9, 4.0,
       1e-9, 0.0, 1e-9}};
  for (const auto &w : weights) {
    const int n = static_cast<int>(w.size());
    std::vector<double> cdf(n);
    for (int i = 0; i < n; i++) cdf[i] = (i ? cdf[i - 1] : 0.0) + w[i];
    SumsGuide guide;
    ASSERT_TRUE(guide.Build(cdf.data(), n));
    std::vector<double> values = {-1.0 / 2147483647.0, 0.0, 2147483646.0 / 2147483647.0};
    for (int b = 0; b <= n; b++)
      for (double edge : {b * guide.width / cdf[n - 1], (b * guide.width) * (1.0 / cdf[n - 1])}) {
        // (Not finite where the total is subnormal.)
        if (!std::isfinite(edge) || edge > 1.0) continue;
        for (double u = std::nextafter(std::nextafter(edge, -1.0), -1.0);
             u <= std::nextafter(std::nextafter(edge, 2.0), 2.0); u = std::nextafter(u, 2.0))
          values.push_back(u);
      }
    for (int k = 0; k < 2000; k++) values.push_back((k * 7919 % 2000) / 2000.0 + k * 1e-9);
    // On and next to every sum, light or heavy.
    for (int i = 0; i < n; i++) {
      const double u = cdf[i] / cdf[n - 1];
      if (std::isfinite(u))
        for (double v : {std::nextafter(u, -1.0), u, std::nextafter(u, 2.0)}) values.push_back(v);
    }
    for (double u : values) {
      const double x = u * cdf[n - 1];
      const int first = static_cast<int>(std::lower_bound(cdf.begin(), cdf.end(), x) - cdf.begin());
      for (int road = 0; road < 4; road++) {
        sums_guide_band_by_product = road & 1;
        sums_guide_scans_stretch = road & 2;
        EXPECT_EQ(guide.Place(u), std::min(first, n - 1)) << u << " " << road;
      }
    }
    sums_guide_band_by_product = true;
    sums_guide_scans_stretch = true;
  }
}

// The learners voting with MarginBoostOutput, and sBoost-1, give each row, answered together
// with the other rows, the class and two-class score, to the bit, that it gets
// alone: tree members over dense and sparse rows, and a member learner the rows
// together pass over (naive Bayes).
TEST(TreeMemberProbabilitiesOfRows, GiveEachRowsOwnAnswer) {
  TreeData d = MixedColumns(90, 37);
  const int n = d.n(), F = d.features();
  for (int i = 0; i < n; i++) d.labels[i] = (d.labels[i] + (i % 7 == 0)) % 2;
  for (int learner : {LEARNER_MARGINBOOST, LEARNER_JOUSBOOSTOS, LEARNER_JOUSBOOSTUS,
                      LEARNER_SMOOTHBOOST, LEARNER_EPIBOOST, LEARNER_LIUBOOST, LEARNER_DBUBOOST,
                      LEARNER_TLUSBOOST, LEARNER_M_ADABOOST, LEARNER_SSADABOOST,
                      LEARNER_SBOOST_1})
    for (int base : {LEARNER_DT_C4_5, LEARNER_DT_ACCURACY, LEARNER_NBC})
      for (bool sparse : {false, true}) {
        SCOPED_TRACE(std::to_string(learner) + " " + std::to_string(base) +
                     (sparse ? " sparse" : " dense"));
        GlobalParameters o = EnsembleOptions();
        o.multi_classifier_base_learner = base;
        o.ensemble_size = 9;
        double **rows = sparse ? d.sparse_pointers.data() : d.data();
        int **index = sparse ? d.index_pointers.data() : nullptr;
        srandom(31);
        LearnerModel model{};
        void *ensemble = nullptr;
        ClassifierTraining(&o, learner, rows, n, d.labels.data(), F, 2, index, nullptr, nullptr,
                           true, &model, &ensemble, nullptr);
        // Row by row; rows together, a row at a time; rows together side by side.
        std::string roads[3];
        for (int together = 0; together < 3; together++) {
          tree_members_give_probabilities_of_rows = together != 0;
          tree_members_walk_probabilities_side_by_side = together == 2;
          std::vector<int> classes(n, -7);
          std::vector<double> scores(n, -7.0);
          Classifier2ClassOutputsOfRows(&o, learner, rows, index, n, F, 2, nullptr, rows, n,
                                        d.labels.data(), nullptr, &model, scores.data(),
                                        classes.data(), index, &ensemble);
          char buffer[64];
          for (int i = 0; i < n; i++) {
            snprintf(buffer, sizeof buffer, "%d %a\n", classes[i], scores[i]);
            roads[together] += buffer;
          }
        }
        tree_members_give_probabilities_of_rows = true;
        EXPECT_EQ(roads[0], roads[1]);
        EXPECT_EQ(roads[0], roads[2]);
        EXPECT_NE(roads[0].find("0 "), std::string::npos);
        EXPECT_NE(roads[0].find("1 "), std::string::npos);
        ClassifierFree(&o, &model, learner, 2, F, &ensemble);
      }
}
