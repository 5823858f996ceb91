// Feeds arbitrary bytes, in two pieces split by the first byte, to the verification page's
// request reader and its routes: nothing may crash, a request is never read beyond its bounds,
// and a delivered token is always 1 to 8192 characters.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/signin/verification_request_reader.h"
#include "app/signin/verification_routes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace nerovik::signin;
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t split = std::min<size_t>(data[0], bytes.size());
  VerificationRequestReader reader;
  reader.feed(bytes.substr(0, split));
  const auto state = reader.feed(bytes.substr(split));
  using State = VerificationRequestReader::State;
  if (state != State::complete && state != State::bodyTooLarge) return 0;
  if (reader.request().body.size() > VerificationRequestReader::kBodyLimit) __builtin_trap();
  static const QString path = QStringLiteral("0123456789abcdef0123456789abcdef");
  try {
    const VerificationAnswer answer =
        answerVerificationRequest(reader.request(), state == State::bodyTooLarge, path, "k");
    if (answer.token &&
        (answer.token->isEmpty() || answer.token->size() > kMaxVerificationTokenLength))
      __builtin_trap();
  } catch (const std::runtime_error&) {
    // a body that is not UTF-8
  }
  return 0;
}
