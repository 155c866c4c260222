/*
 * Builds outgoing WebSocket frames and checks incoming ones, without doing I/O. Read is a state
 * machine that can pause at any byte: it gathers a header, headerDone decodes it and applies the
 * message limits, the payload is counted down in remain_, and frameDone decides whether the caller
 * has something to answer. All progress is kept in the reader between calls, so a frame may arrive
 * in pieces of any size. Control frames may come between the fragments of a data message, so their
 * payload is kept apart from the message's state.
 */
#include "veyra/ws/frames.hpp"

#include <algorithm>
#include <cstring>

namespace vorlo::veyra {

namespace {

constexpr uint16_t kProtocolError = 1002;
constexpr uint16_t kBadPayload = 1007;
constexpr uint16_t kPolicy = 1008;
constexpr uint16_t kTooBig = 1009;

constexpr uint8_t kContinuation = 0x0;
constexpr uint8_t kText = 0x1;
constexpr uint8_t kBinary = 0x2;
constexpr uint8_t kClose = 0x8;
constexpr uint8_t kPing = 0x9;
constexpr uint8_t kPong = 0xA;

WsInput fault(uint16_t status) { return {WsInput::kFault, status, {}}; }

// The codes a peer may send (RFC 6455 section 7.4 and the IANA registry):
// the reserved ones and those meant only for local reports are refused.
bool validCloseCode(uint16_t code) {
  if (code >= 3000 && code <= 4999) return true;
  switch (code) {
    case 1000:
    case 1001:
    case 1002:
    case 1003:
    case 1007:
    case 1008:
    case 1009:
    case 1010:
    case 1011:
    case 1012:
    case 1013:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The header takes 2, 4 or 10 bytes, hence the reserve of n + 10. A text payload of 300 bytes
// starts 0x81, 126, 0x01, 0x2C: the final bit with the opcode, the marker for a 16-bit length,
// then the length with its high byte first.
WsFrame EncodeFrame(WsOpcode op, std::string_view payload) {
  auto frame = std::make_shared<std::string>();
  const size_t n = payload.size();
  frame->reserve(n + 10);
  frame->push_back(static_cast<char>(0x80 | static_cast<uint8_t>(op)));
  if (n < 126) {
    frame->push_back(static_cast<char>(n));
  } else if (n <= 0xFFFF) {
    frame->push_back(static_cast<char>(126));
    frame->push_back(static_cast<char>(n >> 8));
    frame->push_back(static_cast<char>(n & 0xFF));
  } else {
    frame->push_back(static_cast<char>(127));
    for (int shift = 56; shift >= 0; shift -= 8)
      frame->push_back(static_cast<char>((uint64_t(n) >> shift) & 0xFF));
  }
  frame->append(payload);
  return frame;
}

WsFrame EncodeClose(uint16_t status) {
  if (status == 0) return EncodeFrame(WsOpcode::kClose, {});
  const char body[2] = {static_cast<char>(status >> 8), static_cast<char>(status & 0xFF)};
  return EncodeFrame(WsOpcode::kClose, std::string_view(body, 2));
}

WsInput WsFrameReader::Read(std::span<char>& data) {
  while (!data.empty()) {
    if (!inFrame_) {
      // The first two bytes are checked as soon as both are in, so a bad frame is refused without
      // waiting for the rest of its header. A call that resumes a header past this point skips the
      // block.
      if (headerHave_ < 2) {
        header_[headerHave_++] = static_cast<uint8_t>(data.front());
        data = data.subspan(1);
        if (headerHave_ < 2) continue;
        const uint8_t b0 = header_[0], b1 = header_[1];
        opcode_ = b0 & 0x0F;
        fin_ = (b0 & 0x80) != 0;
        const bool control = (opcode_ & 0x08) != 0;
        // No extension is negotiated, so every reserved bit must be clear.
        if ((b0 & 0x70) != 0 || (b1 & 0x80) == 0) return fault(kProtocolError);
        if (control) {
          if (opcode_ != kClose && opcode_ != kPing && opcode_ != kPong)
            return fault(kProtocolError);
          if (!fin_ || (b1 & 0x7F) > 125) return fault(kProtocolError);
        } else if (opcode_ == kContinuation) {
          if (!fragmented_) return fault(kProtocolError);
        } else if (opcode_ == kText || opcode_ == kBinary) {
          if (fragmented_) return fault(kProtocolError);
        } else {
          return fault(kProtocolError);
        }
      }
      const uint8_t len7 = header_[1] & 0x7F;
      // Two fixed bytes, the extended length and the 4-byte mask: 6, 8 or 14 bytes in all, the
      // last filling header_ exactly.
      const uint8_t size = 2 + (len7 == 126 ? 2 : len7 == 127 ? 8 : 0) + 4;
      const size_t take = std::min<size_t>(size - headerHave_, data.size());
      std::memcpy(header_ + headerHave_, data.data(), take);
      headerHave_ = static_cast<uint8_t>(headerHave_ + take);
      data = data.subspan(take);
      if (headerHave_ < size) return {};
      if (WsInput in = headerDone(); in.kind != WsInput::kNeedMore) return in;
      // An empty payload has no bytes to bring about the end of the frame further down, so it is
      // finished here.
      if (remain_ == 0) {
        if (WsInput in = frameDone(); in.kind != WsInput::kNeedMore) return in;
      }
      continue;
    }

    const size_t take = static_cast<size_t>(std::min<uint64_t>(remain_, data.size()));
    char* p = data.data();
    const bool keep = (opcode_ & 0x08) != 0;
    if (keep || text_) {
      // mask_ was copied byte for byte from the header, so reading it as bytes keeps the wire
      // order on any machine. maskAt_ carries the key position across calls: after a first piece
      // of 6 bytes the next byte uses key[2].
      const auto* key = reinterpret_cast<const uint8_t*>(&mask_);
      for (size_t i = 0; i < take; ++i) p[i] = static_cast<char>(p[i] ^ key[(maskAt_ + i) & 3]);
      maskAt_ = static_cast<uint8_t>((maskAt_ + take) & 3);
      if (keep) {
        control_.append(p, take);
      } else if (!utf8_.Feed(std::string_view(p, take))) {
        return fault(kBadPayload);
      }
    }
    data = data.subspan(take);
    remain_ -= take;
    if (remain_ == 0) {
      if (WsInput in = frameDone(); in.kind != WsInput::kNeedMore) return in;
    }
  }
  return {};
}

WsInput WsFrameReader::headerDone() {
  const uint8_t len7 = header_[1] & 0x7F;
  uint64_t len = len7;
  size_t at = 2;
  if (len7 >= 126) {
    const size_t bytes = len7 == 126 ? 2 : 8;
    len = 0;
    for (size_t i = 0; i < bytes; ++i) len = (len << 8) | header_[at + i];
    at += bytes;
    // The shortest form is required, and a 64-bit length has its top bit clear.
    if ((len7 == 126 && len < 126) || (len7 == 127 && (len <= 0xFFFF || (len >> 63) != 0)))
      return fault(kProtocolError);
  }
  std::memcpy(&mask_, header_ + at, 4);
  maskAt_ = 0;
  headerHave_ = 0;
  inFrame_ = true;
  remain_ = len;
  // Returning early leaves text_, utf8_ and messageSize_ alone, so a ping between two fragments
  // does not disturb the message around it.
  if ((opcode_ & 0x08) != 0) {
    control_.clear();
    return {};
  }
  if (opcode_ != kContinuation) {
    text_ = opcode_ == kText;
    messageSize_ = 0;
    utf8_ = {};
    fragments_ = 0;
    if (!fin_) messageStart_ = std::chrono::steady_clock::now();
  } else {
    // The first frame counts as 0, so with a limit of 1024 the 1023rd continuation passes and the
    // next one faults.
    if (++fragments_ >= limits_.maxFragments) return fault(kTooBig);
    if (std::chrono::steady_clock::now() - messageStart_ > limits_.maxMessageTime)
      return fault(kPolicy);
  }
  // Compares with the room left instead of adding first, so a huge length cannot overflow the sum:
  // with a maximum of 100 and 70 already counted, a length of 31 faults before its payload is
  // read.
  if (len > maxMessage_ - std::min<uint64_t>(messageSize_, maxMessage_)) return fault(kTooBig);
  messageSize_ += len;
  fragmented_ = !fin_;
  return {};
}

WsInput WsFrameReader::frameDone() {
  inFrame_ = false;
  switch (opcode_) {
    case kPing:
      return {WsInput::kPing, 0, control_};
    case kPong:
      return {};
    case kClose: {
      if (control_.empty()) return {WsInput::kClose, 0, {}};
      if (control_.size() < 2) return fault(kProtocolError);
      // The casts stop a signed char from spreading its sign bit: the bytes 0x03, 0xE8 must give
      // 1000.
      const auto code = static_cast<uint16_t>((static_cast<uint8_t>(control_[0]) << 8) |
                                              static_cast<uint8_t>(control_[1]));
      if (!validCloseCode(code)) return fault(kProtocolError);
      json::Utf8Check reason;
      if (!reason.Feed(std::string_view(control_).substr(2)) || !reason.Complete())
        return fault(kBadPayload);
      return {WsInput::kClose, code, {}};
    }
    default:
      // Completeness is checked only on the final frame, because a character may be split between
      // fragments.
      if (fin_ && text_ && !utf8_.Complete()) return fault(kBadPayload);
      return {};
  }
}

}  // namespace vorlo::veyra
