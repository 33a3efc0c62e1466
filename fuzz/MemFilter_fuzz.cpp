// Fuzzes filter texts and IndexFieldNames on a small record table with one
// column of each kind a filter reads: parsing may only succeed or raise
// vl::Exception, and evaluating and sorting must not fail at all.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/MemRecordList.h"

using namespace vl;

namespace {

// One column of the fuzz table. CreateFieldDescs copies each field into a field description, and
// Length is set only where the kind takes one: 12 for Name and 6 for Raw.
struct TColumn {
  const char16_t* Name;
  TDataType Type;
  std::uint16_t Length;
};

// Eleven columns, in the order the rows below give their values. The last name holds a space.
const TColumn kColumns[] = {{u"Id", dtInt32, 0},        {u"Name", dtString, 12}, {u"W", dtExtWideString, 0},
                            {u"Big", dtUInt64, 0},      {u"Price", dtFloat, 0},  {u"Born", dtDateTime, 0},
                            {u"Flag", dtBoolean, 0},    {u"Raw", dtVarBytes, 6}, {u"Memo", dtWideMemo, 0},
                            {u"Var", dtVariant, 0},     {u"a b", dtBCD, 0}};

class TFuzzTable : public TMemData {
 public:
  TFuzzTable() {
    InitFields();
    Open();
    // Each row holds one value per column, in kColumns order, so a row's width must match the
    // field count. The third row is all empty Variants, so no value is put into any of its fields.
    const Variant rows[][11] = {
        {Variant(std::int32_t(42)), Variant(u"Zoë"), Variant(u"a_%\\b"), Variant(std::uint64_t(1) << 63),
         Variant(1e300), Variant(DateTime{-1.25}), Variant(true), Variant(Bytes{0, 1, 2}), Variant(u"memo"),
         Variant(u"x"), Variant(2.5)},
        {Variant(std::int32_t(-7)), Variant(u"abc"), Variant(u""), Variant(std::uint64_t(0)), Variant(-2.5),
         Variant(DateTime{44000.5}), Variant(false), Variant(Bytes{}), Variant(u""), Variant(std::int32_t(3)),
         Variant(-1.0)},
        {},
    };
    // One record buffer is reused for every row; InitRecord and CreateComplexFields prepare it
    // again before each row's values are put.
    std::unique_ptr<std::uint8_t[]> buf(AllocRecBuf());
    for (const auto& row : rows) {
      InitRecord(buf.get());
      CreateComplexFields(buf.get(), true);
      // row[i] is read for every field, so the field count must not pass the 11 values a row
      // holds. Empty Variants are skipped, which leaves those fields as the record was
      // initialised.
      for (std::size_t i = 0; i < Fields().Count(); ++i)
        if (!row[i].IsEmpty()) PutFieldAsVariant(Fields()[i], buf.get(), row[i]);
      AppendRecord(buf.get());
    }
  }
  // Makes one field description per kColumns entry, in table order.
  void CreateFieldDescs() override {
    for (const TColumn& c : kColumns) {
      TFieldDesc* f = CreateFieldDesc();
      f->FName = c.Name;
      f->SetDataType(c.Type);
      f->FLength = c.Length;
      Fields().Add(f);
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built once and shared by every input. Each call clears the filter and index again so the next
  // input starts from the same table.
  static TFuzzTable table;
  String text = Utf8ToString(std::string_view(reinterpret_cast<const char*>(data), size));
  // Bits 0 and 1 of the first byte pick the filter options. That byte also stays part of the text,
  // and an empty input turns both options off.
  const bool flags = size > 0 && (data[0] & 1);
  table.SetFilterCaseInsensitive(flags);
  table.SetFilterNoPartialCompare(size > 0 && (data[0] & 2));
  try {
    table.SetFilterText(text);  // evaluates every record
  } catch (const Exception&) {
  }
  // Cleared outside any try block: resetting to an empty filter must not raise.
  table.SetFilterText(u"");
  try {
    table.SetIndexFieldNames(text);  // sorts the records
  } catch (const Exception&) {
  }
  table.SetIndexFieldNames(u"");
  return 0;
}
