#include "core/common/database/sql_builder.h"

#include <string_view>
#include <utility>

#include "core/common/log/logger.h"
#include "core/common/util/common_util.h"

namespace im {
namespace common {

namespace {

using imbase::Value;

// The two families differ in how a condition's values are checked and how
// the extra text is attached.
enum class Form {
  kPlaceholder,  // Values bound unchecked; `extra` is a further condition.
  kTail,         // Values checked while building; `extra` is a tail.
};

struct OperatorWord {
  const char* word;
  const char* op;
};

// Tested in this order. A word counts only when its first occurrence in the
// key ends at the key's end: "timegreate_and_equal" skips "greate" (its first
// "greate" ends inside the key) and takes "greate_and_equal", while
// "lessless" takes no word at all and is compared whole with " == ".
constexpr OperatorWord kOperatorWords[] = {
    {"greate", " > "},   {"greate_and_equal", " >= "},
    {"less", " < "},     {"less_and_equal", " <= "},
    {"unequal", " != "}, {"like", " like "},
};

// Splits a condition key into its column and its operator text.
void SplitConditionKey(const std::string& key,
                       std::string* column,
                       std::string* op) {
  for (const OperatorWord& word : kOperatorWords) {
    const std::string_view w(word.word);
    const size_t first = key.find(w);
    if (first != std::string::npos && first + w.size() == key.size()) {
      *column = key.substr(0, first);
      *op = word.op;
      return;
    }
  }
  *column = key;
  *op = " == ";
}

// Table and column names are pasted into statements; only plain identifiers
// are accepted, so that nothing but a name can ever reach the text.
bool IsIdentifier(const std::string& name) {
  if (name.empty())
    return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool letter =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !(digit && i > 0))
      return false;
  }
  return true;
}

bool CheckTable(const std::string& table) {
  if (IsIdentifier(table))
    return true;
  JOV_LOG(kError, "table name is not a plain name");
  return false;
}

bool CheckColumn(const std::string& column, const char* context) {
  if (IsIdentifier(column))
    return true;
  JOV_LOG(kError,
          util::FormatString("%s: column name is not a plain name", context));
  return false;
}

// The bound-value list the builders append to; a value of kind none becomes
// an empty list.
bool PrepareBound(Value& bound) {
  if (bound.is_none())
    bound = Value(Value::Type::kList);
  if (bound.is_list())
    return true;
  JOV_LOG(kError, "bound value is not list value");
  return false;
}

bool IsBindable(const Value& value) {
  switch (value.type()) {
    case Value::Type::kBool:
    case Value::Type::kInt:
    case Value::Type::kUint32:
    case Value::Type::kInt64:
    case Value::Type::kUint64:
    case Value::Type::kFloat:
    case Value::Type::kDouble:
    case Value::Type::kString:
    case Value::Type::kBlob:
      return true;
    default:
      return false;
  }
}

Value Take(Value& value, bool move) {
  return move ? std::move(value) : value.Clone();
}

// One entry of a flat bound list. The store runs every list item of a bound
// list as one row of a multi-row statement, so a list (or dictionary) given as
// a single value would make it run the statement several times with shifted
// values; it goes in as none instead, which binds NULL.
Value TakeScalar(Value& value, bool move) {
  if (value.is_list() || value.is_dict())
    return Value();
  return Take(value, move);
}

std::string Placeholders(size_t count) {
  std::string text;
  for (size_t i = 1; i < count; ++i)
    text += "?, ";
  return text + "?);";
}

// One group of terms from a dictionary. Returns false when the dictionary is
// refused. `in_list` only selects the log text of the tail form.
bool BuildGroup(const Value& dict,
                Form form,
                bool in_list,
                Value& bound,
                std::vector<std::string>* terms) {
  for (const auto& [key, child] : Value::AsDictionaryValue(dict)) {
    std::string column;
    std::string op;
    SplitConditionKey(key, &column, &op);
    if (!CheckColumn(column, "condition"))
      return false;
    if (form == Form::kPlaceholder) {
      bound.Append(TakeScalar(*child, false));
      terms->push_back(column + op + " ? ");
    } else {
      const std::string placeholder = GetSqlFormatString(child, bound);
      if (placeholder.empty()) {
        JOV_LOG(kError, in_list ? "condition:  GetSqlFormatString failed!"
                                : "condition: GetSqlFormatString failed!");
        return false;
      }
      terms->push_back(column + op + placeholder);
    }
  }
  return true;
}

// The groups of a condition, each the AND of its terms. False when the
// condition is refused: a list that is empty or holds an item that is not a
// dictionary with entries, or a value that is neither none, a dictionary nor
// a list. Such a condition must never turn into "no where clause".
bool BuildGroups(const Value& condition,
                 Form form,
                 Value& bound,
                 std::vector<std::string>* groups) {
  if (condition.is_none())
    return true;
  if (condition.is_dict()) {
    std::vector<std::string> terms;
    if (!BuildGroup(condition, form, false, bound, &terms))
      return false;
    if (!terms.empty())
      groups->push_back(util::MergeString(terms, " and "));
    return true;
  }
  if (!condition.is_list()) {
    JOV_LOG(kError, "condition: value is not list or dict value");
    return false;
  }
  if (condition.GetList().empty()) {
    JOV_LOG(kError, "condition: list is empty");
    return false;
  }
  for (const Value& item : condition.GetList()) {
    if (!item.is_dict()) {
      JOV_LOG(kError, "condition: value is not dict value");
      return false;
    }
    if (item.DictEmpty()) {
      JOV_LOG(kError, "condition: dict value is empty");
      return false;
    }
    std::vector<std::string> terms;
    if (!BuildGroup(item, form, true, bound, &terms))
      return false;
    groups->push_back(util::MergeString(terms, " and "));
  }
  return true;
}

bool BuildCondition(const Value& condition,
                    const std::string& extra,
                    Value& bound,
                    std::string* clause) {
  std::vector<std::string> groups;
  if (!BuildGroups(condition, Form::kPlaceholder, bound, &groups))
    return false;
  if (groups.empty()) {
    *clause = extra.empty() ? std::string() : " where " + extra;
    return true;
  }
  std::string any = util::MergeString(groups, " or ");
  if (extra.empty()) {
    *clause = " where " + any;
  } else if (groups.size() > 1) {
    // AND binds tighter than OR: without the parentheses `extra` would only
    // restrict the last group.
    *clause = " where (" + any + ") and " + extra;
  } else {
    *clause = " where " + any + " and " + extra;
  }
  return true;
}

bool BuildSqlCondition(const Value& condition,
                       const std::string& extra,
                       Value& bound,
                       std::string* clause) {
  std::vector<std::string> groups;
  if (!BuildGroups(condition, Form::kTail, bound, &groups))
    return false;
  clause->clear();
  if (!groups.empty())
    *clause = " where " + util::MergeString(groups, " or ");
  if (!extra.empty())
    *clause += " " + extra;
  return true;
}

std::string SelectHead(const std::string& table,
                       const std::vector<std::string>& fields) {
  if (fields.empty())
    return "select * from " + table;
  return "select " + util::MergeString(fields, " , ") + " from " + table;
}

// The delete, select and bare-condition statements of both builder forms;
// they differ only in how the condition becomes a clause.
using ConditionBuilder = bool (*)(const Value& condition,
                                  const std::string& extra,
                                  Value& bound,
                                  std::string* clause);

std::string DeleteStatement(ConditionBuilder build,
                            const std::string& table,
                            const Value& condition,
                            const std::string& extra,
                            Value& bound) {
  std::string clause;
  if (!PrepareBound(bound) || !CheckTable(table) ||
      !build(condition, extra, bound, &clause)) {
    return std::string();
  }
  return "delete from " + table + clause + ";";
}

std::string SelectStatement(ConditionBuilder build,
                            const std::string& table,
                            const Value& condition,
                            const std::vector<std::string>& fields,
                            const std::string& extra,
                            Value& bound) {
  std::string clause;
  if (!PrepareBound(bound) || !CheckTable(table) ||
      !build(condition, extra, bound, &clause)) {
    return std::string();
  }
  return SelectHead(table, fields) + clause + ";";
}

std::string ConditionClause(ConditionBuilder build,
                            const Value& condition,
                            const std::string& extra,
                            Value& bound) {
  std::string clause;
  if (!PrepareBound(bound) || !build(condition, extra, bound, &clause))
    return std::string();
  return clause;
}

std::string InsertSql(const std::string& table,
                      Value& values,
                      bool move,
                      bool replace,
                      Value& bound) {
  if (!PrepareBound(bound) || !CheckTable(table))
    return std::string();
  std::vector<std::string> columns;
  auto take_row = [&](Value& row, std::vector<std::string>* keys) {
    Value inner(Value::Type::kList);
    for (auto& [key, child] : Value::AsDictionaryValue(row)) {
      keys->push_back(key);
      inner.Append(Take(*child, move));
    }
    bound.Append(std::move(inner));
  };
  if (values.is_list()) {
    bool first = true;
    for (Value& row : values.GetList()) {
      if (!row.is_dict()) {
        JOV_LOG(kError, "value is not dict value");
        return std::string();
      }
      std::vector<std::string> keys;
      take_row(row, &keys);
      if (first) {
        columns = std::move(keys);
        first = false;
      } else if (keys != columns) {
        JOV_LOG(kError, "insert field is not equal");
        return std::string();
      }
    }
  } else if (values.is_dict()) {
    take_row(values, &columns);
  } else {
    JOV_LOG(kError, "value is not list or dict value");
    return std::string();
  }
  if (columns.empty()) {
    JOV_LOG(kError, "insert fields is emtpy");
    return std::string();
  }
  for (const std::string& column : columns) {
    if (!CheckColumn(column, "insert sql"))
      return std::string();
  }
  return (replace ? "insert or replace into " : "insert or ignore into ") +
         table + " (" + util::MergeString(columns, ", ") + ") values (" +
         Placeholders(columns.size());
}

std::string AdvanceUpdateSql(const std::string& table,
                             Value& values,
                             bool move,
                             const Value& condition,
                             const std::string& extra,
                             Value& bound) {
  if (!PrepareBound(bound) || !CheckTable(table))
    return std::string();
  if (!values.is_dict()) {
    JOV_LOG(kError, "update sql: value is not dict value");
    return std::string();
  }
  if (values.DictEmpty()) {
    JOV_LOG(kError, "update sql: value is empty");
    return std::string();
  }
  std::vector<std::string> items;
  for (auto& [key, child] : Value::AsDictionaryValue(values)) {
    if (!CheckColumn(key, "update sql"))
      return std::string();
    bound.Append(TakeScalar(*child, move));
    items.push_back(key + " = ? ");
  }
  std::string clause;
  if (!BuildCondition(condition, extra, bound, &clause))
    return std::string();
  return "update " + table + " set " + util::MergeString(items, ", ") + clause +
         ";";
}

}  // namespace

std::string CreateAdvanceInsertSql(const std::string& table,
                                   const Value& values,
                                   bool replace,
                                   Value& bound) {
  // Copies only: nothing writes through the reference when `move` is false.
  return InsertSql(table, const_cast<Value&>(values), false, replace, bound);
}

std::string CreateAdvanceInsertSql(const std::string& table,
                                   Value&& values,
                                   bool replace,
                                   Value& bound) {
  return InsertSql(table, values, true, replace, bound);
}

std::string CreateAdvanceUpdateSql(const std::string& table,
                                   const Value& values,
                                   const Value& condition,
                                   const std::string& extra,
                                   Value& bound) {
  return AdvanceUpdateSql(table, const_cast<Value&>(values), false, condition,
                          extra, bound);
}

std::string CreateAdvanceUpdateSql(const std::string& table,
                                   Value&& values,
                                   const Value& condition,
                                   const std::string& extra,
                                   Value& bound) {
  return AdvanceUpdateSql(table, values, true, condition, extra, bound);
}

std::string CreateAdvanceDeleteSql(const std::string& table,
                                   const Value& condition,
                                   const std::string& extra,
                                   Value& bound) {
  return DeleteStatement(&BuildCondition, table, condition, extra, bound);
}

std::string CreateAdvanceSelectSql(const std::string& table,
                                   const Value& condition,
                                   const std::vector<std::string>& fields,
                                   const std::string& extra,
                                   Value& bound) {
  return SelectStatement(&BuildCondition, table, condition, fields, extra,
                         bound);
}

std::string CreateCondition(const Value& condition,
                            const std::string& extra,
                            Value& bound) {
  return ConditionClause(&BuildCondition, condition, extra, bound);
}

std::string CreateConditionOperation(const std::string& key) {
  std::string column;
  std::string op;
  SplitConditionKey(key, &column, &op);
  return column + op;
}

std::string CreateUpdateSql(const std::string& table,
                            const Value& values,
                            const Value& condition,
                            const std::string& extra,
                            Value& bound) {
  if (!PrepareBound(bound) || !CheckTable(table))
    return std::string();
  if (!values.is_dict()) {
    JOV_LOG(kError, "update sql: value is not dict value");
    return std::string();
  }
  if (values.DictEmpty()) {
    JOV_LOG(kError, "update sql: value is empty");
    return std::string();
  }
  std::vector<std::string> items;
  for (const auto& [key, child] : Value::AsDictionaryValue(values)) {
    if (!CheckColumn(key, "update sql"))
      return std::string();
    const std::string placeholder = GetSqlFormatString(child, bound);
    if (placeholder.empty()) {
      JOV_LOG(kError, "update sql: GetSqlFormatString failed!");
      return std::string();
    }
    items.push_back(key + " = " + placeholder);
  }
  std::string clause;
  if (!BuildSqlCondition(condition, extra, bound, &clause))
    return std::string();
  return "update " + table + " set " + util::MergeString(items, ", ") + clause +
         ";";
}

std::string CreateDeleteSql(const std::string& table,
                            const Value& condition,
                            const std::string& extra,
                            Value& bound) {
  return DeleteStatement(&BuildSqlCondition, table, condition, extra, bound);
}

std::string CreateSelectSql(const std::string& table,
                            const Value& condition,
                            const std::vector<std::string>& fields,
                            const std::string& extra,
                            Value& bound) {
  return SelectStatement(&BuildSqlCondition, table, condition, fields, extra,
                         bound);
}

std::string CreateSqlCondition(const Value& condition,
                               const std::string& extra,
                               Value& bound) {
  return ConditionClause(&BuildSqlCondition, condition, extra, bound);
}

std::string GetSqlFormatString(const std::unique_ptr<Value>& value,
                               Value& bound) {
  if (!value) {
    JOV_LOG(kError, "value is nullptr");
    return std::string();
  }
  if (!IsBindable(*value)) {
    JOV_LOG(kError, util::FormatString("Unknown value type: %d",
                                       static_cast<int>(value->type())));
    return std::string();
  }
  if (!PrepareBound(bound))
    return std::string();
  bound.Append(value->Clone());
  return "?";
}

std::string MakeLikeContainsPattern(const std::string& text) {
  std::string pattern = "%";
  pattern.reserve(text.size() + 2);
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\')
      pattern += '\\';
    pattern += c;
  }
  pattern += '%';
  return pattern;
}

}  // namespace common
}  // namespace im
