/*
 * Stores string keys with a fitness in one growing array. An addition copies the key behind the
 * last entry, a lookup compares from the front over the size it is given, and destruction releases
 * the keys before the array holding their pointers. Growth moves the array, so entry pointers
 * returned earlier hold only until then.
 */
#include "core/hash-table.h"

#include <cstring>

#include "core/error.h"

namespace {
constexpr int kGrowth = 100;  // entries added at creation and at every growth
}

void CreateHashTable(HashTable *ht) {
  ht->entries = static_cast<HashEntry *>(
      AllocateBlock(kGrowth, sizeof(HashEntry), "CreateHashTable", "ht->entries"));
  ht->size = 0;
  ht->hits = 0;
}

HashEntry *HashAddEntry(HashTable *ht, const HashEntry *entry) {
  // Size 0 is excluded because creation already made room for 100; at size 100 the array grows to
  // 200 before index 100 is written.
  if (ht->size > 0 && ht->size % kGrowth == 0) {
    // The array is full: move it into one 100 entries larger.
    HashEntry *grown =
        static_cast<HashEntry *>(AllocateBlock(static_cast<uint32_t>(ht->size + kGrowth),
                                               sizeof(HashEntry), "HasdAddEntry", "ht.entries"));
    // The key pointers move with the entries, so only the old array is freed.
    memcpy(grown, ht->entries, sizeof(HashEntry) * ht->size);
    FREE(ht->entries);
    ht->entries = grown;
  }
  const size_t length = strlen(entry->key);
  char *key = static_cast<char *>(AllocateBlock(static_cast<uint32_t>(length + 1), 1,
                                                "HashAddEntry", "ht.entries[ht->size].key"));
  memcpy(key, entry->key, length + 1);
  HashEntry *added = &ht->entries[ht->size];
  added->key = key;
  added->fitness = entry->fitness;
  ht->size++;
  return added;
}

int EqualKeys(const char *a, const char *b) { return strcmp(a, b) == 0 ? 1 : 0; }

HashEntry *HashSearchEntry(int size, HashEntry *entries, const char *key) {
  for (int i = 0; i < size; i++)
    if (EqualKeys(entries[i].key, key)) return &entries[i];
  return nullptr;
}

void DestroyHashTable(HashTable *ht) {
  if (ht->entries == nullptr) OnErrorExit(kMemoryError, "Attempt to free NULL pointer");
  for (int i = 0; i < ht->size; i++) FREE(ht->entries[i].key);
  FREE(ht->entries);
}
