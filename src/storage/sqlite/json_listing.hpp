// A listing's JSON array, handed out in consecutive pieces. The issues are
// read and ordered before it is made; their text is written while the
// pieces are taken, the pieces ahead of the reader on worker threads, so
// that the first piece can be on its way while later ones are still being
// written. Nothing in it touches the database.
//
// The worker threads of all listings in the process together are bounded
// (six); a worker whose reader stops taking pieces leaves after a second,
// so readers that never read hold no threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "types/issue.hpp"

namespace vorlo::storage::sqlite {

// What a listing is written from: its issues in listing order, read by
// several threads at once.
class IssueSource {
 public:
  virtual ~IssueSource() = default;
  virtual size_t size() const = 0;
  // The issue at position `k`: a record of the source's own, or `scratch`
  // (the calling thread's, reused from call to call) filled in.
  virtual const types::Issue& Get(size_t k, types::Issue& scratch) const = 0;
};

class JsonListing {
 public:
  explicit JsonListing(std::unique_ptr<IssueSource> issues);
  // Issues already in listing order.
  explicit JsonListing(std::vector<types::Issue> issues);
  ~JsonListing();
  JsonListing(const JsonListing&) = delete;
  JsonListing& operator=(const JsonListing&) = delete;

  // The next piece of the array ("[" … "]" over all pieces), or an empty
  // view once every piece has been taken. Valid until the next call.
  std::string_view Next();

  // The whole array appended to `out`.
  void AppendTo(std::string& out);

  size_t size() const { return issues_->size(); }

 private:
  void work();
  // Claims the next piece to write (mu_ held), or returns false when there
  // is none (or, for a worker, none within reach of the reader yet).
  bool claim(bool reader, size_t& piece);
  void write(size_t piece, std::string& out) const;

  std::unique_ptr<IssueSource> issues_;
  size_t pieces_ = 0;

  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> written_;  // by piece, filled by whoever claimed it
  std::vector<char> done_;            // by piece
  size_t claimed_ = 0;                // pieces handed out to be written
  size_t taken_ = 0;                  // pieces returned by Next
  bool stopping_ = false;
  std::string current_;  // the piece last returned
  std::vector<std::thread> workers_;
};

}  // namespace vorlo::storage::sqlite
