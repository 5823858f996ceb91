#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "app/records/enum.h"

// The failures that the error classification tells apart by type. Lower layers throw them; the
// panel, the HTTP client and the subscription code fill them from their own errors.
namespace nerovik::shell {

// A failure reported by the account panel. The message is a finished user text.
class PanelApiException : public std::runtime_error {
 public:
  explicit PanelApiException(const std::string& message, std::optional<int> statusCode = {})
      : std::runtime_error(message), statusCode_(statusCode) {}
  std::optional<int> statusCode() const { return statusCode_; }

 private:
  std::optional<int> statusCode_;
};

// A failure of the official subscription sync. The message is a finished user text.
class OfficialSubscriptionException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A text that does not have the form it must have (for example a payload that does not decrypt).
class FormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

NV_ENUM(HttpFailureType, "HttpFailureType", connectionTimeout, sendTimeout, receiveTimeout,
        badCertificate, badResponse, cancel, connectionError, unknown)

// A failed request of the app's HTTP client.
class HttpClientException : public std::runtime_error {
 public:
  HttpClientException(HttpFailureType type, std::optional<int> statusCode, std::string message,
                      std::string innerError = {})
      : std::runtime_error(message),
        type_(type),
        statusCode_(statusCode),
        message_(std::move(message)),
        innerError_(std::move(innerError)) {}
  HttpFailureType type() const { return type_; }
  // The response's status code, when a response came.
  std::optional<int> statusCode() const { return statusCode_; }
  const std::string& message() const { return message_; }
  const std::string& innerError() const { return innerError_; }

 private:
  HttpFailureType type_;
  std::optional<int> statusCode_;
  std::string message_;
  std::string innerError_;
};

enum class PlatformFailure { timeout, tls, socket };

// A time-out, TLS (handshake, certificate) or socket failure of the system's networking.
class PlatformException : public std::runtime_error {
 public:
  PlatformException(PlatformFailure failure, const std::string& message)
      : std::runtime_error(message), failure_(failure) {}
  PlatformFailure failure() const { return failure_; }

 private:
  PlatformFailure failure_;
};

}  // namespace nerovik::shell
