// FeatureBoost: masks, alphas, refusals, and training rows that stay untouched
// while several trainings share them across threads.
#include "ensembles/featureboost.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/random.h"
#include "ensemble-fixtures.h"
#include "support/test-support.h"
#include "trees/decision-tree.h"
#include "trees/tree-fixtures.h"

namespace {

FeatureBoostEnsemble *Train(const GlobalParameters &o, SmallSet &d, const int *labels = nullptr,
                            const int *subset = nullptr) {
  return TrainFeatureBoostEnsemble(&o, d.F, d.Rows(), d.n, labels ? labels : d.Labels(), d.C,
                                   nullptr, subset);
}

void Release(const GlobalParameters &o, FeatureBoostEnsemble *e, int C, int F) {
  void *slot = e;
  FreeFeatureBoostSlot(&slot, &o, C, F);
}

// Every marginal rate (to the last bit, with its k), the members (every node to
// the last bit), alphas, masks and answers of a training, and the next draws.
std::string RecordTraining(const GlobalParameters &o, SmallSet &d, bool member_state,
                           bool *shared) {
  static std::string *rates;
  std::string marginal;
  rates = &marginal;
  featureboost_marginal_hook = [](int k, double rate) {
    char text[48];
    snprintf(text, sizeof text, "%d:%a ", k, rate);
    *rates += text;
  };
  srandom(31);
  MemberRandomState state;
  SeedMemberRandomState(&state, 31);
  MemberRandomScope scope(member_state ? &state : nullptr);
  FeatureBoostEnsemble *e = Train(o, d);
  *shared = e->shared != 0;
  std::string out;
  char buffer[64];
  for (int t = 0; t < e->T; t++) {
    AppendExact(static_cast<const DTNode *>(e->bcs[t].dt), d.C, &out);
    snprintf(buffer, sizeof buffer, " %a ", e->alpha[t]);
    out += buffer;
    for (int j = 0; j < d.F; j++) out += static_cast<char>('0' + e->subspace[t][j]);
    out += '\n';
  }
  for (int i = 0; i < d.n; i++) {
    double p[3];
    const int c = FeatureBoostOutput(&o, e, d.rows[i], d.F, d.C, nullptr, d.Rows(), d.n,
                                     d.Labels(), nullptr, d.labels[i], nullptr, p);
    snprintf(buffer, sizeof buffer, "%d %a %a %a\n", c, p[0], p[1], p[2]);
    out += buffer;
  }
  for (int k = 0; k < 40; k++) {
    snprintf(buffer, sizeof buffer, "%ld ", RandomDraw());
    out += buffer;
  }
  Release(o, e, d.C, d.F);
  featureboost_marginal_hook = nullptr;
  return marginal + "\n" + out;
}

// Twelve instances of three classes over eight features: two informative, six
// of noise, so the feature weights have something to tell apart.
SmallSet EightFeatures() {
  SmallSet base = ThreeClasses();
  std::vector<std::vector<double>> rows;
  for (int i = 0; i < base.n; i++) {
    std::vector<double> r = base.values[i];
    for (int j = 0; j < 6; j++) r.push_back(((i * 7 + j * 13) % 11) / 4.0);
    rows.push_back(r);
  }
  return SmallSet(rows, base.labels, 3);
}

// Feature weights to roulette over: one place, runs of places of no weight,
// places far finer than a bucket, a leading 0, one place holding almost all the
// weight, and as many places as enron's features with runs of empty ones.
std::vector<std::vector<double>> RouletteWeights() {
  std::vector<std::vector<double>> weights = {
      {1.0},
      {0.0, 0.0, 3.0, 0.0, 0.0, 0.0, 1.0, 0.0},
      {1e-12, 2e-12, 0.0, 1e-12, 5.0, 1e-12, 0.0, 0.0, 1e-12, 1.0}};
  std::vector<double> many;
  for (int j = 0; j < 1001; j++)
    many.push_back(j % 7 == 0 || (j > 500 && j < 520) ? 0.0 : (j % 13 == 0 ? 2.5 : 1e-3 * j));
  weights.push_back(many);
  return weights;
}

std::vector<double> RunningSumsOf(const std::vector<double> &w, double *sum) {
  std::vector<double> cdf(w.size());
  *sum = 0.0;
  for (size_t j = 0; j < w.size(); j++) cdf[j] = *sum += w[j];
  return cdf;
}

// Sets a road's switch, a bool or an int one (the other absent).
void SwitchRoad(bool *road, int *numbered, bool on) {
  if (road) *road = on;
  if (numbered) *numbered = on;
}

}  // namespace

// One member: the record holds member 0 alone, mask all ones, and a perfect
// member gets "Boosting maximum alpha". A member wrong on every instance (trained
// on none of them, answering class 0 on a set of class 1) gets the minimum.
TEST(FeatureBoostTest, FirstMemberAndAlphaBounds) {
  SmallSet d = ThreeClasses();
  GlobalParameters o = EnsembleOptions();
  o.ensemble_size = 1;
  FeatureBoostEnsemble *e = Train(o, d);
  ASSERT_EQ(e->T, 1);
  EXPECT_EQ(e->subspace[0][0] + e->subspace[0][1], 2);
  EXPECT_EQ(e->alpha[0], o.boosting_maximum_alpha);
  Release(o, e, d.C, d.F);

  SmallSet ones = OnLine({0.3, 1.2, 2.4}, {1, 1, 1}, 2);
  const std::vector<int> none(3, 0);
  e = Train(o, ones, nullptr, none.data());
  EXPECT_EQ(e->alpha[0], o.boosting_minimum_alpha);
  Release(o, e, 2, 1);
}

// The ensemble learns three classes; probabilities sum to 1 and the margin of a
// right answer is positive. With a single feature the search for k reaches it,
// so every mask keeps that feature.
TEST(FeatureBoostTest, FitsAndMasks) {
  omp_set_num_threads(1);
  SmallSet d = EightFeatures();
  GlobalParameters o = EnsembleOptions();
  o.ensemble_size = 6;
  srandom(9);
  FeatureBoostEnsemble *e = Train(o, d);
  for (int i = 0; i < d.n; i++) {
    double p[3];
    EXPECT_EQ(FeatureBoostOutput(&o, e, d.rows[i], d.F, d.C, nullptr, d.Rows(), d.n, d.Labels(),
                                 nullptr, d.labels[i], nullptr, p),
              d.labels[i]);
    EXPECT_NEAR(p[0] + p[1] + p[2], 1.0, 1e-12);
    EXPECT_GT(FeatureBoostMargin(&o, e, d.rows[i], d.labels[i], d.C, d.F, nullptr, d.Rows(), d.n,
                                 d.Labels(), nullptr, nullptr),
              0.0);
  }
  Release(o, e, d.C, d.F);

  SmallSet line = OnLine({0.1, 0.4, 0.8, 2.1, 2.5, 2.9}, {0, 0, 0, 1, 1, 1}, 2);
  e = Train(o, line);
  for (int t = 0; t < e->T; t++) EXPECT_EQ(e->subspace[t][0], 1) << t;
  Release(o, e, 2, 1);
  omp_set_num_threads(omp_get_num_procs());
}

// Several FeatureBoost trainings over shared rows run side by side, as binary
// relevance trains its labels: the rows are bit-identical afterwards, and each
// training (with its own seeded generator) equals the same training run alone.
TEST(FeatureBoostTest, SharedRowsStayUntouched) {
  SmallSet d = EightFeatures();
  const std::vector<std::vector<double>> before = d.values;
  GlobalParameters o = EnsembleOptions();
  o.ensemble_size = 4;
  const int kRuns = 4;
  std::vector<std::vector<int>> labels(kRuns);
  for (int r = 0; r < kRuns; r++)
    for (int i = 0; i < d.n; i++) labels[r].push_back((d.labels[i] + r) % 3 == 0 ? 1 : 0);
  auto answers = [&](int r) {
    MemberRandomState state;
    SeedMemberRandomState(&state, 100 + r);
    MemberRandomScope scope(&state);
    FeatureBoostEnsemble *e = Train(o, d, labels[r].data());
    std::vector<double> out(e->alpha, e->alpha + e->T);
    for (int t = 0; t < e->T; t++) out.insert(out.end(), e->subspace[t], e->subspace[t] + d.F);
    Release(o, e, 3, d.F);
    return out;
  };
  std::vector<std::vector<double>> alone(kRuns), together(kRuns);
  for (int r = 0; r < kRuns; r++) alone[r] = answers(r);
  omp_set_num_threads(kRuns);
#pragma omp parallel for schedule(dynamic, 1)
  for (int r = 0; r < kRuns; r++) together[r] = answers(r);
  omp_set_num_threads(omp_get_num_procs());
  EXPECT_EQ(alone, together);
  EXPECT_EQ(d.values, before);
}

// The shortcuts give what the plain roads give: members that share the first
// one's tree are the trees each round would grow again (and vote as they
// would), and the draws that skip untested values, find roulette places and
// indices from the integer draw, or (from a member's generator, as BR's labels
// draw) are formed in a buffer (eight at a time in 256-bit registers), jumped
// over or read through the product of a whole row, draw the same; so do the tries marked under keys that rise over
// the whole training, and the answers found along the row's own path. With
// ties, fine steps and NaN values in the rows, and features of weight 0 among
// many others, every marginal rate, the members (every node to the last bit),
// masks, alphas and answers are the same, and so is the next draw. Over 700 features (sparse
// words, as in text) every roulette try is made whatever k is (the straight
// code of a hundred tries), and the rows replacing every feature are passed
// over by the product, a tested feature's value formed where it is read.
TEST(FeatureBoostTest, ShortcutsGiveThePlainRoadsMembersAndDraws) {
  TreeData data = MixedColumns(48, 77);
  std::vector<std::vector<double>> wide = data.rows, words = data.rows;
  for (size_t i = 0; i < wide.size(); i++)
    for (int j = 0; j < 33; j++) wide[i].push_back(static_cast<double>((i * 5 + j * 3) % 7));
  for (size_t i = 0; i < words.size(); i++)
    for (int j = 0; j < 700; j++) words[i].push_back((i * 7 + j * 13) % 23 == 0 ? 1.0 : 0.0);
  for (const std::vector<std::vector<double>> &rows : {data.rows, wide, words})
    for (const bool member_state : {false, true}) {
      // (The plain road's draws one by one are slow over many features.)
      if (rows.size() == words.size() && rows[0].size() == words[0].size() && !member_state)
        continue;
      SCOPED_TRACE(testing::Message()
                   << rows[0].size() << " features, member state " << member_state);
      SmallSet d(rows, data.labels, 3);
      GlobalParameters o = EnsembleOptions();
      o.ensemble_size = 8;
      o.multi_classifier_base_learner = LEARNER_DT_CART;
      auto record = [&](int share, bool *shared) {
        featureboost_shortcuts = share;
        // The plain road forms the generator's values in 512-bit registers.
        featureboost_stream_in_ymm = share != 0;
        featureboost_stream_in_halves = share;
        return RecordTraining(o, d, member_state, shared);
      };
      bool grown_shared = true, shared = false;
      const std::string grown = record(0, &grown_shared);
      const std::string kept = record(1, &shared);
      featureboost_shortcuts = 1;
      featureboost_stream_in_ymm = true;
      featureboost_stream_in_halves = 1;
      EXPECT_FALSE(grown_shared);
      EXPECT_TRUE(shared);
      EXPECT_EQ(kept, grown);
      EXPECT_NE(grown.find("(0 "), std::string::npos) << "a member that splits";
    }
}

// The shared tree's answers on rows whose two-valued feature turns, kept from
// round to round (one by one, or as bits formed for every row at once), are
// the answers asked afresh, and a draw's side of a node on
// a row's own path read from the source row's bit of a two-valued column is
// the side its value takes, and importance draws counted from three bits four
// at a time are those counted one by one: the same marginal rates, members,
// masks, alphas and next draws, over columns of two values (words, and two
// other values), of +0 and -0 beside 1, of NaN beside 1, and of many; words
// over more rows than a word of bits holds, too.
TEST(FeatureBoostTest, TwoValuedRoadsGiveTheValuesRoads) {
  TreeData data = MixedColumns(48, 77), tall = MixedColumns(150, 78);
  std::vector<std::vector<double>> mixed = data.rows, words = data.rows, tall_words = tall.rows;
  for (size_t i = 0; i < mixed.size(); i++) {
    for (int j = 0; j < 20; j++) mixed[i].push_back((i * 3 + j * 5) % 7 < 3 ? 1.0 : 0.0);
    mixed[i].push_back(i % 3 == 0 ? 2.5 : -1.0);
    mixed[i].push_back(i % 4 == 0 ? 1.0 : (i % 2 == 0 ? -0.0 : 0.0));
    mixed[i].push_back(i % 5 == 0 ? std::nan("") : 1.0);
  }
  for (size_t i = 0; i < words.size(); i++)
    for (int j = 0; j < 700; j++) words[i].push_back((i * 7 + j * 13) % 23 == 0 ? 1.0 : 0.0);
  for (size_t i = 0; i < tall_words.size(); i++)
    for (int j = 0; j < 40; j++) tall_words[i].push_back((i * 5 + j * 11) % 9 < 4 ? 1.0 : 0.0);
  const struct {
    const std::vector<std::vector<double>> &rows;
    const std::vector<int> &labels;
  } sets[] = {{mixed, data.labels}, {words, data.labels}, {tall_words, tall.labels}};
  for (const auto &set : sets) {
    const std::vector<std::vector<double>> &rows = set.rows;
    SCOPED_TRACE(testing::Message() << rows.size() << " rows, " << rows[0].size() << " features");
    SmallSet d(rows, set.labels, 3);
    GlobalParameters o = EnsembleOptions();
    o.ensemble_size = 8;
    o.multi_classifier_base_learner = LEARNER_DT_CART;
    const struct {
      bool *road;
      int *numbered;  // a road switched by an int instead
      const char *name;
    } roads[] = {{&featureboost_importance_kept, nullptr, "kept"},
                 {&featureboost_sides_by_bits, nullptr, "sides"},
                 {&featureboost_importance_by_bits, nullptr, "turned bits"},
                 {&featureboost_indices_by_halves, nullptr, "indices by halves"},
                 {nullptr, &featureboost_turns_in_avx2, "turns in avx2"}};
    for (const auto &way : roads) {
      std::string out[2];
      for (const bool on : {false, true}) {
        SwitchRoad(way.road, way.numbered, on);
        bool shared = false;
        out[on] = RecordTraining(o, d, true, &shared);
        EXPECT_TRUE(shared);
      }
      SwitchRoad(way.road, way.numbered, true);
      EXPECT_EQ(out[1], out[0]) << way.name;
    }
  }
}

// A member generator's values formed from those two vectors back are the
// values formed from the vector before, and those formed with in-half shifts
// alone the values formed from two vectors back: the same marginal rates,
// members, masks, alphas, answers and next draws, over few features (short
// draws) and over 700 words (every try made, rows replacing every feature
// passed over, so the values restart from the generator's window).
TEST(FeatureBoostTest, StreamFromTwoVectorsBackIsTheStream) {
  TreeData data = MixedColumns(48, 77);
  std::vector<std::vector<double>> words = data.rows;
  for (size_t i = 0; i < words.size(); i++)
    for (int j = 0; j < 700; j++) words[i].push_back((i * 7 + j * 13) % 23 == 0 ? 1.0 : 0.0);
  for (const std::vector<std::vector<double>> &rows : {data.rows, words}) {
    SCOPED_TRACE(testing::Message() << rows[0].size() << " features");
    SmallSet d(rows, data.labels, 3);
    GlobalParameters o = EnsembleOptions();
    o.ensemble_size = 8;
    o.multi_classifier_base_learner = LEARNER_DT_CART;
    const struct {
      bool *road;
      int *numbered;  // a road switched by an int instead
      int halves;     // featureboost_stream_in_halves meanwhile (on, it takes every run)
      const char *name;
    } roads[] = {{&featureboost_stream_two_back, nullptr, 0, "two back"},
                 {nullptr, &featureboost_stream_in_halves, 1, "in halves"}};
    for (const auto &way : roads) {
      featureboost_stream_in_halves = way.halves;
      std::string out[2];
      for (const bool on : {false, true}) {
        SwitchRoad(way.road, way.numbered, on);
        bool shared = false;
        out[on] = RecordTraining(o, d, true, &shared);
      }
      featureboost_stream_two_back = true;
      featureboost_stream_in_halves = 1;
      EXPECT_EQ(out[1], out[0]) << way.name;
    }
  }
}

// Roulette places looked up from the integer draw (their entries gathered or
// loaded one by one) are the places of the drawn point's bisection, at and beside every running sum: sums with runs of equal
// values (features of weight 0, several places starting in one bucket), places
// far finer than a bucket, a leading 0, one place holding almost all the weight,
// and as many places as the lookup takes.
TEST(FeatureBoostTest, RoulettePlacesFromTheDrawAreTheBisections) {
  std::vector<std::vector<double>> weights = RouletteWeights();
  // The most places a bucket's 16-bit entry holds, tiny ones at the end.
  std::vector<double> most(32768, 1.0);
  for (int j = 32700; j < 32768; j++) most[j] = j % 3 == 0 ? 0.0 : 1e-9;
  weights.push_back(most);
  for (const std::vector<double> &w : weights) {
    SCOPED_TRACE(testing::Message() << w.size() << " places");
    const int n = static_cast<int>(w.size());
    double sum = 0.0;
    const std::vector<double> cdf = RunningSumsOf(w, &sum);
    std::vector<long> draws = {0, 1, 2, 2147483646, 2147483647};
    for (int j = 0; j < n; j++) {
      const long at = static_cast<long>(cdf[j] / sum * 2147483647.0 + 1.0);
      for (long r = at - 3; r <= at + 3; r++)
        if (r >= 0 && r <= 2147483647) draws.push_back(r);
    }
    uint32_t x = 12345;
    for (int i = 0; i < 20000; i++) draws.push_back((x = x * 1103515245u + 12345u) >> 1);
    const int count = static_cast<int>(draws.size());
    std::vector<int> fast(draws.size()), plain(draws.size());
    featureboost_shortcuts = 0;
    FeatureBoostRoulettePlaces(cdf.data(), n, draws.data(), count, plain.data());
    featureboost_shortcuts = 1;
    // The lookups side by side: entries gathered, and loaded one by one.
    for (const bool by_loads : {false, true}) {
      featureboost_picks_by_loads = by_loads;
      FeatureBoostRoulettePlaces(cdf.data(), n, draws.data(), count, fast.data());
      EXPECT_EQ(fast, plain) << "by loads " << by_loads;
    }
    featureboost_picks_by_loads = true;
  }
}

// A draw's roulette tries made by the lookup of every place first (the marks
// compared by either road) take the features, at the places, and end where
// the plain tries do, over draws that
// follow one another: few features (most tries repeat), features of no weight
// and of tiny weight (buckets where many start, which the lookup walks), and as
// many as enron's with runs of empty ones.
TEST(FeatureBoostTest, RouletteTriesByLookupAreThePlainTries) {
  std::vector<std::vector<double>> weights = RouletteWeights();
  weights.push_back({1.0, 2.0, 0.5});
  weights.push_back({0.0, 0.0, 3.0, 0.0, 1e-9, 0.0, 1.0, 1e-12, 0.0, 2.0});
  std::vector<uint32_t> values(40 * 201 + 201);
  uint32_t x = 987;
  for (uint32_t &v : values) v = x = x * 1103515245u + 12345u;
  for (const std::vector<double> &w : weights) {
    SCOPED_TRACE(testing::Message() << w.size() << " places");
    const int n = static_cast<int>(w.size());
    double sum = 0.0;
    const std::vector<double> cdf = RunningSumsOf(w, &sum);
    // Values at every running sum's start as well, where the buckets of many
    // starts are.
    for (int j = 0; j < n && j < 40 * 201; j++)
      values[j * 3 % (40 * 201) + 1] = static_cast<uint32_t>(cdf[j] / sum * 4294967294.0) + (j & 1);
    // The plain tries, then the lookup's with the marks compared by the
    // compiler's code and where they lie.
    std::string roads[3];
    for (const int road : {0, 1, 2}) {
      featureboost_shortcuts = road > 0;
      featureboost_tries_in_place = road == 2;
      std::vector<int> taken(w.size());
      for (size_t at = 0; at + 201 <= values.size();) {
        const int used = FeatureBoostRouletteTries(cdf.data(), n, values.data() + at, taken.data());
        roads[road] += std::to_string(used) + ":";
        for (int j = 0; j < n; j++)
          if (taken[j] >= 0) roads[road] += " " + std::to_string(j) + "@" + std::to_string(taken[j]);
        roads[road] += "\n";
        at += static_cast<size_t>(used);
      }
    }
    featureboost_shortcuts = 1;
    featureboost_tries_in_place = true;
    EXPECT_EQ(roads[1], roads[0]);
    EXPECT_EQ(roads[2], roads[0]);
  }
}

// A row index found from the halves of the draw's product with the row count
// is the one the division finds: at the ends of the draws, where the product
// is a whole multiple of the divisor, and over many draws among row counts up
// to the largest the halves take, where the halves' sum passes the divisor.
TEST(FeatureBoostTest, RowIndicesByHalvesAreTheDivisions) {
  for (const int n : {1, 2, 3, 48, 1123, 1702, (1 << 20) - 1}) {
    std::vector<long> draws = {0, 1, 2, 3, 2147483646, 2147483647};
    for (long m = 1; m <= 4; m++) draws.push_back(m * 2147483647L / n + 1);
    uint32_t x = 2024;
    for (int i = 0; i < 20000; i++) draws.push_back((x = x * 1103515245u + 12345u) >> 1);
    for (const long r : draws) {
      featureboost_indices_by_halves = false;
      const int divided = FeatureBoostRowIndex(r, n);
      featureboost_indices_by_halves = true;
      ASSERT_EQ(FeatureBoostRowIndex(r, n), divided) << "n " << n << " draw " << r;
    }
  }
}

TEST(FeatureBoostTest, SparseRowsAreRefused) {
  ChildResult r = RunInChild([] {
    SmallSet d = ThreeClasses();
    GlobalParameters o = EnsembleOptions();
    std::vector<int> index(3, 0);
    std::vector<int *> sparse(d.n, index.data());
    TrainFeatureBoostEnsemble(&o, d.F, d.Rows(), d.n, d.Labels(), d.C, sparse.data(), nullptr);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("Not yet implemented: Sparse format for FeatureBoost"),
            std::string::npos);
}
