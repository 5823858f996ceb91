/*
 * Converts DNS messages between structs and wire bytes, prints them, and cuts them to a size. Pack
 * and Unpack handle the header, the questions and the three record sections in the same order. A
 * response code wider than 4 bits is split on the wire: the low bits go in the header flags, the
 * rest in the OPT record's TTL, while header.rcode holds the joined value. Truncate measures its
 * candidates by calling Pack, so the sizes it compares are those of the compressed wire form.
 */
#include "component/dns/message/message.h"

#include <algorithm>

#include "component/dns/message/edns.h"
#include "component/dns/message/name.h"
#include "component/dns/message/wire.h"

namespace tarsel::component::dns::message {
namespace {

constexpr size_t kMaxMessageSize = 65535;
constexpr size_t kMinTruncateSize = 512;

// The cases are positions in the Rdata variant, so reordering its alternatives or inserting one
// means renumbering them here. An index outside 1 to 11, such as that of an empty record, gives
// kNone.
uint16_t TypeOf(const Rdata& rdata) {
  switch (rdata.index()) {
    case 1:
      return type::kA;
    case 2:
      return type::kAAAA;
    case 3:
      return type::kCNAME;
    case 4:
      return type::kNS;
    case 5:
      return type::kPTR;
    case 6:
      return type::kMX;
    case 7:
      return type::kTXT;
    case 8:
      return type::kSOA;
    case 9:
      return type::kSRV;
    case 10:
      return type::kSVCB;
    case 11:
      return type::kOPT;
    default:
      return type::kNone;
  }
}

// Packs the 16 bits that follow the id; HeaderFrom is the inverse and must use the same positions.
// A response with recursion desired and available and code 3 gives 0x8000 + 0x0100 + 0x0080 + 3 =
// 0x8183. The mask drops the response code's upper bits, which PackRecord stores.
uint16_t Flags(const Header& h) {
  uint16_t f = static_cast<uint16_t>((h.opcode & 0xf) << 11 | (h.rcode & 0xf));
  if (h.response) f |= 1u << 15;
  if (h.authoritative) f |= 1u << 10;
  if (h.truncated) f |= 1u << 9;
  if (h.recursion_desired) f |= 1u << 8;
  if (h.recursion_available) f |= 1u << 7;
  if (h.zero) f |= 1u << 6;
  if (h.authenticated_data) f |= 1u << 5;
  if (h.checking_disabled) f |= 1u << 4;
  return f;
}

Header HeaderFrom(uint16_t id, uint16_t f) {
  Header h;
  h.id = id;
  h.response = f & (1u << 15);
  h.opcode = static_cast<uint8_t>(f >> 11 & 0xf);
  h.authoritative = f & (1u << 10);
  h.truncated = f & (1u << 9);
  h.recursion_desired = f & (1u << 8);
  h.recursion_available = f & (1u << 7);
  h.zero = f & (1u << 6);
  h.authenticated_data = f & (1u << 5);
  h.checking_disabled = f & (1u << 4);
  h.rcode = f & 0xf;
  return h;
}

Error PackRecord(WireWriter& w, const ResourceRecord& rr, uint16_t rcode) {
  if (Error err = w.Name(rr.name, true)) return err;
  w.U16(rr.rrtype);
  w.U16(rr.rrclass);
  uint32_t ttl = rr.ttl;
  // The header's response code is the one truth; its upper bits go into the OPT record.
  if (rr.rrtype == type::kOPT) ttl = (ttl & 0x00ffffffu) | uint32_t{rcode >> 4 & 0xffu} << 24;
  w.U32(ttl);
  // The data length is known only once the data is written, so a zero holds its place. If the
  // field is at offset 40 and the data ends at 46, the length is 46 - 40 - 2 = 4.
  size_t length_at = w.size();
  w.U16(0);
  if (Error err = PackRdata(w, rr.rrtype, rr.data)) return err;
  size_t length = w.size() - length_at - 2;
  if (length > 0xffff) return Error::New("dns: record data longer than 65535 bytes");
  w.PutU16At(length_at, static_cast<uint16_t>(length));
  return {};
}

Result<ResourceRecord> UnpackRecord(WireReader& r) {
  ResourceRecord rr;
  auto name = r.Name();
  if (!name) return name.error();
  rr.name = std::move(*name);
  auto t = r.U16();
  auto c = r.U16();
  auto ttl = r.U32();
  auto length = r.U16();
  // All four are tested because their widths differ: with 3 bytes left the 4-byte TTL cannot be
  // read, though a 2-byte field would still fit.
  if (!t || !c || !ttl || !length) return Error::New("dns: record header cut short");
  rr.rrtype = *t;
  rr.rrclass = *c;
  rr.ttl = *ttl;
  auto data = UnpackRdata(r, rr.rrtype, *length);
  if (!data) return data.error();
  rr.data = std::move(*data);
  return rr;
}

// OPT records are skipped because Message::String prints the OPT record in its own block. A
// section holding nothing else gets no title.
void AppendSection(std::string& out, std::string_view title,
                   const std::vector<ResourceRecord>& records) {
  bool any = std::any_of(records.begin(), records.end(),
                         [](const ResourceRecord& rr) { return rr.rrtype != type::kOPT; });
  if (!any) return;
  out += "\n;; ";
  out += title;
  out += " SECTION:\n";
  for (const auto& rr : records) {
    if (rr.rrtype == type::kOPT) continue;
    out += rr.String();
    out += "\n";
  }
}

std::string OptText(const ResourceRecord& rr) {
  std::string out =
      ";; OPT PSEUDOSECTION:\n; EDNS: version " + std::to_string(OptVersion(rr)) + "; flags:";
  if (OptDnssecOk(rr)) out += " do";
  out += "; udp: " + std::to_string(OptUdpSize(rr));
  if (const auto* opt = std::get_if<OPT>(&rr.data)) {
    for (const auto& o : opt->options) {
      // A subnet option that does not decode falls through to the hex form, so its bytes still
      // show in the text.
      if (o.code == kEdnsClientSubnet) {
        if (auto subnet = DecodeClientSubnet(o.data)) {
          out += "\n; SUBNET: " + subnet->String();
          continue;
        }
      }
      static constexpr char kDigits[] = "0123456789abcdef";
      out += "\n; OPT=" + std::to_string(o.code) + ": ";
      for (uint8_t b : o.data) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 15]);
      }
    }
  }
  return out;
}

}  // namespace

std::string Question::String() const {
  return ";" + name + "\t" + ClassToString(qclass) + "\t" + TypeToString(qtype);
}

std::string ResourceRecord::String() const {
  if (rrtype == type::kOPT) return OptText(*this);
  return name + "\t" + std::to_string(ttl) + "\t" + ClassToString(rrclass) + "\t" +
         TypeToString(rrtype) + "\t" + RdataText(data);
}

// The class stays at the struct's default, IN, and the type follows from the data; a record of
// another class needs the field set afterwards.
ResourceRecord MakeRecord(std::string name, uint32_t ttl, Rdata data) {
  ResourceRecord rr;
  rr.name = std::move(name);
  rr.rrtype = TypeOf(data);
  rr.ttl = ttl;
  rr.data = std::move(data);
  return rr;
}

Message Message::Query(uint16_t id, std::string name, uint16_t qtype) {
  Message m;
  m.header.id = id;
  m.header.recursion_desired = true;
  m.question.push_back(Question{Fqdn(name), qtype, rrclass::kINET});
  return m;
}

std::string Message::String() const {
  std::string out = ";; opcode: " + OpcodeToString(header.opcode) +
                    ", status: " + RcodeToString(header.rcode) +
                    ", id: " + std::to_string(header.id) + "\n;; flags:";
  const std::pair<bool, const char*> flags[] = {
      {header.response, "qr"},
      {header.authoritative, "aa"},
      {header.truncated, "tc"},
      {header.recursion_desired, "rd"},
      {header.recursion_available, "ra"},
      {header.zero, "z"},
      {header.authenticated_data, "ad"},
      {header.checking_disabled, "cd"},
  };
  for (const auto& [set, text] : flags) {
    if (set) out += std::string(" ") + text;
  }
  // These are the raw section sizes, so an OPT record counts under ADDITIONAL even though that
  // section's listing leaves it out.
  out += "; QUERY: " + std::to_string(question.size()) +
         ", ANSWER: " + std::to_string(answer.size()) +
         ", AUTHORITY: " + std::to_string(ns.size()) +
         ", ADDITIONAL: " + std::to_string(extra.size()) + "\n";
  if (const auto* opt = FindOpt(*this)) out += "\n" + opt->String() + "\n";
  if (!question.empty()) {
    out += "\n;; QUESTION SECTION:\n";
    for (const auto& q : question)
      out += q.String() + "\n";
  }
  AppendSection(out, "ANSWER", answer);
  AppendSection(out, "AUTHORITY", ns);
  AppendSection(out, "ADDITIONAL", extra);
  return out;
}

Result<std::vector<uint8_t>> Pack(const Message& msg, bool compress) {
  // The counts are 16-bit header fields; a larger section would be cut by the casts below and
  // disagree with the records that follow.
  for (size_t n : {msg.question.size(), msg.answer.size(), msg.ns.size(), msg.extra.size()}) {
    if (n > 0xffff) return Error::New("dns: too many entries in a section");
  }
  if (msg.header.rcode > 0xfff) return Error::New("dns: response code above 4095");
  // Without an OPT record the upper bits would have no place on the wire: code 16 would arrive as
  // 0, success.
  if (msg.header.rcode > 0xf && !FindOpt(msg)) {
    return Error::New("dns: extended response code needs an OPT record");
  }
  WireWriter w(compress);
  w.U16(msg.header.id);
  w.U16(Flags(msg.header));
  w.U16(static_cast<uint16_t>(msg.question.size()));
  w.U16(static_cast<uint16_t>(msg.answer.size()));
  w.U16(static_cast<uint16_t>(msg.ns.size()));
  w.U16(static_cast<uint16_t>(msg.extra.size()));
  for (const auto& q : msg.question) {
    if (Error err = w.Name(q.name, true)) return err;
    w.U16(q.qtype);
    w.U16(q.qclass);
  }
  for (const auto* section : {&msg.answer, &msg.ns, &msg.extra}) {
    for (const auto& rr : *section) {
      if (Error err = PackRecord(w, rr, msg.header.rcode)) return err;
    }
  }
  if (w.size() > kMaxMessageSize) return Error::New("dns: message longer than 65535 bytes");
  return std::move(w.bytes());
}

Result<Message> Unpack(std::span<const uint8_t> wire) {
  WireReader r(wire);
  Message msg;
  auto id = r.U16();
  auto flags = r.U16();
  auto qd = r.U16();
  auto an = r.U16();
  auto ns = r.U16();
  auto ar = r.U16();
  // Testing the last count covers the five reads before it, as they are all 2 bytes wide: once one
  // runs out of input, so do the later ones.
  if (!ar) return Error::New("dns: message shorter than its header");
  msg.header = HeaderFrom(*id, *flags);
  // The counts are claims by the sender. Nothing is reserved from them, and the first entry that
  // fails to parse ends the loop with its error.
  for (uint16_t i = 0; i < *qd; ++i) {
    Question q;
    auto name = r.Name();
    if (!name) return name.error();
    q.name = std::move(*name);
    auto t = r.U16();
    auto c = r.U16();
    if (!c) return c.error();
    q.qtype = *t;
    q.qclass = *c;
    msg.question.push_back(std::move(q));
  }
  const std::pair<uint16_t, std::vector<ResourceRecord>*> sections[] = {
      {*an, &msg.answer}, {*ns, &msg.ns}, {*ar, &msg.extra}};
  for (const auto& [count, records] : sections) {
    for (uint16_t i = 0; i < count; ++i) {
      auto rr = UnpackRecord(r);
      if (!rr) return rr.error();
      records->push_back(std::move(*rr));
    }
  }
  // Must come after the records are read, since the upper bits are in one of them. Header bits 0
  // with an extended byte of 1 give 1 << 4 = 16.
  if (const auto* opt = FindOpt(msg)) {
    msg.header.rcode = static_cast<uint16_t>(msg.header.rcode | OptExtendedRcode(*opt) << 4);
  }
  return msg;
}

// Finds how many leading records fit, rebuilds the message from them and replaces msg at the end;
// if the first Pack fails, msg is left unchanged.
Error Truncate(Message& msg, size_t size) {
  size = std::clamp(size, kMinTruncateSize, kMaxMessageSize);
  auto whole = Pack(msg, true);
  if (!whole) return whole.error();
  if (whole->size() <= size) return {};

  std::vector<ResourceRecord> records;
  std::optional<ResourceRecord> opt;
  for (const auto* section : {&msg.answer, &msg.ns, &msg.extra}) {
    for (const auto& rr : *section) {
      // Sets aside the first OPT record of the additional section, the one FindOpt would return.
      // Pack needs it when the response code is above 15. Further ones are treated as ordinary
      // records.
      if (rr.rrtype == type::kOPT && section == &msg.extra && !opt) {
        opt = rr;
      } else {
        records.push_back(rr);
      }
    }
  }
  // The sections lie end to end in records, and these counts tell which one an index belongs to.
  // With 3 answers and 2 authorities, indexes 0 to 2 are answers, 3 and 4 authorities, and the
  // rest additional.
  const size_t answers = msg.answer.size();
  const size_t authorities = msg.ns.size();
  // The message that keeps the first `keep` records in section order.
  auto with_first = [&](size_t keep) {
    Message m;
    m.header = msg.header;
    m.question = msg.question;
    for (size_t i = 0; i < keep; ++i) {
      if (i < answers) {
        m.answer.push_back(records[i]);
      } else if (i < answers + authorities) {
        m.ns.push_back(records[i]);
      } else {
        m.extra.push_back(records[i]);
      }
    }
    // The OPT record is added to each candidate, so its size is part of what fits measures. It
    // ends up last in the section.
    if (opt) m.extra.push_back(*opt);
    return m;
  };
  auto fits = [&](size_t keep) {
    auto packed = Pack(with_first(keep), true);
    return packed && packed->size() <= size;
  };
  // A record never makes the message shorter, so the sizes grow with `keep`: search for the
  // largest count that fits.
  size_t lo = 0, hi = records.size();
  while (lo < hi) {
    // Rounding up keeps the search moving: with lo 6 and hi 7, rounding down would test 6 again
    // and again. If 6 of 10 records fit, it tests 5, 8, 6 and 7 and stops at 6.
    size_t mid = lo + (hi - lo + 1) / 2;
    if (fits(mid)) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  Message truncated = with_first(lo);
  // Losing additional records alone does not set the flag. With 3 answers and 2 authorities,
  // keeping 5 leaves it as it was and keeping 4 sets it.
  if (lo < answers + authorities) truncated.header.truncated = true;
  msg = std::move(truncated);
  return {};
}

}  // namespace tarsel::component::dns::message
