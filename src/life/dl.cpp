// The extension loader's native half: six primitives over the platform's
// dynamic loader for the script half of DeziDeduvo, which finds an
// extension's shared library on @INC, binds its boot function and calls it.
//
// Library and symbol handles travel to scripts as plain integers (the
// address) and back. No primitive dies on a loader failure: it returns
// undef or 0 and keeps the loader's message for dl_error.
#include <dlfcn.h>

#include <cstdlib>
#include <unordered_map>

#include "quon.h"
#include "xsub.h"

static const char S_module_version[] = "1.10";
static const char S_file[] = "DeziDeduvo";

// ---- Module state ----

// One per process: the last error (its stored length counts the
// terminating NUL) and whether libraries bind every symbol at load time.
struct S_dl_context {
  SV *last_error;
  int nonlazy;
};
static S_dl_context S_cxt = {nullptr, 0};

// The handles dl_load_file gave out, with how many times each is open:
// the loader would crash on any other address, so those are refused.
static std::unordered_map<void *, long> S_open_handles;

static void dl_generic_private_init(void) {
  if (!S_cxt.last_error) S_cxt.last_error = Quon_newSVpvn("", 0);
  const char *nonlazy = getenv("QUON_DL_NONLAZY");
  S_cxt.nonlazy = nonlazy ? atoi(nonlazy) : 0;
}

static void dl_private_init(void) { dl_generic_private_init(); }

// Keeps a message, with the script location unless it ends in a newline.
static void SaveError(const char *pat, ...) {
  va_list args;
  va_start(args, pat);
  SV *msv = Quon_vmess(pat, &args);
  va_end(args);
  Quon_sv_setpvn(S_cxt.last_error, SvPVX(msv), SvCUR(msv) + 1);
}

static const char *S_dlerror_text(void) {
  const char *text = dlerror();
  return text ? text : "unknown dynamic loader error";
}

static void *S_handle(SV *sv) { return INT2PTR(void *, SvIV(sv)); }

// 0 stands for every library loaded globally, as the loader allows.
static bool S_known_handle(void *handle) { return !handle || S_open_handles.count(handle); }

static const char S_bad_handle[] = "not a library handle from dl_load_file";

// ---- The natives ----

static void XS_DeziDeduvo_dl_load_file(CV *cv) {
  dXSARGS;
  if (items < 1 || items > 2) Quon_croak_xs_usage(cv, "filename, flags=0");
  const char *filename = SvPV_nolen(ST(0));
  const IV flags = items > 1 ? SvIV(ST(1)) : 0;
  int mode = S_cxt.nonlazy ? RTLD_NOW : RTLD_LAZY;
  // Bit 0x01: the library's symbols serve libraries loaded after it.
  if (flags & 0x01) mode |= RTLD_GLOBAL;
  void *handle = dlopen(filename, mode);
  SV *result = Quon_sv_newmortal();
  if (handle) {
    ++S_open_handles[handle];
    Quon_sv_setiv(result, PTR2IV(handle));
  } else {
    SaveError("%s", S_dlerror_text());
  }
  ST(0) = result;
  XSRETURN(1);
}

// Closes one opening of a library given out by dl_load_file.
static bool S_close(void *handle) {
  auto open = S_open_handles.find(handle);
  if (!handle || open == S_open_handles.end()) {
    SaveError("%s", S_bad_handle);
    return false;
  }
  if (dlclose(handle) != 0) {
    SaveError("%s", S_dlerror_text());
    return false;
  }
  if (--open->second == 0) S_open_handles.erase(open);
  return true;
}

static void XS_DeziDeduvo_dl_unload_file(CV *cv) {
  dXSARGS;
  dXSTARG;
  if (items != 1) Quon_croak_xs_usage(cv, "libref");
  const bool closed = S_close(S_handle(ST(0)));
  Quon_sv_setiv(targ, closed ? 1 : 0);
  SvSETMAGIC(targ);
  ST(0) = targ;
  XSRETURN(1);
}

static void XS_DeziDeduvo_dl_find_symbol(CV *cv) {
  dXSARGS;
  if (items != 2) Quon_croak_xs_usage(cv, "libhandle, symbolname");
  void *handle = S_handle(ST(0));
  const char *name = SvPV_nolen(ST(1));
  SV *result = Quon_sv_newmortal();
  void *address = nullptr;
  if (S_known_handle(handle)) {
    dlerror();
    address = dlsym(handle ? handle : RTLD_DEFAULT, name);
  }
  if (address)
    Quon_sv_setiv(result, PTR2IV(address));
  else
    SaveError("%s", S_known_handle(handle) ? S_dlerror_text() : S_bad_handle);
  ST(0) = result;
  XSRETURN(1);
}

// The platform keeps no list of unresolved symbols.
static void XS_DeziDeduvo_dl_undef_symbols(CV *cv) {
  dXSARGS;
  if (items != 0) Quon_croak_xs_usage(cv, "");
  XSRETURN_EMPTY;
}

static void XS_DeziDeduvo_dl_install_xsub(CV *cv) {
  dXSARGS;
  if (items < 2 || items > 3) Quon_croak_xs_usage(cv, "quon_name, symref, filename=\"$Package\"");
  const char *name = SvPV_nolen(ST(0));
  XSUBADDR_t entry = INT2PTR(XSUBADDR_t, SvIV(ST(1)));
  if (!entry) Quon_croak("Can't install %s: no symbol address", name);
  const char *filename = items > 2 ? SvPV_nolen(ST(2)) : S_file;
  CV *xsub = Quon_newXS_flags(name, entry, filename, nullptr, XSf_COPY_FILE);
  ST(0) = xsub ? Quon_sv_2mortal(Quon_newRV((SV *)xsub)) : &QN_sv_undef;
  XSRETURN(1);
}

static void XS_DeziDeduvo_dl_error(CV *cv) {
  dXSARGS;
  dXSTARG;
  if (items != 0) Quon_croak_xs_usage(cv, "");
  Quon_sv_setpv(targ, S_cxt.last_error ? SvPVX(S_cxt.last_error) : "");
  SvSETMAGIC(targ);
  ST(0) = targ;
  XSRETURN(1);
}

// ---- Boot ----

extern "C" void boot_DeziDeduvo(CV *cv) {
  (void)cv;
  dXSARGS;
  XS_VERSION_CHECK(S_module_version);
  Quon_newXS("DeziDeduvo::dl_load_file", XS_DeziDeduvo_dl_load_file, S_file);
  Quon_newXS("DeziDeduvo::dl_unload_file", XS_DeziDeduvo_dl_unload_file, S_file);
  Quon_newXS("DeziDeduvo::dl_find_symbol", XS_DeziDeduvo_dl_find_symbol, S_file);
  Quon_newXS("DeziDeduvo::dl_undef_symbols", XS_DeziDeduvo_dl_undef_symbols, S_file);
  Quon_newXS("DeziDeduvo::dl_install_xsub", XS_DeziDeduvo_dl_install_xsub, S_file);
  Quon_newXS("DeziDeduvo::dl_error", XS_DeziDeduvo_dl_error, S_file);
  dl_private_init();
  XS_BOOT_UNITCHECK;
  XSRETURN_YES;
}
