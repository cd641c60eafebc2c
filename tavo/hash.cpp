// String-keyed hash tables.
#include "hash.h"

#include <cstring>

#include "str.h"
#include "util.h"

// Coefficients of the key hash; keys longer than the table continue the
// repetition of its sixteen values.
static const int32_t coeff[16] = {61, 59, 53, 47, 43, 41, 37, 31,
                                  29, 23, 17, 13, 11, 7,  3,  1};

// An empty key hashes to 0. For "ab" the steps are 97 * 61 * 5 = 29585, then (29585 + 98 * 59) * 5
// = 176835.
int32_t hash_key(const char *key)
{
    // Wrap-around arithmetic on an unsigned accumulator gives the 32-bit
    // signed result without undefined overflow.
    uint32_t h = 0;
    for (size_t i = 0; key[i]; i++) {
        // Bytes from 0x80 up count as negative whether or not plain char is signed, so a key
        // hashes alike on every platform.
        int32_t c = static_cast<signed char>(key[i]);
        h = (h + static_cast<uint32_t>(c) * static_cast<uint32_t>(coeff[i % 16])) * 5u;
    }
    return static_cast<int32_t>(h);
}

HashTable *hnew()
{
    HashTable *table = static_cast<HashTable *>(safemalloc(sizeof(HashTable)));
    table->mask = 7;
    table->buckets = static_cast<HashEntry **>(safemalloc(8 * sizeof(HashEntry *)));
    memset(table->buckets, 0, 8 * sizeof(HashEntry *));
    table->fill = 0;
    table->iter_bucket = -1;
    table->iter_entry = nullptr;
    return table;
}

static HashEntry *S_find(const HashTable *table, const char *key, int32_t hash)
{
    // The mask is never negative, so even a negative hash gives an index within the buckets.
    // Comparing full hashes first spares most strcmp calls.
    for (HashEntry *e = table->buckets[hash & table->mask]; e; e = e->next)
        if (e->hash == hash && strcmp(e->key, key) == 0)
            return e;
    return nullptr;
}

StrBuf *hfetch(const HashTable *table, const char *key)
{
    if (!table)
        return nullptr;
    HashEntry *entry = S_find(table, key, hash_key(key));
    return entry ? entry->value : nullptr;
}

// Returns 1 when an existing key got a new value and 0 when an entry was added. A null table also
// gives 0, and value is then neither stored nor freed.
int hstore(HashTable *table, const char *key, StrBuf *value)
{
    if (!table)
        return 0;
    int32_t hash = hash_key(key);
    if (HashEntry *entry = S_find(table, key, hash)) {
        // Storing the pointer already held must not free it, or the entry would be left dangling.
        if (entry->value && entry->value != value) {
            safefree(entry->value->text);
            safefree(entry->value);
        }
        entry->value = value;
        return 1;
    }
    HashEntry **head = &table->buckets[hash & table->mask];
    HashEntry *entry = static_cast<HashEntry *>(safemalloc(sizeof(HashEntry)));
    entry->next = *head;
    entry->key = savestr(key);
    entry->value = value;
    entry->hash = hash;
    bool was_empty = !*head;
    *head = entry;
    if (was_empty) {
        table->fill++;
        // With 8 buckets, 4 in use give 50 and the fifth gives 62, which splits. The split may
        // move the bucket array, so head is stale afterwards.
        if (table->fill * 100 / (table->mask + 1) > 60)
            hsplit(table);
    }
    return 0;
}

void hsplit(HashTable *table)
{
    int32_t old_count = table->mask + 1;
    size_t bytes = 2 * static_cast<size_t>(old_count) * sizeof(HashEntry *);
    table->buckets = static_cast<HashEntry **>(saferealloc(table->buckets, bytes));
    memset(table->buckets + old_count, 0, old_count * sizeof(HashEntry *));
    table->mask = 2 * old_count - 1;
    for (int32_t i = 0; i < old_count; i++) {
        HashEntry **link = &table->buckets[i];
        bool was_occupied = *link != nullptr;
        while (HashEntry *e = *link) {
            // The wider mask tests one more hash bit, so an entry stays or moves up by old_count:
            // hash 11 goes from bucket 3 of 8 to bucket 11 of 16.
            if ((e->hash & table->mask) == i) {
                link = &e->next;
                continue;
            }
            *link = e->next;
            HashEntry **moved = &table->buckets[i + old_count];
            if (!*moved)
                table->fill++;
            e->next = *moved;
            *moved = e;
        }
        if (was_occupied && !table->buckets[i])
            table->fill--;
    }
}

// The result counts occupied buckets, not entries; chained keys make it smaller than the number of
// keys.
int hiterinit(HashTable *table)
{
    table->iter_bucket = -1;
    table->iter_entry = nullptr;
    return table->fill;
}
