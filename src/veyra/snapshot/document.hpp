// The snapshot file's bytes: the inlined page with a Content Security
// Policy that allows no request of any kind (only the page's own import
// map, data: modules and inline styles), and the data as one JSON element
// the page reads. Equal inputs give equal bytes: nothing here reads a
// clock or a random source.
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"
#include "veyra/snapshot/page_inliner.hpp"
#include "veyra/snapshot/snapshot_data.hpp"

namespace vorlo::veyra::snapshot {

// How the data is put in the file: as JSON text, or gzip-compressed and in
// base64, unpacked by the browser's DecompressionStream.
enum class Packing { Json, Gzip };

// {"workspace","at","redacted","history_available","stats","issues",
// "comments","ready","history"}: the issues as /api/issues gives them,
// their comments apart by issue ID, ready work as IDs.
std::string EncodeData(const SnapshotData& data);

// gzip with a zero time stamp, so that the bytes depend on the input only.
Result<std::string> Gzip(std::string_view bytes);

// The policy's text, allowing the one inline script of `page`.
std::string ContentSecurityPolicy(const InlinedPage& page);

Result<std::string> RenderDocument(const InlinedPage& page, const SnapshotData& data,
                                   Packing packing = Packing::Gzip);

// "<workspace>-snapshot.html" with anything but letters, digits, '.', '-'
// and '_' turned into '-', for a file name and a download's name.
std::string DefaultFileName(std::string_view workspace);

}  // namespace vorlo::veyra::snapshot
