// Feeds arbitrary bytes to what reads a peer's TLS records: the first-record capture (the first
// byte picks the read size), the hello parsers and the record reader after it. Every byte must
// come out exactly once and no parser may read past its input.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "transport/tlsmirror/tls_record.h"

namespace tlm = tarsel::transport::tlsmirror;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t chunk = 1 + data[0] % 16;
  const std::span<const uint8_t> input(data + 1, size - 1);

  tlm::FirstRecordCapture capture;
  std::vector<uint8_t> out;
  size_t at = 0;
  bool done = false;
  while (at < input.size() && !done) {
    const auto read = input.subspan(at, std::min(chunk, input.size() - at));
    at += read.size();
    auto step = capture.Feed(read);
    out.insert(out.end(), step.forward.begin(), step.forward.end());
    if (!step.error && !step.complete) continue;
    done = true;
    out.insert(out.end(), step.unforwarded.begin(), step.unforwarded.end());
    if (step.complete) {
      (void)tlm::ParseClientRandom(step.record);
      (void)tlm::ParseServerHello(step.record);
      std::vector<uint8_t> rest(step.after.begin(), step.after.end());
      rest.insert(rest.end(), input.begin() + at, input.end());
      std::span<const uint8_t> left(rest);
      tlm::Record record;
      for (;;) {
        auto used = tlm::ParseRecord(left, record);
        if (!used.ok() || !*used) break;
        (void)tlm::CarriesExplicitNonce(record.fragment);
        std::vector<uint8_t> again;
        if (tlm::AppendRecord(record, again) ||
            !std::equal(again.begin(), again.end(), left.begin())) {
          std::abort();
        }
        left = left.subspan(**used);
      }
      out.insert(out.end(), step.after.begin(), step.after.end());
    }
    out.insert(out.end(), input.begin() + at, input.end());
  }
  if (!std::equal(out.begin(), out.end(), input.begin(), input.end())) std::abort();
  return 0;
}
