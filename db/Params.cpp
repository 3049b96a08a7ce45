// Parameter lookup by name and copying of values between parameter lists.
#include "db/Params.h"

#include "db/DateTime.h"
#include "platform/Exception.h"
#include "platform/Text.h"

namespace norvale {

// A null reads "" whatever the type; otherwise the type's family picks the form. A date-time
// parameter whose value was set as text (SetAsString, then SetDataType(ftDate), say) gives that
// text as it is held, while one set as a number is formatted for its own type.
std::string TParam::AsString() const {
  if (FValue.IsNull()) return {};
  switch (FieldTypeInfo(FType).Family) {
    case ffBoolean:
      return FValue.AsBoolean() ? "True" : "False";
    case ffDateTime:
      // FormatIsoDateTime raises for a value outside the years 1 to 9999, so reading a date-time
      // parameter as text can throw.
      if (!FValue.HoldsText()) return FormatIsoDateTime(FValue.AsDateTime(), FType);
      return FValue.Text();
    default:
      return FValue.AsString();
  }
}

TParam& TParams::Items(int Index) {
  if (Index < 0 || Index >= Count()) {
    throw Exception("List index out of bounds (" + std::to_string(Index) + ")");
  }
  return FItems[Index];
}

// The const overloads reuse the non-const lookups, which change nothing, so both give the same
// result and the same error message.
const TParam& TParams::Items(int Index) const { return const_cast<TParams*>(this)->Items(Index); }

// Scans in creation order, so when two names differ only in case, the one created first wins.
TParam* TParams::FindParam(const std::string& Name) {
  for (TParam& param : FItems) {
    if (SameText(param.Name(), Name)) return &param;
  }
  return nullptr;
}

const TParam* TParams::FindParam(const std::string& Name) const {
  return const_cast<TParams*>(this)->FindParam(Name);
}

TParam& TParams::ParamByName(const std::string& Name) {
  TParam* param = FindParam(Name);
  if (param == nullptr) throw Exception("Parameter '" + Name + "' not found");
  return *param;
}

const TParam& TParams::ParamByName(const std::string& Name) const {
  return const_cast<TParams*>(this)->ParamByName(Name);
}

int32_t TParams::ValueAsInteger(const std::string& Name) const {
  const TParam& param = ParamByName(Name);
  // Checked here because AsInteger on a null reads 0 without raising.
  if (param.IsNull()) throw Exception("Parameter '" + Name + "' has no value");
  return param.AsInteger();
}

void TParams::AssignValues(const TParams& Source) {
  for (TParam& param : FItems) {
    // Parameters of Source with no namesake here are not added; AssignValue copies the type along
    // with the value.
    if (const TParam* from = Source.FindParam(param.Name())) param.AssignValue(*from);
  }
}

TParam& TParams::CreateParam(const std::string& Name, TFieldType Type) {
  // The deque keeps earlier references valid, so the returned reference can be chained
  // (CreateParam("x").SetAsInteger(5)).
  return FItems.emplace_back(Name, Type);
}

}  // namespace norvale
