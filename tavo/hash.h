// String-keyed hash tables: keys are copied in, values are StrBufs owned by
// the table.
#ifndef TAVO_HASH_H
#define TAVO_HASH_H

#include <cstdint>

struct StrBuf;

struct HashEntry {
    HashEntry *next;
    char *key;        // owned copy
    StrBuf *value;    // owned by the table
    int32_t hash;     // full hash of key
};

// Invariant: mask + 1 is the bucket count, a power of two; fill counts the
// buckets whose chain is not empty.
struct HashTable {
    HashEntry **buckets;
    int32_t mask;
    int32_t fill;
    int32_t iter_bucket;   // -1 while idle
    HashEntry *iter_entry; // null while idle
};

HashTable *hnew();
StrBuf *hfetch(const HashTable *table, const char *key);
int hstore(HashTable *table, const char *key, StrBuf *value);
void hsplit(HashTable *table);
int hiterinit(HashTable *table);
int32_t hash_key(const char *key);

#endif
