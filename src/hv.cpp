// Hash tables: the access routine, splitting, placeholders, iteration,
// whole-hash operations and the shared key table.
#include "quon.h"

// provisional: owned by fmt
extern "C" {
U32 QN_hash_seed = 0;
U32 QN_rehash_seed = 0;
}
// provisional: owned by magic
extern "C" {
struct mgvtbl QN_vtbl_arylen_p = {};
}
