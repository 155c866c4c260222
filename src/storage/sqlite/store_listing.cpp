// The listing as JSON, as the daemon's "list" sends it. The full listing,
// the common case and the largest reply, is streamed from three merged
// scans instead of being built as records first.
#include <algorithm>
#include <tuple>

#include <fmt/format.h>

#include "json/writer.hpp"
#include "storage/sqlite/db.hpp"
#include "storage/sqlite/store.hpp"
#include "storage/sqlite/store_rows.hpp"
#include "types/codec.hpp"

namespace vorlo::storage::sqlite {

Result<void> Store::WriteIssuesJson(const IssueFilter& f, std::string& out) {
  size_t reserved = 0;
  return WriteIssuesJson(f, [&](std::string_view chunk, size_t total) {
    if (reserved == 0) out.reserve(out.size() + (reserved = std::max<size_t>(total, 1)));
    out.append(chunk);
  });
}

Result<void> Store::WriteIssuesJson(const IssueFilter& f, const JsonSink& write) {
  IssueFilter plain = f;
  plain.oldestFirst = false;
  if (!(plain == IssueFilter{})) {
    VORLO_TRY(auto issues, ListIssues(f));
    std::string out;
    json::Writer w(out);
    w.BeginArray();
    for (const auto& is : issues) types::Encode(w, is);
    w.EndArray();
    write(out, out.size());
    return {};
  }

  // Issues, labels and dependencies are read side by side in issue ID
  // order and merged, so no per-issue lookups are needed.
  VORLO_TRY(auto iss,
            db_->Prepare(fmt::format("SELECT {}, i.created_ms, i.rowid FROM issues i ORDER BY i.id",
                                     detail::kIssueColumns)));
  VORLO_TRY(auto lab, db_->Prepare("SELECT issue_id, label FROM labels ORDER BY issue_id, label"));
  VORLO_TRY(auto dep,
            db_->Prepare(fmt::format("SELECT {} FROM dependencies ORDER BY issue_id, rowid",
                                     detail::kDependencyColumns)));
  VORLO_TRY(bool haveLab, lab->Step());
  VORLO_TRY(bool haveDep, dep->Step());

  // Each issue is encoded once, in ID order, into `encoded`; the array is
  // then assembled from those pieces in listing order.
  struct Piece {
    int64_t priority, createdMs, rowid;
    size_t offset, size;
  };
  std::vector<Piece> pieces;
  // Kept between calls: a large listing then needs no fresh pages.
  std::string& encoded = listingScratch_;
  encoded.clear();
  {
    // The JSON is about as large as the database: reserving that up front
    // spares copying a growing buffer (untouched pages cost nothing).
    VORLO_TRY(auto size, db_->Prepare("SELECT page_count * page_size FROM pragma_page_count(), "
                                      "pragma_page_size()"));
    VORLO_TRY(bool row, size->Step());
    if (row) encoded.reserve(static_cast<size_t>(std::max<int64_t>(size->Int(0), 0)) * 5 / 4);
  }
  types::Issue is;
  for (;;) {
    VORLO_TRY(bool row, iss->Step());
    if (!row) break;
    detail::readIssueInto(*iss, is);
    is.labels.clear();
    is.dependencies.clear();
    // Rows of issues that do not exist (none, given the foreign keys) are skipped.
    while (haveLab && lab->Text(0) <= std::string_view(is.id)) {
      if (lab->Text(0) == is.id) is.labels.push_back(lab->String(1));
      VORLO_TRY(haveLab, lab->Step());
    }
    while (haveDep && dep->Text(0) <= std::string_view(is.id)) {
      if (dep->Text(0) == is.id) is.dependencies.push_back(detail::readDependency(*dep));
      VORLO_TRY(haveDep, dep->Step());
    }
    size_t offset = encoded.size();
    json::Writer w(encoded);
    types::Encode(w, is);
    pieces.push_back(Piece{f.oldestFirst ? 0 : is.priority, iss->Int(detail::kFirstExtraColumn),
                           iss->Int(detail::kFirstExtraColumn + 1), offset,
                           encoded.size() - offset});
  }
  std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) {
    return std::tie(a.priority, a.createdMs, a.rowid) < std::tie(b.priority, b.createdMs, b.rowid);
  });
  // Each piece goes out with the separator before it, so a sink writing
  // straight to a file needs no assembled copy.
  const size_t total = encoded.size() + pieces.size() + 1 + (pieces.empty() ? 1 : 0);
  if (pieces.empty()) {
    write("[]", total);
    return {};
  }
  for (size_t k = 0; k < pieces.size(); ++k) {
    write(k == 0 ? "[" : ",", total);
    write(std::string_view(encoded).substr(pieces[k].offset, pieces[k].size), total);
  }
  write("]", total);
  return {};
}

}  // namespace vorlo::storage::sqlite
