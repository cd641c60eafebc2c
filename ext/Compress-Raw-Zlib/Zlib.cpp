// Compress::Raw::Zlib: compression, decompression and scanning streams over
// the zlib library, checksums, and the library's constants. Output goes
// straight into the caller's variable, which grows geometrically.
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "compress_buffers.h"
#include "quon.h"
#include "xsub.h"

// ---- Stream record ----

static const unsigned WINDOW_SIZE = 32768;

// One object's stream. The counters and checksums run while the object
// lives; the scanning fields describe the data a scanning stream has seen
// (offsets count compressed bytes since creation or the last reset).
struct ZlibStream {
  // Given by the caller as a whole. A reset keeps the flags, and set_Append can change FLAG_APPEND
  // later.
  int flags;
  // Running checksum of the uncompressed side: input when deflating, output when inflating or
  // scanning. Both checksums are maintained only when their flag is set.
  uint32_t crc32;
  uint32_t adler32;
  z_stream stream;
  // Chosen by the caller at creation, and replaceable for a deflater through _deflateParams.
  uLong bufsize;
  SV *dictionary;  // owned copy of a zlib-wrapped stream's preset dictionary
  // Adler-32 that identifies the preset dictionary. It is copied out of the stream at once,
  // because the library later uses the same adler field for the data.
  uint32_t dict_adler;
  int lastStatus;
  // True for raw data, which zlib selects with a negative windowBits.
  bool zip_mode;
  // Output of _deflateParams waiting to be written by the next deflate or
  // flush: one byte a call, kept across several calls in a row.
  unsigned paramsByteCount;
  // Holds at most 16 bytes; S_deflate_output empties it.
  Bytef paramsBytes[16];
  int level;
  // Remembered because a reset passes it to PostInitStream again to derive zip_mode.
  int windowBits;
  int strategy;
  UV inflateCount;
  UV compressedBytes;
  UV uncompressedBytes;
  // Owned by the record and WINDOW_SIZE bytes long; null in deflating and inflating records, which
  // write to the caller's variable instead.
  unsigned char *window;  // scanning: ring of the latest output
  // Count of bits not yet used in the last byte read when a block other than the final one ended,
  // from 0 to 7. endBits is the same count taken at the end of the final block.
  int lastBlockBits;
  int endBits;
  // Set once the ring has been filled to its end, which means that bytes from windowHave on are
  // older than those before it.
  int windowFull;
  // Index of the next write while scanning. After the end of the stream it is the number of valid
  // history bytes from the start of window.
  unsigned windowHave;
  Off_t lastBufferOffset;
  Off_t endOffset;
  uLong lastBlockOffset;
  // Saved because the input buffer is gone by the time _createDeflateStream needs the bits of a
  // partly used final byte.
  unsigned char lastInputByte;
};

// Records made by this module and not yet destroyed.
static LiveRecords S_live;

// The values index S_class_names and travel in the low four bits of the alias word, so they must
// stay below 16.
enum StreamClass { CLASS_DEFLATE = 0, CLASS_INFLATE = 1, CLASS_SCAN = 2 };
static const char *const S_class_names[] = {"Compress::Raw::Zlib::deflateStream", "Compress::Raw::Zlib::inflateStream",
                                            "Compress::Raw::Zlib::inflateScanStream"};

// ---- Status values ----

static const char my_z_errmsg[][32] = {
    "need dictionary",      // Z_NEED_DICT      2
    "stream end",           // Z_STREAM_END     1
    "",                     // Z_OK             0
    "file error",           // Z_ERRNO         -1
    "stream error",         // Z_STREAM_ERROR  -2
    "data error",           // Z_DATA_ERROR    -3
    "insufficient memory",  // Z_MEM_ERROR     -4
    "buffer error",         // Z_BUF_ERROR     -5
    "incompatible version", // Z_VERSION_ERROR -6
    "",
};

// Z_ERRNO takes its text from errno, so it has to be asked before another call changes that. Other
// values index the table by 2 - status: Z_NEED_DICT (2) reads row 0, Z_VERSION_ERROR (-6) row 8,
// and -7 the empty last row.
static const char *GetErrorString(int status) {
  if (status == Z_ERRNO) return strerror(errno);
  if (status > 2 || status < -7) return "";
  return my_z_errmsg[2 - status];
}

static SV *S_status(int status) { return status_value(Quon_sv_newmortal(), status, GetErrorString(status)); }

// ---- Record life cycle ----

static ZlibStream *InitStream(void) {
  // A zeroed record is required. The library reads zalloc, zfree and opaque from it when opening,
  // and S_free_stream decides by null tests whether there is a dictionary or window to release.
  return (ZlibStream *)S_live.create(sizeof(ZlibStream));
}

// Also releases what the record owns besides the library's state. That state must already be
// ended, or never have been opened.
static void S_free_stream(ZlibStream *s) {
  if (s->dictionary) Quon_SvREFCNT_dec(s->dictionary);
  if (s->window) Quon_safesysfree(s->window);
  S_live.destroy(s);
}

// Shared by creation and reset, so it sets only what has to start afresh. Level, strategy,
// dictionary and window are left alone and survive a reset.
static void PostInitStream(ZlibStream *s, int flags, uLong bufsize, int windowBits) {
  s->flags = flags;
  s->bufsize = bufsize;
  s->lastStatus = 0;
  s->compressedBytes = 0;
  s->uncompressedBytes = 0;
  s->zip_mode = windowBits < 0;
  // Called with a null buffer, the library's functions return their starting values, 0 for CRC-32
  // and 1 for Adler-32. A checksum whose flag is off is not touched.
  if (flags & FLAG_CRC32) s->crc32 = (uint32_t)crc32(0L, Z_NULL, 0);
  if (flags & FLAG_ADLER32) s->adler32 = (uint32_t)adler32(0L, Z_NULL, 0);
}

// The record of a method's object; the method's full name goes into the
// message when the object is of the wrong class.
static ZlibStream *S_stream(SV *sv, int klass, const char *method, const char *arg = "s") {
  return (ZlibStream *)stream_arg(sv, S_live, S_class_names[klass], method, arg);
}

// ---- Debugging dump ----

static void DispStream(const ZlibStream *s, const char *message) {
  printf("DispStream 0x%lx", (unsigned long)(uintptr_t)s);
  if (message) printf("- %s \n", message);
  printf("\n");
  if (!s) {
    printf("    stream pointer is NULL\n");
  } else {
    const z_stream &z = s->stream;
    printf("    stream           0x%lx\n", (unsigned long)(uintptr_t)&z);
    printf("           zalloc    0x%lx\n", (unsigned long)(uintptr_t)z.zalloc);
    printf("           zfree     0x%lx\n", (unsigned long)(uintptr_t)z.zfree);
    printf("           opaque    0x%lx\n", (unsigned long)(uintptr_t)z.opaque);
    // The library leaves msg null until it has something to report, and %s must not be given a
    // null pointer.
    printf("           msg       %s\n", z.msg ? z.msg : "");
    disp_pointer("           next_in   ", z.next_in);
    disp_pointer("           next_out  ", z.next_out);
    printf("           avail_in  %lu\n", (unsigned long)z.avail_in);
    printf("           avail_out %lu\n", (unsigned long)z.avail_out);
    printf("           total_in  %ld\n", (long)z.total_in);
    printf("           total_out %ld\n", (long)z.total_out);
    printf("           adler     %ld\n", (long)z.adler);
    printf("    bufsize          %ld\n", (long)s->bufsize);
    printf("    dictionary       0x%lx\n", (unsigned long)(uintptr_t)s->dictionary);
    printf("    dict_adler       0x%ld\n", (long)s->dict_adler);
    printf("    zip_mode         %d\n", s->zip_mode ? 1 : 0);
    printf("    crc32            0x%x\n", (unsigned)s->crc32);
    printf("    adler32          0x%x\n", (unsigned)s->adler32);
    printf("    flags            0x%x\n", (unsigned)s->flags);
    printf("           APPEND    %s\n", disp_enabled(s->flags, FLAG_APPEND));
    printf("           CRC32     %s\n", disp_enabled(s->flags, FLAG_CRC32));
    printf("           ADLER32   %s\n", disp_enabled(s->flags, FLAG_ADLER32));
    printf("           CONSUME   %s\n", disp_enabled(s->flags, FLAG_CONSUME));
    printf("           LIMIT     %s\n", disp_enabled(s->flags, FLAG_LIMIT));
    printf("    window           0x%lx\n", (unsigned long)(uintptr_t)s->window);
    printf("\n");
  }
  // The dump bypasses the interpreter's handles; keep it in order with them.
  fflush(stdout);
}

// ---- Module-level subs ----

enum ConstantKind { CONSTANT_NUMBER, CONSTANT_STRING, CONSTANT_UNDEFINED };

namespace {
// kind decides how value is read: only CONSTANT_NUMBER uses it, while the other two kinds carry a
// 0 that is not looked at.
struct ZlibConstant {
  const char *name;
  int kind;
  IV value;
};
}  // namespace

static const ZlibConstant S_constants[] = {
    {"Z_OK", CONSTANT_NUMBER, Z_OK},
    {"Z_STREAM_END", CONSTANT_NUMBER, Z_STREAM_END},
    {"Z_NEED_DICT", CONSTANT_NUMBER, Z_NEED_DICT},
    {"Z_ERRNO", CONSTANT_NUMBER, Z_ERRNO},
    {"Z_STREAM_ERROR", CONSTANT_NUMBER, Z_STREAM_ERROR},
    {"Z_DATA_ERROR", CONSTANT_NUMBER, Z_DATA_ERROR},
    {"Z_MEM_ERROR", CONSTANT_NUMBER, Z_MEM_ERROR},
    {"Z_BUF_ERROR", CONSTANT_NUMBER, Z_BUF_ERROR},
    {"Z_VERSION_ERROR", CONSTANT_NUMBER, Z_VERSION_ERROR},
    {"Z_NO_FLUSH", CONSTANT_NUMBER, Z_NO_FLUSH},
    {"Z_PARTIAL_FLUSH", CONSTANT_NUMBER, Z_PARTIAL_FLUSH},
    {"Z_SYNC_FLUSH", CONSTANT_NUMBER, Z_SYNC_FLUSH},
    {"Z_FULL_FLUSH", CONSTANT_NUMBER, Z_FULL_FLUSH},
    {"Z_FINISH", CONSTANT_NUMBER, Z_FINISH},
    {"Z_BLOCK", CONSTANT_NUMBER, Z_BLOCK},
    {"Z_NO_COMPRESSION", CONSTANT_NUMBER, Z_NO_COMPRESSION},
    {"Z_BEST_SPEED", CONSTANT_NUMBER, Z_BEST_SPEED},
    {"Z_BEST_COMPRESSION", CONSTANT_NUMBER, Z_BEST_COMPRESSION},
    {"Z_DEFAULT_COMPRESSION", CONSTANT_NUMBER, Z_DEFAULT_COMPRESSION},
    {"Z_FILTERED", CONSTANT_NUMBER, Z_FILTERED},
    {"Z_HUFFMAN_ONLY", CONSTANT_NUMBER, Z_HUFFMAN_ONLY},
    {"Z_RLE", CONSTANT_NUMBER, Z_RLE},
    {"Z_FIXED", CONSTANT_NUMBER, Z_FIXED},
    {"Z_DEFAULT_STRATEGY", CONSTANT_NUMBER, Z_DEFAULT_STRATEGY},
    {"Z_BINARY", CONSTANT_NUMBER, Z_BINARY},
    {"Z_ASCII", CONSTANT_NUMBER, Z_ASCII},
    {"Z_UNKNOWN", CONSTANT_NUMBER, Z_UNKNOWN},
    {"Z_DEFLATED", CONSTANT_NUMBER, Z_DEFLATED},
    {"Z_NULL", CONSTANT_NUMBER, 0},
    {"MAX_MEM_LEVEL", CONSTANT_NUMBER, MAX_MEM_LEVEL},
    {"MAX_WBITS", CONSTANT_NUMBER, MAX_WBITS},
    {"OS_CODE", CONSTANT_NUMBER, 3},
    {"ZLIB_VERSION", CONSTANT_STRING, 0},
    {"DEF_WBITS", CONSTANT_UNDEFINED, 0},
};

extern "C" void XS_Compress__Raw__Zlib_constant(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "sv");
  STRLEN len;
  const char *const name = SvPV(ST(0), len);
  // Lengths must agree before the bytes are compared, so a name with an embedded NUL or a mere
  // prefix such as "Z_" does not match.
  for (const ZlibConstant &c : S_constants) {
    if (strlen(c.name) != len || memcmp(c.name, name, len) != 0) continue;
    // A name that is known but has no value here gets its own message, returned as an ordinary
    // string like the one for unknown names.
    if (c.kind == CONSTANT_UNDEFINED) {
      ST(0) = Quon_sv_2mortal(Quon_newSVpvf("Your vendor has not defined Zlib macro %s, used", c.name));
      XSRETURN(1);
    }
    dXSTARG;
    // ZLIB_VERSION is the text from the header at compile time; zlib_version below asks the
    // library in use, and the two can differ.
    if (c.kind == CONSTANT_STRING)
      Quon_sv_setpv(targ, ZLIB_VERSION);
    else
      Quon_sv_setiv(targ, c.value);
    SvSETMAGIC(targ);
    return_constant(ax, targ);
    return;
  }
  SV *const shown = Quon_sv_2mortal(Quon_newSVpvn(name, len));
  ST(0) = Quon_sv_2mortal(Quon_newSVpvf("%s is not a valid Zlib macro", SvPV_nolen(shown)));
  XSRETURN(1);
}

extern "C" void XS_Compress__Raw__Zlib_zlib_version(CV *cv) {
  dXSARGS;
  if (items != 0) Quon_croak_xs_usage(cv, "");
  return_pv(ax, zlibVersion());
}

extern "C" void XS_Compress__Raw__Zlib_ZLIB_VERNUM(CV *cv) {
  dXSARGS;
  if (items != 0) Quon_croak_xs_usage(cv, "");
  // The sub is called without arguments, so nothing guarantees a stack slot for its result until
  // one is reserved.
  EXTEND(sp, 1);
  return_uv(ax, ZLIB_VERNUM);
  XSRETURN(1);
}

// adler32 (ix 0) and crc32 (ix 1) of a buffer, continuing a given value.
extern "C" void XS_Compress__Raw__Zlib_crc32(CV *cv) {
  dXSARGS;
  const bool is_crc = CvXSUBANY(cv).any_i32 == 1;
  if (items < 1 || items > 2) Quon_croak_xs_usage(cv, is_crc ? "buf, crc=crcInitial" : "buf, adler=adlerInitial");
  SV *const buf = deRef(ST(0), is_crc ? "crc32" : "adler32");
  STRLEN len;
  const Bytef *const bytes = (const Bytef *)buf_bytes(
      buf, &len, is_crc ? "Wide character in Compress::Raw::Zlib::crc32" : "Wide character in Compress::Raw::Zlib::adler32");
  uLong start = is_crc ? crc32(0L, Z_NULL, 0) : adler32(0L, Z_NULL, 0);
  // An omitted or undefined second argument means a fresh checksum. Passing the result for "a"
  // while summing "b" gives the checksum of "ab", which lets callers work through data in pieces.
  if (items > 1 && SvOK(ST(1))) start = (uLong)SvUV(ST(1));
  // The _z forms take a size_t length, so a buffer over 4 GiB is not cut to the 32 bits of a uInt.
  return_uv(ax, is_crc ? crc32_z(start, bytes, len) : adler32_z(start, bytes, len));
  XSRETURN(1);
}

// The library takes the second length as a signed offset and never ends
// on a negative one, while the length here is any unsigned number. Adler-32
// only needs the length modulo its prime; the CRC operator for a length is
// the product of the operators of two halves that each fit the signed type.
static uLong S_adler32_combine(uLong a, uLong b, UV len2) { return adler32_combine(a, b, (z_off_t)(len2 % 65521U)); }

// Moves the first checksum over 2^62 bytes at a time until the rest fits a signed offset. For 2^63
// + 5 the loop runs twice and leaves 5; the largest UV needs three rounds.
static uLong S_crc32_combine(uLong a, uLong b, UV len2) {
  const UV half_max = (UV)1 << 62;
  while (len2 > half_max) {
    // The second checksum is 0 here, so this step only advances a past that many bytes; b is mixed
    // in once, by the final call.
    a = crc32_combine_op(a, 0, crc32_combine_gen((z_off_t)half_max));
    len2 -= half_max;
  }
  return crc32_combine(a, b, (z_off_t)len2);
}

// adler32_combine (ix 0) and crc32_combine (ix 1).
extern "C" void XS_Compress__Raw__Zlib_crc32_combine(CV *cv) {
  dXSARGS;
  const bool is_crc = CvXSUBANY(cv).any_i32 == 1;
  if (items != 3) Quon_croak_xs_usage(cv, is_crc ? "crc1, crc2, len2" : "adler1, adler2, len2");
  const uLong a = (uLong)SvUV(ST(0)), b = (uLong)SvUV(ST(1));
  const UV len2 = SvUV(ST(2));
  return_uv(ax, is_crc ? S_crc32_combine(a, b, len2) : S_adler32_combine(a, b, len2));
  XSRETURN(1);
}

// ---- Compression ----

// The compression arguments of _deflateInit and _createDeflateStream, on
// the stack from first on.
namespace {
struct DeflateArgs {
  int flags, level, method, windowBits, memLevel, strategy;
  uLong bufsize;
};
}  // namespace

// Takes ax because the ST macro depends on it. first is 0 for _deflateInit and 1 for
// _createDeflateStream, whose stack begins with the scanning object. Callers convert the arguments
// before a record exists, so a conversion that dies leaks nothing.
static DeflateArgs S_deflate_args(I32 ax, int first) {
  DeflateArgs a;
  a.flags = (int)SvIV(ST(first));
  a.level = (int)SvIV(ST(first + 1));
  a.method = (int)SvIV(ST(first + 2));
  a.windowBits = (int)SvIV(ST(first + 3));
  a.memLevel = (int)SvIV(ST(first + 4));
  a.strategy = (int)SvIV(ST(first + 5));
  a.bufsize = (uLong)SvUV(ST(first + 6));
  return a;
}

// A new record with its compression stream opened; null when the library
// refuses, with *err saying why.
static ZlibStream *S_deflate_open(const DeflateArgs &a, int *err) {
  // Flags, buffer size and checksums are not set yet: a caller finishes its dictionary work first
  // and then runs PostInitStream. The level and strategy are stored now so that _deflateParams can
  // later change one and pass the other unchanged.
  ZlibStream *const s = InitStream();
  s->level = a.level;
  s->windowBits = a.windowBits;
  s->strategy = a.strategy;
  *err = deflateInit2(&s->stream, a.level, a.method, a.windowBits, a.memLevel, a.strategy);
  if (*err == Z_OK) return s;
  S_free_stream(s);
  return nullptr;
}

// Ends a record whose set-up failed after its library stream was opened.
static ZlibStream *S_abandon(ZlibStream *s, bool deflating) {
  // The End call has to match the way the stream was opened. Returning null lets the caller drop
  // its pointer in the same statement.
  if (deflating)
    deflateEnd(&s->stream);
  else
    inflateEnd(&s->stream);
  S_free_stream(s);
  return nullptr;
}

extern "C" void XS_Compress__Raw__Zlib__deflateInit(CV *cv) {
  dXSARGS;
  if (items != 8)
    Quon_croak_xs_usage(cv, "flags, level, method, windowBits, memLevel, strategy, bufsize, dictionary");
  const DeflateArgs a = S_deflate_args(ax, 0);
  SV *const dictionary = ST(7);
  int err;
  ZlibStream *s = S_deflate_open(a, &err);
  // An undefined dictionary means none, and an empty one is skipped too, leaving dict_adler as it
  // was.
  if (s && SvOK(dictionary)) {
    STRLEN len;
    const Bytef *const dict = (const Bytef *)buf_bytes(
        dictionary, &len, "Wide character in Compress::Raw::Zlib::Deflate::new dicrionary parameter");
    // Needed because the length is narrowed to uInt for the library two lines further on.
    check_input_size(len, "dictionary");
    if (len) {
      err = deflateSetDictionary(&s->stream, dict, (uInt)len);
      // For a zlib-wrapped stream the library has just put the dictionary's Adler-32 here; once
      // data is compressed the field holds the data's checksum instead.
      s->dict_adler = (uint32_t)s->stream.adler;
    }
  }
  // Covers only a refused dictionary: when opening itself failed, s is already null and err keeps
  // the library's reason for the status returned below.
  if (s && err != Z_OK) s = S_abandon(s, true);
  if (s) PostInitStream(s, a.flags, a.bufsize, a.windowBits);
  return_object(mark, S_class_names[CLASS_DEFLATE], s, S_status(err));
}

// Output set-up of deflate and flush, writing a byte that _deflateParams
// left waiting first.
static OutWindow<z_stream> S_deflate_output(ZlibStream *s, SV *output_arg, const char *name, const char *wide_message) {
  OutWindow<z_stream> w;
  w.start(s->stream, output_arg, s->flags, s->bufsize, name, wide_message);
  // Waiting bytes belong before anything the next deflate call produces, so they are copied first,
  // with the same check for room as in the compression loops.
  for (unsigned i = 0; i < s->paramsByteCount; ++i) {
    if (s->stream.avail_out == 0) w.grow(s->stream);
    *s->stream.next_out++ = s->paramsBytes[i];
    --s->stream.avail_out;
  }
  // Cleared only after the copy, so that each byte reaches the output once and the array is free
  // for further parameter changes.
  s->paramsByteCount = 0;
  return w;
}

extern "C" void XS_Compress__Raw__Zlib__deflateStream_deflate(CV *cv) {
  dXSARGS;
  if (items != 3) Quon_croak_xs_usage(cv, "s, buf, output");
  ZlibStream *const s = S_stream(ST(0), CLASS_DEFLATE, "deflate");
  SV *const buf = deRef(ST(1), "deflate");
  STRLEN len;
  const Bytef *const bytes = (const Bytef *)deflate_input(
      buf, &len, "deflate", "Wide character in Compress::Raw::Zlib::Deflate::deflate input parameter");
  z_stream &z = s->stream;
  set_input(z, bytes, len);
  // Computed over the caller's plain data, before compression, so it can be compared with the
  // checksum the inflating side computes over its output.
  if (s->flags & FLAG_CRC32) s->crc32 = (uint32_t)crc32_z(s->crc32, bytes, len);
  check_distinct(buf, ST(2), "deflate");
  if (s->flags & FLAG_ADLER32) s->adler32 = (uint32_t)adler32_z(s->adler32, bytes, len);
  OutWindow<z_stream> w = S_deflate_output(s, ST(2), "deflate", "Wide character in Compress::Raw::Zlib::Deflate::deflate output parameter");
  // With Z_NO_FLUSH the library may hold data back and write little or nothing; flush brings the
  // remainder out.
  const int status = compress_input(s, w, len, Z_OK, Z_OK, [](z_stream &zs) { return deflate(&zs, Z_NO_FLUSH); });
  forget_buffers(s->stream);
  ST(0) = S_status(status);
  XSRETURN(1);
}

extern "C" void XS_Compress__Raw__Zlib__deflateStream_flush(CV *cv) {
  dXSARGS;
  if (items < 2 || items > 3) Quon_croak_xs_usage(cv, "s, output, f=Z_FINISH");
  ZlibStream *const s = S_stream(ST(0), CLASS_DEFLATE, "flush");
  const int f = items > 2 ? (int)SvIV(ST(2)) : Z_FINISH;
  z_stream &z = s->stream;
  // Flushing works only on data the library already has.
  z.avail_in = 0;
  OutWindow<z_stream> w = S_deflate_output(s, ST(1), "flush", "Wide character in Compress::Raw::Zlib::Deflate::flush input parameter");
  int status;
  // A window filled to the last byte may mean that output is still pending, so the call is
  // repeated after growing. Spare room after Z_OK shows that all of it came out, and Z_STREAM_END
  // ends the loop when finishing.
  do {
    if (z.avail_out == 0) w.grow(z);
    status = deflate(&z, f);
  } while (status == Z_OK && z.avail_out == 0);
  // A finished stream is reported as plain success, so a caller compares with Z_OK whichever flush
  // mode it asked for.
  if (status == Z_STREAM_END) status = Z_OK;
  count_flushed(s, w, status, Z_OK);
  forget_buffers(s->stream);
  ST(0) = S_status(status);
  XSRETURN(1);
}

extern "C" void XS_Compress__Raw__Zlib__deflateStream__deflateParams(CV *cv) {
  dXSARGS;
  if (items != 5) Quon_croak_xs_usage(cv, "s, flags, level, strategy, bufsize");
  ZlibStream *const s = S_stream(ST(0), CLASS_DEFLATE, "_deflateParams");
  const int flags = (int)SvIV(ST(1)), level = (int)SvIV(ST(2)), strategy = (int)SvIV(ST(3));
  const uLong bufsize = (uLong)SvUV(ST(4));
  // The low three bits of flags select what changes: 5 takes level and bufsize and keeps the
  // strategy in force. The library call below needs both level and strategy, so the stored value
  // fills in for one that was not selected.
  if (flags & 1) s->level = level;
  if (flags & 2) s->strategy = strategy;
  if (flags & 4) s->bufsize = bufsize;
  z_stream &z = s->stream;
  z.avail_in = 0;
  // Changing parameters can make the library write output, and this method has no output variable.
  // One spare byte of paramsBytes is offered instead; with 16 bytes waiting the offered room is 0,
  // so next_out may point just past the array without being written to.
  const bool room = s->paramsByteCount < sizeof s->paramsBytes;
  z.next_out = s->paramsBytes + s->paramsByteCount;
  z.avail_out = room ? 1 : 0;
  const int status = deflateParams(&z, s->level, s->strategy);
  // avail_out started at 1, so 0 means the library used the byte. With 2 bytes waiting, it went to
  // index 2 and the count becomes 3.
  if (status == Z_OK && room && z.avail_out == 0) ++s->paramsByteCount;
  forget_buffers(s->stream);
  ST(0) = S_status(status);
  XSRETURN(1);
}

extern "C" void XS_Compress__Raw__Zlib__deflateStream_deflateTune(CV *cv) {
  dXSARGS;
  if (items != 5) Quon_croak_xs_usage(cv, "s, good_length, max_lazy, nice_length, max_chain");
  ZlibStream *const s = S_stream(ST(0), CLASS_DEFLATE, "deflateTune");
  // The library's answer is returned as a plain number, without the message text that other
  // methods attach.
  const int status =
      deflateTune(&s->stream, (int)SvIV(ST(1)), (int)SvIV(ST(2)), (int)SvIV(ST(3)), (int)SvIV(ST(4)));
  return_iv(ax, status);
  XSRETURN(1);
}

// ---- Decompression ----

// _inflateInit (ix 0) and _inflateScanInit (ix 1).
extern "C" void XS_Compress__Raw__Zlib__inflateInit(CV *cv) {
  dXSARGS;
  const bool scanning = CvXSUBANY(cv).any_i32 == 1;
  if (items != 4) Quon_croak_xs_usage(cv, "flags, windowBits, bufsize, dictionary");
  const int flags = (int)SvIV(ST(0)), windowBits = (int)SvIV(ST(1));
  const uLong bufsize = (uLong)SvUV(ST(2));
  SV *const dictionary = ST(3);
  ZlibStream *s = InitStream();
  s->windowBits = windowBits;
  int err = inflateInit2(&s->stream, windowBits);
  // Remembers whether the library stream exists, since err may be overwritten by the dictionary
  // call. Clean-up depends on it: an opened stream needs inflateEnd, a refused one only has its
  // record freed.
  const bool opened = err == Z_OK;
  if (err == Z_OK && SvOK(dictionary)) {
    STRLEN len;
    const char *dict = SvPV(dictionary, len);
    if (len) {
      // Raw data carries no dictionary request: the dictionary goes in at once.
      if (windowBits < 0) {
        // Fetched again as bytes, because the library must see the dictionary's byte values
        // whatever the scalar's internal encoding.
        dict = SvPVbyte(dictionary, len);
        err = inflateSetDictionary(&s->stream, (const Bytef *)dict, (uInt)len);
      } else {
        // A wrapped stream names its dictionary in the header, so it can be supplied only when
        // inflate asks. Copying lets the caller change or drop its variable in the meantime;
        // S_free_stream releases the copy.
        s->dictionary = Quon_newSVsv(dictionary);
      }
    }
  }
  if (err != Z_OK) {
    if (opened)
      s = S_abandon(s, false);
    else
      S_free_stream(s);
    s = nullptr;
  } else {
    PostInitStream(s, flags, bufsize, windowBits);
    // Allocated last, when no failure can follow, and only for a scanner, whose output stays in
    // the record.
    if (scanning) s->window = (unsigned char *)Quon_safesysmalloc(WINDOW_SIZE);
  }
  return_object(mark, S_class_names[scanning ? CLASS_SCAN : CLASS_INFLATE], s, S_status(err));
}

// Drives inflate until it ends, fails or runs out of input, and supplies the stored dictionary
// when it is requested. Z_OK is no reason to stop: the next call either makes progress or answers
// Z_BUF_ERROR.
static int S_inflate_loop(ZlibStream *s, OutWindow<z_stream> &w) {
  z_stream &z = s->stream;
  for (;;) {
    if (z.avail_out == 0) w.grow(z);
    int status = inflate(&z, Z_SYNC_FLUSH);
    if (status == Z_NEED_DICT && s->dictionary) {
      // At this moment the library's adler field holds the identifier of the dictionary the stream
      // wants.
      s->dict_adler = (uint32_t)z.adler;
      STRLEN len;
      const char *const dict = SvPVbyte(s->dictionary, len);
      status = inflateSetDictionary(&z, (const Bytef *)dict, (uInt)len);
      // Inflating resumes where it paused. If the dictionary was refused, status now holds that
      // error and goes through the tests below like an error of inflate itself.
      if (status == Z_OK) continue;
    }
    // Limited mode returns after one round with whatever status came, including Z_BUF_ERROR.
    if (s->flags & FLAG_LIMIT) return status;
    if (status == Z_STREAM_END || status == Z_STREAM_ERROR || status == Z_DATA_ERROR || status == Z_MEM_ERROR)
      return status;
    // No progress with output room and no input left just means that more data is needed, so the
    // caller sees Z_OK. In a typical call the first round uses up the input with Z_OK and the
    // second ends here. With input remaining, the error is passed on.
    if (status == Z_BUF_ERROR) return z.avail_out != 0 && z.avail_in == 0 ? Z_OK : Z_BUF_ERROR;
    // Also the way out for Z_NEED_DICT when the object has no dictionary.
    if (status != Z_OK) return status;
  }
}

extern "C" void XS_Compress__Raw__Zlib__inflateStream_inflate(CV *cv) {
  dXSARGS;
  if (items < 3 || items > 4) Quon_croak_xs_usage(cv, "s, buf, output, eof=FALSE");
  ZlibStream *const s = S_stream(ST(0), CLASS_INFLATE, "inflate");
  if (items > 3) (void)SvTRUE(ST(3));
  SV *const buf = inflate_input(ST(1), ST(2), s->flags, "inflate", "Compress::Raw::Zlib::Inflate::inflate");
  z_stream &z = s->stream;
  // avail_in shrinks as the library reads, so the full length is saved for working out how much of
  // buf was used.
  const STRLEN origlen = SvCUR(buf);
  set_input(z, SvPVX(buf), origlen);

  OutWindow<z_stream> w;
  const bool out_utf8 = w.start(z, ST(2), s->flags, s->bufsize, "inflate",
                                "Wide character in Compress::Raw::Zlib::Inflate::inflate output parameter",
                                (s->flags & FLAG_LIMIT) != 0);
  s->inflateCount = 0;

  const int status = S_inflate_loop(s, w);
  s->lastStatus = status;
  // Bad data still counts: whatever was inflated before the fault is handed over and the input
  // position settled. Other errors leave inflateCount at 0.
  if (status == Z_OK || status == Z_STREAM_END || status == Z_BUF_ERROR || status == Z_DATA_ERROR) {
    // FLAG_LIMIT implies consuming here, at the point of use, because the flags come from the
    // caller unmodified; the caller needs the unread input for its next call.
    count_inflated(s, w, buf, origlen, out_utf8, (s->flags & (FLAG_CONSUME | FLAG_LIMIT)) != 0,
                   [s](const unsigned char *produced, STRLEN count) {
                     if (s->flags & FLAG_CRC32) s->crc32 = (uint32_t)crc32_z(s->crc32, produced, count);
                     if (s->flags & FLAG_ADLER32) s->adler32 = (uint32_t)adler32_z(s->adler32, produced, count);
                   });
  }
  forget_buffers(s->stream);
  ST(0) = S_status(status);
  XSRETURN(1);
}

extern "C" void XS_Compress__Raw__Zlib__inflateStream_inflateSync(CV *cv) {
  dXSARGS;
  if (items != 2) Quon_croak_xs_usage(cv, "s, buf");
  ZlibStream *const s = S_stream(ST(0), CLASS_INFLATE, "inflateSync");
  SV *const buf = deRef(ST(1), "inflateSync");
  STRLEN len;
  buf_bytes(buf, &len, "Wide character in Compress::Raw::Zlib::Inflate::inflateSync");
  // buf is rewritten in place: a read-only one is refused here.
  force_bytes(buf);
  z_stream &z = s->stream;
  // Done after force_bytes, when the length is that of the byte form the library will read.
  check_input_size(SvCUR(buf), "inflateSync");
  set_input(z, SvPVX(buf), SvCUR(buf));
  // Looking for a synchronisation point produces no output, so no window is offered.
  z.next_out = Z_NULL;
  z.avail_out = 0;
  const int status = inflateSync(&z);
  s->lastStatus = status;
  // Drops the skipped bytes from buf, which then starts at the position where inflating can go on.
  keep_unconsumed(buf, z.next_in, z.avail_in);
  forget_buffers(s->stream);
  ST(0) = S_status(status);
  XSRETURN(1);
}

extern "C" void XS_Compress__Raw__Zlib__inflateStream_set_Append(CV *cv) {
  dXSARGS;
  if (items != 2) Quon_croak_xs_usage(cv, "s, mode");
  ZlibStream *const s = S_stream(ST(0), CLASS_INFLATE, "set_Append");
  const bool mode = SvTRUE(ST(1));
  // Read before the change, because the method returns the previous setting.
  const bool was = (s->flags & FLAG_APPEND) != 0;
  if (mode)
    s->flags |= FLAG_APPEND;
  else
    s->flags &= ~FLAG_APPEND;
  ST(0) = was ? &QN_sv_yes : &QN_sv_no;
  XSRETURN(1);
}

// ---- Scanning ----

// Greatest common divisor by subtracting doubled multiples, no division.
static unsigned gcd(unsigned a, unsigned b) {
  // Each round takes from a the largest b * 2^i that fits. For 12 and 8: 12 - 8 = 4, the two swap
  // to 8 and 4, 8 - 8 = 0, and the answer is 4. If one argument is 0 the other is returned.
  while (a && b) {
    if (a < b) {
      const unsigned t = a;
      a = b;
      b = t;
    }
    // m never exceeds a, as a >= b after the swap and doubling requires m <= a - m. Writing the
    // test as a subtraction also avoids overflow in m * 2.
    unsigned m = b;
    while (m <= a - m) m <<= 1;
    a -= m;
  }
  return a ? a : b;
}

// Rotates the n bytes left by k in place: the byte at k comes first.
static void rotate(unsigned char *buf, unsigned n, unsigned k) {
  if (n < 2) return;
  // Brings k below n; for a power of two such as WINDOW_SIZE a mask does the work of the division.
  k = (n & (n - 1)) == 0 ? k & (n - 1) : k % n;
  if (k == 0) return;
  // A shift by one place in either direction needs one saved byte and a single memmove, which is
  // simpler than following the cycles.
  if (k == 1) {
    const unsigned char first = buf[0];
    memmove(buf, buf + 1, n - 1);
    buf[n - 1] = first;
    return;
  }
  if (k == n - 1) {
    const unsigned char last = buf[n - 1];
    memmove(buf + 1, buf, n - 1);
    buf[0] = last;
    return;
  }
  // Stepping by k splits the positions into gcd(n, k) separate cycles, each moved with one held
  // byte. For n = 6 and k = 2 there are two: the one from 1 fills 1 from 3, 3 from 5, and 5 from
  // the held byte. Together they turn 012345 into 234501.
  for (unsigned c = gcd(n, k); c-- > 0;) {
    const unsigned char held = buf[c];
    unsigned hole = c;
    for (;;) {
      unsigned next = hole + k;
      // One subtraction is enough, since hole and k are both below n.
      if (next >= n) next -= n;
      if (next == c) break;
      buf[hole] = buf[next];
      hole = next;
    }
    buf[hole] = held;
  }
}

// Common exit of scan for every stop before the end of the stream. buf keeps its full contents
// here, unlike at the end of the stream, where the used part is removed.
static SV *S_scan_stop(ZlibStream *s, int status, STRLEN len) {
  forget_buffers(s->stream);
  s->lastStatus = status;
  s->lastBufferOffset = (Off_t)s->stream.total_in;
  // Adds the bytes read in this call. It comes after forget_buffers, so that helper must leave
  // avail_in as it is.
  s->compressedBytes += len - s->stream.avail_in;
  return S_status(status);
}

extern "C" void XS_Compress__Raw__Zlib__inflateScanStream_scan(CV *cv) {
  // Inflates into the record's own ring, delivering no output: the data is only summed and
  // counted, and the latest 32768 bytes are kept. Along the way it notes where blocks end, to the
  // bit, which is what the other scanning methods need to let new compressed data continue the
  // old.
  dXSARGS;
  if (items < 2 || items > 4) Quon_croak_xs_usage(cv, "s, buf, out=NULL, eof=FALSE");
  ZlibStream *const s = S_stream(ST(0), CLASS_SCAN, "scan");
  if (items > 3) (void)SvTRUE(ST(3));
  SV *const buf = deRef(ST(1), "inflateScan");
  STRLEN len;
  buf_bytes(buf, &len, "Wide character in Compress::Raw::Zlib::InflateScan::scan input parameter");
  force_bytes(buf);
  z_stream &z = s->stream;
  len = SvCUR(buf);
  check_input_size(len, "inflateScan");
  set_input(z, SvPVX(buf), len);
  s->inflateCount = 0;
  for (;;) {
    // Raw data can end exactly at the end of the input: once the library
    // has stopped after the final block it reaches the end without input.
    const bool final_block_ended = (z.data_type & 192) == 192;
    // Out of input in the middle of the stream is a normal pause; the caller passes the next piece
    // and the ring carries on from there.
    if (z.avail_in == 0 && !final_block_ended) {
      ST(0) = S_scan_stop(s, Z_OK, len);
      XSRETURN(1);
    }
    // Only the stretch up to the end of the ring is offered, so the library never has to write
    // across the wrap. With windowHave at 32000 that is 768 bytes.
    z.avail_out = WINDOW_SIZE - s->windowHave;
    z.next_out = s->window + s->windowHave;
    // Lets the code after inflate tell whether a byte was taken in this round; only then does
    // next_in[-1] lie inside the current input.
    const uInt before = z.avail_in;
    // Z_BLOCK makes the library return at block boundaries, where data_type describes the exact
    // position. An ordinary flush mode would run past them.
    const int status = inflate(&z, Z_BLOCK);
    if (len > 1 && z.avail_in < before) s->lastInputByte = z.next_in[-1];
    // A stream asking for a dictionary would answer this on every call.
    if (status == Z_STREAM_ERROR || status == Z_DATA_ERROR || status == Z_MEM_ERROR || status == Z_NEED_DICT) {
      ST(0) = S_scan_stop(s, status, len);
      XSRETURN(1);
    }
    // Uses the old windowHave, as does out, so both must be worked out before the ring position
    // moves. Offered 768 bytes with 68 left, the library produced 700.
    const unsigned produced = WINDOW_SIZE - s->windowHave - z.avail_out;
    const Bytef *const out = s->window + s->windowHave;
    if (s->flags & FLAG_CRC32) s->crc32 = (uint32_t)crc32(s->crc32, out, produced);
    if (s->flags & FLAG_ADLER32) s->adler32 = (uint32_t)adler32(s->adler32, out, produced);
    s->inflateCount += produced;
    s->uncompressedBytes = s->inflateCount;
    // Room left means the write position just advances. A completely filled stretch wraps to 0,
    // and from then on older bytes lie ahead of the write position.
    if (z.avail_out != 0) {
      s->windowHave = WINDOW_SIZE - z.avail_out;
    } else {
      s->windowFull = 1;
      s->windowHave = 0;
    }
    // Bit 128 says that inflate stopped at a block boundary, bit 64 that the block is the final
    // one, and the low bits count the unused bits of the last byte. So 131 stores 3 as
    // lastBlockBits, and 197 stores 5 as endBits.
    if (z.data_type & 128) {
      if (z.data_type & 64) {
        s->endBits = z.data_type & 31;
      } else {
        s->lastBlockBits = z.data_type & 31;
        // Overwritten at each boundary that is not the final one, so at the end it marks where the
        // final block begins.
        s->lastBlockOffset = z.total_in;
      }
    }
    if (status == Z_STREAM_END) break;
  }
  s->lastStatus = Z_STREAM_END;
  s->lastBufferOffset = (Off_t)z.total_in;
  s->compressedBytes += len - z.avail_in;
  // total_in already includes a partly used byte. If raw data ends after 100 bytes with 3 bits
  // unused, the offset is 99, the byte that still has room; with no unused bits it is 100.
  s->endOffset = (Off_t)z.total_in - (s->endBits ? 1 : 0);
  if (s->windowFull) {
    // In a wrapped ring windowHave points at the oldest byte. Rotating by it puts the history in
    // order from index 0, the form deflateSetDictionary needs. A ring that never wrapped is in
    // order already.
    rotate(s->window, WINDOW_SIZE, s->windowHave);
    s->windowHave = WINDOW_SIZE;
  }
  // Leaves in buf whatever follows the compressed stream, such as a trailer.
  keep_unconsumed(buf, z.next_in, z.avail_in);
  forget_buffers(z);
  ST(0) = S_status(Z_STREAM_END);
  XSRETURN(1);
}

extern "C" void XS_Compress__Raw__Zlib__inflateScanStream_resetLastBlockByte(CV *cv) {
  dXSARGS;
  if (items != 2) Quon_croak_xs_usage(cv, "s, byte");
  ZlibStream *const s = S_stream(ST(0), CLASS_SCAN, "resetLastBlockByte");
  SV *const byte = ST(1);
  // Undefined is accepted and does nothing.
  if (SvOK(byte)) {
    // The byte is patched in place: a read-only or empty value is refused.
    if (SvREADONLY(byte)) Quon_croak("Compress::Raw::Zlib::inflateScanStream::resetLastBlockByte: byte is read-only");
    STRLEN len;
    // Gives a writable byte string whose first byte is then changed by flipping one bit, the
    // final-block flag that opens the last block's header. Deflate fills bytes from the low end,
    // so 3 unused bits put the flag at bit 5, and 0 unused bits at bit 0 of a new byte. A second
    // call flips it back.
    char *const p = Quon_sv_pvbyten_force(byte, &len);
    if (len == 0) Quon_croak("Compress::Raw::Zlib::inflateScanStream::resetLastBlockByte: byte is empty");
    *p ^= (char)(1 << ((8 - s->lastBlockBits) & 7));
    SvSETMAGIC(byte);
  }
  XSRETURN_EMPTY;
}

extern "C" void XS_Compress__Raw__Zlib__inflateScanStream__createDeflateStream(CV *cv) {
  dXSARGS;
  if (items != 8) Quon_croak_xs_usage(cv, "inf_s, flags, level, method, windowBits, memLevel, strategy, bufsize");
  ZlibStream *const inf = S_stream(ST(0), CLASS_SCAN, "_createDeflateStream", "inf_s");
  // Starts at 1 because the scanning object takes stack position 0.
  const DeflateArgs a = S_deflate_args(ax, 1);
  int err;
  ZlibStream *s = S_deflate_open(a, &err);
  if (s) {
    // The scanned data's history, checksums and counts continue.
    err = deflateSetDictionary(&s->stream, inf->window, inf->windowHave);
    // Read before the scanner's own adler is copied over this field further down.
    s->dict_adler = (uint32_t)s->stream.adler;
    if (err != Z_OK) s = S_abandon(s, true);
  }
  if (s) {
    // Has to precede the copies below, as it would put the checksums back to their starting
    // values.
    PostInitStream(s, a.flags, a.bufsize, a.windowBits);
    s->crc32 = inf->crc32;
    s->adler32 = inf->adler32;
    s->stream.adler = inf->stream.adler;
    // The scanner's output is the plain data, which is what a compressor counts as input.
    s->stream.total_in = inf->stream.total_out;
    // If the old data stopped inside a byte, its used low bits are placed ahead of the new output:
    // 3 unused bits mean that 5 bits of lastInputByte are primed. The first byte written then
    // replaces that partly used one. At a byte boundary there is nothing to carry over.
    if (inf->endBits) deflatePrime(&s->stream, 8 - inf->endBits, inf->lastInputByte);
  }
  return_object(mark, S_class_names[CLASS_DEFLATE], s, S_status(err));
}

// getLastBlockOffset (ix 0), getEndOffset (ix 1), getLastBufferOffset (ix 2).
extern "C" void XS_Compress__Raw__Zlib__inflateScanStream_getLastBlockOffset(CV *cv) {
  dXSARGS;
  static const char *const names[] = {"getLastBlockOffset", "getEndOffset", "getLastBufferOffset"};
  // Must match the order of names, which supplies the method name for error messages.
  const int ix = CvXSUBANY(cv).any_i32;
  if (items != 1) Quon_croak_xs_usage(cv, "s");
  const ZlibStream *const s = S_stream(ST(0), CLASS_SCAN, names[ix]);
  // For the last block the stored total again includes a partly used byte: 50 with 3 unused bits
  // gives 49, where the block header starts, and 50 with none gives 50. The other two offsets were
  // settled by scan.
  UV value;
  if (ix == 0)
    value = s->lastBlockOffset - (s->lastBlockBits ? 1 : 0);
  else
    value = (uint32_t)(ix == 1 ? s->endOffset : s->lastBufferOffset);
  return_uv(ax, value);
  XSRETURN(1);
}

// ---- Methods shared by the three classes ----

// The class index and, for the field accessors, the field, packed in the
// alias word.
static int S_alias_class(const CV *cv) { return CvXSUBANY(cv).any_i32 & 0xF; }
// Reverses S_register_field. The crc32 accessor of an inflater carries 3 << 4 | 1 = 49, from which
// the mask gives class 1 and this shift field 3.
static int S_alias_field(const CV *cv) { return CvXSUBANY(cv).any_i32 >> 4; }

extern "C" void XS_Compress__Raw__Zlib_stream_DispStream(CV *cv) {
  dXSARGS;
  if (items < 1 || items > 2) Quon_croak_xs_usage(cv, "s, message=NULL");
  const ZlibStream *const s = S_stream(ST(0), S_alias_class(cv), "DispStream");
  DispStream(s, optional_bytes(items > 1 ? ST(1) : nullptr));
  XSRETURN_EMPTY;
}

extern "C" void XS_Compress__Raw__Zlib_stream_DESTROY(CV *cv) {
  dXSARGS;
  const int klass = S_alias_class(cv);
  if (items != 1) Quon_croak_xs_usage(cv, "s");
  // A record already destroyed by an explicit call is left alone.
  ZlibStream *const s = (ZlibStream *)stream_destroy_arg(ST(0), S_live, S_class_names[klass]);
  if (s) {
    // Scanners are opened with inflateInit2 as well, so everything that is not a deflater ends
    // with inflateEnd. The record goes last because the library's state hangs from it.
    if (klass == CLASS_DEFLATE)
      deflateEnd(&s->stream);
    else
      inflateEnd(&s->stream);
    S_free_stream(s);
  }
  XSRETURN_EMPTY;
}

extern "C" void XS_Compress__Raw__Zlib_stream_reset(CV *cv) {
  dXSARGS;
  const int klass = S_alias_class(cv);
  if (items != 1) Quon_croak_xs_usage(cv, "s");
  ZlibStream *const s = S_stream(ST(0), klass, klass == CLASS_DEFLATE ? "deflateReset" : "inflateReset");
  const int status = klass == CLASS_DEFLATE ? deflateReset(&s->stream) : inflateReset(&s->stream);
  // Counters and checksums restart only if the library accepted the reset. Passing the record's
  // own settings back keeps flags, buffer size and format unchanged.
  if (status == Z_OK) PostInitStream(s, s->flags, s->bufsize, s->windowBits);
  forget_buffers(s->stream);
  ST(0) = S_status(status);
  XSRETURN(1);
}

extern "C" void XS_Compress__Raw__Zlib_stream_status(CV *cv) {
  dXSARGS;
  const int klass = S_alias_class(cv);
  if (items != 1) Quon_croak_xs_usage(cv, "s");
  const ZlibStream *const s = S_stream(ST(0), klass, "status");
  // A scanner's status carries its message text, while the other two classes return the bare
  // number.
  if (klass == CLASS_SCAN)
    ST(0) = S_status(s->lastStatus);
  else
    return_iv(ax, s->lastStatus);
  XSRETURN(1);
}

// Order must follow S_field_names, which the values index; the assertion checks only the number of
// entries.
enum StreamField {
  FIELD_LEVEL,
  FIELD_STRATEGY,
  FIELD_BUFSIZE,
  FIELD_CRC32,
  FIELD_ADLER32,
  FIELD_DICT_ADLER,
  FIELD_COMPRESSED,
  FIELD_UNCOMPRESSED,
  FIELD_INFLATE_COUNT,
  FIELD_TOTAL_IN,
  FIELD_TOTAL_OUT,
  FIELD_MSG,
  FIELD_COUNT
};

static const char *const S_field_names[] = {"get_Level",     "get_Strategy",      "get_Bufsize",  "crc32",
                                            "adler32",       "dict_adler",        "compressedBytes", "uncompressedBytes",
                                            "inflateCount",  "total_in",          "total_out",    "msg"};
static_assert(sizeof S_field_names / sizeof S_field_names[0] == FIELD_COUNT, "one name per field");

extern "C" void XS_Compress__Raw__Zlib_stream_field(CV *cv) {
  dXSARGS;
  const int field = S_alias_field(cv);
  if (items != 1) Quon_croak_xs_usage(cv, "s");
  // The field number also selects the method name for the error message, so it is decoded before
  // the object is examined.
  const ZlibStream *const s = S_stream(ST(0), S_alias_class(cv), S_field_names[field]);
  switch (field) {
    case FIELD_LEVEL:
      return_iv(ax, s->level);
      break;
    case FIELD_STRATEGY:
      return_iv(ax, s->strategy);
      break;
    case FIELD_BUFSIZE:
      return_uv(ax, s->bufsize);
      break;
    case FIELD_CRC32:
      return_uv(ax, s->crc32);
      break;
    case FIELD_ADLER32:
      return_uv(ax, s->adler32);
      break;
    case FIELD_DICT_ADLER:
      return_uv(ax, s->dict_adler);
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
    case FIELD_TOTAL_IN:
      return_uv(ax, s->stream.total_in);
      break;
    case FIELD_TOTAL_OUT:
      return_uv(ax, s->stream.total_out);
      break;
    // FIELD_MSG. The target scalar keeps its value between calls, so a null message must be stored
    // as undef explicitly or the text of an earlier call would show through.
    default: {
      dXSTARG;
      if (s->stream.msg)
        Quon_sv_setpv(targ, s->stream.msg);
      else
        Quon_sv_setsv_flags(targ, &QN_sv_undef, 0);
      SvSETMAGIC(targ);
      ST(0) = targ;
      break;
    }
  }
  XSRETURN(1);
}

// ---- Boot ----

static void S_register(const char *klass, const char *method, XSUBADDR_t fn, int alias) {
  register_xs(klass, method, fn, alias, "Zlib");
}

// Takes name and alias word from the same two numbers, so a method cannot be registered under a
// name that does not fit its field.
static void S_register_field(int klass, int field) {
  S_register(S_class_names[klass], S_field_names[field], XS_Compress__Raw__Zlib_stream_field, field << 4 | klass);
}

extern "C" void boot_Compress__Raw__Zlib(CV *) {
  dXSARGS;
  XS_VERSION_CHECK("2.024");
  const char *const module = "Compress::Raw::Zlib";
  S_register(module, "constant", XS_Compress__Raw__Zlib_constant, 0);
  S_register(module, "zlib_version", XS_Compress__Raw__Zlib_zlib_version, 0);
  S_register(module, "ZLIB_VERNUM", XS_Compress__Raw__Zlib_ZLIB_VERNUM, 0);
  // The checksum subs share their code in pairs, with alias 1 for the CRC form and 0 for Adler-32.
  S_register(module, "adler32", XS_Compress__Raw__Zlib_crc32, 0);
  S_register(module, "crc32", XS_Compress__Raw__Zlib_crc32, 1);
  S_register(module, "crc32_combine", XS_Compress__Raw__Zlib_crc32_combine, 1);
  S_register(module, "adler32_combine", XS_Compress__Raw__Zlib_crc32_combine, 0);
  S_register(module, "_deflateInit", XS_Compress__Raw__Zlib__deflateInit, 0);
  // The same constructor with alias 1 makes a scanner, with 0 a plain inflater.
  S_register(module, "_inflateScanInit", XS_Compress__Raw__Zlib__inflateInit, 1);
  S_register(module, "_inflateInit", XS_Compress__Raw__Zlib__inflateInit, 0);

  const char *const deflater = S_class_names[CLASS_DEFLATE];
  // For the subs shared between classes the last argument is the class index; the subs belonging
  // to one class get 0 and do not read it.
  S_register(deflater, "DispStream", XS_Compress__Raw__Zlib_stream_DispStream, CLASS_DEFLATE);
  S_register(deflater, "deflateReset", XS_Compress__Raw__Zlib_stream_reset, CLASS_DEFLATE);
  S_register(deflater, "deflate", XS_Compress__Raw__Zlib__deflateStream_deflate, 0);
  S_register(deflater, "DESTROY", XS_Compress__Raw__Zlib_stream_DESTROY, CLASS_DEFLATE);
  S_register(deflater, "flush", XS_Compress__Raw__Zlib__deflateStream_flush, 0);
  S_register(deflater, "_deflateParams", XS_Compress__Raw__Zlib__deflateStream__deflateParams, 0);
  S_register_field(CLASS_DEFLATE, FIELD_LEVEL);
  S_register_field(CLASS_DEFLATE, FIELD_STRATEGY);
  S_register_field(CLASS_DEFLATE, FIELD_BUFSIZE);
  S_register(deflater, "status", XS_Compress__Raw__Zlib_stream_status, CLASS_DEFLATE);
  S_register_field(CLASS_DEFLATE, FIELD_CRC32);
  S_register_field(CLASS_DEFLATE, FIELD_DICT_ADLER);
  S_register_field(CLASS_DEFLATE, FIELD_ADLER32);
  S_register_field(CLASS_DEFLATE, FIELD_COMPRESSED);
  S_register_field(CLASS_DEFLATE, FIELD_UNCOMPRESSED);
  S_register_field(CLASS_DEFLATE, FIELD_TOTAL_IN);
  S_register_field(CLASS_DEFLATE, FIELD_TOTAL_OUT);
  S_register_field(CLASS_DEFLATE, FIELD_MSG);
  S_register(deflater, "deflateTune", XS_Compress__Raw__Zlib__deflateStream_deflateTune, 0);

  const char *const inflater = S_class_names[CLASS_INFLATE];
  S_register(inflater, "DispStream", XS_Compress__Raw__Zlib_stream_DispStream, CLASS_INFLATE);
  S_register(inflater, "inflateReset", XS_Compress__Raw__Zlib_stream_reset, CLASS_INFLATE);
  S_register(inflater, "inflate", XS_Compress__Raw__Zlib__inflateStream_inflate, 0);
  S_register_field(CLASS_INFLATE, FIELD_INFLATE_COUNT);
  S_register_field(CLASS_INFLATE, FIELD_COMPRESSED);
  S_register_field(CLASS_INFLATE, FIELD_UNCOMPRESSED);
  S_register(inflater, "inflateSync", XS_Compress__Raw__Zlib__inflateStream_inflateSync, 0);
  S_register(inflater, "DESTROY", XS_Compress__Raw__Zlib_stream_DESTROY, CLASS_INFLATE);
  S_register(inflater, "status", XS_Compress__Raw__Zlib_stream_status, CLASS_INFLATE);
  S_register_field(CLASS_INFLATE, FIELD_CRC32);
  S_register_field(CLASS_INFLATE, FIELD_DICT_ADLER);
  S_register_field(CLASS_INFLATE, FIELD_TOTAL_IN);
  S_register_field(CLASS_INFLATE, FIELD_ADLER32);
  S_register_field(CLASS_INFLATE, FIELD_TOTAL_OUT);
  S_register_field(CLASS_INFLATE, FIELD_MSG);
  S_register_field(CLASS_INFLATE, FIELD_BUFSIZE);
  S_register(inflater, "set_Append", XS_Compress__Raw__Zlib__inflateStream_set_Append, 0);

  const char *const scanner = S_class_names[CLASS_SCAN];
  S_register(scanner, "DESTROY", XS_Compress__Raw__Zlib_stream_DESTROY, CLASS_SCAN);
  S_register(scanner, "DispStream", XS_Compress__Raw__Zlib_stream_DispStream, CLASS_SCAN);
  S_register(scanner, "inflateReset", XS_Compress__Raw__Zlib_stream_reset, CLASS_SCAN);
  S_register(scanner, "scan", XS_Compress__Raw__Zlib__inflateScanStream_scan, 0);
  // The numbers 0, 1 and 2 of the three offset methods index the names array in their shared
  // function.
  S_register(scanner, "getEndOffset", XS_Compress__Raw__Zlib__inflateScanStream_getLastBlockOffset, 1);
  S_register_field(CLASS_SCAN, FIELD_INFLATE_COUNT);
  S_register_field(CLASS_SCAN, FIELD_COMPRESSED);
  S_register_field(CLASS_SCAN, FIELD_UNCOMPRESSED);
  S_register(scanner, "getLastBlockOffset", XS_Compress__Raw__Zlib__inflateScanStream_getLastBlockOffset, 0);
  S_register(scanner, "getLastBufferOffset", XS_Compress__Raw__Zlib__inflateScanStream_getLastBlockOffset, 2);
  S_register(scanner, "resetLastBlockByte", XS_Compress__Raw__Zlib__inflateScanStream_resetLastBlockByte, 0);
  S_register(scanner, "_createDeflateStream", XS_Compress__Raw__Zlib__inflateScanStream__createDeflateStream, 0);
  S_register(scanner, "status", XS_Compress__Raw__Zlib_stream_status, CLASS_SCAN);
  S_register_field(CLASS_SCAN, FIELD_CRC32);
  S_register_field(CLASS_SCAN, FIELD_ADLER32);

  // Only the major version is compared, and it is that of the library in use at run time.
  if (zlibVersion()[0] != '1') Quon_croak("Compress::Raw::Zlib needs zlib version 1.x\n");
  // Creates the package variable if it does not exist yet and gives it the same value as the
  // OS_CODE constant.
  Quon_sv_setiv(Quon_get_sv("Compress::Raw::Zlib::gzip_os_code", GVFETCH_ADD), 3);
  XS_BOOT_UNITCHECK;
  XSRETURN_YES;
}
