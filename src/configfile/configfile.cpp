/*
 * Loads and saves a workspace's metadata record as JSON through plain POSIX file calls. Load tries
 * the current file first and turns to the legacy one only when the current one is absent; a legacy
 * record goes through Save before its old file is unlinked, so a save that reports failure leaves
 * the old file in place. The low-level helpers return errors naming the call and path, and Load
 * and Save prefix the step that failed.
 */
#include "configfile/configfile.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "utils/path.hpp"

namespace vorlo::configfile {
namespace {

// Keeps an absent file apart from an empty one: the first lets Load look further, the second is
// handed to the parser as empty text.
struct ReadOutcome {
  bool missing = false;
  std::string text;
};

Result<ReadOutcome> readWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return ReadOutcome{.missing = true, .text = {}};
    return Fail(Error::FromErrno("open " + path, errno));
  }
  ReadOutcome out;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may overwrite errno.
      int err = errno;
      ::close(fd);
      return Fail(Error::FromErrno("read " + path, err));
    }
    if (n == 0) break;
    out.text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<Config> parseConfig(std::string_view text) {
  auto doc = json::Document::Parse(text);
  if (!doc) return Fail(doc.error());
  Config cfg;
  // The position in this list is the index passed to the callback, so a reordering must be matched
  // in the switch. For example, index 1 is "version" and fills cfg.version.
  static constexpr std::string_view kFields[] = {"database", "version", "jsonl_export"};
  auto ok = json::ForEachField((*doc)->Root(), kFields, "Config",
                               [&](size_t i, json::Value v) -> Result<void> {
                                 switch (i) {
                                   case 0:
                                     return json::Read(v, cfg.database, "database");
                                   case 1:
                                     return json::Read(v, cfg.version, "version");
                                   default:
                                     return json::Read(v, cfg.jsonlExport, "jsonl_export");
                                 }
                               });
  if (!ok) return Fail(ok.error());
  return cfg;
}

Result<void> writeWholeFile(const std::string& path, std::string_view data) {
  // The mode applies only when the file is created; an existing file is emptied and keeps its
  // permissions.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(Error::FromErrno("open " + path, errno));
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Fail(Error::FromErrno("write " + path, err));
    }
    // write may accept only part of the data. If 60 of 100 bytes went out, the next round sends
    // the remaining 40.
    data.remove_prefix(static_cast<size_t>(n));
  }
  // Some file systems report a failed write only at close, so its result counts as part of the
  // save.
  if (::close(fd) != 0) return Fail(Error::FromErrno("close " + path, errno));
  return {};
}

}  // namespace

std::string ConfigPath(std::string_view vorloDir) {
  return utils::JoinPath({vorloDir, kConfigFileName});
}

std::string DatabasePath(const Config& cfg, std::string_view vorloDir) {
  return utils::JoinPath({vorloDir, cfg.database});
}

std::string EncodeConfig(const Config& cfg) {
  std::string out;
  json::Writer w(out, "  ");
  w.BeginObject();
  w.Key("database").String(cfg.database);
  w.Key("version").String(cfg.version);
  if (!cfg.jsonlExport.empty()) w.Key("jsonl_export").String(cfg.jsonlExport);
  w.EndObject();
  return out;
}

Result<void> Save(const Config& cfg, std::string_view vorloDir) {
  // Encoding a record of strings cannot fail, so "marshaling config" has no
  // path to it here.
  auto ok = writeWholeFile(ConfigPath(vorloDir), EncodeConfig(cfg));
  if (!ok) return Fail(ok.error().wrap("writing config"));
  return {};
}

Result<std::optional<Config>> Load(std::string_view vorloDir) {
  auto current = readWholeFile(ConfigPath(vorloDir));
  if (!current) return Fail(current.error().wrap("reading config"));
  // A current file that exists decides the outcome: if it cannot be parsed, Load fails and does
  // not fall back to the legacy file.
  if (!current->missing) {
    auto cfg = parseConfig(current->text);
    if (!cfg) return Fail(cfg.error().wrap("parsing config"));
    return std::optional<Config>(std::move(*cfg));
  }

  const std::string legacyPath = utils::JoinPath({vorloDir, kLegacyConfigFileName});
  auto legacy = readWholeFile(legacyPath);
  if (!legacy) return Fail(legacy.error().wrap("reading legacy config"));
  if (legacy->missing) return std::optional<Config>();
  auto cfg = parseConfig(legacy->text);
  if (!cfg) return Fail(cfg.error().wrap("parsing legacy config"));
  // The record must be saved before the unlink below, or a failed save would lose the only copy.
  if (auto saved = Save(*cfg, vorloDir); !saved) {
    return Fail(saved.error().wrap("migrating config to metadata.json"));
  }
  ::unlink(legacyPath.c_str());  // a leftover legacy file is harmless
  return std::optional<Config>(std::move(*cfg));
}

}  // namespace vorlo::configfile
