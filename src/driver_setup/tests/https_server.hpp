// A local https server for download tests: 127.0.0.1 on a free port, with a certificate made at
// start for 127.0.0.1 and signed by itself, which tests hand to the client as its CA.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace vantorel::testing {

struct Route {
  int status = 200;
  std::string body;
  std::string location;  // a redirect's target
};

class HttpsServer {
 public:
  // Writes the certificate and key into `folder`.
  HttpsServer(std::map<std::string, Route> routes, const std::filesystem::path& folder);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  std::string url(const std::string& path) const;
  const std::filesystem::path& ca_file() const { return ca_file_; }
  int requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::filesystem::path ca_file_;
};

}  // namespace vantorel::testing
