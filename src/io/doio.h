// Glob handles: opening a glob's I/O value on a file or a standard stream,
// ARGV iteration and in-place editing, closing, end of file, positions and
// printing one value; the default output handle.
#ifndef QUON_DOIO_H
#define QUON_DOIO_H

#include <sys/stat.h>

#include "io/quonio.h"
#include "value/sv.h"

// Bits of IoFLAGS. The second names are the ones the line reader uses.
#define IOFLAG_ARGV 0x01        // iterates over the names in @ARGV
#define IOFLAG_ARGV_START 0x02  // the next read (re)starts the iteration
#define IOFLAG_AUTOFLUSH 0x04   // flush after every print ($|)
#define IOFLAG_TOP_DONE 0x08    // the top-of-page format was printed
#define IOFLAG_UNTAINT 0x10     // data read is not marked tainted
#define IOFLAG_EMPTY_READ 0x20  // a record was read since the last open
#define IOFLAG_FAKE_DIR 0x40    // DIRP holds source-filter state
#define IOFLAG_START IOFLAG_ARGV_START
#define IOFLAG_FLUSH IOFLAG_AUTOFLUSH
#define IOFLAG_NOLINE IOFLAG_EMPTY_READ

extern "C" {
// ---- Opening ----
bool Quon_do_openn(GV *gv, const char *oname, I32 len, int as_raw, int rawmode, int rawperm, QuonIO *supplied_fp,
                   SV **svp, I32 num);
bool Quon_do_open(GV *gv, const char *name, I32 len, int as_raw, int rawmode, int rawperm, QuonIO *supplied_fp);
bool Quon_do_open9(GV *gv, const char *name, I32 len, int as_raw, int rawmode, int rawperm, QuonIO *supplied_fp,
                   SV *svs, I32 num);

// ---- ARGV, closing, end of file, positions, printing ----
QuonIO *Quon_nextargv(GV *gv);
// Ends in-place editing at program exit: the file being written takes the
// original's name when it is complete. False when an edit was lost.
bool Quon_inplace_finish(void);
bool Quon_do_close(GV *gv, bool not_implicit);
bool Quon_io_close(IO *io, bool not_implicit);
bool Quon_do_eof(GV *gv);
Off_t Quon_do_tell(GV *gv);
bool Quon_do_seek(GV *gv, Off_t pos, int whence);
Off_t Quon_do_sysseek(GV *gv, Off_t pos, int whence);
bool Quon_do_print(SV *sv, QuonIO *fp);
int Quon_mode_from_discipline(const char *s, STRLEN len);

// ---- Tied handles ----
// The tie magic of a handle's I/O value, or NULL when it is not tied.
MAGIC *Quon_io_tiedmg(IO *io);
// Calls a tied handle's method with the tie object put in the handle's
// stack slot at index base and the operands above it as arguments; the
// method's results are left from that slot on. Returns the op's next op.
OP *Quon_io_tied_call(const char *method, IO *io, MAGIC *mg, I32 base, I32 flags);

// ---- The default output handle and the line reader ----
void Quon_setdefout(GV *gv);
OP *Quon_do_readline(void);
// A glob's push and the readline after it as one step: `<FH>`, `<>`.
OP *Quon_pp_gv_readline(void);
OP *Quon_pp_gv_readline_chomp(void);
}

#endif
