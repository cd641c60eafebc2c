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

// The record behind an object of klass (or a subclass); method and arg
// name the caller ("klass::method") in the messages. Only records in live
// are followed.
COMPRESS_LOCAL void *stream_arg(SV *sv, const LiveRecords &live, const char *klass, const char *method,
                                const char *arg = "s");

// The record behind klass's DESTROY argument, which only has to be a
// reference; null when it names no live record (already destroyed).
COMPRESS_LOCAL void *stream_destroy_arg(SV *sv, const LiveRecords &live, const char *klass);

// The input of an inflating call: buf_arg followed (name in messages), not
// the output variable, writable when flags ask to consume it, a byte
// string of its own that the library can read in place; sub, the full
// method name, goes into the messages.
COMPRESS_LOCAL SV *inflate_input(SV *buf_arg, SV *output_arg, int flags, const char *name, const char *sub);

// The input of a compressing call, buf (name in messages): its bytes,
// downgraded unless the bytes pragma is on (wide_message when that fails),
// and no longer than the libraries count.
COMPRESS_LOCAL const char *deflate_input(SV *buf, STRLEN *len, const char *name, const char *wide_message);

// An optional message argument's bytes; null when absent or undefined.
COMPRESS_LOCAL const char *optional_bytes(SV *sv);

// Registers fn as klass::method with the alias word, from file.
COMPRESS_LOCAL void register_xs(const char *klass, const char *method, XSUBADDR_t fn, int alias, const char *file);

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

// The window pointers point into the caller's buffers, which may go away
// once the call returns; the dump must not follow them later.
template <class Stream>
void forget_buffers(Stream &z) {
  z.next_in = nullptr;
  z.next_out = nullptr;
}

// The library reads len bytes from bytes (a length the caller checked).
template <class Stream>
void set_input(Stream &z, const void *bytes, STRLEN len) {
  z.next_in = (decltype(z.next_in))bytes;
  z.avail_in = (decltype(z.avail_in))len;
}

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

  // Takes the caller's output variable (name in messages; downgraded,
  // croaking with wide_message when it cannot be), emptied unless flags
  // append, and opens the window; with reserve_step the buffer has room
  // for one growth step first. True when the variable was UTF-8.
  bool start(Stream &z, SV *output_arg, int flags, STRLEN step, const char *name, const char *wide_message,
             bool reserve_step = false) {
    output = deRef_l(output_arg, name);
    const bool was_utf8 = buf_downgrade(output, wide_message);
    if (!(flags & FLAG_APPEND)) SvCUR_set(output, 0);
    bufinc = step;
    if (reserve_step && SvLEN(output) - SvCUR(output) - 1 < bufinc) Quon_sv_grow(output, bufinc + SvCUR(output) + 1);
    open(z);
    return was_utf8;
  }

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

// The stream records of both modules have a library stream and these
// counters: flags, lastStatus, inflateCount, compressedBytes and
// uncompressedBytes.

// Compresses all len bytes of input: step runs the library once and
// returns its status, ok the status that lets the loop go on; initial is
// the result when there is no input. The output is complete when the
// result is ok.
template <class Record, class Stream, class Step>
int compress_input(Record *s, OutWindow<Stream> &w, STRLEN len, int initial, int ok, Step step) {
  Stream &z = s->stream;
  int status = initial;
  while (z.avail_in != 0) {
    if (z.avail_out == 0) w.grow(z);
    status = step(z);
    if (status != ok) break;
  }
  s->compressedBytes += w.written(z);
  s->uncompressedBytes += len - z.avail_in;
  s->lastStatus = status;
  if (status == ok) complete_output(w.output, w.length(z));
  return status;
}

// The end of a flush that ended with status: complete when it is ok.
template <class Record, class Stream>
void count_flushed(Record *s, OutWindow<Stream> &w, int status, int ok) {
  s->lastStatus = status;
  s->compressedBytes += w.written(s->stream);
  if (status == ok) complete_output(w.output, w.length(s->stream));
}

// The end of an inflate that succeeded: the counters, produced(bytes,
// count) on the new output, the output completed (upgraded again when it
// was UTF-8) and, when consume, the input cut to what is left.
template <class Record, class Stream, class Produced>
void count_inflated(Record *s, OutWindow<Stream> &w, SV *buf, STRLEN origlen, bool out_utf8, bool consume,
                    Produced produced) {
  Stream &z = s->stream;
  s->inflateCount = w.written(z);
  s->uncompressedBytes += s->inflateCount;
  s->compressedBytes += origlen - z.avail_in;
  produced((const unsigned char *)SvPVX(w.output) + w.prefix, (STRLEN)s->inflateCount);
  complete_output(w.output, w.prefix + s->inflateCount, out_utf8);
  if (consume) keep_unconsumed(buf, z.next_in, z.avail_in);
}

#endif
