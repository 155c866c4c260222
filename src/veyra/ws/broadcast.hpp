// The broadcast queue between the mutation poller (the only writer) and the
// hub's broadcaster (the only reader).
#pragma once

#include <boost/asio/experimental/channel.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <memory>
#include <string>

namespace vorlo::veyra {

// One text message, encoded once and shared by every session that sends it.
using WsMessage = std::shared_ptr<const std::string>;

// Bounded: a sender waits while the channel holds its capacity of messages.
using BroadcastChannel =
    boost::asio::experimental::channel<void(boost::system::error_code, WsMessage)>;

inline constexpr std::size_t kBroadcastCapacity = 256;

}  // namespace vorlo::veyra
