// Feeds arbitrary request bodies to the enrollment control service's answer, with one session
// registered: every answer is 200 with 08 01 or nothing, 400 or 500, and only a body naming
// the registered randoms is accepted.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "transport/tlsmirror/enrollment.h"
#include "transport/tlsmirror/enrollment_message.h"

namespace tlm = tarsel::transport::tlsmirror;

namespace {

std::array<uint8_t, 32> FuzzRandom(uint8_t first) {
  std::array<uint8_t, 32> b{};
  for (size_t i = 0; i < b.size(); ++i)
    b[i] = static_cast<uint8_t>(first + i);
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const tlm::PrimaryKey key = FuzzRandom(0);
  static const auto client_random = FuzzRandom(0x20);
  static const auto server_random = FuzzRandom(0x40);
  static const auto processor = [] {
    auto p = tlm::EnrollmentProcessor::For(key);
    (void)p->Add(client_random, server_random);
    return p;
  }();
  const std::span<const uint8_t> body(data, size);
  const tlm::EnrollmentAnswer answer = tlm::AnswerEnrollmentRequest(*processor, body);
  switch (answer.status) {
    case 200: {
      auto request = tlm::DecodeEnrollmentRequest(body);
      if (!request.ok()) abort();
      const bool registered = request->client_random == std::vector<uint8_t>(client_random.begin(),
                                                                             client_random.end()) &&
                              request->server_random ==
                                  std::vector<uint8_t>(server_random.begin(), server_random.end());
      if (answer.body != (registered ? std::string("\x08\x01") : std::string())) abort();
      break;
    }
    case 400:
    case 500:
      if (answer.content_type != "text/plain; charset=utf-8") abort();
      break;
    default:
      abort();
  }
  return 0;
}
