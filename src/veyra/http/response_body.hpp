// The body of a response: the string a handler writes (it is one: assign,
// append, reserve as usual), or bytes shared with other responses, read
// only and held until the last of them is done with them. A shared body is
// how several requests answered from one exchange hold one copy, and how
// its owner learns that it is free again (the shared pointer's deleter);
// the server only writes it and lets it go.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional/optional.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace vorlo::veyra {

class ResponseBody : public std::string {
 public:
  ResponseBody() = default;
  ResponseBody(std::string text) : std::string(std::move(text)) {}  // NOLINT: a string is a body
  ResponseBody& operator=(std::string text) {
    std::string::operator=(std::move(text));
    shared_.reset();
    return *this;
  }
  ResponseBody& operator=(const char* text) { return *this = std::string(text); }
  ResponseBody& operator=(std::string_view text) { return *this = std::string(text); }

  // Sends `bytes` in place of the string, which is emptied.
  void Share(std::shared_ptr<const std::string> bytes) {
    std::string::clear();
    shared_ = std::move(bytes);
  }
  void clear() {
    std::string::clear();
    shared_.reset();
  }
  // What is sent: the shared bytes, else the string.
  std::string_view bytes() const {
    return shared_ ? std::string_view(*shared_) : std::string_view(*this);
  }
  const std::shared_ptr<const std::string>& shared() const { return shared_; }

 private:
  std::shared_ptr<const std::string> shared_;
};

// The body type of HttpResponse for Beast: written from bytes(), read (by
// clients in tests) into the string.
struct ResponseBodyType {
  using value_type = ResponseBody;

  static std::uint64_t size(const value_type& body) { return body.bytes().size(); }

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}
    void init(const boost::optional<std::uint64_t>& length, boost::system::error_code& ec) {
      if (length) body_.reserve(static_cast<std::size_t>(*length));
      ec = {};
    }
    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, boost::system::error_code& ec) {
      std::size_t n = 0;
      for (auto b : boost::beast::buffers_range_ref(buffers)) {
        body_.append(static_cast<const char*>(b.data()), b.size());
        n += b.size();
      }
      ec = {};
      return n;
    }
    void finish(boost::system::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };

  class writer {
   public:
    using const_buffers_type = boost::asio::const_buffer;
    template <bool isRequest, class Fields>
    writer(const boost::beast::http::header<isRequest, Fields>&, const value_type& body)
        : bytes_(body.bytes()) {}
    void init(boost::system::error_code& ec) { ec = {}; }
    boost::optional<std::pair<const_buffers_type, bool>> get(boost::system::error_code& ec) {
      ec = {};
      return {{const_buffers_type(bytes_.data(), bytes_.size()), false}};
    }

   private:
    std::string_view bytes_;
  };
};

}  // namespace vorlo::veyra
