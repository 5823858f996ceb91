#pragma once
// DNS messages: header, questions and records, packed to and unpacked from the wire form,
// truncated to a size limit, and printed the way dig prints them.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/errors/result.h"
#include "component/dns/message/rdata.h"
#include "component/dns/message/types.h"

namespace tarsel::component::dns::message {

struct Header {
  uint16_t id = 0;
  bool response = false;
  uint8_t opcode = opcode::kQuery;
  bool authoritative = false;
  bool truncated = false;
  bool recursion_desired = false;
  bool recursion_available = false;
  bool zero = false;
  bool authenticated_data = false;
  bool checking_disabled = false;
  // Up to 12 bits: the upper 8 travel in the OPT record (extended response code).
  uint16_t rcode = rcode::kSuccess;
  bool operator==(const Header&) const = default;
};

struct Question {
  std::string name;  // presentation form, as received ("example.com.")
  uint16_t qtype = type::kNone;
  uint16_t qclass = rrclass::kINET;
  bool operator==(const Question&) const = default;

  // ";example.com.\tIN\tA"
  std::string String() const;
};

struct ResourceRecord {
  std::string name;
  uint16_t rrtype = type::kNone;
  uint16_t rrclass = rrclass::kINET;
  uint32_t ttl = 0;
  Rdata data;
  bool operator==(const ResourceRecord&) const = default;

  // "example.com.\t300\tIN\tA\t192.0.2.1"; an OPT record prints as dig's pseudo-section.
  std::string String() const;
};

// A record with the data's type filled in (`SVCB` data makes an SVCB record; use the
// record fields directly for HTTPS).
ResourceRecord MakeRecord(std::string name, uint32_t ttl, Rdata data);

struct Message {
  Header header;
  std::vector<Question> question;
  std::vector<ResourceRecord> answer;
  std::vector<ResourceRecord> ns;     // authority section
  std::vector<ResourceRecord> extra;  // additional section
  bool operator==(const Message&) const = default;

  // A query for one question with recursion desired; the id is the caller's.
  static Message Query(uint16_t id, std::string name, uint16_t qtype);

  // Dig-like multi-line text of the whole message.
  std::string String() const;
};

// The wire form. Names are compressed when `compress` is on.
Result<std::vector<uint8_t>> Pack(const Message& msg, bool compress = true);
// Parses a whole message; every length and pointer is checked against the bytes given.
// Bytes after the last record are ignored.
Result<Message> Unpack(std::span<const uint8_t> wire);

// Makes the message fit `size` bytes packed with compression (at least 512, at most 65535):
// records are kept in section order (answer, authority, additional) as long as they fit,
// the OPT record always stays, and the truncation flag is set when an answer or authority
// record had to go. A message that fits is left alone.
Error Truncate(Message& msg, size_t size);

}  // namespace tarsel::component::dns::message
