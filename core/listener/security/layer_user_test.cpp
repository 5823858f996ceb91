// The inbound user a camouflage layer reports, found through the layers stacked above it.
#include "listener/security/layer_user.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "common/net/deadline/pipe.h"
#include "constant/metadata.h"

namespace tarsel::listener::security {
namespace {

namespace conn = common::net::conn;

// A pass-through layer; with a user it stands for a layer that authenticated one.
class UserLayer : public conn::Conn, public AuthenticatedUser {
 public:
  UserLayer(conn::ConnPtr inner, std::string user)
      : inner_(std::move(inner)), user_(std::move(user)) {}
  std::string User() const override { return user_; }
  conn::Executor get_executor() override { return inner_->get_executor(); }
  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override { return inner_->Read(p); }
  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p) override { return inner_->Write(p); }
  Error Close() override { return inner_->Close(); }
  conn::Addr LocalAddr() override { return inner_->LocalAddr(); }
  conn::Addr RemoteAddr() override { return inner_->RemoteAddr(); }
  Error SetReadDeadline(conn::Deadline t) override { return inner_->SetReadDeadline(t); }
  Error SetWriteDeadline(conn::Deadline t) override { return inner_->SetWriteDeadline(t); }
  conn::Conn* Upstream() override { return inner_.get(); }

 private:
  conn::ConnPtr inner_;
  std::string user_;
};

TEST(LayerUserTest, OutermostNamedUserBecomesTheInboundUser) {
  boost::asio::io_context ioc;
  auto raw = common::net::deadline::Pipe(ioc.get_executor()).first;
  struct Case {
    const char* name;
    std::vector<std::string> layers;  // innermost first; "" authenticates nobody
    std::optional<std::string> user;
  };
  const std::vector<Case> cases = {
      {"bare stream", {}, std::nullopt},
      {"layer without a user", {""}, std::nullopt},
      {"user below another layer", {"alice", ""}, "alice"},
      {"outer user first", {"alice", "bob"}, "bob"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    conn::ConnPtr stream = raw;
    for (const auto& user : c.layers)
      stream = std::make_shared<UserLayer>(stream, user);
    EXPECT_EQ(UserFromConn(*stream), c.user);
    constant::Metadata m;
    for (const auto& add : InUserAdditions(*stream))
      add(m);
    EXPECT_EQ(m.InUser, c.user.value_or(""));
  }
}

}  // namespace
}  // namespace tarsel::listener::security
