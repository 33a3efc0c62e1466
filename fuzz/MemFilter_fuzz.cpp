// Fuzzes the filter-expression parser and evaluator and the IndexFieldNames
// parser with arbitrary text: they may only accept or raise vl::Exception.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/MemFilter.h"

using namespace vl;

namespace {

struct TFakeField {
  const char16_t* Name;
  TFilterFieldClass Class;
};

const TFakeField kFields[] = {{u"Id", fcOther}, {u"Name", fcOther}, {u"Price", fcFloat},
                              {u"Born", fcDateTime}, {u"Flag", fcBoolean}, {u"a b", fcOther}};

TFieldDesc* Desc(const TFakeField& f) { return reinterpret_cast<TFieldDesc*>(const_cast<TFakeField*>(&f)); }

bool Lookup(const String& name, TFilterField& field) {
  for (const auto& f : kFields)
    if (SameText(name, f.Name)) {
      field.Desc = Desc(f);
      field.Class = f.Class;
      field.Calculated = f.Class == fcOther;
      return true;
    }
  return false;
}

class TRecord : public TFilterRecord {
 public:
  int Row = 0;
  Variant GetFilterFieldValue(const TFilterField& field) override {
    if (Row == 2) return Variant::Null();
    switch (field.Class) {
      case fcFloat: return Variant(Row ? -2.5 : 1e300);
      case fcDateTime: return Variant(DateTime{Row ? 44000.5 : -1.25});
      case fcBoolean: return Variant(Row == 0);
      default:
        if (field.Desc == Desc(kFields[0])) return Variant(std::int64_t(Row ? -7 : 42));
        return Variant(Row ? String(u"a_%\\b") : String(u"Zoë"));
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  String text = Utf8ToString(std::string_view(reinterpret_cast<const char*>(data), size));
  try {
    TFilterExpression expr(text, Lookup);
    if (expr.Root()) {
      TRecord record;
      for (int row = 0; row < 3; ++row) {
        record.Row = row;
        TFilterOptions options;
        options.CaseInsensitive = row == 1;
        options.NoPartialCompare = row == 2;
        Eval(expr.Root(), record, options);
      }
    }
  } catch (const Exception&) {
  }
  try {
    ParseIndexFieldNames(text, [](const String& name) -> TFieldDesc* {
      TFilterField f;
      return Lookup(name, f) ? f.Desc : nullptr;
    }, TSortColumn{});
  } catch (const Exception&) {
  }
  return 0;
}
