// Calendar normalisation, strftime, seeds, the Unicode switch parser,
// bounded formatting and the small accessors.
#include "support.h"

#include <cstdlib>

using UtilTest = InterpTest;

// Runs fn expecting a fatal error whose message starts with want.
static void ExpectDies(const std::function<void()> &fn, const std::string &want) {
  // Standard error is captured around the call alone and fetched before the checks, because gtest
  // allows just one stderr capture at a time. A run that ends normally gives code 0 and fails the
  // first check.
  testing::internal::CaptureStderr();
  const int code = RunCatching(fn);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(code, 0) << want;
  // Searching backwards from position 0 can match only at index 0, so this is a prefix test;
  // whatever follows the expected text in the message is ignored.
  EXPECT_EQ(err.rfind(want, 0), 0u) << "got: " << err;
}

// One row holds the eight inputs, then the eight fields expected back in the same order. Units are
// those of struct tm: months count from 0 and years from 1900, so month 2 of year 100 is March
// 2000. An input of -1 for wday or yday leaves that field to be computed.
struct TmCase {
  const char *what;
  int sec, min, hour, mday, mon, year, wday, yday;
  int want_sec, want_min, want_hour, want_mday, want_mon, want_year, want_wday, want_yday;
};

TEST_F(UtilTest, MiniMktimeNormalises) {
  // Out-of-range fields carry into the next larger one. In the last row, 49 hours from 31 December
  // 1999 is two days and one hour, giving 01:00 on 2 January 2000, a Sunday with yday 1. A given
  // yday counts only when month and day of month are both 0: yday 59 then gives 29 February, while
  // with mday 5 it is ignored and comes back as 4.
  const TmCase cases[] = {
      {"day 0 of March 2000", 0, 0, 0, 0, 2, 100, -1, -1, 0, 0, 0, 29, 1, 100, 2, 59},
      {"month 12 of 1999", 0, 0, 0, 1, 12, 99, -1, -1, 0, 0, 0, 1, 0, 100, 6, 0},
      {"second -1 of 2000", -1, 0, 0, 1, 0, 100, -1, -1, 59, 59, 23, 31, 11, 99, 5, 364},
      {"leap second stays", 60, 0, 0, 1, 0, 100, -1, -1, 60, 0, 0, 1, 0, 100, 6, 0},
      {"61 seconds", 61, 0, 0, 1, 0, 100, -1, -1, 1, 1, 0, 1, 0, 100, 6, 0},
      {"day of year decides", 0, 0, 0, 0, 0, 100, -1, 59, 0, 0, 0, 29, 1, 100, 2, 59},
      {"day of month wins", 0, 0, 0, 5, 0, 100, -1, 59, 0, 0, 0, 5, 0, 100, 3, 4},
      {"caller's weekday stays", 0, 0, 0, 1, 0, 100, 3, -1, 0, 0, 0, 1, 0, 100, 3, 0},
      {"weekday 9 recomputed", 0, 0, 0, 1, 0, 100, 9, -1, 0, 0, 0, 1, 0, 100, 6, 0},
      {"whole negative day", 0, 0, -24, 2, 0, 100, -1, -1, 0, 0, 0, 1, 0, 100, 6, 0},
      {"Feb 29 of a century leap", 0, 0, 0, 29, 1, 100, -1, -1, 0, 0, 0, 29, 1, 100, 2, 59},
      {"no Feb 29 in 1900", 0, 0, 0, 29, 1, 0, -1, -1, 0, 0, 0, 1, 2, 0, 4, 59},
      {"Aug 31 from Sep 0", 0, 0, 0, 0, 8, 101, -1, -1, 0, 0, 0, 31, 7, 101, 5, 242},
      {"hours past a day", 0, 0, 49, 31, 11, 99, -1, -1, 0, 0, 1, 2, 0, 100, 0, 1},
  };
  for (const TmCase &c : cases) {
    struct tm t;
    // Clears the members the table doesn't fill, such as tm_isdst, so that no stack garbage
    // reaches the call.
    memset(&t, 0, sizeof t);
    t.tm_sec = c.sec;
    t.tm_min = c.min;
    t.tm_hour = c.hour;
    t.tm_mday = c.mday;
    t.tm_mon = c.mon;
    t.tm_year = c.year;
    t.tm_wday = c.wday;
    t.tm_yday = c.yday;
    Quon_mini_mktime(&t);
    EXPECT_EQ(t.tm_sec, c.want_sec) << c.what;
    EXPECT_EQ(t.tm_min, c.want_min) << c.what;
    EXPECT_EQ(t.tm_hour, c.want_hour) << c.what;
    EXPECT_EQ(t.tm_mday, c.want_mday) << c.what;
    EXPECT_EQ(t.tm_mon, c.want_mon) << c.what;
    EXPECT_EQ(t.tm_year, c.want_year) << c.what;
    EXPECT_EQ(t.tm_wday, c.want_wday) << c.what;
    EXPECT_EQ(t.tm_yday, c.want_yday) << c.what;
  }
}

TEST_F(UtilTest, MyStrftimeGrowsItsBuffer) {
  // strftime returns 0 both for an empty result and for a buffer that is too small, so an empty
  // format must yield an empty string rather than a null pointer or endless growth.
  char *empty = Quon_my_strftime("", 0, 0, 0, 1, 0, 100, -1, -1, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty, "");
  // The returned buffer belongs to the caller, who frees it with Safefree.
  Safefree(empty);

  // Fields are normalised before formatting: second -1 of 1 January 2000 becomes the last second
  // of 1999. %j counts from 1, so yday 364 prints as 365.
  char *date = Quon_my_strftime("%Y-%m-%d %H:%M:%S %j %a", -1, 0, 0, 1, 0, 100, -1, -1, 0);
  ASSERT_NE(date, nullptr);
  EXPECT_STREQ(date, "1999-12-31 23:59:59 365 Fri");
  Safefree(date);

  // The output outgrows its format: sixteen years of four digits and fifteen spaces make 79
  // characters from a format of 47.
  const std::string fmt = "%Y %Y %Y %Y %Y %Y %Y %Y %Y %Y %Y %Y %Y %Y %Y %Y";
  char *long_text = Quon_my_strftime(fmt.c_str(), 0, 0, 0, 1, 0, 100, -1, -1, 0);
  ASSERT_NE(long_text, nullptr);
  EXPECT_EQ(strlen(long_text), 16u * 5 - 1);
  Safefree(long_text);
}

TEST_F(UtilTest, ParseUnicodeOpts) {
  // Here consumed is how far the parser moves the caller's pointer. A newline ends a number, so
  // "7\n" uses one byte, but among letters it is stepped over: the last row uses all nine bytes,
  // including the letter after the newline. Empty text gives 95 and moves nothing.
  struct {
    const char *text;
    U32 want;
    size_t consumed;
  } cases[] = {{"SD", 31, 2}, {"", 95, 0}, {"100", 100, 3}, {"7\n", 7, 1}, {"IOEioAL\na", 0x17f, 9}};
  for (const auto &c : cases) {
    // The parser advances this copy, and c.text stays at the start so that the distance can be
    // measured.
    const char *p = c.text;
    EXPECT_EQ(Quon_parse_unicode_opts(&p), c.want) << c.text;
    EXPECT_EQ((size_t)(p - c.text), c.consumed) << c.text;
  }
  ExpectDies([] { const char *p = "512"; Quon_parse_unicode_opts(&p); }, "Unknown Unicode option value 512");
  ExpectDies([] { const char *p = "12x"; Quon_parse_unicode_opts(&p); }, "Unknown Unicode option letter 'x'");
  ExpectDies([] { const char *p = "SQ"; Quon_parse_unicode_opts(&p); }, "Unknown Unicode option letter 'Q'");
  // This number doesn't fit in 32 bits, so only the fixed part of the message is compared, not the
  // value printed in it.
  ExpectDies([] { const char *p = "99999999999"; Quon_parse_unicode_opts(&p); }, "Unknown Unicode option value");
}

TEST_F(UtilTest, HashSeedFromEnvironmentOrRandom) {
  // Cleared first, so that the later check proves the call itself set the flag.
  QN_rehash_seed_set = 0;
  setenv("QUON_HASH_SEED", " 42", 1);
  EXPECT_EQ(Quon_get_hash_seed(), 42u);
  EXPECT_EQ(QN_rehash_seed_set, 1);
  // Text without a number is not read as seed 0; it falls back to a random seed.
  setenv("QUON_HASH_SEED", "abc", 1);
  const U32 a = Quon_get_hash_seed();
  const U32 b = Quon_get_hash_seed();
  EXPECT_NE(a, 0u);
  EXPECT_NE(a, b);  // fresh seeds each time; a repeat is a 1 in 2^32 chance
  // The environment is shared by the whole process, so the variable is removed before later tests
  // can read it.
  unsetenv("QUON_HASH_SEED");
  EXPECT_NE(Quon_seed(), Quon_seed());
}

TEST_F(UtilTest, BoundedSnprintf) {
  char buf[8];
  // The result is the length without the terminating NUL, 5 for "12-ab".
  EXPECT_EQ(Quon_my_snprintf(buf, sizeof buf, "%d-%s", 12, "ab"), 5);
  EXPECT_STREQ(buf, "12-ab");
  // Eight characters and their NUL need nine bytes; with eight available the call dies instead of
  // truncating.
  ExpectDies([&] { Quon_my_snprintf(buf, sizeof buf, "%s", "12345678"); }, "panic: my_snprintf buffer overflow");
  char num[32];
  // These follow the %g rules with 15 significant digits: 0.1 + 0.2 rounds to 0.3, and exponent
  // form starts at exponent 15, so 1e15 uses it while the 15-digit integer, with exponent 14, does
  // not.
  struct {
    NV value;
    const char *want;
  } cases[] = {{0.1 + 0.2, "0.3"}, {1e21, "1e+21"}, {3.0, "3"}, {-0.0001234, "-0.0001234"},
               {1e15, "1e+15"}, {123456789012345.0, "123456789012345"}};
  for (const auto &c : cases) EXPECT_STREQ(Quon_gconvert(c.value, 15, false, num), c.want);
  // A true third argument keeps trailing zeros, hence "2.50" for three digits; with false, 3.0
  // above shrinks to "3".
  EXPECT_STREQ(Quon_gconvert(2.5, 3, true, num), "2.50");
}

TEST_F(UtilTest, SwabnAndAccessors) {
  U8 bytes[] = {1, 2, 3, 4, 5};
  Quon_my_swabn(bytes, 5);
  EXPECT_EQ(std::vector<U8>(bytes, bytes + 5), (std::vector<U8>{5, 4, 3, 2, 1}));
  Quon_my_swabn(bytes, 0);
  // Only the first four bytes are reversed, 5 4 3 2 into 2 3 4 5, and the fifth stays 1. The zero
  // length before it changes nothing.
  Quon_my_swabn(bytes, 4);
  EXPECT_EQ(std::vector<U8>(bytes, bytes + 5), (std::vector<U8>{2, 3, 4, 5, 1}));
  EXPECT_STREQ(Quon_get_no_modify(), "Modification of a read-only value attempted");
  EXPECT_EQ(Quon_get_vtbl(0), &QN_vtbl_sv);
  EXPECT_EQ(Quon_get_vtbl(12), &QN_vtbl_mglob);
  EXPECT_EQ(Quon_get_vtbl(29), &QN_vtbl_utf8);
  // Index 11 is a gap inside the table, while 30 and -1 lie outside it; all three give null.
  EXPECT_EQ(Quon_get_vtbl(11), nullptr);
  EXPECT_EQ(Quon_get_vtbl(30), nullptr);
  EXPECT_EQ(Quon_get_vtbl(-1), nullptr);
  EXPECT_EQ(Quon_get_context(), nullptr);
  EXPECT_EQ(Quon_get_re_arg(nullptr), nullptr);
}

// A glob named FH with an empty GP, enough for the handle warnings.
static GV *FakeGlob(const char *name) {
  // The upgrade must come first, because the glob macros below store into the body it provides.
  SV *g = Quon_newSV(0);
  Quon_sv_upgrade(g, SVt_PVGV);
  GvGP((GV *)g) = (GP *)Quon_safesyscalloc(1, sizeof(GP));
  // The size leaves room for the name, its NUL and one more byte, which the zeroing allocation
  // clears.
  HEK *hek = (HEK *)Quon_safesyscalloc(1, sizeof(HEK) + strlen(name) + 2);
  hek->hek_len = (I32)strlen(name);
  memcpy(hek->hek_key, name, strlen(name) + 1);
  GvNAME_HEK((GV *)g) = hek;
  SvFLAGS(g) |= SVp_SCREAM;
  return (GV *)g;
}

// An I/O value with a body of its own (a real upgrade blesses it into a
// class, which needs the symbol tables).
static IO *FakeIO(char type) {
  SV *io = Quon_newSV(0);
  SvANY(io) = Quon_safesyscalloc(1, sizeof(struct xpvio));
  // Plain assignment sets the type and drops all other flags. The type character in the next line
  // lives in the body, so the body has to be attached before it.
  SvFLAGS(io) = SVt_PVIO;
  IoTYPE(io) = type;
  return (IO *)io;
}

// Returns what the report wrote to stderr. The warning switch is saved and put back, so a case run
// with 0 doesn't silence the next one.
static std::string EvilFh(const GV *gv, const IO *io, I32 op, U8 dowarn = 1) {
  const U8 saved = QN_dowarn;
  QN_dowarn = dowarn;
  testing::internal::CaptureStderr();
  Quon_report_evil_fh(gv, io, op);
  QN_dowarn = saved;
  return testing::internal::GetCapturedStderr();
}

TEST_F(UtilTest, ReportEvilFh) {
  GV *fh = FakeGlob("FH");
  IO *closed = FakeIO(' ');
  IO *never = FakeIO('\0');
  IO *sock = FakeIO('s');
  // A type of ' ' reads as closed, other types and a null io as unopened. "socket" comes from a
  // socket operation or from type 's', but the latter only with a glob: the same io without one is
  // called a filehandle.
  struct {
    const GV *gv;
    const IO *io;
    I32 op;
    const char *want;
  } cases[] = {
      {fh, closed, OP_PRINT, "print() on closed filehandle FH"},
      {fh, closed, OP_FTEREAD, "-r on closed filehandle FH"},
      {fh, never, OP_SEND, "send() on unopened socket FH"},
      {fh, sock, OP_PRINT, "print() on unopened socket FH"},
      {nullptr, sock, OP_PRINT, "print() on unopened filehandle"},
      {fh, closed, OP_READLINE, "readline() on closed filehandle FH"},
      {nullptr, nullptr, OP_LEAVEWRITE, "write() on unopened filehandle"},
      {fh, nullptr, OP_IN_ONLY, "Filehandle FH opened only for input"},
      {nullptr, nullptr, OP_OUT_ONLY, "Filehandle opened only for output"},
  };
  for (const auto &c : cases) {
    const std::string err = EvilFh(c.gv, c.io, c.op);
    EXPECT_EQ(err.rfind(c.want, 0), 0u) << "got: " << err;
  }
  EXPECT_EQ(EvilFh(fh, closed, OP_PRINT, 0), "");

  IO *dir = FakeIO(' ');
  // Only the address is used, as a non-null directory handle that brings out the dirhandle hint.
  int marker;
  IoDIRP(dir) = &marker;
  std::string err = EvilFh(fh, dir, OP_READLINE);
  EXPECT_NE(err.find("\t(Are you trying to call readline() on dirhandle FH?)\n"), std::string::npos) << err;
  // With this flag the hint disappears although the pointer is still set.
  IoFLAGS(dir) |= IOFLAG_FAKE_DIR;
  err = EvilFh(fh, dir, OP_READLINE);
  EXPECT_EQ(err.find("dirhandle"), std::string::npos) << err;
  // The io value outlives this function, so it must not keep the address of a local variable.
  IoDIRP(dir) = nullptr;
}

TEST_F(UtilTest, GetReArgFollowsOneReference) {
  // These values are built by hand on the stack, with type and reference bit set directly in the
  // flags. Exactly one reference is followed: refref leads to ref, which is no regexp, so the
  // answer is null.
  SV rx{};
  rx.sv_flags = SVt_REGEXP;
  SV ref{};
  ref.sv_flags = SVf_ROK;
  SvRV_set(&ref, &rx);
  SV refref{};
  refref.sv_flags = SVf_ROK;
  SvRV_set(&refref, &ref);
  SV plain{};
  EXPECT_EQ(Quon_get_re_arg(&rx), &rx);
  EXPECT_EQ(Quon_get_re_arg(&ref), &rx);
  EXPECT_EQ(Quon_get_re_arg(&refref), nullptr);
  EXPECT_EQ(Quon_get_re_arg(&plain), nullptr);
}

// The name form needs packages; these are the reference and address forms.
TEST_F(UtilTest, GetDbSubStoresAReferenceOrTheAddress) {
  GV *dbsub = FakeGlob("sub");
  GvSV(dbsub) = Quon_newSV(0);
  QN_DBsub = dbsub;
  GV *named = FakeGlob("foo");
  SV *cvsv = Quon_newSV(0);
  Quon_sv_upgrade(cvsv, SVt_PVCV);
  CV *cv = (CV *)cvsv;
  // Sub and glob point at each other. The two reference cases below each break this named state,
  // first with the anonymous flag and then by emptying the glob's code slot.
  Quon_cv_set_gv(cv, named);
  GvCV(named) = cv;
  SV *slot = (SV *)named;
  SV *const db = GvSV(dbsub);

  // The old value of db is saved in this scope, which is what lets the pop at the end restore it.
  Quon_push_scope();
  CvFLAGS(cv) |= CVf_ANON;
  Quon_get_db_sub(&slot, cv);
  ASSERT_TRUE(SvROK(db));
  EXPECT_EQ(SvRV(db), cvsv);
  CvFLAGS(cv) &= ~CVf_ANON;
  GvCV(named) = nullptr;  // the glob no longer holds the sub
  // Resets db, so that the next check can't pass on the reference left by the first call.
  Quon_sv_setsv_flags(db, &QN_sv_undef, 0);
  Quon_get_db_sub(&slot, cv);
  ASSERT_TRUE(SvROK(db));
  // With this bit set, db receives the sub's address as a plain integer, neither string nor
  // reference.
  QN_quondb = 0x40;
  Quon_get_db_sub(&slot, cv);
  EXPECT_TRUE(SvIOK(db));
  EXPECT_FALSE(SvPOK(db) || SvROK(db));
  EXPECT_EQ(SvIVX(db), PTR2IV(cv));
  QN_quondb = 0;
  Quon_pop_scope();
  EXPECT_FALSE(SvOK(db)) << "scope exit gives back the value from before";
  QN_DBsub = nullptr;
}
