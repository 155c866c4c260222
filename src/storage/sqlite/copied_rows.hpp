// Result rows copied out of a statement, to be read after it has moved on
// and from any thread: a large result read in one go, with each row then
// looked at through the same accessors a Statement has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/sqlite/db.hpp"

namespace vorlo::storage::sqlite {

class CopiedRows {
 private:
  static constexpr uint32_t kNull = UINT32_MAX;
  // A column's value: its text at `at` in text_ (numbers too, as SQLite
  // writes them) and, for numbers, the value itself.
  struct Cell {
    uint64_t at;
    uint32_t size;
    int64_t value;
  };

 public:
  explicit CopiedRows(int columns) : columns_(columns) {}

  // Room for `rows` rows with `text` bytes of text in all, so that a large
  // result is not copied as it grows (untouched room costs no memory).
  void Reserve(size_t rows, size_t text);
  // Appends the statement's current row (its first `columns` columns).
  void Append(const Statement& st);
  size_t size() const { return cells_.size() / static_cast<size_t>(columns_); }

  class Row {
   public:
    bool IsNull(int col) const { return cell(col).size == kNull; }
    // A number's value; 0 for a text.
    int64_t Int(int col) const { return cell(col).value; }
    std::string_view Text(int col) const {
      const Cell& c = cell(col);
      return c.size == kNull ? std::string_view() : std::string_view(text_ + c.at, c.size);
    }
    std::string String(int col) const { return std::string(Text(col)); }
    std::optional<std::string> OptString(int col) const {
      if (IsNull(col)) return std::nullopt;
      return String(col);
    }
    std::optional<int64_t> OptInt(int col) const {
      if (IsNull(col)) return std::nullopt;
      return Int(col);
    }

   private:
    friend class CopiedRows;
    Row(const Cell* cells, const char* text) : cells_(cells), text_(text) {}
    const Cell& cell(int col) const { return cells_[col]; }
    const Cell* cells_;
    const char* text_;
  };

  Row operator[](size_t row) const {
    return Row(cells_.data() + row * static_cast<size_t>(columns_), text_.data());
  }

 private:
  int columns_;
  std::vector<Cell> cells_;
  std::string text_;
};

}  // namespace vorlo::storage::sqlite
