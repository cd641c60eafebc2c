// The formatting engine.
#include "quon.h"

// Generates formatting entry points that raise a panic carrying their own name, such as "panic:
// Quon_sv_setpvf not implemented". The bodies with a return type have no return statement, so they
// rely on Quon_croak not returning.
#define QUON_FMT_PENDING(ret, name, params) \
  extern "C" ret name params { Quon_croak("panic: %s not implemented", #name); }
// The parameter list is passed in its own parentheses, so its commas do not split it into further
// macro arguments.
QUON_FMT_PENDING(void, Quon_sv_vcatpvfn, (SV *, const char *, STRLEN, va_list *, SV **, I32, bool *))
QUON_FMT_PENDING(void, Quon_sv_vsetpvfn, (SV *, const char *, STRLEN, va_list *, SV **, I32, bool *))
QUON_FMT_PENDING(void, Quon_sv_setpvf, (SV *, const char *, ...))
QUON_FMT_PENDING(void, Quon_sv_vsetpvf, (SV *, const char *, va_list *))
QUON_FMT_PENDING(void, Quon_sv_setpvf_mg, (SV *, const char *, ...))
QUON_FMT_PENDING(void, Quon_sv_vsetpvf_mg, (SV *, const char *, va_list *))
QUON_FMT_PENDING(void, Quon_sv_catpvf, (SV *, const char *, ...))
QUON_FMT_PENDING(void, Quon_sv_vcatpvf, (SV *, const char *, va_list *))
QUON_FMT_PENDING(void, Quon_sv_catpvf_mg, (SV *, const char *, ...))
QUON_FMT_PENDING(void, Quon_sv_vcatpvf_mg, (SV *, const char *, va_list *))
QUON_FMT_PENDING(SV *, Quon_newSVpvf, (const char *, ...))
QUON_FMT_PENDING(SV *, Quon_vnewSVpvf, (const char *, va_list *))
