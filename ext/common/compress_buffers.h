// Buffer arguments, status values and object checks shared by the native
// halves of Compress::Raw::Zlib and Compress::Raw::Bzip2 (each links its
// own copy, kept out of the dynamic symbol table).
#ifndef QUON_COMPRESS_BUFFERS_H
#define QUON_COMPRESS_BUFFERS_H

#include "live_records.h"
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

// The library reads the input while the output grows, so one variable
// cannot be both: croaks when output (or the scalar it refers to) is the
// input value buf.
COMPRESS_LOCAL void check_distinct(SV *buf, SV *output, const char *name);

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
COMPRESS_LOCAL void *stream_arg(SV *sv, const LiveRecords &live, const char *sub, const char *arg, const char *klass);

// The record behind DESTROY's argument, which only has to be a reference;
// null when it names no live record (already destroyed).
COMPRESS_LOCAL void *stream_ref_arg(SV *sv, const LiveRecords &live, const char *sub);

// Leaves a constructor's results from mark on: a reference to record
// blessed into klass (undef when record is null; unblessed when klass is
// null) and, in list context, status.
COMPRESS_LOCAL void return_object(SV **mark, const char *klass, void *record, SV *status);

// One number in the native sub's target value, as its only result.
COMPRESS_LOCAL void return_uv(I32 ax, UV value);
COMPRESS_LOCAL void return_iv(I32 ax, IV value);

// A found constant: undef and value, as the only results.
COMPRESS_LOCAL void return_constant(I32 ax, SV *value);

// A string in the native sub's target value, as its only result.
COMPRESS_LOCAL void return_pv(I32 ax, const char *text);

// Chunks of the stream dumps.
COMPRESS_LOCAL const char *disp_enabled(int flags, int bit);
COMPRESS_LOCAL void disp_pointer(const char *label, const void *p);

// An output buffer becomes a plain byte string of len bytes, upgraded to
// UTF-8 again when upgrade is set.
COMPRESS_LOCAL void complete_output(SV *output, STRLEN len, bool upgrade = false);

// An input buffer keeps only its left unconsumed bytes, from next_in.
COMPRESS_LOCAL void keep_unconsumed(SV *buf, const void *next_in, STRLEN left);

// An input buffer that is rewritten in place: a plain, writable byte
// string of its own, converted when it is not (a read-only one dies).
COMPRESS_LOCAL void force_bytes(SV *buf);

// The libraries count a window in 32 bits: steps stop doubling at 1 GiB.
static const STRLEN MAX_GROWTH = (STRLEN)1 << 30;

// The output window of one output-producing call over a library stream
// (z_stream or bz_stream). The library writes straight into the caller's
// variable; one byte past the window always stays free for the NUL.
template <class Stream>
struct OutWindow {
  SV *output;
  STRLEN prefix;      // output length when the call started writing
  STRLEN cur_length;  // output length up to the current window
  STRLEN increment;   // size of the current window
  STRLEN bufinc;      // next growth step, doubling

  // The buffer's whole free space from its current length on.
  void open(Stream &z) {
    prefix = cur_length = SvCUR(output);
    z.next_out = (decltype(z.next_out))(SvPVX(output) + cur_length);
    increment = SvLEN(output) > cur_length + 1 ? SvLEN(output) - cur_length - 1 : 0;
    if (increment > MAX_GROWTH) increment = MAX_GROWTH;
    z.avail_out = (decltype(z.avail_out))increment;
  }

  // Run whenever the library has filled the window.
  void grow(Stream &z) {
    if (bufinc > MAX_GROWTH) bufinc = MAX_GROWTH;
    Quon_sv_grow(output, SvLEN(output) + bufinc + 1);
    cur_length += increment;
    z.next_out = (decltype(z.next_out))(SvPVX(output) + cur_length);
    increment = bufinc;
    z.avail_out = (decltype(z.avail_out))bufinc;
    bufinc *= 2;
  }

  STRLEN length(const Stream &z) const { return cur_length + increment - z.avail_out; }
  STRLEN written(const Stream &z) const { return length(z) - prefix; }
};

#endif
