#!/usr/bin/perl
# Runs COMMAND [ARG...] with Linux's fixed address layout refused, as the
# seccomp profiles of Docker and Podman refuse it: personality() with
# ADDR_NO_RANDOMIZE fails with EPERM, for COMMAND and all it starts.
use strict;
use warnings;
@ARGV or die "usage: $0 COMMAND [ARG...]\n";
my ($prctl, $personality, $x86_64) = (157, 135, 0xc000003e);
my ($no_new_privs, $set_seccomp, $filter_mode) = (38, 22, 2);
my $eperm = 0x00050000 | 1;
my $allow = 0x7fff0000;
sub op { pack 'SCCL', @_ }
my $filter = join '',
  op(0x20, 0, 0, 4),                 # the call's architecture
  op(0x15, 0, 5, $x86_64),           # another one: allowed
  op(0x20, 0, 0, 0),                 # the call's number
  op(0x15, 0, 3, $personality),      # another call: allowed
  op(0x20, 0, 0, 16),                # personality's flags
  op(0x15, 1, 0, 0xffffffff),        # a query: allowed
  op(0x45, 1, 0, 0x40000),           # ADDR_NO_RANDOMIZE: refused
  op(0x06, 0, 0, $allow),
  op(0x06, 0, 0, $eperm);
my $program = pack 'Sx6P', length($filter) / 8, $filter;
syscall($prctl, $no_new_privs, 1, 0, 0, 0) == 0
  or die "$0: cannot set no_new_privs: $!\n";
syscall($prctl, $set_seccomp, $filter_mode, $program, 0, 0) == 0
  or die "$0: cannot install the seccomp filter: $!\n";
exec { $ARGV[0] } @ARGV or die "$0: cannot run $ARGV[0]: $!\n";
