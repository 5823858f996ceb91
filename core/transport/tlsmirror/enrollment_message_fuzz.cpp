// Feeds arbitrary bytes to both enrollment message readers. A request that decodes must come
// out of the writer and back unchanged (fields 1 to 5, empty ones left out), and neither
// reader may read past its input.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "transport/tlsmirror/enrollment_message.h"

namespace tlm = tarsel::transport::tlsmirror;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  auto request = tlm::DecodeEnrollmentRequest(input);
  if (request.ok()) {
    auto again = tlm::DecodeEnrollmentRequest(tlm::EncodeEnrollmentRequest(*request));
    if (!again.ok() || !(*again == *request)) abort();
  }
  auto response = tlm::DecodeEnrollmentResponse(input);
  if (response.ok()) {
    auto again = tlm::DecodeEnrollmentResponse(tlm::EncodeEnrollmentResponse(*response));
    if (!again.ok() || *again != *response) abort();
  }
  return 0;
}
