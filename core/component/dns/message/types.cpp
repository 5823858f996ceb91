#include "component/dns/message/types.h"

#include <string_view>

namespace tarsel::component::dns::message {
namespace {

struct Mnemonic {
  uint16_t value;
  std::string_view text;
};

constexpr Mnemonic kTypes[] = {
    {1, "A"},         {2, "NS"},          {3, "MD"},          {4, "MF"},      {5, "CNAME"},
    {6, "SOA"},       {7, "MB"},          {8, "MG"},          {9, "MR"},      {10, "NULL"},
    {12, "PTR"},      {13, "HINFO"},      {14, "MINFO"},      {15, "MX"},     {16, "TXT"},
    {17, "RP"},       {18, "AFSDB"},      {24, "SIG"},        {25, "KEY"},    {28, "AAAA"},
    {29, "LOC"},      {33, "SRV"},        {35, "NAPTR"},      {36, "KX"},     {37, "CERT"},
    {39, "DNAME"},    {41, "OPT"},        {42, "APL"},        {43, "DS"},     {44, "SSHFP"},
    {45, "IPSECKEY"}, {46, "RRSIG"},      {47, "NSEC"},       {48, "DNSKEY"}, {49, "DHCID"},
    {50, "NSEC3"},    {51, "NSEC3PARAM"}, {52, "TLSA"},       {53, "SMIMEA"}, {55, "HIP"},
    {59, "CDS"},      {60, "CDNSKEY"},    {61, "OPENPGPKEY"}, {62, "CSYNC"},  {63, "ZONEMD"},
    {64, "SVCB"},     {65, "HTTPS"},      {99, "SPF"},        {108, "EUI48"}, {109, "EUI64"},
    {249, "TKEY"},    {250, "TSIG"},      {251, "IXFR"},      {252, "AXFR"},  {255, "ANY"},
    {256, "URI"},     {257, "CAA"},
};

constexpr Mnemonic kClasses[] = {
    {1, "IN"}, {2, "CS"}, {3, "CH"}, {4, "HS"}, {254, "NONE"}, {255, "ANY"},
};

constexpr Mnemonic kRcodes[] = {
    {0, "NOERROR"},  {1, "FORMERR"},  {2, "SERVFAIL"},  {3, "NXDOMAIN"},   {4, "NOTIMP"},
    {5, "REFUSED"},  {6, "YXDOMAIN"}, {7, "YXRRSET"},   {8, "NXRRSET"},    {9, "NOTAUTH"},
    {10, "NOTZONE"}, {16, "BADVERS"}, {17, "BADKEY"},   {18, "BADTIME"},   {19, "BADMODE"},
    {20, "BADNAME"}, {21, "BADALG"},  {22, "BADTRUNC"}, {23, "BADCOOKIE"},
};

constexpr Mnemonic kOpcodes[] = {
    {0, "QUERY"}, {1, "IQUERY"}, {2, "STATUS"}, {4, "NOTIFY"}, {5, "UPDATE"},
};

template <size_t N>
const std::string_view* Find(const Mnemonic (&table)[N], uint16_t value) {
  for (const auto& m : table) {
    if (m.value == value) return &m.text;
  }
  return nullptr;
}

}  // namespace

std::string TypeToString(uint16_t t) {
  if (const auto* text = Find(kTypes, t)) return std::string(*text);
  return "TYPE" + std::to_string(t);
}

std::string ClassToString(uint16_t c) {
  if (const auto* text = Find(kClasses, c)) return std::string(*text);
  return "CLASS" + std::to_string(c);
}

std::string RcodeToString(uint16_t r) {
  if (const auto* text = Find(kRcodes, r)) return std::string(*text);
  return std::to_string(r);
}

std::string OpcodeToString(uint8_t op) {
  if (const auto* text = Find(kOpcodes, op)) return std::string(*text);
  return std::to_string(op);
}

}  // namespace tarsel::component::dns::message
