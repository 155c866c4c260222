#include "rpc/unix_client.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <ranges>
#include <vector>

#include <fmt/core.h>

#include "utils/path.hpp"

namespace vorlo::rpc {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using UnixSocket = asio::local::stream_protocol::socket;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

constexpr size_t kMinRead = 64 * 1024;
// Replies this long take a third of a second and more to parse (a list of
// 100,000 issues): long enough to stall every other task on the caller's
// loop, so they are parsed on a worker thread instead.
constexpr size_t kParseAsideBytes = size_t{32} << 20;

// The text stays put meanwhile: the exchange holds its turn, so nothing
// else reads into the buffer until the parse is done.
awaitable<Result<Response>> parseAside(asio::any_io_executor on, std::string_view text,
                                       size_t readable) {
  auto parse = [text, readable]() -> awaitable<Result<Response>> {
    co_return ParseResponse(text, readable);
  };
  auto parsed = asio::co_spawn(std::move(on), parse, asio::use_awaitable);
  auto resp = co_await std::move(parsed);
  co_return resp;
}
// Above this a drained buffer is given back, so one huge reply does not pin
// its memory for the life of the process. Below it the buffer stays for the
// next reply: a long list read by an observer that cuts what it is done
// with passes through a few MiB, and fresh pages cost a fault each.
constexpr size_t kKeepCapacity = size_t{4} << 20;

// Bytes received and not yet consumed; lines are handed out as views.
class LineBuffer {
 public:
  std::string_view pending() const { return {data_.get() + begin_, end_ - begin_}; }
  // Bytes allocated from pending().data() on, received or not.
  size_t readable() const { return cap_ - begin_; }
  size_t size() const { return end_ - begin_; }

  // Position of the first '\n' in pending(), searching only bytes not yet
  // scanned; npos if none.
  size_t findNewline() {
    if (scanned_ == size()) return std::string_view::npos;
    const char* base = data_.get() + begin_;
    if (const void* p = std::memchr(base + scanned_, '\n', size() - scanned_)) {
      return static_cast<const char*>(p) - base;
    }
    scanned_ = size();
    return std::string_view::npos;
  }

  void consume(size_t n) {
    begin_ += n;
    scanned_ = 0;
    if (begin_ == end_) {
      begin_ = end_ = 0;
      if (cap_ > kKeepCapacity) {
        data_.reset();
        cap_ = 0;
      }
    }
  }

  // Room for at least kMinRead more bytes.
  asio::mutable_buffer prepare() {
    if (cap_ - end_ < kMinRead) {
      const size_t used = size();
      if (begin_ > 0 && cap_ - used >= kMinRead && used <= cap_ / 2) {
        std::memmove(data_.get(), data_.get() + begin_, used);
      } else {
        if (begin_ > 0 && used > 0) std::memmove(data_.get(), data_.get() + begin_, used);
        size_t cap = std::max(cap_ * 2, used + kMinRead);
        // realloc: a large buffer is remapped where it stands, neither
        // copied nor faulted in again.
        auto* grown = static_cast<char*>(std::realloc(data_.get(), cap));
        if (grown == nullptr) throw std::bad_alloc();
        (void)data_.release();
        data_.reset(grown);
        cap_ = cap;
      }
      begin_ = 0;
      end_ = used;
    }
    return asio::buffer(data_.get() + end_, cap_ - end_);
  }
  void commit(size_t n) { end_ += n; }

  // Removes `size` bytes at `offset` in pending(), none of them a line feed.
  void cut(size_t offset, size_t size) {
    char* base = data_.get() + begin_;
    std::memmove(base + offset, base + offset + size, this->size() - offset - size);
    end_ -= size;
    if (scanned_ >= offset + size) {
      scanned_ -= size;
    } else if (scanned_ > offset) {
      scanned_ = offset;
    }
  }

 private:
  struct Free {
    void operator()(char* p) const { std::free(p); }
  };
  std::unique_ptr<char, Free> data_;
  size_t cap_ = 0, begin_ = 0, end_ = 0, scanned_ = 0;
};

class UnixClient final : public Client {
 public:
  UnixClient(UnixSocket sock, std::string path, ClientOptions opts)
      : sock_(std::move(sock)),
        path_(std::move(path)),
        opts_(opts),
        deadline_(sock_.get_executor()) {
    bulk_.turns = std::max<size_t>(opts_.bulkTurns, 1);
  }

  ~UnixClient() override { Close(); }

  void SetDatabasePath(std::string dbPath) override { dbPath_ = std::move(dbPath); }
  const std::string& socketPath() const override { return path_; }

  void Close() override {
    if (!lost_) lost_ = Error(ErrorKind::IO, "use of closed network connection");
    boost::system::error_code ignored;
    sock_.shutdown(UnixSocket::shutdown_both, ignored);
    sock_.close(ignored);
  }

  awaitable<Result<Response>> ExecuteWithCwd(std::string operation, std::string argsJson,
                                             std::string cwd) override {
    return Exchange(std::move(operation), std::move(argsJson), std::move(cwd), {});
  }

  awaitable<Result<Response>> Exchange(std::string operation, std::string argsJson, std::string cwd,
                                       ExchangeOptions options) override {
    if (argsJson.empty()) argsJson = "null";
    Key key{std::move(operation), std::move(argsJson), std::move(cwd), options.observer != nullptr};
    auto onConnection = [this, key, observer = options.observer](std::function<bool()> left) {
      return inTurn(connection_, key, std::move(left),
                    [this, key, observer](std::function<bool()> left) {
                      return sendUnlessLeft(key, observer, std::move(left));
                    });
    };
    if (!options.bulk) {
      auto queued = onConnection(std::move(options.abandoned));
      co_return co_await std::move(queued);
    }
    auto gated = inTurn(bulk_, key, std::move(options.abandoned), onConnection);
    co_return co_await std::move(gated);
  }

 private:
  struct Group;
  // What makes two waiting exchanges the same.
  struct Key {
    std::string operation, args, cwd;
    bool observed = false;
    bool operator==(const Key&) const = default;
  };
  // Exchanges taking turns: up to `turns` hold one, the rest wait in order.
  struct Queue {
    size_t turns = 1;
    size_t taken = 0;
    std::deque<std::shared_ptr<Group>> waiting;
  };
  // What runs in a turn, given whether everyone who wants it has left.
  using Body = std::function<awaitable<Result<Response>>(std::function<bool()> left)>;

  static bool everyoneLeft(const Group& g) {
    return std::ranges::all_of(g.abandoned, [](const auto& left) { return left && left(); });
  }

  // Runs `body` in a turn of `q`, or shares the result of an identical
  // exchange already waiting there.
  awaitable<Result<Response>> inTurn(Queue& q, Key key, std::function<bool()> abandoned,
                                     Body body) {
    std::shared_ptr<Group> group;
    if (q.taken == q.turns) {
      for (const auto& g : q.waiting) {
        if (g->key == key) {
          g->abandoned.push_back(std::move(abandoned));
          auto shared = g;
          if (!shared->result) co_await shared->done.async_wait(kTuple);
          co_return *shared->result;
        }
      }
      if (connection_.waiting.size() + bulk_.waiting.size() >= opts_.maxWaiting) {
        co_return Fail(Error("too many requests waiting for the daemon", kTooManyWaiting));
      }
      group = std::make_shared<Group>(sock_.get_executor());
      group->key = std::move(key);
      group->abandoned.push_back(std::move(abandoned));
      q.waiting.push_back(group);
      // release() takes the group off the queue and hands it the turn.
      co_await group->turn.async_wait(kTuple);
    } else {
      ++q.taken;
    }
    Turn turn(*this, q);
    std::function<bool()> left = abandoned;
    if (group) left = [group] { return everyoneLeft(*group); };
    auto run = body(std::move(left));
    Result<Response> result = co_await std::move(run);
    if (group) {
      if (group->abandoned.size() > 1) group->result = result;
      group->done.cancel();
    }
    co_return result;
  }

  awaitable<Result<Response>> sendUnlessLeft(Key key, std::shared_ptr<ReplyObserver> observer,
                                             std::function<bool()> left) {
    if (left && left()) {
      co_return Fail(Error("the request was abandoned before it was sent", kAbandoned));
    }
    auto exchanged =
        exchange(std::move(key.operation), std::move(key.args), std::move(key.cwd), observer);
    co_return co_await std::move(exchanged);
  }

  awaitable<Result<Response>> exchange(std::string operation, std::string argsJson, std::string cwd,
                                       const std::shared_ptr<ReplyObserver>& observer) {
    if (cwd.empty()) {
      if (auto dir = utils::CurrentDir()) cwd = std::move(*dir);
    }
    Request req{.operation = std::move(operation),
                .args = std::move(argsJson),
                .actor = {},
                .requestId = {},
                .cwd = std::move(cwd),
                .clientVersion = std::string(ClientVersion),
                .expectedDb = dbPath_};
    std::string line;
    json::Writer w(line);
    Encode(w, req);
    line.push_back('\n');

    if (lost_) co_return Fail(lost_->wrap("connection lost").wrap("failed to write request"));
    dropStray();

    armDeadline();
    auto [wec, written] = co_await asio::async_write(sock_, asio::buffer(line), kTuple);
    if (wec) {
      Error cause = ioError("write", wec);
      // A request cut short would corrupt the framing of every later one.
      if (!(timedOut_ && written == 0)) lose(cause);
      co_return Fail(cause.wrap("failed to write request"));
    }

    for (;;) {
      if (linesToSkip_ > 0) {
        auto skipped = co_await skipLine();
        if (!skipped) co_return readFailed(skipped.error());
        --linesToSkip_;
        continue;
      }
      auto got = co_await readLine(observer.get());
      if (!got) {
        // An over-long reply was (or is being) skipped: the stream is in step.
        if (got.error().code() == std::errc::message_size) {
          co_return Fail(got.error().wrap("failed to read response"));
        }
        co_return readFailed(got.error());
      }
      disarmDeadline();
      const std::string_view text = buf_.pending().substr(0, *got);
      bool taken = false;
      if (observer) {
        auto completed = observer->Completed(text);
        taken = co_await std::move(completed);
      }
      if (taken) {
        consumeReply(*got);
        Response taken;
        taken.success = true;
        taken.observed = observer;
        co_return taken;
      }
      // Named, and no co_await inside an expression: GCC 12 mishandles
      // temporaries that live across one.
      Result<Response> resp;
      if (text.size() >= kParseAsideBytes && opts_.parseOn) {
        auto aside = parseAside(opts_.parseOn, text, buf_.readable());
        resp = co_await std::move(aside);
      } else {
        resp = ParseResponse(text, buf_.readable());
      }
      consumeReply(*got);
      if (!resp) co_return Fail(resp.error().wrap("failed to unmarshal response"));
      if (!resp->success) {
        Error err = Error(ErrorKind::Remote, "operation failed: " + resp->error);
        // The reply comes back with the error for callers that want it;
        // Result cannot carry both, so the message is what they get.
        co_return Fail(std::move(err));
      }
      co_return std::move(*resp);
    }
  }

  Result<Response> readFailed(const Error& err) {
    if (timedOut_ && !lost_) {
      ++linesToSkip_;  // ours will still arrive; the next exchange drops it
    } else {
      lose(err);
    }
    return Fail(err.wrap("failed to read response"));
  }

  // Our reply line, and whatever came after it: no reply is owed once ours
  // is in, so more bytes are a daemon fault and would shift every later
  // reply by one.
  void consumeReply(size_t length) {
    buf_.consume(length + 1);
    if (linesToSkip_ == 0) buf_.consume(buf_.size());
  }

  // The same for bytes that arrived between exchanges.
  void dropStray() {
    if (linesToSkip_ > 0) return;
    buf_.consume(buf_.size());
    boost::system::error_code ec;
    while (sock_.available(ec) > 0 && !ec) {
      char scratch[4096];
      sock_.read_some(asio::buffer(scratch), ec);
      if (ec) return;
    }
  }

  // Exchanges take turns in arrival order; a turn is handed to the next
  // waiter directly, so nobody can overtake.
  struct Turn {
    Turn(UnixClient& c, Queue& q) : c(c), q(q) {}
    ~Turn() { c.release(q); }
    UnixClient& c;
    Queue& q;
  };

  // Exchanges waiting for a turn; identical ones share a group, whose first
  // member makes the exchange for all of them.
  struct Group {
    explicit Group(const asio::any_io_executor& ex)
        : turn(ex, asio::steady_timer::time_point::max()),
          done(ex, asio::steady_timer::time_point::max()) {}
    Key key;
    std::vector<std::function<bool()>> abandoned;  // one per member; empty: never
    asio::steady_timer turn, done;
    std::optional<Result<Response>> result;  // for the other members
  };

  void release(Queue& q) {
    if (&q == &connection_) disarmDeadline();
    if (q.waiting.empty()) {
      --q.taken;
      return;
    }
    auto next = std::move(q.waiting.front());
    q.waiting.pop_front();
    next->turn.cancel();
  }

  void armDeadline() {
    timedOut_ = false;
    ++exchange_;
    if (opts_.timeout.count() <= 0) return;
    deadline_.expires_after(opts_.timeout);
    deadline_.async_wait([this, id = exchange_](boost::system::error_code ec) {
      if (ec || id != exchange_ || !armed_) return;
      timedOut_ = true;
      boost::system::error_code ignored;
      sock_.cancel(ignored);
    });
    armed_ = true;
  }

  void disarmDeadline() {
    if (!armed_) return;
    armed_ = false;
    deadline_.cancel();
  }

  void lose(const Error& cause) {
    if (lost_) return;
    Error kept = cause;
    Close();
    lost_ = std::move(kept);
  }

  Error ioError(std::string_view op, boost::system::error_code ec) const {
    if (timedOut_) {
      return Error(ErrorKind::IO, fmt::format("{} unix {}: i/o timeout", op, path_),
                   std::make_error_code(std::errc::timed_out));
    }
    if (ec == asio::error::eof) return Error(ErrorKind::IO, "EOF", ec);
    return Error(ErrorKind::IO, fmt::format("{} unix {}: {}", op, path_, ec.message()), ec);
  }

  Error tooLong() const {
    return Error(fmt::format("reply exceeds the limit of {} bytes", opts_.maxReplyBytes),
                 std::make_error_code(std::errc::message_size));
  }

  // Reads until the buffer holds a complete line; its length (without the
  // line feed) on success. `observer` sees the line grow. A line over the
  // cap fails with std::errc::message_size once it is consumed, or once
  // the rest of it is left to skip.
  awaitable<Result<size_t>> readLine(ReplyObserver* observer) {
    // The reply's bytes so far are those in the buffer and those the
    // observer had cut: the cap is on the reply, not on what is left of it.
    size_t cutBytes = 0;
    for (;;) {
      size_t nl = buf_.findNewline();
      if (nl != std::string_view::npos) {
        if (nl + cutBytes <= opts_.maxReplyBytes) co_return nl;
        buf_.consume(nl + 1);
        co_return Fail(tooLong());
      }
      if (buf_.size() + cutBytes > opts_.maxReplyBytes) {
        buf_.consume(buf_.size());
        ++linesToSkip_;
        co_return Fail(tooLong());
      }
      if (observer != nullptr && buf_.size() > 0) {
        const ReplyObserver::Cut cut = observer->Arrived(buf_.pending());
        cutBytes += cut.size;
        if (cut.size > 0) buf_.cut(cut.offset, cut.size);
        if (cut.behind) co_await observer->CaughtUp();
      }
      if (lost_) co_return Fail(*lost_);
      if (timedOut_) co_return Fail(ioError("read", asio::error::operation_aborted));
      auto [ec, n] = co_await sock_.async_read_some(buf_.prepare(), kTuple);
      buf_.commit(n);
      if (ec && n == 0) co_return Fail(ioError("read", ec));
    }
  }

  // Drops one line, keeping nothing of it while it arrives.
  awaitable<Result<void>> skipLine() {
    for (;;) {
      size_t nl = buf_.findNewline();
      if (nl != std::string_view::npos) {
        buf_.consume(nl + 1);
        co_return Result<void>{};
      }
      buf_.consume(buf_.size());
      if (lost_) co_return Fail(*lost_);
      if (timedOut_) co_return Fail(ioError("read", asio::error::operation_aborted));
      auto [ec, n] = co_await sock_.async_read_some(buf_.prepare(), kTuple);
      buf_.commit(n);
      if (ec && n == 0) co_return Fail(ioError("read", ec));
    }
  }

  UnixSocket sock_;
  std::string path_;
  ClientOptions opts_;
  std::string dbPath_;
  asio::steady_timer deadline_;
  uint64_t exchange_ = 0;
  bool armed_ = false;
  bool timedOut_ = false;
  std::optional<Error> lost_;
  // Lines still to drop before the next reply: replies owed to exchanges
  // that timed out, and the rest of an over-long one.
  size_t linesToSkip_ = 0;
  Queue connection_;
  Queue bulk_;  // bulk exchanges, before they queue for the connection
  LineBuffer buf_;
};

}  // namespace

void DebugLog(std::string_view line) {
  const char* v = std::getenv("VX_DEBUG");
  if (v == nullptr || *v == '\0') return;
  std::string out(line);
  out.push_back('\n');
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

awaitable<Result<std::unique_ptr<Client>>> DialUnix(asio::any_io_executor ex,
                                                    std::string socketPath,
                                                    std::chrono::milliseconds dialTimeout,
                                                    ClientOptions options) {
  if (dialTimeout.count() <= 0) dialTimeout = std::chrono::seconds(2);
  // Shared with the timer's handler, which may run after this frame is gone.
  struct Dial {
    explicit Dial(const asio::any_io_executor& ex) : sock(ex) {}
    UnixSocket sock;
    bool done = false, timedOut = false;
  };
  auto dial = std::make_shared<Dial>(ex);
  asio::steady_timer timer(ex, dialTimeout);
  timer.async_wait([dial](boost::system::error_code ec) {
    if (ec || dial->done) return;
    dial->timedOut = true;
    boost::system::error_code ignored;
    dial->sock.close(ignored);
  });
  auto [ec] =
      co_await dial->sock.async_connect(asio::local::stream_protocol::endpoint(socketPath), kTuple);
  dial->done = true;
  timer.cancel();
  if (dial->timedOut) co_return Fail(fmt::format("dial unix {}: i/o timeout", socketPath));
  if (ec) co_return Fail(fmt::format("dial unix {}: connect: {}", socketPath, ec.message()), ec);
  UnixSocket sock = std::move(dial->sock);
  co_return std::make_unique<UnixClient>(std::move(sock), std::move(socketPath), options);
}

awaitable<std::unique_ptr<Client>> TryConnectWithOptions(asio::any_io_executor ex,
                                                         std::string socketPath,
                                                         std::chrono::milliseconds dialTimeout,
                                                         ClientOptions options) {
  struct stat st;
  if (::stat(socketPath.c_str(), &st) != 0) {
    DebugLog(fmt::format("Debug: RPC endpoint does not exist: {}", socketPath));
    co_return nullptr;
  }
  auto client = co_await DialUnix(ex, socketPath, dialTimeout, options);
  if (!client) {
    DebugLog(fmt::format("Debug: failed to connect to RPC endpoint: {}", client.error().message()));
    co_return nullptr;
  }
  auto health = co_await (*client)->Health();
  if (!health) {
    DebugLog(fmt::format("Debug: health check failed: {}", health.error().message()));
    (*client)->Close();
    co_return nullptr;
  }
  if (health->status == "unhealthy") {
    DebugLog(fmt::format("Debug: daemon unhealthy: {}", health->error));
    (*client)->Close();
    co_return nullptr;
  }
  DebugLog(fmt::format("Debug: connected to daemon (status: {}, uptime: {:.1f}s)", health->status,
                       health->uptimeSeconds));
  co_return std::move(*client);
}

awaitable<std::unique_ptr<Client>> TryConnectWithTimeout(asio::any_io_executor ex,
                                                         std::string socketPath,
                                                         std::chrono::milliseconds dialTimeout) {
  co_return co_await TryConnectWithOptions(std::move(ex), std::move(socketPath), dialTimeout, {});
}

awaitable<std::unique_ptr<Client>> TryConnect(asio::any_io_executor ex, std::string socketPath) {
  co_return co_await TryConnectWithTimeout(std::move(ex), std::move(socketPath),
                                           std::chrono::seconds(2));
}

}  // namespace vorlo::rpc
