/*
 * Copies a statement's current row into two growing buffers, one cell per column in row order and
 * all text end to end; cells refer to their text by offset, which stays right when the text buffer
 * reallocates.
 */
#include "storage/sqlite/copied_rows.hpp"

#include <sqlite3.h>

#include <charconv>

namespace vorlo::storage::sqlite {

void CopiedRows::Reserve(size_t rows, size_t text) {
  cells_.reserve(rows * static_cast<size_t>(columns_));
  text_.reserve(text);
}

void CopiedRows::Append(const Statement& st) {
  sqlite3_stmt* stmt = st.stmt_;
  for (int col = 0; col < columns_; ++col) {
    const int type = sqlite3_column_type(stmt, col);
    if (type == SQLITE_NULL) {
      cells_.push_back(Cell{0, kNull, 0});
      continue;
    }
    if (type == SQLITE_INTEGER) {
      // Written here as SQLite would write it, without its conversion.
      const int64_t value = sqlite3_column_int64(stmt, col);
      // Room for the longest int64_t, the 20 characters of -9223372036854775808, so to_chars
      // cannot fail.
      char digits[24];
      const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
      cells_.push_back(Cell{text_.size(), static_cast<uint32_t>(end - digits), value});
      text_.append(digits, end);
      continue;
    }
    // The number first: asking for the text turns SQLite's copy into text.
    const int64_t value = type == SQLITE_FLOAT ? sqlite3_column_int64(stmt, col) : 0;
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
    const auto n = static_cast<uint32_t>(sqlite3_column_bytes(stmt, col));
    // A float 2.7 gets value 2 and text "2.7"; a text gets value 0.
    cells_.push_back(Cell{text_.size(), n, value});
    if (p != nullptr) text_.append(p, n);
  }
}

}  // namespace vorlo::storage::sqlite
