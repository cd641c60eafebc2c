// IO: what the handle classes cannot do with core operators: blocking
// mode, stream positions, anonymous temporary files, poll, push-back,
// error state, the untaint mark, flush and sync, the socket at-mark test,
// and the constants of IO::Poll and IO::Handle.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "io/doio.h"
#include "quon.h"
#include "sys/internal.h"
#include "xsub.h"
#include "xsconst.h"

// ---- Static helpers ----

static QuonIO *S_input(SV *handle) {
  // The result is null both for a handle without an IO and for an IO without an input stream;
  // callers treat the two alike.
  IO *const io = Quon_sv_2io(handle);
  return io ? IoIFP(io) : nullptr;
}

static QuonIO *S_output(SV *handle) {
  // Used by the subs that act on written data: flush, sync and setbuf.
  IO *const io = Quon_sv_2io(handle);
  return io ? IoOFP(io) : nullptr;
}

// A sub that needs a stream the handle does not have.
static int S_no_stream(void) {
  // Callers use this in place of a system call's result, so a missing stream looks like a failed
  // call with errno set.
  errno = EINVAL;
  return -1;
}

// The previous mode of the stream's descriptor (1 blocking, 0 not), after
// switching it as block asks: -1 only reports, 0 makes it non-blocking, 1
// blocking. -1 when the descriptor's flags cannot be read or set.
static int io_blocking(QuonIO *f, int block) {
  // Here a missing stream is reported as EBADF, not as the EINVAL of S_no_stream.
  if (!f) {
    errno = EBADF;
    return -1;
  }
  const int fd = Quon_QuonIO_fileno(f);
  const int mode = fcntl(fd, F_GETFL);
  if (mode < 0) return mode;
  // The answer is fixed from the flags as they were found, before any change.
  const int result = (mode & (O_NONBLOCK | O_NDELAY)) ? 0 : 1;
  int newmode = mode;
  // O_NDELAY is cleared before O_NONBLOCK is set. On systems where both names share one bit, the
  // reverse order would wipe out the flag just set. A negative block matches neither branch and
  // leaves newmode equal to mode.
  if (block == 0)
    newmode = (mode & ~O_NDELAY) | O_NONBLOCK;
  else if (block > 0)
    newmode = mode & ~(O_NDELAY | O_NONBLOCK);
  // A request for the mode already in force costs no second fcntl.
  if (newmode != mode) {
    const int rc = fcntl(fd, F_SETFL, newmode);
    if (rc < 0) return rc;
  }
  return result;
}

// ---- IO::Seekable ----

extern "C" void XS_IO__Seekable_getpos(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "handle");
  QuonIO *const f = S_input(ST(0));
  if (!f) {
    S_no_stream();
    XSRETURN_UNDEF;
  }
  SV *const pos = Quon_sv_newmortal();
  // On failure the fresh mortal is passed over and undef returned, so a caller never sees a
  // half-filled position.
  ST(0) = QuonIO_getpos(f, pos) != 0 ? &QN_sv_undef : pos;
  XSRETURN(1);
}

extern "C" void XS_IO__Seekable_setpos(CV *cv) {
  dXSARGS;
  if (items != 2) Quon_croak_xs_usage(cv, "handle, pos");
  QuonIO *const f = S_input(ST(0));
  SV *const pos = ST(1);
  // An undefined position, such as one from a failed getpos, is refused with EINVAL before it
  // reaches the stream.
  const int rc = f && SvOK(pos) ? QuonIO_setpos(f, pos) : S_no_stream();
  XSRETURN_STATUS(rc);
}

// ---- IO::File ----

extern "C" void XS_IO__File_new_tmpfile(CV *cv) {
  dXSARGS;
  if (items > 1) Quon_croak_xs_usage(cv, "packname = \"IO::File\"");
  const char *const packname = items > 0 ? SvPV_nolen(ST(0)) : "IO::File";
  // Called without arguments, the sub has no stack slot of its own yet, and ST(0) is written
  // below.
  EXTEND(sp, 1);
  QuonIO *const fp = QuonIO_tmpfile();
  // The extra count keeps the glob alive when its stash entry is deleted just below.
  GV *const gv = (GV *)SvREFCNT_inc((SV *)Quon_newGVgen(packname));
  // The glob lives on through the reference alone.
  if (gv && GvSTASH(gv)) Quon_hv_delete(GvSTASH(gv), GvNAME(gv), (I32)GvNAMELEN(gv), G_DISCARD);
  // The temporary stream is handed over to the glob, opened for both reading and writing. A
  // missing glob, a missing stream or a failed open all end in the else branch.
  if (gv && fp && Quon_do_openn(gv, "+>&", 3, 0, 0, 0, fp, nullptr, 0)) {
    SV *const ref = Quon_sv_2mortal(Quon_newRV((SV *)gv));
    Quon_sv_bless(ref, Quon_gv_stashpv(packname, GVFETCH_ADD));
    ST(0) = ref;
  } else {
    // No handle took the stream over, so it is closed here.
    if (fp) Quon_QuonIO_close(fp);
    ST(0) = &QN_sv_undef;
  }
  // Drops the count taken at creation; on success the returned reference holds its own.
  SvREFCNT_dec(gv);
  XSRETURN(1);
}

// ---- IO::Poll ----

extern "C" void XS_IO__Poll__poll(CV *cv) {
  dXSARGS;
  if (items < 1) Quon_croak_xs_usage(cv, "timeout, ...");
  // A timeout past an int's milliseconds is the longest one (cut down,
  // 2**32 would not wait at all); a descriptor no int holds is none (-1,
  // which poll passes over).
  const IV wait_ms = SvIV(ST(0));
  // For example, 1500 passes unchanged and 4294967296 becomes INT_MAX. A value below INT_MIN
  // becomes -1, which poll takes as waiting without limit.
  const int timeout = wait_ms > INT_MAX ? INT_MAX : wait_ms < INT_MIN ? -1 : (int)wait_ms;
  // Descriptors and event masks come in pairs after the timeout, and an odd last argument is
  // ignored: with items 6, nfd is 2 and ST(5) is not read. With no pairs, poll just waits out the
  // timeout.
  const int nfd = (items - 1) / 2;
  std::vector<struct pollfd> fds((size_t)nfd);
  for (int i = 0; i < nfd; i++) {
    SV *const fdsv = ST(1 + 2 * i);
    SV *const evsv = ST(2 + 2 * i);
    fds[(size_t)i].fd = Quon_fd_from(SvIV(fdsv));
    fds[(size_t)i].events = (short)SvIV(evsv);
    fds[(size_t)i].revents = 0;
  }
  const int ret = poll(fds.data(), (nfds_t)nfd, timeout);
  // A timeout gives 0 and still rewrites the pairs, so the masks then read 0. After an error the
  // arguments keep their values.
  if (ret >= 0) {
    // The pairs are rewritten in place, without set-magic.
    for (int i = 0; i < nfd; i++) {
      Quon_sv_setiv(ST(1 + 2 * i), fds[(size_t)i].fd);
      // The unsigned cast keeps a set top bit of the short from turning the mask negative.
      Quon_sv_setiv(ST(2 + 2 * i), (unsigned short)fds[(size_t)i].revents);
    }
  }
  XSRETURN_TARG_IV(ret);
}

// ---- IO::Handle ----

extern "C" void XS_IO__Handle_blocking(CV *cv) {
  dXSARGS;
  if (items < 1 || items > 2) Quon_croak_xs_usage(cv, "handle, blk=-1");
  QuonIO *const f = S_input(ST(0));
  // An omitted argument means report only, while a given but false one, undef included, asks for
  // non-blocking mode.
  const int block = items == 1 ? -1 : (SvTRUE(ST(1)) ? 1 : 0);
  const int ret = io_blocking(f, block);
  // Failure becomes undef so that it stays distinct from 0, the answer for a stream that was
  // non-blocking.
  if (ret < 0) XSRETURN_UNDEF;
  XSRETURN_TARG_IV(ret);
}

extern "C" void XS_IO__Handle_ungetc(CV *cv) {
  dXSARGS;
  if (items != 2) Quon_croak_xs_usage(cv, "handle, c");
  QuonIO *const f = S_input(ST(0));
  const int c = (int)SvIV(ST(1));
  XSRETURN_TARG_IV(f ? QuonIO_ungetc(f, c) : S_no_stream());
}

extern "C" void XS_IO__Handle_error(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "handle");
  QuonIO *const f = S_input(ST(0));
  // A handle without a stream gives -1, which is true in a condition and so counts as an error.
  XSRETURN_TARG_IV(f ? Quon_QuonIO_error(f) : S_no_stream());
}

extern "C" void XS_IO__Handle_clearerr(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "handle");
  QuonIO *const f = S_input(ST(0));
  int ret;
  if (f) {
    Quon_QuonIO_clearerr(f);
    ret = 0;
  } else {
    ret = S_no_stream();
  }
  XSRETURN_TARG_IV(ret);
}

extern "C" void XS_IO__Handle_untaint(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "handle");
  // The mark lives on the IO, not on its stream, so this also works on a handle that is not open.
  IO *const io = Quon_sv_2io(ST(0));
  int ret;
  if (io) {
    IoFLAGS(io) |= IOFLAG_UNTAINT;
    ret = 0;
  } else {
    ret = S_no_stream();
  }
  XSRETURN_TARG_IV(ret);
}

extern "C" void XS_IO__Handle_flush(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "handle");
  QuonIO *const f = S_output(ST(0));
  XSRETURN_STATUS(f ? Quon_QuonIO_flush(f) : S_no_stream());
}

extern "C" void XS_IO__Handle_setbuf(CV *cv) {
  dXSARGS;
  if (items < 1) Quon_croak_xs_usage(cv, "handle, ...");
  // The call dies only when there is an output stream; otherwise it returns an empty list.
  if (S_output(ST(0))) Quon_croak("%s not implemented on this architecture", "IO::Handle::setbuf");
  XSRETURN_EMPTY;
}

extern "C" void XS_IO__Handle_setvbuf(CV *) {
  dXSARGS;
  if (items != 4) Quon_croak("Usage: IO::Handle::setvbuf(handle, buf, type, size)");
  // There is no path that returns: a correct argument count still ends here.
  Quon_croak("%s not implemented on this architecture", "IO::Handle::setvbuf");
}

extern "C" void XS_IO__Handle_sync(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "handle");
  QuonIO *const f = S_output(ST(0));
  // fsync works on the descriptor and knows nothing of bytes still in the stream's own buffer, so
  // callers flush first.
  XSRETURN_STATUS(f ? fsync(Quon_QuonIO_fileno(f)) : S_no_stream());
}

// ---- IO::Socket ----

extern "C" void XS_IO__Socket_sockatmark(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "sock");
  QuonIO *const f = S_input(ST(0));
  int flag = 0;
  const int ret = f ? ioctl(Quon_QuonIO_fileno(f), SIOCATMARK, &flag) : S_no_stream();
  // A failed ioctl is split off here, because a flag of 0 is a valid answer: the socket is not at
  // the mark.
  if (ret < 0) XSRETURN_UNDEF;
  XSRETURN_STATUS(flag);
}

// ---- Constants ----

namespace {
// One row of the tables below; S_install turns each row into a constant sub.
struct IoConstant {
  const char *name;
  IV value;
};
}  // namespace

static const IoConstant S_poll_constants[] = {
    {"POLLIN", POLLIN},         {"POLLPRI", POLLPRI},       {"POLLOUT", POLLOUT},
    {"POLLRDNORM", POLLRDNORM}, {"POLLWRNORM", POLLWRNORM}, {"POLLRDBAND", POLLRDBAND},
    {"POLLWRBAND", POLLWRBAND},
    // This system has no POLLNORM of its own; normal data is POLLRDNORM.
    {"POLLNORM", POLLRDNORM},   {"POLLERR", POLLERR},       {"POLLHUP", POLLHUP},
    {"POLLNVAL", POLLNVAL},
};

static const IoConstant S_handle_constants[] = {
    {"_IOFBF", _IOFBF},     {"_IOLBF", _IOLBF},     {"_IONBF", _IONBF},
    {"SEEK_SET", SEEK_SET}, {"SEEK_CUR", SEEK_CUR}, {"SEEK_END", SEEK_END},
};

template <size_t N>
static void S_install(const char *package, const IoConstant (&table)[N]) {
  // The stash is created if the package does not exist yet. The table's length comes from its
  // type, so a new row needs no count to be updated.
  HV *const stash = Quon_gv_stashpvn(package, (U32)strlen(package), GVFETCH_ADD);
  for (const IoConstant &c : table) Quon_newCONSTSUB(stash, c.name, Quon_newSViv(c.value));
}

// ---- Boot ----

extern "C" void boot_IO(CV *) {
  dXSARGS;
  XS_VERSION_CHECK("1.25_02");
  Quon_newXS("IO::Seekable::getpos", XS_IO__Seekable_getpos, "IO");
  Quon_newXS("IO::Seekable::setpos", XS_IO__Seekable_setpos, "IO");
  Quon_newXS("IO::File::new_tmpfile", XS_IO__File_new_tmpfile, "IO");
  Quon_newXS("IO::Poll::_poll", XS_IO__Poll__poll, "IO");
  // The prototype matches the sub's own check: one required argument and one optional.
  Quon_newXS_flags("IO::Handle::blocking", XS_IO__Handle_blocking, "IO", "$;$", 0);
  Quon_newXS("IO::Handle::ungetc", XS_IO__Handle_ungetc, "IO");
  Quon_newXS("IO::Handle::error", XS_IO__Handle_error, "IO");
  Quon_newXS("IO::Handle::clearerr", XS_IO__Handle_clearerr, "IO");
  Quon_newXS("IO::Handle::untaint", XS_IO__Handle_untaint, "IO");
  Quon_newXS("IO::Handle::flush", XS_IO__Handle_flush, "IO");
  Quon_newXS("IO::Handle::setbuf", XS_IO__Handle_setbuf, "IO");
  Quon_newXS("IO::Handle::setvbuf", XS_IO__Handle_setvbuf, "IO");
  Quon_newXS("IO::Handle::sync", XS_IO__Handle_sync, "IO");
  Quon_newXS_flags("IO::Socket::sockatmark", XS_IO__Socket_sockatmark, "IO", "$", 0);
  // The constants become real subs at load time, so no lookup by name is needed when they are
  // used.
  S_install("IO::Poll", S_poll_constants);
  S_install("IO::Handle", S_handle_constants);
  XS_BOOT_UNITCHECK;
  XSRETURN_YES;
}
