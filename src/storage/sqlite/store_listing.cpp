// The listing as JSON, as the daemon's "list" sends it. The full listing,
// the common case and the largest reply, is copied out of three scans and
// ordered in memory; each issue is put together and written only as the
// listing's pieces are taken.
#include <algorithm>
#include <numeric>
#include <tuple>

#include <fmt/format.h>

#include "storage/sqlite/copied_rows.hpp"
#include "storage/sqlite/db.hpp"
#include "storage/sqlite/json_listing.hpp"
#include "storage/sqlite/store.hpp"
#include "storage/sqlite/store_rows.hpp"

namespace vorlo::storage::sqlite {

namespace {

// The full listing as rows copied out of the database: the issues in ID
// order with their labels and dependencies beside them, and the listing
// order over them. Each issue is put together only when it is written,
// on whichever thread writes it.
class ListingRows final : public IssueSource {
 public:
  static constexpr int kIssueColumnCount = detail::kFirstExtraColumn + 2;  // + created_ms, rowid

  CopiedRows issues{kIssueColumnCount};
  CopiedRows labels{2};
  CopiedRows dependencies{5};
  // By issue (in `issues`' order): where its labels begin in `labels`, and
  // its dependencies in `dependencyOrder`; one more entry marks the end.
  std::vector<uint32_t> labelStart, dependencyStart;
  std::vector<uint32_t> dependencyOrder;  // `dependencies` by issue, then as stored
  std::vector<uint32_t> order;            // `issues` in listing order

  size_t size() const override { return order.size(); }

  const types::Issue& Get(size_t k, types::Issue& is) const override {
    const uint32_t i = order[k];
    detail::readIssueInto(issues[i], is);
    is.labels.resize(labelStart[i + 1] - labelStart[i]);
    for (uint32_t j = labelStart[i]; j < labelStart[i + 1]; ++j) {
      is.labels[j - labelStart[i]].assign(labels[j].Text(1));
    }
    is.dependencies.resize(dependencyStart[i + 1] - dependencyStart[i]);
    for (uint32_t j = dependencyStart[i]; j < dependencyStart[i + 1]; ++j) {
      detail::readDependencyInto(dependencies[dependencyOrder[j]],
                                 is.dependencies[j - dependencyStart[i]]);
    }
    return is;
  }
};

// Rows shared with the other listings that read them.
class SharedRows final : public IssueSource {
 public:
  explicit SharedRows(std::shared_ptr<const IssueSource> rows) : rows_(std::move(rows)) {}
  size_t size() const override { return rows_->size(); }
  const types::Issue& Get(size_t k, types::Issue& scratch) const override {
    return rows_->Get(k, scratch);
  }

 private:
  std::shared_ptr<const IssueSource> rows_;
};

Result<void> copyAll(StatementLease& st, CopiedRows& into) {
  for (;;) {
    VORLO_TRY(bool row, st->Step());
    if (!row) return {};
    into.Append(*st);
  }
}

// Three plain scans: the issues in ID order, the labels in theirs, the
// dependencies as stored (sorted here: SQLite would sort them in a
// temporary tree). Then the merge by issue ID and the listing order.
Result<std::unique_ptr<ListingRows>> readListing(Database& db, bool oldestFirst) {
  auto rows = std::make_unique<ListingRows>();
  {
    // The issues' text is most of the database: room for that up front.
    VORLO_TRY(auto size, db.Prepare("SELECT (SELECT count(*) FROM issues), page_count * page_size "
                                    "FROM pragma_page_count(), pragma_page_size()"));
    VORLO_TRY(bool row, size->Step());
    if (row) {
      rows->issues.Reserve(static_cast<size_t>(std::max<int64_t>(size->Int(0), 0)),
                           static_cast<size_t>(std::max<int64_t>(size->Int(1), 0)));
    }
  }
  {
    VORLO_TRY(auto iss, db.Prepare(fmt::format(
                            "SELECT {}, i.created_ms, i.rowid FROM issues i ORDER BY i.id",
                            detail::kIssueColumns)));
    VORLO_TRY_VOID(copyAll(iss, rows->issues));
    VORLO_TRY(auto lab,
              db.Prepare("SELECT issue_id, label FROM labels ORDER BY issue_id, label"));
    VORLO_TRY_VOID(copyAll(lab, rows->labels));
    VORLO_TRY(auto dep, db.Prepare(fmt::format("SELECT {} FROM dependencies ORDER BY rowid",
                                               detail::kDependencyColumns)));
    VORLO_TRY_VOID(copyAll(dep, rows->dependencies));
  }
  const CopiedRows& deps = rows->dependencies;
  rows->dependencyOrder.resize(deps.size());
  std::iota(rows->dependencyOrder.begin(), rows->dependencyOrder.end(), 0u);
  std::stable_sort(rows->dependencyOrder.begin(), rows->dependencyOrder.end(),
                   [&](uint32_t a, uint32_t b) { return deps[a].Text(0) < deps[b].Text(0); });

  // Labels and dependencies of issues that do not exist (none, given the
  // foreign keys) are passed over.
  const size_t n = rows->issues.size();
  rows->labelStart.resize(n + 1);
  rows->dependencyStart.resize(n + 1);
  uint32_t lab = 0, dep = 0;
  const uint32_t labEnd = static_cast<uint32_t>(rows->labels.size());
  const uint32_t depEnd = static_cast<uint32_t>(deps.size());
  for (size_t i = 0; i < n; ++i) {
    const std::string_view id = rows->issues[i].Text(0);
    while (lab < labEnd && rows->labels[lab].Text(0) < id) ++lab;
    rows->labelStart[i] = lab;
    while (lab < labEnd && rows->labels[lab].Text(0) == id) ++lab;
    while (dep < depEnd && deps[rows->dependencyOrder[dep]].Text(0) < id) ++dep;
    rows->dependencyStart[i] = dep;
    while (dep < depEnd && deps[rows->dependencyOrder[dep]].Text(0) == id) ++dep;
  }
  // The end marks: a run of skipped rows after the last issue is not its own.
  rows->labelStart[n] = lab;
  rows->dependencyStart[n] = dep;

  struct Key {
    int64_t priority, createdMs, rowid;
    uint32_t index;
  };
  std::vector<Key> keys(n);
  for (size_t i = 0; i < n; ++i) {
    const auto row = rows->issues[i];
    keys[i] = Key{oldestFirst ? 0 : row.Int(detail::kPriorityColumn),
                  row.Int(detail::kFirstExtraColumn), row.Int(detail::kFirstExtraColumn + 1),
                  static_cast<uint32_t>(i)};
  }
  std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    return std::tie(a.priority, a.createdMs, a.rowid) < std::tie(b.priority, b.createdMs, b.rowid);
  });
  rows->order.resize(n);
  std::transform(keys.begin(), keys.end(), rows->order.begin(), [](const Key& k) { return k.index; });
  return rows;
}

}  // namespace

Result<void> Store::WriteIssuesJson(const IssueFilter& f, std::string& out) {
  VORLO_TRY(auto listing, ListIssuesJson(f));
  listing->AppendTo(out);
  return {};
}

Result<std::unique_ptr<JsonListing>> Store::ListIssuesJson(const IssueFilter& f) {
  IssueFilter plain = f;
  plain.oldestFirst = false;
  if (!(plain == IssueFilter{})) {
    VORLO_TRY(auto issues, ListIssues(f));
    return std::make_unique<JsonListing>(std::move(issues));
  }
  // Another connection's commit moves data_version, this one's total_changes.
  VORLO_TRY(auto version, db_->Prepare("PRAGMA data_version"));
  VORLO_TRY(bool row, version->Step());
  const int64_t dataVersion = row ? version->Int(0) : -1;
  const int64_t totalChanges = db_->TotalChanges();
  SharedListing& last = sharedListing_;
  std::shared_ptr<const IssueSource> rows;
  if (last.oldestFirst == f.oldestFirst && last.dataVersion == dataVersion &&
      last.totalChanges == totalChanges) {
    rows = last.rows.lock();
  }
  if (!rows) {
    VORLO_TRY(auto read, readListing(*db_, f.oldestFirst));
    rows = std::move(read);
    last = SharedListing{f.oldestFirst, dataVersion, totalChanges, rows};
  }
  return std::make_unique<JsonListing>(std::make_unique<SharedRows>(std::move(rows)));
}

}  // namespace vorlo::storage::sqlite
