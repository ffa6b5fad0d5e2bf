// The statement builders fed hostile table names, column keys and values:
// whatever they build keeps the shape of a statement of names, operators and
// placeholders, with one bound value per placeholder. A name that is no
// plain name is refused, and no value ever reaches the text.

#include <stddef.h>
#include <stdint.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <utility>
#include <vector>

#include "base/values.h"
#include "core/common/database/sql_builder.h"

namespace {

using imbase::Value;

void Check(bool condition) {
  if (!condition)
    __builtin_trap();
}

// Names the storages use, with and without operator words, and texts that
// try to change a statement.
const char* const kNames[] = {
    "sid",
    "seq",
    "type",
    "statusunequal",
    "timegreate",
    "namelike",
    "aless_countless",
    "t_1",
    "a b",
    "a;drop",
    "x' or '1'='1",
    "seq--",
    "1abc",
    "",
    "less",
    "(select",
    "msg/**/",
    "n\"q",
    "sid or 1",
    "é",
};
// Field lists and extra texts come from the library's constants.
const std::vector<std::string> kFieldLists[] = {{},
                                                {"sid", "seq"},
                                                {"count(*)"},
                                                {"max(seq) as newest"}};
const char* const kExtras[] = {"", "seq > 0", "order by seq desc limit 20"};

std::string Name(FuzzedDataProvider& input) {
  if (input.ConsumeBool())
    return input.PickValueInArray(kNames);
  return input.ConsumeRandomLengthString(24);
}

Value Scalar(FuzzedDataProvider& input, int depth) {
  switch (input.ConsumeIntegralInRange(0, 7)) {
    case 0:
      return Value(input.ConsumeIntegral<int>());
    case 1:
      return Value(input.ConsumeIntegral<uint64_t>());
    case 2:
      return Value::FromDoubleOrNone(input.ConsumeFloatingPoint<double>());
    case 3:
      return Value(input.ConsumeBool());
    case 4: {
      const std::string bytes = input.ConsumeRandomLengthString(16);
      return Value(std::span<const uint8_t>(
          reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    }
    case 5:
      return Value();
    case 6:
      if (depth < 2) {
        Value list(Value::Type::kList);
        list.Append(Scalar(input, depth + 1));
        return list;
      }
      [[fallthrough]];
    default:
      return Value(input.ConsumeRandomLengthString(32));
  }
}

Value Dict(FuzzedDataProvider& input) {
  Value dict(Value::Type::kDict);
  const int entries = input.ConsumeIntegralInRange(0, 4);
  for (int i = 0; i < entries; ++i)
    dict.SetKey(Name(input), Scalar(input, 0));
  return dict;
}

// A condition: a dictionary, a list of them, nothing, or something else.
Value Condition(FuzzedDataProvider& input) {
  switch (input.ConsumeIntegralInRange(0, 3)) {
    case 0:
      return Dict(input);
    case 1: {
      Value list(Value::Type::kList);
      const int groups = input.ConsumeIntegralInRange(0, 3);
      for (int i = 0; i < groups; ++i)
        list.Append(input.ConsumeBool() ? Dict(input) : Scalar(input, 0));
      return list;
    }
    case 2:
      return Value();
    default:
      return Scalar(input, 0);
  }
}

bool IsNameChar(char c, bool first) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         (!first && c >= '0' && c <= '9');
}

size_t Flattened(const Value& bound) {
  size_t count = 0;
  for (const Value& item : bound.GetList())
    count += item.is_list() ? item.GetList().size() : 1;
  return count;
}

// |sql| (with the trusted extra text taken out) is made only of names,
// placeholders, "*", operators and the separators " ,()", with ";" only at
// the end; it holds one placeholder per bound value, or per value of a row
// for an insert of several rows.
void CheckShape(std::string sql,
                const std::string& extra,
                const Value& bound,
                bool rows) {
  if (sql.empty())
    return;
  if (!extra.empty()) {
    const size_t at = sql.find(extra);
    Check(at != std::string::npos);
    sql.replace(at, extra.size(), " ");
  }
  if (sql.back() == ';')
    sql.pop_back();
  size_t placeholders = 0;
  size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    if (c == ' ' || c == ',' || c == '(' || c == ')') {
      ++i;
    } else if (c == '?') {
      ++placeholders;
      ++i;
    } else if (c == '*') {
      ++i;
    } else if (c == '=' || c == '!' || c == '<' || c == '>') {
      size_t j = i;
      while (j < sql.size() && (sql[j] == '=' || sql[j] == '!' ||
                                sql[j] == '<' || sql[j] == '>')) {
        ++j;
      }
      const std::string op = sql.substr(i, j - i);
      Check(op == "==" || op == "!=" || op == "<" || op == "<=" || op == ">" ||
            op == ">=" || op == "=");
      i = j;
    } else {
      Check(IsNameChar(c, true));
      while (i < sql.size() && IsNameChar(sql[i], false))
        ++i;
    }
  }
  const size_t values = rows ? Flattened(bound) : bound.GetList().size();
  if (rows && placeholders > 0)
    Check(values % placeholders == 0);
  else
    Check(values == placeholders);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string table = Name(input);
  const std::string extra = input.PickValueInArray(kExtras);
  const std::vector<std::string>& fields = input.PickValueInArray(kFieldLists);
  using im::common::CreateAdvanceDeleteSql;
  using im::common::CreateAdvanceInsertSql;
  using im::common::CreateAdvanceSelectSql;
  using im::common::CreateAdvanceUpdateSql;
  using im::common::CreateCondition;
  using im::common::CreateDeleteSql;
  using im::common::CreateSelectSql;
  using im::common::CreateSqlCondition;
  using im::common::CreateUpdateSql;

  {
    const bool one_row = input.ConsumeBool();
    Value values = one_row ? Dict(input) : Value(Value::Type::kList);
    if (!one_row) {
      const int count = input.ConsumeIntegralInRange(0, 3);
      for (int i = 0; i < count; ++i)
        values.Append(Dict(input));
    }
    Value bound;
    CheckShape(
        CreateAdvanceInsertSql(table, values, input.ConsumeBool(), bound), "",
        bound, true);
    Value moved_bound;
    CheckShape(
        CreateAdvanceInsertSql(table, std::move(values), false, moved_bound),
        "", moved_bound, true);
  }
  const Value set = Dict(input);
  const Value condition = Condition(input);
  // Extra texts of the placeholder form are conditions; fields only select.
  const std::string where_extra = extra.rfind("order", 0) == 0 ? "" : extra;
  struct Built {
    std::string sql;
    Value bound;
    std::string extra;
  };
  std::vector<Built> built;
  auto add = [&](auto make, const std::string& used_extra) {
    Value bound;
    std::string sql = make(bound);
    built.push_back({std::move(sql), std::move(bound), used_extra});
  };
  add(
      [&](Value& b) {
        return CreateAdvanceUpdateSql(table, set, condition, where_extra, b);
      },
      where_extra);
  add(
      [&](Value& b) {
        return CreateAdvanceDeleteSql(table, condition, where_extra, b);
      },
      where_extra);
  add(
      [&](Value& b) {
        return CreateAdvanceSelectSql(table, condition, fields, where_extra, b);
      },
      where_extra);
  add([&](Value& b) { return CreateCondition(condition, where_extra, b); },
      where_extra);
  add(
      [&](Value& b) {
        return CreateUpdateSql(table, set, condition, extra, b);
      },
      extra);
  add([&](Value& b) { return CreateDeleteSql(table, condition, extra, b); },
      extra);
  add(
      [&](Value& b) {
        return CreateSelectSql(table, condition, fields, extra, b);
      },
      extra);
  add([&](Value& b) { return CreateSqlCondition(condition, extra, b); }, extra);
  for (const Built& b : built)
    CheckShape(b.sql, b.extra, b.bound, false);
  return 0;
}
