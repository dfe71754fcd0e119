// The connection a handler takes over by setting Response::upgrade: the WebSocket
// transport performs its handshake on it (websocket::stream::async_accept(request), or
// a handshake of its own written to `stream`) and then owns it. Unlike the other HTTP
// headers this one includes Beast, so only code that upgrades connections includes it.
#ifndef ATT_PKG_HTTP_UPGRADE_H_
#define ATT_PKG_HTTP_UPGRADE_H_

#include <boost/asio/any_io_executor.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <utility>

#include "pkg/context/context.h"

namespace att::http {

// The upgrade function is called on the connection's strand (an I/O thread): it must not
// block, only start asynchronous work on `stream` and return.
class UpgradedConnection {
 public:
  UpgradedConnection(boost::beast::tcp_stream stream,
                     boost::beast::http::request<boost::beast::http::string_body> request,
                     boost::beast::flat_buffer buffer, ContextPtr context,
                     std::function<void()> cancel, ContextPtr shutdown, std::string remote_addr)
      : stream(std::move(stream)),
        request(std::move(request)),
        buffer(std::move(buffer)),
        context(std::move(context)),
        shutdown(std::move(shutdown)),
        remote_addr(std::move(remote_addr)),
        cancel_(std::move(cancel)) {}
  // Cancels `context`: keep this object for as long as the connection is in use.
  ~UpgradedConnection() {
    if (cancel_) cancel_();
  }
  UpgradedConnection(const UpgradedConnection&) = delete;
  UpgradedConnection& operator=(const UpgradedConnection&) = delete;

  // Runs on a strand of the server's io_context; every operation on it must run there.
  boost::asio::any_io_executor executor() { return stream.get_executor(); }

  // The socket, with no timeouts set.
  boost::beast::tcp_stream stream;
  // The request as received (method, target, fields, body).
  boost::beast::http::request<boost::beast::http::string_body> request;
  // Bytes the client sent after the request; read these before the socket.
  boost::beast::flat_buffer buffer;
  // The request's context (with whatever middleware attached); cancelled when this
  // object is destroyed.
  ContextPtr context;
  // Cancelled when the server begins to stop: close the connection politely then.
  ContextPtr shutdown;
  // "ip:port" of the peer.
  std::string remote_addr;
  // Filled by the server, for the connection's access entry (access.h): the upgrade
  // request's id (its sane X-Request-Id, else a generated one) and when the first byte of
  // its head was read.
  std::string request_id;
  std::chrono::steady_clock::time_point read_start;
  // Keeps the server's io_context alive for as long as a copy exists: Server::Stop waits
  // (within its grace period) until every copy is gone. Work that runs elsewhere (the work
  // pool) and still touches this connection's executor keeps a copy until it is done.
  std::shared_ptr<void> io_hold;
  // Filled by the server. The transport calls it once it owns the connection, handing over a
  // function the server may call from any thread (also after the connection ended: the transport
  // makes that safe, e.g. through a weak_ptr) when it runs short of connections or descriptors;
  // the function returns true when it closes the connection because it is idle (a WebSocket
  // connection that never initialised). The server asks the oldest connections first, stops at
  // the first that says true, and does not ask a connection again once it said false.
  std::function<void(std::function<bool()> shed)> set_shed;

 private:
  std::function<void()> cancel_;
};

}  // namespace att::http

#endif  // ATT_PKG_HTTP_UPGRADE_H_
