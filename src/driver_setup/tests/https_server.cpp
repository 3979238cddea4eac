/*
 * Serves a fixed table of routes over TLS on a loopback port, one connection at a time, from a
 * single background thread. The constructor writes a new certificate and key to disk, loads them
 * into the TLS context, listens and only then starts the thread, so a caller can connect as soon
 * as it returns. After that the routes are only read, while the request count and the stop flag
 * are atomics, so the test's thread and the serving thread share them without a lock. The
 * destructor raises the flag, releases the blocking accept and joins.
 */
#include "https_server.hpp"

#include <utility>  // Boost 1.74's asio uses std::exchange without including it

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace vantorel::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// A self-signed certificate for 127.0.0.1 that is its own CA.
void make_certificate(const std::filesystem::path& cert_file, const std::filesystem::path& key_file) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  // X.509 versions count from zero, so 2 means v3, the version that allows the extensions added
  // below.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Offsets are seconds from now: valid from one hour ago, which tolerates a slightly slow clock,
  // until 24 hours ahead.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  for (auto [nid, value] :
       {std::pair{NID_subject_alt_name, "IP:127.0.0.1"}, std::pair{NID_basic_constraints, "critical,CA:TRUE"},
        std::pair{NID_key_usage, "critical,keyCertSign,digitalSignature"}}) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
  }
  // The signature covers all the fields set so far, so signing has to come after the last change.
  X509_sign(cert, key, EVP_sha256());
  FILE* out = std::fopen(cert_file.c_str(), "wb");
  PEM_write_X509(out, cert);
  std::fclose(out);
  out = std::fopen(key_file.c_str(), "wb");
  PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(out);
  X509_free(cert);
  EVP_PKEY_free(key);
}

}  // namespace

struct HttpsServer::Impl {
  std::map<std::string, Route> routes;
  asio::io_context io;
  asio::ssl::context tls{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  std::thread thread;
  std::atomic<int> requests{0};
  std::atomic<bool> stopping{false};

  void serve_one(tcp::socket socket) {
    beast::error_code ec;
    asio::ssl::stream<tcp::socket> stream(std::move(socket), tls);
    stream.handshake(asio::ssl::stream_base::server, ec);
    if (ec) return;
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    http::read(stream, buffer, request, ec);
    if (ec) return;
    // Counted once a request has been read in full and before the route look-up, so a 404 counts
    // and a failed handshake does not.
    ++requests;
    http::response<http::string_body> response;
    response.version(request.version());
    response.keep_alive(false);
    // The whole target is the key, query included: "/a?x=1" does not match a route "/a".
    auto route = routes.find(std::string(request.target()));
    if (route == routes.end()) {
      response.result(http::status::not_found);
    } else {
      response.result(static_cast<unsigned>(route->second.status));
      response.body() = route->second.body;
      if (!route->second.location.empty()) response.set(http::field::location, route->second.location);
    }
    response.prepare_payload();
    http::write(stream, response, ec);
    stream.shutdown(ec);
  }

  void run() {
    while (!stopping) {
      beast::error_code ec;
      tcp::socket socket(io);
      acceptor.accept(socket, ec);
      // The flag is checked again because the destructor's own connection ends this accept.
      // Serving it would wait for a handshake on a socket that stays open until the join returns,
      // so neither thread would finish.
      if (ec || stopping) return;
      serve_one(std::move(socket));
    }
  }
};

HttpsServer::HttpsServer(std::map<std::string, Route> routes, const std::filesystem::path& folder)
    : impl_(std::make_unique<Impl>()) {
  impl_->routes = std::move(routes);
  ca_file_ = folder / "test-ca.pem";
  const auto key_file = folder / "test-key.pem";
  make_certificate(ca_file_, key_file);
  impl_->tls.use_certificate_chain_file(ca_file_.string());
  impl_->tls.use_private_key_file(key_file.string(), asio::ssl::context::pem);
  // Port 0 lets the system pick a free one; url() reads the choice back from the acceptor.
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  impl_->thread = std::thread([this] { impl_->run(); });
}

HttpsServer::~HttpsServer() {
  impl_->stopping = true;
  // Wake the blocking accept with one connection of our own.
  beast::error_code ec;
  tcp::socket wake(impl_->io);
  wake.connect(impl_->acceptor.local_endpoint(), ec);
  impl_->thread.join();
}

std::string HttpsServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(impl_->acceptor.local_endpoint().port()) + path;
}

int HttpsServer::requests() const { return impl_->requests; }

}  // namespace vantorel::testing
