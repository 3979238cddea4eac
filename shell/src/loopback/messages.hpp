// The HTTP messages the loopback host reads and writes, the names it reads them with, and its log
// target.
#pragma once

#include "shell/json.hpp"
#include "shell/log.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http.hpp>

namespace shell::loopback {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

inline constexpr log::Target kLog{"shell::loopback"};

// A JSON answer in the request's version and keep-alive, never kept by a cache.
Response text_response(const Request& req, http::status status, const json& body);

}  // namespace shell::loopback
