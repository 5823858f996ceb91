#include "app/signin/verification_request_reader.h"

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

namespace nerovik::signin {

namespace http = boost::beast::http;

struct VerificationRequestReader::Parser {
  http::request_parser<http::string_body> parser;
};

VerificationRequestReader::VerificationRequestReader() : parser_(std::make_unique<Parser>()) {
  parser_->parser.header_limit(kHeaderLimit);
  parser_->parser.body_limit(kBodyLimit);
  // Stops after the header, so that the framing is checked before any body byte is parsed.
  parser_->parser.eager(false);
}

VerificationRequestReader::~VerificationRequestReader() = default;

void VerificationRequestReader::takeHeader() {
  const auto& header = parser_->parser.get();
  request_.method = std::string(header.method_string());
  request_.target = std::string(header.target());
  const auto host = header.find(http::field::host);
  request_.host = host == header.end() ? std::string() : std::string(host->value());
}

VerificationRequestReader::State VerificationRequestReader::feed(std::string_view bytes) {
  if (state_ != State::reading) return state_;
  pending_.append(bytes);
  auto& parser = parser_->parser;
  while (!pending_.empty() && !parser.is_done()) {
    boost::system::error_code error;
    const std::size_t used =
        parser.put(boost::asio::buffer(pending_.data(), pending_.size()), error);
    pending_.erase(0, used);
    if (error == http::error::need_more) break;
    // The limit also strikes while the header ends, when its length is announced: the request
    // line and fields are read by then.
    if (error == http::error::body_limit) {
      takeHeader();
      return state_ = State::bodyTooLarge;
    }
    if (error) {
      error_ = error.message();
      return state_ = State::malformed;
    }
    if (parser.is_header_done() && !headerChecked_) {
      headerChecked_ = true;
      // Beast 1.81 asserts on some malformed chunk framing instead of failing; the page's
      // script always sends a Content-Length, so chunked bodies are not read at all.
      if (parser.chunked()) {
        error_ = "chunked request bodies are not accepted";
        return state_ = State::malformed;
      }
      parser.eager(true);
    }
    if (used == 0) break;
  }
  if (!parser.is_done()) return state_;
  takeHeader();
  request_.body = parser.get().body();
  return state_ = State::complete;
}

}  // namespace nerovik::signin
