// The projects of a dashboard that serves several workspaces: found under
// the -projects folders, looked for again every few seconds (a workspace
// added or removed is picked up), each a Project with its routes under
// "/p/NAME/". The set also owns what the projects share: the worker pool,
// the console log, and the hub of "/ws", which sends the projects' list
// (as /api/projects writes it) whenever a project comes, goes, changes
// state or statistics.
//
// One thread (the loop) uses it; the searches of the folders run on the
// worker pool.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "veyra/console/console_log.hpp"
#include "veyra/projects/project.hpp"
#include "veyra/projects/workspace_scan.hpp"
#include "veyra/snapshot/page_inliner.hpp"
#include "veyra/worker_pool.hpp"
#include "veyra/ws/hub.hpp"

namespace vorlo::veyra {

inline constexpr std::chrono::seconds kRescanEvery{5};

class ProjectSet {
 public:
  ProjectSet(boost::asio::any_io_executor ex, std::vector<std::string> roots,
             ConsoleLog log = ConsoleLog::Open(), unsigned workers = WorkerPool::DefaultThreads());
  ProjectSet(const ProjectSet&) = delete;
  ProjectSet& operator=(const ProjectSet&) = delete;

  const std::vector<std::string>& roots() const { return roots_; }
  ConsoleLog& log() { return log_; }
  WorkerPool& workers() { return workers_; }
  Hub& hub() { return hub_; }

  // Lists the workspaces found, unlists the projects no longer among them;
  // projects new to the list start connecting.
  void Apply(const std::vector<Workspace>& found);
  // Searches the folders now (on the caller's thread) and applies it.
  void ScanNow() { Apply(FindWorkspaces(roots_)); }
  // Searches every `period` on the worker pool, for ever.
  boost::asio::awaitable<void> RunRescans(
      std::chrono::steady_clock::duration period = kRescanEvery);

  // The listed projects, by name.
  std::vector<Project*> Listed() const;
  // The routes of the listed project `name`, for the "/p/" mount.
  const RouteTable* RoutesOf(std::string_view name) const;

  // The /api/projects body (without its line feed): one object per listed
  // project, by name: "name", "path", "state", "reason", "version",
  // "stats" (null until known).
  std::string RenderList() const;

  // Called after every change of the list (a project listed, unlisted, or
  // its state or statistics changed), after the hub was told.
  void OnChange(std::function<void()> listener) { listener_ = std::move(listener); }

 private:
  void changed(Project& project);
  void announce();
  Project* byDir(std::string_view dir) const;

  boost::asio::any_io_executor ex_;
  std::vector<std::string> roots_;
  ConsoleLog log_;
  WorkerPool workers_;
  Hub hub_;
  // Every project ever found; never shrinks (project.hpp).
  std::vector<std::unique_ptr<Project>> projects_;
  // Made with the first project, for all of them.
  std::shared_ptr<const Result<snapshot::InlinedPage>> snapshotPage_;
  std::size_t listedCount_ = 0;
  std::function<void()> listener_;
  bool announcing_ = false;
};

}  // namespace vorlo::veyra
