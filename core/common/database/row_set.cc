/*
 * Holds a query result as one flat run of cells, row after row, and reads typed values back by
 * column name. Filling starts with SetColumns, then adds exactly one cell per column in column
 * order, absent ones included, and closes each row with EndRow. A row's place is computed from its
 * index, so a skipped cell would shift all later rows.
 */
#include "core/common/database/row_set.h"

#include <string.h>

#include <utility>

namespace im {
namespace common {

namespace {

// The rows a set makes room for when it learns its columns.
constexpr size_t kRowsReserved = 16;

}  // namespace

RowSet::RowSet() = default;
RowSet::RowSet(RowSet&&) noexcept = default;
RowSet& RowSet::operator=(RowSet&&) noexcept = default;
RowSet::~RowSet() = default;

// With 3 columns, row 2 starts at cell 6. Absent cells are passed over, so an earlier column of
// the same name can still answer. The pointer lasts only until the set's cells change.
const RowSet::Cell* RowSet::Row::Find(imbase::StringPiece column) const {
  const std::vector<std::string>& columns = set_->columns_;
  const Cell* row = set_->cells_.data() + index_ * columns.size();
  // From the last column, as a dictionary row keeps the last value set
  // under a name.
  for (size_t i = columns.size(); i-- > 0;) {
    const std::string& name = columns[i];
    if (row[i].kind != Kind::kAbsent && name.size() == column.size() &&
        memcmp(name.data(), column.data(), name.size()) == 0) {
      return &row[i];
    }
  }
  return nullptr;
}

std::optional<uint64_t> RowSet::Row::FindUint64(
    imbase::StringPiece column) const {
  const Cell* cell = Find(column);
  if (!cell || cell->kind != Kind::kInteger)
    return std::nullopt;
  return cell->integer;
}

std::optional<double> RowSet::Row::FindDouble(
    imbase::StringPiece column) const {
  const Cell* cell = Find(column);
  // Kinds are not converted: an integer cell gives no value here.
  if (!cell || cell->kind != Kind::kReal)
    return std::nullopt;
  return cell->real;
}

const std::string* RowSet::Row::FindString(imbase::StringPiece column) const {
  const Cell* cell = Find(column);
  return cell && cell->kind == Kind::kText ? &cell->text : nullptr;
}

const std::vector<uint8_t>* RowSet::Row::FindBlob(
    imbase::StringPiece column) const {
  const Cell* cell = Find(column);
  return cell && cell->kind == Kind::kBlob ? &cell->blob : nullptr;
}

void RowSet::SetColumns(std::vector<std::string> columns) {
  columns_ = std::move(columns);
  cells_.clear();
  rows_ = 0;
  // Room for a few rows at once: a page's cells move fewer times.
  cells_.reserve(columns_.size() * kRowsReserved);
}

void RowSet::AddAbsent() {
  cells_.emplace_back();
}

void RowSet::AddInteger(uint64_t value) {
  Cell& cell = cells_.emplace_back();
  cell.kind = Kind::kInteger;
  cell.integer = value;
}

void RowSet::AddReal(double value) {
  Cell& cell = cells_.emplace_back();
  cell.kind = Kind::kReal;
  cell.real = value;
}

// Text ends at its first zero byte: "ab\0cd" with size 5 is kept as "ab". Null or empty data still
// makes a text cell, not an absent one.
void RowSet::AddText(const char* data, size_t size) {
  Cell& cell = cells_.emplace_back();
  cell.kind = Kind::kText;
  if (data && size > 0)
    cell.text.assign(data, strnlen(data, size));
}

void RowSet::AddBlob(const uint8_t* data, size_t size) {
  Cell& cell = cells_.emplace_back();
  cell.kind = Kind::kBlob;
  if (data && size > 0)
    cell.blob.assign(data, data + size);
}

void RowSet::EndRow() {
  ++rows_;
}

// Two finished rows of 3 columns plus one stray cell make 7 cells, cut back to 6.
void RowSet::DropUnfinishedRow() {
  cells_.resize(rows_ * columns_.size());
}

}  // namespace common
}  // namespace im
