#include "veyra/routes/list_stream.hpp"

#include <cstdint>
#include <cstring>

#include "types/transcode.hpp"

namespace vorlo::veyra {
namespace {

constexpr std::string_view kPrefix = R"({"success":true,"data":[)";
// Issues are written in runs of about this many bytes: large enough that a
// parse costs little per issue, small enough to keep each step short on
// the event loop.
constexpr size_t kRun = 64 * 1024;
// Deeper input is left to the whole-line parse, whose own limit counts the
// two levels of the reply around the list.
constexpr size_t kMaxDepth = 256;

bool blank(std::string_view s) { return s.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// Eight bytes at a time past string content that holds no quote or
// backslash.
size_t skipPlain(const char* p, size_t pos, size_t end) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  auto hasZero = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  while (pos + 8 <= end) {
    uint64_t w;
    std::memcpy(&w, p + pos, 8);
    if (hasZero(w ^ (kOnes * '"')) | hasZero(w ^ (kOnes * '\\'))) break;
    pos += 8;
  }
  return pos;
}

}  // namespace

void ListStream::Arrived(std::string_view received) {
  if (state_ == State::Prefix) {
    if (received.size() < kPrefix.size()) {
      if (!kPrefix.starts_with(received)) letGo();
      return;
    }
    if (!received.starts_with(kPrefix)) return letGo();
    state_ = State::Elements;
    pos_ = batchStart_ = kPrefix.size();
    body_.push_back('[');
  }
  if (state_ == State::Elements) scan(received);
}

bool ListStream::Completed(std::string_view line) {
  Arrived(line);
  if (state_ == State::Elements) letGo();  // the list never closed
  if (state_ != State::Tail) return false;
  std::string_view tail = line.substr(arrayEnd_ + 1);
  const size_t close = tail.find_first_not_of(" \t\r\n");
  if (close == std::string_view::npos || tail[close] != '}' || !blank(tail.substr(close + 1))) {
    letGo();
    return false;
  }
  body_ += "]\n";
  return true;
}

std::string ListStream::Body(bool take) { return take ? std::move(body_) : body_; }

void ListStream::scan(std::string_view text) {
  const char* p = text.data();
  const size_t end = text.size();
  while (pos_ < end) {
    if (inString_) {
      for (;;) {
        if (escaped_) {
          if (pos_ >= end) break;
          escaped_ = false;
          ++pos_;
        }
        pos_ = skipPlain(p, pos_, end);
        while (pos_ < end && p[pos_] != '"' && p[pos_] != '\\') ++pos_;
        if (pos_ >= end) break;
        ++pos_;
        if (p[pos_ - 1] == '\\') {
          escaped_ = true;
          continue;
        }
        inString_ = false;
        break;
      }
      continue;
    }
    const char c = p[pos_++];
    switch (c) {
      case '"':
        inString_ = true;
        sawValue_ = true;
        break;
      case '{':
      case '[':
        if (++depth_ > kMaxDepth) return letGo();
        sawValue_ = true;
        break;
      case '}':
      case ']':
        if (depth_ > 0) {
          --depth_;
          break;
        }
        // A top-level bracket: the list's own end, after an element, or
        // with none at all.
        if (c != ']' || (!sawValue_ && sawComma_)) return letGo();
        if (sawValue_ && !write(text.substr(batchStart_, pos_ - 1 - batchStart_))) return;
        arrayEnd_ = pos_ - 1;
        state_ = State::Tail;
        return;
      case ',':
        if (depth_ > 0) break;
        if (!sawValue_) return letGo();
        sawValue_ = false;
        sawComma_ = true;
        if (pos_ - batchStart_ >= kRun) {
          if (!write(text.substr(batchStart_, pos_ - 1 - batchStart_))) return;
          batchStart_ = pos_;
        }
        break;
      case ' ':
      case '\t':
      case '\r':
      case '\n':
        break;
      default:
        sawValue_ = true;
        break;
    }
  }
}

bool ListStream::write(std::string_view elements) {
  scratch_.clear();
  scratch_.reserve(elements.size() + 2 + simdjson::SIMDJSON_PADDING);
  scratch_ += '[';
  scratch_ += elements;
  scratch_ += ']';
  simdjson::dom::element part;
  if (parser_.parse(scratch_.data(), scratch_.size(), false).get(part) != simdjson::SUCCESS ||
      !types::AppendIssues(part, body_, first_)) {
    letGo();
    return false;
  }
  first_ = false;
  return true;
}

void ListStream::letGo() {
  state_ = State::Off;
  std::string().swap(body_);
  std::string().swap(scratch_);
}

}  // namespace vorlo::veyra
