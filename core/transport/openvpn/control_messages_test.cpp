// Server text messages: splitting, session-ending messages, AUTH_PENDING and push assembly.
#include <gtest/gtest.h>

#include "transport/openvpn/control_messages.h"

namespace tarsel::transport::openvpn {
namespace {

using namespace std::chrono_literals;

// The zero byte is added explicitly because a string_view made from a literal leaves out the
// literal's terminator.
std::string Msg(std::string_view s) {
  return std::string(s) + '\0';
}

TEST(OpenVPNControlMessages, Splitting) {
  // Holds "A", an empty message and an unfinished one. It is a named string because the split
  // result only points into it.
  const std::string buffer = Msg("A") + Msg("") + "PUSH_REP";
  auto s = splitControlMessages(buffer);
  EXPECT_EQ(s.messages, (std::vector<std::string_view>{"A", ""}));
  EXPECT_EQ(s.rest, "PUSH_REP");
  auto none = splitControlMessages("no zero byte");
  EXPECT_TRUE(none.messages.empty());
  EXPECT_EQ(none.rest, "no zero byte");
  EXPECT_TRUE(splitControlMessages("").messages.empty());
}

TEST(OpenVPNControlMessages, SessionEndingMessages) {
  struct Row {
    std::string buffer;
    const char* error;  // null: none
    const Error* cause;
  };
  // The " EXIT" row expects no error because the prefix is compared before spaces are trimmed. In
  // the two rows with AUTH_FAILED that message comes last and still decides the result.
  const Row rows[] = {
      {Msg("HALT,restart"), "openvpn server terminated the control session: HALT,restart",
       &ErrServerTerminated()},
      {Msg("RESTART"), "openvpn server terminated the control session: RESTART",
       &ErrServerTerminated()},
      {Msg("INFO,x") + Msg(" EXIT"), nullptr, nullptr},
      {Msg("PUSH_REPLY,ping 1") + Msg("AUTH_FAILED,bad "),
       "openvpn authentication failed: AUTH_FAILED,bad", &ErrAuthenticationFailed()},
      {Msg("EXIT") + Msg("AUTH_FAILED"), "openvpn authentication failed: AUTH_FAILED",
       &ErrAuthenticationFailed()},
      {Msg("PUSH_REPLY,peer-id x"),
       "invalid openvpn push reply: parse pushed peer-id \"x\": invalid syntax", nullptr},
      {Msg("AUTH_PENDING,timeout 5"), nullptr, nullptr},
      {"HALT", nullptr, nullptr},  // not complete yet
  };
  for (const Row& r : rows) {
    Error err = controlMessageError(r.buffer);
    if (!r.error) {
      EXPECT_FALSE(err) << r.buffer << ": " << err.text();
      continue;
    }
    ASSERT_TRUE(err) << r.buffer;
    EXPECT_EQ(err.text(), r.error);
    // The text alone would not show that the shared error value is wrapped, so Is checks the cause
    // as well.
    if (r.cause) {
      EXPECT_TRUE(Is(err, *r.cause)) << r.buffer;
    }
  }
}

TEST(OpenVPNControlMessages, AuthPendingTimeouts) {
  struct Row {
    const char* message;
    std::chrono::seconds timeout;
  };
  // A malformed timeout leaves the default of 60, a too large one is cut to 1800, and the last
  // well-formed one wins. "timeout 5 6" has three words and is ignored.
  const Row rows[] = {
      {"AUTH_PENDING", 60s},
      {"AUTH_PENDING,timeout 0", 0s},
      {"AUTH_PENDING,timeout 1800", 1800s},
      {"AUTH_PENDING,timeout 5000", 1800s},
      {"AUTH_PENDING,timeout 99999999999999999999999", 1800s},
      {"AUTH_PENDING,timeout abc", 60s},
      {"AUTH_PENDING,timeout 5,timeout 7", 7s},
      {"AUTH_PENDING,timeout 5 6", 60s},
      {"AUTH_PENDINGtimeout 9", 9s},
  };
  for (const Row& r : rows) {
    auto got = parseAuthPendingTimeout(r.message);
    ASSERT_TRUE(got) << r.message;
    EXPECT_EQ(got->AuthPendingTimeout, r.timeout) << r.message;
    // Holds for the row with timeout 0 too, where only the flag marks the notice.
    EXPECT_TRUE(pushHasAuthPending(&*got));
    EXPECT_FALSE(got->HasPushReply);
    EXPECT_EQ(got->PeerID, 0xFFFFFFu);
  }
  EXPECT_EQ(parseAuthPendingTimeout("INFO").error().text(), "not an auth pending message");
}

TEST(OpenVPNControlMessages, AnchoringKeepsAnEarlierDeadline) {
  auto r = *parseAuthPendingTimeout("AUTH_PENDING,timeout 30");
  // A fixed point away from zero, since a zero deadline means not anchored.
  const auto anchor = std::chrono::steady_clock::time_point(std::chrono::hours(1000));
  anchorAuthPendingDeadline(&r, anchor);
  EXPECT_EQ(r.authPendingUntil, anchor + 30s);
  // Anchoring again an hour later must not move the deadline.
  anchorAuthPendingDeadline(&r, anchor + 1h);
  EXPECT_EQ(r.authPendingUntil, anchor + 30s);
  PushReply plain;
  anchorAuthPendingDeadline(&plain, anchor);
  EXPECT_EQ(plain.authPendingUntil, std::chrono::steady_clock::time_point{});
}

TEST(OpenVPNControlMessages, TakingPushReplies) {
  const std::string first =
      Msg("PUSH_REPLY,ifconfig 10.8.0.2 255.255.255.0,route 10.1.0.0 "
          "255.255.0.0,peer-id 3,push-continuation 2");
  // Repeats the first piece's route, so the merged list must hold two routes and not three. The
  // cipher comes only from this piece and the peer id only from the first.
  const std::string second =
      Msg("PUSH_REPLY,route 10.1.0.0 255.255.0.0,route 10.2.0.0 "
          "255.255.0.0,cipher AES-256-GCM,push-continuation 1");
  const std::string both = first + second + "PUSH_REP";
  auto whole = takePushReply(both);
  ASSERT_TRUE(whole.complete);
  EXPECT_EQ(whole.rest, "PUSH_REP");
  ASSERT_EQ(whole.reply->Routes.size(), 2u);
  // Routes of the earlier piece stay in front, so the new one is at index 1.
  EXPECT_EQ(whole.reply->Routes[1].String(), "10.2.0.0/16");
  EXPECT_EQ(whole.reply->PeerID, 3u);
  EXPECT_EQ(whole.reply->Cipher, "AES-256-GCM");
  EXPECT_EQ(whole.reply->Prefixes.size(), 1u);

  auto partial = takePushReply(first);
  // The piece asks for a continuation, so its reply is returned but not yet complete.
  EXPECT_FALSE(partial.complete);
  ASSERT_TRUE(partial.reply);
  EXPECT_EQ(partial.reply->PushContinuation, 2);

  const std::string rejected = Msg("PUSH_REPLY,ping 1") + Msg("AUTH_FAILED");
  auto failed = takePushReply(rejected);
  // The push reply before AUTH_FAILED is valid on its own, yet it must not reach the caller.
  EXPECT_FALSE(failed.complete);
  EXPECT_FALSE(failed.reply);

  auto nothing = takePushReply("PUSH_REPLY,no zero yet");
  EXPECT_FALSE(nothing.reply);
  EXPECT_EQ(nothing.rest, "PUSH_REPLY,no zero yet");

  const std::string notice_first = Msg("AUTH_PENDING,timeout 10") + Msg("PUSH_REPLY,peer-id 1");
  auto pending = takePushReply(notice_first);
  ASSERT_TRUE(pending.complete);
  // The push reply that came later carries no timeout, so the one from the notice is kept.
  EXPECT_EQ(pending.reply->AuthPendingTimeout, 10s);
  EXPECT_EQ(pending.reply->PeerID, 1u);
}

TEST(OpenVPNControlMessages, MergingANoticeKeepsTheReply) {
  // parsePushReplyInner takes a single message, so there is no zero byte at the end.
  auto base = *parsePushReplyInner(
      "PUSH_REPLY,ifconfig 10.8.0.2 255.255.255.0,peer-id 4,cipher AES-256-GCM,auth-token t,"
      "push-continuation 2");
  auto notice = *parseAuthPendingTimeout("AUTH_PENDING,timeout 20");
  // The notice is the newer side here, and its unset fields must not erase what the push reply
  // brought.
  auto merged = mergePushReply(base, notice);
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->Prefixes.size(), 1u);
  EXPECT_EQ(merged->PeerID, 4u);
  EXPECT_EQ(merged->Cipher, "AES-256-GCM");
  EXPECT_EQ(merged->AuthTokenPass, "t");
  // Had the notice's own value replaced the 2, the missing piece would no longer be waited for.
  EXPECT_EQ(merged->PushContinuation, 2);
  EXPECT_EQ(merged->AuthPendingTimeout, 20s);
  // Raw is not merged: the result keeps the newer side's, and the notice has none.
  EXPECT_TRUE(merged->Raw.empty());
  EXPECT_TRUE(merged->HasPushReply);

  auto later = *parsePushReplyInner("PUSH_REPLY,ping 1");
  auto kept = mergePushReply(merged, later);
  EXPECT_EQ(kept->PeerID, 4u);
  EXPECT_EQ(kept->AuthPendingTimeout, 20s);
  // This newer side is a real push reply without a continuation, so its 0 replaces the 2 and ends
  // the sequence.
  EXPECT_EQ(kept->PushContinuation, 0);
  EXPECT_FALSE(mergePushReply(std::nullopt, std::nullopt));
}

}  // namespace
}  // namespace tarsel::transport::openvpn
