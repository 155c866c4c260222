// The WebSocket hub: the browsers whose handshake completed, the broadcast
// queue the poller fills, and the broadcaster that hands every queued
// message to each browser.
//
// One thread runs everything, so the set needs no lock. Each message is
// framed once and the same bytes go to every session, written at once where
// the socket takes them (by the worker pool when there are many sessions). Each session owns a
// bounded outgoing queue and a single writer for what the socket does not take (ws_session.hpp), so
// a slow or stalled browser only ever delays itself. The hub refers to live sessions only: a
// session joins after its handshake and leaves when it ends or is dropped.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "veyra/console/console_log.hpp"
#include "veyra/worker_pool.hpp"
#include "veyra/ws/broadcast.hpp"
#include "veyra/ws/frames.hpp"

namespace vorlo::veyra {

struct HubLimits {
  // A session with this many messages waiting to be written is dropped.
  std::size_t maxQueued = 1024;
  std::chrono::steady_clock::duration writeTimeout = std::chrono::seconds(10);
  // Larger incoming messages close the connection with status 1009.
  std::size_t maxIncoming = 64 * 1024;
  // From this many sessions on, a broadcast's sends are spread over the
  // worker pool (send_round.hpp).
  std::size_t parallelFrom = 256;
  // The kernel's send buffer of each WebSocket socket: small enough that a
  // browser that stops reading stalls a write soon and is dropped, instead
  // of pinning megabytes of kernel memory. 0: the system's own sizing.
  int sendBuffer = 256 * 1024;
  // Fragmented incoming messages: at most this many frames (then 1009) and
  // this long (then 1008).
  FrameLimits frames = {};
  // How often RunPings pings every session; one that sent nothing since the
  // last two pings is closed.
  std::chrono::steady_clock::duration pingEvery = std::chrono::seconds(30);
};

class WsSession;

class Hub {
 public:
  // `log` and `workers` must outlive the hub. The broadcast queue's waits
  // run on `ex`. Without workers every send is made on `ex`.
  Hub(boost::asio::any_io_executor ex, ConsoleLog& log, HubLimits limits = {},
      WorkerPool* workers = nullptr);
  ~Hub();
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  const HubLimits& limits() const { return limits_; }
  const ConsoleLog& log() const { return log_; }

  // The sessions that joined and have not left.
  const std::set<WsSession*>& wsClients() const { return wsClients_; }
  void Join(WsSession& session);
  void Leave(WsSession& session);

  // While suspended (the daemon behind the hub is gone) every session is
  // closed and new ones are refused with `why`, so that pages reconnect,
  // and reload, once it is back.
  void Suspend(std::string why);
  void Resume() { suspended_.clear(); }
  const std::string& suspended() const { return suspended_; }

  // For hubs that share the server's WebSocket sessions with others: each
  // takes at most an equal part of them, `sharers()` being how many share.
  void ShareSessions(std::function<std::size_t()> sharers) { sharers_ = std::move(sharers); }
  // The sessions this hub may hold out of `total`.
  std::size_t SessionShare(std::size_t total) const;

  // Frames `message` once and sends it to every joined session; a session
  // whose send fails or whose queue overflows is dropped on the way.
  // Returns once every session has it sent or queued.
  boost::asio::awaitable<void> Broadcast(const WsMessage& message);

  // The broadcaster: broadcasts each message taken from wsBroadcast, in
  // order. Returns when the queue is closed.
  boost::asio::awaitable<void> Run();
  // The keep-alive: every pingEvery, each session's Tick. Returns when the
  // queue is closed.
  boost::asio::awaitable<void> RunPings();

  // The queue between the poller and the broadcaster.
  BroadcastChannel wsBroadcast;

 private:
  boost::asio::awaitable<void> sendInParallel(const WsFrame& frame);

  ConsoleLog& log_;
  HubLimits limits_;
  WorkerPool* workers_;
  std::set<WsSession*> wsClients_;
  std::string suspended_;
  std::function<std::size_t()> sharers_;
};

}  // namespace vorlo::veyra
