// The WebSocket frame reader and the UTF-8 rule, without sockets: tables of
// what a browser may send and what the server must answer.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "json/utf8.hpp"
#include "veyra/ws/frames.hpp"

namespace vorlo::veyra {
namespace {

// A masked frame as a browser sends it (mask 0x01020304).
std::string clientFrame(uint8_t first, std::string_view payload, std::optional<uint8_t> len7 = {}) {
  // `first` goes out as given, so the caller picks the final bit, the reserved bits and the
  // opcode: 0x81 is a whole text message, 0x01 opens a fragmented one, 0x80 ends it. `len7`
  // overrides only the length field, not the payload, so a test can force a longer form than the
  // size needs.
  std::string f;
  f.push_back(static_cast<char>(first));
  const size_t n = payload.size();
  // The shortest form that fits: 5 bytes give 5, 126 bytes give 126 plus a 16-bit length, 70000
  // bytes give 127 plus a 64-bit length.
  const uint8_t l = len7 ? *len7 : n < 126 ? static_cast<uint8_t>(n) : n <= 0xFFFF ? 126 : 127;
  f.push_back(static_cast<char>(0x80 | l));
  if (l == 126) {
    f.push_back(static_cast<char>(n >> 8));
    f.push_back(static_cast<char>(n & 0xFF));
  } else if (l == 127) {
    // High byte first: 70000 is 0x11170, so the eight bytes are 00 00 00 00 00 01 11 70.
    for (int shift = 56; shift >= 0; shift -= 8)
      f.push_back(static_cast<char>((n >> shift) & 0xFF));
  }
  const char mask[4] = {1, 2, 3, 4};
  f.append(mask, 4);
  for (size_t i = 0; i < n; ++i) f.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
  return f;
}

struct Seen {
  // kNeedMore is left out, so input that calls for no answer leaves this empty.
  std::vector<WsInput::Kind> kinds;
  // Stays 0 unless a close or a fault ended the reading.
  uint16_t status = 0;
  std::string lastPing;
};

// Feeds `bytes` in pieces of `piece`, collecting what needs an answer,
// until the reader reports a close or a fault.
Seen readAll(std::string bytes, size_t piece, size_t maxMessage = 1 << 16) {
  // One reader serves the whole input, since a frame cut between two pieces has to be carried from
  // one Read to the next.
  WsFrameReader reader(maxMessage);
  Seen seen;
  // `piece` must not be 0, or `at` would never advance.
  for (size_t at = 0; at < bytes.size(); at += piece) {
    std::span<char> data(bytes.data() + at, std::min(piece, bytes.size() - at));
    // One piece can hold several frames, so Read is called until it has used the piece up; the
    // loop ends only because Read advances `data`. An event must come from the call that takes its
    // last byte: at the end of the input no further call follows.
    while (!data.empty()) {
      WsInput in = reader.Read(data);
      if (in.kind == WsInput::kNeedMore) continue;
      seen.kinds.push_back(in.kind);
      if (in.kind == WsInput::kPing) seen.lastPing = std::string(in.payload);
      if (in.kind == WsInput::kClose || in.kind == WsInput::kFault) {
        seen.status = in.status;
        return seen;
      }
    }
  }
  return seen;
}

// Status bytes are big-endian: 03 e8 is 1000, 0f a0 is 4000, 03 ed is 1005. "bye" is a separate
// literal because its b would otherwise be read as a digit of the hex escape. "length not
// shortest" keeps the two header bytes and adds length 3 and a mask but no payload, so the fault
// has to come from the header alone.
TEST(WsFrameReader, AnswersWhatTheRfcAsks) {
  // Over readAll's default limit of 65536, and long enough to need the 64-bit length.
  const std::string big(70000, 'a');
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<WsInput::Kind> kinds;
    uint16_t status;
  } cases[] = {
      {"text", clientFrame(0x81, "hello"), {}, 0},
      {"binary", clientFrame(0x82, "\xff\x00"), {}, 0},
      {"ping", clientFrame(0x89, "p1"), {WsInput::kPing}, 0},
      {"pong is ignored", clientFrame(0x8A, "x"), {}, 0},
      {"fragments",
       clientFrame(0x01, "he") + clientFrame(0x89, "mid") + clientFrame(0x80, "llo"),
       {WsInput::kPing},
       0},
      {"close without status", clientFrame(0x88, ""), {WsInput::kClose}, 0},
      {"close 1000", clientFrame(0x88, std::string("\x03\xe8", 2)), {WsInput::kClose}, 1000},
      {"close 4000 with reason",
       clientFrame(0x88, std::string("\x0f\xa0") + "bye"),
       {WsInput::kClose},
       4000},
      {"close with one byte", clientFrame(0x88, "\x03"), {WsInput::kFault}, 1002},
      {"close 1005 is reserved",
       clientFrame(0x88, std::string("\x03\xed", 2)),
       {WsInput::kFault},
       1002},
      {"close reason not UTF-8",
       clientFrame(0x88, std::string("\x03\xe8\xff", 3)),
       {WsInput::kFault},
       1007},
      {"unmasked", std::string("\x81\x01x", 3), {WsInput::kFault}, 1002},
      {"reserved bit", clientFrame(0xC1, "x"), {WsInput::kFault}, 1002},
      {"unknown opcode", clientFrame(0x83, "x"), {WsInput::kFault}, 1002},
      {"fragmented ping", clientFrame(0x09, "x"), {WsInput::kFault}, 1002},
      {"ping over 125", clientFrame(0x89, std::string(126, 'p')), {WsInput::kFault}, 1002},
      {"continuation first", clientFrame(0x80, "x"), {WsInput::kFault}, 1002},
      {"text inside a message",
       clientFrame(0x01, "a") + clientFrame(0x81, "b"),
       {WsInput::kFault},
       1002},
      {"length not shortest",
       clientFrame(0x81, "abc", 126).substr(0, 2) + std::string("\x00\x03\x01\x02\x03\x04", 6),
       {WsInput::kFault},
       1002},
      {"text not UTF-8", clientFrame(0x81, "a\xc0\xaf"), {WsInput::kFault}, 1007},
      {"text cut in a character", clientFrame(0x81, "\xe2\x82"), {WsInput::kFault}, 1007},
      {"character over fragments",
       clientFrame(0x01, "\xe2\x82") + clientFrame(0x80, "\xac"),
       {},
       0},
      {"too big", clientFrame(0x82, big), {WsInput::kFault}, 1009},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Pieces of 1 and 3 bytes cut headers, masks and characters at different places; the outcome
    // must not depend on where the cuts fall.
    for (size_t piece : {size_t{1}, size_t{3}, tc.bytes.size()}) {
      const Seen seen = readAll(tc.bytes, piece);
      EXPECT_EQ(seen.kinds, tc.kinds) << piece;
      EXPECT_EQ(seen.status, tc.status) << piece;
    }
  }
  // The frame is 2 + 4 + 5 bytes, so with pieces of 2 the payload arrives as "pi", "ng" and "!"
  // and the reader has to join it.
  EXPECT_EQ(readAll(clientFrame(0x89, "ping!"), 2).lastPing, "ping!");
}

TEST(WsFrameReader, EndlessFragmentsAreCut) {
  std::string bytes = clientFrame(0x01, "");
  // Neither the opening frame nor these have the final bit, so the message never ends. They add no
  // payload either, so the size limit alone would not stop them: the fault has to come from the
  // number of fragments.
  for (int i = 0; i < 1100; ++i) bytes += clientFrame(0x00, "");
  const Seen seen = readAll(bytes, bytes.size());
  ASSERT_EQ(seen.kinds, std::vector{WsInput::kFault});
  EXPECT_EQ(seen.status, 1009);
}

// Two separate checks must agree on each row. The rejected forms sit just past a bound: e0 9f bf
// would decode to U+07FF, which fits in two bytes, ed a0 80 to U+D800, and f4 90 80 80 to
// U+110000.
TEST(Utf8Rule, OneRuleWholeAndInPieces) {
  struct Case {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain", true},
      {"\xc2\xa9", true},           // ©
      {"\xe2\x82\xac", true},       // €
      {"\xf0\x9f\x98\x80", true},   // 😀
      {"\xf4\x8f\xbf\xbf", true},   // U+10FFFF
      {"\xed\x9f\xbf", true},       // U+D7FF, below the surrogates
      {"\xc0\xaf", false},          // overlong
      {"\xc1\xbf", false},          // overlong
      {"\xe0\x9f\xbf", false},      // overlong three bytes
      {"\xf0\x8f\xbf\xbf", false},  // overlong four bytes
      {"\xed\xa0\x80", false},      // a surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xf5\x80\x80\x80", false},  // no such lead
      {"\x80", false},              // a lone continuation
      {"\xe2\x82", false},          // cut short
      {"\xe2\x28\xa1", false},      // a wrong continuation
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(testing::PrintToString(tc.bytes));
    // Whole: the reader's and writer's sequence check.
    bool whole = true;
    for (size_t i = 0; i < tc.bytes.size();) {
      // Unsigned, because a plain char may be negative for bytes from 0x80 up and would then pass
      // the ASCII test.
      const auto* p = reinterpret_cast<const unsigned char*>(tc.bytes.data()) + i;
      if (*p < 0x80) {
        ++i;
        continue;
      }
      // Gets the bytes left, so a sequence cut short is refused rather than read past the end. The
      // result is the sequence's length, or 0 if it is invalid.
      const size_t n = json::ValidUtf8Sequence(p, tc.bytes.size() - i);
      if (n == 0) {
        whole = false;
        break;
      }
      i += n;
    }
    EXPECT_EQ(whole, tc.valid);
    // In pieces of one byte: the WebSocket's check.
    json::Utf8Check check;
    bool fed = true;
    // Once a byte is refused, the && keeps later ones from being fed.
    for (char c : tc.bytes) fed = fed && check.Feed(std::string_view(&c, 1));
    // Complete is what rejects e2 82: each byte is acceptable so far, but the character is
    // unfinished.
    EXPECT_EQ(fed && check.Complete(), tc.valid);
  }
}

}  // namespace
}  // namespace vorlo::veyra
