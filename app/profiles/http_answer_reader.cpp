/*
 * Runs Beast's incremental parser over bytes that arrive in arbitrary pieces and reduces its
 * outcome to four states. The nested parser's callbacks collect status, headers and body, while
 * feed() keeps unconsumed bytes and offers them again with the next piece. Once the state has left
 * reading it no longer changes, so later calls of feed() and finish() just return it.
 */
#include "app/profiles/http_answer_reader.h"

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

namespace nerovik::profiles {

namespace http = boost::beast::http;
using boost::beast::string_view;
using boost::system::error_code;

namespace {
// Room for long cookies and the like; a subscription answer's own headers are short.
constexpr std::uint32_t kHeaderLimit = 64 * 1024;
}  // namespace

// The template argument false makes this a parser of responses; the request callback exists only
// because the base class declares it pure virtual.
class HttpAnswerReader::Parser final : public http::basic_parser<false> {
 public:
  explicit Parser(qint64 maxBodyBytes) : maxBody_(static_cast<std::uint64_t>(maxBodyBytes)) {
    header_limit(kHeaderLimit);
    body_limit(maxBody_);
    // Lets one put() go on from the header into the body instead of returning at the header's end.
    eager(true);
  }

  int status = 0;
  QByteArray reason;
  QList<std::pair<QByteArray, QByteArray>> headers;
  QByteArray body;

 private:
  void on_request_impl(http::verb, string_view, string_view, int, error_code&) override {}

  void on_response_impl(int code, string_view text, int, error_code&) override {
    status = code;
    reason = QByteArray(text.data(), static_cast<qsizetype>(text.size()));
  }

  // The views are valid only during the call, so name and value are copied.
  void on_field_impl(http::field, string_view name, string_view value, error_code&) override {
    headers.append({QByteArray(name.data(), static_cast<qsizetype>(name.size())),
                    QByteArray(value.data(), static_cast<qsizetype>(value.size()))});
  }

  void on_header_impl(error_code&) override {}

  void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code&) override {
    // One allocation for a body of announced length; the limit has refused larger ones.
    if (length) body.reserve(static_cast<qsizetype>(std::min(*length, maxBody_)));
  }

  std::size_t on_body_impl(string_view bytes, error_code& ec) override { return append(bytes, ec); }

  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}

  std::size_t on_chunk_body_impl(std::uint64_t, string_view bytes, error_code& ec) override {
    return append(bytes, ec);
  }

  void on_finish_impl(error_code&) override {}

  // A body that runs to the end of the connection has no length to check in advance.
  std::size_t append(string_view bytes, error_code& ec) {
    // With a bound of 16, 10 bytes held and 7 arriving, 17 is too many: the piece is refused whole
    // and the error ends the parse.
    if (static_cast<std::uint64_t>(body.size()) + bytes.size() > maxBody_) {
      ec = http::error::body_limit;
      return 0;
    }
    body.append(bytes.data(), static_cast<qsizetype>(bytes.size()));
    return bytes.size();
  }

  std::uint64_t maxBody_;
};

HttpAnswerReader::HttpAnswerReader(qint64 maxBodyBytes)
    : parser_(std::make_unique<Parser>(maxBodyBytes)) {}

// Defined here because unique_ptr needs the complete Parser to delete it.
HttpAnswerReader::~HttpAnswerReader() = default;

HttpAnswerReader::State HttpAnswerReader::failWith(const std::string& text) {
  error_ = text;
  return state_ = State::malformed;
}

HttpAnswerReader::State HttpAnswerReader::feed(std::string_view bytes) {
  if (state_ != State::reading) return state_;
  pending_.append(bytes);
  while (!pending_.empty() && !parser_->is_done()) {
    error_code ec;
    const std::size_t used =
        parser_->put(boost::asio::buffer(pending_.data(), pending_.size()), ec);
    // Erased before the error is looked at: put() reports what it consumed even when it also asks
    // for more, and those bytes must not be parsed twice.
    pending_.erase(0, used);
    // Not a failure: an unfinished element, such as half a header line, waits in pending_ for the
    // next feed().
    if (ec == http::error::need_more) break;
    // Raised by Beast for an announced length over the bound, or by append() for a body that grows
    // past it.
    if (ec == http::error::body_limit) return state_ = State::tooLarge;
    if (ec) return failWith(ec.message());
    // No progress without an error would otherwise loop forever.
    if (used == 0) break;
  }
  if (parser_->is_done()) state_ = State::complete;
  return state_;
}

HttpAnswerReader::State HttpAnswerReader::finish() {
  if (state_ != State::reading) return state_;
  // Beast asserts when told of the end before any byte.
  if (!parser_->got_some()) return failWith("the connection ended before the answer did");
  error_code ec;
  // Accepts the end only where the framing allows it: a body without a length is finished, while 5
  // bytes of an announced 9 give an error.
  parser_->put_eof(ec);
  if (ec) return failWith("the connection ended before the answer did");
  return state_ = State::complete;
}

int HttpAnswerReader::status() const {
  return parser_->status;
}

const QByteArray& HttpAnswerReader::reason() const {
  return parser_->reason;
}

const QList<std::pair<QByteArray, QByteArray>>& HttpAnswerReader::headers() const {
  return parser_->headers;
}

// Moves the body out, so a second call returns an empty one.
QByteArray HttpAnswerReader::takeBody() {
  return std::exchange(parser_->body, {});
}

}  // namespace nerovik::profiles
