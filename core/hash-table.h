// The evaluated-individual list of the evolutionary searches: the fitness of every
// individual evaluated so far, keyed by the individual written as one character per
// gene ('1' for a non-zero gene, '0' for a zero one), so that a search reuses a
// fitness instead of training and testing again.
//
// Despite the names it is a plain growing array searched from the front: capacity
// 100 at creation, 100 more whenever `size` reaches a non-zero multiple of 100.
// Duplicate keys are allowed and the first one added wins a lookup. The list has no
// lock: callers wrap every lookup and every addition in the process-wide unnamed
// critical section. A caller that finds an entry adds one to `hits`, inside the same
// critical section, so that a search can report how often the list saved it a
// training.
//
// Every list keeps keys of one length (one character per gene of one genome
// length), so a lookup of the whole key finds what a lookup of the first stored
// key beginning with the searched one would find.
#pragma once

struct HashEntry {
  char *key;  // the table's own NUL-terminated copy
  double fitness;
};

struct HashTable {
  int size;            // entries in use
  int hits;            // lookups that found their key, counted by the callers
  HashEntry *entries;  // owned by the table
};

// Room for 100 entries, size 0 and 0 hits; "CreateHashTable: ht->entries" (status 4)
// on failure.
void CreateHashTable(HashTable *ht);
// Appends a copy of entry's key with its fitness, growing the array by 100 first when
// size is a non-zero multiple of 100; returns the new entry. The caller keeps its own
// key. Failures end the run with status 4: "HasdAddEntry: ht.entries" (growth) or
// "HashAddEntry: ht.entries[ht->size].key" (the key copy).
HashEntry *HashAddEntry(HashTable *ht, const HashEntry *entry);
// The first entry whose key equals `key`; NULL when there is none (also for size 0).
HashEntry *HashSearchEntry(int size, HashEntry *entries, const char *key);
// 1 when the two keys are equal, else 0: the comparison of HashSearchEntry.
int EqualKeys(const char *a, const char *b);
// Frees every key, then the array (each pointer left NULL); `size` keeps its value,
// so a destroyed table is created again before further use. A NULL key or array ends
// the run with status 4, "Attempt to free NULL pointer".
void DestroyHashTable(HashTable *ht);
