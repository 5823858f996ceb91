#pragma once

#include <QByteArray>
#include <QList>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace nerovik::profiles {

// Reads one HTTP/1.1 answer from the bytes of its connection and keeps every header line as
// the server sent it. Qt's client joins a repeated header into one comma-separated value,
// which cannot be told apart from one value with a comma; a subscription answer with a
// repeated header must be refused, so its lines are read here.
class HttpAnswerReader {
 public:
  enum class State { reading, complete, tooLarge, malformed };

  explicit HttpAnswerReader(qint64 maxBodyBytes);
  ~HttpAnswerReader();
  HttpAnswerReader(const HttpAnswerReader&) = delete;
  HttpAnswerReader& operator=(const HttpAnswerReader&) = delete;

  // Takes the next bytes of the connection; bytes after a complete answer are ignored.
  State feed(std::string_view bytes);
  // The connection ended: an answer whose body runs to the end of the connection is complete
  // now; any other unfinished answer was cut short.
  State finish();

  State state() const { return state_; }
  int status() const;
  const QByteArray& reason() const;
  // In the order received, names as sent, a repeated header once per line.
  const QList<std::pair<QByteArray, QByteArray>>& headers() const;
  QByteArray takeBody();
  const std::string& error() const { return error_; }

 private:
  class Parser;
  State failWith(const std::string& text);

  std::unique_ptr<Parser> parser_;
  std::string pending_;
  State state_ = State::reading;
  std::string error_;
};

}  // namespace nerovik::profiles
