// WebSocket framing (RFC 6455) for the server side, without I/O.
//
// What the server sends is never masked, so one encoded frame serves every
// browser: the hub frames a message once and each session writes the same
// bytes. What browsers send is checked frame by frame as it arrives and
// thrown away, except control payloads (at most 125 bytes), which are kept
// until their frame is complete.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "json/utf8.hpp"

namespace vorlo::veyra {

// A complete frame, header and payload, ready for the socket; shared, never
// changed once built.
using WsFrame = std::shared_ptr<const std::string>;

enum class WsOpcode : uint8_t { kText = 0x1, kClose = 0x8, kPing = 0x9, kPong = 0xA };

// One final, unmasked frame of `op` carrying `payload`.
WsFrame EncodeFrame(WsOpcode op, std::string_view payload);

// A close frame with `status`, or with no body for status 0 (none given).
WsFrame EncodeClose(uint16_t status);

// What reading browser input found.
struct WsInput {
  enum Kind : uint8_t {
    kNeedMore,  // everything given was consumed; nothing to answer yet
    kPing,      // answer with a pong carrying `payload`
    kClose,     // the browser closed; `status` is its code (0: none given)
    kFault,     // a protocol fault; close with `status` (1002, 1007, 1009)
  };
  Kind kind = kNeedMore;
  uint16_t status = 0;
  std::string_view payload;  // kPing: valid until the next Read
};

// Bounds on one fragmented message from a browser: endless (even empty)
// continuation frames must not keep a connection busy for ever.
struct FrameLimits {
  std::size_t maxFragments = 1024;  // frames of one message; more: 1009
  std::chrono::steady_clock::duration maxMessageTime = std::chrono::seconds(30);  // then 1008
};

// Reads the frames of one connection from the browser.
class WsFrameReader {
 public:
  // Messages longer than `maxMessage` bytes, fragments added up, are a fault,
  // and so are fragmented messages beyond `limits`.
  explicit WsFrameReader(std::size_t maxMessage, FrameLimits limits = {})
      : maxMessage_(maxMessage), limits_(limits) {}

  // Consumes bytes from the front of `data` (unmasking them in place) up to
  // and including the first frame that needs an answer. After kClose or
  // kFault the connection is over and Read must not be called again.
  WsInput Read(std::span<char>& data);

 private:
  WsInput headerDone();
  WsInput frameDone();

  std::size_t maxMessage_;
  FrameLimits limits_;
  std::size_t fragments_ = 0;  // frames of the current data message
  std::chrono::steady_clock::time_point messageStart_;
  uint64_t remain_ = 0;       // payload bytes of the current frame still to come
  uint64_t messageSize_ = 0;  // payload of the current data message so far
  uint32_t mask_ = 0;
  uint8_t maskAt_ = 0;
  uint8_t header_[14] = {};
  uint8_t headerHave_ = 0;
  uint8_t opcode_ = 0;
  bool inFrame_ = false;  // the header is read; payload follows
  bool fin_ = false;
  bool fragmented_ = false;  // a data message awaits its continuation frames
  bool text_ = false;        // the current data message is text
  json::Utf8Check utf8_;
  std::string control_;  // payload of the current control frame
};

}  // namespace vorlo::veyra
