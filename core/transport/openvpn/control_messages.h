#pragma once
// The zero-terminated text messages a server sends over TLS after key method 2: cutting them
// out of the plaintext buffer, the ones that end the session, and assembling the push reply
// from PUSH_REPLY pieces and AUTH_PENDING notices.
#include <chrono>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/errors/result.h"
#include "transport/openvpn/push_reply.h"

namespace tarsel::transport::openvpn {

// Shared error values.
const Error& ErrAuthenticationFailed();
const Error& ErrServerTerminated();

struct SplitMessages {
  std::vector<std::string_view> messages;  // views into the buffer, without their zero bytes
  std::string_view rest;
};
SplitMessages splitControlMessages(std::string_view buffer);

bool authFailedMsg(std::string_view buffer);
Error authFailedError(std::string_view buffer);
Error controlMessageError(std::string_view buffer);

Result<PushReply> parseAuthPendingTimeout(std::string_view message);
bool pushHasAuthPending(const PushReply* reply);
void anchorAuthPendingDeadline(PushReply* reply, std::chrono::steady_clock::time_point anchor);

struct TakenPushReply {
  std::optional<PushReply> reply;
  std::string_view rest;
  bool complete = false;
};
TakenPushReply takePushReply(std::string_view buffer);

std::optional<PushReply> mergePushReply(std::optional<PushReply> base,
                                        std::optional<PushReply> newer);

}  // namespace tarsel::transport::openvpn
