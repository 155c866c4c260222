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
  IssueFilter plain = f;
  plain.oldestFirst = false;
  if (!(plain == IssueFilter{})) {
    VORLO_TRY(auto issues, ListIssues(f));
    json::Writer w(out);
    w.BeginArray();
    for (const auto& is : issues) types::Encode(w, is);
    w.EndArray();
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
  out.reserve(out.size() + encoded.size() + pieces.size() + 2);
  out.push_back('[');
  for (size_t k = 0; k < pieces.size(); ++k) {
    if (k) out.push_back(',');
    out.append(encoded, pieces[k].offset, pieces[k].size);
  }
  out.push_back(']');
  return {};
}

}  // namespace vorlo::storage::sqlite
