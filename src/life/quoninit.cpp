// Start-up symbols, user and group ids, the module search path @INC, the
// program source and the source filter that feeds -e text to the lexer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <initializer_list>
#include <string>

#include "life/internal.h"

// The version and architecture names become path pieces in S_collect_subdirs and Quon_init_quonlib
// by literal concatenation, so both must stay string literals without slashes. "/opt/lib" with the
// versioned flag, for example, yields the candidates "/opt/lib/5.12.3/x86_64-linux" and
// "/opt/lib/5.12.3".
#define QUON_VERSION_DIR "5.12.3"
#define QUON_ARCHNAME "x86_64-linux"

// Older versions whose subdirectories are searched too.
static const char *const S_old_versions[] = {"5.6.1"};

static GV *S_fetch(const char *name, I32 flags, svtype type) { return Quon_gv_fetchpv(name, flags, type); }

static void S_multi_on(GV *gv) { GvFLAGS(gv) |= GVf_MULTI; }

// ---- Ids and set-id checks ----

static bool S_setid(void) { return QN_uid != QN_euid || QN_gid != QN_egid; }

// Later checks such as S_setid and Quon_forbid_setid compare these saved ids and not the live
// ones, so this must run before them. A real uid of 0 does not switch tainting on here, even when
// the effective ids differ.
extern "C" void Quon_init_ids(void) {
  QN_uid = getuid();
  QN_euid = geteuid();
  QN_gid = getgid();
  QN_egid = getegid();
  if (QN_uid != 0 && S_setid()) QN_tainting = 1;
}

// Asks the system for the ids itself, so it does not depend on Quon_init_ids having run. Of the
// arguments, just the first letter of argv[1] is looked at: "-Tw" counts, "-wT" does not.
extern "C" int Quon_doing_taint(int argc, char **argv, char **) {
  if (getuid() != 0 && (getuid() != geteuid() || getgid() != getegid())) return 1;
  if (argc > 1 && argv && argv[1] && argv[1][0] == '-' && (argv[1][1] == 't' || argv[1][1] == 'T')) return 1;
  return 0;
}

// Returns when the ids match and the script did not come through a descriptor path; otherwise it
// dies with a message. A letter of 'x' is reported as "-x", while 0 selects the wording for a
// program read from standard input.
extern "C" void Quon_forbid_setid(char letter, bool suidscript) {
  char name[3] = {'-', letter, '\0'};
  const char *what = letter ? name : "program input from stdin";
  if (QN_euid != QN_uid) Quon_croak("No %s allowed while running setuid", what);
  if (QN_egid != QN_gid) Quon_croak("No %s allowed while running setgid", what);
  if (suidscript) Quon_croak("No %s allowed with (suid) fdscript", what);
}

// ---- The module search path ----

// A probe that finds nothing is no failure: errno is left as it was.
static bool S_is_directory(const char *path) {
  const int saved = errno;
  struct stat st;
  const bool found = stat(path, &st) == 0 && S_ISDIR(st.st_mode);
  errno = saved;
  return found;
}

// Appends the candidate dir + suffix to av when it is a directory.
static void S_incpush_if_exists(AV *av, const std::string &dir, const char *suffix) {
  const std::string candidate = dir + suffix;
  if (S_is_directory(candidate.c_str())) Quon_av_push(av, Quon_newSVpvn(candidate.data(), candidate.size()));
}

// Reads the value that Quon_set_caret_X stores, so relocation gives the right prefix once that has
// run. Until then the variable holds no string and argv[0] stands in, or "" when there is no
// argument vector.
static std::string S_caret_X(void) {
  GV *gv = S_fetch("\030", GVFETCH_ADD | GVFETCH_NOTQUAL, SVt_PV);
  SV *sv = GvSV(gv);
  if (!sv || !SvPOK(sv)) return QN_origargv && QN_origargv[0] ? QN_origargv[0] : "";
  return std::string(SvPVX(sv), SvCUR(sv));
}

// ".../rest": rest relative to the directory of the interpreter, each
// leading "../" climbing one more level while the prefix allows it.
static std::string S_relocate(const std::string &dir) {
  // With the interpreter at "/opt/q/bin/quon", ".../../lib" is handled like this: cutting four
  // characters leaves "../lib", the prefix shrinks to "/opt/q/bin", one "../" takes it to
  // "/opt/q", and the result is "/opt/q/lib".
  std::string rest = dir.substr(4);
  std::string prefix = S_caret_X();
  const size_t slash = prefix.rfind('/');
  // An interpreter name without a slash gives no directory to start from, so the remainder is
  // returned as a relative path.
  if (slash == std::string::npos) return rest;
  prefix.resize(slash);
  while (rest.compare(0, 3, "../") == 0) {
    const size_t up = prefix.rfind('/');
    if (up == std::string::npos || up + 1 == prefix.size()) break;
    rest.erase(0, 3);
    prefix.resize(up);
  }
  return prefix + "/" + rest;
}

// The order of the pushes is the search order: the architecture directory of a version comes
// before the plain version directory, then older versions, then the bare architecture directory.
// Candidates that are not directories are dropped by S_incpush_if_exists, so av may gain nothing.
static void S_collect_subdirs(AV *av, const std::string &dir, U32 flags) {
  if (flags & INCPUSH_ADD_VERSIONED_SUB_DIRS) {
    S_incpush_if_exists(av, dir, "/" QUON_VERSION_DIR "/" QUON_ARCHNAME);
    S_incpush_if_exists(av, dir, "/" QUON_VERSION_DIR);
  }
  if (flags & INCPUSH_ADD_OLD_VERS)
    for (const char *old : S_old_versions) S_incpush_if_exists(av, dir, (std::string("/") + old).c_str());
  if (flags & INCPUSH_ADD_ARCHONLY_SUB_DIRS) S_incpush_if_exists(av, dir, "/" QUON_ARCHNAME);
}

// A len of 0 means that dir is NUL-terminated and is measured here. The directory itself is added
// without checking that it exists; that test applies to the subdirectories alone. With
// INCPUSH_NOT_BASEDIR the directory serves to find subdirectories and its own value is released
// again.
extern "C" void Quon_incpush(const char *dir, STRLEN len, U32 flags) {
  AV *inc = GvAVn(QN_incgv);
  std::string text(dir, len ? len : strlen(dir));
  if ((flags & INCPUSH_CAN_RELOCATE) && text.compare(0, 4, ".../") == 0) text = S_relocate(text);
  SV *libdir = Quon_newSVpvn(text.data(), text.size());
  if (QN_tainting && S_setid()) Quon_sv_magic(libdir, nullptr, QUON_MAGIC_taint, nullptr, 0);
  const bool base = !(flags & INCPUSH_NOT_BASEDIR);
  if (!(flags & INCPUSH_UNSHIFT)) {
    S_collect_subdirs(inc, text, flags);
    if (base)
      Quon_av_push(inc, libdir);
    else
      SvREFCNT_dec(libdir);
    return;
  }
  // At the front: the candidates in their order, then the directory.
  AV *found = Quon_newAV();
  S_collect_subdirs(found, text, flags);
  const SSize_t extra = AvFILLp(found) + 1;
  // Makes room in one step so that the order survives. With two candidates found and the base
  // wanted, three slots open: the candidates go to 0 and 1, and the directory goes to 2.
  Quon_av_unshift(inc, extra + (base ? 1 : 0));
  // The temporary array still owns its elements and is released below, so @INC needs a count of
  // its own on each one.
  for (SSize_t i = 0; i < extra; ++i) Quon_av_store(inc, i, SvREFCNT_inc(AvARRAY(found)[i]));
  if (base)
    Quon_av_store(inc, extra, libdir);
  else
    SvREFCNT_dec(libdir);
  SvREFCNT_dec(found);
}

extern "C" void Quon_incpush_use_sep(const char *list, STRLEN len, U32 flags) {
  if (!len) len = strlen(list);
  const char *end = list + len;
  while (list < end) {
    const char *colon = (const char *)memchr(list, ':', (size_t)(end - list));
    const char *stop = colon ? colon : end;
    // Empty entries are skipped, so "a::b" adds a and b. The test also keeps a length of 0 from
    // reaching Quon_incpush, which would take it as a request to measure and would swallow the
    // rest of the list.
    if (stop > list) Quon_incpush(list, (STRLEN)(stop - list), flags);
    list = colon ? colon + 1 : end;
  }
}

// True when this process runs from the build tree, whose library is then
// searched before the installed one.
static bool S_running_from_build(void) {
  char exe[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return false;
  // readlink does not terminate what it writes; the buffer was offered one byte short to leave
  // room for this NUL.
  exe[n] = '\0';
  std::string root = QUON_BUILD_LIB;
  const size_t slash = root.rfind('/');
  if (slash == std::string::npos) return false;
  root.resize(slash);
  char real[PATH_MAX];
  if (!realpath(root.c_str(), real)) return false;
  const size_t rlen = strlen(real);
  // The slash test makes the match end at a whole path component: a build root of "/src/q" accepts
  // "/src/q/quon" but not "/src/q2/quon".
  return strncmp(exe, real, rlen) == 0 && exe[rlen] == '/';
}

// The order of the calls is the search order: environment directories, the build tree, the
// configured directories, older versions, and the current directory last. Tainting must be settled
// before this runs, because it leaves out the environment lists and ".". QUONLIB is consulted when
// QUON5LIB is unset; a QUON5LIB that is set but empty still hides it.
extern "C" void Quon_init_quonlib(void) {
  const char *quon5lib = QN_tainting ? nullptr : getenv("QUON5LIB");
  if (!QN_tainting) {
    if (quon5lib)
      Quon_incpush_use_sep(quon5lib, 0, INCPUSH_ADD_VERSIONED_SUB_DIRS | INCPUSH_ADD_ARCHONLY_SUB_DIRS);
    else if (const char *quonlib = getenv("QUONLIB"))
      Quon_incpush_use_sep(quonlib, 0, 0);
  }
  if (S_running_from_build()) Quon_incpush(QUON_BUILD_LIB, 0, 0);
  static const char *const configured[] = {
      QUON_INSTALL_LIB "/site_quon/" QUON_VERSION_DIR "/" QUON_ARCHNAME,
      QUON_INSTALL_LIB "/site_quon/" QUON_VERSION_DIR,
      QUON_INSTALL_LIB "/" QUON_VERSION_DIR "/" QUON_ARCHNAME,
      QUON_INSTALL_LIB "/" QUON_VERSION_DIR,
  };
  for (const char *dir : configured) Quon_incpush(dir, 0, INCPUSH_CAN_RELOCATE);
  // A second pass over the same list adds just the old-version subdirectories. The base
  // directories went in during the first pass, and INCPUSH_NOT_BASEDIR keeps them from appearing
  // twice.
  if (quon5lib) Quon_incpush_use_sep(quon5lib, 0, INCPUSH_ADD_OLD_VERS | INCPUSH_NOT_BASEDIR);
  Quon_incpush(QUON_INSTALL_LIB "/site_quon", 0, INCPUSH_ADD_OLD_VERS | INCPUSH_CAN_RELOCATE);
  if (!QN_tainting) Quon_incpush(".", 0, 0);
}

// ---- The main stash and the special variables ----

static void S_init_errsv(void) {
  SV *err = GvSVn(QN_errgv);
  // A read-only error value cannot be reset in place, so the glob gets a fresh one. Growing it at
  // once gives error messages a buffer of 240 bytes from the start.
  if (SvREADONLY(err)) {
    SvREFCNT_dec(err);
    err = GvSV(QN_errgv) = Quon_newSV(0);
  }
  Quon_sv_grow(err, 240);
  sv_setpvs(err, "");
  if (SvMAGICAL(err)) Quon_mg_free(err);
}

// Builds the symbol table root first, since the lookups that follow enter their names in it. The
// "main::" entry then points back at the root with a counted reference, so that "main::x" and "x"
// reach the same glob. Globs kept in QN_ variables with SvREFCNT_inc hold a count of their own.
extern "C" void Quon_init_main_stash(void) {
  QN_defstash = QN_curstash = Quon_newHV();
  QN_curstname = Quon_newSVpvn_share("main", 4, 0);
  GV *maingv = S_fetch("main::", GVFETCH_ADD | GVFETCH_NOTQUAL, SVt_PVHV);
  // The stash the lookup made for "main::" stays: no class data exists yet,
  // and freeing a named stash would need it.
  GvHV(maingv) = (HV *)SvREFCNT_inc(QN_defstash);
  Quon_hv_name_set(QN_defstash, "main", 4, 0);
  SvREADONLY_on(maingv);
  QN_incgv = (GV *)SvREFCNT_inc(S_fetch("INC", GVFETCH_ADD | GVFETCH_NOTQUAL, SVt_PVAV));
  S_multi_on(QN_incgv);
  (void)GvAVn(QN_incgv);
  (void)GvHVn(QN_incgv);
  QN_hintgv = S_fetch("\010", GVFETCH_ADD | GVFETCH_NOTQUAL, SVt_PV);
  S_multi_on(QN_hintgv);
  QN_defgv = (GV *)SvREFCNT_inc(S_fetch("_", GVFETCH_ADD | GVFETCH_NOTQUAL, SVt_PVAV));
  QN_errgv = (GV *)SvREFCNT_inc(S_fetch("@", GVFETCH_ADD | GVFETCH_NOTQUAL, SVt_PV));
  S_multi_on(QN_errgv);
  (void)GvHVn(QN_errgv);
  QN_replgv = S_fetch("\022", GVFETCH_ADD | GVFETCH_NOTQUAL, SVt_PV);
  S_multi_on(QN_replgv);
  // The message buffer must exist before any signal handler needs it.
  (void)Quon_form("%240s", "");
  S_init_errsv();
  QN_curstash = QN_defstash;
  QN_compiling.cop_stash = QN_defstash;
  QN_debstash = GvHV(S_fetch("DB::", GVFETCH_ADDMULTI, SVt_PVHV));
  QN_globalstash = GvHV(S_fetch("CORE::GLOBAL::", GVFETCH_ADDMULTI, SVt_PVHV));
  sv_setpvs(GvSVn(S_fetch("/", GVFETCH_ADD | GVFETCH_NOTQUAL, SVt_PV)), "\n");
}

// One standard handle: glob NAME with its I/O value, and glob alias
// sharing it.
static GV *S_std_handle(const char *name, const char *alias, char type, QuonIO *in, QuonIO *out) {
  // Both globs end up with one I/O value, so opening or closing through either name affects the
  // other. The alias takes its own count, and an I/O value it had before is released first.
  GV *gv = S_fetch(name, GVFETCH_ADD | GVFETCH_NOTQUAL, SVt_PVIO);
  S_multi_on(gv);
  IO *io = GvIOn(gv);
  IoTYPE(io) = type;
  IoIFP(io) = in;
  IoOFP(io) = out;
  GV *other = S_fetch(alias, GVFETCH_ADD | GVFETCH_NOTQUAL, SVt_PV);
  S_multi_on(other);
  if (GvIOp(other)) SvREFCNT_dec(GvIOp(other));
  GvIOp(other) = (IO *)SvREFCNT_inc(io);
  return gv;
}

// @IO::File::ISA before anything can have cached IO::File's methods: the
// deferred @ISA change is dropped rather than applied.
static void S_init_io_file_isa(void) {
  AV *isa = GvAVn(S_fetch("IO::File::ISA", GVFETCH_ADD | GVFETCH_ADDMULTI, SVt_PVAV));
  // The flag word is saved and put back around the pushes, so the deferral covers these three
  // elements alone. Each base package is also created here, in case nothing has mentioned it yet.
  const U32 saved = QN_delaymagic;
  QN_delaymagic = 0x100;
  for (const char *base : {"IO::Handle", "IO::Seekable", "Exporter"}) {
    Quon_av_push(isa, Quon_newSVpvn(base, strlen(base)));
    Quon_gv_stashpvn(base, (U32)strlen(base), GVFETCH_ADD);
  }
  QN_delaymagic = saved;
}

// Sets up the symbols that do not depend on the arguments or the environment; those belong to
// Quon_init_postdump_symbols. STDIN gets no output stream, while STDOUT and STDERR use one stream
// for both directions.
extern "C" void Quon_init_predump_symbols(void) {
  sv_setpvs(GvSVn(S_fetch("\"", GVFETCH_ADD | GVFETCH_NOTQUAL, SVt_PV)), " ");
  QN_ofsgv = (GV *)SvREFCNT_inc(S_fetch(",", GVFETCH_ADD | GVFETCH_NOTQUAL, SVt_PV));
  S_init_io_file_isa();
  QN_stdingv = S_std_handle("STDIN", "stdin", '<', Quon_QuonIO_stdin(), nullptr);
  GV *out = S_std_handle("STDOUT", "stdout", '>', Quon_QuonIO_stdout(), Quon_QuonIO_stdout());
  Quon_setdefout(out);
  QN_stderrgv = S_std_handle("STDERR", "stderr", '>', Quon_QuonIO_stderr(), Quon_QuonIO_stderr());
  if (QN_statname) SvREFCNT_dec(QN_statname);
  QN_statname = Quon_newSV(0);
}

static SV *S_new_format_target(void) {
  SV *sv = Quon_newSV_type(SVt_PVFM);
  sv_setpvs(sv, "");
  return sv;
}

// %ENV from env; an embedder's own array replaces the process environment.
static void S_init_env(char **env) {
  QN_envgv = S_fetch("ENV", GVFETCH_ADD | GVFETCH_NOTQUAL, SVt_PVHV);
  S_multi_on(QN_envgv);
  HV *hv = GvHVn(QN_envgv);
  Quon_sv_magic((SV *)hv, nullptr, QUON_MAGIC_env, nullptr, 0);
  if (!env) env = environ;
  const bool own = env != environ;
  // With a caller's array the process environment is emptied first, and each stored value is then
  // pushed back out through its set magic. When env is environ itself the strings are already in
  // place and that step is skipped.
  if (own) environ[0] = nullptr;
  for (char **e = env; *e; ++e) {
    const char *eq = strchr(*e, '=');
    // Entries without "=" or with an empty name are passed over. The first "=" divides the rest:
    // "A=b=c" gives the key A and the value "b=c".
    if (!eq || eq == *e) continue;
    SV *val = Quon_newSVpv(eq + 1, 0);
    Quon_hv_store(hv, *e, (I32)(eq - *e), val, 0);
    if (own) Quon_mg_set(val);
  }
}

// Expects argv[0] to be the script's place, so that the script's own arguments begin at index 1.
// The taint flag is raised while the arguments, $0 and %ENV are filled, so that values from
// outside are stored under it, and is lowered before the process id is set.
extern "C" void Quon_init_postdump_symbols(int argc, char **argv, char **env) {
  QN_toptarget = S_new_format_target();
  QN_bodytarget = S_new_format_target();
  QN_formtarget = QN_bodytarget;
  QN_tainted = true;
  Quon_init_argv_symbols(argc, argv);
  GV *zero = S_fetch("0", GVFETCH_ADD | GVFETCH_NOTQUAL, SVt_PV);
  Quon_sv_setpv(GvSVn(zero), QN_origfilename);
  S_init_env(env);
  QN_tainted = false;
  SV *pid = GvSVn(S_fetch("$", GVFETCH_ADD | GVFETCH_NOTQUAL, SVt_PV));
  // The value may be read-only already, since S_undump_resume can bring control here a second time
  // with a new process id. The flag comes off for the write and goes back on after it.
  SvREADONLY_off(pid);
  Quon_sv_setiv(pid, (IV)getpid());
  SvREADONLY_on(pid);
  if (QN_minus_a) (void)GvAVn(S_fetch("main::F", GVFETCH_ADD | GVFETCH_ADDMULTI, SVt_PVAV));
}

// -s: leading -name and -name=value arguments become $main::name.
static int S_switch_variables(int argc, char **argv, int i) {
  // Returns the index of the first argument left for @ARGV. "-foo" sets $main::foo to 1 and
  // "-foo=3" sets it to "3". A lone "-" or a plain word stops the scan and stays in the list,
  // while "--" stops it and is dropped.
  for (; i < argc && argv[i]; ++i) {
    const char *arg = argv[i];
    if (arg[0] != '-' || !arg[1]) break;
    if (arg[1] == '-' && !arg[2]) return i + 1;
    const char *eq = strchr(arg, '=');
    std::string name = "main::";
    name.append(arg + 1, eq ? (size_t)(eq - arg - 1) : strlen(arg + 1));
    SV *sv = GvSVn(S_fetch(name.c_str(), GVFETCH_ADD, SVt_PV));
    if (eq)
      Quon_sv_setpv(sv, eq + 1);
    else
      Quon_sv_setiv(sv, 1);
  }
  return i;
}

extern "C" void Quon_init_argv_symbols(int argc, char **argv) {
  int i = 1;
  if (QN_doswitches) i = S_switch_variables(argc, argv, i);
  QN_argvgv = S_fetch("ARGV", GVFETCH_ADD | GVFETCH_ADDMULTI, SVt_PVAV);
  S_multi_on(QN_argvgv);
  AV *av = GvAVn(QN_argvgv);
  Quon_av_clear(av);
  // Bit 32 asks for the UTF-8 flag on the arguments, and bit 64 makes that depend on the locale. A
  // value of 32 flags them in any locale; 96 does so just when QN_utf8locale is set.
  const bool utf8 = (QN_unicode & 32) && (!(QN_unicode & 64) || QN_utf8locale);
  for (; i < argc && argv[i]; ++i) {
    SV *sv = Quon_newSVpv(argv[i], 0);
    if (utf8) SvUTF8_on(sv);
    if (QN_unicode & 128) Quon_sv_utf8_decode(sv);
    Quon_av_push(av, sv);
  }
}

extern "C" void Quon_set_caret_X(void) {
  GV *gv = S_fetch("\030", GVFETCH_ADD | GVFETCH_NOTQUAL, SVt_PV);
  Quon_sv_setpv(GvSVn(gv), QN_origargv && QN_origargv[0] ? QN_origargv[0] : "");
}

// ---- Debugger variables ----

// The interpreter keeps its own count on each debugger variable it holds:
// a script may delete them from the DB package (or the whole package) or
// put others in their globs, and the interpreter must not be left pointing
// at freed ones.
template <class T>
static void S_hold(T **slot, T *now) {
  // An unchanged pointer keeps the count it already has; counting again would leak. Otherwise the
  // new value is counted before the old one is let go, because that release may free things which
  // lead to the new one.
  if (*slot == now) return;
  SvREFCNT_inc((SV *)now);
  if (*slot) SvREFCNT_dec((SV *)*slot);
  *slot = now;
}

static void S_db_scalar(SV **slot, const char *name) {
  SV *sv = GvSVn(S_fetch(name, GVFETCH_ADDMULTI, SVt_PV));
  Quon_sv_setiv(sv, 0);
  S_hold(slot, sv);
}

extern "C" void Quon_init_dbargs(void) {
  AV *args = GvAVn(S_fetch("DB::args", GVFETCH_ADDMULTI, SVt_PVAV));
  S_hold(&QN_dbargs, args);
  // Clearing releases the elements, which is right just while the array owns them. Afterwards
  // ownership is switched off, so on a repeated call the elements are left alone rather than given
  // up without a count.
  if (AvREAL(args)) Quon_av_clear(args);
  AvREAL_off(args);
}

extern "C" void Quon_init_debugger(void) {
  HV *const saved = QN_curstash;
  QN_curstash = QN_debstash;
  Quon_init_dbargs();
  S_hold(&QN_DBgv, S_fetch("DB::DB", GVFETCH_ADDMULTI, SVt_PVGV));
  S_hold(&QN_DBline, S_fetch("DB::dbline", GVFETCH_ADDMULTI, SVt_PVAV));
  S_hold(&QN_DBsub, S_fetch("DB::sub", GVFETCH_ADDMULTI, SVt_PVHV));
  (void)GvHVn(QN_DBsub);
  S_db_scalar(&QN_DBsingle, "DB::single");
  S_db_scalar(&QN_DBtrace, "DB::trace");
  S_db_scalar(&QN_DBsignal, "DB::signal");
  QN_curstash = saved;
}

// ---- The program source ----

// "/dev/fd/N[/name]": the descriptor N, or -1 for any other name.
static int S_fd_script(const char *name, bool *suidscript) {
  // "/dev/fd/3" gives 3 and leaves *suidscript as it was; "/dev/fd/x" and ordinary paths give -1
  // and are opened by name.
  if (strncmp(name, "/dev/fd/", 8) != 0 || name[8] < '0' || name[8] > '9') return -1;
  const char *p = name + 8;
  long fd = 0;
  while (*p >= '0' && *p <= '9' && fd < INT_MAX / 10) fd = fd * 10 + (*p++ - '0');
  if (*p) {
    *suidscript = true;
    if (*p != '/') Quon_croak("Wrong syntax (suid) fd script name \"%s\"\n", name);
    if (!p[1]) Quon_croak("Missing (suid) fd script name\n");
    Safefree(QN_origfilename);
    QN_origfilename = Quon_savepv(p + 1);
  }
  return (int)fd;
}

static void S_set_compiling_file(const char *name) {
  if (CopFILEGV(&QN_compiling)) SvREFCNT_dec(CopFILEGV(&QN_compiling));
  CopFILEGV(&QN_compiling) = (GV *)SvREFCNT_inc(Quon_gv_fetchfile(name));
}

static void S_close_on_exec(QuonIO *f) {
  const int fd = Quon_QuonIO_fileno(f);
  if (fd >= 0) (void)fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// For -e text the stream is just /dev/null: the lexer needs a handle, and the program itself
// arrives through Quon_read_e_script. Otherwise the name is resolved first, then a descriptor
// path, "-" for standard input, or a plain file is tried in that order.
extern "C" QuonIO *Quon_open_script(const char *scriptname, bool dosearch, bool *suidscript) {
  Safefree(QN_origfilename);
  int fd = -1;
  if (QN_e_script) {
    QN_origfilename = Quon_savepv("-e");
  } else {
    QN_origfilename = Quon_find_script(scriptname, dosearch, nullptr, 1);
    fd = S_fd_script(QN_origfilename, suidscript);
  }
  S_set_compiling_file(QN_origfilename);
  QuonIO *rsfp;
  if (QN_e_script) {
    rsfp = QuonIO_open("/dev/null", "r");
  } else if (fd >= 0) {
    rsfp = QuonIO_fdopen(fd, "r");
  } else if (strEQ(QN_origfilename, "-")) {
    Quon_forbid_setid(0, *suidscript);
    // Standard input returns before the close-on-exec step, so programs started by the script
    // still inherit it.
    return Quon_QuonIO_stdin();
  } else {
    rsfp = QuonIO_open(QN_origfilename, "r");
  }
  if (!rsfp) {
    if (QN_e_script) Quon_croak("Can't open /dev/null: %s\n", strerror(errno));
    Quon_croak("Can't open quon script \"%s\": %s\n", QN_origfilename, strerror(errno));
  }
  S_close_on_exec(rsfp);
  return rsfp;
}

// The word holding "quon" on a "#!" line, stripped of a version tail,
// names this interpreter.
static bool S_names_quon(const char *start, const char *end) {
  while (end > start && (strchr("0123456789-._", end[-1]) != nullptr)) --end;
  // Trailing digits, dots, dashes and underscores are gone by now, so "/usr/bin/quon5.12.3" ends
  // in "quon" and is accepted, while "quonify" is not.
  return end - start >= 4 && (memcmp(end - 4, "quon", 4) == 0 || memcmp(end - 4, "QUON", 4) == 0);
}

// The caller must have found "quon" or "QUON" in the line, as word is used without a null check.
// From "#!/usr/bin/quon -w" the scan passes the blank after the word and hands "w" to
// Quon_moreswitches, which returns the next position or null to stop.
static void S_shebang_switches(const char *line) {
  const char *word = strstr(line, "quon");
  if (!word) word = strstr(line, "QUON");
  const char *start = word;
  while (start > line && !S_is_blank_class(start[-1])) --start;
  const char *end = word;
  while (*end && !S_is_blank_class(*end)) ++end;
  const char *p = end;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p != '-' || !S_names_quon(start, end)) return;
  for (const char *s = p + 1; s;) s = Quon_moreswitches(s);
}

extern "C" void Quon_find_beginning(SV *linestr, QuonIO *rsfp) {
  while (QN_doextract) {
    if (!Quon_sv_gets(linestr, rsfp, 0)) Quon_croak("No Quon script found in input\n");
    const char *line = SvPV_nolen(linestr);
    if (line[0] != '#' || line[1] != '!' || (!strstr(line, "quon") && !strstr(line, "QUON"))) continue;
    // The line has been consumed already; the newline pushed back makes the next read return an
    // empty line in its place.
    QuonIO_ungetc(rsfp, '\n');
    QN_doextract = false;
    S_shebang_switches(line);
  }
}

// Hands over one line per call and cuts it off the front of the stored text. For "a;\nb;" the
// calls append "a;\n", then "b;", and the third call removes the filter and returns 0. The buffer
// is appended to, so what it held before stays.
extern "C" I32 Quon_read_e_script(int, SV *buf_sv, int) {
  SV *text = QN_e_script;
  const STRLEN cur = text ? SvCUR(text) : 0;
  if (!cur) {
    Quon_filter_del(Quon_read_e_script);
    return 0;
  }
  const char *p = SvPVX(text);
  const char *nl = (const char *)memchr(p, '\n', cur);
  const STRLEN len = nl ? (STRLEN)(nl - p + 1) : cur;
  Quon_sv_catpvn_flags(buf_sv, p, len, 0);
  Quon_sv_chop(text, p + len);
  return 1;
}
