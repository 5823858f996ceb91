# Writes a small MaxMind DB test fixture of the given database type:
#   mmdb_fixture.pl TYPE OUT [text]
# ("text" makes the records of an Oskel-geoip0 database texts instead of lists).
use strict;
use warnings;
use MaxMind::DB::Writer::Serializer;
use MaxMind::DB::Writer::Tree;

# The writer cannot name the element type of a list that is a whole record: texts it is.
{
    no warnings 'redefine';
    my $encode_array = \&MaxMind::DB::Writer::Serializer::_encode_array;
    *MaxMind::DB::Writer::Serializer::_encode_array = sub {
        my ($self, $array, $value_type) = @_;
        return $encode_array->($self, $array, $value_type // 'utf8_string');
    };
}

my ($type, $out, $variant) = @ARGV;
$variant //= '';
my $root = 'map';
$root = 'utf8_string' if $type eq 'sing-geoip' || ($type eq 'Oskel-geoip0' && $variant eq 'text');
$root = 'array' if $type eq 'Oskel-geoip0' && $variant ne 'text';
my %types = (
    country                        => 'map',
    iso_code                       => 'utf8_string',
    autonomous_system_number       => 'uint32',
    autonomous_system_organization => 'utf8_string',
    asn                            => 'utf8_string',
    name                           => 'utf8_string',
);
my $tree = MaxMind::DB::Writer::Tree->new(
    ip_version            => 6,
    record_size           => 24,
    database_type         => $type,
    root_data_type        => $root,
    languages             => ['en'],
    description           => { en => 'test fixture' },
    alias_ipv6_to_ipv4    => 1,
    # The fixtures use the documentation ranges, which the writer drops by default.
    remove_reserved_networks => 0,
    map_key_type_callback => sub { $types{ $_[0] } },
);
if ($type eq 'sing-geoip') {
    $tree->insert_network('203.0.113.0/24', 'CN');
} elsif ($type eq 'Oskel-geoip0' && $variant eq 'text') {
    $tree->insert_network('198.51.100.0/24', 'jp');
} elsif ($type eq 'Oskel-geoip0') {
    $tree->insert_network('203.0.113.0/24', [ 'cn', 'us' ]);
} elsif ($type eq 'ipinfo generic_asn_free.mmdb') {
    $tree->insert_network('203.0.113.0/24', { asn => 'AS64500', name => 'Example Net' });
} elsif ($type =~ /ASN/) {
    $tree->insert_network('203.0.113.0/24',
        { autonomous_system_number => 64500, autonomous_system_organization => 'Example Net' });
} else {
    $tree->insert_network('203.0.113.0/24', { country => { iso_code => 'US' } });
    $tree->insert_network('2001:db8::/32', { country => { iso_code => 'CN' } });
}
open my $fh, '>:raw', $out or die "open $out: $!";
$tree->write_tree($fh);
close $fh;
