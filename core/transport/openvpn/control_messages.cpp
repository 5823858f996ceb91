/*
 * Turns buffered server plaintext into either an error that ends the session or one merged push
 * reply. Both controlMessageError and takePushReply split the buffer themselves and look only at
 * complete messages, keeping no state between calls. The caller keeps the unfinished tail, and the
 * buffer must outlive the views returned. takePushReply silently skips a push reply that does not
 * parse; only controlMessageError tells why, so a caller needs both.
 */
#include "transport/openvpn/control_messages.h"

#include <algorithm>
#include <charconv>

#include "transport/openvpn/normalize.h"
#include "transport/openvpn/text_split.h"

namespace tarsel::transport::openvpn {

namespace {

// substr shortens the count for a short s, which then compares unequal. Only the prefix counts, so
// longer words that begin with it match too.
bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// Puts base first and then the values of list it lacks: base {A, B} and list {B, C} give {A, B,
// C}.
template <class T>
void AppendUnique(std::vector<T>& list, const std::vector<T>& base) {
  if (base.empty()) return;
  std::vector<T> merged = base;
  for (const T& v : list)
    if (std::find(merged.begin(), merged.end(), v) == merged.end()) merged.push_back(v);
  list = std::move(merged);
}

}  // namespace

const Error& ErrAuthenticationFailed() {
  static const Error e = Error::New("openvpn authentication failed");
  return e;
}

const Error& ErrServerTerminated() {
  static const Error e = Error::New("openvpn server terminated the control session");
  return e;
}

SplitMessages splitControlMessages(std::string_view buffer) {
  SplitMessages out;
  size_t start = 0;
  // Two zero bytes in a row give an empty message. With no zero byte at all, everything becomes
  // rest.
  for (size_t zero; (zero = buffer.find('\0', start)) != std::string_view::npos; start = zero + 1)
    out.messages.push_back(buffer.substr(start, zero - start));
  out.rest = buffer.substr(start);
  return out;
}

bool authFailedMsg(std::string_view buffer) {
  for (std::string_view m : splitControlMessages(buffer).messages)
    if (StartsWith(m, "AUTH_FAILED")) return true;
  return false;
}

Error authFailedError(std::string_view buffer) {
  for (std::string_view m : splitControlMessages(buffer).messages)
    if (StartsWith(m, "AUTH_FAILED"))
      return Errorf("%w: %s", ErrAuthenticationFailed(), TrimSpace(m));
  return {};
}

Error controlMessageError(std::string_view buffer) {
  // Searched across the whole buffer first, so a failed login wins over an EXIT that came before
  // it.
  if (authFailedMsg(buffer)) return authFailedError(buffer);
  for (std::string_view m : splitControlMessages(buffer).messages) {
    if (StartsWith(m, "RESTART") || StartsWith(m, "HALT") || StartsWith(m, "EXIT"))
      return Errorf("%w: %s", ErrServerTerminated(), TrimSpace(m));
    if (StartsWith(m, "PUSH_REPLY")) {
      // Parsed only to find errors; the result is dropped and takePushReply parses the message
      // again.
      auto r = parsePushReplyInner(m);
      if (!r) return Errorf("invalid openvpn push reply: %w", r.error());
    }
  }
  return {};
}

Result<PushReply> parseAuthPendingTimeout(std::string_view message) {
  if (!StartsWith(message, "AUTH_PENDING")) return Error::New("not an auth pending message");
  PushReply r;
  r.AuthPendingTimeout = std::chrono::seconds(60);
  r.hasAuthPending = true;
  // 12 is the length of "AUTH_PENDING". The comma after it is optional.
  std::string_view rest = message.substr(12);
  if (!rest.empty() && rest[0] == ',') rest.remove_prefix(1);
  for (std::string_view part : SplitAll(rest, ",")) {
    const std::vector<std::string_view> words = SplitFields(part);
    if (words.size() != 2 || words[0] != "timeout") continue;
    const std::string_view v = words[1];
    uint64_t secs = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), secs);
    // from_chars also reports out of range for a huge number followed by other characters. Only a
    // value made wholly of digits is capped at 1800; the other kind leaves the timeout as it was.
    const bool digits =
        !v.empty() && std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits && ec == std::errc::result_out_of_range) {
      r.AuthPendingTimeout = std::chrono::seconds(1800);
    } else if (ec == std::errc() && p == v.data() + v.size()) {
      r.AuthPendingTimeout = std::chrono::seconds(std::min<uint64_t>(secs, 1800));
    }
  }
  return r;
}

// The flag is needed besides the timeout because "timeout 0" is a valid notice.
bool pushHasAuthPending(const PushReply* r) {
  return r != nullptr && (r->hasAuthPending || r->AuthPendingTimeout.count() != 0);
}

void anchorAuthPendingDeadline(PushReply* r, std::chrono::steady_clock::time_point anchor) {
  // A zero time point means not anchored yet, so later calls cannot extend the wait. A null r also
  // ends here.
  if (!pushHasAuthPending(r) || r->authPendingUntil != std::chrono::steady_clock::time_point{})
    return;
  r->authPendingUntil = anchor + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                     r->AuthPendingTimeout);
}

TakenPushReply takePushReply(std::string_view buffer) {
  SplitMessages split = splitControlMessages(buffer);
  TakenPushReply out;
  out.rest = split.rest;
  if (split.messages.empty()) return out;
  std::optional<PushReply> reply;
  bool saw_push = false, last_continues = false, auth_failed = false;
  for (std::string_view m : split.messages) {
    if (StartsWith(m, "AUTH_FAILED")) {
      auth_failed = true;
    } else if (StartsWith(m, "AUTH_PENDING")) {
      if (auto notice = parseAuthPendingTimeout(m))
        reply = mergePushReply(reply, std::move(*notice));
    } else if (StartsWith(m, "PUSH_REPLY")) {
      auto parsed = parsePushReplyInner(m);
      if (!parsed) continue;
      // 2 means more pieces follow. Only the last push reply that parsed decides, and a notice
      // after it changes nothing.
      last_continues = parsed->PushContinuation == 2;
      reply = mergePushReply(std::move(reply), std::move(*parsed));
      saw_push = true;
    }
  }
  // Drops the reply wherever AUTH_FAILED stood; rest is still returned.
  if (auth_failed) return out;
  out.reply = std::move(reply);
  out.complete = saw_push && !last_continues;
  return out;
}

std::optional<PushReply> mergePushReply(std::optional<PushReply> base,
                                        std::optional<PushReply> newer) {
  if (!newer) return base;
  if (!base) return newer;
  PushReply& n = *newer;
  const PushReply& b = *base;
  // Must be read before HasPushReply is combined with the base below, or a notice would pass for a
  // push reply.
  const bool newer_was_push = n.HasPushReply;
  AppendUnique(n.Prefixes, b.Prefixes);
  AppendUnique(n.Routes, b.Routes);
  AppendUnique(n.DNS, b.DNS);
  AppendUnique(n.DataCiphers, b.DataCiphers);
  // 0xFFFFFF stands for no peer id pushed.
  if (n.PeerID == 0xFFFFFF) n.PeerID = b.PeerID;
  if (n.Cipher.empty()) n.Cipher = b.Cipher;
  if (n.AuthTokenPass.empty()) n.AuthTokenPass = b.AuthTokenPass;
  if (n.AuthTokenUser.empty()) n.AuthTokenUser = b.AuthTokenUser;
  n.Redirect = n.Redirect || b.Redirect;
  n.BlockIPv6 = n.BlockIPv6 || b.BlockIPv6;
  n.HasPushReply = n.HasPushReply || b.HasPushReply;
  // The three fields move together, so a deadline stays with the timeout it was computed from.
  if (!pushHasAuthPending(&n)) {
    n.AuthPendingTimeout = b.AuthPendingTimeout;
    n.authPendingUntil = b.authPendingUntil;
    n.hasAuthPending = b.hasAuthPending;
  }
  // A notice says nothing about continuation, so the base's 2 must survive it. A real push reply's
  // own value stands, even 0.
  if (!newer_was_push) n.PushContinuation = b.PushContinuation;
  return newer;
}

}  // namespace tarsel::transport::openvpn
