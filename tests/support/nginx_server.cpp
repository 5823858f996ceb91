/*
 * Composes an nginx configuration from the options, writes it to the object's own directory and
 * starts nginx on it. The constructor does not wait for the server, so a test calls Ready() before
 * its first request.
 */
#include "support/nginx_server.h"
#include "support/ports.h"

namespace nerovik::testing {

NginxServer::NginxServer(NginxOptions options) : host_(options.host), port_(FreePort()) {
  // A certificate without a key, or the reverse, leaves TLS off and tls_port_ at 0, which Ready()
  // reads as no second port.
  const bool tls = !options.certificate.empty() && !options.key.empty();
  if (tls) tls_port_ = FreePort();
  const std::string& d = dir_.Path();
  // With no daemon and no master, the started process itself holds the listening sockets, which
  // WaitListening looks for under that one pid.
  std::string conf = "daemon off; master_process off; pid " + d + "/nginx.pid; error_log " + d +
                     "/error.log;\nevents {" + options.events + "}\nhttp {\n access_log " +
                     (options.access_log ? d + "/access.log" : std::string("off")) +
                     ";\n client_body_temp_path " + d + ";\n proxy_temp_path " + d +
                     ";\n fastcgi_temp_path " + d + ";\n uwsgi_temp_path " + d +
                     ";\n scgi_temp_path " + d + ";\n" + options.http + "\n server {\n  listen " +
                     host_ + ":" + std::to_string(port_) + ";\n";
  if (tls) {
    conf += "  listen " + host_ + ":" + std::to_string(tls_port_) +
            (options.http2 ? " ssl http2" : " ssl") + ";\n  ssl_certificate " +
            options.certificate + ";\n  ssl_certificate_key " + options.key + ";\n";
  }
  if (!options.root.empty()) conf += "  root " + options.root + ";\n";
  conf += options.locations + "\n }\n}\n";
  // -e: nginx opens its built-in error log before it reads the configuration.
  process_ =
      PeerProcess({"nginx", "-p", d, "-e", d + "/error.log", "-c", dir_.Write("nginx.conf", conf)},
                  {.log_file = d + "/nginx.out", .env = {}});
}

// Each wait has its own default limit of 20 seconds and ends early if nginx exits.
bool NginxServer::Ready() {
  if (!process_.WaitListening(port_)) return false;
  return tls_port_ == 0 || process_.WaitListening(tls_port_);
}

std::string NginxServer::Url(const std::string& path) const {
  return "http://" + host_ + ":" + std::to_string(port_) + path;
}

// nginx.out holds what nginx printed itself, which can explain a failed start; it follows
// error.log whatever the times of the messages.
std::string NginxServer::ErrorLog() const {
  std::string text;
  for (const char* name : {"error.log", "nginx.out"})
    text += dir_.Read(name);
  return text;
}

std::string NginxServer::AccessLog() const {
  return dir_.Read("access.log");
}

}  // namespace nerovik::testing
