// One fuzz target of the interpreter: a whole interpreter is built once,
// then every input is handed to a driver sub written in the language, whose
// text and op mask the target's row below gives.
//
// An input may fail in any way a script can fail (a die, a warning, running
// out of memory); it must never crash the process, trip a sanitizer, or
// reach an internal error. The driver reports internal errors by dying with
// a message that starts with "QUONFUZZ:"; this file turns such a death into
// an abort, which the fuzzing engine records as a finding.
//
// Built with libFuzzer under clang (tools/fuzz), or with replay_main.cpp,
// which runs saved inputs: the corpus replay of the test suite.
#include <sys/time.h>

#include <csignal>
#include <ctime>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "quon.h"
#include "xsub.h"

#ifndef QUON_FUZZ_TARGET
#error "QUON_FUZZ_TARGET names the target"
#endif

extern "C" void boot_DeziDeduvo(CV *cv);

namespace {

// Ops that change anything outside the process, end it, or wait on the
// outside world: denied while an input is compiled, so that code an input
// runs at compile time (BEGIN blocks, use) can only compute. Printing stays
// allowed (the standard output goes to /dev/null), so that a typical script
// compiles to its end instead of stopping at its first print. The driver
// subs themselves are compiled before the mask is set.
const char *const kDenied[] = {
    "backtick", "open", "sysopen", "pipe_op", "dbmopen", "truncate", "send", "recv", "socket",
    "sockpair", "bind", "connect", "listen", "accept", "shutdown", "ssockopt", "chdir", "chown",
    "chroot", "unlink", "chmod", "utime", "rename", "link", "symlink", "mkdir", "rmdir", "fork",
    "wait", "waitpid", "system", "exec", "kill", "setpgrp", "setpriority", "alarm", "sleep",
    "shmget", "shmctl", "shmread", "shmwrite", "msgget", "msgctl", "msgsnd", "msgrcv", "semop",
    "semget", "semctl", "syscall", "dump", "exit", "umask", "flock", "fcntl", "ioctl", "sselect",
    "readline", "rcatline", "getc", "read", "sysread", "eof", "dbmclose", "close",
};

// Shared by every driver: internal errors become "QUONFUZZ:" deaths. The
// interpreter lives on from one input to the next, so whatever an input may
// have changed that the harness relies on (the warning and die handlers,
// the module path) is set again before each one by fresh(); code an input
// compiles goes to package main, where its subs cannot replace the driver's.
const char kPrelude[] = R"QN(
package QuonFuzz;
our $in;
our $internal = '';
# A message that the input spells out itself (die "panic: ...") is the
# input's, not the interpreter's.
sub internal_error {
  my ($e) = @_;
  $e =~ /^(panic:|Bizarre copy|Attempt to free unreferenced)/ && index($in, $1) < 0;
}
my $on_warn = sub { $internal ||= $_[0] if internal_error($_[0]) };
my @inc = @INC;
my %env = %ENV;
# Only a target whose inputs run code of their own needs the packages'
# subs and variables put back; for the others that would cost more than
# the input itself.
our $full_reset = 0;
# What an input defines at compile time (packages, subs) or changes (the
# variables of packages that were there before) would outlive it and meet
# the next inputs, which could then build ever larger state across runs
# that no single input asks for. So before each input the packages there
# at the first input, and those of loaded modules, get back their subs and
# variables as first seen; every other package goes (reloading modules for
# every input would cost more than the run itself).
my (%symbols, %subs, %kept, %loaded);
# Every package, nested ones too, by name ("main" itself aside).
sub packages {
  my (@names, %seen);
  my @todo = ('main::');
  while (defined(my $outer = shift @todo)) {
    next if $seen{\%{$outer}}++;
    for (keys %{$outer}) {
      next unless /^(.+)::$/;
      my $name = $outer eq 'main::' ? $1 : "$outer$1";
      next if $name eq 'main';
      push @names, $name;
      push @todo, "$name\::";
    }
  }
  @names;
}
sub keep {
  for (@_) {
    next if $kept{$_}++ || !$full_reset;
    module_changes($_);
    # The driver's own variables hold the input.
    restore_data($_) unless $_ eq 'QuonFuzz';
  }
}
sub fresh {
  $internal = ''; $SIG{__WARN__} = $on_warn; delete $SIG{__DIE__}; @INC = @inc;
  # Debugger flags, warnings and pragma values set at run time (a constant
  # handler put into %^H by a call rather than a BEGIN) change how
  # everything after them compiles.
  $^P = 0;
  $^W = 0;
  %^H = ();
  %ENV = %env if $full_reset;
  if (!%symbols) {
    %symbols = map { $_ => 1 } keys %main::;
    %subs = map { $_ => 1 } grep { ref \$main::{$_} eq 'GLOB' && defined *{$main::{$_}}{CODE} } keys %main::;
    restore_data('main') if $full_reset;
    keep(packages());
    %loaded = map { $_ => 1 } keys %INC;
    return;
  }
  # Only a module read from a file counts: an input that writes an entry
  # into %INC itself would keep its package for the rest of the run.
  for (keys %INC) {
    my $path = $INC{$_};
    delete $INC{$_} unless defined $path && !ref $path && -f $path;
  }
  # A module loaded for the first time: the packages that came with it are
  # kept from now on, as they are now. (Packages of the input that loaded
  # it stay as well: a module is new only once in a run.)
  if (my @new = grep { !$loaded{$_} } keys %INC) {
    $loaded{$_} = 1 for @new;
    # The module's own package may have been there, empty, before it was
    # loaded ("Tie::Hash::NamedCapture::FETCH" named in code compiled
    # earlier): it is taken as it is now.
    for (@new) {
      next unless /^(.+)\.qm$/;
      (my $package = $1) =~ s{/}{::}g;
      forget($package) if delete $kept{$package};
    }
    keep(grep { !$kept{$_} } packages());
  }
  reset_packages() if $full_reset;
  # A sub goes with its glob, and one that an input put into a glob that
  # was there before ("sub ARGV") goes too.
  for (keys %main::) {
    next if /^(.+)::$/ && $kept{$1};
    if ($symbols{$_}) {
      empty_sub($main::{$_}) unless $subs{$_} || /::$/;
      next;
    }
    empty_package($main::{$_}) if /::$/;
    empty_sub($main::{$_});
    delete $main::{$_};
  }
}
sub reset_packages {
  for my $package (keys %kept) {
    my @changed = module_changes($package);
    while (my ($name, $code) = splice @changed, 0, 2) {
      my $glob = \*{"${package}::$name"};
      # The input's sub is emptied first: one that calls itself holds its
      # glob, and would not be freed when the first one is put back.
      empty_sub(*$glob);
      no warnings;
      *$glob = $code if $code;
    }
    next if $package eq 'QuonFuzz';
    my $stash = \%{"$package\::"};
    delete $stash->{$_} for restore_data($package);
  }
  restore_data('main');
  # A package an input made inside a kept one ("package CORE::GLOBAL",
  # "package Tie::Mine") goes with all it holds.
  for (packages()) {
    next if $kept{$_} || !/^(.*)::(.*)$/ || !$kept{$1};
    my $outer = \%{"$1\::"};
    empty_package($outer->{"$2\::"});
    delete $outer->{"$2\::"};
  }
}
sub check { my ($e) = @_; die "QUONFUZZ: $e" if internal_error($e); }
# A range of strings ('ro1' .. 'zzzzzz9') makes every string the magic
# increment gives up to the right end's length, 26 times more for each
# character, in one op that no clock can stop: code with a range whose right
# end has five or more letters or digits is not run.
sub huge_range { $_[0] =~ /\.\.\.?\s*['"]?\w{5}/ }
sub report { die "QUONFUZZ: $internal" if length $internal; }
)QN";

struct Target {
  const char *name;
  const char *setup;   // run once, before the mask is set (loads modules)
  const char *driver;  // defines QuonFuzz::one, which reads $QuonFuzz::in
  bool masked;         // compile inputs under the op mask
  size_t max_len;      // longer inputs are ignored
  // A denied op that was compiled under the mask and runs anyway is a
  // finding, and so is a driver that leaves without reaching its end (see
  // S_trap_denied and QuonFuzz::reached).
  bool run_checks;
};

// Each driver splits its input with a leading selector byte or a NUL, and
// keeps counts small: a repeat count or width of a million is a valid
// request for a large allocation, not a finding.
const Target kTargets[] = {
    {"compile", "", R"QN(
# Code that runs while the input compiles (BEGIN blocks, imports,
# constant handlers) can loop or recurse for ever, as any program can: a
# clock stops it between two ops, so only a single op that never ends is a
# hang. 100 ms is long enough for any input to compile, and short enough
# that a sub calling itself without end stops well before the memory limit
# (a second of it took 1.2 GB, and what a job's earlier inputs held on to
# came on top). The clock counts processor time, so that a loaded machine
# stops no input early, and leaves the real-time alarm to the fuzzing
# engine, which finds hangs with it.
$full_reset = 1;
sub one {
  return if huge_range($in);
  clock(100);
  eval "package main; return;\n#line 1 fuzz\n$in";
  clock(0);
  check($@);
  report();
}
)QN",
     true, 4096, false},
    // String eval under the mask in the places where code runs from inside
    // the interpreter rather than from a statement of its own: an input
    // is a selector byte and code. The selector's low four bits choose the
    // place (0 a sort block, 1 a code block of a pattern, 2 a postponed
    // one, 3 the replacement of s///ee, 4 nested evals, 5 a BEGIN block of
    // the eval, 6 DESTROY of an object leaving a block, 7 DESTROY of one
    // freed with the eval itself, 8 a tied scalar's FETCH, 9 a warning
    // handler, 10 a die handler, 11 overloaded operators, 12 AUTOLOAD, 13 a
    // format's argument line); with 0x10 set, the code is not put into the
    // place as text but evaluated there by a further string eval. So
    // '@'..'M' put it in as text and 'P'..']' evaluate it there. The
    // compiler consults the mask for every op it builds, whenever that is,
    // so what those evals and code blocks compile while the input runs is
    // masked as well.
    {"evalmask", "require overload;", R"QN(
# The input is compiled in this sub, which sees none of the driver's own
# lexicals below: an input that changed them would break the inputs
# after it. A stringified error object could run the input's code again,
# and an internal error is a plain string.
my $evaluate = sub { eval $_[0]; ref $@ ? '' : "$@" };
$full_reset = 1;
our $code;
my @contexts = (
  ['my @s = sort { <<IN>>; $a <=> $b } 3, 1, 2;',
   'my @s = sort { eval $QuonFuzz::code; $a <=> $b } 3, 1, 2;'],
  ['"ab" =~ m{a(?{ <<IN>> })b};',
   '"ab" =~ m{a(?{ eval $QuonFuzz::code })b};'],
  ['"ab" =~ m{a(??{ <<IN>>; "b" })};',
   '"ab" =~ m{a(??{ eval $QuonFuzz::code; "b" })};'],
  ['(my $t = "x") =~ s{x}{<<IN>>}ee;',
   '(my $t = "x") =~ s{x}{$QuonFuzz::code}ee;'],
  ['eval { eval { <<IN>> }; die $@ if $@; 1 };',
   'eval { eval q{eval $QuonFuzz::code; die $@ if $@; 1} };'],
  ['BEGIN { <<IN>> }',
   'BEGIN { eval $QuonFuzz::code }'],
  ['{ package EvalMask::Obj; sub DESTROY { <<IN>> } } { my $o = bless [], "EvalMask::Obj"; }',
   '{ package EvalMask::Obj; sub DESTROY { eval $QuonFuzz::code } } { my $o = bless [], "EvalMask::Obj"; }'],
  ['{ package EvalMask::Obj; sub DESTROY { <<IN>> } } my $guard = bless [], "EvalMask::Obj";',
   '{ package EvalMask::Obj; sub DESTROY { eval $QuonFuzz::code } } my $guard = bless [], "EvalMask::Obj";'],
  ['{ package EvalMask::Tie; sub TIESCALAR { bless [] } sub FETCH { <<IN>> } } tie my $t, "EvalMask::Tie"; my $v = $t; untie $t;',
   '{ package EvalMask::Tie; sub TIESCALAR { bless [] } sub FETCH { eval $QuonFuzz::code } } tie my $t, "EvalMask::Tie"; my $v = $t; untie $t;'],
  ['local $SIG{__WARN__} = sub { <<IN>> }; warn "w\n";',
   'local $SIG{__WARN__} = sub { eval $QuonFuzz::code }; warn "w\n";'],
  ['local $SIG{__DIE__} = sub { <<IN>> }; eval { die "d\n" };',
   'local $SIG{__DIE__} = sub { eval $QuonFuzz::code }; eval { die "d\n" };'],
  ['{ package EvalMask::Ov; use overload "+" => sub { <<IN>> }, q("") => sub { <<IN>> }; } my $o = bless [], "EvalMask::Ov"; my $v = $o + 1; my $s = "$o";',
   '{ package EvalMask::Ov; use overload "+" => sub { eval $QuonFuzz::code }, q("") => sub { eval $QuonFuzz::code }; } my $o = bless [], "EvalMask::Ov"; my $v = $o + 1; my $s = "$o";'],
  ['{ package EvalMask::Auto; our $AUTOLOAD; sub AUTOLOAD { <<IN>> } } EvalMask::Auto::missing(1); EvalMask::Auto->method(2);',
   '{ package EvalMask::Auto; our $AUTOLOAD; sub AUTOLOAD { eval $QuonFuzz::code } } EvalMask::Auto::missing(1); EvalMask::Auto->method(2);'],
  ["format STDOUT =\n\@*\n{ <<IN>> }\n.\n\$~ = 'STDOUT'; write;",
   "format STDOUT =\n\@*\n{ eval \$QuonFuzz::code }\n.\n\$~ = 'STDOUT'; write;"],
);
# The driver must reach its end: it says so through a reference taken
# now, which an input cannot replace. The clock stops an input as in
# "compile", from inside the driver's own eval.
my $reached = \&QuonFuzz::reached;
sub one {
  my ($sel, $text) = unpack 'C a*', $in;
  if (defined $sel && !huge_range($text)) {
    my $context = $contexts[($sel & 15) % @contexts];
    my $wrapped = "package main;\n#line 1 fuzz\n" . ($sel & 0x10 ? $context->[1] : join $text, split /<<IN>>/, $context->[0], -1);
    $code = $text;
    my $err = '';
    eval {
      clock(100);
      $err = $evaluate->($wrapped);
      clock(0);
      1;
    };
    clock(0);
    $reached->();
    check($err);
  } else {
    $reached->();
  }
  report();
}
)QN",
     true, 4096, true},

    {"regex", "", R"QN(
my @flags = ('', 'i', 'm', 's', 'x', 'ms', 'ix', 'xx', 'n', 'a', 'u', 'aa', 'l', 'p', 'msix', 'xi');
sub one {
  my ($sel, $rest) = unpack 'C a*', $in;
  return unless defined $sel;
  my ($pat, $subj) = split /\0/, $rest, 2;
  $subj = '' unless defined $subj;
  utf8::decode($pat) if $sel & 0x10;
  utf8::decode($subj) if $sel & 0x20;
  $subj = $subj x 3 if $sel & 0x40;
  # Simple loops (".*", "\w+", "[ab]*?", "x{2,}") are left to plain
  # backtracking: k of them try up to length**k ways from each start, so
  # length**(k+1) for a search, inherent in the pattern. The subject is cut
  # so that this stays small; loops over groups are not counted, since the
  # match cache keeps them linear and a slow one is a finding.
  my $loops = () = $pat =~ /(?:[^\\()|]|\\[a-zA-Z]|\])(?:[*+]|\{\d*,\})/g;
  if ($loops >= 1) {
    my $most = int(500_000 ** (1 / ($loops + 1)));
    $subj = substr($subj, 0, $most) if length($subj) > $most;
  }
  # A loop over a group inside another ("((a()?)+)+") is kept polynomial by
  # the match cache, but each start still tries length**2 ways: a search
  # over a long subject takes seconds under the sanitizers.
  my $group_loops = () = $pat =~ /\)(?:[*+]|\{\d*,\d*\})/g;
  $subj = substr($subj, 0, 64) if $group_loops >= 2 && length($subj) > 64;
  # A recursion into the pattern or a group ("(?R)", "(?1)", "(?&name)",
  # "(??{...})") is not remembered by the match cache: with two of them
  # the ways to split a subject among the levels grow exponentially with
  # its length. So it does with one recursion and a loop (".*...(?0)"):
  # each level tries every length for its loop. The subject is cut short
  # enough that this stays small.
  # With r recursions a level can go on in up to r ways at each character
  # (a branch that fails after its call makes the call try every way the
  # whole pattern matches from there): about r**length, so the cut shrinks
  # as r grows.
  # Alternatives and optional items multiply the ways in the same manner:
  # a level whose pattern has an empty branch or an optional item returns
  # from its call in each of those ways (four alternatives, three optional
  # items and one "(?0)" took 4 s on 64 characters in the release build,
  # half as long again for each character more).
  my $recursions = () = $pat =~ /\(\?(?:R|[+-]?\d|&|P>|\?\{)/g;
  if ($recursions) {
    my $alternatives = () = $pat =~ /\|/g;
    my $optional = () = $pat =~ /(?<![(\\])\?/g;
    my $ways = $recursions + $alternatives + $optional;
    my $most = $ways >= 2 || $loops ? 10 : 64;
    if ($ways >= 2) {
      my $fit = int(log(20_000) / log($ways));
      $most = $fit if $fit < $most;
    }
    $subj = substr($subj, 0, $most) if length($subj) > $most;
  }
  # A group counted N times ("(?:a|b){30000}") runs up to N iterations from
  # each start, each a few steps of the matcher: N times the subject's
  # length is the work asked for, which the fuzzing build's instrumentation
  # makes fifty times slower again. The subject is cut so that it stays small.
  my ($count) = sort { $b <=> $a } $pat =~ /\)\{(\d+)/g;
  if ($count && $count * length($subj) > 200_000) {
    my $most = int(200_000 / $count);
    $subj = substr($subj, 0, $most);
  }
  # A group repeated at least N times runs those first N iterations before
  # the match cache starts; a body with two ways to match the same text
  # (an empty branch: "(|)", "(a||b)") then tries 2**N ways from each start.
  # Inherent to backtracking; such patterns with a large count are skipped.
  return if $pat =~ /\(\||\|\||\|\)/ && grep { $_ >= 12 } $pat =~ /\)\{(\d+)/g;
  my $f = $flags[$sel & 15];
  my $re = eval { qr/(?$f)$pat/ };
  check($@);
  return unless $re;
  eval { my @m = $subj =~ $re; my @g = $subj =~ /$re/g; my $n = () = $subj =~ /$re/g; 1 }; check($@);
  eval { (my $t = $subj) =~ s/$re/<$&>/g; (my $u = $subj) =~ s/$re/uc $1/ge; 1 }; check($@);
  eval { my @s = split $re, $subj; my @l = split $re, $subj, -1; 1 }; check($@);
  eval { pos($subj) = length($subj) >> 1; my @m = $subj =~ /\G$re/gc; 1 }; check($@);
  report();
}
)QN",
     true, 2048, false},

    {"pack", "", R"QN(
sub one {
  my ($t, @args) = split /\0/, $in, -1;
  # "p" and "P" read memory at an address taken from the data, which only
  # a pointer packed by this process makes safe.
  return if !defined $t || $t =~ /[pP]/;
  # Each repetition is slow under the fuzzing build, and nested counts
  # multiply (a "*" inside a repeated group reads the rest of the string
  # each time): a large product is a valid request for much work.
  # Each item of a repeated group runs once per repetition, the offset
  # items "." and "@" as well as the letters.
  my $work = 1 + ($t =~ tr/a-zA-Z.@//);
  $work *= $_ + 1 for $t =~ /(\d+)/g;
  $work *= 100 for $t =~ /\*/g;
  return if $work > 2_000_000;
  # An argument can be an offset ("." and "@") or a length.
  return if grep { /\d{7}|\d[eE]/ } @args;
  my $p = eval { pack $t, @args }; check($@);
  # A count read from the data, or an "@" that goes back, can make each
  # repetition read much of the data: work grows with the data's length.
  # A group after a length item ("N/(...)") runs as many passes as the
  # count read from the data says, up to 2**64 (passes that repeat earlier
  # ones are copied, not run, but their values are made): the counts come
  # from the same template with the length items made plain items, whose
  # values are then among its results: once with only the groups' length
  # items made plain (the strings' stay, so that the data is read at the
  # same offsets), once with all of them. When neither probe can be read,
  # the count is not known and the template is not unpacked.
  # Every "/" of a run before the group goes: unpack refuses "S//(", but
  # a probe that kept the first ("S/ (") would count the group again.
  my $group_count = qr{/(?=[\s,/]*(?:#[^\n]*\n[\s,/]*)*\()};
  my $counted = $t =~ $group_count;
  (my $probe_groups = $t) =~ s{$group_count}{ }g;
  (my $probe_all = $t) =~ tr{/}{ };
  for my $data (defined $p ? $p : '', @args ? $args[0] : '') {
    next if $work * (length($data) + 1) > 20_000_000;
    my $passes = 1;
    if ($counted) {
      my $read = 0;
      for my $probe ($probe_groups, $probe_all) {
        my @v = eval { unpack $probe, $data };
        check($@);
        next if $@;
        ++$read;
        # A count is the value's number, as a string's leading digits
        # ("40824552f4" from "h*") or exponent ("4e7") give it.
        for (@v) {
          next unless defined;
          my $n = do { no warnings; abs(int(0 + $_)) };
          $n = 1e19 if $n != $n;
          $passes = $n + 1 if $n + 1 > $passes;
        }
      }
      next unless $read;
    }
    next if $work * $passes > 2_000_000;
    eval { my @u = unpack $t, $data; 1 }; check($@);
  }
  report();
}
)QN",
     true, 2048, false},

    {"sprintf", "", R"QN(
sub one {
  my ($f, @args) = split /\0/, $in, -1;
  # A width or precision can also come from an argument.
  return if !defined $f || grep { /\d{7}|\d[eE]/ } $f, @args;
  # Output grows with the widths and precisions (written in the format or
  # taken from arguments) times the length of what a vector flag walks: a
  # large product is a valid request for a large string.  The lexicals and
  # the operators' own targets keep their buffers for the next run, so
  # unbounded requests would also pile up across runs.
  # An argument used as a width is taken by its numeric value ("6.4e5").
  my $w = 1;
  $w += $_ for $f =~ /(\d+)/g;
  {
    no warnings;
    for (@args) {
      my $v = abs($_ + 0);
      return if $v >= 1e7;
      $w += $v;
    }
  }
  my $n = 1;
  $n += length for $f, @args;
  return if $w * $n > 20_000_000;
  eval { my $s = sprintf $f, @args; 1 }; check($@);
  eval { my @n = map { $_ + 0 } @args; my $s = sprintf $f, @n; 1 }; check($@);
  eval { utf8::decode(my $g = $f); my $s = sprintf $g, @args; 1 }; check($@);
  report();
}
)QN",
     true, 2048, false},

    {"storable", "require Storable;", R"QN(
sub one {
  eval { my $r = Storable::thaw($in); 1 }; check($@);
  eval { my $r = Storable::thaw(pack('C', 5) . $in); 1 }; check($@);
  report();
}
)QN",
     true, 8192, false},

    {"sdbm", "require Kirvan; require Fcntl;", R"QN(
my $base = "/tmp/quonfuzz-sdbm-$$";
my $rdonly = Fcntl::O_RDONLY();
sub one {
  my ($dirlen, $rest) = unpack 'n a*', $in;
  return unless defined $dirlen;
  my $dir = substr($rest, 0, $dirlen);
  my $pag = length($rest) > $dirlen ? substr($rest, $dirlen) : '';
  for (["$base.dir", $dir], ["$base.pag", $pag]) {
    open my $fh, '>', $_->[0] or die "$_->[0]: $!";
    binmode $fh; print $fh $_->[1]; close $fh;
  }
  eval {
    my %h;
    tie %h, 'Kirvan', $base, $rdonly, 0 or return;
    my $n = 0;
    while (my ($k, $v) = each %h) { my $w = $h{$k}; last if ++$n > 1000 }
    my @k = keys %h; my $e = exists $h{'a'};
    untie %h;
    1;
  };
  check($@);
  report();
}
END { unlink "$base.dir", "$base.pag" }
)QN",
     false, 16384, false},

    {"encode", "require Encode;", R"QN(
my @enc = ('UTF-8', 'utf8', 'UTF-16', 'UTF-16LE', 'UTF-16BE', 'UTF-32', 'UTF-32LE', 'UCS-2BE',
           'iso-8859-1', 'iso-8859-7', 'cp1252', 'cp1251', 'koi8-r', 'MacRoman', 'shiftjis', 'euc-jp',
           'big5-eten', 'gb2312', 'euc-kr', 'iso-2022-jp', 'cp437', 'ascii', 'UTF-7', 'cp932');
# Table modules load on first use; load them now, before the mask is set.
Encode::find_encoding($_) for @enc;
sub one {
  my ($sel, $check, $bytes) = unpack 'C C a*', $in;
  return unless defined $check;
  my $name = $enc[$sel % @enc];
  for my $c (0, 1, 4, 8, 0x0200, $check & 0x0f) {
    eval { my $b = $bytes; my $s = Encode::decode($name, $b, $c); my $back = Encode::encode($name, $s, $c & ~1); 1 };
    check($@);
  }
  # The string built-ins over malformed UTF-8: the bytes flagged as
  # characters without any check.
  my $u = $bytes;
  Encode::_utf8_on($u);
  eval { my @r = (uc $u, lc $u, ucfirst $u, lcfirst $u, scalar reverse($u), length $u, quotemeta $u); 1 }; check($@);
  eval { my @r = ($u =~ /\p{L}/i, $u =~ /(.)(.)$/, $u =~ /[\x{100}-\x{2000}]/, index($u, "\x{100}"), rindex($u, 'a')); 1 }; check($@);
  eval { (my $t = $u) =~ tr/\x{80}-\x{10FFFF}/a-z/; (my $v = $u) =~ s/(.)/$1$1/g; my @c = split //, $u; my $s = sprintf '%s|%5.2s', $u, $u; 1 }; check($@);
  eval { my $x = substr($u, 1, 2); my $o = ord $u; my $j = join ',', unpack 'U0U*', $u; chop(my $c = $u); 1 }; check($@);
  report();
}
)QN",
     true, 4096, false},

    {"zlib", "require Compress::Raw::Zlib;", R"QN(
my $ok = Compress::Raw::Zlib::Z_OK();
sub one {
  my ($sel, $data) = unpack 'C a*', $in;
  return unless defined $sel;
  my $wbits = (-15, 15, 31, 47)[$sel & 3];
  eval {
    my ($i, $st) = Compress::Raw::Zlib::Inflate->new(-WindowBits => $wbits, -ConsumeInput => 1, -LimitOutput => ($sel & 4 ? 1 : 0), -Bufsize => 1 + ($sel >> 3));
    return unless $i;
    my $out;
    my $d = $data;
    my $n = 0;
    while (length $d && $n++ < 10000) { my $s = $i->inflate($d, $out); last if $s != Compress::Raw::Zlib::Z_OK() || length($out) > 1 << 20 }
    my $crc = Compress::Raw::Zlib::crc32($data);
    1;
  };
  check($@);
  eval { my $s = Compress::Raw::Zlib::Inflate->new(-WindowBits => $wbits); my $o; my $d = $data; $s->inflateSync($d) if $s; 1 }; check($@);
  report();
}
)QN",
     true, 16384, false},

    {"bzip2", "require Compress::Raw::Bzip2;", R"QN(
my $ok = Compress::Raw::Bzip2::BZ_OK();
sub one {
  my ($sel, $data) = unpack 'C a*', $in;
  return unless defined $sel;
  eval {
    my ($b, $st) = Compress::Raw::Bunzip2->new(1, 0, $sel & 1, 0, $sel & 2 ? 1 : 0);
    return unless $b;
    my $out;
    my $d = $data;
    my $n = 0;
    while (length $d && $n++ < 10000) { my $s = $b->bzinflate($d, $out); last if $s != Compress::Raw::Bzip2::BZ_OK() || length($out) > 1 << 20 }
    1;
  };
  check($@);
  report();
}
)QN",
     true, 16384, false},
};

const Target *g_target;
char g_mask[MAXO];

void S_build_mask() {
  for (const char *name : kDenied) {
    bool found = false;
    for (int i = 0; i < MAXO; ++i) {
      if (strcmp(QN_op_name[i], name) == 0) {
        g_mask[i] = 1;
        found = true;
      }
    }
    if (!found) {
      fprintf(stderr, "fuzz: no op named %s\n", name);
      abort();
    }
  }
}

// Whether the driver of a target with run checks got to its end: an input
// that leaves the driver early without an error (an unwinding that goes
// past the eval which should have caught it) is a finding.
bool g_reached = false;

extern "C" void S_xs_reached(CV *) {
  g_reached = true;
}

// The denied ops' run functions for a target with run checks. The mask
// keeps a denied op from being compiled; this catches one that gets built
// past it and then runs. Only ops compiled under the mask count: code
// compiled before (the driver, the modules loaded at set-up) may use any
// op, and an input may call it. An op takes its run function from
// QN_ppaddr when it is built, and everything built after set-up is built
// under the mask, so these are put into QN_ppaddr once set-up is done:
// an op built before keeps the real run function, one built after has
// this one. That holds for ops an eval inside an eval compiled, or a code
// block of a pattern, where no single op tree of the input could be
// walked to find them.
OP *S_denied_op_ran() {
  fprintf(stderr, "fuzz: '%s' was compiled under the op mask and ran\n", QN_op_name[QN_op->op_type]);
  abort();
}

void S_trap_denied() {
  for (int i = 0; i < MAXO; ++i)
    if (g_mask[i]) QN_ppaddr[i] = S_denied_op_ran;
}

double S_cpu_seconds() {
  struct timespec now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

// The input's time limit as the run loop sees it. A die from the clock's
// handler is caught by the input's innermost eval, and code that goes on
// after every caught tick can run for ever: an overloaded conversion whose
// code interpolates its own object again, each level's eval catching one
// tick and the level recursing anew before the next. So once the limit
// has passed, every op run above the frame the driver armed the clock in
// dies, until the unwinding is back with the driver. Once that frame is
// gone (an exit unwinds everything, and destructors still run), nothing
// more dies here.
bool g_clock_on = false;
bool g_clock_expired = false;
double g_clock_deadline = 0;
// Counted across run loops: a recursion enters a new one every few ops.
unsigned g_clock_count = 0;
// The driver's frame: its stack level, index and what it saved.
const STACKINFO *g_clock_si = nullptr;
I32 g_clock_ix = -1;
I32 g_clock_oldsp = 0;
I32 g_clock_oldscopesp = 0;

// Where code runs: above the driver's frame, in it (or below, on its
// level), or with that frame gone.
enum class Clocked { above, driver, gone };

Clocked S_where() {
  const STACKINFO *si = QN_curstackinfo;
  bool nested = false;
  for (; si && si != g_clock_si; si = si->si_prev) nested = true;
  if (!si || si->si_cxix < g_clock_ix) return Clocked::gone;
  if (g_clock_ix >= 0) {
    const struct context_frame *cx = &si->si_cxstack[g_clock_ix];
    if (cx->blk_oldsp != g_clock_oldsp || cx->blk_oldscopesp != g_clock_oldscopesp) return Clocked::gone;
  }
  return nested || si->si_cxix > g_clock_ix ? Clocked::above : Clocked::driver;
}

int S_fuzz_runops() {
  OP *op = QN_op;
  for (;;) {
    if (!(QN_op = op = op->op_ppaddr())) break;
    if (UNLIKELY(QN_sig_pending)) Quon_despatch_signals();
    if (UNLIKELY(g_clock_on)) {
      if (!g_clock_expired && (++g_clock_count & 255) == 0 && S_cpu_seconds() >= g_clock_deadline) g_clock_expired = true;
      if (g_clock_expired) {
        const Clocked where = S_where();
        if (where == Clocked::above) Quon_croak("fuzz: time limit\n");
        if (where == Clocked::gone) g_clock_on = false;
      }
    }
  }
  QN_tainted = false;
  return 0;
}

// QuonFuzz::clock(MS): a limit of MS milliseconds of processor time (0
// disarms), which the run loop above enforces. It takes no signal: a die
// from a signal's handler could come while the driver's own frame is being
// left, and an input can set the handler itself.
extern "C" void S_xs_clock(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "ms");
  const IV ms = SvIV(ST(0));
  g_clock_on = ms > 0;
  g_clock_expired = false;
  g_clock_deadline = S_cpu_seconds() + (double)ms / 1000;
  g_clock_si = QN_curstackinfo;
  g_clock_ix = cxstack_ix;
  if (g_clock_ix >= 0) {
    g_clock_oldsp = cxstack[g_clock_ix].blk_oldsp;
    g_clock_oldscopesp = cxstack[g_clock_ix].blk_oldscopesp;
  }
  XSRETURN_EMPTY;
}

// Undefines the sub a glob owns (not one imported into it from another
// package): a sub that calls itself holds its own glob through its body,
// so deleting the glob alone would keep the sub, and every pad a deep
// recursion left it, for the rest of the run.
void S_empty_sub(GV *gv) {
  CV *cv = GvCV(gv);
  if (!cv || CvGV(cv) != gv || !CvROOT(cv)) return;
  // As undef &name does: the emptied sub keeps its (counted) name.
  SvREFCNT_inc((SV *)gv);
  Quon_cv_undef(cv);
  CvGV(cv) = gv;
  // Unlike undef &name, its outer sub goes too: that is the input's eval,
  // whose "our" names hold this package, a cycle that would keep the
  // deleted package and all it holds for the rest of the run.
  CV *outside = CvOUTSIDE(cv);
  CvOUTSIDE(cv) = nullptr;
  if (!(CvFLAGS(cv) & CVf_WEAKOUTSIDE)) SvREFCNT_dec((SV *)outside);
}

// The globs of a package by name (entries that are not globs, such as a
// sub's declaration, left out), taken before any of them is changed.
std::vector<std::pair<std::string, GV *>> S_stash_globs(HV *stash) {
  std::vector<std::pair<std::string, GV *>> globs;
  Quon_hv_iterinit(stash);
  while (HE *he = Quon_hv_iternext(stash)) {
    SV *val = HeVAL(he);
    if (val && SvTYPE(val) == SVt_PVGV && isGV_with_GP(val) && GvGP((GV *)val))
      globs.emplace_back(std::string(HeKEY(he), (size_t)HeKLEN(he)), (GV *)val);
  }
  return globs;
}

// Undefines the subs a package's globs own, in it and the packages nested
// in it, before the package is deleted.
void S_empty_stash(HV *stash, std::vector<HV *> &seen) {
  if (!stash || std::find(seen.begin(), seen.end(), stash) != seen.end()) return;
  seen.push_back(stash);
  for (const auto &[key, gv] : S_stash_globs(stash)) {
    S_empty_sub(gv);
    const STRLEN len = GvNAMELEN(gv);
    if (len > 2 && GvNAME(gv)[len - 1] == ':' && GvNAME(gv)[len - 2] == ':') S_empty_stash(GvHV(gv), seen);
  }
}

// The subs of each loaded module as the run first saw them, by package and
// glob name (each sub counted, so that a redefinition leaves it intact).
// Inputs may redefine a module's subs ("package strict; sub import {...}"),
// and every later input would meet the changed module.
std::map<std::string, std::map<std::string, CV *>> g_module_subs;

// The names in a package whose sub is not the one first seen, each with
// the first one (undef when it had none); the first call for a package
// records its subs and returns nothing.
extern "C" void S_xs_module_changes(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "package");
  const std::string name = SvPV_nolen(ST(0));
  HV *stash = Quon_gv_stashpvn(name.data(), (U32)name.size(), 0);
  SP -= items;
  if (!stash) XSRETURN(0);
  auto found = g_module_subs.find(name);
  const bool first = found == g_module_subs.end();
  std::map<std::string, CV *> &subs = g_module_subs[name];
  std::vector<std::pair<std::string, CV *>> changed;
  std::set<std::string> present;
  for (const auto &[key, gv] : S_stash_globs(stash)) {
    CV *now = GvCV(gv);
    if (first) {
      if (now) subs[key] = (CV *)SvREFCNT_inc((SV *)now);
      continue;
    }
    present.insert(key);
    auto was = subs.find(key);
    CV *const before = was == subs.end() ? nullptr : was->second;
    if (now != before) changed.emplace_back(key, before);
  }
  // A sub whose glob an input deleted comes back as well.
  if (!first)
    for (const auto &entry : subs)
      if (!present.count(entry.first))
        changed.emplace_back(entry.first, entry.second);
  EXTEND(SP, (SSize_t)changed.size() * 2);
  for (const auto &c : changed) {
    PUSHs(sv_2mortal(Quon_newSVpvn(c.first.data(), c.first.size())));
    PUSHs(c.second ? sv_2mortal(Quon_newRV((SV *)c.second)) : &QN_sv_undef);
  }
  XSRETURN((I32)changed.size() * 2);
}

// The package variables of a package kept from input to input (one there
// before the first input, or a loaded module's) as first seen: plain
// scalars, arrays and hashes by glob name. An input that changes one
// (appends $_ to itself, pushes onto @UNIVERSAL::ISA) would otherwise hand
// the change to every later input, and a run of inputs could grow it
// without end: a $_ that inputs kept adding to made a later one, which
// used it as a symbol name, take gigabytes. Formats count as variables
// here. Variables with magic (%ENV, $0, $!) and read-only ones are left
// alone.
struct PackageData {
  std::map<std::string, SV *> scalars;
  std::map<std::string, AV *> arrays;
  std::map<std::string, HV *> hashes;
  std::map<std::string, CV *> formats;
  std::set<std::string> names;
};
std::map<std::string, PackageData> g_module_data;

// Magic that only caches or marks a value (a match position, UTF-8
// offsets, taint, a v-string's text, weak references to it, @ISA's link to
// method lookup) leaves it an ordinary variable to put back; any other kind
// makes it special ($0, %ENV, a tied or read-only one), and it is left as
// it is.
bool S_plain(SV *sv) {
  if (!sv || SvREADONLY(sv)) return false;
  if (!SvMAGICAL(sv)) return true;
  for (MAGIC *mg = SvMAGIC(sv); mg; mg = mg->mg_moremagic)
    if (!mg->mg_type || !strchr("g.wtVo<Ii@", mg->mg_type)) return false;
  return true;
}

void S_fill_av(AV *to, AV *from) {
  Quon_av_clear(to);
  const SSize_t last = AvFILL(from);
  for (SSize_t i = 0; i <= last; ++i) {
    SV **elem = Quon_av_fetch(from, i, 0);
    Quon_av_store(to, i, elem ? Quon_newSVsv(*elem) : Quon_newSV(0));
  }
}

void S_fill_hv(HV *to, HV *from) {
  Quon_hv_clear(to);
  Quon_hv_iterinit(from);
  while (HE *he = Quon_hv_iternext(from))
    Quon_hv_store_ent(to, Quon_hv_iterkeysv(he), Quon_newSVsv(HeVAL(he)), 0);
}

extern "C" void S_xs_restore_data(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "package");
  const std::string name = SvPV_nolen(ST(0));
  HV *stash = Quon_gv_stashpvn(name.data(), (U32)name.size(), 0);
  if (!stash) XSRETURN_EMPTY;
  const bool first = g_module_data.find(name) == g_module_data.end();
  PackageData &data = g_module_data[name];
  std::vector<std::string> fresh_names;
  for (const auto &[key, gv] : S_stash_globs(stash)) {
    // Nested packages are kept or removed on their own; %INC and @INC are
    // the driver's.
    if (key.size() >= 2 && key.compare(key.size() - 2, 2, "::") == 0) continue;
    if (name == "main" && key == "INC") continue;
    // A file's glob names the file in every statement compiled from it.
    if (key.compare(0, 2, "_<") == 0) continue;
    SV *sv = GvSV(gv);
    AV *av = GvAV(gv);
    HV *hv = GvHV(gv);
    if (first) {
      data.names.insert(key);
      if (GvFORM(gv)) data.formats[key] = (CV *)SvREFCNT_inc((SV *)GvFORM(gv));
      if (S_plain(sv)) data.scalars[key] = Quon_newSVsv(sv);
      if (av && S_plain((SV *)av)) {
        AV *copy = Quon_newAV();
        S_fill_av(copy, av);
        data.arrays[key] = copy;
      }
      if (hv && S_plain((SV *)hv) && !HvNAME(hv)) {
        HV *copy = Quon_newHV();
        S_fill_hv(copy, hv);
        data.hashes[key] = copy;
      }
      continue;
    }
    // A glob the package did not have then is emptied and deleted (main's
    // by the caller, which knows which of them the driver made).
    const bool known = data.names.count(key) != 0;
    if (!known) {
      if (name == "main") continue;
      fresh_names.push_back(key);
    }
    // A format an input declared ("format STDOUT =") holds the input's
    // code, as a sub does.
    auto form = data.formats.find(key);
    CV *const first_form = form == data.formats.end() ? nullptr : form->second;
    if (GvFORM(gv) != first_form) {
      CV *old = GvFORM(gv);
      GvFORM(gv) = (CV *)SvREFCNT_inc((SV *)first_form);
      SvREFCNT_dec((SV *)old);
    }
    if (S_plain(sv)) {
      auto was = data.scalars.find(key);
      Quon_sv_setsv(sv, was == data.scalars.end() ? &QN_sv_undef : was->second);
    }
    if (av && S_plain((SV *)av)) {
      auto was = data.arrays.find(key);
      if (was == data.arrays.end()) Quon_av_clear(av);
      else S_fill_av(av, was->second);
    }
    if (hv && S_plain((SV *)hv) && !HvNAME(hv)) {
      auto was = data.hashes.find(key);
      if (was == data.hashes.end()) Quon_hv_clear(hv);
      else S_fill_hv(hv, was->second);
    }
  }
  SP -= items;
  EXTEND(SP, (SSize_t)fresh_names.size());
  for (const std::string &key : fresh_names) PUSHs(sv_2mortal(Quon_newSVpvn(key.data(), key.size())));
  XSRETURN((I32)fresh_names.size());
}

// Drops what module_changes and restore_data remember of a package, so
// that the next call takes it as it is then.
extern "C" void S_xs_forget(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "package");
  const std::string name = SvPV_nolen(ST(0));
  auto subs = g_module_subs.find(name);
  if (subs != g_module_subs.end()) {
    for (auto &entry : subs->second) SvREFCNT_dec((SV *)entry.second);
    g_module_subs.erase(subs);
  }
  auto data = g_module_data.find(name);
  if (data != g_module_data.end()) {
    for (auto &entry : data->second.scalars) SvREFCNT_dec(entry.second);
    for (auto &entry : data->second.arrays) SvREFCNT_dec((SV *)entry.second);
    for (auto &entry : data->second.hashes) SvREFCNT_dec((SV *)entry.second);
    for (auto &entry : data->second.formats) SvREFCNT_dec((SV *)entry.second);
    g_module_data.erase(data);
  }
  XSRETURN_EMPTY;
}

extern "C" void S_xs_empty_sub(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "glob");
  SV *sv = ST(0);
  if (SvTYPE(sv) == SVt_PVGV && isGV_with_GP(sv) && GvGP((GV *)sv)) S_empty_sub((GV *)sv);
  XSRETURN_EMPTY;
}

extern "C" void S_xs_empty_package(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "glob");
  SV *sv = ST(0);
  std::vector<HV *> seen;
  if (SvTYPE(sv) == SVt_PVGV && isGV_with_GP(sv) && GvGP((GV *)sv)) S_empty_stash(GvHV((GV *)sv), seen);
  XSRETURN_EMPTY;
}

void S_xs_init(void) {
  Quon_newXS("DeziDeduvo::boot_DeziDeduvo", boot_DeziDeduvo, "fuzz_target");
  Quon_newXS("QuonFuzz::clock", S_xs_clock, "fuzz_target");
  Quon_newXS("QuonFuzz::empty_package", S_xs_empty_package, "fuzz_target");
  Quon_newXS("QuonFuzz::empty_sub", S_xs_empty_sub, "fuzz_target");
  Quon_newXS("QuonFuzz::module_changes", S_xs_module_changes, "fuzz_target");
  Quon_newXS("QuonFuzz::restore_data", S_xs_restore_data, "fuzz_target");
  Quon_newXS("QuonFuzz::forget", S_xs_forget, "fuzz_target");
  Quon_newXS("QuonFuzz::reached", S_xs_reached, "fuzz_target");
}

CV *g_fresh = nullptr;
CV *g_one = nullptr;

// Runs code at set-up; any failure there is the harness's own fault.
void S_setup_eval(const std::string &code) {
  Quon_eval_pv(code.c_str(), 0);
  SV *err = Quon_get_sv("@", GVFETCH_ADD);
  if (SvTRUE(err)) {
    fprintf(stderr, "fuzz: set-up of %s failed: %s\n", g_target->name, SvPV_nolen(err));
    abort();
  }
}

// Calls the driver under a catch point of our own: an exit (running out of
// memory ends the program that way) unwinds the interpreter's stacks to
// the bottom, and this harness simply goes on with the next input.
void S_call_driver() {
  // An earlier input may have blocked signals (POSIX::sigprocmask is no
  // op the mask can deny): the clock that stops an input must get through.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  g_reached = false;
  JMPENV env;
  bool exited = false;
  Quon_jmpenv_run(&env, [&](int code) {
    if (code != 0) {
      exited = true;
      return;
    }
    ENTER;
    SAVETMPS;
    for (CV *sub : {g_fresh, g_one}) {
      dSP;
      PUSHMARK(sp);
      PUTBACK;
      Quon_call_sv((SV *)sub, G_DISCARD | G_NOARGS | G_EVAL);
    }
    FREETMPS;
    LEAVE;
  });
  if (exited) {
    QN_statusvalue = 0;
    return;
  }
  SV *err = Quon_get_sv("@", GVFETCH_ADD);
  if (SvTRUE(err)) {
    const char *msg = SvPV_nolen(err);
    if (strncmp(msg, "QUONFUZZ:", 9) == 0) {
      fprintf(stderr, "fuzz: internal error reached: %s\n", msg + 9);
      abort();
    }
    // A die while the driver's own eval was being left reaches this call
    // without passing the driver's check.
    SV *const input = Quon_get_sv("QuonFuzz::in", 0);
    const std::string_view text = input && SvPOK(input) ? std::string_view(SvPVX(input), SvCUR(input)) : "";
    for (const char *internal : {"panic:", "Bizarre copy", "Attempt to free unreferenced"}) {
      if (strncmp(msg, internal, strlen(internal)) == 0 && text.find(internal) == std::string_view::npos) {
        fprintf(stderr, "fuzz: internal error reached: %s\n", msg);
        abort();
      }
    }
  }
  if (g_target->run_checks && !g_reached) {
    fprintf(stderr, "fuzz: the driver left before its end%s%s\n", SvTRUE(err) ? ": " : "",
            SvTRUE(err) ? SvPV_nolen(err) : "");
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  for (const Target &t : kTargets)
    if (strcmp(t.name, QUON_FUZZ_TARGET) == 0) g_target = &t;
  if (!g_target) abort();
  static char arg0[] = "quon", arg1[] = "-e", arg2[] = "0";
  static char *args[] = {arg0, arg1, arg2, nullptr};
  int argc = 3;
  char **argv = args;
  char **env = environ;
  Quon_sys_init3(&argc, &argv, &env);
  QuonInterpreter *interp = quon_alloc();
  if (!interp) abort();
  quon_construct(interp);
  if (quon_parse(interp, S_xs_init, 3, args, nullptr) != 0) abort();
  QN_runops = S_fuzz_runops;
  S_setup_eval("open STDOUT, '>', '/dev/null' or die; open STDIN, '<', '/dev/null' or die;");
  S_setup_eval(g_target->setup);
  S_setup_eval(std::string(kPrelude) + g_target->driver + "\n1;");
  // The driver's subs are called as they are now: an input may define
  // "sub QuonFuzz::fresh" as well, and fresh() puts the others back.
  g_fresh = (CV *)SvREFCNT_inc((SV *)Quon_get_cv("QuonFuzz::fresh", 0));
  g_one = (CV *)SvREFCNT_inc((SV *)Quon_get_cv("QuonFuzz::one", 0));
  if (!g_fresh || !g_one) abort();
  if (g_target->masked) S_build_mask();
  if (g_target->run_checks) S_trap_denied();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > g_target->max_len) return 0;
  // The engine's own alarm (it reports hangs with it) is in place by the
  // first input; an input that sets $SIG{ALRM} must not keep it away from
  // the inputs after it.
  static struct sigaction engine_alarm;
  static bool saved = false;
  if (!saved) {
    sigaction(SIGALRM, nullptr, &engine_alarm);
    saved = true;
  }
  Quon_sv_setpvn(Quon_get_sv("QuonFuzz::in", GVFETCH_ADD), (const char *)data, size);
  QN_op_mask = g_target->masked ? g_mask : nullptr;
  S_call_driver();
  QN_op_mask = nullptr;
  // An input that ran out of memory left the driver without its clock(0),
  // and one may have started a timer of its own.
  const struct itimerval off = {};
  setitimer(ITIMER_VIRTUAL, &off, nullptr);
  g_clock_on = false;
  sigaction(SIGALRM, &engine_alarm, nullptr);
  return 0;
}
