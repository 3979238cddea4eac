// The HTTP messages the loopback host reads and writes, the names it reads them with, and its log
// target.
#pragma once

#include "shell/json.hpp"
#include "shell/log.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http.hpp>
#include <boost/optional.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace shell::loopback {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// A body that refers to bytes held elsewhere: an asset's, which the table keeps for the whole run
// (no owner), or a text made for one answer (its owner). Answers that wait to be sent, unread by
// their client, then hold no copy of the file each.
struct SharedBody {
  struct value_type {
    std::shared_ptr<const std::string> owner;
    std::string_view bytes;
  };
  static std::uint64_t size(const value_type& body) { return body.bytes.size(); }

  class writer {
   public:
    using const_buffers_type = net::const_buffer;
    template <bool isRequest, class Fields>
    writer(const http::header<isRequest, Fields>&, const value_type& body) : body_(body) {}
    void init(beast::error_code& ec) { ec = {}; }
    boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
      ec = {};
      if (sent_) return boost::none;
      sent_ = true;
      return std::pair{const_buffers_type(body_.bytes.data(), body_.bytes.size()), false};
    }

   private:
    const value_type& body_;
    bool sent_ = false;
  };
};
using SharedResponse = http::response<SharedBody>;

inline constexpr log::Target kLog{"shell::loopback"};

// A JSON answer in the request's version and keep-alive, never kept by a cache.
Response text_response(const Request& req, http::status status, const json& body);

// `res` with its body handed to a SharedBody that owns it.
SharedResponse shared(Response&& res);

}  // namespace shell::loopback
