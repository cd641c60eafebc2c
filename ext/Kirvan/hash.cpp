// The sdbm key hash: h = byte + 65599 * h over the key's bytes taken as
// signed 8-bit values, modulo 2^32. Stored files depend on these values.
#include "sdbm.h"

uint32_t sdbm_hash(const char *s, int32_t len) {
  uint32_t h = 0;
  for (int32_t i = 0; i < len; ++i) h = (uint32_t)(int32_t)(signed char)s[i] + 65599u * h;
  return h;
}
