#ifndef CORE_COMMON_DATABASE_ROW_SET_H_
#define CORE_COMMON_DATABASE_ROW_SET_H_

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "base/strings/string_slice.h"

namespace im {
namespace common {

// The rows of a query read into one flat table: the column names once, then
// each row's cells in column order. Reading a page into it costs a few
// allocations for the whole page (a text or blob cell has its own buffer)
// where rows as dictionaries cost a node per column of every row.
//
// A cell reads as the dictionary row of the same query would: INTEGER as
// uint64 (the 64 bits reinterpreted), REAL as double, TEXT as string (up to
// its first zero byte), BLOB as blob (an empty blob is present and empty); a
// NULL cell, and a REAL that is not finite, is absent. When two columns
// share a name, the last of them that is not absent is the one read. A
// finder answers only a cell of its own kind.
class RowSet {
 private:
  enum class Kind : uint8_t { kAbsent, kInteger, kReal, kText, kBlob };
  struct Cell {
    Kind kind = Kind::kAbsent;
    uint64_t integer = 0;
    double real = 0;
    std::string text;
    std::vector<uint8_t> blob;
  };

 public:
  // One row; valid while its set is neither changed nor destroyed.
  class Row {
   public:
    std::optional<uint64_t> FindUint64(imbase::StringPiece column) const;
    std::optional<double> FindDouble(imbase::StringPiece column) const;
    const std::string* FindString(imbase::StringPiece column) const;
    const std::vector<uint8_t>* FindBlob(imbase::StringPiece column) const;

   private:
    friend class RowSet;
    Row(const RowSet* set, size_t index) : set_(set), index_(index) {}
    // The cell a finder of |column| reads; null when absent.
    const Cell* Find(imbase::StringPiece column) const;

    const RowSet* set_;
    size_t index_;
  };

  RowSet();
  RowSet(RowSet&&) noexcept;
  RowSet& operator=(RowSet&&) noexcept;
  RowSet(const RowSet&) = delete;
  RowSet& operator=(const RowSet&) = delete;
  ~RowSet();

  size_t size() const { return rows_; }
  bool empty() const { return rows_ == 0; }
  Row operator[](size_t index) const { return Row(this, index); }
  Row front() const { return Row(this, 0); }
  Row back() const { return Row(this, rows_ - 1); }
  const std::vector<std::string>& columns() const { return columns_; }

  // Filling, by the statement's reader: the column names (once, before the
  // first row), then each row's cells in column order, each row closed by
  // EndRow. A row left unfinished by a failure is dropped.
  void SetColumns(std::vector<std::string> columns);
  void AddAbsent();
  void AddInteger(uint64_t value);
  void AddReal(double value);
  void AddText(const char* data, size_t size);
  void AddBlob(const uint8_t* data, size_t size);
  void EndRow();
  void DropUnfinishedRow();

 private:
  std::vector<std::string> columns_;
  std::vector<Cell> cells_;
  size_t rows_ = 0;
};

}  // namespace common
}  // namespace im

#endif  // CORE_COMMON_DATABASE_ROW_SET_H_
