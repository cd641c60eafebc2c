// Buffer arguments, status values and object checks shared by the native
// halves of Compress::Raw::Zlib and Compress::Raw::Bzip2 (each links its
// own copy, kept out of the dynamic symbol table).
#ifndef QUON_COMPRESS_BUFFERS_H
#define QUON_COMPRESS_BUFFERS_H

#include <unordered_set>

#include "quon.h"

#define COMPRESS_LOCAL __attribute__((visibility("hidden")))

// Option bits of a stream record's flags word.
enum CompressFlag { FLAG_APPEND = 1, FLAG_CRC32 = 2, FLAG_ADLER32 = 4, FLAG_CONSUME = 8, FLAG_LIMIT = 16 };

// The value to read input bytes from: a scalar reference is followed, an
// undefined value reads as a new empty string. name is used in messages.
COMPRESS_LOCAL SV *deRef(SV *sv, const char *name);

// The caller's own variable, made a writable plain string (UTF-8 flag
// kept) with a buffer of its own, to receive output.
COMPRESS_LOCAL SV *deRef_l(SV *sv, const char *name);

// " %02x" for each of the first count bytes, on the C library's stdout.
COMPRESS_LOCAL void DispHex(const void *ptr, long count);

// The byte-input rule: a UTF-8 string is downgraded in place (croaking
// with message when it holds a character above 0xFF) unless the bytes
// pragma is in force; then its bytes.
COMPRESS_LOCAL const char *buf_bytes(SV *sv, STRLEN *len, const char *message);

// The libraries count input in 32 bits: a longer buffer is refused.
COMPRESS_LOCAL void check_input_size(STRLEN len, const char *name);

// Downgrades a UTF-8 output buffer outside the bytes pragma, croaking
// with message on failure; true when it was UTF-8.
COMPRESS_LOCAL bool buf_downgrade(SV *sv, const char *message);

// A status that is a number and a message at once (empty for 0).
COMPRESS_LOCAL SV *status_value(SV *sv, int status, const char *message);

// Whether the running native sub was called in list context.
COMPRESS_LOCAL bool want_list(void);

// The record behind an object of klass (or a subclass); sub and arg name
// the caller in the messages. Only records in live are followed.
COMPRESS_LOCAL void *stream_arg(SV *sv, const std::unordered_set<const void *> &live, const char *sub,
                                const char *arg, const char *klass);

// The record behind DESTROY's argument, which only has to be a reference;
// null when it names no live record (already destroyed).
COMPRESS_LOCAL void *stream_ref_arg(SV *sv, const std::unordered_set<const void *> &live, const char *sub);

#endif
