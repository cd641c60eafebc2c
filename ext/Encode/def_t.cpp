// The tables Encode itself carries: ascii, ascii-ctrl, iso-8859-1, null.
#include "encengine.h"

#include "def_t.inc"

const encoding_record *const *Encode_def_t_records(void) __attribute__((visibility("hidden")));
const encoding_record *const *Encode_def_t_records(void) { return S_records; }
