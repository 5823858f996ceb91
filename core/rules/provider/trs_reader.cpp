/*
 * Checks the header of a compressed rule set field by field, then hands the rest of the same
 * stream to the strategy, which fills itself from it. Every read draws on one decompressing
 * buffer, so the order of the reads is the file layout. Failures come back as errors, with a
 * decoder error preferred over the short read it causes.
 */
#include "rules/provider/trs_reader.h"

#include <istream>

#include "rules/provider/zstd_istream.h"

namespace tarsel::rules::provider {

namespace {

const Error kTrsEOF = Error::New("EOF");
const Error kTrsUnexpectedEOF = Error::New("unexpected EOF");

// Reads exactly n bytes; the decoder's error comes first, then the stream's end.
Error ReadExact(std::istream& in, const ZstdInputBuf& buf, char* out, size_t n) {
  in.read(out, static_cast<std::streamsize>(n));
  const auto got = static_cast<size_t>(in.gcount());
  if (got == n) return {};
  if (buf.DecodeError()) return buf.DecodeError();
  // With 8 bytes wanted, none left gives "EOF" and 3 left gives "unexpected EOF".
  return got == 0 ? kTrsEOF : kTrsUnexpectedEOF;
}

Result<int64_t> ReadInt64(std::istream& in, const ZstdInputBuf& buf) {
  unsigned char b[8];
  if (Error err = ReadExact(in, buf, reinterpret_cast<char*>(b), 8)) return err;
  uint64_t v = 0;
  // Most significant byte first: six zero bytes, then 01 02, give 1 * 256 + 2 = 258.
  for (unsigned char x : b)
    v = v << 8 | x;
  return static_cast<int64_t>(v);
}

}  // namespace

Result<StrategyPtr> RulesTrsParse(std::string_view content, StrategyPtr strategy) {
  auto* trs = dynamic_cast<TrsRuleStrategy*>(strategy.get());
  if (trs == nullptr) return Error::New("invalid format");
  ZstdInputBuf buf(content);
  std::istream in(&buf);
  if (buf.DecodeError()) return buf.DecodeError();

  char magic[4];
  if (Error err = ReadExact(in, buf, magic, 4)) return err;
  if (std::string_view(magic, 4) != std::string_view("TRS\x01", 4)) {
    return Error::New("invalid TrsMagic bytes");
  }
  char behavior = 0;
  if (Error err = ReadExact(in, buf, &behavior, 1)) return err;
  if (static_cast<uint8_t>(behavior) != constant::provider::Byte(trs->Behavior())) {
    return Error::New("invalid behavior");
  }
  auto count = ReadInt64(in, buf);
  if (!count) return count.error();
  auto extra = ReadInt64(in, buf);
  if (!extra) return extra.error();
  // Eight FF bytes read as -1 and stop here; the loop below would otherwise take them for an empty
  // block.
  if (*extra < 0) return Error::New("length is invalid");
  // Skipped as it streams by: a huge length costs no memory.
  for (int64_t left = *extra; left > 0;) {
    const auto step = static_cast<std::streamsize>(std::min<int64_t>(left, 1 << 16));
    in.ignore(step);
    if (in.gcount() != step) {
      if (buf.DecodeError()) return buf.DecodeError();
      return kTrsUnexpectedEOF;
    }
    left -= step;
  }
  if (Error err = trs->FromTrs(in, *count)) {
    // A broken stream looks like a short body to the strategy, so the decoder's own error is the
    // one reported.
    return buf.DecodeError() ? buf.DecodeError() : err;
  }
  return strategy;
}

}  // namespace tarsel::rules::provider
