#pragma once
// What a Hysteria2 server answers to everyone who does not authenticate: files beneath a
// directory ("file://"), or the answers of an upstream web site ("http://", "https://") fetched
// through the tunnel with its certificate verified.
#include <functional>
#include <memory>
#include <string>

#include "constant/tunnel.h"
#include "transport/hysteria2/server.h"

namespace tarsel::listener::hysteria2 {

using Masquerade = std::function<common::net::conn::Task<transport::hysteria2::HttpAnswer>(
    transport::hysteria2::HttpRequest)>;

// Fails with "parse masquerade URL: <cause>", "unknown masquerade URL scheme: <scheme>", or,
// for "file", when the directory is not a safe path.
Result<Masquerade> NewMasquerade(const std::string& url, std::shared_ptr<constant::Tunnel> tunnel);

// The file beneath `root` a request path names: none for a path that leaves the root (by ".."
// or through a symbolic link), a missing file, or anything but a regular file.
std::optional<std::string> MasqueradeFilePath(const std::string& root,
                                              const std::string& request_path);

}  // namespace tarsel::listener::hysteria2
