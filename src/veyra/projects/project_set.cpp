#include "veyra/projects/project_set.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "json/writer.hpp"
#include "veyra/snapshot/route.hpp"

namespace vorlo::veyra {

namespace asio = boost::asio;

namespace {

// A coroutine of its own with its roots in its frame: a lambda's captures
// would be gone before it runs.
asio::awaitable<std::vector<Workspace>> scan(std::vector<std::string> roots) {
  co_return FindWorkspaces(roots);
}

}  // namespace

ProjectSet::ProjectSet(asio::any_io_executor ex, std::vector<std::string> roots, ConsoleLog log,
                       unsigned workers)
    : ex_(ex),
      roots_(std::move(roots)),
      log_(std::move(log)),
      workers_(workers),
      hub_(ex, log_, HubLimits{}, &workers_) {
  // Every project's hub and this one take an equal part of the sessions.
  hub_.ShareSessions([this] { return listedCount_ + 1; });
  asio::co_spawn(ex_, hub_.Run(), asio::detached);
  asio::co_spawn(ex_, hub_.RunPings(), asio::detached);
}

Project* ProjectSet::byDir(std::string_view dir) const {
  for (const auto& p : projects_) {
    if (p->workspace().dir == dir) return p.get();
  }
  return nullptr;
}

void ProjectSet::Apply(const std::vector<Workspace>& found) {
  std::set<std::string_view> present;
  for (const auto& w : found) present.insert(w.dir);
  for (const auto& p : projects_) {
    if (p->listed() && !present.contains(p->workspace().dir)) {
      p->SetListed(false);
      --listedCount_;
      announce();
    }
  }
  for (const auto& w : found) {
    Project* project = byDir(w.dir);
    if (project == nullptr) {
      // A name once given stays with its folder, so its links keep working.
      std::string name = ProjectName(w.dir, [this](std::string_view n) {
        return std::any_of(projects_.begin(), projects_.end(),
                           [n](const auto& p) { return p->name() == n; });
      });
      if (!snapshotPage_) snapshotPage_ = snapshot::SnapshotPage();
      projects_.push_back(std::make_unique<Project>(
          ex_, std::move(name), w, log_, workers_, [this](Project& p) { changed(p); },
          snapshotPage_));
      project = projects_.back().get();
      project->dashboard().hub.ShareSessions([this] { return listedCount_ + 1; });
    }
    if (!project->listed()) {
      ++listedCount_;
      project->SetListed(true);
      announce();
    }
  }
}

asio::awaitable<void> ProjectSet::RunRescans(std::chrono::steady_clock::duration period) {
  asio::steady_timer timer(ex_);
  for (;;) {
    timer.expires_after(period);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    // Deep folders take a while to read: not on the loop.
    auto search = asio::co_spawn(workers_.executor(), scan(roots_), asio::use_awaitable);
    std::vector<Workspace> found = co_await std::move(search);
    Apply(found);
  }
}

std::vector<Project*> ProjectSet::Listed() const {
  std::vector<Project*> out;
  for (const auto& p : projects_) {
    if (p->listed()) out.push_back(p.get());
  }
  std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->name() < b->name(); });
  return out;
}

const RouteTable* ProjectSet::RoutesOf(std::string_view name) const {
  for (const auto& p : projects_) {
    if (p->listed() && p->name() == name) return &p->routes();
  }
  return nullptr;
}

std::string ProjectSet::RenderList() const {
  std::string out;
  json::Writer w(out);
  w.BeginArray();
  for (const Project* p : Listed()) {
    const LinkStatus& status = p->status();
    w.BeginObject()
        .Key("name")
        .String(p->name())
        .Key("path")
        .String(p->workspace().dir)
        .Key("state")
        .String(StateName(status.state))
        .Key("reason")
        .String(status.reason)
        .Key("version")
        .String(status.version)
        .Key("stats");
    if (p->statsJson().empty()) {
      w.Null();
    } else {
      w.Raw(p->statsJson());
    }
    w.EndObject();
  }
  w.EndArray();
  return out;
}

void ProjectSet::changed(Project& project) {
  if (!project.listed()) return;
  announce();
}

// Changes that come together (a rescan, several projects at start-up) are
// sent as one list, once the loop is free.
void ProjectSet::announce() {
  if (announcing_) return;
  announcing_ = true;
  asio::post(ex_, [this] {
    announcing_ = false;
    auto text = std::make_shared<std::string>(RenderList());
    // With 256 lists still waiting (the broadcaster is behind) this one is
    // dropped: each list is the whole state, so the next one makes up for it.
    (void)hub_.wsBroadcast.try_send(boost::system::error_code{}, WsMessage(std::move(text)));
    if (listener_) listener_();
  });
}

}  // namespace vorlo::veyra
