// The carrier plan without a site: weighted branches against fixed draws, the request a step
// builds, a step's least duration, and whole plans on a recording transport (running out,
// looping until recalled, a failing step). Then the HTTP/1.1 transport's bytes on a loopback
// pair, and the plan's header fields that would break a request refused.
#include "transport/tlsmirror/traffic_generator.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "common/net/conn/errors.h"
#include "common/net/conn/run_for_test.h"
#include "component/http/settings.h"

namespace tarsel::transport::tlsmirror {
namespace {

TrafficStep StepTo(std::vector<TrafficTransferCandidate> next, std::string path = "/") {
  TrafficStep step;
  step.host = "site.test";
  step.path = std::move(path);
  step.next_step = std::move(next);
  return step;
}

TEST(TLSMirrorTrafficPlan, WeightDraws) {
  struct Case {
    const char* name;
    std::vector<TrafficTransferCandidate> candidates;
    uint32_t draw;
    int64_t next;
    uint32_t total;
  };
  const Case cases[] = {
      {"no candidates: the following step", {}, 0, 3, 0},
      {"one candidate loops", {{1, 0}}, 0, 0, 1},
      {"weight 5 loops the same", {{5, 0}}, 4, 0, 5},
      {"3:1, draw 0", {{3, 4}, {1, 0}}, 0, 4, 4},
      {"3:1, draw 2", {{3, 4}, {1, 0}}, 2, 4, 4},
      {"3:1, draw 3", {{3, 4}, {1, 0}}, 3, 0, 4},
      {"weight 0 is never chosen", {{0, 7}, {2, 5}}, 0, 5, 2},
      {"a negative weight shifts the walk", {{-1, 5}, {2, 6}}, 0, 6, 1},
      {"negative after positive", {{5, 1}, {-3, 2}}, 1, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t seen_total = 0;
    auto next = ChooseNextTrafficStep(2, StepTo(c.candidates), [&](uint32_t total) {
      seen_total = total;
      return Result<uint32_t>(c.draw);
    });
    ASSERT_TRUE(next.ok()) << next.error().text();
    EXPECT_EQ(*next, c.next);
    EXPECT_EQ(seen_total, c.total);
  }
  const std::pair<std::vector<TrafficTransferCandidate>, std::string> refused[] = {
      {{{0, 1}}, "tlsmirror: invalid next-step weight total 0"},
      {{{-5, 1}}, "tlsmirror: invalid next-step weight total -5"},
      // The sum is a 32-bit number, as the weights are.
      {{{2147483647, 1}, {1, 0}}, "tlsmirror: invalid next-step weight total -2147483648"},
  };
  for (const auto& [candidates, error] : refused) {
    EXPECT_EQ(ChooseNextTrafficStep(0, StepTo(candidates)).error().text(), error);
  }
  // The real source stays below the total.
  for (int i = 0; i < 100; ++i) {
    auto r = DrawUniform(4);
    ASSERT_TRUE(r.ok());
    EXPECT_LT(*r, 4u);
  }
}

TEST(TLSMirrorTrafficPlan, StepRequest) {
  TrafficStep step;
  step.host = "site.test:8443";
  step.method = "POST";
  step.headers = {{"x-custom-HEADER", "one", {"two", "three"}},
                  {"", "nameless", {}},
                  {"accept", "", {"text/html"}}};
  const TrafficRequest r = TrafficStepRequest(step);
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.scheme, "https");
  EXPECT_EQ(r.host, "site.test");
  EXPECT_EQ(r.path, "/");
  const std::vector<std::pair<std::string, std::string>> fields = {{"X-Custom-Header", "one"},
                                                                   {"X-Custom-Header", "two"},
                                                                   {"X-Custom-Header", "three"},
                                                                   {"Accept", "text/html"}};
  EXPECT_EQ(r.fields, fields);
  for (const auto& [host, want] : std::vector<std::pair<std::string, std::string>>{
           {"[::1]:443", "::1"}, {"site.test", "site.test"}, {"::1", "::1"}}) {
    step.host = host;
    EXPECT_EQ(TrafficStepRequest(step).host, want);
  }
}

// Answers every request at once with an empty body, records its path, and fails the paths
// named `failing`.
class RecordingTransport final : public TrafficTransport {
 public:
  class Empty final : public TrafficResponse {
   public:
    Empty() { status_ = 200; }
    conn::Task<conn::IoResult> Read(std::span<uint8_t>) override {
      co_return conn::IoResult{0, conn::kEOF};
    }
    void Close() override {}
  };

  conn::Task<Result<TrafficResponsePtr>> RoundTrip(TrafficRequest request) override {
    paths.push_back(request.path);
    if (request.path == failing) co_return Error::New("step refused by the test");
    co_return TrafficResponsePtr(std::make_shared<Empty>());
  }
  void Close() override { closed = true; }

  std::vector<std::string> paths;
  std::string failing = "/fail";
  bool closed = false;
};

struct PlanOutcome {
  TrafficPlanEnd end = TrafficPlanEnd::kCarrierClosed;
  std::string failure;
  std::vector<std::string> paths;
  bool closed = false;
  int ready = 0;
  std::vector<std::chrono::milliseconds> waits;
};

PlanOutcome RunPlan(const TrafficGenerator& plan, size_t recall_after_requests) {
  boost::asio::io_context ioc;
  auto transport = std::make_shared<RecordingTransport>();
  PlanOutcome out;
  TrafficPlanRun run;
  run.ready = [&out] { ++out.ready; };
  run.recalled = [&] { return transport->paths.size() >= recall_after_requests; };
  run.wait = [&out](conn::Deadline until) -> conn::Task<Error> {
    out.waits.push_back(
        std::chrono::duration_cast<std::chrono::milliseconds>(until - conn::Clock::now()));
    co_return Error();
  };
  run.draw = [](uint32_t) { return Result<uint32_t>(0); };
  Error failure;
  out.end = common::net::conn::RunTask(
      ioc, RunTrafficPlan(transport, "http/1.1", plan, std::move(run), &failure));
  out.failure = failure.text();
  out.paths = transport->paths;
  out.closed = transport->closed;
  return out;
}

TEST(TLSMirrorTrafficPlan, PlansRunOutLoopOrStopAtAFailingStep) {
  TrafficGenerator straight{{StepTo({}, "/a"), StepTo({}, "/b")}};
  straight.steps[0].connection_ready = true;
  PlanOutcome o = RunPlan(straight, 100);
  EXPECT_EQ(o.paths, (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(o.end, TrafficPlanEnd::kCarrierClosed);
  EXPECT_TRUE(o.closed);
  EXPECT_EQ(o.ready, 1);

  // Two steps, the second branching back: runs until the hidden connection is recalled, the
  // ready step firing once.
  TrafficGenerator looping{{StepTo({}, "/a"), StepTo({{1, 0}}, "/b")}};
  looping.steps[0].connection_ready = true;
  o = RunPlan(looping, 5);
  EXPECT_EQ(o.paths, (std::vector<std::string>{"/a", "/b", "/a", "/b", "/a"}));
  EXPECT_EQ(o.end, TrafficPlanEnd::kCarrierClosed);
  EXPECT_TRUE(o.closed);
  EXPECT_EQ(o.ready, 1);

  // A failing request or a broken branch ends the plan and leaves the carrier open.
  TrafficGenerator failing{{StepTo({}, "/a"), StepTo({}, "/fail"), StepTo({}, "/never")}};
  o = RunPlan(failing, 100);
  EXPECT_EQ(o.paths, (std::vector<std::string>{"/a", "/fail"}));
  EXPECT_EQ(o.end, TrafficPlanEnd::kStepFailed);
  EXPECT_EQ(o.failure, "step refused by the test");
  EXPECT_FALSE(o.closed);
  TrafficGenerator broken{{StepTo({{0, 0}}, "/a"), StepTo({}, "/never")}};
  o = RunPlan(broken, 100);
  EXPECT_EQ(o.paths, (std::vector<std::string>{"/a"}));
  EXPECT_EQ(o.failure, "tlsmirror: invalid next-step weight total 0");
  EXPECT_FALSE(o.closed);

  // A branch out of range closes the carrier.
  TrafficGenerator away{{StepTo({{1, 9}}, "/a")}};
  o = RunPlan(away, 100);
  EXPECT_EQ(o.paths, (std::vector<std::string>{"/a"}));
  EXPECT_TRUE(o.closed);
}

TEST(TLSMirrorTrafficPlan, StepWaitsForTheRestOfItsLeastDuration) {
  struct Case {
    const char* name;
    uint64_t base_ms;
    bool waits;
  };
  const Case cases[] = {{"no least duration", 0, false}, {"5 s", 5000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrafficStep step = StepTo({}, "/a");
    step.wait_time.base_nanoseconds = c.base_ms * 1000000;
    TrafficGenerator plan{{step}};
    const PlanOutcome o = RunPlan(plan, 100);
    ASSERT_EQ(o.waits.size(), c.waits ? 1u : 0u);
    if (c.waits) {
      // Counted from the request: all of it is left after an answer that came at once.
      EXPECT_NEAR(double(o.waits[0].count()), double(c.base_ms), 100.0);
    }
  }
}

TEST(TLSMirrorTrafficTransport, HTTP1OnAStreamAndRefusedFields) {
  EXPECT_EQ(NewTrafficTransport(nullptr, "h3").error().text(),
            "tlsmirror: unknown carrier ALPN \"h3\"");
  boost::asio::io_context ioc;
  struct Seen {
    std::string request;
    std::string body;
    int status = 0;
    std::string refused;
  };
  const Seen seen = common::net::conn::RunTask(ioc, []() -> conn::Task<Seen> {
    Seen out;
    auto [client, server] = co_await common::net::conn::TcpPair();
    auto transport = NewTrafficTransport(client, "http/1.1");
    EXPECT_TRUE(transport.ok());
    TrafficStep step = StepTo({}, "/page?q=1");
    step.headers = {{"accept", "text/html", {}}};
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc";
    boost::asio::co_spawn(
        server->get_executor(),
        [server = server, answer, &out]() -> conn::Task<void> {
          std::vector<uint8_t> buffer(4096);
          while (out.request.find("\r\n\r\n") == std::string::npos) {
            const conn::IoResult r = co_await server->Read(buffer);
            out.request.append(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(r.n));
            if (r.err) co_return;
          }
          (void)co_await server->Write(AsBytes(answer));
        },
        boost::asio::detached);
    auto response = co_await (*transport)->RoundTrip(TrafficStepRequest(step));
    EXPECT_TRUE(response.ok());
    if (!response.ok()) co_return out;
    out.status = (*response)->Status();
    auto body = co_await ReadWholeBody(**response, 100);
    out.body = body.value_or("");
    step.headers = {{"x-evil", "a\r\nInjected: yes", {}}};
    auto refused = co_await (*transport)->RoundTrip(TrafficStepRequest(step));
    out.refused = refused.error().text();
    co_return out;
  }());
  EXPECT_EQ(seen.request,
            "GET /page?q=1 HTTP/1.1\r\nHost: site.test\r\nAccept: text/html\r\n"
            "User-Agent: " +
                component::http::UA() + "\r\n\r\n");
  EXPECT_EQ(seen.status, 200);
  EXPECT_EQ(seen.body, "abc");
  EXPECT_EQ(seen.refused, "tlsmirror: invalid carrier header field \"X-Evil\"");
}

}  // namespace
}  // namespace tarsel::transport::tlsmirror
