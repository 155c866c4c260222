// One project of a dashboard that serves several: a workspace with its own
// Dashboard (daemon connection, WebSocket hub), the same routes a dashboard
// of one workspace has, the link that keeps it connected, and its latest
// statistics for the projects' list.
//
// Projects live as long as the process: one whose folder goes away is
// unlisted and stopped, and listed again should the folder come back, so
// that anything still referring to it (a request under way, its routes)
// stays valid.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string>

#include "veyra/dashboard.hpp"
#include "veyra/http/route_table.hpp"
#include "veyra/projects/daemon_link.hpp"
#include "veyra/projects/workspace_scan.hpp"
#include "veyra/snapshot/page_inliner.hpp"

namespace vorlo::veyra {

class Project {
 public:
  // `changed` hears of every change of status or statistics. The log's
  // lines of this project carry its name.
  // `snapshotPage`: the page of snapshot files, one for every project.
  Project(boost::asio::any_io_executor ex, std::string name, Workspace workspace,
          const ConsoleLog& log, WorkerPool& workers, std::function<void(Project&)> changed,
          std::shared_ptr<const Result<snapshot::InlinedPage>> snapshotPage);
  Project(const Project&) = delete;
  Project& operator=(const Project&) = delete;

  const std::string& name() const { return name_; }
  const Workspace& workspace() const { return workspace_; }
  const LinkStatus& status() const { return link_->status(); }
  // The statistics as /api/stats writes them, "" until the daemon gave them.
  const std::string& statsJson() const { return stats_; }
  const RouteTable& routes() const { return routes_; }
  Dashboard& dashboard() { return dashboard_; }

  bool listed() const { return listed_; }
  // Listed: connects and serves; unlisted: stopped, its pages told why.
  void SetListed(bool listed);

 private:
  void refreshStats();
  boost::asio::awaitable<void> fetchStats();

  std::string name_;
  Workspace workspace_;
  Dashboard dashboard_;
  RouteTable routes_;
  std::shared_ptr<DaemonLink> link_;
  std::function<void(Project&)> changed_;
  std::string stats_;
  bool listed_ = false;
  bool fetching_ = false;
  bool fetchAgain_ = false;
};

// The log whose lines are those of `log` after "[name] ".
ConsoleLog NamedLog(const ConsoleLog& log, std::string name);

}  // namespace vorlo::veyra
