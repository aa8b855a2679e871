/*
 * Fixes the behaviour of a list of text keys with fitness values as it is created, filled,
 * searched, grown and destroyed. CreateHashTable has to come first, since the struct is handed to
 * it uninitialised. Searches take the size and the entries array rather than the table, and return
 * null for an absent key. Failures that end the run are provoked through RunInChild and judged by
 * status and exact text.
 */
#include "core/hash-table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "core/error.h"
#include "support/test-support.h"

TEST(EvaluatedIndividualList, FirstAdditionWinsAndKeysAreCopied) {
  HashTable ht;
  CreateHashTable(&ht);
  EXPECT_EQ(ht.size, 0);
  EXPECT_EQ(ht.hits, 0);
  EXPECT_EQ(HashSearchEntry(ht.size, ht.entries, "0110"), nullptr);

  char key[] = "0110";
  HashEntry first = {key, 0.7};
  HashEntry *added = HashAddEntry(&ht, &first);
  EXPECT_NE(added->key, key);  // the table's own copy
  HashEntry second = {key, 0.9};
  // A repeated key is not rejected: it takes a second slot, so size becomes 2, and a search still
  // returns the earlier entry.
  HashAddEntry(&ht, &second);
  key[0] = '1';  // the caller's text changes; the stored keys do not
  HashEntry *found = HashSearchEntry(ht.size, ht.entries, "0110");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->fitness, 0.7);
  EXPECT_EQ(found, &ht.entries[0]);
  EXPECT_EQ(HashSearchEntry(ht.size, ht.entries, "011"), nullptr);  // whole key only
  EXPECT_EQ(EqualKeys("0110", "0110"), 1);
  EXPECT_EQ(EqualKeys("0110", "01101"), 0);

  DestroyHashTable(&ht);
  EXPECT_EQ(ht.entries, nullptr);
  EXPECT_EQ(ht.size, 2);  // size keeps its value
}

TEST(EvaluatedIndividualList, GrowsByOneHundredAtEveryMultiple) {
  HashTable ht;
  CreateHashTable(&ht);
  char key[16];
  HashEntry *first_array = ht.entries;
  for (int i = 0; i < 250; i++) {
    snprintf(key, sizeof key, "%d", i);
    HashEntry e = {key, i * 0.5};
    HashAddEntry(&ht, &e);
    if (i == 99) {
      EXPECT_EQ(ht.entries, first_array);  // the 100th fits without growing
    }
  }
  EXPECT_EQ(ht.size, 250);
  // Both ends of the list and the indices on either side of the growth at 100 and 200, where a bad
  // move of the array would show.
  for (int i : {0, 99, 100, 199, 200, 249}) {
    snprintf(key, sizeof key, "%d", i);
    HashEntry *e = HashSearchEntry(ht.size, ht.entries, key);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->fitness, i * 0.5);
  }
  DestroyHashTable(&ht);
}

TEST(EvaluatedIndividualList, FailuresKeepTheirMessages) {
  struct Case {
    const char *name;
    int additions_before;  // entries added before the failing allocation
    long countdown;        // allocations that succeed before the failure
    const char *line;
  };
  const Case cases[] = {
      {"creation", 0, 0, "Memory error: CreateHashTable: ht->entries\n"},
      {"key copy", 0, 1, "Memory error: HashAddEntry: ht.entries[ht->size].key\n"},
      // 100 entries fill the array; the 101st addition grows it first.
      {"growth", 100, 0, "Memory error: HasdAddEntry: ht.entries\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ChildResult r = RunInChild([&] {
      HashTable ht;
      char key[] = "10";
      HashEntry e = {key, 1.0};
      // Creation is itself counted here: 0 fails the entries array, 1 lets it through and fails
      // the key copy in the addition below. The growth case sets its countdown after the filling,
      // so those allocations do not use it up.
      if (c.additions_before == 0) {
        SetAllocationFailureCountdown(c.countdown);
        CreateHashTable(&ht);
      } else {
        CreateHashTable(&ht);
        // One key serves for all additions, because duplicates take a slot each and so fill the
        // array.
        for (int i = 0; i < c.additions_before; i++) HashAddEntry(&ht, &e);
        SetAllocationFailureCountdown(c.countdown);
      }
      HashAddEntry(&ht, &e);
    });
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.output, c.line);
  }
  ChildResult twice = RunInChild([] {
    HashTable ht;
    CreateHashTable(&ht);
    DestroyHashTable(&ht);
    // The first call left entries null, so this one ends the run.
    DestroyHashTable(&ht);
  });
  EXPECT_EQ(twice.status, 4);
  EXPECT_EQ(twice.output, "Memory error: Attempt to free NULL pointer\n");
}
