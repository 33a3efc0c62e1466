// Filter expressions of the record storage: filter texts and index field
// lists read with the general lexer of sql/ (filter vocabulary), the
// expression tree built from a filter text, its evaluation against one
// record, mask matching, and the parsing of IndexFieldNames into sort columns.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/MemCompare.h"
#include "platform/Exception.h"
#include "platform/Text.h"
#include "platform/Variant.h"

namespace vl {

class TFieldDesc;

inline constexpr char16_t SIllegalFilter[] = u"Illegal filter expression";
inline constexpr char16_t SFieldNotFound[] = u"Field %s not found";
inline constexpr char16_t SInvalidIndexFieldNames[] = u"Invalid IndexFieldNames format!";

enum TExpressionType : std::uint8_t {
  ntEqual, ntMore, ntLess, ntMoreEqual, ntLessEqual, ntNoEqual, ntAnd, ntOr, ntNot, ntField, ntValue, ntTrue,
  ntFalse, ntLike, ntNotLike, ntIn, ntNotIn, ntLower, ntUpper, ntBetween, ntNotBetween, ntMatch, ntGlob, ntRegExp
};

// What the filter has to know about a field's type: date kinds take text
// constants as dates, Booleans compare by truth value, floats may compare
// within a tolerance.
enum TFilterFieldClass : std::uint8_t { fcOther, fcDateTime, fcFloat, fcBoolean };

// A field as the filter sees it.
struct TFilterField {
  TFieldDesc* Desc = nullptr;
  TFilterFieldClass Class = fcOther;
  bool Calculated = false;
};

// Finds a field by name for the parser; false when there is none.
using TFilterFieldLookup = std::function<bool(const String& name, TFilterField& field)>;

// A field's value as the record holds it, for the comparisons that need no
// variant: an integer (rvSigned, or rvUnsigned beyond the signed range's
// type) or a UTF-16 text viewed where it is stored.
struct TFilterRawValue {
  enum TKind : std::uint8_t { rvNone, rvNull, rvSigned, rvUnsigned, rvText };
  TKind Kind = rvNone;  // rvNone: not offered, the variant must be asked for
  std::int64_t Signed = 0;
  std::uint64_t Unsigned = 0;
  StringView Text;
};

// Supplies field values of the record under test.
class TFilterRecord {
 public:
  virtual ~TFilterRecord() = default;
  virtual Variant GetFilterFieldValue(const TFilterField& field) = 0;
  // The value GetFilterFieldValue gives, where the record holds it as an
  // integer or a UTF-16 text; rvNone otherwise.
  virtual TFilterRawValue GetFilterFieldRaw(const TFilterField& /*field*/) { return {}; }
};

// One node of a filter expression.
// Invariants: comparison, LIKE and IN nodes have both operands; ntAnd and
// ntOr have both; ntNot has only LeftOperand; ntField has Field.Desc; Text
// equals Value's text where Value holds text, else it is empty; an IN
// list is a chain of ntValue nodes linked by NextOperand; ntLower / ntUpper
// wrap a field or value node in LeftOperand.
struct TExpressionNode {
  TExpressionNode* NextAlloc = nullptr;  // every node of one expression, for freeing
  TExpressionType NodeType = ntTrue;
  TExpressionNode* LeftOperand = nullptr;
  TExpressionNode* RightOperand = nullptr;
  TExpressionNode* NextOperand = nullptr;
  TFilterField Field;  // ntField
  Variant Value;       // ntValue: the constant; ntField: the field name
  String Text;         // ntValue holding text: that text, read without a copy
  bool UseCalculatedFields = false;  // root only: some field is calculated
};

// Switches that change how an expression is evaluated.
struct TFilterOptions {
  bool CaseInsensitive = false;    // upper-case texts before comparing
  bool NoPartialCompare = false;   // "=" compares whole values, a trailing "*" is literal
  double DoubleValueDelta = 0;     // tolerance for float fields, when positive
};

// A parsed filter. Owns its nodes.
// Invariant: every node reachable from Root() is on the NextAlloc chain
// starting at FFirstAlloc, and nothing else is.
class TFilterExpression {
 public:
  // Parses `text`; a blank text gives an expression without a root.
  // Raises "Illegal filter expression" on a syntax error and "Field %s not
  // found" for an unknown name.
  TFilterExpression(StringView text, const TFilterFieldLookup& lookup);
  ~TFilterExpression();
  TFilterExpression(const TFilterExpression&) = delete;
  TFilterExpression& operator=(const TFilterExpression&) = delete;

  const TExpressionNode* Root() const { return FRoot; }
  bool UseCalculatedFields() const { return FRoot && FRoot->UseCalculatedFields; }

  TExpressionNode* NewNode(TExpressionType type);
  void SetRoot(TExpressionNode* root) { FRoot = root; }

 private:
  void FreeNodes();

  TExpressionNode* FFirstAlloc = nullptr;
  TExpressionNode* FRoot = nullptr;
};

// Whether the record passes the expression rooted at `node`.
bool Eval(const TExpressionNode* node, TFilterRecord& record, const TFilterOptions& options);

// "%" (and "*") match any run of characters, "_" exactly one, "\" makes the
// next mask character literal; with noPartialCompare a "*" that ends the mask
// is an ordinary character.
bool MatchesMask(StringView text, StringView mask, bool noPartialCompare);

enum TSortType : std::uint8_t { stCaseSensitive, stCaseInsensitive, stBinary };

// One column of a local sort.
struct TSortColumn {
  TFieldDesc* FieldDesc = nullptr;
  bool DescendingOrder = false;
  TSortType SortType = stCaseSensitive;
};

// The comparison options that a sort column asks for.
TCompareOptions GetSortOptions(const TSortColumn& column);

// Finds a field by name for IndexFieldNames; nullptr when there is none.
using TIndexFieldLookup = std::function<TFieldDesc*(const String& name)>;

// Reads a list of index fields separated by ";" or ",", each a name
// (identifier, number, quoted text, or "[...]" with blanks kept) followed by
// at most one of DESC / ASC and at most one of CIS / CS / BIN. Columns start
// from `defaults`. Raises "Invalid IndexFieldNames format!" or "Field %s not
// found".
std::vector<TSortColumn> ParseIndexFieldNames(StringView text, const TIndexFieldLookup& lookup,
                                              const TSortColumn& defaults);

}  // namespace vl
