/*
 * Assembles the snapshot's HTML from an already inlined page and the collected data.
 * RenderDocument drives the rest: EncodeData writes the JSON, Gzip and Base64 pack it unless plain
 * JSON is asked for, and the payload is joined with the policy and scripts between the page's
 * head, body and tail. Only the Gzip step returns a failure.
 */
#include "veyra/snapshot/document.hpp"

#include <zlib.h>

#include <fmt/format.h>

#include "json/writer.hpp"
#include "types/codec.hpp"
#include "veyra/snapshot/digest.hpp"

namespace vorlo::veyra::snapshot {

std::string EncodeData(const SnapshotData& data) {
  std::string out;
  out.reserve(data.issues.size() * 600 + data.history.size() * 160 + 1024);
  json::Writer w(out);
  w.BeginObject();
  w.Key("workspace").String(data.workspace);
  w.Key("at").Time(data.at);
  w.Key("redacted").BeginArray();
  for (const auto& field : data.redacted) w.String(field);
  w.EndArray();
  w.Key("history_available").Bool(data.historyAvailable);
  w.Key("stats");
  types::Encode(w, data.stats);
  w.Key("issues").BeginArray();
  // One copy serves the whole loop, so its storage can be reused; `data` is const, and the
  // comments must be cleared before encoding.
  types::Issue listed;
  for (const auto& issue : data.issues) {
    listed = issue;
    listed.comments.clear();
    types::Encode(w, listed);
  }
  w.EndArray();
  w.Key("comments").BeginObject();
  for (const auto& issue : data.issues) {
    // An issue without comments gets no key here, so a missing ID means an empty list.
    if (issue.comments.empty()) continue;
    w.Key(issue.id).BeginArray();
    for (const auto& c : issue.comments) {
      w.BeginObject();
      w.Key("id").Int(c.id);
      w.Key("issue_id").String(c.issueId);
      w.Key("author").String(c.author);
      w.Key("text").String(c.text);
      w.Key("created_at").Time(c.createdAt);
      w.EndObject();
    }
    w.EndArray();
  }
  w.EndObject();
  w.Key("ready").BeginArray();
  for (const auto& id : data.readyIds) w.String(id);
  w.EndArray();
  w.Key("history").BeginArray();
  for (const auto& row : data.history) rpc::Encode(w, row);
  w.EndArray();
  w.EndObject();
  return out;
}

Result<std::string> Gzip(std::string_view bytes) {
  z_stream z{};
  // 15 + 16: gzip framing, whose header zlib writes with a zero time stamp.
  // The default level: on 10,000 issues the best one saves 4 % of the
  // bytes for two and a half times the time.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    return Fail("failed to start compressing");
  }
  // deflateBound gives the worst case for this size, so a single Z_FINISH call is enough and no
  // output loop is needed.
  std::string out(deflateBound(&z, bytes.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  // Cuts the worst-case buffer to the bytes written. deflateEnd runs before `rc` is checked, so
  // the failing path frees zlib's state too.
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return Fail("failed to compress the snapshot's data");
  return out;
}

std::string ContentSecurityPolicy(const InlinedPage& page) {
  // The hash covers `importMap` byte for byte, so RenderDocument must put exactly that text
  // between the script tags: one added space and the browser refuses the map. The data: source
  // admits the modules themselves.
  return fmt::format(
      "default-src 'none'; script-src {} data:; style-src 'unsafe-inline'; img-src data:; "
      "font-src data:; connect-src 'none'; base-uri 'none'; form-action 'none'",
      CspHash(page.importMap));
}

Result<std::string> RenderDocument(const InlinedPage& page, const SnapshotData& data,
                                   Packing packing) {
  std::string json = EncodeData(data);
  std::string payload;
  if (packing == Packing::Gzip) {
    VORLO_TRY(std::string packed, Gzip(json));
    payload = Base64(packed);
  } else {
    // The writer escapes '<', so the text cannot end its element.
    payload = std::move(json);
  }
  std::string out;
  out.reserve(page.head.size() + page.body.size() + page.tail.size() + page.importMap.size() +
              page.entryUrl.size() + payload.size() + 512);
  out += page.head;
  // A policy in a meta element governs only what follows it, so it must come before the styles and
  // scripts.
  out += fmt::format("\n    <meta http-equiv=\"Content-Security-Policy\" content=\"{}\">",
                     ContentSecurityPolicy(page));
  out += page.body;
  out += fmt::format("<script type=\"application/json\" id=\"snapshot-data\" data-packing=\"{}\">",
                     packing == Packing::Gzip ? "gzip" : "json");
  out += payload;
  // The import map has to stand before the module script, whose imports are looked up in it.
  out += "</script>\n    <script type=\"importmap\">";
  out += page.importMap;
  out += "</script>\n    <script type=\"module\" src=\"";
  out += page.entryUrl;
  out += "\"></script>";
  out += page.tail;
  return out;
}

std::string DefaultFileName(std::string_view workspace) {
  std::string name;
  for (char c : workspace) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '.' || c == '-' || c == '_';
    name.push_back(plain ? c : '-');
  }
  // An empty name gives workspace-snapshot.html and ".x" gives workspace.x-snapshot.html, so the
  // file never starts with a dot.
  if (name.empty() || name.front() == '.') name.insert(0, "workspace");
  return name + "-snapshot.html";
}

}  // namespace vorlo::veyra::snapshot
