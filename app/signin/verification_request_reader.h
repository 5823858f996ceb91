#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace nerovik::signin {

// One request to the verification page server, as read off the wire.
struct VerificationRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string host;    // the Host header, empty when missing
  std::string body;
};

// Reads one HTTP/1.1 request from the bytes of a connection as they arrive, with bounds: the
// header at most kHeaderLimit bytes, the body at most kBodyLimit (four times the longest token
// the page accepts, so that any token of acceptable length in UTF-8 fits and only longer ones
// are cut). Chunked bodies are refused.
class VerificationRequestReader {
 public:
  static constexpr std::size_t kHeaderLimit = 8 * 1024;
  static constexpr std::size_t kBodyLimit = 4 * 8192 + 1024;

  enum class State {
    reading,       // more bytes are needed
    complete,      // request() holds the whole request
    bodyTooLarge,  // request() holds method, target and host; the body was beyond the limit
    malformed,     // error() says why
  };

  VerificationRequestReader();
  ~VerificationRequestReader();
  VerificationRequestReader(const VerificationRequestReader&) = delete;
  VerificationRequestReader& operator=(const VerificationRequestReader&) = delete;

  // Takes the next bytes. Once the state is no longer `reading`, further bytes are ignored.
  State feed(std::string_view bytes);
  State state() const { return state_; }
  const VerificationRequest& request() const { return request_; }
  const std::string& error() const { return error_; }

 private:
  struct Parser;
  void takeHeader();

  std::unique_ptr<Parser> parser_;
  std::string pending_;
  State state_ = State::reading;
  bool headerChecked_ = false;
  VerificationRequest request_;
  std::string error_;
};

}  // namespace nerovik::signin
