// What the executor hands a field's resolver and what the resolver hands back.
//
// A resolver is a plain function `void(FieldCall&)`, bound by name to one field of one
// object type (see ObjectBinding). It reads its parent object (`call.Source<T>()`), the
// coerced arguments and the opaque user value, and then either completes the field with
// one value (`call.Complete(...)`) or fails it (`call.Fail(...)`). Complete shapes and
// writes the value at once, sub-selections included, so a resolver may complete with a
// view of a record that lives on its own stack. A resolver that does neither produced no
// value at all.
#ifndef GRAPHQL_EXECUTION_FIELD_H_
#define GRAPHQL_EXECUTION_FIELD_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "lib/graphql/execution/errors.h"
#include "lib/graphql/json/json.h"
#include "lib/graphql/language/ast.h"
#include "lib/graphql/schema/schema.h"

namespace graphql::execution {

class Resolved;

// How the executor walks a list without knowing its C++ type. `list` is the pointer given
// to Resolved::List; an element's Resolved may point into the list.
struct ListAccess {
  size_t (*size)(const void* list);
  Resolved (*element)(const void* list, size_t index);
};

// A field's value before it is shaped by the field's type. Non-owning: strings, objects
// and lists are views that must stay valid during the Complete call.
class Resolved {
 public:
  enum class Kind : uint8_t {
    kNull,
    kString,
    kInt,
    kFloat,
    kBool,
    kEnum,
    kRawJson,
    kObject,
    kList
  };

  static Resolved Null() { return Resolved(Kind::kNull); }
  static Resolved String(std::string_view s) {
    Resolved r(Kind::kString);
    r.str_ = s;
    return r;
  }
  static Resolved String(const std::string& s) { return String(std::string_view(s)); }
  static Resolved String(const char* s) { return String(std::string_view(s)); }
  static Resolved String(const std::optional<std::string>& s) {
    return s ? String(std::string_view(*s)) : Null();
  }
  static Resolved String(const std::optional<std::string_view>& s) {
    return s ? String(*s) : Null();
  }
  static Resolved Int(int64_t v) {
    Resolved r(Kind::kInt);
    r.int_ = v;
    return r;
  }
  static Resolved Float(double v) {
    Resolved r(Kind::kFloat);
    r.float_ = v;
    return r;
  }
  static Resolved Bool(bool v) {
    Resolved r(Kind::kBool);
    r.bool_ = v;
    return r;
  }
  // An enum value by name (written as a JSON string).
  static Resolved Enum(std::string_view name) {
    Resolved r(Kind::kEnum);
    r.str_ = name;
    return r;
  }
  // JSON text written as it is (for custom scalars).
  static Resolved RawJson(std::string_view text) {
    Resolved r(Kind::kRawJson);
    r.str_ = text;
    return r;
  }
  // An object; `type` names its object type and is required where the field's type is an
  // interface or union (null: the field's own type).
  static Resolved Object(const void* object, const schema::NamedType* type = nullptr) {
    Resolved r(Kind::kObject);
    r.ptr_ = object;
    r.type_ = type;
    return r;
  }
  static Resolved List(const void* list, const ListAccess* access) {
    Resolved r(Kind::kList);
    r.ptr_ = list;
    r.list_ = access;
    return r;
  }

  Kind kind() const { return kind_; }
  std::string_view str() const { return str_; }
  int64_t int_value() const { return int_; }
  double float_value() const { return float_; }
  bool bool_value() const { return bool_; }
  const void* ptr() const { return ptr_; }
  const schema::NamedType* object_type() const { return type_; }
  const ListAccess* list_access() const { return list_; }

 private:
  explicit Resolved(Kind k) : kind_(k) {}
  Kind kind_;
  bool bool_ = false;
  int64_t int_ = 0;
  double float_ = 0;
  std::string_view str_;
  const void* ptr_ = nullptr;
  const schema::NamedType* type_ = nullptr;
  const ListAccess* list_ = nullptr;
};

// One coerced argument value.
struct ArgValue {
  enum class Kind : uint8_t { kAbsent, kNull, kString, kInt, kFloat, kBool, kEnum, kJson };
  Kind kind = Kind::kAbsent;
  std::optional<std::string> str;  // kString, kEnum
  int64_t int_value = 0;
  double float_value = 0;
  bool bool_value = false;
  json::Value json;  // kJson: lists, input objects and custom scalars, variables put in

  bool present() const { return kind != Kind::kAbsent && kind != Kind::kNull; }
};

// The coerced arguments of a field, one entry per declared argument in declaration order
// (absent ones included).
class Arguments {
 public:
  Arguments() = default;
  explicit Arguments(std::vector<ArgValue> values) : values_(std::move(values)) {}

  size_t size() const { return values_.size(); }
  const ArgValue& operator[](size_t i) const { return i < values_.size() ? values_[i] : Empty(); }

  // A required String/ID argument (empty text when absent, which validation prevents).
  const std::string& String(size_t i) const;
  // An optional String/ID argument: absent when omitted or null.
  const std::optional<std::string>& OptString(size_t i) const;
  std::optional<int64_t> OptInt(size_t i) const;
  int64_t Int(size_t i) const { return OptInt(i).value_or(0); }
  std::optional<bool> OptBool(size_t i) const;
  bool Bool(size_t i, bool fallback = false) const { return OptBool(i).value_or(fallback); }

 private:
  static const ArgValue& Empty();
  std::vector<ArgValue> values_;
};

namespace detail {
struct FieldRun;
}

struct OperationContext;

class FieldCall {
 public:
  // The object the field belongs to (the root value for a root field).
  const void* source() const;
  template <typename T>
  const T& Source() const {
    return *static_cast<const T*>(source());
  }
  // The opaque value the operation was started with.
  const void* user() const;
  const Arguments& args() const;
  const schema::Field& field() const;
  const schema::NamedType& parent_type() const;
  const schema::Schema& schema() const;
  const OperationContext& operation() const;
  // The first field node of the collected field.
  const ast::Field& node() const;
  // The response path of this field.
  Path path() const;

  // Completes the field with `value`, shaped and written by the field's type.
  void Complete(const Resolved& value);
  // Fails the field: the error is recorded (at this field's path unless it has one) and
  // the field yields null.
  void Fail(Error error);
  void Fail(std::string message);

  explicit FieldCall(detail::FieldRun* run) : run_(run) {}
  FieldCall(const FieldCall&) = delete;
  FieldCall& operator=(const FieldCall&) = delete;

 private:
  detail::FieldRun* run_;
};

using ResolveFn = void (*)(FieldCall& call);

struct FieldBinding {
  std::string_view field;
  ResolveFn resolve = nullptr;
};

// The resolvers of one object type's fields. Fields without a binding can be declared in
// the schema; meeting one in an operation is an internal fault.
struct ObjectBinding {
  std::string_view type;
  std::vector<FieldBinding> fields;
};

// ---- Helpers for field tables ---------------------------------------------------------

// The Resolved of a plain member value.
inline Resolved ToResolved(const std::string& v) { return Resolved::String(v); }
inline Resolved ToResolved(const std::optional<std::string>& v) { return Resolved::String(v); }
inline Resolved ToResolved(bool v) { return Resolved::Bool(v); }
inline Resolved ToResolved(int64_t v) { return Resolved::Int(v); }
inline Resolved ToResolved(int32_t v) { return Resolved::Int(v); }
inline Resolved ToResolved(double v) { return Resolved::Float(v); }
inline Resolved ToResolved(const std::optional<int64_t>& v) {
  return v ? Resolved::Int(*v) : Resolved::Null();
}
inline Resolved ToResolved(const std::optional<bool>& v) {
  return v ? Resolved::Bool(*v) : Resolved::Null();
}

namespace detail {
template <typename M>
struct MemberOf;
template <typename C, typename T>
struct MemberOf<T C::*> {
  using Class = C;
};
template <auto Member>
void ReadMember(FieldCall& call) {
  using C = typename MemberOf<decltype(Member)>::Class;
  call.Complete(ToResolved(call.Source<C>().*Member));
}
}  // namespace detail

// A field that reads a data member of its parent record:
//   MemberField<&model::Staff::Email>("email")
template <auto Member>
constexpr FieldBinding MemberField(std::string_view name) {
  return FieldBinding{name, &detail::ReadMember<Member>};
}

// Lists over std::vector<T>, each element turned into a Resolved by `Element`.
template <typename T, Resolved (*Element)(const T&)>
struct VectorList {
  static size_t Size(const void* list) { return static_cast<const std::vector<T>*>(list)->size(); }
  static Resolved At(const void* list, size_t i) {
    return Element((*static_cast<const std::vector<T>*>(list))[i]);
  }
  static constexpr ListAccess kAccess{&Size, &At};
  static Resolved Of(const std::vector<T>& list) { return Resolved::List(&list, &kAccess); }
};

// Element functions for records: an object, or null for an absent optional record.
template <typename T>
Resolved ObjectElement(const T& v) {
  return Resolved::Object(&v);
}
template <typename T>
Resolved OptionalObjectElement(const std::optional<T>& v) {
  return v ? Resolved::Object(&*v) : Resolved::Null();
}

}  // namespace graphql::execution

#endif  // GRAPHQL_EXECUTION_FIELD_H_
