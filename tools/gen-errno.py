#!/usr/bin/env python3
"""Writes Errno.qm: the error numbers of this machine's <errno.h>, read
through the C compiler's preprocessor, as constant subs, with the tie class
behind %!."""

import argparse
import re
import subprocess
import sys

# The names that the ":POSIX" tag exports, where the system defines them.
POSIX_NAMES = """
E2BIG EACCES EADDRINUSE EADDRNOTAVAIL EAFNOSUPPORT EAGAIN EALREADY EBADF
EBUSY ECHILD ECONNABORTED ECONNREFUSED ECONNRESET EDEADLK EDESTADDRREQ EDOM
EDQUOT EEXIST EFAULT EFBIG EHOSTDOWN EHOSTUNREACH EINPROGRESS EINTR EINVAL
EIO EISCONN EISDIR ELOOP EMFILE EMLINK EMSGSIZE ENAMETOOLONG ENETDOWN
ENETRESET ENETUNREACH ENFILE ENOBUFS ENODEV ENOENT ENOEXEC ENOLCK ENOMEM
ENOPROTOOPT ENOSPC ENOSYS ENOTBLK ENOTCONN ENOTDIR ENOTEMPTY ENOTSOCK ENOTTY
ENXIO EOPNOTSUPP EPERM EPFNOSUPPORT EPIPE EPROCLIM EPROTONOSUPPORT
EPROTOTYPE ERANGE EREMOTE ERESTART EROFS ESHUTDOWN ESOCKTNOSUPPORT ESPIPE
ESRCH ESTALE ETIMEDOUT ETOOMANYREFS ETXTBSY EUSERS EWOULDBLOCK EXDEV
""".split()


def read_errno(cc):
    out = subprocess.run([cc, "-E", "-dM", "-x", "c", "-"], input="#include <errno.h>\n",
                         capture_output=True, text=True, check=True).stdout
    raw = {}
    for line in out.splitlines():
        m = re.match(r"#define\s+(E[A-Z0-9]+)\s+(\S+)\s*$", line)
        if m:
            raw[m.group(1)] = m.group(2)
    values = {}

    def resolve(name, depth=0):
        if name in values:
            return values[name]
        text = raw.get(name)
        if text is None or depth > 10:
            return None
        if re.fullmatch(r"\d+", text):
            value = int(text)
        elif text in raw:
            value = resolve(text, depth + 1)
        else:
            value = None
        if value is not None:
            values[name] = value
        return value

    for name in raw:
        resolve(name)
    if "ENOENT" not in values:
        sys.exit("gen-errno: no error numbers found in <errno.h>")
    return values


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cc", required=True)
    ap.add_argument("--archname", required=True)
    ap.add_argument("--version", required=True)
    ap.add_argument("--output", required=True)
    args = ap.parse_args()
    errs = read_errno(args.cc)
    names = sorted(errs, key=lambda n: (errs[n], n))
    posix = [n for n in POSIX_NAMES if n in errs]

    lines = []
    add = lines.append
    add("package Errno;")
    add("")
    add("# Generated at build time from <errno.h> of this machine; do not edit.")
    add("# The error numbers as constant subs (exported on request, all POSIX")
    add("# ones with \":POSIX\"), and the read-only tie class of %!: $!{ENAME} is")
    add("# the number ENAME while $! holds it, else 0.")
    add("")
    add("our $VERSION = '1.11';")
    add("our $ARCHNAME = '%s';" % args.archname)
    add("require Exporter;")
    add("our @ISA = ('Exporter');")
    add("")
    add("my %err = (")
    for n in names:
        add("  %s => %d," % (n, errs[n]))
    add(");")
    add("")
    for n in names:
        add("sub %s () { %d }" % (n, errs[n]))
    add("")
    add("our @EXPORT_OK = keys %err;")
    add("our %EXPORT_TAGS = (POSIX => [qw(")
    for i in range(0, len(posix), 8):
        add("  " + " ".join(posix[i:i + 8]))
    add(")]);")
    add("")
    add("""sub TIEHASH {
  my $class = shift;
  my $self = 0;
  return bless \\$self, $class;
}

sub FETCH {
  my (undef, $name) = @_;
  return '' unless exists $err{$name};
  my $value = $err{$name};
  return $value == $! ? $value : 0;
}

sub STORE {
  require Carp;
  Carp::croak("ERRNO hash is read only!");
}

sub DELETE { STORE(@_) }
sub CLEAR { STORE(@_) }

sub EXISTS {
  my (undef, $name) = @_;
  return exists $err{$name};
}

sub FIRSTKEY {
  my $reset = keys %err;
  my ($name) = each %err;
  return $name;
}

sub NEXTKEY {
  my ($name) = each %err;
  return $name;
}

sub SCALAR { 1 }

tie %!, __PACKAGE__;

1;""")
    with open(args.output, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
