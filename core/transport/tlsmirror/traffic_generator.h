#pragma once
// The carrier plan of a TLSMirror client: ordinary web requests on the real TLS session, with
// their timing and weighted branches, so that the session looks used and keeps flowing.
#include <functional>
#include <optional>
#include <string>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "transport/tlsmirror/config.h"
#include "transport/tlsmirror/traffic_transport.h"

namespace tarsel::transport::tlsmirror {

// A number drawn uniformly from [0, total).
using WeightDraw = std::function<Result<uint32_t>(uint32_t total)>;
// The cryptographic random source.
Result<uint32_t> DrawUniform(uint32_t total);

// The step after `current`: the candidate whose share of the running weight total holds the
// draw, or the following step without candidates (or when negative weights leave the draw
// unclaimed). "tlsmirror: invalid next-step weight total %d" for a total of 0 or less.
Result<int64_t> ChooseNextTrafficStep(int64_t current, const TrafficStep& step,
                                      const WeightDraw& draw = DrawUniform);

// The request a step sends: "https://" host and path, the headers under their canonical names.
TrafficRequest TrafficStepRequest(const TrafficStep& step);

// Waits until `until` unless the hidden connection ends first (its error then).
using TrafficWait = std::function<conn::Task<Error>(conn::Deadline until)>;

// One step: the request, its body read to the end (over HTTP/2 in a task of its own when the
// step says not to wait), then the rest of the step's least duration.
conn::Task<Error> RunTrafficStep(TrafficTransportPtr transport, std::string alpn,
                                 const TrafficStep& step, const TrafficWait& wait);

// Why the plan ended: the carrier was closed (the plan ran out or was recalled), or a step
// failed and left the carrier open.
enum class TrafficPlanEnd { kCarrierClosed, kStepFailed };

struct TrafficPlanRun {
  std::function<void()> ready;
  // True once the hidden connection was closed or ended.
  std::function<bool()> recalled;
  TrafficWait wait;
  WeightDraw draw = DrawUniform;
};

// Runs the plan on the transport from step 0. The transport is closed unless a step fails.
conn::Task<TrafficPlanEnd> RunTrafficPlan(TrafficTransportPtr transport, std::string alpn,
                                          const TrafficGenerator& plan, TrafficPlanRun run,
                                          Error* failure = nullptr);

}  // namespace tarsel::transport::tlsmirror
