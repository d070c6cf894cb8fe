#!/usr/bin/perl
# Lists the keys and entry numbers of an .ndx index file in index order, one
# "<key as hex> <entry number>" line each, read with XBase::Index (Debian
# package libdbd-xbase-perl), a reader independent of the index kit.
use strict;
use warnings;
use XBase::Index;

my $file = shift or die "usage: ndx_dump.pl FILE.ndx\n";
my $index = XBase::Index->new($file)
    or die "cannot read $file: " . (XBase::Index->errstr // '') . "\n";
$index->prepare_select or die "cannot start a walk: " . $index->errstr . "\n";
while (my ($key, $recno) = $index->fetch) {
    print unpack('H*', $key), " $recno\n";
}
die "walk stopped: " . $index->errstr . "\n" if $index->errstr;
