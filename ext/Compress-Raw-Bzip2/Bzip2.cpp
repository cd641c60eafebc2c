// Compress::Raw::Bzip2 and Compress::Raw::Bunzip2: compression and
// decompression streams over the bzip2 library. Output goes straight into
// the caller's variable, which grows geometrically.
#include <bzlib.h>

#include <cstdio>
#include <cstring>

#include "compress_buffers.h"
#include "quon.h"
#include "xsub.h"

// ---- Stream record ----

static const unsigned FIRST_GROWTH = 16384;

// Working state behind one Perl object, compressor or decompressor alike. The layout is shared, so
// a compressor's record also carries inflateCount and lastStatus, although accessors for those two
// are registered for the decompressor only.
struct Bzip2Stream {
  int flags;  // FLAG_APPEND, FLAG_CONSUME, FLAG_LIMIT
  bz_stream stream;
  // The constructors take no size argument, so PostInitStream puts FIRST_GROWTH here, and each
  // method that writes output passes it to OutWindow::start.
  unsigned bufsize;
  int lastStatus;
  UV inflateCount;  // bytes written by the last successful bzinflate
  // Separate from the library's own totals, of which the accessors show only the low 32 bits.
  // PostInitStream does not set the two byte counts, so they start from whatever the new record
  // holds.
  UV compressedBytes;
  UV uncompressedBytes;
};

// Records made by this module and not yet destroyed.
static LiveRecords S_live;

// Used both as the package a sub is registered in and as the class its object is checked against,
// so the two uses cannot drift apart.
static const char *const COMPRESSOR = "Compress::Raw::Bzip2";
static const char *const DECOMPRESSOR = "Compress::Raw::Bunzip2";

// ---- Status values ----

static const char my_z_errmsg[][32] = {
    "End of Stream",       // BZ_STREAM_END        4
    "Finish OK",           // BZ_FINISH_OK         3
    "Flush OK",            // BZ_FLUSH_OK          2
    "Run OK",              // BZ_RUN_OK            1
    "",                    // BZ_OK                0
    "Sequence Error",      // BZ_SEQUENCE_ERROR   -1
    "Param Error",         // BZ_PARAM_ERROR      -2
    "Memory Error",        // BZ_MEM_ERROR        -3
    "Data Error",          // BZ_DATA_ERROR       -4
    "Magic Error",         // BZ_DATA_ERROR_MAGIC -5
    "IO Error",            // BZ_IO_ERROR         -6
    "Unexpected EOF",      // BZ_UNEXPECTED_EOF   -7
    "Output Buffer Full",  // BZ_OUTBUFF_FULL     -8
    "Config Error",        // BZ_CONFIG_ERROR     -9
};

// The table runs downwards from the highest status, hence the index 4 - status: BZ_STREAM_END (4)
// reads row 0, BZ_OK (0) row 4 and BZ_CONFIG_ERROR (-9) row 13, the last one. Rows must therefore
// stay in this order, and the range test has to change along with the table.
static const char *GetErrorString(int status) {
  if (status > 4 || status < -9) return "";
  return my_z_errmsg[4 - status];
}

// Number and message go together into one mortal scalar, which the interpreter releases by itself,
// so callers can put it straight on the stack.
static SV *S_status(int status) { return status_value(Quon_sv_newmortal(), status, GetErrorString(status)); }

// The library calls this when it finds itself inconsistent.
extern "C" void bz_internal_error(int errcode) { Quon_croak("bz_internal_error %d\n", errcode); }

// ---- Record life cycle ----

static Bzip2Stream *InitStream(void) {
  // The record must arrive zeroed: BZ2_bzCompressInit and BZ2_bzDecompressInit read the allocator
  // pointers inside bz_stream, and nothing here sets them or the byte counts first.
  return (Bzip2Stream *)S_live.create(sizeof(Bzip2Stream));
}

// Releases the record alone. Memory the library attached to the stream is reachable only through
// it, so the matching End call has to come first unless the Init call failed.
static void S_free_stream(Bzip2Stream *s) { S_live.destroy(s); }

// Runs only once the library has accepted the stream, and leaves the bz_stream itself untouched.
static void PostInitStream(Bzip2Stream *s, int flags) {
  s->flags = flags;
  s->bufsize = FIRST_GROWTH;
  s->lastStatus = 0;
}

// Gives each method except DESTROY its record. The class and method names are passed along with
// the object so that a wrong argument can be reported in the caller's terms.
static Bzip2Stream *S_stream(SV *sv, const char *klass, const char *method) {
  return (Bzip2Stream *)stream_arg(sv, S_live, klass, method);
}

// The class a constructor blesses into: its first argument's bytes, none
// when that is undefined.
static const char *S_class_name(SV *class_arg) {
  // A null result, rather than an empty string, is how return_object learns that no class was
  // given. Otherwise the pointer refers to the argument's own bytes and must be used while that
  // scalar is unchanged.
  if (!SvOK(class_arg)) return nullptr;
  STRLEN len;
  return SvPVbyte(class_arg, len);
}

// ---- Module-level subs ----

namespace {
struct Bzip2Constant {
  const char *name;
  int value;
};
}  // namespace

static const Bzip2Constant S_constants[] = {
    {"BZ_RUN", BZ_RUN},
    {"BZ_FLUSH", BZ_FLUSH},
    {"BZ_FINISH", BZ_FINISH},
    {"BZ_OK", BZ_OK},
    {"BZ_RUN_OK", BZ_RUN_OK},
    {"BZ_FLUSH_OK", BZ_FLUSH_OK},
    {"BZ_FINISH_OK", BZ_FINISH_OK},
    {"BZ_STREAM_END", BZ_STREAM_END},
    {"BZ_SEQUENCE_ERROR", BZ_SEQUENCE_ERROR},
    {"BZ_PARAM_ERROR", BZ_PARAM_ERROR},
    {"BZ_MEM_ERROR", BZ_MEM_ERROR},
    {"BZ_DATA_ERROR", BZ_DATA_ERROR},
    {"BZ_DATA_ERROR_MAGIC", BZ_DATA_ERROR_MAGIC},
    {"BZ_IO_ERROR", BZ_IO_ERROR},
    {"BZ_UNEXPECTED_EOF", BZ_UNEXPECTED_EOF},
    {"BZ_OUTBUFF_FULL", BZ_OUTBUFF_FULL},
    {"BZ_CONFIG_ERROR", BZ_CONFIG_ERROR},
};

// Looks the name up by a linear search. Lengths are compared before bytes because a Perl string
// may contain NUL characters, and because memcmp may then read exactly len bytes from both sides.
extern "C" void XS_Compress__Raw__Bzip2_constant(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "sv");
  STRLEN len;
  const char *const name = SvPV(ST(0), len);
  for (const Bzip2Constant &c : S_constants) {
    if (strlen(c.name) != len || memcmp(c.name, name, len) != 0) continue;
    // The calling op's own target scalar is reused for the result, which spares an allocation on
    // each lookup.
    dXSTARG;
    Quon_sv_setiv(targ, c.value);
    SvSETMAGIC(targ);
    return_constant(ax, targ);
    return;
  }
  // An unknown name does not die here: the message is returned as the value, and the caller has to
  // tell it from a number. The name is copied first to get a terminated string for %s.
  SV *const shown = Quon_sv_2mortal(Quon_newSVpvn(name, len));
  ST(0) = Quon_sv_2mortal(Quon_newSVpvf("%s is not a valid Bzip2 macro", SvPV_nolen(shown)));
  XSRETURN(1);
}

extern "C" void XS_Compress__Raw__Bzip2_bzlibversion(CV *cv) {
  dXSARGS;
  if (items != 0) Quon_croak_xs_usage(cv, "");
  return_pv(ax, BZ2_bzlibVersion());
}

// ---- Debugging dump ----

static void DispStream(const Bzip2Stream *s, const char *message) {
  printf("DispStream 0x%lx", (unsigned long)(uintptr_t)s);
  if (message) printf(" - %s \n", message);
  printf("\n");
  if (!s) {
    printf("    stream pointer is NULL\n");
  } else {
    // Bound only in this branch, since a reference into a null record would be invalid even if
    // nothing were printed from it.
    const bz_stream &z = s->stream;
    printf("    stream           0x%lx\n", (unsigned long)(uintptr_t)&z);
    printf("           opaque    0x%lx\n", (unsigned long)(uintptr_t)z.opaque);
    printf("           state     0x%lx\n", (unsigned long)(uintptr_t)z.state);
    disp_pointer("           next_in   ", z.next_in);
    disp_pointer("           next_out  ", z.next_out);
    printf("           avail_in  %lu\n", (unsigned long)z.avail_in);
    printf("           avail_out %lu\n", (unsigned long)z.avail_out);
    printf("    bufsize          %lu\n", (unsigned long)s->bufsize);
    printf("      total_in_lo32  %u\n", z.total_in_lo32);
    printf("      total_in_hi32  %u\n", z.total_in_hi32);
    printf("      total_out_lo32 %u\n", z.total_out_lo32);
    printf("      total_out_hi32 %u\n", z.total_out_hi32);
    printf("    flags            0x%x\n", (unsigned)s->flags);
    printf("           APPEND    %s\n", disp_enabled(s->flags, FLAG_APPEND));
    printf("           CONSUME   %s\n", disp_enabled(s->flags, FLAG_CONSUME));
    printf("           LIMIT     %s\n", disp_enabled(s->flags, FLAG_LIMIT));
    printf("\n");
  }
  // The dump bypasses the interpreter's handles; keep it in order with them.
  fflush(stdout);
}

// DispStream of either class: the alias word tells which.
extern "C" void XS_Compress__Raw__Bzip2_DispStream(CV *cv) {
  dXSARGS;
  if (items < 1 || items > 2) Quon_croak_xs_usage(cv, "s, message=NULL");
  // Boot registers this sub twice, with 0 for the compressor and 1 for the decompressor.
  const char *const klass = CvXSUBANY(cv).any_i32 ? DECOMPRESSOR : COMPRESSOR;
  const Bzip2Stream *const s = S_stream(ST(0), klass, "DispStream");
  DispStream(s, optional_bytes(items > 1 ? ST(1) : nullptr));
  XSRETURN_EMPTY;
}

// ---- Compression ----

extern "C" void XS_Compress__Raw__Bzip2_new(CV *cv) {
  dXSARGS;
  if (items < 1 || items > 5)
    Quon_croak_xs_usage(cv, "className, appendOut=1, blockSize100k=1, workfactor=0, verbosity=0");
  SV *const class_arg = ST(0);
  // Defaults apply only to omitted arguments; an explicit undef converts to 0 and so turns
  // appending off. Conversions all happen before InitStream, because SvIV can run overloaded code
  // that dies, which would leave a record behind.
  const int appendOut = items > 1 ? (int)SvIV(ST(1)) : 1;
  const int blockSize100k = items > 2 ? (int)SvIV(ST(2)) : 1;
  const int workfactor = items > 3 ? (int)SvIV(ST(3)) : 0;
  const int verbosity = items > 4 ? (int)SvIV(ST(4)) : 0;
  Bzip2Stream *s = InitStream();
  const int err = BZ2_bzCompressInit(&s->stream, blockSize100k, verbosity, workfactor);
  // After a refused Init there is no library state to end, so freeing the record is enough. The
  // null pointer and the status still go back together, which lets the caller see why no object
  // was made.
  if (err == BZ_OK) {
    PostInitStream(s, appendOut ? FLAG_APPEND : 0);
  } else {
    S_free_stream(s);
    s = nullptr;
  }
  return_object(mark, S_class_name(class_arg), s, S_status(err));
}

extern "C" void XS_Compress__Raw__Bzip2_bzdeflate(CV *cv) {
  dXSARGS;
  if (items != 3) Quon_croak_xs_usage(cv, "s, buf, output");
  Bzip2Stream *const s = S_stream(ST(0), COMPRESSOR, "bzdeflate");
  SV *const buf = deRef(ST(1), "deflate");
  STRLEN len;
  const char *const bytes = deflate_input(buf, &len, "deflate", "Wide character in Compress::Raw::Bzip2::bzdeflate input parameter");
  // Output is written while input is still being read, and growing the output can move its buffer,
  // so one variable must not serve as both.
  check_distinct(buf, ST(2), "deflate");
  bz_stream &z = s->stream;
  set_input(z, bytes, len);
  OutWindow<bz_stream> w;
  w.start(z, ST(2), s->flags, s->bufsize, "deflate", "Wide character in Compress::Raw::Bzip2::bzdeflate output parameter");
  // BZ_RUN reports progress as BZ_RUN_OK, not BZ_OK, and answers BZ_PARAM_ERROR when it can make
  // none. That is why two different good values are passed, where the zlib counterpart passes Z_OK
  // twice.
  const int status = compress_input(s, w, len, BZ_OK, BZ_RUN_OK, [](bz_stream &zs) { return BZ2_bzCompress(&zs, BZ_RUN); });
  // The stream outlives this call but the caller's variables may be freed or moved, so pointers
  // into them must not stay in it.
  forget_buffers(z);
  ST(0) = S_status(status);
  XSRETURN(1);
}

// bzflush (ix 0) and bzclose (ix 1): repeat the action while the library
// says there is more to come.
extern "C" void XS_Compress__Raw__Bzip2_bzflush(CV *cv) {
  dXSARGS;
  const bool closing = CvXSUBANY(cv).any_i32 == 1;
  if (items != 2) Quon_croak_xs_usage(cv, "s, output");
  Bzip2Stream *const s = S_stream(ST(0), COMPRESSOR, closing ? "bzclose" : "bzflush");
  bz_stream &z = s->stream;
  // Neither action takes new input, and the library expects the input count to stay the same while
  // an action is repeated.
  z.avail_in = 0;
  OutWindow<bz_stream> w;
  w.start(z, ST(1), s->flags, s->bufsize, "close",
          closing ? "Wide character in Compress::Raw::Bzip2::bzclose input parameter"
                  : "Wide character in Compress::Raw::Bzip2::bzflush input parameter");
  // Each action has its own pair of answers. Flushing repeats on BZ_FLUSH_OK and is done at
  // BZ_RUN_OK, after which more data may follow; finishing repeats on BZ_FINISH_OK and is done at
  // BZ_STREAM_END. The library's memory stays allocated even then, until DESTROY.
  const int action = closing ? BZ_FINISH : BZ_FLUSH;
  const int target = closing ? BZ_STREAM_END : BZ_RUN_OK;
  const int more = closing ? BZ_FINISH_OK : BZ_FLUSH_OK;
  int status;
  do {
    // Room must exist before every round, as the library cannot empty its pending output into a
    // full window and the loop would not advance.
    if (z.avail_out == 0) w.grow(z);
    status = BZ2_bzCompress(&z, action);
  } while (status == more);
  count_flushed(s, w, status, target);
  forget_buffers(z);
  ST(0) = S_status(status);
  XSRETURN(1);
}

// ---- Decompression ----

extern "C" void XS_Compress__Raw__Bunzip2_new(CV *cv) {
  dXSARGS;
  if (items < 1 || items > 6)
    Quon_croak_xs_usage(cv, "className, appendOut=1, consume=1, small=0, verbosity=0, limitOutput=0");
  SV *const class_arg = ST(0);
  const int appendOut = items > 1 ? (int)SvIV(ST(1)) : 1;
  const int consume = items > 2 ? (int)SvIV(ST(2)) : 1;
  const int small = items > 3 ? (int)SvIV(ST(3)) : 0;
  const int verbosity = items > 4 ? (int)SvIV(ST(4)) : 0;
  const int limitOutput = items > 5 ? (int)SvIV(ST(5)) : 0;
  Bzip2Stream *s = InitStream();
  const int err = BZ2_bzDecompressInit(&s->stream, verbosity, small);
  if (err == BZ_OK) {
    int flags = appendOut ? FLAG_APPEND : 0;
    if (consume) flags |= FLAG_CONSUME;
    // Limited output stops after one library call with input possibly left over, so the caller has
    // to get the rest back: consume=0 with limitOutput=1 still sets FLAG_CONSUME.
    if (limitOutput) flags |= FLAG_CONSUME | FLAG_LIMIT;
    PostInitStream(s, flags);
  } else {
    S_free_stream(s);
    s = nullptr;
  }
  return_object(mark, S_class_name(class_arg), s, S_status(err));
}

// Calls the library until it ends, fails or needs more input, growing the output as needed. With
// FLAG_LIMIT it makes a single call.
static int S_inflate_loop(Bzip2Stream *s, OutWindow<bz_stream> &w) {
  bz_stream &z = s->stream;
  for (;;) {
    if (z.avail_out == 0) w.grow(z);
    const int status = BZ2_bzDecompress(&z);
    if (status != BZ_OK) return status;
    if (s->flags & FLAG_LIMIT) return status;
    // Tested before the input, because a full window can hide output the library still holds. If
    // the input runs out just as the window fills, the loop grows it and calls again; spare room
    // with no input left then means everything was delivered.
    if (z.avail_out == 0) continue;
    if (z.avail_in == 0) return status;
  }
}

extern "C" void XS_Compress__Raw__Bunzip2_bzinflate(CV *cv) {
  dXSARGS;
  if (items != 3) Quon_croak_xs_usage(cv, "s, buf, output");
  Bzip2Stream *const s = S_stream(ST(0), DECOMPRESSOR, "bzinflate");
  SV *const buf = inflate_input(ST(1), ST(2), s->flags, "bzinflate", "Compress::Raw::Bunzip2::bzinflate");
  bz_stream &z = s->stream;
  // Kept because the library changes avail_in as it reads; count_inflated needs the original
  // length to work out how much was used.
  const STRLEN origlen = SvCUR(buf);
  set_input(z, SvPVX(buf), origlen);

  OutWindow<bz_stream> w;
  const bool out_utf8 = w.start(z, ST(2), s->flags, s->bufsize, "bzinflate",
                                "Wide character in Compress::Raw::Bunzip2::bzinflate output parameter",
                                (s->flags & FLAG_LIMIT) != 0);
  // Cleared once the arguments have been accepted, so a call that then fails in the library leaves
  // 0 here and not the count of an earlier call.
  s->inflateCount = 0;

  const int status = S_inflate_loop(s, w);
  s->lastStatus = status;
  // Other statuses skip the accounting of output and input altogether. The empty callback is the
  // place where the zlib module updates its checksums.
  if (status == BZ_OK || status == BZ_STREAM_END)
    count_inflated(s, w, buf, origlen, out_utf8, (s->flags & FLAG_CONSUME) != 0, [](const unsigned char *, STRLEN) {});
  forget_buffers(z);
  ST(0) = S_status(status);
  XSRETURN(1);
}

// ---- Shared methods ----

// DESTROY of either class: the alias word tells which.
extern "C" void XS_Compress__Raw__Bzip2_DESTROY(CV *cv) {
  dXSARGS;
  const bool decompressor = CvXSUBANY(cv).any_i32 != 0;
  if (items != 1) Quon_croak_xs_usage(cv, "s");
  // A record already destroyed by an explicit call is left alone.
  Bzip2Stream *const s = (Bzip2Stream *)stream_destroy_arg(ST(0), S_live, decompressor ? DECOMPRESSOR : COMPRESSOR);
  if (s) {
    // The End function must match the Init function, since the two directions keep different state
    // behind the same pointer, and it must run while the record still exists.
    if (decompressor)
      BZ2_bzDecompressEnd(&s->stream);
    else
      BZ2_bzCompressEnd(&s->stream);
    S_free_stream(s);
  }
  XSRETURN_EMPTY;
}

// Values index S_field_names, so both lists must keep the same order; the assertion below catches
// only a difference in length.
enum Bzip2Field { FIELD_TOTAL_IN, FIELD_TOTAL_OUT, FIELD_COMPRESSED, FIELD_UNCOMPRESSED, FIELD_INFLATE_COUNT, FIELD_STATUS, FIELD_COUNT };
static const char *const S_field_names[] = {"total_in_lo32",     "total_out_lo32", "compressedBytes",
                                            "uncompressedBytes", "inflateCount",   "status"};
static_assert(sizeof S_field_names / sizeof S_field_names[0] == FIELD_COUNT, "one name per field");

// The counter accessors: field << 1 | class in the alias word.
extern "C" void XS_Compress__Raw__Bzip2_field(CV *cv) {
  dXSARGS;
  const int alias = CvXSUBANY(cv).any_i32;
  // Undoes the packing of S_register_field. For compressedBytes on the decompressor the word is 2
  // << 1 | 1 = 5, which gives field 2 and class bit 1.
  const int field = alias >> 1;
  if (items != 1) Quon_croak_xs_usage(cv, "s");
  const Bzip2Stream *const s = S_stream(ST(0), (alias & 1) ? DECOMPRESSOR : COMPRESSOR, S_field_names[field]);
  switch (field) {
    // Only the low half of the library's 64-bit total, so this value and the next start again from
    // 0 after 4 GiB.
    case FIELD_TOTAL_IN:
      return_uv(ax, s->stream.total_in_lo32);
      break;
    case FIELD_TOTAL_OUT:
      return_uv(ax, s->stream.total_out_lo32);
      break;
    case FIELD_COMPRESSED:
      return_uv(ax, s->compressedBytes);
      break;
    case FIELD_UNCOMPRESSED:
      return_uv(ax, s->uncompressedBytes);
      break;
    case FIELD_INFLATE_COUNT:
      return_uv(ax, s->inflateCount);
      break;
    default:
      // Returned as signed because the library's errors are negative.
      return_iv(ax, s->lastStatus);
      break;
  }
  XSRETURN(1);
}

// ---- Boot ----

static void S_register(const char *klass, const char *method, XSUBADDR_t fn, int alias) {
  register_xs(klass, method, fn, alias, "Bzip2");
}

// The first argument must be exactly 0 or 1, as it is merged into the lowest bit of the alias
// word.
static void S_register_field(int decompressor, int field) {
  S_register(decompressor ? DECOMPRESSOR : COMPRESSOR, S_field_names[field], XS_Compress__Raw__Bzip2_field,
             field << 1 | decompressor);
}

extern "C" void boot_Compress__Raw__Bzip2(CV *) {
  dXSARGS;
  // Comes first so that a mismatched Perl module stops before any sub is registered.
  XS_VERSION_CHECK("2.024");
  S_register(COMPRESSOR, "constant", XS_Compress__Raw__Bzip2_constant, 0);
  S_register(COMPRESSOR, "bzlibversion", XS_Compress__Raw__Bzip2_bzlibversion, 0);
  S_register(COMPRESSOR, "new", XS_Compress__Raw__Bzip2_new, 0);
  S_register(DECOMPRESSOR, "new", XS_Compress__Raw__Bunzip2_new, 0);
  S_register(COMPRESSOR, "DispStream", XS_Compress__Raw__Bzip2_DispStream, 0);
  S_register(COMPRESSOR, "bzdeflate", XS_Compress__Raw__Bzip2_bzdeflate, 0);
  S_register(COMPRESSOR, "DESTROY", XS_Compress__Raw__Bzip2_DESTROY, 0);
  // One function serves both names; the alias 1 selects BZ_FINISH, the 0 below BZ_FLUSH.
  S_register(COMPRESSOR, "bzclose", XS_Compress__Raw__Bzip2_bzflush, 1);
  S_register(COMPRESSOR, "bzflush", XS_Compress__Raw__Bzip2_bzflush, 0);
  S_register_field(0, FIELD_TOTAL_IN);
  S_register_field(0, FIELD_TOTAL_OUT);
  S_register_field(0, FIELD_COMPRESSED);
  S_register_field(0, FIELD_UNCOMPRESSED);
  S_register(DECOMPRESSOR, "DispStream", XS_Compress__Raw__Bzip2_DispStream, 1);
  S_register(DECOMPRESSOR, "bzinflate", XS_Compress__Raw__Bunzip2_bzinflate, 0);
  S_register_field(1, FIELD_INFLATE_COUNT);
  S_register(DECOMPRESSOR, "DESTROY", XS_Compress__Raw__Bzip2_DESTROY, 1);
  S_register_field(1, FIELD_STATUS);
  S_register_field(1, FIELD_TOTAL_IN);
  S_register_field(1, FIELD_TOTAL_OUT);
  S_register_field(1, FIELD_COMPRESSED);
  S_register_field(1, FIELD_UNCOMPRESSED);
  // Asks the library actually linked at run time, which can differ from the header used to
  // compile.
  if (BZ2_bzlibVersion()[0] != '1')
    Quon_croak("Compress::Raw::Bzip2 needs bzip2 version 1.x, you have %s\n", BZ2_bzlibVersion());
  XS_BOOT_UNITCHECK;
  XSRETURN_YES;
}
