// Parameter lookup by name and copying of values between parameter lists.
#include "db/Params.h"

#include "db/DateTime.h"
#include "platform/Exception.h"
#include "platform/Text.h"

namespace norvale {

std::string TParam::AsString() const {
  if (value_.IsNull()) return {};
  switch (type_) {
    case ftBoolean:
      return value_.AsBoolean() ? "True" : "False";
    case ftDate:
    case ftTime:
    case ftDateTime:
      if (!value_.HoldsText()) return FormatIsoDateTime(value_.AsDateTime(), type_);
      return value_.Text();
    default:
      return value_.AsString();
  }
}

TParam& TParams::Items(int i) {
  if (i < 0 || i >= Count()) {
    throw Exception("List index out of bounds (" + std::to_string(i) + ")");
  }
  return items_[i];
}

const TParam& TParams::Items(int i) const { return const_cast<TParams*>(this)->Items(i); }

TParam* TParams::FindParam(const std::string& name) {
  for (TParam& p : items_) {
    if (SameText(p.Name(), name)) return &p;
  }
  return nullptr;
}

const TParam* TParams::FindParam(const std::string& name) const {
  return const_cast<TParams*>(this)->FindParam(name);
}

TParam& TParams::ParamByName(const std::string& name) {
  TParam* p = FindParam(name);
  if (p == nullptr) throw Exception("Parameter '" + name + "' not found");
  return *p;
}

const TParam& TParams::ParamByName(const std::string& name) const {
  return const_cast<TParams*>(this)->ParamByName(name);
}

int32_t TParams::ValueAsInteger(const std::string& name) const {
  const TParam& p = ParamByName(name);
  if (p.IsNull()) throw Exception("Parameter '" + name + "' has no value");
  return p.AsInteger();
}

void TParams::AssignValues(const TParams& source) {
  for (TParam& p : items_) {
    if (const TParam* from = source.FindParam(p.Name())) p.AssignValue(*from);
  }
}

TParam& TParams::CreateParam(const std::string& name, TFieldType type) {
  return items_.emplace_back(name, type);
}

}  // namespace norvale
