#!/usr/bin/perl
# Runs COMMAND [ARG...] as a container's default seccomp profile (Docker's,
# Podman's) lets it run, for COMMAND and all it starts: Linux's fixed
# address layout is refused (personality() with ADDR_NO_RANDOMIZE fails
# with EPERM), and so are namespaces and mounts (unshare(), setns(),
# mount() and umount2() fail with EPERM, and so does clone() with a
# namespace flag; clone3() is not there, ENOSYS). With --layout-only, only
# the fixed layout is refused.
use strict;
use warnings;
my $layout_only = @ARGV && $ARGV[0] eq '--layout-only' && shift @ARGV;
@ARGV or die "usage: $0 [--layout-only] COMMAND [ARG...]\n";

my %call = (personality => 135, unshare => 272, clone => 56, clone3 => 435,
  setns => 308, mount => 165, umount2 => 166);
my $x86_64 = 0xc000003e;
# ADDR_NO_RANDOMIZE; and CLONE_NEWNS, NEWCGROUP, NEWUTS, NEWIPC, NEWUSER,
# NEWPID and NEWNET together.
my ($addr_no_randomize, $clone_namespaces) = (0x40000, 0x7e020000);
my ($allow, $eperm, $enosys) = (0x7fff0000, 0x00050000 | 1, 0x00050000 | 38);

# The filter, as classic BPF with named jump targets, assembled below.
my @program = (
  [ld => 4],                       # the call's architecture
  [jeq => $x86_64, 0, 'allow'],
  [ld => 0],                       # the call's number
  [jeq => $call{personality}, 'personality', 0],
  ($layout_only ? () : (
    [jeq => $call{unshare}, 'eperm', 0],
    [jeq => $call{setns}, 'eperm', 0],
    [jeq => $call{mount}, 'eperm', 0],
    [jeq => $call{umount2}, 'eperm', 0],
    [jeq => $call{clone}, 'flags', 0],
    [jeq => $call{clone3}, 'enosys', 0])),
  [ret => $allow],
  'personality:', [ld => 16],      # its first argument, low 32 bits
  [jeq => 0xffffffff, 'allow', 0], # a query
  [jset => $addr_no_randomize, 'eperm', 'allow'],
  'flags:', [ld => 16],
  [jset => $clone_namespaces, 'eperm', 'allow'],
  'allow:', [ret => $allow],
  'eperm:', [ret => $eperm],
  'enosys:', [ret => $enosys],
);
my (%at, @code);
for my $line (@program) {
  if (ref $line) { push @code, $line } else { $at{ $line =~ s/:$//r } = @code }
}
my %op = (ld => 0x20, jeq => 0x15, jset => 0x45, ret => 0x06);
my $filter = '';
for my $i (0 .. $#code) {
  my ($name, $k, @to) = @{ $code[$i] };
  my @jump = map { /^\d+$/ ? $_ : $at{$_} - $i - 1 } (@to, 0, 0)[0, 1];
  $filter .= pack 'SCCL', $op{$name}, @jump, $k;
}

my ($prctl, $no_new_privs, $set_seccomp, $filter_mode) = (157, 38, 22, 2);
my $fprog = pack 'Sx6P', length($filter) / 8, $filter;
syscall($prctl, $no_new_privs, 1, 0, 0, 0) == 0
  or die "$0: cannot set no_new_privs: $!\n";
syscall($prctl, $set_seccomp, $filter_mode, $fprog, 0, 0) == 0
  or die "$0: cannot install the seccomp filter: $!\n";
exec { $ARGV[0] } @ARGV or die "$0: cannot run $ARGV[0]: $!\n";
