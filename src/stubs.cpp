// Entry points whose subsystems are not built yet. Each dies with a panic
// naming itself, so that reaching one is never silent; the code that builds
// the subsystem removes its stubs from here.
#include "quon.h"
#include "toke_scan.h"

[[noreturn]] static void S_not_implemented(const char *name) {
  Quon_croak("panic: %s not implemented", name);
}

#define QUON_STUB(ret, name, params) \
  extern "C" ret name params { S_not_implemented(#name); }

// Recoding under the encoding pragma.
// Strings and conversions.
// Containers, magic and globs.
// Hashes and arrays, while they are being built.
// Compiler, operators and the call interface.

// provisional: compiler, version objects, method lookup, Unicode classes

// provisional: pads, the parser, subroutine and declaration builders, eval
// scopes
QUON_STUB(void, Quon_save_cop_arybase, (COP *))

// Needed by the I/O library; owned by other areas.

// Layers whose behaviour is built later: their tables are registered, and
// every entry of their own dies here until then.
QUON_STUB(int, QuonIOStdio_pushed, (QuonIO *, const char *, SV *, const QuonIO_layer_vtable *))
QUON_STUB(QuonIO *, QuonIOStdio_open,
          (const QuonIO_layer_vtable *, QuonIO_layer_list *, IV, const char *, int, int, int, QuonIO *, int, SV **))
QUON_STUB(int, QuonIOStdio_fileno, (QuonIO *))
QUON_STUB(QuonIO *, QuonIOStdio_dup, (QuonIO *, QuonIO *, CLONE_PARAMS *, int))
QUON_STUB(SSize_t, QuonIOStdio_read, (QuonIO *, void *, Size_t))
QUON_STUB(SSize_t, QuonIOStdio_unread, (QuonIO *, const void *, Size_t))
QUON_STUB(SSize_t, QuonIOStdio_write, (QuonIO *, const void *, Size_t))
QUON_STUB(int, QuonIOStdio_seek, (QuonIO *, Off_t, int))
QUON_STUB(Off_t, QuonIOStdio_tell, (QuonIO *))
QUON_STUB(int, QuonIOStdio_close, (QuonIO *))
QUON_STUB(int, QuonIOStdio_flush, (QuonIO *))
QUON_STUB(int, QuonIOStdio_fill, (QuonIO *))
QUON_STUB(int, QuonIOStdio_eof, (QuonIO *))
QUON_STUB(int, QuonIOStdio_error, (QuonIO *))
QUON_STUB(void, QuonIOStdio_clearerr, (QuonIO *))
QUON_STUB(void, QuonIOStdio_setlinebuf, (QuonIO *))
QUON_STUB(char *, QuonIOStdio_get_base, (QuonIO *))
QUON_STUB(SSize_t, QuonIOStdio_get_bufsiz, (QuonIO *))
QUON_STUB(char *, QuonIOStdio_get_ptr, (QuonIO *))
QUON_STUB(SSize_t, QuonIOStdio_get_cnt, (QuonIO *))
QUON_STUB(QuonIO *, QuonIO_importFILE, (FILE *, const char *))
QUON_STUB(FILE *, QuonIO_exportFILE, (QuonIO *, const char *))
QUON_STUB(FILE *, QuonIO_findFILE, (QuonIO *))
QUON_STUB(void, QuonIO_releaseFILE, (QuonIO *, FILE *))
// Needed by the scalar values; owned by the save stack, overloading, globs,
// sub definition, comparison, display, uninitialized warnings and patterns.
// Pattern engine neighbours: hashes, Unicode tables.
// Runtime services not built yet.

// provisional: the grammar, the I/O operators, the method resolution order


// provisional: needed by the basic run functions; owned by the context
// stack, element access, the string and I/O routines, the runtime
// services, method lookup and the lexer.
// provisional: Unicode character classes
// provisional: the Unicode case mappings of character data.
