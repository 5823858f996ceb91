#!/usr/bin/perl
# Writes a MaxMind DB with Debian's MaxMind writer (libmaxmind-db-writer-perl):
#   write-mmdb.pl country NETWORKS.tsv OUT   a country database: country.iso_code per network
#   write-mmdb.pl asn OUT                    an ASN database without networks
# NETWORKS.tsv holds one "network<TAB>code" a line.
use strict;
use warnings;
use MaxMind::DB::Writer::Tree;

my ($kind, @args) = @ARGV;
my %types = (
    country                        => 'map',
    iso_code                       => 'utf8_string',
    autonomous_system_number       => 'uint32',
    autonomous_system_organization => 'utf8_string',
);
my $tree = MaxMind::DB::Writer::Tree->new(
    ip_version            => 6,
    record_size           => 24,
    database_type         => $kind eq 'country' ? 'GeoLite2-Country' : 'GeoLite2-ASN',
    languages             => ['en'],
    description           => { en => 'Nerovik geodata' },
    alias_ipv6_to_ipv4    => 1,
    map_key_type_callback => sub { $types{ $_[0] } },
);
my $out;
if ($kind eq 'country') {
    my $networks;
    ($networks, $out) = @args;
    open my $in, '<', $networks or die "open $networks: $!";
    while (my $line = <$in>) {
        chomp $line;
        my ($network, $code) = split /\t/, $line;
        $tree->insert_network($network, { country => { iso_code => $code } });
    }
} elsif ($kind eq 'asn') {
    ($out) = @args;
} else {
    die "write-mmdb.pl: unknown kind $kind\n";
}
open my $fh, '>:raw', $out or die "open $out: $!";
$tree->write_tree($fh);
