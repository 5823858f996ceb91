#pragma once
// The settings a TLSMirror client or listener is configured with ("tlsmirror-opts" of a proxy,
// "tlsmirror-config" of a listener).
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "constant/context_fwd.h"

namespace tarsel::transport::tlsmirror {

// A delay of `base_nanoseconds` plus a uniformly random part below the multiplier.
struct TimeSpec {
  uint64_t base_nanoseconds = 0;
  uint64_t uniform_random_multiplier_nanoseconds = 0;

  // Draws afresh on every call.
  std::chrono::nanoseconds Duration() const;
};

// "connection-enrolment": its presence switches enrollment on; a non-empty egress name makes
// the control connection refuse a TLSMirror dial to this same server (loopback protection).
struct ConnectionEnrolment {
  std::string primary_ingress_outbound;
  std::string primary_egress_outbound;
};

// One header of a carrier request: `value` (when set) and then every entry of `values`.
struct TrafficHeader {
  std::string name;
  std::string value;
  std::vector<std::string> values;
};

// A weighted branch to the step at `goto_location`.
struct TrafficTransferCandidate {
  int32_t weight = 0;
  int64_t goto_location = 0;
};

// One request of the carrier plan and what follows it.
struct TrafficStep {
  std::string name;
  std::string host;
  std::string path;
  std::string method;
  std::vector<TrafficHeader> headers;
  std::vector<TrafficTransferCandidate> next_step;
  bool connection_ready = false;
  bool connection_recall_exit = false;
  // The least duration of the step, counted from its request.
  TimeSpec wait_time;
  bool h2_do_not_wait_for_download_finish = false;
};

struct TrafficGenerator {
  std::vector<TrafficStep> steps;
};

// What a control connection's dial tells the TLSMirror dial it reaches: never dial this
// server identifier when `refuse_loopback` holds, and do not enrol again.
struct DialMarks {
  std::optional<std::array<uint8_t, 16>> loopback_identifier;
  bool refuse_loopback = false;
  bool enrollment_bypassed = false;
};

// Opens the control connection of enrollment ("tcp", "host:80"), through the same outbound as
// the hidden connection it confirms.
using EnrollmentDialer = std::function<common::net::conn::Task<Result<common::net::conn::ConnPtr>>(
    context::ContextPtr ctx, std::string network, std::string address, DialMarks marks)>;

struct Config {
  std::string primary_key;
  std::vector<uint16_t> explicit_nonce_cipher_suites;
  TimeSpec defer_instance_derived_write;
  bool transport_layer_padding = false;
  bool sequence_watermarking_enabled = false;
  std::optional<ConnectionEnrolment> connection_enrolment;
  // Client only: the plan of requests the real session carries; none drains it.
  std::optional<TrafficGenerator> embedded_traffic_generator;
  // Client only: the dialer of the enrollment control connection, and the marks of the dial
  // this configuration serves (set on a control connection's own dial).
  EnrollmentDialer enrollment_dialer;
  DialMarks marks;
};

}  // namespace tarsel::transport::tlsmirror
