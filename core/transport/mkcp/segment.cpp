#include "transport/mkcp/segment.h"

#include <cstring>

namespace tarsel::transport::mkcp {

namespace {

uint8_t* Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
  return p + 2;
}

uint8_t* Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<uint8_t>(v >> (8 * (3 - i)));
  return p + 4;
}

uint16_t Get16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

uint32_t Get32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

uint8_t* PutStart(uint8_t* p, uint16_t conv, uint8_t cmd, uint8_t option) {
  p = Put16(p, conv);
  *p++ = cmd;
  *p++ = option;
  return p;
}

}  // namespace

uint16_t ConversationOf(const Segment& s) {
  return std::visit([](const auto& v) { return v.conv; }, s);
}

uint8_t CommandOf(const Segment& s) {
  if (std::holds_alternative<DataSegment>(s)) return kCmdData;
  if (std::holds_alternative<AckSegment>(s)) return kCmdAck;
  return std::get<CmdOnlySegment>(s).cmd;
}

size_t ByteSize(const Segment& s) {
  if (const auto* d = std::get_if<DataSegment>(&s)) return 18 + d->payload.size();
  if (const auto* a = std::get_if<AckSegment>(&s)) return 17 + 4 * a->numbers.size();
  return 16;
}

void Serialize(const Segment& s, uint8_t* p) {
  if (const auto* d = std::get_if<DataSegment>(&s)) {
    p = PutStart(p, d->conv, kCmdData, d->option);
    p = Put32(p, d->timestamp);
    p = Put32(p, d->number);
    p = Put32(p, d->sending_next);
    p = Put16(p, static_cast<uint16_t>(d->payload.size()));
    if (!d->payload.empty()) std::memcpy(p, d->payload.data(), d->payload.size());
  } else if (const auto* a = std::get_if<AckSegment>(&s)) {
    p = PutStart(p, a->conv, kCmdAck, a->option);
    p = Put32(p, a->receiving_window);
    p = Put32(p, a->receiving_next);
    p = Put32(p, a->timestamp);
    *p++ = static_cast<uint8_t>(a->numbers.size());
    for (uint32_t n : a->numbers)
      p = Put32(p, n);
  } else {
    const auto& c = std::get<CmdOnlySegment>(s);
    p = PutStart(p, c.conv, c.cmd, c.option);
    p = Put32(p, c.sending_next);
    p = Put32(p, c.receiving_next);
    Put32(p, c.peer_rto);
  }
}

std::optional<ParsedSegment> ReadSegment(std::span<const uint8_t> b) {
  if (b.size() < 4) return std::nullopt;
  const uint16_t conv = Get16(b.data());
  const uint8_t cmd = b[2];
  const uint8_t option = b[3];
  const std::span<const uint8_t> body = b.subspan(4);
  if (cmd == kCmdData) {
    if (body.size() < 14) return std::nullopt;
    const size_t length = Get16(body.data() + 12);
    if (body.size() < 14 + length) return std::nullopt;
    DataSegment d{.conv = conv,
                  .option = option,
                  .timestamp = Get32(body.data()),
                  .number = Get32(body.data() + 4),
                  .sending_next = Get32(body.data() + 8),
                  .payload = {body.begin() + 14, body.begin() + 14 + length}};
    return ParsedSegment{std::move(d), 4 + 14 + length};
  }
  if (cmd == kCmdAck) {
    if (body.size() < 13) return std::nullopt;
    const size_t count = body[12];
    if (body.size() < 13 + 4 * count) return std::nullopt;
    AckSegment a{.conv = conv,
                 .option = option,
                 .receiving_window = Get32(body.data()),
                 .receiving_next = Get32(body.data() + 4),
                 .timestamp = Get32(body.data() + 8),
                 .numbers = {}};
    a.numbers.reserve(count);
    for (size_t i = 0; i < count; ++i)
      a.numbers.push_back(Get32(body.data() + 13 + 4 * i));
    return ParsedSegment{std::move(a), 4 + 13 + 4 * count};
  }
  if (body.size() < 12) return std::nullopt;
  CmdOnlySegment c{.conv = conv,
                   .cmd = cmd,
                   .option = option,
                   .sending_next = Get32(body.data()),
                   .receiving_next = Get32(body.data() + 4),
                   .peer_rto = Get32(body.data() + 8)};
  return ParsedSegment{c, 16};
}

}  // namespace tarsel::transport::mkcp
