// A doubly linked list threaded through its elements, for the server's
// waiting and idle entries: linking and unlinking allocate nothing and cost
// the same however long the list is. An element derives from ListHook,
// lives where its owner put it (a coroutine frame, say) and unlinks itself
// before it goes. One thread uses a list; nothing here locks.
#pragma once

#include <cstddef>

namespace vorlo::veyra {

class ListHook {
 public:
  ListHook() = default;
  ListHook(const ListHook&) = delete;
  ListHook& operator=(const ListHook&) = delete;
  bool linked() const { return linked_; }

 private:
  template <class T>
  friend class IntrusiveList;
  ListHook* prev_ = nullptr;
  ListHook* next_ = nullptr;
  bool linked_ = false;
};

// T derives from ListHook. Oldest first: PushBack adds at the back.
template <class T>
class IntrusiveList {
 public:
  bool empty() const { return first_ == nullptr; }
  std::size_t size() const { return size_; }
  T* front() const { return static_cast<T*>(first_); }
  T* back() const { return static_cast<T*>(last_); }
  static T* next(const T& x) { return static_cast<T*>(x.ListHook::next_); }
  static T* prev(const T& x) { return static_cast<T*>(x.ListHook::prev_); }

  void PushBack(T& x) {
    ListHook& h = x;
    h.prev_ = last_;
    h.next_ = nullptr;
    (last_ != nullptr ? last_->next_ : first_) = &h;
    last_ = &h;
    h.linked_ = true;
    ++size_;
  }

  // Harmless when `x` is not linked.
  void Remove(T& x) {
    ListHook& h = x;
    if (!h.linked_) return;
    (h.prev_ != nullptr ? h.prev_->next_ : first_) = h.next_;
    (h.next_ != nullptr ? h.next_->prev_ : last_) = h.prev_;
    h.prev_ = h.next_ = nullptr;
    h.linked_ = false;
    --size_;
  }

 private:
  ListHook* first_ = nullptr;
  ListHook* last_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace vorlo::veyra
